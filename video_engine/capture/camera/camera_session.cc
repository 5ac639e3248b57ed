/*
 * Runs an AVCaptureSession and hands each camera frame to the owner as one NV12 block. Public
 * calls only post work: onStart and onStop build and tear down the session on one process-wide
 * capture queue, which is also the queue given for sample buffers. session_lock_ guards the
 * session pointer, owner, device id and stop flag; it is not recursive, so methods copy what they
 * need and release it before calling helpers that lock again. capability_ is instead kept to the
 * capture queue. A runtime error becomes a stop followed by a start with the last capability.
 */
#include "video_engine/capture/camera/camera_session.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/notification_center.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace videocapturemodule {

using namespace platform;

namespace {
// Shared by all sessions in the process, so the session started last decides the value. Atomic
// because it is set on the capture queue and may be read from other threads.
std::atomic<int> g_capture_rotation{kCameraRotate90};
std::atomic<int> g_add_output_timeout_ms{1000};
}  // namespace

// ---- enumerator ----

int TavixDeviceInfoIosObjC::captureDeviceCount() {
  return static_cast<int>(AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo).size());
}

// With exactly one camera every index returns it, even -1 or 3; with several, an index out of
// range gives null. A loop over devices must therefore be bounded by captureDeviceCount, not by
// waiting for null or an empty name.
std::shared_ptr<AVCaptureDevice> TavixDeviceInfoIosObjC::captureDeviceForIndex(int index) {
  auto devices = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
  if (devices.empty()) return nullptr;
  if (devices.size() == 1) return devices[0];
  if (index < 0 || static_cast<size_t>(index) >= devices.size()) return nullptr;
  return devices[static_cast<size_t>(index)];
}

std::shared_ptr<AVCaptureDevice> TavixDeviceInfoIosObjC::captureDeviceForUniqueId(const std::string& uid) {
  for (auto& d : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo))
    if (d->uniqueID() == uid) return d;
  return nullptr;
}

std::string TavixDeviceInfoIosObjC::deviceNameForIndex(int index) {
  auto d = captureDeviceForIndex(index);
  return d ? d->localizedName() : std::string();
}

std::string TavixDeviceInfoIosObjC::deviceUniqueIdForIndex(int index) {
  auto d = captureDeviceForIndex(index);
  return d ? d->uniqueID() : std::string();
}

std::string TavixDeviceInfoIosObjC::deviceNameForUniqueId(const std::string& uid) {
  auto d = AVCaptureDevice::deviceWithUniqueID(uid);
  return d ? d->localizedName() : std::string();
}

void TavixDeviceInfoIosObjC::setCaptureRotation(int rotation) { g_capture_rotation.store(rotation); }
int TavixDeviceInfoIosObjC::getCaptureRotation() { return g_capture_rotation.load(); }

// An unknown orientation gives 90 degrees, the same value the stored rotation starts with.
int RotationCodeForOrientation(int orientation) {
  switch (orientation) {
    case AVCaptureVideoOrientationPortrait: return kCameraRotate0;
    case AVCaptureVideoOrientationPortraitUpsideDown: return kCameraRotate180;
    case AVCaptureVideoOrientationLandscapeRight: return kCameraRotate90;
    case AVCaptureVideoOrientationLandscapeLeft: return kCameraRotate270;
    default: return kCameraRotate90;
  }
}

// ---- session ----

std::shared_ptr<DispatchQueue> TavixVideoCaptureIosObjC::captureQueue() {
  // Guards the lazy creation, since the first calls may come from different threads. Every capture
  // object gets the same queue, so a slow start in one delays the work of the others.
  static std::mutex mutex;
  static std::shared_ptr<DispatchQueue>* queue = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  // Never destroyed: blocks may still run while the process exits.
  if (queue == nullptr) queue = new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>("com.Tavix.MyCaptureQueue"));
  return *queue;
}

TavixVideoCaptureIosObjC::TavixVideoCaptureIosObjC(VideoCaptureExternal* owner, int capture_id)
    : owner_(owner), capture_id_(capture_id) {
  // Defaults that hold until the first onStart replaces them.
  capability_.width = 640;
  capability_.height = 480;
  capability_.maxFPS = 30;
  capability_.rawType = kVideoUnknown;
  capability_.codecType = kCaptureCodecRaw;
}

