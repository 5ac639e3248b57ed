// Pinned behaviour of the containers, decoders, packet handling and stages.
#include <cstring>
#include <random>

#include "modules/audio_coding/codecs/comfort_noise/cng.h"
#include "modules/audio_coding/common/acm_hw_aac_decoder.h"
#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/dsp_helper.h"
#include "modules/audio_coding/netjitter/dtmf_buffer.h"
#include "modules/audio_coding/netjitter/packet_buffer.h"
#include "modules/audio_coding/netjitter/payload_splitter.h"
#include "modules/audio_coding/netjitter/tests/netjitter_test_util.h"
#include "speech_codecs/aac/src/aac_interface.h"
#include "speech_codecs/g711/g711_interface.h"
#include "speech_codecs/g722/g722_interface.h"
#include "speech_codecs/opus/opus_interface.h"

namespace TavixRTC {
namespace test {
namespace {

// Builds a packet on the heap and hands it to the caller; whoever receives it, a list, a buffer or
// a unique_ptr, has to see to its deletion. The spare byte gives an empty payload real storage
// too, while payload_length keeps the true size.
Packet* MakePacket(uint8_t pt, uint16_t seq, uint32_t ts, const std::vector<uint8_t>& bytes) {
  Packet* p = new Packet;
  p->header.payloadType = pt;
  p->header.sequenceNumber = seq;
  p->header.timestamp = ts;
  p->payload_length = static_cast<int32_t>(bytes.size());
  p->payload = new uint8_t[bytes.size() + 1];
  if (!bytes.empty()) std::memcpy(p->payload, bytes.data(), bytes.size());
  return p;
}

TEST(AudioVectorTest, ContainersKeepTheirRules) {
  AudioVector a, b;
  const int16_t x[4] = {100, 200, 300, 400}, y[3] = {1000, 2000, 3000};
  a.PushBack(x, 4);
  b.PushBack(y, 3);
  a.CrossFade(b, 0);
  EXPECT_EQ(7u, a.Size());
  AudioVector c;
  c.PushBack(x, 2);
  // The fade of 10 is limited to the 2 samples of c, which overlap the start of b: 2 + 3 - 2 = 3.
  c.CrossFade(b, 10);  // cut to the shorter vector
  EXPECT_EQ(3u, c.Size());

  AudioMultiVector m(2);
  const int16_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  // Seven samples over two channels make three whole instants. Channel 0 gets 1, 3, 5, channel 1
  // gets 2, 4, 6, and the seventh is dropped.
  m.PushBackInterleaved(seven, 7);
  EXPECT_EQ(3u, m.Size());
  EXPECT_EQ(5, m[0][2]);
  EXPECT_EQ(6, m[1][2]);

  AudioMultiVector empty(2);
  m.PushBackFromIndex(empty, 5);  // an empty source appends nothing
  EXPECT_EQ(3u, m.Size());

  SyncBuffer sync(1, 1000);
  // A SyncBuffer keeps its length, so pushing 160 samples shifts 160 out at the front. next_index
  // moves back with them and stops at 0, as 100 - 160 would be negative.
  sync.set_next_index(100);
  AudioMultiVector block(1, 160);
  sync.PushBack(block);
  EXPECT_EQ(1000u, sync.Size());
  EXPECT_EQ(0u, sync.next_index());
  sync.set_next_index(500);
  sync.InsertZerosAtIndex(10, 2000);
  EXPECT_EQ(500u, sync.next_index());
  EXPECT_EQ(1000u, sync.Size());
}

TEST(AudioFilePCMBufferTest, GrowsByWhatIsNeededAndPadsShortPops) {
  AudioFilePCMBuffer fifo(6400);
  std::vector<int16_t> samples(6000, 7);
  fifo.Push(samples.data(), 6000);
  std::vector<int16_t> more(640, 9);
  // 6000 + 640 = 6640 samples exceed the capacity of 6400 by 240, so this push has to enlarge the
  // buffer while it holds data.
  fifo.Push(more.data(), 640);
  EXPECT_EQ(7600u, fifo.capacity());
  std::vector<int16_t> out(7000, -1);
  // Asks for 360 more than the 6640 held: index 6639 is the last pushed sample, zeros follow over
  // the -1 fill, and the count ends at 0 instead of running negative.
  fifo.Pop(out.data(), 7000);
  EXPECT_EQ(9, out[6639]);
  EXPECT_EQ(0, out[6640]);
  EXPECT_EQ(0, out[6999]);
  EXPECT_EQ(0u, fifo.count());
}

TEST(RandomVectorTest, TableStartsWithTheFixedValuesAndHasUnitVarianceInQ13) {
  const int16_t first[16] = {2680, 5532, 441, 5520, 16170, -5146, -1024, -8733,
                             3115, 9598, -10380, -4959, -1280, -21716, 7133, -1522};
  double energy = 0;
  for (size_t i = 0; i < RandomVector::kRandomTableSize; ++i) {
    if (i < 16) {
      EXPECT_EQ(first[i], RandomVector::kRandomTable[i]);
    }
    EXPECT_GE(RandomVector::kRandomTable[i], -22969);
    EXPECT_LE(RandomVector::kRandomTable[i], 24340);
    energy += double(RandomVector::kRandomTable[i]) * RandomVector::kRandomTable[i];
  }
  // One is 8192 in Q13, so the root mean square has to lie within 20 of it.
  EXPECT_NEAR(8192, std::sqrt(energy / 256), 20);
}

TEST(DspHelperTest, EdgesOfTheHelpers) {
  int16_t signal[40];
  for (int16_t& s : signal) s = 10000;
  // The ramp must stop at zero. If the factor went below it, the end of the signal would come back
  // with its sign turned.
  DspHelper::MuteSignal(signal, 32767, 40);
  for (int16_t s : signal) EXPECT_GE(s, 0);
  EXPECT_EQ(0, signal[39]);

  // Equal distortions: the smallest lag wins.
  int16_t periodic[200];
  for (int i = 0; i < 200; ++i) periodic[i] = static_cast<int16_t>((i % 10) * 100);
  int32_t distortion;
  // The sawtooth repeats every 10 samples, so lags 20, 30 and 40 match exactly. Starting at index
  // 100 leaves enough history in front for the longest lag.
  EXPECT_EQ(20, DspHelper::MinDistortion(&periodic[100], 20, 40, 40, &distortion));
  EXPECT_EQ(0, distortion);
  EXPECT_EQ(-1, DspHelper::MinDistortion(&periodic[100], 5, 4, 40, &distortion));

  // One peak at the last usable index with a larger look-ahead neighbour: linear average.
  int16_t corr[6] = {0, 1, 2, 3, 100, 120};
  int index;
  int16_t value;
  // The peak is 100 at index 4 and its neighbour holds 120, so the position is taken halfway, 4.5,
  // and the value is (100 + 120) / 2 = 110. Positions count in half samples times the factor 2
  // passed in: (2 * 4 + 1) * 2 = 18.
  DspHelper::PeakDetection(corr, 5, 1, 2, &index, &value);
  EXPECT_EQ((2 * 4 + 1) * 2, index);
  EXPECT_EQ(110, value);
}

TEST(DecoderTest, StereoG722RegroupsNibbles) {
  const uint8_t payload[4] = {0x12, 0x34, 0x56, 0x78};
  uint8_t split[4];
  // A stereo payload byte holds a left nibble above a right one. 0x12, 0x34 give left 0x13 and
  // right 0x24; the left bytes fill the first half of the output and the right bytes the second.
  AudioDecoderG722Stereo::SplitStereoPacket(payload, 4, split);
  EXPECT_EQ(0x13, split[0]);
  EXPECT_EQ(0x57, split[1]);
  EXPECT_EQ(0x24, split[2]);
  EXPECT_EQ(0x68, split[3]);
}

TEST(DecoderTest, RawAacGetsAnAdtsHeader) {
  uint8_t header[7];
  // The length in the header covers its own 7 bytes: 100 + 7 = 107. It is spread over bytes 3 to 5
  // as 13 bits, here 0x0D << 3 = 104 plus the top three bits of 0x7F, 3. In 0x4C the bits 0011 are
  // the index of 48000 Hz.
  AudioDecoderHwaac::WriteAdtsHeader(48000, 1, 100, header);
  const uint8_t expected[7] = {0xFF, 0xF9, 0x4C, 0x40, 0x0D, 0x7F, 0xFC};
  EXPECT_EQ(0, std::memcmp(expected, header, 7));
}

TEST(DecoderTest, SampleCodecsDecodeSpeechExactly) {
  const std::vector<int16_t> x = LoadSpeech("en_female_16k.wav", 16000);
  ASSERT_FALSE(x.empty());
  std::vector<int16_t> out(4000);
  AudioDecoder::SpeechType type;
  AudioDecoderPcm16B l16(kDecoderPCM16Bwb);
  std::vector<uint8_t> bytes(640);
  // Checks one frame in seven, which is possible because neither codec carries state from one
  // frame to the next.
  for (size_t p = 0; p + 320 <= x.size(); p += 320 * 7) {
    for (int i = 0; i < 320; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(x[p + i]) >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(x[p + i] & 0xFF);
    }
    ASSERT_EQ(320, l16.Decode(bytes.data(), 640, out.data(), &type));
    ASSERT_EQ(0, std::memcmp(out.data(), &x[p], 640));
    EXPECT_EQ(320, l16.PacketDuration(bytes.data(), 640));
    // G.711 decodes exactly what the companding encoder wrote.
    int16_t words[160];
    TavixRtcG711_EncodeU(nullptr, &x[p], 320, words);
    uint8_t ubytes[320];
    std::memcpy(ubytes, words, 320);
    std::vector<int16_t> expected(320);
    int16_t t;
    TavixRtcG711_DecodeU(nullptr, words, 320, expected.data(), &t);
    AudioDecoderPcmU pcmu;
    ASSERT_EQ(320, pcmu.Decode(ubytes + 0, 320, out.data(), &type));
    ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), 640));
  }
  // Two bytes over the limit rather than one, so the payload is still a whole number of samples
  // and can only be refused for its size.
  std::vector<uint8_t> huge(AudioDecoder::kMaxPayloadBytes + 2);
  std::vector<int16_t> big(huge.size());
  EXPECT_EQ(-1, l16.Decode(huge.data(), huge.size(), big.data(), &type));
}

