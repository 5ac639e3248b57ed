// Many remote Opus streams into one calling wrapper: every stream decodes
// without concealment once it has started, the speaker gets a full block
// every 10 ms, and the speakers report passed on holds at most 16 pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "chat_engine/audio/tests/call_harness.h"
#include "chat_engine/audio/tests/wrapper_doubles.h"
#include "voice_engine/tests/speech_metrics.h"

namespace tavix {
namespace media {
namespace {

using namespace tavix::media::test;

// Counts the speaker reports and keeps the largest pair count passed in; the pairs themselves are
// not read, and the other calls just return 0.
class SpeakerSink : public IJitterStatistics {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetRecapStatistics(unsigned char*, int) override { return 0; }
  int GetJitterStatisticsByPkt(int, long long*, unsigned short*) override { return 0; }
  int GetSpeakersReport(SpeakerInfo*, int count, int) override {
    ++reports;
    maxPairs = std::max(maxPairs, count);
    return 0;
  }
  int reports = 0, maxPairs = 0;
};

// A's 20 ms OPUS packets of six seconds of speech, once for all cases.
const std::vector<Link::Sent>& RecordedStream() {
  // Built by the first caller and kept until the process ends, so the returned reference stays
  // valid across cases.
  static const std::vector<Link::Sent> packets = RunCall(R"({"che.audio.specify.codec":"OPUS"})", 0, 6, 9).packets;
  return packets;
}

class LargeGroup : public ::testing::TestWithParam<int> {};

// Feeds all streams from one recording on a simulated clock, with a test mixer in place of the
// library's so that each user's receiver can be asked for its decoding statistics.
TEST_P(LargeGroup, EveryStreamDecodesWithoutUnderrun) {
  const int streams = GetParam();
  const std::vector<Link::Sent>& recorded = RecordedStream();
  ASSERT_GT(recorded.size(), 250u);
  TavixRTC::SimulatedClock clock(int64_t(1) << 32);
  Side w("en_female_16k.wav");
  TavixRTC::test::TestMixer::Install(&clock);
  // The test mixer is installed just for the time init() runs; the cast of output_mixer() further
  // down confirms that the engine took it.
  ASSERT_EQ(w.wrapper->init(), 0);
  TavixRTC::test::TestMixer::Uninstall();
  SpeakerSink sink;
  w.wrapper->registerNetJitterStatistics(&sink);
  RecordingTransport out;
  w.wrapper->registerTransport(&out);
  ASSERT_EQ(w.wrapper->prepareCall(), 0);
  ASSERT_EQ(w.wrapper->startCall(), 0);
  w.store.setParameters(R"({"che.audio.volume_indication":{"interval":200,"smooth":3}})");
  const int blocks = 400;
  int rendered = 0;
  for (int block = 0; block < blocks; ++block) {
    // Time moves first, then capture, packets and render, so each of the 400 blocks stands for 10
    // ms and the call for 4 s.
    clock.AdvanceTimeMilliseconds(10);
    w.device.CaptureTick();
    if (block % 2 == 0) {
      // Each user's stream starts at its own packet of the recording.
      for (int u = 0; u < streams; ++u) {
        // At block 10 user 3 gets packet 5 + 21 = 26; the modulo wraps, and the last packet is
        // never used. Sequence and timestamp follow the block and not the recording, so they run
        // on across the wrap: block 10 gives 5 and 1600, at 320 samples per 20 ms packet.
        const Link::Sent& p = recorded[(block / 2 + u * 7) % (recorded.size() - 1)];
        const uint16_t seq = static_cast<uint16_t>(block / 2);
        w.wrapper->receiveNetPacket(1000 + u, p.bytes.data(), static_cast<unsigned short>(p.bytes.size()),
                                    p.payloadType, static_cast<unsigned>(block / 2) * 320u, seq);
      }
    }
    rendered += w.device.RenderTick() == 0;
  }
  auto* mixer = dynamic_cast<TavixRTC::test::TestMixer*>(w.factory.impl->output_mixer());
  ASSERT_NE(mixer, nullptr);
  int concealed = 0, decoded = 0, users = 0;
  for (int u = 0; u < streams; ++u) {
    TavixRTC::AudioCodingModule* receiver = mixer->receiver(1000 + u);
    // A missing receiver is skipped here and shows up in the check of users against streams.
    if (receiver == nullptr) continue;
    ++users;
    TavixRTC::AudioDecodingCallStats s;
    receiver->GetDecodingCallStatistics(&s);
    decoded += s.decoded_normal;
    concealed += s.decoded_plc + s.decoded_plc_cng;
  }
  const std::vector<int16_t> speaker = w.device.SpeakerOutput();
  std::printf("%d streams: %d receivers, %d blocks decoded, %d concealed, %d of %d speaker blocks, speakers "
              "report of at most %d pairs (%d reports), speaker level %.1f dBFS\n",
              streams, users, decoded, concealed, rendered, blocks, sink.maxPairs, sink.reports,
              TavixRTC::test::EnergyDb(speaker.data() + speaker.size() / 2, speaker.size() / 2));
  EXPECT_EQ(w.wrapper->stopCall(), 0);
  EXPECT_EQ(users, streams);
  EXPECT_EQ(rendered, blocks) << "a full block every 10 ms";
  // 160 samples are 10 ms at 16 kHz, so 400 blocks make 64000.
  EXPECT_EQ(speaker.size(), static_cast<size_t>(blocks) * 160);
  // The start of each stream fills the jitter buffer: nothing is concealed
  // after that.
  EXPECT_LE(concealed, streams * 10);
  // Both limits apply to sums over all streams, not to each one: 17 streams may conceal at most
  // 170 blocks and must decode at least 17 * 360 = 6120.
  EXPECT_GE(decoded, streams * (blocks - 40));
  EXPECT_LE(sink.maxPairs, AudioEngineWrapper::kSpeakerPairs);
  // The level is taken from the second half, the last 2 s, so the quiet start of the streams does
  // not lower it.
  EXPECT_GT(TavixRTC::test::EnergyDb(speaker.data() + speaker.size() / 2, speaker.size() / 2), -40);
  // The wrapper was given pointers to sink and out, which are destroyed before w at the end of the
  // scope, so it has to go first.
  w.wrapper.reset();
  TavixRTC::RegisterVoiceMixingServices();
}

// 17 is one more than the 16 pairs a report may hold, the smallest count at which the cap matters.
INSTANTIATE_TEST_SUITE_P(Streams, LargeGroup, ::testing::Values(17, 32, 64));

// The same streams over the mixing library's output mixer, whose volume
// reports name the speakers: the report passed on holds at most 16 pairs
// however many talk, and the speaker gets a full block every 10 ms.
class LargeGroupOverOutputMixer : public ::testing::TestWithParam<int> {};

TEST_P(LargeGroupOverOutputMixer, SpeakersReportHoldsAtMostSixteenPairs) {
  const int streams = GetParam();
  const std::vector<Link::Sent>& recorded = RecordedStream();
  ASSERT_GT(recorded.size(), 250u);
  TavixRTC::SimulatedClock clock(int64_t(1) << 32);
  Side w("en_female_16k.wav");
  TavixRTC::RegisterVoiceMixingServices();
  TavixRTC::SetVoiceMixingClock(&clock);
  // The clock is set for the mixing library as a whole but lives on this stack, so it is taken
  // back as soon as init() has run.
  ASSERT_EQ(w.wrapper->init(), 0);
  TavixRTC::SetVoiceMixingClock(nullptr);
  SpeakerSink sink;
  w.wrapper->registerNetJitterStatistics(&sink);
  RecordingTransport out;
  w.wrapper->registerTransport(&out);
  ASSERT_EQ(w.wrapper->prepareCall(), 0);
  ASSERT_EQ(w.wrapper->startCall(), 0);
  w.store.setParameters(R"({"che.audio.volume_indication":{"interval":200,"smooth":3}})");
  const int blocks = 400;
  int rendered = 0;
  for (int block = 0; block < blocks; ++block) {
    clock.AdvanceTimeMilliseconds(10);
    w.device.CaptureTick();
    if (block % 2 == 0) {
      for (int u = 0; u < streams; ++u) {
        const Link::Sent& p = recorded[(block / 2 + u * 7) % (recorded.size() - 1)];
        w.wrapper->receiveNetPacket(1000 + u, p.bytes.data(), static_cast<unsigned short>(p.bytes.size()),
                                    p.payloadType, static_cast<unsigned>(block / 2) * 320u,
                                    static_cast<uint16_t>(block / 2));
      }
    }
    rendered += w.device.RenderTick() == 0;
  }
  const std::vector<int16_t> speaker = w.device.SpeakerOutput();
  std::printf("%d streams over the output mixer: %d of %d speaker blocks, %d speakers reports of at most %d pairs, "
              "speaker level %.1f dBFS\n",
              streams, rendered, blocks, sink.reports, sink.maxPairs,
              TavixRTC::test::EnergyDb(speaker.data() + speaker.size() / 2, speaker.size() / 2));
  EXPECT_EQ(w.wrapper->stopCall(), 0);
  EXPECT_EQ(rendered, blocks);
  // With no reports the upper bound below would hold trivially, so at least one report with pairs
  // in it is required first.
  EXPECT_GT(sink.reports, 0);
  EXPECT_GT(sink.maxPairs, 0);
  EXPECT_LE(sink.maxPairs, AudioEngineWrapper::kSpeakerPairs);
  EXPECT_GT(TavixRTC::test::EnergyDb(speaker.data() + speaker.size() / 2, speaker.size() / 2), -40);
  // As in the test above, the wrapper goes before the sink and transport it was given.
  w.wrapper.reset();
}

INSTANTIATE_TEST_SUITE_P(Streams, LargeGroupOverOutputMixer, ::testing::Values(17, 32, 64));

}  // namespace
}  // namespace media
}  // namespace tavix
