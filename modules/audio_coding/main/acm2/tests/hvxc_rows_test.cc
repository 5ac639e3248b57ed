// Rows 84 and 87 ("VORT" at 2000 and 4000 bit/s) on the module's built-in
// adapter table: one 5- or 10-byte payload per 20 ms, byte for byte the bare
// adapter's and unpacking to the encoder's own fields; the table's entry keeps
// the adapter's refusal of a short byte limit; registering and releasing the
// codec again and again leaves nothing behind; the built-in table comes back
// after a test installed another one or none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"
#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"
#include "modules/audio_coding/main/acm2/tests/own_speech_rows.h"
extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
}

namespace TavixRTC {
namespace test {
namespace {

struct VortRow {
  int payload_type;
  int bit_rate;
  int bytes;
};
const VortRow kVortRows[] = {{84, 2000, 5}, {87, 4000, 10}};

class HvxcRows : public ::testing::Test {
 protected:
  HvxcRows() { InstallOwnSpeechAdapters(); }
};

TEST_F(HvxcRows, PayloadsAreTheAdaptersAndUnpackToTheEncodersFields) {
  const std::vector<int16_t> pcm = Speech(8000, 2);
  if (pcm.empty()) GTEST_SKIP() << "no speech";
  for (const VortRow& row : kVortRows) {
    SendModule m;
    CodecInst c;
    ASSERT_EQ(0, AudioCodingModule::Codec("VORT", &c, 8000, 1, row.bit_rate));
    EXPECT_EQ(row.payload_type, c.pltype);
    ASSERT_EQ(0, m.acm()->RegisterSendCodec(c));
    m.Feed(pcm, 8000, 1, 500);

    HvxcEncInst* box = nullptr;
    ASSERT_EQ(0, TavixRtcHvxc_CreateEncoder(&box));
    ASSERT_EQ(0, TavixRtcHvxc_EncoderInit(box, row.bit_rate));
    // The adapter runs delay mode 1 at a fixed rate: the same encoder by hand.
    std::unique_ptr<HvxcEncoder> ref(new HvxcEncoder);
    ASSERT_EQ(0, HvxcEncoderInit(ref.get(), 1, 0, row.bit_rate == 4000));

    const size_t frames = pcm.size() / 160;
    ASSERT_EQ(frames, m.transport().frames.size()) << row.bit_rate;
    int voiced = 0;
    for (size_t i = 0; i < frames; ++i) {
      const SentFrame& f = m.transport().frames[i];
      EXPECT_EQ(row.payload_type, f.payload_type);
      EXPECT_EQ(500u + 160u * i, f.timestamp);
      uint8_t bare[16];
      ASSERT_EQ(row.bytes, TavixRtcHvxc_Encode(box, &pcm[i * 160], 160, sizeof(bare), bare));
      ASSERT_EQ(std::vector<uint8_t>(bare, bare + row.bytes), f.payload) << row.bit_rate << " frame " << i;

      HvxcFrameParams want, got;
      ASSERT_EQ(0, IPC_HVXCEncParFrm(ref.get(), &pcm[i * 160], &want));
      IPC_UnPackBit2Prm(f.payload.data(), row.bit_rate == 4000 ? 1 : 0, &got);
      ASSERT_EQ(want.vuv, got.vuv) << i;
      for (int k : {0, 2, 3, 4}) ASSERT_EQ(want.lsp[k], got.lsp[k]) << i;
      if (want.vuv) {
        ++voiced;
        for (int k = 0; k < (row.bit_rate == 4000 ? 7 : 3); ++k) ASSERT_EQ(want.harm[k], got.harm[k]) << i;
      } else {
        for (int k = 0; k < (row.bit_rate == 4000 ? 12 : 4); ++k) ASSERT_EQ(want.exc[k], got.exc[k]) << i;
      }
    }
    printf("VORT %d: %zu payloads of %d bytes, %d voiced\n", row.payload_type, frames, row.bytes, voiced);
    EXPECT_GT(voiced, 0);
    TavixRtcHvxc_FreeEncoder(box);
  }
}

// Through the table's own entries, as the module calls them.
TEST_F(HvxcRows, ShortByteLimitWritesNothing) {
  const acm2::AcmSpeechEncoderAdapters* a = acm2::GetAcmSpeechEncoderAdapters();
  ASSERT_TRUE(a && a->hvxc_create_encoder && a->hvxc_encoder_init && a->hvxc_encode && a->hvxc_free_encoder);
  void* handle = nullptr;
  ASSERT_EQ(0, a->hvxc_create_encoder(&handle));
  ASSERT_EQ(0, a->hvxc_encoder_init(handle, 4000));
  std::vector<int16_t> x(160, 1000);
  uint8_t out[16];
  std::memset(out, 0xA5, sizeof(out));
  EXPECT_EQ(-1, a->hvxc_encode(handle, x.data(), 160, 9, out));
  for (uint8_t b : out) EXPECT_EQ(0xA5, b);
  EXPECT_EQ(10, a->hvxc_encode(handle, x.data(), 160, 10, out));
  EXPECT_EQ(0, a->hvxc_free_encoder(handle));
}

TEST_F(HvxcRows, RegisterAndReleaseCycles) {
  const std::vector<int16_t> pcm(1600, 300);
  SendModule m;
  for (int cycle = 0; cycle < 100; ++cycle) {
    const VortRow& row = kVortRows[cycle % 2];
    ASSERT_EQ(0, m.Register("VORT", 8000, 1, -1, -1, row.bit_rate)) << cycle;
    m.Feed(pcm, 8000, 1, 0);
    // Another codec releases the HVXC encoder.
    ASSERT_EQ(0, m.Register("L16", 8000, 1)) << cycle;
  }
  size_t vort = 0;
  for (const SentFrame& f : m.transport().frames) vort += f.payload_type == 84 || f.payload_type == 87;
  EXPECT_EQ(100u * 10u, vort);
}

TEST_F(HvxcRows, ResetRestoresTheBuiltInTable) {
  acm2::SetAcmSpeechEncoderAdapters(nullptr);
  SendModule off;
  EXPECT_NE(0, off.Register("VORT", 8000, 1, -1, -1, 2000));
  acm2::ResetAcmSpeechEncoderAdapters();
  EXPECT_EQ(acm2::DefaultAcmSpeechEncoderAdapters(), acm2::GetAcmSpeechEncoderAdapters());
  SendModule on;
  EXPECT_EQ(0, on.Register("VORT", 8000, 1, -1, -1, 2000));
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
