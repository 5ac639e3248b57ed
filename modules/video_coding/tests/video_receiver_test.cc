// The receive half: its state rules, key-frame and slice-loss requests, the
// error throttle, protection and robustness settings, and the periodic work.
#include <gtest/gtest.h>

#include <vector>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/video_coding/tests/fake_decoders.h"
#include "modules/video_coding/tests/receive_packets.h"
#include "modules/video_coding/tests/simulated_events.h"
#include "modules/video_coding/video_receiver.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace {

using test::MakePacket;
using test::OwnedPacket;
using test::PacketSpec;

// Stands in for the channel that carries back-channel messages. It keeps the uid of each Send and
// ignores the bytes, so the length of uids is the number of requests that really went out.
class RecordingBcSender : public IBcSender {
 public:
  int Send(unsigned int uid, const uint8_t*, int) override {
    uids.push_back(uid);
    return 0;
  }
  std::vector<unsigned int> uids;
};

// Records the picture ids of slice-loss requests. Key-frame requests are answered with 0 and leave
// no trace here, so tests that count those read the back-channel sender instead.
class RecordingFrameTypeCallback : public VCMFrameTypeCallback {
 public:
  int32_t RequestKeyFrame(unsigned int) override { return 0; }
  int32_t SliceLossIndicationRequest(uint64_t picture_id) override {
    slices.push_back(picture_id);
    return 0;
  }
  std::vector<uint64_t> slices;
};

// Counts the frames reported as going into the decoder and keeps the ok flag of each decoder
// report. The other reports are accepted and not examined by the tests.
class RecordingListener : public VideoQualityListener {
 public:
  void onLocalVideoQualityStat(int) override {}
  void onRequestVideoFrameResize(int, int) override {}
  void onReportVideoFile() override {}
  void onParserStat(unsigned int, bool) override { ++parser_stats; }
  void onDecoderStat(unsigned int, bool ok, unsigned int, int, bool) override {
    decoder_ok.push_back(ok);
  }
  void onDecoderIn(unsigned int) override { ++decoder_in; }
  int parser_stats = 0;
  int decoder_in = 0;
  std::vector<bool> decoder_ok;
};

class RecordingResender : public VCMPacketRequestCallback {
 public:
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    // The numbers are copied out of the caller's array, so a test can compare them after the call
    // has returned. One call adds one inner list, which also lets a test check how many requests
    // were made.
    lists.emplace_back(sequence_numbers, sequence_numbers + length);
    return 0;
  }
  std::vector<std::vector<uint16_t>> lists;
};

// Builds a receiver on a simulated clock, so time moves when a test advances it or a simulated
// wait does. The constructor stops short of initialising the receiver; tests can therefore check
// the uninitialised state or change parameters_ before they call Initialize().
class VideoReceiverTest : public ::testing::Test {
 protected:
  // The clock starts at 0: a decode error at time 0 is an error all the same.
  VideoReceiverTest()
      : clock_(0), events_(&clock_), bc_(nullptr, 5, &clock_) {
    // The context is built on parameters_, the config gets the context, and the receiver gets the
    // config, so these three steps have to stay in this order.
    context_.reset(new tavix::media::MediaEngineContext(&parameters_));
    config_.SetContext(context_.get());
    receiver_.reset(new vcm::VideoReceiver(&config_, 5, &clock_, &events_));
    bc_.SetSender(&bc_sender_);
  }

  // Brings the receiver to the state in which it can decode. Payload type 100 has to agree in
  // three places: the codec, the decoder registration and the header that InsertFrame builds.
  void Initialize() {
    ASSERT_EQ(0, receiver_->InitializeReceiver());
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    codec.codecType = kVideoCodecVP8;
    codec.plType = 100;
    // The decoder schedules rendering itself: Decode hands frames out at once.
    ASSERT_EQ(0, receiver_->RegisterExternalDecoder(&decoder_, 100, true));
    ASSERT_EQ(0, receiver_->RegisterReceiveCodec(&codec, 1, false));
    receiver_->RegisterReceiveCallback(&renderer_);
  }

