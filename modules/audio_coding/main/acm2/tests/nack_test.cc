/*
 * Exercises two trackers fed with RTP sequence numbers and timestamps: a list of missing packets
 * with the time left until each is due, and a manager that holds playout back at the start and
 * describes the sync packets that fill holes. Both build their answers from the packets seen so
 * far, so the order of the update calls is part of each case. No test shares a tracker with
 * another. Most expected values follow from 20 ms packets at 16 kHz, and several cases cross or
 * approach the limits of 16-bit sequence numbers.
 */
#include "modules/audio_coding/main/acm2/nack.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "modules/audio_coding/main/acm2/initial_delay_manager.h"

namespace TavixRTC {
namespace acm2 {
namespace {

// 16000 samples per second times 0.020 s gives 320. Being unsigned, products with it wrap as RTP
// timestamps do.
constexpr uint32_t kTs20Ms16k = 320;

// Returns the whole list, including numbers that are late but not yet counted as missing.
// GetNackList() gives only those worth asking for again, so the tests compare the two.
std::vector<uint16_t> ListedNumbers(const Nack& nack) {
  std::vector<uint16_t> out;
  for (const auto& e : nack.GetNackListCopy()) out.push_back(e.first);
  return out;
}

// With a threshold of 2, a number counts as missing once it lies more than two behind the newest.
// The rate is set before any packet because timestamps are turned into milliseconds with it.
std::unique_ptr<Nack> NackAt16k() {
  std::unique_ptr<Nack> nack(Nack::Create(2));
  nack->UpdateSampleRate(16000);
  return nack;
}

TEST(NackTest, GapAfterTwoPacketsListsOnlyTheOldestAsMissing) {
  auto nack = NackAt16k();
  nack->UpdateLastReceivedPacket(10, 10 * kTs20Ms16k);
  nack->UpdateLastReceivedPacket(11, 11 * kTs20Ms16k);
  nack->UpdateLastReceivedPacket(15, 15 * kTs20Ms16k);
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{12, 13, 14}));
  // 15 - 12 is 3, past the threshold; 13 and 14 are only two and one behind and may still arrive
  // out of order.
  EXPECT_EQ(nack->GetNackList(0), (std::vector<uint16_t>{12}));
  // The estimated timestamps step by the measured samples per packet.
  const auto copy = nack->GetNackListCopy();
  // Packet 11 has timestamp 3520, and one step of 320 gives 3840 for packet 12.
  EXPECT_EQ(copy[0].second.estimated_timestamp, 12 * kTs20Ms16k);
  EXPECT_EQ(copy[2].second.estimated_timestamp, 14 * kTs20Ms16k);
  EXPECT_EQ(nack->samples_per_packet(), int(kTs20Ms16k));

  // Packet 16 puts 13 three behind, so it joins 12. The list itself gains nothing, as 16 follows
  // 15 directly.
  nack->UpdateLastReceivedPacket(16, 16 * kTs20Ms16k);
  EXPECT_EQ(nack->GetNackList(0), (std::vector<uint16_t>{12, 13}));
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{12, 13, 14}));

  // A late arrival leaves the list and changes nothing else.
  nack->UpdateLastReceivedPacket(13, 13 * kTs20Ms16k);
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{12, 14}));
  // The newest number is still 16. Had the late 13 replaced it, 12 would be one behind and no
  // longer count as missing.
  EXPECT_EQ(nack->GetNackList(0), (std::vector<uint16_t>{12}));
  EXPECT_EQ(nack->samples_per_packet(), int(kTs20Ms16k));
}

TEST(NackTest, MaximumSizeKeepsTheNewestNumbers) {
  auto nack = NackAt16k();
  // Packets 91 to 99 are missing, nine in all. The limit of three drops the oldest six, which have
  // the least time left to be played.
  ASSERT_EQ(nack->SetMaxNackListSize(3), 0);
  nack->UpdateLastReceivedPacket(90, 90 * kTs20Ms16k);
  nack->UpdateLastReceivedPacket(100, 100 * kTs20Ms16k);
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{97, 98, 99}));
}

