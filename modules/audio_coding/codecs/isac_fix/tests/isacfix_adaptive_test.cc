// The channel-adaptive mode (0) across both codecs, through their
// interfaces: payloads of either encoder, with the rate model's padding,
// decode in both decoders with the padding count checked, and the cross
// decode stays near the same-codec one; and two adaptive instances of
// different codecs find a slow queue from the indices the other writes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_decoder.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_test_speech.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "speech_codecs/tests/speech_signal.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// Either codec's instance behind one set of calls, so that the tests run the
// same steps with the fixed and the floating-point codec on either side.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // Channel-adaptive encoder seeded with `rate`, and a decoder.
  virtual bool Init(int rate, int frame_ms, bool enforce) = 0;
  virtual int Encode(const int16_t* x, uint8_t* packet) = 0;
  virtual int Decode(const std::vector<uint8_t>& p, int16_t* out) = 0;
  virtual int UpdateEstimate(const std::vector<uint8_t>& p, uint16_t seq, uint32_t send, uint32_t arrival) = 0;
  virtual int32_t UplinkBw() = 0;
  virtual int FrameLen(const uint8_t* p, int length) = 0;
  virtual const char* name() const = 0;
};

class FixedEndpoint : public Endpoint {
 public:
  FixedEndpoint() { TavixRtcIsacfix_Create(&inst_); }
  ~FixedEndpoint() override { TavixRtcIsacfix_Free(inst_); }
  bool Init(int rate, int frame_ms, bool enforce) override {
    return inst_ != nullptr && TavixRtcIsacfix_EncoderInit(inst_, 0) == 0 && TavixRtcIsacfix_DecoderInit(inst_) == 0 &&
           TavixRtcIsacfix_ControlBwe(inst_, static_cast<int16_t>(rate), static_cast<int16_t>(frame_ms),
                                      enforce ? 1 : 0) == 0;
  }
  int Encode(const int16_t* x, uint8_t* packet) override { return TavixRtcIsacfix_Encode(inst_, x, packet); }
  int Decode(const std::vector<uint8_t>& p, int16_t* out) override {
    int16_t type = 0;
    return TavixRtcIsacfix_Decode(inst_, p.data(), static_cast<int16_t>(p.size()), out, &type);
  }
  int UpdateEstimate(const std::vector<uint8_t>& p, uint16_t seq, uint32_t send, uint32_t arrival) override {
    return TavixRtcIsacfix_UpdateBwEstimate(inst_, p.data(), static_cast<int32_t>(p.size()), seq, send, arrival);
  }
  int32_t UplinkBw() override { return TavixRtcIsacfix_GetUplinkBw(inst_); }
  int FrameLen(const uint8_t* p, int length) override {
    int16_t f = 0;
    return TavixRtcIsacfix_ReadFrameLen(p, length, &f) == 0 ? f : -1;
  }
  const char* name() const override { return "fixed"; }

 private:
  IsacfixInstance* inst_ = nullptr;
};

class FloatEndpoint : public Endpoint {
 public:
  FloatEndpoint() { TavixRtcIsac_Create(&inst_); }
  ~FloatEndpoint() override { TavixRtcIsac_Free(inst_); }
  bool Init(int rate, int frame_ms, bool enforce) override {
    return inst_ != nullptr && TavixRtcIsac_EncoderInit(inst_, 0) == 0 && TavixRtcIsac_DecoderInit(inst_) == 0 &&
           TavixRtcIsac_ControlBwe(inst_, rate, frame_ms, enforce ? 1 : 0) == 0;
  }
  int Encode(const int16_t* x, uint8_t* packet) override {
    uint8_t buffer[kIsacMaxEncodedBytes];
    const int n = TavixRtcIsac_Encode(inst_, x, buffer);
    std::copy(buffer, buffer + std::max(n, 0), packet);
    return n;
  }
  int Decode(const std::vector<uint8_t>& p, int16_t* out) override {
    int16_t type = 0;
    int16_t buffer[kIsacMaxDecodedSamples];
    const int n = TavixRtcIsac_Decode(inst_, p.data(), static_cast<int>(p.size()), buffer, &type);
    std::copy(buffer, buffer + std::max(0, std::min(n, 960)), out);
    return n;
  }
  int UpdateEstimate(const std::vector<uint8_t>& p, uint16_t seq, uint32_t send, uint32_t arrival) override {
    return TavixRtcIsac_UpdateBwEstimate(inst_, p.data(), static_cast<int>(p.size()), seq, send, arrival);
  }
  int32_t UplinkBw() override {
    int32_t bw = 0;
    TavixRtcIsac_GetUplinkBw(inst_, &bw);
    return bw;
  }
  int FrameLen(const uint8_t* p, int length) override {
    int16_t f = 0;
    return TavixRtcIsac_ReadFrameLen(inst_, p, length, &f) == 0 ? f : -1;
  }
  const char* name() const override { return "float"; }

 private:
  IsacInstance* inst_ = nullptr;
};

