// The coding module's receive side over a scripted jitter buffer that
// records what reaches it and plays blocks of a chosen rate and kind.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "modules/audio_coding/main/acm2/acm_receiver.h"
#include "modules/audio_coding/main/acm2/audio_coding_module_impl.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace acm2 {
namespace {

// Tests write its public fields to choose what the next call returns, and read inserts, flushes
// and get_audio_calls to see what the module did. It holds no audio: a packet put in has no
// influence on the blocks that come out.
class ScriptedJitter : public NetJitter {
 public:
  struct Insert {
    RTPHeader header;
    int length;
    uint32_t receive_timestamp;
    bool sync;
  };
  // The payload pointer is ignored and only the length kept, so a caller may pass null here, as
  // the empty RED test does.
  int InsertPacket(const TavixRtcRTPHeader& h, const uint8_t*, int length,
                   uint32_t receive_timestamp) override {
    inserts.push_back({h.header, length, receive_timestamp, false});
    return 0;
  }
  int InsertSyncPacket(const TavixRtcRTPHeader& h, uint32_t receive_timestamp) override {
    inserts.push_back({h.header, 0, receive_timestamp, true});
    return 0;
  }
  int GetAudio(size_t max_length, int16_t* output, int* spc, int* channels,
               NetJitterOutputType* type) override {
    const int n = rate / 100;
    // A block is 10 ms, 160 samples per channel at 16000 Hz, and max_length counts the samples of
    // all channels together. A block that doesn't fit is refused before anything is written or
    // counted.
    if (size_t(n * num_channels) > max_length) return -1;
    // The ramp starts at 1000 and is not zero anywhere in the block, which lets a test tell a
    // block from here from generated silence.
    for (int i = 0; i < n * num_channels; ++i) output[i] = int16_t(1000 + i);
    *spc = n;
    *channels = num_channels;
    *type = output_type;
    ++get_audio_calls;
    return 0;
  }
  int RegisterPayloadType(NetJitterDecoder codec, uint8_t pt) override {
    // A type that is already mapped is refused rather than overwritten, so the module has to
    // remove the old entry before it gives the type to another codec.
    if (payload_types.count(pt)) return -1;
    payload_types[pt] = codec;
    return 0;
  }
  int RegisterExternalDecoder(AudioDecoder*, NetJitterDecoder kind, uint8_t pt) override {
    return RegisterPayloadType(kind, pt);
  }
  int RemovePayloadType(uint8_t pt) override { return payload_types.erase(pt) ? 0 : -1; }
  bool SetMinimumDelay(int ms) override {
    if (ms < 0 || ms > kMaxDelayMs) return false;
    minimum_delay = ms;
    return true;
  }
  bool SetMaximumDelay(int ms) override { return ms >= 0 && ms <= kMaxDelayMs; }
  bool SetAudioRouting(int) override { return true; }
  bool SetExternalJitterInfo(int, bool) override { return true; }
  int LeastRequiredDelayMs() const override { return 0; }
  int SetTargetDelay() override { return -2; }
  int TargetDelay() override { return -2; }
  int CurrentDelay() override { return -2; }
  void SetPlayoutMode(NetJitterPlayoutMode m) override { mode = m; }
  NetJitterPlayoutMode PlayoutMode() const override { return mode; }
  int NetworkStatistics(NetJitterNetworkStatistics* s) override {
    *s = NetJitterNetworkStatistics();
    s->packet_loss_rate = 77;
    return 0;
  }
  void WaitingTimes(std::vector<int>* w) override { *w = waiting_times; }
  void GetRtcpStatistics(RtcpStatistics*) override {}
  void GetRtcpStatisticsNoReset(RtcpStatistics*) override {}
  void EnableVad() override {}
  void DisableVad() override {}
  bool GetPlayoutTimestamp(uint32_t* ts) override {
    if (!has_playout) return false;
    *ts = playout;
    return true;
  }
  int SetTargetNumberOfChannels() override { return -2; }
  int SetTargetSampleRate() override { return -2; }
  int LastError() override { return 0; }
  int LastDecoderError() override { return 0; }
  // Counts only: inserts and buffered_packets stay as they are, so a total taken over a test
  // includes packets put in before a flush.
  void FlushBuffers() override { ++flushes; }
  void PacketBufferStatistics(int* n, int* max) const override {
    *n = buffered_packets;
    *max = 300;
  }
  int DecodedRtpInfo(int* seq, uint32_t* ts) const override {
    if (!has_decoded) return -1;
    *seq = decoded_seq;
    *ts = decoded_ts;
    return 0;
  }
  int EnableRecap() override { return 0; }
  int DisableRecap() override { return 0; }
  int StartRecap() override { return 1; }
  int StopRecap() override { return 1; }
  int PullRecapArray(uint8_t*) override { return -1; }
  int GetNetJitterSimpleStatus(int* a, int* b, int* c, int* d) override {
    *a = 7;
    *b = 300;
    *c = 320;
    *d = 3;
    return 0;
  }
  int MaxMinTSInNetJitter(uint32_t* h, uint32_t* l) override {
    *h = *l = 0;
    return 0;
  }
  int GetMaxMinSeqNumber(uint32_t*, uint32_t*) override { return 0; }
  int GetMaxDelayInJitter(uint32_t*) override { return 0; }
  bool SetOriginalPackSize(int, int, int) override { return true; }
  int SetDtxMode(DtxModes) override { return 0; }

