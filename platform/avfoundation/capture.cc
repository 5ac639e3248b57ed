/*
 * Simulates cameras, capture sessions and their outputs in process. One background thread, the
 * Ticker, holds weak references to the running sessions and calls EmitFrame on each when its next
 * picture is due; KvStepCameras makes the same call from the caller's thread. EmitFrame copies the
 * session's device and outputs under the session lock, renders one numbered picture per output,
 * wraps it in a sample buffer and queues it for the output's delegate. The device list is shared
 * global state behind g_devices_mutex. Locks nest in the order ticker, session, device, so a
 * session calls the Ticker only after releasing its own mutex.
 */
#include "platform/avfoundation/capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/foundation/notification_center.h"

namespace platform {

const char* const AVMediaTypeVideo = "vide";
const char* const AVCaptureSessionPreset352x288 = "AVCaptureSessionPreset352x288";
const char* const AVCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
const char* const AVCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
const char* const AVCaptureSessionRuntimeErrorNotification =
    "AVCaptureSessionRuntimeErrorNotification";
const char* const AVMetadataObjectTypeFace = "face";

namespace {

struct PresetSize {
  const char* const* name;
  int width;
  int height;
};
// The order matters: AVCaptureDevice::Make copies these into its formats and picks index 1,
// 640x480, which is also the size of a new session's default preset.
const PresetSize kPresets[] = {{&AVCaptureSessionPreset352x288, 352, 288},
                               {&AVCaptureSessionPreset640x480, 640, 480},
                               {&AVCaptureSessionPreset1280x720, 1280, 720}};

// Compares the text of the names, not their addresses, so a preset string from elsewhere matches
// too. Null for an unknown name.
const PresetSize* FindPreset(const std::string& name) {
  for (const PresetSize& p : kPresets)
    if (name == *p.name) return &p;
  return nullptr;
}

// Durations are the inverse of rates, so the ends swap: Range(1, 30) gives a shortest duration of
// 1/30 s and a longest of 1/1 s.
AVFrameRateRange Range(int min_rate, int max_rate) {
  return {double(min_rate), double(max_rate), CMTimeMake(1, max_rate), CMTimeMake(1, min_rate)};
}

// KOLVANE_CAMERA_SIZE=WxH: the synthetic camera films pictures of that one
// size whatever the session's preset, as a camera of that shape does (a
// 16:9 call on a 4:3 preset would crop the frame number's marks off).
// KOLVANE_CAMERA_TEXTURE and KOLVANE_CAMERA_MARK add to its picture
// (SyntheticLookFromEnvironment).
class SizedSyntheticCameraSource : public SyntheticCameraSource {
 public:
  SizedSyntheticCameraSource(int width, int height, const SyntheticLook& look)
      : SyntheticCameraSource(look), width_(width), height_(height) {}
  // Returning true makes AVCaptureDevice::Make offer this size as the device's single format
  // instead of the three preset sizes.
  bool FixedSize(int* width, int* height) const override {
    *width = width_;
    *height = height_;
    return true;
  }

