/*
 * Matches capability requests against a cached map and lists the cameras that the session layer
 * reports. In the base class, a capability query first makes sure the map belongs to the asked
 * device, building it through the virtual CreateCapabilityMap if not, and then reads it under the
 * shared side of api_lock_. The camera enumerator overrides those queries to log an error and
 * return -1, so its real work is the camera list, which has its own mutex. That list is filled by
 * Init, or by the first query that finds it empty, and is rebuilt when RefreshCameraList runs
 * again.
 */
#include "video_engine/capture/camera/device_info_impl.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "video_engine/capture/camera/camera_session.h"

namespace TavixRTC {
namespace videocapturemodule {

DeviceInfoImpl::DeviceInfoImpl(const int32_t id) : id_(id), api_lock_(RWLockWrapper::CreateRWLock()) {}

DeviceInfoImpl::~DeviceInfoImpl() = default;

// Compares lengths first, so a cached "cam1" does not match "cam12", and then ignores case. The id
// goes straight to strlen, so callers must reject null beforehand.
bool DeviceInfoImpl::SameDeviceLocked(const char* device_unique_id_utf8) const {
  return last_used_device_name_.size() == strlen(device_unique_id_utf8) &&
         strncasecmp(last_used_device_name_.c_str(), device_unique_id_utf8, last_used_device_name_.size()) == 0;
}

// On success the shared lock is left held for the caller to release. On failure no lock is held
// when on_failure runs, and on_failure must leave the function, or the exclusive lock would be
// released twice. The shared lock is given up before the exclusive one is requested, since two
// readers each waiting for the other to leave would block forever. Another thread may build the
// map in that gap, hence the second SameDeviceLocked test.
#define KV_ENSURE_CAPABILITY_MAP(id, on_failure)                   \
  api_lock_->AcquireLockShared();                                  \
  if (!SameDeviceLocked(id)) {                                     \
    api_lock_->ReleaseLockShared();                                \
    api_lock_->AcquireLockExclusive();                             \
    if (!SameDeviceLocked(id) && CreateCapabilityMap(id) == -1) {  \
      api_lock_->ReleaseLockExclusive();                           \
      on_failure;                                                  \
    }                                                              \
    api_lock_->ReleaseLockExclusive();                             \
    api_lock_->AcquireLockShared();                                \
  }

int32_t DeviceInfoImpl::NumberOfCapabilities(const char* device_unique_id_utf8) {
  if (device_unique_id_utf8 == nullptr) return -1;
  KV_ENSURE_CAPABILITY_MAP(device_unique_id_utf8, return -1);
  int32_t count = static_cast<int32_t>(capture_capabilities_.size());
  api_lock_->ReleaseLockShared();
  return count;
}

// Leaves the output capability untouched on every failure and returns -1.
int32_t DeviceInfoImpl::GetCapability(const char* device_unique_id_utf8,
                                      const uint32_t device_capability_number,
                                      VideoCaptureCapability& capability) {
  if (device_unique_id_utf8 == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_,
               "deviceUniqueIdUTF8 parameter not set in call to GetCapability");
    return -1;
  }
  KV_ENSURE_CAPABILITY_MAP(device_unique_id_utf8, return -1);
  int32_t result = 0;
  // The size test alone does not prove that the key exists: with keys 0 and 2, number 1 passes (1
  // < 2) and is caught by the find below.
  if (device_capability_number >= capture_capabilities_.size()) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_,
               "deviceCapabilityNumber %d is invalid in call to GetCapability", device_capability_number);
    result = -1;
  } else {
    auto it = capture_capabilities_.find(static_cast<int>(device_capability_number));
    if (it == capture_capabilities_.end()) {
      Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to find capability number %d of %d possible",
                 device_capability_number, static_cast<int>(capture_capabilities_.size()));
      result = -1;
    } else {
      capability = it->second;
    }
  }
  // Both failures above set result instead of returning, so this one release serves every path
  // after the map check.
  api_lock_->ReleaseLockShared();
  return result;
}

