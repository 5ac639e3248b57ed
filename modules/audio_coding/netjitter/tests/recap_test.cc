/*
 * Pins how a Recap keeps the latest frames of a stream, reports them as a slot map and replays
 * them against a live playout position. The fixture registers four payload types in a
 * DecoderDatabase and builds a Recap on it, and the tests feed RTP packets through InsertPacket. A
 * replay has its order of calls: frames go in, SetNetJitterPlayTimeStamp tells where live output
 * stands, StartRecap begins, and GetAudio fetches 10 ms blocks until playing() turns false. Replay
 * wraps that loop, and Goertzel measures the tones in the audio it collected. Timestamps decide
 * what the window holds, so several cases probe its edges and the wrap at 2^32.
 */
#include "modules/audio_coding/netjitter/recap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {
namespace {

constexpr uint8_t kL16Pt = 107;
constexpr uint8_t kDtmfPt = 106;
constexpr uint8_t kCngPt = 98;
constexpr uint8_t kRedPt = 127;

TavixRtcRTPHeader Header(uint16_t seq, uint32_t ts, uint8_t pt = kL16Pt) {
  TavixRtcRTPHeader h;
  h.header.sequenceNumber = seq;
  h.header.timestamp = ts;
  h.header.payloadType = pt;
  h.header.ssrc = 0x1234;
  return h;
}

std::vector<uint8_t> L16(const int16_t* samples, size_t n) {
  std::vector<uint8_t> bytes(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // The cast to uint16_t drops the sign before the shift. L16 is sent high byte first: -2 is
    // 0xFFFE and becomes 0xFF, 0xFE.
    bytes[2 * i] = uint8_t(uint16_t(samples[i]) >> 8);
    bytes[2 * i + 1] = uint8_t(samples[i] & 0xFF);
  }
  return bytes;
}

// A Recap at 16 kHz over a live database with L16, DTMF, comfort noise and
// RED, fed 20 ms frames of a signal.
class RecapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_.reset(new DecoderDatabase(nullptr));
    ASSERT_EQ(live_->RegisterPayload(kL16Pt, kDecoderPCM16Bwb), 0);
    ASSERT_EQ(live_->RegisterPayload(kDtmfPt, kDecoderAVT), 0);
    ASSERT_EQ(live_->RegisterPayload(kCngPt, kDecoderCNGwb), 0);
    ASSERT_EQ(live_->RegisterPayload(kRedPt, kDecoderRED), 0);
    recap_.reset(new Recap(nullptr, 16000, 250, 4, live_.get()));
  }

  // Frame |index| of a continuous tone (|hz|, amplitude 8000).
  std::vector<uint8_t> ToneFrame(uint32_t index, double hz = 440) {
    // The phase comes from the absolute sample number, index * 320 + i, so consecutive frames join
    // without a jump. A frame is 320 samples, 20 ms at 16 kHz, and 640 bytes once packed.
    int16_t s[320];
    for (int i = 0; i < 320; ++i)
      s[i] = int16_t(8000 * std::sin(2 * M_PI * hz * (index * 320.0 + i) / 16000));
    return L16(s, 320);
  }
  void InsertFrame(uint32_t index, uint32_t ts0 = 160000) {
    const auto payload = ToneFrame(index);
    ASSERT_EQ(recap_->InsertPacket(Header(uint16_t(index), ts0 + index * 320), payload.data(),
                                   int(payload.size()), 0),
              0);
  }

  // Declared before recap_ so that it is destroyed after it; the Recap was given a raw pointer to
  // this database.
  std::unique_ptr<DecoderDatabase> live_;
  std::unique_ptr<Recap> recap_;
};

TEST_F(RecapTest, StartOnAnEmptyRecapLeavesTheOutputAlone) {
  EXPECT_EQ(recap_->StartRecap(), 0);
  EXPECT_FALSE(recap_->playing());
  std::vector<int16_t> out(160, 1234);
  int spc = -1, ch = -1;
  EXPECT_EQ(recap_->GetAudio(out.size(), out.data(), &spc, &ch), 0);
  for (int16_t s : out) EXPECT_EQ(s, 1234);
  EXPECT_EQ(spc, -1);
}

