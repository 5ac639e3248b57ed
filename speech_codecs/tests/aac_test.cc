/*
 * Exercises the AAC encoder and decoder wrappers through real encode and decode runs on synthetic
 * speech, and checks the ADTS header helpers against fixed bytes. Shared helpers create configured
 * handles, cut the input into 1024-sample granules, collect the packets and join the decoded
 * frames, checking return values on the way. The tests then compare signals, headers and channel
 * layouts. The refusal tests fill buffers with a marker value, so that a write where none is
 * allowed shows up as a changed element.
 */
#include "speech_codecs/aac/src/aac_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"

namespace {

constexpr int kMaxPayload = 7680;

// Lets unique_ptr release the handle through the interface's own free call, also when a failed
// ASSERT leaves a test early.
struct EncoderDeleter {
  void operator()(AACENCInst* e) const { TavixRtcFDKAAC_FreeEncoder(e); }
};
struct DecoderDeleter {
  void operator()(AACDECInst* d) const { TavixRtcFDKAAC_FreeDecoder(d); }
};
using Encoder = std::unique_ptr<AACENCInst, EncoderDeleter>;
using Decoder = std::unique_ptr<AACDECInst, DecoderDeleter>;

// Uses EXPECT because gtest's ASSERT macros only work in functions that return void. The encoder
// has to be created before it can be given its object type, rate and channel count.
Encoder MakeLcEncoder(int bitrate, int rate, int channels) {
  AACENCInst* e = nullptr;
  EXPECT_EQ(0, TavixRtcFDKAAC_CreateEncoder(&e, bitrate));
  EXPECT_EQ(0, TavixRtcFDKAAC_EncoderInit(e, kTavixRtcAacObjectTypeLc, rate, channels));
  return Encoder(e);
}

Decoder MakeDecoder(int transport, int channels) {
  AACDECInst* d = nullptr;
  EXPECT_EQ(0, TavixRtcFDKAAC_CreateDecoder(&d, transport));
  EXPECT_EQ(0, TavixRtcFDKAAC_DecoderInit(d, channels));
  return Decoder(d);
}

using Packets = std::vector<std::vector<uint8_t>>;

// Feeds whole granules of 1024 samples per channel, as the callers' FIFOs do.
Packets EncodeAll(AACENCInst* enc, const std::vector<int16_t>& in, int channels, int* silent_calls) {
  Packets packets;
  std::vector<uint8_t> buf(kMaxPayload);
  *silent_calls = 0;
  // A tail shorter than one granule is left out: 24000 mono samples give 23 calls and leave 448
  // samples unread.
  for (size_t start = 0; start + 1024 * channels <= in.size(); start += 1024 * channels) {
    // The length counts the samples of all channels together, so a stereo granule is passed as
    // 2048.
    const int16_t n = TavixRtcFDKAAC_Encode(enc, in.data() + start, static_cast<int16_t>(1024 * channels),
                                            kMaxPayload, buf.data());
    EXPECT_GE(n, 0);
    if (n > 0) {
      packets.emplace_back(buf.begin(), buf.begin() + n);
    } else if (packets.empty()) {
      // Counts only the calls before the first packet, which is the encoder's start-up; a call
      // without output later on is not added.
      ++*silent_calls;
    }
  }
  return packets;
}

std::vector<int16_t> DecodeAll(AACDECInst* dec, const Packets& packets, int channels) {
  // Room for the longest frame in two channels, whatever the stream turns out to hold.
  std::vector<int16_t> out, frame(kTavixRtcAacMaxFrameSamples * 2);
  for (const auto& p : packets) {
    int16_t type = -1;
    const int16_t n = TavixRtcFDKAAC_Decode(dec, p.data(), static_cast<int16_t>(p.size()), frame.data(), &type);
    EXPECT_EQ(1024, n);
    EXPECT_EQ(0, type);
    // The decoder returns samples per channel, hence the multiplication: 1024 in stereo appends
    // 2048 values. A failed call appends nothing, so a negative count never becomes an iterator
    // offset.
    if (n > 0) out.insert(out.end(), frame.begin(), frame.begin() + n * channels);
  }
  return out;
}

// Picks one channel out of interleaved samples: with two channels and c = 1 it takes the elements
// 1, 3, 5 and so on.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int c) {
  std::vector<int16_t> out;
  for (size_t i = c; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

TEST(Aac, LcRoundTrip) {
  struct Row {
    int rate, channels, bitrate;
    double min_snr;
  };
  // The bound is in dB and belongs to its row: the 32000 Hz row runs at a lower bit rate and is
  // held to 11 instead of 18.
  for (const Row& row : {Row{48000, 1, 64000, 18.0}, Row{48000, 2, 128000, 18.0}, Row{32000, 1, 44000, 11.0}}) {
    std::vector<std::vector<int16_t>> inputs;
    std::vector<int16_t> in;
    inputs.push_back(speech_test::SpeechLike(row.rate, 2.0, 3));
    if (row.channels == 2) {  // an unrelated right channel: other speech, backwards
      inputs.push_back(speech_test::SpeechLike(row.rate, 2.0, 4));
      std::reverse(inputs[1].begin(), inputs[1].end());
    }
    // Interleaves the channels as the encoder expects them, left then right for each instant. The
    // separate inputs are kept, since each decoded channel is compared with its own source.
    for (size_t i = 0; i < inputs[0].size(); i++)
      for (int c = 0; c < row.channels; c++) in.push_back(inputs[c][i]);

    Encoder enc = MakeLcEncoder(row.bitrate, row.rate, row.channels);
    int silent = 0;
    const Packets packets = EncodeAll(enc.get(), in, row.channels, &silent);
    EXPECT_GE(silent, 1) << "the first granule only fills the look-ahead";
    size_t bytes = 0;
    for (const auto& p : packets) {
      ASSERT_TRUE(TavixRtcFDKAAC_IsAdts(p.data(), static_cast<int>(p.size())));
      uint8_t header[kTavixRtcAacAdtsHeaderBytes];
      // The helper takes the bytes that follow the header, so the 7 header bytes are subtracted
      // here. Equality with the encoder's own header shows that both describe the stream alike.
      TavixRtcFDKAAC_WriteAdtsHeader(header, row.rate, row.channels, static_cast<int>(p.size()) - 7);
      ASSERT_TRUE(std::equal(header, header + 7, p.begin()));  // length field = whole frame
      bytes += p.size();
    }
    Decoder dec = MakeDecoder(1, row.channels);
    const std::vector<int16_t> out = DecodeAll(dec.get(), packets, row.channels);
    ASSERT_EQ(packets.size() * 1024 * row.channels, out.size());
    for (int c = 0; c < row.channels; c++) {
      const std::vector<int16_t> mine = Channel(out, row.channels, c);
      const int delay = speech_test::BestDelay(inputs[c], mine, 2048);
      // The last argument is 20 ms in samples: 960 at 48000 Hz, 640 at 32000 Hz.
      const double snr = speech_test::SegmentalSnr(inputs[c], mine, delay, row.rate / 50);
      // The printed rate is the mean bits per packet times the packets per second, 48000 / 1024 =
      // 46.875 at 48000 Hz. It includes the ADTS headers.
      std::printf("AAC-LC %d Hz x%d at %d bit/s, channel %d: %.1f kbit/s, delay %d, segmental SNR %.2f dB\n",
                  row.rate, row.channels, row.bitrate, c, bytes * 8.0 * row.rate / 1024 / packets.size() / 1000,
                  delay, snr);
      // The lag must be exactly one granule. Calls without output add no packet, so they leave no
      // gap in the decoded signal and are not part of this figure.
      EXPECT_EQ(1024, delay) << "channel " << c;
      EXPECT_GT(snr, row.min_snr) << "channel " << c;
      // Each channel matches its own input far better than the other one's.
      if (row.channels == 2) {
        // 1 - c is the other channel. The margin of 0.5 makes the test fail when left and right
        // are swapped or mixed together, which the choice of unrelated inputs makes visible.
        EXPECT_GT(speech_test::Correlation(inputs[c], mine, delay),
                  speech_test::Correlation(inputs[1 - c], mine, delay) + 0.5);
      }
    }
  }
}

TEST(Aac, AdtsHeaderBytes) {
  struct Case {
    int rate, channels, frame_bytes;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {48000, 1, 200, {0xFF, 0xF9, 0x4C, 0x40, 0x19, 0xFF, 0xFC}},
      {48000, 2, 200, {0xFF, 0xF9, 0x4C, 0x80, 0x19, 0xFF, 0xFC}},
      {32000, 1, 100, {0xFF, 0xF9, 0x54, 0x40, 0x0D, 0x7F, 0xFC}},
      {8000, 1, 100, {0xFF, 0xF9, 0x54, 0x40, 0x0D, 0x7F, 0xFC}},  // other rates are marked 32000
      {16000, 1, 3000, {0xFF, 0xF9, 0x60, 0x41, 0x77, 0xFF, 0xFC}},
      {44100, 2, 0, {0xFF, 0xF9, 0x50, 0x80, 0x00, 0xFF, 0xFC}},
      {22050, 1, 8184, {0xFF, 0xF9, 0x5C, 0x43, 0xFF, 0xFF, 0xFC}},
  };
  for (const Case& c : cases) {
    // The eighth byte is a marker behind the 7-byte header; it must keep its value, which proves
    // that the helper writes no further.
    uint8_t header[8] = {0, 0, 0, 0, 0, 0, 0, 0xEE};
    ASSERT_EQ(7, TavixRtcFDKAAC_WriteAdtsHeader(header, c.rate, c.channels, c.frame_bytes));
    EXPECT_EQ(c.header, std::vector<uint8_t>(header, header + 7)) << c.rate << " " << c.frame_bytes;
    EXPECT_EQ(0xEE, header[7]);
    EXPECT_TRUE(TavixRtcFDKAAC_IsAdts(header, 7));
  }
  uint8_t header[7];
  // The length field includes the header: 8184 + 7 = 8191 is the largest 13-bit value, so 8185 is
  // the first size to be refused.
  EXPECT_EQ(-1, TavixRtcFDKAAC_WriteAdtsHeader(header, 48000, 1, 8185));  // 13-bit length

  struct Sync {
    std::vector<uint8_t> bytes;
    int adts;
  };
  const Sync syncs[] = {{{0xFF, 0xF1, 0x50, 0x80, 0, 0x1F, 0xFC}, 1},
                        {{0xFF, 0xF9, 0x50, 0x80, 0, 0x1F, 0xFC}, 1},
                        {{0xFF, 0xF8, 0x50, 0x80, 0, 0x1F, 0xFC}, 1},   // with CRC
                        {{0xFF, 0xF3, 0x50, 0x80, 0, 0x1F, 0xFC}, 0},   // layer 1
                        {{0xFF, 0xE1, 0x50, 0x80, 0, 0x1F, 0xFC}, 0},
                        {{0x21, 0x1A, 0x50, 0x80, 0, 0x1F, 0xFC}, 0},   // a raw frame
                        {{0xFF, 0xF9, 0x50, 0x80, 0, 0x1F}, 0}};        // too short
  for (const Sync& s : syncs) {
    EXPECT_EQ(s.adts, TavixRtcFDKAAC_IsAdts(s.bytes.data(), static_cast<int>(s.bytes.size())))
        << std::hex << int(s.bytes[1]);
  }
  // The length alone would be enough for a header, so the answer has to come from the check of the
  // pointer.
  EXPECT_EQ(0, TavixRtcFDKAAC_IsAdts(nullptr, 7));
}

TEST(Aac, RawFramesDecodeLikeTheirAdtsForm) {
  Encoder enc = MakeLcEncoder(64000, 48000, 1);
  int silent = 0;
  const Packets adts = EncodeAll(enc.get(), speech_test::SpeechLike(48000, 0.5, 9), 1, &silent);
  Packets raw;
  // Drops the 7-byte ADTS header and leaves the bare AAC frame.
  for (const auto& p : adts) raw.emplace_back(p.begin() + 7, p.end());

  Decoder with_headers = MakeDecoder(1, 1);
  const std::vector<int16_t> expected = DecodeAll(with_headers.get(), adts, 1);

  // AAC-LC, 48000 Hz (index 3), one channel: the stream's AudioSpecificConfig.
  const uint8_t config[2] = {0x11, 0x88};
  Decoder bare = MakeDecoder(0, 1);
  // Raw frames carry no rate or channel count, so the decoder must be given them before its first
  // frame.
  ASSERT_EQ(0, TavixRtcFDKAAC_DecoderConfigRaw(bare.get(), config, 2));
  // The match is exact, sample by sample. AAC overlaps neighbouring frames, so both decoders start
  // fresh and receive the same frames in the same order.
  EXPECT_EQ(expected, DecodeAll(bare.get(), raw, 1));

  // Without a configuration a raw frame cannot be decoded; with a rebuilt
  // header it can, as the raw row's receiver does it.
  Decoder unconfigured = MakeDecoder(0, 1);
  std::vector<int16_t> pcm(kTavixRtcAacMaxFrameSamples);
  int16_t type = 0;
  EXPECT_EQ(-1, TavixRtcFDKAAC_Decode(unconfigured.get(), raw[0].data(), static_cast<int16_t>(raw[0].size()),
                                      pcm.data(), &type));
  Packets rebuilt;
  for (const auto& r : raw) {
    std::vector<uint8_t> p(7);
    ASSERT_EQ(7, TavixRtcFDKAAC_WriteAdtsHeader(p.data(), 48000, 1, static_cast<int>(r.size())));
    p.insert(p.end(), r.begin(), r.end());
    rebuilt.push_back(p);
  }
  // Stripping the headers and writing them again gives back the encoder's packets byte for byte,
  // so nothing in the header is lost on the way.
  EXPECT_EQ(adts, rebuilt);
  // The same configuration cut to one byte is refused, even by a decoder that is already
  // configured.
  EXPECT_EQ(-1, TavixRtcFDKAAC_DecoderConfigRaw(bare.get(), config, 1));
}

TEST(Aac, ChannelMapping) {
  std::vector<int16_t> stereo;
  const std::vector<int16_t> left = speech_test::SpeechLike(48000, 0.5, 1);
  for (int16_t s : left) {
    stereo.push_back(s);
    // The right channel is half the left, so a correct mono mix differs from either one: 1000 and
    // 500 give 750, and a decoder that merely picked a channel would fail.
    stereo.push_back(static_cast<int16_t>(s / 2));
  }
  Encoder enc = MakeLcEncoder(128000, 48000, 2);
  int silent = 0;
  const Packets packets = EncodeAll(enc.get(), stereo, 2, &silent);
  Decoder both = MakeDecoder(1, 2), mixed = MakeDecoder(1, 1);
  const std::vector<int16_t> full = DecodeAll(both.get(), packets, 2);
  const std::vector<int16_t> mono = DecodeAll(mixed.get(), packets, 1);
  ASSERT_EQ(full.size(), mono.size() * 2);
  for (size_t i = 0; i < mono.size(); i++) {
    // The tolerance of one step leaves room for rounding: samples 5 and 8 average 6.5, and both 6
    // and 7 pass.
    ASSERT_NEAR((full[2 * i] + full[2 * i + 1]) / 2.0, mono[i], 1.0) << i;
  }

  // A mono stream into a stereo decoder fills both channels.
  Encoder mono_enc = MakeLcEncoder(64000, 48000, 1);
  const Packets mono_packets = EncodeAll(mono_enc.get(), left, 1, &silent);
  // Reuses the decoder that has just played the stereo stream, so it must also follow the change
  // to one channel without a new init call.
  const std::vector<int16_t> dup = DecodeAll(both.get(), mono_packets, 2);
  for (size_t i = 0; i < dup.size(); i += 2) ASSERT_EQ(dup[i], dup[i + 1]);
}

TEST(Aac, CorruptAndOversizedPayloadsAreRefused) {
  Encoder enc = MakeLcEncoder(64000, 48000, 1);
  int silent = 0;
  const Packets packets = EncodeAll(enc.get(), speech_test::SpeechLike(48000, 0.5, 2), 1, &silent);
  // Taken from the middle of the stream, past the encoder's start-up.
  const std::vector<uint8_t>& good = packets[10];

  speech_test::Lcg rng(5);
  std::vector<uint8_t> garbage(300);
  for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng.Next() >> 24);
  std::vector<uint8_t> garbage_after_sync = garbage;
  // With a plausible start this buffer gets past a check of the first two bytes, so the rest of
  // the packet has to be found bad.
  garbage_after_sync[0] = 0xFF;
  garbage_after_sync[1] = 0xF9;
  std::vector<uint8_t> flipped = good;
  // Starts behind the header, which stays intact: the damage lies only in the coded data, in every
  // third byte.
  for (size_t i = 7; i < flipped.size(); i += 3) flipped[i] ^= 0x5A;
  // The header still announces the full frame, but only 20 bytes of it are there.
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + 20);
  // Begins with a good frame and exceeds the limit by one byte, so its size is the ground for
  // refusing it.
  std::vector<uint8_t> oversized(kTavixRtcAacMaxPayloadBytes + 1, 0);
  std::copy(good.begin(), good.end(), oversized.begin());

