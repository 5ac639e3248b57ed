// Whole frames of the encoder and decoder bit-exact with our Python
// reference of them (written from the description, over the same checked-in
// tables): 2 s of en_female at each rate, every word equal, and the decoded
// samples of twenty frames around two frames with their last bit cleared.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "speech_codecs/g7221c/g7221c_coder.h"
#include "speech_codecs/g7221c/g7221c_transform.h"
#include "speech_codecs/tests/g7221c_frames_golden.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

// Runs the encoder and then the decoder over the first 64000 samples of one pinned recording and
// compares both with stored results. The recording's SHA-256 decides the path: the shared file is
// compared value by value with golden arrays, a locally made file through digests only, and any
// other file skips the test. On both paths the encoder's sample history and the decoder's state
// run on from frame to frame, so frames must be processed in order from the first. The golden path
// decodes the stored frames, the digest path the frames it has just encoded.
constexpr char kEnFemale48kSha256[] =
    "dc52f04ac6ba2877021933ed36eb2c48cb3ab5650a235fd236eead809aa15583";

// What scripts/make_test_speech.sh writes for a clone with no shared speech
// beside it, per making of it: the reference's frames and samples, as the
// SHA-256 of their little-endian words (g7221c_ref.py digests), per rate.
struct MadeDigest {
  int rate;
  const char* frames;
  const char* samples;
};
// The recording's hash selects the row, so a new way of making the file needs its own row with
// digests for all three rates.
const struct {
  const char* made_by;
  const char* wav_sha256;  // en_female_48k.wav
  MadeDigest digests[3];
} kMadeSpeech[] = {
    {"sox's one dither in every file",
     "ff1800243764f2d0a6159384026f002314c7174b48826d33a385dedf17080d8a",
     {{24000, "52b4c0d700b6750b5cdb1bd4ad673253e1167db654b5578dabd289bde98f5e18",
       "ec009fb4559639f8467c434d660f3dbdcba1a609d7fc1134306040540f1d7134"},
      {32000, "804d01053eeaf58545ba62a281e1ded753ae33afd27509a7d65295abafba7cbe",
       "f62669d56ba21d42325b6b1e0ebb3d6c67010e14b1913aff17db85fd88879fbd"},
      {48000, "2cd2bfb9233eeffd9e1af407971724a67708e5f0623fbcc30ca45d6830b3b2ee",
       "89fffbb29ef0db653ba9d36d24d494f5aa27211d500f3f78dd677490fb09f67c"}}},
    {"each file's own dither",
     "8ead231cd7988da19e3d17ac65409654fd3464e3ee4f95b6dd2cc470552a326f",
     {{24000, "8c818d0fde0bda4c6711f62179edd95105f1ab1433493f466a4b299cafd9c086",
       "d459b429bc9b4463a1d367a13367a243cda8ad9d1f84931151e7d62058bdd7fb"},
      {32000, "838b76da45c6c44867ab94c6406c444d14cf91d4ba3d0252b626679207bea015",
       "319a9b6a5ca19b862a0e0bdea9c2f8ed001f278f740ac38855b804ab9964cfc4"},
      {48000, "b898b06320cfdbb46255888a6157e7f3e9e28a71f8b70d696651d9a932566762",
       "37db97417afdaca45391b9f1975cfd0d2dcf6a0c679f2a3b985e8bbb56745776"}}},
};

// The array sizes are deduced from the golden tables, so a table of the wrong length fails an
// assertion before anything is indexed. The caller must supply at least 64000 samples.
template <size_t N, size_t M>
void ExpectFrames(const std::vector<int16_t>& pcm, int rate, const uint16_t (&golden)[N],
                  const int16_t (&samples)[M]) {
  // Fifty frames a second of 16-bit words: 24000 / 800 is 30 words and 48000 / 800 is 60, the most
  // the words buffer holds.
  const size_t words_per_frame = static_cast<size_t>(rate / 800);
  const size_t frames = 64000 / 640;
  ASSERT_EQ(N, frames * words_per_frame);
  std::vector<int16_t> old_samples(640, 0), coefs(640), words(60);
  size_t differing = 0;
  for (size_t f = 0; f < frames; ++f) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(&pcm[f * 640], old_samples.data(), coefs.data());
    g7221c_encoder(static_cast<Word16>(rate / 50), coefs.data(), shift, words.data(), nullptr);
    for (size_t w = 0; w < words_per_frame; ++w) {
      // The cast keeps a word such as 0xFFFF from comparing as -1 against 65535. The counter moves
      // only on a mismatch, so three are reported in detail while the rest are still counted.
      if (static_cast<uint16_t>(words[w]) != golden[f * words_per_frame + w] && ++differing < 4) {
        ADD_FAILURE() << "rate " << rate << " frame " << f << " word " << w;
      }
    }
  }
  EXPECT_EQ(differing, 0u) << rate;

  ASSERT_EQ(M, 20u * 640u);
  // No fatal assertion may follow this allocation, since its early return would miss the delete.
  G7221CDecoderState* st = new G7221CDecoderState;
  g7221c_decoder_reset(st);
  std::vector<int16_t> out(640), frame(words_per_frame);
  differing = 0;
  // Frames 0 to 29 are decoded only to bring the decoder's state to where the comparison begins.
  for (size_t f = 0; f < 50; ++f) {
    for (size_t w = 0; w < words_per_frame; ++w) {
      // Feeding the golden words keeps an encoder mismatch from also showing up as a decoder one.
      frame[w] = static_cast<int16_t>(golden[f * words_per_frame + w]);
    }
    if (f == 40 || f == 41) frame.back() = static_cast<int16_t>(frame.back() & ~1);
    g7221c_decode_frame(st, frame.data(), static_cast<Word16>(words_per_frame), 0, out.data(),
                        nullptr);
    if (f < 30) continue;
    for (size_t i = 0; i < 640; ++i) {
      // The two low bits are masked off before comparing, so 7 becomes 4 and -1 becomes -4. Frame
      // 30 maps to index 0 and the last sample of frame 49 to 12799.
      if ((out[i] & ~3) != samples[(f - 30) * 640 + i] && ++differing < 4) {
        ADD_FAILURE() << "rate " << rate << " frame " << f << " sample " << i;
      }
    }
  }
  delete st;
  EXPECT_EQ(differing, 0u) << rate;
}

