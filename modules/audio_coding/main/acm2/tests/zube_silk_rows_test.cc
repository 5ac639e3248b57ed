// Rows 12-15 with our own SILK and ZUBE adapters (the default tables): the
// module's payloads are the bare adapters', the redundant SILK tail goes out
// stamped with its own frame's time, the decoder kinds 36-39 decode them, and
// the wideband tails fill single losses through the jitter buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"
#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"
#include "modules/audio_coding/main/acm2/tests/own_speech_rows.h"
#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "speech_codecs/silk/silk_interface.h"
#include "speech_codecs/zube/zube_adapter.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace test {
namespace {

struct Row {
  const char* name;
  int rate;
  int bit_rate;
  int frame;
  NetJitterDecoder kind;
};
const Row kRows[] = {{"SILK", 8000, 8000, 160, kDecoderSilk},
                     {"SILKWB", 16000, 16000, 320, kDecoderSilkWb},
                     {"ZUBE", 16000, 9600, 320, kDecoderZube},
                     {"QELT", 32000, 18000, 640, kDecoderQelt}};

class OwnAdapters : public ::testing::Test {
 protected:
  OwnAdapters() { InstallOwnSpeechAdapters(); }
};

// The bare adapter's payloads of the same frames: SILK's whole payload with
// its primary length, ZUBE's payload.
struct Bare {
  std::vector<uint8_t> bytes;
  int primary;
};
std::vector<Bare> BarePayloads(const Row& row, const std::vector<int16_t>& pcm) {
  std::vector<Bare> out;
  const bool silk = std::string(row.name).rfind("SILK", 0) == 0;
  SILK_encinst_t* s = nullptr;
  ZUBE_encinst_t* z = nullptr;
  if (silk) {
    EXPECT_EQ(0, TavixRtcSilk_CreateEncoder(&s, row.rate, row.bit_rate));
  } else {
    EXPECT_EQ(0, TavixRtcZube_CreateEncoder(&z, row.rate, row.bit_rate, 0));
    EXPECT_EQ(0, TavixRtcZube_EncoderInit(z, 0));
  }
  for (size_t at = 0; at + row.frame <= pcm.size(); at += row.frame) {
    std::vector<uint8_t> b(7680);
    int n;
    uint16_t primary = 0;
    if (silk) {
      n = TavixRtcSilk_Encode(s, &pcm[at], row.frame, 7680, &primary, b.data());
    } else {
      int16_t refresh = 0;
      n = TavixRtcZube_Encode(z, &pcm[at], row.frame, 0, b.data(), &refresh);
      primary = static_cast<uint16_t>(n);
    }
    b.resize(std::max(0, n));
    out.push_back({b, primary});
  }
  if (s) TavixRtcSilk_FreeEncoder(s);
  if (z) TavixRtcZube_FreeEncoder(z);
  return out;
}

TEST_F(OwnAdapters, RowsSendTheBareAdaptersPayloadsAndKindsDecodeThem) {
  for (const Row& row : kRows) {
    const std::vector<int16_t> pcm = Speech(row.rate, 3);
    if (pcm.empty()) GTEST_SKIP() << "no speech";
    SendModule m;
    CodecInst c;
    ASSERT_EQ(0, AudioCodingModule::Codec(row.name, &c, row.rate, 1, row.bit_rate));
    ASSERT_EQ(0, m.acm()->RegisterSendCodec(c)) << row.name;
    m.Feed(pcm, row.rate, 1, 1000);
    const std::vector<Bare> bare = BarePayloads(row, pcm);
    std::unique_ptr<AudioDecoder> dec(AudioDecoder::CreateAudioDecoder(nullptr, row.kind));
    ASSERT_TRUE(dec) << row.name;
    ASSERT_EQ(0, dec->Init());
    size_t sent = 0;
    int tails = 0;
    for (size_t i = 0; i < bare.size(); ++i) {
      if (bare[i].bytes.empty()) continue;
      ASSERT_LT(sent, m.transport().frames.size()) << row.name;
      const SentFrame& f = m.transport().frames[sent++];
      const uint32_t ts = 1000 + static_cast<uint32_t>(i * row.frame);
      EXPECT_EQ(c.pltype, f.payload_type) << row.name << " " << i;
      EXPECT_EQ(ts, f.timestamp) << row.name << " " << i;
      const std::vector<uint8_t> primary(bare[i].bytes.begin(), bare[i].bytes.begin() + bare[i].primary);
      ASSERT_EQ(primary, f.payload) << row.name << " frame " << i;
      if (bare[i].primary < static_cast<int>(bare[i].bytes.size())) {
        // The tail: bit 7 set, stamped one or two frames back.
        ASSERT_LT(sent, m.transport().frames.size());
        const SentFrame& t = m.transport().frames[sent++];
        EXPECT_EQ(c.pltype | 0x80, t.payload_type);
        const uint32_t back = ts - t.timestamp;
        EXPECT_TRUE(back == uint32_t(row.frame) || back == uint32_t(2 * row.frame)) << back;
        EXPECT_EQ(std::vector<uint8_t>(bare[i].bytes.begin() + bare[i].primary, bare[i].bytes.end()), t.payload);
        tails++;
      }
      std::vector<int16_t> out(5760);
      AudioDecoder::SpeechType type;
      EXPECT_EQ(row.frame, dec->Decode(f.payload.data(), f.payload.size(), out.data(), &type)) << row.name;
    }
    EXPECT_EQ(m.transport().frames.size(), sent) << row.name;
    printf("%s: %zu packets, %d tails\n", row.name, sent, tails);
    if (std::string(row.name) == "SILKWB") {
      EXPECT_GT(tails, 0);
    } else {
      EXPECT_EQ(0, tails) << row.name;
    }
    if (row.kind == kDecoderSilk || row.kind == kDecoderSilkWb) {
      std::vector<int16_t> out(5760);
      EXPECT_TRUE(dec->HasDecodePlc());
      EXPECT_EQ(row.frame, dec->DecodePlc(3, out.data()));
    }
  }
}

// The DTX status follows the refresh flag and empty payloads.
TEST_F(OwnAdapters, ZubeDtxLeavesPausesEmpty) {
  std::vector<int16_t> pcm = Speech(16000, 2);
  if (pcm.empty()) GTEST_SKIP() << "no speech";
  pcm.insert(pcm.end(), 16000 * 2, 0);  // two seconds of silence after the speech
  SendModule m;
  CodecInst c;
  ASSERT_EQ(0, AudioCodingModule::Codec("ZUBE", &c, 16000, 1, 9600));
  ASSERT_EQ(0, m.acm()->RegisterSendCodec(c));
  ASSERT_EQ(0, m.acm()->SetVAD(true, true, VADNormal));
  m.Feed(pcm, 16000, 1, 0);
  uint32_t last_speech_ts = 0;
  for (const SentFrame& f : m.transport().frames)
    if (!f.payload.empty()) last_speech_ts = std::max(last_speech_ts, f.timestamp);
  // Within the silence only a refresh frame now and then goes out.
  int in_silence = 0;
  for (const SentFrame& f : m.transport().frames)
    if (f.timestamp >= 16000 * 2 + 3200 && !f.payload.empty()) in_silence++;
  printf("ZUBE DTX: %zu sends, %d in the last 1.8 s of silence\n", m.transport().frames.size(), in_silence);
  EXPECT_LE(in_silence, 5);
  EXPECT_GT(m.transport().frames.size(), 90u);
}

// With the split-band DTX mode, a pause sends empty comfort-noise frames, but the
// frame that ends a long run of them (the refresh, status 2) is a coded frame:
// it leaves with the codec's payload type and the bytes the bare adapter made
// for it, so the far end can decode it. Sent empty it was lost.
TEST_F(OwnAdapters, ZubeDtxRefreshFrameCarriesItsBytes) {
  constexpr int kRate = 16000, kFrame = 320;
  // A second of a voiced buzz with breath, then three seconds of near silence.
  std::vector<int16_t> pcm(kRate * 4, 0);
  std::mt19937 rng(7);
  for (int i = 0; i < kRate * 4; ++i) {
    const double t = double(i) / kRate;
    const double v = i < kRate ? 5000 * std::sin(2 * M_PI * 150 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                     1500 * std::sin(2 * M_PI * 450 * t) + int(rng() % 601) - 300
                               : int(rng() % 5) - 2;
    pcm[i] = static_cast<int16_t>(v);
  }
  // The bare adapter with DTX on: which frames are refreshes and their bytes.
  ZUBE_encinst_t* z = nullptr;
  ASSERT_EQ(0, TavixRtcZube_CreateEncoder(&z, kRate, 9600, 0));
  ASSERT_EQ(0, TavixRtcZube_EncoderInit(z, 1));
  std::vector<std::vector<uint8_t>> refreshes;  // by frame; empty unless a refresh
  int num_refreshes = 0;
  for (int at = 0; at + kFrame <= int(pcm.size()); at += kFrame) {
    std::vector<uint8_t> b(2 * kFrame);
    int16_t refresh = 0;
    const int n = TavixRtcZube_Encode(z, &pcm[at], kFrame, 0, b.data(), &refresh);
    ASSERT_GE(n, 0);
    b.resize(size_t(n));
    if (!refresh) b.clear();
    num_refreshes += refresh ? 1 : 0;
    refreshes.push_back(b);
  }
  TavixRtcZube_FreeEncoder(z);
  ASSERT_GT(num_refreshes, 1) << "no refresh in three seconds of silence";

  SendModule m;
  CodecInst c;
  ASSERT_EQ(0, AudioCodingModule::Codec("ZUBE", &c, kRate, 1, 9600));
  ASSERT_EQ(0, m.acm()->RegisterSendCodec(c));
  ASSERT_EQ(0, m.acm()->SetVAD(true, true, VADNormal));
  ASSERT_EQ(0, m.acm()->SetDtxMode(kDtxModeZube));
  constexpr uint32_t kFirst = 100000;  // past the first second, where frames count as speech
  m.Feed(pcm, kRate, 1, kFirst);
  std::unique_ptr<AudioDecoder> dec(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderZube));
  ASSERT_TRUE(dec);
  int refreshes_sent = 0;
  for (const SentFrame& f : m.transport().frames) {
    const size_t i = (f.timestamp - kFirst) / kFrame;
    ASSERT_LT(i, refreshes.size());
    if (refreshes[i].empty()) continue;
    EXPECT_EQ(c.pltype, f.payload_type) << "refresh frame " << i;
    EXPECT_EQ(refreshes[i], f.payload) << "refresh frame " << i;
    if (!f.payload.empty()) {
      std::vector<int16_t> out(5760);
      AudioDecoder::SpeechType type;
      EXPECT_EQ(kFrame, dec->Decode(f.payload.data(), f.payload.size(), out.data(), &type));
      refreshes_sent++;
    }
  }
  printf("ZUBE DTX: %d refresh frames made, %d sent with their bytes\n", num_refreshes, refreshes_sent);
  EXPECT_EQ(num_refreshes, refreshes_sent);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