  const std::vector<uint8_t>* bad[] = {&garbage, &garbage_after_sync, &flipped, &truncated, &oversized};
  Decoder dec = MakeDecoder(1, 2);
  // Holds the longest stereo frame plus 8 elements, all set to a marker that shows any write.
  std::vector<int16_t> out(2 * kTavixRtcAacMaxFrameSamples + 8, 0x5555);
  for (const auto* p : bad) {
    int16_t type = -1;
    EXPECT_EQ(-1, TavixRtcFDKAAC_Decode(dec.get(), p->data(), static_cast<int16_t>(p->size()), out.data(), &type))
        << p->size();
  }
  int16_t type = -1;
  EXPECT_EQ(-1, TavixRtcFDKAAC_Decode(dec.get(), good.data(), 0, out.data(), &type));
  EXPECT_EQ(-1, TavixRtcFDKAAC_Decode(dec.get(), nullptr, 10, out.data(), &type));
  // All the refused calls together must have left the output untouched.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0x5555; }));
  // The decoder still decodes good frames afterwards, within its buffer.
  EXPECT_EQ(1024, TavixRtcFDKAAC_Decode(dec.get(), good.data(), static_cast<int16_t>(good.size()), out.data(), &type));
  // The mono stream fills two channels of 1024 samples, so 2048 is the first element behind the
  // frame.
  EXPECT_EQ(0x5555, out[2 * 1024]);
}

