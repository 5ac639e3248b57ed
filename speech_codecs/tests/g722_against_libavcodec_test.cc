// The G.722 coder against an independent one: libavcodec's encoder and decoder
// (already a dependency for AAC) on signals that drive the saturating paths.
// Codes and samples must agree bit for bit.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "speech_codecs/g722/g722_enc_dec.h"
#include "speech_codecs/tests/speech_signal.h"

namespace {

// Feeds the same signals to libavcodec's G.722 coder and to the project's own, then looks for the
// first code or sample that differs. AvG722 wraps one libavcodec context as either encoder or
// decoder, and ok() must hold before it is used. OwnEncode and OwnDecode start from a fresh state
// on each call. For encoded signals both decoders read libavcodec's codes, so an encoder mismatch
// does not spill into the decoder comparison.
constexpr int kFrame = 320;  // 20 ms at 16000 Hz, 160 codes

// One libavcodec G.722 coder (64000 bit/s, mono, 16000 Hz).
class AvG722 {
 public:
  explicit AvG722(bool encoder) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722)
                                   : avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    // If the codec is not built in, the pointers stay null: ok() is false and the free calls in
    // the destructor do nothing.
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->sample_rate = 16000;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    if (encoder) {
      ctx_->sample_fmt = AV_SAMPLE_FMT_S16;
      ctx_->frame_size = kFrame;
    } else {
      ctx_->bits_per_coded_sample = 8;
    }
    // Freeing also sets ctx_ to null, which is how a failed open shows up in ok().
    if (avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~AvG722() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  bool ok() const { return ctx_ != nullptr; }

  std::vector<uint8_t> Encode(const std::vector<int16_t>& in) {
    std::vector<uint8_t> codes;
    // Only whole frames are coded. OwnEncode drops a short tail in the same way, so the code
    // counts stay comparable.
    for (size_t start = 0; start + kFrame <= in.size(); start += kFrame) {
      frame_->nb_samples = kFrame;
      frame_->format = AV_SAMPLE_FMT_S16;
      av_channel_layout_default(&frame_->ch_layout, 1);
      // The buffer size comes from the sample count, format and layout, so these are set first,
      // and on every pass because av_frame_unref resets them.
      if (av_frame_get_buffer(frame_, 0) < 0) return {};
      std::memcpy(frame_->data[0], in.data() + start, kFrame * sizeof(int16_t));
      if (avcodec_send_frame(ctx_, frame_) < 0) return {};
      av_frame_unref(frame_);
      while (avcodec_receive_packet(ctx_, packet_) == 0) {
        codes.insert(codes.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
      }
    }
    return codes;
  }

  std::vector<int16_t> Decode(const std::vector<uint8_t>& codes) {
    std::vector<int16_t> out;
    for (size_t start = 0; start + kFrame / 2 <= codes.size(); start += kFrame / 2) {
      if (av_new_packet(packet_, kFrame / 2) < 0) return {};
      std::memcpy(packet_->data, codes.data() + start, kFrame / 2);
      const int sent = avcodec_send_packet(ctx_, packet_);
      // Released before the result is checked, so the early return leaves no payload held.
      av_packet_unref(packet_);
      if (sent < 0) return {};
      while (avcodec_receive_frame(ctx_, frame_) == 0) {
        const int16_t* s = reinterpret_cast<const int16_t*>(frame_->data[0]);
        out.insert(out.end(), s, s + frame_->nb_samples);
        av_frame_unref(frame_);
      }
    }
    return out;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

std::vector<uint8_t> OwnEncode(const std::vector<int16_t>& in) {
  TavixRtcG722State s;
  TavixRtc_g722_encode_init(&s, 64000, 0);
  // Two samples give one code, stored in one byte.
  std::vector<uint8_t> codes(in.size() / 2);
  int n = 0;
  for (size_t start = 0; start + kFrame <= in.size(); start += kFrame) {
    n += TavixRtc_g722_encode(&s, codes.data() + n, in.data() + start, kFrame);
  }
  codes.resize(n);
  return codes;
}

std::vector<int16_t> OwnDecode(const std::vector<uint8_t>& codes) {
  TavixRtcG722State s;
  TavixRtc_g722_decode_init(&s, 64000, 0);
  std::vector<int16_t> out(codes.size() * 2);
  // The whole stream goes in one call, while libavcodec gets 160 codes at a time with its state
  // carried across packets.
  out.resize(TavixRtc_g722_decode(&s, out.data(), codes.data(), static_cast<int>(codes.size())));
  return out;
}

// Index of the first difference, or -1.
template <typename T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  // A length mismatch also reports 0, so 0 need not mean that the first elements differ.
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

// Full-scale steps, each level held 0.25 s: the steps from a rail back to 0
// drive the zero predictor's sum past 16 bits before its last taps bring it back.
std::vector<int16_t> FullScaleSteps() {
  const int16_t levels[] = {0, 8000, 0, -8000, 32767, -32768, 32767, 0, -32768, 0, 16384, -16384};
  std::vector<int16_t> in;
  for (int16_t v : levels) in.insert(in.end(), 4000, v);
  return in;
}

TEST(G722AgainstLibavcodec, FullScaleStepsBitExact) {
  AvG722 encoder(true), decoder(false);
  ASSERT_TRUE(encoder.ok() && decoder.ok());
  const std::vector<int16_t> in = FullScaleSteps();
  const std::vector<uint8_t> theirs = encoder.Encode(in);
  const std::vector<uint8_t> ours = OwnEncode(in);
  // Twelve levels of 4000 samples make 48000 samples, hence 24000 codes. The last step from -32768
  // to 0 is at sample 36000, so code 18056 stands for samples 36112 and 36113.
  ASSERT_EQ(24000u, theirs.size());
  EXPECT_EQ(-1, FirstDifference(theirs, ours));
  // Where a zero sum saturated term by term went wrong, just after −32768 → 0.
  EXPECT_EQ(0x47, ours[18056]);

  const std::vector<int16_t> their_out = decoder.Decode(theirs);
  const std::vector<int16_t> our_out = OwnDecode(theirs);
  // The step from 32767 to 0 is at sample 28000, so output 28057 comes 57 samples after it.
  ASSERT_EQ(48000u, their_out.size());
  EXPECT_EQ(-1, FirstDifference(their_out, our_out));
  // Just after 32767 → 0.
  EXPECT_EQ(-4745, our_out[28057]);
}

TEST(G722AgainstLibavcodec, RailsNoiseAndArbitraryCodesBitExact) {
  // Seeded signals: full-scale white noise, a square wave between the rails,
  // random jumps between the rails, speech; and decoding of random bytes.
  speech_test::Lcg rng(2024);
  std::vector<std::vector<int16_t>> signals(4);
  for (int i = 0; i < 64000; i++) {
    signals[0].push_back(static_cast<int16_t>(rng.Next() >> 16));
    // The rail changes every 37 samples; as 37 is odd, edges fall alternately inside a sample pair
    // (at 37) and between pairs (at 74).
    signals[1].push_back(i / 37 % 2 ? 32767 : -32768);
    const int16_t last = signals[2].empty() ? 0 : signals[2].back();
    // With 32-bit draws the top four bits are below 2 in 2 of 16 cases, so about one sample in
    // eight picks a rail anew, perhaps the same one; the others hold the last value.
    signals[2].push_back((rng.Next() >> 28) < 2 ? ((rng.Next() >> 31) ? 32767 : -32768) : last);
  }
  signals[3] = speech_test::SpeechLike(16000, 4.0, 9);
  for (size_t k = 0; k < signals.size(); k++) {
    // New coders for each signal, because a libavcodec context keeps its adaptive state while the
    // project's functions start afresh.
    AvG722 encoder(true), decoder(false);
    ASSERT_TRUE(encoder.ok() && decoder.ok());
    const std::vector<uint8_t> theirs = encoder.Encode(signals[k]);
    EXPECT_EQ(-1, FirstDifference(theirs, OwnEncode(signals[k]))) << "signal " << k;
    EXPECT_EQ(-1, FirstDifference(decoder.Decode(theirs), OwnDecode(theirs))) << "signal " << k;
  }
  // 32000 bytes are exactly 200 packets of 160. With a remainder, AvG722::Decode would skip the
  // tail that OwnDecode reads, and the lengths would differ.
  std::vector<uint8_t> garbage(32000);
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng.Next() >> 24);
  AvG722 decoder(false);
  ASSERT_TRUE(decoder.ok());
  EXPECT_EQ(-1, FirstDifference(decoder.Decode(garbage), OwnDecode(garbage)));
}

}  // namespace
