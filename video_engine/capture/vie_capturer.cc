/*
 * Turns the pictures of a camera module, an external source or a desktop capturer into a stream
 * for the frame consumers. Producers leave their newest picture in captured_frame_ under
 * capture_cs_; a dedicated thread, woken by an event or a timer, moves or crops it into
 * deliver_frame_, runs the optional image stages and the application hook on it, and delivers it.
 * deliver_cs_ guards the stages and the delivery and is taken before capture_cs_, while
 * observer_cs_ guards the observer pointer. CreateViECapture has to succeed first, because Start,
 * Stop and others use the capture module without testing it.
 */
#include "video_engine/capture/vie_capturer.h"

#include <libyuv/convert.h>

#include <cstring>
#include <mutex>

#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/capture/camera/video_capture_factory.h"

namespace {

// One hook for the whole process: deliveries of different capturers share it and take turns, and
// the lock keeps callback and context a matching pair.
struct YuvProcessor {
  std::mutex lock;
  YuvProcessorCallback callback = nullptr;
  void* context = nullptr;
};

// The object is never deleted, so no static destructor can take the mutex away from a capture
// thread that is still delivering at exit.
YuvProcessor& PreProcessor() {
  static YuvProcessor* processor = new YuvProcessor;  // used until the process ends
  return *processor;
}

}  // namespace

// Delivery holds the same lock while it runs the callback, so this call waits for one in progress,
// and once it returns the previous callback and context are no longer used. The callback itself
// must not call this function, because one thread cannot lock a std::mutex twice.
extern "C" int registerVideoPreProcessor(YuvProcessorCallback callback, void* context) {
  YuvProcessor& p = PreProcessor();
  std::lock_guard<std::mutex> guard(p.lock);
  p.callback = callback;
  p.context = callback ? context : nullptr;
  return 0;
}

namespace TavixRTC {

namespace {
// Longest wait of the capture thread for an event, so it gets back to its wrapper at least this
// often while no picture arrives.
constexpr int kThreadWaitTimeMs = 100;
// Ten ticks a second, unless Start finds a configured rate for an external source.
constexpr int kTimedSourcePeriodMs = 100;
}  // namespace

// A null clock means real time for the picture stamps; the overuse detector runs on real time in
// either case. Its limits are a standard deviation of 12 ms for normal and 22 ms for overuse.
ViECapturer::ViECapturer(int capture_id, int engine_id, const Config* config,
                         ProcessThread* process_thread, Clock* clock)
    : ViEFrameProviderBase(capture_id, engine_id),
      config_(config),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      capture_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      deliver_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      observer_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      module_process_thread_(process_thread),
      capture_id_(capture_id),
      capture_thread_(ThreadWrapper::CreateThread(ViECaptureThreadFunction, this, kHighPriority,
                                                  "ViECaptureThread")),
      capture_event_(EventWrapper::Create()),
      deliver_event_(EventWrapper::Create()),
      overuse_detector_(new OveruseFrameDetector(Clock::GetRealTimeClock(), 12.0f, 22.0f)) {
  Trace::Add(kTraceMemory, kTraceVideo, capture_id, "ViECapturer::ViECapturer(capture_id: %d, engine_id: %d)",
             capture_id, engine_id);
  unsigned int thread_id = 0;
  // The thread starts in the body, not in the initialiser list, because its function uses events,
  // locks and frames that have to be constructed first.
  if (capture_thread_) capture_thread_->Start(thread_id);
  if (module_process_thread_) module_process_thread_->RegisterModule(overuse_detector_.get());
}

// The order matters: first the process thread lets go of the detector, then the capture thread is
// told to end, then the module is cut off from its callbacks, and only after the thread has
// stopped are the objects it reads released.
ViECapturer::~ViECapturer() {
  Trace::Add(kTraceMemory, kTraceVideo, capture_id_, "ViECapturer::~ViECapturer() - capture_id: %d, engine_id: %d",
             capture_id_, engine_id_);
  if (module_process_thread_) module_process_thread_->DeRegisterModule(overuse_detector_.get());
  {
    // Same lock order as in a delivery pass, so the two cannot deadlock. Holding deliver_cs_ also
    // means no delivery is under way when the thread is marked, and the event wakes it at once
    // instead of after the wait time.
    CriticalSectionScoped deliver(deliver_cs_.get());
    CriticalSectionScoped capture(capture_cs_.get());
    if (capture_thread_) capture_thread_->SetNotAlive();
    capture_event_->Set();
  }
  if (capture_module_) {
    if (module_process_thread_) module_process_thread_->DeRegisterModule(capture_module_);
    capture_module_->DeRegisterCaptureDataCallback();
    capture_module_->DeRegisterCaptureCallback();
  }
  if (capture_thread_ && !capture_thread_->Stop()) {
    Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: Not able to stop capture thread for device %d, leaking",
               "~ViECapturer", capture_id_);
    capture_thread_.release();
    capture_event_.release();
    deliver_event_.release();
  }
  // The module goes after the thread: a pass in progress may still read it.
  if (capture_module_) capture_module_->Release();
  capture_module_ = nullptr;
  // Destroyed whatever the reference count says: stages may still be switched on when the capturer
  // goes away.
  if (image_proc_module_) VideoProcessingModule::Destroy(image_proc_module_);
  image_proc_module_ = nullptr;
  if (composer_) {
    composer_.reset();  // with the desktop capturer and the monitor it owns
  } else {
    delete window_capturer_;
    delete screen_capturer_;
    delete cursor_monitor_;
  }
}

