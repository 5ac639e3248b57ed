// Every row of the codec table through Add10MsData and Process: the payloads
// equal those of the bare codec on the same frames, and decode to the speech.
#include <gtest/gtest.h>

#include <functional>

#include "modules/audio_coding/common/acm_hw_aac_decoder_mac.h"
#include "modules/audio_coding/common/acm_hw_aac_encoder.h"
#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "modules/audio_coding/main/acm2/acm_codecs.h"
#include "modules/audio_coding/main/acm2/audio_coding_module_impl.h"
#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"
#include "platform/audiotoolbox/audio_converter.h"
#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"
#include "speech_codecs/pcm16b/pcm16b.h"

namespace TavixRTC {
namespace test {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Splits interleaved audio into frames of |frame| samples per channel.
std::vector<std::vector<int16_t>> FramesOf(const std::vector<int16_t>& audio, int frame,
                                           int channels) {
  // A trailing part shorter than a frame is dropped, since a codec takes whole frames only. For
  // stereo, a frame of 320 means 640 values.
  std::vector<std::vector<int16_t>> out;
  const size_t n = size_t(frame) * channels;
  for (size_t at = 0; at + n <= audio.size(); at += n)
    out.emplace_back(audio.begin() + at, audio.begin() + at + n);
  return out;
}

std::vector<int16_t> Speech16k(double seconds) {
  std::vector<int16_t> s = LoadSpeech("en_female_16k.wav");
  if (s.size() > size_t(16000 * seconds)) s.resize(size_t(16000 * seconds));
  return s;
}

std::vector<int16_t> Speech48k(double seconds) {
  std::vector<int16_t> s = LoadSpeech("en_female_48k.wav");
  if (s.size() > size_t(48000 * seconds)) s.resize(size_t(48000 * seconds));
  return s;
}

// The module's payloads for |input| (at |input_rate|), with the codec registered.
Frames ModulePayloads(const char* name, int rate, int channels, const std::vector<int16_t>& input,
                      int input_rate, std::function<void(SendModule&)> setup = nullptr) {
  SendModule m;
  // Runs before the codec is registered, so that a bit rate it puts in the parameters is there
  // when the encoder is made.
  if (setup) setup(m);
  // EXPECT, because ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(0, m.Register(name, rate, channels)) << name;
  m.Feed(input, input_rate, channels, 1000);
  return Payloads(m.transport());
}

// Frame-by-frame comparison that names the first frame that differs. The
// module may hold back the last frame: its 960-sample frames reach the last
// 1024 later than the bare encoder's direct feed.
void ExpectSameFrames(const Frames& expected, const Frames& got, const std::string& what) {
  // The module may come out equal or one frame short. Adding 1 on the left avoids expected.size()
  // - 1, which would wrap for an empty list.
  EXPECT_GE(got.size() + 1, expected.size()) << what;
  EXPECT_LE(got.size(), expected.size()) << what;
  for (size_t i = 0; i < std::min(expected.size(), got.size()); ++i) {
    if (expected[i] != got[i]) {
      ADD_FAILURE() << what << ": frame " << i << " differs (" << expected[i].size() << " vs "
                    << got[i].size() << " bytes)";
      // Stops at the first difference: encoders carry state from frame to frame, so later frames
      // could differ for the same cause.
      return;
    }
  }
}

void ExpectLevelNear(const std::vector<int16_t>& ref, const std::vector<int16_t>& decoded,
                     int delay) {
  // Sample i of ref lines up with sample i + delay of decoded. With 64000 samples on both sides
  // and a delay of 22, n is 63978. The inner min keeps the unsigned subtraction from wrapping when
  // the delay is longer than the decoded audio.
  const size_t n = std::min(ref.size(), decoded.size() - std::min<size_t>(delay, decoded.size()));
  // A gain wrong by a factor of two is 6 dB, far outside this tolerance of 1 dB.
  EXPECT_NEAR(LevelDb(ref, 0, n), LevelDb(decoded, delay, delay + n), 1.0);
}

TEST(RoundTripTest, L16RowsAreExact) {
  const std::vector<int16_t> speech = Speech16k(3);
  ASSERT_FALSE(speech.empty());
  for (int rate : {8000, 16000, 32000}) {
    // The whole clip is resampled here while the module is fed 10 ms blocks; the byte equality
    // below requires both ways to give the same samples, across block borders too.
    std::vector<int16_t> at_rate = Resampled(speech, 16000, rate, 1);
    Frames got = ModulePayloads("L16", rate, 1, speech, 16000);
    const int frame = rate / 100;
    std::vector<std::vector<int16_t>> frames = FramesOf(at_rate, frame, 1);
    ASSERT_EQ(frames.size(), got.size()) << rate;
    std::vector<int16_t> decoded;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<uint8_t> bare(2 * frame);
      TavixRtcPcm16b_Encode(frames[i].data(), int16_t(frame), bare.data());
      ASSERT_EQ(bare, got[i]) << rate << " frame " << i;
      std::vector<int16_t> pcm(frame);
      TavixRtcPcm16b_Decode(got[i].data(), int16_t(got[i].size()), pcm.data());
      decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    // Samples after the last whole frame were never sent, so they are cut before the comparison.
    at_rate.resize(decoded.size());
    EXPECT_EQ(at_rate, decoded) << rate;
  }
}

TEST(RoundTripTest, G722MonoAndStereo) {
  const std::vector<int16_t> speech = Speech16k(4);
  ASSERT_FALSE(speech.empty());
  // Mono.
  {
    Frames got = ModulePayloads("G722", 16000, 1, speech, 16000);
    // One encoder and one decoder for the whole clip: G.722 adapts from sample to sample, so a
    // fresh instance per frame would give other bytes.
    G722EncInst* enc = nullptr;
    G722DecInst* dec = nullptr;
    TavixRtcG722_CreateEncoder(&enc);
    TavixRtcG722_EncoderInit(enc);
    TavixRtcG722_CreateDecoder(&dec);
    TavixRtcG722_DecoderInit(dec);
    std::vector<std::vector<int16_t>> frames = FramesOf(speech, 320, 1);
    ASSERT_EQ(frames.size(), got.size());
    std::vector<int16_t> decoded;
    for (size_t i = 0; i < frames.size(); ++i) {
      // G.722 at 64 kbit/s spends 4 bits per sample at 16000 Hz: 320 samples, 20 ms, make 160
      // bytes.
      std::vector<uint8_t> bare(160);
      ASSERT_EQ(160, TavixRtcG722_Encode(enc, frames[i].data(), 320, bare.data()));
      ASSERT_EQ(bare, got[i]) << i;
      std::vector<int16_t> pcm(320);
      int16_t type;
      TavixRtcG722_Decode(dec, got[i].data(), 160, pcm.data(), &type);
      decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    TavixRtcG722_FreeEncoder(enc);
    TavixRtcG722_FreeDecoder(dec);
    const int delay = BestDelay(speech, decoded, 64);
    EXPECT_GE(SegmentalSnr(speech, decoded, delay, 320), 20.0);
    ExpectLevelNear(speech, decoded, delay);
  }
  // Stereo: the two channels differ, and come back apart.
  {
    std::vector<int16_t> right(speech.size());
    // Right is the speech 800 samples (50 ms) ahead and at half level, so swapped or mixed
    // channels would show up in the SNR and level checks.
    for (size_t i = 0; i < right.size(); ++i) right[i] = int16_t(speech[(i + 800) % speech.size()] / 2);
    const std::vector<int16_t> stereo = Interleave(speech, right);
    Frames got = ModulePayloads("G722_2ch", 16000, 2, stereo, 16000);
    G722EncInst* enc[2];
    G722DecInst* dec[2];
    for (int c = 0; c < 2; ++c) {
      TavixRtcG722_CreateEncoder(&enc[c]);
      TavixRtcG722_EncoderInit(enc[c]);
      TavixRtcG722_CreateDecoder(&dec[c]);
      TavixRtcG722_DecoderInit(dec[c]);
    }
    std::vector<std::vector<int16_t>> frames = FramesOf(stereo, 320, 2);
    ASSERT_EQ(frames.size(), got.size());
    std::vector<int16_t> decoded[2];
    for (size_t i = 0; i < frames.size(); ++i) {
      uint8_t codes[2][160];
      for (int c = 0; c < 2; ++c)
        TavixRtcG722_Encode(enc[c], Channel(frames[i], c).data(), 320, codes[c]);
      std::vector<uint8_t> bare(320);
      TavixRtcG722_InterleaveStereo(codes[0], codes[1], 160, bare.data());
      ASSERT_EQ(320u, got[i].size());  // twice the mono length
      ASSERT_EQ(bare, got[i]) << i;
      // The nibble order: high nibbles of left and right, then the low ones.
      EXPECT_EQ((codes[0][0] & 0xF0) | (codes[1][0] >> 4), got[i][0]);
      // With 0xAB from the left and 0xCD from the right, the first byte is 0xAC and the second
      // 0xBD. The cast drops the high nibble that the shift moves above eight bits.
      EXPECT_EQ(uint8_t((codes[0][0] << 4) | (codes[1][0] & 0x0F)), got[i][1]);
      uint8_t split[320];
      TavixRtcG722_SplitStereo(got[i].data(), 320, split);
      for (int c = 0; c < 2; ++c) {
        std::vector<int16_t> pcm(320);
        int16_t type;
        TavixRtcG722_Decode(dec[c], split + 160 * c, 160, pcm.data(), &type);
        decoded[c].insert(decoded[c].end(), pcm.begin(), pcm.end());
      }
    }
    for (int c = 0; c < 2; ++c) {
      TavixRtcG722_FreeEncoder(enc[c]);
      TavixRtcG722_FreeDecoder(dec[c]);
      const std::vector<int16_t> ref = c == 0 ? speech : right;
      const int delay = BestDelay(ref, decoded[c], 64);
      EXPECT_GE(SegmentalSnr(ref, decoded[c], delay, 320), 20.0) << c;
      ExpectLevelNear(ref, decoded[c], delay);
    }
  }
}

// Opus rows: bytes equal a bare encoder made the same way; the 16 kHz row and
// the 48 kHz row decode to the speech.
TEST(RoundTripTest, OpusRows) {
  // frame is 20 ms at the row's rate; encoder_rate is what the bare instance is created with. In
  // the 32000 row they disagree: the encoder made for 16000 Hz gets 640 samples, which at its own
  // rate are 40 ms.
  struct Row {
    int rate;
    int frame;
    int encoder_rate;
    int bit_rate;
  } rows[] = {{16000, 320, 16000, 16000}, {32000, 640, 16000, 25000}, {48000, 960, 48000, 64000}};
  for (const Row& row : rows) {
    // The 48 kHz row gets a 48 kHz recording, since speech upsampled from 16 kHz has nothing above
    // 8 kHz to code.
    const std::vector<int16_t> input = row.rate == 48000 ? Speech48k(4) : Speech16k(4);
    ASSERT_FALSE(input.empty());
    const int input_rate = row.rate == 48000 ? 48000 : 16000;
    const char* name = row.rate == 16000 ? "OPUS" : row.rate == 32000 ? "OPUSSWB" : "OPUSFB";
    Frames got = ModulePayloads(name, row.rate, 1, input, input_rate);
    const std::vector<int16_t> at_rate = Resampled(input, input_rate, row.rate, 1);
    OpusEncInst* enc = nullptr;
    ASSERT_EQ(0, TavixRtcOpus_EncoderCreate(&enc, row.encoder_rate, 1, 0));
    TavixRtcOpus_SetBitRate(enc, row.bit_rate);
    OpusDecInst* dec = nullptr;
    ASSERT_EQ(0, TavixRtcOpus_DecoderCreate(&dec, row.encoder_rate, 1));
    std::vector<std::vector<int16_t>> frames = FramesOf(at_rate, row.frame, 1);
    ASSERT_EQ(frames.size(), got.size()) << name;
    std::vector<int16_t> decoded;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<uint8_t> bare(4000);
      const int n = TavixRtcOpus_Encode(enc, frames[i].data(), int16_t(row.frame), 4000, bare.data());
      // An encoder error becomes an empty packet, which the comparison then shows, instead of a
      // resize to a huge size.
      bare.resize(std::max(0, n));
      ASSERT_EQ(bare, got[i]) << name << " frame " << i;
      std::vector<int16_t> pcm(kTavixRtcOpusMaxFrameSamples);
      int16_t type;
      const int d = TavixRtcOpus_Decode(dec, got[i].data(), int16_t(got[i].size()), pcm.data(), &type);
      decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + std::max(0, d));
    }
    TavixRtcOpus_EncoderFree(enc);
    TavixRtcOpus_DecoderFree(dec);
    if (row.rate == 32000) continue;  // its encoder runs at 16 kHz: no like-for-like signal
    const int delay = BestDelay(at_rate, decoded, row.rate / 50);
    EXPECT_GE(SegmentalSnr(at_rate, decoded, delay, row.frame), 6.0) << name;
    ExpectLevelNear(at_rate, decoded, delay);
  }
}

// Rows 12 to 17 through fake adapters: the module hands each fake the frames a
// direct call would get.
TEST(RoundTripTest, NeighbourCodecRowsMatchTheirAdapters) {
  // Has to outlive the modules, whose encoders come from these adapters. Each SendModule ends with
  // its loop round, so live must be back at 0 below.
  WithFakeEncoders fakes;
  const std::vector<int16_t> speech = Speech16k(2);
  ASSERT_FALSE(speech.empty());
  // The two VORT rows share name and sample rate; only the bit rate passed to Codec tells them
  // apart, and last_rate confirms that it reached the adapter.
  struct Row {
    const char* name;
    int rate;
    int bit_rate;
    int frame;
  } rows[] = {{"SILK", 8000, 8000, 160},  {"SILKWB", 16000, 16000, 320}, {"ZUBE", 16000, 9600, 320},
              {"QELT", 32000, 18000, 640}, {"VORT", 8000, 2000, 160},    {"VORT", 8000, 4000, 160}};
  for (const Row& row : rows) {
    SendModule m;
    CodecInst c;
    ASSERT_EQ(0, AudioCodingModule::Codec(row.name, &c, row.rate, 1, row.bit_rate));
    ASSERT_EQ(0, m.acm()->RegisterSendCodec(c)) << row.name;
    m.Feed(speech, 16000, 1, 1000);
    Frames got = Payloads(m.transport());
    std::vector<std::vector<int16_t>> frames = FramesOf(Resampled(speech, 16000, row.rate, 1), row.frame, 1);
    ASSERT_EQ(frames.size(), got.size()) << row.name;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<uint8_t> bare(20);
      FakeSpeechEncoders::Fill(frames[i].data(), row.frame, 20, bare.data());
      ASSERT_EQ(bare, got[i]) << row.name << " frame " << i;
    }
    EXPECT_EQ(c.pltype, m.transport().frames[0].payload_type);
    if (std::string(row.name) == "VORT") {
      EXPECT_EQ(row.bit_rate, FakeSpeechEncoders::last_rate);
    }
  }
  EXPECT_EQ(0, FakeSpeechEncoders::live);
}

