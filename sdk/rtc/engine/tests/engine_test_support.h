// Shared pieces of the engine tests: a handler that records every callback as
// a line, a capture of log lines, a real event loop on a thread of its own
// with the engine's promise queue, and a small engine that gives the
// parameter road and the parameter interface over it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/log.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/parameter_road.h"
#include "sdk/rtc/engine/rtc_engine_notification.h"
#include "sdk/rtc/engine/rtc_engine_parameter_impl.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace rtc {
namespace testing {

// Generous: a loaded machine must never fail a test by its clock.
constexpr std::chrono::seconds kWait(30);

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Records each callback as "name(args)" together with the thread it ran on.
class RecordingHandler : public IRtcEngineEventHandlerEx {
 public:
  std::vector<std::string> lines() const;
  std::vector<std::thread::id> threads() const;
  size_t count() const;
  // Waits until |n| callbacks have arrived; false after kWait.
  bool waitFor(size_t n) const;
  // Waits until |line| has arrived; false after kWait.
  bool waitForLine(const std::string& line) const;
  void clear();

  // When set, runs on the callback's thread before it is recorded.
  std::function<void(const std::string&)> onCallback;
  // When set, answers onEvent (after recording "onEvent(id,size|null)").
  std::function<bool(RTC_EVENT, std::string*)> eventAnswer;
  bool recordEvents = false;

  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onWarning(int code, const char* text) override;
  void onError(int code, const char* text) override;
  void onAudioQuality(unsigned int uid, int quality, unsigned short delay,
                      unsigned short lost) override;
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerCount,
                               int totalVolume) override;
  void onLeaveChannel(const RtcStats& stats) override;
  void onRtcStats(const RtcStats& stats) override;
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onAudioMixingFinished() override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) override;
  void onLastmileQuality(int quality) override;
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override;
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override;
  void onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) override;
  void onUserJoined(unsigned int uid, int elapsed) override;
  void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) override;
  void onUserMuteAudio(unsigned int uid, bool muted) override;
  void onUserMuteVideo(unsigned int uid, bool muted) override;
  void onUserEnableVideo(unsigned int uid, bool enabled) override;
  void onApiCallExecuted(const char* api, int error) override;
  void onLocalVideoStats(const LocalVideoStats& stats) override;
  void onRemoteVideoStats(const RemoteVideoStats& stats) override;
  void onCameraReady() override;
  void onVideoStopped() override;
  void onConnectionLost() override;
  void onConnectionInterrupted() override;
  void onRefreshRecordingServiceStatus(int status) override;
  void onStreamMessage(unsigned int uid, int streamId, const char* data, size_t length) override;
  void onStreamMessageError(unsigned int uid, int streamId, int code, int missed,
                            int cached) override;
  void onMediaEngineLoadSuccess() override;
  void onMediaEngineStartCallSuccess() override;
  void onRequestChannelKey() override;
  void onFirstLocalAudioFrame(int elapsed) override;
  void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) override;
  void onAudioTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  void onVideoTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  void onRecap(const char* data, int length) override;
  bool onEvent(RTC_EVENT id, std::string* record) override;
  void onLogEvent(int level, const char* message, int length) override;
  void onMediaEngineEvent(int code) override;

 protected:
  void record(const std::string& line);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> threads_;
};

// Collects the log lines that reach the log front while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;
  bool contains(const std::string& part) const;
  bool waitFor(const std::string& part) const;
};

// A real libevent loop on a thread of its own with the engine's promise
// queue, as "RtcEngineThread" runs it.
class EngineLoop {
 public:
  using Queue = commons::async_queue_base<std::function<void()>, commons::cjson::JsonWrapper>;

  EngineLoop();
  ~EngineLoop();
  EngineLoop(const EngineLoop&) = delete;
  EngineLoop& operator=(const EngineLoop&) = delete;

  Queue* queue() { return queue_.get(); }
  std::thread::id threadId() const { return threadId_; }
  // Runs |task| on the loop's thread and waits for it to finish.
  void runSync(std::function<void()> task);

 private:
  commons::io_engine_factory factory_;
  commons::libevent::event_engine engine_;
  std::unique_ptr<Queue> queue_;
  std::thread thread_;
  std::thread::id threadId_;
};

// An engine that has only what the parameter interface needs: the road to a
// store on a real loop, setProfile, and interface 3.
class ParameterEngine : public IRtcEngineEx {
 public:
  explicit ParameterEngine(IRtcEngineEventHandler* handler = nullptr, bool extended = false);
  ~ParameterEngine() override;

