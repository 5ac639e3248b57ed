// Stream messages of a remote user through the call manager and the peer
// manager on simulated time: order, gaps, retransmission requests, syncs,
// give-up after 5 s and the end of a stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/rtc/call/tests/peer_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

constexpr uint16_t kStream = 0xC001;

// Sends messages of user 9 on one stream and compares what reaches the host. A result of 0 means
// the message goes on by the ordinary path; 1 means the screener has dealt with it, be it by
// delivering, caching or dropping.
class StreamMessageTest : public ::testing::Test, public PeerFixture {
 protected:
  void SetUp() override { start(); }
  int in(uint32_t seq) { return receive(message(9, kStream, seq, "m" + std::to_string(seq))); }
  int resent(uint32_t seq, const std::string& text) {
    return receiveResent(message(9, kStream, seq, text));
  }
  std::vector<std::string> delivered() { return host.streamMessages(); }
  // Builds the text the host records for a delivery, for example "9/49153:m3" for number 3.
  static std::string d(uint32_t seq) {
    return "9/" + std::to_string(kStream) + ":m" + std::to_string(seq);
  }
  // Call it only while peer 9 and its stream exist, since neither pointer is checked.
  StreamMessageScreener& screener() {
    return const_cast<StreamMessageScreener&>(peers().findPeer(9)->dataStream(kStream)->screener);
  }
  // The request times of the NAKs that named |seq|.
  std::vector<uint64_t> nakTimes(uint32_t seq) {
    std::vector<uint64_t> out;
    for (const auto& n : record.naks) {
      for (uint32_t s : n.second.seqs)
        if (s == seq) out.push_back(n.first);
    }
    return out;
  }
};

TEST_F(StreamMessageTest, GapIsAskedForAndFilledInOrder) {
  ASSERT_TRUE(peers().findPeer(9) == nullptr);
  EXPECT_EQ(in(1), 0) << "the first message passes on";
  ASSERT_TRUE(peers().setPeerDelay(9, 50));
  EXPECT_EQ(in(2), 1) << "delivered by the screener";
  uint64_t gapAt = sim.steady_ms();
  EXPECT_EQ(in(4), 1);
  EXPECT_EQ(in(5), 1);
  std::vector<std::string> expected = {d(1), d(2)};
  EXPECT_EQ(delivered(), expected);
  // With a first request within 50 ms and 150 ms between requests, 600 ms leave room for at least
  // three.
  sim.advance(600);
  std::vector<uint64_t> times = nakTimes(3);
  ASSERT_GE(times.size(), 3u);
  EXPECT_LE(times[0] - gapAt, 50u) << "asked at the next tick";
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 150u) << "3 x delay";
  const auto& nak = record.naks.front().second;
  EXPECT_EQ(nak.uid, 1u);
  EXPECT_EQ(nak.peerUid, 9u);
  EXPECT_EQ(nak.streamId, kStream);
  EXPECT_EQ(nak.requestTs, static_cast<uint32_t>(record.naks.front().first));
  // Number 3 closes the gap, so this one call also releases the cached 4 and 5 behind it.
  EXPECT_EQ(resent(3, "m3"), 1);
  expected = {d(1), d(2), d(3), d(4), d(5)};
  EXPECT_EQ(delivered(), expected);
  size_t naks = record.naks.size();
  sim.advance(1000);
  EXPECT_EQ(record.naks.size(), naks) << "nothing missing any more";
  EXPECT_TRUE(log->errors.empty());
}

// No peer delay is set here, and the interval is 100 ms. A first request by 50 ms and four more
// 100 ms apart make exactly five in 450 ms.
TEST_F(StreamMessageTest, ShortDelayAsksEvery100Ms) {
  in(1);
  uint64_t gapAt = sim.steady_ms();
  in(3);
  sim.advance(450);
  std::vector<uint64_t> times = nakTimes(2);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_LE(times[0] - gapAt, 50u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 100u);
}

// An interval wrapped to 66000 - 65536 = 464 ms would give several requests in 4 s instead of one.
TEST_F(StreamMessageTest, LargeDelayIntervalDoesNotWrap) {
  in(1);
  peers().setPeerDelay(9, 22000);  // 66000 ms: in 16 bits it would be 464
  in(3);
  sim.advance(4000);
  EXPECT_EQ(nakTimes(2).size(), 1u);
}

TEST_F(StreamMessageTest, GapGivenUpAfterFiveSeconds) {
  in(1);
  in(2);
  uint64_t gapAt = sim.steady_ms();
  in(4);
  // Number 5 comes 20 ms after the gap opened and must not restart the 5 s, which are measured
  // from the arrival of 4.
  sim.advance(20);
  in(5);
  sim.advance(6000);
  ASSERT_EQ(log->errors.size(), 1u);
  const auto& e = log->errors[0];
  EXPECT_EQ(e.uid, 9u);
  EXPECT_EQ(e.streamId, kStream);
  EXPECT_EQ(e.error, 117);
  EXPECT_EQ(e.missed, 1);
  EXPECT_EQ(e.cached, 2);
  EXPECT_GE(log->errorTimes[0] - gapAt, 5000u);
  EXPECT_LE(log->errorTimes[0] - gapAt, 5050u);
  std::vector<std::string> expected = {d(1), d(2), d(4), d(5)};
  EXPECT_EQ(delivered(), expected);
  EXPECT_EQ(in(6), 1) << "delivery goes on after the gap";
  EXPECT_EQ(delivered().back(), d(6));
}

