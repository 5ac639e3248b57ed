// One video source (a camera module, an external source, the screen or a
// window) and the thread that hands its newest picture, cropped to the target
// aspect and through the pre-processor hook, to every frame consumer.
#pragma once

#include <atomic>
#include <memory>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/process_thread.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "video_engine/capture/camera/video_capture_defines.h"
#include "video_engine/capture/overuse_frame_detector.h"
#include "video_engine/capture/vie_frame_provider_base.h"
#include "video_engine/include/media_video_types.h"
#include "video_engine/processing/video_processing.h"
#include "video_engine/screen_capture/desktop_capturer.h"
#include "video_engine/screen_capture/desktop_and_cursor_composer.h"
#include "video_engine/screen_capture/mouse_cursor_monitor.h"
#include "video_engine/screen_capture/screen_capturer.h"
#include "video_engine/screen_capture/window_capturer.h"

namespace TavixRTC {

class Config;

typedef tavix::media::IVideoEngineTypes::CaptureCapability CaptureCapability;

class ViECaptureObserver {
 public:
  virtual void BrightnessAlarm(const int capture_id, const int brightness) = 0;
  virtual void CaptureFrameRate(const int capture_id, const unsigned char frame_rate) = 0;
  virtual void NoPictureAlarm(const int capture_id, const int alarm) = 0;

 protected:
  virtual ~ViECaptureObserver() {}
};

// An application image filter (kept for the API; not applied to frames).
class ViEEffectFilter {
 public:
  virtual int Transform(int size, unsigned char* frame_buffer, unsigned int time_stamp90KHz,
                        unsigned int width, unsigned int height) = 0;

