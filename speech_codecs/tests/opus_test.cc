/*
 * Runs the Opus adapter on synthetic speech and hand-made packets, checking signal quality,
 * refused arguments, DTX, concealment and FEC. Most tests create an encoder and decoder through
 * owning handles, cut the input into 20 ms packets and feed them to the decoder in order. Order
 * matters because both ends keep state: what an empty payload yields depends on the packets
 * decoded before it. Where the adapter adds behaviour of its own, a bare library encoder or a
 * second decoder with the same history serves as the yardstick.
 */
#include "speech_codecs/opus/opus_interface.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cstdio>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"

namespace {

using speech_test::BestDelay;
using speech_test::Correlation;

// Serves both as buffer size and as the limit given to the encoder. Packet sizes come back as
// int16_t, so it has to stay below 32768.
constexpr int kMaxPayload = 7680;

// unique_ptr skips its deleter for a null pointer, so a handle left empty by a failed creation
// never reaches EncoderFree, which answers null with -1.
struct EncoderDeleter {
  void operator()(OpusEncInst* e) const { TavixRtcOpus_EncoderFree(e); }
};
struct DecoderDeleter {
  void operator()(OpusDecInst* d) const { TavixRtcOpus_DecoderFree(d); }
};
using Encoder = std::unique_ptr<OpusEncInst, EncoderDeleter>;
using Decoder = std::unique_ptr<OpusDecInst, DecoderDeleter>;

// Failures are recorded with EXPECT because a function that returns a value cannot use ASSERT. The
// caller may therefore receive an empty handle and has to check it before use.
Encoder MakeEncoder(int rate, int channels, int bitrate) {
  OpusEncInst* e = nullptr;
  EXPECT_EQ(0, TavixRtcOpus_EncoderCreate(&e, rate, channels, 0));
  if (e) {
    EXPECT_EQ(0, TavixRtcOpus_SetBitRate(e, bitrate));
  }
  return Encoder(e);
}

Decoder MakeDecoder(int rate, int channels) {
  OpusDecInst* d = nullptr;
  EXPECT_EQ(0, TavixRtcOpus_DecoderCreate(&d, rate, channels));
  return Decoder(d);
}

using Packets = std::vector<std::vector<uint8_t>>;

// 20 ms packets of `in` (interleaved); a returned 0 is kept as an empty packet.
Packets EncodeAll(OpusEncInst* enc, const std::vector<int16_t>& in, int rate, int channels) {
  // Samples per channel in 20 ms: 320 at 16000 Hz, 960 at 48000 Hz. The loop steps by this times
  // the channel count, and an incomplete last frame is dropped.
  const int frame = rate / 50;
  Packets packets;
  std::vector<uint8_t> buf(kMaxPayload);
  for (size_t start = 0; start + frame * channels <= in.size(); start += frame * channels) {
    int16_t n = TavixRtcOpus_Encode(enc, in.data() + start, static_cast<int16_t>(frame), kMaxPayload,
                                    buf.data());
    EXPECT_GE(n, 0);
    // The bytes are copied because buf is reused for the next frame. A negative return has already
    // been reported above; raising it to 0 keeps the end iterator from falling before the
    // beginning.
    packets.emplace_back(buf.begin(), buf.begin() + std::max<int16_t>(n, 0));
  }
  return packets;
}

TEST(Opus, EachCodecTableRowRoundTrips) {
  // Encoder rows (the 32000 Hz row encodes at 16000 Hz) with each decoder kind.
  struct Row {
    int enc_rate, bitrate, dec_rate, dec_channels;
  };
  // The last row sends a mono stream into a stereo decoder, so the decoder's channel count need
  // not match the encoder's.
  const Row rows[] = {{16000, 16000, 16000, 1}, {16000, 25000, 16000, 1},
                      {48000, 64000, 48000, 1}, {48000, 64000, 48000, 2}};
  for (const Row& row : rows) {
    Encoder enc = MakeEncoder(row.enc_rate, 1, row.bitrate);
    Decoder dec = MakeDecoder(row.dec_rate, row.dec_channels);
    ASSERT_TRUE(enc && dec);
    EXPECT_EQ(row.dec_channels, TavixRtcOpus_DecoderChannels(dec.get()));
    const std::vector<int16_t> in = speech_test::SpeechLike(row.enc_rate, 2.0, 5);
    const Packets packets = EncodeAll(enc.get(), in, row.enc_rate, 1);

    // The factor 2 leaves room for two interleaved channels, since the frame limit counts samples
    // per channel.
    std::vector<int16_t> out, frame(kTavixRtcOpusMaxFrameSamples * 2);
    size_t bytes = 0;
    for (const auto& p : packets) {
      ASSERT_GT(p.size(), 1u);
      bytes += p.size();
      // The estimate counts samples at 48 kHz whatever the decoder's rate: 20 ms is 960 even for
      // the 16000 Hz decoders, whose Decode returns 320.
      EXPECT_EQ(960, TavixRtcOpus_DurationEst(dec.get(), p.data(), static_cast<int32_t>(p.size())));
      int16_t type = -1;
      int n = TavixRtcOpus_Decode(dec.get(), p.data(), static_cast<int16_t>(p.size()), frame.data(), &type);
      // The return value counts samples per channel. A stereo decoder returns 960 for a frame that
      // fills 1920 values.
      ASSERT_EQ(row.dec_rate / 50, n);
      EXPECT_EQ(0, type);
      for (int i = 0; i < n; i++) out.push_back(frame[i * row.dec_channels]);  // left channel
    }
    // Decoded speech lags the input, so the lag is found first and both measures below are taken
    // with it.
    const int delay = BestDelay(in, out, row.dec_rate / 50);
    const double corr = Correlation(in, out, delay);
    const double level = speech_test::FrameLevelError(in, out, delay, row.dec_rate / 50);
    // Bits divided by milliseconds gives kbit/s directly: 100 packets of 40 bytes are 32000 bits
    // over 2000 ms, or 16 kbit/s.
    const double kbps = bytes * 8.0 / (packets.size() * 20.0);
    std::printf("Opus %d Hz at %d bit/s into %d Hz x%d: %.1f kbit/s, delay %d, correlation %.3f, "
                "level error %.2f dB\n",
                row.enc_rate, row.bitrate, row.dec_rate, row.dec_channels, kbps, delay, corr, level);
    // A perceptual coder keeps the waveform only roughly, but the level of every frame.
    EXPECT_GT(corr, 0.7);
    EXPECT_LT(level, 1.5);
    // The rate may wander by 30 % either way, so the 16000 bit/s row accepts 11.2 to 20.8 kbit/s.
    EXPECT_NEAR(row.bitrate / 1000.0, kbps, row.bitrate / 1000.0 * 0.3);
  }
}

TEST(Opus, RefusedCreationLeavesHandlesThatEveryCallRefuses) {
  // The handle starts as a non-null dummy that is never dereferenced. Only then does the nullptr
  // check prove that a refused creation overwrites it.
  OpusEncInst* enc = reinterpret_cast<OpusEncInst*>(1);
  EXPECT_EQ(-1, TavixRtcOpus_EncoderCreate(&enc, 32000, 1, 0));  // not a rate of the library
  EXPECT_EQ(nullptr, enc);
  enc = reinterpret_cast<OpusEncInst*>(1);
  EXPECT_EQ(-1, TavixRtcOpus_EncoderCreate(&enc, 16000, 1, 2));
  EXPECT_EQ(nullptr, enc);
  EXPECT_EQ(-1, TavixRtcOpus_EncoderCreate(nullptr, 16000, 1, 0));
  OpusDecInst* dec = reinterpret_cast<OpusDecInst*>(1);
  EXPECT_EQ(-1, TavixRtcOpus_DecoderCreate(&dec, 44100, 1));
  EXPECT_EQ(nullptr, dec);
  EXPECT_EQ(-1, TavixRtcOpus_DecoderCreate(&dec, 16000, 3));

  int16_t pcm[kTavixRtcOpusMaxFrameSamples] = {0}, type = 0;
  uint8_t payload[16] = {0x48, 0x40, 0};
  // The other arguments are plausible, so the null instance is the reason for each refusal. The
  // payload is one that FecFlagsAndDurations accepts as a valid 20 ms packet with FEC data.
  EXPECT_EQ(-1, TavixRtcOpus_Encode(nullptr, pcm, 320, 16, payload));
  EXPECT_EQ(-1, TavixRtcOpus_SetBitRate(nullptr, 16000));
  EXPECT_EQ(-1, TavixRtcOpus_SetPacketLossRate(nullptr, 10));
  EXPECT_EQ(-1, TavixRtcOpus_SetMaxPlaybackRate(nullptr, 16000));
  EXPECT_EQ(-1, TavixRtcOpus_EnableFec(nullptr));
  EXPECT_EQ(-1, TavixRtcOpus_DisableFec(nullptr));
  EXPECT_EQ(-1, TavixRtcOpus_EnableDtx(nullptr));
  EXPECT_EQ(-1, TavixRtcOpus_DisableDtx(nullptr));
  EXPECT_EQ(-1, TavixRtcOpus_SetComplexity(nullptr, 5));
  EXPECT_EQ(-1, TavixRtcOpus_EncoderFree(nullptr));
  EXPECT_EQ(-1, TavixRtcOpus_DecoderInit(nullptr));
  EXPECT_EQ(-1, TavixRtcOpus_DecoderChannels(nullptr));
  EXPECT_EQ(-1, TavixRtcOpus_Decode(nullptr, payload, 3, pcm, &type));
  EXPECT_EQ(-1, TavixRtcOpus_DecodePlc(nullptr, pcm, 1));
  EXPECT_EQ(-1, TavixRtcOpus_DecodeFec(nullptr, payload, 3, pcm, &type));
  EXPECT_EQ(-1, TavixRtcOpus_DecoderFree(nullptr));
}

TEST(Opus, EncoderLimitsAndSettings) {
  Encoder enc = MakeEncoder(48000, 1, 32000);
  ASSERT_TRUE(enc);
  // One sample more than 2880, which is 60 ms at 48 kHz and the longest frame the adapter is
  // expected to take here.
  std::vector<int16_t> pcm(2881, 0);
  uint8_t payload[kMaxPayload];
  EXPECT_EQ(-1, TavixRtcOpus_Encode(enc.get(), pcm.data(), 2881, kMaxPayload, payload));
  EXPECT_GT(TavixRtcOpus_Encode(enc.get(), pcm.data(), 2880, kMaxPayload, payload), 0);
  EXPECT_EQ(-1, TavixRtcOpus_Encode(enc.get(), pcm.data(), 959, kMaxPayload, payload));  // no frame size
  EXPECT_EQ(0, TavixRtcOpus_SetComplexity(enc.get(), 5));
  // Opus complexity runs from 0 to 10, so 11 is the first value out of range. The check asks only
  // for a failure and does not fix the code returned.
  EXPECT_NE(0, TavixRtcOpus_SetComplexity(enc.get(), 11));
  EXPECT_EQ(0, TavixRtcOpus_SetPacketLossRate(enc.get(), 10));
  EXPECT_EQ(0, TavixRtcOpus_EnableFec(enc.get()));
  EXPECT_EQ(0, TavixRtcOpus_DisableFec(enc.get()));
  EXPECT_EQ(0, TavixRtcOpus_EnableDtx(enc.get()));
  EXPECT_EQ(0, TavixRtcOpus_DisableDtx(enc.get()));

  // The playback rate caps the coded bandwidth, which the packet's TOC tells.
  struct Case {
    int hz, bandwidth;
  };
  const std::vector<int16_t> speech = speech_test::SpeechLike(48000, 0.4, 3);
  for (const Case& c : {Case{8000, OPUS_BANDWIDTH_NARROWBAND}, Case{16000, OPUS_BANDWIDTH_WIDEBAND},
                        Case{48000, OPUS_BANDWIDTH_FULLBAND}}) {
    // Each case needs a new encoder so that no earlier cap lingers. Opus also narrows the band at
    // low bitrates, and 64000 bit/s leaves room for the playback rate to be what decides.
    Encoder e = MakeEncoder(48000, 1, 64000);
    ASSERT_EQ(0, TavixRtcOpus_SetMaxPlaybackRate(e.get(), c.hz));
    Packets packets = EncodeAll(e.get(), speech, 48000, 1);
    // The last packet is inspected, when the encoder has had the whole signal to settle.
    EXPECT_EQ(c.bandwidth, opus_packet_get_bandwidth(packets.back().data())) << c.hz;
  }
}

// The same settings on a bare library encoder give the packets the adapter
// sees before its DTX bookkeeping.
TEST(Opus, DtxSendsTheFirstOneBytePacketOfEachSilentRun) {
  // The input is speech, 32000 zeros (100 frames), speech again and 16000 zeros (50 frames), so
  // DTX has to start, end and start once more.
  std::vector<int16_t> in = speech_test::SpeechLike(16000, 0.6, 2);
  in.resize(in.size() + 16000 * 2, 0);
  const std::vector<int16_t> tail = speech_test::SpeechLike(16000, 0.6, 4);
  in.insert(in.end(), tail.begin(), tail.end());
  in.resize(in.size() + 16000, 0);

  Encoder enc = MakeEncoder(16000, 1, 16000);
  ASSERT_EQ(0, TavixRtcOpus_EnableDtx(enc.get()));
  int error = 0;
  OpusEncoder* bare = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_EQ(OPUS_OK, error);
  // These settings have to mirror the adapter's own. A difference in any of them could change the
  // coded bytes and break the comparison of packets below.
  opus_encoder_ctl(bare, OPUS_SET_BITRATE(16000));
  opus_encoder_ctl(bare, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(bare, OPUS_SET_DTX(1));

  Decoder dec = MakeDecoder(16000, 1);
  std::vector<uint8_t> payload(kMaxPayload), raw(kMaxPayload);
  std::vector<int16_t> out(kTavixRtcOpusMaxFrameSamples);
  bool previous_one_byte = false;
  int first_dtx = 0, repeated_dtx = 0;
  for (size_t start = 0; start + 320 <= in.size(); start += 320) {
    // Both encoders receive every frame, including those that send nothing, because their states
    // must advance together for the packets to stay identical.
    const int16_t n = TavixRtcOpus_Encode(enc.get(), in.data() + start, 320, kMaxPayload, payload.data());
    const int r = opus_encode(bare, in.data() + start, 320, raw.data(), kMaxPayload);
    ASSERT_GE(r, 1);
    if (r == 1) {
      // A one-byte result is the library's DTX marker. If the bare encoder returns 40, 1, 1, 1,
      // the adapter has to return 40, 1, 0, 0: the first marker passes and the repeats are
      // suppressed.
      EXPECT_EQ(previous_one_byte ? 0 : 1, n) << "frame " << start / 320;
      (previous_one_byte ? repeated_dtx : first_dtx)++;
    } else {
      ASSERT_EQ(r, n);
      EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + r, payload.begin()));
    }
    // Updated only after the comparison, which needs the state of the frame before. A normal
    // packet clears it, so the next marker counts as a first one again.
    previous_one_byte = r == 1;

    // The decoder marks a DTX packet, and a concealment right after it, as comfort noise.
    int16_t type = -1;
    // For a suppressed packet n is 0, so the decoder sees an empty payload. It must still produce
    // 320 samples and keep type 2, which it can only know from the earlier marker.
    ASSERT_EQ(320, TavixRtcOpus_Decode(dec.get(), payload.data(), n, out.data(), &type));
    EXPECT_EQ(r == 1 ? 2 : 0, type);
  }
  opus_encoder_destroy(bare);
  EXPECT_GE(first_dtx, 2);  // each silent run, and again after each refresh packet
  // The two silent runs hold 150 frames, so well over a third of them must be suppressed repeats.
  EXPECT_GT(repeated_dtx, 50);
}