// Without a later message nothing shows that 9 and 10 are gone. The sync raises the highest known
// number from 8 to 10, and both are asked for in one request.
TEST_F(StreamMessageTest, SyncRevealsMessagesLostAtTheEnd) {
  for (uint32_t seq = 1; seq <= 8; ++seq) in(seq);
  protocol::PStreamMessageSync sync;
  sync.uid = 9;
  sync.streamId = kStream;
  sync.lastSeq = 10;
  peers().syncStreamMessage(sync);
  EXPECT_EQ(screener().highestKnown(), 10u);
  sim.advance(50);
  ASSERT_FALSE(record.naks.empty());
  std::vector<uint32_t> expected = {9, 10};
  EXPECT_EQ(record.naks.back().second.seqs, expected);
  sync.streamId = 0x4003;  // a stream that does not exist is ignored
  peers().syncStreamMessage(sync);
}

// From position 1 the reach is 1000 numbers: 1001 is cached, 1002 is not. Both calls give 1, so
// only the cached count tells them apart.
TEST_F(StreamMessageTest, FarAheadIsDroppedNearAheadIsCached) {
  in(1);
  EXPECT_EQ(in(1002), 1);
  EXPECT_EQ(screener().cachedCount(), 0u);
  EXPECT_EQ(in(1001), 1);
  EXPECT_EQ(screener().cachedCount(), 1u);
  EXPECT_EQ(in(1), 1) << "at or below the position";
}

// A stream may begin at any number. Here position + 1000 exceeds 32 bits (4294967291 + 1000 would
// wrap to 995), yet 4294967295 must still count as ahead and be cached.
TEST_F(StreamMessageTest, PositionNearTheTopOfTheRange) {
  EXPECT_EQ(in(4294967290u), 0);
  EXPECT_EQ(in(4294967291u), 1);
  EXPECT_EQ(delivered().back(), d(4294967291u));
  EXPECT_EQ(in(4294967295u), 1);
  EXPECT_EQ(screener().cachedCount(), 1u);
}

// An ordinary empty message discards the cached 4 and 5 and reports no error, not even after the
// give-up time has passed.
TEST_F(StreamMessageTest, EmptyMessageEndsTheStreamQuietly) {
  in(1);
  in(2);
  in(4);
  in(5);
  EXPECT_EQ(receive(message(9, kStream, 6, "")), 1);
  EXPECT_EQ(peers().findPeer(9)->dataStream(kStream), nullptr);
  sim.advance(6000);
  EXPECT_TRUE(log->errors.empty());
  std::vector<std::string> expected = {d(1), d(2)};
  EXPECT_EQ(delivered(), expected);
  EXPECT_EQ(in(7), 0) << "the same id starts a new stream";
}

// Unlike an ordinary empty message, an empty resend reports the loss and still delivers the cached
// 4 and 5. The missed count covers number 3 only, not 6, although the resend carries 7.
TEST_F(StreamMessageTest, EmptyResendEndsTheStreamWithAnError) {
  in(1);
  in(2);
  in(4);
  in(5);
  EXPECT_EQ(resent(7, ""), 1);
  ASSERT_EQ(log->errors.size(), 1u);
  EXPECT_EQ(log->errors[0].missed, 1);
  EXPECT_EQ(log->errors[0].cached, 2);
  std::vector<std::string> expected = {d(1), d(2), d(4), d(5)};
  EXPECT_EQ(delivered(), expected);
}

TEST_F(StreamMessageTest, DuplicatesAreDropped) {
  in(1);
  in(2);
  EXPECT_EQ(in(2), 1);
  EXPECT_EQ(resent(2, "m2"), 1);
  EXPECT_EQ(delivered().size(), 2u);
}

// Nothing is missing or cached, so both counts are 0. Number 3 would be next in line, but its
// result of 0 shows that the old position was forgotten.
TEST_F(StreamMessageTest, SilentStreamIsReportedOnce) {
  in(1);
  in(2);
  sim.advance(7000);
  ASSERT_EQ(log->errors.size(), 1u);
  EXPECT_EQ(log->errors[0].missed, 0);
  EXPECT_EQ(log->errors[0].cached, 0);
  EXPECT_EQ(in(3), 0) << "the next message starts afresh";
}

// Arrivals go on for 400 x 20 = 8000 ms without a gap, long enough for at least one statistics
// report.
TEST_F(StreamMessageTest, DataStreamStatistics) {
  for (uint32_t seq = 1; seq <= 400; ++seq) {
    in(seq);
    sim.advance(20);
  }
  EXPECT_GT(log->count("streamStat 9 " + std::to_string(kStream)), 0);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
