/*
 * Hands out stream ids and holds outgoing messages to two sliding one-second budgets, one in bytes
 * shared by all streams and one in messages for each stream. A send first drops expired records,
 * then tests both budgets, and is recorded only when both allow it.
 */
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
  if (streams_.empty()) sendTimes_.clear();
  DataStreamEntry s;
  // The low 14 bits carry the running number: the first stream, reliable and ordered, gets 0xC001.
  s.streamId = static_cast<uint16_t>(++counter_ & kNumberMask);
  if (reliable) s.streamId |= kReliableBit;
  if (ordered) s.streamId |= kOrderedBit;
  streams_.push_back(s);
  sendTimes_[s.streamId].clear();
  return s.streamId;
}

int DataStreamManager::onSendStreamMessage(uint16_t streamId, size_t length, uint32_t& sequence) {
  std::lock_guard<std::mutex> guard(lock_);
  uint16_t number = streamId & kNumberMask;
  if (number < 1 || number > kMaxStreams) return -2;
  DataStreamEntry* stream = nullptr;
  for (DataStreamEntry& s : streams_) {
    // The whole id must match, flag bits included.
    if (s.streamId == streamId) stream = &s;
  }
  if (stream == nullptr) return -2;
  uint64_t now = commons::steady_now_ms();
  while (!sent_.empty() && now - sent_.front().at >= kWindowMs) {
    sentBytes_ -= sent_.front().bytes;
    sent_.pop_front();
  }
  std::deque<uint64_t>& sendTimes = sendTimes_[streamId];
  while (!sendTimes.empty() && now - sendTimes.front() >= kWindowMs) sendTimes.pop_front();
  // With 6000 bytes in the window, 144 more pass and 145 are refused; a refused message uses up
  // neither budget nor sequence number.
  if (sentBytes_ + length > kMaxBytesPerSecond) return -115;
  if (sendTimes.size() >= kMaxMessagesPerSecond) return -12;
  sent_.push_back({now, length});
  sentBytes_ += length;
  sendTimes.push_back(now);
  sequence = ++stream->lastSequence;
  return 0;
}

void DataStreamManager::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  streams_.clear();
  sendTimes_.clear();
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
