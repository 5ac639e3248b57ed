// The jitter buffer's HVXC decoders (kinds 40 and 41) through the built-in adapter
// table: 160 samples of speech per payload at 8000 Hz, decoders of both rates side by
// side, the table removed and restored, and "VORT" payloads of the audio coding
// module (rows 84 and 87) decoded to the round trip's distance.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"
#include "modules/audio_coding/main/acm2/tests/own_speech_rows.h"
#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "speech_codecs/tests/speech_signal.h"
#include "system_wrappers/interface/clock.h"
#include "speech_codecs/hvxc/hvxc_interface.h"
#include "speech_codecs/hvxc/testdata/hvxc_speech.h"
#include "speech_codecs/tests/hvxc_align.h"

namespace TavixRTC {
namespace test {
namespace {


std::unique_ptr<AudioDecoder> Make(NetJitterDecoder kind) {
  std::unique_ptr<AudioDecoder> d(AudioDecoder::CreateAudioDecoder(nullptr, kind));
  if (d) {
    EXPECT_EQ(d->Init(), 0);
  }
  return d;
}

std::vector<int16_t> DecodeAll(AudioDecoder* d, const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<int16_t> all, out(AudioDecoder::kDecodedBufferSamplesPerChannel);
  for (const auto& p : payloads) {
    AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
    EXPECT_EQ(d->Decode(p.data(), p.size(), out.data(), &type), 160);
    EXPECT_EQ(type, AudioDecoder::kSpeech);
    all.insert(all.end(), out.begin(), out.begin() + 160);
  }
  return all;
}

class HvxcJitterDecoderTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetNetJitterSpeechAdapters(); }
};

TEST_F(HvxcJitterDecoderTest, BuiltInTableDecodesBothKinds) {
  ResetNetJitterSpeechAdapters();
  const auto pcm = hvxc_test::Speech8k("en_male_16k.wav", 2.0);
  if (pcm.empty()) GTEST_SKIP() << "no speech file";
  struct Case {
    NetJitterDecoder kind;
    int rate;
    size_t bytes;
  } cases[] = {{kDecoderHvxc2k, 2000, 5}, {kDecoderHvxc4k, 4000, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(AudioDecoder::CodecSampleRateHz(c.kind), 8000);
    auto d = Make(c.kind);
    ASSERT_TRUE(d);
    const auto payloads = hvxc_test::EncodeStream(pcm, c.rate);
    for (const auto& p : payloads) ASSERT_EQ(p.size(), c.bytes);
    const auto out = DecodeAll(d.get(), payloads);
    double e_in = 0, e_out = 0;
    for (int16_t s : pcm) e_in += double(s) * s;
    for (int16_t s : out) e_out += double(s) * s;
    std::printf("kind %d: decoded energy %.2f dB against the input\n", int(c.kind), 10 * std::log10(e_out / e_in));
    EXPECT_GT(e_out, e_in * 0.1);
  }
}

TEST_F(HvxcJitterDecoderTest, InterleavedRatesGiveEachAlone) {
  ResetNetJitterSpeechAdapters();
  const auto pcm = hvxc_test::Speech8k("en_male_16k.wav", 1.0);
  if (pcm.empty()) GTEST_SKIP() << "no speech file";
  const auto p2 = hvxc_test::EncodeStream(pcm, 2000), p4 = hvxc_test::EncodeStream(pcm, 4000);
  auto a2 = Make(kDecoderHvxc2k), a4 = Make(kDecoderHvxc4k);
  const auto alone2 = DecodeAll(a2.get(), p2), alone4 = DecodeAll(a4.get(), p4);
  auto b2 = Make(kDecoderHvxc2k), b4 = Make(kDecoderHvxc4k);
  std::vector<int16_t> mix2, mix4;
  for (size_t i = 0; i < p2.size(); ++i) {
    const auto x = DecodeAll(b2.get(), {p2[i]});
    const auto y = DecodeAll(b4.get(), {p4[i]});
    mix2.insert(mix2.end(), x.begin(), x.end());
    mix4.insert(mix4.end(), y.begin(), y.end());
  }
  EXPECT_EQ(mix2, alone2);
  EXPECT_EQ(mix4, alone4);
}

TEST_F(HvxcJitterDecoderTest, RemovedTableMakesNoDecoderAndResetRestoresIt) {
  SetNetJitterSpeechAdapters(nullptr);
  EXPECT_EQ(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderHvxc2k), nullptr);
  EXPECT_EQ(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderHvxc4k), nullptr);
  ResetNetJitterSpeechAdapters();
  EXPECT_EQ(GetNetJitterSpeechAdapters(), DefaultNetJitterSpeechAdapters());
  auto d = Make(kDecoderHvxc4k);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->HasDecodePlc());
  // A payload shorter than its frame is refused, not decoded.
  std::vector<int16_t> out(AudioDecoder::kDecodedBufferSamplesPerChannel);
  AudioDecoder::SpeechType type;
  const uint8_t short_payload[4] = {1, 2, 3, 4};
  EXPECT_EQ(d->Decode(short_payload, 4, out.data(), &type), -1);
}