  // Delivers a whole frame as a single packet: first and marker are both set, so no other packet
  // is needed to complete it. Sequence number, timestamp and frame type are written twice, in the
  // packet spec and in the RTP header, and must match. The packet object p owns the payload and
  // has to live until IncomingPacket returns.
  int32_t InsertFrame(uint16_t seq, uint32_t ts, FrameType type, size_t size = 200) {
    PacketSpec spec;
    spec.seq = seq;
    spec.timestamp = ts;
    spec.first = true;
    spec.marker = true;
    spec.type = type;
    OwnedPacket p = MakePacket(spec, size);
    TavixRtcRTPHeader header;
    header.header.sequenceNumber = seq;
    header.header.timestamp = ts;
    header.header.markerBit = true;
    header.header.payloadType = 100;
    header.frameType = type;
    header.video = p.packet.codecSpecificHeader;
    return receiver_->IncomingPacket(p.payload.data(), static_cast<uint32_t>(p.payload.size()),
                                     header, 5);
  }

  SimulatedClock clock_;
  test::SimulatedEventFactory events_;
  tavix::media::MediaEngineParameterCollection parameters_;
  std::unique_ptr<tavix::media::MediaEngineContext> context_;
  Config config_;
  RecordingBcSender bc_sender_;
  BcManager bc_;
  test::EchoDecoder decoder_;
  test::RecordingRenderer renderer_;
  // Declared last so that it is destroyed first, while the clock, events, config, back channel,
  // decoder and renderer it was given still exist.
  std::unique_ptr<vcm::VideoReceiver> receiver_;
};

// Both ways of decoding go through the same two refusals: first for the missing initialisation,
// then, once that is done, for the missing codec.
TEST_F(VideoReceiverTest, DecodingNeedsInitialisationAndACodec) {
  EXPECT_EQ(VCM_UNINITIALIZED, receiver_->Decode(0));
  EXPECT_EQ(VCM_UNINITIALIZED, receiver_->PumpFrame(0));
  ASSERT_EQ(0, receiver_->InitializeReceiver());
  EXPECT_EQ(VCM_NO_CODEC_REGISTERED, receiver_->Decode(0));
  EXPECT_EQ(VCM_NO_CODEC_REGISTERED, receiver_->PumpFrame(0));
}

TEST_F(VideoReceiverTest, PumpWithoutAFrameAnswersNoFrameWithinItsWait) {
  Initialize();
  const int64_t start = clock_.TimeInMilliseconds();
  // The wait runs on the simulated clock, so the test takes no real 50 ms. The check below sets an
  // upper limit and lets the call return earlier.
  EXPECT_EQ(VCM_NO_FRAME_DECODED, receiver_->PumpFrame(50));
  EXPECT_LE(clock_.TimeInMilliseconds() - start, 50);
}

// One frame is taken with Decode and the next with PumpFrame, to show that both paths end at the
// same renderer and keep the order of the timestamps.
TEST_F(VideoReceiverTest, FramesReachTheRenderer) {
  Initialize();
  ASSERT_EQ(0, InsertFrame(1, 3000, kVideoFrameKey));
  EXPECT_EQ(0, receiver_->Decode(0));
  ASSERT_EQ(0, InsertFrame(2, 6000, kVideoFrameDelta));
  EXPECT_EQ(0, receiver_->PumpFrame(0));
  EXPECT_EQ((std::vector<uint32_t>{3000, 6000}), renderer_.timestamps);
}

// The flush has two effects at different times. The key-frame request leaves while packets are
// still being inserted, but the decoder reset waits for the next PumpFrame. The second pump shows
// that the reset happens once per flush and not on every call.
TEST_F(VideoReceiverTest, FlushRequestsOneKeyFrameAndResetsAtTheNextPump) {
  Initialize();
  receiver_->RegisterBcManager(&bc_);
  ASSERT_EQ(0, InsertFrame(1, 3000, kVideoFrameKey));
  ASSERT_EQ(0, receiver_->PumpFrame(0));
  // 301 old packets in a row flush the jitter buffer.
  for (int i = 0; i < 301; ++i) {
    // The frame with timestamp 3000 has already been decoded, so packets with new sequence
    // numbers, 2 to 302, but that same timestamp count as old.
    ASSERT_EQ(0, InsertFrame(static_cast<uint16_t>(2 + i), 3000, kVideoFrameDelta)) << i;
  }
  EXPECT_EQ(1u, bc_sender_.uids.size());
  EXPECT_EQ(5u, bc_sender_.uids[0]);
  EXPECT_EQ(0, decoder_.resets);
  EXPECT_EQ(VCM_NO_FRAME_DECODED, receiver_->PumpFrame(0));
  EXPECT_EQ(1, decoder_.resets);
  EXPECT_EQ(VCM_NO_FRAME_DECODED, receiver_->PumpFrame(0));
  EXPECT_EQ(1, decoder_.resets);
}

