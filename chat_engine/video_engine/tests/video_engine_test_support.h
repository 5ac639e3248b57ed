// What the video engine's tests give it: a parameter collection, a capture
// side with stepped I420 capturers whose frames carry their number drawn in,
// a listener that keeps every packet, and an observer that keeps every
// status code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/video_engine/video_engine_impl.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/video_source.h"
#include "common_video/i420_video_frame.h"
#include "common_video/media_globals.h"
#include "common_video/print_string.h"

namespace tavix {
namespace media {
namespace testing {

// An upper bound, not a delay: a wait returns as soon as its condition holds, so the full minute
// passes only when a test is about to fail.
constexpr auto kWait = std::chrono::seconds(60);

// Source frame n: a textured scene with "N<n>" drawn on a flat patch at the
// top left, render time 1000 + n x frame period.
class NumberedFrames {
 public:
  NumberedFrames(int width, int height, int fps) : width_(width), height_(height), fps_(fps),
                                                   source_(width, height, 7, 0.0) {}
  void Make(int n, TavixRTC::I420VideoFrame* frame) {
    kolvane::test::I420Picture pic = source_.Frame(n);
    // Chroma rows round up, so a height of 5 has 3 of them; the plane sizes passed here are stride
    // times rows.
    frame->CreateFrame(pic.stride[0] * height_, pic.data(0), pic.stride[1] * ((height_ + 1) / 2),
                       pic.data(1), pic.stride[2] * ((height_ + 1) / 2), pic.data(2), width_,
                       height_, pic.stride[0], pic.stride[1], pic.stride[2]);
    uint8_t* y = frame->buffer(TavixRTC::kYPlane);
    const int stride = frame->stride(TavixRTC::kYPlane);
    // Flattens rows 12 to 31 and columns 12 to 99 to luma 235, a margin of 4 around the text, so
    // that the scene's texture does not count in ReadNumber. The picture must be at least 100 x 32
    // for the patch to fit.
    for (int row = kTextY - 4; row < kTextY + 16; ++row)
      memset(y + row * stride + kTextX - 4, 235, kTextWidth + 8);
    TavixRTC::PrintStringOnY(y, stride, height_, kTextX, kTextY, "N%d", n);
    // Multiplying before dividing keeps the rounding from adding up: at 15 fps frame 1 gets 1066
    // and frame 15 exactly 2000.
    frame->set_render_time_ms(1000 + static_cast<int64_t>(n) * 1000 / fps_);
  }
  // The number whose drawing matches the text patch of |y| best.
  static int ReadNumber(const uint8_t* y, int stride, int lo, int hi) {
    // Stays -1 when lo is above hi, as no candidate is tried then.
    int best = -1;
    long bestCost = -1;
    std::vector<uint8_t> patch(static_cast<size_t>(kTextWidth + 8) * 20);
    for (int n = lo; n <= hi; ++n) {
      // Each candidate needs a fresh background, or the digits of the previous one would remain
      // under it.
      std::fill(patch.begin(), patch.end(), 235);
      // Text at 4, 4 in this 88 x 20 patch corresponds to kTextX, kTextY in the frame, because the
      // comparison starts 4 samples above and left of the text.
      TavixRTC::PrintStringOnY(patch.data(), kTextWidth + 8, 20, 4, 4, "N%d", n);
      // The cost is the sum of absolute luma differences, so a picture altered by lossy coding can
      // still be read: the nearest number wins, no exact match is needed.
      long cost = 0;
      for (int r = 0; r < 20; ++r)
        for (int c = 0; c < kTextWidth + 8; ++c)
          cost += std::abs(static_cast<int>(patch[r * (kTextWidth + 8) + c]) -
                           y[(kTextY - 4 + r) * stride + kTextX - 4 + c]);
      // A negative bestCost marks the first candidate; with equal costs the lower number is kept.
      if (bestCost < 0 || cost < bestCost) {
        bestCost = cost;
        best = n;
      }
    }
    return best;
  }

