// The platform device through the module on virtual devices and the real
// clock: capture and playout conversion, stop and removal.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "modules/audio_device/tests/loop_transport.h"
#include "modules/audio_device/tests/trace_collector.h"
#include "modules/audio_device/tests/virtual_pair.h"
#include "platform/coreaudio/tests/sine_fit.h"
#include "platform/coreaudio/virtual_devices.h"
#include "platform/foundation/foundation.h"
#include "system_wrappers/interface/config.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceModule;
using kolvane::test::RecordingTransport;

using Observer = kolvane::test::RecordingObserver;

class MacDeviceIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVirtualDevices();
    UseSteppedVirtualClock(false);
    const kolvane::test::VirtualPair pair = kolvane::test::AddDefaultVirtualPair();
    micId = pair.mic;
    speakerId = pair.speaker;
    ASSERT_NE(micId, 0u);
    adm = TavixRTC::CreateAudioDeviceModule(config, 2, AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(adm, nullptr);
    adm->AddRef();
    adm->RegisterAudioCallback(&transport);
    ASSERT_EQ(adm->Init(), 0);
  }
  void TearDown() override {
    if (adm) adm->Release();
    ResetVirtualDevices();
  }
  TavixRTC::Config config;
  AudioDeviceModule* adm = nullptr;
  RecordingTransport transport;
  AudioDeviceID micId = 0, speakerId = 0;
};

TEST_F(MacDeviceIoTest, SineOn48kStereoReachesTheEngineAt32kMono) {
  ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 120; }));
  ASSERT_EQ(adm->StopRecording(), 0);
  const size_t afterStop = transport.RecordedCount();
  auto blocks = transport.Recorded();
  std::vector<double> samples;
  bool shape = true;
  for (size_t b = 0; b < blocks.size(); b++) {
    shape = shape && blocks[b].frames == 320 && blocks[b].channels == 1 && blocks[b].rate == 32000;
    if (b >= 20) {
      for (int16_t s : blocks[b].samples) samples.push_back(s / 32768.0);
    }
  }
  EXPECT_TRUE(shape);
  const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(samples, 32000, 1000);
  const double levelDb = 20 * std::log10(m.amplitude / 0.5);
  std::printf("capture: %.2f Hz, level %+.3f dB, THD+N %.1f dB\n", m.frequency, levelDb, m.thdnDb);
  EXPECT_NEAR(m.frequency, 1000.0, 1.0);
  EXPECT_NEAR(levelDb, 0.0, 0.2);
  EXPECT_LE(m.thdnDb, -60.0);
  EXPECT_EQ(transport.RecordedCount(), afterStop);  // nothing after the stop returned
  EXPECT_FALSE(adm->Recording());
}

TEST_F(MacDeviceIoTest, PlayoutReachesTheDeviceAt48k) {
  ASSERT_EQ(adm->InitPlayout(), 1008);  // no device selected yet
  ASSERT_EQ(adm->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RequestsLocked() >= 100; }));
  ASSERT_EQ(adm->StopPlayout(), 0);
  EXPECT_EQ(transport.lastRequestFrames, 320u);
  EXPECT_EQ(transport.lastRequestChannels, 2);
  EXPECT_EQ(transport.lastRequestRate, 32000u);
  std::vector<float> played = TakeVirtualDeviceOutput(speakerId);
  // The transport's ramp (1000 + i) arrives as non-silent audio.
  double energy = 0;
  for (float v : played) energy += v * v;
  EXPECT_GT(played.size(), 48000u);
  EXPECT_GT(energy, 0.0);
  uint16_t delay = 0;
  EXPECT_EQ(adm->PlayoutDelay(&delay), 0);
}

