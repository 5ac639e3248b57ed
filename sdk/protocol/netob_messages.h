// The network observers' status records (server type 99): the short audio
// and video status a user sends the others of its channel inside a
// broadcast::PNetOb every status cycle (uris 2 and 3), and the fuller
// statistics records handed to the call reporter (uris 4 and 5). Every field
// is an unsigned 32-bit little-endian integer; a list is a u16 count and its
// elements. Loss rates are per cent, times milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {
namespace netob {

constexpr uint16_t kServerType = 99;

// One user's audio link as it sees it (36 bytes).
struct p_network_ob {
  uint32_t PkLst = 0;
  uint32_t frameLst = 0;
  uint32_t rtt = 0;
  uint32_t jitter = 0;
  uint32_t frame_count = 0;
  uint32_t frame_interleave = 0;
  uint32_t maxLst = 0;
  uint32_t dQos = 0;
  uint32_t uQos = 0;
  TAVIX_PROTOCOL_RECORD(p_network_ob, PkLst, frameLst, rtt, jitter, frame_count, frame_interleave, maxLst, dQos,
                        uQos)
};

// The sending side of a user's audio (28 bytes).
struct p_network_auido_send_ob {
  uint32_t codec = 0;
  uint32_t frame_count = 0;
  uint32_t frame_interleave = 0;
  uint32_t sPkCount = 0;
  uint32_t netType = 0;
  uint32_t poorDevice = 0;
  uint32_t cpu = 0;  // hundredths of a per cent
  TAVIX_PROTOCOL_RECORD(p_network_auido_send_ob, codec, frame_count, frame_interleave, sPkCount, netType, poorDevice,
                        cpu)
};

// How one remote user's audio reaches us (32 bytes); the two middle fields
// keep the places of frame count and interleave and are always 0.
struct p_network_audio_recv_stat {
  uint32_t uid = 0;
  uint32_t PkLst = 0;
  uint32_t frameLst = 0;
  uint32_t rtt = 0;
  uint32_t jitter = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t maxLst = 0;
  TAVIX_PROTOCOL_RECORD(p_network_audio_recv_stat, uid, PkLst, frameLst, rtt, jitter, reserved1, reserved2, maxLst)
};

// The local user's outgoing video (36 bytes).
struct p_network_video_send_ob {
  uint32_t bwe = 0;
  uint32_t lost = 0;
  uint32_t rtt = 0;
  uint32_t kbps = 0;
  uint32_t fps = 0;
  uint32_t sendPk = 0;
  uint32_t qp = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  TAVIX_PROTOCOL_RECORD(p_network_video_send_ob, bwe, lost, rtt, kbps, fps, sendPk, qp, height, width)
};

// The incoming video summed or maximised over the remote users (36 bytes).
struct p_network_video_recv_ob {
  uint32_t lost3rd = 0;
  uint32_t lost4th = 0;
  uint32_t rtt = 0;
  uint32_t kbps = 0;
  uint32_t fps = 0;
  uint32_t packets = 0;
  uint32_t qp = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  TAVIX_PROTOCOL_RECORD(p_network_video_recv_ob, lost3rd, lost4th, rtt, kbps, fps, packets, qp, height, width)
};

// Frame counts of one remote user's video (28 bytes).
struct p_network_video_recv_stat_ex {
  uint32_t streamType = 0;
  uint32_t packets = 0;
  uint32_t frames = 0;
  uint32_t complete = 0;
  uint32_t decSuc = 0;
  uint32_t decFail = 0;
  uint32_t render = 0;
  TAVIX_PROTOCOL_RECORD(p_network_video_recv_stat_ex, streamType, packets, frames, complete, decSuc, decFail, render)
};

// One remote user's video (60 bytes).
struct p_network_video_recv_stat {
  uint32_t uid = 0;
  uint32_t lost3rd = 0;
  uint32_t lost4th = 0;
  uint32_t rtt = 0;
  uint32_t kbps = 0;
  uint32_t qp = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  p_network_video_recv_stat_ex ex;
  TAVIX_PROTOCOL_RECORD(p_network_video_recv_stat, uid, lost3rd, lost4th, rtt, kbps, qp, height, width, ex)
};

// Byte sizes of the fixed parts, for readers that check before they read.
constexpr size_t kLastmileObSize = 70;
constexpr size_t kLastmileVideoObSize = 94;
constexpr size_t kAudioStatFixedSize = 52;
constexpr size_t kAudioRecvStatSize = 32;
constexpr size_t kVideoStatFixedSize = 60;
constexpr size_t kVideoRecvStatSize = 60;

// Reads a list whose elements have a fixed size, refusing (failing the
// unpacker) a count the bytes left cannot hold before anything is kept.
template <typename T>
void read_fixed_list(commons::unpacker& up, std::vector<T>& out, size_t elementSize) {
  uint16_t count = up.pop_uint16();
  if (up.failed()) return;
  if (static_cast<size_t>(count) * elementSize > up.remaining()) {
    up.set_position(static_cast<uint16_t>(up.length()));
    (void)up.pop_uint8();  // fails the unpacker: the list cannot be whole
    return;
  }
  out.clear();
  out.reserve(count);
  for (uint16_t i = 0; i < count && up.ok(); ++i) {
    T e{};
    up >> e;
    if (up.ok()) out.push_back(e);
  }
}

class p_lastmile_ob : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_lastmile_ob, 99, 2)
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint32_t codec = 0;
  uint32_t sPkCount = 0;
  uint32_t rPkCount = 0;
  uint32_t netType = 0;
  uint32_t poorDevice = 0;
  p_network_ob ob;
  TAVIX_PROTOCOL_FIELDS(uid, seq, codec, sPkCount, rPkCount, netType, poorDevice, ob)
};

