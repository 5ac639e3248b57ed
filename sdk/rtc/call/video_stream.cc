/*
 * Tracks one user's video sequence numbers in a sliding window, asks again for the missing ones
 * and raises the playout delay in steps. onFilterPacket returns 0 for a packet taken into the
 * window and 1 otherwise; addPacket decides by state_ whether the number lies ahead, inside or
 * behind. One timer turns the gaps into resend requests, spaced by the answer times that
 * onFilterPacket measures. The other turns the counters into loss, window length and delay, then
 * clears them.
 */
#include "sdk/rtc/call/video_stream.h"

#include <algorithm>
#include <cstdlib>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::steady_now_ms;

// currentDelay_ and lastPacket_ are computed from maxDelay_ and lastAccepted_, so the class must
// declare those two first. The capacity is held to 1..kMaxWindow, since the first packet writes
// slot 0 unconditionally.
VideoStream::VideoStream(CallContext& call, int streamType, uint32_t uid, int capacity)
    : call_(call),
      streamType_(static_cast<uint32_t>(streamType)),
      maxDelay_(call.params().audioMinPlayoutDelay.value()),
      currentDelay_(maxDelay_ < 0 ? maxDelay_ : 0),
      lastAccepted_(steady_now_ms()),
      lastPacket_(lastAccepted_),
      uid_(uid),
      capacity_(std::min(std::max(capacity, 1), kMaxWindow)) {
  window_.resize(static_cast<size_t>(capacity_));
  setVideoJitterBuffer(uid_, currentDelay_);
  rexferTimer_ = call_.host().createTimer([this] { onRexferTimer(); }, kRexferMs);
  statsTimer_ = call_.host().createTimer([this] { onStatsTimer(); }, kStatsMs);
  log(commons::LOG_FILTER_INFO, "[videostream] created: uid(%u), type(%d)", uid_, streamType);
}

// The timer callbacks hold a bare this, so the timers go before the members they use.
VideoStream::~VideoStream() {
  rexferTimer_.reset();
  statsTimer_.reset();
}

// The same delay goes to audio and video, but only the video call names the user. Without a media
// engine nothing is set.
void VideoStream::setVideoJitterBuffer(uint32_t uid, int delayMs) {
  MediaEngine* media = call_.mediaEngine();
  if (!media) return;
  AudioNetOptions options;
  options.minPlayoutDelay = delayMs;
  media->setAudioNetOptions(options);
  if (media->setVideoMinimumPlayout(uid, delayMs) != 0) {
    log(commons::LOG_FILTER_WARN, "Failed to set video minimum delay for user:%u", uid);
  }
}

int VideoStream::onFilterPacket(video_packet_t& p) {
  constexpr uint8_t kAnswer =
      video_packet_t::FLAG_RESEND_ANSWER | video_packet_t::FLAG_REQUEST_VALUE;
  if ((p.flags & kAnswer) == kAnswer) {
    // Subtracting in 32 bits stays right when the millisecond clock wraps; a negative result means
    // a time in the future.
    int32_t elapsed =
        static_cast<int32_t>(static_cast<uint32_t>(steady_now_ms()) - p.request_value);
    // A request value from the future, or one older than 10 s, tells nothing.
    if (elapsed >= 0 && elapsed <= 9999) {
      // The deviation uses the delay just updated. With delay 100, deviation 20 and an answer
      // after 200 ms, the delay becomes 110 and the deviation 18 + 9 = 27, so checkRexfer waits
      // 110 + 54 = 164 ms.
      resendDelay_ = static_cast<int>(0.9 * resendDelay_ + 0.1 * elapsed);
      resendDeviation_ =
          static_cast<int>(0.9 * resendDeviation_ + 0.1 * std::abs(resendDelay_ - elapsed));
    }
  }
  int seq = static_cast<uint16_t>(p.sequence);
  if (p.streamType() != streamType_) {
    if (commons::log_config::enabled_filters.load() & commons::LOG_FILTER_DEBUG) {
      log(commons::LOG_FILTER_DEBUG, "[videostream] expected stream: %d, received: %d, pkt: %d",
          static_cast<int>(streamType_), static_cast<int>(p.streamType()), seq);
    }
    return 1;
  }
  bool resent = (p.flags & video_packet_t::FLAG_RESEND_ANSWER) != 0;
  if (addPacket(p.recv_ts, seq, resent)) {
    lastAccepted_ = p.recv_ts;
    refusals_ = 0;
    return 0;
  }
  // Refusals in a row, duplicates included, are tolerated up to kMaxRefusals; one more, or a
  // refusal after a long silence, restarts the window. The packet that triggers this is not kept:
  // the next one sets the new base.
  if (p.recv_ts <= lastAccepted_ + kSilenceMs) {
    if (refusals_++ < kMaxRefusals) return 1;
  }
  restart();
  return 1;
}