 private:
  int width_, height_;
};

std::shared_ptr<CameraSource> SyntheticSource() {
  const char* size = std::getenv("KOLVANE_CAMERA_SIZE");
  int width = 0, height = 0;
  char end = 0;
  // The trailing %c is there to catch leftovers: "640x480" converts two fields and passes,
  // "640x480p" converts three and is turned down. Odd sizes and sizes outside 16 to 4096 are
  // turned down as well, and the plain synthetic camera is used instead.
  if (size != nullptr && std::sscanf(size, "%dx%d%c", &width, &height, &end) == 2 && width >= 16 &&
      height >= 16 && width <= 4096 && height <= 4096 && width % 2 == 0 && height % 2 == 0) {
    return std::make_shared<SizedSyntheticCameraSource>(width, height, SyntheticLookFromEnvironment());
  }
  return std::make_shared<SyntheticCameraSource>(SyntheticLookFromEnvironment());
}

// Devices present now.
std::mutex g_devices_mutex;
// At first use: the synthetic camera, and the Y4M file that KOLVANE_CAMERA_Y4M
// names when it can be played.
std::vector<std::shared_ptr<AVCaptureDevice>>& Devices() {
  // Built once and never freed. The reference is to the live list, so callers hold g_devices_mutex
  // for as long as they use it. The environment is read during the first call; later changes to it
  // have no effect here.
  static auto* devices = [] {
    auto* list = new std::vector<std::shared_ptr<AVCaptureDevice>>{AVCaptureDevice::Make(
        "kolvane-synthetic-camera", "Kolvane Synthetic Camera", SyntheticSource())};
    const char* path = std::getenv("KOLVANE_CAMERA_Y4M");
    if (path != nullptr && *path != '\0') {
      std::shared_ptr<CameraSource> file = Y4mCameraSource::Open(path);
      if (file) list->push_back(AVCaptureDevice::Make("kolvane-y4m-camera", "Kolvane File Camera", std::move(file)));
    }
    return list;
  }();
  return *devices;
}

// Read by canAddOutput, and through it by addOutput, which then does nothing.
std::atomic<bool> g_refuse_outputs{false};

// Running sessions and the real-time ticker that feeds them.
class Ticker {
 public:
  static Ticker& Get() {
    static Ticker* ticker = new Ticker;  // never destroyed: sessions may run until exit
    return *ticker;
  }
  // Does not look for an existing entry; the running_ check in startRunning keeps a repeated start
  // from adding a second one. The first picture is due at once.
  void Add(const std::shared_ptr<AVCaptureSession>& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({session, std::chrono::steady_clock::now()});
    // The thread starts with the first session and then runs for good, sleeping while there is
    // nothing to feed.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_all();
  }
  // Also sweeps out entries whose session is gone. When the session's destructor calls this, its
  // weak reference has already expired, so the entry goes by the null test and not by the pointer
  // comparison.
  void Remove(const AVCaptureSession* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) {
                                    auto s = e.session.lock();
                                    return !s || s.get() == session;
                                  }),
                   entries_.end());
  }
  // Returns strong references, so callers can work on the sessions after the ticker's lock is
  // released.
  std::vector<std::shared_ptr<AVCaptureSession>> Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<AVCaptureSession>> out;
    for (auto& e : entries_)
      if (auto s = e.session.lock()) out.push_back(s);
    return out;
  }
  void SetStepped(bool stepped) {
    std::lock_guard<std::mutex> lock(mutex_);
    stepped_ = stepped;
    // Due times stand still while stepped. Resetting them makes real-time ticking resume from now,
    // with no backlog to work off.
    for (auto& e : entries_) e.due = std::chrono::steady_clock::now();
    wake_.notify_all();
  }

 private:
  struct Entry {
    // Weak, so that being in the ticker does not keep a session alive.
    std::weak_ptr<AVCaptureSession> session;
    std::chrono::steady_clock::time_point due;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stepped_ || entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      // Upper bound on the sleep when no entry is due sooner.
      auto earliest = now + std::chrono::seconds(1);
      std::vector<std::shared_ptr<AVCaptureSession>> due;
      for (auto& e : entries_) {
        auto s = e.session.lock();
        if (!s) continue;
        if (e.due <= now) {
          due.push_back(s);
          // Asked anew for each picture, so a changed frame duration takes effect from the next
          // due time. This takes the session's lock and then the device's while the ticker's is
          // held.
          double rate = s->FrameRate();
          auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(1.0 / (rate > 0 ? rate : 30.0)));
          e.due += period;
          // At 30 pictures a second the period is about 33 ms. An entry 50 ms late moves to 17 ms
          // ago and is served again at once to catch up; one 100 ms late would still be 67 ms
          // behind, so it restarts at 33 ms from now.
          if (e.due < now - period) e.due = now + period;  // fell far behind: no burst
        }
        earliest = std::min(earliest, e.due);
      }
      if (!due.empty()) {
        // Rendering happens without the lock, so sessions can be added or removed meanwhile. One
        // removed at this point is still in the due list, and EmitFrame checks running_ again for
        // that reason.
        lock.unlock();
        for (auto& s : due) s->EmitFrame();
        due.clear();  // the last reference to a session may go here, outside the lock
        lock.lock();
        // Entries and due times may have changed while the lock was free, so they are examined
        // again before sleeping.
        continue;
      }
      wake_.wait_until(lock, earliest);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  bool stepped_ = false;
  std::thread thread_;
};

// Zero means the row count is worked out from the height.
std::atomic<int> g_extra_rows{0};

// The camera layout: rows of the width rounded up to 64 plus 64 bytes, and 8 to 15
// rows below the picture (the luma plane's rows then end on a multiple of 8).
void CameraLayout(int width, int height, size_t* bytes_per_row, size_t* extra_rows) {
  *bytes_per_row = ((static_cast<size_t>(width) + 63) / 64) * 64 + 64;
  // A forced count is used as it is, without rounding. Otherwise height 480 gets 8 rows, and
  // height 484 gets 8 + 4 = 12, for 496 in all.
  int forced = g_extra_rows.load();
  *extra_rows = forced > 0 ? forced : 8 + ((8 - height % 8) % 8);
}

}  // namespace