// Creates the shared processing module for the first stage that needs it and counts one user per
// enabled stage. Callers hold deliver_cs_. On failure the count stays as it was, so the caller
// must leave its stage off.
int32_t ViECapturer::IncImageProcRefCount() {
  if (!image_proc_module_) {
    // The engine id fills the upper bits and the capture id the lower 16: engine 2 and capture 5
    // give 131072 + 5 = 131077.
    image_proc_module_ = VideoProcessingModule::Create((engine_id_ << 16) + capture_id_);
    if (!image_proc_module_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: could not create video processing module",
                 "IncImageProcRefCount");
      return -1;
    }
  }
  ++image_proc_module_ref_counter_;
  return 0;
}

// Must pair with one successful IncImageProcRefCount. With denoising and deflickering both on the
// count is 2, so switching one off leaves the module for the other.
int32_t ViECapturer::DecImageProcRefCount() {
  if (--image_proc_module_ref_counter_ == 0) {
    VideoProcessingModule::Destroy(image_proc_module_);
    image_proc_module_ = nullptr;
  }
  return 0;
}

// Asking for the state already in force succeeds and leaves the count alone, whereas deflickering
// and the brightness alarm answer a repeated request with -1.
int32_t ViECapturer::EnableDenoising(bool enable) {
  CriticalSectionScoped cs(deliver_cs_.get());
  if (enable == denoising_enabled_) return 0;
  if (enable) {
    if (IncImageProcRefCount() != 0) return -1;
  } else {
    DecImageProcRefCount();
  }
  denoising_enabled_ = enable;
  return 0;
}

// The existence of the statistics object is the on/off switch that delivery tests. It is created
// only after the module reference is held, so a non-null pointer implies a module to work with.
int32_t ViECapturer::EnableDeflickering(bool enable) {
  CriticalSectionScoped cs(deliver_cs_.get());
  if (enable) {
    if (deflicker_frame_stats_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: deflickering already enabled", "EnableDeflickering");
      return -1;
    }
    if (IncImageProcRefCount() != 0) return -1;
    deflicker_frame_stats_.reset(new VideoProcessingModule::FrameStats());
  } else {
    if (!deflicker_frame_stats_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: deflickering not enabled", "EnableDeflickering");
      return -1;
    }
    DecImageProcRefCount();
    deflicker_frame_stats_.reset();
  }
  return 0;
}

// Follows the same pattern as deflickering, with its own statistics object, so the two stages can
// be on together without mixing their figures.
int32_t ViECapturer::EnableBrightnessAlarm(bool enable) {
  CriticalSectionScoped cs(deliver_cs_.get());
  if (enable) {
    if (brightness_frame_stats_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: BrightnessAlarm already enabled", "EnableBrightnessAlarm");
      return -1;
    }
    if (IncImageProcRefCount() != 0) return -1;
    brightness_frame_stats_.reset(new VideoProcessingModule::FrameStats());
  } else {
    if (!brightness_frame_stats_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: BrightnessAlarm not enabled", "EnableBrightnessAlarm");
      return -1;
    }
    DecImageProcRefCount();
    brightness_frame_stats_.reset();
  }
  return 0;
}

// One slot: a filter has to be removed with null before another can be set, and removing from an
// empty slot is an error as well.
int32_t ViECapturer::RegisterEffectFilter(ViEEffectFilter* effect_filter) {
  CriticalSectionScoped cs(deliver_cs_.get());
  if (effect_filter != nullptr && effect_filter_ != nullptr) {
    Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: effect filter already added for capture device %d",
               "RegisterEffectFilter", capture_id_);
    return -1;
  }
  if (effect_filter == nullptr && effect_filter_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: no effect filter added for capture device %d",
               "RegisterEffectFilter", capture_id_);
    return -1;
  }
  effect_filter_ = effect_filter;
  return 0;
}

