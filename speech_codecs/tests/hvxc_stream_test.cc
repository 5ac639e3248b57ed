// en_female's HVXC streams through the adapter, pinned per rate: they change only when
// the tables are retrained or the encoder is changed on purpose (then the digests this
// test prints are the ones to pin). Checked when the speech file and the trained tables
// are the pinned ones; otherwise the test reports itself skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_speech.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

const char kTablesSha256[] = "fdb39f44417de3f27c440aeda6f3c65eb0ee9b21ac23af76380d57eddb49abc6";
const int kPinnedRates[] = {2000, 4000};
// One row per making of the speech: the shared set, and what
// scripts/make_test_speech.sh writes for a clone with none beside it.
const struct {
  const char* made_by;
  const char* wav_sha256;
  const char* digests[2];  // in the order of kPinnedRates
} kPinnedSpeech[] = {
    {"the shared speech set",
     "600d9f54325706836995a0c88dff9dece719074971557d62636a7b10fb7e617b",
     {"c7677f7cfb7b59b0359fbe76084043665d8a61a2d7d1c276f87dd51385532fec",
      "86dd34ffc23ee140319b7ab8768ff3a03da8873e70c75f2c7bb4680f4c3d75f0"}},
    {"scripts/make_test_speech.sh, sox's one dither in every file",
     "b91174180978cc3c23b620f6fd6ba9d7f58f9051013bf603a09916e5c7f1fefc",
     {"3398f0c4ad38948581b0c925e69834ab8f51a0e458360538f6d8ab7875a9ee36",
      "227319e6caa39885c9ccbe3607f1f5282f621e2758670042aa5c24bef6118aa5"}},
    {"scripts/make_test_speech.sh, each file's own dither",
     "ea3d7ecde9dc1d0da9dfb78197ee2033b75ddae27c440350093f7d772e1e3d9a",
     {"2547ba5de9e3fb0b543da6cacad96bbc9583c117fbd24eadad11d435a858e071",
      "515e62159989283724d0e52c9071a553412bda15204572f72a339f44b221fcf7"}},
};

TEST(HvxcStreamTest, PinnedEnFemaleStreams) {
  const std::vector<int16_t> x = hvxc_test::Speech8k("en_female_16k.wav", 10.0);
  if (x.empty()) GTEST_SKIP() << "no en_female_16k.wav";
  const std::string wav_sha256 = kolvane::test::FileSha256(kolvane::test::SpeechFile("en_female_16k.wav"));
  const char* const* digests = nullptr;
  const char* made_by = "";
  for (const auto& p : kPinnedSpeech) {
    if (wav_sha256 == p.wav_sha256) {
      digests = p.digests;
      made_by = p.made_by;
    }
  }
  const bool pinned =
      digests && kolvane::test::HasPinnedBytes(std::string(KOLVANE_SOURCE_DIR) + "/speech_codecs/hvxc/src/hvxc_tables.c",
                                               kTablesSha256);
  kolvane::test::TempDir dir;
  for (size_t k = 0; k < sizeof(kPinnedRates) / sizeof(kPinnedRates[0]); ++k) {
    const int rate = kPinnedRates[k];
    HvxcEncInst* box = nullptr;
    ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&box), 0);
    ASSERT_EQ(TavixRtcHvxc_EncoderInit(box, rate), 0);
    std::vector<uint8_t> stream;
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
      uint8_t p[10];
      const int n = TavixRtcHvxc_Encode(box, x.data() + at, 160, 10, p);
      ASSERT_EQ(n, rate / 400);
      stream.insert(stream.end(), p, p + n);
    }
    TavixRtcHvxc_FreeEncoder(box);
    const std::string path = dir.path() + "/stream_" + std::to_string(rate) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
    std::fclose(f);
    const std::string digest = kolvane::test::FileSha256(path);
    std::printf("en_female at %d bit/s: %zu bytes, sha256 %s\n", rate, stream.size(), digest.c_str());
    if (pinned) {
      EXPECT_EQ(digest, digests[k]) << rate << " on " << made_by
                                    << ": the encoder's output changed; when intended, pin the new digest";
    }
  }
  if (!pinned) GTEST_SKIP() << "speech or tables differ from the pinned ones: digests not compared";
}

}  // namespace
