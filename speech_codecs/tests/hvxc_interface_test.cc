// The HVXC codec interface and adapter (encoder half): header byte, frame sizes per
// rate, refusals that write nothing, the version text, re-initialisation starting
// afresh, and 2 s of speech whose payloads unpack to the encoder's own fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
}
#include "speech_codecs/tests/speech_signal.h"
#include "tests/support/test_data.h"

namespace {

// Drives the encoder through the EncHvxc record calls and through the TavixRtcHvxc adapter, which
// must be created and then initialised before it accepts a frame. Input goes in as blocks of 160
// samples, and a shorter tail is dropped. The encoder carries state from frame to frame, so tests
// that compare two runs feed both the same frames in the same order. Payload buffers are often
// prefilled with 0xEE to reveal bytes written where none should be.
std::vector<int16_t> Speech8k(double seconds) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  // Every second sample of a 2:1 half-band average: enough for a framing test.
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < wav.samples.size() && out.size() < size_t(8000 * seconds); i += 2) {
    // The sum is formed in int, so two samples of 32767 give 65534 and halve back to 32767 without
    // overflow.
    out.push_back(int16_t((int(wav.samples[i]) + int(wav.samples[i + 1])) / 2));
  }
  return out;
}

TEST(HvxcInterfaceTest, HeaderByteAndFrameBits) {
  struct {
    int rate, vr;
    uint8_t header;
    int bytes;
  } cases[] = {{2000, 0, 0x00, 5}, {4000, 0, 0x20, 10}, {3700, 0, 0x40, 10}, {2000, 1, 0x80, -1}};
  for (const auto& c : cases) {
    // The deleter frees the record even when a failed ASSERT leaves the test early.
    std::unique_ptr<HvxcEncoderRecord, int (*)(HvxcEncoderRecord*)> rec(EncHvxcOpen(), EncHvxcFree);
    ASSERT_NE(rec, nullptr);
    const HvxcEncoderConfig cfg = {8000, c.rate, 0, 0, 1, c.vr};
    uint8_t header = 0;
    ASSERT_EQ(EncHvxcInit(&cfg, rec.get(), &header), 0);
    EXPECT_EQ(header, c.header) << c.rate;
    EXPECT_EQ(rec->frame_length, 160);
    // At 3700 bit/s a frame has 160 * 3700 / 8000 = 74 bits, which take 10 bytes; 2000 gives 40
    // bits in 5 bytes and 4000 gives 80 in 10.
    EXPECT_EQ(rec->nominal_bits, 160 * c.rate / 8000);
    const std::vector<int16_t> x = speech_test::SpeechLike(8000, 0.5, 3);
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
      uint8_t payload[16];
      std::memset(payload, 0xEE, sizeof(payload));
      int32_t n = -1;
      ASSERT_EQ(EncHvxcFrame(rec.get(), x.data() + at, payload, &n), 0);
      // A size of -1 in the table marks variable rate, where the length changes with the frame and
      // only 1, 4 or 5 bytes are allowed.
      if (c.bytes > 0) {
        ASSERT_EQ(n, c.bytes);
      } else {
        ASSERT_TRUE(n == 1 || n == 4 || n == 5) << n;
      }
      EXPECT_EQ(payload[n], 0xEE);                              // nothing past the frame
      if (c.rate == 3700) {
        // 74 bits fill nine bytes and the top two bits of the tenth, so its low six bits are
        // padding and must be zero.
        EXPECT_EQ(payload[9] & 0x3F, 0) << at;  // 74 bits of 80
      }
    }
  }
  EXPECT_EQ(EncHvxcInit(nullptr, nullptr, nullptr), 0);  // a null record: nothing to do
}

TEST(HvxcInterfaceTest, VersionText) {
  char buf[16];
  std::memset(buf, 'x', sizeof(buf));
  // The text is six characters and needs a seventh byte for the terminator, so 6 is refused with
  // the buffer untouched and 7 is just enough.
  EXPECT_EQ(TavixRtcHvxc_Version(buf, 6), -1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(TavixRtcHvxc_Version(buf, 7), 0);
  EXPECT_STREQ(buf, "1.0.0\n");
}

TEST(HvxcInterfaceTest, AdapterRefusesWithoutWriting) {
  HvxcEncInst* box = nullptr;
  std::vector<int16_t> x(160, 100);
  uint8_t payload[16];
  std::memset(payload, 0xEE, sizeof(payload));
  EXPECT_EQ(TavixRtcHvxc_Encode(nullptr, x.data(), 160, 100, payload), -1);
  ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&box), 0);
  EXPECT_EQ(TavixRtcHvxc_Encode(box, x.data(), 160, 100, payload), -1);  // before init
  ASSERT_EQ(TavixRtcHvxc_EncoderInit(box, 4000), 0);
  EXPECT_EQ(TavixRtcHvxc_Encode(box, x.data(), 160, 9, payload), -1);  // limit below 10 bytes
  EXPECT_EQ(TavixRtcHvxc_Encode(box, x.data(), 159, 100, payload), -1);
  EXPECT_EQ(TavixRtcHvxc_Encode(box, x.data(), 161, 100, payload), -1);
  // The buffer was filled once, before the first refusal, so this single check covers all the
  // refused calls above.
  for (uint8_t b : payload) EXPECT_EQ(b, 0xEE);
  // The refusals must not spoil the encoder: the same instance now takes a frame, with a limit of
  // exactly the 10 bytes it needs.
  EXPECT_EQ(TavixRtcHvxc_Encode(box, x.data(), 160, 10, payload), 10);
  EXPECT_EQ(TavixRtcHvxc_EncoderInit(nullptr, 2000), -1);
  EXPECT_EQ(TavixRtcHvxc_FreeEncoder(box), 0);
  // Freeing null succeeds, while initialising null or creating into null is an error.
  EXPECT_EQ(TavixRtcHvxc_FreeEncoder(nullptr), 0);
  EXPECT_EQ(TavixRtcHvxc_CreateEncoder(nullptr), -1);
}

