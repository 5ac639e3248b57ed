// Our SILK and split-band streams through the jitter buffer's interface
// (InsertPacket / GetAudio on a simulated clock) under loss: SILKWB's
// redundant tails, stamped with their own frame's time, fill single losses
// in that frame's place; ZUBE and QELT conceal random and burst losses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include <opus.h>

#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"
#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"
#include "modules/audio_coding/netjitter/audio_decoder.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "modules/audio_coding/main/acm2/tests/own_speech_rows.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "speech_codecs/tests/frame_distance.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace test {
namespace {

using frame_distance::Correlation;
using frame_distance::Lsd;

class OwnStreamsUnderLoss : public ::testing::Test {
 protected:
  OwnStreamsUnderLoss() : clock_(1000000) { InstallOwnSpeechAdapters(); }

  // The module's sends of |pcm| for the row.
  std::vector<SentFrame> Send(const char* name, int rate, int bit_rate, const std::vector<int16_t>& pcm) {
    SendModule m;
    CodecInst c;
    EXPECT_EQ(0, AudioCodingModule::Codec(name, &c, rate, 1, -1));
    c.rate = bit_rate;
    EXPECT_EQ(0, m.acm()->RegisterSendCodec(c)) << name << " at " << bit_rate;
    m.Feed(pcm, rate, 1, 0);
    return m.transport().frames;
  }

  // Plays the sends through a jitter buffer, one 20 ms packet per 20 ms of
  // playout; |drop(frame)| loses a primary, |tails| keeps redundant tails.
  std::vector<int16_t> Play(NetJitterDecoder kind, int rate, uint8_t pt, const std::vector<SentFrame>& sends,
                            const std::vector<bool>& lost, bool tails) {
    NetJitter::Config config;
    config.sample_rate_hz = rate;
    config.clock = &clock_;
    std::unique_ptr<NetJitter> nj(NetJitter::Create(config));
    EXPECT_TRUE(nj);
    EXPECT_EQ(0, nj->RegisterPayloadType(kind, pt));
    EXPECT_TRUE(nj->SetMinimumDelay(80));
    const uint32_t frame = static_cast<uint32_t>(rate / 50);
    std::vector<int16_t> out;
    std::vector<int16_t> block(5760);
    uint16_t seq = 0;
    size_t i = 0;
    for (uint32_t f = 0; i < sends.size() || f < sends.size() + 20; f++) {
      for (; i < sends.size() && sends[i].timestamp <= f * frame + (sends[i].payload_type & 0x80 ? 2 * frame : 0);
           i++) {
        const SentFrame& s = sends[i];
        const bool tail = s.payload_type & 0x80;
        if (tail ? !tails : lost[s.timestamp / frame]) {
          if (!tail) seq++;
          continue;
        }
        TavixRtcRTPHeader h;
        h.header.payloadType = s.payload_type;
        h.header.sequenceNumber = tail ? seq : ++seq;
        h.header.timestamp = s.timestamp;
        h.header.ssrc = 0x1234;
        if (!s.payload.empty()) {
          EXPECT_GE(nj->InsertPacket(h, s.payload.data(), static_cast<int>(s.payload.size()), f * frame), 0);
        }
      }
      for (int half = 0; half < 2; half++) {
        int spc = 0, channels = 0;
        NetJitterOutputType type;
        EXPECT_EQ(0, nj->GetAudio(block.size(), block.data(), &spc, &channels, &type));
        out.insert(out.end(), block.begin(), block.begin() + spc);
        clock_.AdvanceTimeMilliseconds(10);
      }
      if (f > sends.size() + 40) break;
    }
    return out;
  }

