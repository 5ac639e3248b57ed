// The VP8 temporal-layer patterns and the feedback-mode reference choice,
// pinned on their flag tables and bookkeeping.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modules/video_coding/codecs/vp8/reference_picture_selection.h"
#include "modules/video_coding/codecs/vp8/temporal_layers.h"

namespace TavixRTC {
namespace {

// Zeroes the whole struct, so that any field a test reads back as non-zero was written by
// ConfigureBitrates and is not left-over stack content.
vpx_codec_enc_cfg_t BlankConfig() {
  vpx_codec_enc_cfg_t cfg;
  memset(&cfg, 0, sizeof(cfg));
  return cfg;
}

// Codes are indices into this table and the values are libvpx per-frame flag bits. Code 12, for
// example, is 0xc00000, the two bits that block golden (0x400000) and alt-ref (0x800000) updates,
// so such a frame refreshes only the last-frame buffer. Codes 13 and 14 carry no flags.
TEST(Vp8TemporalLayers, CodesMapToLibvpxFlags) {
  const int expected[] = {0xe20000, 0xa60000, 0xa40000, 0x660000, 0x440000,
                          0xd40000, 0xf40000, 0xd60000, 0xc20000, 0x860000,
                          0x840000, 0x820000, 0xc00000, 0,        0};
  for (int code = 0; code < 15; ++code) {
    EXPECT_EQ(expected[code], DefaultTemporalLayers::FlagsOfCode(code)) << code;
  }
}

// One expected layer setup. The ids and codes lists are separate cycles: with three layers the ids
// repeat after 4 frames and the codes after 8, so each code cycle covers a whole number of id
// cycles.
struct PatternCase {
  int layers;
  // Cumulative: each entry includes the layers below it, so {400, 600, 1000} gives layer 1 only
  // 200 kbit/s of its own and the last entry is the full rate.
  std::vector<unsigned int> targets;  // at 1000 kbit/s
  // Also cumulative: {4, 2, 1} means layer 0 alone is every fourth frame, layers 0 and 1 every
  // second, and all three every frame.
  std::vector<unsigned int> decimators;
  std::vector<int> ids;
  std::vector<int> codes;
};

TEST(Vp8TemporalLayers, DefaultPatternsPerLayerCount) {
  const PatternCase cases[] = {
      {1, {1000}, {1}, {0}, {12}},
      {2, {600, 1000}, {2, 1}, {0, 1}, {11, 9, 8, 10, 8, 10, 8, 5}},
      {3, {400, 600, 1000}, {4, 2, 1}, {0, 2, 1, 2}, {11, 7, 9, 5, 8, 5, 10, 5}},
      {4,
       {250, 400, 600, 1000},
       {8, 4, 2, 1},
       {0, 3, 2, 3, 1, 3, 2, 3},
       {0, 5, 3, 5, 1, 5, 4, 5, 0, 5, 4, 5, 2, 5, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers);
    DefaultTemporalLayers tl(c.layers, 0);
    vpx_codec_enc_cfg_t cfg = BlankConfig();
    ASSERT_TRUE(tl.ConfigureBitrates(1000, 2000, 30, &cfg));
    EXPECT_EQ(static_cast<unsigned int>(c.layers), cfg.ts_number_layers);
    for (int i = 0; i < c.layers; ++i) {
      EXPECT_EQ(c.targets[i], cfg.ts_target_bitrate[i]);
      EXPECT_EQ(c.decimators[i], cfg.ts_rate_decimator[i]);
    }
    // The periodicity is the length of one id cycle, not of the longer code cycle. A mismatch ends
    // the test before the ids are compared.
    ASSERT_EQ(c.ids.size(), cfg.ts_periodicity);
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned int>(c.ids[i]), cfg.ts_layer_id[i]);
    }
    // Two full cycles: flags follow the codes and ids follow the id cycle.
    for (size_t n = 0; n < 2 * c.codes.size(); ++n) {
      // The call to EncodeFlags moves the pattern on by one frame, and the first call yields
      // codes[0]. CurrentLayerId then reports the layer of that same frame, so it has to be read
      // after the flags and before the next call.
      EXPECT_EQ(DefaultTemporalLayers::FlagsOfCode(c.codes[n % c.codes.size()]),
                tl.EncodeFlags(static_cast<uint32_t>(n)))
          << n;
      EXPECT_EQ(c.ids[n % c.ids.size()], tl.CurrentLayerId()) << n;
    }
  }
  // Four layers is the largest pattern accepted here; five is refused through the return value of
  // ConfigureBitrates, not at construction.
  DefaultTemporalLayers five(5, 0);
  vpx_codec_enc_cfg_t cfg = BlankConfig();
  EXPECT_FALSE(five.ConfigureBitrates(1000, 2000, 30, &cfg));
}

TEST(Vp8TemporalLayers, ThreeLayerSyncAndTl0) {
  DefaultTemporalLayers tl(3, 250);
  vpx_codec_enc_cfg_t cfg = BlankConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 0, 30, &cfg));
  // Frame 0 key: index 0, sync, TL0 advances. Then codes 7 (sync), 9 (sync),
  // 5, 8 (base, TL0 advances), 5, 10, 5.
  const int ids[] = {0, 2, 1, 2, 0, 2, 1, 2, 0};
  // Frame 0 is a sync point only through the key-frame argument: frame 8 is back at the start of
  // the code cycle but is no key frame, so it has no sync.
  const bool sync[] = {true, true, true, false, false, false, false, false, false};
  const int tl0[] = {251, 251, 251, 251, 252, 252, 252, 252, 253};
  for (int n = 0; n < 9; ++n) {
    SCOPED_TRACE(n);
    // Each frame needs its own timestamp, as the TL0 index does not advance when a base frame
    // repeats the previous one.
    const uint32_t ts = (n + 1) * 3000;
    const int flags = tl.EncodeFlags(ts);
    // Positions 3, 5 and 7 use code 5. Position 1 is also on layer 2 but uses code 7, the layer's
    // sync frame.
    if (n % 2 == 1 && n != 1) {
      EXPECT_EQ(0xd40000, flags);  // code 5: refreshes nothing
    }
    CodecSpecificInfoVP8 info{};
    // Describes the frame whose flags were last fetched, so it follows EncodeFlags for the same
    // frame.
    tl.PopulateCodecSpecific(n == 0, &info, ts);
    EXPECT_EQ(ids[n], info.temporalIdx);
    EXPECT_EQ(sync[n], info.layerSync);
    EXPECT_EQ(tl0[n], info.tl0PicIdx);
  }
}

