/*
 * Turns engine callbacks, log lines and queued work into state that a test can read or wait for
 * from its own thread. The callback overrides format their arguments into one line and hand it to
 * record, which stores it under a lock and wakes the waiters. Log lines go through a plain
 * function into one global list, so two LogCapture objects must not overlap. EngineLoop runs
 * queued functions on its own thread, and ParameterEngine puts a store, a notifier and a road
 * around that loop. On teardown the loop's thread is joined before the objects its tasks use are
 * freed.
 */
#include "sdk/rtc/engine/tests/engine_test_support.h"

#include <algorithm>
#include <cstdarg>
#include <future>

namespace tavix {
namespace rtc {
namespace testing {

// Output is cut at 2047 characters without any sign of it, so a line built from a longer text no
// longer equals the full one.
std::string format(const char* fmt, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

namespace {
// Passing a null pointer to %s is undefined, so it becomes a word; a text that really reads "null"
// gives the same line.
const char* show(const char* text) { return text != nullptr ? text : "null"; }
}  // namespace

// onCallback runs before the lock is taken, so it may call lines() or count() on this handler
// without deadlock. Line and thread id are pushed under one lock, which keeps the same index in
// both vectors on the same callback.
void RecordingHandler::record(const std::string& line) {
  if (onCallback) onCallback(line);
  std::lock_guard<std::mutex> guard(lock_);
  lines_.push_back(line);
  threads_.push_back(std::this_thread::get_id());
  cv_.notify_all();
}

std::vector<std::string> RecordingHandler::lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

std::vector<std::thread::id> RecordingHandler::threads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return threads_;
}

size_t RecordingHandler::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_.size();
}

// The condition is tested before sleeping, so earlier lines count at once. n is the total since
// construction or the last clear(), not a number of new lines: with 3 recorded, waitFor(4) waits
// for one more.
bool RecordingHandler::waitFor(size_t n) const {
  std::unique_lock<std::mutex> guard(lock_);
  return cv_.wait_for(guard, kWait, [&] { return lines_.size() >= n; });
}

bool RecordingHandler::waitForLine(const std::string& line) const {
  std::unique_lock<std::mutex> guard(lock_);
  return cv_.wait_for(guard, kWait, [&] {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  });
}

void RecordingHandler::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.clear();
  threads_.clear();
}

void RecordingHandler::onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
  record(format("onJoinChannelSuccess(%s,%u,%d)", show(channel), uid, elapsed));
}
void RecordingHandler::onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
  record(format("onRejoinChannelSuccess(%s,%u,%d)", show(channel), uid, elapsed));
}
void RecordingHandler::onWarning(int code, const char* text) {
  record(format("onWarning(%d,%s)", code, show(text)));
}
void RecordingHandler::onError(int code, const char* text) {
  record(format("onError(%d,%s)", code, show(text)));
}
void RecordingHandler::onAudioQuality(unsigned int uid, int quality, unsigned short delay,
                                      unsigned short lost) {
  record(format("onAudioQuality(%u,%d,%u,%u)", uid, quality, delay, lost));
}
// Speakers {11,100} and {12,200} with total 90 give "onAudioVolumeIndication(list,2,90)[11:100
// 12:200]". A null pointer skips the loop whatever speakerCount says, and the count is still
// printed as received.
void RecordingHandler::onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                               unsigned int speakerCount, int totalVolume) {
  std::string list;
  for (unsigned int i = 0; speakers != nullptr && i < speakerCount; ++i) {
    list += format("%s%u:%u", i ? " " : "", speakers[i].uid, speakers[i].volume);
  }
  record(format("onAudioVolumeIndication(%s,%u,%d)%s", speakers ? "list" : "null", speakerCount,
                totalVolume, list.empty() ? "" : ("[" + list + "]").c_str()));
}
namespace {
// The overall rates print tx before rx, but the audio and video rates print rx before tx; expected
// strings in tests depend on this order.
std::string stats(const RtcStats& s) {
  return format("%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%.2f,%.2f", s.duration, s.txBytes, s.rxBytes,
                s.txKBitrate, s.rxKBitrate, s.rxAudioKBitrate, s.txAudioKBitrate,
                s.rxVideoKBitrate, s.txVideoKBitrate, s.users, s.cpuAppUsage, s.cpuTotalUsage);
}
}  // namespace
void RecordingHandler::onLeaveChannel(const RtcStats& s) { record("onLeaveChannel(" + stats(s) + ")"); }
void RecordingHandler::onRtcStats(const RtcStats& s) { record("onRtcStats(" + stats(s) + ")"); }
void RecordingHandler::onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                                 int deviceState) {
  record(format("onAudioDeviceStateChanged(%s,%d,%d)", show(deviceId), deviceType, deviceState));
}
void RecordingHandler::onAudioMixingFinished() { record("onAudioMixingFinished()"); }
void RecordingHandler::onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                                 int deviceState) {
  record(format("onVideoDeviceStateChanged(%s,%d,%d)", show(deviceId), deviceType, deviceState));
}
void RecordingHandler::onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) {
  record(format("onNetworkQuality(%u,%d,%d)", uid, txQuality, rxQuality));
}
void RecordingHandler::onLastmileQuality(int quality) {
  record(format("onLastmileQuality(%d)", quality));
}
void RecordingHandler::onFirstLocalVideoFrame(int width, int height, int elapsed) {
  record(format("onFirstLocalVideoFrame(%d,%d,%d)", width, height, elapsed));
}
void RecordingHandler::onFirstRemoteVideoDecoded(unsigned int uid, int width, int height,
                                                 int elapsed) {
  record(format("onFirstRemoteVideoDecoded(%u,%d,%d,%d)", uid, width, height, elapsed));
}
void RecordingHandler::onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) {
  record(format("onVideoSizeChanged(%u,%d,%d,%d)", uid, width, height, rotation));
}
void RecordingHandler::onFirstRemoteVideoFrame(unsigned int uid, int width, int height,
                                               int elapsed) {
  record(format("onFirstRemoteVideoFrame(%u,%d,%d,%d)", uid, width, height, elapsed));
}
void RecordingHandler::onUserJoined(unsigned int uid, int elapsed) {
  record(format("onUserJoined(%u,%d)", uid, elapsed));
}
void RecordingHandler::onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) {
  record(format("onUserOffline(%u,%d)", uid, static_cast<int>(reason)));
}
void RecordingHandler::onUserMuteAudio(unsigned int uid, bool muted) {
  record(format("onUserMuteAudio(%u,%d)", uid, muted));
}
void RecordingHandler::onUserMuteVideo(unsigned int uid, bool muted) {
  record(format("onUserMuteVideo(%u,%d)", uid, muted));
}
void RecordingHandler::onUserEnableVideo(unsigned int uid, bool enabled) {
  record(format("onUserEnableVideo(%u,%d)", uid, enabled));
}
void RecordingHandler::onApiCallExecuted(const char* api, int error) {
  record(format("onApiCallExecuted(%s,%d)", show(api), error));
}
void RecordingHandler::onLocalVideoStats(const LocalVideoStats& s) {
  record(format("onLocalVideoStats(%d,%d)", s.sentBitrate, s.sentFrameRate));
}
void RecordingHandler::onRemoteVideoStats(const RemoteVideoStats& s) {
  record(format("onRemoteVideoStats(%u,%d,%d,%d,%d,%d,%d)", s.uid, s.delay, s.width, s.height,
                s.receivedBitrate, s.receivedFrameRate, s.rxStreamType));
}
void RecordingHandler::onCameraReady() { record("onCameraReady()"); }
void RecordingHandler::onVideoStopped() { record("onVideoStopped()"); }
void RecordingHandler::onConnectionLost() { record("onConnectionLost()"); }
void RecordingHandler::onConnectionInterrupted() { record("onConnectionInterrupted()"); }
void RecordingHandler::onRefreshRecordingServiceStatus(int status) {
  record(format("onRefreshRecordingServiceStatus(%d)", status));
}
// The copy takes exactly length bytes, so data needs no terminator. %s still stops at the first
// zero byte, so binary data can print shorter than the length beside it.
void RecordingHandler::onStreamMessage(unsigned int uid, int streamId, const char* data,
                                       size_t length) {
  record(format("onStreamMessage(%u,%d,%s,%zu)", uid, streamId,
                data ? std::string(data, length).c_str() : "null", length));
}
void RecordingHandler::onStreamMessageError(unsigned int uid, int streamId, int code, int missed,
                                            int cached) {
  record(format("onStreamMessageError(%u,%d,%d,%d,%d)", uid, streamId, code, missed, cached));
}
void RecordingHandler::onMediaEngineLoadSuccess() { record("onMediaEngineLoadSuccess()"); }
void RecordingHandler::onMediaEngineStartCallSuccess() { record("onMediaEngineStartCallSuccess()"); }
void RecordingHandler::onRequestChannelKey() { record("onRequestChannelKey()"); }
void RecordingHandler::onFirstLocalAudioFrame(int elapsed) {
  record(format("onFirstLocalAudioFrame(%d)", elapsed));
}
void RecordingHandler::onFirstRemoteAudioFrame(unsigned int uid, int elapsed) {
  record(format("onFirstRemoteAudioFrame(%u,%d)", uid, elapsed));
}
void RecordingHandler::onAudioTransportQuality(unsigned int uid, unsigned int bitrate,
                                               unsigned short delay, unsigned short lost) {
  record(format("onAudioTransportQuality(%u,%u,%u,%u)", uid, bitrate, delay, lost));
}
void RecordingHandler::onVideoTransportQuality(unsigned int uid, unsigned int bitrate,
                                               unsigned short delay, unsigned short lost) {
  record(format("onVideoTransportQuality(%u,%u,%u,%u)", uid, bitrate, delay, lost));
}
void RecordingHandler::onRecap(const char* data, int length) {
  record(format("onRecap(%s,%d)", data ? std::string(data, length).c_str() : "null", length));
}
// The parameter hides the method of the same name, hence this->record. The size is recorded before
// eventAnswer runs, because eventAnswer gets the same pointer and may change the bytes. With no
// eventAnswer the result is false, which lets the adapter go on to the ordinary callback.
bool RecordingHandler::onEvent(RTC_EVENT id, std::string* record) {
  if (recordEvents) {
    this->record(record ? format("onEvent(%d,%zu)", static_cast<int>(id), record->size())
                        : format("onEvent(%d,null)", static_cast<int>(id)));
  }
  return eventAnswer ? eventAnswer(id, record) : false;
}
void RecordingHandler::onLogEvent(int level, const char* message, int length) {
  record(format("onLogEvent(%d,%s,%d)", level, show(message), length));
}
void RecordingHandler::onMediaEngineEvent(int code) {
  record(format("onMediaEngineEvent(%d)", code));
}

