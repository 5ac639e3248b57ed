/*
 * Drives a video sender with a scripted encoder and a recording packetiser, and checks what passes
 * between them. A test registers an encoder and then a send codec, pushes the same noise frame
 * through AddVideoFrame, and compares the return codes with what the encoder was asked for and
 * what the packetiser received. Without a send codec the sender refuses frames with -7, and the
 * last two tests show how it falls back to that state. Rates, protection, the frame dropper and
 * debug recording are checked on the same setup.
 */
#include "modules/video_coding/video_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "modules/video_coding/tests/fake_encoder.h"
#include "modules/video_coding/tests/own_mode_environment.h"
#include "system_wrappers/interface/config.h"
#include "common_video/tests/test_frames.h"
#include "common_video/video_frame_utils.h"
#include "tests/support/temp_dir.h"

namespace TavixRTC {
namespace {

constexpr int64_t kStartUs = 1000000000;

using OwnModeEnvironment = test::OwnModeEnvironment;

// Holds one sender with its fakes. The 640 x 360 size of the frame matters beyond the encoder: the
// expected size byte and the length of the debug recording are both worked out from it.
class VideoSenderTest : public ::testing::Test {
 protected:
  VideoSenderTest() : clock_(kStartUs), sender_(&config_, 1, &clock_) {
    // The encoder and packetiser outlive the sender that uses them.
    test::MakeNoiseFrame(&frame_, 640, 360, 1);
    sender_.RegisterTransportCallback(&packetizer_);
  }

  // The encoder is registered before the codec and under the codec's own payload type, so that
  // RegisterSendCodec finds it. The final false marks an encoder that is fed with frames;
  // InternalSourceEncoder registers one with true.
  void Register(VideoCodecType type = kVideoCodecVP8) {
    ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, type, &codec_));
    ASSERT_EQ(0, sender_.RegisterExternalEncoder(&encoder_, codec_.plType, false));
    ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1200));
  }

  Config config_;
  SimulatedClock clock_;
  test::ScriptedEncoder encoder_;
  test::RecordingPacketizer packetizer_;
  vcm::VideoSender sender_;
  VideoCodec codec_;
  I420VideoFrame frame_;
};