// Walks the map once, keeping a best entry and ranking by height, then width, then frame rate,
// then raw and codec type. For 640x480 with entries 352x288, 640x480 and 1280x720 of the requested
// codec type, the first is taken over the initial 0x0, the second replaces it with a height
// difference of 0, and the third is rejected because 240 is more than 0. The result is index 1.
int32_t DeviceInfoImpl::GetBestMatchedCapability(const char* device_unique_id_utf8,
                                                 const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting) {
  if (device_unique_id_utf8 == nullptr) return -1;
  KV_ENSURE_CAPABILITY_MAP(device_unique_id_utf8, return -1);
  int32_t best_index = -1;
  int32_t best_width = 0, best_height = 0, best_frame_rate = 0;
  RawVideoType best_raw_type = kVideoUnknown;
  int32_t best_codec_type = kCaptureCodecRaw;
  // A closer capability becomes the best only when it has the requested codec type.
  auto take_if_codec_matches = [&](int32_t i, const VideoCaptureCapability& c) {
    // An entry of another codec type leaves the best values unchanged, so later entries are still
    // measured against the previous best.
    if (requested.codecType != c.codecType) return;
    best_width = c.width;
    best_height = c.height;
    best_frame_rate = c.maxFPS;
    best_codec_type = c.codecType;
    best_raw_type = c.rawType;
    best_index = i;
  };
  const int32_t n = static_cast<int32_t>(capture_capabilities_.size());
  for (int32_t i = 0; i < n; ++i) {
    // Indexing by 0 to n-1 relies on CreateCapabilityMap numbering its entries without gaps.
    const VideoCaptureCapability& c = capture_capabilities_[i];
    const int32_t diff_height = c.height - requested.height;
    const int32_t diff_width = c.width - requested.width;
    const int32_t diff_frame_rate = c.maxFPS - requested.maxFPS;
    const int32_t best_diff_height = best_height - requested.height;
    const int32_t best_diff_width = best_width - requested.width;
    const int32_t best_diff_frame_rate = best_frame_rate - requested.maxFPS;
    // While the best is lower than requested, any height not below the best passes, even a large
    // overshoot. Once the best reaches the request, a candidate must also reach it and be no
    // further away, so a smaller size cannot displace it.
    if ((diff_height >= 0 && diff_height <= std::abs(best_diff_height)) ||
        (best_diff_height < 0 && diff_height >= best_diff_height)) {
      if (diff_height == best_diff_height) {
        if ((diff_width >= 0 && diff_width <= std::abs(best_diff_width)) ||
            (best_diff_width < 0 && diff_width >= best_diff_width)) {
          if (diff_width == best_diff_width && diff_height == best_diff_height) {
            if (((diff_frame_rate >= 0 && diff_frame_rate <= best_diff_frame_rate) ||
                 (best_diff_frame_rate < 0 && diff_frame_rate >= best_diff_frame_rate))) {
              // Size is equal here. If the best already meets the requested rate, or both rates
              // are the same, the formats decide; otherwise the best is too slow and this faster
              // entry goes to the else branch.
              if (best_diff_frame_rate == diff_frame_rate || best_diff_frame_rate >= 0) {
                // I420, YUY2 and YV12 stand in for a requested raw type that has not turned up
                // yet. A later exact match can still replace them, but once the best has the
                // requested type this test fails and it stays.
                if (best_raw_type != requested.rawType && requested.rawType != kVideoUnknown &&
                    (c.rawType == requested.rawType || c.rawType == kVideoI420 ||
                     c.rawType == kVideoYUY2 || c.rawType == kVideoYV12)) {
                  best_codec_type = c.codecType;
                  best_raw_type = c.rawType;
                  best_index = i;
                }
                if (c.height == requested.height && c.width == requested.width &&
                    c.maxFPS >= requested.maxFPS) {
                  // The raw type step may have moved the best to an entry of another codec type;
                  // an exact size at a sufficient rate with the requested codec type wins it back.
                  if (c.codecType == requested.codecType && best_codec_type != requested.codecType) {
                    best_codec_type = c.codecType;
                    best_index = i;
                  }
                }
              } else {
                take_if_codec_matches(i, c);
              }
            }
          } else {
            take_if_codec_matches(i, c);
          }
        }
      } else {
        take_if_codec_matches(i, c);
      }
    }
  }
  // Nothing was taken, as with an empty map, so resulting stays untouched.
  if (best_index < 0) {
    api_lock_->ReleaseLockShared();
    return -1;
  }
  resulting = capture_capabilities_[best_index];
  api_lock_->ReleaseLockShared();
  return best_index;
}

