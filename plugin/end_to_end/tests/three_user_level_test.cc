// A call of three engine processes on libKolvane.so with the real voice
// engine, through the local test service: each microphone plays its own
// talker, and each speaker plays the mix of the other two. What each user
// sent is decoded by libopus, outside our stack, from its own packet log, so
// the level every listener should hear is known whatever the senders' own
// processing did to their talkers: the two others' speech summed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/end_to_end/tests/call_audio.h"
#include "tests/service/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

using kolvane::test::LoggedPacket;
using tavix::testservice::ServiceProcess;

constexpr int kRate = 16000;
constexpr int kSamplesPerMs = kRate / 1000;

struct Talker {
  const char* name;
  const char* uid;
  const char* speech;
};
const Talker kTalkers[] = {{"a", "11", "en_male_16k.wav"}, {"b", "22", "en_female_16k.wav"},
                           {"c", "33", "de_male_16k.wav"}};

// What one user sent, decoded in order by one decoder and laid on the
// monotonic clock from |originMs| on: a packet's frames start at its send
// time, so a pause the sender left unsent stays silent.
std::vector<int32_t> SentSpeech(const std::string& packetLog, long long originMs, size_t length, int* failures) {
  std::vector<int32_t> out(length, 0);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
  std::vector<int16_t> pcm(5760);
  *failures = decoder == nullptr ? 1 : 0;
  for (const LoggedPacket& p : kolvane::test::ReadPacketLog(packetLog)) {
    if (!p.sent || p.ms < originMs || decoder == nullptr) continue;
    const std::vector<std::vector<uint8_t>> frames = kolvane::test::NewFrames(p.bytes);
    if (frames.empty()) ++*failures;
    size_t at = static_cast<size_t>(p.ms - originMs) * kSamplesPerMs;
    for (const auto& f : frames) {
      const int n = opus_decode(decoder, f.data(), static_cast<opus_int32>(f.size()), pcm.data(),
                                static_cast<int>(pcm.size()), 0);
      if (n <= 0) {
        ++*failures;
        continue;
      }
      for (int i = 0; i < n && at < out.size(); ++i) out[at++] = pcm[static_cast<size_t>(i)];
    }
  }
  if (decoder != nullptr) opus_decoder_destroy(decoder);
  return out;
}

// Waits until the program has written a line starting with each of
// |prefixes|, in any order (lines read before count too).
bool WaitForAll(ServiceProcess& p, std::vector<std::string> prefixes, int timeoutMs) {
  auto drop = [&prefixes](const std::string& l) {
    prefixes.erase(std::remove_if(prefixes.begin(), prefixes.end(),
                                  [&l](const std::string& x) { return l.compare(0, x.size(), x) == 0; }),
                   prefixes.end());
  };
  for (const std::string& l : p.seen) drop(l);
  while (!prefixes.empty()) {
    const std::string l = p.line(timeoutMs);
    if (l.empty()) return false;
    p.seen.push_back(l);
    drop(l);
  }
  return true;
}