// next_ needs no reset, because state 0 makes the next packet set both ends. The window shrinks
// back to capacity_, while the delay, the rate and the answer times are kept.
void VideoStream::restart() {
  state_ = 0;
  window_.assign(static_cast<size_t>(capacity_), VideoPacketState());
  lastAccepted_ = lastPacket_ = steady_now_ms();
  base_ = -1;
  smoothedLoss_ = 0;
  lost_ = received_ = receivedFirst_ = 0;
  refusals_ = 0;
  ++restarts_;
}

// State 2 means the window spans the wrap from 65535 to 0, as with base_ 65534 and next_ 1. It has
// to be recomputed whenever base_ or next_ moves.
void VideoStream::computeState() {
  if (base_ >= next_) {
    state_ = 2;
  } else {
    state_ = next_ >= kGuard ? 3 : 1;
  }
}

bool VideoStream::addPacket(uint64_t rts, int seq, bool resent) {
  lastPacket_ = rts;
  int g = guard();
  switch (state_) {
    case 0:
      base_ = seq;
      next_ = (seq + 1) % 65536;
      received_ = 1;
      receivedFirst_ = resent ? 0 : 1;
      window_[0].flags |= VideoPacketState::kReceived;
      computeState();
      return true;
    case 3:
      // Here the range ahead itself wraps, so numbers below g count as newer. This test must come
      // before the one against base_, which would refuse them as old.
      if (seq >= next_ || seq < g) return advancePacket(rts, seq, resent);
      if (seq < base_) return false;
      return normalPacket(rts, seq, resent);
    case 2:
      if (seq >= next_ && seq < g) return advancePacket(rts, seq, resent);
      if (seq >= g && seq < base_) return false;
      return normalPacket(rts, seq, resent);
    default:
      if (seq >= next_ && seq < g) return advancePacket(rts, seq, resent);
      if (seq >= next_ || seq < base_) return false;
      return normalPacket(rts, seq, resent);
  }
}

bool VideoStream::advancePacket(uint64_t rts, int seq, bool resent) {
  (void)rts;
  ++received_;
  if (!resent) ++receivedFirst_;
  int offset = (seq - base_ + 65536) % 65536;
  int length = static_cast<int>(window_.size());
  if (offset < length) {
    window_[static_cast<size_t>(offset)].flags |= VideoPacketState::kReceived;
    next_ = (seq + 1) % 65536;
  } else {
    // With 4 slots from base_ 10, number 15 has offset 5 and shift 2: 10 and 11 leave, 15 takes
    // the last slot and base_ becomes 12. A gap counts as lost only when it leaves this way; a
    // jump of a whole window or more clears it without counting.
    int shift = offset + 1 - length;
    int removed;
    if (shift < length) {
      for (int i = 0; i < shift; ++i) {
        if (!window_.front().received()) ++lost_;
        window_.pop_front();
      }
      removed = shift;
    } else {
      window_.clear();
      removed = length;
    }
    for (int i = 0; i < removed; ++i) window_.emplace_back();
    window_.back().flags |= VideoPacketState::kReceived;
    next_ = (seq + 1) % 65536;
    // The second modulo is for negative values: number 2 with 4 slots gives -1, which becomes
    // 65535.
    base_ = ((seq + 1 - length) % 65536 + 65536) % 65536;
  }
  computeState();
  return true;
}