#undef KV_ENSURE_CAPABILITY_MAP

int32_t DeviceInfoImpl::GetOrientation(const char*, VideoCaptureRotation& orientation) {
  orientation = kCameraRotate0;
  return 0;
}

// Finds the product's table and returns the delay of the size closest to the request, by the same
// height-then-width rule as GetBestMatchedCapability. For 800x600 with entries 640x480 and
// 1280x720, the first is taken at -120, then the second replaces it because +120 is no further
// away.
int32_t DeviceInfoImpl::GetExpectedCaptureDelay(const DelayValues delay_values[],
                                                const uint32_t size_of_delay_values,
                                                const char* product_id, const uint32_t width,
                                                const uint32_t height) {
  // Kept when product_id is null or no table matches it.
  int32_t expected = 120;
  for (uint32_t d = 0; d < size_of_delay_values && product_id; ++d) {
    if (strncmp(product_id, delay_values[d].product_id, 512) != 0) continue;
    int32_t best_width = 0, best_height = 0, best_delay = 0;
    for (int i = 0; i < kNoOfDelayValues; ++i) {
      const DelayValue& v = delay_values[d].delay_values[i];
      if (v.width == 0) break;
      // The casts to signed let a size below the request give a negative difference instead of
      // wrapping to a huge unsigned value.
      const int32_t diff_width = v.width - static_cast<int32_t>(width);
      const int32_t diff_height = v.height - static_cast<int32_t>(height);
      const int32_t best_diff_width = best_width - static_cast<int32_t>(width);
      const int32_t best_diff_height = best_height - static_cast<int32_t>(height);
      if ((diff_height >= 0 && diff_height <= std::abs(best_diff_height)) ||
          (best_diff_height < 0 && diff_height >= best_diff_height)) {
        if (diff_height == best_diff_height) {
          if ((diff_width >= 0 && diff_width <= std::abs(best_diff_width)) ||
              (best_diff_width < 0 && diff_width >= best_diff_width)) {
            // An entry of the same size as the best is skipped, so the earlier of two duplicates
            // supplies the delay.
            if (diff_width != best_diff_width) {
              best_width = v.width;
              best_height = v.height;
              best_delay = v.delay;
            }
          }
        } else {
          best_width = v.width;
          best_height = v.height;
          best_delay = v.delay;
        }
      }
    }
    // A matched table replaces the default even if it has no entries, in which case the delay is
    // 0.
    expected = best_delay;
    break;
  }
  if (expected > 270) {
    Trace::Add(kTraceWarning, kTraceVideoCapture, id_, "Expected capture delay too high. %dms, will use %d",
               expected, 270);
    expected = 270;
  }
  return expected;
}

// ---- the camera enumerator ----

DeviceInfoIos::DeviceInfoIos(const int32_t id) : DeviceInfoImpl(id) {}
DeviceInfoIos::~DeviceInfoIos() = default;

int32_t DeviceInfoIos::Init() {
  RefreshCameraList();
  return 0;
}

uint32_t DeviceInfoIos::NumberOfDevices() {
  std::lock_guard<std::recursive_mutex> lock(cameras_mutex_);
  if (cameras_.empty()) RefreshCameraList();
  return static_cast<uint32_t>(cameras_.size());
}

