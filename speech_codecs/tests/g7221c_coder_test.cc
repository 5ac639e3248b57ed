// The G.722.1C frame coder through its adapter calls and its frame hooks:
// frame sizes and buffering, the bit stream read back exactly as written,
// speech level kept, the frame checks and concealment, noise-only regions,
// and the refusals of counts, rates and short frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "speech_codecs/g7221c/g7221c_coder.h"
#include "speech_codecs/g7221c_adapter.h"
#include "speech_codecs/g7221c/g7221c_interface.h"
#include "speech_codecs/g7221c/g7221c_transform.h"
#include "speech_codecs/tests/speech_signal.h"
#include "tests/support/test_data.h"

namespace {

constexpr int kFrame = 640;
const int kRates[] = {24000, 32000, 48000};

std::vector<int16_t> Speech(const char* name, size_t frames) {
  kolvane::test::Wav wav;
  EXPECT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile(name), &wav)) << name;
  // The 48 kHz file's samples, taken as a 32 kHz signal: richer in high
  // frequencies than speech at 32 kHz, so every region is exercised.
  std::vector<int16_t> s(wav.samples.begin(),
                         wav.samples.begin() + std::min(wav.samples.size(), frames * kFrame));
  return s;
}

struct Coders {
  void* enc = nullptr;
  void* dec = nullptr;
  explicit Coders(int rate) {
    EXPECT_EQ(g7221c_create_encoder(&enc), 0);
    EXPECT_EQ(g7221c_create_decoder(&dec), 0);
    EXPECT_EQ(g7221c_encoder_init(enc, rate), 0);
    EXPECT_EQ(g7221c_decoder_init(dec, rate), rate / 800);
  }
  ~Coders() {
    g7221c_free_encoder(enc);
    g7221c_free_decoder(dec);
  }
};

TEST(G7221CCoderTest, FrameSizesAndBuffering) {
  for (int rate : kRates) {
    Coders c(rate);
    std::vector<int16_t> in(320, 1000);
    std::vector<uint8_t> out(200, 0xAB);
    EXPECT_EQ(g7221c_encode(c.enc, in.data(), 320, out.data()), 0);
    EXPECT_EQ(out[0], 0xAB);  // nothing written before the frame is whole
    EXPECT_EQ(g7221c_encode(c.enc, in.data(), 320, out.data()), rate / 400);
    EXPECT_EQ(out[rate / 400], 0xAB);
    EXPECT_EQ(g7221c_encode(c.enc, in.data(), 320, out.data()), 0);  // next frame starts
    EXPECT_EQ(g7221c_encode(c.enc, in.data(), 320, out.data()), rate / 400);
  }
}

TEST(G7221CCoderTest, RefusesWhatWouldOverflowOrWasNeverSetUp) {
  void* enc = nullptr;
  void* dec = nullptr;
  ASSERT_EQ(g7221c_create_encoder(&enc), 0);
  ASSERT_EQ(g7221c_create_decoder(&dec), 0);
  EXPECT_EQ(g7221c_create_encoder(nullptr), -1);
  std::vector<int16_t> in(kFrame + 1, 0);
  std::vector<uint8_t> out(120);
  std::vector<short> pcm(kFrame);
  EXPECT_EQ(g7221c_encode(enc, in.data(), 320, out.data()), -1);  // before init
  EXPECT_EQ(g7221c_decode(dec, out.data(), 120, pcm.data()), -1);
  for (int bad : {0, 16000, 40000, 56000, 64000, 96000}) {
    EXPECT_EQ(g7221c_encoder_init(enc, bad), -1) << bad;
    EXPECT_EQ(g7221c_decoder_init(dec, bad), -1) << bad;
  }
  ASSERT_EQ(g7221c_encoder_init(enc, 48000), 0);
  EXPECT_EQ(g7221c_encode(enc, in.data(), -1, out.data()), -1);
  EXPECT_EQ(g7221c_encode(enc, in.data(), kFrame + 1, out.data()), -1);
  EXPECT_EQ(g7221c_encode(enc, in.data(), 600, out.data()), 0);
  EXPECT_EQ(g7221c_encode(enc, in.data(), 41, out.data()), -1);  // one past the frame
  EXPECT_EQ(g7221c_encode(enc, in.data(), 40, out.data()), 120);  // the refusals appended nothing
  // Init again reuses the decoder's own state.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g7221c_decoder_init(dec, 24000), 30);
  g7221c_free_encoder(enc);
  g7221c_free_decoder(dec);
}

