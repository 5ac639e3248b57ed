// The back-to-back call on the platform's own device module over virtual
// devices: each engine's device threads capture and play on their own, the
// test thread delivers the packets (as the media engine layer's thread
// does), and a stepped device clock keeps the run deterministic in length.
// Meant for the thread sanitizer as much as for the figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/test_data.h"
#include "voice_engine/tests/path_engine.h"
#include "voice_engine/tests/speech_metrics.h"
#include "voice_engine/tests/test_mixer.h"

namespace TavixRTC {
namespace {

using namespace platform::coreaudio;

// Milliseconds of the stepped device clock, for the jitter buffers and the
// link: written by the test thread, read on the device threads.
class SteppedTime : public Clock {
 public:
  int64_t TimeInMilliseconds() override { return ms_.load(); }
  int64_t TimeInMicroseconds() override { return ms_.load() * 1000; }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override {
    const int64_t ms = ms_.load();
    seconds = static_cast<uint32_t>(ms / 1000 + kNtpJan1970);
    fractions = static_cast<uint32_t>((ms % 1000) * 4294967.296);
  }
  int64_t CurrentNtpInMilliseconds() override { return ms_.load() + int64_t(kNtpJan1970) * 1000; }
  void Advance(int ms) { ms_.fetch_add(ms); }

 private:
  std::atomic<int64_t> ms_{int64_t(1) << 32};
};

// Packets in from the capture threads, out on the test thread 40 ms later.
class ThreadLink : public ChETransport {
 public:
  ThreadLink(Clock* clock, ReceivePath* receiver, uint32_t uid) : clock_(clock), receiver_(receiver), uid_(uid) {}
  int SendPacket(const uint8_t* packet, uint16_t length, uint32_t payload_type, int16_t, uint32_t timestamp) override {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back({clock_->TimeInMilliseconds() + 40, std::vector<uint8_t>(packet, packet + length), payload_type,
                      timestamp, sequence_++});
    return 0;
  }
  int Deliver() {
    std::vector<Entry> due;
    {
      std::lock_guard<std::mutex> hold(lock_);
      const int64_t now = clock_->TimeInMilliseconds();
      while (!queue_.empty() && queue_.front().due <= now) {
        due.push_back(std::move(queue_.front()));
        queue_.erase(queue_.begin());
      }
    }
    for (const Entry& e : due) {
      receiver_->ReceivedRawPacket(uid_, e.bytes.data(), static_cast<uint16_t>(e.bytes.size()),
                                   static_cast<int>(e.payload_type), e.timestamp, e.sequence);
    }
    return static_cast<int>(due.size());
  }

 private:
  struct Entry {
    int64_t due;
    std::vector<uint8_t> bytes;
    uint32_t payload_type, timestamp;
    uint16_t sequence;
  };
  Clock* const clock_;
  ReceivePath* const receiver_;
  const uint32_t uid_;
  std::mutex lock_;
  std::vector<Entry> queue_;
  uint16_t sequence_ = 0;
};

class LockedTap : public ACMAudioFileCallback {
 public:
  void IncomingData(uint32_t, int, const int16_t* data, size_t bytes) override {
    std::lock_guard<std::mutex> hold(lock_);
    samples_.insert(samples_.end(), data, data + bytes / 2);
  }
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
  }