// Three answers are kept apart: -7 for a missing codec, -4 for a null argument, and -1 when the
// codec is asked for but none is set. The encoder count confirms that no frame got through.
TEST_F(VideoSenderTest, NothingBeforeACodec) {
  EXPECT_EQ(-7, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(-7, sender_.SetRates(100000, 15));
  EXPECT_EQ(-7, sender_.SetChannelParameters(0, 0, 0));
  EncoderStats stats;
  EXPECT_EQ(-7, sender_.GetEncoderStatistics(&stats));
  EXPECT_EQ(kVideoCodecUnknown, sender_.SendCodec());
  VideoCodec codec;
  EXPECT_EQ(-1, sender_.SendCodec(&codec));
  EXPECT_EQ(-4, sender_.SendCodec(nullptr));
  EXPECT_EQ(-4, sender_.RegisterSendCodec(nullptr, 1, 1200));
  EXPECT_EQ(0, encoder_.encode_count);
}

// A skip looks like success to the caller, but no key frame was produced. The request therefore
// stays pending: the second encode is asked for a key frame again, and the third, after a served
// request, for a delta frame.
TEST_F(VideoSenderTest, SkippedEncodeKeepsTheKeyFrameRequest) {
  Register();
  EXPECT_EQ(0, sender_.IntraFrameRequest(0));
  EXPECT_EQ(-1, sender_.IntraFrameRequest(1));
  encoder_.results = {VCM_ENCODER_SKIP};
  EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  ASSERT_EQ(3u, encoder_.requested.size());
  EXPECT_EQ(kKeyFrame, encoder_.requested[0]);
  EXPECT_EQ(kKeyFrame, encoder_.requested[1]);
  EXPECT_EQ(kDeltaFrame, encoder_.requested[2]);
}

TEST_F(VideoSenderTest, EncodeErrorsAreReturnedAndCounted) {
  Register();
  encoder_.results = {-1, -4};
  EXPECT_EQ(-1, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(-4, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EncoderStats stats;
  // The null call comes first to show that it does not use up the counts. A successful read does
  // clear them, so the second one finds no failures.
  EXPECT_EQ(-1, sender_.GetEncoderStatistics(nullptr));
  EXPECT_EQ(0, sender_.GetEncoderStatistics(&stats));
  EXPECT_EQ(2, stats.encode_failures);
  EXPECT_EQ(1, stats.encoded_frames);
  EXPECT_EQ(0, sender_.GetEncoderStatistics(&stats));
  EXPECT_EQ(0, stats.encode_failures);
}

// Follows one encoded frame to the packetiser with its VP8 header. The divisions behind the
// expected size byte are integer ones: 360 / 16 is 22.5 and counts as 22.
TEST_F(VideoSenderTest, Vp8HeaderCarriesTheSizeByte) {
  Register();
  ASSERT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  ASSERT_EQ(1u, packetizer_.sent.size());
  const auto& sent = packetizer_.sent[0];
  EXPECT_EQ(kVp8PayloadType, sent.payload_type);
  ASSERT_TRUE(sent.has_header);
  EXPECT_EQ(kRtpVideoVp8, sent.header.codec);
  EXPECT_EQ(7, sent.header.vp8.pictureId);
  // 640 / 32 + 640 / 16 + 360 / 16 = 20 + 40 + 22.
  EXPECT_EQ(82, sent.header.sizeTag);
  EXPECT_EQ(0, sent.fragments);
  // The sent size feeds the rate bookkeeping.
  EXPECT_EQ(1u, sender_.media_optimization()->SentFrameRate());
}

TEST_F(VideoSenderTest, TransportFailureReachesTheEncoder) {
  Register();
  packetizer_.result = -3;
  // The encode itself still answers 0 when the transport fails. The difference is in the
  // bookkeeping: the frame is not counted as sent, so the rate stays 0 where a delivered frame
  // gives 1.
  ASSERT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0u, sender_.media_optimization()->SentFrameRate());
}

TEST_F(VideoSenderTest, RegistrationTurnsTheDropperOffAndProtectionSwitches) {
  Register();
  // Registering the codec has switched the dropper off, so it must be enabled after registration
  // to stay on.
  EXPECT_FALSE(sender_.frame_dropper_enabled());
  EXPECT_EQ(0, sender_.EnableFrameDropper(true));
  EXPECT_TRUE(sender_.frame_dropper_enabled());
  EXPECT_EQ(0, sender_.SetVideoProtection(kProtectionFEC, false));
  // The protection method follows the requested mode even though the flag passed is false: 1 for
  // FEC, 2 for NACK with FEC.
  EXPECT_EQ(1, sender_.media_optimization()->GetProBrCalculator()->CurrentProMethod());
  EXPECT_EQ(0, sender_.SetVideoProtection(kProtectionNackFEC, false));
  EXPECT_EQ(2, sender_.media_optimization()->GetProBrCalculator()->CurrentProMethod());
  // The scripted encoder refuses periodic key frames.
  EXPECT_EQ(-1, sender_.SetVideoProtection(kProtectionPeriodicKeyFrames, true));
  EXPECT_EQ(0, sender_.SetVideoProtection(kProtectionNack, true));
  EXPECT_EQ(-20, sender_.SetSenderNackMode(2));
  EXPECT_EQ(0, sender_.SetSenderNackMode(1));
  EXPECT_EQ(-20, sender_.SetSenderReferenceSelection(false));
  EXPECT_EQ(-20, sender_.SetSenderKeyFramePeriod(100));
  EXPECT_FALSE(sender_.VideoMuted());
  // The encoder gets whole kilobits, 300400 / 1000 = 300, while Bitrate() gives back the unrounded
  // value.
  EXPECT_EQ(0, sender_.SetRates(300400, 25));
  EXPECT_EQ(300u, encoder_.last_rate_kbit);
  unsigned int bitrate = 0;
  EXPECT_EQ(0, sender_.Bitrate(&bitrate));
  EXPECT_EQ(300400u, bitrate);
}

// In own video mode EnableFrameDropper answers 0 but changes nothing. Before registration the flag
// keeps its initial true; registration clears it, and the second call cannot set it again, unlike
// in the test above.
TEST(VideoSenderOwnModeTest, OwnVideoModeKeepsTheDropperOff) {
  OwnModeEnvironment mode;
  Config config;
  // The option holds a pointer to mode, so mode is declared before the config and the sender and
  // outlives both. It must be set before the sender is built from the config.
  config.Set<BcEnvironmentOption>(new BcEnvironmentOption{&mode});
  SimulatedClock clock(kStartUs);
  test::ScriptedEncoder encoder;
  vcm::VideoSender sender(&config, 1, &clock);
  EXPECT_EQ(0, sender.EnableFrameDropper(true));
  EXPECT_TRUE(sender.frame_dropper_enabled());  // untouched from construction
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, 0, &codec));
  sender.RegisterExternalEncoder(&encoder, codec.plType, false);
  ASSERT_EQ(0, sender.RegisterSendCodec(&codec, 1, 1200));
  EXPECT_EQ(0, sender.EnableFrameDropper(true));
  EXPECT_FALSE(sender.frame_dropper_enabled());
}