 private:
  // Make and ReadNumber share these, so the drawing and the reading move together.
  static constexpr int kTextX = 16, kTextY = 16, kTextWidth = 80;
  int width_, height_, fps_;
  kolvane::test::VideoSource source_;
};

// A capturer that delivers only when the test steps it.
class SteppedCapturer : public IVideoCapturer {
 public:
  int RegisterFrameCallback(int id, TavixRTC::ViEFrameCallback* callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : callbacks_) {
      // A callback can be registered once only; a second attempt gets -1 whatever registerResult
      // is set to.
      if (c.second == callback) return -1;
    }
    callbacks_.push_back({id, callback});
    return registerResult;
  }
  int DeregisterFrameCallback(const TavixRTC::ViEFrameCallback* callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
      if (it->second == callback) {
        callbacks_.erase(it);
        return 0;
      }
    }
    return -1;
  }
  void GetWindowSize(int* width, int* height) override {
    // Without a configured window size the outputs are left untouched, so the caller has to
    // initialise them.
    if (windowWidth > 0) {
      *width = windowWidth;
      *height = windowHeight;
    }
  }
  int SetTargetWidthHeight(int width, int height) override {
    targetWidth = width;
    targetHeight = height;
    return 0;
  }
  int EnableCapturePreDecimator(bool) override { return 0; }
  int SetCaptureRotation(int degrees) override {
    rotation = degrees;
    return 0;
  }
  int Start(const TavixRTC::CaptureCapability& capability) override {
    started = capability;
    // Counts attempts: it goes up even when startResult makes the start fail.
    ++starts;
    return startResult;
  }
  int Stop() override {
    ++stops;
    return 0;
  }
  // Hands |frame| to the consumers as a capturer thread does.
  void Deliver(TavixRTC::I420VideoFrame* frame) {
    // The list is copied under the lock and the callbacks run without it, since the mutex is not
    // recursive and a callback that registers or deregisters here would otherwise deadlock. A
    // callback removed during a delivery can still be called for that frame, so it must live until
    // Deliver returns.
    std::vector<std::pair<int, TavixRTC::ViEFrameCallback*>> callbacks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callbacks = callbacks_;
    }
    for (auto& c : callbacks) {
      // Consumers registered with id 0 see the frame first, and one that returns false drops it
      // for everybody: the delivery loop below is not reached.
      if (c.first == 0 && !c.second->ProcessVideoFrame(frame)) return;
    }
    // All consumers get the same frame object in registration order, including whatever the first
    // pass changed in it.
    for (auto& c : callbacks) c.second->DeliverFrame(Id, frame);
  }
  int consumers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(callbacks_.size());
  }

  int Id = 0;
  int registerResult = 0;
  int startResult = 0;
  int windowWidth = 0, windowHeight = 0;
  // -1 tells that the setter has not been called yet.
  int targetWidth = -1, targetHeight = -1;
  int rotation = -1;
  int starts = 0, stops = 0;
  TavixRTC::CaptureCapability started;

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, TavixRTC::ViEFrameCallback*>> callbacks_;
};