std::unique_ptr<Endpoint> Make(bool fixed) {
  if (fixed) return std::make_unique<FixedEndpoint>();
  return std::make_unique<FloatEndpoint>();
}

// Every packet of the speech from one adaptive encoder at `rate`.
Packets EncodeAdaptive(bool fixed, const std::vector<int16_t>& x, int rate, int frame_ms) {
  Packets out;
  std::unique_ptr<Endpoint> enc = Make(fixed);
  EXPECT_TRUE(enc->Init(rate, frame_ms, true));
  uint8_t packet[kIsacMaxEncodedBytes];
  for (size_t c = 0; c + 160 <= x.size(); c += 160) {
    const int n = enc->Encode(&x[c], packet);
    EXPECT_GE(n, 0);
    if (n > 0) out.emplace_back(packet, packet + n);
  }
  return out;
}

// The packets through one decoder; every one must decode (the interfaces
// test the decoded byte count plus the padding count against the length).
std::vector<int16_t> DecodeAll(bool fixed, const Packets& packets, int* failures) {
  std::vector<int16_t> y;
  std::unique_ptr<Endpoint> dec = Make(fixed);
  EXPECT_TRUE(dec->Init(20000, 30, false));
  int16_t out[960];
  for (const std::vector<uint8_t>& p : packets) {
    const int n = dec->Decode(p, out);
    if (n == 480 || n == 960) {
      y.insert(y.end(), out, out + n);
    } else {
      ++*failures;
      y.insert(y.end(), 480, 0);
    }
  }
  return y;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& y) {
  double s = 0, e = 0;
  for (size_t k = 0; k < ref.size() && k < y.size(); ++k) {
    s += double(ref[k]) * ref[k];
    e += (double(ref[k]) - y[k]) * (double(ref[k]) - y[k]);
  }
  return 10 * std::log10(s / (e + 1e-9));
}

TEST(IsacfixAdaptive, PayloadsDecodeAcrossCodecs) {
  for (const char* name : {"en_female_16k.wav", "de_male_16k.wav"}) {
    const std::vector<int16_t> x = isacfix_test::Speech16k(name, 6);
    if (x.empty()) GTEST_SKIP() << "no test speech";
    for (int frame_ms : {30, 60}) {
      for (int rate : {16000, 24000, 32000}) {
        for (bool fixed_encoder : {true, false}) {
          const Packets packets = EncodeAdaptive(fixed_encoder, x, rate, frame_ms);
          ASSERT_GT(packets.size(), 50u);
          size_t bytes = 0;
          int padded = 0;
          for (const std::vector<uint8_t>& p : packets) {
            bytes += p.size();
            ASSERT_EQ(frame_ms * 16, (Make(true)->FrameLen(p.data(), static_cast<int>(p.size()))));
          }
          int same_failures = 0, cross_failures = 0;
          const std::vector<int16_t> same = DecodeAll(fixed_encoder, packets, &same_failures);
          const std::vector<int16_t> cross = DecodeAll(!fixed_encoder, packets, &cross_failures);
          EXPECT_EQ(0, same_failures);
          EXPECT_EQ(0, cross_failures);
          // The fixed decoder's count of the coded bytes: the whole packet,
          // or short of it by the padding count its first padding byte holds.
          auto core = std::make_unique<IsacfixDecoderCore>();
          TavixRtcIsacfix_InitDecoderCore(core.get());
          for (const std::vector<uint8_t>& p : packets) {
            TavixRtcIsacfix_ResetReader(&core->reader, p.data(), static_cast<int32_t>(p.size()));
            int16_t out[960], samples = 0;
            const int c = TavixRtcIsacfix_DecodeImpl(out, core.get(), &samples);
            ASSERT_GT(c, 0);
            ASSERT_LE(static_cast<size_t>(c), p.size());
            if (static_cast<size_t>(c) < p.size()) {
              ++padded;
              EXPECT_EQ(p.size() - static_cast<size_t>(c), p[static_cast<size_t>(c)]);
            }
          }
          const int delay = isacfix_test::BestDelay(x, same, 800);
          const double lsd_same = speech_test::ActiveLsd(x, same, delay, 320);
          const double lsd_cross = speech_test::ActiveLsd(x, cross, delay, 320);
          const double seconds = packets.size() * frame_ms / 1000.0;
          const double payload_rate = bytes * 8.0 / seconds;
          std::printf("%s %d ms at %d, %s encoder: %zu packets, LSD %s %.2f, %s %.2f dB (ratio %.2f, goal 1.25), "
                      "SNR between them %.1f dB; payload %.0f bit/s (%.2f of the rate), %d padded\n",
                      name, frame_ms, rate, fixed_encoder ? "fixed" : "float", packets.size(),
                      fixed_encoder ? "fixed" : "float", lsd_same, fixed_encoder ? "float" : "fixed", lsd_cross,
                      lsd_cross / lsd_same, SnrDb(same, cross), payload_rate, payload_rate / rate, padded);
          // The rate model pads the start-up packets of a low rate.
          if (fixed_encoder && rate == 16000) {
            EXPECT_GT(padded, 0);
          }
          EXPECT_LE(lsd_cross, 1.25 * lsd_same);
          EXPECT_GE(payload_rate, 0.4 * rate);
          EXPECT_LE(payload_rate, 1.2 * rate);
        }
      }
    }
  }
}