TEST_F(RecapTest, SlotCountFollowsTheFrameLength) {
  EXPECT_EQ(recap_->slot_count(), 200);
  struct Case {
    int length;
    int slots;
  } cases[] = {{320, 200}, {480, 133}, {79, 133}, {160, 400}, {80, 400}, {960, 66}};
  // The rows run in order on one Recap, as a refused length leaves the count of the row before.
  // The window is 64000 samples: 64000 / 480 = 133.3 gives 133, 79 changes nothing, and 80 would
  // give 800 but the count stays at 400.
  for (const auto& c : cases) {
    recap_->SetDecoderFrameLength(c.length);
    EXPECT_EQ(recap_->slot_count(), c.slots) << c.length;
  }
}

TEST_F(RecapTest, WindowKeepsExactlyFourSeconds) {
  InsertFrame(1000);  // highest: 160000 + 320000
  // The oldest timestamp still inside is 480000 - 64000 = 416000. InsertPacket returns 0 for the
  // packet one sample older as well, so only the number of kept packets tells them apart.
  const uint32_t highest = 160000 + 1000 * 320;
  const auto payload = ToneFrame(0);
  ASSERT_EQ(recap_->InsertPacket(Header(1, highest - 64000), payload.data(), 640, 0), 0);
  EXPECT_EQ(recap_->NumPacketsKept(), 2);
  ASSERT_EQ(recap_->InsertPacket(Header(2, highest - 64001), payload.data(), 640, 0), 0);
  EXPECT_EQ(recap_->NumPacketsKept(), 2);
}

// With 100 as the first timestamp, 100 - 64000 wraps to a huge unsigned number. A plain comparison
// would find the first frame older than that and drop it.
TEST_F(RecapTest, StreamStartingNearZeroIsKept) {
  // The window's threshold wraps below 0; timestamps compare modulo 2^32.
  for (uint32_t i = 0; i < 10; ++i) InsertFrame(i, 100);
  EXPECT_EQ(recap_->NumPacketsKept(), 10);
  // Across the 2^32 wrap as well.
  Recap wrap(nullptr, 16000, 250, 4, live_.get());
  const auto payload = ToneFrame(0);
  for (uint32_t i = 0; i < 10; ++i)
    wrap.InsertPacket(Header(uint16_t(i), 0xFFFFFF00u + i * 320), payload.data(), 640, 0);
  EXPECT_EQ(wrap.NumPacketsKept(), 10);
  std::vector<uint8_t> map(400, 9);
  ASSERT_EQ(wrap.FullRecapArray(map.data()), 200);
  int filled = 0;
  for (int i = 0; i < 200; ++i) filled += map[i];
  EXPECT_EQ(filled, 10);
}

TEST_F(RecapTest, TelephoneEventsAndComfortNoiseNeverEnter) {
  const uint8_t event[4] = {5, 0x8A, 0, 160};
  const uint8_t sid[1] = {40};
  ASSERT_EQ(recap_->InsertPacket(Header(1, 1000, kDtmfPt), event, 4, 0), 0);
  ASSERT_EQ(recap_->InsertPacket(Header(2, 1320, kCngPt), sid, 1, 0), 0);
  EXPECT_EQ(recap_->NumPacketsKept(), 0);
  std::vector<uint8_t> map(400, 9);
  ASSERT_EQ(recap_->FullRecapArray(map.data()), 200);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(map[i], 0);
}

