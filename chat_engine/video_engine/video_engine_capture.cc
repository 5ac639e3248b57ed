// Choosing and running the local video source, the rotation that travels with
// local frames, the raw-frame observer and the local preview.
#include <cstring>

#include "chat_engine/parameters/parameter_collection.h"
#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/media_globals.h"
#include "video_engine/render/external_render_factory.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout


namespace {

// Shared size of the name and id buffers that the lookups below hand to getCaptureDevice().
constexpr int kNameSize = 512;

// Gives each source kind that is not a place in the device list a fixed id, so that it can be
// stored and compared like a camera's id. A null result sends captureIdFromIndex() on to the
// device list. The loop in captureIndexFromDeviceId() compares a std::string with this result, so
// a kind added there needs a case here first.
const char* specialName(int kind) {
  switch (kind) {
    case kCaptureExternal:
      return "TavixCapExternalDevice";
    case kCaptureExternalPush:
      return "TavixCapExternalPushDevice";
    case kCaptureScreen:
      return "TavixCapScreenShare";
    case kCaptureWindow:
      return "TavixCapWindowShare";
    default:
      return nullptr;
  }
}

}  // namespace

// Returns a copy made under the lock, so the caller can go on using it while another thread
// changes the id.
std::string VideoEngine::captureDeviceId() {
  std::lock_guard<std::mutex> lock(deviceIdLock_);
  return captureDeviceId_;
}

// Takes deviceIdLock_ itself, despite the name. A caller that already held this non-recursive
// mutex would deadlock.
void VideoEngine::setCaptureDeviceIdLocked(const std::string& id) {
  std::lock_guard<std::mutex> lock(deviceIdLock_);
  captureDeviceId_ = id;
}

int VideoEngine::numberOfCaptureDevices() {
  // Without an input object the count is 0, so the search loops below simply do not run.
  return input_ != nullptr ? input_->NumberOfCaptureDevices() : 0;
}

int VideoEngine::refreshCaptureDeviceList() {
  return input_ != nullptr ? input_->RefreshCaptureList() : -1;
}

int VideoEngine::getCaptureDevice(int index, char* name, int nameSize, char* id, int idSize) {
  // Negative sizes have to be refused before the casts, which would turn them into huge unsigned
  // lengths.
  if (input_ == nullptr || index < 0 || nameSize < 0 || idSize < 0) return -1;
  return input_->GetDeviceName(static_cast<uint32_t>(index), name, static_cast<uint32_t>(nameSize),
                               id, static_cast<uint32_t>(idSize));
}

std::string VideoEngine::captureIdFromIndex(int index) {
  // The argument is either a kind code or a place in the device list. Kind codes are settled first
  // because the list has no entry for them.
  if (const char* name = specialName(index)) return name;
  if (index < 0) return kCaptureInvalidId;
  char name[kNameSize] = {};
  char id[kNameSize] = {};
  if (getCaptureDevice(index, name, kNameSize, id, kNameSize) != 0) {
    VE_TRACE(kTraceError, "%s: failed to get device id for device %d", index);
    return kCaptureInvalidId;
  }
  return id;
}

// Reverses captureIdFromIndex(): first the fixed names, then the running source, then a walk
// through the device list.
int VideoEngine::captureIndexFromDeviceId(const std::string& id) {
  for (int kind : {kCaptureExternal, kCaptureExternalPush, kCaptureScreen, kCaptureWindow}) {
    if (id == specialName(kind)) return kind;
  }
  // For the running source the kind noted at its start is the answer, so a device list that has
  // changed order since then does not give it another index.
  if (capturing_ && id == captureDeviceId() && captureKind_ != -1) return captureKind_;
  const int count = numberOfCaptureDevices();
  for (int i = 0; i < count; ++i) {
    char name[kNameSize] = {};
    char unique[kNameSize] = {};
    if (getCaptureDevice(i, name, kNameSize, unique, kNameSize) == 0 && id == unique) return i;
  }
  VE_TRACE(kTraceError, "%s: failed to get device index for device %s", id.c_str());
  return -1;
}

// Cannot report a miss: a null, empty or unknown id gives 0, the first device, where
// captureIndexFromDeviceId() would answer -1.
int VideoEngine::findCaptureIndexByCaptureId(const char* id) {
  if (id == nullptr || id[0] == '\0') return 0;
  const int count = numberOfCaptureDevices();
  for (int i = 0; i < count; ++i) {
    char name[kNameSize] = {};
    char unique[kNameSize] = {};
    if (getCaptureDevice(i, name, kNameSize, unique, kNameSize) == 0 && strcmp(id, unique) == 0)
      return i;
  }
  return 0;
}