// SHA-256 of 16-bit values as little-endian bytes.
std::string Digest(const std::vector<int16_t>& values, const std::string& dir) {
  const std::string path = dir + "/values";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  for (int16_t v : values) {
    // Splitting by shifts fixes the byte order whatever the host's: -2 is written as FE FF.
    const uint8_t b[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    std::fwrite(b, 1, 2, f);
  }
  // Closing flushes buffered bytes, without which the hash could cover a truncated file.
  std::fclose(f);
  return kolvane::test::FileSha256(path);
}

// Our encoder's frames of |pcm| at |rate| and our decoder's samples of frames
// 30 to 49 of them (the last bit of frames 40 and 41 cleared), against the
// reference's digests.
void ExpectDigests(const std::vector<int16_t>& pcm, int rate, const char* frames_sha256,
                   const char* samples_sha256) {
  const size_t words_per_frame = static_cast<size_t>(rate / 800);
  std::vector<int16_t> old_samples(640, 0), coefs(640), words(60), all_words, samples;
  for (size_t f = 0; f < 64000 / 640; ++f) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(&pcm[f * 640], old_samples.data(), coefs.data());
    g7221c_encoder(static_cast<Word16>(rate / 50), coefs.data(), shift, words.data(), nullptr);
    // Only the rate's own words are kept; at 24000 the other 30 of the 60 would change the digest.
    all_words.insert(all_words.end(), words.begin(), words.begin() + static_cast<long>(words_per_frame));
  }
  G7221CDecoderState* st = new G7221CDecoderState;
  g7221c_decoder_reset(st);
  std::vector<int16_t> out(640);
  for (size_t f = 0; f < 50; ++f) {
    // A copy, so clearing a bit below leaves all_words intact for the frames digest.
    std::vector<int16_t> frame(all_words.begin() + static_cast<long>(f * words_per_frame),
                               all_words.begin() + static_cast<long>((f + 1) * words_per_frame));
    if (f == 40 || f == 41) frame.back() = static_cast<int16_t>(frame.back() & ~1);
    g7221c_decode_frame(st, frame.data(), static_cast<Word16>(words_per_frame), 0, out.data(), nullptr);
    if (f < 30) continue;
    for (int16_t v : out) samples.push_back(static_cast<int16_t>(v & ~3));
  }
  delete st;
  kolvane::test::TempDir dir;
  EXPECT_EQ(Digest(all_words, dir.path()), frames_sha256) << "rate " << rate << ": frames";
  // Reuses the first digest's file name, which is harmless because that hash is already computed
  // and opening with "wb" truncates.
  EXPECT_EQ(Digest(samples, dir.path()), samples_sha256) << "rate " << rate << ": samples";
}

TEST(G7221CFramesTest, EncoderFramesEqualTheReference) {
  const std::string path = kolvane::test::SpeechFile("en_female_48k.wav");
  const bool shared = kolvane::test::HasPinnedBytes(path, kEnFemale48kSha256);
  const MadeDigest* made = nullptr;
  // Iterating by reference matters: made keeps a pointer into the table, which would dangle if m
  // were a copy.
  for (const auto& m : kMadeSpeech)
    if (kolvane::test::HasPinnedBytes(path, m.wav_sha256)) made = m.digests;
  if (!shared && !made) GTEST_SKIP() << "not a pinned en_female_48k.wav";
  kolvane::test::Wav wav;
  ASSERT_TRUE(kolvane::test::ReadWav(path, &wav));
  // Both helpers index 100 frames of 640 samples unchecked, so this guards them. The samples are
  // used as read, with no resampling.
  ASSERT_GE(wav.samples.size(), 64000u);
  if (made) {
    for (size_t k = 0; k < 3; ++k) ExpectDigests(wav.samples, made[k].rate, made[k].frames, made[k].samples);
    return;
  }
  ExpectFrames(wav.samples, 24000, g7221c_golden::kFrames24000, g7221c_golden::kSamples24000);
  ExpectFrames(wav.samples, 32000, g7221c_golden::kFrames32000, g7221c_golden::kSamples32000);
  ExpectFrames(wav.samples, 48000, g7221c_golden::kFrames48000, g7221c_golden::kSamples48000);
}

}  // namespace
