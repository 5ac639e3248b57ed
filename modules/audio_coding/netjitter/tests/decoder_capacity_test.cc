// Every decoder the decoder database can make stays inside its caller's output:
// the largest payload that fits decodes, one more byte (or frame, where the
// payload's size does not set the output) is refused with -1 and nothing is written.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/audio_decoder_impl.h"
#include "speech_codecs/opus/opus_interface.h"

namespace TavixRTC {
namespace test {
namespace {

constexpr int16_t kUntouched = 0x5A5A;
constexpr size_t kGuard = 64;

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// An Opus packet of |frames| CELT-only 20 ms frames at full band (code 0 for one,
// else code 3 with equal sizes); the frame contents are arbitrary bytes, which the
// CELT decoder takes.
std::vector<uint8_t> CeltPacket(int frames) {
  std::vector<uint8_t> packet;
  if (frames == 1) {
    packet.push_back(31 << 3);
  } else {
    packet.push_back((31 << 3) | 3);
    packet.push_back(static_cast<uint8_t>(frames));
  }
  const std::vector<uint8_t> body = Bytes(static_cast<size_t>(40 * frames), 11);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

struct FakeAdapter {
  static int Create(void** instance, int fs_hz) {
    *instance = new int(fs_hz);
    return 0;
  }
  static int CreateHvxc(void** instance) { return Create(instance, 8000); }
  static int Init(void*) { return 0; }
  static int InitHvxc(void*, int) { return 0; }
  // 20 ms at the rate it was made for.
  static int Decode(void* instance, const uint8_t*, int16_t, int16_t* decoded, int16_t* type) {
    const int n = *static_cast<int*>(instance) / 50;
    for (int i = 0; i < n; ++i) decoded[i] = 7;
    *type = 1;
    return n;
  }
  static int Free(void* instance) {
    delete static_cast<int*>(instance);
    return 0;
  }
};

NetJitterSpeechAdapters FakeAdapters() {
  NetJitterSpeechAdapters table = {};
  table.silk_create_decoder = &FakeAdapter::Create;
  table.silk_decoder_init = &FakeAdapter::Init;
  table.silk_decode = &FakeAdapter::Decode;
  table.silk_free_decoder = &FakeAdapter::Free;
  table.zube_create_decoder = &FakeAdapter::Create;
  table.zube_decoder_init = &FakeAdapter::Init;
  table.zube_decode = &FakeAdapter::Decode;
  table.zube_free_decoder = &FakeAdapter::Free;
  table.hvxc_create_decoder = &FakeAdapter::CreateHvxc;
  table.hvxc_decoder_init = &FakeAdapter::InitHvxc;
  table.hvxc_decode = &FakeAdapter::Decode;
  table.hvxc_free_decoder = &FakeAdapter::Free;
  return table;
}

struct CapacityRow {
  NetJitterDecoder kind;
  // 0: the decoder's own (the jitter buffer's decoded buffer).
  size_t capacity;
  std::vector<uint8_t> fits;  // decodes to |samples|
  int samples;
  std::vector<uint8_t> over;  // one byte (or frame) more: refused
  // Where the payload does not set the output: |fits| is also refused one sample short.
  bool probe_capacity;
};

std::string Name(const CapacityRow& row) {
  return "kind " + std::to_string(row.kind) + ", " + std::to_string(row.fits.size()) + " bytes";
}

// Decodes |payload| into a buffer of |capacity| samples followed by a guard.
// Returns the result; |written_past| counts guard samples changed, |written| all.
int DecodeInto(AudioDecoder* decoder, const std::vector<uint8_t>& payload, size_t capacity,
               size_t* written, size_t* written_past) {
  std::vector<int16_t> out(capacity + kGuard, kUntouched);
  decoder->set_decoded_capacity(capacity);
  AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
  const int n = decoder->Decode(payload.data(), payload.size(), out.data(), &type);
  *written = *written_past = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != kUntouched) {
      ++*written;
      if (i >= capacity) ++*written_past;
    }
  }
  return n;
}

TEST(DecoderCapacityTest, EveryDecoderRefusesAPayloadPastItsCapacity) {
  const size_t b = AudioDecoder::kDecodedBufferSamplesPerChannel;  // 5760
  const size_t max_payload = AudioDecoder::kMaxPayloadBytes;
  std::vector<CapacityRow> rows = {
      // One sample a byte.
      {kDecoderPCMu, 0, Bytes(b, 1), int(b), Bytes(b + 1, 1), false},
      {kDecoderPCMa, 0, Bytes(b, 1), int(b), Bytes(b + 1, 1), false},
      {kDecoderPCMu_2ch, 0, Bytes(2 * b, 1), int(2 * b), Bytes(2 * b + 1, 1), false},
      {kDecoderPCMa_2ch, 0, Bytes(2 * b, 1), int(2 * b), Bytes(2 * b + 1, 1), false},
      // Two bytes a sample: an odd byte more still fits, the next does not.
      {kDecoderPCM16B, 0, Bytes(2 * b + 1, 2), int(b), Bytes(2 * b + 2, 2), false},
      {kDecoderPCM16Bwb, 0, Bytes(2 * b + 1, 2), int(b), Bytes(2 * b + 2, 2), false},
      {kDecoderPCM16Bswb32kHz, 0, Bytes(2 * b + 1, 2), int(b), Bytes(2 * b + 2, 2), false},
      {kDecoderPCM16Bswb48kHz, 0, Bytes(2 * b + 1, 2), int(b), Bytes(2 * b + 2, 2), false},
      {kDecoderPCM16B_2ch, 0, Bytes(4 * b + 1, 2), int(2 * b), Bytes(4 * b + 2, 2), false},
      {kDecoderPCM16Bswb48kHz_2ch, 0, Bytes(4 * b + 1, 2), int(2 * b), Bytes(4 * b + 2, 2),
       false},
      // Five channels: the payload's 16-bit length limit comes first.
      {kDecoderPCM16B_5ch, 0, Bytes(max_payload, 2), int(max_payload / 2),
       Bytes(max_payload + 1, 2), false},
      // Two samples a byte; stereo halves of len / 2 bytes each.
      {kDecoderG722, 0, Bytes(b / 2, 3), int(b), Bytes(b / 2 + 1, 3), false},
      {kDecoderG722_2ch, 0, Bytes(b + 1, 3), int(2 * b), Bytes(b + 2, 3), false},
      {kDecoderG722_2ch, 4 * 160, Bytes(320, 3), 640, Bytes(322, 3), false},
      // 120 ms fills the buffer at 48 kHz; one frame more than a capacity is refused.
      {kDecoderOpusFb, 0, CeltPacket(6), int(b), CeltPacket(7), true},
      {kDecoderOpusFb, 960, CeltPacket(1), 960, CeltPacket(2), true},
      {kDecoderOpus_2ch, 0, CeltPacket(6), int(2 * b), CeltPacket(7), true},
      {kDecoderOpus, 1920, CeltPacket(6), 1920, CeltPacket(7), true},
      {kDecoderOpusSwb, 320, CeltPacket(1), 320, CeltPacket(2), true},
      // AAC hands out one fixed frame per payload.
      {kDecoderHeAac, 1920, Bytes(100, 4), 1920, Bytes(100, 4), true},
      {kDecoderHeAac_2ch, 3840, Bytes(100, 4), 3840, Bytes(100, 4), true},
      {kDecoderHwAac, 960, Bytes(100, 4), 960, Bytes(100, 4), true},
      {kDecoderAacLc, 960, Bytes(100, 4), 960, Bytes(100, 4), true},
      {kDecoderAacLc_2ch, 1920, Bytes(100, 4), 1920, Bytes(100, 4), true},
      // Adapters whose output is known only once decoded (20 ms each here).
      {kDecoderSilkWb, 320, Bytes(40, 5), 320, Bytes(40, 5), true},
      {kDecoderZube, 320, Bytes(40, 5), 320, Bytes(40, 5), true},
      {kDecoderQelt, 640, Bytes(40, 5), 640, Bytes(40, 5), true},
      {kDecoderHvxc2k, 160, Bytes(40, 5), 160, Bytes(40, 5), true},
  };
  const NetJitterSpeechAdapters adapters = FakeAdapters();
  SetNetJitterSpeechAdapters(&adapters);
  for (const CapacityRow& row : rows) {
    SCOPED_TRACE(Name(row));
    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(nullptr, row.kind));
    ASSERT_TRUE(decoder);
    ASSERT_EQ(0, decoder->Init());
    const size_t capacity = row.capacity ? row.capacity : decoder->decoded_capacity();
    EXPECT_EQ(row.capacity ? row.capacity : b * decoder->channels(), capacity);
    size_t written, written_past;
    EXPECT_EQ(row.samples, DecodeInto(decoder.get(), row.fits, capacity, &written, &written_past));
    EXPECT_EQ(0u, written_past);
    if (row.probe_capacity) {
      EXPECT_EQ(-1, DecodeInto(decoder.get(), row.fits, capacity - 1, &written, &written_past));
      EXPECT_EQ(0u, written);
    }
    if (row.over != row.fits) {
      EXPECT_EQ(-1, DecodeInto(decoder.get(), row.over, capacity, &written, &written_past));
      EXPECT_EQ(0u, written);
    }
  }
  // Comfort noise never decodes a payload.
  std::unique_ptr<AudioDecoder> cng(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderCNGwb));
  ASSERT_TRUE(cng);
  size_t written, written_past;
  EXPECT_EQ(-1, DecodeInto(cng.get(), Bytes(10, 6), 160, &written, &written_past));
  EXPECT_EQ(0u, written);
  SetNetJitterSpeechAdapters(nullptr);
}