// On false, |id| keeps what the caller had in it.
bool VideoEngine::getCaptureDeviceId(std::string& id) {
  const std::string current = captureDeviceId();
  if (current == kCaptureInvalidId) return false;
  id = current;
  return true;
}

int VideoEngine::getCaptureDeviceId(char* id, int size) {
  std::string current;
  if (id == nullptr || size <= 0 || !getCaptureDeviceId(current)) return -1;
  // |size| counts the terminating zero. A longer id is cut to fit, and the call still answers 0.
  snprintf(id, static_cast<size_t>(size), "%s", current.c_str());
  return 0;
}

int VideoEngine::setCameraParameter(std::string&, std::string&) {
  VE_TRACE(kTraceError, "enter %s");
  Trace::Add(kTraceError, kTraceVideo, traceId_, "should not go to there");
  return 0;
}

int VideoEngine::getCameraParameter(std::string&, std::string&) {
  VE_TRACE(kTraceError, "enter %s");
  Trace::Add(kTraceError, kTraceVideo, traceId_, "should not go to there");
  return 0;
}

// While idle this only stores the id for the next startCapture() to read. While capturing it swaps
// the source by a full stop and start, unless the id is the one already in use.
int VideoEngine::setCaptureDevice(int index) {
  VE_TRACE(kTraceApiCall, "%s: index=%d", index);
  const std::string id = captureIdFromIndex(index);
  if (id == kCaptureInvalidId) return -1;
  if (capturing_) {
    if (id == captureDeviceId()) return 0;
    // The order matters. The preview is found through captureId_, which stopCapture() resets to
    // -1, so it stops first. The new id is stored after stopCapture(), which puts the saved id
    // back when a shared screen or window ends, and before startCapture(), which reads it.
    stopLocalRender();
    stopCapture();
    setCaptureDeviceIdLocked(id);
    startCapture(nullptr);
    writeParameter("che.video.local.camera_id", id);
    doStartLocalRender();
  } else {
    setCaptureDeviceIdLocked(id);
    writeParameter("che.video.local.camera_id", id);
  }
  return 0;
}

int VideoEngine::setCaptureDevice(const char* id) {
  VE_TRACE(kTraceApiCall, "%s: deviceId=%s", id != nullptr ? id : "");
  return setCaptureDevice(findCaptureIndexByCaptureId(id));
}

// Fits a shared picture into 1280 on its longer side, keeps its proportions and derives the
// bitrate from the result. For 1366x768 the scale is about 0.937, so the height becomes 719 and
// then 716; 1280 * 716 / 230400 is 3 in whole numbers, which gives 900000. For 1920x1080 the
// result is 1280x720, a factor of 4 and 1200000.
void VideoEngine::chooseSharingSize(int& width, int& height, int& bitrate) {
  const int longer = width > height ? width : height;
  if (longer > 1280) {
    const float scale = 1280.0f / static_cast<float>(longer);
    if (width >= height) {
      height = static_cast<int>(static_cast<float>(height) * scale);
      width = 1280;
    } else {
      width = static_cast<int>(static_cast<float>(width) * scale);
      height = 1280;
    }
  }
  // Clearing the two lowest bits rounds each side down to a multiple of 4.
  width &= ~3;
  height &= ~3;
  bitrate = (width * height / 230400) * 300000;
}

void VideoEngine::setCapturerTarget(IVideoCapturer* capturer, int width, int height) {
  if (capturer == nullptr) return;
  // With pre-rotation on, the capturer is given a landscape target whatever way round the sizes
  // come: 360x640 is passed as 640x360.
  if (preRotation_) {
    capturer->SetTargetWidthHeight(std::max(width, height), std::min(width, height));
  } else {
    capturer->SetTargetWidthHeight(width, height);
  }
}