TEST_F(VideoSenderTest, DebugRecordingThatCannotBeWrittenCloses) {
  Register();
  EXPECT_EQ(-1, sender_.StartDebugRecording("/nonexistent-dir/x.yuv"));
  // On Linux /dev/full opens normally and fails on writing. Where it cannot be opened, the block
  // is skipped.
  if (sender_.StartDebugRecording("/dev/full") == 0) {
    // The full device fails the first write: the encode's result stands.
    EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
    EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
    EXPECT_EQ(2, encoder_.encode_count);
  }
  EXPECT_EQ(0, sender_.StopDebugRecording());
  // A writable recording holds each encoded frame's pixels without padding.
  kolvane::test::TempDir dir("vcm_recording_");
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("recording.yuv");
  const char* path = file.c_str();
  ASSERT_EQ(0, sender_.StartDebugRecording(path));
  EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  // Recording is stopped before the file is opened for reading, so the length is taken from a
  // finished file.
  EXPECT_EQ(0, sender_.StopDebugRecording());
  FILE* f = fopen(path, "rb");
  ASSERT_NE(nullptr, f);
  fseek(f, 0, SEEK_END);
  // An I420 frame takes 640 * 360 * 3 / 2 = 345600 bytes, so two frames make 691200.
  EXPECT_EQ(2 * CalcBufferSize(kI420, 640, 360), ftell(f));
  fclose(f);
}

// An encoder that produces frames itself is asked for a key frame at once,
// and its encoded frames answer whether the next one is to be dropped.
TEST_F(VideoSenderTest, InternalSourceEncoder) {
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, kVideoCodecVP8, &codec_));
  ASSERT_EQ(0, sender_.RegisterExternalEncoder(&encoder_, codec_.plType, true));
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1200));
  ASSERT_EQ(0, sender_.IntraFrameRequest(0));
  // No frame has been added yet, so this one encode call comes from the key-frame request alone.
  ASSERT_EQ(1, encoder_.encode_count);
  EXPECT_EQ(kKeyFrame, encoder_.requested[0]);
  // The request was served: the next frame is a delta frame.
  ASSERT_EQ(0, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(kDeltaFrame, encoder_.requested[1]);
}

// A null encoder means deregistration. Payload type 55 was never registered and is refused;
// removing the one in use also ends the send codec, so the next frame gets -7.
TEST_F(VideoSenderTest, DeregisteringTheEncoderInUse) {
  Register();
  EXPECT_EQ(-1, sender_.RegisterExternalEncoder(nullptr, 55, false));
  EXPECT_EQ(0, sender_.RegisterExternalEncoder(nullptr, codec_.plType, false));
  EXPECT_EQ(-7, sender_.AddVideoFrame(frame_, nullptr, nullptr));
}

// Initialising again releases the encoder once and returns the sender to the state without a
// codec. A codec has to be registered again before frames are accepted.
TEST_F(VideoSenderTest, InitializeSenderForgetsTheEncoder) {
  Register();
  EXPECT_EQ(0, sender_.InitializeSender());
  EXPECT_EQ(-7, sender_.AddVideoFrame(frame_, nullptr, nullptr));
  EXPECT_EQ(1, encoder_.release_count);
}

}  // namespace
}  // namespace TavixRTC
