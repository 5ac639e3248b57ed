/*
 * Decides when a new receive bandwidth estimate is passed on, and to which module. Each estimate
 * enters through OnReceiveBitrateChanged and is stored under list_lock_; once the interval has
 * passed, or after a sharp drop, it goes to the first registered REMB sender or, without one, to
 * the first receive module. That module is called with the lock released while reports_in_flight_
 * counts the call. Removal and destruction wait for the count to reach zero.
 */
#include "video_engine/vie_remb.h"

#include <algorithm>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"

namespace TavixRTC {
namespace {
constexpr int64_t kRembSendIntervalMs = 200;
// A new estimate this much below the last sent one goes out at once.
constexpr int64_t kSendThresholdPercent = 97;

// Keeps registration order, which decides who sends, and ignores duplicates, so one removal undoes
// any number of additions.
void AddOnce(std::list<RtpRtcp*>& list, RtpRtcp* module) {
  if (std::find(list.begin(), list.end(), module) == list.end()) list.push_back(module);
}
}  // namespace

// The interval starts at construction: an estimate arriving in the first 200 ms is stored but not
// sent.
VieRemb::VieRemb(Clock* clock) : clock_(clock), last_remb_time_(clock->TimeInMilliseconds()) {}

VieRemb::~VieRemb() {
  std::unique_lock<std::mutex> lock(list_lock_);
  WaitForReport(lock);
}

// The caller holds the lock, which the wait releases meanwhile. Calling this from inside
// SetREMBData would never return, as the count drops only after that call ends.
void VieRemb::WaitForReport(std::unique_lock<std::mutex>& lock) {
  report_done_.wait(lock, [this] { return reports_in_flight_ == 0; });
}

void VieRemb::AddReceiveChannel(RtpRtcp* rtp_rtcp) {
  std::lock_guard<std::mutex> lock(list_lock_);
  AddOnce(receive_modules_, rtp_rtcp);
}

void VieRemb::RemoveReceiveChannel(RtpRtcp* rtp_rtcp) {
  std::unique_lock<std::mutex> lock(list_lock_);
  // Unlinked before the wait, so no new report can pick this module.
  receive_modules_.remove(rtp_rtcp);
  WaitForReport(lock);
}

void VieRemb::AddRembSender(RtpRtcp* rtp_rtcp) {
  std::lock_guard<std::mutex> lock(list_lock_);
  AddOnce(rembed_modules_, rtp_rtcp);
}

void VieRemb::RemoveRembSender(RtpRtcp* rtp_rtcp) {
  std::unique_lock<std::mutex> lock(list_lock_);
  rembed_modules_.remove(rtp_rtcp);
  WaitForReport(lock);
}

bool VieRemb::InUse() const {
  std::lock_guard<std::mutex> lock(list_lock_);
  return !receive_modules_.empty() || !rembed_modules_.empty();
}

void VieRemb::OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs,
                                      unsigned int bitrate) {
  std::unique_lock<std::mutex> lock(list_lock_);
  // Signed 64 bits: 97 x the last rate overflowed 32 bits above 44 Mbit/s, and
  // the difference of the two rates may be negative.
  if (last_send_bitrate_ > 0) {
    // Applies the change since the stored estimate to the last sent rate. With 1,000,000 sent and
    // stored, a new 960,000 is below 970,000, so the timer is set back and the interval check
    // passes.
    const int64_t new_remb =
        static_cast<int64_t>(last_send_bitrate_) - bitrate_ + static_cast<int64_t>(bitrate);
    if (new_remb < kSendThresholdPercent * static_cast<int64_t>(last_send_bitrate_) / 100)
      last_remb_time_ = clock_->TimeInMilliseconds() - kRembSendIntervalMs;
  }
  bitrate_ = bitrate;
  const int64_t now = clock_->TimeInMilliseconds();
  if (now - last_remb_time_ < kRembSendIntervalMs) return;
  last_remb_time_ = now;
  if (ssrcs.empty() || receive_modules_.empty()) return;
  RtpRtcp* sender = !rembed_modules_.empty() ? rembed_modules_.front() : receive_modules_.front();
  last_send_bitrate_ = bitrate_;
  // Copied before the lock is left: the caller's list may change meanwhile.
  const std::vector<uint32_t> ssrc_copy(ssrcs.begin(), ssrcs.end());
  const uint32_t rate = bitrate_;
  // Counted before the lock is released, so a removal starting now waits for this call.
  ++reports_in_flight_;
  lock.unlock();
  sender->SetREMBData(rate, ssrc_copy);
  lock.lock();
  if (--reports_in_flight_ == 0) report_done_.notify_all();
}

}  // namespace TavixRTC
