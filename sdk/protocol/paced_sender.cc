#include "sdk/protocol/paced_sender.h"

#include <algorithm>
#include <chrono>

namespace tavix {
namespace pacing {

namespace {

// The debt may not exceed this much of the target rate, so that one large
// packet cannot silence the pacer for long.
constexpr int64_t kMaxDebtMs = 100;
// Budget added per pass is capped, so that a late timer does not release a burst.
constexpr int64_t kMaxIntervalMs = 200;
constexpr int64_t kMinBudgetIntervalMs = 100;
// Without budget one packet still goes after this long, so resends never stall.
constexpr int64_t kMaxSendGapMs = 201;
constexpr int64_t kInitialBudgetMs = 5;
// A resend asked for more often than this is sent even when it has become stale.
constexpr int32_t kMaxRequestsBeforeForced = 4;

int32_t bytesFor(int64_t ms, int32_t rateKbps) {
  return static_cast<int32_t>(ms * rateKbps / 8);
}

uint16_t sequenceOf(uint32_t sequenceKey) {
  return static_cast<uint16_t>(sequenceKey >> 16);
}

}  // namespace

bool PacketList::push_back(const Packet& packet) {
  if (!keys_.insert(packet.sequenceKey).second) return false;
  packets_.push_back(packet);
  return true;
}

void PacketList::pop_front() {
  keys_.erase(packets_.front().sequenceKey);
  packets_.pop_front();
}

int64_t PacedSender::SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PacedSender::PacedSender(Callback* callback, int initialRateKbps, float paceMultiplier,
                         Clock clock)
    : callback_(callback), paceMultiplier_(paceMultiplier), clock_(std::move(clock)) {
  budget_.targetRateKbps = static_cast<int32_t>(initialRateKbps * paceMultiplier_);
  budget_.bytesRemaining = bytesFor(kInitialBudgetMs, budget_.targetRateKbps);
  lastBudgetUpdateMs_ = lastSendMs_ = clock_();
}

PacedSender::~PacedSender() = default;

PacketList* PacedSender::listFor(Priority priority) {
  switch (priority) {
    case kHighPriority:
      return &high_;
    case kLowPriority:
      return &low_;
    case kNormalPriority:
      break;
  }
  // A priority without a list of its own is paced as normal, so nothing is lost.
  return &normal_;
}

bool PacedSender::SendPacket(Priority priority, uint32_t ssrc, uint32_t sequenceKey,
                             int64_t captureTimeMs, int bytes) {
  if (!enabled_) return true;
  if (captureTimeMs < 0) captureTimeMs = clock_();
  listFor(priority)->push_back(Packet{ssrc, sequenceKey, captureTimeMs, bytes});
  return false;
}

int64_t PacedSender::QueueInMs() const {
  int64_t oldest = 0;
  bool any = false;
  for (const PacketList* list : {&high_, &normal_, &low_}) {
    if (list->empty()) continue;
    if (!any || list->front().captureTimeMs < oldest) oldest = list->front().captureTimeMs;
    any = true;
  }
  return any ? clock_() - oldest : 0;
}

size_t PacedSender::queuedPackets() const {
  return high_.size() + normal_.size() + low_.size();
}

int PacedSender::requestCount(uint16_t sequenceNumber) const {
  auto it = requestCounts_.find(sequenceNumber);
  return it == requestCounts_.end() ? 0 : it->second;
}

void PacedSender::addIntervalBytes(int64_t intervalMs) {
  int32_t bytes = bytesFor(std::min(intervalMs, kMaxIntervalMs), budget_.targetRateKbps);
  if (budget_.bytesRemaining < 0) {
    budget_.bytesRemaining += bytes;
  } else {
    budget_.bytesRemaining = bytes;
  }
}

void PacedSender::chargeBytes(int32_t bytes) {
  int32_t floor = -bytesFor(kMaxDebtMs, budget_.targetRateKbps);
  budget_.bytesRemaining = std::max(budget_.bytesRemaining - bytes, floor);
}

int32_t PacedSender::Process() {
  if (!enabled_ || paused_) return 0;
  int64_t now = clock_();
  int64_t elapsed = now - lastBudgetUpdateMs_;
  if (elapsed >= kMinBudgetIntervalMs) {
    lastBudgetUpdateMs_ = now;
    addIntervalBytes(elapsed);
  }
  while (PacketList* list = ShouldSendNextPacket()) {
    uint32_t ssrc = 0;
    uint32_t sequenceKey = 0;
    int64_t captureTimeMs = 0;
    GetNextPacketFromList(list, &ssrc, &sequenceKey, &captureTimeMs);
    if (!callback_->TimeToSendPacket(ssrc, sequenceKey, captureTimeMs)) break;
    list->pop_front();
  }
  return 0;
}

PacketList* PacedSender::ShouldSendNextPacket() {
  if (budget_.bytesRemaining <= 0) {
    if (clock_() - lastSendMs_ < kMaxSendGapMs) return nullptr;
    if (!high_.empty()) return &high_;
    if (!normal_.empty()) return &normal_;
    return nullptr;
  }
  if (!high_.empty()) return &high_;
  while (!normal_.empty()) {
    uint32_t key = normal_.front().sequenceKey;
    uint16_t sequence = sequenceOf(key);
    if (static_cast<uint16_t>(sequence - oldestWanted_) < 32768) break;
    if (requestCounts_[sequence] > kMaxRequestsBeforeForced) break;
    normal_.pop_front();
    callback_->DropRexferPacket(key);
  }
  if (!normal_.empty()) return &normal_;
  if (!low_.empty()) return &low_;
  return nullptr;
}

void PacedSender::GetNextPacketFromList(PacketList* list, uint32_t* ssrc,
                                        uint32_t* sequenceKey, int64_t* captureTimeMs) {
  const Packet& head = list->front();
  lastSendMs_ = clock_();
  chargeBytes(head.bytes);
  *ssrc = head.ssrc;
  *sequenceKey = head.sequenceKey;
  *captureTimeMs = head.captureTimeMs;
}

void PacedSender::UpdateBitrate(int targetKbps, int, int) {
  budget_.targetRateKbps = static_cast<int32_t>(targetKbps * paceMultiplier_);
}

void PacedSender::OnRecvRexferReq(uint16_t sequenceNumber) {
  auto inserted = requestCounts_.emplace(sequenceNumber, 1);
  if (!inserted.second) {
    ++inserted.first->second;
    return;
  }
  while (requestCounts_.size() > kMaxRequestCounts) evictOldestRequestCount();
}

// Erases the entry that comes first in wrap-around order: the one just after the
// widest gap on the number circle. When the numbers lie within half the circle,
// as resend requests do, that is exactly the first number by CompareSeqNumber;
// unlike a map ordered by CompareSeqNumber, this stays well defined for any set of
// numbers a receiver may send.
void PacedSender::evictOldestRequestCount() {
  auto first = requestCounts_.begin();
  uint32_t widestGap = static_cast<uint32_t>(first->first) + 65536u -
                       requestCounts_.rbegin()->first;
  for (auto prev = requestCounts_.begin(), it = std::next(prev); it != requestCounts_.end();
       prev = it++) {
    uint32_t gap = static_cast<uint32_t>(it->first) - prev->first;
    if (gap > widestGap) {
      widestGap = gap;
      first = it;
    }
  }
  requestCounts_.erase(first);
}

void PacedSender::updateOldestRexfer(uint16_t sequenceNumber) { oldestWanted_ = sequenceNumber; }

void PacedSender::UpdateBytesPerInterval(unsigned int intervalMs) {
  addIntervalBytes(intervalMs);
}

void PacedSender::UpdateMediaBytesSent(int bytes) {
  lastSendMs_ = clock_();
  chargeBytes(bytes);
}

}  // namespace pacing
}  // namespace tavix