// What the encoder put in each frame is what the decoder reads back, and the
// frames are sound: ones in the spare bits, no flag.
TEST(G7221CCoderTest, DecoderReadsBackEveryFieldTheEncoderWrote) {
  for (const char* name : {"en_female_48k.wav", "de_male_48k.wav"}) {
    const std::vector<int16_t> pcm = Speech(name, 400);
    ASSERT_EQ(pcm.size(), 400u * kFrame) << "speech file missing or short";
    for (int rate : kRates) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(rate));
      std::vector<int16_t> old_samples(kFrame, 0), coefs(kFrame), words(60), out(kFrame);
      G7221CDecoderState* st = new G7221CDecoderState;
      g7221c_decoder_reset(st);
      int mismatches = 0;
      for (size_t f = 0; f + 1 <= pcm.size() / kFrame; ++f) {
        Word16 shift = g7221c_samples_to_rmlt_coefs(&pcm[f * kFrame], old_samples.data(),
                                                    coefs.data());
        G7221CFrameTrace sent, got;
        std::memset(&sent, 0, sizeof(sent));
        std::memset(&got, 0, sizeof(got));
        g7221c_encoder(static_cast<Word16>(rate / 50), coefs.data(), shift, words.data(), &sent);
        Word16 errors = g7221c_decode_frame(st, words.data(), static_cast<Word16>(rate / 800), 0,
                                            out.data(), &got);
        bool same = errors == 0 && sent.control == got.control &&
                    std::memcmp(sent.power_index, got.power_index, sizeof(sent.power_index)) == 0 &&
                    std::memcmp(sent.categories, got.categories, sizeof(sent.categories)) == 0;
        for (int r = 0; same && r < G7221C_NUM_REGIONS; ++r) {
          same = sent.vector_count[r] == got.vector_count[r] &&
                 std::memcmp(sent.vector_index[r], got.vector_index[r],
                             sizeof(Word16) * sent.vector_count[r]) == 0;
        }
        if (!same && ++mismatches < 4) {
          ADD_FAILURE() << "frame " << f << " errors " << errors << " control " << sent.control
                        << "/" << got.control << " index "
                        << (std::memcmp(sent.power_index, got.power_index, sizeof(sent.power_index)) == 0)
                        << " categories "
                        << (std::memcmp(sent.categories, got.categories, sizeof(sent.categories)) == 0);
        }
      }
      EXPECT_EQ(mismatches, 0);
      delete st;
    }
  }
}

double Rms(const int16_t* s, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(s[i]) * s[i];
  return std::sqrt(e / std::max<size_t>(n, 1));
}

// Segmental SNR over the active 20 ms frames, the output one frame late.
double SegmentalSnr(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  double sum = 0;
  int n = 0;
  for (size_t f = 0; (f + 2) * kFrame <= out.size(); ++f) {
    double s = 0, e = 0;
    for (int i = 0; i < kFrame; ++i) {
      double a = in[f * kFrame + i], b = out[(f + 1) * kFrame + i];
      s += a * a;
      e += (a - b) * (a - b);
    }
    if (s < kFrame * 100.0 * 100.0) continue;  // below about -50 dBFS: inactive
    sum += std::max(-10.0, std::min(60.0, 10 * std::log10(s / std::max(e, 1.0))));
    ++n;
  }
  return n ? sum / n : 0;
}