TEST(RoundTripTest, NeighbourRowsWithoutAdaptersFailCreation) {
  // The adapters are set for the whole process, so the test doesn't rely on what was set before
  // and clears them itself.
  acm2::SetAcmSpeechEncoderAdapters(nullptr);
  struct Row {
    const char* name;
    int rate;
    int bit_rate;
    // Matched as literal text. For QELT and VORT the codec named in the trace isn't the row's
    // name, so the text can't be built from name.
    const char* trace;
  } rows[] = {{"SILK", 8000, 8000, "InternalCreateEncoder: cannot create instance for SILK encoder"},
              {"QELT", 32000, 18000, "InternalCreateEncoder: cannot create instance for ZUBE encoder"},
              {"VORT", 8000, 4000, "InternalCreateEncoder: cannot create instance for HVXC encoder"}};
  for (const Row& row : rows) {
    TraceLines trace;
    SendModule m;
    CodecInst c;
    // Finding the row succeeds; the failure comes only when the encoder is created at
    // registration, and it is traced at each level checked below.
    ASSERT_EQ(0, AudioCodingModule::Codec(row.name, &c, row.rate, 1, row.bit_rate));
    EXPECT_EQ(-1, m.acm()->RegisterSendCodec(c));
    EXPECT_TRUE(trace.Has(kTraceError, row.trace)) << row.name;
    EXPECT_TRUE(trace.Has(kTraceError, "InitEncoderSafe: cannot create encoder"));
    EXPECT_TRUE(trace.Has(kTraceError, "Cannot Initialize the encoder No Encoder is registered"));
  }
}