// Creates the capture device of |kind| into captureId_; 0, or the result
// startCapture answers.
int VideoEngine::startCaptureDevice(int kind) {
  int id = -1;
  int result = 0;
  // This setting wins over |kind|: even a camera or screen request then gets an external push
  // device.
  if (readBool("che.video.enable_external_texture_input")) {
    VE_TRACE(kTraceWarning, "%s: Using External device for capture");
    result = input_->CreateExternalCaptureDevice(id, true);
    if (result != 0) {
      OnStatus(2, 5);
      VE_TRACE(kTraceError, "%s: CreateCaptureDevice (%d) failed", kind);
      return -1;
    }
  } else if (kind == kCaptureScreen) {
    if (input_->CreateScreenCaptureDevice(id) != 0) {
      OnStatus(2, 5);
      VE_TRACE(kTraceError, "%s: CreateScreenCaptureDevice (%d) failed", kind);
      return -1;
    }
  } else if (kind == kCaptureExternalPush || kind == kCaptureExternal) {
    // Both external kinds share one call; the flag alone tells the pushed one from the other.
    if (input_->CreateExternalCaptureDevice(id, kind == kCaptureExternalPush) != 0) {
      OnStatus(2, 5);
      VE_TRACE(kTraceError, "%s: CreateCaptureDevice (%d) failed", kind);
      return -1;
    }
  } else if (kind == kCaptureWindow) {
    if (input_->CreateWindowCaptureDevice(id, windowId_) != 0) {
      OnStatus(2, 5);
      VE_TRACE(kTraceError, "%s: CreateWindowCaptureDevice (%d) failed", kind);
      return -1;
    }
  } else {
    if (numberOfCaptureDevices() <= 0) {
      OnStatus(2, 6);
      VE_TRACE(kTraceError, "%s: no video capture devices found on this device");
      return -1;
    }
    char name[512] = {};
    char unique[1024] = {};
    // In this branch |kind| is a place in the device list, and the device is opened by the unique
    // id found there.
    getCaptureDevice(kind, name, sizeof(name), unique, sizeof(unique));
    result = input_->CreateCaptureDevice(unique, static_cast<uint32_t>(sizeof(unique)), id);
    // A device that exists but cannot be opened gets its own result, which startCapture() passes
    // on unchanged so that callers can tell it from the general -1.
    if (result == kViECaptureDeviceNotAccessible) {
      OnStatus(2, 7);
      return -1501;
    }
    if (result != 0) {
      OnStatus(2, 8);
      VE_TRACE(kTraceError, "%s: CreateCaptureDevice (%d : %s) failed", kind, unique);
      return -1;
    }
  }
  // Stored only after creation has succeeded, so a failed attempt does not disturb the previous
  // value.
  captureId_ = id;
  return 0;
}

// Steps that make the new capturer deliver to the engine; -1 on failure.
int VideoEngine::configureCapturer(int kind, CaptureCapability* capability) {
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Enable camera ...");
  IVideoCapturer* capturer = input_->Capturer(captureId_);
  if (capturer == nullptr) {
    OnStatus(2, 9);
    VE_TRACE(kTraceError, "%s: Capture device %d doesn't exist", captureId_.load());
    return -1;
  }
  // The engine registers before Start(), so it is already listening when the first frame comes.
  // The later failure exits in this method take the callback off again.
  if (capturer->RegisterFrameCallback(0, this) != 0) {
    OnStatus(2, 0xa);
    VE_TRACE(kTraceError, "%s: Capture device RegisterFrameCallback failed");
    return -1;
  }
  // A shared screen or window dictates the send size and maximum bitrate, overwriting the
  // configured ones. stopCapture() brings those back from the saved* fields filled by
  // startDesktopCapture().
  if (sharingKind(kind)) {
    int width = sendWidth_, height = sendHeight_;
    capturer->GetWindowSize(&width, &height);
    // A picture this small cannot be encoded: the start fails and the device goes.
    if (width < 64 || height < 64) {
      OnStatus(2, 5);
      VE_TRACE(kTraceError, "%s: shared window %d x %d is too small", width, height);
      capturer->DeregisterFrameCallback(this);
      return -1;
    }
    int bitrate = maxBitrate_;
    chooseSharingSize(width, height, bitrate);
    sendWidth_ = width;
    sendHeight_ = height;
    maxBitrate_ = bitrate;
  }
  // Codec and bitrate are set after the sharing branch because that branch may just have replaced
  // the values they read.
  setCodec(codecIndex_, static_cast<unsigned short>(sendWidth_.load()),
           static_cast<unsigned short>(sendHeight_.load()));
  setMaxVideoBitrate(static_cast<unsigned>(maxBitrate_));
  // For a shared source the kind code itself serves as the codec's application mode; other sources
  // use the process-wide mode.
  sendVcm_->SetCodecApplicationMode(sharingKind(kind) ? kind : gApplicationMode.load());
  if (cropping_) setCapturerTarget(capturer, sendWidth_, sendHeight_);
  capturer->EnableCapturePreDecimator(true);
  if (kind == kCaptureExternal) {
    // The cast gives null when parameters() is some other implementation; the rotation then stays
    // as it was.
    auto* store = dynamic_cast<CheParameterCollection*>(parameters());
    if (store != nullptr && store->videoState().values[0] != 0) captureRotation_ = 270;
  } else {
    int degrees = 0;
    if (input_->GetOrientation(captureDeviceId().c_str(), degrees) == 0) {
      captureRotation_ = 0;
    } else {
      VE_TRACE(kTraceError, "%s: GetOrientation %d failed", kind);
    }
  }
  capturer->SetCaptureRotation(captureRotation_);

  CaptureCapability wanted;
  if (capability != nullptr) {
    wanted = *capability;
  } else {
    // Picks one of three capture formats by the area to be sent. 1280x720 is exactly 921600
    // pixels, not above it, so it asks for 1280x720; 960x540 has 518400 and asks for the same;
    // 640x360 has 230400 and asks for 640x480.
    const int pixels = sendWidth_ * sendHeight_;
    if (pixels > 921600) {
      wanted.width = 1920;
      wanted.height = 1080;
    } else if (pixels > 307200) {
      wanted.width = 1280;
      wanted.height = 720;
    } else {
      wanted.width = 640;
      wanted.height = 480;
    }
    wanted.maxFPS = frameRate_;
    wanted.rawType = 99;
    wanted.codecType = 0;
    wanted.interlaced = false;
  }
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Wanted %dx%d @%d fps", wanted.width,
             wanted.height, wanted.maxFPS);
  if (capturer->Start(wanted) != 0) {
    OnStatus(2, 0xb);
    VE_TRACE(kTraceError, "%s: Capture device start failed");
    capturer->DeregisterFrameCallback(this);
    return -1;
  }
  return 0;
}