// Rebuilds the list from scratch and returns 0 even when no camera is found.
int32_t DeviceInfoIos::RefreshCameraList() {
  std::lock_guard<std::recursive_mutex> lock(cameras_mutex_);
  cameras_.clear();
  const int count = std::min<int>(TavixDeviceInfoIosObjC::captureDeviceCount(), kMaxCameras);
  Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "%s: found %d cameras", "RefreshCameraList", count);
  for (int i = 0; i < count; ++i) {
    std::string name = TavixDeviceInfoIosObjC::deviceNameForIndex(i);
    std::string uid = TavixDeviceInfoIosObjC::deviceUniqueIdForIndex(i);
    // Stops rather than skips, so a position in cameras_ stays equal to the session layer's index.
    // If the second of three devices has no name, the list holds just the first.
    if (name.empty() || uid.empty()) break;
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "Camera %d: name %s id %s", i, name.c_str(), uid.c_str());
    cameras_.push_back({name, uid});
  }
  return 0;
}

namespace {
// Cuts text to fit and always terminates it: "Front Camera" in a 6-byte buffer becomes "Front". A
// null buffer is ignored, which lets GetDeviceName callers leave out fields.
void CopyTerminated(char* out, uint32_t out_length, const std::string& text) {
  if (out == nullptr || out_length == 0) return;
  size_t n = std::min<size_t>(text.size(), out_length - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
}
}  // namespace

int32_t DeviceInfoIos::GetDeviceName(uint32_t device_number, char* device_name_utf8,
                                     uint32_t device_name_length, char* device_unique_id_utf8,
                                     uint32_t device_unique_id_length, char* product_unique_id_utf8,
                                     uint32_t product_unique_id_length) {
  std::lock_guard<std::recursive_mutex> lock(cameras_mutex_);
  if (cameras_.empty()) RefreshCameraList();
  // Also covers a list still empty after the refresh, since 0 >= 0 holds.
  if (device_number >= cameras_.size()) return -1;
  // A buffer of no bytes has no room even for the terminator.
  if ((device_name_utf8 && device_name_length == 0) ||
      (device_unique_id_utf8 && device_unique_id_length == 0))
    return -1;
  // All checks are done by now, so a failing call has written to none of the buffers.
  CopyTerminated(device_name_utf8, device_name_length, cameras_[device_number].name);
  CopyTerminated(device_unique_id_utf8, device_unique_id_length, cameras_[device_number].unique_id);
  if (product_unique_id_utf8 && product_unique_id_length > 0) product_unique_id_utf8[0] = '\0';
  return 0;
}

// Contains the return itself, so it serves as the whole body of a method.
#define KV_NOT_SUPPORTED(name)                                                                 \
  Trace::Add(kTraceError, kTraceVideoCapture, id_, "%s is not supported on the iOS platform.", \
             name);                                                                            \
  return -1

int32_t DeviceInfoIos::NumberOfCapabilities(const char*) { KV_NOT_SUPPORTED("NumberOfCapabilities"); }
int32_t DeviceInfoIos::GetCapability(const char*, const uint32_t, VideoCaptureCapability&) {
  KV_NOT_SUPPORTED("GetCapability");
}
int32_t DeviceInfoIos::GetBestMatchedCapability(const char*, const VideoCaptureCapability&,
                                                VideoCaptureCapability&) {
  KV_NOT_SUPPORTED("GetBestMatchedCapability");
}
int32_t DeviceInfoIos::DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) {
  KV_NOT_SUPPORTED("DisplayCaptureSettingsDialogBox");
}
// Needed because the base declares it pure virtual; the base queries that would call it are
// overridden above.
int32_t DeviceInfoIos::CreateCapabilityMap(const char*) { KV_NOT_SUPPORTED("CreateCapabilityMap"); }
#undef KV_NOT_SUPPORTED

// Reports the same 90 degrees for every device id, where the base reports 0.
int32_t DeviceInfoIos::GetOrientation(const char*, VideoCaptureRotation& orientation) {
  orientation = kCameraRotate90;
  return 0;
}

bool DeviceInfoIos::CaptureDeviceAccessible() { return TavixDeviceInfoIosObjC::isCaptureDeviceAccessible(); }

}  // namespace videocapturemodule
}  // namespace TavixRTC
