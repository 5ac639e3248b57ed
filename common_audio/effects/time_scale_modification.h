// Time stretching of 16-bit mono audio by overlap-add: each new window is
// aligned on the tail of the output by cross-correlation and cross-faded into
// it, so that the duration changes and the pitch does not.
#ifndef COMMON_AUDIO_EFFECTS_TIME_SCALE_MODIFICATION_H_
#define COMMON_AUDIO_EFFECTS_TIME_SCALE_MODIFICATION_H_

#include <cstdint>
#include <vector>

namespace TavixRTC {

// Σ a[i] b[i], exact.
int64_t TimeScaleDotProduct(const int16_t* a, const int16_t* b, int n);
// The same sum without the run-time choice of instructions (for tests).
int64_t TimeScaleDotProductPortable(const int16_t* a, const int16_t* b, int n);

class TimeScaleModification {
 public:
  TimeScaleModification();
  ~TimeScaleModification();
  TimeScaleModification(const TimeScaleModification&) = delete;
  TimeScaleModification& operator=(const TimeScaleModification&) = delete;

  // Sets the base length N and the output/input ratio; adaptive mode
  // re-chooses the hops after every block from the loudness of the waiting
  // input (ratio 0.4 in pauses, 0.8 in speech). 0, or -1 (nothing changed)
  // when N is below 2, the ratio is 1 or not finite, or a hop would exceed one
  // second at the stored rate. The buffers are sized here for the hops.
  int TSM_ParasCalculation(int N, float ratio, bool adaptive);

  // Appends |count| samples (none for a null |in|) and produces at most one
  // hop into |out|; true when another call without new input would produce
  // more.
  bool TSM_Process(short* in, int count, short* out, int& out_count);
  int TSM_ResetState();

  int TSM_XCorrCalculation();
  void TSM_CrossFade(short* input, short* window, int lag);
  bool TSM_JudgeVoice(short* samples, int n);
  int TSM_PushMemory(short* buffer, short* samples, int& fill, int n);

  void set_sample_rate(int rate) { sample_rate_ = rate; }
  int sample_rate() const { return sample_rate_; }

  int base_length() const { return base_length_; }
  int window_length() const { return window_length_; }
  int required_input() const { return required_input_; }
  int input_hop() const { return input_hop_; }
  int output_hop() const { return output_hop_; }
  int input_fill() const { return input_fill_; }
  // The largest hop the current parameters can emit in one call.
  int max_output_hop() const { return max_output_hop_; }

 private:
  void Reserve(int max_required);
  void AdaptHops();

  int block_counter_ = 0;
  std::vector<int16_t> input_;
  int input_fill_ = 0;
  std::vector<int16_t> window_;
  int base_length_ = 0;
  int window_length_ = 0;
  int required_input_ = 0;
  int input_hop_ = 0;
  int output_hop_ = 0;
  bool adaptive_ = false;
  std::vector<float> correlation_;
  int sample_rate_ = 16000;
  int max_output_hop_ = 0;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_EFFECTS_TIME_SCALE_MODIFICATION_H_
