/*
 * Drives the output mixer as a call does: encoded packets enter through PushPayload per user, and
 * PullMixedData hands the device 10 ms of mixed audio at a time. In the loops that stream speech,
 * one 20 ms packet is followed by two pulls, its sequence number grows by one and its timestamp by
 * the samples it holds. Settings, player counts and report callbacks are observed from outside.
 * Create hands the mixer out through a reference and Destroy sets that pointer back to null. Tests
 * that need speech files skip when these cannot be found or read.
 */
#include "voice_engine/mixing/output_mixer.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/audio_frame/audio_frame_operations.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace {

constexpr int kOpusType = 120;  // "OPUS" at 16 kHz

// 20 ms Opus packets of a 16 kHz mono voice.
std::vector<std::vector<uint8_t>> OpusPackets(const std::vector<int16_t>& voice, int count) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < count; i++) {
    std::vector<uint8_t> p(400);
    // The start offset wraps at size - 320, so 320 samples can be read from each start. The voice
    // must hold more than 320 samples, or the modulus would be zero or wrap around.
    const int n = opus_encode(enc, voice.data() + static_cast<size_t>(i) * 320 % (voice.size() - 320), 320,
                              p.data(), 400);
    // A negative n is an Opus error code; it is turned into an empty packet rather than a huge
    // size.
    p.resize(static_cast<size_t>(std::max(n, 0)));
    packets.push_back(p);
  }
  opus_encoder_destroy(enc);
  return packets;
}

TEST(OutputMixerTest, ThreeOpusUsersAreTheConferenceMixResampled) {
  const char* names[] = {"en_male_16k.wav", "en_female_16k.wav", "de_male_16k.wav"};
  std::vector<std::vector<std::vector<uint8_t>>> packets;
  for (const char* name : names) {
    kolvane::test::Wav wav;
    const std::string path = kolvane::test::SpeechFile(name);
    if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
    packets.push_back(OpusPackets(wav.samples, 150));
  }
  OutputMixer* mixer = nullptr;
  // Each packet arrives as the stream's own clock says it would, 20 ms apart:
  // the players' door refuses a stream that runs ahead of the time since.
  SimulatedClock clock(1000000);
  ASSERT_EQ(OutputMixer::Create(mixer, 1, nullptr, &clock), 0);
  // The same steps by hand: a coding module per user, the conference mixer
  // and the output resampler.
  std::vector<std::unique_ptr<AudioCodingModule>> acms;
  // The users are 10, 11 and 12, the same numbers given below to PushPayload and
  // UpdateParticipantList, so both paths mix the same participants.
  for (int u = 0; u < 3; u++) {
    acms.emplace_back(AudioCodingModule::Create(nullptr, 10 + u));
    acms.back()->InitializeReceiver();
    CodecInst codec;
    ASSERT_EQ(AudioCodingModule::Codec("OPUS", &codec, 16000, 1, -1), 0);
    ASSERT_EQ(acms.back()->RegisterReceiveCodec(codec), 0);
  }
  std::unique_ptr<AudioConferenceMixer> reference(AudioConferenceMixer::Create(nullptr, 2));
  // Kept for the whole run because the resampler carries filter state from one block to the next;
  // a new one per block would alter the start of each block.
  PushResampler resampler;
  const uint8_t noise[3] = {1, 40, 90};
  int worst = 0, compared = 0;
  std::vector<int16_t> device(960);
  for (int p = 0; p < 150; p++) {
    for (int u = 0; u < 3; u++) {
      const std::vector<uint8_t>& pkt = packets[static_cast<size_t>(u)][static_cast<size_t>(p)];
      ASSERT_GE(mixer->PushPayload(static_cast<uint32_t>(10 + u), pkt.data(), static_cast<uint16_t>(pkt.size()),
                                   kOpusType, static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), noise[u]),
                0);
      ASSERT_GE(acms[static_cast<size_t>(u)]->IncomingPayload(pkt.data(), static_cast<int32_t>(pkt.size()), kOpusType,
                                                              static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p)),
                0);
    }
    // Two 10 ms pulls use up one 20 ms packet. The clock moves 10 ms for each, so after both it
    // stands where the next packet is due.
    for (int half = 0; half < 2; half++) {
      uint32_t out = 0;
      clock.AdvanceTimeMilliseconds(10);
      ASSERT_EQ(mixer->PullMixedData(480, 4, 2, 48000, device.data(), out), 0);
      EXPECT_EQ(out, 480u);
      for (int u = 0; u < 3; u++) {
        AudioFrame f;
        acms[static_cast<size_t>(u)]->PlayoutData10Ms(16000, &f);
        // The noise byte becomes a level of exp((n - 1) / 93.8): 1 gives 1.0, 40 about 1.52 and 90
        // about 2.58. The reference mixer needs this value on the frame, while the mixer under
        // test gets the raw byte through PushPayload.
        f.noise_level_ = std::exp((noise[u] - 1.0f) / 93.8f);
        reference->UpdateParticipantList(10 + u, f);
      }
      reference->Process();
      AudioFrame mix;
      reference->ReturnCurrentMixedFrame(mix);
      AudioFrame up;
      const int n = Simple_Resampler::ProcessResample(mix.samples_, mix.length_per_channel_, 1, 16000, up.samples_, 0,
                                                      1, 48000, resampler);
      ASSERT_EQ(n, 480);
      for (int i = 0; i < 480; i++) {
        // The device buffer is interleaved stereo, and the mono mix must appear in both of its
        // channels.
        worst = std::max(worst, std::abs(device[2 * static_cast<size_t>(i)] - up.samples_[i]));
        worst = std::max(worst, std::abs(device[2 * static_cast<size_t>(i) + 1] - up.samples_[i]));
        compared++;
      }
    }
  }
  EXPECT_EQ(mixer->mixing_rate(), 16000);
  EXPECT_LE(worst, 1);
  // 150 packets * 2 pulls * 480 samples. The count proves that the small worst difference does not
  // come from comparing nothing.
  EXPECT_EQ(compared, 300 * 480);
  OutputMixer::Destroy(mixer);
  EXPECT_EQ(mixer, nullptr);
}