// ---- devices ----

std::shared_ptr<AVCaptureDevice> AVCaptureDevice::Make(std::string unique_id, std::string name,
                                                       std::shared_ptr<CameraSource> source) {
  // The constructor is private, so std::make_shared cannot reach it. The new device is not in the
  // device list until KvAddCaptureDevice or the initial list puts it there.
  std::shared_ptr<AVCaptureDevice> d(new AVCaptureDevice);
  d->unique_id_ = std::move(unique_id);
  d->name_ = std::move(name);
  d->source_ = std::move(source);
  int w = 0, h = 0;
  if (d->source_ && d->source_->FixedSize(&w, &h)) {
    // With a single format, active_format_ keeps its initial 0.
    d->formats_.push_back({w, h, {Range(1, 30), Range(1, 60)}});
  } else {
    for (const PresetSize& p : kPresets) d->formats_.push_back({p.width, p.height, {Range(1, 30), Range(1, 60)}});
    d->active_format_ = 1;
  }
  // Starts at 30 pictures a second, although the formats also offer up to 60.
  d->min_duration_ = d->max_duration_ = CMTimeMake(1, 30);
  return d;
}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devicesWithMediaType(const char* media_type) {
  if (media_type == nullptr || strcmp(media_type, AVMediaTypeVideo) != 0) return {};
  std::lock_guard<std::mutex> lock(g_devices_mutex);
  // Returns a copy, so callers can loop over it without the lock and even remove devices as they
  // go.
  return Devices();
}

std::shared_ptr<AVCaptureDevice> AVCaptureDevice::deviceWithUniqueID(const std::string& unique_id) {
  std::lock_guard<std::mutex> lock(g_devices_mutex);
  for (auto& d : Devices())
    if (d->unique_id_ == unique_id) return d;
  return nullptr;
}

// Goes by object, not by id: a removed device stays disconnected even if another with the same id
// is added.
bool AVCaptureDevice::connected() const {
  std::lock_guard<std::mutex> lock(g_devices_mutex);
  for (auto& d : Devices())
    if (d.get() == this) return true;
  return false;
}

AVCaptureDeviceFormat AVCaptureDevice::activeFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return formats_[active_format_];
}
CMTime AVCaptureDevice::activeVideoMinFrameDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return min_duration_;
}
CMTime AVCaptureDevice::activeVideoMaxFrameDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_duration_;
}

bool AVCaptureDevice::lockForConfiguration(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refusal affects new requests only; a configuration lock already granted stays in force.
  if (refuse_lock_) {
    if (error) *error = "device is in use by another application";
    return false;
  }
  // A flag, not a count: after two locks, one unlock ends the permission to change settings.
  locked_ = true;
  return true;
}
void AVCaptureDevice::unlockForConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  locked_ = false;
}

// Forms the whole body of a setter: the test of locked_ and the store happen under one hold of
// mutex_. Without the configuration lock the value is left alone and the setter returns false.
#define KV_LOCKED_SET(field, value)          \
  std::lock_guard<std::mutex> lock(mutex_); \
  if (!locked_) return false;               \
  field = value;                            \
  return true

bool AVCaptureDevice::setActiveVideoMinFrameDuration(CMTime d) { KV_LOCKED_SET(min_duration_, d); }
bool AVCaptureDevice::setActiveVideoMaxFrameDuration(CMTime d) { KV_LOCKED_SET(max_duration_, d); }
bool AVCaptureDevice::setWhiteBalanceMode(int mode) { KV_LOCKED_SET(white_balance_, mode); }
bool AVCaptureDevice::setFocusMode(int mode) { KV_LOCKED_SET(focus_, mode); }
bool AVCaptureDevice::setExposureMode(int mode) { KV_LOCKED_SET(exposure_, mode); }
bool AVCaptureDevice::setExposurePointOfInterest(CGPoint p) { KV_LOCKED_SET(exposure_point_, p); }
#undef KV_LOCKED_SET

int AVCaptureDevice::whiteBalanceMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return white_balance_;
}
int AVCaptureDevice::focusMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return focus_;
}
int AVCaptureDevice::exposureMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exposure_;
}
CGPoint AVCaptureDevice::exposurePointOfInterest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exposure_point_;
}
void AVCaptureDevice::SetRefuseConfigurationForTesting(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_lock_ = refuse;
}

