/*
 * Puts one lock in front of the processing stages and the frame preprocessor, so settings and
 * frames may come from different threads. Each instance method that works on them takes the mutex
 * and forwards the call, returning the stage's own result. The static helpers at the end work
 * directly on a frame's planes or its statistics; they take no lock, so the caller must keep
 * others away from the frame. Statistics are not gathered by the stage calls: the caller fills
 * them with GetFrameStats and passes them in.
 */
#include "video_engine/processing/video_processing_impl.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "video_engine/processing/color_table.h"

namespace TavixRTC {

// The caller owns the result and gives it back through Destroy. No clock is passed, so the default
// applies.
VideoProcessingModule* VideoProcessingModule::Create(int32_t id) {
  return new VideoProcessingModuleImpl(id);
}

void VideoProcessingModule::Destroy(VideoProcessingModule* module) { delete module; }

VideoProcessingModuleImpl::VideoProcessingModuleImpl(int32_t id, Clock* clock)
    : id_(id),
      mutex_(*CriticalSectionWrapper::CreateCriticalSection()),
      deflickering_(id),
      denoising_(id),
      brightness_detection_(id),
      frame_pre_processor_(clock) {
  // The preprocessor's constructor takes only a clock, so its id has to be set separately.
  frame_pre_processor_.ChangeUniqueId(id);
  Trace::Add(kTraceMemory, kTraceVideoProcessing, id_, "Created");
}

VideoProcessingModuleImpl::~VideoProcessingModuleImpl() {
  Trace::Add(kTraceMemory, kTraceVideoProcessing, id_, "Destroyed");
  // The reference hides a heap object this class owns. No other thread may still be inside a
  // method when it goes.
  delete &mutex_;
}

int32_t VideoProcessingModuleImpl::ChangeUniqueId(const int32_t id) {
  CriticalSectionScoped cs(&mutex_);
  id_ = id;
  brightness_detection_.ChangeUniqueId(id);
  deflickering_.ChangeUniqueId(id);
  denoising_.ChangeUniqueId(id);
  frame_pre_processor_.ChangeUniqueId(id);
  return 0;
}

// All stages are reset under one hold of the lock, so no frame can meet a half-reset module.
void VideoProcessingModuleImpl::Reset() {
  CriticalSectionScoped cs(&mutex_);
  deflickering_.Reset();
  denoising_.Reset();
  brightness_detection_.Reset();
  frame_pre_processor_.Reset();
}

// |stats| must describe this frame; nothing here recomputes it.
int32_t VideoProcessingModuleImpl::Deflickering(I420VideoFrame* frame, FrameStats* stats) {
  CriticalSectionScoped cs(&mutex_);
  return deflickering_.ProcessFrame(frame, stats);
}

int32_t VideoProcessingModuleImpl::Denoising(I420VideoFrame* frame) {
  CriticalSectionScoped cs(&mutex_);
  return denoising_.ProcessFrame(frame);
}

int32_t VideoProcessingModuleImpl::BrightnessDetection(const I420VideoFrame& frame,
                                                       const FrameStats& stats) {
  CriticalSectionScoped cs(&mutex_);
  return brightness_detection_.ProcessFrame(frame, stats);
}

void VideoProcessingModuleImpl::EnableTemporalDecimation(bool enable) {
  CriticalSectionScoped cs(&mutex_);
  frame_pre_processor_.EnableTemporalDecimation(enable);
}

int32_t VideoProcessingModuleImpl::SetTargetResolution(uint32_t width, uint32_t height,
                                                       uint32_t frame_rate) {
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.SetTargetResolution(width, height, frame_rate);
}

int32_t VideoProcessingModuleImpl::SetMaxFramerate(uint32_t max_frame_rate) {
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.SetMaxFramerate(max_frame_rate);
}

// Not a plain read: the decimator re-estimates the rate at the time of the call, so two calls with
// no frame between them can differ.
uint32_t VideoProcessingModuleImpl::Decimatedframe_rate() {
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.Decimatedframe_rate();
}

// Locking works in a const method because constness does not reach through the reference member
// mutex_.
uint32_t VideoProcessingModuleImpl::DecimatedWidth() const {
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.DecimatedWidth();
}

uint32_t VideoProcessingModuleImpl::DecimatedHeight() const {
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.DecimatedHeight();
}

void VideoProcessingModuleImpl::SetInputFrameResampleMode(VideoFrameResampling mode) {
  CriticalSectionScoped cs(&mutex_);
  frame_pre_processor_.SetInputFrameResampleMode(mode);
}

int32_t VideoProcessingModuleImpl::PreprocessFrame(const I420VideoFrame& frame,
                                                   I420VideoFrame** processed, int rotation,
                                                   int target_width, int target_height) {
  // Held for the whole frame, so a new target or mode takes effect between frames, never inside
  // one. Setters wait meanwhile.
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.PreprocessFrame(frame, processed, rotation, target_width,
                                              target_height);
}

int32_t VideoProcessingModuleImpl::PerformFrameControl(const I420VideoFrame& frame) {
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.PerformFrameControl(frame);
}

VideoContentMetrics* VideoProcessingModuleImpl::ContentMetrics() const {
  CriticalSectionScoped cs(&mutex_);
  return frame_pre_processor_.ContentMetrics();
}

void VideoProcessingModuleImpl::EnableContentAnalysis(bool enable) {
  CriticalSectionScoped cs(&mutex_);
  frame_pre_processor_.EnableContentAnalysis(enable);
}

// --- Static helpers ---

int32_t VideoProcessingModule::GetFrameStats(FrameStats* stats, const I420VideoFrame& frame) {
  // Returns before clearing, so |stats| keeps its old contents on this error.
  if (frame.IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "zero size frame");
    return kParameterError;
  }
  const int width = frame.width();
  const int height = frame.height();
  ClearFrameStats(stats);
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // The step is a shift: larger pictures are sampled more thinly to bound the cost. At 640x480 it
  // is 3, so every 8th pixel of every 8th row is read, 80 * 60 = 4800 samples.
  uint8_t step = 0;
  if (pixels >= 640 * 480)
    step = 3;
  else if (pixels >= 352 * 288)
    step = 2;
  else if (pixels >= 176 * 144)
    step = 1;
  stats->sub_sampl_width = step;
  stats->sub_sampl_height = step;
  const uint8_t* buffer = frame.buffer(kYPlane);
  const int stride = frame.stride(kYPlane);
  for (int i = 0; i < height; i += (1 << stats->sub_sampl_height)) {
    const uint8_t* row = buffer + static_cast<int64_t>(i) * stride;
    for (int k = 0; k < width; k += (1 << stats->sub_sampl_width)) {
      ++stats->hist[row[k]];
      stats->sum += row[k];
    }
  }
  // Counts samples, not picture pixels: 307200 >> 6 = 4800 for 640x480. The mean below divides by
  // it.
  stats->num_pixels = static_cast<uint32_t>(pixels >> (stats->sub_sampl_width + stats->sub_sampl_height));
  if (stats->num_pixels == 0) return kParameterError;
  stats->mean = stats->sum / stats->num_pixels;
  return kOk;
}