TEST(Vp8TemporalLayers, Tl0WrapsAndRepeatedBaseTimestampDoesNotAdvance) {
  DefaultTemporalLayers tl(2, 255);
  vpx_codec_enc_cfg_t cfg = BlankConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 0, 30, &cfg));
  tl.EncodeFlags(0);
  CodecSpecificInfoVP8 info{};
  // The counter starts at 255 and the first base frame advances it before it is reported: 255 + 1
  // = 256, which is 0 in 8 bits.
  tl.PopulateCodecSpecific(true, &info, 100);
  EXPECT_EQ(0, info.tl0PicIdx);  // 8 bits wrap
  // Same timestamp, same base frame: the index stays at 0 even though the call is again marked as
  // a key frame.
  tl.PopulateCodecSpecific(true, &info, 100);
  EXPECT_EQ(0, info.tl0PicIdx);
}

// With one layer, 255 and -1 mark the temporal index and TL0 index as absent. The starting value 7
// never shows, and even the key frame reports no sync.
TEST(Vp8TemporalLayers, SingleLayerHasNoTemporalFields) {
  DefaultTemporalLayers tl(1, 7);
  vpx_codec_enc_cfg_t cfg = BlankConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 0, 30, &cfg));
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(0xc00000, tl.EncodeFlags(n));
    CodecSpecificInfoVP8 info{};
    tl.PopulateCodecSpecific(n == 0, &info, n);
    EXPECT_EQ(255, info.temporalIdx);
    EXPECT_FALSE(info.layerSync);
    EXPECT_EQ(-1, info.tl0PicIdx);
  }
}

TEST(Vp8TemporalLayers, KeyFrameMarksNextEnhancementFrameSync) {
  DefaultTemporalLayers tl(2, 0);
  vpx_codec_enc_cfg_t cfg = BlankConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 0, 30, &cfg));
  // Run to position 2 (code 8, base) and make it a key frame; position 3 is
  // code 10 (no sync of its own) on layer 1.
  for (int n = 0; n < 2; ++n) {
    tl.EncodeFlags(n);
    CodecSpecificInfoVP8 info{};
    tl.PopulateCodecSpecific(n == 0, &info, n);
  }
  tl.EncodeFlags(2);
  CodecSpecificInfoVP8 info{};
  tl.PopulateCodecSpecific(true, &info, 2);
  EXPECT_TRUE(info.layerSync);
  EXPECT_EQ(0, info.temporalIdx);
  // Position 3 still gets code 10, 0x840000: a key frame in mid-pattern does not restart the code
  // cycle.
  EXPECT_EQ(0x840000, tl.EncodeFlags(3));
  tl.PopulateCodecSpecific(false, &info, 3);
  EXPECT_EQ(1, info.temporalIdx);
  EXPECT_TRUE(info.layerSync);
}