TEST(RoundTripTest, HeAacRowsCannotEncode) {
  for (const char* name : {"HEAAC", "HEAAC_2ch"}) {
    TraceLines trace;
    SendModule m;
    CodecInst c;
    ASSERT_EQ(0, AudioCodingModule::Codec(name, &c, -1, std::string(name) == "HEAAC" ? 1 : 2, -1));
    EXPECT_EQ(-1, m.acm()->RegisterSendCodec(c));
    // Here it is the initialisation of the encoder that is reported as failing, not its creation
    // as for the rows without adapters above.
    EXPECT_TRUE(trace.Has(kTraceError, "InitEncoderSafe: error in init encoder")) << name;
  }
}

// The frames a bare software AAC-LC encoder makes of |audio|, 1024 samples per
// channel at a time.
Frames SoftwareAac(const std::vector<int16_t>& audio, int rate, int channels, int bit_rate,
                   bool strip_header) {
  AACENCInst* enc = nullptr;
  TavixRtcFDKAAC_CreateEncoder(&enc, bit_rate);
  TavixRtcFDKAAC_EncoderInit(enc, 2, rate, int16_t(channels));
  Frames out;
  std::vector<uint8_t> buf(7680);
  for (const std::vector<int16_t>& f : FramesOf(audio, 1024, channels)) {
    int n = TavixRtcFDKAAC_Encode(enc, f.data(), int16_t(f.size()), 7680, buf.data());
    // The encoder may buffer input without giving bytes back; such calls add no frame.
    if (n <= 0) continue;
    // An ADTS header without a checksum is 7 bytes. The HWAAC row sends raw AAC frames without it;
    // the AACLC rows keep it.
    const int skip = strip_header ? 7 : 0;
    out.emplace_back(buf.begin() + skip, buf.begin() + n);
  }
  TavixRtcFDKAAC_FreeEncoder(enc);
  return out;
}