void VideoProcessingModule::ClearFrameStats(FrameStats* stats) {
  *stats = FrameStats();
}

// Cleared statistics have no pixels and therefore count as invalid.
bool VideoProcessingModule::ValidFrameStats(const FrameStats& stats) {
  return stats.num_pixels != 0;
}

// Remaps chroma in place through a lookup table and leaves luma alone. |frame| must not be null,
// as it is dereferenced at once.
int32_t VideoProcessingModule::ColorEnhancement(I420VideoFrame* frame) {
  if (frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Null frame pointer");
    return kGeneralError;
  }
  if (frame->width() == 0 || frame->height() == 0) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Invalid frame size");
    return kGeneralError;
  }
  // Chroma planes are half size, rounded up so an odd last column or row is included: width 641
  // gives 321.
  const int chroma_w = (frame->width() + 1) / 2;
  const int chroma_h = (frame->height() + 1) / 2;
  uint8_t* u_plane = frame->buffer(kUPlane);
  uint8_t* v_plane = frame->buffer(kVPlane);
  const int su = frame->stride(kUPlane);
  const int sv = frame->stride(kVPlane);
  for (int r = 0; r < chroma_h; ++r) {
    uint8_t* u = u_plane + static_cast<int64_t>(r) * su;
    uint8_t* v = v_plane + static_cast<int64_t>(r) * sv;
    for (int c = 0; c < chroma_w; ++c) {
      // Both old values are saved first, because the lookup for V still needs U as it was before
      // the write.
      const uint8_t old_u = u[c];
      const uint8_t old_v = v[c];
      u[c] = colorTable[old_u][old_v];
      v[c] = colorTable[old_v][old_u];
    }
  }
  return kOk;
}

// Adds |delta| to luma in place; chroma stays unchanged.
int32_t VideoProcessingModule::Brighten(I420VideoFrame* frame, int delta) {
  if (frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "zero size frame");
    return kParameterError;
  }
  if (frame->width() <= 0 || frame->height() <= 0) {
    Trace::Add(kTraceError, kTraceVideoProcessing, -1, "Invalid frame size");
    return kParameterError;
  }
  // Clamping is done once per possible value rather than per pixel. With |delta| 20, 250 becomes
  // 255 instead of wrapping to 14; with -20, 5 becomes 0.
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    int v = i + delta;
    table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  uint8_t* buffer = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  for (int r = 0; r < frame->height(); ++r) {
    // Rows start a stride apart, which may exceed the width, so padding is left untouched.
    uint8_t* row = buffer + static_cast<int64_t>(r) * stride;
    for (int c = 0; c < frame->width(); ++c) row[c] = table[row[c]];
  }
  return kOk;
}

}  // namespace TavixRTC