// The decoder fails on every frame. Steps of 33 ms give 1980 ms at the 60th and 2013 ms at the
// 61st, so the request is due at the 61st. The four failures after it, up to 2145 ms, must not add
// a second one.
TEST_F(VideoReceiverTest, DecodeErrorsAskForAKeyFrameOnlyAfterTwoSeconds) {
  Initialize();
  receiver_->RegisterBcManager(&bc_);
  decoder_.result = -1;
  uint16_t seq = 1;
  uint32_t ts = 3000;
  ASSERT_EQ(0, InsertFrame(seq++, ts, kVideoFrameKey));
  EXPECT_EQ(-1, receiver_->PumpFrame(0));
  EXPECT_EQ(0, receiver_->first_decode_error_ms());  // a time, not "none"
  for (int i = 0; i < 65; ++i) {  // to 2145 ms
    clock_.AdvanceTimeMilliseconds(33);
    // 33 ms on the 90 kHz RTP video clock are 33 * 90 = 2970 ticks, which keeps the timestamps in
    // step with the simulated time.
    ts += 2970;
    ASSERT_EQ(0, InsertFrame(seq++, ts, kVideoFrameDelta));
    const int32_t ret = receiver_->Decode(0);
    if (clock_.TimeInMilliseconds() <= 2000) {
      EXPECT_EQ(-1, ret);
      EXPECT_TRUE(bc_sender_.uids.empty()) << clock_.TimeInMilliseconds();
    }
  }
  EXPECT_EQ(1u, bc_sender_.uids.size());
  // Without a back channel the request answers 0 and clears the error time.
  receiver_->RegisterBcManager(nullptr);
  // 70 steps cover 2310 ms, enough for a new two-second period to run out. The loop stops at the
  // first 0, because a further failing decode would record an error time again and hide the
  // cleared value, -1.
  for (int i = 0; i < 70; ++i) {
    clock_.AdvanceTimeMilliseconds(33);
    ts += 2970;
    ASSERT_EQ(0, InsertFrame(seq++, ts, kVideoFrameDelta));
    if (receiver_->Decode(0) == 0) break;
  }
  EXPECT_EQ(-1, receiver_->first_decode_error_ms());
}

// The last decode happens at 99 * 33 = 3267 ms, well past the two seconds after which the same
// failures cause a request in the default mode. The mode is set before Initialize().
TEST_F(VideoReceiverTest, LiveBroadcastingAsksNoKeyFrameFromTheDecodePath) {
  parameters_.set_engine_mode(1);
  Initialize();
  receiver_->RegisterBcManager(&bc_);
  decoder_.result = -1;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, InsertFrame(static_cast<uint16_t>(i), 3000u + 2970u * i,
                             i == 0 ? kVideoFrameKey : kVideoFrameDelta));
    receiver_->Decode(0);
    clock_.AdvanceTimeMilliseconds(33);
  }
  EXPECT_TRUE(bc_sender_.uids.empty());
}

// With the recording parameter set, the pump succeeds and the listener hears of one good frame,
// yet neither the decoder nor the renderer receives anything.
TEST_F(VideoReceiverTest, RecordingCountsFramesWithoutPictures) {
  parameters_.SetValue("che.video.recording", true);
  Initialize();
  RecordingListener listener;
  receiver_->SetListener(&listener);
  ASSERT_EQ(0, InsertFrame(1, 3000, kVideoFrameKey));
  EXPECT_EQ(0, receiver_->PumpFrame(0));
  EXPECT_EQ(1, listener.decoder_in);
  EXPECT_EQ((std::vector<bool>{true}), listener.decoder_ok);
  EXPECT_TRUE(decoder_.decoded.empty());
  EXPECT_TRUE(renderer_.timestamps.empty());
}

TEST_F(VideoReceiverTest, SliceLossIndicationsNameTheNextPicture) {
  Initialize();
  RecordingFrameTypeCallback frame_type;
  receiver_->RegisterFrameTypeCallback(&frame_type);
  // One result per frame: a clean decode, then the two codes that ask for a slice-loss indication.
  // Both codes are absorbed, so PumpFrame still answers 0 for those frames.
  decoder_.results = {0, VCM_ERROR_REQUEST_SLI, VCM_REQUEST_SLI};
  ASSERT_EQ(0, InsertFrame(1, 3000, kVideoFrameKey));
  EXPECT_EQ(0, receiver_->PumpFrame(0));
  ASSERT_NE(nullptr, decoder_.callback);
  // The decoder reports picture 41 as decoded, and a request names the one after it. No later
  // picture is reported, so both requests carry 42.
  decoder_.callback->ReceivedDecodedFrame(41);
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(0, InsertFrame(2, 6000, kVideoFrameDelta));
  EXPECT_EQ(0, receiver_->PumpFrame(0));
  clock_.AdvanceTimeMilliseconds(33);
  ASSERT_EQ(0, InsertFrame(3, 9000, kVideoFrameDelta));
  EXPECT_EQ(0, receiver_->PumpFrame(0));
  EXPECT_EQ((std::vector<uint64_t>{42, 42}), frame_type.slices);
  // Without the callback the request answers 1.
  receiver_->RegisterFrameTypeCallback(nullptr);
  EXPECT_EQ(1, receiver_->RequestSliceLossIndication(7));
}

