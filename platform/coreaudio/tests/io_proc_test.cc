#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/virtual_devices.h"
#include "tests/support/test_data.h"

namespace {

using namespace platform::coreaudio;

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<UInt32> inputFrames{0}, outputBytes{0};
  float firstInput = 0;
  float maxInput = 0;
  float value = 0.25f;
  static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                       const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*, void* c) {
    auto* self = static_cast<Counter*>(c);
    if (in->mNumberBuffers) {
      self->inputFrames += in->mBuffers[0].mDataByteSize / (4 * in->mBuffers[0].mNumberChannels);
      const float* samples = static_cast<const float*>(in->mBuffers[0].mData);
      const UInt32 count = in->mBuffers[0].mDataByteSize / 4;
      if (self->calls == 0 && count > 2) self->firstInput = samples[2];
      for (UInt32 i = 0; i < count; i++) self->maxInput = std::max(self->maxInput, samples[i]);
    }
    if (out->mNumberBuffers) {
      self->outputBytes += out->mBuffers[0].mDataByteSize;
      float* o = static_cast<float*>(out->mBuffers[0].mData);
      for (UInt32 i = 0; i < out->mBuffers[0].mDataByteSize / 4; i++) o[i] = self->value;
    }
    self->calls++;
    return 0;
  }
};

// A speaker playing 0.5 and a microphone hearing it, |channels| each, both
// procedures started.
struct LoopbackPair {
  AudioDeviceID out = 0, in = 0;
  Counter player, listener;
  AudioDeviceIOProcID p1 = nullptr, p2 = nullptr;
};

void StartLoopbackPair(UInt32 channels, LoopbackPair* pair) {
  VirtualDeviceDescription speaker;
  speaker.outputChannels = channels;
  pair->out = AddVirtualDevice(speaker);
  VirtualDeviceDescription mic;
  mic.outputChannels = 0;
  mic.inputChannels = channels;
  pair->in = AddVirtualDevice(mic);
  InputSource loop;
  loop.kind = InputSource::kLoopback;
  loop.loopbackFrom = pair->out;
  ASSERT_TRUE(SetVirtualDeviceInput(pair->in, loop));
  pair->player.value = 0.5f;
  ASSERT_EQ(AudioDeviceCreateIOProcID(pair->out, &Counter::Proc, &pair->player, &pair->p1), 0);
  ASSERT_EQ(AudioDeviceCreateIOProcID(pair->in, &Counter::Proc, &pair->listener, &pair->p2), 0);
  ASSERT_EQ(AudioDeviceStart(pair->out, pair->p1), 0);
  ASSERT_EQ(AudioDeviceStart(pair->in, pair->p2), 0);
}

class IoProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVirtualDevices();
    UseSteppedVirtualClock(true);
  }
  void TearDown() override {
    UseSteppedVirtualClock(false);
    ResetVirtualDevices();
  }
  void CheckClockSwitch();
};

TEST_F(IoProcTest, SteppedClockRunsOneCallPerHardwareBuffer) {
  VirtualDeviceDescription d;
  d.outputChannels = 2;
  d.inputChannels = 2;
  AudioDeviceID id = AddVirtualDevice(d);
  // 480 frames of stereo floats: one call per 10 ms at 48 kHz.
  AudioObjectPropertyAddress a = {kAudioDevicePropertyBufferSize, kAudioDevicePropertyScopeOutput, 0};
  UInt32 bytes = 480 * 8;
  ASSERT_EQ(AudioObjectSetPropertyData(id, &a, 0, nullptr, sizeof(bytes), &bytes), 0);
  InputSource sine;
  sine.kind = InputSource::kSine;
  ASSERT_TRUE(SetVirtualDeviceInput(id, sine));
  Counter counter;
  AudioDeviceIOProcID proc;
  ASSERT_EQ(AudioDeviceCreateIOProcID(id, &Counter::Proc, &counter, &proc), 0);
  StepVirtualClock(50);
  EXPECT_EQ(counter.calls, 0);  // not started
  ASSERT_EQ(AudioDeviceStart(id, proc), 0);
  const uint64_t before = AudioGetCurrentHostTime();
  StepVirtualClock(100);
  EXPECT_EQ(counter.calls, 10);
  EXPECT_EQ(AudioGetCurrentHostTime() - before, 100000000u);
  EXPECT_EQ(counter.outputBytes, 10u * 480 * 8);
  std::vector<float> played = TakeVirtualDeviceOutput(id);
  ASSERT_EQ(played.size(), 10u * 480 * 2);
  EXPECT_EQ(played[0], 0.25f);
  EXPECT_FLOAT_EQ(counter.firstInput, static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 / 48000.0)));
  ASSERT_EQ(AudioDeviceStop(id, proc), 0);
  StepVirtualClock(100);
  EXPECT_EQ(counter.calls, 10);
  ASSERT_EQ(AudioDeviceDestroyIOProcID(id, proc), 0);
}