TEST_F(MacDeviceIoTest, RemovingTheRecordingDeviceStopsBlocksAndReportsOnce) {
  Observer observer;
  adm->RegisterEventObserver(&observer);
  ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 10; }));
  const size_t atRemoval = transport.RecordedCount();
  ASSERT_TRUE(RemoveVirtualDevice(micId));
  FlushNotificationsForTesting();
  // The error comes at the next poll, once.
  adm->Process();
  ASSERT_EQ(observer.errors.size(), 1u);
  EXPECT_EQ(observer.errors[0], TavixRTC::AudioDeviceObserver::kRecordingError);
  adm->Process();
  EXPECT_EQ(observer.errors.size(), 1u);
  // Blocks stop within 50 ms of audio: only what the capture ring held at
  // the removal is still delivered (one 20 ms hardware buffer at most). A
  // device that went on would pass that count within the second waited.
  EXPECT_FALSE(transport.WaitFor(
      [atRemoval](RecordingTransport& t) { return t.RecordedCountLocked() > atRemoval + 5; }, 1));
  const size_t afterRemoval = transport.RecordedCount() - atRemoval;
  std::printf("blocks delivered after the removal: %zu\n", afterRemoval);
  EXPECT_LE(afterRemoval, 5u);
  EXPECT_EQ(adm->StopRecording(), 0);
  const size_t stopped = transport.RecordedCount();
  // A new default microphone: the next initialisation opens it.
  VirtualDeviceDescription other;
  other.inputChannels = 1;
  other.outputChannels = 0;
  other.sampleRate = 16000;
  AudioDeviceID next = AddVirtualDevice(other);
  SetDefaultVirtualDevice(true, next);
  InputSource sine;
  sine.kind = InputSource::kSine;
  SetVirtualDeviceInput(next, sine);
  FlushNotificationsForTesting();
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(transport.WaitFor([stopped](RecordingTransport& t) { return t.RecordedCountLocked() >= stopped + 10; }));
  EXPECT_EQ(adm->StopRecording(), 0);
}

