// AAC-LC packs 1024-sample frames into 960-sample (20 ms) packets: one block
// in sixteen leaves the encoder with no bytes, and that empty frame is where
// the decoder's surplus (64 samples a packet) plays. Sent in order with no
// loss and no jitter, every frame, empty ones too, goes into the jitter
// buffer and nothing is concealed. An empty frame may come as a null pointer
// with length 0 (an empty buffer has no storage).
#include <gtest/gtest.h>

#include "modules/audio_coding/main/acm2/tests/trace_harness.h"

namespace TavixRTC {
namespace test {
namespace {

TEST(AacEmptyFrameTest, EmptyFramesAreInsertedAndNothingIsConcealed) {
  const std::vector<int16_t> speech = LoadSpeech("en_male_48k.wav");
  if (speech.empty()) GTEST_SKIP() << "no speech";
  // 4 s: more than enough sixteen-block cycles.
  const std::vector<int16_t> part(speech.begin(), speech.begin() + std::min<size_t>(speech.size(), 4 * 48000));
  CodecInst codec;
  const std::vector<EncodedFrame> frames = EncodeSpeech(part, "AACLC", 48000, -1, 960, &codec);
  ASSERT_GT(frames.size(), 150u);
  int empty = 0;
  for (const auto& f : frames) empty += f.payload.empty() ? 1 : 0;
  EXPECT_GE(empty, static_cast<int>(frames.size()) / 16 - 1);

  SimulatedClock clock(int64_t(1) << 30);
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(&config, 1, &clock));
  ASSERT_EQ(acm->RegisterReceiveCodec(codec), 0);
  AudioFrame frame;
  int refused = 0, concealed = 0, blocks = 0;
  for (size_t i = 0; i < frames.size(); i++) {
    const EncodedFrame& f = frames[i];
    const std::vector<uint8_t> payload = f.payload;  // an empty one has no storage
    if (acm->IncomingPayload(payload.empty() ? nullptr : payload.data(), int32_t(payload.size()),
                             f.payload_type, f.timestamp, uint16_t(i)) != 0) {
      refused++;
    }
    for (int k = 0; k < 2; k++) {
      clock.AdvanceTimeMilliseconds(10);
      ASSERT_EQ(acm->PlayoutData10Ms(48000, &frame), 0);
      if (i < 10) continue;  // the start
      blocks++;
      concealed += frame.speech_kind_ == AudioFrame::kSpeechConcealed ||
                   frame.speech_kind_ == AudioFrame::kSpeechConcealedToNoise;
    }
  }
  printf("%zu AAC-LC frames, %d empty; %d refused; %d of %d blocks concealed\n", frames.size(), empty, refused,
         concealed, blocks);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(concealed, 0);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