TEST(NackTest, SetMaxSizeBounds) {
  auto nack = NackAt16k();
  // Sizes 1 to 500 are accepted; the calls try both ends and the values just outside.
  EXPECT_EQ(nack->SetMaxNackListSize(0), -1);
  EXPECT_EQ(nack->SetMaxNackListSize(501), -1);
  EXPECT_EQ(nack->SetMaxNackListSize(1), 0);
  EXPECT_EQ(nack->SetMaxNackListSize(500), 0);
}

TEST(NackTest, RoundTripLeavesOutEntriesPlayedTooSoon) {
  auto nack = NackAt16k();
  // Last decoded is packet 0 at ts 0; packets 1..9 missing, 20 ms apart.
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(10, 10 * kTs20Ms16k);
  // 1..7 are missing (10 - 2 is newer); their times are 20, 40, ... 140 ms.
  EXPECT_EQ(nack->GetNackList(50), (std::vector<uint16_t>{3, 4, 5, 6, 7}));
  // The time to play must be strictly longer than the round trip. Packet 2 is due in 40 ms, so it
  // stays for 39 and is left out for 40.
  EXPECT_EQ(nack->GetNackList(39), (std::vector<uint16_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(nack->GetNackList(40), (std::vector<uint16_t>{3, 4, 5, 6, 7}));
}

TEST(NackTest, DecodingTheSameNumberAgesEntriesBy10Ms) {
  auto nack = NackAt16k();
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(5, 5 * kTs20Ms16k);
  nack->UpdateLastDecodedPacket(0, 0);
  auto before = nack->GetNackListCopy();
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(before[0].second.time_to_play_ms, 20);
  // The same number and timestamp again stand for another 10 ms of playout, so each entry loses 10
  // ms: packet 1 goes from 20 to 10.
  nack->UpdateLastDecodedPacket(0, 0);
  auto after = nack->GetNackListCopy();
  ASSERT_EQ(after.size(), 4u);
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i].second.time_to_play_ms, before[i].second.time_to_play_ms - 10);
  nack->UpdateLastDecodedPacket(0, 0);  // packet 1 reaches 0 ms: dropped
  // After two repeats packets 2, 3 and 4 have 20, 40 and 60 ms left.
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{2, 3, 4}));
}

TEST(NackTest, DecodingANewerPacketDropsEverythingUpToIt) {
  auto nack = NackAt16k();
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(8, 8 * kTs20Ms16k);
  // Packets 1 to 3 are dropped even though they never arrived, since playout is past them. Times
  // are then counted from the new position: (4 - 3) * 320 / 16 is 20 ms.
  nack->UpdateLastDecodedPacket(3, 3 * kTs20Ms16k);
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{4, 5, 6, 7}));
  EXPECT_EQ(nack->GetNackListCopy()[0].second.time_to_play_ms, 20);
}

TEST(NackTest, TimeToPlayIsSignedForEntriesAlreadyPast) {
  auto nack = NackAt16k();
  nack->UpdateLastReceivedPacket(100, 100 * kTs20Ms16k);
  nack->UpdateLastReceivedPacket(104, 104 * kTs20Ms16k);
  // Decoding jumped past the entries' timestamps without passing their
  // sequence numbers (a timestamp jump of the sender).
  nack->UpdateLastDecodedPacket(100, 110 * kTs20Ms16k);
  // Packet 101 gives (101 - 110) * 20 = -180 ms. The timestamp difference has to be read as
  // signed, or it would look like a huge time still to come.
  for (const auto& e : nack->GetNackListCopy()) EXPECT_LT(e.second.time_to_play_ms, 0);
  // Packet 101 is three behind 104 and so counts as missing, but no negative time exceeds a round
  // trip of 0.
  EXPECT_TRUE(nack->GetNackList(0).empty());
}

TEST(NackTest, RatesBelow8kHzAreIgnored) {
  auto nack = NackAt16k();
  nack->UpdateSampleRate(0);
  nack->UpdateSampleRate(999);
  nack->UpdateSampleRate(7999);
  EXPECT_EQ(nack->sample_rate_khz(), 16);
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(5, 5 * kTs20Ms16k);
  // 320 samples at 16 per millisecond make 20 ms, so the refused rates did not reach the
  // conversion either.
  EXPECT_EQ(nack->GetNackListCopy()[0].second.time_to_play_ms, 20);
}