TEST_F(RecapTest, MapShowsTheLostSlots) {
  std::mt19937 rng(10);
  std::vector<bool> lost(200);
  for (uint32_t i = 0; i < 200; ++i) {
    // The last frame is kept in any case, because the highest timestamp fixes where the window
    // ends. The fixed seed gives the same losses in every run.
    lost[i] = i != 199 && rng() % 10 == 0;
    if (!lost[i]) InsertFrame(i, 0);
  }
  std::vector<uint8_t> map(400, 9);
  ASSERT_EQ(recap_->FullRecapArray(map.data()), 200);
  int zeros = 0;
  for (uint32_t i = 0; i < 200; ++i) {
    EXPECT_EQ(map[i], lost[i] ? 0 : 1) << i;
    zeros += map[i] == 0;
  }
  EXPECT_GT(zeros, 5);
  // A second pass over the window replaces the slots; the first pass's
  // frames fall out as the window moves on.
  for (uint32_t i = 200; i < 400; ++i) {
    // Frame 200 shares slot 0 with frame 0 and is left out here, so slot 0 has to fall back to 0.
    // By frame 399, at 127680, the window starts at 63680, the timestamp of frame 199.
    if (i % 4 != 0) InsertFrame(i, 0);
  }
  ASSERT_EQ(recap_->FullRecapArray(map.data()), 200);
  for (uint32_t i = 200; i < 400; ++i) EXPECT_EQ(map[i % 200], i % 4 != 0 ? 1 : 0) << i;
}

// Power at |hz| over a Hann-windowed block.
double Goertzel(const int16_t* x, int n, double hz, int rate) {
  // Goertzel recurrence: two state values give the power at one frequency without a full
  // transform. 440 Hz falls between the 50 Hz bins of a 320-sample block, and the Hann window
  // keeps its leakage away from the other frequencies tested.
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const double s = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n)) + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double(n) * n);
}

// Blocks until the replay ends; |live| keeps 20 ms frames arriving.
struct ReplayRun {
  int blocks = 0;
  std::vector<int16_t> audio;
};

// Drives one replay from StartRecap to its end. next_index is a pointer so that live frames
// inserted here move the caller's numbering on, and a later replay continues from there. The limit
// of 5000 blocks, 50 s, ends the loop if the replay does not.
ReplayRun Replay(Recap* recap, RecapTest* fixture, uint32_t* next_index, bool live,
                 std::function<void(uint32_t)> insert) {
  (void)fixture;
  ReplayRun run;
  EXPECT_EQ(recap->StartRecap(), 0);
  std::vector<int16_t> out(160);
  for (int block = 0; block < 5000 && recap->playing(); ++block) {
    if (live && block % 2 == 0) insert((*next_index)++);
    // The live output plays 60 ms behind the newest frame.
    recap->SetNetJitterPlayTimeStamp(160000 + *next_index * 320 - 960);
    std::fill(out.begin(), out.end(), 0);
    int spc = 0, ch = 0;
    EXPECT_EQ(recap->GetAudio(out.size(), out.data(), &spc, &ch), 0);
    // The call that ends the replay delivers no block, so the size and channel checks are skipped
    // for it.
    if (!recap->playing()) break;
    EXPECT_EQ(spc, 160);
    EXPECT_EQ(ch, 1);
    run.audio.insert(run.audio.end(), out.begin(), out.end());
    ++run.blocks;
  }
  return run;
}

TEST_F(RecapTest, ReplayCatchesUpWithTheLiveStream) {
  uint32_t next = 0;
  for (; next < 200; ++next) InsertFrame(next);
  auto insert = [this](uint32_t i) { InsertFrame(i); };
  const ReplayRun live = Replay(recap_.get(), this, &next, true, insert);
  printf("replay with live frames: %.2f s (4 s at 1.25 times: 16 s)\n", live.blocks / 100.0);
  EXPECT_NEAR(live.blocks / 100.0, 16.0, 0.8);
  EXPECT_FALSE(recap_->playing());

  const ReplayRun still = Replay(recap_.get(), this, &next, false, insert);
  printf("replay without live frames: %.2f s (4 s at 1.25 times: 3.2 s)\n", still.blocks / 100.0);
  EXPECT_NEAR(still.blocks / 100.0, 3.2, 0.16);
}