std::shared_ptr<TavixVideoCaptureIosObjC> TavixVideoCaptureIosObjC::initWithOwner(
    VideoCaptureExternal* owner, int capture_id) {
  std::shared_ptr<TavixVideoCaptureIosObjC> self(new TavixVideoCaptureIosObjC(owner, capture_id));
  std::weak_ptr<TavixVideoCaptureIosObjC> weak = self;
  // The observer holds a weak pointer: a shared one would keep the object alive from inside the
  // notification center, and the destructor that removes the observer would never run.
  self->error_observer_ = NSNotificationCenter::defaultCenter().addObserver(
      AVCaptureSessionRuntimeErrorNotification, nullptr, [weak](const NSNotification&) {
        if (auto strong = weak.lock()) strong->onVideoError();
      });
  return self;
}

// Queued blocks hold a shared pointer to the object, so it cannot be destroyed while a start or
// stop is still pending.
TavixVideoCaptureIosObjC::~TavixVideoCaptureIosObjC() {
  NSNotificationCenter::defaultCenter().removeObserver(error_observer_);
}

// The frame callback keeps the same lock while it calls the owner, so once this returns no further
// frame reaches it and the owner may go away. It must not be called from inside IncomingFrame,
// which would lock the mutex twice on one thread.
void TavixVideoCaptureIosObjC::invalidOwner() {
  std::lock_guard<std::mutex> lock(session_lock_);
  owner_ = nullptr;
}

// Only stores the id; onStart reads it, so a running session keeps its camera until it is stopped
// and started again. True does not mean that the device exists.
bool TavixVideoCaptureIosObjC::setCaptureDeviceByUniqueId(const std::string& uid) {
  std::lock_guard<std::mutex> lock(session_lock_);
  capture_uid_ = uid;
  return true;
}

// True means the start was queued, not that it worked; the result of onStart is not passed back.
bool TavixVideoCaptureIosObjC::startCaptureWithCapability(const VideoCaptureCapability& capability) {
  // The capability travels with the block: the queue may still be busy with an
  // older start that reads its own copy.
  auto self = shared_from_this();
  captureQueue()->Async([self, capability] { self->onStart(capability); });
  return true;
}

bool TavixVideoCaptureIosObjC::stopCapture() {
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    // Set here rather than in onStop, so frames are dropped and errors ignored from this moment,
    // even while the queue is busy with earlier work. A later onStart clears it.
    is_stopping_ = true;
  }
  auto self = shared_from_this();
  captureQueue()->Async([self] { self->onStop(); });
  return true;
}

std::shared_ptr<AVCaptureSession> TavixVideoCaptureIosObjC::SessionForTesting() {
  std::lock_guard<std::mutex> lock(session_lock_);
  return capture_session_;
}

VideoCaptureCapability TavixVideoCaptureIosObjC::CapabilityForTesting() {
  VideoCaptureCapability out;
  // Read on the capture queue because capability_ is written there without session_lock_.
  captureQueue()->Sync([&] { out = capability_; });
  return out;
}

void TavixVideoCaptureIosObjC::SetAddOutputTimeoutMsForTesting(int ms) { g_add_output_timeout_ms.store(ms); }

// The copied pointer keeps the session alive after the lock is released, even if capture_session_
// is cleared meanwhile. The same pattern is used by the other helpers.
std::shared_ptr<AVCaptureVideoDataOutput> TavixVideoCaptureIosObjC::currentOutput() {
  std::shared_ptr<AVCaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session = capture_session_;
  }
  if (!session) return nullptr;
  for (auto& o : session->outputs())
    if (auto v = std::dynamic_pointer_cast<AVCaptureVideoDataOutput>(o)) return v;
  return nullptr;
}

void TavixVideoCaptureIosObjC::directOutputToSelf() {
  // The output gets only a weak pointer, so a running session does not keep this object alive.
  if (auto output = currentOutput()) output->setSampleBufferDelegate(weak_from_this(), captureQueue());
}

void TavixVideoCaptureIosObjC::directOutputToNil() {
  if (auto output = currentOutput()) output->setSampleBufferDelegate({}, captureQueue());
}

std::shared_ptr<AVCaptureDevice> TavixVideoCaptureIosObjC::firstInputDevice() {
  std::shared_ptr<AVCaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session = capture_session_;
  }
  if (!session) return nullptr;
  auto inputs = session->inputs();
  if (inputs.empty()) return nullptr;
  auto device_input = std::dynamic_pointer_cast<AVCaptureDeviceInput>(inputs[0]);
  return device_input ? device_input->device() : nullptr;
}

