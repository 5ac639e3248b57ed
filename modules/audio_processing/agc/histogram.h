// Loudness histogram of voiced audio: each 10 ms frame's rms is counted in
// one of 77 logarithmic bins with its voice probability as weight. With a
// window, only the newest frames count, and a short burst of activity
// between pauses (a transient) is taken out again.
#pragma once

#include <cstdint>
#include <memory>

namespace TavixRTC {

class Histogram {
 public:
  static const int kHistSize = 77;

  // No window.
  static Histogram* Create();
  // The last window_size frames; null for a negative size, none for 0.
  static Histogram* Create(int window_size);
  ~Histogram();

  void Update(double rms, double activity_probability);
  void Reset();
  // Voice-weighted mean of the bin centres.
  double CurrentRms() const;
  // Sum of the counted probabilities.
  int64_t AudioContent() const { return audio_content_q10_ >> 10; }
  int num_updates() const { return num_updates_; }

  static double BinCenter(int k);
  static int GetBinIndex(double rms);

 private:
  explicit Histogram(int window_size);
  void InsertNewestEntryAndUpdate(int activity_prob_q10, int hist_index);
  void RemoveOldestEntryAndUpdate();
  void RemoveTransient();
  void UpdateHist(int activity_prob_q10, int hist_index);

  int num_updates_ = 0;
  int64_t audio_content_q10_ = 0;
  int64_t bin_count_q10_[kHistSize] = {};
  std::unique_ptr<int[]> activity_probability_;
  std::unique_ptr<int[]> hist_bin_index_;
  int buffer_index_ = 0;
  bool buffer_is_full_ = false;
  int len_circular_buffer_ = 0;
  int len_high_activity_ = 0;
};

}  // namespace TavixRTC