// A failed Init leaves a partly built capturer, and deleting it is enough to undo that, because
// the destructor copes with a null module and with capturers that have no composer yet.
ViECapturer* ViECapturer::CreateViECapture(const Config* config, int capture_id, int engine_id,
                                           const char* device_unique_id_utf8, uint32_t name_length,
                                           ProcessThread* process_thread, Clock* clock) {
  ViECapturer* capturer = new ViECapturer(capture_id, engine_id, config, process_thread, clock);
  if (capturer->Init(device_unique_id_utf8, name_length) != 0) {
    delete capturer;
    return nullptr;
  }
  return capturer;
}

ViECapturer* ViECapturer::CreateViECapture(const Config* config, int capture_id, int engine_id,
                                           VideoCaptureModule* capture_module,
                                           ProcessThread* process_thread, Clock* clock) {
  ViECapturer* capturer = new ViECapturer(capture_id, engine_id, config, process_thread, clock);
  if (capturer->Init(capture_module) != 0) {
    delete capturer;
    return nullptr;
  }
  return capturer;
}

// Chooses the kind of source from the device name. Null and "External Push" both make an external
// module, but only the second is a push source, which Start leaves without a timer. Any name not
// listed here is taken as the id of a camera.
int32_t ViECapturer::Init(const char* device_unique_id_utf8, uint32_t name_length) {
  const int32_t module_id = (engine_id_ << 16) + capture_id_;
  // The name is cut at name_length or at its terminator, whichever comes first, so the caller's
  // buffer need not be terminated.
  std::string name = device_unique_id_utf8 ? std::string(device_unique_id_utf8, strnlen(device_unique_id_utf8, name_length)) : std::string();
  if (device_unique_id_utf8 == nullptr || name == "External Push") {
    capture_module_ = VideoCaptureFactory::Create(module_id, external_capture_module_);
    is_external_ = true;
    is_push_ = device_unique_id_utf8 != nullptr;
  } else if (name == "Screen Capture") {
    // Null without a display to capture: the capturer cannot be made then.
    screen_capturer_ = ScreenCapturer::Create(DesktopCaptureOptions::CreateDefault());
    if (!screen_capturer_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: no screen to capture", "Init");
      return -1;
    }
    cursor_monitor_ = MouseCursorMonitor::CreateForScreen(DesktopCaptureOptions::CreateDefault());
    // From here on the composer owns both objects. Without a cursor monitor the bare screen
    // capturer stays in use and the destructor deletes it directly.
    if (cursor_monitor_) composer_.reset(new DesktopAndCursorComposer(screen_capturer_, cursor_monitor_));
    capture_module_ = VideoCaptureFactory::Create(module_id, external_capture_module_);
    is_screen_ = true;
  } else if (name == "Window Capture") {
    // No cursor monitor yet: it belongs to a particular window, so SetWindowID makes it.
    window_capturer_ = WindowCapturer::Create(DesktopCaptureOptions::CreateDefault());
    if (!window_capturer_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s: no windows to capture", "Init");
      return -1;
    }
    capture_module_ = VideoCaptureFactory::Create(module_id, external_capture_module_);
    is_window_ = true;
  } else {
    capture_module_ = VideoCaptureFactory::Create(config_, module_id, name.c_str(), clock_);
  }
  if (capture_module_ == nullptr) return -1;
  return RegisterModule();
}

// Uses a module made by the caller. RegisterModule takes a reference of its own, which the
// destructor gives back.
int32_t ViECapturer::Init(VideoCaptureModule* capture_module) {
  if (capture_module == nullptr) return -1;
  capture_module_ = capture_module;
  return RegisterModule();
}

int32_t ViECapturer::RegisterModule() {
  // The reference comes before anything that can fail, so the destructor's Release is balanced
  // even when registration with the process thread returns an error.
  capture_module_->AddRef();
  capture_module_->RegisterCaptureDataCallback(*this);
  if (module_process_thread_ && module_process_thread_->RegisterModule(capture_module_) != 0) return -1;
  // The value -1 means not known. No real picture has that size, so the first one counts as a size
  // change and triggers the crop calculation.
  incoming_width_ = incoming_height_ = target_width_ = target_height_ = crop_width_ = crop_height_ = -1;
  return 0;
}

