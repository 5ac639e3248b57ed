/*
 * Thins out video in large group calls. A worker thread goes through Tick into autoAdjust, which
 * runs the algorithm once a period has passed: CollectVideoStatusData parses the engine's text
 * report, MakeDecision marks users high or low and lowers or restores the send settings, and
 * Execution applies them. The first usable configuration is remembered as the one to return to.
 * enableLargeGroup has to come before the engines exist, since videoEngineWillStart and
 * engineStarted do nothing without it.
 */
#include "chat_engine/audio/streaming/group_conf_streaming.h"

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "system_wrappers/interface/trace.h"

namespace tavix {
namespace media {

using TavixRTC::Trace;

namespace {

void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1, "%s", text);
}

}  // namespace

int RenderingAlgorithm::CollectVideoStatusData(const std::string& report, int durationMs) {
  // What belongs to one report is cleared first, so no change flag of the last run survives. The
  // init values and restorePending_ stay, since they span runs.
  users_.clear();
  online_ = 0;
  cfgBps_ = cfgFps_ = cfgWidth_ = cfgHeight_ = 0;
  resolutionChanged_ = fpsChanged_ = bitrateChanged_ = false;
  durationMs_ = durationMs;
  Line("[STREAMING] #########################################");
  Line("[STREAMING] Duration: %d ms", durationMs);
  Line("[STREAMING] max significant remote users = %d fpsFactor = %f sizeFactor = %f",
       maxSignificantUsers, fpsFactor, sizeFactor);
  Line("[STREAMING] threshold(S=%.1f P=%.1f)", slowThreshold, fluentThreshold);
  std::istringstream in(report);
  std::string line;
  unsigned count = 0;
  if (report.empty() || !std::getline(in, line) || sscanf(line.c_str(), " users: %u", &count) != 1 ||
      count == 0) {
    return -1;
  }
  Line("[STREAMING] video engine parameters:");
  Line("[STREAMING] %s", report.c_str());
  Line("[STREAMING] total user count %u", count);
  // The count claims lines; only those present (at most kMaxUsers) are read.
  count = std::min(count, kMaxUsers);
  for (unsigned i = 0; i < count; ++i) {
    User u;
    int high = 0, connected = 0;
    // All eight numbers must convert. The words in the format, vedio included, are matched
    // literally, so a line spelled otherwise stops the scan early and the whole report is dropped.
    if (!std::getline(in, line) ||
        sscanf(line.c_str(), " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d ",
               &u.displayWidth, &u.displayHeight, &u.rendered, &high, &u.videoWidth, &u.videoHeight,
               &u.uid, &connected) != 8) {
      users_.clear();
      return -1;
    }
    u.high = high == 1;
    if (u.uid != 0) {
      // Display area over video area, in doubles because the products could overflow an int. A low
      // stream counts a quarter: 320 x 180 video shown at 640 x 360 gives 4 x 0.25 = 1.0. A video
      // without size gets 0, which MakeDecision turns into low.
      const double video = static_cast<double>(u.videoWidth) * u.videoHeight;
      u.sizeRatio = u.videoWidth == 0 || u.videoHeight == 0
                        ? 0.0f
                        : static_cast<float>(static_cast<double>(u.displayWidth) * u.displayHeight / video);
      if (!u.high) u.sizeRatio *= 0.25f;
    }
    if (connected) ++online_;
    users_.push_back(u);
  }
  Line("[STREAMING] online remote users: %d", online_);
  if (!std::getline(in, line) ||
      sscanf(line.c_str(), " bpscfg %d fpscfg %d sizecfg %d x %d ", &cfgBps_, &cfgFps_, &cfgWidth_,
             &cfgHeight_) != 4) {
    return -1;
  }
  // Taken from the first report with a width other than 0 and then kept, because later reports may
  // show settings already lowered here.
  if (initWidth_ == 0) {
    initBps_ = cfgBps_;
    initFps_ = cfgFps_;
    initWidth_ = cfgWidth_;
    initHeight_ = cfgHeight_;
  }
  return 0;
}

