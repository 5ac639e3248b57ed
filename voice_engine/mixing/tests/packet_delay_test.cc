// A player's packet delay (how far a received frame is ahead of the playout
// point, smoothed) and the mixer's per-user queries of playout timestamp,
// last received timestamp and time, and NTP time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "voice_engine/mixing/audio_player.h"
#include "voice_engine/mixing/output_mixer.h"

namespace TavixRTC {
namespace {

// Frames of |payload| at |step| timestamp units from |first|, each followed by
// two 10 ms pulls: afterwards the player has a playout timestamp.
void Feed(AudioPlayer& player, SimulatedClock& clock, int pltype, const std::vector<uint8_t>& payload,
          uint32_t first, uint32_t step, int frames) {
  AudioFrame frame;
  for (int i = 0; i < frames; i++) {
    ASSERT_GE(player.PushPayload(payload.data(), static_cast<uint16_t>(payload.size()), pltype, first + i * step,
                                 static_cast<uint16_t>(i)),
              0);
    for (int k = 0; k < 2; k++) {
      clock.AdvanceTimeMilliseconds(10);
      player.PullFrame(&frame);
    }
  }
}

TEST(PacketDelayTest, NothingWithoutAReceiveCodec) {
  SimulatedClock clock(1000000);
  AudioPlayer player(nullptr, 3, &clock);
  player.UpdatePacketDelay(123456);
  EXPECT_EQ(player.packet_delay_ms(), 0);
  EXPECT_EQ(player.average_delay_ms_x1000(), 0u);
  uint32_t ts = 0;
  EXPECT_EQ(player.PlayoutTSNir(&ts), -1);
}

// G.722's timestamps run at 8 kHz: 8 units a millisecond. The first frame's
// interval (from 0) is no packet interval; 20 ms is; 5 ms is not; frames
// behind the playout point or more than 20 s ahead leave the average alone.
TEST(PacketDelayTest, G722DelaysAndIntervalsInItsOwnClock) {
  SimulatedClock clock(1000000);
  AudioPlayer player(nullptr, 3, &clock);
  Feed(player, clock, 9, std::vector<uint8_t>(160, 0x55), 100000, 160, 6);
  uint32_t playout = 0;
  ASSERT_EQ(player.PlayoutTSNir(&playout), 0);
  player.UpdatePacketDelay(playout + 8 * 40);
  EXPECT_EQ(player.average_delay_ms_x1000(), 40000u);
  EXPECT_EQ(player.packet_delay_ms(), 0);  // 12 s since the previous timestamp 0
  EXPECT_GE(player.least_required_delay_ms(), 0);
  player.UpdatePacketDelay(playout + 8 * 60);  // 20 ms later, 60 ms ahead
  EXPECT_EQ(player.packet_delay_ms(), 20);
  EXPECT_EQ(player.average_delay_ms_x1000(), (60000u + 7u * 40000u + 500u) / 8u);
  const uint32_t average = player.average_delay_ms_x1000();
  player.UpdatePacketDelay(playout + 8 * 65);  // 5 ms: no packet interval
  EXPECT_EQ(player.packet_delay_ms(), 20);
  EXPECT_EQ(player.average_delay_ms_x1000(), (65000u + 7u * average + 500u) / 8u);
  const uint32_t kept = player.average_delay_ms_x1000();
  player.UpdatePacketDelay(playout - 8 * 10);  // behind the playout point
  player.UpdatePacketDelay(playout + 8 * 20001);
  EXPECT_EQ(player.average_delay_ms_x1000(), kept);
  EXPECT_EQ(player.packet_delay_ms(), 20);
  player.UpdatePacketDelay(playout + 8 * 20000);  // the largest delay taken
  EXPECT_EQ(player.average_delay_ms_x1000(), (20000000u + 7u * kept + 500u) / 8u);
}

// Opus runs at 16000 in the codec table: 16 units a millisecond (48 would
// make a 30 ms delay 10 ms).
TEST(PacketDelayTest, OpusDelaysInTheTablesClock) {
  CodecInst opus;
  ASSERT_EQ(AudioCodingModule::Codec("OPUS", &opus, 16000, 1, -1), 0);
  ASSERT_EQ(opus.plfreq, 16000);
  SimulatedClock clock(1000000);
  AudioPlayer player(nullptr, 4, &clock);
  // A code-0 packet with an empty 20 ms frame is a valid Opus packet.
  Feed(player, clock, opus.pltype, {0x08}, 50000, 320, 6);
  uint32_t playout = 0;
  ASSERT_EQ(player.PlayoutTSNir(&playout), 0);
  player.UpdatePacketDelay(playout + 16 * 30);
  EXPECT_EQ(player.average_delay_ms_x1000(), 30000u);
  player.UpdatePacketDelay(playout + 16 * 50);
  EXPECT_EQ(player.packet_delay_ms(), 20);
}

// Each figure of a report's interval is read at the rate of the codec that
// gave it: an interval spanning a change from a 32 kHz codec to a 16 kHz one
// read the first one's figures at the second's rate (a call whose codec
// changed reported 700-770 ms beside 400-420 heard). An interval of 32 kHz
// figures with the change in its last 100 ms reports what the one before it
// did (twice as much before).
TEST(PacketDelayTest, AReportAcrossACodecChangeReadsEachFigureAtItsOwnRate) {
  class Sink : public ChENetJitter {
   public:
    int GetJitterStatistics(int, JitterStatistics* stats) override {
      reports.push_back(stats->average_delay_ms);
      return 0;
    }
    int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
    int GetRecapStatistics(uint8_t*, int) override { return 0; }
    int GetSpeakersReport(int*, int, int) override { return 0; }
    std::vector<uint32_t> reports;
  } sink;
  CodecInst wide, super;
  ASSERT_EQ(AudioCodingModule::Codec("L16", &wide, 16000, 1, -1), 0);
  ASSERT_EQ(AudioCodingModule::Codec("L16", &super, 32000, 1, -1), 0);
  SimulatedClock clock(1000000);
  AudioPlayer player(nullptr, 6, &clock);
  player.SetJitterStatistics(&sink);
  AudioFrame frame;
  uint16_t seq = 0;
  int sent_ms = 0;
  // Six 2 s intervals: the change comes 100 ms before the third one ends,
  // and the new codec's frames go on from where the old ones stood. The
  // sender keeps 100 ms of 20 ms frames ahead of the playout (the buffer
  // brings what it holds down to its target, about 24 ms).
  for (int ms = 0; ms < 12000; ms += 10) {
    const bool after = ms >= 5900;
    const CodecInst& codec = after ? wide : super;
    while (sent_ms < ms + 100) {
      const int per_ms = codec.plfreq / 1000;
      std::vector<uint8_t> payload(static_cast<size_t>(20 * per_ms) * 2, 0);
      for (size_t i = 0; i < payload.size(); i += 2) payload[i] = static_cast<uint8_t>((i / 2) % 64);
      ASSERT_GE(player.PushPayload(payload.data(), static_cast<uint16_t>(payload.size()), codec.pltype,
                                   static_cast<uint32_t>(sent_ms * per_ms), seq++),
                0);
      sent_ms += 20;
    }
    clock.AdvanceTimeMilliseconds(10);
    frame.sample_rate_hz_ = 16000;  // the device's rate, as the mixer asks
    player.PullFrame(&frame);
  }
  ASSERT_EQ(sink.reports.size(), 6u);
  const uint32_t before = sink.reports[1], across = sink.reports[2];
  ASSERT_GT(before, 10u) << "the buffer held nothing to report";
  EXPECT_LE(across, 1.2 * before) << "the interval before the change reported " << before << " ms";
  // The new codec's stream plays on and is reported.
  EXPECT_GT(sink.reports[5], 0u);
}

TEST(PacketDelayTest, MixerQueriesPerUser) {
  SimulatedClock clock(1000000);
  OutputMixer* mixer = nullptr;
  ASSERT_EQ(OutputMixer::Create(mixer, 1, nullptr, &clock), 0);
  uint32_t ts = 7, seconds = 7, fraction = 7;
  uint64_t ms = 7;
  int delay = 7;
  // Unknown users.
  EXPECT_EQ(mixer->GetPlayoutTimestampNir(5, &ts), -1);
  EXPECT_EQ(mixer->GetLastReceivedTimestamp(5, ts), -1);
  EXPECT_EQ(mixer->GetLastReceivedTimeMs(5, ms), -1);
  EXPECT_EQ(mixer->GetNTP(5, seconds, fraction), -1);
  EXPECT_EQ(mixer->GetJitterBufferDelayMs(5, delay), -1);
  EXPECT_EQ(ts, 7u);
  const std::vector<uint8_t> g722(160, 0x55);
  clock.AdvanceTimeMilliseconds(250);
  ASSERT_GE(mixer->PushPayload(5, g722.data(), 160, 9, 8000, 0, 0), 0);
  // Nothing sets the NTP time or the last received timestamp: they read 0.
  EXPECT_EQ(mixer->GetLastReceivedTimestamp(5, ts), 0);
  EXPECT_EQ(ts, 0u);
  EXPECT_EQ(mixer->GetNTP(5, seconds, fraction), 0);
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(fraction, 0u);
  EXPECT_EQ(mixer->GetLastReceivedTimeMs(5, ms), 0);
  EXPECT_EQ(ms, 1250u);  // the clock started at 1 s
  std::vector<int16_t> device(320);
  uint32_t out = 0;
  for (int i = 0; i < 5; i++) {
    ASSERT_GE(mixer->PushPayload(5, g722.data(), 160, 9, 8000 + 160 * (i + 1), uint16_t(i + 1), 0), 0);
    for (int k = 0; k < 2; k++) {
      clock.AdvanceTimeMilliseconds(10);
      mixer->PullMixedData(160, 2, 1, 16000, device.data(), out);
    }
  }
  EXPECT_EQ(mixer->GetPlayoutTimestampNir(5, &ts), 0);
  EXPECT_GE(ts, 8000u);
  EXPECT_EQ(mixer->GetLastReceivedTimeMs(5, ms), 0);
  EXPECT_EQ(ms, 1250u + 80u);
  OutputMixer::Destroy(mixer);
}

}  // namespace
}  // namespace TavixRTC
