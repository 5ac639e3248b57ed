// The RTP path for real frames, next to a plain memcpy of the same bytes timed
// in the same run (the counter "x_memcpy" is how many copies one pass costs):
// - a 720p H.264 key frame from libx264 and a 720p VP8 key frame from libvpx,
//   packetised, given RTP headers by the sender, sent to a transport that
//   keeps nothing, and parsed back (header and payload format);
// - header parsing of one packet with three extensions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/tests/real_streams.h"
#include "system_wrappers/interface/clock.h"

namespace {

using namespace TavixRTC;
// Sends encoded key frames through packetizer, RTPSender and a transport that parses each packet
// inside the send call, so one pass covers both directions. Measure times such a pass and divides
// it by the cost MemcpyNs finds for copying the same number of bytes. The header benchmark instead
// captures a single packet first and then times only the parser on it. Sender and parser agree on
// extension ids by registering the same three numbers on each side, which has to stay so when one
// is changed.
typedef std::vector<uint8_t> Bytes;

// Parses every packet it is given, as a receiver would on arrival.
class ParsingTransport : public Transport {
 public:
  explicit ParsingTransport(RtpVideoCodecTypes codec)
      : parser_(RtpHeaderParser::Create()),
        h264_(RtpDepacketizer::Create(kRtpVideoH264)),
        codec_(codec) {
    // A header extension travels with just its id, so the parser learns from these calls which
    // kind each id means; they must match AddExtensions.
    parser_->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
    parser_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
    parser_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 3);
  }
  int SendPacket(int, const void* data, int length, int, uint32_t, int32_t, int32_t,
                 int32_t) override {
    const uint8_t* packet = static_cast<const uint8_t*>(data);
    RTPHeader header;
    // A packet that fails to parse returns -1 and adds nothing to bytes, so the total counts only
    // payload that was read back.
    if (!parser_->Parse(packet, static_cast<size_t>(length), &header)) return -1;
    const uint8_t* payload = packet + header.headerLength;
    // Padding sits at the end of the packet, so it is taken off along with the header; otherwise
    // the depacketizer would read it as codec data.
    const size_t payload_length = length - header.headerLength - header.paddingLength;
    if (codec_ == kRtpVideoH264) {
      RtpDepacketizer::ParsedPayload parsed;
      if (!h264_->Parse(&parsed, payload, payload_length)) return -1;
      bytes += parsed.payload_length;
    } else {
      RtpUtility::RTPPayload parsed;
      RtpUtility::RTPPayloadParser vp8(kRtpVideoVp8, payload, static_cast<uint16_t>(payload_length),
                                       0);
      if (!vp8.Parse(parsed)) return -1;
      bytes += parsed.VP8.dataLength;
    }
    return 0;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  size_t bytes = 0;

 private:
  std::unique_ptr<RtpHeaderParser> parser_;
  std::unique_ptr<RtpDepacketizer> h264_;
  RtpVideoCodecTypes codec_;
};

// Nanoseconds of one memcpy of |bytes| bytes, from many copies.
double MemcpyNs(size_t bytes) {
  Bytes from(bytes, 0x5A), to(bytes);
  // Aims at about 20 MB copied in all, with at least 100 copies for large frames: 1136 bytes give
  // 16666 + 100 rounds, 100000 bytes give 199 + 100. The size must not be zero, because the loop
  // takes i modulo bytes.
  const int reps = static_cast<int>(20000000 / (bytes + 64)) + 100;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    // Changing one source byte per round makes each copy differ from the last, so the compiler
    // cannot fold the copies into one.
    from[i % bytes] = static_cast<uint8_t>(i);
    memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / reps;
}

// Runs |pass| in the benchmark loop and sets the counter against memcpy.
template <typename Pass>
void Measure(benchmark::State& state, size_t bytes, Pass pass) {
  // The copy cost is measured before the start time is taken, so it does not count towards the
  // pass.
  const double memcpy_ns = MemcpyNs(bytes);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) pass();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  // 500 iterations in 10000000 ns are 20000 ns per pass; with a copy at 2000 ns the counter reads
  // 10.
  state.counters["x_memcpy"] = elapsed.count() / state.iterations() / memcpy_ns;
}

// Gives one payload its header and sends it.
void SendPayload(RTPSender* sender, const uint8_t* payload, size_t length, int8_t type, bool marker,
                 uint32_t timestamp) {
  uint8_t buffer[kRtpPacketBufferSize];
  const int32_t header = sender->BuildRTPheader(buffer, type, marker, timestamp, 0);
  // BuildRTPheader returns the header's length, and the payload goes directly behind it. Header
  // and payload together must fit the buffer; the frame benchmarks keep to the sender's
  // MaxDataPayloadLength, the header benchmark to 1100 bytes.
  memcpy(buffer + header, payload, length);
  // With kDontStore the sender is told not to keep the packet for retransmission, so the loop does
  // not pay for a packet history.
  sender->SendToNetwork(buffer, static_cast<int>(length), header, 0, kDontStore,
                        PacedSender::kNormalPriority, kVideoFrameKey, 0, 0, 0, 0);
}