// Settles the format, starts the timer for sources that need one, then the desktop capturer, and
// the capture module last. The result is that of the module's StartCapture alone.
int32_t ViECapturer::Start(const CaptureCapability& capture_capability) {
  requested_capability_ = capture_capability;
  VideoCaptureCapability capability;
  if (CaptureCapabilityFixed()) {
    capability.width = capture_capability.width;
    capability.height = capture_capability.height;
    capability.maxFPS = capture_capability.maxFPS;
    capability.rawType = static_cast<RawVideoType>(capture_capability.rawType);
    capability.interlaced = capture_capability.interlaced;
  } else {
    int width = 0, height = 0, frame_rate = 0;
    GetBestFormat(&width, &height, &frame_rate);
    // Each value the consumers leave at zero gets its own default, so a best format with only a
    // frame rate of 15 yields 352x288 at 15.
    capability.width = width ? width : 352;
    capability.height = height ? height : 288;
    capability.maxFPS = frame_rate ? frame_rate : 30;
    capability.rawType = kVideoI420;
  }
  capability.codecType = kCaptureCodecRaw;

  int period = kTimedSourcePeriodMs;
  if (is_external_ && !is_screen_ && !is_window_ && config_ && config_->Context() &&
      config_->Context()->parameter_collection()) {
    int max_rate = 0;
    // The division drops the remainder: a maximum rate of 15 gives 1000 / 15 = 66 ms. A missing,
    // zero or negative rate keeps the 100 ms default.
    if (config_->Context()->parameter_collection()->GetInt("che.video.maxVideoFrameRate", &max_rate) && max_rate > 0)
      period = 1000 / max_rate;
  }
  // A push source needs no timer, since each picture it hands over sets the event itself. For a
  // desktop source the tick is what makes the thread ask for a picture at all.
  if ((is_external_ || is_screen_ || is_window_) && !is_push_) {
    timer_period_ms_ = period;
    capture_event_->StartTimer(true, static_cast<unsigned long>(period));
  }
  if (is_screen_ || is_window_) {
    CriticalSectionScoped cs(capture_cs_.get());
    DesktopCapturer* desktop = ActiveDesktopCapturer();
    if (desktop && !desktop_started_) {
      desktop->Start(this);  // once: a restart keeps the capturer's callback
      desktop_started_ = true;
    }
  }
  // Width and height share one register value, width in the upper half: 640x480 becomes
  // 0x028001E0. The mask keeps the height from spilling into the width.
  jtagLockedWriteRegister(120, (static_cast<unsigned>(capability.width) << 16) |
                                   (static_cast<unsigned>(capability.height) & 0xFFFF));
  jtagLockedWriteRegister(122, static_cast<unsigned>(capability.maxFPS));
  return capture_module_->StartCapture(capability);
}

// Also forgets the requested format, so a caller that wants to restart with it has to copy it
// beforehand. The desktop capturer is not stopped here; without timer ticks the thread no longer
// asks it for pictures.
int32_t ViECapturer::Stop() {
  requested_capability_ = CaptureCapability();
  if (timer_period_ms_ > 0) {
    capture_event_->StopTimer();
    timer_period_ms_ = 0;
  }
  return capture_module_->StopCapture();
}

bool ViECapturer::Started() { return capture_module_->CaptureStarted(); }

// A single zero leaves the request open: 640x480 with a rate of 0 does not count as fixed, and
// Start then ignores the given size too.
bool ViECapturer::CaptureCapabilityFixed() {
  return requested_capability_.width != 0 && requested_capability_.height != 0 &&
         requested_capability_.maxFPS != 0;
}

// Restarts the capture when the consumers' best format no longer matches the running one. A source
// that is stopped or was started with a fixed format is left alone.
void ViECapturer::FrameCallbackChanged() {
  if (!Started() || CaptureCapabilityFixed()) return;
  VideoCaptureCapability current;
  int have = capture_module_->CaptureSettings(current);
  int width = 0, height = 0, frame_rate = 0;
  GetBestFormat(&width, &height, &frame_rate);
  // An incomplete best format causes no restart. If the current settings cannot be read, have is
  // nonzero and the restart happens without a comparison.
  if (width != 0 && height != 0 && frame_rate != 0 &&
      (have != 0 || width != current.width || height != current.height || frame_rate != current.maxFPS ||
       current.codecType != kCaptureCodecRaw)) {
    // Copied because Stop clears the member that Start needs.
    CaptureCapability keep = requested_capability_;
    Stop();
    Start(keep);
  }
}

// Only the aspect of the target matters for the crop; nothing is scaled here. A side of zero or
// less switches cropping off.
int32_t ViECapturer::SetTargetWidthHeight(int width, int height) {
  CriticalSectionScoped cs(capture_cs_.get());
  target_width_ = width;
  target_height_ = height;
  UpdateCropFrameSize();
  return 0;
}

// Reports -1 for both sides until the first picture has passed through the thread. Null pointers
// leave the call without effect.
void ViECapturer::GetIncomingSize(int* width, int* height) {
  if (width == nullptr || height == nullptr) return;
  CriticalSectionScoped cs(capture_cs_.get());
  *width = incoming_width_;
  *height = incoming_height_;
}

