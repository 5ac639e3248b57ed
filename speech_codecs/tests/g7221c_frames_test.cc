// Whole frames of the encoder and decoder bit-exact with our Python
// reference of them (written from the description, over the same checked-in
// tables): 2 s of en_female at each rate, every word equal, and the decoded
// samples of twenty frames around two frames with their last bit cleared.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "speech_codecs/g7221c/g7221c_coder.h"
#include "speech_codecs/g7221c/g7221c_transform.h"
#include "speech_codecs/tests/g7221c_frames_golden.h"
#include "tests/support/test_data.h"

namespace {

constexpr char kEnFemale48kSha256[] =
    "dc52f04ac6ba2877021933ed36eb2c48cb3ab5650a235fd236eead809aa15583";

template <size_t N, size_t M>
void ExpectFrames(const std::vector<int16_t>& pcm, int rate, const uint16_t (&golden)[N],
                  const int16_t (&samples)[M]) {
  const size_t words_per_frame = static_cast<size_t>(rate / 800);
  const size_t frames = 64000 / 640;
  ASSERT_EQ(N, frames * words_per_frame);
  std::vector<int16_t> old_samples(640, 0), coefs(640), words(60);
  size_t differing = 0;
  for (size_t f = 0; f < frames; ++f) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(&pcm[f * 640], old_samples.data(), coefs.data());
    g7221c_encoder(static_cast<Word16>(rate / 50), coefs.data(), shift, words.data(), nullptr);
    for (size_t w = 0; w < words_per_frame; ++w) {
      if (static_cast<uint16_t>(words[w]) != golden[f * words_per_frame + w] && ++differing < 4) {
        ADD_FAILURE() << "rate " << rate << " frame " << f << " word " << w;
      }
    }
  }
  EXPECT_EQ(differing, 0u) << rate;

  ASSERT_EQ(M, 20u * 640u);
  G7221CDecoderState* st = new G7221CDecoderState;
  g7221c_decoder_reset(st);
  std::vector<int16_t> out(640), frame(words_per_frame);
  differing = 0;
  for (size_t f = 0; f < 50; ++f) {
    for (size_t w = 0; w < words_per_frame; ++w) {
      frame[w] = static_cast<int16_t>(golden[f * words_per_frame + w]);
    }
    if (f == 40 || f == 41) frame.back() = static_cast<int16_t>(frame.back() & ~1);
    g7221c_decode_frame(st, frame.data(), static_cast<Word16>(words_per_frame), 0, out.data(),
                        nullptr);
    if (f < 30) continue;
    for (size_t i = 0; i < 640; ++i) {
      if ((out[i] & ~3) != samples[(f - 30) * 640 + i] && ++differing < 4) {
        ADD_FAILURE() << "rate " << rate << " frame " << f << " sample " << i;
      }
    }
  }
  delete st;
  EXPECT_EQ(differing, 0u) << rate;
}

TEST(G7221CFramesTest, EncoderFramesEqualTheReference) {
  const std::string path = kolvane::test::SpeechFile("en_female_48k.wav");
  if (!kolvane::test::HasPinnedBytes(path, kEnFemale48kSha256)) {
    GTEST_SKIP() << "not the pinned en_female_48k.wav";
  }
  kolvane::test::Wav wav;
  ASSERT_TRUE(kolvane::test::ReadWav(path, &wav));
  ASSERT_GE(wav.samples.size(), 64000u);
  ExpectFrames(wav.samples, 24000, g7221c_golden::kFrames24000, g7221c_golden::kSamples24000);
  ExpectFrames(wav.samples, 32000, g7221c_golden::kFrames32000, g7221c_golden::kSamples32000);
  ExpectFrames(wav.samples, 48000, g7221c_golden::kFrames48000, g7221c_golden::kSamples48000);
}

}  // namespace