TEST_F(HvxcJitterDecoderTest, CodingModuleRowsDecodeToTheRoundTripsDistance) {
  InstallOwnSpeechAdapters();
  const auto pcm = hvxc_test::Speech8k("en_female_16k.wav", 8.0);
  if (pcm.empty()) GTEST_SKIP() << "no speech file";
  struct Case {
    int payload_type, bit_rate;
    NetJitterDecoder kind;
  } cases[] = {{84, 2000, kDecoderHvxc2k}, {87, 4000, kDecoderHvxc4k}};
  double lsd[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SendModule m;
    CodecInst codec;
    ASSERT_EQ(0, AudioCodingModule::Codec("VORT", &codec, 8000, 1, c.bit_rate));
    ASSERT_EQ(c.payload_type, codec.pltype);
    ASSERT_EQ(0, m.acm()->RegisterSendCodec(codec));
    m.Feed(pcm, 8000, 1, 0);
    std::vector<std::vector<uint8_t>> payloads;
    for (const SentFrame& f : m.transport().frames) {
      ASSERT_EQ(c.payload_type, f.payload_type);
      payloads.push_back(f.payload);
    }
    ASSERT_EQ(payloads.size(), pcm.size() / 160);
    auto d = Make(c.kind);
    ASSERT_TRUE(d);
    const auto out = DecodeAll(d.get(), payloads);
    // The bare adapters' stream decodes to the same samples.
    auto bare = Make(c.kind);
    EXPECT_EQ(DecodeAll(bare.get(), hvxc_test::EncodeStream(pcm, c.bit_rate)), out);
    const hvxc_test::Aligned a = hvxc_test::Align(pcm, out);
    lsd[i] = a.lsd;
    std::printf("VORT %d through kind %d: delay %d, active-frame LSD %.2f dB\n", c.payload_type, int(c.kind), a.delay,
                a.lsd);
  }
  // The codec's own round trip on this voice: 7.8 and 7.3 dB, below codec2's 8.2 and
  // 7.7 at 2400 and 3200 bit/s (speech_codecs' HvxcDecQualityTest).
  EXPECT_LE(lsd[0], 1.15 * 8.2);
  EXPECT_LE(lsd[1], 1.10 * 7.7);
  EXPECT_LT(lsd[1], lsd[0]);
}