TEST(NackTest, ListFollowsAcrossTheSequenceWrap) {
  auto nack = NackAt16k();
  nack->UpdateLastReceivedPacket(65533, 0);
  // 65533 + 5 is 2 modulo 65536, so this is a gap of five and not a step back.
  nack->UpdateLastReceivedPacket(2, 5 * kTs20Ms16k);
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{65534, 65535, 0, 1}));
  // Distance is counted across the wrap too: 65535 is three behind 2, while 0 is only two behind.
  EXPECT_EQ(nack->GetNackList(0), (std::vector<uint16_t>{65534, 65535}));
  nack->UpdateLastDecodedPacket(65535, 2 * kTs20Ms16k);
  EXPECT_EQ(ListedNumbers(*nack), (std::vector<uint16_t>{0, 1}));
}

TEST(NackTest, LongJumpInsertsOnlyTheKeptNumbers) {
  auto nack = NackAt16k();
  nack->UpdateLastReceivedPacket(0, 0);
  // The jump stays below half the sequence range, 32768, so 30000 still counts as newer than 0. Of
  // the 29999 missing numbers the default maximum keeps the last 500.
  nack->UpdateLastReceivedPacket(30000, 30000u * kTs20Ms16k);
  const auto listed = ListedNumbers(*nack);
  ASSERT_EQ(listed.size(), 500u);
  EXPECT_EQ(listed.front(), 29500);
  EXPECT_EQ(listed.back(), 29999);
}

TEST(NackTest, ResetRestoresTheDefaults) {
  auto nack = NackAt16k();
  nack->UpdateLastReceivedPacket(0, 0);
  nack->UpdateLastReceivedPacket(9, 9 * kTs20Ms16k);
  nack->Reset();
  EXPECT_TRUE(nack->GetNackListCopy().empty());
  // The 16 kHz set earlier is lost as well, so a user of Reset() has to set the sample rate again.
  // 960 samples are 20 ms at 48 kHz.
  EXPECT_EQ(nack->sample_rate_khz(), 48);
  EXPECT_EQ(nack->samples_per_packet(), 960);
  // After a reset the next packet is a first packet again.
  nack->UpdateLastReceivedPacket(500, 0);
  EXPECT_TRUE(nack->GetNackListCopy().empty());
}

// A seeded random stream of losses, reorders and wraps: the list never holds
// a received number, never exceeds its maximum, and is ordered.
TEST(NackTest, SeededStreamKeepsTheListConsistent) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(34);
  for (int round = 0; round < 20; ++round) {
    auto nack = NackAt16k();
    // Gives 1 to 60, inside the accepted range, so small limits are often hit.
    const size_t max_size = 1 + rng() % 60;
    ASSERT_EQ(nack->SetMaxNackListSize(max_size), 0);
    uint16_t seq = static_cast<uint16_t>(rng());
    std::set<uint16_t> received;
    for (int i = 0; i < 3000; ++i) {
      uint16_t s = seq;
      const int r = rng() % 100;
      if (r < 10) s = static_cast<uint16_t>(seq - 1 - rng() % 5);  // late
      // s was copied before, so this packet keeps its number and the jump shows up with the next
      // one.
      if (r == 99) seq = static_cast<uint16_t>(seq + rng() % 2000);  // jump
      // The timestamp comes from the wrapped number and falls back at each wrap. That does no harm
      // here, as the checks look at numbers and sizes, not at times.
      nack->UpdateLastReceivedPacket(s, s * kTs20Ms16k);
      received.insert(s);
      if (rng() % 3 == 0) nack->UpdateLastDecodedPacket(static_cast<uint16_t>(s - 3), 0);
      const auto listed = nack->GetNackListCopy();
      ASSERT_LE(listed.size(), max_size);
      for (size_t k = 0; k < listed.size(); ++k) {
        ASSERT_EQ(received.count(listed[k].first), 0u) << listed[k].first;
        if (k) {
          // Compared by sequence order, not by value, so 0 may follow 65535.
          ASSERT_TRUE(IsNewerSequenceNumber(listed[k].first, listed[k - 1].first));
        }
      }
      // Usually a step of one; one time in eight up to three further numbers are skipped as
      // losses.
      seq = static_cast<uint16_t>(seq + 1 + (rng() % 8 == 0 ? rng() % 4 : 0));
      if (received.size() > 4000) received.clear();
    }
  }
}