TEST(Aac, EncoderRefusesWhatItCannotServe) {
  AACENCInst* enc = nullptr;
  ASSERT_EQ(0, TavixRtcFDKAAC_CreateEncoder(&enc, 32000));
  // Takes ownership at once, while enc stays as a plain pointer for the calls below; it must not
  // be freed by hand.
  Encoder owner(enc);
  std::vector<int16_t> pcm(4097, 100);
  std::vector<uint8_t> out(kMaxPayload, 0xEE);
  // HE-AAC (with or without parametric stereo) cannot be encoded here.
  EXPECT_EQ(-1, TavixRtcFDKAAC_EncoderInit(enc, kTavixRtcAacObjectTypeHe, 32000, 1));
  // The refused init must leave the encoder unconfigured, so encoding is refused as well.
  EXPECT_EQ(-1, TavixRtcFDKAAC_Encode(enc, pcm.data(), 2048, kMaxPayload, out.data()));
  EXPECT_EQ(-1, TavixRtcFDKAAC_EncoderInit(enc, 29, 48000, 2));
  EXPECT_EQ(-1, TavixRtcFDKAAC_EncoderInit(enc, kTavixRtcAacObjectTypeLc, 8000, 1));
  EXPECT_EQ(-1, TavixRtcFDKAAC_EncoderInit(enc, kTavixRtcAacObjectTypeLc, 48000, 3));

  // The same handle accepts a valid setup after the earlier refusals.
  ASSERT_EQ(0, TavixRtcFDKAAC_EncoderInit(enc, kTavixRtcAacObjectTypeLc, 48000, 2));
  EXPECT_EQ(-1, TavixRtcFDKAAC_Encode(enc, pcm.data(), 4097, kMaxPayload, out.data()));
  EXPECT_EQ(-1, TavixRtcFDKAAC_Encode(enc, pcm.data(), 1023, kMaxPayload, out.data()));  // half a sample frame
  EXPECT_EQ(-1, TavixRtcFDKAAC_Encode(enc, pcm.data(), -2, kMaxPayload, out.data()));
  // A frame longer than the caller's buffer is refused, never written past it.
  const std::vector<int16_t> speech = speech_test::SpeechLike(48000, 0.2, 1);
  std::vector<int16_t> st;
  for (int16_t s : speech) {
    st.push_back(s);
    st.push_back(s);
  }
  int refused = 0;
  for (size_t start = 0; start + 2048 <= st.size(); start += 2048) {
    // Claims only 20 bytes of room although the buffer is far larger, so an overrun would land in
    // the marker bytes checked below instead of damaging memory. Calls that return 0 or a tiny
    // packet are allowed; at least one must return -1.
    const int16_t n = TavixRtcFDKAAC_Encode(enc, st.data() + start, 2048, 20, out.data());
    EXPECT_LE(n, 20);
    refused += n == -1;
  }
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(std::all_of(out.begin() + 20, out.end(), [](uint8_t b) { return b == 0xEE; }));

  // Feeding faster than one frame per call fills the encoder's FIFO; the call
  // that would overflow it is refused.
  ASSERT_EQ(0, TavixRtcFDKAAC_EncoderInit(enc, kTavixRtcAacObjectTypeLc, 48000, 1));
  int16_t last = 0;
  // Each call brings four granules and at most one frame leaves, so the backlog grows by about
  // three granules a time. The limit of 8 calls ends the loop even if nothing is refused, and the
  // check below then fails.
  for (int i = 0; i < 8 && last >= 0; i++) {
    last = TavixRtcFDKAAC_Encode(enc, pcm.data(), 4096, kMaxPayload, out.data());
  }
  EXPECT_EQ(-1, last);
}

