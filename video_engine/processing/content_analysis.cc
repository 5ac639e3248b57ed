#include "video_engine/processing/content_analysis.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/cpu_info.h"
#include "video_engine/processing/video_processing.h"

namespace TavixRTC {

VPMContentAnalysis::VPMContentAnalysis(bool runtime_cpu_detection)
    : compute_spatial_metrics_(&VPMContentAnalysis::ComputeSpatialMetrics_C),
      temporal_diff_metric_(&VPMContentAnalysis::TemporalDiffMetric_C) {
  if (runtime_cpu_detection && TavixRtc_GetCPUInfo(kSSE2)) {
    compute_spatial_metrics_ = &VPMContentAnalysis::ComputeSpatialMetrics_SSE2;
    temporal_diff_metric_ = &VPMContentAnalysis::TemporalDiffMetric_SSE2;
  }
  Release();
}

VPMContentAnalysis::~VPMContentAnalysis() { Release(); }

int32_t VPMContentAnalysis::Release() {
  prev_frame_.clear();
  width_ = 0;
  height_ = 0;
  first_frame_ = true;
  ca_init_ = false;
  content_metrics_.Reset();
  return VideoProcessingModule::kOk;
}

int32_t VPMContentAnalysis::Initialize(int width, int height) {
  width_ = width;
  height_ = height;
  first_frame_ = true;
  skip_num_ = 1;
  if (height_ >= 576 && width_ >= 704) skip_num_ = 2;
  if (height_ >= 1080 && width_ >= 1920) skip_num_ = 4;
  prev_frame_.clear();
  if (width_ <= 32 || height_ <= 32) {
    ca_init_ = false;
    return VideoProcessingModule::kParameterError;
  }
  prev_frame_.assign(static_cast<size_t>(width_) * height_, 0);
  return VideoProcessingModule::kOk;
}

VideoContentMetrics* VPMContentAnalysis::ComputeContentMetrics(const I420VideoFrame& frame) {
  if (frame.IsZeroSize()) return nullptr;
  if (width_ != frame.width() || height_ != frame.height()) {
    if (Initialize(frame.width(), frame.height()) != 0) return nullptr;
  }
  if (prev_frame_.empty()) return nullptr;
  orig_frame_ = frame.buffer(kYPlane);
  orig_stride_ = frame.stride(kYPlane);
  (this->*compute_spatial_metrics_)();
  if (!first_frame_) ComputeMotionMetrics();
  for (int r = 0; r < height_; ++r)
    memcpy(prev_frame_.data() + static_cast<size_t>(r) * width_,
           orig_frame_ + static_cast<int64_t>(r) * orig_stride_, width_);
  first_frame_ = false;
  ca_init_ = true;
  return ContentMetrics();
}

int32_t VPMContentAnalysis::ComputeMotionMetrics() {
  (this->*temporal_diff_metric_)();
  return VideoProcessingModule::kOk;
}

namespace {
// The region's last column (exclusive) is a multiple of 16 past the border.
int RegionEnd(int width, int border) { return ((width - 2 * border) & -16) + border; }
}  // namespace

void VPMContentAnalysis::SetMotion(uint64_t diff_sum, uint64_t pixel_sum, uint64_t pixel_sq_sum,
                                   uint32_t num_pixels) {
  motion_magnitude_ = 0.0f;
  if (diff_sum == 0 || num_pixels == 0) return;
  const float temporal_diff = static_cast<float>(diff_sum) / num_pixels;
  const float pixel_mean = static_cast<float>(pixel_sum) / num_pixels;
  const float pixel_sq = static_cast<float>(pixel_sq_sum) / num_pixels;
  const float contrast = pixel_sq - pixel_mean * pixel_mean;
  if (contrast > 0.0f) motion_magnitude_ = temporal_diff / std::sqrt(contrast);
}

void VPMContentAnalysis::SetSpatial(uint32_t e, uint32_t eh, uint32_t ev, uint32_t s) {
  if (s == 0) {
    spatial_pred_err_ = spatial_pred_err_h_ = spatial_pred_err_v_ = 0;
    return;
  }
  spatial_pred_err_ = static_cast<float>(e >> 2) / s;
  spatial_pred_err_h_ = static_cast<float>(eh >> 1) / s;
  spatial_pred_err_v_ = static_cast<float>(ev >> 1) / s;
}

int32_t VPMContentAnalysis::TemporalDiffMetric_C() {
  const int width_end = RegionEnd(width_, border_);
  uint64_t tempo_diff_sum = 0;
  uint64_t pixel_sum = 0;
  uint64_t pixel_sq_sum = 0;
  uint32_t num_pixels = 0;
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* cur = orig_frame_ + static_cast<int64_t>(i) * orig_stride_;
    const uint8_t* prev = prev_frame_.data() + static_cast<size_t>(i) * width_;
    for (int j = border_; j < width_end; ++j) {
      ++num_pixels;
      const int c = cur[j];
      tempo_diff_sum += static_cast<uint32_t>(std::abs(c - prev[j]));
      pixel_sum += c;
      pixel_sq_sum += static_cast<uint64_t>(c) * c;
    }
  }
  SetMotion(tempo_diff_sum, pixel_sum, pixel_sq_sum, num_pixels);
  return VideoProcessingModule::kOk;
}

