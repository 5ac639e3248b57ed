// Cost of encoding and decoding one 20 ms frame of speech-like audio (one
// 1024-sample granule for AAC, its natural frame).
#include <benchmark/benchmark.h>

#include <vector>

#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g711/g711_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"
#include "speech_codecs/tests/speech_signal.h"

namespace {

// Times single encode and decode calls of four speech codecs on a synthetic signal. The signals
// are built once, on the first call, and live until the program ends, so Frames can keep a
// reference to them. Encoders step through the signal frame by frame, while decoders work on
// packets encoded before timing starts. Any rate other than 16000 gets the 48000 Hz signal.
const std::vector<int16_t>& Speech(int rate) {
  static const std::vector<int16_t> s16 = speech_test::SpeechLike(16000, 2.0);
  static const std::vector<int16_t> s48 = speech_test::SpeechLike(48000, 2.0);
  return rate == 16000 ? s16 : s48;
}

// Cycles through the signal one frame at a time.
class Frames {
 public:
  Frames(const std::vector<int16_t>& s, int frame) : s_(s), frame_(frame) {}
  const int16_t* Next() {
    // An incomplete frame at the end is skipped: of 96000 samples cut into 1024, 93 frames are
    // used and 768 samples left over. The signal must be at least one frame long.
    if (pos_ + frame_ > s_.size()) pos_ = 0;
    const int16_t* p = s_.data() + pos_;
    pos_ += frame_;
    return p;
  }

 private:
  const std::vector<int16_t>& s_;
  size_t frame_;
  size_t pos_ = 0;
};

void BM_G711Encode(benchmark::State& state) {
  Frames frames(Speech(16000), 160);  // 8000 Hz: 160 samples per 20 ms
  // One byte per sample, so 160 samples fit in 80 words of 16 bits.
  int16_t out[80];
  for (auto _ : state) benchmark::DoNotOptimize(TavixRtcG711_EncodeU(nullptr, frames.Next(), 160, out));
}
BENCHMARK(BM_G711Encode);

void BM_G711Decode(benchmark::State& state) {
  int16_t payload[80], out[160], type;
  // Encodes from inside the signal instead of its very start.
  TavixRtcG711_EncodeU(nullptr, Speech(16000).data() + 4000, 160, payload);
  for (auto _ : state) benchmark::DoNotOptimize(TavixRtcG711_DecodeU(nullptr, payload, 160, out, &type));
}
BENCHMARK(BM_G711Decode);

void BM_G722Encode(benchmark::State& state) {
  G722EncInst* enc;
  TavixRtcG722_CreateEncoder(&enc);
  TavixRtcG722_EncoderInit(enc);
  // 320 samples at 16000 Hz are 20 ms, and G.722 at 64 kbit/s turns them into 160 bytes.
  Frames frames(Speech(16000), 320);
  uint8_t out[160];
  for (auto _ : state) benchmark::DoNotOptimize(TavixRtcG722_Encode(enc, frames.Next(), 320, out));
  TavixRtcG722_FreeEncoder(enc);
}
BENCHMARK(BM_G722Encode);

void BM_G722Decode(benchmark::State& state) {
  G722EncInst* enc;
  G722DecInst* dec;
  TavixRtcG722_CreateEncoder(&enc);
  TavixRtcG722_EncoderInit(enc);
  TavixRtcG722_CreateDecoder(&dec);
  TavixRtcG722_DecoderInit(dec);
  uint8_t payload[160];
  // One packet is decoded over and over, while the decoder's state carries on from call to call.
  TavixRtcG722_Encode(enc, Speech(16000).data() + 8000, 320, payload);
  int16_t out[320], type;
  for (auto _ : state) benchmark::DoNotOptimize(TavixRtcG722_Decode(dec, payload, 160, out, &type));
  TavixRtcG722_FreeEncoder(enc);
  TavixRtcG722_FreeDecoder(dec);
}
BENCHMARK(BM_G722Decode);

// Args: sample rate, bit rate.
void BM_OpusEncode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  OpusEncInst* enc;
  TavixRtcOpus_EncoderCreate(&enc, rate, 1, 0);
  TavixRtcOpus_SetBitRate(enc, static_cast<int32_t>(state.range(1)));
  // A fiftieth of a second: 320 samples at 16000 Hz, 960 at 48000 Hz.
  Frames frames(Speech(rate), rate / 50);
  uint8_t out[1500];
  for (auto _ : state) {
    benchmark::DoNotOptimize(TavixRtcOpus_Encode(enc, frames.Next(), static_cast<int16_t>(rate / 50), 1500, out));
  }
  TavixRtcOpus_EncoderFree(enc);
}
// Two settings: 16000 Hz at 16000 bit/s and 48000 Hz at 64000 bit/s.
BENCHMARK(BM_OpusEncode)->Args({16000, 16000})->Args({48000, 64000});

