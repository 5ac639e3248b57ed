// Seeded random traffic from many users into the receive paths, the
// stream-message screener and the live video window: nothing crashes and
// every table stays within its bound.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/message.h"
#include "sdk/rtc/call/tests/peer_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

// Three seeded tests push traffic into the code on simulated time: whole calls through their
// receive entry points, then one screener and one video window driven directly. In each, a single
// generator picks both the next operation and its arguments, so a failing step comes back when the
// same build runs again. The checks are on sizes, not on what a particular packet returned. Most
// uids come from a small pool so that streams, duplicates and quits meet on the same users.
constexpr uint32_t kUidPool = 300;

// ASSERT_* only leaves this helper, so a failed bound fails the test but the caller's loop runs
// on. The walk covers uids 1 to 300; peers with other uids are bounded here only by the two table
// counts.
void checkBounds(PeerFixture& f) {
  PeerManager& pm = f.peers();
  ASSERT_LE(pm.peerCount(), PeerManager::kMaxPeers);
  ASSERT_LE(pm.rememberedCount(), PeerManager::kMaxStates);
  for (uint32_t uid = 1; uid <= kUidPool; ++uid) {
    Peer* peer = pm.findPeer(uid);
    if (!peer) continue;
    ASSERT_LE(peer->dataStreamCount(), Peer::kMaxDataStreams);
    ASSERT_LE(peer->audioStat().stat().heldPackets(), commons::ReceiveStat::kMaxPackets);
    if (peer->videoStream()) {
      ASSERT_LE(peer->videoStream()->windowLength(), VideoStream::kMaxWindow);
    }
  }
}

class PeerFuzz : public ::testing::TestWithParam<int> {};

TEST_P(PeerFuzz, RandomTrafficStaysBounded) {
  int profile = GetParam();
  PeerFixture f;
  f.start(profile);
  // The seed is 4711 for profile 0 and 4712 for profile 1, so the two runs differ in traffic as
  // well as in profile.
  std::mt19937 rng(4711 + profile);
  auto uid = [&] {
    // One draw in 50 is an arbitrary 32-bit uid; the rest fall in 0 to 300, where 0 names no user.
    return rng() % 50 == 0 ? static_cast<uint32_t>(rng()) : rng() % (kUidPool + 1);
  };
  for (int step = 0; step < 20000; ++step) {
    int kind = rng() % 12;
    uint64_t now = f.sim.steady_ms();
    switch (kind) {
      case 0:
      case 1: {
        audio_packet_t p = f.audio(uid(), rng() % 65536);
        p.payload.assign(rng() % 2000, 'a');
        p.sent_ts = rng();
        // One packet in 30 claims to have arrived up to 9999 ms ago, so receive times also run
        // backwards.
        p.recv_ts = rng() % 30 == 0 ? now - rng() % 10000 : now;
        f.call->callManager()->onRecvAudioPacket(p);
        break;
      }
      case 2:
      case 3: {
        video_packet_t p = f.video(uid(), rng() % 65536, static_cast<uint8_t>(rng() % 3));
        p.flags = static_cast<uint8_t>(rng() % 8);
        // Lands between now - 19999 and now + 9999, cut to 32 bits: both stale and future values.
        p.request_value = static_cast<uint32_t>(now - rng() % 20000 + rng() % 10000);
        p.descriptor[5] = static_cast<uint8_t>(rng());
        p.payload.assign(rng() % 1500, 'v');
        f.call->callManager()->onRecvVideoPacket(p);
        break;
      }
      case 4: {
        broadcast_packet_t p;
        p.uid = uid();
        p.sequence = rng() % 65536;
        p.recv_ts = now;
        int pick = rng() % 3;
        if (pick == 0) {
          protocol::broadcast::PPeerState s;
          s.flags = rng() % 256;
          p.payload = protocol::pack_to_string(s);
        } else if (pick == 1) {
          p.payload = protocol::pack_to_string(protocol::broadcast::PQuit());
        } else {
          // Up to 39 copies of one random byte, or nothing at all: input for the unpacking that
          // was never packed.
          p.payload.assign(rng() % 40, static_cast<char>(rng()));
        }
        f.call->callManager()->onRecvBroadcastPacket3(p);
        break;
      }
      case 5:
      case 6:
      case 7: {
        // Three in four messages share ids 0x4001 to 0x4003 so that streams build up history; the
        // others use any id, which pushes a user towards kMaxDataStreams.
        uint16_t stream = rng() % 4 == 0 ? static_cast<uint16_t>(rng())
                                         : static_cast<uint16_t>(0x4001 + rng() % 3);
        data_stream_packet_t p = f.message(uid(), stream, 0, std::string(rng() % 8, 'm'));
        uint32_t base = rng() % 5 == 0 ? static_cast<uint32_t>(rng()) : 0;
        // Replaces the 0 passed to message(). Usually 0 to 1499, otherwise a run from a random
        // base, where the sum may wrap past 2^32.
        p.sequence = base + rng() % 1500;
        if (kind == 7) {
          f.receiveResent(p);
        } else {
          f.receive(p);
        }
        break;
      }
      case 8: {
        protocol::PStreamMessageSync sync;
        sync.uid = uid();
        sync.streamId = static_cast<uint16_t>(0x4001 + rng() % 3);
        // Reaches 2999 while ordinary messages stop at 1499, so a sync can name messages that were
        // never sent.
        sync.lastSeq = rng() % 5 == 0 ? static_cast<uint32_t>(rng()) : rng() % 3000;
        f.peers().syncStreamMessage(sync);
        break;
      }
      case 9: {
        uint32_t u = uid();
        if (rng() % 2) {
          f.peers().setPeerQuit(u, static_cast<int>(rng() % 4));
        } else {
          PeerMuteValue v{u, rng() % 2 == 0};
          (rng() % 2 ? f.call->params().audioMutePeer : f.call->params().videoMutePeer).set(v);
          // Draws a new uid, so the stream switch mostly hits another user than the mute above.
          f.call->signals().switchVideoStream.emit(uid(), static_cast<int>(rng() % 3));
        }
        break;
      }
      case 10:
        // Also puts the uid among the server's names; once there are names, packets from unnamed
        // uids can be held instead of making a peer.
        f.peers().setPeerDelay(uid(), static_cast<uint16_t>(rng()));
        f.peers().onVosRttUpdated(static_cast<int>(rng() % 5000));
        break;
      default:
        // The loop moves the clock only here: about 1 step in 12 by 200 ms on average, some 330 s
        // in all, so many packets share one timestamp.
        f.sim.advance(rng() % 400);
        break;
    }
    if (step % 500 == 0) checkBounds(f);
  }
  // The last check in the loop is at step 19500; this one covers the 499 steps after it.
  checkBounds(f);
  f.call->stopCall();
}

