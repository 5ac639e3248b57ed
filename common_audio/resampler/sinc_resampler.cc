/*
 * Resamples a stream of floats by an arbitrary ratio, pulling input through a callback and
 * convolving it with windowed sinc kernels. The constructor lays out the input buffer and builds a
 * table of kernels, one per fractional offset. Resample() walks a fractional read position through
 * the buffer, blends the two nearest kernels for each output and reloads when a block is used up.
 * Position and buffer persist between calls, so successive calls continue one stream until Flush()
 * starts a new one.
 */
#include "common_audio/resampler/include/sinc_resampler.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define TAVIX_HAVE_SSE 1
#endif

namespace TavixRTC {

namespace {

// The 16-byte alignment is required by the _mm_load_ps reads of the kernels in Convolve_SSE().
float* AllocateFloats(int count) {
  float* p = AlignedMalloc<float>(sizeof(float) * count, 16);
  assert(p != nullptr);
  return p;
}

// Kernels shrink by 10 % (and by the ratio when downsampling) so that their
// cut-off sits safely below the lower Nyquist rate.
double SincScaleFactor(double io_ratio) {
  // The ratio is input rate over output rate: 48000 to 16000 gives 3 and a factor of 0.3, while
  // upsampling always gives 0.9.
  double factor = io_ratio > 1.0 ? 1.0 / io_ratio : 1.0;
  return factor * 0.9;
}

}  // namespace

// read_cb is stored here and first run by Resample(), so it must stay valid for as long as
// Resample() is called.
SincResampler::SincResampler(double io_sample_rate_ratio, int request_frames,
                             SincResamplerCallback* read_cb)
    : io_sample_rate_ratio_(io_sample_rate_ratio),
      virtual_source_idx_(0),
      buffer_primed_(false),
      read_cb_(read_cb),
      request_frames_(request_frames),
      block_size_(0),
      input_buffer_size_(request_frames + kKernelSize),
      kernel_storage_(AllocateFloats(kKernelStorageSize)),
      kernel_pre_sinc_storage_(AllocateFloats(kKernelStorageSize)),
      kernel_window_storage_(AllocateFloats(kKernelStorageSize)),
      input_buffer_(AllocateFloats(input_buffer_size_)),
      r0_(nullptr),
      r1_(input_buffer_.get()),
      r2_(input_buffer_.get() + kKernelSize / 2),
      r3_(nullptr),
      r4_(nullptr) {
  // The first load starts half a kernel in and must end beyond it.
  assert(request_frames_ > kKernelSize / 2);
  std::memset(kernel_storage_.get(), 0, sizeof(float) * kKernelStorageSize);
  std::memset(kernel_pre_sinc_storage_.get(), 0, sizeof(float) * kKernelStorageSize);
  std::memset(kernel_window_storage_.get(), 0, sizeof(float) * kKernelStorageSize);
  InitializeCPUSpecificFeatures();
  Flush();
  InitializeKernel();
}

SincResampler::~SincResampler() = default;

void SincResampler::InitializeCPUSpecificFeatures() {
  // The SSE convolution is part of every x86-64 processor: nothing to choose.
}

void SincResampler::UpdateRegions(bool second_load) {
  // The first load fills from half a kernel in; later loads follow the kernel
  // history copied to the start.
  r0_ = input_buffer_.get() + (second_load ? kKernelSize : kKernelSize / 2);
  // r3_ marks the last kKernelSize loaded samples, which become the next block's history; r4_ lies
  // half a kernel before the end of the load. With a 32-sample kernel and 512 requested frames,
  // block_size_ is 496 for the first load and 512 afterwards.
  r3_ = r0_ + request_frames_ - kKernelSize;
  r4_ = r0_ + request_frames_ - kKernelSize / 2;
  block_size_ = static_cast<int>(r4_ - r2_);
}

void SincResampler::InitializeKernel() {
  // Blackman window.
  const double kAlpha = 0.16;
  const double kA0 = 0.5 * (1.0 - kAlpha);
  const double kA1 = 0.5;
  const double kA2 = 0.5 * kAlpha;
  const double sinc_scale_factor = SincScaleFactor(io_sample_rate_ratio_);

  // The loop includes kKernelOffsetCount itself: this extra row, a full sample of offset, is the
  // second kernel Resample() blends with when it is at the last fractional offset.
  for (int offset_idx = 0; offset_idx <= kKernelOffsetCount; ++offset_idx) {
    const float subsample_offset = static_cast<float>(offset_idx) / kKernelOffsetCount;
    for (int i = 0; i < kKernelSize; ++i) {
      const int idx = i + offset_idx * kKernelSize;
      const float pre_sinc =
          static_cast<float>(M_PI * (i - kKernelSize / 2 - subsample_offset));
      // The sinc argument and the window do not depend on the ratio, so they are kept for
      // SetRatio() to reuse.
      kernel_pre_sinc_storage_[idx] = pre_sinc;

      const float x = (i - subsample_offset) / kKernelSize;
      const float window = static_cast<float>(kA0 - kA1 * std::cos(2.0 * M_PI * x) +
                                              kA2 * std::cos(4.0 * M_PI * x));
      kernel_window_storage_[idx] = window;

      // At the sinc's centre sin(s * x) / x would be 0 / 0, so its limit s is used. This happens
      // in the first row and, one sample later, in the last.
      kernel_storage_[idx] = static_cast<float>(
          window * (pre_sinc == 0 ? sinc_scale_factor
                                  : std::sin(sinc_scale_factor * pre_sinc) / pre_sinc));
    }
  }
}

void SincResampler::SetRatio(double io_sample_rate_ratio) {
  if (std::fabs(io_sample_rate_ratio_ - io_sample_rate_ratio) < DBL_EPSILON) return;
  io_sample_rate_ratio_ = io_sample_rate_ratio;
  const double sinc_scale_factor = SincScaleFactor(io_sample_rate_ratio_);
  // The kernels are rewritten in place while the buffered input and read position stay, so the
  // ratio can change in mid-stream. The formula must match the one in InitializeKernel().
  for (int idx = 0; idx < kKernelStorageSize; ++idx) {
    const float window = kernel_window_storage_[idx];
    const float pre_sinc = kernel_pre_sinc_storage_[idx];
    kernel_storage_[idx] = static_cast<float>(
        window * (pre_sinc == 0 ? sinc_scale_factor
                                : std::sin(sinc_scale_factor * pre_sinc) / pre_sinc));
  }
}

void SincResampler::Resample(int frames, float* destination) {
  int remaining_frames = frames;

  // The first call fills the buffer behind half a kernel of zeros.
  if (!buffer_primed_ && remaining_frames) {
    read_cb_->Run(request_frames_, r0_);
    buffer_primed_ = true;
  }

  const double current_io_ratio = io_sample_rate_ratio_;
  const float* const kernel_ptr = kernel_storage_.get();
  while (remaining_frames) {
    // Counts the outputs that start inside this block. With 496 samples and a ratio of 1.5 that is
    // ceil(330.67) = 331, which leaves the position at 496.5. If the position is already past the
    // block, the count is not positive and the block is skipped.
    for (int i = static_cast<int>(std::ceil((block_size_ - virtual_source_idx_) / current_io_ratio));
         i > 0; --i) {
      // Rounding in the accumulated position could carry it past the block. At block_size_
      // exactly, the kernel's last sample is the last one loaded, so the clamp keeps the read
      // within the input.
      if (virtual_source_idx_ >= block_size_) virtual_source_idx_ = block_size_;

      const int source_idx = static_cast<int>(virtual_source_idx_);
      const double subsample_remainder = virtual_source_idx_ - source_idx;
      const double virtual_offset_idx = subsample_remainder * kKernelOffsetCount;
      const int offset_idx = static_cast<int>(virtual_offset_idx);

      // The fraction picks a row and a blend weight. With 32 offsets, a remainder of 0.3 gives
      // 9.6: rows 9 and 10, weighted 0.4 and 0.6.
      const float* const k1 = kernel_ptr + offset_idx * kKernelSize;
      const float* const k2 = k1 + kKernelSize;
      const double kernel_interpolation_factor = virtual_offset_idx - offset_idx;
      const float* const input_ptr = r1_ + source_idx;

#if TAVIX_HAVE_SSE
      *destination++ = Convolve_SSE(input_ptr, k1, k2, kernel_interpolation_factor);
#else
      *destination++ = Convolve_C(input_ptr, k1, k2, kernel_interpolation_factor);
#endif
      virtual_source_idx_ += current_io_ratio;
      // The position has already advanced, so the next call resumes at the following output, even
      // in the middle of a block.
      if (!--remaining_frames) return;
    }

    // The fraction beyond the block carries over, 496.5 becoming 0.5. This must use the old block
    // size, so it comes before UpdateRegions().
    virtual_source_idx_ -= block_size_;
    // The end of this block is the kernel history of the next. Below 48
    // frames a request (32 after the first) the history overlaps it.
    std::memmove(r1_, r3_, sizeof(float) * kKernelSize);
    // True just once after a flush, when the first layout gives way to the steady one. The history
    // copy needs the old r3_ and the load below needs the new r0_, so the switch belongs between
    // them.
    if (r0_ == r2_) UpdateRegions(true);
    read_cb_->Run(request_frames_, r0_);
  }
}

// Roughly the output one block yields without another load, rounded down: 512 samples at a ratio
// of 1.5 give 341.
int SincResampler::ChunkSize() const {
  return static_cast<int>(block_size_ / io_sample_rate_ratio_);
}

// The zeros serve as history before the first sample of the new stream. Ratio and kernels are
// kept.
void SincResampler::Flush() {
  virtual_source_idx_ = 0;
  buffer_primed_ = false;
  std::memset(input_buffer_.get(), 0, sizeof(float) * input_buffer_size_);
  UpdateRegions(false);
}

float SincResampler::Convolve_C(const float* input_ptr, const float* k1, const float* k2,
                                double kernel_interpolation_factor) {
  float sum1 = 0;
  float sum2 = 0;
  for (int n = 0; n < kKernelSize; ++n) {
    sum1 += input_ptr[n] * k1[n];
    sum2 += input_ptr[n] * k2[n];
  }
  return static_cast<float>((1.0 - kernel_interpolation_factor) * sum1 +
                            kernel_interpolation_factor * sum2);
}

// k1 and k2 must be 16-byte aligned, and kKernelSize a multiple of four.
float SincResampler::Convolve_SSE(const float* input_ptr, const float* k1, const float* k2,
                                  double kernel_interpolation_factor) {
#if TAVIX_HAVE_SSE
  __m128 m_sums1 = _mm_setzero_ps();
  __m128 m_sums2 = _mm_setzero_ps();
  // The input pointer moves by single floats, so it is often not on a 16-byte boundary.
  const bool aligned = (reinterpret_cast<uintptr_t>(input_ptr) & 0x0F) == 0;
  for (int i = 0; i < kKernelSize; i += 4) {
    const __m128 m_input = aligned ? _mm_load_ps(input_ptr + i) : _mm_loadu_ps(input_ptr + i);
    m_sums1 = _mm_add_ps(m_sums1, _mm_mul_ps(m_input, _mm_load_ps(k1 + i)));
    m_sums2 = _mm_add_ps(m_sums2, _mm_mul_ps(m_input, _mm_load_ps(k2 + i)));
  }
  // Interpolate the two kernels lane by lane, then add the four lanes.
  m_sums1 = _mm_mul_ps(m_sums1, _mm_set_ps1(static_cast<float>(1.0 - kernel_interpolation_factor)));
  m_sums2 = _mm_mul_ps(m_sums2, _mm_set_ps1(static_cast<float>(kernel_interpolation_factor)));
  m_sums1 = _mm_add_ps(m_sums1, m_sums2);
  // Lanes 1, 2, 3, 4 become 1 + 3 and 2 + 4 in the low half; adding those two gives 10.
  m_sums2 = _mm_add_ps(_mm_movehl_ps(m_sums1, m_sums1), m_sums1);
  float result;
  _mm_store_ss(&result, _mm_add_ss(m_sums2, _mm_shuffle_ps(m_sums2, m_sums2, 1)));
  return result;
#else
  return Convolve_C(input_ptr, k1, k2, kernel_interpolation_factor);
#endif
}

}  // namespace TavixRTC