// Create returns a raw pointer that the caller owns, hence the unique_ptr. The casts check the
// concrete class behind the shared base.
TEST(Vp8TemporalLayers, FactoriesMakeTheirPatterns) {
  TemporalLayers::Factory def;
  std::unique_ptr<TemporalLayers> a(def.Create(3, 0));
  EXPECT_NE(nullptr, dynamic_cast<DefaultTemporalLayers*>(a.get()));
  RealTimeTemporalLayersFactory rt;
  std::unique_ptr<TemporalLayers> b(rt.Create(3, 0));
  EXPECT_NE(nullptr, dynamic_cast<RealTimeTemporalLayers*>(b.get()));
}

TEST(Vp8RealTimeLayers, LayerCountFollowsFrameRateWithHysteresis) {
  RealTimeTemporalLayers tl(3, 0);
  vpx_codec_enc_cfg_t cfg = BlankConfig();
  struct Step {
    int fps;
    int layers;
  };
  // Needs 24 to reach 3, keeps 3 down to 20; 9 keeps 2 only once held.
  const Step steps[] = {{8, 1}, {9, 1}, {10, 2}, {9, 2}, {20, 2}, {23, 2}, {24, 3},
                        {20, 3}, {19, 2}, {8, 1}, {30, 3}};
  // One object runs through all the steps, because the result depends on the count already held: 9
  // fps gives 1 layer when coming from 1, but 2 when coming from 2. The last step shows that the
  // count can jump from 1 to 3 at once.
  for (const auto& s : steps) {
    ASSERT_TRUE(tl.ConfigureBitrates(1000, 0, s.fps, &cfg));
    EXPECT_EQ(s.layers, tl.layers()) << s.fps;
    EXPECT_EQ(static_cast<unsigned int>(s.layers), cfg.ts_number_layers);
  }
  // The constructor argument is a ceiling: 30 fps would allow three layers, but this object stays
  // at two and uses the two-layer split of 60 % and 100 %.
  RealTimeTemporalLayers capped(2, 0);
  ASSERT_TRUE(capped.ConfigureBitrates(1000, 0, 30, &cfg));
  EXPECT_EQ(2, capped.layers());
  EXPECT_EQ(600u, cfg.ts_target_bitrate[0]);
  EXPECT_EQ(1000u, cfg.ts_target_bitrate[1]);
}

TEST(Vp8RealTimeLayers, ThreeLayerFlagsAndSync) {
  RealTimeTemporalLayers tl(3, 0);
  vpx_codec_enc_cfg_t cfg = BlankConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(1000, 0, 30, &cfg));
  EXPECT_EQ(400u, cfg.ts_target_bitrate[0]);
  EXPECT_EQ(600u, cfg.ts_target_bitrate[1]);
  // Eight frames make two rounds of the four-frame layer cycle, with different base frames:
  // 0x820000 at position 0 also refreshes golden, while 0xc20000 at position 4 adds the bit
  // 0x400000 that blocks it.
  const int flags[] = {0x820000, 0xd60000, 0x860000, 0xd40000,
                       0xc20000, 0xd40000, 0x840000, 0xd40000};
  const bool sync[] = {true, true, true, false, false, false, false, false};
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(flags[n], tl.EncodeFlags(n)) << n;
    CodecSpecificInfoVP8 info{};
    tl.PopulateCodecSpecific(n == 0, &info, n);
    EXPECT_EQ(sync[n], info.layerSync) << n;
    // Odd frames are layer 2, frames 2 and 6 layer 1, and frames 0 and 4 layer 0, which gives 0,
    // 2, 1, 2 repeated.
    EXPECT_EQ((n % 2) ? 2 : (n % 4 == 2 ? 1 : 0), info.temporalIdx) << n;
  }
}