TEST_F(VideoReceiverTest, ProtectionAndRobustnessRules) {
  Initialize();
  // A key-request mode can be switched off only while it is the active one. The refused calls here
  // and below leave the mode as it was: 0 before anything is enabled, 2 while kProtectionKeyOnLoss
  // is on.
  EXPECT_EQ(VCM_PARAMETER_ERROR, receiver_->SetVideoProtection(kProtectionKeyOnLoss, false));
  EXPECT_EQ(0, receiver_->key_request_mode());
  EXPECT_EQ(0, receiver_->SetVideoProtection(kProtectionKeyOnLoss, true));
  EXPECT_EQ(2, receiver_->key_request_mode());
  EXPECT_EQ(kWithErrors, receiver_->primary_receiver()->DecodeErrorMode());
  EXPECT_EQ(VCM_PARAMETER_ERROR, receiver_->SetVideoProtection(kProtectionKeyOnKeyLoss, false));
  EXPECT_EQ(2, receiver_->key_request_mode());
  EXPECT_EQ(0, receiver_->SetVideoProtection(kProtectionKeyOnLoss, false));
  EXPECT_EQ(0, receiver_->key_request_mode());

  // A dual decoder has to accept errors. The combination with kNoErrors is refused before any NACK
  // setting changes, which the next check confirms.
  EXPECT_EQ(VCM_PARAMETER_ERROR, receiver_->SetReceiverRobustnessMode(kDualDecoder, kNoErrors));
  EXPECT_EQ(kNoNack, receiver_->primary_receiver()->NackMode());
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, receiver_->SetReceiverRobustnessMode(kSoftNack, kWithErrors));
  EXPECT_EQ(VCM_NOT_IMPLEMENTED,
            receiver_->SetReceiverRobustnessMode(kReferenceSelection, kWithErrors));
  EXPECT_EQ(0, receiver_->SetReceiverRobustnessMode(kDualDecoder, kWithErrors));
  EXPECT_EQ(kNack, receiver_->primary_receiver()->NackMode());
  EXPECT_EQ(kNack, receiver_->dual_receiver()->NackMode());
  // Going back to kNone turns NACK off again on the primary receiver and selects key-request mode
  // 2, the same value that kProtectionKeyOnLoss gave above.
  EXPECT_EQ(0, receiver_->SetReceiverRobustnessMode(kNone, kNoErrors));
  EXPECT_EQ(2, receiver_->key_request_mode());
  EXPECT_EQ(kNoNack, receiver_->primary_receiver()->NackMode());
}

TEST_F(VideoReceiverTest, NackListsGoToTheResender) {
  Initialize();
  ASSERT_EQ(0, receiver_->SetVideoProtection(kProtectionNack, true));
  receiver_->SetNackSettings(250, 450, 1000);
  RecordingResender resender;
  receiver_->RegisterPacketRequestCallback(&resender);
  ASSERT_EQ(0, InsertFrame(10, 3000, kVideoFrameKey));
  // The jump from sequence number 10 to 14 leaves 11, 12 and 13 missing. Process() then hands them
  // to the resender as one list.
  ASSERT_EQ(0, InsertFrame(14, 6000, kVideoFrameDelta));
  clock_.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(0, receiver_->Process());
  ASSERT_EQ(1u, resender.lists.size());
  EXPECT_EQ((std::vector<uint16_t>{11, 12, 13}), resender.lists[0]);
  uint16_t list[2];
  // size goes in as the room in the array and comes back changed. Three numbers are missing and
  // there is room for two, so the call fails and size is set to 0 instead of a partial list being
  // reported.
  uint16_t size = 2;
  EXPECT_EQ(VCM_MEMORY, receiver_->NackList(list, &size));
  EXPECT_EQ(0, size);
}

}  // namespace
}  // namespace TavixRTC
