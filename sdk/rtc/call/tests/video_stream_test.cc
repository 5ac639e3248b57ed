// The live-broadcast video window on simulated time: gaps and their resend
// requests, window moves across the sequence wrap, the playout ramp and a
// long run at a high packet rate with late resends.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "sdk/rtc/call/tests/peer_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

class VideoStreamTest : public ::testing::Test, public PeerFixture {
 protected:
  void SetUp() override { start(1); }
  video_packet_t packet(uint16_t seq) { return video(9, seq, 0); }
  int feed(VideoStream& s, uint16_t seq) {
    video_packet_t p = packet(seq);
    return s.onFilterPacket(p);
  }
  // Gives the time of each request that named the number, in the order the requests were recorded.
  std::vector<uint64_t> requestsFor(uint16_t seq) {
    std::vector<uint64_t> out;
    for (const auto& r : record.videoRequests)
      for (uint16_t s : r.seqs)
        if (s == seq) out.push_back(r.at);
    return out;
  }
};

// Five requests 200 ms apart are over in about 850 ms; the rest of the 3000 ms shows that no sixth
// one follows.
TEST_F(VideoStreamTest, GapIsAskedFiveTimesAtMost) {
  VideoStream s(*call, 0, 9, 256);
  EXPECT_EQ(feed(s, 10), 0);
  EXPECT_EQ(feed(s, 11), 0);
  uint64_t gapAt = sim.steady_ms();
  EXPECT_EQ(feed(s, 13), 0);
  sim.advance(3000);
  std::vector<uint64_t> times = requestsFor(12);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_LE(times[0] - gapAt, 50u);
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_EQ(times[i] - times[i - 1], 200u) << "resend delay 200, deviation 0";
  EXPECT_TRUE(requestsFor(14).empty()) << "numbers not yet sent are never asked for";
  EXPECT_EQ(record.videoRequests.front().uid, 9u);
  // The request value is the low 32 bits of the sending time. An answer carries it back, which is
  // how the resend delay is measured.
  EXPECT_EQ(record.videoRequests.front().requestValue, static_cast<uint32_t>(times[0]));
}

TEST_F(VideoStreamTest, ResendAnswersShapeTheWaitAndFutureValuesAreIgnored) {
  VideoStream s(*call, 0, 9, 256);
  feed(s, 1);
  video_packet_t answer = packet(0);
  answer.flags = video_packet_t::FLAG_RESEND_ANSWER | video_packet_t::FLAG_REQUEST_VALUE;
  answer.request_value = static_cast<uint32_t>(sim.steady_ms() - 700);
  s.onFilterPacket(answer);
  EXPECT_EQ(s.resendDelay(), 250);     // 0.9 x 200 + 0.1 x 700
  EXPECT_EQ(s.resendDeviation(), 45);  // 0.1 x |250 - 700|
  // Subtracted without a sign, a value 5000 ms ahead would look like a wait of 4294962296 ms and
  // ruin the average.
  answer.request_value = static_cast<uint32_t>(sim.steady_ms() + 5000);
  s.onFilterPacket(answer);
  EXPECT_EQ(s.resendDelay(), 250) << "a value from the future";
  // If this were taken in, the delay would jump to 0.9 x 250 + 0.1 x 12000 = 1425.
  answer.request_value = static_cast<uint32_t>(sim.steady_ms() - 12000);
  s.onFilterPacket(answer);
  EXPECT_EQ(s.resendDelay(), 250) << "12 s old";
}

// The window ends at the newest number, so 300 moves its base to 301 - 256 = 45, and the 44
// numbers from 1 to 44 leave it unseen and count as lost. The jump to 600 moves the base to 345
// but counts none of the numbers skipped.
TEST_F(VideoStreamTest, JumpsCountLossOnlyWithinTheWindow) {
  {
    VideoStream s(*call, 0, 9, 256);
    feed(s, 0);
    EXPECT_EQ(feed(s, 300), 0);
    EXPECT_EQ(s.lost(), 44u);
    EXPECT_EQ(s.base(), 45);
    EXPECT_EQ(s.next(), 301);
  }
  {
    VideoStream s(*call, 0, 9, 256);
    feed(s, 0);
    EXPECT_EQ(feed(s, 600), 0);
    EXPECT_EQ(s.lost(), 0u);
    EXPECT_EQ(s.base(), 345);
  }
}

// After the wrap next is 6, so a window of 256 begins at 6 - 256, which is 65286 in 16 bits. That
// is why 65535 is accepted and 65000 is refused.
TEST_F(VideoStreamTest, SmallNumberAfterALongRunIsAWrap) {
  VideoStream s(*call, 0, 9, 256);
  for (int seq = 39000; seq < 40000; ++seq) ASSERT_EQ(feed(s, static_cast<uint16_t>(seq)), 0);
  ASSERT_EQ(s.wrapState(), 3);
  ASSERT_EQ(s.next(), 40000);
  EXPECT_EQ(feed(s, 5), 0);
  EXPECT_EQ(s.next(), 6);
  EXPECT_EQ(s.wrapState(), 2);
  EXPECT_EQ(feed(s, 65000), 1) << "between the guard and the window: too old";
  EXPECT_EQ(feed(s, 65535), 0) << "inside the window across the wrap";
}

