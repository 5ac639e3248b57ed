// The split band, its codec interface and adapter: the fixed values of the
// high band's quantisers and tables, the packer, the parameter table, the
// payload layout against the bare core, and speech through both
// configurations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/zube_adapter.h"
#include "speech_codecs/zube/zube_codec.h"
#include "speech_codecs/zube/zube_splitband.h"
#include "tests/support/test_data.h"

namespace {

// Reads the 48 kHz test recording and resamples it in 10 ms steps, 480 samples in and rate / 100
// out, with one resampler state carried across all blocks. A tail shorter than 480 samples is
// dropped. The result is empty when the recording is absent or unreadable, and the tests that call
// this then skip, so an empty vector must keep meaning "no speech".
std::vector<int16_t> Speech(int rate) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_48k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  ZUBE_resampler_state_struct rs;
  ZUBE_resampler_init(&rs, 48000, rate);
  std::vector<int16_t> out;
  const int in10 = 480, out10 = rate / 100;
  // One element more than a block's output. Only the first out10 are kept, so at 32000 that is 320
  // of 321.
  std::vector<int16_t> block(out10 + 1);
  for (size_t i = 0; i + in10 <= wav.samples.size(); i += in10) {
    ZUBE_resampler(&rs, block.data(), &wav.samples[i], in10);
    out.insert(out.end(), block.begin(), block.begin() + out10);
  }
  return out;
}

// The two checks cover each other: a change to one tap breaks the symmetry, while the same change
// to a mirrored pair keeps the symmetry but moves the sum by twice the amount.
TEST(ZubeSplitBandTest, PrototypeIsSymmetricWithItsSum) {
  int sum = 0;
  for (int k = 0; k < SPSK_QMF_TAPS; k++) {
    EXPECT_EQ(h0[k], h0[SPSK_QMF_TAPS - 1 - k]) << k;
    sum += h0[k];
  }
  EXPECT_EQ(65534, sum);
}

// A row's position is part of the coded index, because the low 8 bits of an LSP index select the
// row here. Reordering rows would change what existing payloads decode to, so rows 0, 1 and 255
// are pinned by value. The loop over all 256 rows then checks the range and that each row rises
// strictly.
TEST(ZubeSplitBandTest, FirstStageCodebookKeepsItsFixedRowsAndOrder) {
  const int32_t r0[8] = {5773, 8765, 14301, 20042, 24103, 26271, 28519, 30521};
  const int32_t r1[8] = {5693, 8328, 12939, 17349, 23791, 26376, 28634, 30611};
  const int32_t r255[8] = {3637, 7277, 10913, 14556, 18203, 21845, 25487, 29124};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(r0[i], highband_lsp_cdbk1_fix[0][i]);
    EXPECT_EQ(r1[i], highband_lsp_cdbk1_fix[1][i]);
    EXPECT_EQ(r255[i], highband_lsp_cdbk1_fix[255][i]);
  }
  for (int c = 0; c < 256; c++) {
    for (int i = 0; i < 8; i++) {
      EXPECT_GE(highband_lsp_cdbk1_fix[c][i], 2874) << c;
      EXPECT_LE(highband_lsp_cdbk1_fix[c][i], 31175) << c;
      if (i > 0) {
        EXPECT_GT(highband_lsp_cdbk1_fix[c][i], highband_lsp_cdbk1_fix[c][i - 1]) << c;
      }
    }
  }
}

