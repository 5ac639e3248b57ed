// Drives a jitter buffer from arbitrary bytes: settings, then a run of
// packet inserts (VP8 descriptors, H.264 payloads through the depacketiser or
// as they are), frame fetches, NACK list reads, clock steps and flushes. Used
// by the fuzz target and by the seeded random test.
//
// Layout (as FuzzInput reads it): u8 error mode and NACK flag, u8 max list
// size, u16 max packet age, u8 max incomplete time / 10 ms; then operations:
// u8 op; op % 8 in 0..3: u16 seq, u32 time stamp, u8 flags, u8 VP8 partition,
// u8 picture id, chunk payload; 4: fetch a complete frame; 5: fetch a
// possibly incomplete frame; 6: u8 RTT / 4, read the NACK list; 7: u8 clock
// step in ms (255 flushes).
#pragma once

#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/jitter_buffer.h"
#include "modules/video_coding/tests/simulated_events.h"

namespace TavixRTC {
namespace test {

// Flags of an insert record.
constexpr uint8_t kDriveH264 = 1;
constexpr uint8_t kDriveMarker = 2;
constexpr uint8_t kDriveFirstInFrame = 4;
constexpr uint8_t kDriveTypeShift = 3;  // 2 bits: empty, key, delta, delta
constexpr uint8_t kDriveFirstPacket = 32;
constexpr uint8_t kDriveBeginPartition = 64;
constexpr uint8_t kDriveRaw = 128;  // H.264 taken as it is, not depacketised

inline void DriveJitterBuffer(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  SimulatedClock clock(1000000);
  SimulatedEventFactory events(&clock);
  VCMJitterBuffer jb(&clock, &events, 1, 1, true);
  jb.Start();
  const uint8_t config = input.Read<uint8_t>();
  jb.SetDecodeErrorMode(static_cast<VCMDecodeErrorMode>(config % 3));
  jb.SetNackMode((config & 4) ? kNack : kNoNack, -1, -1);
  const uint8_t max_list = input.Read<uint8_t>();
  const uint16_t max_age = input.Read<uint16_t>();
  const uint8_t max_incomplete = input.Read<uint8_t>();
  jb.SetNackSettings(max_list, max_age, max_incomplete * 10);
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  std::vector<uint16_t> nack_list;

  for (int steps = 0; !input.empty() && steps < 20000; ++steps) {
    const uint8_t op = input.Read<uint8_t>() % 8;
    if (op < 4) {
      TavixRtcRTPHeader header;
      header.header.sequenceNumber = input.Read<uint16_t>();
      header.header.timestamp = input.Read<uint32_t>();
      const uint8_t flags = input.Read<uint8_t>();
      const uint8_t partition = input.Read<uint8_t>();
      const uint8_t picture_id = input.Read<uint8_t>();
      const std::vector<uint8_t> payload = input.ReadChunk();
      header.header.markerBit = (flags & kDriveMarker) != 0;
      static const FrameType kTypes[4] = {kEmptyFrame, kVideoFrameKey, kVideoFrameDelta,
                                          kVideoFrameDelta};
      header.frameType = kTypes[(flags >> kDriveTypeShift) & 3];
      header.video.firstInFrame = (flags & kDriveFirstInFrame) ? 1 : 0;
      const uint8_t* bytes = payload.empty() ? nullptr : payload.data();
      size_t length = payload.size();
      RtpDepacketizer::ParsedPayload parsed;
      if (flags & kDriveH264) {
        header.header.payloadType = 107;
        if (flags & kDriveRaw) {
          header.video.codec = kRtpVideoH264;
          header.video.isFirstPacket = (flags & kDriveFirstPacket) != 0;
          header.video.h264.packetization_type =
              (length > 0 && (payload[0] & 0x1F) == 24) ? kH264StapA : kH264SingleNalu;
        } else {
          if (!depacketizer->Parse(&parsed, bytes, length)) continue;
          header.video = parsed.type;
          header.video.firstInFrame = (flags & kDriveFirstInFrame) ? 1 : 0;
          if (header.frameType != kEmptyFrame) header.frameType = parsed.frame_type;
          bytes = parsed.payload;
          length = parsed.payload_length;
        }
        header.video.h264.senderVersion = (partition & 1) ? 10 : 9;
        header.video.h264.flags[1] = (partition & 2) ? 1 : 0;
      } else {
        header.header.payloadType = 100;
        header.video.codec = kRtpVideoVp8;
        header.video.isFirstPacket = (flags & kDriveFirstPacket) != 0;
        header.video.vp8.partitionId = partition % 16;
        header.video.vp8.beginningOfPartition = (flags & kDriveBeginPartition) != 0;
        header.video.vp8.pictureId = picture_id == 255 ? -1 : picture_id;
        header.video.vp8.tl0PicIdx = -1;
      }
      VCMPacket packet(bytes, static_cast<uint32_t>(length), header);
      bool retransmitted = false;
      jb.InsertPacket(packet, &retransmitted);
    } else if (op == 4 || op == 5) {
      uint32_t ts = 0;
      const bool found =
          op == 4 ? jb.NextCompleteTimestamp(0, &ts) : jb.NextMaybeIncompleteTimestamp(&ts);
      if (!found) continue;
      VCMEncodedFrame* frame = jb.ExtractAndSetDecode(ts);
      if (frame == nullptr) continue;
      // Touch every byte handed out: it must all lie inside the buffer.
      volatile uint8_t sum = 0;
      for (uint32_t i = 0; i < frame->Length(); ++i) sum += frame->Buffer()[i];
      (void)sum;
      jb.ReleaseFrame(frame);
    } else if (op == 6) {
      jb.UpdateRtt(input.Read<uint8_t>() * 4u);
      bool request_key_frame = false;
      jb.GetNackList(&nack_list, &request_key_frame);
    } else {
      const uint8_t step = input.Read<uint8_t>();
      if (step == 255) {
        jb.Flush();
      } else {
        clock.AdvanceTimeMilliseconds(step);
      }
    }
  }
  unsigned int frame_rate = 0;
  unsigned int bit_rate = 0;
  jb.IncomingRateStatistics(&frame_rate, &bit_rate);
}

}  // namespace test
}  // namespace TavixRTC
