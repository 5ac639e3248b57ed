// The call's side of the media-engine bridge in a started engine whose
// process exports no media engine: the call gets none and runs as before, and
// the packet sender a bridge would use refuses packets until the link is up,
// then takes them to the engine thread, where no call manager simply means
// nothing is sent. (Two engine processes with a bridge exchange audio in the
// test service's own tests.)
#include <gtest/gtest.h>

#include <atomic>

#include "sdk/rtc/call/tests/started_engine.h"

namespace tavix {
namespace rtc {
namespace {

class EngineMediaBridge : public ::testing::Test {
 protected:
  template <typename Fn>
  bool onCall(Fn fn) {
    return engine.onEngineThread([fn](RtcContext& rtc) {
      auto* call = dynamic_cast<EngineCallContext*>(rtc.callContext());
      return call != nullptr && fn(*call);
    });
  }

  testing::StartedEngine engine;
};

TEST_F(EngineMediaBridge, WithoutTheEntryPointTheCallHasNoMediaEngine) {
  ASSERT_TRUE(engine.start());
  EXPECT_TRUE(onCall([](EngineCallContext& call) {
    call.call().sharedMediaEngine().addRef(call.call());
    bool none = call.call().mediaEngine() == nullptr && !call.hasMediaEngine();
    call.call().sharedMediaEngine().delRef();
    return none;
  }));
}

TEST_F(EngineMediaBridge, TheSenderRefusesUntilTheLinkIsUp) {
  ASSERT_TRUE(engine.start());
  IMediaPacketSender* sender = nullptr;
  ASSERT_TRUE(onCall([&sender](EngineCallContext& call) {
    sender = call.call().mediaPacketSender();
    // One sender for the call, whoever asks.
    return sender != nullptr && sender == call.call().mediaPacketSender();
  }));
  audio_packet_t audio;
  audio.vad = 1;
  audio.payload = "twenty ms";
  video_packet_t video;
  video.payload = "a frame";
  EXPECT_EQ(-3, sender->sendAudioPacket(audio));
  EXPECT_EQ(-3, sender->sendVideoPacket(video));
  ASSERT_TRUE(onCall([](EngineCallContext& call) {
    call.setLinkUp(true);
    return true;
  }));
  // Taken, and run on the engine thread without a call manager to send them.
  EXPECT_EQ(0, sender->sendAudioPacket(audio));
  EXPECT_EQ(0, sender->sendVideoPacket(video));
  EXPECT_TRUE(onCall([](EngineCallContext& call) { return call.call().callManager() == nullptr; }));
  engine.stop();
}

// Keeps what the call's audioStat signal carried (engine thread).
struct AudioStatSeen : sigslot::has_slots<> {
  void onStat(const protocol::PAudioReport_v4& r, const signal::AudioReportData2&) {
    peer.store(r.peerUid);
    delay.store(r.networkDelay);
    lost.store(r.lost);
  }
  std::atomic<uint32_t> peer{0};
  std::atomic<int> delay{-1}, lost{-1};
};

TEST_F(EngineMediaBridge, AStandInsAudioReportReachesTheAudioStatSignal) {
  ASSERT_TRUE(engine.start());
  IMediaPacketSender* sender = nullptr;
  AudioStatSeen seen;
  ASSERT_TRUE(onCall([&sender, &seen](EngineCallContext& call) {
    sender = call.call().mediaPacketSender();
    call.call().signals().audioStat.connect(&seen, &AudioStatSeen::onStat);
    return sender != nullptr;
  }));
  EXPECT_EQ(-3, sender->reportAudioStat(22, 300, 40, 5, 9)) << "not before the link is up";
  ASSERT_TRUE(onCall([](EngineCallContext& call) {
    call.setLinkUp(true);
    return true;
  }));
  EXPECT_EQ(0, sender->reportAudioStat(22, 300, 40, 5, 9));
  // The report is emitted on the engine thread: a task queued after it sees it.
  EXPECT_TRUE(onCall([&seen](EngineCallContext&) { return seen.peer.load() == 22u; }));
  EXPECT_EQ(seen.delay.load(), 300);
  EXPECT_EQ(seen.lost.load(), 5);
  ASSERT_TRUE(onCall([&seen](EngineCallContext& call) {
    call.call().signals().audioStat.disconnect(&seen);
    return true;
  }));
  engine.stop();
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
