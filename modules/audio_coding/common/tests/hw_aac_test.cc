/*
 * Drives the platform AAC encoder and decoder, alone and back to back, with tones, recorded speech
 * and seeded random payloads. RoundTrip is the shared path: it encodes in 10 ms blocks, decodes
 * each frame as it appears, and can also hand out the raw frames, which later tests damage and
 * feed back in. RandomOrMutated makes such payloads for both the platform decoder and the software
 * one. Error paths are reached by setting faults in the audio converter support code.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/audio_coding/common/acm_hw_aac_decoder_mac.h"
#include "modules/audio_coding/common/acm_hw_aac_encoder.h"
#include "modules/audio_coding/common/tests/audio_measures.h"
#include "platform/audiotoolbox/audio_converter.h"
#include "speech_codecs/aac/src/aac_interface.h"

namespace TavixRTC {
namespace test {
namespace {

using acm2::ACMHwAACEncoderMac;
namespace at = platform::audiotoolbox;

// Clears injected faults on entry and at scope exit, so a test that leaves early through a failed
// ASSERT passes none on to the next.
class FaultsCleared {
 public:
  FaultsCleared() { at::ClearFaults(); }
  ~FaultsCleared() { at::ClearFaults(); }
};

// The peak of 8000 is well within the 16-bit range, so the tone does not clip.
std::vector<int16_t> Tone(int n, int rate, double hz) {
  std::vector<int16_t> x(n);
  for (int i = 0; i < n; ++i) x[i] = int16_t(8000 * std::sin(2 * M_PI * hz * i / rate));
  return x;
}

TEST(HwAacEncoderTest, NineSixtySampleBlocksGiveAFrameOnTheSecondCall) {
  FaultsCleared faults;
  ACMHwAACEncoderMac encoder;
  ASSERT_EQ(0, encoder.HwAACCreateEncoder(32000, 44000));
  ASSERT_EQ(0, encoder.HwAACInitEncoder());
  // With a size of 0 HwAACEncode would return 0 without buffering, and the checks below would fail
  // for that reason.
  EXPECT_GT(encoder.max_output_packet_size(), 0u);
  std::vector<int16_t> pcm = Tone(960 * 15, 32000, 440);
  std::vector<uint8_t> out(encoder.max_output_packet_size());
  EXPECT_EQ(0, encoder.HwAACEncode(pcm.data(), 960, out.data(), int(out.size())));
  EXPECT_EQ(960, encoder.buffered_samples());
  EXPECT_GT(encoder.HwAACEncode(pcm.data() + 960, 960, out.data(), int(out.size())), 0);
  // 960 + 960 - 1024 = 896 samples are left over.
  EXPECT_EQ(896, encoder.buffered_samples());
  // Starts at 1 for the frame already made by the second call. Each later call adds 960 and uses
  // 1024, so the remainder shrinks by 64 per call, from 896 to 64 after the last block.
  int frames = 1;
  for (int b = 2; b < 15; ++b)
    if (encoder.HwAACEncode(pcm.data() + 960 * b, 960, out.data(), int(out.size())) > 0) ++frames;
  EXPECT_EQ(14, frames);  // 14400 samples hold 14 frames of 1024
  encoder.HwAACDestructEncoder();
}

TEST(HwAacEncoderTest, OversizedBlocksAndShortRoomAreRefused) {
  FaultsCleared faults;
  ACMHwAACEncoderMac encoder;
  ASSERT_EQ(0, encoder.HwAACCreateEncoder(32000, 44000));
  ASSERT_EQ(0, encoder.HwAACInitEncoder());
  // One sample more than kBufferSamples, the smallest block that is refused outright.
  std::vector<int16_t> pcm = Tone(4097, 32000, 300);
  std::vector<uint8_t> out(encoder.max_output_packet_size());
  EXPECT_EQ(-1, encoder.HwAACEncode(pcm.data(), 4097, out.data(), int(out.size())));
  EXPECT_EQ(0, encoder.buffered_samples());
  EXPECT_EQ(-1, encoder.HwAACEncode(pcm.data(), -1, out.data(), int(out.size())));
  // A block that would overflow the buffer drops what was buffered first.
  EXPECT_EQ(0, encoder.HwAACEncode(pcm.data(), 1000, out.data(), int(out.size())));
  // 1000 + 3500 exceeds 4096, so the 1000 held samples are dropped and the frame is made from the
  // new block.
  EXPECT_GT(encoder.HwAACEncode(pcm.data(), 3500, out.data(), int(out.size())), 0);
  EXPECT_EQ(3500 - 1024, encoder.buffered_samples());
  // A frame that does not fit the caller's room is not written.
  uint8_t small[4] = {0xAB, 0xAB, 0xAB, 0xAB};
  // No new samples are needed here, since the 2476 still held are enough for a frame. The refusal
  // comes from the 3 bytes of room.
  EXPECT_EQ(-1, encoder.HwAACEncode(pcm.data(), 0, small, 3));
  EXPECT_EQ(0xAB, small[0]);
}

TEST(HwAacEncoderTest, RefusedConverterAndBitRateReportTheirCodes) {
  FaultsCleared faults;
  at::Faults f;
  f.refuse_new = true;
  at::SetFaults(f);
  ACMHwAACEncoderMac encoder;
  EXPECT_EQ(-1, encoder.HwAACCreateEncoder(32000, 44000));
  // Starts from a fresh set of faults, so that the converter can be created again and just the bit
  // rate is refused.
  f = at::Faults();
  f.fail_set_property = true;
  at::SetFaults(f);
  EXPECT_EQ(-2, encoder.HwAACCreateEncoder(32000, 44000));
  at::ClearFaults();
  EXPECT_EQ(-1, encoder.HwAACCreateEncoder(11025, 44000));  // no AAC rate
  // The refused create above has already disposed the converter that the -2 case left behind, so
  // this count includes none of this encoder's.
  const int live = at::LiveConverters();
  EXPECT_EQ(0, encoder.HwAACCreateEncoder(48000, 64000));
  EXPECT_EQ(live + 1, at::LiveConverters());
  encoder.HwAACDestructEncoder();
  EXPECT_EQ(live, at::LiveConverters());
}

TEST(HwAacEncoderTest, FindsItsEncoderInTheFormatList) {
  FaultsCleared faults;
  ACMHwAACEncoderMac encoder;
  EXPECT_TRUE(encoder.getAudioClassDescriptionWithType(kAudioFormatMPEG4AAC,
                                                       kAudioCodecManufacturerThisLayer));
  EXPECT_EQ(kAudioEncoderComponentType, encoder.class_description().mType);
  // The format is the same as above, so it is the manufacturer comparison that fails.
  EXPECT_FALSE(encoder.getAudioClassDescriptionWithType(kAudioFormatMPEG4AAC, 0x41424344));
  at::Faults f;
  // The same arguments matched above, so a false result now comes from the failed property query.
  f.fail_format_property = true;
  at::SetFaults(f);
  EXPECT_FALSE(encoder.getAudioClassDescriptionWithType(kAudioFormatMPEG4AAC,
                                                        kAudioCodecManufacturerThisLayer));
}

// Encodes mono speech at |rate| through the platform encoder and decodes it with
// the platform decoder; returns the decoded samples.
std::vector<int16_t> RoundTrip(const std::vector<int16_t>& speech, int rate, int bit_rate,
                               std::vector<std::vector<uint8_t>>* frames_out = nullptr) {
  ACMHwAACEncoderMac encoder;
  ACMHwAACDecoderMac decoder;
  if (encoder.HwAACCreateEncoder(rate, bit_rate) != 0 || decoder.HwAACCreateDecoder(rate) != 0)
    return {};
  encoder.HwAACInitEncoder();
  decoder.HwAACDecoderInit();
  std::vector<int16_t> decoded;
  std::vector<uint8_t> out(encoder.max_output_packet_size());
  // 10 ms of samples: 480 at 48000 and 320 at 32000. Both are shorter than a 1024-sample frame, so
  // many calls return 0 and are skipped. A last partial block is not encoded.
  const int block = rate / 100;
  for (size_t at = 0; at + block <= speech.size(); at += block) {
    const int bytes = encoder.HwAACEncode(&speech[at], int16_t(block), out.data(), int(out.size()));
    if (bytes <= 0) continue;
    if (frames_out) frames_out->emplace_back(out.begin(), out.begin() + bytes);
    // The decoder takes the bytes through an int16_t pointer, so the count is rounded up: 371
    // bytes need 186 words.
    std::vector<int16_t> words((bytes + 1) / 2);
    std::memcpy(words.data(), out.data(), bytes);
    int16_t pcm[1024];
    int16_t type = 0;
    const int n = decoder.HwAACDecode(words.data(), int16_t(bytes), pcm, &type);
    // An ASSERT would not compile in a function that returns a value. As the loop goes on after a
    // failure, the insert below clamps a negative count to 0.
    EXPECT_EQ(1024, n);
    decoded.insert(decoded.end(), pcm, pcm + std::max(0, n));
  }
  encoder.HwAACDestructEncoder();
  decoder.HwAACFreeDecoder();
  return decoded;
}

TEST(HwAacRoundTripTest, SpeechSurvivesThePlatformPath) {
  FaultsCleared faults;
  std::vector<int16_t> speech = LoadSpeech("en_female_48k.wav");
  ASSERT_FALSE(speech.empty());
  // Eight seconds, or 384000 samples; a shorter recording is padded with zeros.
  speech.resize(48000 * 8);
  std::vector<int16_t> decoded = RoundTrip(speech, 48000, 96000);
  // More than 192000 decoded samples also keep decoded.size() - delay from wrapping below, as the
  // delay is at most 4096.
  ASSERT_GT(decoded.size(), speech.size() / 2);
  // The codec delays the signal, so both measures need the shift first. The search covers 4096
  // samples, about 85 ms at 48000.
  const int delay = BestDelay(speech, decoded, 4096);
  EXPECT_GE(SegmentalSnr(speech, decoded, delay, 960), 10.0);
  // Both ranges have the same length and cover the same stretch of speech, so the levels can
  // differ by 1 dB at most.
  EXPECT_NEAR(LevelDb(speech, 0, decoded.size() - delay),
              LevelDb(decoded, delay, decoded.size()), 1.0);
}

TEST(HwAacDecoderTest, EmptyOversizedAndDamagedPayloadsGiveNoSamples) {
  FaultsCleared faults;
  std::vector<int16_t> speech = Tone(32000, 32000, 500);
  std::vector<std::vector<uint8_t>> frames;
  RoundTrip(speech, 32000, 44000, &frames);
  ASSERT_GT(frames.size(), 5u);

  ACMHwAACDecoderMac decoder;
  ASSERT_EQ(0, decoder.HwAACCreateDecoder(32000));
  decoder.HwAACDecoderInit();
  // The 7 is a marker: if it is still there after the refused calls, they wrote nothing to the
  // output.
  std::vector<int16_t> out(1024, 7);
  int16_t type = 5;
  // A null payload is accepted when the length is 0; the callback then finds no data and the
  // decode gives 0.
  EXPECT_EQ(0, decoder.HwAACDecode(nullptr, 0, out.data(), &type));
  // 513 words are 1026 bytes, enough to back a length of 1025, which is one byte over the input
  // limit.
  std::vector<int16_t> big(1025 / 2 + 1, 0x1234);
  EXPECT_EQ(0, decoder.HwAACDecode(big.data(), 1025, out.data(), &type));
  EXPECT_EQ(7, out[0]);
  std::vector<int16_t> words((frames[3].size() + 1) / 2);
  std::memcpy(words.data(), frames[3].data(), frames[3].size());
  EXPECT_EQ(1024, decoder.HwAACDecode(words.data(), int16_t(frames[3].size()), out.data(), &type));
  EXPECT_EQ(5, type);  // the speech type is left alone

  at::Faults f;
  f.fail_fill_after = 0;
  at::SetFaults(f);
  // The same frame decoded to 1024 samples just before, so the 0 is due to the failed fill.
  EXPECT_EQ(0, decoder.HwAACDecode(words.data(), int16_t(frames[3].size()), out.data(), &type));
  at::ClearFaults();
  f = at::Faults();
  f.refuse_new = true;
  at::SetFaults(f);
  ACMHwAACDecoderMac refused;
  EXPECT_EQ(-1, refused.HwAACCreateDecoder(32000));
  // After a refused create converter_ is null, so the decode returns 0 before it reaches the
  // converter.
  EXPECT_EQ(0, refused.HwAACDecode(words.data(), int16_t(frames[3].size()), out.data(), &type));
}

// Random or mutated raw frames, as the software path takes them (behind an
// ADTS header), or alone, through the platform decoder: the sample count
// always fits the output.
std::vector<uint8_t> RandomOrMutated(std::mt19937& rng, const std::vector<std::vector<uint8_t>>& frames,
                                     int i) {
  std::vector<uint8_t> payload;
  // Odd turns damage a real frame, even turns use pure noise. Callers must pass at least one
  // frame, or the modulo would divide by zero.
  if (i % 2) {
    payload = frames[rng() % frames.size()];
    // One to eight single-bit flips; two may hit the same bit and cancel out.
    const int flips = 1 + rng() % 8;
    for (int k = 0; k < flips && !payload.empty(); ++k)
      payload[rng() % payload.size()] ^= uint8_t(1 << (rng() % 8));
    // About one mutated frame in four is also cut to a random length, from nothing up to its full
    // size.
    if (rng() % 4 == 0) payload.resize(rng() % (payload.size() + 1));
  } else {
    // 0 to 1099 bytes, so some payloads exceed the platform decoder's 1024-byte input and exercise
    // its refusal.
    payload.resize(rng() % 1100);
    for (uint8_t& b : payload) b = uint8_t(rng());
  }
  return payload;
}

TEST(HwAacDecoderTest, SeededPayloadsIntoTheSoftwarePath) {
  std::vector<std::vector<uint8_t>> frames;
  RoundTrip(Tone(32000, 32000, 700), 32000, 44000, &frames);
  ASSERT_FALSE(frames.empty());
  AACDECInst* dec = nullptr;
  ASSERT_EQ(0, TavixRtcFDKAAC_CreateDecoder(&dec, 1));
  TavixRtcFDKAAC_DecoderInit(dec, 1);
  // The fixed seed repeats the same payloads on each run, so a failure can be reproduced.
  std::mt19937 rng(2198);
  std::vector<int16_t> out(kTavixRtcAacMaxFrameSamples * 2);
  for (int i = 0; i < 3000; ++i) {
    const std::vector<uint8_t> payload = RandomOrMutated(rng, frames, i);
    std::vector<uint8_t> adts(payload.size() + kTavixRtcAacAdtsHeaderBytes);
    // The header is given the length of the payload that is really there, so the damage lies
    // within the frame and not in the framing.
    TavixRtcFDKAAC_WriteAdtsHeader(adts.data(), 32000, 1, int(payload.size()));
    if (!payload.empty()) std::memcpy(&adts[7], payload.data(), payload.size());
    int16_t type = 0;
    const int n = TavixRtcFDKAAC_Decode(dec, adts.data(), int16_t(adts.size()), out.data(), &type);
    // Just the upper bound is checked, so a negative result for a damaged frame passes too.
    ASSERT_LE(n, kTavixRtcAacMaxFrameSamples);
  }
  TavixRtcFDKAAC_FreeDecoder(dec);
}

// Random and mutated payloads: the decoder never reads or writes out of bounds.
TEST(HwAacDecoderTest, SeededRandomAndMutatedPayloads) {
  FaultsCleared faults;
  std::vector<std::vector<uint8_t>> frames;
  RoundTrip(Tone(48000, 48000, 700), 48000, 64000, &frames);
  ASSERT_FALSE(frames.empty());
  ACMHwAACDecoderMac decoder;
  ASSERT_EQ(0, decoder.HwAACCreateDecoder(48000));
  decoder.HwAACDecoderInit();
  std::mt19937 rng(23);
  std::vector<int16_t> out(1024);
  for (int i = 0; i < 3000; ++i) {
    const std::vector<uint8_t> payload = RandomOrMutated(rng, frames, i);
    // The extra word covers an odd last byte, as 7 bytes get 4 words, and gives an empty payload a
    // valid pointer.
    std::vector<int16_t> words(payload.size() / 2 + 1);
    if (!payload.empty()) std::memcpy(words.data(), payload.data(), payload.size());
    int16_t type = 0;
    const int n = decoder.HwAACDecode(words.data(), int16_t(payload.size()), out.data(), &type);
    // 0 is a valid answer here, for payloads that are empty, too long or not decodable.
    ASSERT_GE(n, 0);
    // out holds exactly 1024 samples, so a larger count would mean a write past its end.
    ASSERT_LE(n, 1024);
  }
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
