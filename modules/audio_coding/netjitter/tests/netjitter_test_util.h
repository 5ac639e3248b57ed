// Shared pieces of the jitter-buffer stage tests: speech, a playout driver
// over the L16 decoder, and spectral and step measures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/audio_decoder_impl.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "modules/audio_coding/netjitter/netjitter_context.h"
#include "modules/audio_coding/netjitter/netjitter_impl.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace test {

// Sample n of voiced talk at |rate| with short pauses between words (a tenth
// of each 1.2 s), as speech gives the buffer both periods to drop and quiet
// to shorten.
inline int16_t VoicedTalk(uint32_t n, int rate) {
  const double t = static_cast<double>(n) / rate;
  if (std::fmod(t, 1.2) > 1.08) return 0;
  double v = 0;
  for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 160 * h * t) / h;
  const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t);
  return static_cast<int16_t>(5000 * envelope * v / 2.45);
}

inline std::vector<int16_t> LoadSpeech(const std::string& name, int expected_rate) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile(name);
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  if (wav.sample_rate != expected_rate || wav.channels != 1) return {};
  return wav.samples;
}

// Plays 20 ms L16 packets through the stages the way the control layer will:
// normal while audio is ready, expand until 10 ms are ready when a packet is
// missing, merge when one returns after concealment.
class PlayoutDriver {
 public:
  struct MergeSeam {
    size_t output_position;  // first output sample of the cross-fade
    size_t length;           // cross-fade length
    size_t original_position;  // first sample of the returning packet in the input
    size_t concealed_from;     // input position where the concealment began
  };

  explicit PlayoutDriver(int fs_hz)
      : fs_hz_(fs_hz),
        kind_(fs_hz == 48000 ? kDecoderPCM16Bswb48kHz : kDecoderPCM16Bwb),
        decoder_(kind_),
        context_(fs_hz, nullptr, 2, nullptr) {
    context_.vad()->Enable();
  }

  // |lost[p]| drops packet p. Returns the output; delay_before[p] is the output
  // position minus the input position of packet p's first sample when it played
  // (or would have).
  std::vector<int16_t> Run(const std::vector<int16_t>& input, const std::vector<bool>& lost) {
    const size_t packet = static_cast<size_t>(fs_hz_ / 50);
    const size_t block = context_.output_size_samples();
    const size_t num_packets = input.size() / packet;
    std::vector<int16_t> output;
    std::vector<uint8_t> payload(packet * 2);
    std::vector<int16_t> decoded(5760);
    size_t next_packet = 0;
    // The input position the played timeline has reached: real audio handed
    // to the stages plus the time concealed since.
    size_t timeline = 0;
    size_t concealed_from = 0;
    bool concealing = false;
    delay_.assign(num_packets, 0);
    seams_.clear();
    for (size_t b = 0; b < 2 * num_packets; ++b) {
      const bool ready = static_cast<long>(Future()) -
                             static_cast<long>(context_.expand()->overlap_length()) >=
                         static_cast<long>(block);
      if (!ready) {
        while (next_packet < num_packets && lost[next_packet] &&
               (next_packet + 1) * packet <= timeline)
          ++next_packet;
        size_t candidate = next_packet;
        while (candidate < num_packets && lost[candidate]) ++candidate;
        // A packet is played when it has arrived (packets arrive 60 ms ahead of their
        // playout, as a jitter buffer holds them) and the timeline has reached it;
        // before that, conceal.
        const bool due = candidate < num_packets && 2 * candidate <= b + 6 &&
                         candidate * packet <= timeline;
        if (due) {
          for (size_t i = 0; i < packet; ++i) {
            const uint16_t v = static_cast<uint16_t>(input[candidate * packet + i]);
            payload[2 * i] = static_cast<uint8_t>(v >> 8);
            payload[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
          }
          AudioDecoder::SpeechType type;
          const int n = decoder_.Decode(payload.data(), payload.size(), decoded.data(), &type);
          EXPECT_EQ(static_cast<int>(packet), n);
          context_.vad()->Update(decoded.data(), n, type, false, fs_hz_);
          context_.local_cng()->SetSilenceMode(context_.vad()->silence_state());
          context_.local_cng()->Update(decoded.data(), static_cast<size_t>(n), fs_hz_);
          delay_[candidate] = static_cast<long>(Played(output) + Future()) -
                              static_cast<long>(candidate * packet);
          if (context_.last_mode == kModeExpand) {
            const size_t old_future = Future();
            context_.DoMerge(decoded.data(), static_cast<size_t>(n), type, false);
            const size_t returned = context_.algorithm_buffer()->Size();
            // Merge output = best + n, of which old_future went back into the sync buffer.
            const size_t best =
                returned + std::min(old_future, size_t(1260)) - static_cast<size_t>(n);
            seams_.push_back({Played(output) + best,
                              std::min(static_cast<size_t>(60 * fs_hz_ / 8000),
                                       static_cast<size_t>(n)),
                              candidate * packet, concealed_from});
          } else {
            context_.DoNormal(decoded.data(), static_cast<size_t>(n), type, false);
          }
          concealing = false;
          next_packet = candidate + 1;
          timeline = next_packet * packet;
          if (context_.last_mode == kModeNormal)
            context_.background_noise()->Update(*context_.sync_buffer(), *context_.vad());
        } else {
          if (!concealing) {
            concealed_from = timeline;
            for (size_t q = timeline / packet; q < num_packets && lost[q]; ++q)
              delay_[q] = static_cast<long>(Played(output) + Future()) -
                          static_cast<long>(timeline);
          }
          concealing = true;
          context_.DoExpand(false);
          timeline += block;
        }
      }
      std::vector<int16_t> out(block);
      const size_t got = context_.PlayOut(out.data());
      EXPECT_EQ(block, got);
      output.insert(output.end(), out.begin(), out.end());
    }
    return output;
  }

  const std::vector<long>& delay() const { return delay_; }
  const std::vector<MergeSeam>& seams() const { return seams_; }
  NetJitterContext* context() { return &context_; }

 private:
  static size_t Played(const std::vector<int16_t>& output) { return output.size(); }
  size_t Future() { return context_.sync_buffer()->FutureLength(); }

  int fs_hz_;
  NetJitterDecoder kind_;
  AudioDecoderPcm16B decoder_;
  NetJitterContext context_;
  std::vector<long> delay_;
  std::vector<MergeSeam> seams_;
};

// Log-spectral distance of two equally long frames: Hann window, power floored
// at -90 dBFS, RMS over bins of the dB difference.
class SpectralDistance {
 public:
  explicit SpectralDistance(size_t frame) : frame_(frame), window_(frame) {
    for (size_t i = 0; i < frame; ++i)
      window_[i] = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / frame);
    double wsum = 0;
    for (double w : window_) wsum += w;
    // Full-scale sine power at its bin.
    reference_ = std::pow(32768.0 * wsum / 2, 2);
    const size_t bins = frame / 2 + 1;
    cos_.resize(bins * frame);
    sin_.resize(bins * frame);
    for (size_t k = 0; k < bins; ++k)
      for (size_t n = 0; n < frame; ++n) {
        cos_[k * frame + n] = std::cos(2 * M_PI * k * n / frame);
        sin_[k * frame + n] = std::sin(2 * M_PI * k * n / frame);
      }
  }