// Settles the kind, passes the gates, creates and configures the device, then records the new
// state, resets the sending side and starts the preview. A result of 0 does not prove that capture
// runs: it is also the answer when local capture is disabled, in audience mode and when capture
// was already on. capturing_ tells these apart.
int VideoEngine::startCapture(CaptureCapability* capability) {
  int kind = captureIndexFromDeviceId(captureDeviceId());
  // An id that matches nothing falls back to the first device in the list.
  if (kind == -1) kind = 0;
  if (!localCaptureEnabled_) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "Enable local video capture first!");
    return 0;
  }
  // A registered external source overrides the chosen device, whatever its kind.
  const bool externalSource = users_->HasExternalSource();
  if (externalSource) {
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Use external video source");
    if (kind != kCaptureExternalPush) {
      Trace::Add(kTraceError, kTraceVideo, traceId_, "Assert external camera failed! Force using 1025");
    }
    kind = kCaptureExternalPush;
  }
  int enabled = 0;
  // The record comes with the directory's lock held, so it is read briefly and the lock is
  // returned only when a record was handed out.
  if (VideoUser* local = users_->Lock(0, true)) {
    enabled = local->enabled;
    users_->Unlock();
  }
  VE_TRACE(kTraceStateInfo, "%s: device? %d init? %d local enabled? %d capturing? %d rendering? %d",
           kind, initialised_ ? 1 : 0, enabled, capturing_ ? 1 : 0, localRendering_ ? 1 : 0);
  if (!initialised_) {
    VE_NOT_INIT();
    return -1;
  }
  if (readBool("che.audienceMode")) {
    VE_TRACE(kTraceStateInfo, "%s: Receive Only Mode, capture turned off.");
    OnStatus(2, 3);
    return 0;
  }
  // Has to come before the device is created: a second device would overwrite captureId_, and the
  // running one could no longer be stopped through it.
  if (capturing_) {
    OnStatus(2, 4);
    return 0;
  }
  const int created = startCaptureDevice(kind);
  if (created != 0) return created;
  // For an external source the device is only created. The frame callback, codec set-up, rotation
  // and Start() are all part of configureCapturer(), which is skipped.
  if (!externalSource && configureCapturer(kind, capability) != 0) {
    // A device whose set-up failed does not stay behind.
    input_->DestroyCaptureDevice(captureId_);
    // -1 is the mark for no device, which doStartLocalRender() checks.
    captureId_ = -1;
    return -1;
  }

  {
    std::lock_guard<std::mutex> lock(rotationLock_);
    // GetVideoSourceRotation() refreshes its cache only when the bar orientation changes, yet the
    // cached value also depends on the kind and on captureRotation_. Without this reset a new
    // source would inherit the previous one's rotation.
    cachedBarOrientation_ = -1;
  }
  gVideoBandwidthEst = -1;
  // The kind in use may differ from the stored id, through the fallback to 0 or the forced push
  // kind, so the id is rewritten from the kind.
  setCaptureDeviceIdLocked(captureIdFromIndex(kind));
  captureKind_ = kind;
  externalSourceCapture_ = externalSource;
  writeParameter("che.video.local.camera_id", captureDeviceId());
  VE_TRACE(kTraceStateInfo, "%s: startCapture success");
  // Set only once the device is created and configured, so the failure exits above leave it false.
  capturing_ = true;

  CheckEncoderResolution();
  resetBcManager();
  bcManager_->SetFecMode(fecMode_);
  singleStream_ = true;
  bcManager_->SetCodingScheme(static_cast<CodingScheme>(0));
  if (customMode()) {
    if (manyParties_) dualStream_ = true;
    rtpRtcp_->SetPacedSenderStatus(false);
    // In custom mode the supported maximum, if set, goes to setMaxVideoBitrate(); otherwise it
    // goes to the paced sender, provided the packer has one.
    if (maxBitrateSupported_ > 0) setMaxVideoBitrate(static_cast<unsigned>(maxBitrateSupported_));
  } else {
    rtpRtcp_->SetPacedSenderStatus(false);
    if (maxBitrateSupported_ > 0 && packer_->paced_sender() != nullptr) {
      packer_->paced_sender()->UpdateBitrate(maxBitrateSupported_, 0, 0);
    }
  }
  lowQualitySinceMs_ = -1;
  bandwidthLevel_ = 1;
  EnableLowBitRateStream(dualStream_);
  // Receivers can decode a key frame without any earlier frame, so they can pick up the new source
  // at once.
  RequestEncodeKeyFrame();
  sendVcm_->SetListener(this);
  unpacker_->RegisterAllBackChannelManager();
  // The preview's result is not passed on: capture counts as started even when the preview could
  // not be shown.
  startLocalRender();
  return 0;
}

