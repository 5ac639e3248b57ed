// Acknowledged-reference choice on VP8's three buffers.
#include <gtest/gtest.h>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

#include "video_codecs/vp8/vp8_refs.h"

namespace kolvane {
namespace vp8 {
namespace {

Vp8FramePlan Step(Vp8AckRefs* refs, int max_run, bool no_last_update = false) {
  Vp8FramePlan p = refs->Plan(false, max_run, no_last_update);
  refs->Commit(p, false);
  return p;
}

TEST(Vp8AckRefs, FirstFrameIsKeyNumberedZeroAndAcknowledged) {
  Vp8AckRefs refs;
  Vp8FramePlan p = refs.Plan(false, 3, false);
  EXPECT_TRUE(p.key_frame);
  EXPECT_EQ(0, p.frame_number);
  EXPECT_EQ(0, p.ref_kind);
  EXPECT_TRUE(p.vpx_flags & VPX_EFLAG_FORCE_KF);
  EXPECT_TRUE(p.vpx_flags & VP8_EFLAG_NO_UPD_ENTROPY);
  refs.Commit(p, true);
  EXPECT_TRUE(refs.acked(kLast));
  EXPECT_TRUE(refs.acked(kGolden));
  EXPECT_TRUE(refs.acked(kAltRef));
}

TEST(Vp8AckRefs, RunZeroPredictsEveryInterFrameFromAcknowledged) {
  Vp8AckRefs refs;
  Step(&refs, 0);
  for (int n = 1; n < 40; ++n) {
    Vp8FramePlan p = Step(&refs, 0);
    ASSERT_FALSE(p.key_frame) << n;
    EXPECT_EQ(2, p.ref_kind) << n;
    EXPECT_EQ(0, p.last_ref_number);
    // LAST holds the acknowledged key frame only for frame 1.
    if (n > 1) {
      EXPECT_NE(kLast, p.reference) << n;
      EXPECT_TRUE(p.vpx_flags & VP8_EFLAG_NO_REF_LAST);
    }
  }
}

TEST(Vp8AckRefs, UnackedRunThenSyncFromNewestAcknowledged) {
  Vp8AckRefs refs;
  refs.SetRefreshInterval(3);
  Step(&refs, 3);
  // Frames 1..3 predict from LAST, frame 4 from an acknowledged kept frame.
  const int kinds[] = {2, 3, 3, 2, 3, 3, 3, 2};
  for (int n = 1; n <= 8; ++n) {
    Vp8FramePlan p = Step(&refs, 3);
    EXPECT_EQ(kinds[n - 1], p.ref_kind) << n;
    // Frame 1 leans on the acknowledged key frame in LAST; later syncs on
    // golden or alt-ref.
    const bool from_last = !(p.ref_kind == 2 && n != 1);
    EXPECT_EQ(from_last, p.reference == kLast) << n;
  }
  // Acknowledge whatever golden or alt-ref hold now; the next sync uses it.
  const int32_t held[] = {refs.number_in(kGolden), refs.number_in(kAltRef)};
  const int32_t newest = std::max(held[0], held[1]);
  refs.ApplyAcks(&newest, 1);
  for (int n = 0; n < 3; ++n) Step(&refs, 3);
  Vp8FramePlan sync = Step(&refs, 3);
  EXPECT_EQ(2, sync.ref_kind);
  EXPECT_EQ(newest, sync.last_ref_number);
  EXPECT_EQ(newest, sync.sync_ref_number);
}

TEST(Vp8AckRefs, UnknownAcksChangeNothingAndCountIsClamped) {
  Vp8AckRefs a, b;
  Step(&a, 2);
  Step(&b, 2);
  for (int n = 0; n < 5; ++n) {
    Step(&a, 2);
    Step(&b, 2);
  }
  const int32_t unknown[] = {1000, -5, 77};
  a.ApplyAcks(unknown, 3);
  int32_t many[40];
  for (int i = 0; i < 40; ++i) many[i] = 5000 + i;
  a.ApplyAcks(many, 40);  // clamped to 16 entries, none held
  a.ApplyAcks(many, -3);
  for (int n = 0; n < 10; ++n) {
    Vp8FramePlan pa = Step(&a, 2);
    Vp8FramePlan pb = Step(&b, 2);
    EXPECT_EQ(pb.vpx_flags, pa.vpx_flags);
    EXPECT_EQ(pb.last_ref_number, pa.last_ref_number);
    EXPECT_EQ(pb.ref_kind, pa.ref_kind);
  }
}

TEST(Vp8AckRefs, OldReferenceOrOldSyncForcesKeyFrame) {
  Vp8AckRefs refs;
  Step(&refs, 1);
  // No acknowledgements at all: the key frame stays the sync frame until it
  // is more than 256 frames old.
  int key_at = -1;
  for (int n = 1; n < 400 && key_at < 0; ++n) {
    if (Step(&refs, 1).key_frame) key_at = n;
  }
  EXPECT_EQ(257, key_at);
}

TEST(Vp8AckRefs, NotKeptFramesRefreshNothing) {
  Vp8AckRefs refs;
  Step(&refs, 0);
  Vp8FramePlan p = Step(&refs, 0, true);
  EXPECT_EQ(4, p.ref_kind);
  EXPECT_TRUE(p.vpx_flags & VP8_EFLAG_NO_UPD_LAST);
  EXPECT_TRUE(p.vpx_flags & VP8_EFLAG_NO_UPD_GF);
  EXPECT_TRUE(p.vpx_flags & VP8_EFLAG_NO_UPD_ARF);
  EXPECT_EQ(0, refs.number_in(kLast));
}

TEST(Vp8AckRefs, DropPutsEverythingBack) {
  Vp8AckRefs a, b;
  Step(&a, 2);
  Step(&b, 2);
  for (int n = 0; n < 4; ++n) {
    Step(&a, 2);
    Step(&b, 2);
  }
  a.Plan(false, 2, false);
  a.Drop();  // the next frame reuses the number
  for (int n = 0; n < 8; ++n) {
    Vp8FramePlan pa = Step(&a, 2);
    Vp8FramePlan pb = Step(&b, 2);
    EXPECT_EQ(pb.frame_number, pa.frame_number);
    EXPECT_EQ(pb.vpx_flags, pa.vpx_flags);
  }
}

TEST(Vp8AckRefs, RequestedKeyRestartsAndAcknowledges) {
  Vp8AckRefs refs;
  Step(&refs, 3);
  Step(&refs, 3);
  Vp8FramePlan p = refs.Plan(true, 3, false);
  EXPECT_TRUE(p.key_frame);
  EXPECT_EQ(2, p.frame_number);
  refs.Commit(p, true);
  EXPECT_TRUE(refs.acked(kGolden));
  EXPECT_EQ(2, refs.number_in(kAltRef));
}

}  // namespace
}  // namespace vp8
}  // namespace kolvane