TEST(ZubeSplitBandTest, AllZeroHighBandGivesTheFloorGain) {
  // The samples passed on start SPSK_HB_ORDER into the block, so there are valid zeros in front of
  // them to serve as filter history.
  std::vector<int16_t> block(SPSK_HB_ORDER + SPSK_NB_SUBFR * SPSK_MAX_SUBFR, 0);
  int32_t nlsf[SPSK_NB_SUBFR][16];
  for (int j = 0; j < SPSK_NB_SUBFR; j++)
    for (int i = 0; i < 8; i++) nlsf[j][i] = highband_lsp_cdbk1_fix[255][i];
  // With silent input the gain must not depend on the subframe length, so both lengths are held to
  // the same expected values. For the first rms, 3277 + 327 = 3604, whose inverse in Q24 is about
  // 4655, and seven times that gives a gain near 32600. A larger rms gives a smaller gain.
  for (int L : {40, 80}) {
    const int32_t rms[SPSK_NB_SUBFR] = {3277, 5000, 12000, 100000};
    int32_t gains[SPSK_NB_SUBFR];
    spsk_highband_gains(block.data() + SPSK_HB_ORDER, L, nlsf, rms, gains);
    for (int j = 0; j < SPSK_NB_SUBFR; j++) {
      // E = 0, Em = 41, r = 6.
      EXPECT_EQ(7 * SKP_INVERSE32_varQ(rms[j] + 327, 24), gains[j]) << L << " " << j;
    }
  }
}

