// Outside bytes into the video engine's receive side, for the fuzz target and
// the seeded test. Byte 0 picks the mode (bit 0 set: standard) and the codec
// (bit 1 set: H.264); then records follow, each
//   kind (bit 0 set: RTCP), uid (1..8 from the byte), codec, stream type,
//   frame kind, sender version, frame number (4 bytes), length (2 bytes,
//   little-endian, at most 1500 and what is left), the packet's bytes.
// Every user is torn down after the input, so inputs do not depend on each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_test_support.h"

namespace tavix {
namespace media {
namespace testing {

inline VideoEngine& ReceiveDriverEngine(EngineFixture** fixture) {
  static EngineFixture* f = nullptr;
  if (f == nullptr) {
    f = new EngineFixture(false, 0);
    f->MakeAndInit();
  }
  *fixture = f;
  return *f->engine;
}

inline void DriveReceive(const uint8_t* data, size_t size) {
  if (size < 1) return;
  EngineFixture* fixture = nullptr;
  VideoEngine& engine = ReceiveDriverEngine(&fixture);
  const bool standard = (data[0] & 1) != 0;
  const bool h264 = (data[0] & 2) != 0;
  const IVideoEngine::VideoCodecType type =
      standard ? (h264 ? IVideoEngine::VIDEO_CODEC_H264 : IVideoEngine::VIDEO_CODEC_VP8)
               : (h264 ? IVideoEngine::VIDEO_CODEC_CUSTOM_H264 : IVideoEngine::VIDEO_CODEC_CUSTOM_VP8);
  if ((g_tv_fec == 0) != standard || engine.codecIndex() != (h264 ? 1 : 0)) engine.setCodec(type);
  size_t pos = 1;
  std::vector<uint8_t> packet;
  while (pos + 12 <= size) {
    const uint8_t kind = data[pos];
    const unsigned uid = 1 + data[pos + 1] % 8;
    IVideoListener::PacketInfo info;
    info.codec = data[pos + 2] % 6;
    info.streamType = data[pos + 3] & 1;
    info.frameKind = data[pos + 4] % 3;
    info.senderVersion = data[pos + 5];
    memcpy(&info.frameNumber, data + pos + 6, 4);
    size_t length = static_cast<size_t>(data[pos + 10]) | (static_cast<size_t>(data[pos + 11]) << 8);
    pos += 12;
    if (length > 1500) length = 1500;
    if (length > size - pos) length = size - pos;
    // The packet in a buffer of its own size, so that a read past it is seen.
    packet.assign(data + pos, data + pos + length);
    pos += length;
    if (kind & 1) {
      engine.receiveRtcpPacket(uid, packet.empty() ? nullptr : packet.data(),
                               static_cast<unsigned>(packet.size()), (kind & 2) != 0);
    } else {
      info.data = packet.empty() ? nullptr : packet.data();
      info.length = static_cast<uint32_t>(packet.size());
      engine.receiveNetPacket(uid, info);
    }
  }
  for (unsigned uid = 1; uid <= 8; ++uid) engine.stopRemoteVideo(uid);
}

// One record of the driver's input.
inline void AppendRecord(std::vector<uint8_t>* input, bool rtcp, unsigned uid,
                         const IVideoListener::PacketInfo& info, const uint8_t* bytes, size_t length) {
  input->push_back(rtcp ? 1 : 0);
  input->push_back(static_cast<uint8_t>(uid - 1));
  input->push_back(static_cast<uint8_t>(info.codec));
  input->push_back(static_cast<uint8_t>(info.streamType));
  input->push_back(static_cast<uint8_t>(info.frameKind));
  input->push_back(static_cast<uint8_t>(info.senderVersion));
  const uint32_t frame = info.frameNumber;
  input->insert(input->end(), reinterpret_cast<const uint8_t*>(&frame),
                reinterpret_cast<const uint8_t*>(&frame) + 4);
  input->push_back(static_cast<uint8_t>(length));
  input->push_back(static_cast<uint8_t>(length >> 8));
  input->insert(input->end(), bytes, bytes + length);
}

}  // namespace testing
}  // namespace media
}  // namespace tavix