std::vector<int16_t> DecodeAdtsOrRaw(const Frames& frames, int rate, int channels, bool raw) {
  AACDECInst* dec = nullptr;
  TavixRtcFDKAAC_CreateDecoder(&dec, 1);
  TavixRtcFDKAAC_DecoderInit(dec, int16_t(channels));
  std::vector<int16_t> decoded;
  for (const std::vector<uint8_t>& f : frames) {
    std::vector<uint8_t> adts(f.size() + 7);
    if (raw) {
      // The decoder is fed ADTS in both cases, so raw frames get back a header, which supplies the
      // rate and channel count that a raw AAC frame doesn't carry. The size given is that of the
      // payload alone.
      TavixRtcFDKAAC_WriteAdtsHeader(adts.data(), rate, channels, int(f.size()));
      std::memcpy(adts.data() + 7, f.data(), f.size());
    } else {
      adts = f;
    }
    std::vector<int16_t> pcm(2048 * 2);
    int16_t type;
    const int n = TavixRtcFDKAAC_Decode(dec, adts.data(), int16_t(adts.size()), pcm.data(), &type);
    // n counts samples per channel, so a stereo frame of 1024 adds 2048 values. An error adds
    // nothing.
    decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + std::max(0, n) * channels);
  }
  TavixRtcFDKAAC_FreeDecoder(dec);
  return decoded;
}