TEST(ZubeSplitBandTest, LspIndexSplitsIntoItsStages) {
  int32_t lsp[8];
  // An index has 12 bits: the low 8 choose the first-stage row and the next 4 the second-stage
  // row. 4095 is 255 + 15 * 256, the last row of both, and the decoded vector is the plain sum of
  // the two rows.
  lsp_unquant_highband_fix(lsp, 4095, 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(highband_lsp_cdbk1_fix[255][i] + highband_lsp_cdbk2_fix[15][i], lsp[i]);
  // A codeword of the first stage plus one of the second quantises to itself.
  for (int index : {0, 1, 255 | (14 << 8), 17 | (3 << 8)}) {
    int32_t q[8];
    lsp_unquant_highband_fix(q, index, 8);
    // The quantiser gets a copy, since it takes its vector through a writable pointer. The check
    // is that the index it returns decodes to exactly the vector it leaves there. Index 17 | (3 <<
    // 8) = 785, for example, stands for row 17 plus row 3.
    int32_t again[8];
    memcpy(again, q, sizeof(q));
    const int got = lsp_quant_highband_fix(again, 8);
    int32_t back[8];
    lsp_unquant_highband_fix(back, got, 8);
    for (int i = 0; i < 8; i++) EXPECT_EQ(back[i], again[i]) << index;
  }
}

TEST(ZubeSplitBandTest, EqualDistancesPickTheLowerIndex) {
  // Two codewords at the same distance on either side of the target.
  const int32_t cb[3][8] = {{100, 200, 300, 400, 500, 600, 700, 800},
                            {300, 200, 300, 400, 500, 600, 700, 800},
                            {100, 200, 300, 400, 500, 600, 700, 800}};
  const int32_t w[8] = {64, 64, 64, 64, 64, 64, 64, 64};
  // Only the first element differs from the rows: 200 is 100 away from both 100 and 300. Rows 0
  // and 2 are identical, so a search that replaced its best on "less or equal" would return 2
  // instead of 0.
  int32_t t[8] = {200, 200, 300, 400, 500, 600, 700, 800};
  EXPECT_EQ(0, lsp_weight_quant_fix(t, w, &cb[0][0], 3, 8));
  // The search also overwrites the target with the chosen row, so t[0] goes from 200 to 100. A
  // caller that still needs the unquantised vector must keep its own copy.
  EXPECT_EQ(100, t[0]);
  // Gains halfway between two codewords.
  const int32_t gcb[3] = {1000, 3000, 1000};
  // 2000 is 1000 away from all three entries, so again the first must win, and g is replaced by
  // the entry chosen.
  int32_t g = 2000;
  EXPECT_EQ(0, gain_quant_highband_fix(&g, gcb, 3));
  EXPECT_EQ(1000, g);
  // Large differences do not wrap into a near match.
  const int32_t far[2][8] = {{32000, 32000, 32000, 32000, 32000, 32000, 32000, 32000},
                             {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}};
  // Eight squared differences of 32000 already add up to about 8.2e9, more than 32 bits hold,
  // before the largest weight is applied. Row 1 is nearer to zero and must win, which requires the
  // distance to be accumulated in a wider type.
  const int32_t wmax[8] = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
  int32_t t3[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(1, lsp_weight_quant_fix(t3, wmax, &far[0][0], 2, 8));
}

TEST(ZubeSplitBandTest, QmfSynthesisSaturatesInsteadOfWrapping) {
  // Full-scale low and high bands of opposite signs drive the sums past 32
  // bits; the output must clamp, not flip sign.
  std::vector<int16_t> low(160, 32767), high(160, -32767), y(320);
  int16_t ml[64] = {0}, mh[64] = {0};
  // The filter memories are filled with the same levels as the inputs. From zeroed memories the
  // output would have to build up first, but the check below expects full scale from sample 0.
  for (int i = 0; i < 32; i++) {
    ml[i] = 32767;
    mh[i] = -32767;
  }
  qmf_synth(low.data(), high.data(), h0, y.data(), 320, 64, ml, mh);
  // The bands have opposite signs, and the even-numbered outputs are the ones expected to clamp,
  // so only those are checked.
  for (int i = 0; i < 320; i += 2) EXPECT_EQ(32767, y[i]) << i;
}

TEST(ZubeBitsTest, RoundTripsTerminatorAndOverflow) {
  ZUBE_Bits b;
  ASSERT_EQ(0, ZUBE_bits_init(&b));
  // The fixed seed makes every run pack the same fields.
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, int>> fields;
  for (int i = 0; i < 300; i++) {
    // rng() % 32 gives 0 to 31, so widths run from 1 to 32. Width 32 needs its own mask below,
    // because shifting a 32-bit value by 32 is undefined.
    const int n = 1 + static_cast<int>(rng() % 32);
    const uint32_t v = static_cast<uint32_t>(rng()) & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1));
    fields.push_back({v, n});
    ZUBE_bits_pack(&b, static_cast<int32_t>(v), n);
  }
  // Widths outside 1..32 pack nothing.
  const int32_t held = b.nbBits;
  ZUBE_bits_pack(&b, 5, 0);
  ZUBE_bits_pack(&b, 5, 33);
  EXPECT_EQ(held, b.nbBits);
  std::vector<uint8_t> out(2000);
  const int bytes = ZUBE_bits_write(&b, out.data(), 2000);
  // The byte count is the bit count rounded up: 13 bits take 2 bytes.
  EXPECT_EQ((held + 7) / 8, bytes);
  EXPECT_EQ(held, b.nbBits);  // write leaves the position
  if (held % 8) {
    // The terminator: a 0 bit, then 1 bits to the byte's end.
    const int used = held % 8;
    // With 13 bits held, used is 5: the top five bits of the last byte are data, the next is 0 and
    // the last two are 1, so the byte ends in 011.
    const uint8_t last = out[bytes - 1];
    EXPECT_EQ(0, (last >> (7 - used)) & 1);
    for (int k = used + 1; k < 8; k++) EXPECT_EQ(1, (last >> (7 - k)) & 1);
  }
  ZUBE_Bits r;
  ASSERT_EQ(0, ZUBE_bits_init(&r));
  memcpy(r.chars, out.data(), bytes);
  // The reader is given the exact bit count by hand, since the whole bytes copied in also contain
  // the terminator, which is not data.
  r.nbBits = held;
  for (const auto& f : fields) ASSERT_EQ(f.first, ZUBE_bits_unpack_unsigned(&r, f.second));
  EXPECT_EQ(0, r.overflow);
  EXPECT_EQ(0u, ZUBE_bits_unpack_unsigned(&r, 33));
  // By now all the held bits have been read, so 8 more run past the end: the read yields 0 and
  // sets the overflow flag, which was still clear after the last real field.
  EXPECT_EQ(0u, ZUBE_bits_unpack_unsigned(&r, 8));
  EXPECT_EQ(1, r.overflow);
  ZUBE_bits_destroy(&b);
  ZUBE_bits_destroy(&r);
}