TEST(Opus, ConcealmentAndSpeechTypes) {
  Encoder enc = MakeEncoder(16000, 1, 20000);
  Decoder dec = MakeDecoder(16000, 1);
  const std::vector<int16_t> in = speech_test::SpeechLike(16000, 0.2, 6);
  const Packets packets = EncodeAll(enc.get(), in, 16000, 1);
  std::vector<int16_t> out(kTavixRtcOpusMaxFrameSamples, 0);
  int16_t type = -1;
  for (const auto& p : packets) {
    // Decoding speech first sets the frame length and the speech state on which the concealment
    // checks below depend.
    ASSERT_EQ(320, TavixRtcOpus_Decode(dec.get(), p.data(), static_cast<int16_t>(p.size()), out.data(), &type));
  }
  // An empty payload after speech conceals one frame of the last length, as speech.
  type = -1;
  ASSERT_EQ(320, TavixRtcOpus_Decode(dec.get(), nullptr, 0, out.data(), &type));
  EXPECT_EQ(0, type);
  // Concealment carries the speech on, so the frame must hold audible energy and not zeros.
  EXPECT_GT(speech_test::Rms(out.data(), 320), 10.0);
  // Two lost frames of 320 samples each.
  EXPECT_EQ(640, TavixRtcOpus_DecodePlc(dec.get(), out.data(), 2));
  // However many frames are lost, one call never writes more than the limit.
  std::vector<int16_t> guarded(kTavixRtcOpusMaxFrameSamples + 16, 0x7777);
  // 100 lost frames would come to 32000 samples, so the call has to stop at the limit. The first
  // sample beyond it still holds the fill pattern if nothing was written there.
  EXPECT_EQ(kTavixRtcOpusMaxFrameSamples, TavixRtcOpus_DecodePlc(dec.get(), guarded.data(), 100));
  EXPECT_EQ(0x7777, guarded[kTavixRtcOpusMaxFrameSamples]);

  // A one-byte packet then an empty payload: both comfort noise; init leaves DTX.
  uint8_t dtx[1] = {packets[0][0]};
  // The single byte is the TOC of a real packet. It still tells the frame length, which is why 320
  // samples come out although no coded audio follows.
  ASSERT_EQ(320, TavixRtcOpus_Decode(dec.get(), dtx, 1, out.data(), &type));
  EXPECT_EQ(2, type);
  ASSERT_EQ(320, TavixRtcOpus_Decode(dec.get(), nullptr, 0, out.data(), &type));
  EXPECT_EQ(2, type);
  // A missing payload with a length is an error, not a concealment that
  // would end the comfort-noise period.
  EXPECT_EQ(-1, TavixRtcOpus_Decode(dec.get(), nullptr, 3, out.data(), &type));
  // The refused call must leave the decoder's state alone: the next empty payload is still comfort
  // noise.
  ASSERT_EQ(320, TavixRtcOpus_Decode(dec.get(), nullptr, 0, out.data(), &type));
  EXPECT_EQ(2, type);
  ASSERT_EQ(0, TavixRtcOpus_DecoderInit(dec.get()));
  ASSERT_EQ(320, TavixRtcOpus_Decode(dec.get(), nullptr, 0, out.data(), &type));
  EXPECT_EQ(0, type);
  // The bytes matter less than the length here: a negative one has to be refused.
  uint8_t bad[3] = {0x48, 0xFF, 0xFF};
  EXPECT_EQ(-1, TavixRtcOpus_Decode(dec.get(), bad, -3, out.data(), &type));
}

