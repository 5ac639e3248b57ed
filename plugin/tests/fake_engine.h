// An engine stand-in for the plug-in's tests: records every call, answers
// with scripted results, serves device managers over test lists, keeps the
// process-wide render factory and fires events from its own notification
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/rtc/engine/api/external_video_render.h"
#include "sdk/rtc/engine/api/rtc_engine.h"

namespace fake {

struct Device {
  std::string name;
  std::string id;
};

class FakeEngine;

struct World {
  std::mutex lock;
  std::vector<std::string> calls;
  // Result of a call by its name ("initialize", "setRecordingDevice", ...).
  std::map<std::string, int> results;
  std::vector<Device> recording, playback, video;
  std::string current_recording, current_playback, current_video;
  int recording_volume = 0;
  int playback_volume = 0;
  tavix::media::IExternalVideoRenderFactory* render_factory = nullptr;
  std::vector<FakeEngine*> engines;
};

World& world();
// Empties the record and restores the defaults (two devices of each kind).
void Reset();
std::vector<std::string> Calls();
void ClearCalls();
void Script(const std::string& call, int result);
tavix::media::IExternalVideoRenderFactory* RenderFactory();
// The engines alive, oldest first.
std::vector<FakeEngine*> Engines();

class FakeEngine : public tavix::rtc::IRtcEngine {
 public:
  FakeEngine();

  // Runs |event| on the engine's notification thread with its handler.
  void Fire(std::function<void(tavix::rtc::IRtcEngineEventHandler*)> event);
  // Waits until every fired event has run.
  void Flush();
  tavix::rtc::IRtcEngineEventHandler* handler() const { return handler_; }

  void release(bool sync) override;
  int initialize(const tavix::rtc::RtcEngineContext& context) override;
  int queryInterface(tavix::rtc::INTERFACE_ID_TYPE iid, void** inter) override;
  const char* getVersion(int* build) override;
  const char* getErrorDescription(int code) override;
  int joinChannel(const char* key, const char* channel, const char* info, uint32_t uid) override;
  int leaveChannel() override;
  int renewChannelKey(const char*) override { return Call("renewChannelKey"); }
  int setChannelProfile(tavix::rtc::CHANNEL_PROFILE_TYPE) override {
    return Call("setChannelProfile");
  }
  int setClientRole(tavix::rtc::CLIENT_ROLE_TYPE, const char*) override {
    return Call("setClientRole");
  }
  int startEchoTest() override { return Call("startEchoTest"); }
  int stopEchoTest() override { return Call("stopEchoTest"); }
  int enableLastmileTest() override { return Call("enableLastmileTest"); }
  int disableLastmileTest() override { return Call("disableLastmileTest"); }
  int enableVideo() override { return Call("enableVideo"); }
  int disableVideo() override { return Call("disableVideo"); }
  int startPreview() override { return Call("startPreview"); }
  int stopPreview() override { return Call("stopPreview"); }
  int setVideoProfile(int profile, bool swap) override;
  int setupRemoteVideo(const tavix::rtc::VideoCanvas& canvas) override;
  int setupLocalVideo(const tavix::rtc::VideoCanvas& canvas) override;
  int enableAudio() override { return Call("enableAudio"); }
  int disableAudio() override { return Call("disableAudio"); }
  int getCallId(tavix::util::AutoPtr<tavix::util::IString>&) override { return Call("getCallId"); }
  int rate(const char*, int, const char*) override { return Call("rate"); }
  int complain(const char*, const char*) override { return Call("complain"); }
  int registerPacketObserver(tavix::rtc::IPacketObserver*) override {
    return Call("registerPacketObserver");
  }
  int setEncryptionMode(const char* mode) override;
  int setEncryptionSecret(const char* secret) override;
  int createDataStream(int*, bool, bool) override { return Call("createDataStream"); }
  int sendStreamMessage(int, const char*, size_t) override { return Call("sendStreamMessage"); }
  int setVideoCompositingLayout(const tavix::rtc::VideoCompositingLayout&) override {
    return Call("setVideoCompositingLayout");
  }
  int clearVideoCompositingLayout() override { return Call("clearVideoCompositingLayout"); }

  // Records |text| and answers the scripted result of |name| (-7 before a
  // successful initialize).
  int Call(const std::string& name, const std::string& text = "");
  bool started() const { return started_; }

 private:
  ~FakeEngine() override;
  void Run();

  tavix::rtc::IRtcEngineEventHandler* handler_ = nullptr;
  std::atomic<bool> started_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void(tavix::rtc::IRtcEngineEventHandler*)>> events_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
  class Media;
  Media* media_;
};

}  // namespace fake