TEST(RoundTripTest, HwAacOnThePlatformAndTheSoftwarePath) {
  platform::audiotoolbox::ClearFaults();
  const std::vector<int16_t> speech = Speech16k(5);
  ASSERT_FALSE(speech.empty());
  const std::vector<int16_t> at_32k = Resampled(speech, 16000, 32000, 1);
  for (bool software : {false, true}) {
    SendModule m;
    // Set before Register, because the encoder picks its path there; uses_platform_encoder below
    // confirms the choice.
    if (software) m.parameters().SetValue("che.audio.magicId", 1102);
    ASSERT_EQ(0, m.Register("HWAAC", 32000, 1));
    // dynamic_cast gives null if the module made another kind of encoder, and the check after it
    // ends the test before the pointer is used.
    auto* hw = dynamic_cast<acm2::ACMHWAAC*>(
        static_cast<acm2::AudioCodingModuleImpl*>(m.acm())->send_encoder());
    ASSERT_NE(nullptr, hw);
    EXPECT_EQ(!software, hw->uses_platform_encoder());
    m.Feed(speech, 16000, 1, 1000);
    Frames got = Payloads(m.transport());
    Frames bare;
    std::vector<int16_t> decoded;
    if (software) {
      bare = SoftwareAac(at_32k, 32000, 1, 44000, true);
      decoded = DecodeAdtsOrRaw(got, 32000, 1, true);
    } else {
      acm2::ACMHwAACEncoderMac enc;
      ASSERT_EQ(0, enc.HwAACCreateEncoder(32000, 44000));
      enc.HwAACInitEncoder();
      std::vector<uint8_t> buf(enc.max_output_packet_size());
      // The bare encoder gets 1024 samples at a time, the module 960; the bytes must agree all the
      // same, as both encode one continuous signal.
      for (const std::vector<int16_t>& f : FramesOf(at_32k, 1024, 1)) {
        const int n = enc.HwAACEncode(f.data(), 1024, buf.data(), int(buf.size()));
        if (n > 0) bare.emplace_back(buf.begin(), buf.begin() + n);
      }
      enc.HwAACDestructEncoder();
      ACMHwAACDecoderMac dec;
      ASSERT_EQ(0, dec.HwAACCreateDecoder(32000));
      dec.HwAACDecoderInit();
      for (const std::vector<uint8_t>& f : got) {
        // The decoder takes 16-bit words, so the bytes are copied into aligned storage. The + 1
        // makes room for an odd size: 7 bytes need 4 words, 7 / 2 + 1.
        std::vector<int16_t> words(f.size() / 2 + 1);
        std::memcpy(words.data(), f.data(), f.size());
        int16_t pcm[1024];
        int16_t type;
        const int n = dec.HwAACDecode(words.data(), int16_t(f.size()), pcm, &type);
        decoded.insert(decoded.end(), pcm, pcm + n);
      }
    }
    // Guards against comparing next to nothing: 5 s at 32000 Hz are 160000 samples, or 156 full
    // frames of 1024.
    ASSERT_GT(got.size(), 100u);
    ExpectSameFrames(bare, got, software ? "software" : "platform");
    const int delay = BestDelay(at_32k, decoded, 4096);
    EXPECT_GE(SegmentalSnr(at_32k, decoded, delay, 640), 10.0) << software;
    ExpectLevelNear(at_32k, decoded, delay);
  }
}