TEST(Aac, RefusedCreationLeavesHandlesThatEveryCallRefuses) {
  EXPECT_EQ(-1, TavixRtcFDKAAC_CreateEncoder(nullptr, 32000));
  EXPECT_EQ(-1, TavixRtcFDKAAC_CreateDecoder(nullptr, 1));
  int16_t pcm[16] = {0}, type = 0;
  // The buffers are real and the lengths fit them, which leaves the null handle as the reason for
  // each refusal.
  uint8_t bytes[16] = {0xFF, 0xF9};
  EXPECT_EQ(-1, TavixRtcFDKAAC_EncoderInit(nullptr, 2, 48000, 1));
  EXPECT_EQ(-1, TavixRtcFDKAAC_Encode(nullptr, pcm, 16, 16, bytes));
  EXPECT_EQ(-1, TavixRtcFDKAAC_FreeEncoder(nullptr));
  EXPECT_EQ(-1, TavixRtcFDKAAC_DecoderInit(nullptr, 1));
  EXPECT_EQ(-1, TavixRtcFDKAAC_DecoderConfigRaw(nullptr, bytes, 2));
  EXPECT_EQ(-1, TavixRtcFDKAAC_Decode(nullptr, bytes, 16, pcm, &type));
  EXPECT_EQ(-1, TavixRtcFDKAAC_FreeDecoder(nullptr));
  EXPECT_EQ(0, TavixRtcFDKAAC_Version());

  // A created but never configured encoder refuses to encode.
  AACENCInst* enc = nullptr;
  ASSERT_EQ(0, TavixRtcFDKAAC_CreateEncoder(&enc, 32000));
  // Creation only sets the bit rate; without the init call the encoder has no sample rate or
  // channel count to work with.
  EXPECT_EQ(-1, TavixRtcFDKAAC_Encode(enc, pcm, 16, 16, bytes));
  TavixRtcFDKAAC_FreeEncoder(enc);
}

}  // namespace