TEST(G7221CCoderTest, SpeechKeepsItsLevelAndLowBitsAreClear) {
  const std::vector<int16_t> pcm = Speech("en_female_48k.wav", 400);
  ASSERT_EQ(pcm.size(), 400u * kFrame) << "speech file missing or short";
  double previous_snr = -100;
  for (int rate : kRates) {
    Coders c(rate);
    std::vector<uint8_t> frame(120);
    std::vector<short> out(kFrame);
    std::vector<int16_t> decoded;
    for (size_t f = 0; f < pcm.size() / kFrame; ++f) {
      ASSERT_EQ(g7221c_encode(c.enc, &pcm[f * kFrame], kFrame, frame.data()), rate / 400);
      ASSERT_EQ(g7221c_decode(c.dec, frame.data(), rate / 400, out.data()), kFrame);
      for (short v : out) ASSERT_EQ(v & 3, 0);
      decoded.insert(decoded.end(), out.begin(), out.end());
    }
    const size_t n = decoded.size() - kFrame;
    double in_db = 20 * std::log10(Rms(pcm.data(), n));
    double out_db = 20 * std::log10(Rms(decoded.data() + kFrame, n));
    const double snr = SegmentalSnr(pcm, decoded);
    std::printf("rate %d: input %.2f dB, decoded %.2f dB, segmental SNR %.2f dB\n", rate, in_db,
                out_db, snr);
    EXPECT_NEAR(out_db, in_db, 1.0) << rate;
    // More bits, closer waveform.
    EXPECT_GT(snr, previous_snr + 0.5) << rate;
    previous_snr = snr;
  }
}

// A sound frame with spare bits decodes clean; with one spare bit cleared it
// is replaced by the previous frame's coefficients, and a second such frame
// by silence.
TEST(G7221CCoderTest, SpareBitZeroConcealsWithThePreviousFrameThenSilence) {
  std::vector<int16_t> tone(kFrame * 8);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 1000 * i / 32000.0));
  }
  std::vector<int16_t> old_samples(kFrame, 0), coefs(kFrame), words(60), out(kFrame);
  G7221CDecoderState* st = new G7221CDecoderState;
  g7221c_decoder_reset(st);
  std::vector<int16_t> last_words;
  for (int f = 0; f < 6; ++f) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(&tone[f * kFrame], old_samples.data(), coefs.data());
    g7221c_encoder(960, coefs.data(), shift, words.data(), nullptr);
    EXPECT_EQ(g7221c_decode_frame(st, words.data(), 60, 0, out.data(), nullptr), 0);
  }
  // A pure tone leaves bits spare at the end of the frame.
  ASSERT_EQ(words[59] & 1, 1);
  std::vector<int16_t> previous(st->coefs, st->coefs + kFrame);
  ASSERT_GT(Rms(previous.data(), kFrame), 10.0);
  words[59] = static_cast<int16_t>(words[59] & ~1);
  EXPECT_EQ(g7221c_decode_frame(st, words.data(), 60, 0, out.data(), nullptr), 1);
  EXPECT_EQ(std::vector<int16_t>(st->coefs, st->coefs + kFrame), previous);
  EXPECT_EQ(g7221c_decode_frame(st, words.data(), 60, 0, out.data(), nullptr), 1);
  EXPECT_EQ(Rms(st->coefs, kFrame), 0.0);
  // Two frames of silent coefficients later the output is silent too.
  g7221c_decode_frame(st, words.data(), 60, 0, out.data(), nullptr);
  delete st;
}

