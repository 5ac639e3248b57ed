// A transport that records what the devices deliver and answers playout
// requests with a counting ramp, for the audio device tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "modules/audio_device/include/audio_device_defines.h"

namespace kolvane {
namespace test {

class RecordingTransport : public TavixRTC::AudioTransport {
 public:
  struct Block {
    std::vector<int16_t> samples;
    uint32_t frames;
    uint8_t bytesPerFrame;
    uint8_t channels;
    uint32_t rate;
    uint32_t totalDelayMS;
    uint32_t micLevel;
    bool keyPressed;
  };

  int32_t RecordedDataIsAvailable(const void* samples, const uint32_t nSamples,
                                  const uint8_t nBytesPerSample, const uint8_t nChannels,
                                  const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                  const int32_t, const uint32_t currentMicLevel,
                                  const bool keyPressed, uint32_t& newMicLevel) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Block b;
    b.samples.assign(static_cast<const int16_t*>(samples),
                     static_cast<const int16_t*>(samples) + nSamples * nChannels);
    b.frames = nSamples;
    b.bytesPerFrame = nBytesPerSample;
    b.channels = nChannels;
    b.rate = samplesPerSec;
    b.totalDelayMS = totalDelayMS;
    b.micLevel = currentMicLevel;
    b.keyPressed = keyPressed;
    recorded_.push_back(b);
    newMicLevel = nextMicLevel;
    changed_.notify_all();
    return recordResult;
  }

  int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample,
                           const uint8_t nChannels, const uint32_t samplesPerSec, void* samples,
                           uint32_t& nSamplesOut) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_++;
    lastRequestFrames = nSamples;
    lastRequestBytesPerFrame = nBytesPerSample;
    lastRequestChannels = nChannels;
    lastRequestRate = samplesPerSec;
    const uint32_t frames = framesToWrite >= 0 ? static_cast<uint32_t>(framesToWrite) : nSamples;
    int16_t* out = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < frames * nChannels; i++) out[i] = static_cast<int16_t>(1000 + i);
    nSamplesOut = frames;
    changed_.notify_all();
    return playResult;
  }

  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return 0;
  }

  std::vector<Block> Recorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }
  size_t RecordedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_.size();
  }
  int Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Waits (generously) until |pred| holds; false when it never did.
  template <typename Pred>
  bool WaitFor(Pred pred, int seconds = 30) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(*this); });
  }
  size_t RecordedCountLocked() const { return recorded_.size(); }
  int RequestsLocked() const { return requests_; }

  int32_t recordResult = 0;
  int32_t playResult = 0;
  uint32_t nextMicLevel = 0;
  int framesToWrite = -1;  // -1: all requested
  uint32_t lastRequestFrames = 0;
  uint8_t lastRequestBytesPerFrame = 0;
  uint8_t lastRequestChannels = 0;
  uint32_t lastRequestRate = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> recorded_;
  int requests_ = 0;
};

// An observer that keeps what it was told.
class RecordingObserver : public TavixRTC::AudioDeviceObserver {
 public:
  void OnErrorIsReported(const EventCode e) override { errors.push_back(e); }
  void OnWarningIsReported(const EventCode w) override { warnings.push_back(w); }
  void OnWindowsDeviceChange() override {}
  void OnMacDataSourceChange(TavixRTC::RoutingMode mode) override { routings.push_back(mode); }
  void OniOSDeviceMalfunction(int) override {}
  void OniOSAudioRoutingChange(int) override {}
  void OniOSDeviceSampleRateChange(int) override {}
  void OniOSAudioCategoryNotPlayAndRecord() override {}
  std::vector<EventCode> errors, warnings;
  std::vector<TavixRTC::RoutingMode> routings;
};

}  // namespace test
}  // namespace kolvane