TEST(OutputMixerTest, PlayersExpireAfter15000Ms) {
  SimulatedClock clock(1000000);
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr, &clock);
  // Four arbitrary bytes sent as type 9, G.722, are enough to create a player; the sound they
  // decode to does not matter here.
  const uint8_t g722[] = {1, 2, 3, 4};
  EXPECT_GE(mixer->PushPayload(5, g722, 4, 9, 0, 0, 0), 0);
  std::vector<int16_t> device(320);
  uint32_t out = 0;
  // The limit is exclusive: at exactly 15000 ms without a packet the player remains, and one
  // millisecond later it is gone after the pull.
  clock.AdvanceTimeMilliseconds(15000);
  mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
  EXPECT_EQ(mixer->player_count(), 1u);
  clock.AdvanceTimeMilliseconds(1);
  mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
  EXPECT_EQ(mixer->player_count(), 0u);
  OutputMixer::Destroy(mixer);
}

// Jitter-buffer settings: every player and the defaults for new ones, or one
// user's player; an unknown user is refused where the answer is the player's.
TEST(OutputMixerTest, JitterBufferSettingsReachEveryPlayerOrOne) {
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr);
  const uint8_t g722[] = {1, 2, 3, 4};
  ASSERT_GE(mixer->PushPayload(5, g722, 4, 9, 0, 0, 0), 0);
  EXPECT_EQ(mixer->dtx_mode(5), 0);
  // Without a user argument the mode reaches the existing player 5 and also becomes the default
  // that player 6 starts with.
  EXPECT_EQ(mixer->SetDtxMode(2), 0);
  EXPECT_EQ(mixer->dtx_mode(5), 2);
  ASSERT_GE(mixer->PushPayload(6, g722, 4, 9, 0, 0, 0), 0);
  EXPECT_EQ(mixer->dtx_mode(6), 2);  // the default for new players
  EXPECT_EQ(mixer->dtx_mode(7), -1);
  EXPECT_EQ(mixer->SetMaximumPlayoutDelay(5u, 400), 0);
  EXPECT_EQ(mixer->SetMaximumPlayoutDelay(7u, 400), -1);
  // User 0 is accepted although no player has that number, unlike user 7 above.
  EXPECT_EQ(mixer->SetMaximumPlayoutDelay(0u, 400), 0);
  EXPECT_EQ(mixer->SetMinimumPlayoutDelay(7u, 40), -1);
  EXPECT_EQ(mixer->SetInitialPlayoutDelay(7u, 100), -1);
  EXPECT_EQ(mixer->SetExternalJitterInfo(7u, 10, true), -1);
  // This setter answers 0 even for the unknown user 7 and for a size of 0, where the delay setters
  // refuse an unknown user.
  EXPECT_EQ(mixer->SetOriginalPackSize(7u, 320, 1, 0), 0);
  EXPECT_EQ(mixer->SetOriginalPackSize(5u, 0, 1, 0), 0);
  EXPECT_EQ(mixer->StartRecapPlaying(), 0);
  EXPECT_EQ(mixer->StopRecapPlaying(), 0);
  EXPECT_EQ(mixer->SetBweEnable(true), 0);
  OutputMixer::Destroy(mixer);
}

