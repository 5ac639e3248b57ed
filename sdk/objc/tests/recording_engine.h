// An engine that records what the kit asks of it, made by the kit through its
// engine maker. Parameter writes go through the engine's real parameter
// interface, so the texts recorded are those a started engine would receive.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/objc/engine_maker.h"
#include "sdk/rtc/engine/api/rtc_engine.h"

namespace objc_api {
namespace testing {

class RecordingEngine : public tavix::rtc::IRtcEngineEx {
 public:
  // The engine the kit made last (null before any); alive until released.
  static RecordingEngine* last();
  // The number of engines released so far, and of those released with sync.
  static int released();
  static int releasedSync();
  // When false, later engines refuse to start and give no parameter interface.
  static void setRefusing(bool refusing);
  static tavix::rtc::IRtcEngine* Make();
  // When true, engines answer the media engine's device queries (its
  // reference, the playout and recording lists, the cameras) from the
  // platform's virtual audio devices and camera list, as a started media
  // engine does; device choices are recorded as parameter sets.
  static void setPlatformDevices(bool on);
  // While held, those device answers wait: a device listener blocked there
  // reads, once let go, every change made meanwhile at once.
  static void holdDeviceAnswers(bool hold);

  // Calls |step| with the handler the kit gave, over and over on a thread of
  // the engine's own, as its notification thread would, until |step| returns
  // false or the engine is released (which, like the real one, stops and joins
  // that thread first).
  void runNotifications(std::function<bool(tavix::rtc::IRtcEngineEventHandlerEx*)> step);

  std::vector<std::string> calls() const;
  void clear();
  tavix::rtc::IRtcEngineEventHandler* handler() const { return handler_; }
  const tavix::rtc::RtcEngineContextEx& context() const { return context_; }
  std::string appId() const { return appId_; }

  void release(bool sync) override;
  int initialize(const tavix::rtc::RtcEngineContext& context) override;
  int initializeEx(const tavix::rtc::RtcEngineContextEx& context) override;
  int queryInterface(tavix::rtc::INTERFACE_ID_TYPE iid, void** inter) override;
  int setParameters(const char* parameters) override;
  int setVideoCanvas(const tavix::rtc::VideoCanvas& canvas) override;
  int leaveChannel() override;

  const char* getVersion(int*) override { return ""; }
  const char* getErrorDescription(int) override { return ""; }
  int joinChannel(const char* key, const char* name, const char* info, uint32_t uid) override;
  int renewChannelKey(const char*) override { return op(__func__); }
  int setChannelProfile(tavix::rtc::CHANNEL_PROFILE_TYPE) override { return op(__func__); }
  int setClientRole(tavix::rtc::CLIENT_ROLE_TYPE, const char*) override { return op(__func__); }
  int startEchoTest() override { return op(__func__); }
  int stopEchoTest() override { return op(__func__); }
  int enableLastmileTest() override { return op(__func__); }
  int disableLastmileTest() override { return op(__func__); }
  int enableVideo() override { return op(__func__); }
  int disableVideo() override { return op(__func__); }
  int startPreview() override { return op(__func__); }
  int stopPreview() override { return op(__func__); }
  int setVideoProfile(tavix::rtc::VIDEO_PROFILE_TYPE, bool) override { return op(__func__); }
  int setupRemoteVideo(const tavix::rtc::VideoCanvas&) override { return op(__func__); }
  int setupLocalVideo(const tavix::rtc::VideoCanvas&) override { return op(__func__); }
  int enableAudio() override { return op(__func__); }
  int disableAudio() override { return op(__func__); }
  int getCallId(tavix::util::AutoPtr<tavix::util::IString>&) override { return op(__func__); }
  int rate(const char*, int, const char*) override { return op(__func__); }
  int complain(const char*, const char*) override { return op(__func__); }
  int registerPacketObserver(tavix::rtc::IPacketObserver*) override { return op(__func__); }
  int setEncryptionMode(const char*) override { return op(__func__); }
  int setEncryptionSecret(const char*) override { return op(__func__); }
  int createDataStream(int* streamId, bool reliable, bool ordered) override;
  int sendStreamMessage(int, const char*, size_t) override { return op(__func__); }
  int setVideoCompositingLayout(const tavix::rtc::VideoCompositingLayout& layout) override;
  int clearVideoCompositingLayout() override { return op(__func__); }
  int getParameters(const char* request, tavix::commons::cjson::JsonWrapper& result) override;
  int setProfile(const char*, bool) override { return op(__func__); }
  int getProfile(tavix::commons::cjson::JsonWrapper&) override { return op(__func__); }
  int notifyNetworkChange(tavix::commons::network::network_info_t&&) override { return op(__func__); }
  int sendReportMessage(const char*, size_t, int) override { return op(__func__); }
  int getOptionsByVideoProfile(int, tavix::rtc::VideoNetOptions&) override { return op(__func__); }
  tavix::rtc::RtcContext* getRtcContext() override { return nullptr; }
  int setLogCallback(bool) override { return op(__func__); }
  int makeQualityReportUrl(const char*, uint32_t, uint32_t, tavix::rtc::QUALITY_REPORT_FORMAT_TYPE,
                           tavix::util::AutoPtr<tavix::util::IString>&) override {
    return op(__func__);
  }
  const char* getSourceVersion() const override { return ""; }
  int reportWebAgentVideoStats(const tavix::rtc::WebAgentVideoStats&) override { return op(__func__); }
  int printLog(int, const char*) override { return op(__func__); }
  int setVideoProfileEx(int, int, int, int) override { return op(__func__); }
  int runOnWorkerThread(std::function<void()>&&) override { return op(__func__); }
  int reportVarnelCounters(int*, int*, int, uint32_t) override { return op(__func__); }
  int setVideoCompositingLayout2(tavix::rtc::protocol::CmdSeiLayout&) override { return op(__func__); }

 private:
  ~RecordingEngine() override;
  // An engine operation: -7 before the start, else recorded by name and 0.
  int op(const char* name) {
    if (!started_) return -7;
    record(name);
    return 0;
  }
  void record(const std::string& call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool started_ = false;
  tavix::rtc::IRtcEngineEventHandler* handler_ = nullptr;
  tavix::rtc::RtcEngineContextEx context_;
  std::string appId_;
  std::atomic<bool> stopNotifications_{false};
  std::thread notifications_;
};

// Installs the recording maker for a test's lifetime.
class ScopedRecordingEngine {
 public:
  ScopedRecordingEngine() : previous_(SetEngineMaker(&RecordingEngine::Make)) {
    RecordingEngine::setRefusing(false);
  }
  ~ScopedRecordingEngine() { SetEngineMaker(previous_); }

 private:
  EngineMaker previous_;
};

}  // namespace testing
}  // namespace objc_api