TEST(DecoderTest, G722StereoDecodesBothChannelsLikeTwoMonoDecoders) {
  const std::vector<int16_t> x = LoadSpeech("en_female_16k.wav", 16000);
  ASSERT_FALSE(x.empty());
  // G.722 is adaptive: encoder and decoder adjust their state as they go. The two channels
  // therefore need an encoder apiece, and the frames are fed in unbroken order.
  G722EncInst *el = nullptr, *er = nullptr;
  TavixRtcG722_CreateEncoder(&el);
  TavixRtcG722_CreateEncoder(&er);
  TavixRtcG722_EncoderInit(el);
  TavixRtcG722_EncoderInit(er);
  AudioDecoderG722 mono_left, mono_right;
  AudioDecoderG722Stereo stereo;
  mono_left.Init();
  mono_right.Init();
  stereo.Init();
  std::vector<int16_t> right_in(320), l(320), r(320), st(640);
  double energy = 0;
  for (size_t p = 16000; p + 320 <= 64000; p += 320) {
    // Half the level on the right, so that swapped or mixed channels would fail the comparison.
    for (int i = 0; i < 320; ++i) right_in[i] = static_cast<int16_t>(x[p + i] / 2);
    uint8_t cl[160], cr[160], payload[320];
    TavixRtcG722_Encode(el, &x[p], 320, cl);
    TavixRtcG722_Encode(er, right_in.data(), 320, cr);
    TavixRtcG722_InterleaveStereo(cl, cr, 160, payload);
    AudioDecoder::SpeechType type;
    ASSERT_EQ(320, mono_left.Decode(cl, 160, l.data(), &type));
    ASSERT_EQ(320, mono_right.Decode(cr, 160, r.data(), &type));
    ASSERT_EQ(640, stereo.Decode(payload, 320, st.data(), &type));
    for (int i = 0; i < 320; ++i) {
      ASSERT_EQ(l[i], st[2 * i]);
      ASSERT_EQ(r[i], st[2 * i + 1]);
      energy += double(l[i]) * l[i];
    }
    EXPECT_EQ(320, stereo.PacketDuration(payload, 320));
  }
  EXPECT_GT(energy, 1e9);
  TavixRtcG722_FreeEncoder(el);
  TavixRtcG722_FreeEncoder(er);
}

// frame is both the number of samples given to the encoder and the number expected back. The
// encoder gets 320 and 640 samples at 16 kHz, 20 and 40 ms, and 960 at 48 kHz, 20 ms.
struct OpusRow {
  NetJitterDecoder kind;
  int encode_rate;
  int frame;
};

TEST(DecoderTest, OpusKindsCountFramesAtTheirOwnRateAndFecIsOneFrameEarlier) {
  const std::vector<int16_t> x16 = LoadSpeech("en_female_16k.wav", 16000);
  const std::vector<int16_t> x48 = LoadSpeech("en_female_48k.wav", 48000);
  ASSERT_FALSE(x16.empty());
  ASSERT_FALSE(x48.empty());
  for (const OpusRow& row : {OpusRow{kDecoderOpus, 16000, 320}, OpusRow{kDecoderOpusSwb, 16000, 640},
                             OpusRow{kDecoderOpusFb, 48000, 960}}) {
    const std::vector<int16_t>& x = row.encode_rate == 16000 ? x16 : x48;
    OpusEncInst* enc = nullptr;
    ASSERT_EQ(0, TavixRtcOpus_EncoderCreate(&enc, row.encode_rate, 1, 0));
    TavixRtcOpus_EnableFec(enc);
    // Opus writes the redundant copy only when it is told to expect losses, so enabling FEC alone
    // would leave saw_fec false.
    TavixRtcOpus_SetPacketLossRate(enc, 20);
    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(nullptr, row.kind));
    ASSERT_TRUE(decoder);
    decoder->Init();
    std::vector<int16_t> out(5760);
    uint8_t bytes[1500];
    bool saw_fec = false;
    // Takes frames 20 to 119. The encoder decides packet by packet whether to include FEC, so the
    // FEC checks run where it is present and saw_fec demands at least one such packet.
    for (size_t p = row.frame * 20; p + row.frame <= x.size() && p < size_t(row.frame) * 120;
         p += row.frame) {
      const int len = TavixRtcOpus_Encode(enc, &x[p], static_cast<int16_t>(row.frame),
                                          sizeof(bytes), bytes);
      ASSERT_GT(len, 0);
      AudioDecoder::SpeechType type;
      EXPECT_EQ(row.frame, decoder->Decode(bytes, len, out.data(), &type));
      EXPECT_EQ(row.frame, decoder->PacketDuration(bytes, len));
      if (decoder->PacketHasFec(bytes, len)) {
        saw_fec = true;
        EXPECT_EQ(row.frame, decoder->PacketDurationRedundant(bytes, len));
        if (row.kind == kDecoderOpus) {
          DecoderDatabase db(nullptr);
          db.RegisterPayload(120, kDecoderOpus);
          PacketList list;
          list.push_back(MakePacket(120, 1, 100000, std::vector<uint8_t>(bytes, bytes + len)));
          PayloadSplitter splitter;
          // SplitFec puts a second packet in front of the original for the frame before it:
          // primary is false and the timestamp is 100000 - 320 = 99680. The list then holds two
          // packets, which DeleteAllPackets frees.
          ASSERT_EQ(0, splitter.SplitFec(&list, &db));
          ASSERT_EQ(2u, list.size());
          EXPECT_FALSE(list.front()->primary);
          EXPECT_EQ(100000u - 320u, list.front()->header.timestamp);
          PacketBuffer::DeleteAllPackets(&list);
        }
      }
    }
    EXPECT_TRUE(saw_fec);
    TavixRtcOpus_EncoderFree(enc);
  }
}