int32_t VPMContentAnalysis::ComputeSpatialMetrics_C() {
  const int width_end = RegionEnd(width_, border_);
  uint32_t spatial_err_sum = 0;
  uint32_t spatial_err_v_sum = 0;
  uint32_t spatial_err_h_sum = 0;
  uint32_t pixel_sum = 0;
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* row = orig_frame_ + static_cast<int64_t>(i) * orig_stride_;
    const uint8_t* up = row - orig_stride_;
    const uint8_t* down = row + orig_stride_;
    for (int j = border_; j < width_end; ++j) {
      const int c = row[j];
      const int u = up[j];
      const int d = down[j];
      const int l = row[j - 1];
      const int r = row[j + 1];
      spatial_err_sum += static_cast<uint32_t>(std::abs((c << 2) - (u + d + l + r)));
      spatial_err_v_sum += static_cast<uint32_t>(std::abs((c << 1) - (u + d)));
      spatial_err_h_sum += static_cast<uint32_t>(std::abs((c << 1) - (l + r)));
      pixel_sum += c;
    }
  }
  SetSpatial(spatial_err_sum, spatial_err_h_sum, spatial_err_v_sum, pixel_sum);
  return VideoProcessingModule::kOk;
}

namespace {
// Sixteen pixels widened to two vectors of eight 16-bit values.
inline void Load16(const uint8_t* p, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  *lo = _mm_unpacklo_epi8(v, zero);
  *hi = _mm_unpackhi_epi8(v, zero);
}

inline __m128i Abs16(__m128i v) {
  const __m128i sign = _mm_srai_epi16(v, 15);
  return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
}

// Adds eight unsigned 16-bit values into a 64-bit total.
inline uint64_t Sum16(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  __m128i s = _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}
}  // namespace

int32_t VPMContentAnalysis::ComputeSpatialMetrics_SSE2() {
  const int width_end = RegionEnd(width_, border_);
  uint64_t e_sum = 0, ev_sum = 0, eh_sum = 0, s_sum = 0;
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* row = orig_frame_ + static_cast<int64_t>(i) * orig_stride_;
    for (int j = border_; j < width_end; j += 16) {
      __m128i c0, c1, u0, u1, d0, d1, l0, l1, r0, r1;
      Load16(row + j, &c0, &c1);
      Load16(row + j - orig_stride_, &u0, &u1);
      Load16(row + j + orig_stride_, &d0, &d1);
      Load16(row + j - 1, &l0, &l1);
      Load16(row + j + 1, &r0, &r1);
      const __m128i ud0 = _mm_add_epi16(u0, d0), ud1 = _mm_add_epi16(u1, d1);
      const __m128i lr0 = _mm_add_epi16(l0, r0), lr1 = _mm_add_epi16(l1, r1);
      // Values stay within 16 bits: |4c - sum| <= 1020.
      e_sum += Sum16(Abs16(_mm_sub_epi16(_mm_slli_epi16(c0, 2), _mm_add_epi16(ud0, lr0)))) +
               Sum16(Abs16(_mm_sub_epi16(_mm_slli_epi16(c1, 2), _mm_add_epi16(ud1, lr1))));
      ev_sum += Sum16(Abs16(_mm_sub_epi16(_mm_slli_epi16(c0, 1), ud0))) +
                Sum16(Abs16(_mm_sub_epi16(_mm_slli_epi16(c1, 1), ud1)));
      eh_sum += Sum16(Abs16(_mm_sub_epi16(_mm_slli_epi16(c0, 1), lr0))) +
                Sum16(Abs16(_mm_sub_epi16(_mm_slli_epi16(c1, 1), lr1)));
      s_sum += Sum16(c0) + Sum16(c1);
    }
  }
  // The C routine sums in 32 bits; the same wrap keeps both bit-exact.
  SetSpatial(static_cast<uint32_t>(e_sum), static_cast<uint32_t>(eh_sum),
             static_cast<uint32_t>(ev_sum), static_cast<uint32_t>(s_sum));
  return VideoProcessingModule::kOk;
}

int32_t VPMContentAnalysis::TemporalDiffMetric_SSE2() {
  const int width_end = RegionEnd(width_, border_);
  uint64_t diff_sum = 0, pixel_sum = 0, pixel_sq_sum = 0;
  uint32_t num_pixels = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* cur = orig_frame_ + static_cast<int64_t>(i) * orig_stride_;
    const uint8_t* prev = prev_frame_.data() + static_cast<size_t>(i) * width_;
    for (int j = border_; j < width_end; j += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + j));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + j));
      const __m128i sad = _mm_sad_epu8(c, p);
      diff_sum += static_cast<uint64_t>(_mm_cvtsi128_si32(sad)) +
                  static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
      const __m128i sum = _mm_sad_epu8(c, zero);
      pixel_sum += static_cast<uint64_t>(_mm_cvtsi128_si32(sum)) +
                   static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
      const __m128i c0 = _mm_unpacklo_epi8(c, zero), c1 = _mm_unpackhi_epi8(c, zero);
      __m128i sq = _mm_add_epi32(_mm_madd_epi16(c0, c0), _mm_madd_epi16(c1, c1));
      sq = _mm_add_epi32(sq, _mm_srli_si128(sq, 8));
      sq = _mm_add_epi32(sq, _mm_srli_si128(sq, 4));
      pixel_sq_sum += static_cast<uint32_t>(_mm_cvtsi128_si32(sq));
      num_pixels += 16;
    }
  }
  SetMotion(diff_sum, pixel_sum, pixel_sq_sum, num_pixels);
  return VideoProcessingModule::kOk;
}

VideoContentMetrics* VPMContentAnalysis::ContentMetrics() {
  if (!ca_init_) return nullptr;
  content_metrics_.spatial_pred_err = spatial_pred_err_;
  content_metrics_.spatial_pred_err_h = spatial_pred_err_h_;
  content_metrics_.spatial_pred_err_v = spatial_pred_err_v_;
  content_metrics_.motion_magnitude = motion_magnitude_;
  return &content_metrics_;
}

}  // namespace TavixRTC