// Ends the device and returns the sending side to its idle state. It leaves the preview alone, so
// callers run stopLocalRender() before it. Stopping when nothing is captured is reported as a
// status but answers 0.
int VideoEngine::stopCapture() {
  if (!initialised_) {
    VE_NOT_INIT();
    return -1;
  }
  if (!capturing_) {
    OnStatus(2, 0xc);
    VE_TRACE(kTraceWarning, "%s: VideoEngine haven't startCapture");
    return 0;
  }
  IVideoCapturer* capturer = input_->Capturer(captureId_);
  if (capturer == nullptr) {
    OnStatus(2, 0xd);
    VE_TRACE(kTraceError, "%s: Capture device %d doesn't exist", captureId_.load());
    return -1;
  }
  capturer->DeregisterFrameCallback(this);
  // A failed stop is only reported. The device is still destroyed and the state cleared, so a
  // later start is not refused as already capturing.
  if (capturer->Stop() != 0) {
    OnStatus(2, 0xe);
    VE_TRACE(kTraceWarning, "%s: Capture device stop failed");
  }
  input_->DestroyCaptureDevice(captureId_);
  captureId_ = -1;
  externalSourceCapture_ = false;
  VE_TRACE(kTraceStateInfo, "%s: stopCapture success");
  capturing_ = false;
  // Sharing borrowed the device id, send size and maximum bitrate, so they are handed back here.
  // The test uses the kind noted at the start of capture; for other sources the current values
  // stay.
  if (sharingKind(captureKind_)) {
    windowId_ = 0;
    setCaptureDeviceIdLocked(savedDeviceId_);
    sendWidth_ = savedSendWidth_;
    sendHeight_ = savedSendHeight_;
    maxBitrate_ = savedMaxBitrate_;
  }
  rtpRtcp_->SetPacedSenderStatus(false);
  resetBcManager();
  return 0;
}

// Saves the settings that sharing will overwrite, then switches to the screen or window source.
// The saving must come first, because setCaptureDevice() may restart capture at once and replace
// the size and bitrate.
int VideoEngine::startDesktopCapture(bool window) {
  savedDeviceId_ = captureDeviceId();
  capturingBeforeDesktop_ = isCapturing();
  savedSendWidth_ = sendWidth_;
  savedSendHeight_ = sendHeight_;
  savedMaxBitrate_ = maxBitrate_;
  // Adding 1 selects the window kind, which works only as long as kCaptureWindow directly follows
  // kCaptureScreen.
  const int result = setCaptureDevice(kCaptureScreen + (window ? 1 : 0));
  // If a source was running, setCaptureDevice() has already restarted capture on the shared one.
  // If not, it only stored the id, and the start has to be made here.
  if (isCapturing()) return result;
  return startCapture(nullptr);
}

// Returns to the situation before sharing: a source that was running is selected again through
// setCaptureDevice(), otherwise capture simply stops.
int VideoEngine::stopDesktopCapture() {
  if (capturingBeforeDesktop_) {
    sendWidth_ = savedSendWidth_;
    sendHeight_ = savedSendHeight_;
    maxBitrate_ = savedMaxBitrate_;
    return setCaptureDevice(findCaptureIndexByCaptureId(savedDeviceId_.c_str()));
  }
  return stopCapture();
}

