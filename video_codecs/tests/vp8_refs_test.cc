// Acknowledged-reference choice on VP8's three buffers.
#include <gtest/gtest.h>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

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

TEST(Vp8MirrorRefs, SkipLowRule) {
  struct Case {
    bool low_on, key, previous_key;
    int32_t previous_number, previous_ref;
    bool skip;
  };
  const Case cases[] = {
      {true, false, false, 9, 8, false},    // a frame from LAST: odd distance
      {true, false, false, 8, 4, true},     // a sync frame four back
      {true, false, false, 9, 6, false},    // three back
      {true, false, false, 7, 7, true},     // distance 0 (a dropped frame's record)
      {false, false, false, 8, 4, false},   // low stream off
      {true, true, false, 8, 4, false},     // this frame a key frame
      {true, false, true, 8, 4, false},     // the previous one a key frame
      {true, false, false, 2, -2147483647 - 1, true},  // wraps, stays even
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.skip, Vp8MirrorRefs::SkipLow(c.low_on, c.key, c.previous_key, c.previous_number,
                                             c.previous_ref))
        << c.previous_number << " " << c.previous_ref;
  }
}

// A low stream that codes every frame codes it with the main stream's flags.
TEST(Vp8MirrorRefs, WithoutSkipsTheLowStreamTakesTheMainFlags) {
  Vp8AckRefs refs;
  Vp8MirrorRefs mirror;
  refs.SetRefreshInterval(3);
  std::mt19937 rng(7);
  for (int n = 0; n < 300; ++n) {
    if (n > 0 && rng() % 3 == 0) {
      const int32_t ack = refs.frame_number() - static_cast<int32_t>(rng() % 4);
      refs.ApplyAcks(&ack, 1);
    }
    const Vp8FramePlan main = refs.Plan(false, 3, rng() % 7 == 0);
    refs.Commit(main, main.key_frame);
    mirror.MainSent(main);
    const Vp8FramePlan low = mirror.Plan(main, Vp8MirrorRefs::Of(refs));
    ASSERT_EQ(main.vpx_flags, low.vpx_flags) << n;
    EXPECT_EQ(main.last_ref_number, low.last_ref_number) << n;
    mirror.Commit(low);
  }
}

// With frames left out by the rule, every low frame predicts from a picture
// the low stream coded and that lies on the main frame's reference chain;
// the only key frame is the first.
TEST(Vp8MirrorRefs, SkippedFramesArePredictedAroundAlongTheMainChain) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Vp8AckRefs refs;
    Vp8MirrorRefs mirror;
    refs.SetRefreshInterval(2);
    std::mt19937 rng(seed);
    std::map<int32_t, int32_t> main_ref;  // frame -> its reference, -1 for key
    std::set<int32_t> low_coded, acked;
    bool previous_key = true;
    int32_t previous_number = 0, previous_ref = 0;
    int skipped = 0, around = 0, low_keys = 0;
    for (int n = 0; n < 400; ++n) {
      // Most frames acknowledged a round trip of two to four frames later.
      if (n > 4 && rng() % 4 != 0) {
        const int32_t ack = refs.frame_number() - 2 - static_cast<int32_t>(rng() % 3);
        refs.ApplyAcks(&ack, 1);
        mirror.ApplyAcks(&ack, 1);
        acked.insert(ack);
      }
      const Vp8FramePlan main = refs.Plan(false, 3, rng() % 9 == 0);
      refs.Commit(main, main.key_frame);
      const bool skip =
          Vp8MirrorRefs::SkipLow(true, main.key_frame, previous_key, previous_number, previous_ref);
      previous_key = main.key_frame;
      previous_number = main.frame_number;
      previous_ref = main.last_ref_number;
      main_ref[main.frame_number] = main.key_frame ? -1 : main.last_ref_number;
      mirror.MainSent(main);
      if (skip) {
        ++skipped;
        continue;
      }
      const Vp8FramePlan low = mirror.Plan(main, Vp8MirrorRefs::Of(refs));
      if (low.key_frame && n > 0) ++low_keys;
      if (n > 0 && !low.key_frame) {
        ASSERT_NE(kNoBuffer, low.reference);
        EXPECT_EQ(low.last_ref_number, mirror.number_in(low.reference)) << n;
        EXPECT_TRUE(low_coded.count(low.last_ref_number)) << n;
        // The low reference is on the main reference's chain, or, where the
        // main frame predicts through an unacknowledged LAST, in the low LAST
        // or on an acknowledged main picture's chain.
        auto on_chain = [&](int32_t from) {
          while (from >= 0 && from != low.last_ref_number) from = main_ref[from];
          return from == low.last_ref_number;
        };
        bool acked_chain = false;
        for (Vp8Buffer b : {kLast, kGolden, kAltRef}) {
          acked_chain = acked_chain || (refs.acked(b) && on_chain(refs.number_in(b)));
        }
        if (main.ref_kind == 2) {
          EXPECT_TRUE(on_chain(main.last_ref_number) || acked.count(low.last_ref_number)) << n;
        } else {
          EXPECT_TRUE((low.reference == kLast && on_chain(main.last_ref_number)) || acked_chain ||
                      acked.count(low.last_ref_number))
              << n;
        }
        EXPECT_EQ(main.refreshes_last, low.refreshes_last) << n;
        if (low.last_ref_number != main.last_ref_number) ++around;
        // Only one buffer is predicted from; the picture is kept exactly
        // when the main one is.
        const int closed = low.vpx_flags & (VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_GF |
                                            VP8_EFLAG_NO_REF_ARF);
        EXPECT_EQ(2, __builtin_popcount(static_cast<unsigned>(closed))) << n;
        const bool main_keeps = main.refreshes_last || main.refreshes_golden ||
                                main.refreshes_altref;
        EXPECT_EQ(main_keeps, low.refreshes_last || low.refreshes_golden || low.refreshes_altref)
            << n;
      }
      mirror.Commit(low);
      low_coded.insert(main.frame_number);
    }
    EXPECT_GT(skipped, 20);
    EXPECT_GT(around, 10);
    EXPECT_LE(low_keys, 2) << skipped << " skipped";
  }
}