// The frame benchmarks call this before they ask for MaxDataPayloadLength, so that the room the
// extensions take in the header can be allowed for.
void AddExtensions(RTPSender* sender) {
  sender->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
  sender->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
  sender->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 3);
}

void BM_H264KeyFrame720p(benchmark::State& state) {
  h264_test::EncoderSettings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.frames = 1;
  const std::vector<Bytes> units = h264_test::EncodeWithX264(settings);
  if (units.empty()) {
    state.SkipWithError("libx264 gave no frame");
    return;
  }
  const Bytes& frame = units[0];
  // The NAL unit boundaries are found once, outside the timing; each pass hands the same table to
  // the packetizer.
  const RTPFragmentationHeader fragmentation = rtp_test::NalFragmentation(frame);
  SimulatedClock clock(1000000);
  ParsingTransport transport(kRtpVideoH264);
  RTPSender sender(1, false, &clock, &transport, nullptr, nullptr, nullptr);
  AddExtensions(&sender);
  const size_t max_payload = sender.MaxDataPayloadLength();
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kRtpVideoH264, max_payload, nullptr, kVideoFrameKey));
  Bytes buffer(max_payload);
  uint32_t timestamp = 0;
  Measure(state, frame.size(), [&]() {
    packetizer->SetPayloadData(frame.data(), frame.size(), &fragmentation);
    size_t bytes = 0;
    bool last = false;
    // The loop ends when the packetizer has nothing more or when it flags the last packet. That
    // flag is also passed as the marker, so the marker is set on the frame's final packet.
    while (packetizer->NextPacket(buffer.data(), &bytes, &last)) {
      SendPayload(&sender, buffer.data(), bytes, 107, last, timestamp);
      if (last) break;
    }
    // 3000 ticks are one frame at 30 per second on the 90 kHz video clock; the unsigned value
    // simply wraps in a long run.
    timestamp += 3000;
  });
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  benchmark::DoNotOptimize(transport.bytes);
}
BENCHMARK(BM_H264KeyFrame720p);

void BM_Vp8KeyFrame720p(benchmark::State& state) {
  std::vector<bool> key;
  const std::vector<Bytes> frames = rtp_test::EncodeVp8(1280, 720, 1, {0}, &key);
  if (frames.empty()) {
    state.SkipWithError("libvpx gave no frame");
    return;
  }
  const Bytes& frame = frames[0];
  SimulatedClock clock(1000000);
  ParsingTransport transport(kRtpVideoVp8);
  RTPSender sender(1, false, &clock, &transport, nullptr, nullptr, nullptr);
  AddExtensions(&sender);
  const int max_payload = sender.MaxDataPayloadLength();
  Bytes buffer(max_payload);
  uint32_t timestamp = 0;
  int16_t picture_id = 0;
  Measure(state, frame.size(), [&]() {
    RTPVideoHeaderVP8 vp8;
    vp8.pictureId = picture_id;
    // Picture ids have 15 bits: 32767 + 1 masked with 0x7FFF gives 0, so the value never turns
    // negative in the int16_t.
    picture_id = static_cast<int16_t>((picture_id + 1) & 0x7FFF);
    // The VP8 packetizer takes frame and picture id in its constructor, so a new one is made in
    // each pass and its construction is timed, unlike the H.264 one, which is reused.
    RtpFormatVp8 packetizer(frame.data(), static_cast<uint32_t>(frame.size()), vp8, max_payload);
    int bytes = 0;
    bool last = false;
    // Testing last first avoids asking for another packet after the final one; a negative result
    // from NextPacket ends the frame early.
    while (!last && packetizer.NextPacket(buffer.data(), &bytes, &last) >= 0) {
      SendPayload(&sender, buffer.data(), static_cast<size_t>(bytes), 100, last, timestamp);
    }
    timestamp += 3000;
  });
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  benchmark::DoNotOptimize(transport.bytes);
}
BENCHMARK(BM_Vp8KeyFrame720p);

void BM_ParseHeaderThreeExtensions(benchmark::State& state) {
  SimulatedClock clock(1000000);
  class Keep : public Transport {
   public:
    int SendPacket(int, const void* data, int length, int, uint32_t, int32_t, int32_t,
                   int32_t) override {
      // The bytes have to be copied, because data points into the local buffer of SendPayload,
      // which is gone once that call returns.
      packet.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
      return 0;
    }
    int SendRTCPPacket(int, const void*, int length) override { return length; }
    Bytes packet;
  } keep;
  RTPSender sender(1, false, &clock, &keep, nullptr, nullptr, nullptr);
  AddExtensions(&sender);
  const Bytes payload(1100, 0x42);
  SendPayload(&sender, payload.data(), payload.size(), 100, true, 9000);
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  parser->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
  parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
  parser->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 3);
  // The yardstick is a copy of the whole packet, payload included, while the parser has only the
  // header to read.
  Measure(state, keep.packet.size(), [&]() {
    RTPHeader header;
    benchmark::DoNotOptimize(parser->Parse(keep.packet.data(), keep.packet.size(), &header));
    // Using a parsed extension value keeps the compiler from dropping the work that produced it.
    benchmark::DoNotOptimize(header.extension.absoluteSendTime);
  });
}
BENCHMARK(BM_ParseHeaderThreeExtensions);

}  // namespace