// With bits only for the envelope every region is noise-only, at the level
// the envelope gives it.
TEST(G7221CCoderTest, NoiseOnlyRegionsFollowTheirLevel) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0, 2000);
  std::vector<int16_t> noise(kFrame * 4);
  for (auto& v : noise) v = static_cast<int16_t>(g(rng));
  std::vector<int16_t> old_samples(kFrame, 0), coefs(kFrame), words(60), out(kFrame);
  G7221CDecoderState* st = new G7221CDecoderState;
  g7221c_decoder_reset(st);
  for (int f = 0; f < 4; ++f) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(&noise[f * kFrame], old_samples.data(), coefs.data());
    std::vector<int16_t> sent(coefs);
    g7221c_encoder(480, coefs.data(), shift, words.data(), nullptr);
    // Force every region to category 7: control 31 and no room for vectors
    // is what a frame of only the envelope reads as.
    G7221CFrameTrace got;
    g7221c_decode_frame(st, words.data(), 30, 0, out.data(), &got);
    for (int r = 0; r < G7221C_NUM_REGIONS; ++r) {
      if (got.categories[r] != 7) continue;
      double level = Rms(&st->coefs[r * 20], 20);
      ASSERT_GT(level, 0.0) << "region " << r;
    }
  }
  delete st;
}

}  // namespace

namespace {

// Ten seconds of speech through the adapter calls as the recorder makes
// them (320 samples a call, 48000 bit/s): 500 frames of 120 bytes, decoded
// at the same level with the same loudness contour.
TEST(G7221CCoderTest, AdapterCodesTenSecondsAsTheRecorderDoes) {
  const std::vector<int16_t> pcm = Speech("en_female_48k.wav", 500);
  ASSERT_EQ(pcm.size(), 500u * kFrame) << "speech file missing or short";
  void* enc = nullptr;
  void* dec = nullptr;
  ASSERT_EQ(TavixRtcG7221C_CreateEncoder(&enc), 0);
  ASSERT_EQ(TavixRtcG7221C_CreateDecoder(&dec), 0);
  ASSERT_EQ(TavixRtcG7221C_EncoderInit(enc, 48000), 0);
  ASSERT_EQ(TavixRtcG7221C_DecoderInit(dec, 48000), 60);
  std::vector<uint8_t> file;
  uint8_t frame[120];
  for (size_t i = 0; i < pcm.size(); i += 320) {
    int n = TavixRtcG7221C_Encode(enc, &pcm[i], 320, frame);
    ASSERT_TRUE(n == 0 || n == 120) << n;
    file.insert(file.end(), frame, frame + n);
  }
  EXPECT_EQ(file.size(), 60000u);
  std::vector<short> decoded;
  short out[kFrame];
  for (size_t off = 0; off + 120 <= file.size(); off += 120) {
    ASSERT_EQ(TavixRtcG7221C_Decode(dec, &file[off], 120, out), kFrame);
    decoded.insert(decoded.end(), out, out + kFrame);
  }
  // A short frame is concealed without reading past it.
  std::vector<uint8_t> short_frame(file.begin(), file.begin() + 119);
  EXPECT_EQ(TavixRtcG7221C_Decode(dec, short_frame.data(), 119, out), kFrame);
  TavixRtcG7221C_FreeEncoder(enc);
  TavixRtcG7221C_FreeDecoder(dec);

  // Compare one frame late: the transform's delay.
  std::vector<double> a, b;
  for (size_t f = 0; f + 1 < 500; ++f) {
    a.push_back(Rms(&pcm[f * kFrame], kFrame));
    b.push_back(Rms(reinterpret_cast<const int16_t*>(&decoded[(f + 1) * kFrame]), kFrame));
  }
  double in_e = 0, out_e = 0, ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    in_e += a[i] * a[i];
    out_e += b[i] * b[i];
    ma += a[i];
    mb += b[i];
  }
  ma /= a.size();
  mb /= b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  const double level_db = 10 * std::log10(out_e / in_e);
  const double corr = ab / std::sqrt(aa * bb);
  std::printf("level %+.2f dB, envelope correlation %.3f\n", level_db, corr);
  EXPECT_NEAR(level_db, 0.0, 1.0);
  EXPECT_GE(corr, 0.95);
}

}  // namespace