// Both pointers must be valid, unlike in GetIncomingSize. A result of -1 means that pictures pass
// uncropped.
void ViECapturer::GetCropSize(int* width, int* height) {
  CriticalSectionScoped cs(capture_cs_.get());
  *width = crop_width_;
  *height = crop_height_;
}

// Finds the largest part of the incoming picture with the target's aspect, keeping one side whole
// and shortening the other. Callers hold capture_cs_.
void ViECapturer::UpdateCropFrameSize() {
  // A side of zero or less is no target at all (its aspect would divide by zero).
  if (target_width_ <= 0 || target_height_ <= 0 || incoming_width_ <= 0 || incoming_height_ <= 0) {
    crop_width_ = crop_height_ = -1;
    return;
  }
  crop_width_ = incoming_width_;
  crop_height_ = incoming_height_;
  const float target_aspect = static_cast<float>(target_width_) / target_height_;
  const float incoming_aspect = static_cast<float>(incoming_width_) / incoming_height_;
  if (target_aspect > incoming_aspect) {
    // The target is wider, so height is cut, to the nearest multiple of 4. For 640x480 towards
    // 1280x720: 640 / 1.778 = 360, a quarter of it is 90, and the crop is 640x360.
    crop_height_ = static_cast<int>(incoming_width_ / target_aspect * 0.25f + 0.5f) * 4;
  } else if (incoming_aspect > target_aspect) {
    // The target is narrower, so width is cut: 1280x720 towards 640x480 gives 1.333 * 720 = 960.
    // Rounding can also go up past the incoming side: 639x480 towards 133x100 gives 638.4 and thus
    // 640, which delivery treats as no crop.
    crop_width_ = static_cast<int>(target_aspect * incoming_height_ * 0.25f + 0.5f) * 4;
  }
}

int32_t ViECapturer::SetCaptureRotation(int rotation_degrees) {
  return capture_module_->SetCaptureRotation(rotation_degrees);
}
int32_t ViECapturer::SetRotateCapturedFrames(int rotation_degrees) {
  return capture_module_->SetCaptureRotation(rotation_degrees);
}
int32_t ViECapturer::SetCaptureDelay(int32_t delay_ms) { return capture_module_->SetCaptureDelay(delay_ms); }
int32_t ViECapturer::EnableCapturePreDecimator(bool enable) {
  if (!capture_module_) return -1;
  capture_module_->EnableCapturePreDecimator(enable);
  return 0;
}
const char* ViECapturer::CurrentDeviceName() const { return capture_module_->CurrentDeviceName(); }

// The composer goes first because it wraps the plain capturer and adds the cursor. Null means a
// camera or external source. Callers hold capture_cs_, since SetWindowID can swap in a composer.
DesktopCapturer* ViECapturer::ActiveDesktopCapturer() {
  if (composer_ && cursor_monitor_) return composer_.get();
  if (is_screen_) return screen_capturer_;
  if (is_window_) return window_capturer_;
  return nullptr;
}

// Holding capture_cs_ keeps the capture thread from taking a picture while the window and its
// cursor monitor change. Fails for sources other than a window and when the window cannot be
// selected.
int32_t ViECapturer::SetWindowID(WindowCapturer::WindowId window) {
  CriticalSectionScoped cs(capture_cs_.get());
  if (!window_capturer_) return -1;
  if (!window_capturer_->SelectWindow(window)) return -1;
  MouseCursorMonitor* monitor = MouseCursorMonitor::CreateForWindow(DesktopCaptureOptions::CreateDefault(), window);
  if (!monitor) return 0;  // the window is captured without its cursor
  if (composer_) {
    // One composer for the window capturer: a second one would own it too.
    composer_->ReplaceMouseCursorMonitor(monitor);
  } else {
    composer_.reset(new DesktopAndCursorComposer(window_capturer_, monitor));
    // Before Start this is not needed: Start picks the composer through ActiveDesktopCapturer and
    // starts it then.
    if (desktop_started_) composer_->Start(this);  // the capturer was started bare
  }
  cursor_monitor_ = monitor;
  return 0;
}

void ViECapturer::GetWindowSize(int* width, int* height) {
  if (width == nullptr || height == nullptr) return;
  CriticalSectionScoped cs(capture_cs_.get());
  if (window_capturer_) {
    *width = window_capturer_->GetFrameWidth();
    *height = window_capturer_->GetFrameHeight();
  }
  if (screen_capturer_) {
    *width = screen_capturer_->GetFrameWidth();
    *height = screen_capturer_->GetFrameHeight();
  }
}