  EngineLoop& loop() { return *loop_; }
  RtcParameters& store() { return *store_; }
  RtcEngineNotification& notifier() { return *notifier_; }
  ParameterRoad& road() { return *road_; }
  void setStarted(bool started) { started_ = started; }
  // Runs |task| on the loop's thread, as engine code does.
  void onLoop(std::function<void()> task) { loop_->runSync(std::move(task)); }

  std::vector<std::pair<std::string, bool>> profiles;  // written by setProfile, on the loop

  int queryInterface(INTERFACE_ID_TYPE iid, void** inter) override;
  int setParameters(const char* parameters) override;
  int getParameters(const char* parameters, commons::cjson::JsonWrapper& result) override;
  int setProfile(const char* profile, bool merge) override;

  // Nothing else of the engine exists here.
  void release(bool) override {}
  int initialize(const RtcEngineContext&) override { return -4; }
  const char* getVersion(int*) override { return ""; }
  const char* getErrorDescription(int) override { return ""; }
  int joinChannel(const char*, const char*, const char*, uint32_t) override { return -4; }
  int leaveChannel() override { return -4; }
  int renewChannelKey(const char*) override { return -4; }
  int setChannelProfile(CHANNEL_PROFILE_TYPE) override { return -4; }
  int setClientRole(CLIENT_ROLE_TYPE, const char*) override { return -4; }
  int startEchoTest() override { return -4; }
  int stopEchoTest() override { return -4; }
  int enableLastmileTest() override { return -4; }
  int disableLastmileTest() override { return -4; }
  int enableVideo() override { return -4; }
  int disableVideo() override { return -4; }
  int startPreview() override { return -4; }
  int stopPreview() override { return -4; }
  int setVideoProfile(VIDEO_PROFILE_TYPE, bool) override { return -4; }
  int setupRemoteVideo(const VideoCanvas&) override { return -4; }
  int setupLocalVideo(const VideoCanvas&) override { return -4; }
  int enableAudio() override { return -4; }
  int disableAudio() override { return -4; }
  int getCallId(util::AutoPtr<util::IString>&) override { return -4; }
  int rate(const char*, int, const char*) override { return -4; }
  int complain(const char*, const char*) override { return -4; }
  int registerPacketObserver(IPacketObserver*) override { return -4; }
  int setEncryptionMode(const char*) override { return -4; }
  int setEncryptionSecret(const char*) override { return -4; }
  int createDataStream(int*, bool, bool) override { return -4; }
  int sendStreamMessage(int, const char*, size_t) override { return -4; }
  int setVideoCompositingLayout(const VideoCompositingLayout&) override { return -4; }
  int clearVideoCompositingLayout() override { return -4; }
  int initializeEx(const RtcEngineContextEx&) override { return -4; }
  int setVideoCanvas(const VideoCanvas&) override { return -4; }
  int getProfile(commons::cjson::JsonWrapper&) override { return -4; }
  int notifyNetworkChange(commons::network::network_info_t&&) override { return -4; }
  int sendReportMessage(const char*, size_t, int) override { return -4; }
  int getOptionsByVideoProfile(int, VideoNetOptions&) override { return -4; }
  RtcContext* getRtcContext() override { return nullptr; }
  int setLogCallback(bool) override { return -4; }
  int makeQualityReportUrl(const char*, uint32_t, uint32_t, QUALITY_REPORT_FORMAT_TYPE,
                           util::AutoPtr<util::IString>&) override {
    return -4;
  }
  const char* getSourceVersion() const override { return ""; }
  int reportWebAgentVideoStats(const WebAgentVideoStats&) override { return -4; }
  int printLog(int, const char*) override { return -4; }
  int setVideoProfileEx(int, int, int, int) override { return -4; }
  int runOnWorkerThread(std::function<void()>&&) override { return -4; }
  int reportVarnelCounters(int*, int*, int, uint32_t) override { return -4; }
  int setVideoCompositingLayout2(protocol::CmdSeiLayout&) override { return -4; }

 private:
  bool started_ = true;
  std::unique_ptr<RtcEngineNotification> notifier_;
  std::unique_ptr<RtcParameters> store_;
  std::unique_ptr<EngineLoop> loop_;
  std::unique_ptr<ParameterRoad> road_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