TEST_F(MacDeviceIoTest, FormatChangeMidRecordingKeepsTheTone) {
  ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 20; }));
  const auto f0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetVirtualDeviceFormat(micId, true, 44100, 1));
  FlushNotificationsForTesting();
  const double handledMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f0).count();
  // The capture thread used to take its converter lock back pass after pass,
  // keeping the change waiting for seconds.
  EXPECT_LT(handledMs, 1000.0);
  const size_t changed = transport.RecordedCount();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(transport.WaitFor([changed](RecordingTransport& t) { return t.RecordedCountLocked() >= changed + 1; }));
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(transport.WaitFor([changed](RecordingTransport& t) { return t.RecordedCountLocked() >= changed + 110; }));
  std::printf("format change handled in %.1f ms, first block after it %.1f ms later\n", handledMs,
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  ASSERT_EQ(adm->StopRecording(), 0);
  auto blocks = transport.Recorded();
  std::vector<double> samples;
  for (size_t b = changed + 10; b < blocks.size(); b++) {
    EXPECT_EQ(blocks[b].channels, 1);
    for (int16_t v : blocks[b].samples) samples.push_back(v / 32768.0);
  }
  // The silence the change leaves: the longest run of samples near zero
  // from 20 blocks before it (a 1 kHz tone at half scale crosses zero in a
  // sample or two).
  size_t run = 0, longest = 0;
  for (size_t b = changed >= 20 ? changed - 20 : 0; b < blocks.size(); b++) {
    for (int16_t v : blocks[b].samples) {
      run = std::abs(v) < 200 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(samples, 32000, 1000);
  std::printf("after 48 kHz stereo -> 44.1 kHz mono: %.2f Hz, THD+N %.1f dB; silence at the change %.1f ms\n",
              m.frequency, m.thdnDb, longest / 32.0);
  EXPECT_LE(longest, 30u * 32u);
  EXPECT_NEAR(m.frequency, 1000.0, 1.0);
  EXPECT_LE(m.thdnDb, -40.0);
}

// A transport that stalls once for 100 ms: the device plays counted silence
// meanwhile and afterwards keeps no more than the three queued blocks.
TEST_F(MacDeviceIoTest, PlayoutStallGivesCountedSilence) {
  class Stalling : public RecordingTransport {
   public:
    int32_t NeedMorePlayData(const uint32_t n, const uint8_t b, const uint8_t c, const uint32_t r, void* s,
                             uint32_t& out) override {
      if (++calls == 30) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return RecordingTransport::NeedMorePlayData(n, b, c, r, s, out);
    }
    int calls = 0;
  } stalling;
  adm->RegisterAudioCallback(&stalling);
  ASSERT_EQ(adm->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_TRUE(stalling.WaitFor([](RecordingTransport& t) { return t.RequestsLocked() >= 80; }));
  uint16_t delay = 0;
  ASSERT_EQ(adm->PlayoutDelay(&delay), 0);
  std::printf("playout delay after the stall: %u ms\n", delay);
  EXPECT_LE(delay, 30 + 20 + 10);  // three queued blocks, the 20 ms hardware buffer, rounding
  ASSERT_EQ(adm->StopPlayout(), 0);
  adm->RegisterAudioCallback(&transport);
}

// The built-in speaker of a MacBook plays the whole mix on the right channel:
// each stereo pair (L, R) goes out as (0, (L + R) / 2), summed in 32 bits
// (30000 + 20000 wrapped to a negative 16-bit sum before).
TEST_F(MacDeviceIoTest, MacBookBuiltInSpeakerPlaysTheMixOnTheRight) {
  class Constant : public RecordingTransport {
   public:
    int32_t NeedMorePlayData(const uint32_t n, const uint8_t b, const uint8_t c, const uint32_t r, void* s,
                             uint32_t& out) override {
      RecordingTransport::NeedMorePlayData(n, b, c, r, s, out);
      int16_t* o = static_cast<int16_t*>(s);
      for (uint32_t i = 0; i < n; i++) {
        o[2 * i] = 30000;
        o[2 * i + 1] = 20000;
      }
      return 0;
    }
  } constant;
  ASSERT_EQ(adm->Terminate(), 0);
  platform::SetDeviceModelForTesting("MacBookPro14,1");
  ASSERT_TRUE(SetVirtualDeviceDataSource(speakerId, AudioFourCC("ispk")));
  FlushNotificationsForTesting();
  ASSERT_EQ(adm->Init(), 0);
  adm->RegisterAudioCallback(&constant);
  ASSERT_EQ(adm->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_TRUE(constant.WaitFor([](RecordingTransport& t) { return t.RequestsLocked() >= 40; }));
  ASSERT_EQ(adm->StopPlayout(), 0);
  adm->RegisterAudioCallback(&transport);
  platform::SetDeviceModelForTesting("");
  const std::vector<float> played = TakeVirtualDeviceOutput(speakerId);
  // Past the start (silence, then the converter's step response).
  double left = 0;
  std::vector<double> rightValues;
  for (size_t f = 2 * 4800; f + 1 < played.size(); f += 2) {
    left = std::max(left, std::fabs(static_cast<double>(played[f])));
    rightValues.push_back(played[f + 1]);
  }
  ASSERT_GT(rightValues.size(), 4800u);
  // The median: the stop's last buffer may be cut short.
  const double right = kolvane::test::Median(rightValues);
  std::printf("MacBook built-in speaker: left at most %.5f, right median %.4f (25000 / 32768 = %.4f)\n", left, right,
              25000 / 32768.0);
  EXPECT_LE(left, 1e-4);
  EXPECT_NEAR(right, 25000 / 32768.0, 0.01);
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Starting needs an initialized direction; when the device then refuses to
// start (it failed unreported after the initialisation), the start fails,
// traced, and the worker thread it had started is stopped again.
TEST_F(MacDeviceIoTest, StartNeedsInitAndAFailedDeviceStartLeavesNoWorker) {
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "recording" : "playout");
    kolvane::test::TraceCollector trace;
    // The module's code for a refused start of that direction.
    const int32_t refused = capture ? 1012 : 1009;
    EXPECT_EQ(capture ? adm->StartRecording() : adm->StartPlayout(), refused);
    ASSERT_EQ(capture ? adm->SetRecordingDevice(uint16_t{0}) : adm->SetPlayoutDevice(uint16_t{0}), 0);
    ASSERT_EQ(capture ? adm->InitRecording() : adm->InitPlayout(), 0);
    ASSERT_TRUE(FailVirtualDevice(capture ? micId : speakerId, false));
    const size_t threads = ThreadCount();
    EXPECT_EQ(capture ? adm->StartRecording() : adm->StartPlayout(), refused);
    EXPECT_FALSE(capture ? adm->Recording() : adm->Playing());
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(trace.Count(TavixRTC::kTraceError, capture ? "Error in AudioDeviceStart(_inputDeviceID"
                                                         : "Error in AudioDeviceStart(_outputDeviceID"),
              1);
    EXPECT_EQ(capture ? adm->StopRecording() : adm->StopPlayout(), 0);
  }
}

// Three channels do not divide the 65536-sample capture ring: at its wrap a
// frame is split, and the capture thread once spun there for good.
TEST_F(MacDeviceIoTest, ThreeChannelCaptureRunsAcrossTheRingWrap) {
  ASSERT_TRUE(SetVirtualDeviceFormat(micId, true, 48000, 3));
  FlushNotificationsForTesting();
  ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  // 150 blocks are 1.5 s: more than three passes round the ring.
  EXPECT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 150; }));
  ASSERT_EQ(adm->StopRecording(), 0);
}