// Sessions call this when applying a preset, and it does not need the configuration lock. With no
// matching format the active one stays, so a fixed-size camera keeps its own size.
bool AVCaptureDevice::SelectFormatForSize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < formats_.size(); ++i) {
    if (formats_[i].width == width && formats_[i].height == height) {
      active_format_ = i;
      return true;
    }
  }
  return false;
}

// The count belongs to the device, starts at 0 and runs on across session restarts. Two sessions
// on one device draw from the same sequence.
int64_t AVCaptureDevice::NextFrameNumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_number_++;
}

void KvAddCaptureDevice(std::shared_ptr<AVCaptureDevice> device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(g_devices_mutex);
  Devices().push_back(std::move(device));
}

// Erases the first device with this id, then tells the running sessions. The inner block ends
// first because g_devices_mutex is not recursive: an observer reacting to the error can then query
// the device list, and finds the device already gone.
bool KvRemoveCaptureDevice(const std::string& unique_id) {
  {
    std::lock_guard<std::mutex> lock(g_devices_mutex);
    auto& devices = Devices();
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const std::shared_ptr<AVCaptureDevice>& d) { return d->uniqueID() == unique_id; });
    if (it == devices.end()) return false;
    devices.erase(it);
  }
  for (auto& session : Ticker::Get().Running()) session->DeviceRemoved(unique_id);
  return true;
}

void KvRemoveAllCaptureDevices() {
  // The ids are copied because uniqueID() refers to a string inside the device, which removal may
  // destroy.
  std::vector<std::string> ids;
  for (auto& d : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)) ids.push_back(d->uniqueID());
  for (auto& id : ids) KvRemoveCaptureDevice(id);
}

void KvSetCameraTicksStepped(bool stepped) { Ticker::Get().SetStepped(stepped); }

// The sessions are picked once, then served in turn: a count of 2 with sessions A and B gives A,
// B, A, B. One that stops midway gets no more, since EmitFrame tests running_. A count of zero or
// less does nothing.
void KvStepCameras(int count) {
  auto running = Ticker::Get().Running();
  for (int i = 0; i < count; ++i)
    for (auto& s : running) s->EmitFrame();
}

// Negative values count as 0. The setting is read for each picture, so it applies from the next
// one.
void KvSetCameraExtraRows(int rows) { g_extra_rows.store(rows < 0 ? 0 : rows); }

// ---- inputs and outputs ----

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    const std::shared_ptr<AVCaptureDevice>& device, std::string* error) {
  // Checked at creation only; a later removal reaches the session through DeviceRemoved.
  if (!device || !device->connected()) {
    if (error) *error = "the device is not connected";
    return nullptr;
  }
  auto input = std::make_shared<AVCaptureDeviceInput>();
  input->device_ = device;
  return input;
}

// The pointer leads into the output itself and is valid only while the output lives.
AVCaptureConnection* AVCaptureOutput::connectionWithMediaType(const char* media_type) {
  if (media_type == nullptr || strcmp(media_type, AVMediaTypeVideo) != 0) return nullptr;
  return &connection_;
}

void AVCaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate,
    std::shared_ptr<DispatchQueue> queue) {
  // Delegate and queue change together under the lock. Pictures already queued for the former
  // delegate are dropped when their block runs and finds a different one set.
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}
std::shared_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> AVCaptureVideoDataOutput::sampleBufferDelegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}
std::shared_ptr<DispatchQueue> AVCaptureVideoDataOutput::sampleBufferCallbackQueue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_;
}

