#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system_wrappers/interface/trace.h"
#include "video_engine/processing/stages.h"

namespace TavixRTC {

namespace {
constexpr int32_t kZeroCrossingDeadzone = 10 << 4;  // Q4
constexpr int32_t kMinFrequencyToDetect = 32;       // Q4
constexpr int32_t kFrequencyDeviation = 39;         // Q4
constexpr int32_t kNoFlicker = 0;
constexpr int32_t kFlicker = 1;
constexpr int32_t kUndecided = 2;
constexpr uint32_t kMaxSampledBytes = 2097152;
constexpr int kDownsamplingFactor = 8;
}  // namespace

const uint16_t VPMDeflickering::prob_uw16_[kNumProbs] = {102,  205,  410,  614,  819,  1024,
                                                          1229, 1434, 1638, 1843, 1946, 1987};
const uint16_t VPMDeflickering::weight_uw16_[kNumQuants - kMaxOnlyLength] = {
    16384, 18432, 20480, 22528, 24576, 26624, 28672, 30720, 32768};

VPMDeflickering::VPMDeflickering(int32_t id) : id_(id) { Reset(); }

void VPMDeflickering::Reset() {
  mean_buffer_length_ = 0;
  detection_state_ = 0;
  frame_rate_ = 0;
  means_stored_ = 0;
  memset(mean_buffer_, 0, sizeof(mean_buffer_));
  memset(timestamp_buffer_, 0, sizeof(timestamp_buffer_));
  for (int i = 0; i < kFrameHistorySize; ++i) {
    quant_hist_uw8_[i][0] = 0;
    quant_hist_uw8_[i][kNumQuants - 1] = 255;
    for (int j = 0; j < kNumProbs; ++j)
      quant_hist_uw8_[i][j + 1] = static_cast<uint8_t>((prob_uw16_[j] * 255 + 1024) >> 11);
  }
}

int32_t VPMDeflickering::ProcessFrame(I420VideoFrame* frame,
                                      VideoProcessingModule::FrameStats* stats) {
  if (frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Null frame pointer");
    return VideoProcessingModule::kGeneralError;
  }
  const int height = frame->height();
  const int width = frame->width();
  if (height < 2) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame size");
    return VideoProcessingModule::kGeneralError;
  }
  if (!VideoProcessingModule::ValidFrameStats(*stats)) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame stats");
    return VideoProcessingModule::kGeneralError;
  }
  if (PreDetection(frame->timestamp(), *stats) == -1) return VideoProcessingModule::kGeneralError;
  if (DetectFlicker() != kFlicker) return VideoProcessingModule::kOk;

  // Quantiles of every 8th row.
  const uint32_t rows = static_cast<uint32_t>((height + kDownsamplingFactor - 1) / kDownsamplingFactor);
  const uint64_t sampled = static_cast<uint64_t>(rows) * width;
  if (sampled > kMaxSampledBytes) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Subsampled number of pixels too large");
    return VideoProcessingModule::kGeneralError;
  }
  std::vector<uint8_t> sorted;
  sorted.reserve(sampled);
  uint8_t* buffer = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  for (int i = 0; i < height; i += kDownsamplingFactor) {
    const uint8_t* row = buffer + static_cast<int64_t>(i) * stride;
    sorted.insert(sorted.end(), row, row + width);
  }
  std::sort(sorted.begin(), sorted.end());
  const uint32_t n = static_cast<uint32_t>(sorted.size());
  uint8_t quant[kNumQuants];
  quant[0] = 0;
  quant[kNumQuants - 1] = 255;
  for (int i = 0; i < kNumProbs; ++i) {
    uint32_t pos = static_cast<uint32_t>((uint64_t{prob_uw16_[i]} * n) >> 11);
    if (pos >= n) pos = n - 1;
    quant[i + 1] = sorted[pos];
  }
  // Keep the last frames' quantiles, newest first.
  memmove(quant_hist_uw8_[1], quant_hist_uw8_[0],
          (kFrameHistorySize - 1) * kNumQuants * sizeof(uint8_t));
  memcpy(quant_hist_uw8_[0], quant, sizeof(quant));

  int frames = static_cast<int>((frame_rate_ + 32) >> 5);
  frames = std::max(1, std::min(kFrameHistorySize, frames));
  uint32_t target[kNumQuants];  // Q7
  for (int i = 0; i < kNumQuants; ++i) {
    uint8_t mn = quant_hist_uw8_[0][i];
    uint8_t mx = mn;
    for (int j = 1; j < frames; ++j) {
      mn = std::min(mn, quant_hist_uw8_[j][i]);
      mx = std::max(mx, quant_hist_uw8_[j][i]);
    }
    if (i < kNumQuants - kMaxOnlyLength) {
      const uint32_t w = weight_uw16_[i];
      target[i] = static_cast<uint32_t>((uint64_t{mn} * (32768 - w) + uint64_t{mx} * w) >> 8);
    } else {
      target[i] = static_cast<uint32_t>(mx) << 7;
    }
  }
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < kNumQuants - 1; ++i) {
    const int q0 = quant[i];
    const int q1 = quant[i + 1];
    // Unsigned division, as the map is built in unsigned Q7 steps.
    const uint32_t slope =
        q1 > q0 ? (target[i + 1] - target[i]) / static_cast<uint32_t>(q1 - q0) : 0;
    uint32_t acc = target[i];
    for (int x = q0; x <= q1; ++x) {
      map[x] = static_cast<uint8_t>(((acc % 65536) + 64) >> 7);
      acc += slope;
    }
  }
  for (int i = 0; i < height; ++i) {
    uint8_t* row = buffer + static_cast<int64_t>(i) * stride;
    for (int j = 0; j < width; ++j) row[j] = map[row[j]];
  }
  VideoProcessingModule::ClearFrameStats(stats);
  return VideoProcessingModule::kOk;
}