TEST(Opus, FecRebuildsADroppedPacketAtTheDecodersRate) {
  Encoder enc = MakeEncoder(16000, 1, 32000);
  // The Opus encoder spends bits on in-band FEC only when it is told to expect loss, so enabling
  // FEC without a loss rate would leave the packets without redundant data.
  ASSERT_EQ(0, TavixRtcOpus_SetPacketLossRate(enc.get(), 20));
  ASSERT_EQ(0, TavixRtcOpus_EnableFec(enc.get()));
  const std::vector<int16_t> in = speech_test::SpeechLike(16000, 1.5, 8);
  const Packets packets = EncodeAll(enc.get(), in, 16000, 1);
  const size_t lost = 40;
  ASSERT_LT(lost + 1, packets.size());
  // FEC data travels one packet late: the packet after the lost one carries a coarser copy of the
  // lost frame.
  const auto& next = packets[lost + 1];
  // A precondition for the rest: if this packet held no FEC data, there would be nothing to
  // rebuild from.
  ASSERT_EQ(1, TavixRtcOpus_PacketHasFec(next.data(), static_cast<int32_t>(next.size())));
  EXPECT_EQ(960, TavixRtcOpus_FecDurationEst(next.data(), static_cast<int32_t>(next.size())));

  for (int rate : {16000, 48000}) {
    const int frame = rate / 50;
    // All three decoders take the same packets up to the loss. After that one decodes the lost
    // packet itself, one rebuilds it from the next packet and one conceals it, so any difference
    // comes from that step alone.
    Decoder full = MakeDecoder(rate, 1), lossy = MakeDecoder(rate, 1), plc = MakeDecoder(rate, 1);
    std::vector<int16_t> reference(kTavixRtcOpusMaxFrameSamples), scratch(kTavixRtcOpusMaxFrameSamples);
    int16_t type = 0;
    for (size_t i = 0; i < lost; i++) {
      const auto& p = packets[i];
      for (OpusDecInst* d : {full.get(), lossy.get(), plc.get()}) {
        ASSERT_EQ(frame, TavixRtcOpus_Decode(d, p.data(), static_cast<int16_t>(p.size()), scratch.data(), &type));
      }
    }
    const auto& gone = packets[lost];
    ASSERT_EQ(frame, TavixRtcOpus_Decode(full.get(), gone.data(), static_cast<int16_t>(gone.size()),
                                         reference.data(), &type));
    // Filled with a pattern so that a write beyond the rebuilt frame shows in the sample right
    // after it.
    std::vector<int16_t> rebuilt(kTavixRtcOpusMaxFrameSamples, 0x7777);
    ASSERT_EQ(frame, TavixRtcOpus_DecodeFec(lossy.get(), next.data(), static_cast<int16_t>(next.size()),
                                            rebuilt.data(), &type))
        << rate;
    EXPECT_EQ(0x7777, rebuilt[frame]) << "wrote past the missing frame";
    std::vector<int16_t> concealed(kTavixRtcOpusMaxFrameSamples);
    ASSERT_EQ(frame, TavixRtcOpus_DecodePlc(plc.get(), concealed.data(), 1));

    // Returns a signal-to-noise ratio in dB against the fully decoded frame, so a higher value is
    // better. Signal energy 1e8 with error energy 1e6 gives 20 dB. The floor of 1 avoids dividing
    // by zero when the frames are identical.
    auto error = [&](const std::vector<int16_t>& v) {
      double e = 0, s = 0;
      for (int i = 0; i < frame; i++) {
        e += (double(v[i]) - reference[i]) * (double(v[i]) - reference[i]);
        s += double(reference[i]) * reference[i];
      }
      return 10 * std::log10(s / std::max(e, 1.0));
    };
    std::printf("Opus FEC at %d Hz: rebuilt %.1f dB, concealed %.1f dB\n", rate, error(rebuilt),
                error(concealed));
    // A lead of 3 dB means the rebuilt frame has at most about half the error energy of the
    // concealed one.
    EXPECT_GT(error(rebuilt), error(concealed) + 3.0) << rate;
    // The next packet then decodes normally.
    EXPECT_EQ(frame, TavixRtcOpus_Decode(lossy.get(), next.data(), static_cast<int16_t>(next.size()),
                                         scratch.data(), &type));
  }
  // A packet without FEC data rebuilds nothing.
  Decoder dec = MakeDecoder(16000, 1);
  int16_t type = 0;
  std::vector<int16_t> out(kTavixRtcOpusMaxFrameSamples);
  const uint8_t celt[3] = {0xF8, 0xFF, 0xFE};
  // Lacking FEC data is not an error: the call returns 0 samples, not -1.
  EXPECT_EQ(0, TavixRtcOpus_DecodeFec(dec.get(), celt, 3, out.data(), &type));
}

