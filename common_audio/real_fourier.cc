#include "common_audio/real_fourier.h"

#include <cmath>
#include <cstring>

#include "common_audio/fft/fft4g.h"
#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

std::unique_ptr<RealFourier> RealFourier::Create(int order) {
  return std::unique_ptr<RealFourier>(new RealFourierOoura(order));
}

int RealFourier::FftOrder(size_t length) {
  CHECK_GT(length, 0U);
  int order = 0;
  while ((static_cast<size_t>(1) << order) < length) ++order;
  return order;
}

size_t RealFourier::FftLength(int order) {
  CHECK_GE(order, 0);
  return static_cast<size_t>(1) << order;
}

size_t RealFourier::ComplexLength(int order) { return FftLength(order) / 2 + 1; }

RealFourier::fft_real_scoper RealFourier::AllocRealBuffer(int count) {
  return fft_real_scoper(
      static_cast<float*>(AlignedMalloc(sizeof(float) * count, kFftBufferAlignment)));
}

RealFourier::fft_cplx_scoper RealFourier::AllocCplxBuffer(int count) {
  return fft_cplx_scoper(static_cast<std::complex<float>*>(
      AlignedMalloc(sizeof(std::complex<float>) * count, kFftBufferAlignment)));
}

RealFourierOoura::RealFourierOoura(int order)
    : order_(order),
      length_(FftLength(order)),
      complex_length_(ComplexLength(order)),
      work_ip_(2 + static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(length_)))), 0),
      work_w_(length_ / 2 + 1, 0.0f) {}

void RealFourierOoura::Forward(const float* src, std::complex<float>* dest) const {
  float* packed = reinterpret_cast<float*>(dest);
  if (length_ == 1) {  // The transform needs two samples; one is its own DC term.
    dest[0] = std::complex<float>(src[0], 0.0f);
    return;
  }
  std::memcpy(packed, src, length_ * sizeof(float));
  TavixRtc_rdft(length_, 1, packed, work_ip_.data(), work_w_.data());
  // The transform packs the Nyquist term beside DC and counts the imaginary
  // parts with the opposite sign.
  dest[complex_length_ - 1] = std::complex<float>(packed[1], 0.0f);
  dest[0] = std::complex<float>(packed[0], 0.0f);
  for (size_t k = 1; k < complex_length_ - 1; ++k) dest[k] = std::conj(dest[k]);
}

void RealFourierOoura::Inverse(const std::complex<float>* src, float* dest) const {
  if (length_ == 1) {
    dest[0] = src[0].real();
    return;
  }
  std::complex<float>* packed = reinterpret_cast<std::complex<float>*>(dest);
  for (size_t k = 0; k < complex_length_ - 1; ++k) packed[k] = std::conj(src[k]);
  dest[1] = src[complex_length_ - 1].real();
  TavixRtc_rdft(length_, -1, dest, work_ip_.data(), work_w_.data());
  const float scale = 2.0f / static_cast<float>(length_);
  for (size_t i = 0; i < length_; ++i) dest[i] *= scale;
}

}  // namespace TavixRTC