  std::vector<double> Spectrum(const int16_t* x) const {
    const size_t bins = frame_ / 2 + 1;
    std::vector<double> db(bins);
    for (size_t k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (size_t n = 0; n < frame_; ++n) {
        const double v = x[n] * window_[n];
        re += v * cos_[k * frame_ + n];
        im -= v * sin_[k * frame_ + n];
      }
      const double power = (re * re + im * im) / reference_;
      db[k] = std::max(-90.0, 10 * std::log10(power + 1e-30));
    }
    return db;
  }

  double Distance(const int16_t* a, const int16_t* b) const {
    const std::vector<double> sa = Spectrum(a), sb = Spectrum(b);
    double sum = 0;
    for (size_t k = 0; k < sa.size(); ++k) sum += (sa[k] - sb[k]) * (sa[k] - sb[k]);
    return std::sqrt(sum / sa.size());
  }

  size_t frame() const { return frame_; }

 private:
  size_t frame_;
  std::vector<double> window_;
  double reference_;
  std::vector<double> cos_, sin_;
};

inline int MaxStep(const std::vector<int16_t>& x, size_t from, size_t to) {
  int step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i)
    step = std::max(step, std::abs(static_cast<int>(x[i]) - x[i - 1]));
  return step;
}

// A jitter buffer at |rate| on |clock| with the L16 decoder of that rate
// under |pt| and a minimum playout delay of |min_delay_ms|.
inline std::unique_ptr<NetJitterImpl> L16NetJitter(SimulatedClock* clock, int rate, uint8_t pt, int min_delay_ms) {
  NetJitter::Config config;
  config.sample_rate_hz = rate;
  config.clock = clock;
  std::unique_ptr<NetJitterImpl> nj(static_cast<NetJitterImpl*>(NetJitter::Create(config)));
  EXPECT_EQ(0, nj->RegisterPayloadType(rate == 8000 ? kDecoderPCM16B : rate == 16000 ? kDecoderPCM16Bwb
                                                                     : kDecoderPCM16Bswb32kHz,
                                       pt));
  EXPECT_TRUE(nj->SetMinimumDelay(min_delay_ms));
  return nj;
}

// The header of a packet of |pt| numbered |seq| and timed |ts| of the
// stream |ssrc|.
inline TavixRtcRTPHeader RtpHeader(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc = 0x1234) {
  TavixRtcRTPHeader h;
  h.header.payloadType = pt;
  h.header.sequenceNumber = seq;
  h.header.timestamp = ts;
  h.header.ssrc = ssrc;
  return h;
}

// Inserts one frame of |samples| L16 samples (big-endian on the wire) of
// |signal| from timestamp |ts| under payload type |pt|, sequence number |seq|
// and SSRC 0x1234, received at |receive_ts|; the insertion's result.
template <typename Signal>
int InsertL16Frame(NetJitter* nj, uint8_t pt, uint16_t seq, uint32_t ts, int samples, uint32_t receive_ts,
                   Signal signal) {
  std::vector<uint8_t> payload(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    const uint16_t v = static_cast<uint16_t>(signal(ts + static_cast<uint32_t>(i)));
    payload[2 * i] = static_cast<uint8_t>(v >> 8);
    payload[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return nj->InsertPacket(RtpHeader(pt, seq, ts), payload.data(), static_cast<int>(payload.size()), receive_ts);
}

}  // namespace test
}  // namespace TavixRTC