void AVCaptureMetadataOutput::setMetadataObjectsDelegate(
    std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

void AVCaptureMetadataOutput::Deliver(const std::vector<AVMetadataObject>& objects) {
  std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> delegate;
  std::shared_ptr<DispatchQueue> queue;
  {
    // Copied out so that the lock is not held while queuing.
    std::lock_guard<std::mutex> lock(mutex_);
    delegate = delegate_;
    queue = queue_;
  }
  if (!queue) return;
  // The objects are copied into the block, so the caller's vector need not outlive the call. The
  // delegate is held weakly and skipped if it is gone by then.
  queue->Async([this, delegate, objects] {
    if (auto d = delegate.lock()) d->captureOutput_didOutputMetadataObjects_fromConnection(this, objects, &connection_);
  });
}

// ---- sessions ----

std::shared_ptr<AVCaptureSession> AVCaptureSession::Make() {
  return std::shared_ptr<AVCaptureSession>(new AVCaptureSession);
}

AVCaptureSession::~AVCaptureSession() { Ticker::Get().Remove(this); }

// The caller must hold mutex_. Null when the session has no device input.
std::shared_ptr<AVCaptureDevice> AVCaptureSession::DeviceLocked() const {
  for (auto& in : inputs_)
    if (auto d = std::dynamic_pointer_cast<AVCaptureDeviceInput>(in)) return d->device();
  return nullptr;
}

bool AVCaptureSession::canSetSessionPreset(const char* preset) const {
  if (preset == nullptr) return false;
  const PresetSize* p = FindPreset(preset);
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto device = DeviceLocked();
  // Without a camera, any known preset will do. With one, the preset must match one of its
  // formats, so a fixed 1920x1080 camera accepts none of the three.
  if (!device) return true;
  for (auto& f : device->formats())
    if (f.width == p->width && f.height == p->height) return true;
  return false;
}

// An unsupported preset is ignored and the old one kept. Inside beginConfiguration the name is
// stored at once, but the device's format changes only at the outermost commit.
void AVCaptureSession::setSessionPreset(const char* preset) {
  if (!canSetSessionPreset(preset)) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  preset_ = preset;
  if (configuring_ == 0) ApplyPresetLocked();
}

std::string AVCaptureSession::sessionPreset() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return preset_;
}

void AVCaptureSession::ApplyPresetLocked() {
  auto device = DeviceLocked();
  const PresetSize* p = FindPreset(preset_);
  if (device && p) device->SelectFormatForSize(p->width, p->height);
}

std::vector<std::shared_ptr<AVCaptureInput>> AVCaptureSession::inputs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return inputs_;
}
std::vector<std::shared_ptr<AVCaptureOutput>> AVCaptureSession::outputs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return outputs_;
}

bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureInput>& input) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return input && inputs_.empty();  // one camera per session
}
void AVCaptureSession::addInput(const std::shared_ptr<AVCaptureInput>& input) {
  if (!canAddInput(input)) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  inputs_.push_back(input);
  // This is the one place where the loss is cleared: after a device goes away, a session delivers
  // again once its input is removed and a new one added. Stopping and starting does not do it.
  device_lost_ = false;
  if (configuring_ == 0) ApplyPresetLocked();
}
void AVCaptureSession::removeInput(const std::shared_ptr<AVCaptureInput>& input) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const {
  if (!output || g_refuse_outputs.load()) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The same output cannot be added twice, which would deliver each picture to it twice.
  return std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}
void AVCaptureSession::addOutput(const std::shared_ptr<AVCaptureOutput>& output) {
  if (!canAddOutput(output)) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  outputs_.push_back(output);
}
void AVCaptureSession::removeOutput(const std::shared_ptr<AVCaptureOutput>& output) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

void AVCaptureSession::beginConfiguration() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++configuring_;
}
void AVCaptureSession::commitConfiguration() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Pairs may nest: after two begins, the first commit lowers the count to 1 and the second
  // applies the preset. A commit without a begin does nothing. Inputs and outputs are not
  // deferred; they change as soon as they are added or removed.
  if (configuring_ > 0 && --configuring_ == 0) ApplyPresetLocked();
}

void AVCaptureSession::startRunning() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
  }
  // Called with mutex_ released: the ticker takes its own lock first and then the session's in
  // FrameRate, so the reverse order here could deadlock. shared_from_this needs the session to be
  // owned by a shared_ptr, as Make provides.
  Ticker::Get().Add(shared_from_this());
}

void AVCaptureSession::stopRunning() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  Ticker::Get().Remove(this);
}

bool AVCaptureSession::isRunning() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return running_;
}

// The inverse of the device's shortest frame duration: 1/15 s gives 15. Without a device, or with
// a duration that is not positive, it falls back to 30, so the ticker never divides by zero.
double AVCaptureSession::FrameRate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto device = DeviceLocked();
  if (!device) return 30.0;
  double seconds = CMTimeGetSeconds(device->activeVideoMinFrameDuration());
  return seconds > 0 ? 1.0 / seconds : 30.0;
}