TEST(ZubeCodecTest, ParameterTable) {
  ZUBE_EncoderConfig c = {3, 18000, 32000, 0};
  ZUBE_EncoderInstance* e = ZUBE_Encoder_Init(&c);
  ASSERT_TRUE(e);
  EXPECT_EQ(16000, e->control.API_sampleRate);
  // The core gets the total rate less the high band's share: 4 bytes per 20 ms frame are 32 * 50 =
  // 1600 bit/s, and 18000 - 1600 = 16400. Its sampling rate is half the outer 32000, as it codes
  // only the low band.
  EXPECT_EQ(16400, e->control.bitRate);
  EXPECT_EQ(2, e->control.complexity);
  // 640 samples are 20 ms at 32000. The split leaves 320 per band, or four subframes of 80.
  EXPECT_EQ(640, e->split.frame_length);
  EXPECT_EQ(80, e->split.subfr_length);
  EXPECT_EQ(0, ZUBE_Encoder_SetPar(e, 1, 48000));
  EXPECT_EQ(0, ZUBE_Encoder_SetPar(e, 2, 0));
  // Half of the 48000 set two calls earlier, so these settings build on each other and the order
  // of the calls matters.
  EXPECT_EQ(24000, e->control.maxInternalSampleRate);
  EXPECT_EQ(0, ZUBE_Encoder_SetPar(e, 1, 8000));
  EXPECT_EQ(0, ZUBE_Encoder_SetPar(e, 3, 20));
  // 20 ms at the 8000 set just before is 160 samples.
  EXPECT_EQ(160, e->control.packetSize);
  // A negative rate is accepted and stored as 0, unlike the calls below, which are refused with
  // -1.
  EXPECT_EQ(0, ZUBE_Encoder_SetPar(e, 8, -5));
  EXPECT_EQ(0, e->control.bitRate);
  EXPECT_EQ(-1, ZUBE_Encoder_SetPar(e, 0, 1));
  EXPECT_EQ(-1, ZUBE_Encoder_SetPar(e, 15, 1));
  EXPECT_EQ(-1, ZUBE_Encoder_SetPar(nullptr, 6, 1));
  EXPECT_EQ(-1, ZUBE_Encoder_SetPar(e, 12, 1280));  // the frame layout stays
  EXPECT_EQ(0, ZUBE_Encoder_Uninit(e));
  c.mode = 4;
  EXPECT_EQ(nullptr, ZUBE_Encoder_Init(&c));
  ZUBE_DecoderConfig dc = {0, 16000};
  ZUBE_DecoderInstance* d = ZUBE_Decoder_Init(&dc);
  ASSERT_TRUE(d);
  // The decoder's core also runs at half the outer rate.
  EXPECT_EQ(8000, d->control.API_sampleRate);
  EXPECT_EQ(-1, ZUBE_Decoder_SetPar(d, 8, 1));
  EXPECT_EQ(-1, ZUBE_Decoder_SetPar(d, 0, 1));
  EXPECT_EQ(0, ZUBE_Decoder_SetPar(d, 2, 1));
  EXPECT_EQ(0, ZUBE_Decoder_Uninit(d));
  // A decoder at rate 0 gives frames of no samples.
  dc.sample_rate = 0;
  d = ZUBE_Decoder_Init(&dc);
  ASSERT_TRUE(d);
  int16_t out[640];
  // Starting from 99 shows that the decoder really writes the count 0.
  int16_t n = 99;
  const uint8_t p[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, ZUBE_Decoder_Decode(d, out, &n, p, 8, 0));
  EXPECT_EQ(0, n);
  ZUBE_Decoder_Uninit(d);
}