 protected:
  virtual ~ViEEffectFilter() {}
};

class ViECapturer : public ViEFrameProviderBase,
                    public DesktopCapturer::Callback,
                    public VideoCaptureDataCallback,
                    public VideoCaptureFeedBack {
 public:
  // Null when the source cannot be made. |clock| (null: real time) stamps
  // external pictures.
  static ViECapturer* CreateViECapture(const Config* config, int capture_id, int engine_id,
                                       const char* device_unique_id_utf8, uint32_t name_length,
                                       ProcessThread* process_thread, Clock* clock = nullptr);
  static ViECapturer* CreateViECapture(const Config* config, int capture_id, int engine_id,
                                       VideoCaptureModule* capture_module,
                                       ProcessThread* process_thread, Clock* clock = nullptr);
  ~ViECapturer() override;

  int32_t Start(const CaptureCapability& capture_capability);
  int32_t Stop();
  bool Started();
  bool CaptureCapabilityFixed();
  void FrameCallbackChanged() override;

  int32_t SetTargetWidthHeight(int width, int height);
  void GetIncomingSize(int* width, int* height);
  int32_t SetCaptureRotation(int rotation_degrees);
  // The capture module takes degrees (0, 90, 180, 270; others are ignored).
  int32_t SetRotateCapturedFrames(int rotation_degrees);
  int32_t SetCaptureDelay(int32_t delay_ms);
  int32_t EnableCapturePreDecimator(bool enable);
  const char* CurrentDeviceName() const;
  // A window source captures |window| from now on, with its cursor.
  int32_t SetWindowID(WindowCapturer::WindowId window);
  // The size of the screen (or window) a desktop source captures; untouched
  // for other sources.
  void GetWindowSize(int* width, int* height);
  bool is_window() const { return is_window_; }
  void RegisterCpuOveruseObserver(CpuOveruseObserver* observer);
  // Optional image stages (off unless switched on).
  int32_t EnableDenoising(bool enable);
  int32_t EnableDeflickering(bool enable);
  int32_t EnableBrightnessAlarm(bool enable);
  int32_t RegisterEffectFilter(ViEEffectFilter* effect_filter);
  bool HasImageProcessingModuleForTesting() const { return image_proc_module_ != nullptr; }
  int32_t RegisterObserver(ViECaptureObserver* observer);
  int32_t DeRegisterObserver();
  bool IsObserverRegistered();

  // The external side for pushed sources (null for cameras).
  VideoCaptureExternal* external_capture_module() { return external_capture_module_; }
  bool is_external() const { return is_external_; }
  bool is_push() const { return is_push_; }
  // The period of the timer that drives timed sources (0 when none runs).
  int timer_period_ms() const { return timer_period_ms_; }

  // VideoCaptureDataCallback
  void OnIncomingCapturedFrame(const int32_t id, I420VideoFrame& video_frame) override;
  void OnCaptureDelayChanged(const int32_t id, const int32_t delay) override;
  // VideoCaptureFeedBack
  void OnCaptureFrameRate(const int32_t id, const uint32_t frame_rate) override;
  void OnNoPictureAlarm(const int32_t id, const VideoCaptureAlarm alarm) override;
  // DesktopCapturer::Callback
  SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override;

  // The centred crop of |src| to crop_w x crop_h (sides already even-safe).
  static void FrameCropping(const I420VideoFrame& src, I420VideoFrame* dst, int crop_w, int crop_h);
  void GetCropSize(int* width, int* height);

 private:
  ViECapturer(int capture_id, int engine_id, const Config* config, ProcessThread* process_thread,
              Clock* clock);
  int32_t Init(const char* device_unique_id_utf8, uint32_t name_length);
  int32_t Init(VideoCaptureModule* capture_module);
  int32_t RegisterModule();
  static bool ViECaptureThreadFunction(void* obj);
  bool ViECaptureProcess();
  bool SwapCapturedAndDeliverFrameIfAvailable();
  void DeliverI420Frame(I420VideoFrame* frame);
  void UpdateCropFrameSize();
  DesktopCapturer* ActiveDesktopCapturer();
  int32_t IncImageProcRefCount();
  int32_t DecImageProcRefCount();

  const Config* config_;
  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> capture_cs_;
  std::unique_ptr<CriticalSectionWrapper> deliver_cs_;
  std::unique_ptr<CriticalSectionWrapper> observer_cs_;
  VideoCaptureModule* capture_module_ = nullptr;
  VideoCaptureExternal* external_capture_module_ = nullptr;
  // The composer, once made, owns the desktop capturer and the cursor monitor.
  ScreenCapturer* screen_capturer_ = nullptr;
  WindowCapturer* window_capturer_ = nullptr;
  MouseCursorMonitor* cursor_monitor_ = nullptr;
  std::unique_ptr<DesktopAndCursorComposer> composer_;
  bool desktop_started_ = false;
  ProcessThread* module_process_thread_;
  const int capture_id_;
  bool is_external_ = false;
  bool is_screen_ = false;
  bool is_window_ = false;
  bool is_push_ = false;
  std::unique_ptr<ThreadWrapper> capture_thread_;
  std::unique_ptr<EventWrapper> capture_event_;
  std::unique_ptr<EventWrapper> deliver_event_;
  I420VideoFrame captured_frame_;
  I420VideoFrame deliver_frame_;
  // A picture arrived since the last delivery (timed sources deliver only new ones).
  bool new_frame_pending_ = false;
  int incoming_width_ = -1, incoming_height_ = -1;
  int target_width_ = -1, target_height_ = -1;
  int crop_width_ = -1, crop_height_ = -1;
  int timer_period_ms_ = 0;
  ViECaptureObserver* observer_ = nullptr;
  ViEEffectFilter* effect_filter_ = nullptr;
  VideoProcessingModule* image_proc_module_ = nullptr;
  int image_proc_module_ref_counter_ = 0;
  std::unique_ptr<VideoProcessingModule::FrameStats> deflicker_frame_stats_;
  std::unique_ptr<VideoProcessingModule::FrameStats> brightness_frame_stats_;
  bool denoising_enabled_ = false;
  int current_brightness_level_ = 0;
  int reported_brightness_level_ = 0;
  CaptureCapability requested_capability_;
  std::unique_ptr<OveruseFrameDetector> overuse_detector_;
};

}  // namespace TavixRTC

// The application's hook for every delivered picture; a null callback turns it off.
typedef int (*YuvProcessorCallback)(void* context, uint8_t* y, uint8_t* u, uint8_t* v, int stride_y,
                                    int stride_u, int stride_v, int width, int height);
extern "C" int registerVideoPreProcessor(YuvProcessorCallback callback, void* context);
