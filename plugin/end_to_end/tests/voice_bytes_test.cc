// Two engine processes on libKolvane.so with the real voice engine, through
// the local test service: A's microphone plays en_male_16k.wav, B's
// en_female_16k.wav. B receives A's audio packets byte for byte as A sent
// them, and libopus, outside our stack, decodes them to A's speech.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/end_to_end/tests/call_audio.h"
#include "tests/service/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

using tavix::testservice::ServiceProcess;

// KOLVANE_BINARY_DIR is fixed when the test is compiled, so the engine_user program has to be
// built in that same tree before this test can run.
std::string EngineUser() { return std::string(KOLVANE_BINARY_DIR) + "/tests/service/engine_user"; }

TEST(VoiceBytes, TheFarSideGetsTheSentBytesAndLibopusDecodesThemToTheSpeech) {
  const std::string male = kolvane::test::SpeechFile("en_male_16k.wav");
  const std::string female = kolvane::test::SpeechFile("en_female_16k.wav");
  if (male.empty() || female.empty()) GTEST_SKIP() << "no test speech (./run setup makes it)";
  const std::string dir = kolvane::test::MakeTempDir("voice-bytes.");
  ASSERT_FALSE(dir.empty());
  // Port 0 leaves the choice of a free port to the system, so the numbers really in use have to be
  // read back below before any user can start.
  ServiceProcess service({"--media-port", "0", "--lookup-port", "0", "--http-port", "0", "--report-port", "0"});
  const uint16_t http = service.listeningPort("http"), report = service.listeningPort("report");
  // Only checked to be up: the users are given the lookup, http and report ports, not this one.
  ASSERT_NE(0, service.listeningPort("media"));
  const uint16_t lookup = service.listeningPort("lookup");
  ASSERT_NE(0, lookup);
  // The name becomes the prefix of the speaker, packet log and capture files, so two users with
  // the same name would write over each other.
  auto user = [&](const char* uid, const std::string& mic, const std::string& name) {
    return std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--vocs-port", std::to_string(lookup), "--http-port", std::to_string(http),
                                 "--report-port", std::to_string(report), "--uid", uid, "--seconds", "10", "--mic",
                                 mic, "--speaker", dir + "/" + name + "_speaker.wav", "--packet-log",
                                 dir + "/" + name + "_packets.txt", "--capture-wav", dir + "/" + name + "_capture.wav",
                                 "--param",
                                 R"({"che.audio.specify.codec":"OPUS"})"},
        EngineUser(), 1);
  };
  auto a = user("11", male, "a");
  auto b = user("22", female, "b");
  ASSERT_TRUE(a->waitFor("user joined 22", 30000));
  ASSERT_TRUE(b->waitFor("user joined 11", 30000));
  ASSERT_TRUE(a->waitFor("left", 60000));
  ASSERT_TRUE(b->waitFor("left", 60000));
  // The logs and WAV files are read only once both processes have ended, so neither is still being
  // written.
  ASSERT_TRUE(a->ended(30000));
  ASSERT_TRUE(b->ended(30000));

  const std::vector<kolvane::test::LoggedPacket> sentLog = kolvane::test::ReadPacketLog(dir + "/a_packets.txt");
  const std::vector<kolvane::test::LoggedPacket> receivedLog = kolvane::test::ReadPacketLog(dir + "/b_packets.txt");
  // These hold pointers into sentLog and receivedLog, which must stay alive and unchanged as long
  // as the pointers are used.
  std::vector<const kolvane::test::LoggedPacket*> sent, received;
  for (const auto& p : sentLog) {
    if (p.sent) sent.push_back(&p);
  }
  for (const auto& p : receivedLog) {
    if (!p.sent) received.push_back(&p);
  }
  // A floor for the share checked further down: with 151 packets sent, at least 144 must arrive
  // unchanged, while a call with next to no packets would prove nothing.
  ASSERT_GT(sent.size(), 150u);
  // Every packet B got is one A sent, unchanged, in A's order.
  std::map<std::vector<uint8_t>, size_t> order;
  // emplace keeps the first index when two packets have the same bytes: sent as numbers 3 and 9,
  // both stand as 3.
  for (size_t i = 0; i < sent.size(); ++i) order.emplace(sent[i]->bytes, i);
  size_t unchanged = 0, reordered = 0, last = 0;
  for (const auto* p : received) {
    auto it = order.find(p->bytes);
    // A packet that matches nothing is passed over here and shows up later, as unchanged falling
    // short of received.size().
    if (it == order.end()) continue;
    ++unchanged;
    // Each match is compared with the one just before it, not with the highest so far: indexes 4,
    // 7, 5, 6 count as one reordering, and the same index twice in a row as none.
    if (it->second < last) ++reordered;
    last = it->second;
  }
  int failures = 0;
  const std::vector<int16_t> decoded = kolvane::test::DecodeOpusPackets(received, &failures);
  // A's capture (what its engine recorded and coded), and the file its
  // microphone played.
  kolvane::test::Wav capture, source;
  ASSERT_TRUE(kolvane::test::ReadWav(dir + "/a_capture.wav", &capture));
  ASSERT_TRUE(kolvane::test::ReadWav(male, &source));
  const std::vector<double> decodedEnvelope = kolvane::test::LevelEnvelope(decoded, 16000);
  // Only coding, transport and decoding lie between A's capture and the decoded sound, hence the
  // tighter bound of 0.95 against 0.85 for the file.
  const kolvane::test::EnvelopeMatch withCapture = kolvane::test::MatchEnvelope(
      kolvane::test::LevelEnvelope(capture.samples, capture.sample_rate, kolvane::test::kReferenceHopMs),
      decodedEnvelope, false);
  const kolvane::test::EnvelopeMatch withFile = kolvane::test::MatchEnvelope(
      kolvane::test::LevelEnvelope(source.samples, source.sample_rate, kolvane::test::kReferenceHopMs),
      decodedEnvelope, true);
  // Printed ahead of the checks, so the figures are there for a failed run too. The capture's rate
  // is replaced by 1 if it is not positive, which keeps the division defined.
  std::printf("A sent %zu audio packets, B received %zu, %zu of them byte for byte as sent (%zu out of order); "
              "libopus decoded %.2f s of them (%d frames refused); envelope correlation with A's capture (%.2f s) "
              "%.3f (goal >= 0.95; %d of its 2 s blocks shifted); with A's speech file %.3f (%.2f s into it; "
              "%d blocks shifted)\n",
              sent.size(), received.size(), unchanged, reordered, decoded.size() / 16000.0, failures,
              capture.samples.size() / static_cast<double>(capture.sample_rate > 0 ? capture.sample_rate : 1),
              withCapture.correlation, withCapture.slips, withFile.correlation, withFile.offsetSeconds,
              withFile.slips);
  EXPECT_EQ(unchanged, received.size());
  EXPECT_GE(unchanged * 100, sent.size() * 95);
  EXPECT_EQ(reordered, 0u);
  EXPECT_EQ(failures, 0);
  EXPECT_GE(withCapture.correlation, 0.95);
  // The file through the capture path's processing and the codec.
  EXPECT_GE(withFile.correlation, 0.85);
  // Failed EXPECTs still get here and the directory goes; an ASSERT that fails returns earlier and
  // leaves its files behind.
  kolvane::test::RemoveTree(dir);
}

}  // namespace
