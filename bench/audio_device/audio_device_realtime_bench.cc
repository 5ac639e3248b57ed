// The platform device's figures on the real clock, which only an idle machine
// reaches; the tests hold what must always be (every block, in order, the
// content) on the stepped clock. Each figure prints beside its goal with a
// verdict:
// - the pace of the 10 ms blocks both directions at once on virtual devices
//   over 10 s: blocks in 10 s, mean interval, 99th percentile of
//   |interval - 10 ms|, largest interval (goals 1000 +-2, 10.00 +-0.05 ms,
//   <= 3 ms, <= 25 ms) and, on 10 ms hardware buffers, the share of
//   intervals within 1 ms of 10 ms (goal >= 0.5). With the 20 ms buffers the
//   device asks for, every I/O procedure call carries two blocks, which the
//   workers hand on one after the other: intervals alternate near 0 and
//   20 ms, so the jitter goals are those of 10 ms buffers;
// - the distortion of a sine recorded from 16- and 36-channel devices, which
//   a worker late enough to lose blocks raises (goal THD+N <= -60 dB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/tests/loop_transport.h"
#include "modules/audio_device/tests/virtual_pair.h"
#include "platform/coreaudio/tests/sine_fit.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceModule;
using kolvane::test::ChirpLoopTransport;
using kolvane::test::Pace;
using kolvane::test::PaceOf;
using kolvane::test::RecordingTransport;

constexpr size_t kWarmUp = 100;      // blocks left out while the paths settle
constexpr size_t kIntervals = 1000;  // 10 s

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

struct Window {
  Pace pace;
  size_t blocksIn10s;
  double withinOneMs;  // share of intervals within 1 ms of 10 ms
};

Window Measure(const std::vector<double>& all) {
  Window w{{0, 0, 0, 0}, 0, 0};
  if (all.size() < kWarmUp + kIntervals) return w;
  const std::vector<double> v(all.begin() + kWarmUp, all.begin() + kWarmUp + kIntervals);
  w.pace = PaceOf(v);
  // Blocks whose call falls in the 10 s from the window's first block.
  double at = 0;
  w.blocksIn10s = 1;
  for (size_t i = kWarmUp; i < all.size() && at + all[i] < 10000.0; i++) {
    at += all[i];
    w.blocksIn10s++;
  }
  size_t near = 0;
  for (double x : v) near += x > 9.0 && x < 11.0;
  w.withinOneMs = static_cast<double>(near) / v.size();
  return w;
}

void Print(const char* what, const char* direction, const Window& w, bool tenMsBuffers) {
  const long blocks = static_cast<long>(w.blocksIn10s);
  std::printf("  %s, %s:\n", what, direction);
  std::printf("    blocks in 10 s %ld (goal 1000 +-2): %s\n", blocks, Verdict(std::labs(blocks - 1000) <= 2));
  std::printf("    interval mean %.3f ms (goal 10.00 +-0.05): %s\n", w.pace.meanMs,
              Verdict(std::fabs(w.pace.meanMs - 10.0) <= 0.05));
  if (tenMsBuffers) {
    std::printf("    99th percentile |interval - 10| %.2f ms (goal <= 3): %s\n", w.pace.p99JitterMs,
                Verdict(w.pace.p99JitterMs <= 3.0));
    std::printf("    largest interval %.1f ms (goal <= 25): %s\n", w.pace.largestMs, Verdict(w.pace.largestMs <= 25.0));
    std::printf("    share within 1 ms of 10 ms %.3f (goal >= 0.5): %s\n", w.withinOneMs, Verdict(w.withinOneMs >= 0.5));
  } else {
    std::printf("    99th percentile |interval - 10| %.2f ms, largest %.1f ms (two blocks a call: no goal)\n",
                w.pace.p99JitterMs, w.pace.largestMs);
  }
}