  SimulatedClock clock_;
};

TEST_F(OwnStreamsUnderLoss, SilkWidebandTailsFillSingleLossesInTheirOwnPlace) {
  const std::vector<int16_t> pcm = Speech(16000, 8);
  if (pcm.empty()) GTEST_SKIP() << "no speech";
  const std::vector<SentFrame> sends = Send("SILKWB", 16000, 16000, pcm);
  const size_t frames = pcm.size() / 320;
  // 10 % single losses (never two in a row), seeded.
  std::mt19937 rng(5);
  std::vector<bool> lost(frames + 4, false);
  for (size_t f = 10; f + 3 < frames; f++)
    if (!lost[f - 1] && rng() % 10 == 0) lost[f] = true;
  // Which lost frames had a tail sent for them.
  std::vector<bool> tail_for(frames + 4, false);
  for (const SentFrame& s : sends)
    if (s.payload_type & 0x80) tail_for[s.timestamp / 320] = true;
  const std::vector<bool> none(frames + 4, false);
  const std::vector<int16_t> clean = Play(kDecoderSilkWb, 16000, 83, sends, none, true);
  const std::vector<int16_t> with = Play(kDecoderSilkWb, 16000, 83, sends, lost, true);
  const std::vector<int16_t> without = Play(kDecoderSilkWb, 16000, 83, sends, lost, false);

  // The plain decode with each filled frame's tail in place of its primary:
  // what the jitter buffer should play there.
  std::unique_ptr<AudioDecoder> dec(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderSilkWb));
  std::vector<std::vector<uint8_t>> primary(frames + 4), tail(frames + 4);
  for (const SentFrame& s : sends) (s.payload_type & 0x80 ? tail : primary)[s.timestamp / 320] = s.payload;
  std::vector<int16_t> reference;
  for (size_t f = 0; f < frames; f++) {
    const std::vector<uint8_t>& p = lost[f] && tail_for[f] ? tail[f] : primary[f];
    std::vector<int16_t> o(5760);
    AudioDecoder::SpeechType type;
    const int n = p.empty() ? 0 : dec->Decode(p.data(), p.size(), o.data(), &type);
    o.resize(std::max(n, 320));
    reference.insert(reference.end(), o.begin(), o.begin() + 320);
  }
  // The jitter buffer's delay: where the clean playout lines up with the plain decode.
  size_t delay = 0;
  double best = -2;
  for (size_t d = 0; d < 16000 / 4 && d + reference.size() <= clean.size(); d += 1) {
    const double c = Correlation(&clean[d + 16000], &reference[16000], 16000);
    if (c > best) {
      best = c;
      delay = d;
    }
  }
  ASSERT_GT(best, 0.99) << "clean playout does not match the plain decode";
  // Where each run plays frame f: its delay drifts as the buffer stretches
  // time, so the frame is looked for within 100 ms of the clean delay, at
  // its best match with the reference frame (for both runs alike).
  auto placed = [&](const std::vector<int16_t>& run, size_t f, double* corr) {
    long best_at = -1;
    *corr = -2;
    for (long d = static_cast<long>(delay) - 1600; d <= static_cast<long>(delay) + 1600; d++) {
      const long at = static_cast<long>(f * 320) + d;
      if (at < 0 || static_cast<size_t>(at) + 320 > run.size()) continue;
      const double c = Correlation(&run[at], &reference[f * 320], 320);
      if (c > *corr) {
        *corr = c;
        best_at = at;
      }
    }
    return best_at;
  };
  int filled = 0;
  double d_with = 0, d_without = 0, min_corr = 1;
  for (size_t f = 10; f < frames; f++) {
    if (!lost[f] || !tail_for[f]) continue;
    double corr = 0, corr_without = 0;
    const long at = placed(with, f, &corr);
    const long at_without = placed(without, f, &corr_without);
    if (at < 0 || at_without < 0) continue;
    filled++;
    min_corr = std::min(min_corr, corr);
    d_with += Lsd(&with[at], &reference[f * 320], 320);
    d_without += Lsd(&without[at_without], &reference[f * 320], 320);
  }
  printf("SILKWB: %d lost frames with tails; worst correlation with the tail's decode %.3f; distance %.2f dB "
         "with tails, %.2f dB without\n",
         filled, min_corr, d_with / std::max(filled, 1), d_without / std::max(filled, 1));
  ASSERT_GT(filled, 10);
  EXPECT_GE(min_corr, 0.9);
  EXPECT_LE(d_with, 0.6 * d_without);
}

// Where |run| plays |ref| (frame samples), searched within +-|span| of
// |guess|; -1 when out of range.
long Place(const std::vector<int16_t>& run, const int16_t* ref, int frame, long guess, long span) {
  long best_at = -1;
  double best = -2;
  for (long at = guess - span; at <= guess + span; at++) {
    if (at < 0 || static_cast<size_t>(at) + frame > run.size()) continue;
    const double c = Correlation(&run[at], ref, frame);
    if (c > best) {
      best = c;
      best_at = at;
    }
  }
  return best_at;
}