TEST(DecoderTest, AacPlaysOnePrimingFrameThenAudioAndRebuildsFrames) {
  const std::vector<int16_t> x = LoadSpeech("en_female_48k.wav", 48000);
  ASSERT_FALSE(x.empty());
  for (NetJitterDecoder kind : {kDecoderAacLc, kDecoderAacLc_2ch}) {
    const int channels = kind == kDecoderAacLc_2ch ? 2 : 1;
    AACENCInst* enc = nullptr;
    ASSERT_EQ(0, TavixRtcFDKAAC_CreateEncoder(&enc, 64000 * channels));
    ASSERT_EQ(0, TavixRtcFDKAAC_EncoderInit(enc, 2, 48000, static_cast<int16_t>(channels)));
    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(nullptr, kind));
    ASSERT_TRUE(decoder);
    decoder->Init();
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> in(1024 * channels);
    uint8_t bytes[4096];
    // The AAC encoder takes 1024 samples per frame while the decoder returns 960, so a packet
    // leaves 64 samples over in the decoder's FIFO. After 15 packets that is 15 * 64 = 960,
    // exactly one frame more, which the cache checks below rely on.
    for (size_t p = 48000; packets.size() < 15 && p + 1024 < x.size(); p += 1024) {
      for (int i = 0; i < 1024; ++i)
        for (int c = 0; c < channels; ++c) in[i * channels + c] = x[p + i];
      const int len = TavixRtcFDKAAC_Encode(enc, in.data(), static_cast<int16_t>(in.size()),
                                            sizeof(bytes), bytes);
      // The platform encoder sends raw frames: drop the 7-byte header of this one.
      if (len > 7) packets.emplace_back(bytes + 7, bytes + len);
    }
    ASSERT_EQ(15u, packets.size());
    std::vector<int16_t> frame(960 * channels);
    std::vector<double> energies;
    for (const auto& packet : packets) {
      AudioDecoder::SpeechType type;
      ASSERT_EQ(960 * channels, decoder->Decode(packet.data(), packet.size(), frame.data(), &type));
      double e = 0;
      for (int16_t s : frame) e += double(s) * s;
      energies.push_back(e / frame.size());
    }
    // The surplus of the 15 packets now makes up a full frame. Fetching it empties the cache, so
    // the second query is false.
    ASSERT_TRUE(decoder->ExtraCacheDataAvailable());
    EXPECT_EQ(960 * channels, decoder->GetExtraCacheDataPointer(frame.data()));
    EXPECT_FALSE(decoder->ExtraCacheDataAvailable());
    EXPECT_LT(energies[0], 0.01 * energies[4]) << "the first frame is the codec's priming";
    double later = 0;
    for (size_t i = 3; i < energies.size(); ++i) later += energies[i];
    EXPECT_GT(later / (energies.size() - 3), 1e4);
    // A raw frame too long for the header buffer decodes as silence, not as the last frame;
    // what the FIFO still held plays first, then the silence.
    std::vector<uint8_t> too_long(1100, 0x21);
    AudioDecoder::SpeechType type;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(960 * channels, decoder->Decode(too_long.data(), too_long.size(), frame.data(), &type));
    for (int16_t s : frame) ASSERT_EQ(0, s);
    // An ADTS frame (MPEG-4 identifier) is decoded as it is.
    std::vector<uint8_t> adts(packets[5].size() + 7);
    AudioDecoderHwaac::WriteAdtsHeader(48000, channels, packets[5].size(), adts.data());
    // WriteAdtsHeader writes 0xF9 here, the MPEG-2 form; with the identifier bit cleared it is
    // 0xF1, MPEG-4.
    adts[1] = 0xF1;
    std::copy(packets[5].begin(), packets[5].end(), adts.begin() + 7);
    // A new decoder, so that nothing from the silent frames above is mixed in. The same frame goes
    // in three times because the first output is priming; the energy is taken from the third.
    std::unique_ptr<AudioDecoder> fresh(AudioDecoder::CreateAudioDecoder(nullptr, kind));
    fresh->Init();
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(960 * channels, fresh->Decode(adts.data(), adts.size(), frame.data(), &type));
    double adts_energy = 0;
    for (int16_t s : frame) adts_energy += double(s) * s;
    EXPECT_GT(adts_energy, 0);
    TavixRtcFDKAAC_FreeEncoder(enc);
  }
}

TEST(DecoderDatabaseTest, RegistrationCodes) {
  DecoderDatabase db(nullptr);
  EXPECT_EQ(-1, db.RegisterPayload(128, kDecoderOpus));
  EXPECT_EQ(-2, db.RegisterPayload(96, kDecoderILBC));
  EXPECT_EQ(0, db.RegisterPayload(96, kDecoderPCMu));
  EXPECT_EQ(-4, db.RegisterPayload(96, kDecoderPCMu));
  EXPECT_EQ(0, db.RegisterPayload(99, kDecoderCNGwb));
  EXPECT_EQ(0, db.RegisterPayload(98, kDecoderCNGwb));
  // 99 was registered first, yet 98 is returned: the lowest number wins, not the oldest entry.
  EXPECT_EQ(98, db.GetRtpPayloadType(kDecoderCNGwb));
  EXPECT_EQ(0, db.RegisterPayload(101, kDecoderAVT));
  EXPECT_EQ(nullptr, db.GetDecoder(101));
  // Neighbour codecs decode through the adapter table: ours unless another is installed.
  SetNetJitterSpeechAdapters(DefaultNetJitterSpeechAdapters());
  EXPECT_EQ(0, db.RegisterPayload(82, kDecoderZube));
  EXPECT_NE(nullptr, db.GetDecoder(82));
  AudioDecoderPcmU external;
  EXPECT_EQ(-3, db.InsertExternal(97, kDecoderOpus, 44100, &external));
  bool fresh;
  // fresh reports a change of the active decoder. Removing its payload type then also clears it as
  // the active one, and GetActiveDecoder returns null.
  EXPECT_EQ(0, db.SetActiveDecoder(96, &fresh));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(0, db.Remove(96));
  EXPECT_EQ(nullptr, db.GetActiveDecoder());
}

TEST(PacketSplitTest, RedBlocksComeOutPrimaryFirstAndNeverPastTheEnd) {
  DecoderDatabase db(nullptr);
  db.RegisterPayload(0, kDecoderPCMu);
  std::vector<uint8_t> red = {0x80, 0x00, 0x28 | 0x00, 20, 0x00};
  red[1] = 0x02;  // offset (0x02 << 6) | (0x28 >> 2) = 128 + 10 = 138
  for (int i = 0; i < 20; ++i) red.push_back(1);
  for (int i = 0; i < 20; ++i) red.push_back(2);
  // Five header bytes, 20 of redundant data and 20 of primary. The primary comes last in the
  // payload and has no length field; it gets what is left, 45 - 5 - 20 = 20.
  ASSERT_EQ(45u, red.size());
  PacketList list;
  list.push_back(MakePacket(100, 5, 10000, red));
  PayloadSplitter splitter;
  // The order turns round: the primary, filled with 2, leads the list, and the redundant block
  // gets the timestamp 10000 - 138 = 9862.
  EXPECT_EQ(0, splitter.SplitRed(&list));
  ASSERT_EQ(2u, list.size());
  EXPECT_TRUE(list.front()->primary);
  EXPECT_EQ(20, list.front()->payload_length);
  EXPECT_EQ(2, list.front()->payload[0]);
  EXPECT_EQ(10000u, list.front()->header.timestamp);
  EXPECT_FALSE(list.back()->primary);
  EXPECT_EQ(10000u - 138u, list.back()->header.timestamp);
  EXPECT_EQ(1, list.back()->payload[0]);
  PacketBuffer::DeleteAllPackets(&list);

  // Nothing at all, a header cut after two bytes, and a block said to be 30 bytes long with 3
  // bytes left.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0x80, 0x01},
        std::vector<uint8_t>{0x80, 0, 0, 30, 0x00, 1, 2, 3}}) {
    list.push_back(MakePacket(100, 5, 10000, bad));
    EXPECT_EQ(PayloadSplitter::kRedLengthMismatch, splitter.SplitRed(&list));
    PacketBuffer::DeleteAllPackets(&list);
  }
}

TEST(PacketSplitTest, SampleCodecsAreCutIntoWholeFramesOfTwentyMsOrMore) {
  DecoderDatabase db(nullptr);
  db.RegisterPayload(0, kDecoderPCMu);
  db.RegisterPayload(13, kDecoderPCM16B_2ch);
  PayloadSplitter splitter;
  PacketList list;
  // 320 bytes of PCMu are 40 ms and become two packets of 160, the second stamped 1160. 200 bytes
  // do not hold two frames of 20 ms and stay whole, and the empty packet passes through: 2 + 1 + 1
  // = 4.
  list.push_back(MakePacket(0, 1, 1000, std::vector<uint8_t>(320, 0x55)));
  list.push_back(MakePacket(0, 2, 2000, std::vector<uint8_t>(200, 0x55)));
  list.push_back(MakePacket(0, 3, 3000, std::vector<uint8_t>()));
  ASSERT_EQ(0, splitter.SplitAudio(&list, db));
  ASSERT_EQ(4u, list.size());
  auto it = list.begin();
  EXPECT_EQ(160, (*it)->payload_length);
  EXPECT_EQ(1000u, (*it++)->header.timestamp);
  EXPECT_EQ(160, (*it)->payload_length);
  EXPECT_EQ(1160u, (*it++)->header.timestamp);
  EXPECT_EQ(200, (*it++)->payload_length);
  EXPECT_EQ(0, (*it)->payload_length);
  PacketBuffer::DeleteAllPackets(&list);
  // Stereo L16 at 8 kHz: 4 bytes per sample instant; an odd cut would swap channels.
  list.push_back(MakePacket(13, 1, 0, std::vector<uint8_t>(1300 * 4 + 2, 1)));
  ASSERT_EQ(0, splitter.SplitAudio(&list, db));
  // The last piece is exempt, as it takes the 2 bytes left over from 1300 * 4 + 2; the others must
  // end on a whole instant.
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    auto p = std::next(list.begin(), static_cast<long>(i));
    EXPECT_EQ(0, (*p)->payload_length % 4);
  }
  PacketBuffer::DeleteAllPackets(&list);
}

