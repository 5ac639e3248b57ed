/*
 * Holds descriptions of outgoing packets in three priority queues and releases them at a paced
 * bitrate. SendPacket queues an entry and returns false, or returns true when the packet is not to
 * be paced. Process refills the byte budgets from the time elapsed and hands entries to the
 * callback, highest priority first, until the media budget is spent; with the queues empty, what
 * is left of the padding budgets may go out as padding. Queues and budgets are guarded by lock_,
 * which Process gives up around each callback, and the private helpers expect it to be held.
 */
#include "modules/rtp_rtcp/interface/paced_sender.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_time.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr int kMinPacketLimitMs = 5;
// Longest interval the budgets grow for in one Process: a long silence must not
// release a burst.
constexpr int kMaxIntervalTimeMs = 30;
// With the media budget spent, high and normal packets still go after this long
// without a send.
constexpr int kMaxQueueTimeWithoutSendingMs = 30;
constexpr int kMaxDebtInMs = 100;
// Ticks are counted as nanoseconds here.
constexpr int64_t kTicksPerMs = 1000000;

int64_t NowTicks() {
  return TickTime::QueryOsForTicks();
}
}  // namespace

namespace paced_sender {

// Kilobits per second times milliseconds is bits, so 800 kbps over 5 ms gives 500 bytes. A budget
// that is not in debt is replaced, not added to, so unused bytes do not pile up over idle
// intervals.
void IntervalBudget::IncreaseBudget(int delta_time_ms) {
  const int bytes = target_rate_kbps_ * delta_time_ms / 8;
  if (bytes_remaining_ < 0) {
    bytes_remaining_ += bytes;  // pays back the overuse of the last interval
  } else {
    bytes_remaining_ = bytes;
  }
}

// The debt is capped at 100 ms of the target rate: at 800 kbps the budget stops at -10000 bytes,
// however much was sent. At rate 0 the floor is 0.
void IntervalBudget::UseBudget(int bytes) {
  bytes_remaining_ = std::max(bytes_remaining_ - bytes, -(kMaxDebtInMs * target_rate_kbps_) / 8);
}

// The list must not be empty. The number is erased while front() still refers to the entry; after
// that the same number can be queued again, as happens when the 16-bit count wraps.
void PacketList::pop_front() {
  sequence_numbers_.erase(packets_.front().sequence_number);
  packets_.pop_front();
}

void PacketList::push_back(const Packet& packet) {
  // A number already waiting in this list is dropped silently, and SendPacket still returns false
  // for it.
  if (!sequence_numbers_.insert(packet.sequence_number).second) return;
  packets_.push_back(packet);
}

}  // namespace paced_sender

// Pacing starts disabled, so SendPacket returns true until SetStatus(true). Both padding budgets
// start at rate 0, so no padding goes out before UpdateBitrate.
PacedSender::PacedSender(Callback* callback, int target_bitrate_kbps, float pace_multiplier)
    : callback_(callback),
      pace_multiplier_(pace_multiplier),
      enabled_(false),
      paused_(false),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      media_budget_(new paced_sender::IntervalBudget(
          static_cast<int>(pace_multiplier * target_bitrate_kbps))),
      padding_budget_(new paced_sender::IntervalBudget(0)),
      pad_up_to_bitrate_budget_(new paced_sender::IntervalBudget(0)),
      time_last_update_(NowTicks()),
      time_last_send_(time_last_update_),
      capture_time_ms_last_queued_(0),
      capture_time_ms_last_sent_(0),
      high_priority_packets_(new paced_sender::PacketList),
      normal_priority_packets_(new paced_sender::PacketList),
      low_priority_packets_(new paced_sender::PacketList) {
  // Fills the media budget for a first 5 ms, so a Process call less than a millisecond after
  // construction can already send.
  UpdateBytesPerInterval(kMinPacketLimitMs);
}

PacedSender::~PacedSender() {}

// Stops only the release: SendPacket goes on queuing while paused.
void PacedSender::Pause() {
  CriticalSectionScoped cs(lock_.get());
  paused_ = true;
}

void PacedSender::Resume() {
  CriticalSectionScoped cs(lock_.get());
  paused_ = false;
}