// -- Initial delay -----------------------------------------------------------

TavixRtcRTPHeader Header(uint16_t seq, uint32_t ts, uint8_t pt = 103) {
  // The tests set just these three fields. The default payload type keeps all packets of a test on
  // the same one.
  TavixRtcRTPHeader h;
  h.header.sequenceNumber = seq;
  h.header.timestamp = ts;
  h.header.payloadType = pt;
  return h;
}

// The first packet adds no time and each later one adds 20 ms, so packet 10 brings the total to
// 200 ms and ends the buffering. Until then playout is reported 200 ms, or 3200 samples, behind
// the newest packet.
TEST(InitialDelayTest, BufferingStopsOnThePacketThatReachesTheDelay) {
  InitialDelayManager manager(200, 5);
  InitialDelayManager::SyncStream stream;
  for (int i = 0; i <= 10; ++i) {
    ASSERT_TRUE(manager.buffering()) << i;
    manager.UpdateLastReceivedPacket(Header(uint16_t(i), uint32_t(i) * kTs20Ms16k), 0,
                                     InitialDelayManager::kAudioPacket, i == 0, 16000, &stream);
    EXPECT_EQ(stream.num_sync_packets, 0);
    if (i < 10) {
      uint32_t playout = 0;
      ASSERT_TRUE(manager.GetPlayoutTimestamp(&playout));
      // For packet 0 the subtraction wraps to 4294964096, which is intended for an RTP timestamp.
      EXPECT_EQ(playout, uint32_t(i) * kTs20Ms16k - 3200);
    }
  }
  EXPECT_FALSE(manager.buffering());
  EXPECT_EQ(manager.buffered_audio_ms(), 200);
  uint32_t playout = 0;
  EXPECT_FALSE(manager.GetPlayoutTimestamp(&playout));
}

TEST(InitialDelayTest, JumpGivesTwoSyncPacketsWithTheKnownStep) {
  InitialDelayManager manager(200, 5);
  InitialDelayManager::SyncStream stream;
  manager.UpdateLastReceivedPacket(Header(99, 99 * kTs20Ms16k), 1000,
                                   InitialDelayManager::kAudioPacket, true, 16000, &stream);
  manager.UpdateLastReceivedPacket(Header(100, 100 * kTs20Ms16k), 1320,
                                   InitialDelayManager::kAudioPacket, false, 16000, &stream);
  // Packets 99 and 100 have fixed the step at 320. Of the missing 101 to 104, the stream covers
  // 102 and 103.
  manager.UpdateLastReceivedPacket(Header(105, 105 * kTs20Ms16k), 2920,
                                   InitialDelayManager::kAudioPacket, false, 16000, &stream);
  ASSERT_EQ(stream.num_sync_packets, 2);
  EXPECT_EQ(stream.rtp_info.header.sequenceNumber, 102);
  EXPECT_EQ(stream.rtp_info.header.timestamp, 102 * kTs20Ms16k);
  EXPECT_EQ(stream.timestamp_step, kTs20Ms16k);
  // 102 lies three packets before 105, so its receive time is three steps back: 2920 - 960 = 1960.
  EXPECT_EQ(stream.receive_timestamp, 2920u - 3 * kTs20Ms16k);
}

TEST(InitialDelayTest, JumpOnTheSecondPacketDividesTheGapByTheSequenceGap) {
  InitialDelayManager manager(200, 5);
  InitialDelayManager::SyncStream stream;
  manager.UpdateLastReceivedPacket(Header(100, 1000), 0, InitialDelayManager::kAudioPacket, true,
                                   16000, &stream);
  // No two consecutive packets have been seen, so the step comes from the gap: 2400 / 5 = 480. A
  // value other than 320 shows that it is computed and not assumed.
  manager.UpdateLastReceivedPacket(Header(105, 1000 + 5 * 480), 0,
                                   InitialDelayManager::kAudioPacket, false, 16000, &stream);
  ASSERT_EQ(stream.num_sync_packets, 2);
  EXPECT_EQ(stream.timestamp_step, 480u);
  EXPECT_EQ(stream.rtp_info.header.sequenceNumber, 102);
  EXPECT_EQ(stream.rtp_info.header.timestamp, 1000u + 2 * 480);
}