int VideoEngine::setCaptureRotation(int rotation) {
  VE_TRACE(kTraceApiCall, "%s: %d", rotation);
  // Only stored here. GetVideoSourceRotation() reads it on its next call, and only while
  // che.video.customRotation is on.
  captureRotateSetting_ = rotation;
  return 0;
}

int VideoEngine::EnableLocalVideoCapture(bool on) {
  VE_TRACE(kTraceApiCall, "%s: enable=%d", on ? 1 : 0);
  // The flag is set before startCapture(), which does nothing but log while it is false.
  localCaptureEnabled_ = on;
  if (on) {
    OnStatus(2, 1);
    startCapture(nullptr);
  } else {
    OnStatus(2, 2);
    stopLocalRender();
    stopCapture();
  }
  return 0;
}

int VideoEngine::enableLocalVideoRender(bool on) {
  VE_TRACE(kTraceApiCall, "%s: enable=%d", on ? 1 : 0);
  // Set first because doStartLocalRender() tests it. It also lasts beyond this call: a later
  // startCapture() shows a preview only while it is true.
  localRenderEnabled_ = on;
  if (on) {
    doStartLocalRender();
  } else {
    stopLocalRender();
  }
  return 0;
}

// Records the choice and reports a status; capture and preview keep running either way.
int VideoEngine::enableLocalVideoSend(bool on) {
  VE_TRACE(kTraceApiCall, "%s: enable=%d", on ? 1 : 0);
  localSendEnabled_ = on;
  OnStatus(1, on ? 0xb : 0xc);
  return 0;
}

// Marks the local user's record, then acts only if capture is not yet in the wanted state, so
// repeating a call neither restarts nor stops anything.
int VideoEngine::EnableLocalVideo(bool on) {
  if (VideoUser* local = users_->Lock(0, true)) {
    local->enabled = on ? 1 : 0;
    users_->Unlock();
  }
  VE_TRACE(kTraceApiCall, "%s: enable=%d capturing=%d", on ? 1 : 0, capturing_ ? 1 : 0);
  if (on && !capturing_) {
    startCapture(nullptr);
    // startCapture() has normally shown the preview already. This call then finds it running and
    // answers 0 without adding a second stream.
    return doStartLocalRender();
  }
  if (!on && capturing_) {
    stopLocalRender();
    return stopCapture();
  }
  return 0;
}

// Restarts the preview so that it follows the current capture id. With external texture input
// there is no local preview, and 0 is returned.
int VideoEngine::startLocalRender() {
  if (readBool("che.video.enable_external_texture_input")) return 0;
  stopLocalRender();
  return doStartLocalRender();
}

