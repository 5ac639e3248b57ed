// Speech through the platform device and a private PulseAudio daemon, judged
// by the server's own tools: what we play to kv_out is recorded by parec from
// kv_out.monitor, and what pacat plays to kv_mic reaches our capture of
// kv_mic.monitor. Both keep the speech's 10 ms envelope (correlation >= 0.9)
// and its level within 1 dB.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "platform/coreaudio/pulse_backend.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"
#include "modules/audio_device/tests/pulse_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceModule;

// Plays |speech| (mono, |rate|) once, then silence, at whatever rate the
// device asks for (linear interpolation), and counts what it handed out.
class SpeechTransport : public kolvane::test::RecordingTransport {
 public:
  SpeechTransport(std::vector<int16_t> speech, int rate) : speech_(std::move(speech)), rate_(rate) {}
  int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t, const uint8_t nChannels,
                           const uint32_t samplesPerSec, void* samples, uint32_t& nSamplesOut) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int16_t* out = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < nSamples; i++, played_++) {
      // The position is taken from the running frame count, so rounding does not build up from
      // call to call. With 16 kHz speech and a 48 kHz device, frame 100 gives t = 33.33, a third
      // of the way from sample 33 to sample 34.
      const double t = double(played_) * rate_ / samplesPerSec;
      const size_t k = static_cast<size_t>(t);
      double v = 0;
      // Interpolation needs a right-hand neighbour, so the last sample serves only as an end
      // point; from there on, or with empty speech, v stays 0 and silence goes out.
      if (k + 1 < speech_.size()) v = speech_[k] + (t - k) * (speech_[k + 1] - speech_[k]);
      for (uint8_t c = 0; c < nChannels; c++) out[i * nChannels + c] = static_cast<int16_t>(std::lround(v));
    }
    // Time is the whole frame count over the rate of this call, so it is true only while the
    // device keeps one rate.
    seconds_ = double(played_) / samplesPerSec;
    nSamplesOut = nSamples;
    changed_.notify_all();
    return 0;
  }
  // Returns false on a timeout. The time counts audio handed to the device, not audio already
  // heard, so a caller adds a margin for what is still buffered.
  bool WaitPlayed(double seconds, int timeoutSeconds = 60) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return seconds_ >= seconds; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int16_t> speech_;
  int rate_;
  // Frames handed out, not samples: a stereo frame counts once.
  uint64_t played_ = 0;
  double seconds_ = 0;
};

// RMS per 10 ms of mono |x| at |rate|.
std::vector<double> Envelope(const std::vector<double>& x, int rate) {
  // 10 ms is 160 samples at 16 kHz and 480 at 48 kHz, so envelopes of recordings at different
  // rates line up value for value. A tail shorter than one hop is dropped; 64000 samples at 16 kHz
  // give 400 values.
  const size_t hop = static_cast<size_t>(rate / 100);
  std::vector<double> env;
  for (size_t i = 0; i + hop <= x.size(); i += hop) {
    double e = 0;
    for (size_t j = 0; j < hop; j++) e += x[i + j] * x[i + j];
    env.push_back(std::sqrt(e / hop));
  }
  return env;
}

// The starting values fail both of the tests' checks, so a comparison that could not be made never
// passes for a match.
struct Match {
  double correlation = -1;
  double levelDb = 100;
};

// Finds |ref|'s envelope inside |got|'s (the best of every lag) and compares
// the levels over the aligned span.
Match Compare(const std::vector<double>& ref, const std::vector<double>& got) {
  Match best;
  if (got.size() < ref.size()) return best;
  // Only lags where all of |ref| fits are tried: 400 values inside 550 give lags 0 to 150. The
  // work grows with the product of the two lengths.
  for (size_t lag = 0; lag + ref.size() <= got.size(); lag++) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < ref.size(); i++) {
      ma += ref[i];
      mb += got[lag + i];
    }
    ma /= ref.size();
    mb /= ref.size();
    double sab = 0, saa = 0, sbb = 0, ea = 0, eb = 0;
    for (size_t i = 0; i < ref.size(); i++) {
      // Taking out the means and dividing by the spreads makes r blind to gain, which is why the
      // level is measured apart, from the plain energies ea and eb.
      const double a = ref[i] - ma, b = got[lag + i] - mb;
      sab += a * b;
      saa += a * a;
      sbb += b * b;
      ea += ref[i] * ref[i];
      eb += got[lag + i] * got[lag + i];
    }
    // A flat span has no spread to divide by; it gets -1, which is not above the starting value,
    // so such a lag is never chosen.
    const double r = saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : -1;
    if (r > best.correlation) {
      best.correlation = r;
      // A ratio of energies, hence 10 and not 20: a recording at half the amplitude has a quarter
      // of the energy and gives -6.02 dB.
      best.levelDb = ea > 0 && eb > 0 ? 10 * std::log10(eb / ea) : 100;
    }
  }
  return best;
}

// Full scale becomes 1.0. The captured samples in the second test are divided by the same 32768,
// without which the level in dB would be shifted.
std::vector<double> ToDouble(const std::vector<int16_t>& s) {
  std::vector<double> d(s.size());
  for (size_t i = 0; i < s.size(); i++) d[i] = s[i] / 32768.0;
  return d;
}