// The full-duplex loop on a virtual loopback pair: a chirp every 250 ms
// played through the engine side comes back on the input; cross-correlation
// finds each arrival (loop_transport.h says how the round trip is taken).
// Real clock: the times are those of the worker threads.
TEST_F(MacDeviceIoTest, FullDuplexLoopRoundTripAgainstTheReportedDelays) {
  constexpr int kChirpPeriod = 8000;  // 250 ms
  constexpr int kChirps = 24;
  kolvane::test::ChirpLoopTransport loopT(kChirpPeriod);
  VirtualDeviceDescription out;
  out.name = "Loop Out";
  out.outputChannels = 2;
  out.sampleRate = 48000;
  AudioDeviceID outId = AddVirtualDevice(out);
  VirtualDeviceDescription in;
  in.name = "Loop In";
  in.inputChannels = 2;
  in.outputChannels = 0;
  in.sampleRate = 48000;
  AudioDeviceID inId = AddVirtualDevice(in);
  InputSource loop;
  loop.kind = InputSource::kLoopback;
  loop.loopbackFrom = outId;
  ASSERT_TRUE(SetVirtualDeviceInput(inId, loop));
  SetDefaultVirtualDevice(false, outId);
  SetDefaultVirtualDevice(true, inId);
  FlushNotificationsForTesting();
  adm->RegisterAudioCallback(&loopT);
  ASSERT_TRUE(kolvane::test::StartBothDirections(adm));
  const size_t wantedBlocks = (kChirps * kChirpPeriod + 16000) / 320;
  ASSERT_TRUE(loopT.WaitFor(
      [=](RecordingTransport& t) { return t.RecordedCountLocked() >= wantedBlocks; }, 60));
  ASSERT_EQ(adm->StopRecording(), 0);
  ASSERT_EQ(adm->StopPlayout(), 0);

  // The first chirp lands while the paths still settle.
  std::vector<double> trips, reported;
  for (const auto& t : loopT.Trips(1, kChirps)) {
    trips.push_back(t.ms);
    reported.push_back(t.reported);
  }
  ASSERT_GE(trips.size(), static_cast<size_t>(kChirps - 4));
  const double trip = kolvane::test::Median(trips), rep = kolvane::test::Median(reported);
  // The render delay counts the output buffer being filled (audio handed
  // over now plays only after it) and the ring's level as the converter left
  // it, before the render worker refills it; each report is then the loop's
  // own buffering, whatever phase the worker threads run in.
  std::printf("round trip (median of %zu chirps) %.1f ms (goal <= 80 ms); reported playout + recording "
              "delay %.1f ms, difference %+.1f ms (goal +-5 ms)\n",
              trips.size(), trip, rep, trip - rep);
  std::printf("  per chirp (trip/reported):");
  for (size_t i = 0; i < trips.size(); i++) std::printf(" %.1f/%.0f", trips[i], reported[i]);
  std::printf("\n");
  EXPECT_NEAR(trip, rep, 5.0);
  // Every block's report, not only the median: a report taken after the
  // worker's refill read 20 ms more. A report within 10 ms of the median
  // passes; one further off must have its own chirp's trip beside it, since
  // on a loaded machine a late worker leaves a ring fuller for a while and the
  // loop really buffers more (82-86 ms reports with trips of 83-88 seen, the
  // median 79). The trips are wall-clock times of the calls, a few ms either
  // way of the buffering under load, so they vouch only for the reports that
  // stray.
  for (size_t i = 0; i < trips.size(); i++) {
    EXPECT_TRUE(std::fabs(reported[i] - rep) <= 10.0 || std::fabs(trips[i] - reported[i]) <= 5.0)
        << "chirp " << i + 1 << ": reported " << reported[i] << " ms, trip " << trips[i] << " ms, median "
        << rep << " ms";
  }
  // 80 ms of buffering (two 20 ms hardware buffers, three queued render
  // blocks, the capture block) and the two rate converters' filters; thread
  // wake-ups on a loaded machine come on top.
  EXPECT_LE(trip, 85.0);
}