// Connects the running capturer to a renderer on the local user's view. Cases where no preview is
// wanted answer 0, real failures -1, and each failure past the first render step undoes the steps
// already taken.
int VideoEngine::doStartLocalRender() {
  if (!localRenderEnabled_) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "Enable local renderer first!");
    return 0;
  }
  if (!initialised_) {
    VE_NOT_INIT();
    return -1;
  }
  if (localRendering_) {
    OnStatus(1, 3);
    VE_TRACE(kTraceWarning, "%s: Local renderer is rendering");
    return 0;
  }
  VE_TRACE(kTraceStateInfo, "%s: init? %d capture id %d device %d capturing? %d rendering? %d",
           initialised_ ? 1 : 0, captureId_.load(), captureKind_.load(), capturing_ ? 1 : 0,
           localRendering_ ? 1 : 0);
  if (readBool("che.audienceMode")) {
    OnStatus(1, 4);
    VE_TRACE(kTraceStateInfo, "%s: Receive Only Mode, local renderer turned off.");
    return 0;
  }
  if (captureId_ == -1) {
    OnStatus(1, 5);
    VE_TRACE(kTraceError, "%s: Capture haven't started");
    return -1;
  }
  // Nothing is created here: an absent user gives null without the lock, so that exit must not
  // call Unlock().
  VideoUser* local = users_->Lock(0, false);
  if (local == nullptr) {
    VE_TRACE(kTraceError, "%s: cannot find participant %u", 0u);
    return -1;
  }
  // View and mode are copied while the lock is held, so the slower render set-up below can run
  // after it has been returned.
  void* view = local->view;
  const int mode = local->renderMode;
  local->rendererView = view;
  users_->Unlock();
  if (view == nullptr) {
    // A missing view is no error when an external render factory is present.
    if (getExternalVideoRenderFactory() != nullptr) return 0;
    OnStatus(1, 7);
    VE_TRACE(kTraceError, "%s: cannot start Local Render with nil view %p %d", view, mode);
    return -1;
  }
  IVideoCapturer* capturer = input_->Capturer(captureId_);
  if (capturer == nullptr) {
    OnStatus(1, 6);
    VE_TRACE(kTraceError, "%s: Capture device %d doesn't exist", captureId_.load());
    return -1;
  }
  // The two named settings decide outright. Any other value follows enableLocalViewMirror, but
  // shared screens and windows stay unmirrored, since text in them would read backwards.
  const std::string mirrorSetting = readString("che.video.localViewMirrorSetting");
  bool mirror = false;
  if (mirrorSetting == "forceMirror") {
    mirror = true;
  } else if (mirrorSetting != "disableMirror") {
    mirror = !sharingKind(captureKind_) && readBool("che.video.enableLocalViewMirror");
  }
  // The two calls differ only in the left and right edges: 1 to 0 instead of 0 to 1 flips the
  // picture horizontally.
  ViERenderer* renderer =
      mirror ? renderManager_->AddRenderStream(nullptr, captureId_, view, 0, 1.0f, 0.0f, 0.0f, 1.0f, mode,
                                               static_cast<VideoRenderType>(-1))
             : renderManager_->AddRenderStream(nullptr, captureId_, view, 0, 0.0f, 0.0f, 1.0f, 1.0f, mode,
                                               static_cast<VideoRenderType>(-1));
  if (renderer == nullptr) {
    OnStatus(1, 8);
    VE_TRACE(kTraceError, "%s: Add render stream failed");
    return -1;
  }
  if (renderer->StartRender() != 0) {
    OnStatus(1, 9);
    VE_TRACE(kTraceError, "%s: Start render failed");
    renderManager_->RemoveRenderStream(captureId_);
    return -1;
  }
  // The renderer joins the capturer last, once it is started and able to take frames. On failure
  // the earlier steps are undone in reverse order.
  if (capturer->RegisterFrameCallback(-1, renderer) != 0) {
    OnStatus(1, 0xa);
    VE_TRACE(kTraceError, "%s: Capture device RegisterFrameCallback failed");
    renderer->StopRender();
    renderManager_->RemoveRenderStream(captureId_);
    return -1;
  }
  renderer->SetCameraOrientation(captureRotation_, captureKind_);
  renderer->SetViewOrientation(static_cast<uint32_t>(captureId_.load()), gBarOrientation);
  localRendering_ = true;
  Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "%s", "doStartLocalRender");
  return 0;
}

// Finds the preview by captureId_, so it only works before stopCapture() clears that id. With no
// preview it answers -1, which startLocalRender() ignores.
int VideoEngine::stopLocalRender() {
  if (!initialised_) return -1;
  ViERenderer* renderer = renderManager_->ViERenderPtr(captureId_);
  if (renderer == nullptr) {
    OnStatus(1, 1);
    VE_TRACE(kTraceStateInfo, "%s: Cannot stop renderer %d (not exist)", captureId_.load());
    return -1;
  }
  IVideoCapturer* capturer = input_->Capturer(captureId_);
  // A missing capturer does not end the clean-up; the renderer is still stopped and removed below.
  if (capturer == nullptr) {
    OnStatus(1, 2);
    VE_TRACE(kTraceWarning, "%s: Capture device %d doesn't exist", captureId_.load());
  } else {
    // The capturer must let go of the renderer before it is removed, or it would keep a pointer to
    // a renderer that is gone.
    capturer->DeregisterFrameCallback(renderer);
  }
  localRendering_ = false;
  renderer->StopRender();
  renderManager_->RemoveRenderStream(captureId_);
  return 0;
}

// Changes only the preview that is showing. Nothing is stored, so the next doStartLocalRender()
// applies captureRotation_ and the bar orientation again.
int VideoEngine::setLocalRendererRotation(int rotation) {
  ViERenderer* renderer = renderManager_->ViERenderPtr(captureId_);
  if (renderer == nullptr) return -1;
  renderer->SetCameraOrientation(rotation, 0);
  renderer->SetViewOrientation(static_cast<uint32_t>(captureId_.load()), 0);
  return 0;
}