// The other calls that write decoded audio keep to the capacity too: concealment
// (an empty Opus payload repeats the last frame), FEC and the AAC frame cache.
TEST(DecoderCapacityTest, ConcealmentFecAndCachedFramesKeepToTheCapacity) {
  size_t written, written_past;
  {
    std::unique_ptr<AudioDecoder> opus(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderOpusFb));
    ASSERT_EQ(0, opus->Init());
    ASSERT_EQ(1920, DecodeInto(opus.get(), CeltPacket(2), 1920, &written, &written_past));
    EXPECT_EQ(1920, DecodeInto(opus.get(), {}, 1920, &written, &written_past));
    EXPECT_EQ(0u, written_past);
    EXPECT_EQ(-1, DecodeInto(opus.get(), {}, 1919, &written, &written_past));
    EXPECT_EQ(0u, written);
  }
  {
    // FEC covers one frame of the packet's duration (20 ms at 16 kHz here).
    OpusEncInst* enc = nullptr;
    ASSERT_EQ(0, TavixRtcOpus_EncoderCreate(&enc, 16000, 1, 0));
    TavixRtcOpus_EnableFec(enc);
    TavixRtcOpus_SetPacketLossRate(enc, 30);
    std::unique_ptr<AudioDecoder> opus(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderOpus));
    ASSERT_EQ(0, opus->Init());
    std::vector<int16_t> frame(320);
    std::mt19937 rng(3);
    bool tested = false;
    for (int f = 0; f < 200 && !tested; ++f) {
      // A voiced sound with a wandering pitch and some breath.
      for (size_t i = 0; i < frame.size(); ++i) {
        const double t = (f * 320.0 + i) / 16000;
        const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
        frame[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * pitch * t) +
                                        2500 * std::sin(4 * M_PI * pitch * t + 1) +
                                        static_cast<int>(rng() % 801) - 400);
      }
      uint8_t bytes[1500];
      const int len = TavixRtcOpus_Encode(enc, frame.data(), 320, sizeof(bytes), bytes);
      ASSERT_GT(len, 0);
      if (!opus->PacketHasFec(bytes, static_cast<size_t>(len))) continue;
      std::vector<int16_t> out(320 + kGuard, kUntouched);
      AudioDecoder::SpeechType type;
      opus->set_decoded_capacity(319);
      EXPECT_EQ(-1, opus->DecodeRedundant(bytes, static_cast<size_t>(len), out.data(), &type));
      EXPECT_EQ(std::vector<int16_t>(out.size(), kUntouched), out);
      opus->set_decoded_capacity(320);
      EXPECT_EQ(320, opus->DecodeRedundant(bytes, static_cast<size_t>(len), out.data(), &type));
      EXPECT_EQ(std::vector<int16_t>(kGuard, kUntouched),
                std::vector<int16_t>(out.begin() + 320, out.end()));
      tested = true;
    }
    EXPECT_TRUE(tested) << "no packet carried FEC";
    TavixRtcOpus_EncoderFree(enc);
  }
  for (NetJitterDecoder kind : {kDecoderHeAac_2ch, kDecoderAacLc}) {
    std::unique_ptr<AudioDecoder> aac(AudioDecoder::CreateAudioDecoder(nullptr, kind));
    ASSERT_EQ(0, aac->Init());
    const size_t frame = aac->channels() * (kind == kDecoderAacLc ? 960 : 1920);
    std::vector<int16_t> out(frame + kGuard, kUntouched);
    aac->set_decoded_capacity(frame - 1);
    EXPECT_EQ(-1, aac->GetExtraCacheDataPointer(out.data()));
    EXPECT_EQ(std::vector<int16_t>(out.size(), kUntouched), out);
    aac->set_decoded_capacity(frame);
    EXPECT_EQ(static_cast<int>(frame), aac->GetExtraCacheDataPointer(out.data()));
    EXPECT_EQ(std::vector<int16_t>(kGuard, kUntouched),
              std::vector<int16_t>(out.begin() + static_cast<long>(frame), out.end()));
  }
}

