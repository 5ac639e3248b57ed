// Complex-valued real FFT: length 2^order real samples in, 2^(order-1) + 1
// bins out with the usual sign, X[k] = sum x[n] e^(-2 pi j k n / length).
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "system_wrappers/interface/aligned_malloc.h"

namespace TavixRTC {

class RealFourier {
 public:
  // Buffers handed to Forward and Inverse are aligned to this many bytes.
  static constexpr size_t kFftBufferAlignment = 32;

  using fft_real_scoper = std::unique_ptr<float[], AlignedFreeDeleter>;
  using fft_cplx_scoper = std::unique_ptr<std::complex<float>[], AlignedFreeDeleter>;

  static std::unique_ptr<RealFourier> Create(int order);
  virtual ~RealFourier() = default;

  // Smallest order with 2^order >= length; length must be positive.
  static int FftOrder(size_t length);
  // 2^order; order must be >= 0.
  static size_t FftLength(int order);
  static size_t ComplexLength(int order);

  static fft_real_scoper AllocRealBuffer(int count);
  static fft_cplx_scoper AllocCplxBuffer(int count);

  // src holds FftLength(order()) values, dest ComplexLength(order()) bins.
  virtual void Forward(const float* src, std::complex<float>* dest) const = 0;
  // The inverse of Forward, scaled so that Inverse(Forward(x)) == x.
  virtual void Inverse(const std::complex<float>* src, float* dest) const = 0;
  virtual int order() const = 0;
};

// Over the single-precision real DFT of the FFT library.
class RealFourierOoura : public RealFourier {
 public:
  explicit RealFourierOoura(int order);

  void Forward(const float* src, std::complex<float>* dest) const override;
  void Inverse(const std::complex<float>* src, float* dest) const override;
  int order() const override { return order_; }

 private:
  const int order_;
  const size_t length_;
  const size_t complex_length_;
  // The transform builds its bit-reversal and twiddle tables in these on first
  // use; they belong to this object and its one processing thread.
  mutable std::vector<size_t> work_ip_;
  mutable std::vector<float> work_w_;
};

}  // namespace TavixRTC
