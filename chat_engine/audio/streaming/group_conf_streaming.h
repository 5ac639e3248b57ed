// Large-group streaming control: every four seconds a worker reads the video
// engine's report of the remote users and of its own send configuration,
// decides who is received in high resolution and how far the local send
// size, rate and bit rate come down, and applies it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/include/media_engine_makers.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace tavix {
namespace media {

// What the streaming control needs of the video engine.
class StreamingVideoEngine {
 public:
  // The report text: users line, one line per user, configuration line.
  virtual std::string getUserParams() = 0;
  // 0 high, 1 low resolution.
  virtual int SetUserStream(unsigned uid, int type) = 0;
  virtual int setCodecResolution(int width, int height) = 0;
  virtual int setMaxVideoBitrate(int bps) = 0;
  virtual int setCodecRates(int bitrate, int fps) = 0;
  virtual void EnableManyParties(bool on) = 0;

 protected:
  virtual ~StreamingVideoEngine() {}
};

class RenderingAlgorithm {
 public:
  // Most user lines a report may bring; more are not read.
  static constexpr unsigned kMaxUsers = 1024;

  struct User {
    uint32_t uid = 0;
    int rendered = 0;
    int displayWidth = 0, displayHeight = 0;
    int videoWidth = 0, videoHeight = 0;
    bool high = false;
    float sizeRatio = 0;
    int decision = 0;  // 0 none, 1 candidate, 2 low, 3 high
    float score = 0;
  };

  RenderingAlgorithm() = default;
  virtual ~RenderingAlgorithm() = default;

  // -1 when the report is missing or unreadable.
  int CollectVideoStatusData(const std::string& report, int durationMs);
  // -1 when nothing is to be changed.
  int MakeDecision();
  void Execution(StreamingVideoEngine* engine);
  // Collect, decide, execute; false when the run ended early.
  bool Run(StreamingVideoEngine* engine, int durationMs);

  const std::vector<User>& users() const { return users_; }
  int onlineUsers() const { return online_; }
  int configuredWidth() const { return cfgWidth_; }
  int configuredHeight() const { return cfgHeight_; }
  int configuredFps() const { return cfgFps_; }
  int configuredBps() const { return cfgBps_; }
  bool resolutionChanged() const { return resolutionChanged_; }
  bool fpsChanged() const { return fpsChanged_; }
  bool bitrateChanged() const { return bitrateChanged_; }

  int maxSignificantUsers = 9;
  float fpsFactor = 1.0f;
  float sizeFactor = 2.0f;
  float slowThreshold = 1.0f;
  float fluentThreshold = 3.0f;
  int totalBudget = 400000;
  int midWidth = 320, midHeight = 320;
  int largeEdge = 240;
  int minimumFps = 8;

 private:
  std::vector<User> users_;
  int online_ = 0;
  int initBps_ = 0, initFps_ = 0, initWidth_ = 0, initHeight_ = 0;
  int cfgBps_ = 0, cfgFps_ = 0, cfgWidth_ = 0, cfgHeight_ = 0;
  bool resolutionChanged_ = false, fpsChanged_ = false, bitrateChanged_ = false;
  // A run changed the send configuration or the users' streams: when the
  // call shrinks below the thinning size, everything is restored once.
  bool restorePending_ = false;
  int durationMs_ = 0;
};

class GroupConfStreaming : public IGroupConfStreaming {
 public:
  // Time between runs and the worker's tick.
  static constexpr int64_t kPeriodMs = 4001;
  static constexpr int kTickMs = 200;

  // |engine| null: the chat engine's video engine, when it offers the
  // streaming members. |clock| null: the real-time clock.
  GroupConfStreaming(IChatEngine* chat, StreamingVideoEngine* engine = nullptr,
                     TavixRTC::Clock* clock = nullptr);
  ~GroupConfStreaming() override;

  // Refused (-1) once the chat engine has an audio or a video engine.
  int enableLargeGroup(bool on);
  void enableLargeGroupCall(bool on) override { enableLargeGroup(on); }
  void willTerminate() override;
  void videoEngineWillStart() override;
  void engineStarted() override;
  void release() override { delete this; }

  // One pass of the worker: runs the algorithm when a period passed.
  // True when it ran.
  bool autoAdjust();
  bool running();
  RenderingAlgorithm& algorithm() { return *algorithm_; }

 private:
  static bool Tick(void* self);
  StreamingVideoEngine* engine();
  void stopThread();

  IChatEngine* chat_;
  StreamingVideoEngine* engine_;
  TavixRTC::Clock* clock_;
  bool largeGroup_ = false;
  int64_t lastRunMs_ = 0;
  bool firstPass_ = true;
  std::unique_ptr<RenderingAlgorithm> algorithm_;
  std::unique_ptr<TavixRTC::ThreadWrapper> thread_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

IGroupConfStreaming* createGroupConfStreaming(IChatEngine* chat);

}  // namespace media
}  // namespace tavix