TEST(ZubeAdapterTest, VersionAndShortPayloads) {
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  // The version text is six characters plus its terminating zero, so 7 bytes are the least that
  // will do. With 6 the call fails and the buffer keeps its 'x'.
  EXPECT_EQ(-1, TavixRtcZube_Version(buf, 6));
  EXPECT_EQ('x', buf[0]);
  EXPECT_EQ(0, TavixRtcZube_Version(buf, 7));
  EXPECT_STREQ("1.0.0\n", buf);
  for (int rate : {16000, 32000}) {
    ZUBE_decinst_t* d = nullptr;
    ASSERT_EQ(0, TavixRtcZube_CreateDecoder(&d, rate));
    std::vector<int16_t> out(1000, 7);
    int16_t type = 5;
    const uint8_t p[1300] = {0x55, 0x66, 0x77, 0x88, 0x99};
    // An empty payload yields no samples and leaves the output alone, yet still resets the type
    // from 5 to 0.
    EXPECT_EQ(0, TavixRtcZube_Decode(d, p, 0, out.data(), &type));
    EXPECT_EQ(0, type);
    EXPECT_EQ(7, out[0]);
    // One to four bytes cannot hold a core packet plus the 4 high-band bytes, but the caller still
    // gets a full 20 ms frame: 320 samples at 16000, 640 at 32000.
    for (int len = 1; len <= 4; len++) EXPECT_EQ(rate / 50, TavixRtcZube_Decode(d, p, len, out.data(), &type));
    EXPECT_EQ(rate / 50, TavixRtcZube_Decode(d, p, 5, out.data(), &type));
    // 1254 is the largest accepted length: a 1250-byte core packet, the buffer size the bare core
    // gets in the next test, plus 4.
    EXPECT_EQ(rate / 50, TavixRtcZube_Decode(d, p, 1254, out.data(), &type));
    // Longer than any payload of ours: refused, nothing written.
    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(-1, TavixRtcZube_Decode(d, p, 1255, out.data(), &type));
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(0, TavixRtcZube_FreeDecoder(d));
  }
  ZUBE_encinst_t* e = nullptr;
  EXPECT_EQ(-1, TavixRtcZube_CreateEncoder(&e, 44100, 18000, 0));
  EXPECT_EQ(nullptr, e);
}

// The payload is the bare core's packet of the same low band, then 4 bytes.
TEST(ZubeAdapterTest, PayloadIsTheCorePacketAndFourBytes) {
  const std::vector<int16_t> speech = Speech(32000);
  if (speech.empty()) GTEST_SKIP() << "no speech";
  ZUBE_encinst_t* e = nullptr;
  ASSERT_EQ(0, TavixRtcZube_CreateEncoder(&e, 32000, 18000, 0));
  ASSERT_EQ(0, TavixRtcZube_EncoderInit(e, 0));
  // The same core alone, fed the same split.
  ZUBE_SDK_EncControl ctrl;
  void* core = spsk_encoder_init(&ctrl);
  ASSERT_TRUE(core);
  // Assigned after spsk_encoder_init has been given ctrl, so nothing it may have written there
  // remains. The rate is the adapter's 18000 less the 1600 bit/s of the high band. The core must
  // be set up exactly as inside the adapter, or the packets stop matching byte for byte.
  ctrl = {16000, 16000, 320, 16400, 0, 2, 1, 0, 0};
  // Carries the band split's history from frame to frame, so it must live outside the loop.
  // Clearing it per frame would change the low band, and with it the core's packets.
  int16_t mem[64] = {0};
  int frames = 0;
  for (size_t i = 0; i + 640 <= speech.size() && frames < 150; i += 640, frames++) {
    uint8_t payload[1280];
    int16_t refresh = 0;
    const int n = TavixRtcZube_Encode(e, &speech[i], 640, 0, payload, &refresh);
    int16_t work[640];
    qmf_decomp(&speech[i], h0, work, work + 320, 640, 64, mem);
    uint8_t bare[1250];
    // nb goes in as the buffer's capacity and comes back as the packet length, so it has to be set
    // again for each frame.
    int16_t nb = 1250, r2 = 0;
    ASSERT_EQ(0, ZUBE_SDK_Encode(core, &ctrl, work, 320, bare, &nb, &r2));
    // When the core produces nothing, the adapter must return 0 as well, not a lone 4 high-band
    // bytes.
    ASSERT_EQ(nb > 0 ? nb + 4 : 0, n) << frames;
    ASSERT_EQ(0, memcmp(bare, payload, nb)) << frames;
  }
  spsk_EncState_Uninit(core);
  TavixRtcZube_FreeEncoder(e);
}

