// An engine object over the hand-stepped device, with a parameter collection
// behind its configuration and an observer that keeps every report.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "tests/support/fake_audio_device.h"
#include "voice_engine/audio_engine_impl.h"
#include "voice_engine/mixing/services_registrar.h"

namespace TavixRTC {
namespace test {

// Turns each observer callback into one row of reports, in the order of arrival, with 0 where a
// callback has no second number. The mutex covers the appending only; tests read the vectors
// directly once the engine calls have returned.
class ReportLog : public AudioEngineObserver {
 public:
  void OnEvent(int event, int value) override { Add("event", event, value); }
  void OnError(int error) override { Add("error", error, 0); }
  void OnWarning(int warning) override { Add("warning", warning, 0); }
  void OnDeviceStateChange(const char* device_id, int device_type, int state) override {
    std::lock_guard<std::mutex> l(mutex_);
    // Kept as a string of its own, in step with the "device" rows of reports.
    devices.push_back(device_id);
    reports.push_back({"device", device_type, state});
  }
  void OnCallInterrupted(bool interrupted) override { Add("interrupted", interrupted ? 1 : 0, 0); }
  void OnSourceChange(RoutingMode mode) override { Add("source", static_cast<int>(mode), 0); }

  struct Report {
    std::string kind;
    int code;
    int value;
    bool operator==(const Report& o) const { return kind == o.kind && code == o.code && value == o.value; }
  };
  std::vector<Report> reports;
  std::vector<std::string> devices;

 private:
  void Add(const char* kind, int code, int value) {
    std::lock_guard<std::mutex> l(mutex_);
    reports.push_back({kind, code, value});
  }
  std::mutex mutex_;
};

// Lets gtest print readable rows when two lists differ; it is found through the namespace of
// Report.
inline std::ostream& operator<<(std::ostream& os, const ReportLog::Report& r) {
  return os << r.kind << "(" << r.code << ", " << r.value << ")";
}

// |Device| is the fake device or a test's own variant of it. The engine gets
// the mixing library's services unless |with_services| is false.
template <typename Device = kolvane::test::FakeAudioDevice>
class EngineFixture : public ::testing::Test {
 protected:
  explicit EngineFixture(bool with_services = true) : context_(&parameters_) {
    if (with_services) {
      RegisterVoiceMixingServices();
    } else {
      // The table is set through a static call and outlives a fixture, so an empty one replaces
      // whatever an earlier test left.
      VoiceEngineServiceTable::Set(VoiceEngineServices());
    }
    config_.SetContext(&context_);
    engine_ = GetAudioEngine(&config_, false, &device_);
    base_ = ChEBase::GetInterface(engine_);
  }
  ~EngineFixture() override {
    // The interface is released before the engine is deleted. Members are still alive while this
    // body runs, so the device and configuration outlast the engine.
    if (base_ != nullptr) base_->Release();
    if (engine_ != nullptr) {
      AudioEngine* e = engine_;
      AudioEngine::Delete(e);
    }
  }

  int Init() { return base_->Init(); }
  int LastError() { return base_->LastError(); }

  // The order matters: context_ points to parameters_, and config_ is given context_, so each is
  // built after what it refers to.
  tavix::media::MediaEngineParameterCollection parameters_;
  tavix::media::MediaEngineContext context_;
  Config config_;
  Device device_;
  ReportLog log_;
  AudioEngineImpl* engine_ = nullptr;
  ChEBase* base_ = nullptr;
};

}  // namespace test
}  // namespace TavixRTC