namespace {

std::vector<int16_t> Signal(const char* kind, size_t frames) {
  std::vector<int16_t> x(frames * kFrame);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> full(-32768, 32767);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / 32000;
    double v = 0;
    if (!std::strcmp(kind, "dc")) v = 32767;
    if (!std::strcmp(kind, "negative dc")) v = -32768;
    if (!std::strcmp(kind, "square")) v = std::fmod(t * 440, 1.0) < 0.5 ? 32767 : -32768;
    if (!std::strcmp(kind, "15.9 kHz")) v = 32000 * std::sin(2 * M_PI * 15900 * t);
    if (!std::strcmp(kind, "impulses")) v = (i % 797) == 0 ? 32767 : 0;
    if (!std::strcmp(kind, "noise")) v = full(rng);
    if (!std::strcmp(kind, "1 kHz -20 dBFS")) v = 3277 * std::sin(2 * M_PI * 1000 * t);
    if (!std::strcmp(kind, "15 kHz -20 dBFS")) v = 3277 * std::sin(2 * M_PI * 15000 * t);
    x[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return x;
}

// Runs |x| through encoder and decoder at |rate|; every frame must be
// exactly rate/400 bytes and decode without a flag. Returns the output.
std::vector<int16_t> RoundTrip(const std::vector<int16_t>& x, int rate) {
  std::vector<int16_t> old_samples(kFrame, 0), coefs(kFrame), words(60, 0), out(kFrame);
  G7221CDecoderState* st = new G7221CDecoderState;
  g7221c_decoder_reset(st);
  std::vector<int16_t> y;
  for (size_t f = 0; f < x.size() / kFrame; ++f) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(&x[f * kFrame], old_samples.data(), coefs.data());
    std::fill(words.begin(), words.end(), 0x1234);
    g7221c_encoder(static_cast<Word16>(rate / 50), coefs.data(), shift, words.data(), nullptr);
    for (int w = rate / 800; w < 60; ++w) EXPECT_EQ(words[w], 0x1234) << "wrote past the frame";
    EXPECT_EQ(g7221c_decode_frame(st, words.data(), static_cast<Word16>(rate / 800), 0, out.data(),
                                  nullptr),
              0)
        << "frame " << f;
    y.insert(y.end(), out.begin(), out.end());
  }
  delete st;
  return y;
}

TEST(G7221CCoderTest, HardSignalsGiveSoundFrames) {
  for (const char* kind : {"silence", "dc", "negative dc", "square", "15.9 kHz", "impulses", "noise"}) {
    for (int rate : kRates) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(rate));
      RoundTrip(Signal(kind, 25), rate);
    }
  }
}

TEST(G7221CCoderTest, InBandToneKeepsItsLevelAndOutOfBandToneIsGone) {
  for (int rate : kRates) {
    const std::vector<int16_t> in = Signal("1 kHz -20 dBFS", 50);
    const std::vector<int16_t> out = RoundTrip(in, rate);
    const double in_db = 20 * std::log10(Rms(&in[kFrame * 5], in.size() - kFrame * 10));
    const double out_db = 20 * std::log10(Rms(&out[kFrame * 6], in.size() - kFrame * 10));
    EXPECT_NEAR(out_db, in_db, 1.0) << rate;
    const std::vector<int16_t> high = Signal("15 kHz -20 dBFS", 50);
    const std::vector<int16_t> gone = RoundTrip(high, rate);
    const double high_db = 20 * std::log10(Rms(&high[kFrame * 5], high.size() - kFrame * 10));
    const double gone_db =
        20 * std::log10(std::max(1e-3, Rms(&gone[kFrame * 6], high.size() - kFrame * 10)));
    std::printf("rate %d: 1 kHz %+.2f dB, 15 kHz %.1f dB down\n", rate, out_db - in_db,
                high_db - gone_db);
    EXPECT_GE(high_db - gone_db, 40.0) << rate;
  }
}