TEST(RoundTripTest, HwAacNineSixtySampleFrames) {
  platform::audiotoolbox::ClearFaults();
  SendModule m;
  ASSERT_EQ(0, m.Register("HWAAC", 32000, 1));
  // 45 blocks of 320. The copy below starts at a multiple of 320 modulo 14400, at most 14080, so
  // it never runs past the end.
  std::vector<int16_t> tone(960 * 15);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(6000 * std::sin(i * 0.05));
  std::vector<int> bytes_per_frame;
  AudioFrame frame;
  for (int b = 0; b < 150; ++b) {
    frame.sample_rate_hz_ = 32000;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = 320;
    frame.rtp_timestamp_ = uint32_t(320 * b);
    std::memcpy(frame.samples_, &tone[(320 * b) % tone.size()], 640);
    ASSERT_EQ(0, m.acm()->Add10MsData(frame));
    const int n = m.acm()->Process();
    ASSERT_GE(n, 0);
    // Three blocks of 320 make one 960-sample frame, so only each third call to Process may return
    // bytes; the others must return 0.
    if (b % 3 == 2) bytes_per_frame.push_back(n);
    else EXPECT_EQ(0, n);
  }
  ASSERT_EQ(50u, bytes_per_frame.size());
  EXPECT_EQ(0, bytes_per_frame[0]);  // 960 buffered, a frame needs 1024
  EXPECT_GT(bytes_per_frame[1], 0);
  int with_bytes = 0;
  // Each 960-sample frame is 64 short of 1024. Fifteen of them bring 14400 samples, which hold 14
  // AAC frames (14336), so exactly one call, the first, comes back without bytes.
  for (int i = 0; i < 15; ++i) with_bytes += bytes_per_frame[i] > 0;
  EXPECT_EQ(14, with_bytes);
  // A frame without bytes still leaves as an empty frame.
  EXPECT_EQ(kEmptyFrame, m.transport().frames[0].frame_type);
  EXPECT_TRUE(m.transport().frames[0].payload.empty());
}