TEST(OutputMixerTest, PayloadTypesAndMixingRate) {
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr);
  std::vector<int16_t> device(960);
  uint32_t out = 0;
  // A type no codec has: refused, the player stays, no codec: 32000.
  const uint8_t junk[] = {0, 0, 0, 0};
  EXPECT_EQ(mixer->PushPayload(1, junk, 4, 60, 0, 0, 0), -1);
  mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
  EXPECT_EQ(mixer->mixing_rate(), 32000);
  // Redundancy with no byte to name its codec is refused before reading it.
  EXPECT_EQ(mixer->PushPayload(2, nullptr, 0, 127, 0, 0, 0), -1);
  EXPECT_EQ(mixer->PushPayload(2, junk, 0, 127, 0, 0, 0), -1);
  // 0x80|9 behind type 127 selects the codec of type 9 (G.722 at 16 kHz).
  const uint8_t red[] = {0x80 | 9, 0, 0, 0, 9, 1, 2, 3, 4, 5};
  mixer->PushPayload(3, red, sizeof(red), 127, 0, 0, 0);
  mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
  // User 1's player is still there without a codec, yet it does not hold the rate at 32000 once
  // another player has one.
  EXPECT_EQ(mixer->mixing_rate(), 16000);
  OutputMixer::Destroy(mixer);
}

TEST(OutputMixerTest, DeviceBuffersSmallerThanTheMix) {
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr);
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_48k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  CodecInst fb;
  // The payload type for 48 kHz Opus is taken from the codec table, so the test does not depend on
  // its number.
  ASSERT_EQ(AudioCodingModule::Codec("OPUSFB", &fb, 48000, 1, -1), 0);
  // 960 samples are 20 ms at 48 kHz. The 20 packets hold 400 ms, while the four pulls below ask
  // for at most 10 ms each.
  for (int p = 0; p < 20; p++) {
    std::vector<uint8_t> pkt(1000);
    const int n = opus_encode(enc, wav.samples.data() + 960 * p, 960, pkt.data(), 1000);
    ASSERT_GE(mixer->PushPayload(7, pkt.data(), static_cast<uint16_t>(n), fb.pltype,
                                 static_cast<uint32_t>(960 * p), static_cast<uint16_t>(p), 0),
              0);
  }
  opus_encoder_destroy(enc);
  // Each pull into exactly the room asked for, with guards behind it.
  struct {
    uint32_t per_channel;
    uint8_t channels;
    uint32_t rate;
  } cases[] = {{160, 1, 16000}, {100, 1, 16000}, {80, 2, 8000}, {441, 2, 44100}};
  for (const auto& c : cases) {
    // The 64 extra samples act as guards: any write past the requested room changes the 0x3333
    // pattern.
    std::vector<int16_t> device(c.per_channel * c.channels + 64, 0x3333);
    uint32_t out = 0;
    ASSERT_EQ(mixer->PullMixedData(c.per_channel, static_cast<uint8_t>(2 * c.channels), c.channels, c.rate,
                                   device.data(), out),
              0);
    // The smaller of the room and 10 ms at the device rate: with room for 100 at 16000 Hz, where
    // 10 ms would be 160, exactly 100 are reported.
    EXPECT_EQ(out, std::min(c.per_channel, c.rate / 100)) << c.per_channel << " " << c.rate;
    for (size_t i = c.per_channel * c.channels; i < device.size(); i++)
      ASSERT_EQ(device[i], 0x3333) << c.per_channel << " " << c.rate << " " << i;
  }
  OutputMixer::Destroy(mixer);
}