// Three users for 24 s; every listener hears the other two at the level
// they sent, summed: over the stretch where all three talk, from 6 s after
// the last one's first packet (the listener's jitter buffers settled and the
// mix's limiter past its start-up hold) to 2 s before the first leave, the
// speaker's level lies within 2 dB of the two decoded senders' sum, and no
// sample of it is at full scale but near where the decoded sum itself is (the
// limiter holds the mix at most at the talk's own peaks: one in a few runs
// touches full scale once there, of the sum's 5-17). While the mix's limiter ran a gain manager's analysis,
// every listener heard the others 4.0-4.3 dB louder than they sent, with
// samples at full scale.
TEST(HostCall, ThreeUsersHearTheOthersAtTheirLevel) {
  for (const Talker& t : kTalkers) {
    if (kolvane::test::SpeechFile(t.speech).empty()) GTEST_SKIP() << "no test speech (./run setup makes it)";
  }
  const std::string dir = kolvane::test::MakeTempDir("three-users.");
  ASSERT_FALSE(dir.empty());
  ServiceProcess service({"--media-port", "0", "--lookup-port", "0", "--http-port", "0", "--report-port", "0"});
  std::map<std::string, std::string> port;
  for (const char* role : {"http", "report", "media", "lookup"}) {  // the order the service says them
    const uint16_t p = service.listeningPort(role);
    ASSERT_NE(0, p) << "the service's " << role << " role is not listening";
    port[role] = std::to_string(p);
  }
  // The service writes a line a message: read them all the call long, or its
  // pipe fills and it stops relaying.
  std::atomic<bool> stop{false};
  std::thread drainer([&] {
    while (!stop.load() && !service.ended(0)) service.line(200);
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop.store(true);
      t.join();
    }
  } join{stop, drainer};
  std::vector<std::unique_ptr<ServiceProcess>> users;
  for (const Talker& t : kTalkers) {
    users.push_back(std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--vocs-port", port["lookup"], "--http-port", port["http"], "--report-port",
                                 port["report"], "--uid", t.uid, "--seconds", "24",
                                 "--mic", kolvane::test::SpeechFile(t.speech), "--speaker",
                                 dir + "/" + t.name + "_speaker.wav", "--packet-log",
                                 dir + "/" + t.name + "_packets.txt", "--param", R"({"che.audio.specify.codec":"OPUS"})"},
        std::string(KOLVANE_BINARY_DIR) + "/tests/service/engine_user", 1));
  }
  for (size_t i = 0; i < users.size(); ++i) {
    std::vector<std::string> others;
    for (size_t j = 0; j < users.size(); ++j) {
      if (j != i) others.push_back(std::string("user joined ") + kTalkers[j].uid);
    }
    ASSERT_TRUE(WaitForAll(*users[i], others, 30000)) << kTalkers[i].name << " never saw both others join";
  }
  for (auto& u : users) ASSERT_TRUE(u->waitFor("left", 60000));
  for (auto& u : users) ASSERT_TRUE(u->ended(30000));

  // The senders' time: from the first packet any of them sent to the last.
  long long origin = -1, lastFirst = -1, firstLast = -1;
  for (const Talker& t : kTalkers) {
    long long first = -1, last = -1;
    for (const LoggedPacket& p : kolvane::test::ReadPacketLog(dir + "/" + t.name + "_packets.txt")) {
      if (!p.sent) continue;
      if (first < 0) first = p.ms;
      last = p.ms;
    }
    ASSERT_GE(first, 0) << t.name << " sent nothing";
    origin = origin < 0 ? first : std::min(origin, first);
    lastFirst = std::max(lastFirst, first);
    firstLast = firstLast < 0 ? last : std::min(firstLast, last);
  }
  const long long fromMs = lastFirst + 6000 - origin, toMs = firstLast - 2000 - origin;
  ASSERT_GT(toMs - fromMs, 8000) << "too short a stretch with all three in the call";
  const size_t length = static_cast<size_t>(firstLast - origin + 1000) * kSamplesPerMs;
  std::vector<std::vector<int32_t>> sent;
  for (const Talker& t : kTalkers) {
    int failures = 0;
    sent.push_back(SentSpeech(dir + "/" + t.name + "_packets.txt", origin, length, &failures));
    EXPECT_EQ(failures, 0) << t.name << "'s packets did not decode";
  }

  for (size_t listener = 0; listener < 3; ++listener) {
    SCOPED_TRACE(kTalkers[listener].name);
    // The two others summed: what this listener should hear.
    std::vector<int16_t> expected(length);
    int expectedFull = 0;
    for (size_t i = 0; i < length; ++i) {
      int32_t sum = 0;
      for (size_t s = 0; s < 3; ++s) sum += s == listener ? 0 : sent[s][i];
      expected[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, sum)));
    }
    kolvane::test::Wav heard;
    ASSERT_TRUE(kolvane::test::ReadWav(dir + "/" + kTalkers[listener].name + "_speaker.wav", &heard));
    const int rate = heard.sample_rate;
    ASSERT_GT(rate, 0);
    ASSERT_EQ(rate % 1000, 0);
    std::vector<int16_t> played;
    for (size_t i = 0; i < heard.samples.size(); i += static_cast<size_t>(heard.channels)) {
      played.push_back(heard.samples[i]);
    }
    // Where the played speech sits on the senders' clock: the speaker's
    // sample j plays the senders' time j / rate + offset.
    const kolvane::test::EnvelopeMatch match = kolvane::test::MatchEnvelope(
        kolvane::test::LevelEnvelope(expected, kRate, kolvane::test::kReferenceHopMs),
        kolvane::test::LevelEnvelope(played, rate), false);
    const long long offsetMs = std::llround(match.offsetSeconds * 1000);
    // Mean squares: the two sides may run at different rates.
    double heardPower = 0, expectedPower = 0;
    long long heardCount = 0, expectedCount = 0;
    int heardFull = 0, heardFullAlone = 0;
    // The ms in which the sum itself reaches full scale: a limited mix may
    // touch it there (the talk is at full scale already), nowhere else.
    std::vector<bool> sumFullMs(static_cast<size_t>(toMs) + 1, false);
    for (long long i = fromMs * kSamplesPerMs; i < toMs * kSamplesPerMs; ++i) {
      const int x = expected[static_cast<size_t>(i)];
      expectedPower += double(x) * x;
      const bool full = x >= 32767 || x <= -32768;
      expectedFull += full;
      if (full) sumFullMs[static_cast<size_t>(i / kSamplesPerMs)] = true;
      ++expectedCount;
    }
    // Within the alignment's own step of the sum's full-scale samples.
    auto nearSumFull = [&](long long ms) {
      for (long long m = ms - 2 * kolvane::test::kReferenceHopMs; m <= ms + 2 * kolvane::test::kReferenceHopMs; ++m) {
        if (m >= 0 && m < static_cast<long long>(sumFullMs.size()) && sumFullMs[static_cast<size_t>(m)]) return true;
      }
      return false;
    };
    const long long perMs = rate / 1000;
    for (long long j = (fromMs - offsetMs) * perMs; j < (toMs - offsetMs) * perMs; ++j) {
      if (j < 0 || j >= static_cast<long long>(played.size())) continue;
      const int y = played[static_cast<size_t>(j)];
      heardPower += double(y) * y;
      const bool full = y >= 32767 || y <= -32768;
      heardFull += full;
      if (full && !nearSumFull(j / perMs + offsetMs)) ++heardFullAlone;
      ++heardCount;
    }
    ASSERT_GE(heardCount, (toMs - fromMs) * perMs * 9 / 10) << "the played speech does not cover the stretch";
    ASSERT_GT(expectedPower, 0);
    ASSERT_GT(heardPower, 0);
    const double db = 10 * std::log10((heardPower / heardCount) / (expectedPower / expectedCount));
    const double compared = heardCount / double(rate);
    std::printf("%s hears the other two %+.1f dB against what they sent summed (envelope correlation %.3f over "
                "%.1f s), %d samples at full scale, %d of them where the sum is not (the sum has %d)\n",
                kTalkers[listener].name, db, match.correlation, compared, heardFull, heardFullAlone,
                expectedFull);
    // Aligned at all: else the level compares other stretches of speech.
    EXPECT_GE(match.correlation, 0.6);
    EXPECT_NEAR(db, 0.0, 2.0);
    EXPECT_EQ(heardFullAlone, 0);
    EXPECT_LE(heardFull, expectedFull);
  }
  if (!::testing::Test::HasFailure()) kolvane::test::RemoveTree(dir);
}

}  // namespace