TEST(RoundTripTest, HwAacFallsBackWhenThePlatformRefuses) {
  platform::audiotoolbox::Faults f;
  f.refuse_new = true;
  platform::audiotoolbox::SetFaults(f);
  SendModule m;
  EXPECT_EQ(0, m.Register("HWAAC", 32000, 1));
  // Cleared at once, before a failed ASSERT can end the test, so the refusal can't leak into later
  // tests.
  platform::audiotoolbox::ClearFaults();
  auto* hw = dynamic_cast<acm2::ACMHWAAC*>(
      static_cast<acm2::AudioCodingModuleImpl*>(m.acm())->send_encoder());
  ASSERT_NE(nullptr, hw);
  EXPECT_FALSE(hw->uses_platform_encoder());
  m.Feed(Speech16k(1), 16000, 1);
  EXPECT_FALSE(Payloads(m.transport()).empty());
}

TEST(RoundTripTest, AacLcRowsMatchTheSoftwareEncoder) {
  const std::vector<int16_t> speech = Speech48k(4);
  ASSERT_FALSE(speech.empty());
  // Mono at the default "che.audio.codec.bitrate".
  {
    Frames got = ModulePayloads("AACLC", 48000, 1, speech, 48000);
    // 52000 is the rate the module uses when the parameter isn't set. The ADTS headers stay on, so
    // the payloads decode as they are.
    Frames bare = SoftwareAac(speech, 48000, 1, 52000, false);
    ASSERT_GT(got.size(), 100u);
    ExpectSameFrames(bare, got, "AACLC");
    std::vector<int16_t> decoded = DecodeAdtsOrRaw(got, 48000, 1, false);
    const int delay = BestDelay(speech, decoded, 4096);
    EXPECT_GE(SegmentalSnr(speech, decoded, delay, 960), 10.0);
    ExpectLevelNear(speech, decoded, delay);
  }
  // Stereo at a rate set in the context.
  {
    std::vector<int16_t> right(speech.size());
    for (size_t i = 0; i < right.size(); ++i) right[i] = int16_t(speech[i] / 2);
    const std::vector<int16_t> stereo = Interleave(speech, right);
    Frames got = ModulePayloads("AACLC_2ch", 48000, 2, stereo, 48000, [](SendModule& m) {
      // The bare encoder below is given the same 128000; if the module made its encoder without
      // this value, the bytes would differ.
      m.parameters().SetValue("che.audio.codec.bitrate", 128000);
    });
    Frames bare = SoftwareAac(stereo, 48000, 2, 128000, false);
    ASSERT_GT(got.size(), 100u);
    ExpectSameFrames(bare, got, "AACLC");
    std::vector<int16_t> decoded = DecodeAdtsOrRaw(got, 48000, 2, false);
    for (int c = 0; c < 2; ++c) {
      const std::vector<int16_t> ref = Channel(stereo, c);
      const std::vector<int16_t> out = Channel(decoded, c);
      // The channels are 6 dB apart, so with 1 dB of tolerance a swap would fail.
      ExpectLevelNear(ref, out, BestDelay(ref, out, 4096));
    }
  }
}

TEST(RoundTripTest, ComfortNoiseAndRedWrappers) {
  acm2::ACMCNG cng(9);
  TavixRtcACMCodecParams params;
  params.codec_inst = acm2::ACMCodecDB::database_[9];
  params.enable_dtx = false;
  params.enable_vad = false;
  params.vad_mode = VADNormal;
  // The comfort-noise wrapper can't be initialised as a send encoder of its own, and a failed
  // attempt leaves it marked as uninitialised.
  EXPECT_EQ(-1, cng.InitEncoder(&params, true));
  EXPECT_FALSE(cng.EncoderInitialized());

  acm2::ACMRED red(11);
  params.codec_inst = acm2::ACMCodecDB::database_[11];
  ASSERT_EQ(0, red.InitEncoder(&params, true));
  int16_t block[80] = {100};
  ASSERT_EQ(0, red.Add10MsData(5, block, 80, 1));
  uint8_t out[16];
  // Starts at 99, so that the 0 expected below must have been written by Encode.
  int16_t len = 99;
  uint32_t ts = 0;
  TavixRtcACMEncodingType type;
  // RED's own encoder reports success but makes no payload, even with a block of input added.
  EXPECT_EQ(0, red.Encode(out, &len, &ts, &type));
  EXPECT_EQ(0, len);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