TEST(OutputMixerTest, NoPlayersAndGain) {
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr);
  // The buffer starts at 77, so the zeros prove that silence is really written with no players,
  // and the 161st sample proves that writing stops there.
  std::vector<int16_t> device(320, 77);
  uint32_t out = 0;
  ASSERT_EQ(mixer->PullMixedData(160, 2, 1, 16000, device.data(), out), 0);
  EXPECT_EQ(out, 160u);
  for (int i = 0; i < 160; i++) ASSERT_EQ(device[static_cast<size_t>(i)], 0);
  EXPECT_EQ(device[160], 77);
  // The multiplier is a percentage clamped to 0..400: 500 gives 4.0, -20 gives 0 and 150 gives
  // 1.5.
  mixer->SetPlayoutSignalMultiplier(500);
  EXPECT_FLOAT_EQ(mixer->playout_gain(), 4.0f);
  mixer->SetPlayoutSignalMultiplier(-20);
  EXPECT_FLOAT_EQ(mixer->playout_gain(), 0.0f);
  mixer->SetPlayoutSignalMultiplier(150);
  EXPECT_FLOAT_EQ(mixer->playout_gain(), 1.5f);
  OutputMixer::Destroy(mixer);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Packets arrive on one thread, the device pulls on another and settings,
// effects and the far-end file change on a third, as in a call.
TEST(OutputMixerConcurrencyTest, PushPullAndSettingsOnTheirOwnThreads) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  const std::vector<std::vector<uint8_t>> packets = OpusPackets(wav.samples, 100);
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr);
  // These counters keep the two audio threads in step, with two pulls to a packet. The network
  // waits while pulled < 2 * pushed - 4 and the device while pulled >= 2 * pushed + 2. Both cannot
  // hold at once, so the threads never wait on each other.
  std::atomic<int> pushed{0}, pulled{0};
  std::thread network([&] {
    for (int p = 0; p < 100; p++) {
      for (uint32_t u = 1; u <= 3; u++)
        mixer->PushPayload(u, packets[static_cast<size_t>(p)].data(),
                           static_cast<uint16_t>(packets[static_cast<size_t>(p)].size()), kOpusType,
                           static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), 10);
      pushed++;
      while (pulled.load() < 2 * pushed.load() - 4) std::this_thread::yield();
    }
  });
  std::thread render([&] {
    std::vector<int16_t> device(960);
    // The device may run two blocks ahead of the packets. Once all 100 packets are in, it stops
    // waiting and finishes its 200 pulls.
    for (int b = 0; b < 200; b++) {
      while (pulled.load() >= 2 * pushed.load() + 2 && pushed.load() < 100) std::this_thread::yield();
      uint32_t out = 0;
      mixer->PullMixedData(480, 4, 2, 48000, device.data(), out);
      pulled++;
    }
  });
  // No results are checked here; the point is that these calls overlap with pushes and pulls. The
  // binaural switch flips every 20 rounds, so both mixing paths get exercised.
  std::thread api([&] {
    for (int i = 0; i < 200; i++) {
      mixer->SetPlayoutSignalMultiplier(50 + i % 100);
      mixer->SetMaximumPlayoutDelay(i % 3 ? 0 : 400);
      mixer->PlaceSoundPosition(2, 0, static_cast<float>(i % 5) - 2, 1);
      mixer->EnableBinauralMixing(i % 40 < 20);
      mixer->PauseAllEffects();
      mixer->ResumeAllEffects();
      mixer->GetRenderFarendAudioFilePlayedMs();
      mixer->player_count();
      std::this_thread::yield();
    }
  });
  // All three threads use the mixer through the captured pointer, so they must have ended before
  // Destroy.
  network.join();
  render.join();
  api.join();
  EXPECT_EQ(pulled.load(), 200);
  EXPECT_EQ(mixer->player_count(), 3u);
  OutputMixer::Destroy(mixer);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Records on which pull each report arrives. The test raises block after a pull returns, so a