bool TavixVideoCaptureIosObjC::onStart(VideoCaptureCapability capability) {
  capability_ = capability;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    // A second start without a stop in between is refused; onStop has to clear the pointer first.
    if (capture_session_) {
      Trace::Add(kTraceError, kTraceVideoCapture, capture_id_,
                 "Assertion failed: last capture session is still running!");
      return false;
    }
  }
  auto session = AVCaptureSession::Make();
  if (!session) return false;
  auto output = std::make_shared<AVCaptureVideoDataOutput>();
  // Two planes, luma then interleaved chroma: the frame callback reads planes 0 and 1 and labels
  // the data NV12, so the two must change together.
  output->setVideoSettings(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  // A session busy elsewhere may refuse the output for a while; past the time
  // limit the start gives up instead of spinning on the capture queue forever.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(g_add_output_timeout_ms.load());
  // The output is tried before the clock is checked, so even a limit of 0 ms gives one attempt.
  while (!session->canAddOutput(output)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Trace::Add(kTraceError, kTraceVideoCapture, capture_id_,
                 "Capture session does not take the video output; start abandoned");
      return false;
    }
    std::this_thread::yield();
  }
  session->addOutput(output);
  std::string uid;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    // Published only once the output is accepted: an abandoned start leaves the pointer null and
    // does not block the next one. The helpers below find the session through this member, so it
    // has to be set before they run.
    capture_session_ = session;
    uid = capture_uid_;
  }
  // A camera that cannot be used is traced but does not end the start; the session stays in place
  // and needs a stop before the next start.
  if (!changeCaptureInputByUniqueId(uid))
    Trace::Add(kTraceError, kTraceVideoCapture, capture_id_, "Failed to change capturer");
  directOutputToSelf();
  startCaptureInBackgroundWithOutput(currentOutput());
  std::lock_guard<std::mutex> lock(session_lock_);
  // Cleared last, so frames that arrive while the session is still being set up are dropped by the
  // callback.
  is_stopping_ = false;
  return true;
}

bool TavixVideoCaptureIosObjC::changeCaptureInputByUniqueId(const std::string& uid) {
  if (TavixDeviceInfoIosObjC::captureDeviceCount() == 0) return false;
  auto device = TavixDeviceInfoIosObjC::captureDeviceForUniqueId(uid);
  if (!device) return false;
  std::shared_ptr<AVCaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session = capture_session_;
  }
  if (!session) return false;
  std::string error;
  // The new input is created before the old ones are removed, so an unknown id or a camera that
  // cannot be opened leaves the session as it was.
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(device, &error);
  if (!input) return false;
  for (auto& old : session->inputs()) session->removeInput(old);
  session->stopRunning();
  session->beginConfiguration();
  if (!session->canAddInput(input)) {
    // Each beginConfiguration needs its commit, on the failure path too.
    session->commitConfiguration();
    return false;
  }
  session->addInput(input);
  session->commitConfiguration();
  return true;
}

// Replaces capability_ with the size that will really be captured, one of three. A request for 800
// x 600 becomes 640 x 480 if the session takes that preset; 1280 x 720 falls through to 640 x 480
// and then to 352 x 288 when the larger presets are refused. A rate of 61 or more is rejected and
// leaves capability_ unchanged.
bool TavixVideoCaptureIosObjC::checkCapability(VideoCaptureCapability capability) {
  if (capability.maxFPS >= 61) {
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, capture_id_, "Bad max fps: %d", capability.maxFPS);
    return false;
  }
  std::shared_ptr<AVCaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session = capture_session_;
  }
  // Without a session nothing larger is possible, so the result is 352 x 288, which is not tested
  // itself.
  auto can = [&](const char* preset) { return session && session->canSetSessionPreset(preset); };
  if ((capability.width >= 1280 || capability.height >= 720) && can(AVCaptureSessionPreset1280x720)) {
    capability.width = 1280;
    capability.height = 720;
  } else if ((capability.width >= 640 || capability.height >= 480) && can(AVCaptureSessionPreset640x480)) {
    capability.width = 640;
    capability.height = 480;
  } else {
    capability.width = 352;
    capability.height = 288;
  }
  capability_ = capability;
  return true;
}