// A lost HVXC payload. The decoder has no concealment call of its own here
// (HasDecodePlc false), so the jitter buffer's expand conceals it from the
// decoded speech before the loss. Measured beside what the codec's own lost-frame
// stage does (its simulated loss repeats the last frame's parameters) and beside
// silence, on the same lost frames: the distance of the concealed frame to the
// clean speech.
TEST_F(HvxcJitterDecoderTest, LostPayloadIsConcealedByTheJitterBuffer) {
  ResetNetJitterSpeechAdapters();
  const auto pcm = hvxc_test::Speech8k("en_female_16k.wav", 8.0);
  if (pcm.empty()) GTEST_SKIP() << "no speech file";
  for (const int rate : {2000, 4000}) {
    const auto payloads = hvxc_test::EncodeStream(pcm, rate);
    // The codec's own lost-frame stage at 10 % loss; it also picks the frames.
    auto decode = [&](int loss_percent, std::vector<size_t>* lost) {
      HvxcDecoderRecord* rec = DecHvxcOpen();
      const HvxcDecoderConfig config = {8000, rate == 4000 ? 4000.0f : 2000.0f, loss_percent, 1};
      EXPECT_EQ(DecHvxcInit(&config, rec, rate == 4000 ? 0x20 : 0x00), 0);
      std::vector<int16_t> out(payloads.size() * 160, 0);
      for (size_t i = 0; i < payloads.size(); ++i) {
        const uint32_t before = rec->state->counters.lost;
        int32_t bits = 0, count = 0;
        EXPECT_EQ(DecHvxcFrame(rec, payloads[i].data(), int32_t(payloads[i].size()), &out[i * 160], 160, &bits,
                               &count, 1.0f, 1.0f),
                  0);
        if (lost && rec->state->counters.lost != before) lost->push_back(i);
      }
      DecHvxcFree(rec);
      return out;
    };
    const std::vector<int16_t> clean = decode(0, nullptr);
    std::vector<size_t> lost;
    const std::vector<int16_t> repeated = decode(10, &lost);
    // Single losses after at least four good frames, so that the jitter buffer
    // plays steadily into each.
    std::vector<size_t> measured;
    for (size_t k = 0; k < lost.size(); ++k) {
      const bool alone = (k + 1 == lost.size() || lost[k + 1] > lost[k] + 1) &&
                         (k == 0 || lost[k - 1] + 4 < lost[k]) && lost[k] > 10 && lost[k] + 5 < payloads.size();
      if (alone) measured.push_back(lost[k]);
    }
    ASSERT_GT(measured.size(), 12u);
    std::set<size_t> dropped(measured.begin(), measured.end());

    SimulatedClock clock(1000000);
    NetJitter::Config config;
    config.sample_rate_hz = 8000;
    config.clock = &clock;
    std::unique_ptr<NetJitter> nj(NetJitter::Create(config));
    ASSERT_TRUE(nj);
    const uint8_t pt = rate == 4000 ? 87 : 84;
    ASSERT_EQ(0, nj->RegisterPayloadType(rate == 4000 ? kDecoderHvxc4k : kDecoderHvxc2k, pt));
    std::vector<int16_t> played, out(5760);
    std::vector<uint32_t> played_to;  // per output block: the time stamp played up to
    for (size_t i = 0; i < payloads.size(); ++i) {
      if (!dropped.count(i)) {
        TavixRtcRTPHeader h;
        h.header.payloadType = pt;
        h.header.sequenceNumber = uint16_t(i);
        h.header.timestamp = uint32_t(i * 160);
        h.header.ssrc = 0x1234;
        ASSERT_EQ(0, nj->InsertPacket(h, payloads[i].data(), int(payloads[i].size()), uint32_t(i * 160)));
      }
      if (i < 3) continue;
      for (int b = 0; b < 2; ++b) {
        int spc = 0, channels = 0;
        NetJitterOutputType type;
        ASSERT_EQ(0, nj->GetAudio(out.size(), out.data(), &spc, &channels, &type));
        played.insert(played.end(), out.begin(), out.begin() + spc);
        uint32_t ts = 0;
        ASSERT_TRUE(nj->GetPlayoutTimestamp(&ts));
        played_to.push_back(ts);
        clock.AdvanceTimeMilliseconds(10);
      }
    }
    // Where each lost frame played: its time stamp within the output, by the
    // time stamps the jitter buffer reports as played.
    auto frame_at = [&](size_t f) -> long {
      const uint32_t start = uint32_t(f * 160);
      for (size_t b = 0; b < played_to.size(); ++b) {
        if (played_to[b] > start) return long(80 * (b + 1)) - long(played_to[b] - start);
      }
      return -1;
    };
    const int codec_delay = hvxc_test::Align(pcm, clean).delay;
    std::vector<int16_t> ref, expanded, params, zero;
    for (size_t f : measured) {
      const long at = frame_at(f);
      const long x_at = long(f * 160) - codec_delay;
      if (at < 0 || x_at < 0) continue;
      if (at + 160 > long(played.size())) continue;
      ref.insert(ref.end(), pcm.begin() + x_at, pcm.begin() + x_at + 160);
      expanded.insert(expanded.end(), played.begin() + at, played.begin() + at + 160);
      params.insert(params.end(), repeated.begin() + long(f * 160), repeated.begin() + long((f + 1) * 160));
      zero.insert(zero.end(), 160, 0);
    }
    const double lsd_expand = speech_test::ActiveLsd(ref, expanded, 0, 160);
    const double lsd_params = speech_test::ActiveLsd(ref, params, 0, 160);
    const double lsd_zero = speech_test::ActiveLsd(ref, zero, 0, 160);
    std::printf("HVXC %d bit/s, %zu single lost frames: LSD over them %.2f dB by the jitter buffer's expand, "
                "%.2f dB repeating the codec's parameters, %.2f dB silent\n",
                rate, ref.size() / 160, lsd_expand, lsd_params, lsd_zero);
    // Measured on both makings of the speech: the expand within 1.04-1.08 of
    // the repeated parameters' distance, both about half of silence's.
    EXPECT_LE(lsd_expand, 1.2 * lsd_params) << rate;
    EXPECT_LT(lsd_expand, 0.65 * lsd_zero) << rate;
  }
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