// Cameras "cam0".."camN-1" and the special sources, all stepped capturers.
class SteppedInput : public IVideoInput {
 public:
  explicit SteppedInput(int cameras = 2) : cameras(cameras) {}
  void SetModuleProcessThread(TavixRTC::ProcessThread*) override {}
  int NumberOfCaptureDevices() override { return cameras; }
  int GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* id,
                    uint32_t idLength) override {
    // Indexes run from 0 to cameras - 1; beyond that the buffers stay unwritten. Index 1 gives the
    // name "Camera 1" and the id "cam1".
    if (static_cast<int>(index) >= cameras) return -1;
    snprintf(name, nameLength, "Camera %u", index);
    snprintf(id, idLength, "cam%u", index);
    return 0;
  }
  int GetOrientation(const char*, int& degrees) override {
    degrees = 0;
    return orientationResult;
  }
  int RefreshCaptureList() override { return 0; }
  int CreateCaptureDevice(const char* id, uint32_t, int& captureId) override {
    // A failure set by the test returns before anything is made, leaving lastCreated and captureId
    // as they were.
    if (createResult != 0) return createResult;
    lastCreated = id;
    return Add(captureId);
  }
  int CreateExternalCaptureDevice(int& captureId, bool push) override {
    // specialResult governs the external, screen and window sources together, while cameras follow
    // createResult.
    if (specialResult != 0) return specialResult;
    lastCreated = push ? "push" : "external";
    return Add(captureId);
  }
  int CreateScreenCaptureDevice(int& captureId) override {
    if (specialResult != 0) return specialResult;
    lastCreated = "screen";
    return Add(captureId);
  }
  int CreateWindowCaptureDevice(int& captureId, int window) override {
    if (specialResult != 0) return specialResult;
    lastCreated = "window " + std::to_string(window);
    return Add(captureId);
  }
  int DestroyCaptureDevice(int captureId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts calls, including those for an unknown id, which return -1.
    ++destroyed;
    return capturers_.erase(captureId) > 0 ? 0 : -1;
  }
  IVideoCapturer* Capturer(int captureId) override { return Stepped(captureId); }
  // The map keeps ownership: the pointer is valid until DestroyCaptureDevice erases that id, and
  // an id not in the map gives null.
  SteppedCapturer* Stepped(int captureId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = capturers_.find(captureId);
    return it != capturers_.end() ? it->second.get() : nullptr;
  }
  int live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(capturers_.size());
  }

  int cameras;
  int createResult = 0;
  int specialResult = 0;
  int orientationResult = -1;
  int destroyed = 0;
  // What the next capturers are made with.
  int nextWindowWidth = 0, nextWindowHeight = 0;
  int nextRegisterResult = 0, nextStartResult = 0;
  std::string lastCreated;

 private:
  int Add(int& captureId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids go up and are not reused, so a stale id finds nothing rather than a newer capturer.
    captureId = nextId_++;
    auto capturer = std::make_unique<SteppedCapturer>();
    capturer->Id = captureId;
    // The next... settings are copied at creation; changing them later affects only capturers made
    // after that.
    capturer->windowWidth = nextWindowWidth;
    capturer->windowHeight = nextWindowHeight;
    capturer->registerResult = nextRegisterResult;
    capturer->startResult = nextStartResult;
    capturers_[captureId] = std::move(capturer);
    return 0;
  }
  std::mutex mutex_;
  int nextId_ = 0x1001;
  std::map<int, std::unique_ptr<SteppedCapturer>> capturers_;
};

// Callbacks and test reads may come from different threads, so one mutex guards the three lists
// and the getters return copies.
class RecordingObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(error);
  }
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(status);
  }
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char* id, int type, int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept as id/type/state, for example "cam0/1/0" for id cam0, type 1 and state 0.
    deviceChanges_.push_back(std::string(id) + "/" + std::to_string(type) + "/" +
                             std::to_string(state));
  }
  bool Saw(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int s : statuses_) {
      if (s == status) return true;
    }
    return false;
  }
  std::vector<int> statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<int> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<std::string> deviceChanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceChanges_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the status codes are forgotten, so that Saw() then answers for newer ones; errors and
    // device changes stay.
    statuses_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<int> statuses_;
  std::vector<int> errors_;
  std::vector<std::string> deviceChanges_;
};