AudioDeviceModule* MakeModule(RecordingTransport* transport) {
  TavixRTC::Config config;
  AudioDeviceModule* adm = TavixRTC::CreateAudioDeviceModule(config, 3, AudioDeviceModule::kPlatformDefaultAudio);
  if (adm == nullptr) return nullptr;
  adm->AddRef();
  adm->RegisterAudioCallback(transport);
  if (adm->Init() != 0) {
    adm->Release();
    return nullptr;
  }
  return adm;
}

void BM_PaceEachWayOnTheRealClock(benchmark::State& state) {
  const UInt32 bufferFramesMax = static_cast<UInt32>(state.range(0));
  const bool tenMs = bufferFramesMax == 480;
  const char* what = tenMs ? "10 ms hardware buffers" : "20 ms hardware buffers";
  for (auto _ : state) {
    ResetVirtualDevices();
    UseSteppedVirtualClock(false);
    if (kolvane::test::AddDefaultVirtualPair(bufferFramesMax).mic == 0) {
      state.SkipWithError("no virtual pair");
      return;
    }
    ChirpLoopTransport transport(32000);
    AudioDeviceModule* adm = MakeModule(&transport);
    if (adm == nullptr || !kolvane::test::StartBothDirections(adm)) {
      state.SkipWithError("the device did not start");
      if (adm) adm->Release();
      return;
    }
    const size_t wanted = kWarmUp + kIntervals + 50;
    transport.WaitFor([wanted](RecordingTransport& t) { return t.RecordedCountLocked() >= wanted; }, 90);
    adm->StopRecording();
    adm->StopPlayout();
    adm->Release();
    ResetVirtualDevices();
    const Window capture = Measure(transport.CaptureIntervals());
    const Window playout = Measure(transport.PlayoutIntervals());
    Print(what, "capture", capture, tenMs);
    Print(what, "playout", playout, tenMs);
    state.counters["capture_p99_jitter_ms"] = capture.pace.p99JitterMs;
    state.counters["playout_p99_jitter_ms"] = playout.pace.p99JitterMs;
    state.counters["capture_within_1ms"] = capture.withinOneMs;
    state.counters["playout_within_1ms"] = playout.withinOneMs;
  }
}
BENCHMARK(BM_PaceEachWayOnTheRealClock)->Arg(4096)->Arg(480)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WideDeviceDistortionOnTheRealClock(benchmark::State& state) {
  const UInt32 channels = static_cast<UInt32>(state.range(0));
  for (auto _ : state) {
    ResetVirtualDevices();
    UseSteppedVirtualClock(false);
    const kolvane::test::VirtualPair pair = kolvane::test::AddDefaultVirtualPair();
    if (pair.mic == 0 || !SetVirtualDeviceFormat(pair.mic, true, 48000, channels)) {
      state.SkipWithError("no virtual device");
      return;
    }
    FlushNotificationsForTesting();
    RecordingTransport wide;
    AudioDeviceModule* adm = MakeModule(&wide);
    if (adm == nullptr || adm->SetRecordingDevice(uint16_t{0}) != 0 || adm->InitRecording() != 0 ||
        adm->StartRecording() != 0) {
      state.SkipWithError("recording did not start");
      if (adm) adm->Release();
      return;
    }
    wide.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 110; });
    adm->StopRecording();
    adm->Release();
    ResetVirtualDevices();
    std::vector<double> samples;
    const auto blocks = wide.Recorded();
    for (size_t b = 10; b < blocks.size(); b++) {
      for (int16_t v : blocks[b].samples) samples.push_back(v / 32768.0);
    }
    const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(samples, 32000, 1000);
    std::printf("  %u channels at 48 kHz on the real clock: THD+N %.1f dB (goal <= -60): %s\n", channels, m.thdnDb,
                Verdict(m.thdnDb <= -60.0));
    state.counters["thdn_db"] = m.thdnDb;
  }
}
BENCHMARK(BM_WideDeviceDistortionOnTheRealClock)->Arg(16)->Arg(36)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