// callback made during a pull carries that pull's index, counted from 0.
class CountingSink : public ChENetJitter {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int length) override {
    recap_blocks.push_back(block);
    recap_lengths.push_back(length);
    return 0;
  }
  int GetSpeakersReport(int* speakers, int count, int) override {
    speaker_blocks.push_back(block);
    // Only the first user number is copied; with an empty list it becomes -1, so that a report
    // without speakers can be told apart.
    last_uid = count > 0 ? speakers[0] : -1;
    return 0;
  }
  int block = 0;
  std::vector<int> recap_blocks, recap_lengths, speaker_blocks;
  int last_uid = -1;
};

TEST(OutputMixerReportsTest, ReportPeriods) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  std::vector<int16_t> loud(wav.samples);
  // The product is computed as int and clamped before narrowing: 10000 * 4 becomes 32767 instead
  // of wrapping to a negative sample.
  for (auto& v : loud) v = static_cast<int16_t>(std::max(-32768, std::min(32767, v * 4)));
  const std::vector<std::vector<uint8_t>> packets = OpusPackets(loud, 200);
  // The interval is in milliseconds and the period in 10 ms blocks: 250 gives 25, while 5 would
  // divide to 0 and counts as 1.
  struct {
    int interval;
    int period;
  } cases[] = {{250, 25}, {5, 1}};
  for (const auto& c : cases) {
    OutputMixer* mixer = nullptr;
    OutputMixer::Create(mixer, 1, nullptr);
    // A new sink per case starts its block count at 0. It must outlive the mixer that holds its
    // address, which Destroy at the end of the loop body ensures.
    CountingSink sink;
    mixer->set_netjitter_statistics(&sink);
    mixer->SetVolumeReportEnable(c.interval, 3);
    mixer->SetRecapFunctionEnable(240);
    std::vector<int16_t> device(320);
    for (int p = 0; p < 200; p++) {
      const std::vector<uint8_t>& pkt = packets[static_cast<size_t>(p)];
      mixer->PushPayload(9, pkt.data(), static_cast<uint16_t>(pkt.size()), kOpusType,
                         static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), 10);
      for (int h = 0; h < 2; h++) {
        uint32_t out = 0;
        mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
        sink.block++;
      }
    }
    // The counter runs 0..period: a report on every (period + 1)th block.
    ASSERT_FALSE(sink.speaker_blocks.empty()) << c.interval;
    // For 250 ms the reports fall on blocks 25, 51, 77 and so on; for 5 ms on each odd block.
    for (int b : sink.speaker_blocks) EXPECT_EQ(b % (c.period + 1), c.period) << c.interval;
    EXPECT_EQ(sink.last_uid, 9);
    // 240 ms is a period of 24, so the same counting gives a report on each 25th block: 16 of them
    // in 400 pulls, at 24, 49 and onwards.
    ASSERT_EQ(sink.recap_blocks.size(), 400u / 25);
    for (int b : sink.recap_blocks) EXPECT_EQ(b % 25, 24);
    for (int n : sink.recap_lengths) {
      EXPECT_GE(n, 0);
      EXPECT_LE(n, 512);
    }
    // An interval of 0 turns the report off. The 60 pulls that follow cover two full rounds of 26
    // blocks, so a report still running would be noticed.
    mixer->SetVolumeReportEnable(0, 3);
    const size_t before = sink.speaker_blocks.size();
    for (int h = 0; h < 60; h++) {
      uint32_t out = 0;
      mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
    }
    EXPECT_EQ(sink.speaker_blocks.size(), before);
    OutputMixer::Destroy(mixer);
  }
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(OutputMixerBinauralTest, SixteenLoudSpeakersListFifteen) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  std::vector<int16_t> loud(wav.samples);
  for (auto& v : loud) v = static_cast<int16_t>(std::max(-32768, std::min(32767, v * 8)));
  const std::vector<std::vector<uint8_t>> packets = OpusPackets(loud, 60);
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr);
  mixer->EnableBinauralMixing(true);
  mixer->PlaceSoundPosition(3, 0, 1, 0);
  std::vector<int16_t> device(640);
  size_t most = 0;
  for (int p = 0; p < 60; p++) {
    // All 16 users send the same amplified packets, so none is left out for being quieter than the
    // others.
    for (uint32_t u = 1; u <= 16; u++) {
      const std::vector<uint8_t>& pkt = packets[static_cast<size_t>(p)];
      mixer->PushPayload(u, pkt.data(), static_cast<uint16_t>(pkt.size()), kOpusType,
                         static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), 10);
    }
    for (int h = 0; h < 2; h++) {
      uint32_t out = 0;
      mixer->PullMixedData(320, 4, 2, 32000, device.data(), out);
      EXPECT_EQ(out, 320u);
      // The list can differ from pull to pull, so its largest size is kept. It must reach 15 and
      // never 16, although 16 users are talking.
      most = std::max(most, mixer->speakers().size());
    }
  }
  EXPECT_EQ(most, 15u);
  OutputMixer::Destroy(mixer);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Stores a copy of each record instead of the pointer, so the test does not depend on how long the