TEST(Opus, FecFlagsAndDurations) {
  // Durations are in samples at 48 kHz, as in the round-trip test, and a packet that cannot be
  // parsed has duration 0.
  struct Case {
    std::vector<uint8_t> packet;
    int has_fec;
    int duration;
  };
  // The flags are read from the top bit of the byte after the TOC. For one mono 20 ms frame, 0x40
  // is binary 01000000: VAD clear, LBRR set. With two VAD flags in front, LBRR moves to the third
  // bit, hence 0x20.
  const Case cases[] = {
      {{}, 0, 0},
      {{0x48, 0x40, 0x00}, 1, 960},        // SILK 20 ms: LBRR flag after the VAD flag
      {{0x48, 0x80, 0x00}, 0, 960},        // only the VAD flag
      {{0x50, 0x20, 0x00}, 1, 1920},       // SILK 40 ms: two VAD flags, then LBRR
      {{0x50, 0x40, 0x00}, 0, 1920},
      {{0x4C, 0x10, 0x00}, 1, 960},        // stereo: the second channel's LBRR flag
      {{0x48, 0x40}, 0, 960},              // first frame too short to carry flags
      {{0x80, 0xFF, 0xFF}, 0, 120},        // CELT-only
      {{0xF8, 0xFF, 0xFE}, 0, 960},
      {{0x4B, 0xFF}, 0, 0},                 // malformed frame count
  };
  for (const Case& c : cases) {
    const int32_t len = static_cast<int32_t>(c.packet.size());
    // The empty case passes a null pointer explicitly, because data() of an empty vector may or
    // may not be null.
    const uint8_t* data = c.packet.empty() ? nullptr : c.packet.data();
    EXPECT_EQ(c.has_fec, TavixRtcOpus_PacketHasFec(data, len)) << int(len ? data[0] : 0);
    // The duration comes from the packet alone, so unlike the decoding calls this one works
    // without an instance.
    EXPECT_EQ(c.duration, TavixRtcOpus_DurationEst(nullptr, data, len)) << int(len ? data[0] : 0);
    // The FEC duration is the packet's full duration when redundant data is present and 0
    // otherwise: 1920 for the 40 ms packet with the LBRR flag, 0 for the one without.
    EXPECT_EQ(c.has_fec ? c.duration : 0, TavixRtcOpus_FecDurationEst(data, len));
  }
}

}  // namespace
