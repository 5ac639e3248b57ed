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

const char kFemaleSha256[] = "600d9f54325706836995a0c88dff9dece719074971557d62636a7b10fb7e617b";
const char kTablesSha256[] = "fdb39f44417de3f27c440aeda6f3c65eb0ee9b21ac23af76380d57eddb49abc6";
const struct {
  int rate;
  const char* digest;
} kPins[] = {{2000, "c7677f7cfb7b59b0359fbe76084043665d8a61a2d7d1c276f87dd51385532fec"}, {4000, "86dd34ffc23ee140319b7ab8768ff3a03da8873e70c75f2c7bb4680f4c3d75f0"}};

TEST(HvxcStreamTest, PinnedEnFemaleStreams) {
  const std::vector<int16_t> x = hvxc_test::Speech8k("en_female_16k.wav", 10.0);
  if (x.empty()) GTEST_SKIP() << "no en_female_16k.wav";
  const bool pinned =
      kolvane::test::HasPinnedBytes(kolvane::test::SpeechFile("en_female_16k.wav"), kFemaleSha256) &&
      kolvane::test::HasPinnedBytes(std::string(KOLVANE_SOURCE_DIR) + "/speech_codecs/hvxc/src/hvxc_tables.c",
                                    kTablesSha256);
  kolvane::test::TempDir dir;
  for (const auto& pin : kPins) {
    HvxcEncInst* box = nullptr;
    ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&box), 0);
    ASSERT_EQ(TavixRtcHvxc_EncoderInit(box, pin.rate), 0);
    std::vector<uint8_t> stream;
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
      uint8_t p[10];
      const int n = TavixRtcHvxc_Encode(box, x.data() + at, 160, 10, p);
      ASSERT_EQ(n, pin.rate / 400);
      stream.insert(stream.end(), p, p + n);
    }
    TavixRtcHvxc_FreeEncoder(box);
    const std::string path = dir.path() + "/stream_" + std::to_string(pin.rate) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
    std::fclose(f);
    const std::string digest = kolvane::test::FileSha256(path);
    std::printf("en_female at %d bit/s: %zu bytes, sha256 %s\n", pin.rate, stream.size(), digest.c_str());
    if (pinned) {
      EXPECT_EQ(digest, pin.digest) << pin.rate << ": the encoder's output changed; when intended, pin the new digest";
    }
  }
  if (!pinned) GTEST_SKIP() << "speech or tables differ from the pinned ones: digests not compared";
}

}  // namespace