// The running clock calls the procedures from a thread named as the devices'
// own, not after the thread that started the first device (an engine's, whose
// CPU by thread would then hold the devices' work).
TEST_F(IoProcTest, TheRunningClockCallsFromAThreadOfItsOwnName) {
  UseSteppedVirtualClock(false);
  pthread_setname_np(pthread_self(), "starter");
  struct Named {
    std::atomic<bool> seen{false};
    char name[16] = {};
    static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                         AudioBufferList*, const AudioTimeStamp*, void* c) {
      auto* self = static_cast<Named*>(c);
      if (!self->seen.load()) {
        pthread_getname_np(pthread_self(), self->name, sizeof self->name);
        self->seen.store(true);
      }
      return 0;
    }
  } named;
  VirtualDeviceDescription d;
  d.outputChannels = 2;
  AudioDeviceID id = AddVirtualDevice(d);
  AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(AudioDeviceCreateIOProcID(id, &Named::Proc, &named, &proc), 0);
  ASSERT_EQ(AudioDeviceStart(id, proc), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!named.seen.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(AudioDeviceStop(id, proc), 0);
  ASSERT_EQ(AudioDeviceDestroyIOProcID(id, proc), 0);
  ASSERT_TRUE(named.seen.load());
  EXPECT_STREQ(named.name, "VirtualAudioIO");
}

// Two speakers play 150 s: one keeps what it played for the next take, the
// other writes it to a WAV file. The first hands out its newest minute (not
// all 150 s: every played sample was kept until a take, 0.37 MB a second of a
// call's speaker that only its file needed); the second keeps nothing in
// memory and its file holds every sample.
TEST_F(IoProcTest, PlayedOutputIsBoundedAndAFileKeepsItInstead) {
  VirtualDeviceDescription d;
  d.outputChannels = 2;
  const AudioDeviceID kept = AddVirtualDevice(d), filed = AddVirtualDevice(d);
  const std::string path = ::testing::TempDir() + "/kolvane_played_bound.wav";
  ASSERT_TRUE(SetVirtualDeviceOutputWav(filed, path));
  Counter keptPlayer, filedPlayer;
  AudioDeviceIOProcID p1, p2;
  ASSERT_EQ(AudioDeviceCreateIOProcID(kept, &Counter::Proc, &keptPlayer, &p1), 0);
  ASSERT_EQ(AudioDeviceCreateIOProcID(filed, &Counter::Proc, &filedPlayer, &p2), 0);
  ASSERT_EQ(AudioDeviceStart(kept, p1), 0);
  ASSERT_EQ(AudioDeviceStart(filed, p2), 0);
  StepVirtualClock(150000 - 10);
  keptPlayer.value = 0.75f;  // the newest buffer's samples
  StepVirtualClock(10);
  const size_t playedSamples = keptPlayer.outputBytes / 4;
  const size_t minute = static_cast<size_t>(playedSamples / 150.0 * 60);
  ASSERT_GT(keptPlayer.calls, 0);
  const size_t perCall = playedSamples / static_cast<size_t>(keptPlayer.calls.load());
  const std::vector<float> played = TakeVirtualDeviceOutput(kept);
  EXPECT_GE(played.size(), minute);
  EXPECT_LE(played.size(), 2 * minute + perCall);
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.back(), 0.75f);
  EXPECT_EQ(played[played.size() - perCall - 1], 0.25f);
  EXPECT_TRUE(TakeVirtualDeviceOutput(filed).empty());
  AudioDeviceDestroyIOProcID(kept, p1);
  AudioDeviceDestroyIOProcID(filed, p2);
  ASSERT_TRUE(SetVirtualDeviceOutputWav(filed, ""));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 40, SEEK_SET);
  uint32_t dataBytes = 0;
  ASSERT_EQ(std::fread(&dataBytes, 4, 1, f), 1u);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(dataBytes, filedPlayer.outputBytes / 2) << "16-bit samples of every float played";
}

TEST_F(IoProcTest, LoopbackPairHearsTheOutputAndFailedDevicesStop) {
  LoopbackPair pair;
  ASSERT_NO_FATAL_FAILURE(StartLoopbackPair(1, &pair));
  const AudioDeviceID out = pair.out, in = pair.in;
  Counter& listener = pair.listener;
  AudioDeviceIOProcID p1 = pair.p1, p2 = pair.p2;
  StepVirtualClock(200);
  EXPECT_GT(listener.calls, 0);
  EXPECT_EQ(listener.maxInput, 0.5f);  // what the speaker played
  ASSERT_TRUE(FailVirtualDevice(in));
  const int calls = listener.calls;
  StepVirtualClock(100);
  EXPECT_EQ(listener.calls, calls);
  EXPECT_EQ(AudioDeviceStart(in, p2), kAudioHardwareBadDeviceError);
  AudioDeviceDestroyIOProcID(out, p1);
  AudioDeviceDestroyIOProcID(in, p2);
}