namespace {
// The observer is a plain function without a context argument, so the capture's state has to be
// global. g_logLines is null while no capture lives.
std::mutex g_logLock;
std::condition_variable g_logCv;
std::vector<std::string>* g_logLines = nullptr;

void observeLine(unsigned int, const char* text) {
  std::lock_guard<std::mutex> guard(g_logLock);
  if (g_logLines != nullptr) g_logLines->push_back(text != nullptr ? text : "");
  g_logCv.notify_all();
}
}  // namespace

// The list exists before the observer is installed, so the first line already has a place to go.
// The inner scope releases g_logLock before the call into log_config.
LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_logLines = new std::vector<std::string>();
  }
  commons::log_config::set_line_observer_for_testing(&observeLine);
}

// The observer is removed first. A call to observeLine that is already under way then either
// appends before the delete or takes the lock afterwards and finds null.
LogCapture::~LogCapture() {
  commons::log_config::set_line_observer_for_testing(nullptr);
  std::lock_guard<std::mutex> guard(g_logLock);
  delete g_logLines;
  g_logLines = nullptr;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(g_logLock);
  return g_logLines != nullptr ? *g_logLines : std::vector<std::string>();
}

bool LogCapture::contains(const std::string& part) const {
  for (const auto& line : lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// Searches the list directly instead of through contains(), which would lock g_logLock a second
// time on this thread; std::mutex is not recursive.
bool LogCapture::waitFor(const std::string& part) const {
  std::unique_lock<std::mutex> guard(g_logLock);
  return g_logCv.wait_for(guard, kWait, [&] {
    if (g_logLines == nullptr) return false;
    for (const auto& line : *g_logLines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

// The queue is created on engine_ before the thread starts, and its handler simply calls each
// queued function. In libevent's numbering 0 is the most urgent of the four priorities.
EngineLoop::EngineLoop() : factory_(commons::io_engine_factory::ENGINE_EVENT), engine_(false) {
  engine_.set_priorities(4);
  queue_.reset(factory_.create_promise_async_queue<std::function<void()>, commons::cjson::JsonWrapper>(
      &engine_, [](std::function<void()>& task) { task(); }));
  queue_->set_priority(0);
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  // The thread publishes its id before it enters run(), and the constructor blocks in id.get()
  // until then. That keeps the captured local promise alive for the thread and gives threadId_ its
  // value before runSync can compare against it.
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    engine_.run();
  });
  threadId_ = id.get();
}

// break_loop is posted as a task so that it runs on the loop's own thread. The join then waits for
// run() to return, and only after that is the queue freed, while engine_ still exists. Destroying
// the object from the loop's thread would make it join itself.
EngineLoop::~EngineLoop() {
  queue_->async_call([this] { engine_.break_loop(); });
  thread_.join();
  queue_.reset();
}

// On the loop's thread the task runs directly, since waiting there would block the thread that has
// to run it. From elsewhere the lambda may capture locals by reference because wait() holds this
// frame until done is set; the loop must still be running or the wait never ends.
void EngineLoop::runSync(std::function<void()> task) {
  if (std::this_thread::get_id() == threadId_) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  queue_->async_call([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

// Members are built in their declaration order, which matters here: the store takes the notifier's
// pointer, and the road takes both the loop's queue and the store.
ParameterEngine::ParameterEngine(IRtcEngineEventHandler* handler, bool extended)
    : notifier_(new RtcEngineNotification(handler, extended)),
      store_(new RtcParameters(notifier_.get())),
      loop_(new EngineLoop()),
      road_(new ParameterRoad(loop_->queue(), store_.get())) {
  road_->setLoopThread(loop_->threadId());
}

ParameterEngine::~ParameterEngine() {
  // The loop goes first: no task may run on what follows. Then the
  // notification thread, whose callbacks reach the test's handler.
  loop_.reset();
  notifier_->stopAsyncHandler(true);
  road_.reset();
  store_.reset();
  notifier_.reset();
}

// Returns -7 while not started, before looking at the arguments, and -2 for a null inter or
// another interface id; *inter is written only on success. The cast comes before the conversion to
// void* so that the caller can turn the pointer back into IRtcEngineParameter*.
int ParameterEngine::queryInterface(INTERFACE_ID_TYPE iid, void** inter) {
  if (!started_) return -7;
  if (inter == nullptr) return -2;
  if (iid != RTC_IID_RTC_ENGINE_PARAMETER) return -2;
  *inter = static_cast<IRtcEngineParameter*>(new RtcEngineParameterImpl(*this));
  return 0;
}

int ParameterEngine::setParameters(const char* parameters) {
  if (!started_) return -7;
  return road_->setParameters(parameters);
}

int ParameterEngine::getParameters(const char* parameters, commons::cjson::JsonWrapper& result) {
  if (!started_) return -7;
  return road_->getParameters(parameters, result);
}

// The text is copied into the task because the caller's pointer may be gone when it runs. The
// return value is that of async_call, not of the append, so a test should read profiles through
// onLoop.
int ParameterEngine::setProfile(const char* profile, bool merge) {
  if (!started_) return -7;
  if (profile == nullptr) return -2;
  return loop_->queue()->async_call(
      [this, text = std::string(profile), merge] { profiles.emplace_back(text, merge); }, 0);
}

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