// Mean log-spectral distance over the lost frames between the run with
// losses and the clean run: each lost frame is taken where the run plays it,
// right after the last frame it received (found by its match with the clean
// run), so concealment is judged where it is heard.
double ConcealmentDistance(const std::vector<int16_t>& pcm, const std::vector<int16_t>& clean,
                           const std::vector<int16_t>& lossy, const std::vector<bool>& lost, int frame) {
  const size_t frames = pcm.size() / frame;
  double sum = 0;
  int n = 0;
  for (size_t f = 25; f + 2 < frames; f++) {
    if (!lost[f]) continue;
    size_t r = f;
    while (r > 0 && lost[r]) r--;
    const long c_r = Place(clean, &pcm[r * frame], frame, static_cast<long>(r * frame) + 2 * frame, 4 * frame);
    if (c_r < 0) continue;
    const long l_r = Place(lossy, &clean[c_r], frame, c_r, 4 * frame);
    if (l_r < 0) continue;
    const long c_f = c_r + static_cast<long>((f - r) * frame), l_f = l_r + static_cast<long>((f - r) * frame);
    if (static_cast<size_t>(c_f + frame) > clean.size() || static_cast<size_t>(l_f + frame) > lossy.size()) continue;
    sum += Lsd(&lossy[l_f], &clean[c_f], frame);
    n++;
  }
  return n ? sum / n : 0;
}

// Bare libopus at 16 kHz (VoIP, 20 ms frames, the given rate), stamped as
// the module stamps its 16 kHz Opus row.
std::vector<SentFrame> LibopusSends(const std::vector<int16_t>& pcm16k, int bit_rate) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  EXPECT_EQ(OPUS_OK, err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bit_rate));
  std::vector<SentFrame> out;
  for (size_t at = 0; at + 320 <= pcm16k.size(); at += 320) {
    std::vector<uint8_t> p(1500);
    const int n = opus_encode(enc, &pcm16k[at], 320, p.data(), static_cast<opus_int32>(p.size()));
    EXPECT_GT(n, 0);
    p.resize(std::max(n, 0));
    out.push_back({0, 120, static_cast<uint32_t>(at), p, {}});
  }
  opus_encoder_destroy(enc);
  return out;
}

// ZUBE (16 kHz) and QELT (32 kHz, judged on its 0-8 kHz band) concealing
// 10 % random and 5 % burst losses in the jitter buffer, against libopus
// wideband concealing the same losses at the same rate.
TEST_F(OwnStreamsUnderLoss, SplitBandConcealsLikeLibopusAtTheSameRate) {
  struct Case {
    const char* name;
    NetJitterDecoder kind;
    uint8_t pt;
    int rate, bit_rate;
  } cases[] = {{"ZUBE", kDecoderZube, 82, 16000, 9600}, {"QELT", kDecoderQelt, 85, 32000, 18000}};
  const std::vector<int16_t> pcm16k = Speech(16000, 8);
  if (pcm16k.empty()) GTEST_SKIP() << "no speech";
  const size_t frames = pcm16k.size() / 320;
  std::mt19937 rng(11);
  std::vector<bool> random(frames + 4, false), burst(frames + 4, false);
  for (size_t f = 20; f < frames; f++) random[f] = rng() % 10 == 0;
  for (size_t f = 20; f + 3 < frames; f += 60) burst[f] = burst[f + 1] = burst[f + 2] = true;  // 5 %
  const std::vector<bool> none(frames + 4, false);
  for (const Case& c : cases) {
    const std::vector<int16_t> pcm = Speech(c.rate, 8);
    const std::vector<SentFrame> own = Send(c.name, c.rate, c.bit_rate, pcm);
    const std::vector<SentFrame> opus = LibopusSends(pcm16k, c.bit_rate);
    auto at16k = [&](const std::vector<int16_t>& x) { return Resampled(x, c.rate, 16000, 1); };
    const std::vector<int16_t> own_clean = at16k(Play(c.kind, c.rate, c.pt, own, none, true));
    const std::vector<int16_t> opus_clean = Play(kDecoderOpus, 16000, 120, opus, none, true);
    for (const std::vector<bool>* pattern : {&random, &burst}) {
      const double d_own = ConcealmentDistance(pcm16k, own_clean, at16k(Play(c.kind, c.rate, c.pt, own, *pattern, true)),
                                               *pattern, 320);
      const double d_opus =
          ConcealmentDistance(pcm16k, opus_clean, Play(kDecoderOpus, 16000, 120, opus, *pattern, true), *pattern, 320);
      printf("%s at %d bit/s, %s loss: concealment distance %.2f dB, libopus %.2f dB (ratio %.2f)\n", c.name,
             c.bit_rate, pattern == &random ? "10 % random" : "5 % burst", d_own, d_opus, d_own / d_opus);
      EXPECT_GT(d_opus, 0.0);
      EXPECT_LE(d_own, 1.3 * d_opus) << c.name;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