// Outside bytes at any capacity: never a sample past it, never a count above it.
TEST(DecoderCapacityTest, RandomPayloadsAndCapacitiesStayInside) {
  const NetJitterDecoder kinds[] = {
      kDecoderPCMu,   kDecoderPCMa_2ch, kDecoderPCM16Bwb, kDecoderPCM16B_5ch, kDecoderG722,
      kDecoderG722_2ch, kDecoderOpus,   kDecoderOpus_2ch, kDecoderOpusFb,     kDecoderHeAac,
      kDecoderAacLc_2ch, kDecoderSilkWb, kDecoderZube,    kDecoderHvxc4k,     kDecoderCNGnb};
  const NetJitterSpeechAdapters adapters = FakeAdapters();
  SetNetJitterSpeechAdapters(&adapters);
  std::vector<std::unique_ptr<AudioDecoder>> decoders;
  for (NetJitterDecoder kind : kinds) {
    decoders.emplace_back(AudioDecoder::CreateAudioDecoder(nullptr, kind));
    ASSERT_TRUE(decoders.back()) << kind;
    decoders.back()->Init();
  }
  std::mt19937 rng(20240611);
  for (int iteration = 0; iteration < 4000; ++iteration) {
    AudioDecoder* decoder = decoders[rng() % decoders.size()].get();
    std::vector<uint8_t> payload;
    if (rng() % 3 == 0) {
      payload = CeltPacket(1 + static_cast<int>(rng() % 7));
    } else {
      payload = Bytes(rng() % 3000, static_cast<uint32_t>(rng()));
    }
    const size_t capacity = rng() % 6000;
    size_t written, written_past;
    const int n = DecodeInto(decoder, payload, capacity, &written, &written_past);
    ASSERT_LE(n, static_cast<int>(capacity)) << decoder->codec_type() << " " << payload.size();
    ASSERT_EQ(0u, written_past) << decoder->codec_type() << " " << payload.size();
    if (n < 0) {
      ASSERT_EQ(0u, written) << decoder->codec_type() << " " << payload.size();
    }
  }
  SetNetJitterSpeechAdapters(nullptr);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