// Sums the windowed power of the bins from f0 up to, but not including, f1. Blocks of rate / 50
// samples put the bins 50 Hz apart, so 300 to 4000 Hz covers bins 6 to 79. The result is a total
// and not a mean, so it grows with the signal's length: compare only signals of about equal
// duration.
double BandEnergyDb(const std::vector<int16_t>& x, int rate, double f0, double f1) {
  // Goertzel-free: a DFT of 20 ms blocks summed over the band.
  const int n = rate / 50;
  // The tiny start value keeps the logarithm finite: silence gives -90 dB.
  double sum = 1e-9;
  for (size_t s = 0; s + n <= x.size(); s += n) {
    for (int k = static_cast<int>(f0 * n / rate); k < static_cast<int>(f1 * n / rate); k++) {
      double re = 0, im = 0;
      for (int i = 0; i < n; i++) {
        // A Hann window limits leakage, so strong low frequencies do not show up as energy in the
        // weak upper bands.
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
        re += w * x[s + i] * std::cos(2 * M_PI * k * i / n);
        im -= w * x[s + i] * std::sin(2 * M_PI * k * i / n);
      }
      sum += re * re + im * im;
    }
  }
  return 10 * std::log10(sum);
}

// Speech through QELT: the high band carries energy where the source has it
// (8-11 kHz) and none above; the low band follows the source.
TEST(ZubeAdapterTest, QeltSpeechKeepsItsHighBand) {
  std::vector<int16_t> speech = Speech(32000);
  if (speech.empty()) GTEST_SKIP() << "no speech";
  speech.resize(std::min<size_t>(speech.size(), 32000 * 4));
  ZUBE_encinst_t* e = nullptr;
  ZUBE_decinst_t* d = nullptr;
  ASSERT_EQ(0, TavixRtcZube_CreateEncoder(&e, 32000, 24000, 0));
  ASSERT_EQ(0, TavixRtcZube_EncoderInit(e, 0));
  ASSERT_EQ(0, TavixRtcZube_CreateDecoder(&d, 32000));
  std::vector<int16_t> decoded;
  long bytes = 0;
  for (size_t i = 0; i + 640 <= speech.size(); i += 640) {
    uint8_t payload[1280];
    int16_t refresh = 0, type = 0;
    const int n = TavixRtcZube_Encode(e, &speech[i], 640, 0, payload, &refresh);
    ASSERT_GE(n, 0);
    bytes += n;
    int16_t out[640];
    const int m = TavixRtcZube_Decode(d, payload, n, out, &type);
    // A frame for which the encoder returned 0 bytes decodes to no samples, so decoded can end up
    // shorter than speech.
    ASSERT_EQ(n > 0 ? 640 : 0, m);
    decoded.insert(decoded.end(), out, out + m);
  }
  const double seconds = static_cast<double>(speech.size()) / 32000;
  const double rate = bytes * 8 / seconds;
  printf("QELT at 24000: %.0f bit/s\n", rate);
  // The measured rate, high-band bytes included, must lie between 14400 and 31200 bit/s.
  EXPECT_GT(rate, 24000 * 0.6);
  EXPECT_LT(rate, 24000 * 1.3);
  const double src_lo = BandEnergyDb(speech, 32000, 300, 4000), dec_lo = BandEnergyDb(decoded, 32000, 300, 4000);
  const double src_hb = BandEnergyDb(speech, 32000, 8500, 11000), dec_hb = BandEnergyDb(decoded, 32000, 8500, 11000);
  const double dec_top = BandEnergyDb(decoded, 32000, 12000, 16000);
  printf("0.3-4 kHz: %.1f / %.1f dB, 8.5-11 kHz: %.1f / %.1f dB, 12-16 kHz decoded %.1f dB\n", src_lo, dec_lo, src_hb,
         dec_hb, dec_top);
  EXPECT_NEAR(src_lo, dec_lo, 3.0);
  EXPECT_NEAR(src_hb, dec_hb, 10.0);
  EXPECT_LT(dec_top, dec_hb - 15.0);
  TavixRtcZube_FreeEncoder(e);
  TavixRtcZube_FreeDecoder(d);
}

}  // namespace