void BM_OpusDecode(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  OpusEncInst* enc;
  OpusDecInst* dec;
  TavixRtcOpus_EncoderCreate(&enc, rate, 1, 0);
  TavixRtcOpus_SetBitRate(enc, static_cast<int32_t>(state.range(1)));
  TavixRtcOpus_DecoderCreate(&dec, rate, 1);
  // A second of packets, decoded in a loop.
  std::vector<std::vector<uint8_t>> packets;
  Frames frames(Speech(rate), rate / 50);
  // The packets come from consecutive frames, so the decoder sees a natural sequence, with a jump
  // only where the loop starts over.
  for (int i = 0; i < 50; i++) {
    uint8_t out[1500];
    int16_t n = TavixRtcOpus_Encode(enc, frames.Next(), static_cast<int16_t>(rate / 50), 1500, out);
    // Keeps just the n bytes the encoder produced.
    packets.emplace_back(out, out + n);
  }
  std::vector<int16_t> pcm(kTavixRtcOpusMaxFrameSamples);
  size_t i = 0;
  int16_t type;
  for (auto _ : state) {
    // After packet 49 the index wraps to packet 0.
    const auto& p = packets[i++ % packets.size()];
    benchmark::DoNotOptimize(TavixRtcOpus_Decode(dec, p.data(), static_cast<int16_t>(p.size()), pcm.data(), &type));
  }
  TavixRtcOpus_EncoderFree(enc);
  TavixRtcOpus_DecoderFree(dec);
}
BENCHMARK(BM_OpusDecode)->Args({16000, 16000})->Args({48000, 64000});

void BM_AacEncode(benchmark::State& state) {
  AACENCInst* enc;
  TavixRtcFDKAAC_CreateEncoder(&enc, 64000);
  TavixRtcFDKAAC_EncoderInit(enc, kTavixRtcAacObjectTypeLc, 48000, 1);
  Frames frames(Speech(48000), 1024);
  // The same 7680 is passed to the encoder as the output limit, so change both together.
  std::vector<uint8_t> out(7680);
  for (auto _ : state) benchmark::DoNotOptimize(TavixRtcFDKAAC_Encode(enc, frames.Next(), 1024, 7680, out.data()));
  TavixRtcFDKAAC_FreeEncoder(enc);
}
BENCHMARK(BM_AacEncode);

void BM_AacDecode(benchmark::State& state) {
  AACENCInst* enc;
  AACDECInst* dec;
  TavixRtcFDKAAC_CreateEncoder(&enc, 64000);
  TavixRtcFDKAAC_EncoderInit(enc, kTavixRtcAacObjectTypeLc, 48000, 1);
  TavixRtcFDKAAC_CreateDecoder(&dec, 1);
  TavixRtcFDKAAC_DecoderInit(dec, 1);
  std::vector<std::vector<uint8_t>> packets;
  Frames frames(Speech(48000), 1024);
  std::vector<uint8_t> out(7680);
  // Counts packets, not calls, because an AAC encoder can take in its first granules without
  // giving any output. Forty packets hold 40 * 1024 samples, about 0.85 s.
  while (packets.size() < 40) {
    int16_t n = TavixRtcFDKAAC_Encode(enc, frames.Next(), 1024, 7680, out.data());
    // A call without output adds nothing, so the decoder is not handed an empty packet.
    if (n > 0) packets.emplace_back(out.begin(), out.begin() + n);
  }
  std::vector<int16_t> pcm(2 * kTavixRtcAacMaxFrameSamples);
  size_t i = 0;
  int16_t type;
  for (auto _ : state) {
    const auto& p = packets[i++ % packets.size()];
    benchmark::DoNotOptimize(TavixRtcFDKAAC_Decode(dec, p.data(), static_cast<int16_t>(p.size()), pcm.data(), &type));
  }
  TavixRtcFDKAAC_FreeEncoder(enc);
  TavixRtcFDKAAC_FreeDecoder(dec);
}
BENCHMARK(BM_AacDecode);

}  // namespace