TEST(HvxcInterfaceTest, SpeechPayloadsUnpackToTheEncodersFields) {
  std::vector<int16_t> x = Speech8k(2.0);
  // Without the speech file the test runs on a synthetic signal instead of being skipped.
  if (x.empty()) x = speech_test::SpeechLike(8000, 2.0, 1);
  for (int rate : {2000, 4000}) {
    HvxcEncInst* box = nullptr;
    ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&box), 0);
    ASSERT_EQ(TavixRtcHvxc_EncoderInit(box, rate), 0);
    // The same encoder by hand: delay mode 1, fixed rate.
    std::unique_ptr<HvxcEncoder> ref(new HvxcEncoder);
    ASSERT_EQ(HvxcEncoderInit(ref.get(), 1, 0, rate == 4000), 0);
    int voiced = 0, frames = 0;
    for (size_t at = 0; at + 160 <= x.size(); at += 160, ++frames) {
      uint8_t payload[7680];
      const int n = TavixRtcHvxc_Encode(box, x.data() + at, 160, 7680, payload);
      ASSERT_EQ(n, rate == 4000 ? 10 : 5);
      HvxcFrameParams want, got;
      ASSERT_EQ(IPC_HVXCEncParFrm(ref.get(), x.data() + at, &want), 0);
      IPC_UnPackBit2Prm(payload, rate == 4000 ? 1 : 0, &got);
      ASSERT_EQ(got.vuv, want.vuv) << at;
      // Field 1 is not compared, and field 5 is compared only at 4000 bit/s.
      for (int i : {0, 2, 3, 4}) ASSERT_EQ(got.lsp[i], want.lsp[i]) << at;
      if (rate == 4000) {
        ASSERT_EQ(got.lsp[5], want.lsp[5]);
      }
      if (want.vuv) {
        ++voiced;
        // The payload carries the lag as whole samples above 20, so the fraction is lost: 57.8
        // becomes int(37.8) + 20 = 57.
        ASSERT_EQ(got.lag, float(int(want.lag - 20.0f)) + 20.0f);
        // The lower rate sends fewer indices, so only the first 3 of 7 voiced ones, or 4 of 12
        // unvoiced ones, can be compared there.
        for (int i = 0; i < (rate == 4000 ? 7 : 3); ++i) ASSERT_EQ(got.harm[i], want.harm[i]) << at << " " << i;
      } else {
        for (int i = 0; i < (rate == 4000 ? 12 : 4); ++i) ASSERT_EQ(got.exc[i], want.exc[i]) << at << " " << i;
      }
    }
    std::printf("%d bit/s: %d frames, %d voiced\n", rate, frames, voiced);
    // Both kinds of frame must occur, or one of the two branches above would go unchecked.
    EXPECT_GT(voiced, 0);
    EXPECT_LT(voiced, frames);
    TavixRtcHvxc_FreeEncoder(box);
  }
}

TEST(HvxcInterfaceTest, ReinitialisedEncoderStartsAfresh) {
  const std::vector<int16_t> x = speech_test::SpeechLike(8000, 1.0, 5);
  auto run = [&](HvxcEncInst* box) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
      uint8_t p[10];
      const int n = TavixRtcHvxc_Encode(box, x.data() + at, 160, 10, p);
      out.insert(out.end(), p, p + n);
    }
    return out;
  };
  HvxcEncInst* a = nullptr;
  ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&a), 0);
  ASSERT_EQ(TavixRtcHvxc_EncoderInit(a, 4000), 0);
  const std::vector<uint8_t> first = run(a);
  // Initialised again without being freed, so anything left over from the first run would change
  // the bytes of the second.
  ASSERT_EQ(TavixRtcHvxc_EncoderInit(a, 4000), 0);
  EXPECT_EQ(run(a), first);
  // A second encoder alive at the same time starts from nothing of the first's.
  HvxcEncInst* b = nullptr;
  ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&b), 0);
  ASSERT_EQ(TavixRtcHvxc_EncoderInit(b, 4000), 0);
  // The first encoder has already coded the signal twice and is still alive, so state shared
  // between instances would show up here.
  EXPECT_EQ(run(b), first);
  TavixRtcHvxc_FreeEncoder(a);
  TavixRtcHvxc_FreeEncoder(b);
  for (int i = 0; i < 100; ++i) {  // register/release cycles (leaks show under ASan)
    HvxcEncInst* c = nullptr;
    ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&c), 0);
    ASSERT_EQ(TavixRtcHvxc_EncoderInit(c, i % 2 ? 4000 : 2000), 0);
    ASSERT_EQ(TavixRtcHvxc_FreeEncoder(c), 0);
  }
}

}  // namespace