bool VideoStream::normalPacket(uint64_t rts, int seq, bool resent) {
  (void)rts;
  size_t slot = static_cast<size_t>((seq - base_ + 65536) % 65536);
  if (slot >= window_.size() || window_[slot].received()) return false;
  window_[slot].flags |= VideoPacketState::kReceived;
  ++received_;
  if (!resent) ++receivedFirst_;
  return true;
}

// Examines the newest slots first, skipping those at or beyond next_, which are not missing yet.
// Setting due at least 50 ms ahead keeps a slot out of the next batch, and this is what ends the
// loop in onRexferTimer.
int VideoStream::checkRexfer(uint64_t nowMs, std::vector<uint16_t>& out, int max) {
  if (state_ == 0) return 0;
  int length = static_cast<int>(window_.size());
  int passed = (next_ - base_ + 65536) % 65536;
  uint64_t wait = static_cast<uint64_t>(std::max(50, resendDelay_ + 2 * resendDeviation_));
  int count = 0;
  for (int index = length - 1; index >= std::max(length - kExaminedSlots, 0) && count < max;
       --index) {
    VideoPacketState& slot = window_[static_cast<size_t>(index)];
    if (slot.received() || slot.due > nowMs || slot.requests() > kMaxRequests || index >= passed)
      continue;
    slot.due = nowMs + wait;
    slot.countRequest();
    slot.lastRequest = nowMs;
    out.push_back(static_cast<uint16_t>(base_ + index));
    ++count;
  }
  return count;
}

void VideoStream::onRexferTimer() {
  if (rtt_ > kMaxRttForRexfer) return;
  uint64_t now = steady_now_ms();
  std::vector<uint16_t> list;
  int count = checkRexfer(now, list, 64);
  while (count > 0) {
    CallManager* manager = call_.callManager();
    if (!manager) return;
    manager->sendVideoRexferRequest4(uid_, static_cast<uint32_t>(now), count, list.data(),
                                     static_cast<unsigned char>(streamType_));
    list.clear();
    count = checkRexfer(now, list, 64);
  }
}

void VideoStream::onStatsTimer() {
  uint32_t total = lost_ + received_;
  if (total == 0) return;
  rate_ = std::max(30.0, 0.9 * rate_ + 0.1 * received_);
  // Resent packets count as loss here: 93 first arrivals, 5 resent and 2 lost give 0.07.
  double ratio = static_cast<double>(total - receivedFirst_) / total;
  smoothedLoss_ = 0.8 * smoothedLoss_ + 0.2 * ratio;
  int r = rtt_;
  int target;
  if (smoothedLoss_ <= 0.02) {
    target = std::max(1000, r + 400);
  } else if (smoothedLoss_ <= 0.1) {
    target = std::min(2000, std::max(1500, 2 * r + 400));
  } else if (smoothedLoss_ <= 0.2) {
    target = std::min(5000, std::max(2500, 4 * r + 800));
  } else {
    target = 5000;
  }
  // target only decides whether the window grows; the delay itself is never set to it. At a delay
  // of 2000 and a rate of 200 the length is 600. New slots go to the back, ahead of next_, so
  // base_ stays valid.
  if (std::abs(currentDelay_ - target) >= 401) {
    int length = std::max(256, static_cast<int>((currentDelay_ + 1000) * rate_ / 1000));
    length = std::min(length, kMaxWindow);
    while (static_cast<int>(window_.size()) < length) window_.emplace_back();
  }
  if (ramping_) {
    // The step follows this period's loss, not the smoothed one. At 0.07 and a maxDelay_ of 1000
    // the ramp takes four periods of 250; a negative maxDelay_ ends it at the first.
    int step = ratio < 0.05 ? 120 : ratio < 0.1 ? 250 : 600;
    currentDelay_ = std::min(maxDelay_, currentDelay_ + step);
    setVideoJitterBuffer(uid_, currentDelay_);
    if (currentDelay_ >= maxDelay_) ramping_ = false;
  }
  lost_ = received_ = receivedFirst_ = 0;
}

}  // namespace rtc
}  // namespace tavix