// Switching from the stepped clock (its own time, from 1 s) to the running
// one (the host's, hours on) moves the output's time stamps far ahead: the
// history a paired input hears starts anew instead of filling the hours
// with silence (15 GB of it in the device stall tests), and the pair goes on.
// On a machine just started the host's time can be behind the stepped
// clock's instead, by less than the history: the pair goes on all the same.
TEST_F(IoProcTest, ClockSwitchKeepsTheLoopbackHistoryToASecond) {
  for (const int64_t aheadOfHostMs : {int64_t{-1}, int64_t{300}, int64_t{1500}}) {
    SCOPED_TRACE(aheadOfHostMs);
    ResetVirtualDevices();
    UseSteppedVirtualClock(true);
    const uint64_t host = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::steady_clock::now().time_since_epoch())
                                                    .count());
    // -1: the default start, 1 s.
    SetSteppedVirtualClockNanos(aheadOfHostMs < 0 ? 1000000000ull : host + aheadOfHostMs * 1000000ull);
    CheckClockSwitch();
  }
}

void IoProcTest::CheckClockSwitch() {
  LoopbackPair pair;
  ASSERT_NO_FATAL_FAILURE(StartLoopbackPair(2, &pair));
  const AudioDeviceID out = pair.out, in = pair.in;
  Counter &player = pair.player, &listener = pair.listener;
  AudioDeviceIOProcID p1 = pair.p1, p2 = pair.p2;
  StepVirtualClock(200);
  const int played = player.calls, heard = listener.calls;
  listener.maxInput = 0;
  UseSteppedVirtualClock(false);
  // Ten more buffers each way on the running clock (20 ms each); no
  // callback announces them, so they are polled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((player.calls < played + 10 || listener.calls < heard + 10) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  AudioDeviceStop(out, p1);
  AudioDeviceStop(in, p2);
  AudioDeviceDestroyIOProcID(out, p1);
  AudioDeviceDestroyIOProcID(in, p2);
  ASSERT_GE(player.calls, played + 10);
  ASSERT_GE(listener.calls, heard + 10);
  const size_t peak = VirtualDeviceLoopbackPeakFrames(out);
  std::printf("loopback history at most %zu frames across the clock switch\n", peak);
  EXPECT_LE(peak, 48000u + 2 * 960u);  // a second and the buffer that ends it
  EXPECT_EQ(listener.maxInput, 0.5f);  // the input still hears the speaker
}

}  // namespace

namespace {

TEST_F(IoProcTest, EnvironmentPairLoopsAWavInAndWritesAWavOut) {
  const std::string dir = ::testing::TempDir();
  const std::string micPath = dir + "/kolvane_mic.wav", speakerPath = dir + "/kolvane_speaker.wav";
  {
    // A mono 16-bit WAV of a rising ramp.
    std::vector<int16_t> ramp(4800);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = static_cast<int16_t>(i);
    ASSERT_TRUE(kolvane::test::WriteWav(micPath, ramp, 48000));
  }
  setenv("KOLVANE_VIRTUAL_MIC", micPath.c_str(), 1);
  setenv("KOLVANE_VIRTUAL_SPEAKER", speakerPath.c_str(), 1);
  InstallProcessDefaultDevices();
  unsetenv("KOLVANE_VIRTUAL_MIC");
  unsetenv("KOLVANE_VIRTUAL_SPEAKER");
  AudioObjectPropertyAddress a = {kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0};
  AudioDeviceID mic = 0, speaker = 0;
  UInt32 size = sizeof(mic);
  ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &mic), 0);
  a.mSelector = kAudioHardwarePropertyDefaultOutputDevice;
  ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &speaker), 0);
  ASSERT_NE(mic, 0u);
  ASSERT_NE(speaker, 0u);
  Counter listener, player;
  AudioDeviceIOProcID p1, p2;
  ASSERT_EQ(AudioDeviceCreateIOProcID(mic, &Counter::Proc, &listener, &p1), 0);
  ASSERT_EQ(AudioDeviceCreateIOProcID(speaker, &Counter::Proc, &player, &p2), 0);
  AudioDeviceStart(mic, p1);
  AudioDeviceStart(speaker, p2);
  StepVirtualClock(200);
  EXPECT_GT(listener.maxInput, 1000 / 32768.0f);  // the ramp came in
  AudioDeviceDestroyIOProcID(mic, p1);
  AudioDeviceDestroyIOProcID(speaker, p2);
  FILE* f = std::fopen(speakerPath.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::fseek(f, 40, SEEK_SET);
  uint32_t dataBytes = 0;
  ASSERT_EQ(std::fread(&dataBytes, 4, 1, f), 1u);
  std::fclose(f);
  EXPECT_GT(dataBytes, 0u);
  EXPECT_EQ(static_cast<long>(dataBytes) + 44, length);
}

}  // namespace