class p_lastmile_video_ob : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_lastmile_video_ob, 99, 3)
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint32_t dQos = 0;
  uint32_t uQos = 0;
  p_network_video_send_ob send;
  p_network_video_recv_ob recv;
  TAVIX_PROTOCOL_FIELDS(uid, seq, dQos, uQos, send, recv)
};

class p_lastmile_audio_stat : public commons::packet {
 public:
  static constexpr uint16_t SERVER_TYPE = 99;
  static constexpr uint16_t URI = 4;
  p_lastmile_audio_stat() : commons::packet(SERVER_TYPE, URI) {}
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint32_t dQos = 0;
  uint32_t uQos = 0;
  p_network_auido_send_ob send;
  std::vector<p_network_audio_recv_stat> recv;
  void marshall(commons::packer& p) const override {
    commons::packet::marshall(p);
    p << uid << seq << dQos << uQos << send << recv;
  }
  void unmarshall(commons::unpacker& up) override {
    commons::packet::unmarshall(up);
    up >> uid >> seq >> dQos >> uQos >> send;
    read_fixed_list(up, recv, kAudioRecvStatSize);
  }
};

class p_lastmile_video_stat : public commons::packet {
 public:
  static constexpr uint16_t SERVER_TYPE = 99;
  static constexpr uint16_t URI = 5;
  p_lastmile_video_stat() : commons::packet(SERVER_TYPE, URI) {}
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint32_t dQos = 0;
  uint32_t uQos = 0;
  p_network_video_send_ob send;
  std::vector<p_network_video_recv_stat> recv;
  void marshall(commons::packer& p) const override {
    commons::packet::marshall(p);
    p << uid << seq << dQos << uQos << send << recv;
  }
  void unmarshall(commons::unpacker& up) override {
    commons::packet::unmarshall(up);
    up >> uid >> seq >> dQos >> uQos >> send;
    read_fixed_list(up, recv, kVideoRecvStatSize);
  }
};

}  // namespace netob
}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