  std::vector<Insert> inserts;
  std::map<uint8_t, NetJitterDecoder> payload_types;
  int rate = 16000;
  int num_channels = 1;
  NetJitterOutputType output_type = kOutputNormal;
  int get_audio_calls = 0;
  int flushes = 0;
  int minimum_delay = 0;
  int buffered_packets = 0;
  bool has_playout = false;
  uint32_t playout = 0;
  bool has_decoded = false;
  int decoded_seq = 0;
  uint32_t decoded_ts = 0;
  std::vector<int> waiting_times;
  NetJitterPlayoutMode mode = kPlayoutOn;
};

class ReceiveSideTest : public ::testing::Test {
 protected:
  // The clock starts at 1000000 microseconds, that is one second. The context is put into config_
  // before SetUp makes a module, because the module is given parameters_ only by way of config_.
  ReceiveSideTest() : clock_(1000000), context_(&parameters_) { config_.SetContext(&context_); }
  void SetUp() override { Make(&acm_, &jitter_); }

  // Builds a module around a new scripted buffer. A second call gives a second module on the same
  // config_ and clock_, hence the same parameters_, which the speaker mute test needs. The 3 is
  // the module's id and comes back as stream_id_ in OutputRates. The raw pointer handed back is
  // for inspection; the fixture never deletes it.
  void Make(std::unique_ptr<AudioCodingModuleImpl>* acm, ScriptedJitter** jitter) {
    *jitter = new ScriptedJitter;
    acm->reset(new AudioCodingModuleImpl(&config_, 3, &clock_, *jitter));
    // Initialising the receiver flushes once; count from here.
    EXPECT_EQ((*jitter)->flushes, 1);
    (*jitter)->flushes = 0;
  }
  void Register(const char* name, int rate, int channels) {
    CodecInst codec;
    ASSERT_EQ(AudioCodingModule::Codec(name, &codec, rate, channels, -1), 0) << name;
    ASSERT_EQ(acm_->RegisterReceiveCodec(codec), 0) << name;
  }
  int Incoming(uint8_t pt, uint16_t seq, uint32_t ts, int length = 40) {
    // At least one byte, so that data() is a usable pointer even for length 0; the module is still
    // told the real length.
    std::vector<uint8_t> payload(std::max(length, 1), 0x11);
    return acm_->IncomingPayload(payload.data(), length, pt, ts, seq);
  }
  int AudioInserts() const {
    int n = 0;
    for (const auto& i : jitter_->inserts) n += !i.sync;
    return n;
  }