int32_t VPMDeflickering::PreDetection(uint32_t timestamp,
                                      const VideoProcessingModule::FrameStats& stats) {
  const int32_t mean_val = static_cast<int32_t>((uint64_t{stats.sum} << 4) / stats.num_pixels);
  memmove(mean_buffer_ + 1, mean_buffer_, (kMeanBufferLength - 1) * sizeof(int32_t));
  mean_buffer_[0] = mean_val;
  memmove(timestamp_buffer_ + 1, timestamp_buffer_, (kMeanBufferLength - 1) * sizeof(uint32_t));
  timestamp_buffer_[0] = timestamp;
  if (means_stored_ < kMeanBufferLength) ++means_stored_;

  // Time stamps wrap: spans are taken modulo 2^32, and a zero span decides nothing.
  uint32_t span = 0;
  if (timestamp_buffer_[kMeanBufferLength - 1] != 0) {
    span = timestamp_buffer_[0] - timestamp_buffer_[kMeanBufferLength - 1];
    frame_rate_ = span == 0 ? 0 : static_cast<uint32_t>((uint64_t{90000 << 4} * 31) / span);
  } else if (timestamp_buffer_[1] != 0) {
    span = timestamp_buffer_[0] - timestamp_buffer_[1];
    frame_rate_ = span == 0 ? 0 : static_cast<uint32_t>((uint64_t{90000} << 4) / span);
  }
  if (span == 0) {
    mean_buffer_length_ = 0;
    return kUndecided;
  }
  mean_buffer_length_ = static_cast<int32_t>(frame_rate_ >> 4);
  if (mean_buffer_length_ == 0) mean_buffer_length_ = 1;
  if (mean_buffer_length_ >= kMeanBufferLength || mean_buffer_length_ > means_stored_) {
    mean_buffer_length_ = 0;
    return kUndecided;
  }
  if (mean_buffer_length_ > 1) {
    const uint32_t s = timestamp_buffer_[0] - timestamp_buffer_[mean_buffer_length_ - 1];
    if (s == 0) {
      mean_buffer_length_ = 0;
      return kUndecided;
    }
    frame_rate_ =
        static_cast<uint32_t>((uint64_t{90000} << 4) * (mean_buffer_length_ - 1) / s);
  }
  return 0;
}

int32_t VPMDeflickering::DetectFlicker() {
  if (mean_buffer_length_ < 2) return kUndecided;
  int64_t total = 0;
  for (int i = 0; i < mean_buffer_length_; ++i) total += mean_buffer_[i];
  const int32_t mean_of_buffer =
      static_cast<int32_t>((total + (mean_buffer_length_ >> 1)) / mean_buffer_length_);
  // A crossing is a change of side, each side beyond the dead band.
  int crossings = 0;
  int last_side = 0;
  for (int i = 0; i < mean_buffer_length_; ++i) {
    int side = 0;
    if (mean_buffer_[i] >= mean_of_buffer + kZeroCrossingDeadzone) side = 1;
    if (mean_buffer_[i] <= mean_of_buffer - kZeroCrossingDeadzone) side = -1;
    if (side == 0) continue;
    if (last_side != 0 && side != last_side) ++crossings;
    last_side = side;
  }
  const uint32_t span = timestamp_buffer_[0] - timestamp_buffer_[mean_buffer_length_ - 1];
  if (span == 0) return kUndecided;
  const int32_t freq = static_cast<int32_t>((static_cast<int64_t>(crossings) * 720000) / span);
  if (freq <= kMinFrequencyToDetect) return kUndecided;
  // Aliases of the sampled frequency: k x frame rate -/+ the estimate.
  int32_t alias = freq;
  const int32_t fr = static_cast<int32_t>(frame_rate_);
  for (int step = 0; step < 256; ++step) {
    if (step % 2 == 0)
      alias += fr - 2 * freq;
    else
      alias += 2 * freq;
    if (std::abs(alias - (100 << 4)) <= kFrequencyDeviation ||
        std::abs(alias - (120 << 4)) <= kFrequencyDeviation)
      return kFlicker;
    if (alias > (120 << 4) + kFrequencyDeviation) return kNoFlicker;
  }
  return kNoFlicker;
}

}  // namespace TavixRTC