// Disabling leaves entries already queued where they are; Process releases them once pacing is
// enabled again.
void PacedSender::SetStatus(bool enable) {
  CriticalSectionScoped cs(lock_.get());
  enabled_ = enable;
}

bool PacedSender::Enabled() const {
  CriticalSectionScoped cs(lock_.get());
  return enabled_;
}

void PacedSender::UpdateBitrate(int target_bitrate_kbps, int max_padding_bitrate_kbps,
                                int pad_up_to_bitrate_kbps) {
  CriticalSectionScoped cs(lock_.get());
  // Only the media rate is scaled: a target of 1000 kbps with a multiplier of 2.5 paces at 2500.
  // The padding rates are used as given.
  media_budget_->set_target_rate_kbps(static_cast<int>(pace_multiplier_ * target_bitrate_kbps));
  padding_budget_->set_target_rate_kbps(max_padding_bitrate_kbps);
  pad_up_to_bitrate_budget_->set_target_rate_kbps(pad_up_to_bitrate_kbps);
}

paced_sender::PacketList* PacedSender::ListFor(Priority priority) {
  switch (priority) {
    case kHighPriority:
      return high_priority_packets_.get();
    case kNormalPriority:
      return normal_priority_packets_.get();
    case kLowPriority:
      return low_priority_packets_.get();
  }
  return nullptr;
}

bool PacedSender::SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                             int64_t capture_time_ms, int bytes) {
  CriticalSectionScoped cs(lock_.get());
  if (!enabled_) return true;
  paced_sender::PacketList* list = ListFor(priority);
  if (list == nullptr) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "PacedSender: unknown priority %d, sent at once",
               static_cast<int>(priority));
    return true;
  }
  if (capture_time_ms < 0) capture_time_ms = NowTicks() / kTicksPerMs;
  if (priority != kHighPriority && capture_time_ms > capture_time_ms_last_queued_) {
    capture_time_ms_last_queued_ = capture_time_ms;
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'S', "PacedSend",
                     static_cast<uint64_t>(capture_time_ms), "capture_time_ms",
                     static_cast<uint64_t>(capture_time_ms));
  }
  list->push_back(paced_sender::Packet{ssrc, sequence_number, capture_time_ms, bytes});
  return false;
}

// Compares only the front entries, taking each list to be in capture order. Capture times must
// come from the same clock as NowTicks for the difference to mean anything.
int PacedSender::QueueInMs() const {
  CriticalSectionScoped cs(lock_.get());
  int64_t oldest = -1;
  for (const auto* list : {high_priority_packets_.get(), normal_priority_packets_.get(),
                           low_priority_packets_.get()}) {
    if (list->empty()) continue;
    const int64_t t = list->front().capture_time_ms;
    if (oldest < 0 || t < oldest) oldest = t;
  }
  if (oldest < 0) return 0;
  return static_cast<int>(NowTicks() / kTicksPerMs - oldest);
}

int32_t PacedSender::TimeUntilNextProcess() {
  CriticalSectionScoped cs(lock_.get());
  const int64_t elapsed_ms = (NowTicks() - time_last_update_) / kTicksPerMs;
  // Also covers a clock that stepped back, which would otherwise give a wait longer than the
  // interval. After 2 ms the answer is 3.
  if (elapsed_ms <= 0) return kMinPacketLimitMs;
  if (elapsed_ms >= kMinPacketLimitMs) return 0;
  return static_cast<int32_t>(kMinPacketLimitMs - elapsed_ms);
}