void AVCaptureSession::DeviceRemoved(const std::string& unique_id) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto device = DeviceLocked();
    if (!running_ || !device || device->uniqueID() != unique_id) return;
    // Stops delivery while running_ stays true, so the session remains in the ticker and
    // isRunning() still answers true.
    device_lost_ = true;
  }
  // Posted after mutex_ is released: an observer may call stopRunning, which takes the ticker's
  // lock and must not do so under the session's.
  NSNotification note;
  note.name = AVCaptureSessionRuntimeErrorNotification;
  note.object = this;
  note.code = -11819;  // the media services were reset / the device went away
  NSNotificationCenter::defaultCenter().postNotification(note);
}

void AVCaptureSession::EmitFrame() {
  std::shared_ptr<AVCaptureDevice> device;
  std::vector<std::shared_ptr<AVCaptureVideoDataOutput>> targets;
  {
    // State is copied under the lock and the slow rendering done without it. The shared pointers
    // keep the device and outputs alive even if they are removed meanwhile, so a picture already
    // begun can still arrive after stopRunning.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!running_ || device_lost_) return;
    device = DeviceLocked();
    for (auto& o : outputs_)
      if (auto v = std::dynamic_pointer_cast<AVCaptureVideoDataOutput>(o)) targets.push_back(v);
  }
  if (!device || targets.empty()) return;
  AVCaptureDeviceFormat format = device->activeFormat();
  size_t bytes_per_row = 0, extra_rows = 0;
  CameraLayout(format.width, format.height, &bytes_per_row, &extra_rows);
  // Taken once for the session's outputs, so they show the same picture. The number is used up
  // even if no output has a delegate, which leaves a gap in what is received later.
  const int64_t n = device->NextFrameNumber();
  for (auto& output : targets) {
    auto queue = output->sampleBufferCallbackQueue();
    // Skipped before the buffer is created, so an output nobody listens to costs no rendering.
    if (!queue || !output->sampleBufferDelegate()) continue;
    CVPixelBufferRef pixels = nullptr;
    if (KvCVPixelBufferCreateCameraLayout(format.width, format.height, output->pixelFormat(),
                                          bytes_per_row, extra_rows, &pixels) != kCVReturnSuccess)
      continue;
    CVPixelBufferLockBaseAddress(pixels, 0);
    // Both planes use the same stride: chroma has half as many samples across, but each is a pair
    // of bytes, so 640 pixels take 640 bytes in either plane.
    device->source()->Render(n, format.width, format.height,
                             static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 0)),
                             static_cast<int>(bytes_per_row),
                             static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 1)),
                             static_cast<int>(bytes_per_row));
    CVPixelBufferUnlockBaseAddress(pixels, 0);
    // The presentation time comes from the steady clock in microseconds, so 2.5 s becomes
    // 2500000/1000000 and clock adjustments cannot move it backwards. It is read per output, so
    // two outputs may stamp the same picture slightly differently.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    CMSampleTimingInfo timing = {
        device->activeVideoMinFrameDuration(),
        CMTimeMake(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), 1000000),
        kCMTimeInvalid};
    CMSampleBufferRef sample = nullptr;
    OSStatus status = CMSampleBufferCreateForImageBuffer(nullptr, pixels, true, nullptr, nullptr,
                                                         nullptr, &timing, &sample);
    // The sample buffer retains the pixels, so this reference is dropped here, ahead of the status
    // test, and a failed creation does not leak them.
    CVPixelBufferRelease(pixels);
    if (status != noErr) continue;
    std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> weak = output->sampleBufferDelegate();
    // The block owns the sample and holds the output, so both outlast the wait on the queue.
    queue->Async([weak, output, sample] {
      // The delegate may have been cleared or gone since the picture was taken.
      if (auto d = weak.lock())
        if (output->sampleBufferDelegate() == d)
          d->captureOutput_didOutputSampleBuffer_fromConnection(
              output.get(), sample, output->connectionWithMediaType(AVMediaTypeVideo));
      // Outside the delegate tests, so the sample is released even when nobody receives it. A
      // delegate that wants it beyond the callback must retain it.
      CFRelease(sample);
    });
  }
}

void KvRefuseSessionOutputs(bool refuse) { g_refuse_outputs.store(refuse); }

// Needs neither a camera nor a tick: the objects are queued right away, and sessions that are not
// running get nothing.
void KvPostMetadataObjects(const std::vector<AVMetadataObject>& objects) {
  for (auto& session : Ticker::Get().Running())
    for (auto& o : session->outputs())
      if (auto m = std::dynamic_pointer_cast<AVCaptureMetadataOutput>(o)) m->Deliver(objects);
}

}  // namespace platform