TEST_F(RecapTest, BeepSoundsOnlyInTheFirst200Ms) {
  uint32_t next = 0;
  for (; next < 200; ++next) InsertFrame(next);
  auto insert = [this](uint32_t i) { InsertFrame(i); };
  const ReplayRun run = Replay(recap_.get(), this, &next, false, insert);
  ASSERT_GT(run.blocks, 100);
  // 20 ms blocks: the beep fills the first ten, and from 200 ms on there is
  // only the 440 Hz content.
  double first_min = 1e300, later_max = 0;
  for (int b = 0; b < 60; ++b) {
    const double p = Goertzel(&run.audio[320 * b], 320, 2100, 16000);
    // Blocks 0 and 9 are left out, as the beep's start and end may fall inside them. The weakest
    // beep block must still have 100 times the power of the strongest later one.
    if (b >= 1 && b < 9) first_min = std::min(first_min, p);
    if (b >= 10) later_max = std::max(later_max, p);
  }
  printf("2.1 kHz power: at least %.0f in the first 200 ms, at most %.0f after\n", first_min,
         later_max);
  EXPECT_GT(first_min, 100 * later_max);
}

TEST_F(RecapTest, BeepEndsAfterItsTableAtEveryRate) {
  // Silence in the kept frames: the output is the beep alone.
  struct Case {
    int rate;
    NetJitterDecoder kind;
    int beep_samples;
  } cases[] = {{8000, kDecoderPCM16B, 1600},
               {16000, kDecoderPCM16Bwb, 3199},
               {32000, kDecoderPCM16Bswb32kHz, 6398},
               {48000, kDecoderPCM16Bswb48kHz, 9597}};
  for (const auto& c : cases) {
    DecoderDatabase db(nullptr);
    ASSERT_EQ(db.RegisterPayload(kL16Pt, c.kind), 0);
    Recap recap(nullptr, c.rate, 250, 4, &db);
    const int frame = c.rate / 50;
    std::vector<uint8_t> silence(2 * frame, 0);
    // 100 frames of 20 ms are 2 s, more than the 0.4 s read below even at 1.25 times speed, so
    // playing() must hold throughout.
    for (uint32_t i = 0; i < 100; ++i)
      recap.InsertPacket(Header(uint16_t(i), 1000000 + i * frame), silence.data(),
                         int(silence.size()), 0);
    recap.SetDecoderFrameLength(frame);
    recap.SetNetJitterPlayTimeStamp(1000000 + 100 * frame);
    ASSERT_EQ(recap.StartRecap(), 0);
    std::vector<int16_t> all, out(c.rate / 100);
    for (int b = 0; b < 40; ++b) {
      int spc = 0, ch = 0;
      ASSERT_EQ(recap.GetAudio(out.size(), out.data(), &spc, &ch), 0);
      ASSERT_TRUE(recap.playing());
      all.insert(all.end(), out.begin(), out.end());
    }
    int last = -1;
    for (int i = 0; i < int(all.size()); ++i) {
      if (all[i] != 0) last = i;
    }
    // The last non-zero sample sits within the final step of the table.
    EXPECT_LE(last, c.beep_samples) << c.rate;
    EXPECT_GT(last, c.beep_samples - 2 * c.rate / 1000) << c.rate;
  }
}