void ViECapturer::RegisterCpuOveruseObserver(CpuOveruseObserver* observer) {
  overuse_detector_->SetObserver(observer);
}

// Accepts one observer at a time; a second one gets -1 until DeRegisterObserver is called.
int32_t ViECapturer::RegisterObserver(ViECaptureObserver* observer) {
  {
    CriticalSectionScoped cs(observer_cs_.get());
    if (observer_) {
      Trace::Add(kTraceError, kTraceVideo, capture_id_, "%s Observer already registered", "RegisterObserver");
      return -1;
    }
  }
  // The module is called without observer_cs_: its watchdog holds the module's
  // lock while it calls back into OnNoPictureAlarm, which takes observer_cs_.
  if (capture_module_->RegisterCaptureCallback(*this) != 0) return -1;
  capture_module_->EnableFrameRateCallback(true);
  capture_module_->EnableNoPictureAlarm(true);
  CriticalSectionScoped cs(observer_cs_.get());
  // Stored last, so alarms that the module raises during registration find a null observer and are
  // dropped.
  observer_ = observer;
  return 0;
}

// The module is silenced first, again without observer_cs_. Callbacks hold that lock while they
// call the observer, so clearing the pointer waits for one running on another thread.
int32_t ViECapturer::DeRegisterObserver() {
  capture_module_->EnableFrameRateCallback(false);
  capture_module_->EnableNoPictureAlarm(false);
  capture_module_->DeRegisterCaptureCallback();
  CriticalSectionScoped cs(observer_cs_.get());
  observer_ = nullptr;
  return 0;
}

bool ViECapturer::IsObserverRegistered() {
  CriticalSectionScoped cs(observer_cs_.get());
  return observer_ != nullptr;
}

// Called by the capture module with a new picture. Only the newest is kept: if the thread has not
// yet fetched the previous one, that one is replaced and never delivered.
void ViECapturer::OnIncomingCapturedFrame(const int32_t, I420VideoFrame& video_frame) {
  Trace::Add(kTraceStream, kTraceVideo, capture_id_, "%s(capture_id: %d)", "OnIncomingCapturedFrame", capture_id_);
  CriticalSectionScoped cs(capture_cs_.get());
  // The render time is moved back by the frame delay: a stamp of 1000 with a delay of 40 becomes
  // 960. External sources are stamped afresh at delivery.
  video_frame.set_render_time_ms(video_frame.render_time_ms() - FrameDelay());
  // The swap avoids a copy, but video_frame then holds the old buffer, which is why the size below
  // is read from captured_frame_.
  captured_frame_.SwapFrame(&video_frame);
  new_frame_pending_ = true;
  capture_event_->Set();
  overuse_detector_->FrameCaptured(captured_frame_.width(), captured_frame_.height());
}

void ViECapturer::OnCaptureDelayChanged(const int32_t, const int32_t delay) {
  Trace::Add(kTraceStream, kTraceVideo, capture_id_, "%s(capture_id: %d) delay %d", "OnCaptureDelayChanged",
             capture_id_, delay);
  SetFrameDelay(delay);
}

void ViECapturer::OnCaptureFrameRate(const int32_t, const uint32_t frame_rate) {
  Trace::Add(kTraceStream, kTraceVideo, capture_id_, "OnCaptureFrameRate %d", frame_rate);
  CriticalSectionScoped cs(observer_cs_.get());
  // Rates above what eight bits hold are reported as the most they hold, not cut.
  if (observer_) observer_->CaptureFrameRate(capture_id_, static_cast<unsigned char>(frame_rate > 255 ? 255 : frame_rate));
}

void ViECapturer::OnNoPictureAlarm(const int32_t id, const VideoCaptureAlarm alarm) {
  Trace::Add(kTraceStream, kTraceVideo, capture_id_, "OnNoPictureAlarm %d", alarm);
  CriticalSectionScoped cs(observer_cs_.get());
  if (observer_) observer_->NoPictureAlarm(id, alarm);
}