// A receiver takes a lost frame as damaging LAST and a picture as intact
// when the buffer it predicts from is. With a main frame and its low frame
// lost together and the main receiver's intact pictures acknowledged two
// frames later, that judgement is never wrong for the low stream (nor the
// main one): every picture it calls intact is.
TEST(Vp8MirrorRefs, LowReceiversJudgeIntactPicturesRightUnderLoss) {
  struct Receiver {
    bool intact[3] = {false, false, false};  // the receiver's own judgement
    std::map<int32_t, bool> truly;           // frame number -> really intact
    bool missing = false;
    // Returns the receiver's judgement of a decoded frame.
    bool Decode(const Vp8FramePlan& f) {
      if (missing) intact[kLast] = false;
      missing = false;
      bool judged = true, real = true;
      if (!f.key_frame) {
        judged = intact[f.reference];
        real = truly.count(f.last_ref_number) && truly[f.last_ref_number];
      }
      truly[f.frame_number] = real;
      const bool upd[3] = {f.key_frame || f.refreshes_last, f.key_frame || f.refreshes_golden,
                           f.key_frame || f.refreshes_altref};
      for (int b = 0; b < 3; ++b)
        if (upd[b]) intact[b] = judged;
      return judged;
    }
  };
  for (uint32_t seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(seed);
    Vp8AckRefs refs;
    Vp8MirrorRefs mirror;
    refs.SetRefreshInterval(3);
    std::mt19937 rng(seed);
    Receiver main_rx, low_rx;
    std::map<int, std::vector<int32_t>> acks_due;
    bool previous_key = true;
    int32_t previous_number = 0, previous_ref = 0;
    int judged_intact = 0, lost = 0, low_keys = 0;
    for (int n = 0; n < 1500; ++n) {
      const std::vector<int32_t>& due = acks_due[n];
      refs.ApplyAcks(due.data(), static_cast<int>(due.size()));
      mirror.ApplyAcks(due.data(), static_cast<int>(due.size()));
      const Vp8FramePlan main = refs.Plan(false, 3, false);
      refs.Commit(main, main.key_frame);
      const bool skip =
          Vp8MirrorRefs::SkipLow(true, main.key_frame, previous_key, previous_number, previous_ref);
      previous_key = main.key_frame;
      previous_number = main.frame_number;
      previous_ref = main.last_ref_number;
      mirror.MainSent(main);
      Vp8FramePlan low;
      if (!skip) {
        low = mirror.Plan(main, Vp8MirrorRefs::Of(refs));
        mirror.Commit(low);
        if (low.key_frame && n > 0) ++low_keys;
      }
      if (n > 0 && rng() % 20 == 0) {
        main_rx.missing = true;
        low_rx.missing = low_rx.missing || !skip;
        ++lost;
        continue;
      }
      if (main_rx.Decode(main)) {
        EXPECT_TRUE(main_rx.truly[main.frame_number]) << n;
        acks_due[n + 2].push_back(main.frame_number);
      }
      if (!skip && low_rx.Decode(low)) {
        EXPECT_TRUE(low_rx.truly[low.frame_number]) << n;
        ++judged_intact;
      }
    }
    EXPECT_GT(lost, 40);
    EXPECT_GT(judged_intact, 1000);
    EXPECT_LE(low_keys, 3);
  }
}

// When no low buffer holds a picture of the main chain (the low stream was
// off for longer than the chain is remembered), the low frame is a key frame.
TEST(Vp8MirrorRefs, NothingOnTheChainGivesAKeyFrame) {
  Vp8AckRefs refs;
  Vp8MirrorRefs mirror;
  Vp8FramePlan main = refs.Plan(false, 3, false);
  refs.Commit(main, true);
  mirror.MainSent(main);
  mirror.Commit(mirror.Plan(main, Vp8MirrorRefs::Of(refs)));
  EXPECT_EQ(0, mirror.number_in(kLast));
  for (int n = 1; n <= Vp8MirrorRefs::kHistory + 1; ++n) {
    const int32_t ack = refs.frame_number();
    refs.ApplyAcks(&ack, 1);  // every frame predicts from LAST
    main = refs.Plan(false, 3, false);
    refs.Commit(main, false);
    mirror.MainSent(main);
  }
  const Vp8FramePlan low = mirror.Plan(main, Vp8MirrorRefs::Of(refs));
  EXPECT_TRUE(low.key_frame);
  EXPECT_TRUE(low.vpx_flags & VPX_EFLAG_FORCE_KF);
  mirror.Commit(low);
  EXPECT_EQ(main.frame_number, mirror.number_in(kGolden));
  // A short gap is bridged: the next frames predict again.
  main = refs.Plan(false, 3, false);
  refs.Commit(main, false);
  mirror.MainSent(main);
  EXPECT_FALSE(mirror.Plan(main, Vp8MirrorRefs::Of(refs)).key_frame);
}

}  // namespace
}  // namespace vp8
}  // namespace kolvane