TEST(PacketBufferTest, OrderFlushAndWrap) {
  PacketBuffer buffer(3);
  // Both packets have the same timestamp and sequence number. The primary arrives second but has
  // to come out first, and the redundant copy is discarded along with it, which is the 1 counted.
  Packet* redundant = MakePacket(0, 7, 500, {1});
  redundant->primary = false;
  EXPECT_EQ(0, buffer.InsertPacket(redundant));
  EXPECT_EQ(0, buffer.InsertPacket(MakePacket(0, 7, 500, {2})));
  int discarded = -1;
  Packet* first = buffer.GetNextPacket(&discarded);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->primary);
  EXPECT_EQ(1, discarded);
  delete first;
  EXPECT_EQ(0, buffer.InsertPacket(MakePacket(0, 1, 0x10, {1})));
  EXPECT_EQ(0, buffer.InsertPacket(MakePacket(0, 2, 0xFFFFFFF0u, {1})));
  EXPECT_EQ(0xFFFFFFF0u, buffer.NextRtpHeader()->timestamp);
  uint32_t next = 0;
  EXPECT_EQ(0, buffer.NextHigherTimestamp(0xFFFFFFF8u, &next));
  EXPECT_EQ(0x10u, next);
  EXPECT_EQ(0, buffer.InsertPacket(MakePacket(0, 3, 0x20, {1})));
  // The buffer holds three packets; the fourth flushes them and is then stored alone, reported by
  // the return value 1.
  EXPECT_EQ(1, buffer.InsertPacket(MakePacket(0, 4, 0x30, {1})));
  EXPECT_EQ(1, buffer.NumPacketsInBuffer());
  buffer.InsertPacket(MakePacket(0, 5, 0x2F, {1}));
  // Discards what is older than 0x30 and nothing else: 0x2F goes, and the packet at the limit
  // itself stays.
  buffer.DiscardOldPackets(0x30);
  EXPECT_EQ(1, buffer.NumPacketsInBuffer());
  EXPECT_EQ(0x30u, buffer.NextRtpHeader()->timestamp);
}

TEST(DtmfTest, ParseMergeAndCap) {
  const uint8_t payload[4] = {0x05, 0x8A, 0x01, 0x40};
  DtmfEvent event;
  // Byte 1 is 0x8A: the top bit is the end flag and the low six bits the volume, 0x0A = 10. The
  // duration is the last two bytes, 0x0140 = 320. Three bytes are too few and give code 2.
  ASSERT_EQ(0, DtmfBuffer::ParseEvent(1234, payload, 4, &event));
  EXPECT_EQ(5, event.event_no);
  EXPECT_TRUE(event.end_bit);
  EXPECT_EQ(10, event.volume);
  EXPECT_EQ(320, event.duration);
  EXPECT_EQ(2, DtmfBuffer::ParseEvent(1234, payload, 3, &event));
  DtmfBuffer buffer(8000);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(0, buffer.InsertEvent(DtmfEvent(i * 1000, 1, 10, 400, false)));
  EXPECT_EQ(DtmfBuffer::kMaxEvents, buffer.Length());
  DtmfBuffer wrap(8000);
  // Starts 256 samples before the wrap and lasts 800, so it runs up to 544 after it; 0x10 lies
  // inside.
  wrap.InsertEvent(DtmfEvent(0xFFFFFF00u, 3, 10, 800, true));
  DtmfEvent out;
  EXPECT_TRUE(wrap.GetEvent(0x10, &out));
  EXPECT_EQ(3, out.event_no);
}

TEST(DtmfTest, ToneHasBothFrequenciesWithTheLowOneThreeDbUnder) {
  const int low[16] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941};
  const int high[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
  auto goertzel = [](const AudioVector& x, double f, int fs) {
    const double w = 2 * M_PI * f / fs, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < x.Size(); ++i) {
      const double s = x[i] + c * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (int e = 0; e < 16; ++e) {
      DtmfToneGenerator generator;
      ASSERT_EQ(0, generator.Init(fs, e, 0));
      AudioMultiVector out(1);
      // 100 ms at the rate under test, long enough to separate neighbouring tones, of which the
      // closest are 73 Hz apart.
      ASSERT_EQ(fs / 10, generator.Generate(fs / 10, &out));
      const double pl = goertzel(out[0], low[e], fs), ph = goertzel(out[0], high[e], fs);
      EXPECT_NEAR(-3.0, 10 * std::log10(pl / ph), 0.5) << fs << " event " << e;
      for (int other : {697, 770, 852, 941, 1209, 1336, 1477, 1633})
        if (other != low[e] && other != high[e]) {
          // The six frequencies that do not belong to the event must stay 20 dB below the weaker
          // of its two tones.
          EXPECT_LT(goertzel(out[0], other, fs), 0.01 * pl) << fs << " event " << e << " at " << other;
        }
    }
  }
  EXPECT_EQ(256, DtmfToneGenerator::Amplitude(36));
}

TEST(BackgroundNoiseTest, LoudBlockRaisesTheThreshold) {
  BackgroundNoise bgn(1);
  // A block of energy 1000000 moves the threshold to 501747 and no further, so one loud block does
  // not set it to its own level.
  bgn.IncrementEnergyThreshold(0, 1000000);
  EXPECT_EQ(501747, bgn.EnergyUpdateThreshold(0));
  AudioMultiVector silence(1, 512);
  PostDecodeVad vad;
  bgn.Update(silence, vad);
  EXPECT_FALSE(bgn.initialized());
}

// The estimate is the level of the latest 16 ms window the detector let through: a
// snapshot, not an average. Pink noise swings a window's energy by -3..+5 dB around its
// mean (its low bands hold few periods in 256 samples), so the value at one instant says
// little about the estimator; on another making of the noise the detector held one
// 4.8 dB above the mean at the end. What must hold on any pink noise: the estimate takes
// the windows judged noise (all but the rare one too steep to stand for it), holds while
// the detector judges speech, and over the two seconds sits within 3 dB of the noise.
// The detector's end state and the estimate at that instant are checked on the file
// they were pinned on alone.
TEST(BackgroundNoiseTest, PinkNoiseEstimateWithinThreeDbAfterTwoSeconds) {
  const std::string path = kolvane::test::SpeechFile("pink_noise_16k.wav");
  const std::vector<int16_t> noise = LoadSpeech("pink_noise_16k.wav", 16000);
  ASSERT_GE(noise.size(), 32000u);
  // As the jitter buffer runs it: the post-decode detector judges every block.
  BackgroundNoise bgn(1);
  PostDecodeVad vad;
  vad.Enable();
  vad.Init(16000);
  AudioMultiVector history(1, 512);
  std::vector<int16_t> block(160);
  auto db = [](double energy) { return 10 * std::log10(energy); };
  double estimates = 0;
  int blocks = 0, noise_blocks = 0, taken_blocks = 0;
  // 200 blocks of 10 ms. The history keeps its 512 samples by dropping as many as it appends, and
  // the 256-sample window spans the latest block and part of the one before.
  for (size_t p = 0; p + 160 <= 32000; p += 160) {
    std::copy(&noise[p], &noise[p] + 160, block.begin());
    vad.Update(block.data(), 160, AudioDecoder::kSpeech, false, 16000);
    history.PopFront(160);
    history.PushBackInterleaved(&noise[p], 160);
    const bool was_initialized = bgn.initialized();
    const int32_t before = bgn.Energy(0);
    bgn.Update(history, vad);
    if (vad.active_speech()) {
      EXPECT_EQ(before, bgn.Energy(0)) << "the estimate moved in speech, block " << p / 160;
    } else {
      ++noise_blocks;
      // The window the estimator sees: the last 256 samples of the history.
      double window = 0;
      for (size_t i = history.Size() - 256; i < history.Size(); ++i)
        window += double(history[0][i]) * history[0][i];
      window /= 256;
      // Taken, or (a window whose spectrum is too steep to stand for the noise,
      // e.g. one low swing dominating it) left out.
      const bool taken = window > 0 && std::fabs(db(window) - db(bgn.Energy(0))) < 0.2;
      // A window counts as taken when the estimate lies within 0.2 dB of its energy. Otherwise the
      // estimate must not have moved, and that is only accepted once it has been initialised.
      EXPECT_TRUE(taken || (was_initialized && before == bgn.Energy(0)))
          << "block " << p / 160 << ": window " << db(window) << " dB, estimate "
          << db(bgn.Energy(0)) << " dB";
      if (taken) ++taken_blocks;
    }
    if (was_initialized) {
      estimates += bgn.Energy(0);
      ++blocks;
    }
  }
  ASSERT_TRUE(bgn.initialized());
  ASSERT_GT(blocks, 150);
  // Mostly judged noise, and most of that taken, or the estimator would have had
  // little to learn from.
  EXPECT_GT(noise_blocks, 100);
  // Three quarters of the noise blocks, written in integers: 4 * taken > 3 * noise.
  EXPECT_GT(4 * taken_blocks, 3 * noise_blocks);
  double energy = 0;
  for (size_t i = 0; i < 32000; ++i) energy += double(noise[i]) * noise[i];
  energy /= 32000;
  std::printf("pink noise %.2f dB, estimate %.2f dB at the end, %.2f dB on average; %d of 200 "
              "blocks judged noise, %d taken\n",
              db(energy), db(bgn.Energy(0)), db(estimates / blocks), noise_blocks, taken_blocks);
  EXPECT_NEAR(db(energy), db(estimates / blocks), 3.0);
  if (kolvane::test::HasPinnedBytes(
          path, "d63f23cf6407cd7368c2fca5b04d574436373d1cd39e29c3cd6f6e637c2dc058")) {
    EXPECT_FALSE(vad.active_speech());
    EXPECT_NEAR(db(energy), db(bgn.Energy(0)), 3.0);
  }
}

