#include "modules/audio_processing/agc/histogram.h"

#include <cmath>
#include <limits>

namespace TavixRTC {
namespace {

const double kLogDomainMinBinCenter = -2.57752062648587;
const double kLogDomainStepSizeInverse = 5.81954605750359;
// Probabilities at or below 0.2 (Q10) count as no activity.
const int kLowProbThresholdQ10 = 204;
// Runs of activity this long or shorter between pauses are transients.
const int kTransientWidthThreshold = 7;

}  // namespace

double Histogram::BinCenter(int k) {
  return std::exp(kLogDomainMinBinCenter + k / kLogDomainStepSizeInverse);
}

int Histogram::GetBinIndex(double rms) {
  // NaN and non-positive values fall in the lowest bin.
  if (!(rms > BinCenter(0))) return 0;
  if (rms >= BinCenter(kHistSize - 1)) return kHistSize - 1;
  int k = static_cast<int>(
      std::floor((std::log(rms) - kLogDomainMinBinCenter) * kLogDomainStepSizeInverse));
  if (k < 0) k = 0;
  if (k > kHistSize - 2) k = kHistSize - 2;
  if (rms > (BinCenter(k) + BinCenter(k + 1)) / 2) ++k;
  return k;
}

Histogram* Histogram::Create() { return new Histogram(0); }

Histogram* Histogram::Create(int window_size) {
  if (window_size < 0) return nullptr;
  return new Histogram(window_size);
}

Histogram::Histogram(int window_size) : len_circular_buffer_(window_size) {
  if (window_size > 0) {
    activity_probability_.reset(new int[static_cast<size_t>(window_size)]());
    hist_bin_index_.reset(new int[static_cast<size_t>(window_size)]());
  }
}

Histogram::~Histogram() {}

void Histogram::Update(double rms, double activity_probability) {
  if (len_circular_buffer_ > 0 && buffer_is_full_) RemoveOldestEntryAndUpdate();
  const int hist_index = GetBinIndex(rms);
  // A probability outside [0, 1] (or NaN) is brought to the nearest end.
  double p = activity_probability;
  if (!(p > 0.0)) p = 0.0;
  if (p > 1.0) p = 1.0;
  const int prob_q10 = static_cast<int16_t>(std::floor(p * 1024));
  InsertNewestEntryAndUpdate(prob_q10, hist_index);
}

void Histogram::InsertNewestEntryAndUpdate(int activity_prob_q10, int hist_index) {
  if (len_circular_buffer_ > 0) {
    if (activity_prob_q10 <= kLowProbThresholdQ10) {
      activity_prob_q10 = 0;
      if (len_high_activity_ <= kTransientWidthThreshold) RemoveTransient();
      len_high_activity_ = 0;
    } else if (len_high_activity_ <= kTransientWidthThreshold) {
      ++len_high_activity_;
    }
    activity_probability_[buffer_index_] = activity_prob_q10;
    hist_bin_index_[buffer_index_] = hist_index;
    ++buffer_index_;
    if (buffer_index_ >= len_circular_buffer_) {
      buffer_index_ = 0;
      buffer_is_full_ = true;
    }
  }
  if (num_updates_ < std::numeric_limits<int>::max()) ++num_updates_;
  UpdateHist(activity_prob_q10, hist_index);
}

void Histogram::RemoveOldestEntryAndUpdate() {
  const int oldest_prob = activity_probability_[buffer_index_];
  const int oldest_hist_index = hist_bin_index_[buffer_index_];
  UpdateHist(-oldest_prob, oldest_hist_index);
  // Gone from the counts: a transient walk reaching this slot takes nothing.
  activity_probability_[buffer_index_] = 0;
}

void Histogram::RemoveTransient() {
  // Only the run's entries still in the ring are taken out: with a window
  // shorter than the run, the older ones have already left it.
  const int stored = buffer_is_full_ ? len_circular_buffer_ : buffer_index_;
  int n = len_high_activity_ < stored ? len_high_activity_ : stored;
  int index = buffer_index_ > 0 ? buffer_index_ - 1 : len_circular_buffer_ - 1;
  while (n > 0) {
    UpdateHist(-activity_probability_[index], hist_bin_index_[index]);
    activity_probability_[index] = 0;
    index = index > 0 ? index - 1 : len_circular_buffer_ - 1;
    --n;
  }
  len_high_activity_ = 0;
}

void Histogram::UpdateHist(int activity_prob_q10, int hist_index) {
  bin_count_q10_[hist_index] += activity_prob_q10;
  audio_content_q10_ += activity_prob_q10;
}

double Histogram::CurrentRms() const {
  if (audio_content_q10_ <= 0) return BinCenter(0);
  double mean = 0.0;
  const double content = static_cast<double>(audio_content_q10_);
  for (int k = 0; k < kHistSize; ++k)
    mean += static_cast<double>(bin_count_q10_[k]) / content * BinCenter(k);
  return mean;
}

void Histogram::Reset() {
  for (int64_t& c : bin_count_q10_) c = 0;
  audio_content_q10_ = 0;
  num_updates_ = 0;
  buffer_index_ = 0;
  buffer_is_full_ = false;
  len_high_activity_ = 0;
}

}  // namespace TavixRTC