// Profile 1 is needed for the window check in checkBounds, as its peers get a videoStream().
INSTANTIATE_TEST_SUITE_P(Profiles, PeerFuzz, ::testing::Values(0, 1));

TEST(ScreenerFuzz, RandomSequencesAndSyncs) {
  PeerFixture f;
  f.start();
  std::mt19937 rng(99);
  StreamMessageScreener screener(*f.call, 9, 0x4001);
  uint32_t around = 1;
  for (int step = 0; step < 50000; ++step) {
    uint64_t now = f.sim.steady_ms();
    int kind = rng() % 10;
    if (kind < 6) {
      // Numbers lie up to 1199 past `around`, which moves on only about once in 200 steps, so gaps
      // get time to fill, repeat or expire.
      data_stream_packet_t p = f.message(9, 0x4001, around + rng() % 1200, rng() % 10 ? "x" : "");
      if (rng() % 50 == 0) p.sequence = rng();
      if (rng() % 2) {
        screener.onFilterPacket(p);
      } else {
        data_stream_rexferred_packet_t r;
        r.sequence = p.sequence;
        r.payload = p.payload;
        r.recv_ts = rng() % 3 ? now : 0;
        screener.onFilterPacket(r);
      }
    } else if (kind == 6) {
      screener.touch(around + rng() % 1500);
    } else if (kind == 7) {
      std::vector<uint32_t> out;
      screener.getResendSeqList(now, 100 + rng() % 1000, out);
      ASSERT_LE(out.size(), StreamMessageScreener::kMaxNakCount);
    } else if (kind == 8) {
      screener.checkStreamBroken(now);
      screener.sweep(now, rng() % 2);
    } else {
      f.sim.advance(rng() % 700);
      if (rng() % 20 == 0) around += rng() % 2000;
    }
    ASSERT_LE(screener.missingCount(), StreamMessageScreener::kMaxMissing);
    ASSERT_LE(screener.cachedCount(), StreamMessageScreener::kMaxAhead + 1);
    // A step feeds at most one packet, so a higher count would mean one was counted twice.
    ASSERT_LE(screener.receivedCount(), 50000u);
  }
}

TEST(VideoWindowFuzz, RandomPacketsTimesAndAnswers) {
  PeerFixture f;
  f.start(1);
  std::mt19937 rng(5);
  VideoStream stream(*f.call, 0, 9, 256);
  uint16_t seq = static_cast<uint16_t>(rng());
  for (int step = 0; step < 100000; ++step) {
    video_packet_t p = f.video(9, 0, rng() % 20 == 0 ? 1 : 0);
    int pick = rng() % 10;
    // Six in ten packets take the next number, three repeat or fill up to 1999 back, one is
    // arbitrary. About 60000 increments from a random start make a 16-bit wrap very likely.
    p.sequence = pick < 6   ? seq++
                 : pick < 9 ? static_cast<uint16_t>(seq - rng() % 2000)
                            : static_cast<uint16_t>(rng());
    p.flags = static_cast<uint8_t>(rng() % 8);
    p.request_value = static_cast<uint32_t>(f.sim.steady_ms() - 5000 + rng() % 20000);
    if (rng() % 100 == 0) p.recv_ts += 3000;
    stream.onFilterPacket(p);
    if (rng() % 30 == 0) f.sim.advance(rng() % 200);
    if (rng() % 500 == 0) stream.setRtt(static_cast<int>(rng() % 4000));
    ASSERT_LE(stream.windowLength(), VideoStream::kMaxWindow);
    // The floor is the 256 given to the constructor: the window may grow and shrink, but not below
    // it.
    ASSERT_GE(stream.windowLength(), 256);
  }
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