TEST(StagesTest, NormalFadesInAfterComfortNoise) {
  DecoderDatabase db(nullptr);
  db.RegisterPayload(98, kDecoderCNGwb);
  ASSERT_EQ(0, db.SetActiveCngDecoder(98));
  NetJitterContext context(16000, &db, 2, nullptr);
  context.last_mode = kModeRfc3389Cng;
  std::vector<int16_t> block(320, 3200);
  context.DoNormal(block.data(), block.size(), AudioDecoder::kSpeech, false);
  const AudioVector& out = (*context.algorithm_buffer())[0];
  // The fade-in after comfort noise takes 16 samples at 16 kHz. In Q5 the gain grows by 2 per
  // sample: sample 0 is (2 * 3200 + 8) >> 5 = 200, and sample 15 has gain 32, which is full level,
  // 3200.
  for (int i = 0; i < 16; ++i) EXPECT_EQ((2 * (i + 1) * 3200 + 8) >> 5, out[i]) << i;
  EXPECT_EQ(3200, out[16]);

  NetJitterContext wide(48000, &db, 2, nullptr);
  wide.last_mode = kModeRfc3389Cng;
  std::vector<int16_t> wide_block(960, 3200);
  wide.DoNormal(wide_block.data(), wide_block.size(), AudioDecoder::kSpeech, false);
  for (int i = 31; i < 48; ++i) EXPECT_EQ(3200, (*wide.algorithm_buffer())[0][i]) << i;
}

TEST(StagesTest, MergeWithALongFutureKeeps1260Samples) {
  NetJitterContext context(48000, nullptr, 2, nullptr);
  const std::vector<int16_t> x = LoadSpeech("en_female_48k.wav", 48000);
  ASSERT_FALSE(x.empty());
  AudioMultiVector speech(1);
  speech.PushBackInterleaved(&x[48000], context.sync_buffer()->Size());
  context.sync_buffer()->PushBack(speech);
  SyncBuffer* sync = context.sync_buffer();
  // Leaves 1500 samples still to be played. The merge has to bring them down to 1260 and keep the
  // length of the buffer the same.
  sync->set_next_index(sync->Size() - 1500);
  // Runs an expansion for the merge to join onto and then clears its output, so that what
  // algorithm_buffer holds at the end came from DoMerge. last_mode is set by hand, as the
  // expansion was called directly.
  context.expand()->Process(context.algorithm_buffer());
  context.algorithm_buffer()->Clear();
  context.last_mode = kModeExpand;
  std::vector<int16_t> decoded(&x[96000], &x[96000] + 960);
  const size_t size = sync->Size();
  context.DoMerge(decoded.data(), decoded.size(), AudioDecoder::kSpeech, false);
  EXPECT_EQ(size, sync->Size());
  EXPECT_EQ(1260u, sync->FutureLength());
  EXPECT_GT(context.algorithm_buffer()->Size(), 0u);
}

class CountingStatistics : public TimeStretchStatistics {
 public:
  void AcceleratedSamples(int n) override { accelerated += n; }
  void PreemptiveExpandedSamples(int n) override { expanded += n; }
  int accelerated = 0, expanded = 0;
};

TEST(StagesTest, AccelerateBorrowsPlayedSamplesUpToThirtyMs) {
  const std::vector<int16_t> x = LoadSpeech("en_female_16k.wav", 16000);
  ASSERT_FALSE(x.empty());
  CountingStatistics stats;
  NetJitterContext context(16000, nullptr, 2, &stats);
  AudioMultiVector speech(1);
  speech.PushBackInterleaved(&x[16000], context.sync_buffer()->Size());
  context.sync_buffer()->PushBack(speech);
  // Only 320 samples, 20 ms, are decoded, while the stage works on 30 ms, 480. The array is longer
  // so that the 160 borrowed ones fit in.
  std::vector<int16_t> decoded(5760, 0);
  std::copy(&x[40000], &x[40000] + 320, decoded.begin());
  const size_t size = context.sync_buffer()->Size();
  ASSERT_EQ(0, context.DoAccelerate(decoded.data(), 320, AudioDecoder::kSpeech, false));
  EXPECT_EQ(size, context.sync_buffer()->Size());
  // 160 borrowed samples went back into the history; the rest is what plays.
  EXPECT_EQ(320u - static_cast<size_t>(stats.accelerated), context.algorithm_buffer()->Size());
}

TEST(StagesTest, LocalNoiseFadesByThreeASampleAt16kHz) {
  LocalCng cng;
  ASSERT_EQ(0, cng.Init());
  cng.EnableFading(true);
  SyncBuffer sync(1, 2000);
  AudioMultiVector out(1);
  ASSERT_EQ(0, cng.GenerateCN(160, 0, &out, &sync));
  cng.Update(out[0].Data(), 160, 16000);
  cng.Reset();
  ASSERT_EQ(0, cng.GenerateCN(160, 0, &out, &sync));
  // Down from 16384 by 3 for 160 samples: 16384 - 480 = 15904, so exactly one block of fading has
  // been counted.
  EXPECT_EQ(15904, cng.fade_factor());
  EXPECT_EQ(-1, cng.GenerateCN(160, 0, nullptr, &sync));
}

TEST(StagesTest, TimeStretchChangesLengthByTheReportedPeriod) {
  for (int fs : {16000, 48000}) {
    const std::vector<int16_t> x =
        LoadSpeech(fs == 16000 ? "en_female_16k.wav" : "en_female_48k.wav", fs);
    ASSERT_FALSE(x.empty());
    const int fs_mult = fs / 8000;
    const size_t block = static_cast<size_t>(240 * fs_mult);
    BackgroundNoise bgn(1);
    Accelerate accelerate(fs, 1, bgn);
    PreemptiveExpand preemptive(fs, 1, bgn, 5 * fs_mult);
    int stretched = 0;
    for (size_t p = 0; p + block <= x.size(); p += block) {
      const int original_step = MaxStep(std::vector<int16_t>(&x[p], &x[p] + block), 0, block);
      for (int kind = 0; kind < 2; ++kind) {
        AudioMultiVector out(1);
        // -1 is no valid result, so a Process that left change unset would fail the range check.
        // Accepted are 0, no stretch, or 2.5 to 15 ms, which is 40 to 240 samples at 16 kHz.
        int16_t change = -1;
        if (kind == 0)
          accelerate.Process(&x[p], block, &out, &change);
        else
          preemptive.Process(&x[p], static_cast<int>(block), 0, &out, &change);
        ASSERT_TRUE(change == 0 || (change >= 20 * fs_mult && change <= 120 * fs_mult)) << change;
        const size_t expected = kind == 0 ? block - change : block + change;
        ASSERT_EQ(expected, out.Size());
        if (change != 0) {
          ++stretched;
          std::vector<int16_t> y(out.Size());
          out.ReadInterleaved(out.Size(), y.data());
          // The joint must not add a click: the step in the output may exceed that of the input
          // block by a quarter and 2.
          EXPECT_LE(MaxStep(y, 0, y.size()), 1.25 * original_step + 2) << "block at " << p;
        }
      }
    }
    // Without enough blocks that were really stretched, the checks above would pass on change = 0
    // alone.
    EXPECT_GT(stretched, 100);

    // A voiced block of a known period changes by that period.
    const int period = fs == 16000 ? 100 : 300;
    std::vector<int16_t> voiced(block);
    for (size_t i = 0; i < block; ++i) {
      const double t = double(i % period) / period;
      const double envelope = 0.5 + 0.5 * double(i) / block;
      voiced[i] = static_cast<int16_t>(envelope * (6000 * std::sin(2 * M_PI * t) +
                                                   3000 * std::sin(4 * M_PI * t + 1) +
                                                   1500 * std::sin(6 * M_PI * t + 2)));
    }
    for (int kind = 0; kind < 2; ++kind) {
      AudioMultiVector out(1);
      int16_t change = 0;
      if (kind == 0)
        accelerate.Process(voiced.data(), block, &out, &change);
      else
        preemptive.Process(voiced.data(), static_cast<int>(block), 0, &out, &change);
      EXPECT_NEAR(period, change, 0.02 * period) << fs << " kind " << kind;
    }
  }
}