TEST(InitialDelayTest, SyncStreamsAreBoundedByTwiceTheDelay) {
  InitialDelayManager manager(100, 5);  // 5 packets of 20 ms: at most 10
  InitialDelayManager::SyncStream stream;
  manager.UpdateLastReceivedPacket(Header(0, 0), 0, InitialDelayManager::kAudioPacket, true,
                                   16000, &stream);
  manager.UpdateLastReceivedPacket(Header(1, kTs20Ms16k), 0, InitialDelayManager::kAudioPacket,
                                   false, 16000, &stream);
  manager.UpdateLastReceivedPacket(Header(30001, 30001u * kTs20Ms16k), 0,
                                   InitialDelayManager::kAudioPacket, false, 16000, &stream);
  // Nearly 30000 packets are missing, but only ten are described; they start at 29990 and run to
  // 29999.
  ASSERT_EQ(stream.num_sync_packets, 10);
  // The stream still ends just before the packet that revealed the hole.
  EXPECT_EQ(stream.rtp_info.header.sequenceNumber, 30001 - 11);

  // The same bound holds for lateness, here 100000 steps after the last packet.
  manager.LatePackets(30001u * kTs20Ms16k + 100000u * kTs20Ms16k, &stream);
  EXPECT_EQ(stream.num_sync_packets, 10);
}

TEST(InitialDelayTest, LatePacketsAfterTheThreshold) {
  InitialDelayManager manager(200, 5);
  InitialDelayManager::SyncStream stream;
  manager.UpdateLastReceivedPacket(Header(10, 0), 0, InitialDelayManager::kAudioPacket, true,
                                   16000, &stream);
  manager.UpdateLastReceivedPacket(Header(11, kTs20Ms16k), kTs20Ms16k,
                                   InitialDelayManager::kAudioPacket, false, 16000, &stream);
  // Four steps without a packet stay under the threshold of 5, so nothing is made up yet.
  manager.LatePackets(kTs20Ms16k + 4 * kTs20Ms16k, &stream);
  EXPECT_EQ(stream.num_sync_packets, 0);
  manager.LatePackets(kTs20Ms16k + 5 * kTs20Ms16k, &stream);
  ASSERT_EQ(stream.num_sync_packets, 4);
  // Packet 12 is passed over and the four cover 13 to 16. Packet 10 had timestamp 0, so 13 has
  // three steps, 960.
  EXPECT_EQ(stream.rtp_info.header.sequenceNumber, 13);
  EXPECT_EQ(stream.rtp_info.header.timestamp, 3 * kTs20Ms16k);
  EXPECT_EQ(stream.receive_timestamp, 3 * kTs20Ms16k);
  // The last sync packet (16) is now the last packet: 6 steps later counts
  // from it, one packet after it.
  manager.LatePackets(6 * kTs20Ms16k + 5 * kTs20Ms16k, &stream);
  ASSERT_EQ(stream.num_sync_packets, 5);
  EXPECT_EQ(stream.rtp_info.header.sequenceNumber, 17);
}

TEST(InitialDelayTest, TelephoneEventsAndOldPacketsChangeNothing) {
  InitialDelayManager manager(200, 5);
  InitialDelayManager::SyncStream stream;
  // A leftover count: the call has to clear it even when the packet is ignored.
  stream.num_sync_packets = 7;
  manager.UpdateLastReceivedPacket(Header(10, 0), 0, InitialDelayManager::kAvtPacket, true, 16000,
                                   &stream);
  EXPECT_EQ(stream.num_sync_packets, 0);
  EXPECT_FALSE(manager.PacketBuffered());
  manager.UpdateLastReceivedPacket(Header(10, 0), 0, InitialDelayManager::kAudioPacket, true,
                                   16000, &stream);
  stream.num_sync_packets = 7;
  // 9 is older than the last packet, 10, so it opens no hole.
  manager.UpdateLastReceivedPacket(Header(9, 0), 0, InitialDelayManager::kAudioPacket, false,
                                   16000, &stream);
  EXPECT_EQ(stream.num_sync_packets, 0);
}

}  // namespace
}  // namespace acm2
}  // namespace TavixRTC