// More than a getter: it rounds capability_ first, so afterwards the size and the returned preset
// agree. If the rate is rejected it returns the smallest preset and the size stays as requested.
const char* TavixVideoCaptureIosObjC::getQualityString() {
  if (!checkCapability(capability_)) return AVCaptureSessionPreset352x288;
  const char* quality = AVCaptureSessionPreset352x288;
  if (capability_.width >= 1280 || capability_.height >= 720)
    quality = AVCaptureSessionPreset1280x720;
  else if (capability_.width >= 640 || capability_.height >= 480)
    quality = AVCaptureSessionPreset640x480;
  Trace::Add(kTraceStateInfo, kTraceVideoCapture, capture_id_,
             "Capturer: use capability %d x %d quality is %s\n", capability_.width,
             capability_.height, quality);
  return quality;
}

bool TavixVideoCaptureIosObjC::startCaptureInBackgroundWithOutput(
    const std::shared_ptr<AVCaptureVideoDataOutput>& output) {
  std::shared_ptr<AVCaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session = capture_session_;
  }
  if (!session) return false;
  session->beginConfiguration();
  session->setSessionPreset(getQualityString());
  if (auto device = firstInputDevice()) {
    auto ranges = device->activeFormat().videoSupportedFrameRateRanges;
    const AVFrameRateRange* chosen = ranges.empty() ? nullptr : &ranges[0];
    for (size_t i = 1; i < ranges.size(); ++i) {
      // Looks for the fastest range within the requested rate, starting from the first one. With
      // maxima of 15, 30 and 60 and a request of 30, it moves from 15 to 30 and passes over 60.
      if (ranges[i].maxFrameRate <= capability_.maxFPS && ranges[i].maxFrameRate >= chosen->maxFrameRate)
        chosen = &ranges[i];
    }
    // AVFoundation allows these device settings only under the configuration lock; if it is not
    // granted the camera keeps its current settings and capture still starts.
    if (chosen && device->lockForConfiguration()) {
      device->setActiveVideoMinFrameDuration(chosen->minFrameDuration);
      // The shortest duration serves as both limits, which pins the rate: a range topping out at
      // 30 fps gives a steady 1/30 s per frame.
      device->setActiveVideoMaxFrameDuration(chosen->minFrameDuration);
      if (device->isWhiteBalanceModeSupported(AVCaptureWhiteBalanceModeContinuousAutoWhiteBalance))
        device->setWhiteBalanceMode(AVCaptureWhiteBalanceModeContinuousAutoWhiteBalance);
      if (device->isFocusModeSupported(AVCaptureFocusModeContinuousAutoFocus))
        device->setFocusMode(AVCaptureFocusModeContinuousAutoFocus);
      device->unlockForConfiguration();
    }
  }
  if (output) {
    // The connection exists only once the output has a matching camera input, so the rotation is
    // read here, after the input was added.
    if (auto connection = output->connectionWithMediaType(AVMediaTypeVideo))
      TavixDeviceInfoIosObjC::setCaptureRotation(RotationCodeForOrientation(connection->videoOrientation()));
  }
  // Must come before startRunning, which AVFoundation does not allow between begin and commit.
  session->commitConfiguration();
  session->startRunning();
  return true;
}

bool TavixVideoCaptureIosObjC::onStop() {
  std::shared_ptr<AVCaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session = capture_session_;
  }
  if (!session) return false;
  // Detaches the delegate before the session is taken apart. Both helpers look the session up
  // through capture_session_, so the pointer is cleared only after they are done, and that in turn
  // lets the next onStart proceed.
  directOutputToNil();
  stopCaptureInBackground();
  std::lock_guard<std::mutex> lock(session_lock_);
  capture_session_ = nullptr;
  return true;
}

void TavixVideoCaptureIosObjC::stopCaptureInBackground() {
  std::shared_ptr<AVCaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    session = capture_session_;
  }
  if (!session) return;
  for (auto& in : session->inputs()) session->removeInput(in);
  for (auto& out : session->outputs()) session->removeOutput(out);
  session->stopRunning();
}

void TavixVideoCaptureIosObjC::onVideoError() {
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    // An error during a stop needs no restart. stopCapture sets the flag again below, so a burst
    // of errors leads to one restart until onStart clears it. The lock is released first because
    // stopCapture takes it.
    if (is_stopping_) return;
  }
  Trace::Add(kTraceError, kTraceVideoCapture, capture_id_, "Video capturer error received. Restart capturer ...");
  stopCapture();
  // The last capability is read on the queue, after the stop, where it is written.
  auto self = shared_from_this();
  captureQueue()->Async([self] { self->onStart(self->capability_); });
}

