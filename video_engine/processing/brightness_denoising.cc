#include <cmath>

#include "system_wrappers/interface/trace.h"
#include "video_engine/processing/stages.h"

namespace TavixRTC {

void VPMBrightnessDetection::Reset() {
  frame_cnt_bright_ = 0;
  frame_cnt_dark_ = 0;
}

int32_t VPMBrightnessDetection::ProcessFrame(const I420VideoFrame& frame,
                                             const VideoProcessingModule::FrameStats& stats) {
  if (frame.IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Null frame pointer");
    return VideoProcessingModule::kParameterError;
  }
  const int width = frame.width();
  const int height = frame.height();
  if (!VideoProcessingModule::ValidFrameStats(stats)) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame stats");
    return VideoProcessingModule::kParameterError;
  }
  const uint8_t kLowTh = 20;
  const uint8_t kHighTh = 230;
  uint32_t low_count = 0;
  for (int i = 0; i < kLowTh; ++i) low_count += stats.hist[i];
  uint32_t high_count = 0;
  for (int i = kHighTh; i < 256; ++i) high_count += stats.hist[i];
  const float prop_low = static_cast<float>(low_count) / stats.num_pixels;
  const float prop_high = static_cast<float>(high_count) / stats.num_pixels;

  if (prop_high < 0.4f) {
    if (stats.mean < 90 || stats.mean > 170) {
      // Standard deviation of the sampled luma.
      const uint8_t* buffer = frame.buffer(kYPlane);
      const int stride = frame.stride(kYPlane);
      float std_y = 0;
      for (int h = 0; h < height; h += (1 << stats.sub_sampl_height)) {
        const uint8_t* row = buffer + static_cast<int64_t>(h) * stride;
        for (int w = 0; w < width; w += (1 << stats.sub_sampl_width)) {
          const float d = static_cast<float>(row[w]) - stats.mean;
          std_y += d * d;
        }
      }
      std_y = std::sqrt(std_y / stats.num_pixels);

      uint32_t sum = 0;
      uint32_t median_y = 140;
      uint32_t perc05 = 0;
      uint32_t perc95 = 255;
      const float pos_perc05 = stats.num_pixels * 0.05f;
      const float pos_median = stats.num_pixels * 0.5f;
      const float pos_perc95 = stats.num_pixels * 0.95f;
      for (uint32_t i = 0; i < 256; ++i) {
        sum += stats.hist[i];
        if (sum < pos_perc05) perc05 = i;
        if (sum < pos_median) median_y = i;
        if (sum < pos_perc95)
          perc95 = i;
        else
          break;
      }
      if (std_y < 55 && perc05 < 50 &&
          (median_y < 60 || stats.mean < 80 || perc95 < 130 || prop_low > 0.20f))
        ++frame_cnt_dark_;
      else
        frame_cnt_dark_ = 0;
      if (std_y < 52 && perc95 > 200 && median_y > 160 &&
          (median_y > 185 || stats.mean > 185 || perc05 > 140 || prop_high > 0.25f))
        ++frame_cnt_bright_;
      else
        frame_cnt_bright_ = 0;
    } else {
      frame_cnt_dark_ = 0;
      frame_cnt_bright_ = 0;
    }
  } else {
    ++frame_cnt_bright_;
    frame_cnt_dark_ = 0;
  }
  if (frame_cnt_dark_ > 2) return VideoProcessingModule::kDarkWarning;
  if (frame_cnt_bright_ > 2) return VideoProcessingModule::kBrightWarning;
  return VideoProcessingModule::kNoWarning;
}

void VPMDenoising::Reset() {
  frame_size_ = 0;
  denoise_frame_cnt_ = 0;
  moment1_.clear();
  moment2_.clear();
}

int32_t VPMDenoising::ProcessFrame(I420VideoFrame* frame) {
  if (frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "zero size frame");
    return VideoProcessingModule::kGeneralError;
  }
  const int width = frame->width();
  const int height = frame->height();
  const uint32_t size = static_cast<uint32_t>(width) * height;
  if (size != frame_size_) {
    moment1_.assign(size, 0);
    moment2_.assign(size, 0);
    frame_size_ = size;
  }
  // Q8 recursive moments with a factor of 179 / 256 on the history.
  const uint32_t kAlpha = 179;
  const uint32_t kOneMinusAlpha = 19712;  // (256 - 179) << 8
  const uint32_t kMeanLimit = 4915200;
  const uint32_t kVarLimit = 19200;
  int32_t num_changed = 0;
  uint8_t* buffer = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  for (int i = 0; i < height; ++i) {
    uint8_t* row = buffer + static_cast<int64_t>(i) * stride;
    uint32_t* m1 = moment1_.data() + static_cast<size_t>(i) * width;
    uint32_t* m2 = moment2_.data() + static_cast<size_t>(i) * width;
    for (int j = 0; j < width; ++j) {
      const uint32_t y = row[j];
      const uint32_t tmp_m1 = m1[j];
      m1[j] = static_cast<uint32_t>((uint64_t{y} * kOneMinusAlpha + uint64_t{tmp_m1} * kAlpha) >> 8);
      const uint32_t tmp_m2 = m2[j];
      m2[j] = static_cast<uint32_t>((uint64_t{y} * y * kOneMinusAlpha + uint64_t{tmp_m2} * kAlpha) >> 8);
      const int64_t diff = static_cast<int64_t>(y << 8) - m1[j];
      const uint64_t diff_sq = static_cast<uint64_t>(diff * diff);
      const int64_t var = static_cast<int64_t>(m2[j]) - static_cast<int64_t>((uint64_t{m1[j]} * m1[j]) >> 8);
      if (diff_sq < kMeanLimit && var < static_cast<int64_t>(kVarLimit)) {
        row[j] = static_cast<uint8_t>(m1[j] >> 8);
        ++num_changed;
      }
    }
  }
  ++denoise_frame_cnt_;
  return num_changed;
}

}  // namespace TavixRTC
