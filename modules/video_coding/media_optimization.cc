/*
 * Measures camera and sent rates and drives the frame dropper with them. DropFrame records each
 * camera frame and asks the dropper for a verdict; UpdateWithEncodedData records what the encoder
 * produced, fills the dropper and passes the size on to the protection calculator. The getters
 * first refresh their figure against the clock, so it ages even when no frame arrives. Public
 * methods that touch the rate state hold one lock, and the private helpers expect it to be held
 * already.
 */
#include "modules/video_coding/media_optimization.h"

#include <cmath>

namespace TavixRTC {
namespace media_optimization {

MediaOptimization::MediaOptimization(Clock* clock)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock),
      frame_dropper_(new FrameDropper),
      protection_(new ProtectionBitrateCalculator(clock)) {
  // -1 marks a slot without a frame; the rate computation stops at the first one.
  for (int64_t& t : incoming_frame_times_) t = -1;
}

MediaOptimization::~MediaOptimization() { delete crit_sect_; }

// Clears rates, samples and dropper state but leaves the protection calculator as it is.
void MediaOptimization::Reset() {
  CriticalSectionScoped lock(crit_sect_);
  max_bit_rate_ = 0;
  target_bit_rate_ = 0;
  user_frame_rate_ = 0;
  codec_width_ = 0;
  codec_height_ = 0;
  num_layers_ = 1;
  frame_dropper_->Reset();
  frame_dropper_->SetRates(0, 0);
  for (int64_t& t : incoming_frame_times_) t = -1;
  incoming_frame_rate_ = 0;
  encoded_frame_samples_.clear();
  avg_sent_bit_rate_bps_ = 0;
}

void MediaOptimization::SetEncodingData(uint32_t max_bit_rate, uint32_t target_bitrate,
                                        uint16_t width, uint16_t height, uint32_t frame_rate,
                                        int num_layers, int32_t mtu) {
  CriticalSectionScoped lock(crit_sect_);
  max_bit_rate_ = max_bit_rate;
  target_bit_rate_ = target_bitrate;
  codec_width_ = width;
  codec_height_ = height;
  user_frame_rate_ = static_cast<float>(frame_rate);
  num_layers_ = num_layers <= 1 ? 1 : num_layers;
  max_payload_size_ = mtu;
  frame_dropper_->Reset();
  // The dropper takes kbit/s while the rates here are in bit/s. Until SetTargetRates is called it
  // works with the configured frame rate, since none may have been measured yet.
  frame_dropper_->SetRates(static_cast<float>(target_bitrate) / 1000.0f, user_frame_rate_);
}

uint32_t MediaOptimization::SetTargetRates(uint32_t target_bitrate) {
  CriticalSectionScoped lock(crit_sect_);
  target_bit_rate_ = target_bitrate;
  // A maximum of 0 means no limit. With a maximum of 500000, a target of 800000 is stored and
  // returned as 500000, and the dropper gets 500.
  if (max_bit_rate_ >= 1 && target_bit_rate_ > max_bit_rate_) target_bit_rate_ = max_bit_rate_;
  frame_dropper_->SetRates(static_cast<float>(target_bit_rate_) / 1000.0f, incoming_frame_rate_);
  return target_bit_rate_;
}

void MediaOptimization::EnableFrameDropper(bool enable) {
  CriticalSectionScoped lock(crit_sect_);
  frame_dropper_->Enable(enable);
}

// Meant for exactly one call per camera frame, because each call records a frame time. The rate is
// updated first so that the leak uses the current one.
bool MediaOptimization::DropFrame() {
  CriticalSectionScoped lock(crit_sect_);
  UpdateIncomingFrameRate();
  frame_dropper_->Leak(static_cast<uint32_t>(incoming_frame_rate_ + 0.5f));
  return frame_dropper_->DropFrame();
}

uint32_t MediaOptimization::InputFrameRate() {
  CriticalSectionScoped lock(crit_sect_);
  // Uses the present time without recording a frame, so asking for the rate does not change the
  // history.
  ProcessIncomingFrameRate(clock_->TimeInMilliseconds());
  return static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
}

uint32_t MediaOptimization::SentFrameRate() {
  CriticalSectionScoped lock(crit_sect_);
  PurgeOldFrameSamples(clock_->TimeInMilliseconds());
  UpdateSentFramerate();
  return avg_sent_framerate_;
}

uint32_t MediaOptimization::SentBitRate() {
  CriticalSectionScoped lock(crit_sect_);
  const int64_t now = clock_->TimeInMilliseconds();
  PurgeOldFrameSamples(now);
  UpdateSentBitrate(now);
  return avg_sent_bit_rate_bps_;
}

int32_t MediaOptimization::UpdateWithEncodedData(size_t encoded_length, uint32_t timestamp,
                                                 int /*unused*/, FrameType encoded_frame_type) {
  CriticalSectionScoped lock(crit_sect_);
  const int64_t now = clock_->TimeInMilliseconds();
  PurgeOldFrameSamples(now);
  // Only the newest sample is compared, so the pieces of a frame must arrive one after another to
  // be merged.
  if (!encoded_frame_samples_.empty() && encoded_frame_samples_.front().timestamp == timestamp) {
    // Pieces of one frame (one RTP time stamp) count as one sent frame.
    encoded_frame_samples_.front().size_bytes += encoded_length;
    encoded_frame_samples_.front().time_complete_ms = now;
  } else {
    encoded_frame_samples_.push_front(EncodedFrameSample{encoded_length, timestamp, now});
  }
  UpdateSentBitrate(now);
  UpdateSentFramerate();
  // Empty output still counts as a sample for the frame rate but adds nothing to the dropper. The
  // second argument is true for anything but a key frame.
  if (encoded_length > 0)
    frame_dropper_->Fill(encoded_length, encoded_frame_type != kVideoFrameKey);
  // The calculator takes its own lock inside this one; taking them in the opposite order elsewhere
  // could deadlock.
  protection_->UpdateWithEncodedData(encoded_length, encoded_frame_type);
  return 0;
}

void MediaOptimization::PurgeOldFrameSamples(int64_t now_ms) {
  // The oldest sample is at the back, so purging stops at the first one that is still inside the
  // window.
  while (!encoded_frame_samples_.empty() &&
         now_ms - encoded_frame_samples_.back().time_complete_ms > kBitrateAverageWinMs)
    encoded_frame_samples_.pop_back();
}

void MediaOptimization::UpdateSentBitrate(int64_t now_ms) {
  if (encoded_frame_samples_.empty()) {
    avg_sent_bit_rate_bps_ = 0;
    return;
  }
  uint64_t bytes = 0;
  for (const EncodedFrameSample& s : encoded_frame_samples_) bytes += s.size_bytes;
  // The span runs from the oldest sample to now, not over the full window: 15000 bytes with the
  // oldest 500 ms ago give 240000 bit/s. With a span of 0 the bytes are taken as one second's
  // worth.
  const int64_t span = now_ms - encoded_frame_samples_.back().time_complete_ms;
  uint64_t bps;
  if (span > 0)
    bps = static_cast<uint64_t>(std::llround(static_cast<double>(bytes) * 8 * 1000 / span));
  else
    bps = bytes * 8;
  avg_sent_bit_rate_bps_ = bps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bps);
}