// Answers in quarter turns, 0 to 3, which ProcessVideoFrame() multiplies by 90. An external
// source's own rotation comes first, then texture input, which is always 0; the device's rotation
// follows from the bar orientation unless the custom setting replaces it.
int VideoEngine::GetVideoSourceRotation() {
  // The mask folds any number of quarter turns into 0 to 3: 450 degrees gives 5 and then 1, and
  // -90 gives -1 and then 3.
  if (externalSourceCapture_) return (users_->ExternalSourceRotation() / 90) & 3;
  if (readBool("che.video.enable_external_texture_input")) return 0;
  const int kind = captureKind_;
  int sourceRotation;
  {
    std::lock_guard<std::mutex> lock(rotationLock_);
    const int bar = gBarOrientation;
    if (bar != cachedBarOrientation_) {
      int base = 0;
      switch (bar) {
        case 1: base = 0; break;
        case 2: base = 180; break;
        case 3: base = 270; break;
        case 4: base = 90; break;
        default: base = 0; break;
      }
      // Kind 1 turns the opposite way. With bar orientation 3 and no capture rotation it gives 360
      // - 270 = 90, where other kinds give 270. With orientation 1 it gives 360, which the
      // remainder brings back to 0.
      const int d = (kind == 1 ? 360 - base : base) + captureRotation_;
      cachedSourceRotation_ = d % 360;
      cachedBarOrientation_ = bar;
    }
    sourceRotation = cachedSourceRotation_;
  }
  // A negative capture rotation can leave the cached value below zero; it then counts as no
  // rotation.
  int r = sourceRotation < 0 ? 0 : sourceRotation / 90;
  if (readBool("che.video.customRotation")) {
    // The setting may be any integer: brought to 0..359 before it is used.
    int setting = captureRotateSetting_ % 360;
    // The remainder keeps the sign of the setting: -450 leaves -90, which becomes 270.
    if (setting < 0) setting += 360;
    // With no capture rotation, a setting of 90 gives 3 quarter turns for kind 0 and 1 for the
    // others. A setting of 0 gives 4 for kind 0, which the mask below turns into 0.
    r = ((kind == 0 ? 360 - setting : setting) + captureRotation_) / 90;
  }
  return r & 3;
}

// Shows the frame to the raw-frame observer and returns its verdict; without an observer or a
// frame the answer is true. The observer gets pointers to the frame's own planes, not copies, so
// they are good only as long as the frame is. The rotation is passed along as a number and the
// pixels are not turned.
bool VideoEngine::ProcessVideoFrame(I420VideoFrame* frame) {
  IVideoFrameObserver* observer = externalVideoFrameObserver();
  if (observer == nullptr || frame == nullptr) return true;
  IVideoFrameObserver::ObservedFrame observed;
  observed.type = 0;
  observed.width = frame->width();
  observed.height = frame->height();
  observed.yStride = frame->stride(kYPlane);
  observed.uStride = frame->stride(kUPlane);
  observed.vStride = frame->stride(kVPlane);
  observed.yBuffer = frame->buffer(kYPlane);
  observed.uBuffer = frame->buffer(kUPlane);
  observed.vBuffer = frame->buffer(kVPlane);
  observed.rotation = GetVideoSourceRotation() * 90;
  return observer->onCapturedFrame(observed);
}

int VideoEngine::GetPreferedFrameSettings(int* width, int* height, int* fps) {
  VideoCodec codec;
  if (sendVcm_->SendCodec(&codec) != 0) {
    VE_TRACE(kTraceError, "%s: Could not get VCM send codec");
    return -1;
  }
  int w = codec.width, h = codec.height;
  // Despite the name, the list also takes in 512x320 and its upright form, which are not 16:9.
  const bool sixteenByNine = (w == 640 && h == 360) || (w == 360 && h == 640) ||
                             (w == 512 && h == 320) || (w == 320 && h == 512);
  if (sixteenByNine && cropping_) {
    // With cropping on, these sizes ask for a 640x480 source instead, the upright ones included.
    w = 640;
    h = 480;
  }
  // Each output is optional; a null pointer is skipped.
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (fps != nullptr) *fps = codec.maxFramerate;
  return 0;
}

int VideoEngine::getEncoderResolution(int& width, int& height, bool& preRotation) {
  VideoCodec codec;
  // SendCodec()'s result is not looked at, so clearing the record first makes the size read 0x0 if
  // nothing is filled in.
  memset(&codec, 0, sizeof(codec));
  sendVcm_->SendCodec(&codec);
  width = codec.width;
  height = codec.height;
  preRotation = preRotation_;
  return 0;
}

// Only switching off has an effect, by setting the resample mode; asking for scaling answers -1
// and changes nothing.
int VideoEngine::ScaleInputImage(bool on) {
  if (on) {
    VE_TRACE(kTraceError, "%s not supported %d", 1);
    return -1;
  }
  vpm_->SetInputFrameResampleMode(static_cast<VideoFrameResampling>(1));
  return 0;
}

}  // namespace media
}  // namespace tavix