TEST_F(VideoStreamTest, DuplicatesAndOtherStreamsAreRefusedAndLongRefusalRestarts) {
  VideoStream s(*call, 0, 9, 256);
  feed(s, 100);
  feed(s, 101);
  EXPECT_EQ(feed(s, 101), 1);
  video_packet_t low = video(9, 102, 1);
  EXPECT_EQ(s.onFilterPacket(low), 1);
  // The repeated 101 is the first refusal and these 63 bring the count to 64. The packet of stream
  // type 1 does not add to it.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(feed(s, 100), 1);
  EXPECT_EQ(s.restarts(), 0);
  EXPECT_EQ(feed(s, 100), 1);
  EXPECT_EQ(s.restarts(), 1) << "the 65th refusal in a row";
  EXPECT_EQ(s.wrapState(), 0);
  std::vector<uint16_t> none;
  // A time 100 s ahead would make any open request due, so 0 shows that the restart left none
  // behind.
  EXPECT_EQ(s.checkRexfer(sim.steady_ms() + 100000, none, 64), 0) << "an empty window asks nothing";
  EXPECT_EQ(feed(s, 5000), 0) << "the next packet starts the new window";
}

// The delay grows in steps of 120 up to the audioMinPlayoutDelay parameter: eight steps give 960,
// and the ninth stops at 1000 instead of 1080. Audio and video get the same values.
TEST_F(VideoStreamTest, PlayoutDelayRampsUnderLowLoss) {
  ASSERT_EQ(call->params().audioMinPlayoutDelay.value(), 1000);
  VideoStream s(*call, 0, 9, 256);
  // Building the stream already records a starting delay, which would otherwise lead the list
  // compared below.
  record.videoPlayout.clear();
  record.audioPlayout.clear();
  uint16_t seq = 0;
  for (int ms = 0; ms < 12000; ms += 10) {
    if (seq % 25 != 24) feed(s, seq);  // 4 % never arrive
    ++seq;
    sim.advance(10);
  }
  std::vector<std::pair<unsigned, int>> expected;
  for (int d : {120, 240, 360, 480, 600, 720, 840, 960, 1000}) expected.emplace_back(9u, d);
  EXPECT_EQ(record.videoPlayout, expected);
  std::vector<int> audio = {120, 240, 360, 480, 600, 720, 840, 960, 1000};
  EXPECT_EQ(record.audioPlayout, audio);
}

// The starting delay is 0 while the parameter is 1000, but a negative parameter is used as it is.
TEST_F(VideoStreamTest, CreationSetsTheStartingDelay) {
  record.videoPlayout.clear();
  VideoStream s(*call, 0, 9, 256);
  ASSERT_EQ(record.videoPlayout.size(), 1u);
  EXPECT_EQ(record.videoPlayout[0].second, 0);
  call->params().audioMinPlayoutDelay.setValue(-5);
  VideoStream negative(*call, 0, 9, 256);
  EXPECT_EQ(record.videoPlayout.back().second, -5);
}

TEST_F(VideoStreamTest, HighRateWithLateResendsCrossesTwoWrapsWithoutRestart) {
  VideoStream s(*call, 0, 9, 256);
  // The fixed seed makes the losses, and so the whole run, repeatable.
  std::mt19937 rng(77);
  uint32_t sent = 0;
  int refusedFresh = 0;
  size_t seen = 0;
  std::multimap<uint64_t, std::pair<uint16_t, uint32_t>> answers;  // due -> seq, request value
  std::set<uint16_t> answered;
  // 600 packets a second: three every 5 ms; 5 % lost, resends answered 300 ms late.
  while (sent < 2 * 65536 + 20000) {
    for (int k = 0; k < 3; ++k) {
      uint16_t seq = static_cast<uint16_t>(sent++);
      // Numbers come round again after 65536 packets, so the mark from the last round must go or a
      // new loss would get no answer.
      answered.erase(seq);
      if (rng() % 100 < 5) continue;
      if (feed(s, seq) != 0) ++refusedFresh;
    }
    // seen keeps its value between rounds, so each recorded request is looked at once.
    for (; seen < record.videoRequests.size(); ++seen) {
      const VideoRequest& r = record.videoRequests[seen];
      for (uint16_t q : r.seqs) {
        // A number gets one answer per round of the sequence, however often it is asked for. 300
        // ms at this rate are 180 packets, so an answer comes well behind the newest number.
        if (answered.insert(q).second)
          answers.emplace(r.at + 300, std::make_pair(q, r.requestValue));
      }
    }
    // The map is sorted by due time, so looking at its first entry is enough.
    while (!answers.empty() && answers.begin()->first <= sim.steady_ms()) {
      video_packet_t p = packet(answers.begin()->second.first);
      p.flags = video_packet_t::FLAG_RESEND_ANSWER | video_packet_t::FLAG_REQUEST_VALUE;
      p.request_value = answers.begin()->second.second;
      s.onFilterPacket(p);
      answers.erase(answers.begin());
    }
    sim.advance(5);
  }
  EXPECT_EQ(s.restarts(), 0);
  // Only first sendings are counted; the results of resends are ignored.
  EXPECT_EQ(refusedFresh, 0);
  EXPECT_EQ(s.windowLength(), VideoStream::kMaxWindow);
  // Starting from 200, the average is drawn towards the answer time of 300 ms.
  EXPECT_GT(s.resendDelay(), 250);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