TEST_F(RecapTest, RedKeepsOnlyThePrimaryAndRefusesShortLayouts) {
  // The primary carries 440 Hz, the redundant block 3000 Hz.
  auto red_frame = [this](uint32_t i) {
    const auto primary = ToneFrame(i, 440);
    const auto redundant = ToneFrame(i - 1, 3000);
    // A RED block header has four bytes: a flag bit with the payload type, then 14 bits of
    // timestamp offset and 10 bits of length. 0x05, 0x02, 0x80 read as offset 0x05 << 6 = 320, one
    // frame earlier, and length 0x280 = 640. The single byte after it, with the flag clear,
    // announces the primary.
    std::vector<uint8_t> red = {uint8_t(0x80 | kL16Pt), 0x05, uint8_t(640 >> 8),
                                uint8_t(640 & 0xFF), kL16Pt};
    red.insert(red.end(), redundant.begin(), redundant.end());
    red.insert(red.end(), primary.begin(), primary.end());
    return red;
  };
  for (uint32_t i = 1; i <= 30; ++i) {
    const auto red = red_frame(i);
    ASSERT_EQ(recap_->InsertPacket(Header(uint16_t(i), 160000 + i * 320, kRedPt), red.data(),
                                   int(red.size()), 0),
              0);
  }
  // The redundant block of the first packet belongs to frame 0, which no primary carries, so
  // keeping redundant blocks would raise the count to 31.
  EXPECT_EQ(recap_->NumPacketsKept(), 30);
  // Truncated payloads: the block headers or the redundant block reach past
  // the end. None is kept and nothing is read beyond the payload.
  const auto red = red_frame(31);
  // The cuts end, in turn, before any header, inside the first header (1 and 3), before the
  // primary's header (4), right after the headers (5) and inside the 640-byte redundant block
  // (600).
  for (size_t cut : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(600)}) {
    std::vector<uint8_t> shortened(red.begin(), red.begin() + cut);
    recap_->InsertPacket(Header(uint16_t(100 + cut), 160000 + 31 * 320, kRedPt),
                         shortened.empty() ? nullptr : shortened.data(), int(cut), 0);
  }
  EXPECT_EQ(recap_->NumPacketsKept(), 30);
  // A primary block alone is kept as it is.
  std::vector<uint8_t> alone = {kL16Pt};
  const auto primary = ToneFrame(31, 440);
  alone.insert(alone.end(), primary.begin(), primary.end());
  recap_->InsertPacket(Header(31, 160000 + 31 * 320, kRedPt), alone.data(), int(alone.size()), 0);
  EXPECT_EQ(recap_->NumPacketsKept(), 31);

  // Replayed, only the primary's tone plays (after the beep).
  recap_->SetNetJitterPlayTimeStamp(200000);
  ASSERT_EQ(recap_->StartRecap(), 0);
  std::vector<int16_t> all, out(160);
  while (recap_->playing()) {
    int spc = 0, ch = 0;
    ASSERT_EQ(recap_->GetAudio(out.size(), out.data(), &spc, &ch), 0);
    if (recap_->playing()) all.insert(all.end(), out.begin(), out.end());
  }
  ASSERT_GT(all.size(), 3200u + 1600u);
  double tone = 0, other = 0;
  for (size_t at = 3200; at + 320 <= all.size(); at += 320) {
    tone += Goertzel(&all[at], 320, 440, 16000);
    other += Goertzel(&all[at], 320, 3000, 16000);
  }
  EXPECT_GT(tone, 100 * other);
}

TEST_F(RecapTest, ABlockLargerThanTheCallersRoomIsRefused) {
  for (uint32_t i = 0; i < 20; ++i) InsertFrame(i);
  recap_->SetNetJitterPlayTimeStamp(160000 + 40 * 320);
  ASSERT_EQ(recap_->StartRecap(), 0);
  std::vector<int16_t> out(159, 77);
  int spc = 0, ch = 0;
  EXPECT_EQ(recap_->GetAudio(out.size(), out.data(), &spc, &ch), -1);
  for (int16_t s : out) EXPECT_EQ(s, 77);
}

