// Frames, senders and sinks shared by the decoder and back-channel tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"

namespace TavixRTC {
namespace test {

struct EncodedFrame {
  std::vector<uint8_t> payload;
  std::vector<std::vector<uint8_t>> packets;
  int k = 0;
  int m = 0;
};

// One frame of |len| random bytes protected at |level|.
inline EncodedFrame MakeFrame(uint32_t frame_number, uint32_t len, int level, uint32_t first_seq,
                              uint32_t timestamp, uint32_t seed = 1, uint32_t ssrc = 0x1234) {
  EncodedFrame f;
  std::mt19937 rng(seed + frame_number);
  f.payload.resize(len);
  for (auto& v : f.payload) v = rng() & 0xFF;
  std::vector<uint8_t> block(255 * kFecPacketBufferSize);
  uint8_t* packets[255];
  for (int i = 0; i < 255; ++i) packets[i] = &block[i * kFecPacketBufferSize];
  int total = 0, length = 0;
  FEC_RTP_encode_a_frame(f.payload.data(), len, frame_number, kFecMaxPacketSize, level, &total,
                         packets, &length, ssrc, timestamp, first_seq, &f.k);
  f.m = total - f.k;
  for (int i = 0; i < total; ++i) f.packets.emplace_back(packets[i], packets[i] + length);
  return f;
}

// Keeps every message handed to it; optionally forwards them to a manager (the
// remote sender's) as the network would.
class RecordingSender : public IBcSender {
 public:
  explicit RecordingSender(BcManager* forward_to = nullptr) : forward_to_(forward_to) {}
  int Send(unsigned int uid, const uint8_t* data, int length) override {
    std::vector<uint8_t> message(data, data + length);
    bool drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
      drop = drop_next_ > 0;
      if (drop) --drop_next_;
    }
    if (forward_to_ && !drop) forward_to_->OnIncomingMessage(uid, data, length);
    return length;
  }
  std::vector<std::vector<uint8_t>> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::vector<uint8_t>> OfKind(uint8_t kind) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& m : messages()) {
      if ((m[2] & 127) == kind) out.push_back(m);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }
  void DropNext(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_next_ = n;
  }

 private:
  BcManager* forward_to_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> messages_;
  int drop_next_ = 0;
};

class FrameSink : public FecFrameReceiver {
 public:
  struct Received {
    uint32_t uid;
    std::vector<uint8_t> data;
    TavixRtcRTPHeader header;
    bool low_stream;
  };
  int32_t OnReceivedPayloadData(uint32_t uid, const uint8_t* data, size_t size,
                                const TavixRtcRTPHeader* header, bool low_stream) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({uid, std::vector<uint8_t>(data, data + size), *header, low_stream});
    cv_.notify_all();
    return 0;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= count; });
  }
  // Until the newest frame carries |timestamp|.
  bool WaitForTimestamp(uint32_t timestamp) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return !frames_.empty() && frames_.back().header.header.timestamp == timestamp;
    });
  }
  std::vector<Received> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> frames_;
};

// The frame's bytes as the decoder hands them out: the payload, then zeros up
// to the last packet's end.
inline bool SameFrame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& payload) {
  if (got.size() < payload.size()) return false;
  for (size_t i = 0; i < payload.size(); ++i)
    if (got[i] != payload[i]) return false;
  for (size_t i = payload.size(); i < got.size(); ++i)
    if (got[i] != 0) return false;
  return true;
}

}  // namespace test
}  // namespace TavixRTC
