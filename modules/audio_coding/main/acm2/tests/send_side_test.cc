// The send side's frame kinds, redundancy, comfort noise and refusals.
#include <gtest/gtest.h>

#include <set>

#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "modules/audio_coding/main/acm2/acm_codecs.h"
#include "modules/audio_coding/main/acm2/audio_coding_module_impl.h"
#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"

namespace TavixRTC {
namespace test {
namespace {

// Callers get at most the first `seconds` of the 16 kHz recording, for example 128000 samples for
// 8. A shorter recording comes back whole, so they assert that the result isn't empty instead of
// counting on a length.
std::vector<int16_t> SpeechWithPauses(double seconds) {
  std::vector<int16_t> s = LoadSpeech("en_female_16k.wav");
  if (s.size() > size_t(16000 * seconds)) s.resize(size_t(16000 * seconds));
  return s;
}

// Pauses leave as comfort noise of payload type 98 (the first SID forced,
// then empty frames), speech as the codec's own type.
TEST(SendSideTest, VadAndDtxOnSpeechWithPauses) {
  const std::vector<int16_t> speech = SpeechWithPauses(8);
  ASSERT_FALSE(speech.empty());
  for (const char* name : {"G722", "L16"}) {
    SendModule m;
    ASSERT_EQ(0, m.Register(name, 16000, 1));
    ASSERT_EQ(0, m.acm()->SetVAD(true, true, VADNormal));
    bool dtx, vad;
    ACMVADMode mode;
    m.acm()->VAD(&dtx, &vad, &mode);
    EXPECT_TRUE(dtx && vad);
    m.Feed(speech, 16000, 1, 5000);
    const std::vector<SentFrame>& frames = m.transport().frames;
    // The expected payload type of a speech frame depends on the codec under test, while comfort
    // noise is 98 for both.
    const int speech_pt = std::string(name) == "G722" ? 9 : 108;
    int sid = 0, empty = 0, spoken = 0;
    bool first_cn_has_sid = false, seen_cn = false;
    for (const SentFrame& f : frames) {
      if (f.frame_type == kAudioFrameCN) {
        EXPECT_EQ(98, f.payload_type);
        // Only the first comfort-noise frame of the whole recording is looked at here. Later ones
        // are counted but may carry any payload.
        if (!seen_cn) first_cn_has_sid = !f.payload.empty();
        seen_cn = true;
        ++sid;
      } else if (f.frame_type == kEmptyFrame) {
        EXPECT_TRUE(f.payload.empty());
        ++empty;
      } else {
        EXPECT_EQ(kAudioFrameSpeech, f.frame_type);
        EXPECT_EQ(speech_pt, f.payload_type);
        ++spoken;
      }
    }
    EXPECT_TRUE(first_cn_has_sid) << name;  // forced at the start of the pause
    EXPECT_GT(sid, 0) << name;
    EXPECT_GT(empty, sid) << name;  // SIDs come at most every 100 ms
    EXPECT_GT(spoken, int(frames.size()) / 3) << name;
    // The set drops repeats, so the checks below ask only whether each encoding type occurred at
    // least once. The sizes are compared on the raw list, where every sent frame must have brought
    // exactly one type.
    const std::set<int> types(m.transport().types.begin(), m.transport().types.end());
    EXPECT_EQ(frames.size(), m.transport().types.size());
    EXPECT_TRUE(types.count(kActiveNormalEncoded)) << name;
    EXPECT_TRUE(types.count(kPassiveDTXWB)) << name;
    EXPECT_TRUE(types.count(kNoEncoding)) << name;
  }
}

TEST(SendSideTest, StereoOpusAndAacLcRefuseVadAndDtx) {
  struct Row {
    const char* name;
    int rate;
    int channels;
  } rows[] = {{"G722_2ch", 16000, 2}, {"OPUS", 16000, 1}, {"AACLC", 48000, 1}, {"L16", 16000, 1}};
  for (const Row& row : rows) {
    SendModule m;
    ASSERT_EQ(0, m.Register(row.name, row.rate, row.channels));
    const int res = m.acm()->SetVAD(true, true, VADAggr);
    // Both flags start out true so that the false results expected below can only come from VAD()
    // writing them.
    bool dtx = true, vad = true;
    ACMVADMode mode;
    m.acm()->VAD(&dtx, &vad, &mode);
    if (std::string(row.name) == "L16") {
      EXPECT_EQ(0, res);
      EXPECT_TRUE(dtx && vad);
    } else {
      // The return value alone doesn't tell whether VAD and DTX are on. The stereo codec answers
      // -1, but OPUS and AACLC answer 0 and still leave both off, so a caller has to read the
      // state back.
      EXPECT_EQ(std::string(row.name) == "G722_2ch" ? -1 : 0, res) << row.name;
      EXPECT_FALSE(dtx) << row.name;
      EXPECT_FALSE(vad) << row.name;
    }
  }
}

// The frame kinds of the split-band codec's discontinuous transmission.
std::vector<int> KindsOf(const std::vector<SentFrame>& frames, size_t from = 0) {
  std::vector<int> kinds;
  // A `from` at or past the end gives an empty list, because the loop never starts.
  for (size_t i = from; i < frames.size(); ++i) kinds.push_back(frames[i].frame_type);
  return kinds;
}

TEST(SendSideTest, DtxModeTwoOnAG722ComfortNoiseRun) {
  SendModule m;
  ASSERT_EQ(0, m.Register("G722", 16000, 1));
  ASSERT_EQ(0, m.acm()->SetVAD(true, true, VADNormal));
  m.acm()->SetDtxMode(kDtxModeZube);
  // Speech first, then 2 s of silence, with timestamps well past the send rate.
  std::vector<int16_t> audio = SpeechWithPauses(2);
  ASSERT_FALSE(audio.empty());
  // The recording's own trailing zeros go first, so that the length of the silence is known. The
  // speech is then cut to whole 320-sample frames, for example 31990 samples to 31680, and the
  // 32000 zeros begin exactly on a frame boundary and make 100 silent frames.
  std::vector<int16_t> tail = audio;
  while (!tail.empty() && tail.back() == 0) tail.pop_back();
  tail.resize(tail.size() / 320 * 320);
  tail.resize(tail.size() + 16000 * 2, 0);
  m.Feed(tail, 16000, 1, 1000000);
  const std::vector<SentFrame>& frames = m.transport().frames;
  // The run is the last block of comfort-noise frames.
  size_t start = frames.size();
  while (start > 0 && frames[start - 1].payload_type == 98) --start;
  // The limit is well below the 100 silent frames fed, which leaves room for frames at the start
  // of the silence that still go out as speech. It is also high enough for the run to pass the
  // repeats at counters 21 and 42.
  ASSERT_GT(frames.size() - start, 60u);
  std::vector<int> kinds = KindsOf(frames, start);
  for (size_t i = 0; i < kinds.size(); ++i) {
    const size_t counter = i + 1;
    // The counter starts at 1 with the run. Indexes 0 and 1 are SID frames, then each multiple of
    // 21 is one again: index 20 (counter 21), index 41 (counter 42) and so on. All others are
    // no-data frames.
    const int expected = (i < 2 || counter % 21 == 0) ? kAudioFrameZubeDtxSid : kAudioFrameZubeDtxNoData;
    ASSERT_EQ(expected, kinds[i]) << "frame " << i << " of the run";
    // In this mode even the SID kind carries no bytes, so the frame type is the only thing that
    // tells the two kinds apart.
    EXPECT_TRUE(frames[start + i].payload.empty());
  }
  EXPECT_EQ(kAudioFrameSpeech, frames[start - 1].frame_type);
}

TEST(SendSideTest, DtxModeTwoWithTheSplitBandCodecsOwnFrames) {
  // Declared before the modules, the fakes are destroyed after them, so they stay in place for as
  // long as a module can use its encoder.
  WithFakeEncoders fakes;
  for (int mode : {1, 2}) {
    SendModule m;
    ASSERT_EQ(0, m.Register("ZUBE", 16000, 1));
    ASSERT_EQ(0, m.acm()->SetVAD(true, false, VADNormal));
    m.acm()->SetDtxMode(kDtxModeZube);
    std::vector<int16_t> audio(320 * 4, 100);
    // The setting is static and shared by all fake encoders. It has to be in place before Feed,
    // which is where the frames get encoded.
    FakeSpeechEncoders::zube_mode = mode;
    // A start of 50000 is more than one second of 16000 ticks, which is what lets the four frames
    // count as discontinuous transmission. The last part of this test shows the other side of that
    // limit.
    m.Feed(audio, 16000, 1, 50000);
    std::vector<int> kinds = KindsOf(m.transport().frames);
    ASSERT_EQ(4u, kinds.size());
    if (mode == 1) {
      // Mode 1 has the shape of the comfort-noise run in the test above, two frames of one kind
      // and then the other. Four frames are too few to reach the repeat at 21.
      EXPECT_EQ((std::vector<int>{9, 9, 8, 8}), kinds);
    } else {
      EXPECT_EQ((std::vector<int>{9, 9, 9, 9}), kinds);
    }
    for (const SentFrame& f : m.transport().frames) {
      EXPECT_EQ(98, f.payload_type);
      EXPECT_TRUE(f.payload.empty());
    }
  }
  // While the timestamps are within the first second the frames count as speech.
  SendModule early;
  ASSERT_EQ(0, early.Register("ZUBE", 16000, 1));
  ASSERT_EQ(0, early.acm()->SetVAD(true, false, VADNormal));
  early.acm()->SetDtxMode(kDtxModeZube);
  FakeSpeechEncoders::zube_mode = 1;
  // The 640 samples make two frames at timestamps 0 and 320, both far below 16000. The same
  // encoder mode that gave 9 and 8 above therefore gives plain speech frames here.
  early.Feed(std::vector<int16_t>(640, 1), 16000, 1, 0);
  EXPECT_EQ((std::vector<int>{1, 1}), KindsOf(early.transport().frames));
}

TEST(SendSideTest, CpuPowerAndRateReachTheSplitBandEncoder) {
  WithFakeEncoders fakes;
  {
    // The block ends this module before the next one starts. The fakes keep only the last values
    // they were given, so the expectations have to be read before another encoder is set up.
    SendModule m;
    ASSERT_EQ(0, m.Register("ZUBE", 16000, 1));
    EXPECT_EQ(0, FakeSpeechEncoders::last_low_power);  // unset
    EXPECT_EQ(9600, FakeSpeechEncoders::last_rate);
  }
  SendModule m;
  // The parameter and the bit rate are both set while no codec is registered. They are kept by the
  // module and reach the encoder when Register creates it, so setting them first is part of what
  // is tested.
  m.parameters().SetValue("che.audio.cpuPower", 3);
  EXPECT_EQ(-1, m.acm()->SetZubeBitRate(7999));
  EXPECT_EQ(-1, m.acm()->SetZubeBitRate(40001));
  // The accepted range is 8000 to 40000 with both ends included. The two refused calls just
  // outside it leave nothing behind, as the encoder is later given 40000.
  EXPECT_EQ(0, m.acm()->SetZubeBitRate(40000));
  ASSERT_EQ(0, m.Register("QELT", 32000, 1));
  EXPECT_EQ(3, FakeSpeechEncoders::last_low_power);
  EXPECT_EQ(40000, FakeSpeechEncoders::last_rate);
  // This wrapper is used directly, without a module, to show that it checks the range itself. A
  // refused rate leaves its starting value of 18000 untouched.
  acm2::ACMZUBE qelt(nullptr, 15);
  TraceLines trace;
  EXPECT_EQ(-1, qelt.SetBitRate(40001));
  EXPECT_EQ(18000, qelt.bit_rate());
  EXPECT_TRUE(trace.Has(kTraceError, "Unsupported encoding rate for ZUBE/QELT"));
  EXPECT_EQ(0, qelt.SetBitRate(8000));
  EXPECT_EQ(0, qelt.SetBitRate(40000));
  EXPECT_EQ(40000, qelt.bit_rate());
}

TEST(SendSideTest, SilkLowBitRateTailLeavesSeparately) {
  WithFakeEncoders fakes;
  FakeSpeechEncoders::bytes = 60;
  // The fake makes 60 bytes for each frame and reports 40 of them as the primary part. The send
  // side is then expected to split the result into packets of 40 and 20 bytes.
  FakeSpeechEncoders::silk_primary = 40;
  SendModule m;
  ASSERT_EQ(0, m.Register("SILKWB", 16000, 1));
  m.Feed(std::vector<int16_t>(320, 5), 16000, 1, 7000);
  const std::vector<SentFrame>& frames = m.transport().frames;
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(83, frames[0].payload_type);
  EXPECT_EQ(40u, frames[0].payload.size());
  // The tail is marked by adding 128 to the codec's payload type, giving 211. That is above 127,
  // the highest type an RTP header can hold, so it can't be mistaken for an ordinary registered
  // type.
  EXPECT_EQ(83 + 128, frames[1].payload_type);
  EXPECT_EQ(20u, frames[1].payload.size());
  std::vector<uint8_t> whole(60);
  std::vector<int16_t> pcm(320, 5);
  // The same fill call on the same samples rebuilds the full 60 bytes, so the tail can be compared
  // with bytes 40 to 59 of one encoded frame and not with a second encoding.
  FakeSpeechEncoders::Fill(pcm.data(), 320, 60, whole.data());
  EXPECT_TRUE(std::equal(frames[1].payload.begin(), frames[1].payload.end(), whole.begin() + 40));
  EXPECT_EQ(1u, m.transport().types.size());  // one frame, one encoding type
}

TEST(SendSideTest, RedCarriesThePreviousFrame) {
  WithFakeEncoders fakes;
  SendModule m;
  ASSERT_EQ(0, m.Register("SILKWB", 16000, 1));
  ASSERT_EQ(0, m.acm()->SetREDStatus(true));
  std::vector<int16_t> audio(320 * 5);
  // A rising ramp gives every frame different samples, which lets the comparison below notice a
  // wrong or repeated block. The largest value is 1599 * 7 = 11193, which still fits in 16 bits.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = int16_t(i * 7);
  m.Feed(audio, 16000, 1, 3200);
  const std::vector<SentFrame>& frames = m.transport().frames;
  ASSERT_EQ(4u, frames.size());  // the first frame waits
  std::vector<uint8_t> bare[5];
  // The expected bytes of each frame are made without redundancy, one entry per 320 samples, and
  // serve twice: once as a primary block and once as the redundant block of the next packet.
  for (int i = 0; i < 5; ++i) {
    bare[i].resize(20);
    FakeSpeechEncoders::Fill(&audio[320 * i], 320, 20, bare[i].data());
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    const SentFrame& f = frames[k];
    EXPECT_EQ(127, f.payload_type);
    // Packet k carries input frame k + 1 as its primary, and the packet's timestamp is that of the
    // primary. The first one is therefore 3200 + 320 = 3520.
    EXPECT_EQ(3200u + 320 * (k + 1), f.timestamp);
    ASSERT_EQ(2u, f.fragments.size());
    EXPECT_EQ(20u, f.fragments[0][1]);
    EXPECT_EQ(83u, f.fragments[0][3]);
    EXPECT_EQ(320u, f.fragments[1][2]);  // one frame apart
    EXPECT_EQ(83u, f.fragments[1][3]);
    // The primary comes first in the payload and the redundant block follows it, the reverse of
    // the block order in the RED header checked below.
    std::vector<uint8_t> primary(f.payload.begin(), f.payload.begin() + 20);
    std::vector<uint8_t> redundant(f.payload.begin() + 20, f.payload.end());
    EXPECT_EQ(bare[k + 1], primary);
    EXPECT_EQ(bare[k], redundant);
    const std::vector<uint8_t> header = RecordingTransport::Rfc2198Header(f);
    ASSERT_EQ(5u, header.size());
    // The redundant block's header packs a set top bit with the type, then 14 bits of timestamp
    // offset and 10 bits of length. Offset 320 and length 20 give 320 * 1024 + 20 = 0x050014, the
    // next three bytes. The primary's header is the single byte 83 with the top bit clear.
    EXPECT_EQ(0x80 | 83, header[0]);
    EXPECT_EQ(0x05, header[1]);
    EXPECT_EQ(0x00, header[2]);
    EXPECT_EQ(0x14, header[3]);
    EXPECT_EQ(83, header[4]);
  }
}

TEST(SendSideTest, RedBlocksBeyondTheHeaderLeaveThePrimaryAlone) {
  SendModule m;
  ASSERT_EQ(0, m.Register("L16", 32000, 1, 640));  // 20 ms: 1280 bytes
  ASSERT_EQ(0, m.acm()->SetREDStatus(true));
  m.Feed(std::vector<int16_t>(640 * 4, 300), 32000, 1, 0);
  const std::vector<SentFrame>& frames = m.transport().frames;
  ASSERT_EQ(3u, frames.size());
  for (const SentFrame& f : frames) {
    EXPECT_EQ(127, f.payload_type);
    // A RED block length has 10 bits, so it ends at 1023. The stored 1280-byte frame can't be
    // described and is left out, yet the packet keeps type 127 with the primary as its only block.
    ASSERT_EQ(1u, f.fragments.size());
    EXPECT_EQ(1280u, f.payload.size());
  }
  // A redundant block that is too old for the header's offset goes too.
  WithFakeEncoders fakes;
  SendModule gap;
  ASSERT_EQ(0, gap.Register("SILKWB", 16000, 1));
  ASSERT_EQ(0, gap.acm()->SetREDStatus(true));
  gap.Feed(std::vector<int16_t>(640, 1), 16000, 1, 0);
  // The offset field has 14 bits and ends at 16383. The previous frame is at 320, so the distance
  // is 20000 - 320 = 19680 and the redundant block is dropped. In the packet before it the
  // distance is 320 and both blocks fit.
  gap.Feed(std::vector<int16_t>(320, 2), 16000, 1, 20000);
  ASSERT_EQ(2u, gap.transport().frames.size());
  EXPECT_EQ(2u, gap.transport().frames[0].fragments.size());
  EXPECT_EQ(1u, gap.transport().frames[1].fragments.size());
}

TEST(SendSideTest, DualStreamPacksUpToThreeFragments) {
  SendModule m;
  // Both streams start from the same G.722 row and differ in frame length and payload type. The
  // type, 9 or 101, is how the fragments of one packet are told apart below.
  CodecInst primary = acm2::ACMCodecDB::database_[3];
  primary.pacsize = 640;  // 40 ms
  ASSERT_EQ(0, m.acm()->RegisterSendCodec(primary));
  CodecInst secondary = acm2::ACMCodecDB::database_[3];
  secondary.pltype = 101;  // 20 ms
  ASSERT_EQ(0, m.acm()->RegisterSecondarySendCodec(secondary));
  CodecInst got;
  ASSERT_EQ(0, m.acm()->SecondarySendCodec(&got));
  EXPECT_EQ(101, got.pltype);
  std::vector<int16_t> audio = SpeechWithPauses(1);
  ASSERT_FALSE(audio.empty());
  m.Feed(audio, 16000, 1, 16000);
  const std::vector<SentFrame>& frames = m.transport().frames;
  ASSERT_GE(frames.size(), 10u);
  // Every 40 ms: the new secondary frame, the primary, and the stored secondary.
  for (const SentFrame& f : frames) {
    EXPECT_EQ(127, f.payload_type);
    EXPECT_EQ(kAudioFrameSpeech, f.frame_type);
    ASSERT_EQ(3u, f.fragments.size());
    EXPECT_EQ(101u, f.fragments[0][3]);
    EXPECT_EQ(9u, f.fragments[1][3]);
    EXPECT_EQ(101u, f.fragments[2][3]);
    // At this codec's rate 20 ms take 160 bytes, so the two secondary fragments have 160 each and
    // the 40 ms primary has 320.
    EXPECT_EQ(160u, f.fragments[0][1]);
    EXPECT_EQ(320u, f.fragments[1][1]);
    EXPECT_EQ(160u, f.fragments[2][1]);
    // Offsets count back from the newest secondary frame, which covers the second half of the 40
    // ms. The primary and the stored secondary both begin 20 ms earlier, which is 160 ticks.
    EXPECT_EQ(0u, f.fragments[0][2]);
    EXPECT_EQ(160u, f.fragments[1][2]);  // G.722 counts at 8 kHz
    EXPECT_EQ(160u, f.fragments[2][2]);
  }
  // The input timestamp 16000 is halved to the 8 kHz clock, and the packet is stamped with its
  // newest fragment, one 20 ms step later: 8160. Packets then follow every 40 ms, or 320 ticks.
  EXPECT_EQ(16000u / 2 + 160, frames[0].timestamp);
  EXPECT_EQ(320u, frames[1].timestamp - frames[0].timestamp);
  m.acm()->UnregisterSecondarySendCodec();
  EXPECT_EQ(-1, m.acm()->SecondarySendCodec(&got));
}

TEST(SendSideTest, BadConfigurationsGiveTheirCodesAndTraces) {
  WithFakeEncoders fakes;
  TraceLines trace;
  SendModule m;
  // This has to come first, while the module has no codec at all. The refused registrations after
  // it must also leave it without one, which the SendFrequency checks confirm.
  EXPECT_EQ(-1, m.acm()->Process());
  EXPECT_TRUE(trace.Has(kTraceError, "ProcessSingleStream failed: No send codec is registered."));
  CodecInst three = acm2::ACMCodecDB::database_[3];
  three.channels = 3;
  EXPECT_EQ(-1, m.acm()->RegisterSendCodec(three));
  EXPECT_TRUE(trace.Has(kTraceError, "Wrong number of channels (3, only mono and stereo"));
  CodecInst dtmf = {106, "telephone-event", 8000, 160, 1, 0};
  EXPECT_EQ(-1, m.acm()->RegisterSendCodec(dtmf));
  EXPECT_EQ(-1, m.acm()->SendFrequency());

  CodecInst cn = acm2::ACMCodecDB::database_[9];
  cn.plfreq = 11025;
  EXPECT_EQ(-1, m.acm()->RegisterSendCodec(cn));  // no row at that rate
  CodecInst cn48 = {100, "CN", 48000, 960, 1, 0};
  EXPECT_EQ(-1, m.acm()->RegisterSendCodec(cn48));  // no row either
  CodecInst red = acm2::ACMCodecDB::database_[11];
  // 200 doesn't fit the 7 bits of an RTP payload type. The same row is accepted once the type is
  // 100, so the type alone was the reason for the refusal.
  red.pltype = 200;
  EXPECT_EQ(-1, m.acm()->RegisterSendCodec(red));
  red.pltype = 100;
  EXPECT_EQ(0, m.acm()->RegisterSendCodec(red));
  cn = acm2::ACMCodecDB::database_[9];
  cn.pltype = 105;
  EXPECT_EQ(0, m.acm()->RegisterSendCodec(cn));
  EXPECT_EQ(-1, m.acm()->SendFrequency());  // neither is a send codec

  ASSERT_EQ(0, m.Register("G722", 16000, 1));
  EXPECT_EQ(16000, m.acm()->SendFrequency());
  EXPECT_EQ(64000, m.acm()->SendBitrate());
  {
    // A separate module with an 8000 Hz primary is used for this refusal. The trace collects the
    // lines of both modules.
    SendModule narrow;
    ASSERT_EQ(0, narrow.Register("L16", 8000, 1));
    EXPECT_EQ(-1, narrow.acm()->RegisterSecondarySendCodec(acm2::ACMCodecDB::database_[11]));
    EXPECT_TRUE(trace.Has(kTraceError, "RED cannot be secondary codec"));
  }
  EXPECT_EQ(-1, m.acm()->RegisterSecondarySendCodec(acm2::ACMCodecDB::database_[9]));
  EXPECT_TRUE(trace.Has(kTraceError, "DTX cannot be secondary codec"));
  EXPECT_EQ(-1, m.acm()->SetVAD(true, true, ACMVADMode(4)));
  EXPECT_TRUE(trace.Has(kTraceError, "Invalid VAD Mode 4, no change is made to VAD/DTX status"));
  // RED is still off here, so the request gets as far as the codec and fails there with an error.
  // Once RED is on, the same call is turned down earlier with a warning, so the order of these
  // steps decides which message appears.
  EXPECT_EQ(-1, m.acm()->SetCodecFEC(true));
  EXPECT_TRUE(trace.Has(kTraceError, "Set codec internal FEC failed."));
  EXPECT_FALSE(m.acm()->CodecFEC());
  EXPECT_EQ(0, m.acm()->SetREDStatus(true));
  EXPECT_EQ(-1, m.acm()->SetCodecFEC(true));
  EXPECT_TRUE(trace.Has(kTraceWarning, "Codec internal FEC and RED cannot be co-enabled."));
  EXPECT_EQ(-1, m.acm()->SetZubeBitRate(7999));
  // Zero is accepted although it lies below the lower limit of 8000, so it must stay exempt from
  // the range check.
  EXPECT_EQ(0, m.acm()->SetZubeBitRate(0));
  {
    SendModule fec;  // without an encoder the flag is kept, and RED then refused
    EXPECT_EQ(0, fec.acm()->SetCodecFEC(true));
    EXPECT_EQ(-1, fec.acm()->SetREDStatus(true));
    EXPECT_FALSE(fec.acm()->REDStatus());
  }

  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 0;
  EXPECT_EQ(-1, m.acm()->Add10MsData(frame));
  EXPECT_TRUE(trace.Has(kTraceError, "payload length is negative or zero"));
  // Ten milliseconds at 16000 Hz are 160 samples, so 170 can't be right for this rate.
  frame.length_per_channel_ = 170;
  EXPECT_EQ(-1, m.acm()->Add10MsData(frame));
  EXPECT_TRUE(trace.Has(kTraceError, "input frequency and length doesn't match"));
  frame.sample_rate_hz_ = 96000;
  // 960 samples do match 96000 Hz, so the length check passes and the refusal comes from the rate
  // itself.
  frame.length_per_channel_ = 960;
  EXPECT_EQ(-1, m.acm()->Add10MsData(frame));
  EXPECT_TRUE(trace.Has(kTraceError, "input frequency not valid"));
  // Rate and length go back to valid values so that the channel count is the only thing wrong.
  // With that corrected too, the same frame is accepted, which shows that the refusals left the
  // module able to take input.
  frame.sample_rate_hz_ = 16000;
  frame.length_per_channel_ = 160;
  frame.num_channels_ = 3;
  EXPECT_EQ(-1, m.acm()->Add10MsData(frame));
  EXPECT_TRUE(trace.Has(kTraceError, "invalid number of channels."));
  frame.num_channels_ = 1;
  EXPECT_EQ(0, m.acm()->Add10MsData(frame));

  // The send side's refusals leave the receive side usable.
  EXPECT_EQ(0, m.acm()->InitializeReceiver());
  EXPECT_EQ(0, m.acm()->PlayoutData10Ms(16000, &frame));
  EXPECT_EQ(0, m.acm()->RegisterReceiveCodec(acm2::ACMCodecDB::database_[3]));
}

TEST(SendSideTest, WrapperRefusesBlocksOfTheWrongShape) {
  acm2::ACMPCM16B l16(1);
  TavixRtcACMCodecParams params;
  params.codec_inst = acm2::ACMCodecDB::database_[1];
  params.enable_dtx = params.enable_vad = false;
  params.vad_mode = VADNormal;
  int16_t block[320] = {0};
  EXPECT_EQ(-1, l16.Add10MsData(0, block, 160, 1));  // before init: nowhere to go
  ASSERT_EQ(0, l16.InitEncoder(&params, true));
  // At 16000 Hz a block must hold 160 samples. Half a block is refused and nothing of it is
  // stored.
  EXPECT_EQ(-1, l16.Add10MsData(0, block, 80, 1));
  EXPECT_FALSE(l16.HasFrameToEncode());
  // Overflow drops the oldest samples and counts them.
  for (int i = 0; i < 47; ++i) ASSERT_EQ(0, l16.Add10MsData(uint32_t(160 * i), block, 160, 1));
  int16_t odd[80] = {0};
  (void)odd;
  ASSERT_EQ(0, l16.Add10MsData(7520, block, 160, 1));  // 7680 held
  // With all 7680 places taken, another 160 samples push out the oldest 160. The negative return
  // value is the number dropped, and the block itself is still taken in.
  EXPECT_EQ(-160, l16.Add10MsData(7680, block, 160, 1));
  EXPECT_EQ(160u, l16.NoMissedSamples());
  // The same timestamp again replaces the last block.
  acm2::ACMPCM16B again(1);
  ASSERT_EQ(0, again.InitEncoder(&params, true));
  int16_t a[160], b[160];
  for (int i = 0; i < 160; ++i) {
    a[i] = 1;
    b[i] = 2;
  }
  ASSERT_EQ(0, again.Add10MsData(100, a, 160, 1));
  ASSERT_EQ(0, again.Add10MsData(100, b, 160, 1));
  uint8_t out[7680];
  int16_t len = 0;
  uint32_t ts = 0;
  TavixRtcACMEncodingType type;
  // The codec writes two bytes per sample, so 320 bytes are one block of 160 samples.
  ASSERT_EQ(320, again.Encode(out, &len, &ts, &type));
  EXPECT_EQ(100u, ts);
  EXPECT_EQ(kActiveNormalEncoded, type);
  // Samples are written high byte first, so byte 1 is the low byte of the first sample. It would
  // be 1 if the first block had been kept.
  EXPECT_EQ(2, out[1]);
}

// A wrapper fed in basic blocks (the comfort-noise rows' 320 samples): each
// step is handed the room left and a step that consumes nothing ends the frame.
class BlockWrapper : public acm2::ACMGenericCodec {
 public:
  // The id selects the codec row whose basic block is 320 samples. With it the base class calls
  // the encode step repeatedly until a frame is used up.
  BlockWrapper() { codec_id_ = 9; }
  ACMGenericCodec* CreateInstance() override { return nullptr; }
  // Each call adds one entry, so the list shows both how many steps ran and how much room each was
  // offered.
  std::vector<int> rooms;
  int consume = 160;  // samples per step
  int bytes = 3000;   // bytes per step

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* length, int room) override {
    rooms.push_back(room);
    // A step that doesn't fit fails before it writes or moves the read index, so the output buffer
    // isn't touched past the room given.
    if (bytes > room) return -1;
    std::memset(bitstream, 1, bytes);
    *length = int16_t(bytes);
    // The read index is the only sign of progress the base class gets from this step. With
    // `consume` at 160, two steps use up the 320-sample frame.
    in_audio_ix_read_ = int16_t(in_audio_ix_read_ + consume);
    return *length;
  }
  int16_t InternalInitEncoder(TavixRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void InternalDestructEncoderInst(void*) override {}
  void DestructEncoderSafe() override {}
};

TEST(SendSideTest, BasicBlocksGetTheRoomLeftAndMustConsume) {
  TavixRtcACMCodecParams params;
  params.codec_inst = acm2::ACMCodecDB::database_[9];
  params.enable_dtx = params.enable_vad = false;
  params.vad_mode = VADNormal;
  int16_t block[160] = {0};
  // The 16 extra bytes lie beyond the allowed frame size and start as zero, so a write past the
  // limit can be seen.
  std::vector<uint8_t> out(acm2::kMaxFrameSizeBytes + 16, 0);
  int16_t len = 0;
  uint32_t ts = 0;
  TavixRtcACMEncodingType type;
  {
    BlockWrapper w;
    ASSERT_EQ(0, w.InitEncoder(&params, true));
    w.Add10MsData(0, block, 160, 1);
    w.Add10MsData(160, block, 160, 1);
    EXPECT_EQ(6000, w.Encode(out.data(), &len, &ts, &type));
    // The first step is offered all 7680 bytes and writes 3000, which leaves 4680 for the second.
    // The return value is the sum of both steps.
    EXPECT_EQ((std::vector<int>{7680, 4680}), w.rooms);
  }
  {
    BlockWrapper w;  // the second step would not fit: the frame fails, nothing beyond
    w.bytes = 5000;
    ASSERT_EQ(0, w.InitEncoder(&params, true));
    w.Add10MsData(0, block, 160, 1);
    w.Add10MsData(160, block, 160, 1);
    EXPECT_EQ(-1, w.Encode(out.data(), &len, &ts, &type));
    // The first step did write 5000 bytes, but only 2680 were left for the second. A failed frame
    // must report length zero and not the part already written.
    EXPECT_EQ(0, len);
    EXPECT_EQ(0, out[acm2::kMaxFrameSizeBytes]);
  }
  {
    BlockWrapper w;  // a step that consumes nothing
    w.consume = 0;
    w.bytes = 10;
    ASSERT_EQ(0, w.InitEncoder(&params, true));
    w.Add10MsData(0, block, 160, 1);
    w.Add10MsData(160, block, 160, 1);
    EXPECT_EQ(-1, w.Encode(out.data(), &len, &ts, &type));
    EXPECT_EQ(1u, w.rooms.size());
    EXPECT_TRUE(w.HasFrameToEncode());  // the audio stays for the next try
  }
}

// A 60 ms frame is judged as two 30 ms blocks; comfort noise replaces only a
// silent first block, and the second block waits for the next frame.
TEST(SendSideTest, SixtyMillisecondFramesAreJudgedInTwoBlocks) {
  std::vector<int16_t> speech = SpeechWithPauses(3);
  ASSERT_FALSE(speech.empty());
  // The loudest 30 ms of the file stands for speech.
  size_t loud = 0;
  double best = 0;
  for (size_t at = 0; at + 480 <= speech.size(); at += 480) {
    // Whole 30 ms blocks that don't overlap are compared, and a shorter remainder at the end is
    // not considered.
    const double e = LevelDb(speech, at, at + 480);
    if (e > best) {
      best = e;
      loud = at;
    }
  }
  acm2::ACMG722 g722(3);
  TavixRtcACMCodecParams params;
  params.codec_inst = acm2::ACMCodecDB::database_[3];
  params.codec_inst.pacsize = 960;
  params.enable_dtx = params.enable_vad = true;
  params.vad_mode = VADNormal;
  ASSERT_EQ(0, g722.InitEncoder(&params, true));
  // InitEncoder takes the parameters by pointer, so both flags are read again to make sure they
  // are still on. The rest of the test depends on them.
  EXPECT_TRUE(params.enable_dtx && params.enable_vad);
  // Silence, then speech: 30 ms of comfort noise, 30 ms left over.
  std::vector<int16_t> frame(960, 0);
  std::copy(speech.begin() + loud, speech.begin() + loud + 480, frame.begin() + 480);
  for (int b = 0; b < 6; ++b) ASSERT_EQ(0, g722.Add10MsData(uint32_t(320 * b), &frame[160 * b], 160, 1));
  std::vector<uint8_t> out(acm2::kMaxFrameSizeBytes);
  int16_t len = 0;
  uint32_t ts = 0;
  TavixRtcACMEncodingType type;
  ASSERT_GE(g722.Encode(out.data(), &len, &ts, &type), 0);
  EXPECT_EQ(kPassiveDTXWB, type);
  EXPECT_GT(len, 0);  // the forced SID
  // Only the silent first half was used. The 480 samples left are fewer than the 960 a frame
  // needs, so nothing can be encoded until more audio arrives.
  EXPECT_EQ(480, g722.SamplesLeftToEncode());
  EXPECT_FALSE(g722.HasFrameToEncode());
  // The left-over speech opens the next frame, followed by silence: the
  // frame is encoded whole.
  const std::vector<int16_t> silence(480, 0);
  for (int b = 0; b < 3; ++b)
    ASSERT_EQ(0, g722.Add10MsData(uint32_t(2000 + 320 * b), &silence[160 * b], 160, 1));
  // The 480 kept samples and 480 new ones make a full frame again. Two samples go into each byte,
  // so 480 bytes mean that all 960 were encoded, including the silent second half.
  ASSERT_EQ(480, g722.Encode(out.data(), &len, &ts, &type));
  EXPECT_EQ(kActiveNormalEncoded, type);
  EXPECT_EQ(960, g722.SamplesLeftToEncode());
}

class FileTap : public ACMAudioFileCallback {
 public:
  void IncomingData(uint32_t timestamp, int user, const int16_t* data, size_t bytes) override {
    // Entry i of each list belongs to the i-th call. Only the first sample is copied and no
    // pointer is kept, so the lists stay valid whatever happens to the audio buffer after the
    // call.
    timestamps.push_back(timestamp);
    users.push_back(user);
    sizes.push_back(bytes);
    first.push_back(data[0]);
  }
  std::vector<uint32_t> timestamps;
  std::vector<int> users;
  std::vector<size_t> sizes;
  std::vector<int16_t> first;
};

TEST(SendSideTest, ProcessTimingFileTapAndUnsupportedOperations) {
  SendModule m;
  EXPECT_EQ(-1, m.acm()->TimeUntilNextProcess());
  EXPECT_EQ(-1, m.acm()->ReplaceInternalDTXWithTavixRtc(true));
  ASSERT_EQ(0, m.Register("G722", 16000, 1));  // 20 ms frames
  EXPECT_EQ(20, m.acm()->TimeUntilNextProcess());
  FileTap tap;
  m.acm()->RegisterAudioFileCallback(&tap);
  std::vector<int16_t> audio(160 * 3);
  // The ramp makes the first sample of each 10 ms block show its position: 1, 161 and 321.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = int16_t(i + 1);
  m.Feed(audio, 16000, 1, 4000);
  // 30 ms were fed and one 20 ms frame was sent, so the next frame is complete after another 10
  // ms.
  EXPECT_EQ(10, m.acm()->TimeUntilNextProcess());  // 160 samples wait
  EXPECT_EQ((std::vector<uint32_t>{4000, 4160, 4320}), tap.timestamps);
  EXPECT_EQ((std::vector<int>{0, 0, 0}), tap.users);
  // The tap is told bytes, not samples: 160 samples of two bytes.
  EXPECT_EQ((std::vector<size_t>{320, 320, 320}), tap.sizes);
  EXPECT_EQ((std::vector<int16_t>{1, 161, 321}), tap.first);
  EXPECT_EQ(0, m.acm()->ChangeUniqueId(42));
  EXPECT_EQ(-1, m.acm()->ReplaceInternalDTXWithTavixRtc(true));
  bool replaced = true;
  EXPECT_EQ(0, m.acm()->IsInternalDTXReplacedWithTavixRtc(&replaced));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(-1, m.acm()->SetReceivedEstimatedBandwidth(30000));
  EXPECT_EQ(-1, m.acm()->SetISACMaxRate(32000));
  EXPECT_EQ(-1, m.acm()->SetISACMaxPayloadSize(400));
  EXPECT_EQ(-1, m.acm()->ConfigISACBandwidthEstimator(30, 32000, false));
  EXPECT_EQ(-1, m.acm()->SetOpusMaxBandwidth(8000));
  EXPECT_EQ(0, m.acm()->SetPacketLossRate(10));
  EXPECT_EQ(0, m.acm()->ResetEncoder());
  EXPECT_EQ(20, m.acm()->TimeUntilNextProcess());  // the reset emptied the buffer
  m.acm()->ClearCodecInternalBuffer();
}

TEST(SendSideTest, SameCodecWithANewPayloadTypeKeepsTheEncoder) {
  SendModule m;
  ASSERT_EQ(0, m.Register("G722", 16000, 1));
  // The address of the encoder is kept so that it can be compared after the second registration.
  // An equal pointer means that the encoder was reused and not built again.
  acm2::ACMGenericCodec* before = static_cast<acm2::AudioCodingModuleImpl*>(m.acm())->send_encoder();
  ASSERT_EQ(0, m.Register("G722", 16000, 1, 320, 96));
  EXPECT_EQ(before, static_cast<acm2::AudioCodingModuleImpl*>(m.acm())->send_encoder());
  m.Feed(std::vector<int16_t>(320, 9), 16000, 1, 0);
  ASSERT_EQ(1u, m.transport().frames.size());
  // A query alone could show the new type while frames still used the old one, so a frame is sent
  // as well.
  EXPECT_EQ(96, m.transport().frames[0].payload_type);
  CodecInst c;
  ASSERT_EQ(0, m.acm()->SendCodec(&c));
  EXPECT_EQ(96, c.pltype);
  EXPECT_EQ(0, m.acm()->InitializeSender());
  EXPECT_EQ(-1, m.acm()->SendCodec(&c));
}

TEST(SendSideTest, StereoInputToAMonoCodecAtAnotherRate) {
  SendModule m;
  ASSERT_EQ(0, m.Register("L16", 16000, 1));
  std::vector<int16_t> stereo(480 * 2 * 4);
  // Samples alternate between the channels, 3000 on the first and 1000 on the second, so a correct
  // mono mix is 2000. Taking one channel or adding both would be far outside the tolerance below.
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = int16_t(i % 2 ? 1000 : 3000);
  m.Feed(stereo, 48000, 2, 0);
  const std::vector<SentFrame>& frames = m.transport().frames;
  ASSERT_EQ(4u, frames.size());
  for (const SentFrame& f : frames) EXPECT_EQ(320u, f.payload.size());  // 160 samples
  // After the resampler's start-up the level is the mean of the channels.
  const int16_t last = int16_t(frames[3].payload[300] << 8 | frames[3].payload[301]);
  // Bytes 300 and 301 are sample 150 of the last frame, joined high byte first. The tolerance of
  // 40 allows for small errors of the resampler.
  EXPECT_NEAR(2000, last, 40);
  // Timestamps advance at the codec's rate, 160 ticks for 10 ms, and not by the 480 samples per
  // channel that were fed.
  EXPECT_EQ(160u, frames[1].timestamp - frames[0].timestamp);
}

// Growing and copying headers without payload types are covered with the RTP
// module; this is the copy into a header that lacks an array of the source.
TEST(SendSideTest, FragmentationHeaderCopyMakesMissingArrays) {
  RTPFragmentationHeader partial;
  partial.fragmentationVectorSize = 2;
  // The size already equals that of the source, so a copy that made arrays only when the size
  // grows would leave the other pointers null. The values 3 and 4 differ from 77, which shows that
  // the existing array is overwritten too.
  partial.fragmentationLength = new uint32_t[2]{3, 4};
  RTPFragmentationHeader full;
  full.VerifyAndAllocateFragmentationHeader(2);
  full.fragmentationLength[1] = 77;
  full.fragmentationPlType[1] = 99;
  partial.CopyFrom(full);  // same size: the arrays it lacks are made
  ASSERT_NE(nullptr, partial.fragmentationPlType);
  ASSERT_NE(nullptr, partial.fragmentationOffset);
  EXPECT_EQ(99, partial.fragmentationPlType[1]);
  EXPECT_EQ(77u, partial.fragmentationLength[1]);
  EXPECT_EQ(0u, partial.fragmentationOffset[1]);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