// 36 channels at 96 kHz are 69120 samples in 20 ms: more than the capture
// ring holds, so recording cannot be initialized; 8 channels can.
TEST_F(MacDeviceIoTest, CaptureBlocksLargerThanTheRingAreRefused) {
  ASSERT_TRUE(SetVirtualDeviceFormat(micId, true, 96000, 36));
  FlushNotificationsForTesting();
  ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
  EXPECT_EQ(adm->InitRecording(), 1011);
  ASSERT_TRUE(SetVirtualDeviceFormat(micId, true, 96000, 8));
  FlushNotificationsForTesting();
  EXPECT_EQ(adm->InitRecording(), 0);
  EXPECT_EQ(adm->StopRecording(), 0);
}

// Devices beyond eight channels (interfaces with 16 or 36 inputs) record:
// their sine reaches the engine at 32 kHz mono within the same bounds, and a
// 24-channel output plays the engine's audio on every channel. The devices
// run on the stepped clock, moved on once the workers have caught up: a 20 ms
// buffer of 36 channels is half the capture ring, so on the real clock a
// worker woken late on a busy machine loses blocks, and the distortion then
// measures the machine (bench/audio_device, audio_device_realtime_bench,
// prints it beside its goal).
TEST_F(MacDeviceIoTest, WideDevicesRecordAndPlay) {
  for (const UInt32 channels : {16u, 36u}) {
    SCOPED_TRACE(channels);
    ASSERT_TRUE(SetVirtualDeviceFormat(micId, true, 48000, channels));
    FlushNotificationsForTesting();
    RecordingTransport wide;
    adm->RegisterAudioCallback(&wide);
    ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    UseSteppedVirtualClock(true);
    ASSERT_EQ(adm->StartRecording(), 0);
    // Each other 10 ms step an input call of 960 frames, two 32 kHz blocks;
    // the converter's filter holds back up to one.
    for (size_t step = 1; step <= 60; step++) {
      StepVirtualClock(10);
      const size_t blocksIn = step / 2 * 2;
      ASSERT_TRUE(wide.WaitFor([blocksIn](RecordingTransport& t) { return t.RecordedCountLocked() + 1 >= blocksIn; }))
          << "step " << step;
    }
    // The stop waits for the I/O procedure, which only the running clock calls.
    UseSteppedVirtualClock(false);
    ASSERT_EQ(adm->StopRecording(), 0);
    std::vector<double> samples;
    const auto blocks = wide.Recorded();
    for (size_t b = 10; b < blocks.size(); b++) {
      for (int16_t v : blocks[b].samples) samples.push_back(v / 32768.0);
    }
    const kolvane::test::SineMeasure m = kolvane::test::MeasureSine(samples, 32000, 1000);
    const double levelDb = 20 * std::log10(m.amplitude / 0.5);
    std::printf("%u channels at 48 kHz: %.2f Hz, level %+.3f dB, THD+N %.1f dB\n", channels, m.frequency, levelDb,
                m.thdnDb);
    EXPECT_EQ(blocks[0].channels, 1);
    EXPECT_NEAR(m.frequency, 1000.0, 1.0);
    EXPECT_NEAR(levelDb, 0.0, 0.2);
    EXPECT_LE(m.thdnDb, -60.0);
  }
  adm->RegisterAudioCallback(&transport);
  ASSERT_TRUE(SetVirtualDeviceFormat(speakerId, false, 48000, 24));
  FlushNotificationsForTesting();
  ASSERT_EQ(adm->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  UseSteppedVirtualClock(true);
  ASSERT_EQ(adm->StartPlayout(), 0);
  // The render worker fills its ring with three blocks first; then each
  // other 10 ms step the output takes two, which the worker asks for again.
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RequestsLocked() >= 3; }));
  for (int step = 1; step <= 50; step++) {
    StepVirtualClock(10);
    const int wanted = 3 + step / 2 * 2;
    ASSERT_TRUE(transport.WaitFor([wanted](RecordingTransport& t) { return t.RequestsLocked() >= wanted; }))
        << "step " << step;
  }
  UseSteppedVirtualClock(false);
  ASSERT_EQ(adm->StopPlayout(), 0);
  const std::vector<float> played = TakeVirtualDeviceOutput(speakerId);
  ASSERT_GE(played.size(), 24u * 4800);
  std::vector<double> energy(24, 0.0);
  for (size_t i = 0; i < played.size(); i++) energy[i % 24] += played[i] * played[i];
  for (int c = 0; c < 24; c++) EXPECT_GT(energy[c], 0.0) << "channel " << c;
}