// mixer keeps it.
class StatisticsSink : public ChENetJitter {
 public:
  int GetJitterStatistics(int uid, JitterStatistics* stats) override {
    records.push_back(*stats);
    uids.push_back(uid);
    return 0;
  }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t* count) override {
    by_packet++;
    // The test never supplies per-packet data, so each of these callbacks is expected to report a
    // count of 0.
    EXPECT_EQ(*count, 0);
    return 0;
  }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  int GetSpeakersReport(int*, int, int) override { return 0; }
  std::vector<JitterStatistics> records;
  std::vector<int> uids;
  int by_packet = 0;
};

TEST(OutputMixerReportsTest, JitterStatisticsEveryTwoSeconds) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_female_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  const std::vector<std::vector<uint8_t>> packets = OpusPackets(wav.samples, 200);
  OutputMixer* mixer = nullptr;
  OutputMixer::Create(mixer, 1, nullptr);
  StatisticsSink sink;
  mixer->set_netjitter_statistics(&sink);
  std::vector<int16_t> device(320);
  for (int p = 0; p < 200; p++) {
    const std::vector<uint8_t>& pkt = packets[static_cast<size_t>(p)];
    mixer->PushPayload(4, pkt.data(), static_cast<uint16_t>(pkt.size()), kOpusType,
                       static_cast<uint32_t>(p * 320), static_cast<uint16_t>(p), 10);
    for (int h = 0; h < 2; h++) {
      uint32_t out = 0;
      mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
    }
  }
  // The per-packet callback comes on each of the 200 * 2 pulls, while the summary comes once per
  // 2000 ms of pulled audio: 4000 ms give two records.
  EXPECT_EQ(sink.by_packet, 400);
  ASSERT_EQ(sink.records.size(), 2u);
  for (const auto& r : sink.records) {
    EXPECT_EQ(r.kind, 130);
    EXPECT_EQ(r.interval_ms, 2000);
    EXPECT_LE(r.loss_rate, 100);
  }
  EXPECT_EQ(sink.uids[0], 4);
  // A value no delay can have, so the comparison below shows that the call really wrote its
  // result.
  int ms = -5;
  EXPECT_EQ(mixer->GetJitterBufferDelayMs(4, ms), 0);
  // The query answers with the average from the latest summary record, and an unknown user gets
  // -1.
  EXPECT_EQ(static_cast<uint32_t>(ms), sink.records.back().average_delay_ms);
  EXPECT_EQ(mixer->GetJitterBufferDelayMs(99, ms), -1);
  OutputMixer::Destroy(mixer);
}

}  // namespace
}  // namespace TavixRTC