namespace {

// A payload that would pass the byte limit is refused whole, never cut.
TEST(ZubeCodecTest, EncoderNeverCutsAPayload) {
  const std::vector<int16_t> speech = Speech(32000);
  if (speech.empty()) GTEST_SKIP() << "no speech";
  const ZUBE_EncoderConfig c = {3, 32000, 32000, 0};
  ZUBE_EncoderInstance* a = ZUBE_Encoder_Init(&c);
  // Both encoders get the same input and differ only in the byte limit. Later frames that fit must
  // again have equal lengths, so a refusal must not throw the second encoder out of step with the
  // first.
  ZUBE_EncoderInstance* b = ZUBE_Encoder_Init(&c);
  int refused = 0;
  for (size_t i = 32000; i + 640 <= speech.size() && i < 32000 * 3; i += 640) {
    uint8_t full[1280], small[1280];
    memset(small, 0xEE, sizeof(small));
    int16_t r = 0;
    const int n = ZUBE_Encoder_Encode(a, &speech[i], full, 1280, &r);
    const int m = ZUBE_Encoder_Encode(b, &speech[i], small, 20, &r);
    if (n > 20) {
      EXPECT_EQ(-1, m);
      // The buffer was filled with 0xEE, so an unchanged first byte shows that a refused payload
      // was not started.
      EXPECT_EQ(0xEE, small[0]);
      refused++;
    } else {
      EXPECT_EQ(n, m);
    }
  }
  EXPECT_GT(refused, 10);
  ZUBE_Encoder_Uninit(a);
  ZUBE_Encoder_Uninit(b);
}

// A core packet of two frames (our encoder never makes one) gives its first
// frame and leaves nothing pending: the next payload decodes as itself.
TEST(ZubeCodecTest, MultiFrameCorePacketGivesItsFirstFrame) {
  const std::vector<int16_t> speech = Speech(32000);
  if (speech.empty()) GTEST_SKIP() << "no speech";
  const ZUBE_EncoderConfig c = {3, 24000, 32000, 0};
  ZUBE_EncoderInstance* two = ZUBE_Encoder_Init(&c);
  ZUBE_EncoderInstance* one = ZUBE_Encoder_Init(&c);
  ASSERT_EQ(0, ZUBE_Encoder_SetPar(two, 3, 40));
  std::vector<uint8_t> packet;
  // At 40 ms per packet the encoder returns 0 until it has gathered two 20 ms frames, so the loop
  // feeds it until a packet appears.
  for (size_t i = 32000; i + 640 <= speech.size() && packet.empty(); i += 640) {
    uint8_t p[1280];
    int16_t r = 0;
    const int n = ZUBE_Encoder_Encode(two, &speech[i], p, 1280, &r);
    ASSERT_GE(n, 0);
    packet.assign(p, p + n);
  }
  ASSERT_GT(packet.size(), 5u);
  uint8_t next[1280];
  int16_t r = 0;
  const int n = ZUBE_Encoder_Encode(one, &speech[32000 * 2], next, 1280, &r);
  ASSERT_GT(n, 5);
  const ZUBE_DecoderConfig dc = {0, 32000};
  ZUBE_DecoderInstance* d = ZUBE_Decoder_Init(&dc);
  int16_t out[640], count = 0;
  ASSERT_EQ(0, ZUBE_Decoder_Decode(d, out, &count, packet.data(), static_cast<int>(packet.size()), 0));
  EXPECT_EQ(640, count);
  EXPECT_EQ(0, static_cast<ZUBE_decoder_state*>(d->core)->moreInternalDecoderFrames);
  ASSERT_EQ(0, ZUBE_Decoder_Decode(d, out, &count, next, n, 0));
  EXPECT_EQ(640, count);
  // The count is 1 only if the second payload was decoded from its own start. A frame left over
  // from the first packet would have been played in its place.
  EXPECT_EQ(1, static_cast<ZUBE_decoder_state*>(d->core)->nFramesDecoded);
  ZUBE_Decoder_Uninit(d);
  ZUBE_Encoder_Uninit(two);
  ZUBE_Encoder_Uninit(one);
}

// Long losses: the concealed high band halves per lost frame and is silent
// from the sixth, where the repeated excitation would otherwise buzz.
TEST(ZubeCodecTest, ConcealedHighBandFadesOut) {
  const std::vector<int16_t> speech = Speech(32000);
  if (speech.empty()) GTEST_SKIP() << "no speech";
  const ZUBE_EncoderConfig c = {3, 24000, 32000, 0};
  ZUBE_EncoderInstance* e = ZUBE_Encoder_Init(&c);
  const ZUBE_DecoderConfig dc = {0, 32000};
  ZUBE_DecoderInstance* d = ZUBE_Decoder_Init(&dc);
  int16_t out[640], count = 0;
  for (size_t i = 32000; i < 32000 + 640 * 30; i += 640) {
    uint8_t p[1280];
    int16_t r = 0;
    const int n = ZUBE_Encoder_Encode(e, &speech[i], p, 1280, &r);
    if (n > 0) {
      ASSERT_EQ(0, ZUBE_Decoder_Decode(d, out, &count, p, n, 0));
    }
  }
  const int32_t saved = static_cast<ZUBE_decoder_state*>(d->core)->sHB.saved_gain;
  // Five halvings of a gain above 64 still leave more than 2, so silence from the sixth loss is a
  // real cut-off and not a small gain running out.
  ASSERT_GT(saved, 64);
  const uint8_t lost[1] = {0};
  for (int k = 1; k <= 8; k++) {
    // The last argument marks the frame as lost. The single byte is just a placeholder payload.
    ASSERT_EQ(0, ZUBE_Decoder_Decode(d, out, &count, lost, 1, 1));
    EXPECT_EQ(k, d->split.lost_frames);
  }
  // The saved gain is kept for the frame that ends the loss.
  EXPECT_EQ(saved, static_cast<ZUBE_decoder_state*>(d->core)->sHB.saved_gain);
  // From the sixth lost frame on, the high band's synthesis runs without
  // excitation: four frames later only rounding residue is left.
  for (int k = 0; k < 4; k++) ASSERT_EQ(0, ZUBE_Decoder_Decode(d, out, &count, lost, 1, 1));
  int peak = 0;
  // Twelve frames in a row have been lost by this point. The limit is a small peak and not zero,
  // since rounding in a recursive fixed-point filter can keep tiny values circulating.
  for (int i = 0; i < 16; i++) peak = std::max(peak, std::abs(static_cast<ZUBE_decoder_state*>(d->core)->sHB.synth_mem[i]));
  EXPECT_LE(peak, 16);
  ZUBE_Decoder_Uninit(d);
  ZUBE_Encoder_Uninit(e);
}

}  // namespace