// A failed device the layer reports (its alive flag and the device list)
// stops at once; one whose I/O just stops, unreported, leaves the stop
// waiting for the procedure's hand-shake: after the 2000 ms warning the
// device stops the procedure itself and the stop still succeeds.
TEST_F(MacDeviceIoTest, StopOnAFailedDeviceReturns) {
  for (const bool reported : {true, false}) {
    SCOPED_TRACE(reported ? "failure reported" : "failure unreported");
    kolvane::test::TraceCollector trace;
    ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
    const size_t before = transport.RecordedCount();
    ASSERT_TRUE(transport.WaitFor([before](RecordingTransport& t) { return t.RecordedCountLocked() >= before + 5; }));
    ASSERT_TRUE(FailVirtualDevice(micId, reported));
    FlushNotificationsForTesting();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(adm->StopRecording(), 0);
    const double stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("stop on a %s failed device: %.0f ms\n", reported ? "reported" : "unreported", stopMs);
    EXPECT_FALSE(adm->Recording());
    EXPECT_FALSE(adm->RecordingIsInitialized());
    const int warnings = trace.Count(TavixRTC::kTraceWarning, "We may have failed to detect a device removal.");
    if (reported) {
      EXPECT_EQ(warnings, 0);
    } else {
      EXPECT_EQ(warnings, 1);
      EXPECT_GE(stopMs, 1990.0);
    }
    // The next run records from a new default microphone.
    micId = kolvane::test::AddDefaultVirtualPair().mic;
    FlushNotificationsForTesting();
  }
}

}  // namespace
