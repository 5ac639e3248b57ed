/*
 * Drives the encoder through its C interface with synthetic pictures and checks the result by its
 * state view, by parsing the NAL units and by decoding them again. The fixture owns one encoder
 * and one picture source; a test opens it with a configuration, then encodes numbered pictures at
 * times it chooses, so pacing and rate control run on simulated time. Feedback for a picture must
 * be set before that picture is encoded. Losses are simulated by withholding units from the
 * decoder and acknowledgements from the encoder, with fixed random seeds so that runs repeat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "modules/video_coding/h264/parser_h264.h"
#include "tests/support/video_source.h"
#include "video_codecs/h264dec/h264_decoder.h"
#include "video_codecs/h264enc/h264_encoder.h"
#include "video_codecs/tests/h264_reference_codecs.h"

namespace {

using kolvane::test::I420Picture;
using kolvane::test::VideoSource;

ConfigEncoder Config(int w, int h, float fps, int mode = 0) {
  return kolvane::test::EncoderConfig(w, h, fps, mode);
}

using kolvane::test::Describe;

// Lists nal_unit_type, the low five bits of the byte after each start code. A four-byte start code
// is found once, by its last three bytes, and emulation prevention keeps 0 0 1 out of the
// payloads. The loop bound keeps the header byte inside the buffer.
std::vector<int> NalTypes(const uint8_t* d, int n) {
  std::vector<int> types;
  for (int i = 0; i + 3 < n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) types.push_back(d[i + 3] & 0x1f);
  return types;
}

struct Encoded {
  std::vector<uint8_t> bytes;
  int type;
};

// Holds the encoder from Open to TearDown. Open overwrites enc_ without releasing it, so a test
// that opens more than once must release the old handle first; one that calls TearDown itself must
// then either open again or set enc_ to null, or the framework's own TearDown would release the
// handle twice.
class H264Codec : public ::testing::Test {
 protected:
  void Open(ConfigEncoder c) {
    // The record is kept as a member because opening writes corrected values back into it, and
    // tests read them there.
    cfg_ = c;
    enc_ = initAvcEncoder(&cfg_);
    ASSERT_NE(enc_, nullptr);
    setAvcEncKeyFrameInterval(enc_, 2);
    setAvcEncSpsId(enc_, 0);
    setAvcEncComplexity(enc_, 1027);
    source_.reset(new VideoSource(c.i_pic_width, c.i_pic_height, 7));
    // Twice the size of an I420 picture: 172800 bytes for 320 x 180, whose raw picture takes
    // 86400.
    out_.assign(c.i_pic_width * c.i_pic_height * 3, 0);
  }
  void TearDown() override { releaseAvcEncoder(enc_); }
  // Encodes picture |i| at |now|; bytes empty when nothing came out.
  Encoded EncodeAt(int i, uint64_t now, int kbps = 500, int fps = 15) {
    // The picture stays in a member so that its planes outlive the call; the PSNR measurement
    // compares the decoder's output with it later.
    last_picture_ = source_->Frame(i);
    I420Picture& p = last_picture_;
    Image im = Describe(p);
    setAvcEncRcParameters(enc_, kbps, fps);
    setAvcEncUniqueFrameIdx(enc_, next_index_);
    int n = encodeOneAvcFrame(enc_, &im, out_.data(), static_cast<int>(out_.size()), now);
    EXPECT_GE(n, 0);
    Encoded e{{}, getAvcEncFrameType(enc_)};
    if (n > 0) {
      e.bytes.assign(out_.begin(), out_.begin() + n);
      // The index moves on only when a unit came out, so a picture dropped by pacing leaves its
      // index to the next one and the coded frames stay numbered without gaps.
      next_index_ = getAvcEncUniqueFrameIdx(enc_) + 1;
    }
    return e;
  }
  ConfigEncoder cfg_;
  AvcEncHandle* enc_ = nullptr;
  std::unique_ptr<VideoSource> source_;
  I420Picture last_picture_;
  std::vector<uint8_t> out_;
  int next_index_ = 0;
};

TEST_F(H264Codec, NullHandlesAreRefusedBySettersAndGetters) {
  EXPECT_EQ(setAvcEncSpsId(nullptr, 1), -1);
  EXPECT_EQ(setAvcEncRcParameters(nullptr, 1, 1), -1);
  EXPECT_EQ(getAvcEncFrameType(nullptr), -1);
  EXPECT_EQ(getAvcEncQp(nullptr), -1);
  // Releasing null succeeds where the other calls report -1. The fixture relies on it: TearDown
  // runs with a null handle in tests that never open an encoder.
  EXPECT_EQ(releaseAvcEncoder(nullptr), 0);
  EXPECT_EQ(releaseAvcDecoder(nullptr), 0);
}

TEST_F(H264Codec, OpeningClampsTheCallersRecord) {
  ConfigEncoder c = Config(320, 180, 15);
  // A floor of 30 above the maximum of 15 must come back as 15 in the caller's record, while the
  // minimum QP of 60, above the maximum, becomes 0 in the encoder's state.
  c.f_fps_floor = 30;
  c.i_min_qp = 60;
  c.b_frame_skip = 1;
  Open(c);
  EXPECT_EQ(cfg_.f_fps_floor, 15.0f);
  AvcEncState s;
  ASSERT_EQ(avc_enc_get_state(enc_, &s), 0);
  EXPECT_EQ(s.i_qp_min, 0);
  EXPECT_EQ(s.f_fps_floor, 15.0f);
  EXPECT_EQ(s.f_fps_target, 12.0f);  // 80 % with frame skipping
  EXPECT_EQ(s.i_threads, 1);
}

TEST_F(H264Codec, SettersClampTheirValues) {
  // Mode 1 is needed here, since outside it feedback values are not stored. The interval is held
  // to 1 to 6, so 0 becomes 1 and 9 becomes 6.
  Open(Config(320, 180, 15, 1));
  AvcEncState s;
  setAvcEncSpsId(enc_, 40);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_sps_id, 31);
  FeedbackPicInfo acks = {};
  setAvcEncFeedbackInfo(enc_, &acks, 0, 0, 0);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_sync_interval, 1);
  setAvcEncFeedbackInfo(enc_, &acks, 9, 0, 0);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_sync_interval, 6);
  // Counts from the wire: negative reads nothing, above 32 reads 32.
  acks.i_count = -5;
  setAvcEncFeedbackInfo(enc_, &acks, 6, 0, 0);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_pending_acks, 0);
  acks.i_count = 1000;
  setAvcEncFeedbackInfo(enc_, &acks, 6, 0, 0);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_pending_acks, 32);
  setAvcEncRcParameters(enc_, 0, 0);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_bitrate, 1);
  EXPECT_EQ(s.f_fps_target, 1.0f);
  setAvcEncComplexity(enc_, 1024);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_subpel_refine, 1);
  EXPECT_EQ(s.b_cabac, 0);
  // An unknown code is recorded as 1027, yet the refinement of 1 set by code 1024 stays: the
  // fallback changes the reported complexity without changing the analysis settings.
  setAvcEncComplexity(enc_, 2000);
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_complexity, 1027);
  EXPECT_EQ(s.i_subpel_refine, 1);  // unchanged
}

TEST_F(H264Codec, OutsideFeedbackModeNothingIsStored) {
  Open(Config(320, 180, 15, 0));
  FeedbackPicInfo acks = {};
  acks.i_count = 3;
  // The call succeeds although nothing is kept, so a caller may send feedback without knowing the
  // mode.
  EXPECT_EQ(setAvcEncFeedbackInfo(enc_, &acks, 9, 1, 1), 0);
  AvcEncState s;
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_sync_interval, 0);
  EXPECT_EQ(s.i_pending_acks, 0);
}

TEST(H264QpStep, CarriesTheQpAcrossBitrateChanges) {
  struct Case {
    uint32_t from, to;
    int delta;
  } cases[] = {{500000, 1000000, -5}, {500000, 250000, 5},  {500000, 550000, 0},
               {500000, 600000, -1},  {0, 2000000000, -51}, {1, 8, -51}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(avc_enc_qp_step(30, c.from, c.to) - 30, c.delta);
  }
}

TEST(H264Denoise, DecisionFollowsTheSmoothedBitrate) {
  struct Case {
    int32_t state;
    float average;
    int32_t since_key;
    int64_t pixels;
    int32_t kbps;
    int32_t state_after;
    float average_after;
    // The average keeps 0.96 of its old value and takes 0.04 of the new rate: 100 and 600 give 96
    // + 24 = 120. In the rows with 10 frames since the key frame it stays at 100. The state and
    // the return value are separate results: the fourth row ends with the state on and the picture
    // not denoised.
    int denoised;
  } cases[] = {
      {1536, 200.0f, 91, 57600, 60, 1537, 70.0f, 1},     // 194.4, hysteresis, then the low rate
      {1536, 100.0f, 91, 57600, 600, 1537, 120.0f, 1},   // 96 + 24: below 140
      {1536, 100.0f, 91, 57600, 60, 1537, 98.4f, 1},     // 96.0 + 2.4
      {1537, 100.0f, 10, 230400, 600, 1537, 100.0f, 0},  // big pictures are never denoised
      {1536, 100.0f, 10, 38400, 600, 1537, 100.0f, 1},   // small ones always
      {1537, 190.0f, 200, 230400, 600, 1536, 198.2f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.average << " " << c.kbps);
    int32_t state = c.state;
    float average = c.average;
    EXPECT_EQ(avc_enc_denoise_decision(&state, &average, c.since_key, c.pixels, c.kbps),
              c.denoised);
    EXPECT_EQ(state, c.state_after);
    EXPECT_NEAR(average, c.average_after, 1e-3);
  }
}

TEST_F(H264Codec, DenoisingLeavesTheCallersPlanesAlone) {
  ConfigEncoder c = Config(160, 96, 15);
  c.i_pre_denoise = 1537;
  Open(c);
  I420Picture p = source_->Frame(0);
  std::vector<uint8_t> before = p.planes[0];
  Image im = Describe(p);
  setAvcEncRcParameters(enc_, 200, 15);
  ASSERT_GT(encodeOneAvcFrame(enc_, &im, out_.data(), static_cast<int>(out_.size()), 1000), 0);
  // The same picture may be used again by the caller, so the filtered samples must go to storage
  // other than its planes.
  EXPECT_EQ(p.planes[0], before);
}

TEST_F(H264Codec, PacingSkipsEarlyPicturesAndKeepsKeyRequests) {
  ConfigEncoder c = Config(320, 180, 15);
  c.b_frame_skip = 1;
  c.usage = 256;
  Open(c);
  setAvcEncRcParameters(enc_, 300, 15);
  AvcEncState s;
  avc_enc_get_state(enc_, &s);
  ASSERT_EQ(s.f_fps_target, 12.0f);               // I = 83 ms
  EXPECT_FALSE(EncodeAt(0, 1000).bytes.empty());  // the first is always encoded
  EXPECT_TRUE(EncodeAt(1, 1030).bytes.empty());   // 30 ms: below I / 2
  EXPECT_FALSE(EncodeAt(2, 1090).bytes.empty());  // 90 ms: above I
}

TEST_F(H264Codec, PacingAtFifteenFramesPerSecond) {
  ConfigEncoder c = Config(320, 180, 15);
  c.b_frame_skip = 1;
  // With usage 257 the target is the 15 frames/s passed to the rate setter instead of 80 % of it,
  // so the interval is 1000 / 15 = 66 ms, not the 83 ms of the test before.
  c.usage = 257;
  Open(c);
  EXPECT_FALSE(EncodeAt(0, 1000, 300, 15).bytes.empty());
  EXPECT_TRUE(EncodeAt(1, 1030, 300, 15).bytes.empty());   // 30 < 66 / 2
  EXPECT_FALSE(EncodeAt(2, 1070, 300, 15).bytes.empty());  // 70 > 66
}

TEST_F(H264Codec, PacedToHalfTheInputRateEachFrameGetsTwiceTheBits) {
  // 15 frames/s in, paced to 15 and to about half of it at the same
  // bitrate (the rate setter takes whole frames per second: 7).
  auto bits_per_frame = [&](int fps) {
    ConfigEncoder c = Config(320, 180, 15);
    c.b_frame_skip = 1;
    c.usage = 257;
    Open(c);
    next_index_ = 0;
    size_t bytes = 0;
    int coded = 0;
    for (int i = 0; i < 150; ++i) {
      // Multiplying before dividing keeps the clock at exactly 15 frames/s on average; a fixed
      // step of 66 ms would run slightly fast. The first 30 pictures, two seconds, are coded but
      // not counted, which leaves 120 for the mean.
      Encoded e = EncodeAt(i, 1000 + i * 1000 / 15, 300, fps);
      if (i >= 30 && !e.bytes.empty()) {
        bytes += e.bytes.size();
        ++coded;
      }
    }
    TearDown();
    enc_ = nullptr;
    return std::make_pair(bytes * 8.0 / coded, coded);
  };
  auto full = bits_per_frame(15);
  auto half = bits_per_frame(7);
  const double ratio = half.first / full.first;
  printf(
      "paced: %d of 120 pictures at 15, %d at 7; bits per frame %.2f x (goal 15 / 7 = 2.14 "
      "+- 20 %%)\n",
      full.second, half.second, ratio);
  EXPECT_EQ(full.second, 120);
  // 120 pictures x 7 / 15 = 56.
  EXPECT_NEAR(half.second, 56, 3);
  EXPECT_NEAR(ratio, 15.0 / 7, 0.2 * 15.0 / 7);
}

TEST_F(H264Codec, KeyFrameRequestGivesAnIFrameWithHeadersAndRecoveryPoint) {
  Open(Config(320, 180, 15, 1));
  Encoded first = EncodeAt(0, 1000);
  EXPECT_EQ(first.type, 1);
  std::vector<int> t0 = NalTypes(first.bytes.data(), static_cast<int>(first.bytes.size()));
  EXPECT_EQ(t0, (std::vector<int>{7, 8, 5}));  // no version SEI
  FeedbackPicInfo acks = {};
  acks.i_count = 1;
  for (int i = 1; i < 5; ++i) {
    // Each frame acknowledged before the next: P frames.
    acks.frame_idx[0] = static_cast<uint32_t>(i - 1);
    setAvcEncFeedbackInfo(enc_, &acks, 6, 0, 0);
    EXPECT_EQ(EncodeAt(i, 1000 + i * 66).type, 3);
  }
  acks.frame_idx[0] = 4;
  setAvcEncFeedbackInfo(enc_, &acks, 6, 1, 0);
  Encoded key = EncodeAt(5, 1000 + 5 * 66);
  EXPECT_EQ(key.type, 2);
  std::vector<int> t = NalTypes(key.bytes.data(), static_cast<int>(key.bytes.size()));
  // Parameter sets, then an SEI unit with the recovery point, then a slice of type 1: the picture
  // is intra coded but is not an IDR picture.
  EXPECT_EQ(t, (std::vector<int>{7, 8, 6, 1}));
  // Decodes in libavcodec after the first units, and is intact.
  AvcDecHandle* dec = initAvcDecoder();
  ASSERT_NE(dec, nullptr);
  Image im;
  EXPECT_EQ(decodeOneAvcFrame(dec, first.bytes.data(), static_cast<int>(first.bytes.size()), &im),
            1);
  EXPECT_EQ(im.b_intact, 1);
  // The decoder never saw the four P pictures in between; the key picture is still intact because
  // it refers to none of them.
  EXPECT_EQ(decodeOneAvcFrame(dec, key.bytes.data(), static_cast<int>(key.bytes.size()), &im), 1);
  EXPECT_EQ(im.b_intact, 1);
  releaseAvcDecoder(dec);
}

TEST_F(H264Codec, SpsIsRewrittenToHighProfileWithoutConstraints) {
  for (int complexity : {1024, 1027}) {
    SCOPED_TRACE(complexity);
    // On the first pass the handle is null; on the second this frees the first encoder before Open
    // replaces the pointer.
    releaseAvcEncoder(enc_);
    Open(Config(176, 144, 15));
    setAvcEncComplexity(enc_, complexity);
    ParserH264 parser;
    AvcDecHandle* dec = initAvcDecoder();
    for (int i = 0; i < 4; ++i) {
      // At 176 x 144 and 15 frames/s there are 99 x 15 = 1485 macroblocks a second, which with 100
      // kbit/s is within level 1b, the level whose code 9 must not appear in the stream. Decoding
      // each unit also shows that the slices still agree with the rewritten SPS.
      Encoded e = EncodeAt(i, 1000 + i * 66, 100, 15);
      ASSERT_EQ(parser.ParseHead(e.bytes.data(), static_cast<int>(e.bytes.size())), 0);
      Image im;
      EXPECT_EQ(decodeOneAvcFrame(dec, e.bytes.data(), static_cast<int>(e.bytes.size()), &im), 1);
      EXPECT_EQ(im.b_intact, 1);
    }
    const SpsH264* sps = parser.GetStoredSps(0);
    ASSERT_NE(sps, nullptr);
    EXPECT_EQ(sps->profile_idc, 100u);
    EXPECT_EQ(sps->constraint_set0_flag + sps->constraint_set1_flag + sps->constraint_set2_flag +
                  sps->constraint_set3_flag,
              0u);
    EXPECT_NE(sps->level_idc, 9u);
    releaseAvcDecoder(dec);
  }
}

TEST_F(H264Codec, FeedbackModeWithoutAcknowledgementsSendsOnlyIntraFrames) {
  Open(Config(320, 180, 15, 1));
  std::vector<int> types;
  for (int i = 0; i < 6; ++i) {
    FeedbackPicInfo none = {};
    // An empty record with the no-good-reference flag set: no frame is known to have arrived, so
    // prediction has nothing to start from.
    setAvcEncFeedbackInfo(enc_, &none, 2, 0, 1);
    types.push_back(EncodeAt(i, 1000 + i * 66).type);
  }
  EXPECT_EQ(types, (std::vector<int>{1, 2, 2, 2, 2, 2}));
  // Small pictures' I frames go at QP 30.
  AvcEncState s;
  avc_enc_get_state(enc_, &s);
  EXPECT_EQ(s.i_last_qp, 30);
}

TEST_F(H264Codec, FeedbackModeWithAcknowledgementsHasOneIdrAndPredicts) {
  Open(Config(320, 180, 15, 1));
  std::vector<int> types;
  AvcDecHandle* dec = initAvcDecoder();
  for (int i = 0; i < 40; ++i) {
    FeedbackPicInfo acks = {};
    if (i >= 3) {
      acks.i_count = 1;
      acks.frame_idx[0] = static_cast<uint32_t>(i - 3);  // three frames of round trip
    }
    setAvcEncFeedbackInfo(enc_, &acks, 2, 0, i >= 3 ? 0 : 1);
    Encoded e = EncodeAt(i, 1000 + i * 66);
    types.push_back(e.type);
    Image im;
    ASSERT_EQ(decodeOneAvcFrame(dec, e.bytes.data(), static_cast<int>(e.bytes.size()), &im), 1);
    EXPECT_EQ(im.b_intact, 1) << i;
  }
  releaseAvcDecoder(dec);
  EXPECT_EQ(types[0], 1);
  int idr = 0, p = 0;
  for (int t : types) {
    idr += t == 1;
    p += t == 3;
  }
  // The first three pictures precede any acknowledgement, so at most 37 of the 40 can be P
  // pictures.
  EXPECT_GE(p, 35);
  // While acknowledgements keep coming, nothing in flight is given up.
  EXPECT_EQ(idr, 1);
  EXPECT_EQ(getAvcEncConnectionState(enc_), 1);
}

TEST_F(H264Codec, FeedbackModeStepsBackOverLossesWithoutIntraFrames) {
  Open(Config(320, 180, 15, 1));
  std::mt19937 random(5);
  std::vector<int> delivered;  // indices the receiver got, in order
  std::vector<int> types;
  int losses = 0;
  bool stalled = false;
  int64_t last_in_chain = -1;
  for (int i = 0; i < 150; ++i) {
    FeedbackPicInfo acks = {};
    // Three frames of round trip; after a loss the receiver acknowledges
    // nothing until the encoder has had time to step back (five frames).
    if (i >= 3 && !stalled &&
        std::find(delivered.begin(), delivered.end(), i - 3) != delivered.end()) {
      acks.i_count = 1;
      acks.frame_idx[0] = static_cast<uint32_t>(i - 3);
    }
    setAvcEncFeedbackInfo(enc_, &acks, 2, 0, 0);
    Encoded e = EncodeAt(i, 1000 + i * 66);
    types.push_back(e.type);
    // The loss is drawn after encoding, so the encoder learns of it only through missing
    // acknowledgements. Nothing is lost up to picture 5, which lets the first acknowledgements
    // through.
    bool lost = i > 5 && random() % 20 == 0;
    if (lost) {
      ++losses;
      stalled = true;
      last_in_chain = i;
    } else {
      delivered.push_back(i);
      // After a loss at 20 the stall ends while picture 26 is handled, so the next
      // acknowledgement, for picture 24, goes out before picture 27. A further loss in that time
      // starts the wait again.
      if (stalled && i > last_in_chain + 5) stalled = false;
    }
  }
  // Without enough losses the check for no intra pictures would pass without having tested
  // anything.
  ASSERT_GT(losses, 3);
  // Until the first acknowledgement (three frames) nothing is known good,
  // and those frames are intra; after it, none.
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{1, 2, 2}));
  int intra = 0;
  for (size_t i = 3; i < types.size(); ++i) intra += types[i] != 3;
  EXPECT_EQ(intra, 0);
}

// A lossy link with a three-frame round trip and a receiver that
// acknowledges each picture it decoded intact (or, for the comparison, asks
// for a key frame after each loss).
struct LossyRun {
  int losses = 0;
  int resumed_in_time = 0;  // losses after which intact pictures came back in time
  int intra_after_start = 0;
  size_t bytes = 0;
  int shown = 0;        // intact pictures
  double psnr_sum = 0;  // of the intact pictures
};

class H264FeedbackLink : public H264Codec {
 protected:
  // Sends 300 pictures over the simulated link and gathers the totals. Each round first delivers
  // the feedback due from three pictures ago, then encodes, then either loses the unit or decodes
  // it. With key_per_loss the encoder runs in mode 0 and answers key requests instead of
  // acknowledgements. The encoder is left open, so the caller must call TearDown before the next
  // run.
  LossyRun Run(int sync_interval, bool key_per_loss, uint32_t seed, int kbps = 300) {
    Open(Config(320, 180, 15, key_per_loss ? 0 : 1));
    next_index_ = 0;
    const int kRtt = 3, kFrames = 300;
    std::mt19937 random(seed);
    AvcDecHandle* dec = initAvcDecoder();
    EXPECT_NE(dec, nullptr);
    std::vector<int> intact(kFrames, 0);
    std::vector<int> lost_at;
    LossyRun run;
    for (int i = 0; i < kFrames; ++i) {
      FeedbackPicInfo acks = {};
      int key_request = 0;
      if (i >= kRtt) {
        int seen = i - kRtt;
        if (intact[seen]) {
          acks.i_count = 1;
          acks.frame_idx[0] = static_cast<uint32_t>(seen);
        }
        // The receiver notices a loss at the next picture.
        if (key_per_loss && std::find(lost_at.begin(), lost_at.end(), seen - 1) != lost_at.end())
          key_request = 1;
      }
      setAvcEncFeedbackInfo(enc_, &acks, sync_interval, key_request,
                            getAvcEncConnectionState(enc_) ? 0 : 1);
      Encoded e = EncodeAt(i, 1000 + i * 66, kbps, 15);
      EXPECT_FALSE(e.bytes.empty()) << i;
      // Counted before the loss is drawn, since a lost unit has used the link's bandwidth too.
      run.bytes += e.bytes.size();
      if (i >= 2 * kRtt && e.type != 3) ++run.intra_after_start;
      // Losses fall on pictures 7 to 279: after the start-up, and early enough that at least 20
      // pictures remain in which to recover.
      if (i > 2 * kRtt && i < kFrames - 20 && random() % 20 == 0) {
        lost_at.push_back(i);
        continue;
      }
      Image im;
      if (decodeOneAvcFrame(dec, e.bytes.data(), static_cast<int>(e.bytes.size()), &im) == 1) {
        intact[i] = im.b_intact;
        if (im.b_intact) {
          ++run.shown;
          run.psnr_sum +=
              kolvane::test::LumaPsnr(im.plane[0], im.i_stride[0], last_picture_.data(0),
                                      last_picture_.stride[0], 320, 180);
        }
      }
    }
    releaseAvcDecoder(dec);
    run.losses = static_cast<int>(lost_at.size());
    for (int l : lost_at) {
      for (int j = l + 1; j < kFrames; ++j) {
        if (!intact[j]) continue;
        // Only the first intact picture after the loss is judged. With interval 2 a loss at 50
        // must be made good by picture 56: three pictures of round trip, one more, and the
        // interval.
        if (j - l <= sync_interval + 4) ++run.resumed_in_time;
        break;
      }
    }
    return run;
  }
};

TEST_F(H264FeedbackLink, LossesAreRecoveredBySyncFramesWithoutIntraFrames) {
  // Seed 5 loses the picture numbered 0 right after a wrap of the frame
  // numbers (libavcodec alone then held pictures back for a whole cycle).
  for (uint32_t seed : {11u, 5u})
    for (int interval : {2, 6}) {
      SCOPED_TRACE(seed);
      LossyRun feedback = Run(interval, false, seed);
      TearDown();
      // Losses are drawn from the seed and the picture number alone, so both senders lose exactly
      // the same pictures and their totals can be compared directly.
      LossyRun keyed = Run(interval, true, seed);
      TearDown();
      enc_ = nullptr;
      ASSERT_GE(feedback.losses, 8);
      double share = double(feedback.resumed_in_time) / feedback.losses;
      double ratio = double(feedback.bytes) / keyed.bytes;
      double psnr = feedback.psnr_sum / feedback.shown, keyed_psnr = keyed.psnr_sum / keyed.shown;
      printf(
          "sync interval %d: %d losses, %.0f %% resumed within %d frames (goal >= 90 %%), "
          "%d intra frames (goal 0); bytes %.2f x an I-per-loss sender at the same rate (both "
          "are held to 300 kbit/s by the rate control; the 0.6 goal is checked at equal "
          "quality), shown %d vs %d pictures at %.2f vs %.2f dB\n",
          interval, feedback.losses, 100 * share, interval + 4, feedback.intra_after_start, ratio,
          feedback.shown, keyed.shown, psnr, keyed_psnr);
      EXPECT_GE(share, 0.9) << interval;
      EXPECT_EQ(feedback.intra_after_start, 0) << interval;
      EXPECT_GT(keyed.intra_after_start, 0) << interval;
      // At one target rate the saving shows as quality, not bytes.
      EXPECT_LE(ratio, 1.0) << interval;
      EXPECT_GT(psnr, keyed_psnr) << interval;
    }
}

// At one target rate both senders spend the same bytes; the saving of the
// feedback mode is what an I-per-loss sender must spend for pictures as good
// (mean PSNR of the intact pictures, where the I-per-loss sender, showing
// fewer of them, is favoured): its rate is raised until it reaches the
// feedback sender's quality, and its bytes there are interpolated.
TEST_F(H264FeedbackLink, IPerLossSenderNeedsMoreBytesForTheSameQuality) {
  struct Point {
    double psnr;
    double bytes;
  };
  std::vector<Point> keyed;
  int keyed_shown = 0;
  for (int kbps : {300, 600, 900, 1200, 1800, 2400}) {
    LossyRun r = Run(6, true, 11u, kbps);
    TearDown();
    ASSERT_GT(r.shown, 0);
    if (kbps == 300) keyed_shown = r.shown;
    keyed.push_back({r.psnr_sum / r.shown, static_cast<double>(r.bytes)});
    // Far enough once past the quality the feedback sender reaches at 300.
    if (keyed.back().psnr > 36.0) break;
  }
  for (int interval : {2, 6}) {
    SCOPED_TRACE(interval);
    LossyRun feedback = Run(interval, false, 11u);
    TearDown();
    ASSERT_GT(feedback.shown, 0);
    const double psnr = feedback.psnr_sum / feedback.shown;
    // The keyed bytes at the feedback sender's quality; past the ladder's
    // top only a lower bound (its last point).
    double needed = keyed.back().bytes;
    bool reached = false;
    for (size_t k = 0; k < keyed.size() && !reached; ++k) {
      if (keyed[k].psnr < psnr) continue;
      reached = true;
      needed = keyed[k].bytes;
      if (k > 0) {
        const Point& lo = keyed[k - 1];
        const Point& hi = keyed[k];
        // Linear interpolation between the two points around the wanted quality: with 600000 bytes
        // at 34 dB and 900000 at 36 dB, 35 dB needs 750000. The divisor is above 0, because the
        // lower point is below the wanted PSNR and the upper one is not.
        needed = lo.bytes + (hi.bytes - lo.bytes) * (psnr - lo.psnr) / (hi.psnr - lo.psnr);
      }
    }
    // If the ladder never reached the quality, the true need is larger than the value used, so the
    // real ratio is lower still and passing the check remains valid.
    const double ratio = static_cast<double>(feedback.bytes) / needed;
    printf(
        "sync interval %d: %.2f dB over %d intact pictures with %zu bytes; an I-per-loss sender "
        "needs %s%.0f bytes for it (%d intact at 300 kbit/s): %.2f x (goal <= 0.6)\n",
        interval, psnr, feedback.shown, feedback.bytes, reached ? "" : "more than ", needed,
        keyed_shown, ratio);
    EXPECT_LE(ratio, 0.6);
  }
  enc_ = nullptr;
}

TEST_F(H264Codec, HeaderInfoTakesOnlyTheSliceSyntaxLibx264Writes) {
  Open(Config(320, 180, 15));
  std::vector<Encoded> units;
  units.push_back(EncodeAt(0, 1000));
  ParserH264 parser;
  ASSERT_TRUE(parser.DeriveH264Parameter(units[0].bytes.data(),
                                         static_cast<unsigned>(units[0].bytes.size())));
  HeaderInfo ours;
  for (int i = 0; i < 61; ++i) ours.field[i] = static_cast<int32_t>(parser.encoder_header[i]);
  // The encoder runs with id 0, so a 5 in its state after a refused header would show that part of
  // the record had been taken.
  ours.field[7] = 5;  // field 8, the SPS id: shows whether anything was taken
  struct Case {
    const char* what;
    int field;  // 1-based, as the header lists them
    int value;
  };
  const int log2_frame_num = ours.field[11];
  const Case refused[] = {
      {"longer frame numbers", 12, log2_frame_num + 1},
      {"frame numbers of 16 bits", 12, log2_frame_num == 16 ? 15 : 16},
      {"shorter frame numbers", 12, log2_frame_num - 1},
      {"order count type 0", 13, 0},
      {"order count type 1", 13, 1},
      {"another width", 17, 336},
      {"another height", 18, 192},
  };
  for (const Case& c : refused) {
    HeaderInfo header = ours;
    header.field[c.field - 1] = c.value;
    EXPECT_EQ(setAvcEncHeaderInfo(enc_, &header), -1) << c.what;
    AvcEncState state;
    avc_enc_get_state(enc_, &state);
    EXPECT_EQ(state.i_sps_id, 0) << c.what;
  }
  // Order count type 0 with the count's length: both must match ours, and
  // ours is type 2.
  HeaderInfo type0 = ours;
  type0.field[12] = 0;
  type0.field[13] = 8;
  EXPECT_EQ(setAvcEncHeaderInfo(enc_, &type0), -1);

  // Our own header with another SPS id and no CABAC is taken, and applied
  // by reopening before the next key frame.
  ours.field[50] = 0;
  ASSERT_EQ(setAvcEncHeaderInfo(enc_, &ours), 0);
  // The key-frame interval is 2 s: frame 30 is the next key frame.
  for (int i = 1; i < 34; ++i) units.push_back(EncodeAt(i, 1000 + i * 66));
  for (int i = 1; i < 34; ++i) EXPECT_EQ(units[i].type, i == 30 ? 1 : 3) << i;
  ParserH264 check;
  // A fresh parser can read unit 30 on its own because a key frame carries its parameter sets. The
  // decoder below instead takes all 34 units in a row, across the change of SPS id and entropy
  // coding.
  ASSERT_EQ(check.ParseHead(units[30].bytes.data(), static_cast<int>(units[30].bytes.size())),
            kH264Ok);
  EXPECT_EQ(check.slice().active_sps->seq_parameter_set_id, 5u);
  EXPECT_EQ(check.slice().active_pps->entropy_coding_mode_flag, 0u);
  AvcDecHandle* dec = initAvcDecoder();
  ASSERT_NE(dec, nullptr);
  for (size_t i = 0; i < units.size(); ++i) {
    for (int t : NalTypes(units[i].bytes.data(), static_cast<int>(units[i].bytes.size()))) {
      EXPECT_NE(t, 6) << "no SEI in unit " << i;
    }
    Image im;
    ASSERT_EQ(
        decodeOneAvcFrame(dec, units[i].bytes.data(), static_cast<int>(units[i].bytes.size()), &im),
        1)
        << i;
    EXPECT_EQ(im.b_intact, 1) << i;
  }
  releaseAvcDecoder(dec);
}

TEST_F(H264Codec, RandomFeedbackRecordsKeepEveryFrameDecodable) {
  Open(Config(320, 180, 15, 1));
  std::mt19937 random(23);
  AvcDecHandle* dec = initAvcDecoder();
  ASSERT_NE(dec, nullptr);
  for (int i = 0; i < 200; ++i) {
    FeedbackPicInfo acks;
    acks.i_count = static_cast<int32_t>(random() % 200) - 60;  // negative and past 32 too
    // About two thirds of the indices are near the current picture, in the past and possibly
    // repeated, and the rest are arbitrary. Near the start the subtraction goes below 0 and
    // becomes a very large unsigned index, which the encoder must cope with as well.
    for (auto& idx : acks.frame_idx)
      idx = random() % 3 ? static_cast<uint32_t>(i - static_cast<int>(random() % 20))
                         : static_cast<uint32_t>(random());
    ASSERT_EQ(setAvcEncFeedbackInfo(
                  enc_, random() % 4 ? &acks : nullptr, static_cast<int32_t>(random() % 20) - 5,
                  static_cast<int32_t>(random() % 8 == 0), static_cast<int32_t>(random() % 2)),
              0);
    AvcEncState state;
    avc_enc_get_state(enc_, &state);
    ASSERT_GE(state.i_pending_acks, 0);
    ASSERT_LE(state.i_pending_acks, 32);
    Encoded e = EncodeAt(i, 1000 + i * 66);
    ASSERT_FALSE(e.bytes.empty()) << i;
    // Every frame reaches the decoder: whatever was acknowledged, the
    // stream stays decodable.
    Image im;
    ASSERT_EQ(decodeOneAvcFrame(dec, e.bytes.data(), static_cast<int>(e.bytes.size()), &im), 1)
        << i;
    EXPECT_EQ(im.b_intact, 1) << i;
  }
  releaseAvcDecoder(dec);
}

// A loss that takes the picture numbered 0 after a wrap of the frame
// numbers: every later unit still gives its picture at once (libavcodec
// alone held them back for about a whole cycle of frame numbers).
TEST_F(H264Codec, LossAcrossTheFrameNumberWrapKeepsPicturesComing) {
  Open(Config(320, 180, 15));
  // Ten seconds are 150 pictures, so no key frame falls within the 60 coded here. An IDR picture
  // would also set the frame number to 0 and be mistaken for a wrap.
  setAvcEncKeyFrameInterval(enc_, 10);
  std::vector<Encoded> units;
  for (int i = 0; i < 60; ++i) units.push_back(EncodeAt(i, 1000 + i * 66));
  ParserH264 parser;
  int wrapped = -1;
  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_EQ(parser.ParseHead(units[i].bytes.data(), static_cast<int>(units[i].bytes.size())),
              kH264Ok);
    if (i > 0 && parser.slice().frame_num == 0 && wrapped < 0) wrapped = static_cast<int>(i);
  }
  ASSERT_GT(wrapped, 0) << "no wrap of the frame numbers in 60 frames";
  ASSERT_LT(wrapped + 10, 60);
  AvcDecHandle* dec = initAvcDecoder();
  ASSERT_NE(dec, nullptr);
  for (size_t i = 0; i < units.size(); ++i) {
    if (static_cast<int>(i) == wrapped) continue;  // lost
    Image im;
    ASSERT_EQ(
        decodeOneAvcFrame(dec, units[i].bytes.data(), static_cast<int>(units[i].bytes.size()), &im),
        1)
        << i;
    EXPECT_EQ(im.b_intact, static_cast<int>(i) < wrapped ? 1 : 0) << i;
    // Units are counted as the decoder receives them, so after the loss the number is one less
    // than i: if 16 is lost, picture 17 comes from unit 16. Equality shows that each picture
    // belongs to the unit just passed in and was not held back.
    EXPECT_EQ(avc_dec_picture_unit(dec), static_cast<int64_t>(i) - (static_cast<int>(i) > wrapped))
        << i;
  }
  releaseAvcDecoder(dec);
}

TEST_F(H264Codec, OutputThatDoesNotFitIsRefused) {
  Open(Config(320, 180, 15));
  I420Picture p = source_->Frame(0);
  Image im = Describe(p);
  setAvcEncRcParameters(enc_, 500, 15);
  uint8_t tiny[16];
  EXPECT_EQ(encodeOneAvcFrame(enc_, &im, tiny, sizeof tiny, 1000), -1);
}

TEST_F(H264Codec, UniqueIndexAndRateOverTenSeconds) {
  Open(Config(640, 360, 15));
  setAvcEncUniqueFrameIdx(enc_, 41);
  I420Picture p = source_->Frame(0);
  Image im = Describe(p);
  setAvcEncRcParameters(enc_, 600, 15);
  ASSERT_GT(encodeOneAvcFrame(enc_, &im, out_.data(), static_cast<int>(out_.size()), 1000), 0);
  EXPECT_EQ(getAvcEncUniqueFrameIdx(enc_), 41);
  // The first picture went in without EncodeAt, so the fixture's counter has to be moved past its
  // index by hand.
  next_index_ = 42;
  size_t total = 0;
  std::vector<size_t> per_second(10, 0);
  for (int i = 1; i < 150; ++i) {
    Encoded e = EncodeAt(i, 1000 + i * 66, 600, 15);
    total += e.bytes.size();
    per_second[i / 15] += e.bytes.size();
  }
  double kbps = total * 8.0 / 10.0 / 1000.0;
  EXPECT_NEAR(kbps, 600, 60);
  // The first second is left out of the peak check. The later ones may reach 900 kbit/s, because
  // with a key frame every 30 pictures some seconds hold a large intra picture and others do not.
  for (size_t s = 1; s < per_second.size(); ++s)
    EXPECT_LE(per_second[s] * 8 / 1000.0, 1.5 * 600) << s;
}

TEST_F(H264Codec, RateFollowsAStepDownAndTheFirstFrameCarriesTheQp) {
  Open(Config(640, 360, 15));
  std::vector<size_t> per_second(10, 0);
  int qp_before = 0, slice_before = 0;
  ParserH264 parser;
  for (int i = 0; i < 150; ++i) {
    int kbps = i < 75 ? 600 : 300;
    Encoded e = EncodeAt(i, 1000 + i * 66, kbps, 15);
    per_second[i / 15] += e.bytes.size();
    ASSERT_EQ(parser.ParseHead(e.bytes.data(), static_cast<int>(e.bytes.size())), 0) << i;
    // Picture 74 is the last at 600 kbit/s. Key frames fall on 60 and 90, so the QP change at 75
    // is seen on a P picture and is due to the rate alone.
    if (i == 74) {
      qp_before = getAvcEncQp(enc_);
      slice_before = parser.CalculateSliceQp(true);
    }
    if (i == 75) {
      // 600 -> 300 kbit/s: six steps of 1.1225, so the QP rises by 5.
      AvcEncState s;
      avc_enc_get_state(enc_, &s);
      EXPECT_EQ(s.i_last_qp, qp_before + 5);
      // The coded slices move by the same step.
      EXPECT_EQ(parser.CalculateSliceQp(true), slice_before + 5);
    }
  }
  size_t late = 0;
  // Seconds 6 to 9 are pictures 90 to 149; second 5, the first at the new rate, is left out while
  // the control settles.
  for (int s = 6; s < 10; ++s) late += per_second[s];
  double kbps = late * 8.0 / 4.0 / 1000.0;
  EXPECT_NEAR(kbps, 300, 300 * 0.15);
}

TEST_F(H264Codec, DecoderReportsDamageUntilTheNextIntraPicture) {
  Open(Config(320, 180, 15));
  std::vector<Encoded> units;
  for (int i = 0; i < 12; ++i) units.push_back(EncodeAt(i, 1000 + i * 66));
  FeedbackPicInfo none = {};
  (void)none;
  // An intra picture by request (mode 0 still answers it).
  setAvcEncFeedbackInfo(enc_, nullptr, 6, 0, 0);
  AvcDecHandle* dec = initAvcDecoder();
  ASSERT_NE(dec, nullptr);
  Image im;
  std::vector<int> intact;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i == 4) continue;  // a lost P picture
    ASSERT_EQ(
        decodeOneAvcFrame(dec, units[i].bytes.data(), static_cast<int>(units[i].bytes.size()), &im),
        1);
    intact.push_back(im.b_intact);
    EXPECT_EQ(im.i_image_width, 320);
  }
  // Eleven results for twelve units. Damaged pictures are still returned, but the flag stays 0 to
  // the end, because every later P picture builds on the lost one and no intra picture falls
  // within the twelve.
  EXPECT_EQ(intact, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(decodeOneAvcFrame(dec, nullptr, 4, &im), -1);
  uint8_t junk[8] = {0, 0, 1, 0x65, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(decodeOneAvcFrame(dec, junk, -1, &im), -1);
  // The buffer has 8 bytes, so the excessive length must be refused before the data is read.
  EXPECT_EQ(decodeOneAvcFrame(dec, junk, AVC_DEC_MAX_UNIT_BYTES + 1, &im), -1);
  releaseAvcDecoder(dec);
}

}  // namespace
