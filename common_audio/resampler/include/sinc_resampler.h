// Windowed-sinc resampler of float audio that pulls its input through a
// callback: 32-tap kernels at 32 sub-sample offsets (33 stored, so two
// neighbours can be interpolated).
#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_SINC_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_SINC_RESAMPLER_H_

#include <memory>

#include "system_wrappers/interface/aligned_malloc.h"

namespace TavixRTC {

class SincResamplerCallback {
 public:
  virtual ~SincResamplerCallback() {}
  // Must write exactly frames input samples into destination.
  virtual void Run(int frames, float* destination) = 0;
};

class SincResampler {
 public:
  static const int kKernelSize = 32;
  static const int kKernelOffsetCount = 32;
  static const int kKernelStorageSize = kKernelSize * (kKernelOffsetCount + 1);

  // io_sample_rate_ratio = input rate / output rate; request_frames input
  // samples are asked of the callback at a time (more than kKernelSize / 2).
  SincResampler(double io_sample_rate_ratio, int request_frames,
                SincResamplerCallback* read_cb);
  virtual ~SincResampler();
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;

  // Writes frames output samples.
  void Resample(int frames, float* destination);
  // Outputs that one callback request supports.
  int ChunkSize() const;
  // Back to the start: position 0, unprimed, input zeroed.
  void Flush();
  // Recomputes the kernels from the kept pre-sinc and window values.
  void SetRatio(double io_sample_rate_ratio);

  // The interpolated convolution of 32 input samples with two neighbouring
  // kernels: (1 - factor) (input . k1) + factor (input . k2).
  static float Convolve_C(const float* input_ptr, const float* k1, const float* k2,
                          double kernel_interpolation_factor);
  static float Convolve_SSE(const float* input_ptr, const float* k1, const float* k2,
                            double kernel_interpolation_factor);

 private:
  void InitializeCPUSpecificFeatures();
  void InitializeKernel();
  void UpdateRegions(bool second_load);

  double io_sample_rate_ratio_;
  double virtual_source_idx_;
  bool buffer_primed_;
  SincResamplerCallback* read_cb_;
  const int request_frames_;
  int block_size_;
  const int input_buffer_size_;
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_pre_sinc_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> kernel_window_storage_;
  std::unique_ptr<float[], AlignedFreeDeleter> input_buffer_;
  // Regions of the input buffer: r0 where new input goes, r1 the start,
  // r2 = start + half a kernel, r3 the part copied to the start after each
  // block, r4 the end of the block.
  float* r0_;
  float* const r1_;
  float* const r2_;
  float* r3_;
  float* r4_;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_SINC_RESAMPLER_H_