// Keeps every outgoing packet with its record.
class RecordingListener : public DummyVideoListener {
 public:
  struct Packet {
    IVideoListener::PacketInfo info;
    std::vector<uint8_t> bytes;
  };
  int sendVideoPacket(const PacketInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Packet p{info, std::vector<uint8_t>(info.data, info.data + info.length)};
    // The bytes have their own copy by now. Clearing the pointer keeps a test from reading the
    // sender's buffer after this call; info.length still equals bytes.size().
    p.info.data = nullptr;
    packets_.push_back(std::move(p));
    cv_.notify_all();
    return 0;
  }
  // Waits until |done| holds for the packets so far.
  template <typename F>
  bool WaitFor(F done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with the mutex held, so it must look only at the list it is given;
    // calling packets() from it would deadlock. It is checked at once and again after each new
    // packet, and its last result is returned on timeout.
    return cv_.wait_for(lock, kWait, [&] { return done(packets_); });
  }
  // The same with a deadline of the caller's: false when it passed first.
  template <typename F>
  bool WaitUntil(std::chrono::steady_clock::time_point deadline, F done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so a deadline already past still gives true if the
    // packets suffice.
    return cv_.wait_until(lock, deadline, [&] { return done(packets_); });
  }
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Packet> packets_;
};

// Keeps every statistics tick and stream switch the engine reports.
class StatListener : public DummyVideoListener {
 public:
  void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remote, int count) override {
    std::lock_guard<std::mutex> lock(mutex);
    locals.push_back(local);
    // Copies count records, so locals[i] and remotes[i] belong to the same tick; a tick without
    // remote users adds an empty list.
    remotes.emplace_back(remote, remote + count);
  }
  void switchVideoStream(unsigned uid, VideoStreamType type) override {
    std::lock_guard<std::mutex> lock(mutex);
    switches.push_back({uid, static_cast<int>(type)});
  }
  // Public like the lists, for a test that reads them while another thread may be reporting.
  std::mutex mutex;
  std::vector<LocalVideoStat> locals;
  std::vector<std::vector<RemoteVideoStat>> remotes;
  std::vector<std::pair<unsigned, int>> switches;
};

// One 40-byte custom-mode packet of |frame| from |uid| (|sequence| in the
// bytes the performance counters read).
inline void ReceiveCustomPacket(VideoEngine& engine, unsigned uid, uint32_t frame, uint8_t sequence = 0) {
  std::vector<uint8_t> p(40, 0);
  // RTP version 2 with no padding, extension or contributing sources; the next byte is payload
  // type 100 with the marker clear.
  p[0] = 0x80;
  p[1] = 100;
  // The low byte of the sequence number. Zero means "take it from the frame": frame 1 gives 1 and
  // frame 256 gives 0.
  p[3] = sequence != 0 ? sequence : static_cast<uint8_t>(frame);
  IVideoListener::PacketInfo info;
  info.data = p.data();
  info.length = 40;
  info.codec = 3;
  info.frameNumber = frame;
  engine.receiveNetPacket(uid, info);
}

// The RTP VP8 payload of |packet| (RFC 7741 descriptor skipped), with the
// RTP time stamp and marker bit.
inline bool Vp8Payload(const std::vector<uint8_t>& packet, std::vector<uint8_t>* payload,
                uint32_t* timestamp, bool* marker, bool* start) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return false;
  // The fixed header is 12 bytes, followed by 4 for each contributing source counted in the low
  // four bits.
  size_t pos = 12 + 4 * (packet[0] & 0x0F);
  if (packet[0] & 0x10) {
    if (packet.size() < pos + 4) return false;
    // The extension has a 4-byte header whose last two bytes give its length in 32-bit words: a
    // length of 1 moves pos from 12 to 20.
    pos += 4 + 4 * ((packet[pos + 2] << 8) | packet[pos + 3]);
  }
  *marker = (packet[1] & 0x80) != 0;
  *timestamp = (uint32_t{packet[4]} << 24) | (packet[5] << 16) | (packet[6] << 8) | packet[7];
  // Marker and time stamp are already written here, so the outputs mean something only when the
  // function returns true.
  if (packet.size() <= pos) return false;
  const uint8_t first = packet[pos++];
  *start = (first & 0x10) != 0 && (first & 0x07) == 0;
  if (first & 0x80) {
    const uint8_t ext = packet[pos++];
    // The picture id takes two bytes when its top bit is set, else one. With descriptor bytes 90
    // 80 81 23 in hex, the id is 81 23 and the payload starts 4 bytes after the RTP header.
    if (ext & 0x80) pos += (packet[pos] & 0x80) ? 2 : 1;
    if (ext & 0x40) pos += 1;
    // The temporal layer and key index fields share one byte, so either flag or both add just one.
    if (ext & 0x30) pos += 1;
  }
  // A packet that ends right after the descriptor passes, with an empty payload.
  if (packet.size() < pos) return false;
  payload->assign(packet.begin() + static_cast<long>(pos), packet.end());
  return true;
}