int RenderingAlgorithm::MakeDecision() {
  const int n = online_;
  if (n < 4) {
    // Makes the way back happen once; without it each period of a small call would set the same
    // values again.
    if (!restorePending_) return -1;
    // The call shrank: everyone high again and the first configuration.
    restorePending_ = false;
    for (User& u : users_) {
      if (u.uid != 0) u.decision = 3;
    }
    if (initWidth_ > 0 && initHeight_ > 0) {
      resolutionChanged_ = true;
      cfgWidth_ = initWidth_;
      cfgHeight_ = initHeight_;
    }
    if (initFps_ > 0) {
      fpsChanged_ = true;
      cfgFps_ = initFps_;
    }
    if (initBps_ > 0) {
      bitrateChanged_ = true;
      cfgBps_ = initBps_;
    }
    return 0;
  }
  for (User& u : users_) {
    if (u.uid == 0) continue;
    // In 64 bits: a large rendered count times 1000 overflows an int.
    const double fps = durationMs_ > 0 ? static_cast<double>(int64_t{u.rendered} * 1000) / durationMs_ : 0.0;
    // With the default thresholds, 12 frames in 4000 ms are 3.0 per second and not yet fluent, so
    // only a user already high stays a candidate, at an eighth of fpsFactor. 13 frames give 3.25,
    // a candidate either way.
    if (fps < slowThreshold) {
      u.decision = 2;
    } else if (fps > fluentThreshold) {
      u.decision = 1;
      u.score = u.high ? fpsFactor : fpsFactor * 0.25f;
    } else if (u.high) {
      u.decision = 1;
      u.score = fpsFactor * 0.125f;
    } else {
      u.decision = 2;
    }
    // A small display overrides a good frame rate. With the default factors a fluent high user at
    // ratio 1.0 scores 1.0 + 2.0 = 3.0 and a low one 0.25 + 2.0 = 2.25, which favours streams
    // already high.
    if (u.sizeRatio < 0.8f) {
      u.decision = 2;
    } else if (u.decision == 1) {
      u.score += u.sizeRatio * sizeFactor;
    }
    Line("[STREAMING] user %u score %f", u.uid, u.score);
  }
  // Each round promotes the best remaining candidate to 3, which takes it out of the next round.
  // On equal scores the earlier row wins. Candidates left at 1 are set low by Execution.
  for (int k = 0; k < maxSignificantUsers; ++k) {
    User* best = nullptr;
    for (User& u : users_) {
      if (u.uid != 0 && u.decision == 1 && (best == nullptr || u.score > best->score)) best = &u;
    }
    if (best == nullptr) break;
    best->decision = 3;
    Line("[STREAMING] user %u rendered frames %d duration %u", best->uid, best->rendered,
         static_cast<unsigned>(durationMs_));
  }
  restorePending_ = true;
  Line("[STREAMING] original settings: %d x %d, bps %d fps %d", initWidth_, initHeight_, initBps_, initFps_);
  if (initWidth_ <= 0 || initHeight_ <= 0 || initBps_ <= 0 || initFps_ <= 0) return 0;

  int limitW = 640, limitH = 360;
  if (n > 12) {
    limitW = limitH = largeEdge;
  } else if (n >= 7) {
    limitW = midWidth;
    limitH = midHeight;
  }
  const int64_t limitArea = int64_t{limitW} * limitH;
  const int64_t cfgArea = int64_t{cfgWidth_} * cfgHeight_;
  const int64_t initArea = int64_t{initWidth_} * initHeight_;
  // Compared by area. From a first size of 640 x 360, 8 online users bring 230400 over 102400, so
  // 320 x 320 is set. While the first size is over the limit, the empty branch keeps the current
  // one; at 5 online it fits again and returns.
  if (cfgArea > limitArea) {
    cfgWidth_ = limitW;
    cfgHeight_ = limitH;
    resolutionChanged_ = true;
  } else if (initArea > limitArea) {
  } else if (cfgWidth_ != initWidth_ || cfgHeight_ != initHeight_) {
    cfgWidth_ = initWidth_;
    cfgHeight_ = initHeight_;
    resolutionChanged_ = true;
  }

  // Integer division: 4 online users allow 15, 5 allow 12, and from 7 on the default minimum of 8
  // holds.
  const int fpsLimit = std::max(minimumFps, 60 / n);
  if (cfgFps_ > fpsLimit) {
    cfgFps_ = fpsLimit;
    fpsChanged_ = true;
  } else if (fpsLimit >= initFps_ && cfgFps_ != initFps_) {
    cfgFps_ = initFps_;
    fpsChanged_ = true;
  }

  // 400 kbit/s at 640 x 360 and 15 frames per second, scaled.
  // In 128 bits: a report's sizes and rates may be any int.
  __int128 cap = static_cast<__int128>(400000) * cfgFps_ * initWidth_ * initHeight_ / 3456000;
  // With a first size of 640 x 360, 15 frames and 4 online, the cap is 400000; four times that
  // exceeds the default totalBudget, so it becomes 100000. The cap uses the frame rate chosen
  // above, so this step must come after it.
  if (cap * n >= totalBudget) cap = totalBudget / n;
  if (cfgBps_ > cap) {
    cfgBps_ = static_cast<int>(cap);
    bitrateChanged_ = true;
  } else if (initBps_ <= cap && cfgBps_ != initBps_) {
    cfgBps_ = initBps_;
    bitrateChanged_ = true;
  }
  return 0;
}

void RenderingAlgorithm::Execution(StreamingVideoEngine* engine) {
  if (engine == nullptr) return;
  for (const User& u : users_) {
    if (u.uid == 0) continue;
    if (u.decision == 3) {
      Line("[STREAMING] Set high resolution video for user %u", u.uid);
      engine->SetUserStream(u.uid, 0);
    } else {
      Line("[STREAMING] Set low resolution video for user %u", u.uid);
      engine->SetUserStream(u.uid, 1);
    }
  }
  if (resolutionChanged_) {
    Line("[STREAMING] set video resolution %d x %d", cfgWidth_, cfgHeight_);
    engine->setCodecResolution(cfgWidth_, cfgHeight_);
  }
  if (bitrateChanged_) {
    Line("[STREAMING] set video bitrate %d", cfgBps_);
    engine->setMaxVideoBitrate(cfgBps_);
  }
  if (fpsChanged_) {
    Line("[STREAMING] set video fps %d", cfgFps_);
    engine->setCodecRates(0, cfgFps_);
  }
}