// Takes ownership of the frame and deletes it whether or not the conversion works. A null frame
// means there is no picture, and the earlier state stays as it is. The event is not set here,
// because the capture thread itself asked for the picture.
void ViECapturer::OnCaptureCompleted(DesktopFrame* frame) {
  CriticalSectionScoped cs(capture_cs_.get());
  if (frame == nullptr) return;
  const int w = frame->size().width(), h = frame->size().height();
  // The target follows the picture's own size, so when a size change recalculates the crop, both
  // aspects agree and nothing is cut away.
  target_width_ = w;
  target_height_ = h;
  // Chroma sides are rounded up to cover an odd last column or row: a width of 101 needs 51 chroma
  // samples.
  if (captured_frame_.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2) == 0) {
    // The rows are as far apart as the frame says: bottom-up when negative, and
    // not always a whole number of pixels, so the stride goes to the conversion
    // as it is rather than as a width.
    const int stride = frame->stride();
    // A row of w pixels takes 4 * w bytes, so a shorter stride would make rows overlap; 101 pixels
    // need at least 404. The 64-bit cast keeps abs defined for the smallest int.
    if (std::abs(static_cast<int64_t>(stride)) >= 4LL * w &&
        libyuv::ARGBToI420(frame->data(), stride, captured_frame_.buffer(kYPlane), captured_frame_.stride(kYPlane),
                           captured_frame_.buffer(kUPlane), captured_frame_.stride(kUPlane),
                           captured_frame_.buffer(kVPlane), captured_frame_.stride(kVPlane), w, h) == 0) {
      captured_frame_.set_render_time_ms(clock_->TimeInMilliseconds());
      new_frame_pending_ = true;
      overuse_detector_->FrameCaptured(w, h);
    }
  }
  delete frame;
}

bool ViECapturer::ViECaptureThreadFunction(void* obj) { return static_cast<ViECapturer*>(obj)->ViECaptureProcess(); }

// One pass of the capture thread. It returns true in every case, so ending the thread is left to
// SetNotAlive and Stop.
bool ViECapturer::ViECaptureProcess() {
  if (capture_event_->Wait(kThreadWaitTimeMs) != kEventSignaled) return true;
  {
    // Held through the whole delivery, so a stage cannot be switched off, and its module
    // destroyed, while the picture is being processed.
    CriticalSectionScoped deliver(deliver_cs_.get());
    if (SwapCapturedAndDeliverFrameIfAvailable()) DeliverI420Frame(&deliver_frame_);
  }
  // Done after deliver_cs_ is released and only when the level changed, so an observer is not
  // called again for each picture of a dark scene.
  if (current_brightness_level_ != reported_brightness_level_) {
    CriticalSectionScoped cs(observer_cs_.get());
    if (observer_) {
      observer_->BrightnessAlarm(capture_id_, current_brightness_level_);
      // Marked as reported only when someone was told; an observer registered later still learns
      // the current level.
      reported_brightness_level_ = current_brightness_level_;
    }
  }
  return true;
}

// Moves the pending picture into deliver_frame_ and returns true, or returns false when there is
// nothing to send. The caller holds deliver_cs_, which protects deliver_frame_.
bool ViECapturer::SwapCapturedAndDeliverFrameIfAvailable() {
  CriticalSectionScoped cs(capture_cs_.get());
  // A desktop source captures one picture now; it arrives through OnCaptureCompleted.
  if (DesktopCapturer* desktop = ActiveDesktopCapturer()) {
    const DesktopRegion full(DesktopRect::MakeWH(desktop->GetFrameWidth(), desktop->GetFrameHeight()));
    // This runs with capture_cs_ held, and OnCaptureCompleted takes the same lock, so the lock has
    // to allow re-entry by one thread. The pending flag is tested afterwards to pick up the new
    // picture in this same pass.
    desktop->Capture(full);
  }
  // Only pictures that arrived since the last delivery go out: for timed
  // sources the timer fires whether or not anything new was pushed.
  if (!new_frame_pending_) return false;
  new_frame_pending_ = false;
  if (is_external_) captured_frame_.set_render_time_ms(clock_->TimeInMilliseconds());
  if (captured_frame_.IsZeroSize()) return false;
  // The crop depends on the incoming size, so it is recalculated before the picture is compared
  // with it, not one picture later.
  if (captured_frame_.width() != incoming_width_ || captured_frame_.height() != incoming_height_) {
    incoming_width_ = captured_frame_.width();
    incoming_height_ = captured_frame_.height();
    UpdateCropFrameSize();
  }
  // Without a valid crop, with one that already fits, or with one larger than the picture, the
  // whole picture is swapped over without copying.
  if ((captured_frame_.width() == crop_width_ && captured_frame_.height() == crop_height_) || crop_width_ == -1 ||
      crop_height_ == -1 || captured_frame_.width() < crop_width_ || captured_frame_.height() < crop_height_) {
    deliver_frame_.SwapFrame(&captured_frame_);
  } else {
    FrameCropping(captured_frame_, &deliver_frame_, crop_width_, crop_height_);
  }
  // After a swap this frame holds the buffer of an earlier delivery; resetting its size keeps that
  // from passing as a new picture.
  captured_frame_.ResetSize();
  return true;
}