void TavixVideoCaptureIosObjC::captureOutput_didOutputSampleBuffer_fromConnection(
    AVCaptureOutput*, CMSampleBufferRef sample_buffer, AVCaptureConnection*) {
  // Held until the frame has been delivered, which is what lets invalidOwner wait for a frame in
  // progress. The owner should return quickly, as start and stop need the same lock.
  std::lock_guard<std::mutex> lock(session_lock_);
  if (is_stopping_ || !capture_session_) return;
  CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample_buffer);
  // The pixel addresses are valid only while the buffer is locked. Past this point there is no
  // early return, so the unlock at the end is always reached.
  if (image == nullptr || CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
    return;
  auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 0));
  const size_t s0 = CVPixelBufferGetBytesPerRowOfPlane(image, 0);
  const size_t h0 = CVPixelBufferGetHeightOfPlane(image, 0);
  size_t left = 0, right = 0, top = 0, bottom = 0;
  // Padding rows above and below the picture are part of the memory, so they have to be counted to
  // get the size of the block.
  CVPixelBufferGetExtendedPixels(image, &left, &right, &top, &bottom);
  const size_t s1 = CVPixelBufferGetBytesPerRowOfPlane(image, 1);
  const size_t h1 = CVPixelBufferGetHeightOfPlane(image, 1);
  VideoCaptureCapability capability;
  capability.width = static_cast<int32_t>(CVPixelBufferGetWidth(image));
  capability.height = static_cast<int32_t>(CVPixelBufferGetHeight(image));
  capability.maxFPS = capability_.maxFPS;
  capability.expectedCaptureDelay = 0;
  capability.rawType = kVideoNV12;
  capability.codecType = kCaptureCodecRaw;
  capability.interlaced = false;
  capability.src_stride_y = static_cast<int32_t>(s0);
  capability.src_stride_uv = static_cast<int32_t>(s1);
  // Luma rows including padding, so stride times rows is the luma share of the length below.
  capability.src_rows = static_cast<int32_t>(top + h0 + bottom);
  // Treats both planes as one block starting at the luma base; chroma has half the rows, so half
  // the padding. With strides of 640, 480 rows and 8 padding rows at the bottom, 640 * 488 + 640 *
  // 244 gives 468480 bytes.
  const size_t length = s0 * (bottom + top + h0) + s1 * (bottom / 2 + top / 2 + h1);
  if (owner_ && base) owner_->IncomingFrame(base, static_cast<int32_t>(length), capability, 0);
  CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
}

void TavixVideoCaptureIosObjC::captureOutput_didOutputMetadataObjects_fromConnection(
    AVCaptureOutput*, const std::vector<AVMetadataObject>& objects, AVCaptureConnection*) {
  std::lock_guard<std::mutex> lock(session_lock_);
  if (!capture_session_) return;
  // Looks up the device in place because firstInputDevice would take session_lock_ again.
  auto inputs = capture_session_->inputs();
  if (inputs.empty()) return;
  auto device_input = std::dynamic_pointer_cast<AVCaptureDeviceInput>(inputs[0]);
  auto device = device_input ? device_input->device() : nullptr;
  // The configuration lock is tried last, so no failed check can return with it held.
  if (!device || !device->isExposurePointOfInterestSupported() ||
      !device->isExposureModeSupported(AVCaptureExposureModeContinuousAutoExposure) ||
      !device->lockForConfiguration())
    return;
  // Exposes for the first face, or for the middle of the picture when there is none. Face bounds
  // and the point of interest both run from 0 to 1, so no scaling by the picture size is needed.
  CGPoint point{0.5, 0.5};
  for (auto& object : objects) {
    if (object.type == AVMetadataObjectTypeFace) {
      point = {CGRectGetMidX(object.bounds), CGRectGetMidY(object.bounds)};
      break;
    }
  }
  // The point goes first: setting it alone does not start a new exposure, the mode set after it
  // does.
  device->setExposurePointOfInterest(point);
  device->setExposureMode(AVCaptureExposureModeContinuousAutoExposure);
  device->unlockForConfiguration();
}

}  // namespace videocapturemodule
}  // namespace TavixRTC