void MediaOptimization::UpdateSentFramerate() {
  const size_t n = encoded_frame_samples_.size();
  if (n <= 1) {
    avg_sent_framerate_ = static_cast<uint32_t>(n);
    return;
  }
  // The RTP time stamps wrap: the span is taken modulo 2^32.
  const uint32_t span =
      encoded_frame_samples_.front().timestamp - encoded_frame_samples_.back().timestamp;
  // Equal time stamps give no span, and a span of half the range or more means the newest frame is
  // stamped before the oldest; the sample count stands in for the rate.
  if (span == 0 || span >= 0x80000000u) {
    avg_sent_framerate_ = static_cast<uint32_t>(n);
    return;
  }
  // n frames enclose n - 1 intervals of a 90 kHz clock, and adding span / 2 rounds to nearest: 3
  // frames over 6000 ticks give 183000 / 6000 = 30.
  avg_sent_framerate_ =
      static_cast<uint32_t>(((n - 1) * uint64_t{90000} + span / 2) / span);
}

void MediaOptimization::UpdateIncomingFrameRate() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (incoming_frame_times_[0] != 0) {
    // Copying from the end keeps each time from being overwritten before it has moved; the oldest
    // is dropped.
    for (int i = kFrameCountHistorySize - 2; i >= 0; --i)
      incoming_frame_times_[i + 1] = incoming_frame_times_[i];
  }
  incoming_frame_times_[0] = now;
  ProcessIncomingFrameRate(now);
}

void MediaOptimization::ProcessIncomingFrameRate(int64_t now) {
  int num = 0;
  int nr_of_frames = 0;
  for (num = 1; num < kFrameCountHistorySize - 1; ++num) {
    if (incoming_frame_times_[num] <= 0 || now - incoming_frame_times_[num] > kFrameHistoryWinMs)
      break;
    ++nr_of_frames;
  }
  // Needs at least two frames, otherwise the former rate stays. Frames at 1000, 1040 and 1080 ms
  // stop the loop at num = 3 with two intervals over 80 ms, which is 25 fps. A zero difference
  // gives rate 0 instead of a division by zero.
  if (num > 1) {
    const int64_t diff = incoming_frame_times_[0] - incoming_frame_times_[num - 1];
    incoming_frame_rate_ = 0.0f;
    if (diff > 0) incoming_frame_rate_ = nr_of_frames * 1000.0f / static_cast<float>(diff);
  }
}

}  // namespace media_optimization
}  // namespace TavixRTC
