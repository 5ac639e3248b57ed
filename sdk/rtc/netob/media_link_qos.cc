/*
 * Keeps sliding windows of at most 16 samples for one link and answers questions about them from
 * the newest entries at the back. Loss, round trip and time windows grow and shrink together,
 * while bandwidth estimates have a window and an age of their own.
 */
#include "sdk/rtc/netob/media_link_qos.h"

#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {
namespace netob {

namespace {
// How many of the newest |n| entries pass |test|.
template <class T, class Test>
int countNewest(const std::deque<T>& w, size_t n, Test test) {
  int count = 0;
  for (size_t i = 0; i < n && i < w.size(); ++i) count += test(w[w.size() - 1 - i]) ? 1 : 0;
  return count;
}
}  // namespace

void BasicMediaLinkQos::AddLinkQosData(uint32_t up, uint32_t down, uint32_t rtt) {
  if (up > 100 || down > 100) return;
  uint64_t now = commons::steady_now_ms();
  if (!time_.empty()) {
    // Communication clears the windows after a silence longer than kStaleMs since the newest
    // sample. Broadcasting measures from the oldest one, so steady samples can be cleared too if
    // the window spans more than that.
    uint64_t reference = kind_ == LinkQosKind::kCommunication ? time_.back() : time_.front();
    if (now > reference + kStaleMs) {
      up_.clear();
      down_.clear();
      rtt_.clear();
      time_.clear();
    }
  }
  if (up_.size() >= kWindow) {
    up_.pop_front();
    down_.pop_front();
    rtt_.pop_front();
    time_.pop_front();
  }
  up_.push_back(up);
  down_.push_back(down);
  rtt_.push_back(rtt);
  time_.push_back(now);
}

void BasicMediaLinkQos::setLinkBwe(uint32_t bwe) {
  if (bwe < 10 || bwe > 10000) return;
  uint64_t now = commons::steady_now_ms();
  if (!bwe_.empty() && now > lastBweTime_ + kStaleMs) bwe_.clear();
  if (bwe_.size() >= kWindow) bwe_.pop_front();
  bwe_.push_back(bwe);
  lastBweTime_ = now;
}

// Weighs the newest sample as much as the eight before it together, and gives 0 until the window
// is full. A newest loss of 20 after eight zeros gives 160 / 16 = 10.
uint32_t BasicMediaLinkQos::weighted(const std::deque<uint32_t>& w) {
  if (w.size() != kWindow) return 0;
  uint64_t sum = 8ull * w.back();
  for (size_t i = 1; i <= 8; ++i) sum += w[w.size() - 1 - i];
  return static_cast<uint32_t>(sum / 16);
}

// Poor when the newest four average at least |threshold|: with 10, the samples 0, 0, 0, 40 are
// enough. Otherwise more than |moreThan| of the newest eight must exceed it.
bool BasicMediaLinkQos::poor(const std::deque<uint32_t>& w, uint32_t threshold, int moreThan) {
  if (w.size() < 4) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < 4; ++i) sum += w[w.size() - 1 - i];
  if (sum / 4 >= threshold) return true;
  if (w.size() >= 8) return countNewest(w, 8, [threshold](uint32_t v) { return v > threshold; }) > moreThan;
  return false;
}

bool BasicMediaLinkQos::isGoodEnoughDonwLink(uint32_t threshold) const {
  if (down_.size() < 8) return false;
  return countNewest(down_, 8, [threshold](uint32_t v) { return v < threshold; }) >= 7;
}

bool BasicMediaLinkQos::isGoodEnoughUpLinkLoss(uint32_t threshold) const {
  if (up_.size() < 8) return false;
  return countNewest(up_, 8, [threshold](uint32_t v) { return v < threshold; }) >= 7;
}

bool BasicMediaLinkQos::isGoodEnoughUpLink(uint32_t threshold) const {
  if (up_.size() < 8) return false;
  const std::deque<uint32_t>& w = kind_ == LinkQosKind::kCommunication ? bwe_ : up_;
  // The bandwidth window fills on its own: eight entries must be there.
  if (w.size() < 8) return false;
  return countNewest(w, 8, [threshold](uint32_t v) { return v > threshold; }) >= 7;
}

bool BasicMediaLinkQos::isGoodEnoughUpLinkBW(uint32_t kbps) const {
  if (up_.size() == kWindow) {
    if (bwe_.size() < 8) return false;
    return countNewest(bwe_, 8, [kbps](uint32_t v) { return v > kbps; }) >= 7;
  }
  if (bwe_.empty()) return false;
  // Until the sample window is full, the newest estimate alone decides, so it must also reach nine
  // tenths of the maximum, about 900 for 1000.
  uint32_t floor = static_cast<uint32_t>(static_cast<float>(maxBitRate_) * 0.9f);
  return bwe_.back() > kbps && bwe_.back() >= floor;
}

bool BasicMediaLinkQos::isOffline() const {
  return !time_.empty() && commons::steady_now_ms() > time_.back() + kOfflineMs;
}

}  // namespace netob
}  // namespace rtc
}  // namespace tavix