// Loads the speech for both directions and starts the daemon's command-line tools with the
// daemon's own environment, so that they reach the private server.
class PulseSpeechTest : public kolvane::test::PulseBackendTest {
 protected:
  void SetUp() override {
    // The file is read before the base class is set up: a failed assertion returns from here at
    // once, and the test body is not run.
    ASSERT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile("en_male_16k.wav"), &speech));
    ASSERT_EQ(speech.channels, 1);
    // Four seconds keep the search of every lag short.
    if (speech.samples.size() > size_t(4 * speech.sample_rate)) speech.samples.resize(4 * speech.sample_rate);
    PulseBackendTest::SetUp();
  }
  // Starts a client tool of the daemon in the background, its standard
  // output to |stdoutPath|.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& stdoutPath) {
    // argv and envp hold bare pointers into |args| and |env|, so both vectors must stay alive and
    // unchanged until posix_spawnp has returned.
    std::vector<std::string> env = daemon.Environment();
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // Both arrays must end in a null pointer, as for exec.
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    // The error comes back as the return value rather than in errno. On success the caller owns
    // the child and has to end it and wait for it.
    const int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? child : -1;
  }
  // Waits until the server lists a record stream (parec is connected).
  bool WaitForRecordStream() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string out;
    while (std::chrono::steady_clock::now() < deadline) {
      // Success with empty output means no stream yet. There is no sleep between tries, as each
      // one already costs the run of a pactl process.
      if (daemon.Run({"pactl", "list", "short", "source-outputs"}, &out) == 0 && !out.empty()) return true;
    }
    return false;
  }

  kolvane::test::Wav speech;
  kolvane::test::TempDir dir{"kolvane-pulse-speech-"};
};

TEST_F(PulseSpeechTest, OurPlayoutToTheSinkIsWhatItsMonitorRecords) {
  SpeechTransport transport(speech.samples, speech.sample_rate);
  MakeModule(&transport);
  const int index = Index(false, "kv_out");
  ASSERT_GE(index, 0);
  ASSERT_EQ(adm->SetPlayoutDevice(static_cast<uint16_t>(index)), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  const std::string raw = dir.file("parec.raw");
  const pid_t parec = Spawn({"parec", "--raw", "--format=s16le", "--rate=16000", "--channels=1", "-d",
                             "kv_out.monitor"}, raw);
  ASSERT_GT(parec, 0);
  // The recorder has to be connected before the first sample plays: Compare looks for the whole
  // reference envelope, and a missed beginning would leave part of it without a counterpart.
  ASSERT_TRUE(WaitForRecordStream());
  ASSERT_EQ(adm->StartPlayout(), 0);
  const double seconds = double(speech.samples.size()) / speech.sample_rate;
  // For four seconds of speech this waits until five have been handed out; the extra second of
  // silence pushes the end of the speech through the buffers before playout stops.
  EXPECT_TRUE(transport.WaitPlayed(seconds + 1.0));
  EXPECT_EQ(adm->StopPlayout(), 0);
  kill(parec, SIGINT);
  // Waiting for the exit, besides reaping the child, makes sure that parec writes nothing more to
  // the file read below.
  waitpid(parec, nullptr, 0);
  std::vector<int16_t> recorded;
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) recorded.insert(recorded.end(), buf, buf + n);
    std::fclose(f);
  }
  // Each side is cut into 10 ms at its own rate; the 16000 must match the --rate given to parec.
  // If the file could not be opened, |recorded| is empty and Compare returns its failing defaults.
  const Match m = Compare(Envelope(ToDouble(speech.samples), speech.sample_rate), Envelope(ToDouble(recorded), 16000));
  std::printf("kv_out.monitor: envelope correlation %.3f, level %+.2f dB (%zu samples)\n", m.correlation,
              m.levelDb, recorded.size());
  EXPECT_GE(m.correlation, 0.9);
  EXPECT_NEAR(m.levelDb, 0.0, 1.0);
}

TEST_F(PulseSpeechTest, WhatPacatPlaysToASinkReachesOurCaptureOfItsMonitor) {
  kolvane::test::RecordingTransport transport;
  MakeModule(&transport);
  const int index = Index(true, "kv_mic.monitor");
  ASSERT_GE(index, 0);
  ASSERT_EQ(adm->SetRecordingDevice(static_cast<uint16_t>(index)), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  // Capture must be seen running before pacat starts, or the beginning of the speech could be
  // lost.
  ASSERT_TRUE(transport.WaitFor([](kolvane::test::RecordingTransport& t) { return t.RecordedCountLocked() >= 10; }));
  // pacat plays the file to its end; what we captured by then, and half a
  // second more, holds all of it.
  const std::string wav = dir.file("speech.wav");
  ASSERT_TRUE(kolvane::test::WriteWav(wav, speech.samples, speech.sample_rate));
  ASSERT_EQ(daemon.Run({"pacat", "--file-format=wav", "-d", "kv_mic", wav}), 0);
  // Counted from the moment pacat has ended: 50 blocks of 10 ms are the half second.
  const size_t after = transport.RecordedCount() + 50;
  ASSERT_TRUE(transport.WaitFor([after](kolvane::test::RecordingTransport& t) {
    return t.RecordedCountLocked() >= after;
  }));
  EXPECT_EQ(adm->StopRecording(), 0);
  std::vector<double> captured;
  uint32_t rate = 0;
  for (const auto& b : transport.Recorded()) {
    rate = b.rate;
    // Only the first channel is kept, so a stereo block gives samples 0, 2, 4 and so on.
    for (uint32_t i = 0; i < b.frames; i++) captured.push_back(b.samples[i * b.channels] / 32768.0);
  }
  // Without a single block the rate would stay 0, Envelope's hop would be 0 and its loop would
  // never end.
  ASSERT_GT(rate, 0u);
  const Match m = Compare(Envelope(ToDouble(speech.samples), speech.sample_rate),
                          Envelope(captured, static_cast<int>(rate)));
  std::printf("our capture of kv_mic.monitor: envelope correlation %.3f, level %+.2f dB\n", m.correlation,
              m.levelDb);
  EXPECT_GE(m.correlation, 0.9);
  EXPECT_NEAR(m.levelDb, 0.0, 1.0);
}

}  // namespace
