// The fixed-point decoder frame on the floating-point encoder's payloads of
// real speech: every packet decodes, the byte counts equal the payload
// lengths, and the spectral distance stays near the floating-point
// decoder's (the fixed codec's piecewise-linear LAR map and 16-bit
// arithmetic differ slightly); and the decoder's own pins.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_decoder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_fuzz_driver.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_test_speech.h"
#include "speech_codecs/tests/speech_signal.h"

namespace {

using isacfix_test::BestDelay;
using isacfix_test::Speech16k;

// Drives one fixed-point decoder core from three kinds of payload: live float-encoder output,
// stored reference packets, and packets composed field by field with the codec's own coders. The
// calls follow one order throughout: initialise the core once per stream, reset its reader over
// each payload's bytes, then decode, which returns the bytes consumed and sets the sample count.
// The core keeps state between payloads, so those of one stream must go in sequence. Comparing the
// returned count with the payload length shows that the decoder read the whole packet and no more.
TEST(IsacfixDecoder, FloatEncoderPayloadsDecodeAlike) {
  for (const char* name : {"en_female_16k.wav", "de_male_16k.wav"}) {
    const std::vector<int16_t> x = Speech16k(name, 6);
    if (x.empty()) GTEST_SKIP() << "no test speech";
    for (int instantaneous : {1, 0}) {
      for (double bottleneck : {16000.0, 24000.0, 32000.0}) {
        // Each setting gets fresh codecs, so no filter or concealment state from one rate or frame
        // length reaches the next.
        auto enc = std::make_unique<IsacLbEncoder>();
        auto fdec = std::make_unique<IsacLbDecoder>();
        auto xdec = std::make_unique<IsacfixDecoderCore>();
        TavixRtcIsac_InitEncoderLb(enc.get(), instantaneous);
        enc->bottleneck = bottleneck;
        TavixRtcIsac_InitDecoderLb(fdec.get());
        TavixRtcIsacfix_InitDecoderCore(xdec.get());
        std::vector<int16_t> yf, yx;
        int packets = 0;
        // The encoder takes 160 samples, 10 ms at 16 kHz, per call and returns 0 until a frame is
        // complete. A tail shorter than 160 samples is dropped.
        for (size_t c = 0; c + 160 <= x.size(); c += 160) {
          float in[160];
          for (int k = 0; k < 160; ++k) in[k] = x[c + k];
          const int n = TavixRtcIsac_EncodeLb(in, enc.get(), 1, 0);
          ASSERT_GE(n, 0);
          if (n == 0) continue;
          ++packets;
          std::vector<uint8_t> payload(enc->stream.stream, enc->stream.stream + n);
          TavixRtcIsac_CopyPayload(&fdec->stream, payload.data(), payload.size());
          float fout[960];
          int16_t fs = 0;
          ASSERT_EQ(n, TavixRtcIsac_DecodeLb(fout, fdec.get(), &fs, 0));
          for (int k = 0; k < fs; ++k) {
            // The float decoder can overshoot the 16-bit range, so the value is limited before
            // rounding and the cast: 40000.3 becomes 32767 instead of wrapping to a negative
            // sample.
            yf.push_back(static_cast<int16_t>(std::lrint(std::max(-32768.0f, std::min(32767.0f, fout[k])))));
          }
          TavixRtcIsacfix_ResetReader(&xdec->reader, payload.data(), n);
          int16_t xout[960];
          int16_t xs = 0;
          ASSERT_EQ(n, TavixRtcIsacfix_DecodeImpl(xout, xdec.get(), &xs)) << packets;
          // Equal sample counts keep the two output streams aligned, which both the shared delay
          // and the sample-by-sample SNR below depend on.
          ASSERT_EQ(fs, xs);
          yx.insert(yx.end(), xout, xout + xs);
        }
        // The delay is measured on the float output only and reused for the fixed one. A fixed
        // decoder that shifted its signal would therefore show a larger distance instead of having
        // the shift compensated.
        const int delay = BestDelay(x, yf, 800);
        const double lsd_float = speech_test::ActiveLsd(x, yf, delay, 320);
        const double lsd_fixed = speech_test::ActiveLsd(x, yx, delay, 320);
        double s = 0, e = 0;
        // Sums signal and error energy over the length both outputs share. The SNR is only
        // printed; the small term added to the error keeps the ratio finite when the outputs are
        // identical.
        for (size_t k = 0; k < yf.size() && k < yx.size(); ++k) {
          s += double(yf[k]) * yf[k];
          e += (double(yf[k]) - yx[k]) * (double(yf[k]) - yx[k]);
        }
        std::printf("%s %s ms at %.0f: %d packets, LSD float %.2f fixed %.2f dB (ratio %.2f), "
                    "SNR fixed vs float %.1f dB\n",
                    name, instantaneous ? "30" : "60", bottleneck, packets, lsd_float, lsd_fixed,
                    lsd_fixed / lsd_float, 10 * std::log10(s / (e + 1e-9)));
        // The limit is relative to the float decoder on the same payloads: where that measures 4.0
        // dB, the fixed one may reach 5.0 dB.
        EXPECT_LE(lsd_fixed, 1.25 * lsd_float);
      }
    }
  }
}

// Whole decoder frames, one decoder over a sequence of payloads, bit for bit
// with the reference.
TEST(IsacfixDecoderGolden, FramesMatchTheReference) {
  using namespace isacfix_golden;
  // The decoder lives outside the loop, so a wrong state after one packet can also make later
  // packets fail; look at the first failing index first.
  IsacfixDecoderCore d;
  TavixRtcIsacfix_InitDecoderCore(&d);
  int at = 0;
  for (int k = 0; k < kDecPackets; ++k) {
    // The offsets table has one entry more than there are packets: entry k + 1 is the end of
    // packet k, so the difference is its length.
    const int start = kDecPayloadStart[k];
    TavixRtcIsacfix_ResetReader(&d.reader, kDecPayloads + start, kDecPayloadStart[k + 1] - start);
    int16_t out[960];
    int16_t samples = 0;
    EXPECT_EQ(kDecCounts[k], TavixRtcIsacfix_DecodeImpl(out, &d, &samples)) << k;
    // This check has to stop the test, because the count sets the length of the comparison below
    // and moves the position in the reference output.
    ASSERT_EQ(kDecSamples[k], samples) << k;
    EXPECT_EQ(std::vector<int16_t>(kDecOut + at, kDecOut + at + samples), std::vector<int16_t>(out, out + samples))
        << k;
    at += samples;
  }
}

// The first payload after initialisation fades in over 80 lower-band values;
// a 60 ms payload writes both halves; lags under 3000 are stored doubled.
TEST(IsacfixDecoder, FirstPayloadAndStoredConcealmentFields) {
  const std::vector<uint8_t> p = isacfix_fuzz::FieldPacket(11, true);
  IsacfixDecoderCore d;
  TavixRtcIsacfix_InitDecoderCore(&d);
  // The value is 1 straight after initialisation and 3 after the decode, so the two checks
  // together show that decoding the payload changed it.
  EXPECT_EQ(1, d.plc.used);
  TavixRtcIsacfix_ResetReader(&d.reader, p.data(), static_cast<int32_t>(p.size()));
  int16_t out[960];
  int16_t samples = 0;
  const int n = TavixRtcIsacfix_DecodeImpl(out, &d, &samples);
  ASSERT_GT(n, 0);
  EXPECT_EQ(960, samples);
  EXPECT_EQ(3, d.plc.used);
  EXPECT_EQ(32767, d.plc.periodic_decay);
  // The stored lag rule: doubled under 3000 (Q7).
  EXPECT_TRUE(d.plc.last_pitch_lag >= 3000);
  // Counts nonzero samples, not energy. Samples 480 to 959 come from the second 30 ms half, which
  // would leave too few if only the first half were written.
  int energy_second = 0;
  for (int k = 480; k < 960; ++k) energy_second += out[k] != 0;
  EXPECT_GT(energy_second, 100);
}

}  // namespace