 private:
  std::mutex lock_;
  std::vector<int16_t> samples_;
};

// True once |done| holds, polled; false after 30 s.
template <typename Done>
bool Await(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

AudioDeviceID AddDevice(bool input, const std::string& wav) {
  VirtualDeviceDescription d;
  d.name = input ? "Virtual microphone " + wav : "Virtual speaker";
  d.inputChannels = input ? 1 : 0;
  d.outputChannels = input ? 0 : 1;
  d.sampleRate = 16000;
  const AudioDeviceID id = AddVirtualDevice(d);
  if (input) {
    InputSource source;
    source.kind = InputSource::kWav;
    source.wavPath = wav;
    SetVirtualDeviceInput(id, source);
  }
  return id;
}

// Blocks a device thread may be behind the device clock.
constexpr int kCaptureSlack = 20;

TEST(BackToBackThreadsTest, L16OnVirtualDevicesWithTheirOwnThreads) {
  const std::string male = kolvane::test::SpeechFile("en_male_16k.wav");
  const std::string female = kolvane::test::SpeechFile("en_female_16k.wav");
  ResetVirtualDevices();
  UseSteppedVirtualClock(true);
  AddDevice(true, male);
  AddDevice(true, female);
  AddDevice(false, "");
  const AudioDeviceID speaker_b = AddDevice(false, "");
  FlushNotificationsForTesting();

  SteppedTime clock;
  test::TestMixer::Install(&clock);
  Config config;
  std::vector<int16_t> sent, played;
  {
    test::PathEngine a(&config,
                       CreateAudioDeviceModule(config, 1, AudioDeviceModule::kPlatformDefaultAudio), &clock);
    test::PathEngine b(&config,
                       CreateAudioDeviceModule(config, 2, AudioDeviceModule::kPlatformDefaultAudio), &clock);
    test::TestMixer::Uninstall();
    ASSERT_EQ(0, a.lifecycle().Init());
    ASSERT_EQ(0, b.lifecycle().Init());
    // A on the first microphone and speaker, B on the second.
    ASSERT_EQ(0, b.shared().audio_device()->SetRecordingDevice(uint16_t{1}));
    ASSERT_EQ(0, b.shared().audio_device()->SetPlayoutDevice(uint16_t{1}));
    ThreadLink a_to_b(&clock, &b.receive(), a.shared().instance_id());
    ThreadLink b_to_a(&clock, &a.receive(), b.shared().instance_id());
    LockedTap tap;
    a.shared().coding_module()->RegisterAudioFileCallback(&tap);
    for (test::PathEngine* e : {&a, &b}) {
      ASSERT_EQ(0, e->SetSendCodec("L16", 16000));
      ASSERT_EQ(0, e->lifecycle().RegisterChETransport(e == &a ? static_cast<ChETransport&>(a_to_b) : b_to_a));
      ASSERT_EQ(0, e->lifecycle().StartPlayout());
      ASSERT_EQ(0, e->lifecycle().StartSend());
    }
    for (int step = 1; step <= 450; ++step) {
      StepVirtualClock(10);
      clock.Advance(10);
      // Both engines' capture and render threads have kept up with the
      // devices (the device module moves blocks a few device buffers late)
      // before the packets due now are delivered.
      const uint32_t behind = static_cast<uint32_t>(step > kCaptureSlack ? step - kCaptureSlack : 0);
      ASSERT_TRUE(Await([&] {
        return a.counters().capture_calls.load() >= behind && b.counters().capture_calls.load() >= behind &&
               a.counters().playout_calls.load() >= behind && b.counters().playout_calls.load() >= behind;
      })) << "audio stalled at step " << step << ": " << a.counters().capture_calls.load() << " and "
          << b.counters().capture_calls.load() << " blocks";
      a_to_b.Deliver();
      b_to_a.Deliver();
    }
    for (test::PathEngine* e : {&a, &b}) {
      EXPECT_EQ(0, e->lifecycle().StopSend());
      EXPECT_EQ(0, e->lifecycle().StopPlayout());
      e->lifecycle().DeRegisterChETransport();
    }
    a.shared().coding_module()->RegisterAudioFileCallback(nullptr);
    EXPECT_GT(b.counters().playout_calls.load(), 400u);
    sent = tap.samples();
  }
  for (float f : TakeVirtualDeviceOutput(speaker_b)) {
    played.push_back(static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, f * 32768.0f))));
  }
  UseSteppedVirtualClock(false);
  ResetVirtualDevices();

  ASSERT_GT(sent.size(), 4u * 16000);
  ASSERT_GT(played.size(), 4u * 16000);
  std::vector<int> delays;
  const test::Comparison c =
      test::CompareAligned(sent, played, 16000, 5 * 8000, 8000, 6400, &delays);
  std::sort(delays.begin(), delays.end());
  const int delay = delays[delays.size() / 2];
  std::printf("L16 on virtual devices: delay %.1f ms, level %+.2f dB, distance %.2f dB over %d speech frames\n",
              delay / 16.0, c.level_db, c.distance_db, c.speech_frames);
  EXPECT_GT(c.speech_frames, 100);
  EXPECT_NEAR(0, c.level_db, 1.0);
  // Not sample-exact as on the hand-stepped device: the jitter buffer sees
  // packets at the device threads' pace and stretches, 2-8 dB from run to
  // run; a path that loses or garbles blocks measures above 20 dB.
  EXPECT_LT(c.distance_db, 12.0);
  EXPECT_GE(delay, 40 * 16);
}

}  // namespace
}  // namespace TavixRTC