int32_t PacedSender::Process() {
  const int64_t now = NowTicks();
  CriticalSectionScoped cs(lock_.get());
  const int64_t elapsed_ms = (now - time_last_update_) / kTicksPerMs;
  // Stamped before the enabled and paused checks, so time spent paused earns no budget.
  time_last_update_ = now;
  if (!enabled_ || paused_) return 0;
  if (elapsed_ms > 0) {
    UpdateBytesPerInterval(
        static_cast<uint32_t>(std::min<int64_t>(elapsed_ms, kMaxIntervalTimeMs)));
  }
  paced_sender::PacketList* list;
  while (ShouldSendNextPacket(&list)) {
    uint32_t ssrc;
    uint16_t sequence_number;
    int64_t capture_time_ms;
    GetNextPacketFromList(list, &ssrc, &sequence_number, &capture_time_ms);
    // Lets SendPacket run on other threads during the callback, which is why the entry's fields
    // were copied out first. Two Process calls must not overlap, or one could pop the entry the
    // other is still sending.
    lock_->Leave();
    const bool sent = callback_->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
    // Must be taken back before any return, since the scoped guard leaves the lock on exit.
    lock_->Enter();
    // A refused packet stays at the front and is offered again by the next Process.
    if (!sent) return 0;
    // The lock was given up: the packet is still first, as only Process removes.
    list->pop_front();
    // SendPacket starts no trace event for high priority packets, so none is ended for them.
    if (list == high_priority_packets_.get()) continue;
    if (capture_time_ms > capture_time_ms_last_sent_) {
      capture_time_ms_last_sent_ = capture_time_ms;
    } else if (capture_time_ms == capture_time_ms_last_sent_ &&
               (list->empty() || list->front().capture_time_ms > capture_time_ms)) {
      AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'F', "PacedSend",
                       static_cast<uint64_t>(capture_time_ms));
    }
  }
  // Media is charged to the pad-up-to budget but not to the padding budget, so padding only fills
  // the gap up to that rate. At 400 kbps over 5 ms that is 250 bytes; after 100 bytes of media at
  // most 150 remain, and fewer if the padding budget is smaller.
  if (high_priority_packets_->empty() && normal_priority_packets_->empty() &&
      low_priority_packets_->empty() && padding_budget_->bytes_remaining() > 0 &&
      pad_up_to_bitrate_budget_->bytes_remaining() > 0) {
    const int padding =
        std::min(padding_budget_->bytes_remaining(), pad_up_to_bitrate_budget_->bytes_remaining());
    lock_->Leave();
    const int sent = callback_->TimeToSendPadding(padding);
    lock_->Enter();
    media_budget_->UseBudget(sent);
    padding_budget_->UseBudget(sent);
    pad_up_to_bitrate_budget_->UseBudget(sent);
  }
  return 0;
}

bool PacedSender::ShouldSendNextPacket(paced_sender::PacketList** packet_list) {
  // Any positive budget lets a whole packet go: with 500 bytes left, a 1200-byte packet leaves
  // -700, and at 500 bytes per interval sending resumes after two refills (-200, then 300).
  if (media_budget_->bytes_remaining() <= 0) {
    // Sending a packet restarts this clock, so while the budget stays spent, one packet goes per
    // timeout and not the whole queue.
    const int64_t since_send_ms = (NowTicks() - time_last_send_) / kTicksPerMs;
    if (since_send_ms <= kMaxQueueTimeWithoutSendingMs) return false;
    for (auto* list : {high_priority_packets_.get(), normal_priority_packets_.get()}) {
      if (!list->empty()) {
        *packet_list = list;
        return true;
      }
    }
    return false;
  }
  for (auto* list : {high_priority_packets_.get(), normal_priority_packets_.get(),
                     low_priority_packets_.get()}) {
    if (!list->empty()) {
      *packet_list = list;
      return true;
    }
  }
  return false;
}

void PacedSender::GetNextPacketFromList(paced_sender::PacketList* packets, uint32_t* ssrc,
                                        uint16_t* sequence_number, int64_t* capture_time_ms) {
  const paced_sender::Packet packet = packets->front();
  UpdateMediaBytesSent(packet.bytes);
  *sequence_number = packet.sequence_number;
  *ssrc = packet.ssrc;
  *capture_time_ms = packet.capture_time_ms;
}

// Padding does not come through here, so it does not restart the clock that ShouldSendNextPacket
// checks.
void PacedSender::UpdateMediaBytesSent(int bytes) {
  time_last_send_ = NowTicks();
  media_budget_->UseBudget(bytes);
  pad_up_to_bitrate_budget_->UseBudget(bytes);
}

void PacedSender::UpdateBytesPerInterval(uint32_t delta_time_ms) {
  media_budget_->IncreaseBudget(static_cast<int>(delta_time_ms));
  padding_budget_->IncreaseBudget(static_cast<int>(delta_time_ms));
  pad_up_to_bitrate_budget_->IncreaseBudget(static_cast<int>(delta_time_ms));
}

}  // namespace TavixRTC