namespace {

// The last lag is kept for the concealment doubled below 3000 (Q7): a
// payload whose fourth lag is 2999 leaves 5998, one of 3000 leaves 3000.
TEST(IsacfixDecoder, ShortLastLagIsStoredDoubled) {
  for (int want : {2999, 3000}) {
    // A gain index, class and lag indices that reconstruct to `want`.
    int gain_index = -1, lag_class = -1;
    int16_t index[4] = {0, 0, 0, 0};
    // Tries gain entries and lag indices until the fourth lag equals the wanted value. `lag_class`
    // doubles as the found flag: once it is set, the conditions of all four loops fail and the
    // first match is kept.
    for (int g = 0; g < 144 && lag_class < 0; ++g) {
      const int16_t gains[4] = {TavixRtcIsacfix_kPitchGain1[g], TavixRtcIsacfix_kPitchGain2[g],
                                TavixRtcIsacfix_kPitchGain3[g], TavixRtcIsacfix_kPitchGain4[g]};
      // The lag class follows from the gains, so a lag can't be chosen alone; the gain index found
      // here must go into the packet with it.
      const int c = TavixRtcIsacfix_PitchLagClass(gains);
      // Largest index per class and lag, inclusive, as the loops use <=. The third column is 0 in
      // each class, so that index stays 0 and needs no loop. Class 0 gives 121 * 19 * 9 = 20691
      // combinations.
      const int16_t widths[3][4] = {{120, 18, 0, 8}, {240, 34, 0, 18}, {472, 66, 0, 33}};
      for (int16_t i0 = 0; i0 <= widths[c][0] && lag_class < 0; ++i0) {
        for (int16_t i1 = 0; i1 <= widths[c][1] && lag_class < 0; ++i1) {
          for (int16_t i3 = 0; i3 <= widths[c][3] && lag_class < 0; ++i3) {
            const int16_t idx[4] = {i0, i1, 0, i3};
            int16_t lags[4];
            TavixRtcIsacfix_ReconstructPitchLag(c, idx, lags);
            if (lags[3] == want) {
              gain_index = g;
              lag_class = c;
              std::memcpy(index, idx, sizeof(idx));
            }
          }
        }
      }
    }
    ASSERT_GE(lag_class, 0) << want;
    const int32_t sum = TavixRtcIsacfix_kPitchGain1[gain_index] + TavixRtcIsacfix_kPitchGain2[gain_index] +
                        TavixRtcIsacfix_kPitchGain3[gain_index] + TavixRtcIsacfix_kPitchGain4[gain_index];
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    const int16_t bw = 5;
    // Fields must be written in the order the decoder reads them: frame length, bandwidth index,
    // pitch, LPC, spectrum. Swapping two would make the decoder interpret one field's bits as
    // another.
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeFrameLen(480, &w));
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeReceiveBandwidth(&bw, &w));
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeStoredPitch(static_cast<int16_t>(gain_index), sum, index, &w));
    int32_t lpc_gains[12];
    int16_t lo[72], hi[36], model;
    int32_t size;
    for (int32_t& g : lpc_gains) g = 1 << 18;
    // The first two of each group of 12 coefficients are 8000 and the rest zero, a simple fixed
    // shape, since only the pitch lag matters to this test.
    for (int k = 0; k < 72; ++k) lo[k] = static_cast<int16_t>((k % 12) < 2 ? 8000 : 0);
    for (int16_t& c : hi) c = 0;
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeLpc(lpc_gains, lo, hi, &model, &size, &w, nullptr, nullptr));
    int16_t re[240], im[240];
    for (int k = 0; k < 240; ++k) re[k] = im[k] = static_cast<int16_t>((k * 53) % 900 - 450);
    // The spectrum coder takes the mean of the four pitch gains, hence the sum shifted right by 2.
    // It must match the mean of the gains coded above.
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeSpec(re, im, &w, static_cast<int16_t>(sum >> 2)));
    const int n = TavixRtcIsacfix_EncTerminate(&w);
    std::vector<uint8_t> p(static_cast<size_t>(n));
    TavixRtcIsacfix_WriterBytes(&w, p.data(), n);
    IsacfixDecoderCore d;
    TavixRtcIsacfix_InitDecoderCore(&d);
    TavixRtcIsacfix_ResetReader(&d.reader, p.data(), n);
    int16_t out[960], samples;
    ASSERT_EQ(n, TavixRtcIsacfix_DecodeImpl(out, &d, &samples));
    EXPECT_EQ(want < 3000 ? 2 * want : want, d.plc.last_pitch_lag) << want;
  }
}

}  // namespace