// Copies the middle of src plane by plane. For equal sizes it returns with dst untouched, so a
// caller has to handle that case itself, as the swap in the delivery path does.
void ViECapturer::FrameCropping(const I420VideoFrame& src, I420VideoFrame* dst, int crop_w, int crop_h) {
  if (src.width() == crop_w && src.height() == crop_h) return;
  // The luma stride is rounded up to a multiple of 16: a width of 360 gives 368, and 184 for
  // chroma, enough for its 180 samples.
  const int stride = (crop_w + 15) / 16 * 16;
  if (dst->CreateEmptyFrame(crop_w, crop_h, stride, stride / 2, stride / 2) != 0) return;
  const int src_w = src.width(), src_h = src.height();
  // Whole rows are skipped: an odd difference must not start mid-row.
  const uint8_t* y = src.buffer(kYPlane) + (src_w - crop_w) / 2 +
                     static_cast<int64_t>((src_h - crop_h) / 2) * src.stride(kYPlane);
  for (int r = 0; r < crop_h; ++r) memcpy(dst->buffer(kYPlane) + static_cast<int64_t>(r) * dst->stride(kYPlane), y + static_cast<int64_t>(r) * src.stride(kYPlane), crop_w);
  const int crop_cw = (crop_w + 1) / 2, crop_ch = (crop_h + 1) / 2;
  // Centred within the chroma plane: cutting 1280 to 960 leaves (640 - 480) / 2 = 80 columns on
  // the left, half of the 160 skipped in luma.
  const int col = ((src_w + 1) / 2 - crop_cw) / 2;
  // The chroma rows start where the luma rows do, halved: an odd luma start
  // falls into the chroma row that holds it.
  const int row = (src_h / 2 - crop_h / 2) / 2;
  for (PlaneType p : {kUPlane, kVPlane}) {
    const uint8_t* c = src.buffer(p) + col + static_cast<int64_t>(row) * src.stride(p);
    for (int r = 0; r < crop_ch; ++r)
      memcpy(dst->buffer(p) + static_cast<int64_t>(r) * dst->stride(p), c + static_cast<int64_t>(r) * src.stride(p), crop_cw);
  }
  // The plane copies carry pixels only, so time stamps, tag, rotation and texture id are taken
  // over separately.
  dst->set_timestamp(src.timestamp());
  dst->set_render_time_ms(src.render_time_ms());
  dst->set_frame_tag(src.frame_tag());
  dst->set_rotation(src.get_rotation());
  dst->texture_id = src.texture_id;
}

// Works on the picture in place, so each step sees the result of the one before: deflickering,
// denoising, brightness measurement, application hook, consumers. The caller holds deliver_cs_.
void ViECapturer::DeliverI420Frame(I420VideoFrame* frame) {
  if (deflicker_frame_stats_) {
    if (VideoProcessingModule::GetFrameStats(deflicker_frame_stats_.get(), *frame) == 0) {
      // The module needs no null test, because an enabled stage holds a reference to it. If the
      // statistics fail, the picture goes on without deflickering.
      image_proc_module_->Deflickering(frame, deflicker_frame_stats_.get());
    } else {
      Trace::Add(kTraceStream, kTraceVideo, capture_id_, "%s: could not get frame stats for captured frame",
                 "DeliverI420Frame");
    }
  }
  if (denoising_enabled_) image_proc_module_->Denoising(frame);
  if (brightness_frame_stats_ &&
      VideoProcessingModule::GetFrameStats(brightness_frame_stats_.get(), *frame) == 0) {
    // The detector's codes 1 and 2 are exchanged for the observer. Any other result, such as an
    // error, keeps the last known level.
    switch (image_proc_module_->BrightnessDetection(*frame, *brightness_frame_stats_)) {
      case 2: current_brightness_level_ = 1; break;  // bright
      case 1: current_brightness_level_ = 2; break;  // dark
      case 0: current_brightness_level_ = 0; break;
      default: break;
    }
  }
  {
    YuvProcessor& p = PreProcessor();
    // The lock stays held during the callback, so a slow one delays other capturers as well. The
    // callback gets writable planes, its changes reach the consumers, and its return value is
    // ignored.
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.callback) {
      const int64_t start = Clock::GetRealTimeClock()->TimeInMilliseconds();
      p.callback(p.context, frame->buffer(kYPlane), frame->buffer(kUPlane), frame->buffer(kVPlane),
                 frame->stride(kYPlane), frame->stride(kUPlane), frame->stride(kVPlane), frame->width(),
                 frame->height());
      jtagPrPProcessedOneFrame(static_cast<int>(Clock::GetRealTimeClock()->TimeInMilliseconds() - start));
    }
  }
  DeliverFrame(frame, -1, 0, nullptr);
}

}  // namespace TavixRTC