TEST(FuzzTest, OutsideBytesNeverBreakTheParsers) {
  std::mt19937 rng(20261226);
  DecoderDatabase db(nullptr);
  const NetJitterDecoder kinds[] = {kDecoderPCMu, kDecoderPCMa_2ch, kDecoderPCM16Bwb, kDecoderPCM16B_5ch,
                                    kDecoderG722, kDecoderG722_2ch, kDecoderOpus, kDecoderOpusFb,
                                    kDecoderHeAac, kDecoderAacLc, kDecoderAacLc_2ch, kDecoderILBC};
  std::vector<std::unique_ptr<AudioDecoder>> decoders;
  for (NetJitterDecoder k : kinds) {
    AudioDecoder* d = AudioDecoder::CreateAudioDecoder(nullptr, k);
    if (d) {
      d->Init();
      decoders.emplace_back(d);
    }
  }
  db.RegisterPayload(0, kDecoderPCMu);
  db.RegisterPayload(9, kDecoderG722);
  db.RegisterPayload(100, kDecoderRED);
  db.RegisterPayload(120, kDecoderOpus);
  db.RegisterPayload(98, kDecoderCNGwb);
  SyncBuffer sid_history(1, 2000);
  ComfortNoise comfort_noise(16000, &db, &sid_history);
  std::vector<int16_t> out(5760 * 5 * 8);
  PayloadSplitter splitter;
  std::vector<uint8_t> seed_red = {0x80, 0x02, 0x28, 20, 0x00};
  seed_red.resize(45, 3);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::vector<uint8_t> bytes;
    // Odd rounds damage up to three bytes of a well-formed RED packet, which gets further into the
    // parser than noise, and then cut or lengthen it to 0 to 59 bytes. Even rounds are pure noise
    // of up to 1499 bytes.
    if (iteration % 2) {
      bytes = seed_red;
      for (int m = 0; m < 3; ++m) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      bytes.resize(rng() % 60);
    } else {
      bytes.resize(rng() % 1500);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    }
    for (auto& d : decoders) {
      AudioDecoder::SpeechType type;
      // The results are not checked: bad input may be refused or decoded, and what counts is that
      // no call breaks.
      d->Decode(bytes.data(), bytes.size(), out.data(), &type);
      d->PacketDuration(bytes.data(), bytes.size());
      d->PacketHasFec(bytes.data(), bytes.size());
    }
    PacketList list;
    const uint8_t types[] = {100, 0, 9, 120, 98};
    list.push_back(MakePacket(types[rng() % 5], static_cast<uint16_t>(iteration), rng(), bytes));
    // The splitters run one after the other on the same list, so a later one has to cope with what
    // an earlier one made of a broken packet. Whatever is left is freed below.
    splitter.SplitRed(&list);
    splitter.CheckRedPayloads(&list, db);
    splitter.SplitFec(&list, &db);
    splitter.SplitAudio(&list, db);
    PacketBuffer::DeleteAllPackets(&list);
    // The packet is passed on without a delete here: UpdateParameters takes it over.
    comfort_noise.UpdateParameters(MakePacket(98, 1, 0, bytes));
    AudioMultiVector noise(1);
    comfort_noise.Generate(160, &noise);
    DtmfEvent event;
    DtmfBuffer dtmf(16000);
    if (DtmfBuffer::ParseEvent(rng(), bytes.data(), static_cast<int>(bytes.size()), &event) == 0)
      dtmf.InsertEvent(event);
  }
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC

namespace TavixRTC {
namespace test {
namespace {

// Plays the platform's AAC decoder. It ignores the input and returns a frame of 1024 samples with
// the value 1000, which identifies its output in the test.
class FakePlatformAac : public ACMHwAACDecoder {
 public:
  int HwAACCreateDecoder(int) override { return 0; }
  int HwAACDecoderInit() override { return 0; }
  int HwAACFreeDecoder() override { return 0; }
  int HwAACDecode(int16_t*, int16_t, int16_t* out, int16_t*) override {
    for (int i = 0; i < 1024; ++i) out[i] = 1000;
    return 1024;
  }
};

ACMHwAACDecoder* MakeFakePlatformAac() { return new FakePlatformAac; }

TEST(DecoderTest, PlatformAacUntilTheFirstAdtsFrame) {
  // The factory is needed while the two decoders are constructed, so it is set before them and
  // taken away right after; the first decoder keeps using what it was given.
  SetACMHwAACDecoderFactory(&MakeFakePlatformAac);
  AudioDecoderHwaac decoder(nullptr, kDecoderAacLc);
  AudioDecoderHwaac stereo(nullptr, kDecoderAacLc_2ch);
  SetACMHwAACDecoderFactory(nullptr);
  EXPECT_TRUE(decoder.hardware_in_use());
  EXPECT_FALSE(stereo.hardware_in_use());
  decoder.Init();
  std::vector<int16_t> frame(960);
  AudioDecoder::SpeechType type;
  const uint8_t raw[3] = {1, 2, 3};
  EXPECT_EQ(960, decoder.Decode(raw, 3, frame.data(), &type));
  // 1000 is the fake's value, so this frame came from the platform decoder, cut from 1024 to 960
  // samples.
  EXPECT_EQ(1000, frame[0]);
  const uint8_t adts[9] = {0xFF, 0xF1, 0x4C, 0x40, 0x01, 0x1F, 0xFC, 0, 0};
  decoder.Decode(adts, sizeof(adts), frame.data(), &type);
  EXPECT_FALSE(decoder.hardware_in_use());
  // A one-byte payload is not read past its end.
  const uint8_t one[1] = {0xFF};
  EXPECT_EQ(960, decoder.Decode(one, 1, frame.data(), &type));
}

// A codec in the shape the adapter table wants: static functions on an opaque instance. The
// instance is an int holding the sample rate, and Decode gives 20 ms of 7s, 16000 / 50 = 320
// samples.
struct FakeSilk {
  static int created;
  static int Create(void** instance, int fs_hz) {
    *instance = new int(fs_hz);
    ++created;
    return 0;
  }
  static int Init(void*) { return 0; }
  static int Decode(void* instance, const uint8_t*, int16_t, int16_t* decoded, int16_t* type) {
    const int n = *static_cast<int*>(instance) / 50;
    for (int i = 0; i < n; ++i) decoded[i] = 7;
    *type = 0;
    return n;
  }
  static int Plc(void* instance, int16_t* decoded, int16_t frames) {
    // Concealment has no type to report, so the local copy of frames takes the value that Decode
    // writes.
    return Decode(instance, nullptr, 0, decoded, &frames);
  }
  static int Free(void* instance) {
    delete static_cast<int*>(instance);
    return 0;
  }
};
int FakeSilk::created = 0;

TEST(DecoderTest, NeighbourCodecsDecodeThroughTheirAdapterTable) {
  // Counted from this run alone, so that the test holds when repeated.
  FakeSilk::created = 0;
  SetNetJitterSpeechAdapters(nullptr);
  EXPECT_EQ(nullptr, AudioDecoder::CreateAudioDecoder(nullptr, kDecoderSilkWb));
  NetJitterSpeechAdapters table = {};
  table.silk_create_decoder = &FakeSilk::Create;
  table.silk_decoder_init = &FakeSilk::Init;
  table.silk_decode = &FakeSilk::Decode;
  table.silk_decode_plc = &FakeSilk::Plc;
  table.silk_free_decoder = &FakeSilk::Free;
  SetNetJitterSpeechAdapters(&table);
  {
    // The block ends the decoder's life while the fake table is still installed; the default table
    // goes back only afterwards.
    std::unique_ptr<AudioDecoder> silk(AudioDecoder::CreateAudioDecoder(nullptr, kDecoderSilkWb));
    ASSERT_TRUE(silk);
    EXPECT_EQ(0, silk->Init());
    std::vector<int16_t> out(640);
    AudioDecoder::SpeechType type;
    const uint8_t payload[2] = {1, 2};
    EXPECT_EQ(320, silk->Decode(payload, 2, out.data(), &type));
    EXPECT_EQ(AudioDecoder::kSpeech, type);
    EXPECT_TRUE(silk->HasDecodePlc());
    EXPECT_EQ(320, silk->DecodePlc(1, out.data()));
    EXPECT_EQ(nullptr, AudioDecoder::CreateAudioDecoder(nullptr, kDecoderZube));
  }
  SetNetJitterSpeechAdapters(DefaultNetJitterSpeechAdapters());
  EXPECT_EQ(1, FakeSilk::created);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC

namespace TavixRTC {
namespace test {
namespace {

std::vector<int16_t> Periodic(size_t n, int period) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i % period) / period;
    // i % period is exact, so the samples repeat bit for bit. The amplitudes add up to 10500 at
    // most, well inside 16 bits.
    v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * t) + 3000 * std::sin(4 * M_PI * t + 1) +
                                1500 * std::sin(6 * M_PI * t + 2));
  }
  return v;
}

TEST(StagesTest, ExpandContinuesAPeriodicSignalAndPinsItsMuteSlopes) {
  for (int fs : {16000, 48000}) {
    const int fs_mult = fs / 8000;
    const int period = fs == 16000 ? 100 : 300;
    for (bool packet_near : {true, false}) {
      NetJitterContext context(fs, nullptr, 2, nullptr);
      const size_t n = context.sync_buffer()->Size();
      const std::vector<int16_t> v = Periodic(n + 4000, period);
      AudioMultiVector history(1);
      history.PushBackInterleaved(v.data(), n);
      context.sync_buffer()->PushBack(history);
      Expand* expand = context.expand();
      std::vector<int> slopes;
      for (int i = 0; i < 12; ++i) {
        // Either the next packet is 10 ms away (80 * fs_mult) or none is known (-1). The muting
        // depends on it, so it is set before every Process call.
        expand->set_next_packet_distance(packet_near ? 80 * fs_mult : -1);
        AudioMultiVector out(1);
        ASSERT_EQ(0, expand->Process(&out));
        if (i == 0) {
          // A clean period: the first expansion is the signal's own continuation.
          ASSERT_EQ(static_cast<size_t>(period), out.Size()) << fs;
          for (size_t k = 0; k < out.Size(); ++k) ASSERT_EQ(v[n + k], out[0][k]) << fs << " at " << k;
        }
        slopes.push_back(expand->MuteSlope(0));
        // The output is appended to the history, as playing it would do, and the next expansion
        // builds on it.
        context.sync_buffer()->PushBack(out);
      }
      if (fs == 16000) {
        // The slope grows as the expansion goes on, more gently with a packet near: by the eighth
        // expansion it is 1048, against 2097 without one.
        if (packet_near) {
          EXPECT_EQ(0, slopes[2]);
          EXPECT_EQ(524, slopes[3]);
          EXPECT_EQ(1048, slopes[7]);
        } else {
          EXPECT_EQ(524, slopes[3]);
          EXPECT_EQ(1048, slopes[4]);
          EXPECT_EQ(2097, slopes[7]);
          EXPECT_EQ(4195, slopes[10]);
        }
      }
    }
  }
}

TEST(StagesTest, StagesStayInsideTheirBuffersAtEveryRate) {
  std::mt19937 rng(7);
  for (int fs : {8000, 16000, 32000, 48000}) {
    const int fs_mult = fs / 8000;
    for (int round = 0; round < 40; ++round) {
      NetJitterContext context(fs, nullptr, 2, nullptr);
      SyncBuffer* sync = context.sync_buffer();
      std::vector<int16_t> noise(sync->Size());
      for (int16_t& s : noise) s = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
      AudioMultiVector history(1);
      history.PushBackInterleaved(noise.data(), noise.size());
      sync->PushBack(history);
      // From 0 to 1999 samples still to be played, so the stages meet short futures as well as
      // long ones.
      sync->set_next_index(sync->Size() - rng() % 2000);
      std::vector<int16_t> decoded(5760);
      const size_t length = 1 + rng() % (240 * fs_mult);
      for (size_t i = 0; i < length; ++i) decoded[i] = noise[i];
      const size_t size = sync->Size();
      // Merge and Normal get an expansion first, since they join decoded audio onto one; the two
      // stretching stages start from the plain history.
      switch (round % 4) {
        case 0:
          context.DoExpand(false);
          context.DoMerge(decoded.data(), length, AudioDecoder::kSpeech, false);
          break;
        case 1:
          context.DoExpand(false);
          context.DoNormal(decoded.data(), length, AudioDecoder::kSpeech, false);
          break;
        case 2:
          context.DoAccelerate(decoded.data(), length, AudioDecoder::kSpeech, false);
          break;
        default:
          context.DoPreemptiveExpand(decoded.data(), length, AudioDecoder::kSpeech, false, 3);
          break;
      }
      EXPECT_EQ(size, sync->Size());
    }
  }
}

TEST(StagesTest, SilentStretchesKeepTheSyncBufferLength) {
  for (int fs : {16000, 48000}) {
    const int fs_mult = fs / 8000;
    NetJitterContext context(fs, nullptr, 2, nullptr);
    std::vector<int16_t> silence(5760, 0);
    context.vad()->Enable();
    context.vad()->Init(fs);
    context.vad()->Update(silence.data(), 160 * fs_mult, AudioDecoder::kSpeech, false, fs);
    // One silent block is enough for state 2, which sends the stages below down their low-energy
    // path.
    ASSERT_EQ(2, context.vad()->silence_state());
    SyncBuffer* sync = context.sync_buffer();
    // More future than one block and the overlap: the keep length is computed
    // signed and falls back to 20 x fs_mult.
    sync->set_next_index(sync->Size() - 1000 * static_cast<size_t>(fs_mult));
    const size_t size = sync->Size();
    ASSERT_EQ(0, context.DoAccelerate(silence.data(), 160 * fs_mult, AudioDecoder::kSpeech, false));
    EXPECT_EQ(static_cast<size_t>(20 * fs_mult), context.algorithm_buffer()->Size());
    EXPECT_EQ(kModeAccelerateLowEnergy, context.last_mode);
    context.algorithm_buffer()->Clear();
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(0, context.DoPreemptiveExpand(silence.data(), 160 * fs_mult, AudioDecoder::kSpeech,
                                              false, 3));
    EXPECT_EQ(size, sync->Size());
    EXPECT_EQ(kModePreemptiveExpandLowEnergy, context.last_mode);
  }
}

TEST(PacketBufferTest, PeekingSkipsHeldPacketsModulo2To32) {
  PacketBuffer buffer(10);
  buffer.InsertPacket(MakePacket(0, 1, 0xFFFFFF00u, {1}));
  buffer.InsertPacket(MakePacket(0, 2, 0x00000100u, {2}));
  buffer.ResetStartTimestamp();
  // Returns a copy that the caller deletes; the buffer still counts both packets at the end.
  // Successive calls move on: 0xFFFFFF00 first, then 0x100, which is 512 samples later modulo
  // 2^32, then null.
  std::unique_ptr<Packet> first(buffer.GetNextPacketWoDelete(0x100));
  ASSERT_TRUE(first);
  EXPECT_EQ(0xFFFFFF00u, first->header.timestamp);
  std::unique_ptr<Packet> second(buffer.GetNextPacketWoDelete(0x100));
  ASSERT_TRUE(second);
  EXPECT_EQ(0x100u, second->header.timestamp);
  EXPECT_EQ(2, second->payload[0]);
  EXPECT_EQ(nullptr, buffer.GetNextPacketWoDelete(0x100));
  EXPECT_EQ(2, buffer.NumPacketsInBuffer());
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC

#include "modules/audio_coding/netjitter/lbr_stream.h"

namespace TavixRTC {
namespace test {
namespace {

TEST(LbrStreamTest, FullStreamFlushesAndDuplicatesAreDropped) {
  LbrStream stream(150);
  // The packets share sequence number 1, so the timestamp alone tells them apart.
  for (uint32_t i = 0; i < 150; ++i) EXPECT_EQ(0, stream.InsertPacket(MakePacket(84, 1, i * 320, {1})));
  EXPECT_EQ(1, stream.InsertPacket(MakePacket(84, 1, 150 * 320, {1})));
  EXPECT_EQ(1u, stream.NumPackets());
  EXPECT_EQ(0, stream.InsertPacket(MakePacket(84, 1, 150 * 320, {2})));
  EXPECT_EQ(1u, stream.NumPackets());
  EXPECT_EQ(4, stream.InsertPacket(nullptr));
}

TEST(ComfortNoiseTest, SidPacketsDriveTheActiveCnDecoder) {
  DecoderDatabase db(nullptr);
  db.RegisterPayload(98, kDecoderCNGwb);
  SyncBuffer sync(1, 2000);
  ComfortNoise cn(16000, &db, &sync);
  AudioMultiVector out(1);
  // No SID packet has arrived, so there is no active comfort-noise type to generate with. The
  // packet on 97 next fails the same way, as that number is not registered.
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.Generate(160, &out));
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.UpdateParameters(MakePacket(97, 1, 0, {40})));
  // The first byte is the noise level, the others describe the spectrum. Accepting it makes 98 the
  // active type, and Generate works from here on.
  EXPECT_EQ(ComfortNoise::kOK, cn.UpdateParameters(MakePacket(98, 1, 0, {30, 120, 60, 20})));
  ASSERT_EQ(ComfortNoise::kOK, cn.Generate(160, &out));
  EXPECT_EQ(160u, out.Size());
  double energy = 0;
  for (size_t i = 0; i < out.Size(); ++i) energy += double(out[0][i]) * out[0][i];
  EXPECT_GT(energy, 0);
  AudioMultiVector stereo(2);
  EXPECT_EQ(ComfortNoise::kMultiChannelNotSupported, cn.Generate(160, &stereo));
}

TEST(LocalCngTest, SilentUntilEnoughQuietBlocksAndLowBandOnlyAt32kHz) {
  LocalCng cng;
  ASSERT_EQ(0, cng.Init());
  SyncBuffer sync(1, 4000);
  std::vector<int16_t> noise(320);
  std::mt19937 rng(3);
  for (int16_t& s : noise) s = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
  EXPECT_EQ(-1, cng.Update(noise.data(), 160, 32000));
  AudioMultiVector out(1);
  cng.GenerateCN(320, 0, &out, &sync);
  for (size_t i = 0; i < out.Size(); ++i) ASSERT_EQ(0, out[0][i]);
  cng.SetSilenceMode(2);
  // 600 blocks are 6 s of noise. Its mean square is about 333000, so the 1000 asked for below is a
  // low floor that only shows something is played.
  for (int block = 0; block < 600; ++block) ASSERT_EQ(0, cng.Update(noise.data(), 320, 32000));
  cng.Reset();
  AudioMultiVector generated(1);
  ASSERT_EQ(0, cng.GenerateCN(320, 0, &generated, &sync));
  double energy = 0;
  for (size_t i = 0; i < generated.Size(); ++i) energy += double(generated[0][i]) * generated[0][i];
  EXPECT_GT(energy / generated.Size(), 1000.0);

  // Noise added onto full-scale audio saturates instead of wrapping to a click.
  AudioMultiVector loud(1);
  std::vector<int16_t> full(320, 32767);
  loud.PushBackInterleaved(full.data(), full.size());
  cng.Reset();
  ASSERT_EQ(0, cng.AddCN(320, 10, &loud, &sync));
  for (size_t i = 0; i < loud.Size(); ++i) ASSERT_GT(loud[0][i], 0) << i;
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC

namespace TavixRTC {
namespace test {
namespace {

TEST(PacketSplitTest, FrameCodecsSplitIntoWholeFrames) {
  PayloadSplitter splitter;
  PacketList pieces;
  std::unique_ptr<Packet> ilbc(MakePacket(102, 1, 8000, std::vector<uint8_t>(114, 5)));
  // 114 bytes are three frames of 38, each covering 160 samples: timestamps 8000, 8160, 8320. The
  // source packet stays with the caller, here in a unique_ptr, and the pieces are new packets.
  ASSERT_EQ(0, splitter.SplitByFrames(ilbc.get(), 38, 160, &pieces));
  ASSERT_EQ(3u, pieces.size());
  uint32_t expected = 8000;
  for (const Packet* p : pieces) {
    EXPECT_EQ(38, p->payload_length);
    EXPECT_EQ(expected, p->header.timestamp);
    expected += 160;
  }
  PacketBuffer::DeleteAllPackets(&pieces);
  std::unique_ptr<Packet> odd(MakePacket(102, 1, 8000, std::vector<uint8_t>(77, 5)));
  // 77 is two frames and one byte, which is an error. A single frame gives kNoSplit with no
  // pieces, and the caller still has the original packet.
  EXPECT_EQ(PayloadSplitter::kFrameSplitError, splitter.SplitByFrames(odd.get(), 38, 160, &pieces));
  std::unique_ptr<Packet> one(MakePacket(102, 1, 8000, std::vector<uint8_t>(38, 5)));
  EXPECT_EQ(PayloadSplitter::kNoSplit, splitter.SplitByFrames(one.get(), 38, 160, &pieces));
  EXPECT_TRUE(pieces.empty());
}

TEST(PacketBufferTest, CountsSamplesAndFlushesOnANewCodec) {
  DecoderDatabase db(nullptr);
  db.RegisterPayload(0, kDecoderPCMu);
  db.RegisterPayload(8, kDecoderPCMa);
  PacketBuffer buffer(10);
  Packet* sync = MakePacket(0, 1, 0, {0, 0, 0, 0});
  sync->sync_packet = true;
  buffer.InsertPacket(sync);
  buffer.InsertPacket(MakePacket(0, 2, 160, std::vector<uint8_t>(240, 0)));
  // The sync packet's 4 bytes are not measured as audio; it counts as the 100 samples passed in.
  // The PCMu packet has one byte per sample, 240.
  EXPECT_EQ(100 + 240, buffer.NumSamplesInBuffer(&db, 100));
  uint8_t speech_pt = 0, cng_pt = 255;
  PacketList list;
  list.push_back(MakePacket(8, 3, 400, std::vector<uint8_t>(160, 0)));
  // The packet on 8 differs from the current speech type 0, so the buffer is flushed before it
  // goes in and speech_pt becomes 8.
  EXPECT_EQ(PacketBuffer::kFlushed, buffer.InsertPacketList(&list, db, &speech_pt, &cng_pt));
  EXPECT_EQ(8, speech_pt);
  EXPECT_EQ(1, buffer.NumPacketsInBuffer());
  list.push_back(MakePacket(8, 4, 560, {}));
  delete[] list.front()->payload;
  list.front()->payload = nullptr;  // a packet without payload
  list.push_back(MakePacket(8, 5, 720, {1}));
  EXPECT_EQ(PacketBuffer::kInvalidPacket, buffer.InsertPacketList(&list, db, &speech_pt, &cng_pt));
  // The good packet behind the bad one is given up too: after the error the list is empty and
  // leaves nothing for the caller to delete.
  EXPECT_TRUE(list.empty());
}

TEST(DtmfTest, OpenEventsExtrapolateSeventyMsButNotIntoTheNextEvent) {
  DtmfBuffer buffer(8000);
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 400, false)));
  DtmfEvent out;
  // The open event ends at 1400 so far, and 70 ms at 8 kHz are 560 samples, so it is still
  // reported at 1960.
  EXPECT_TRUE(buffer.GetEvent(1000 + 400 + 560, &out));
  EXPECT_EQ(3, out.event_no);
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 800, false)));
  EXPECT_EQ(1u, buffer.Length());
  // The end bit arrives with 600, shorter than the 800 known, and does not shorten the event. The
  // 900 that follows comes after the end and is ignored.
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 600, true)));
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1000, 3, 10, 900, false)));
  ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(1900, 7, 10, 400, true)));
  EXPECT_TRUE(buffer.GetEvent(1700, &out));
  EXPECT_EQ(800, out.duration);  // the end bit stopped the growth
  // An ended event that was passed is reported once more and removed, then the next plays.
  EXPECT_TRUE(buffer.GetEvent(1950, &out));
  EXPECT_EQ(3, out.event_no);
  EXPECT_TRUE(buffer.GetEvent(1950, &out));
  EXPECT_EQ(7, out.event_no);
  // Events run from 0 to 15 and volumes from 0 to 36; 16 and 37 are the first values outside.
  EXPECT_EQ(DtmfBuffer::kInvalidEventParameters, buffer.InsertEvent(DtmfEvent(0, 16, 10, 400, false)));
  EXPECT_EQ(DtmfBuffer::kInvalidEventParameters, buffer.InsertEvent(DtmfEvent(0, 1, 37, 400, false)));
  EXPECT_EQ(DtmfBuffer::kInvalidSampleRate, buffer.SetSampleRate(44100));
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