// One engine with its own collection, users, capture side and observer;
// the process-wide globals are put back afterwards.
class EngineFixture {
 public:
  explicit EngineFixture(bool standard = false, int codecIndex = 0, int cameras = 2)
      : context_(&collection), input(cameras) {
    // Saved before this fixture makes an engine, so the destructor restores what the previous test
    // left.
    oldMode_ = g_tv_fec;
    collection.SetValue("che.video.local.send", true);
    collection.SetValue("che.video.local.capture", true);
    collection.SetValue("che.video.local.render", true);
    collection.SetValue("che.video.standardVP8", standard);
    collection.SetValue("che.video.videoCodecIndex", codecIndex);
    collection.SetValue("che.video.enableAutoVideoResize", true);  // the collection's default
  }
  ~EngineFixture() {
    // The engine goes first, while the collection, users, input and observer it was given still
    // exist, and before the globals are put back, so that nothing it does on the way out can alter
    // them again.
    engine.reset();
    g_tv_fec = oldMode_;
    gBarOrientation = 0;
    gLocalNetworkType = 0;
    gRemoteNetworkType = 0;
  }
  VideoEngine& Make() {
    // The fixture keeps ownership of all of these. The clock pointer is read here, so it has to be
    // set before Make.
    VideoEngineFaces faces;
    faces.users = &users;
    faces.input = &input;
    faces.clock = clock;
    // On a second call the new engine is constructed before the old one is destroyed, so both
    // exist for a moment.
    engine.reset(new VideoEngine(context_, &observer, nullptr, faces));
    return *engine;
  }
  VideoEngine& MakeAndInit() {
    Make();
    engine->init();
    return *engine;
  }
  // Needs an engine; null when the input has no capturer under the engine's current capture id.
  SteppedCapturer* capturer() { return input.Stepped(engine->captureId()); }

  MediaEngineParameterCollection collection;

 private:
  // Takes the collection's address, so it is declared after it and destroyed before it.
  MediaEngineContext context_;
  uint8_t oldMode_;

 public:
  LocalVideoUserDirectory users;
  SteppedInput input;
  TavixRTC::Clock* clock = nullptr;  // the engine's tick clock (null: real time)
  RecordingObserver observer;
  std::unique_ptr<VideoEngine> engine;
};

// An initialised engine on a simulated clock whose ticks a StatListener
// keeps (the clock and the listener outlive the engine).
struct TickedEngine {
  explicit TickedEngine(bool standard = false) : fixture(standard) {
    // Must precede MakeAndInit, or the engine would be made with the null clock and run on real
    // time.
    fixture.clock = &clock;
    // The listener is attached after init, so it keeps only what is reported from then on.
    fixture.MakeAndInit().setListener(&listener);
  }
  VideoEngine& engine() { return *fixture.engine; }
  // |ms| pass, then the engine core's tick.
  void Tick(int ms) {
    // Time moves first so that the tick sees the period as elapsed. The first tick only starts a
    // period, so tests call checkUserOffline once before expecting a record.
    clock.AdvanceTimeMilliseconds(ms);
    fixture.engine->checkUserOffline();
  }
  TavixRTC::SimulatedClock clock{1000000000};
  StatListener listener;
  // Declared last, hence destroyed first: the engine inside still holds pointers to the clock and
  // the listener.
  EngineFixture fixture;
};

}  // namespace testing
}  // namespace media
}  // namespace tavix