TEST(Vp8ReferencePictureSelection, NoAckMeansNoReferenceUpdates) {
  ReferencePictureSelection rps;
  // Before any acknowledgement: never refresh, reference golden off.
  EXPECT_EQ(0x20000 | 0xc00000, rps.EncodeFlags(1, true, 100000));
}

TEST(Vp8ReferencePictureSelection, AlternatesGoldenAndAltRefOnAcks) {
  ReferencePictureSelection rps;
  // 100 ms at 90 ticks per ms is 9000 ticks, and 1.33 times that is the 11970 used below.
  rps.SetRtt(100);  // 9000 ticks; update interval 11970
  rps.EncodedKeyFrame(5);
  // 0x4005 masked to 14 bits is 5, the key frame just recorded, so the acknowledgement matches.
  rps.ReceivedRPSI(5 + 0x4000);  // only the low 14 bits count
  // Established golden now; next update goes to alt-ref.
  EXPECT_EQ(0x1610000, rps.EncodeFlags(6, false, 20000));
  // Inside the interval: reference golden, update nothing.
  EXPECT_EQ(0x200000 | 0xc00000, rps.EncodeFlags(7, false, 20000 + 11970));
  rps.ReceivedRPSI(999);  // not the last sent reference: ignored
  EXPECT_EQ(0x200000 | 0xc00000, rps.EncodeFlags(8, false, 20000 + 11970));
  rps.ReceivedRPSI(6);  // alt-ref established, golden next
  // Picture 6 is now acknowledged and 11971 ticks have passed, one more than the interval, which
  // itself still counts as inside. The flags 0x8b0000 block last and golden as references and
  // force a golden update, so the new golden depends only on the acknowledged alt-ref.
  EXPECT_EQ(0x8b0000, rps.EncodeFlags(9, false, 20000 + 11971));
  // Refresh after a loss: predict from the established alt-ref only.
  EXPECT_EQ(0x30000 | 0x20000 | 0xc00000, rps.EncodeFlags(10, true, 20000 + 11972));
  rps.ReceivedRPSI(9);
  // The acknowledgement of 9 swaps the roles again: last and alt-ref are blocked, which leaves
  // golden as the sole reference.
  EXPECT_EQ(0x210000 | 0x200000 | 0xc00000, rps.EncodeFlags(11, true, 20000 + 11973));
}

TEST(Vp8ReferencePictureSelection, UpdatesAtLeast900TicksApart) {
  ReferencePictureSelection rps;  // rtt 0: the 900-tick floor rules
  rps.EncodedKeyFrame(1);
  rps.ReceivedRPSI(1);
  EXPECT_EQ(0x1610000, rps.EncodeFlags(2, false, 1000));
  // Exactly 900 ticks after the update at 1000, with picture 2 not yet acknowledged, nothing is
  // updated. After the acknowledgement, tick 1901 brings the golden update.
  EXPECT_EQ(0x200000 | 0xc00000, rps.EncodeFlags(3, false, 1900));
  rps.ReceivedRPSI(2);
  EXPECT_EQ(0x8b0000, rps.EncodeFlags(4, false, 1901));
}

TEST(Vp8ReferencePictureSelection, SliRefreshesOncePerRoundTripAcrossWrap) {
  ReferencePictureSelection rps;
  rps.SetRtt(100);
  // Walk the clock up to just below the wrap in steps a signed difference
  // still reads as forward.
  uint32_t t = 10000;
  EXPECT_TRUE(rps.ReceivedSLI(t));
  for (int i = 0; i < 3; ++i) {
    // A step of 2^30 is below 2^31, so the 32-bit difference stays positive when read as signed. A
    // single jump from 10000 to near the wrap would read as going backwards.
    t += 1u << 30;
    EXPECT_TRUE(rps.ReceivedSLI(t));
  }
  // 256 ticks below the wrap, so t0 + 4000 is already 3744 in 32 bits.
  const uint32_t t0 = 0xffffff00u;
  EXPECT_TRUE(rps.ReceivedSLI(t0));
  EXPECT_FALSE(rps.ReceivedSLI(t0 + 4000));
  EXPECT_FALSE(rps.ReceivedSLI(t0 + 9000));  // wraps past zero, still inside
  // Counted from t0, the last accepted request. The refused ones do not restart the wait;
  // otherwise this call would be only 1 tick after the previous one and would be refused too.
  EXPECT_TRUE(rps.ReceivedSLI(t0 + 9001));
}

}  // namespace
}  // namespace TavixRTC
