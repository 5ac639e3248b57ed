// The engine object behind IRtcEngine and IRtcEngineEx: start-up (log file,
// engine context, worker queue, "RtcEngineThread" and its start task), the
// API calls (checked on the caller's thread, then a parameter write or a task
// posted to the worker queue) and the stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/task_queue.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace media {
class MediaEngineImpl;
}
namespace rtc {

class RtcContext;
class ParameterRoad;
class LogCallback;
class IEngineCallContext;

class RtcEngine : public IRtcEngineEx, public sigslot::has_slots<> {
 public:
  using JsonWrapper = commons::cjson::JsonWrapper;
  using Queue = commons::async_queue_base<std::function<void()>, JsonWrapper>;

  static constexpr const char* kVersion = "1.11.1";
  static constexpr int kBuild = 201;
  static constexpr int kProfileTimeoutMs = 3000;

  RtcEngine();

  // IRtcEngine.
  void release(bool sync = false) override;
  int initialize(const RtcEngineContext& context) override;
  int queryInterface(INTERFACE_ID_TYPE iid, void** inter) override;
  const char* getVersion(int* build) override;
  const char* getErrorDescription(int code) override;
  int joinChannel(const char* channelKey, const char* channelName, const char* info, uint32_t uid) override;
  int leaveChannel() override;
  int renewChannelKey(const char* channelKey) override;
  int setChannelProfile(CHANNEL_PROFILE_TYPE profile) override;
  int setClientRole(CLIENT_ROLE_TYPE role, const char* permissionKey) override;
  int startEchoTest() override;
  int stopEchoTest() override;
  int enableLastmileTest() override;
  int disableLastmileTest() override;
  int enableVideo() override;
  int disableVideo() override;
  int startPreview() override;
  int stopPreview() override;
  int setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) override;
  int setupRemoteVideo(const VideoCanvas& canvas) override;
  int setupLocalVideo(const VideoCanvas& canvas) override;
  int enableAudio() override;
  int disableAudio() override;
  int getCallId(util::AutoPtr<util::IString>& callId) override;
  int rate(const char* callId, int rating, const char* description) override;
  int complain(const char* callId, const char* description) override;
  int registerPacketObserver(IPacketObserver* observer) override;
  int setEncryptionMode(const char* encryptionMode) override;
  int setEncryptionSecret(const char* secret) override;
  int createDataStream(int* streamId, bool reliable, bool ordered) override;
  int sendStreamMessage(int streamId, const char* data, size_t length) override;
  int setVideoCompositingLayout(const VideoCompositingLayout& layout) override;
  int clearVideoCompositingLayout() override;
  ~RtcEngine() override;

  // IRtcEngineEx.
  int initializeEx(const RtcEngineContextEx& context) override;
  int setVideoCanvas(const VideoCanvas& canvas) override;
  int setParameters(const char* parameters) override;
  int getParameters(const char* parameters, JsonWrapper& result) override;
  int setProfile(const char* profile, bool merge) override;
  int getProfile(JsonWrapper& result) override;
  int notifyNetworkChange(commons::network::network_info_t&& info) override;
  int sendReportMessage(const char* data, size_t length, int type) override;
  int getOptionsByVideoProfile(int profile, VideoNetOptions& options) override;
  RtcContext* getRtcContext() override;
  int setLogCallback(bool enabled) override;
  int makeQualityReportUrl(const char* channel, uint32_t listenerUid, uint32_t speakerUid,
                           QUALITY_REPORT_FORMAT_TYPE format, util::AutoPtr<util::IString>& url) override;
  const char* getSourceVersion() const override;
  int reportWebAgentVideoStats(const WebAgentVideoStats& stats) override;
  int printLog(int level, const char* message) override;
  int setVideoProfileEx(int width, int height, int frameRate, int bitrate) override;
  int runOnWorkerThread(std::function<void()>&& task) override;
  int reportVarnelCounters(int* counterIds, int* values, int count, uint32_t uid) override;
  int setVideoCompositingLayout2(protocol::CmdSeiLayout& layout) override;

  bool started() const { return started_.load(); }
  // Tests: runs on the starting thread once the start task is queued, before
  // the start returns.
  void setStartQueuedHookForTesting(std::function<void()> hook) { startQueuedHook_ = std::move(hook); }
  // The thread that runs the loop ("RtcEngineThread"), once started.
  std::thread::id loopThreadId() const { return loopThread_.load(); }
  // Whether the channel name passes the API's check.
  static bool isValidChannelName(const char* name);
  // The log file of data directory |dataDir|.
  static std::string logFilePath(const std::string& dataDir);

 private:
  int startService(const RtcEngineContextEx& context);
  int stopService(bool sync);
  void run();
  void onStart(const RtcEngineContextEx& context);
  void onStop();
  // Posts |task| on the worker queue: 0 when queued and woken, -1 otherwise.
  int post(std::function<void()>&& task);
  // The call context on the engine thread, or null.
  IEngineCallContext* callContext();
  void report(const char* name, int result);
  void collectInbound(commons::perf_counter_data& data);
  void collectOutbound(commons::perf_counter_data& data);
  int writeBool(const char* key, bool value);

  std::atomic<bool> started_{false};
  std::function<void()> startQueuedHook_;
  std::unique_ptr<std::thread> thread_;
  std::unique_ptr<Queue> queue_;
  std::unique_ptr<Queue> dataStreamQueue_;
  std::mutex dataStreamQueueLock_;
  std::unique_ptr<RtcContext> context_;
  std::unique_ptr<ParameterRoad> road_;
  LogCallback* traceCallback_ = nullptr;
  std::mutex mediaLock_;
  std::unique_ptr<media::MediaEngineImpl> media_;
  std::atomic<std::thread::id> loopThread_{};
  // Whether this engine holds one of the process log's openings.
  bool logOpened_ = false;
};

// The text of a positive error or warning code; "" for any other.
const char* errorDescription(int code);

}  // namespace rtc
}  // namespace tavix