bool RenderingAlgorithm::Run(StreamingVideoEngine* engine, int durationMs) {
  if (engine == nullptr) return false;
  if (CollectVideoStatusData(engine->getUserParams(), durationMs) == -1) return false;
  if (MakeDecision() == -1) return false;
  Execution(engine);
  return true;
}

GroupConfStreaming::GroupConfStreaming(IChatEngine* chat, StreamingVideoEngine* engine,
                                       TavixRTC::Clock* clock)
    : chat_(chat),
      engine_(engine),
      clock_(clock != nullptr ? clock : TavixRTC::Clock::GetRealTimeClock()),
      algorithm_(std::make_unique<RenderingAlgorithm>()) {}

GroupConfStreaming::~GroupConfStreaming() { stopThread(); }

StreamingVideoEngine* GroupConfStreaming::engine() {
  if (engine_ != nullptr) return engine_;
  return chat_ != nullptr ? dynamic_cast<StreamingVideoEngine*>(chat_->getVideoEngine()) : nullptr;
}

int GroupConfStreaming::enableLargeGroup(bool on) {
  if (chat_ != nullptr && (chat_->getAudioEngine() != nullptr || chat_->getVideoEngine() != nullptr)) {
    return -1;
  }
  largeGroup_ = on;
  Line("[MYDEBUG] large group call %s", on ? "true" : "false");
  return 0;
}

void GroupConfStreaming::videoEngineWillStart() {
  if (!largeGroup_) return;
  if (StreamingVideoEngine* e = engine()) e->EnableManyParties(true);
}

void GroupConfStreaming::engineStarted() {
  if (!largeGroup_ || engine() == nullptr || thread_ != nullptr) return;
  {
    // Reset before the thread exists: a stopping_ left true by an earlier stop would end the new
    // worker on its first tick.
    std::lock_guard<std::mutex> l(wakeMutex_);
    stopping_ = false;
  }
  thread_.reset(TavixRTC::ThreadWrapper::CreateThread(&GroupConfStreaming::Tick, this,
                                                      static_cast<TavixRTC::ThreadPriority>(1),
                                                      "StreamingModuleThread"));
  unsigned int id = 0;
  if (thread_ != nullptr && !thread_->Start(id)) thread_.reset();
}

bool GroupConfStreaming::Tick(void* self) {
  auto* s = static_cast<GroupConfStreaming*>(self);
  {
    // The lock is given up while waiting and again before autoAdjust, so a stop request can set
    // the flag even during a run.
    std::unique_lock<std::mutex> l(s->wakeMutex_);
    // The tick's sleep ends early when the worker is stopped.
    if (s->wake_.wait_for(l, std::chrono::milliseconds(kTickMs), [s] { return s->stopping_; })) {
      return false;
    }
  }
  s->autoAdjust();
  return true;
}

bool GroupConfStreaming::autoAdjust() {
  const int64_t now = clock_->TimeInMilliseconds();
  // The first pass only notes the time. With passes exactly 200 ms apart, the one at 4000 ms is
  // still short of 4001 and the run comes at 4200.
  if (firstPass_) {
    firstPass_ = false;
    lastRunMs_ = now;
    return false;
  }
  if (now - lastRunMs_ < kPeriodMs) return false;
  const int64_t elapsed = now - lastRunMs_;
  // Moved on before the run, so a run that fails also waits a full period before the next.
  lastRunMs_ = now;
  return algorithm_->Run(engine(), static_cast<int>(std::min<int64_t>(elapsed, 0x7FFFFFFF)));
}

bool GroupConfStreaming::running() { return thread_ != nullptr; }

void GroupConfStreaming::stopThread() {
  if (thread_ == nullptr) return;
  Line("[MYDEBUG] Stop streaming module thread ...");
  {
    // Set under the mutex so the worker cannot check the flag, miss the notify and sleep out its
    // tick. The thread is deleted only after Stop succeeds, since Tick uses this object.
    std::lock_guard<std::mutex> l(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  do {
    thread_->SetNotAlive();
  } while (!thread_->Stop());
  thread_.reset();
  Line("[MYDEBUG] Stop thread streaming module done");
}

void GroupConfStreaming::willTerminate() { stopThread(); }

IGroupConfStreaming* createGroupConfStreaming(IChatEngine* chat) { return new GroupConfStreaming(chat); }

namespace {
struct StreamingRegistrar {
  StreamingRegistrar() { mediaEngineMakers().createGroupConfStreaming = createGroupConfStreaming; }
};
const StreamingRegistrar streamingRegistrar;
}  // namespace

}  // namespace media
}  // namespace tavix