// A packet in flight, times in samples at 16 kHz.
struct InFlight {
  std::vector<uint8_t> bytes;
  uint16_t seq;
  uint32_t send, arrival;
};

// A sends to B through a 14000 bit/s queue and B answers over a fast link,
// each in channel-adaptive mode: the index in B's packets tells A what its
// link carries, so A's send estimate comes near the queue and A moves to
// 60 ms packets. Run with every pair of the two codecs.
TEST(IsacfixAdaptive, TwoInstancesOfEitherCodecFindASlowQueue) {
  const std::vector<int16_t> a_speech = isacfix_test::Speech16k("en_female_16k.wav", 10);
  const std::vector<int16_t> b_speech = isacfix_test::Speech16k("de_male_16k.wav", 10);
  if (a_speech.empty() || b_speech.empty()) GTEST_SKIP() << "no test speech";
  for (bool a_fixed : {true, false}) {
    for (bool b_fixed : {true, false}) {
      if (!a_fixed && !b_fixed) continue;  // the float codec's own tests
      std::unique_ptr<Endpoint> a = Make(a_fixed), b = Make(b_fixed);
      // Both start at 32000 bit/s and 30 ms, the frame length left free.
      ASSERT_TRUE(a->Init(32000, 30, false));
      ASSERT_TRUE(b->Init(32000, 30, false));
      constexpr double kQueueRate = 14000.0;
      std::deque<InFlight> to_b, to_a;
      double queue_free = 0;  // seconds
      uint16_t seq_a = 0, seq_b = 0;
      uint8_t packet[kIsacMaxEncodedBytes];
      int16_t out[960];
      int late_60 = 0, late_packets = 0, failures = 0, decoded = 0;
      const int blocks = 3000;  // 30 s
      for (int t = 0; t < blocks; ++t) {
        const uint32_t now = static_cast<uint32_t>(t) * 160;
        const size_t at = (static_cast<size_t>(t) * 160) % (a_speech.size() - 160);
        int n = a->Encode(&a_speech[at], packet);
        ASSERT_GE(n, 0);
        if (n > 0) {
          const int frame = a->FrameLen(packet, n);
          ASSERT_TRUE(frame == 480 || frame == 960);
          if (t > blocks / 2) {
            ++late_packets;
            late_60 += frame == 960;
          }
          const double sent = (now + 160) / 16000.0;
          queue_free = std::max(queue_free, sent) + n * 8.0 / kQueueRate;
          to_b.push_back({std::vector<uint8_t>(packet, packet + n), seq_a, now + 160 - static_cast<uint32_t>(frame),
                          static_cast<uint32_t>((queue_free + 0.02) * 16000)});
          seq_a = static_cast<uint16_t>(seq_a + 1);
        }
        n = b->Encode(&b_speech[(static_cast<size_t>(t) * 160) % (b_speech.size() - 160)], packet);
        ASSERT_GE(n, 0);
        if (n > 0) {
          const int frame = b->FrameLen(packet, n);
          to_a.push_back({std::vector<uint8_t>(packet, packet + n), seq_b, now + 160 - static_cast<uint32_t>(frame),
                          now + 160 + 320});
          seq_b = static_cast<uint16_t>(seq_b + 1);
        }
        for (auto* queue : {&to_b, &to_a}) {
          Endpoint* receiver = queue == &to_b ? b.get() : a.get();
          while (!queue->empty() && queue->front().arrival <= now + 160) {
            const InFlight& p = queue->front();
            ASSERT_EQ(0, receiver->UpdateEstimate(p.bytes, p.seq, p.send, p.arrival));
            const int m = receiver->Decode(p.bytes, out);
            if (m == 480 || m == 960) {
              ++decoded;
            } else {
              ++failures;
            }
            queue->pop_front();
          }
        }
      }
      const int32_t uplink = a->UplinkBw();
      std::printf("A %s, B %s: A's uplink estimate %d bit/s (queue 14000), %d of A's last %d packets of 60 ms, "
                  "%d packets decoded, %d failed\n",
                  a->name(), b->name(), uplink, late_60, late_packets, decoded, failures);
      EXPECT_EQ(0, failures);
      EXPECT_GE(uplink, 0.7 * kQueueRate);
      EXPECT_LE(uplink, 1.3 * kQueueRate);
      // Below 18000 bit/s the encoder moves to 60 ms packets and stays.
      EXPECT_EQ(late_packets, late_60);
      EXPECT_GT(late_packets, 0);
    }
  }
}

}  // namespace
