#include "sdk/rtc/engine/data_stream_manager.h"

#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {

namespace {
constexpr uint64_t kWindowMs = 1000;
constexpr uint16_t kNumberMask = 0x3FFF;
}  // namespace

uint16_t DataStreamManager::allocStreamId(bool reliable, bool ordered) {
  std::lock_guard<std::mutex> guard(lock_);
  if (streams_.size() >= static_cast<size_t>(kMaxStreams)) return 0;
  Stream s;
  s.id = static_cast<uint16_t>(++counter_ & kNumberMask);
  if (reliable) s.id |= kReliableBit;
  if (ordered) s.id |= kOrderedBit;
  streams_.push_back(s);
  return s.id;
}

int DataStreamManager::onSendStreamMessage(uint16_t streamId, size_t length, uint32_t& sequence) {
  std::lock_guard<std::mutex> guard(lock_);
  uint16_t number = streamId & kNumberMask;
  if (number < 1 || number > kMaxStreams) return -2;
  Stream* stream = nullptr;
  for (Stream& s : streams_) {
    if (s.id == streamId) stream = &s;
  }
  if (stream == nullptr) return -2;
  uint64_t now = commons::steady_now_ms();
  while (!sent_.empty() && now - sent_.front().at >= kWindowMs) {
    sentBytes_ -= sent_.front().bytes;
    sent_.pop_front();
  }
  while (!stream->sendTimes.empty() && now - stream->sendTimes.front() >= kWindowMs) {
    stream->sendTimes.pop_front();
  }
  if (sentBytes_ + length > kMaxBytesPerSecond) return -115;
  if (stream->sendTimes.size() >= kMaxMessagesPerSecond) return -12;
  sent_.push_back({now, length});
  sentBytes_ += length;
  stream->sendTimes.push_back(now);
  sequence = ++stream->sequence;
  return 0;
}

void DataStreamManager::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  streams_.clear();
  sent_.clear();
  sentBytes_ = 0;
  counter_ = 0;
}

size_t DataStreamManager::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return streams_.size();
}

}  // namespace rtc
}  // namespace tavix