  // Declared in order of dependence: context_ points to parameters_, config_ to context_, and the
  // module is given the clock and config_. Members are destroyed in reverse, so acm_ goes before
  // the things it was given.
  SimulatedClock clock_;
  tavix::media::MediaEngineParameterCollection parameters_;
  tavix::media::MediaEngineContext context_;
  Config config_;
  std::unique_ptr<AudioCodingModuleImpl> acm_;
  ScriptedJitter* jitter_ = nullptr;
  AudioFrame frame_;
};

TEST_F(ReceiveSideTest, MasterCodecsAreRegisteredAtConstruction) {
  // RED and the three comfort-noise rows, with their default payload types.
  EXPECT_EQ(jitter_->payload_types.size(), 4u);
  EXPECT_EQ(jitter_->payload_types.count(127), 1u);
  EXPECT_EQ(jitter_->payload_types.count(13), 1u);
  EXPECT_EQ(jitter_->payload_types.count(98), 1u);
  EXPECT_EQ(jitter_->payload_types.count(99), 1u);
  EXPECT_EQ(acm_->receiver()->RedPayloadType(), 127);
}

TEST_F(ReceiveSideTest, UnregisteredPayloadTypeNeverReachesTheJitterBuffer) {
  EXPECT_EQ(Incoming(120, 1, 320), -1);
  EXPECT_TRUE(jitter_->inserts.empty());
  Register("OPUS", 16000, 1);
  EXPECT_EQ(Incoming(120, 1, 320), 0);
  EXPECT_EQ(jitter_->inserts.size(), 1u);
}

TEST_F(ReceiveSideTest, ComfortNoiseAfterAStereoCodecIsDropped) {
  CodecInst codec;
  ASSERT_EQ(AudioCodingModule::Codec("OPUS", &codec, 16000, 2, -1), 0);
  ASSERT_EQ(acm_->RegisterReceiveCodec(codec), 0);
  EXPECT_EQ(jitter_->payload_types[120], kDecoderOpus_2ch);
  ASSERT_EQ(Incoming(120, 1, 320), 0);
  // The return value is 0 although the packet is dropped, so the caller sees no error; only the
  // unchanged count of inserts shows it.
  EXPECT_EQ(Incoming(98, 2, 640, 1), 0);
  EXPECT_EQ(jitter_->inserts.size(), 1u);
  // After a mono codec it goes in.
  Register("L16", 16000, 1);
  ASSERT_EQ(Incoming(108, 3, 960), 0);
  EXPECT_EQ(Incoming(98, 4, 1280, 1), 0);
  EXPECT_EQ(jitter_->inserts.size(), 3u);
}

// A block is 10 ms, so samples is a hundredth of the output rate: 44100 Hz gives 441. With desired
// at -1 the decoded rate is kept, except that the extension turns 8000 into 16000, and so 80
// samples into 160.
TEST_F(ReceiveSideTest, OutputRates) {
  struct Case {
    int decoded;
    bool bwe;
    int desired;
    int samples;  // -1: refused
  } cases[] = {
      {16000, false, -1, 160},   {16000, false, 48000, 480}, {16000, false, 16000, 160},
      {16000, false, 44100, 441}, {8000, true, -1, 160},      {8000, true, 48000, 480},
      {8000, false, -1, 80},      {32000, false, 8000, 80},   {16000, false, 22050, -1},
      {16000, false, 0, -1},      {16000, false, 96000, -1},
  };
  for (const auto& c : cases) {
    jitter_->rate = c.decoded;
    acm_->SetBweEnable(c.bwe);
    // A first block settles the current rate.
    acm_->PlayoutData10Ms(-1, &frame_);
    const int result = acm_->PlayoutData10Ms(c.desired, &frame_);
    if (c.samples < 0) {
      EXPECT_EQ(result, -1) << c.desired;
      continue;
    }
    ASSERT_EQ(result, 0) << c.decoded << " " << c.desired;
    EXPECT_EQ(frame_.length_per_channel_, c.samples) << c.decoded << " " << c.desired;
    EXPECT_EQ(frame_.sample_rate_hz_, c.samples * 100);
    EXPECT_EQ(frame_.stream_id_, 3);
  }
}

TEST_F(ReceiveSideTest, ExtensionOutputLagsItsInputByOneBlock) {
  jitter_->rate = 8000;
  acm_->SetBweEnable(true);
  ASSERT_EQ(acm_->PlayoutData10Ms(-1, &frame_), 0);
  // The first block plays the high band over the silent block before it:
  // nothing near the ramp's level of about 1000.
  int high = 0;
  for (int i = 0; i < 160; ++i) high = std::max(high, std::abs(int(frame_.samples_[i])));
  EXPECT_LT(high, 500);
  ASSERT_EQ(acm_->PlayoutData10Ms(-1, &frame_), 0);
  // By the second call the ramp of the first block has come through, so a sample well inside the
  // block is loud again.
  EXPECT_GT(frame_.samples_[100], 500);
  EXPECT_EQ(acm_->PlayoutFrequency(), 16000);
}

TEST_F(ReceiveSideTest, StaleFramesFlushOnTheTwentyFirst) {
  Register("L16", 16000, 1);
  jitter_->has_playout = true;
  jitter_->playout = 16000 * 20;  // 20 s into the stream
  acm_->PlayoutData10Ms(-1, &frame_);
  const uint32_t stale = jitter_->playout - 11 * 16000;  // 11 s behind
  // Twenty stale frames in a row, numbered 0 to 19, are tolerated; number 20 is the twenty-first.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Incoming(108, uint16_t(i), stale), 0);
  EXPECT_EQ(jitter_->flushes, 0);
  ASSERT_EQ(Incoming(108, 20, stale), 0);
  EXPECT_EQ(jitter_->flushes, 1);
  // Every further stale frame flushes again until a fresh one arrives.
  Incoming(108, 21, stale);
  EXPECT_EQ(jitter_->flushes, 2);
  Incoming(108, 22, jitter_->playout + 320);
  // The fresh frame just before set the count back to zero, so twenty more stale frames stay below
  // the limit. With the two single frames that follow, the inserts add up to 20 + 1 + 1 + 1 + 20 +
  // 1 + 1 = 45.
  for (int i = 0; i < 20; ++i) Incoming(108, uint16_t(30 + i), stale);
  EXPECT_EQ(jitter_->flushes, 2);
  // A fresh frame in between restarts the count.
  Incoming(108, 60, jitter_->playout);
  Incoming(108, 61, stale);
  EXPECT_EQ(jitter_->flushes, 2);
  // Stale frames are still inserted.
  EXPECT_EQ(AudioInserts(), 45);
  // Slightly behind is not stale (2 s behind a frame from after the first second).
  for (int i = 0; i < 30; ++i) Incoming(108, uint16_t(70 + i), jitter_->playout - 3 * 16000);
  EXPECT_EQ(jitter_->flushes, 2);
}

TEST_F(ReceiveSideTest, MinimumDelayBounds) {
  EXPECT_EQ(acm_->SetMinimumPlayoutDelay(10001), -1);
  EXPECT_EQ(acm_->SetMinimumPlayoutDelay(-1), -1);
  // 10000 passes the module's check; the jitter buffer holds at most 9999.
  EXPECT_EQ(acm_->SetMinimumPlayoutDelay(10000), -1);
  EXPECT_EQ(acm_->SetMinimumPlayoutDelay(9999), 0);
  EXPECT_EQ(jitter_->minimum_delay, 9999);
  EXPECT_EQ(acm_->SetMaximumPlayoutDelay(10001), -1);
}

TEST_F(ReceiveSideTest, NackSizesAndLists) {
  // Both refused calls must leave NACK off, as the empty list after them shows.
  EXPECT_EQ(acm_->EnableNack(0), -1);
  EXPECT_EQ(acm_->EnableNack(501), -1);
  EXPECT_TRUE(acm_->GetNackList(0).empty());
  Register("L16", 16000, 1);
  ASSERT_EQ(acm_->EnableNack(100), 0);
  // Packets are 320 ticks apart, 20 ms at 16000 Hz. The gap holds 12, 13 and 14, yet 14 isn't
  // asked for: with 16 as the newest packet it may still arrive out of order.
  for (uint16_t seq : {10, 11, 15, 16}) Incoming(108, seq, seq * 320u);
  EXPECT_EQ(acm_->GetNackList(0), (std::vector<uint16_t>{12, 13}));
  EXPECT_TRUE(acm_->GetNackList(-1).empty());
  // Nothing extracted yet (-1): the list stays as it is.
  acm_->PlayoutData10Ms(-1, &frame_);
  EXPECT_EQ(acm_->GetNackList(0), (std::vector<uint16_t>{12, 13}));
  // The decoded packet's own sequence number drops what precedes it.
  jitter_->has_decoded = true;
  jitter_->decoded_seq = 12;
  jitter_->decoded_ts = 12 * 320;
  acm_->PlayoutData10Ms(-1, &frame_);
  // 12 has been decoded itself, so it goes too, and 13 is what remains.
  EXPECT_EQ(acm_->GetNackList(0), (std::vector<uint16_t>{13}));
  acm_->DisableNack();
  EXPECT_TRUE(acm_->GetNackList(0).empty());
}

TEST_F(ReceiveSideTest, NowInTimestampDoesNotJumpAtTheMillisecondMask) {
  // Two milliseconds below the mask 0x3FFFFFF, so the third of the five steps below goes past it.
  // Plain masking of the time would make the timestamp fall back to near zero there.
  SimulatedClock clock(int64_t(0x3FFFFFF - 2) * 1000);
  AcmReceiver receiver(NetJitter::Config(), &clock, new ScriptedJitter);
  uint32_t previous = receiver.NowInTimestamp(16000);
  for (int i = 0; i < 5; ++i) {
    clock.AdvanceTimeMilliseconds(1);
    const uint32_t now = receiver.NowInTimestamp(16000);
    // At 16000 Hz a millisecond is 16 ticks. The unsigned difference would also stay right if the
    // timestamp itself wrapped.
    EXPECT_EQ(now - previous, 16u) << i;
    previous = now;
  }
  // 48 kHz over days wraps modulo 2^32 rather than saturating.
  SimulatedClock late(int64_t(100000000) * 1000);
  AcmReceiver receiver2(NetJitter::Config(), &late, new ScriptedJitter);
  // 100000000 ms times 48 is 4800000000, which is over 2^32 by 505032704; that remainder is the
  // expected value.
  EXPECT_EQ(receiver2.NowInTimestamp(48000), uint32_t(uint64_t(100000000) * 48));
}

TEST_F(ReceiveSideTest, EmptyRedPayloadIsNotRead) {
  // RED registered at 127: an empty payload has no block header to read.
  EXPECT_EQ(acm_->IncomingPacket(nullptr, 0, TavixRtcRTPHeader()), -1);
  TavixRtcRTPHeader header;
  header.header.payloadType = 127;
  // Reading a block header through this null pointer would crash. The call succeeds, and the empty
  // packet is still handed on, which makes the one insert counted below.
  EXPECT_EQ(acm_->IncomingPacket(nullptr, 0, header), 0);
  EXPECT_EQ(jitter_->inserts.size(), 1u);
}

TEST_F(ReceiveSideTest, RedMapsToItsFirstBlocksCodec) {
  Register("L16", 16000, 1);
  // Laid out as RFC 2198 headers: the top bit says another block follows, the low seven bits are
  // the payload type. The first block's header takes four bytes, with timestamp offset and length
  // both 0, and the last 108 is the one-byte header of the primary block. No audio follows.
  const uint8_t red[5] = {0x80 | 108, 0, 0, 0, 108};
  TavixRtcRTPHeader header;
  header.header.payloadType = 127;
  ASSERT_EQ(acm_->IncomingPacket(red, 5, header), 0);
  // The codec is found only if the top bit is masked off: 0x80 | 108 is 236, which is no
  // registered type.
  EXPECT_EQ(acm_->receiver()->last_audio_codec_id(), 1);
  const uint8_t unknown[5] = {0x80 | 50, 0, 0, 0, 50};
  EXPECT_EQ(acm_->IncomingPacket(unknown, 5, header), -1);
}

TEST_F(ReceiveSideTest, SpeakerMuteFlushesEveryReceiverOncePerSetting) {
  std::unique_ptr<AudioCodingModuleImpl> second;
  ScriptedJitter* second_jitter = nullptr;
  Make(&second, &second_jitter);
  acm_->PlayoutData10Ms(-1, &frame_);
  second->PlayoutData10Ms(-1, &frame_);
  EXPECT_EQ(jitter_->flushes + second_jitter->flushes, 0);
  ASSERT_TRUE(parameters_.SetValue("che.audio.mute.speakerphone", true));
  // The value stays true through all three rounds, so a receiver can't act on the value alone; it
  // has to know which setting it has already handled. Nor may the first receiver clear the value,
  // or the second would miss it.
  for (int i = 0; i < 3; ++i) {
    acm_->PlayoutData10Ms(-1, &frame_);
    second->PlayoutData10Ms(-1, &frame_);
  }
  EXPECT_EQ(jitter_->flushes, 1);
  EXPECT_EQ(second_jitter->flushes, 1);
  bool still = false;
  ASSERT_TRUE(parameters_.GetBool("che.audio.mute.speakerphone", &still));
  EXPECT_TRUE(still);  // nothing written back
  // Setting false flushes nobody; setting true again flushes everyone once.
  parameters_.SetValue("che.audio.mute.speakerphone", false);
  acm_->PlayoutData10Ms(-1, &frame_);
  second->PlayoutData10Ms(-1, &frame_);
  EXPECT_EQ(jitter_->flushes + second_jitter->flushes, 2);
  parameters_.SetValue("che.audio.mute.speakerphone", true);
  acm_->PlayoutData10Ms(-1, &frame_);
  second->PlayoutData10Ms(-1, &frame_);
  EXPECT_EQ(jitter_->flushes, 2);
  EXPECT_EQ(second_jitter->flushes, 2);
  // The three writes are those of this test: true, false, true. A higher count would mean that a
  // module had written to the shared parameters.
  EXPECT_EQ(parameters_.WriteCount("che.audio.mute.speakerphone"), 3u);
}

TEST_F(ReceiveSideTest, SpeechTypesAndVoiceStates) {
  // vad_on and voice_on hold for the first loop, where voice detection is in its initial state;
  // vad_off holds after DisableVad, where the voice state is unknown for every row.
  struct Case {
    NetJitterOutputType type;
    AudioFrame::SpeechType vad_on;
    AudioFrame::VADActivity voice_on;
    AudioFrame::SpeechType vad_off;
  } cases[] = {
      {kOutputNormal, AudioFrame::kSpeechNormal, AudioFrame::kVoiceActive,
       AudioFrame::kSpeechNormal},
      {kOutputPLC, AudioFrame::kSpeechConcealed, AudioFrame::kVoiceActive,
       AudioFrame::kSpeechConcealed},
      {kOutputCNG, AudioFrame::kSpeechComfortNoise, AudioFrame::kVoicePassive,
       AudioFrame::kSpeechComfortNoise},
      {kOutputPLCtoCNG, AudioFrame::kSpeechConcealedToNoise, AudioFrame::kVoicePassive,
       AudioFrame::kSpeechConcealedToNoise},
      {kOutputVADPassive, AudioFrame::kSpeechNormal, AudioFrame::kVoicePassive,
       AudioFrame::kSpeechNormal},
  };
  for (const auto& c : cases) {
    // Concealment keeps the voice state of the block before (active here).
    jitter_->output_type = kOutputNormal;
    acm_->PlayoutData10Ms(-1, &frame_);
    jitter_->output_type = c.type;
    acm_->PlayoutData10Ms(-1, &frame_);
    EXPECT_EQ(frame_.speech_kind_, c.vad_on) << c.type;
    EXPECT_EQ(frame_.voice_state_, c.voice_on) << c.type;
  }
  acm_->receiver()->DisableVad();
  for (const auto& c : cases) {
    jitter_->output_type = c.type;
    acm_->PlayoutData10Ms(-1, &frame_);
    EXPECT_EQ(frame_.speech_kind_, c.vad_off) << c.type;
    EXPECT_EQ(frame_.voice_state_, AudioFrame::kVoiceUnknown) << c.type;
  }
  AudioDecodingCallStats stats;
  acm_->GetDecodingCallStatistics(&stats);
  EXPECT_EQ(stats.calls_to_netjitter, 15);
  // Five leading normal blocks, then kOutputNormal and kOutputVADPassive once in each loop; a
  // passive block counts as normal.
  EXPECT_EQ(stats.decoded_normal, 5 + 2 + 2);
  EXPECT_EQ(stats.decoded_plc, 2);
  EXPECT_EQ(stats.decoded_cng, 2);
  EXPECT_EQ(stats.decoded_plc_cng, 2);
}

TEST_F(ReceiveSideTest, WaitingTimeFigures) {
  // An even number of times takes the mean of the middle two: 1, 3, 5, 10 gives (3 + 5) / 2 = 4.
  // The mean is cut to a whole number, 19 / 4 = 4. No times at all gives -1 in each figure, so
  // that it can't be taken for a wait of 0 ms.
  struct Case {
    std::vector<int> times;
    int median, min, max, mean;
  } cases[] = {{{}, -1, -1, -1, -1},
               {{5, 1, 3, 10}, 4, 1, 10, 4},
               {{7}, 7, 7, 7, 7},
               {{9, 2, 4}, 4, 2, 9, 5}};
  for (const auto& c : cases) {
    jitter_->waiting_times = c.times;
    ACMNetworkStatistics stats;
    ASSERT_EQ(acm_->NetworkStatistics(&stats), 0);
    EXPECT_EQ(stats.medianWaitingTimeMs, c.median);
    EXPECT_EQ(stats.minWaitingTimeMs, c.min);
    EXPECT_EQ(stats.maxWaitingTimeMs, c.max);
    EXPECT_EQ(stats.meanWaitingTimeMs, c.mean);
    EXPECT_EQ(stats.currentPacketLossRate, 77);
  }
}

TEST_F(ReceiveSideTest, InitialDelayPlaysSilenceThenSyncPacketsFillAJump) {
  Register("L16", 16000, 1);
  ASSERT_EQ(acm_->SetInitialPlayoutDelay(200), 0);
  EXPECT_EQ(jitter_->minimum_delay, 200);
  Incoming(108, 100, 100 * 320);
  ASSERT_EQ(acm_->PlayoutData10Ms(-1, &frame_), 0);
  EXPECT_EQ(frame_.speech_kind_, AudioFrame::kSpeechComfortNoise);
  EXPECT_EQ(frame_.samples_[0], 0);
  EXPECT_EQ(jitter_->get_audio_calls, 0);
  // While a packet is buffered the delay cannot change.
  EXPECT_EQ(acm_->SetInitialPlayoutDelay(300), -1);
  Incoming(108, 101, 101 * 320);
  Incoming(108, 106, 106 * 320);
  // 101 -> 106 leaves 102..105 missing: sync packets for 103 and 104.
  std::vector<uint16_t> sync;
  // Sync packets carry the sequence numbers they fill in. 102 and 105, at the edges of the gap,
  // get none.
  for (const auto& i : jitter_->inserts) {
    if (i.sync) sync.push_back(i.header.sequenceNumber);
  }
  EXPECT_EQ(sync, (std::vector<uint16_t>{103, 104}));
  // Packets 100 to 106 span 6 * 320 = 1920 ticks, 120 ms, too little for the delay of 200 ms.
  // Going on to 119 makes it 19 * 320 = 6080 ticks, 380 ms, so the next pull reaches the jitter
  // buffer.
  for (uint16_t s = 107; s < 120; ++s) Incoming(108, s, s * 320u);
  ASSERT_EQ(acm_->PlayoutData10Ms(-1, &frame_), 0);
  EXPECT_EQ(jitter_->get_audio_calls, 1);
  AudioDecodingCallStats stats;
  acm_->GetDecodingCallStatistics(&stats);
  EXPECT_EQ(stats.calls_to_silence_generator, 1);
  // A full jitter buffer ends the silence at once.
  ASSERT_EQ(acm_->SetInitialPlayoutDelay(0), 0);
  ASSERT_EQ(acm_->SetInitialPlayoutDelay(1000), 0);
  // 280 of the 300 packets that the buffer reports as its maximum. No packet has come since the
  // new delay of 1000 ms was set, so only the fill level can end the silence.
  jitter_->buffered_packets = 280;
  ASSERT_EQ(acm_->PlayoutData10Ms(-1, &frame_), 0);
  EXPECT_EQ(jitter_->get_audio_calls, 2);
  EXPECT_EQ(acm_->SetInitialPlayoutDelay(10001), -1);
}

TEST_F(ReceiveSideTest, CodecTableKeepsOneEntryPerCodec) {
  Register("L16", 16000, 1);
  const size_t before = jitter_->payload_types.size();
  Register("L16", 16000, 1);  // same payload type and channels: nothing
  EXPECT_EQ(jitter_->payload_types.size(), before);
  CodecInst codec;
  ASSERT_EQ(AudioCodingModule::Codec("L16", &codec, 16000, 1, -1), 0);
  // The same codec under a new type moves: the old entry at 108 is removed, not kept beside the
  // new one.
  codec.pltype = 100;
  ASSERT_EQ(acm_->RegisterReceiveCodec(codec), 0);
  EXPECT_EQ(jitter_->payload_types.count(108), 0u);
  EXPECT_EQ(jitter_->payload_types.count(100), 1u);
  codec.pltype = 128;
  EXPECT_EQ(acm_->RegisterReceiveCodec(codec), -1);
  // Back to a valid type, so that the channel count is the only reason left for the refusal.
  codec.pltype = 100;
  codec.channels = 3;
  EXPECT_EQ(acm_->RegisterReceiveCodec(codec), -1);
  ASSERT_EQ(Incoming(100, 1, 320), 0);
  CodecInst last;
  ASSERT_EQ(acm_->ReceiveCodec(&last), 0);
  EXPECT_EQ(last.pltype, 100);
  EXPECT_EQ(acm_->ReceiveFrequency(), 16000);
  EXPECT_EQ(acm_->UnregisterReceiveCodec(100), 0);
  EXPECT_EQ(acm_->ReceiveCodec(&last), -1);
  EXPECT_EQ(acm_->UnregisterReceiveCodec(100), 0);  // none: nothing to do
}

TEST_F(ReceiveSideTest, PlayoutModesMapBothWays) {
  const AudioPlayoutMode modes[] = {voice, fax, streaming, off};
  const NetJitterPlayoutMode expected[] = {kPlayoutOn, kPlayoutFax, kPlayoutStreaming, kPlayoutOff};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(acm_->SetPlayoutMode(modes[i]), 0);
    EXPECT_EQ(jitter_->mode, expected[i]);
    EXPECT_EQ(acm_->PlayoutMode(), modes[i]);
  }
}

}  // namespace
}  // namespace acm2
}  // namespace TavixRTC
