// Received RTP packets, as bytes from outside, through the header parser into
// the receive-side bandwidth estimator, on a simulated clock: shared by the
// libFuzzer target and the seeded mutation test, with the writer of the seed
// streams both start from.
//
// Input: a first byte of flags (bit 0: the absolute-send-time estimator, bit
// 1: multiplicative control), then steps of [u8 ms to advance][u8 op] where op
// 0-1 is followed by an RTP datagram as a chunk (u16 length + bytes), 2 by a
// u16 round-trip time, and 3 removes the last stream seen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/bitrate_controller/remote_bitrate_estimator_single_stream.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace estimator_fuzz {

constexpr uint8_t kTimeOffsetId = 2;
constexpr uint8_t kAbsSendTimeId = 3;

class EstimateSink : public RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs,
                               unsigned int bitrate) override {
    last = bitrate + static_cast<unsigned int>(ssrcs.size());
  }
  unsigned int last = 0;
};

// Runs one input; the sum of what the estimator told, so nothing is skipped.
inline uint64_t Drive(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.Read<uint8_t>();
  SimulatedClock clock(int64_t{1000000} * 1000);
  EstimateSink sink;
  const RateControlType control = (flags & 2) ? kMimdControl : kAimdControl;
  std::unique_ptr<RemoteBitrateEstimator> estimator(
      (flags & 1) ? AbsoluteSendTimeRemoteBitrateEstimatorFactory().Create(&sink, &clock, control,
                                                                            30000)
                  : RemoteBitrateEstimatorFactory().Create(&sink, &clock, control, 30000));
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  parser->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, kTimeOffsetId);
  parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, kAbsSendTimeId);
  uint64_t sum = 0;
  uint32_t last_ssrc = 0;
  while (!input.empty()) {
    clock.AdvanceTimeMilliseconds(input.Read<uint8_t>());
    const uint8_t op = input.Read<uint8_t>() & 3;
    if (op <= 1) {
      const std::vector<uint8_t> packet = input.ReadChunk();
      RTPHeader header;
      if (!parser->Parse(packet.data(), packet.size(), &header)) continue;
      header.payload_type_frequency = 90000;
      last_ssrc = header.ssrc;
      estimator->IncomingPacket(clock.TimeInMilliseconds(), packet.size() - header.headerLength,
                                header);
    } else if (op == 2) {
      estimator->OnRttUpdate(input.Read<uint16_t>());
    } else {
      estimator->RemoveStream(last_ssrc);
    }
    if (estimator->TimeUntilNextProcess() <= 0) estimator->Process();
    std::vector<unsigned int> ssrcs;
    unsigned int bitrate = 0;
    if (estimator->LatestEstimate(&ssrcs, &bitrate)) sum += bitrate + ssrcs.size();
  }
  return sum + sink.last;
}

// A video stream of |frames| frames every 33 ms, |packets| packets of
// |payload| bytes each, carrying the absolute send time and transmission
// offset; after |congest_at| frames every frame arrives |growth_ms| later than
// the one before (a queue building), which the detector should see.
inline std::vector<uint8_t> Stream(uint8_t flags, uint32_t ssrc, int frames, int packets,
                                   size_t payload, int congest_at, int growth_ms) {
  kolvane::fuzz::FuzzInputWriter writer;
  writer.Write<uint8_t>(flags);
  uint16_t seq = 1000;
  int64_t arrival_ms = 0, clock_ms = 0;
  for (int f = 0; f < frames; ++f) {
    const int64_t send_ms = 33 * f;
    arrival_ms = send_ms + 20 + (f > congest_at ? (f - congest_at) * growth_ms : 0);
    const uint32_t timestamp = static_cast<uint32_t>(90 * send_ms);
    // 6.18 fixed-point seconds in 24 bits.
    const uint32_t abs_send = static_cast<uint32_t>(((send_ms << 18) / 1000) & 0xFFFFFF);
    for (int p = 0; p < packets; ++p) {
      std::vector<uint8_t> packet = {0x90, static_cast<uint8_t>(p == packets - 1 ? 0xE4 : 0x64),
                                     static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                     static_cast<uint8_t>(timestamp >> 24),
                                     static_cast<uint8_t>(timestamp >> 16),
                                     static_cast<uint8_t>(timestamp >> 8),
                                     static_cast<uint8_t>(timestamp),
                                     static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                                     static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc),
                                     // one-byte extension elements: 3 words
                                     0xBE, 0xDE, 0x00, 0x03,
                                     static_cast<uint8_t>((kTimeOffsetId << 4) | 2), 0, 0,
                                     static_cast<uint8_t>(p),
                                     static_cast<uint8_t>((kAbsSendTimeId << 4) | 2),
                                     static_cast<uint8_t>(abs_send >> 16),
                                     static_cast<uint8_t>(abs_send >> 8),
                                     static_cast<uint8_t>(abs_send), 0, 0, 0, 0};
      packet.resize(packet.size() + payload, static_cast<uint8_t>(f));
      const int64_t at = arrival_ms + p;  // packets of a frame 1 ms apart
      const int64_t step = at > clock_ms ? at - clock_ms : 0;
      writer.Write<uint8_t>(static_cast<uint8_t>(step > 255 ? 255 : step));
      clock_ms += step > 255 ? 255 : step;
      writer.Write<uint8_t>(0);
      writer.Chunk(packet);
      ++seq;
    }
    if (f % 30 == 29) {
      writer.Write<uint8_t>(0).Write<uint8_t>(2).Write<uint16_t>(60);
    }
  }
  return writer.bytes();
}

// The seed streams: steady and with a queue building, for each factory and
// control.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedStreams() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  for (uint8_t flags = 0; flags < 4; ++flags) {
    seeds.emplace_back("steady_" + std::to_string(flags), Stream(flags, 0x1234, 60, 3, 50, 1000, 0));
    seeds.emplace_back("queue_building_" + std::to_string(flags),
                       Stream(flags, 0x1234, 60, 3, 50, 20, 4));
  }
  return seeds;
}

}  // namespace estimator_fuzz
}  // namespace TavixRTC