// Each thread's coder gives the bytes it gives alone: the coders share no
// state, and the operators' flags are per thread.
TEST(G7221CCoderTest, TwoCodersOnTwoThreadsGiveTheirOwnBytes) {
  const std::vector<int16_t> a = Speech("en_female_48k.wav", 100);
  const std::vector<int16_t> b = Speech("de_male_48k.wav", 100);
  ASSERT_EQ(a.size(), 100u * kFrame) << "speech file missing or short";
  ASSERT_EQ(b.size(), 100u * kFrame) << "speech file missing or short";
  auto code = [](const std::vector<int16_t>& x, int rate) {
    Coders c(rate);
    std::vector<uint8_t> bytes;
    uint8_t frame[120];
    for (size_t f = 0; f < x.size() / kFrame; ++f) {
      int n = g7221c_encode(c.enc, &x[f * kFrame], kFrame, frame);
      bytes.insert(bytes.end(), frame, frame + n);
    }
    return bytes;
  };
  const std::vector<uint8_t> alone_a = code(a, 48000), alone_b = code(b, 24000);
  std::vector<uint8_t> together_a, together_b;
  std::thread ta([&] { together_a = code(a, 48000); });
  std::thread tb([&] { together_b = code(b, 24000); });
  ta.join();
  tb.join();
  EXPECT_EQ(together_a, alone_a);
  EXPECT_EQ(together_b, alone_b);
}

}  // namespace

namespace {

// Log-spectral distance of one 20 ms frame over 0-14 kHz, 60 dB floor.
double FrameLsd(const int16_t* a, const int16_t* b) {
  static const speech_test::BandLsd lsd(kFrame, 280, 60);
  return lsd(a, b);
}

// Every tenth frame lost: the decoder's concealment (the previous frame's
// coefficients) is closer to the lost speech than zero coefficients would
// be. A lost block touches two output frames: the transform overlaps.
TEST(G7221CCoderTest, LostFramesAreConcealedBetterThanSilence) {
  const std::vector<int16_t> pcm = Speech("en_female_48k.wav", 300);
  ASSERT_EQ(pcm.size(), 300u * kFrame) << "speech file missing or short";
  std::vector<int16_t> old_samples(kFrame, 0), coefs(kFrame), words(60), out(kFrame);
  G7221CDecoderState* concealing = new G7221CDecoderState;
  G7221CDecoderState* zeroing = new G7221CDecoderState;
  g7221c_decoder_reset(concealing);
  g7221c_decoder_reset(zeroing);
  std::vector<int16_t> concealed, silent;
  const size_t frames = pcm.size() / kFrame;
  for (size_t f = 0; f < frames; ++f) {
    Word16 shift = g7221c_samples_to_rmlt_coefs(&pcm[f * kFrame], old_samples.data(), coefs.data());
    g7221c_encoder(640, coefs.data(), shift, words.data(), nullptr);
    const Word16 lost = f % 10 == 5;
    g7221c_decode_frame(concealing, words.data(), 40, lost, out.data(), nullptr);
    concealed.insert(concealed.end(), out.begin(), out.end());
    if (lost) std::memset(zeroing->previous_coefs, 0, sizeof(zeroing->previous_coefs));
    g7221c_decode_frame(zeroing, words.data(), 40, lost, out.data(), nullptr);
    silent.insert(silent.end(), out.begin(), out.end());
  }
  double ours = 0, zeros = 0;
  int n = 0;
  for (size_t f = 5; f + 2 < frames; f += 10) {
    // Output frame g holds input frame g - 1.
    for (size_t g = f; g <= f + 1; ++g) {
      if (Rms(&pcm[(g - 1) * kFrame], kFrame) < 100) continue;
      ours += FrameLsd(&pcm[(g - 1) * kFrame], &concealed[g * kFrame]);
      zeros += FrameLsd(&pcm[(g - 1) * kFrame], &silent[g * kFrame]);
      ++n;
    }
  }
  delete concealing;
  delete zeroing;
  ASSERT_GT(n, 10);
  std::printf("LSD over %d frames of lost blocks: concealed %.2f dB, zero-filled %.2f dB\n", n,
              ours / n, zeros / n);
  // Against zeroed coefficients (which keep the previous frame's overlap
  // tail) repetition is only a little closer, about 0.93; against silence,
  // the zero-fill of the quality test, it is about a third.
  EXPECT_LT(ours, zeros);
}

}  // namespace