TEST_F(RecapTest, ReplayStopsWhenTheLivePlayoutIsBehindTheOldestFrame) {
  for (uint32_t i = 0; i < 20; ++i) InsertFrame(i);
  recap_->SetNetJitterPlayTimeStamp(160000);  // at the oldest kept frame
  // Starting succeeds; it is the first GetAudio call that finds nothing older than the live
  // position to play and ends the replay, leaving the output as it was.
  ASSERT_EQ(recap_->StartRecap(), 0);
  std::vector<int16_t> out(160, 5);
  int spc = 0, ch = 0;
  EXPECT_EQ(recap_->GetAudio(out.size(), out.data(), &spc, &ch), 0);
  EXPECT_FALSE(recap_->playing());
  for (int16_t s : out) EXPECT_EQ(s, 5);
}

TEST_F(RecapTest, StopWithFlushForgetsTheKeptFrames) {
  for (uint32_t i = 0; i < 20; ++i) InsertFrame(i);
  recap_->SetNetJitterPlayTimeStamp(160000 + 40 * 320);
  ASSERT_EQ(recap_->StartRecap(), 0);
  EXPECT_TRUE(recap_->playing());
  ASSERT_EQ(recap_->StopRecap(true), 0);
  EXPECT_FALSE(recap_->playing());
  EXPECT_EQ(recap_->NumPacketsKept(), 0);
  EXPECT_EQ(recap_->StartRecap(), 0);
  EXPECT_FALSE(recap_->playing());
}

// The slot map is read on a control thread while frames arrive: the map
// takes Recap's lock (run under the thread sanitizer), and what it shows is
// always a window's worth of filled slots at most.
TEST_F(RecapTest, MapIsReadWhileFramesArrive) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<uint8_t> map(400);
    while (!done.load()) {
      const int slots = recap_->FullRecapArray(map.data());
      ASSERT_EQ(slots, 200);
      int filled = 0;
      for (int i = 0; i < slots; ++i) filled += map[i];
      // The window includes its oldest edge, so 201 frames can lie in it, but frames 200 apart
      // share a slot; 200 ones is the ceiling.
      ASSERT_LE(filled, 200);
    }
  });
  for (uint32_t i = 0; i < 3000; ++i) InsertFrame(i);
  done.store(true);
  reader.join();
  std::vector<uint8_t> map(400);
  ASSERT_EQ(recap_->FullRecapArray(map.data()), 200);
  int filled = 0;
  for (int i = 0; i < 200; ++i) filled += map[i];
  EXPECT_EQ(filled, 200);
}

// Seeded mutations of L16 and RED payloads and headers with replays in
// between: nothing is read or written past a buffer (run under ASan).
TEST_F(RecapTest, SeededMutatedPacketsStayInBounds) {
  std::mt19937 rng(132);
  std::vector<int16_t> out(960);
  uint32_t ts = 160000;
  for (int i = 0; i < 4000; ++i) {
    std::vector<uint8_t> payload(rng() % 1400);
    for (auto& b : payload) b = uint8_t(rng());
    // 127 is kRedPt again, so RED comes up in two of six draws, and 0 is not registered in the
    // database.
    const uint8_t pts[] = {kL16Pt, kRedPt, kDtmfPt, kCngPt, 0, 127};
    const uint8_t pt = pts[rng() % 6];
    ts += (rng() % 8 == 0) ? rng() : 320;
    recap_->InsertPacket(Header(uint16_t(i), ts, pt), payload.empty() ? nullptr : payload.data(),
                         int(payload.size()), 0);
    if (rng() % 50 == 0) recap_->StartRecap();
    if (rng() % 200 == 0) recap_->SetSampleRateAndChannels(rng() % 2 ? 48000 : 8000, 1 + rng() % 2);
    if (rng() % 100 == 0) recap_->SetDecoderFrameLength(int(rng() % 2000));
    recap_->SetNetJitterPlayTimeStamp(ts - 320 * (rng() % 300));
    int spc = 0, ch = 0;
    recap_->GetAudio(out.size(), out.data(), &spc, &ch);
    std::vector<uint8_t> map(400);
    ASSERT_LE(recap_->FullRecapArray(map.data()), 400);
  }
}

}  // namespace
}  // namespace TavixRTC
