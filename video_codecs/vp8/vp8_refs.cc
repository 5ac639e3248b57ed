/*
 * Plans which VP8 buffer each frame predicts from and overwrites, expressed as libvpx flags, and
 * tracks the frame number each buffer holds. For the main stream, ApplyAcks marks slots, Plan
 * advances the counters and picks a reference, and after encoding either Commit writes the slots
 * or Drop restores what Plan saved. The low stream has no counters of its own: its Plan derives a
 * frame from the main plan, the main buffers and the history MainSent fills, and changes nothing
 * until its Commit.
 */
#include "video_codecs/vp8/vp8_refs.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

namespace kolvane {
namespace vp8 {

namespace {
// Predict from one buffer only: the other two are closed.
int OnlyReference(Vp8Buffer b) {
  switch (b) {
    case kLast:
      return VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF;
    case kGolden:
      return VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_ARF;
    case kAltRef:
      return VP8_EFLAG_NO_REF_LAST | VP8_EFLAG_NO_REF_GF;
    default:
      return 0;
  }
}
}  // namespace

// The number restarts at -1, so the next Plan hands out 0 and makes a key frame. The refresh
// interval is a setting and survives.
void Vp8AckRefs::Reset() {
  frame_number_ = -1;
  sync_ref_number_ = 0;
  unacked_run_ = 0;
  for (auto& s : slots_) s = Slot();
  has_saved_ = false;
}

Vp8AckRefs::State Vp8AckRefs::Save() const {
  State s;
  s.frame_number = frame_number_;
  s.sync_ref_number = sync_ref_number_;
  s.unacked_run = unacked_run_;
  for (int i = 0; i < 3; ++i) s.slots[i] = slots_[i];
  return s;
}

void Vp8AckRefs::Restore(const State& s) {
  frame_number_ = s.frame_number;
  sync_ref_number_ = s.sync_ref_number;
  unacked_run_ = s.unacked_run;
  for (int i = 0; i < 3; ++i) slots_[i] = s.slots[i];
}

void Vp8AckRefs::ApplyAcks(const int32_t* numbers, int count) {
  if (numbers == nullptr) return;
  count = std::clamp(count, 0, kMaxAcksApplied);
  for (int i = 0; i < count; ++i) {
    const int32_t a = numbers[i];
    bool held = false;
    for (auto& s : slots_) {
      if (s.valid && s.number == a) {
        s.acked = true;
        held = true;
      }
    }
    // Only a held frame may raise the sync number, and it never goes back: acknowledgements 12
    // then 9 leave it at 12.
    if (held && a > sync_ref_number_) sync_ref_number_ = a;
  }
}

// After a key frame all three slots hold the same number, so LAST is returned.
Vp8Buffer Vp8AckRefs::NewestAcked() const {
  Vp8Buffer best = kNoBuffer;
  for (int i = 0; i < 3; ++i) {
    const Slot& s = slots_[i];
    if (!s.valid || !s.acked) continue;
    // The lowest index wins among equal numbers.
    if (best == kNoBuffer || s.number > slots_[best].number) best = static_cast<Vp8Buffer>(i);
  }
  return best;
}

// Picks the kept buffer to overwrite next, golden or alt-ref, never kNoBuffer. With golden 10
// acknowledged and alt-ref 14 not, alt-ref is the candidate; once 14 is acknowledged too, golden
// is. With neither acknowledged, an empty one goes first, then the older.
Vp8Buffer Vp8AckRefs::PendingBuffer() const {
  const Slot& g = slots_[kGolden];
  const Slot& a = slots_[kAltRef];
  const bool g_ack = g.valid && g.acked;
  const bool a_ack = a.valid && a.acked;
  // Keep the newest acknowledged kept frame; the other one is the candidate.
  if (g_ack && (!a_ack || g.number >= a.number)) return kAltRef;
  if (a_ack) return kGolden;
  if (!g.valid) return kGolden;
  if (!a.valid) return kAltRef;
  return g.number <= a.number ? kGolden : kAltRef;
}

// Moves the counters before the frame is encoded but leaves the slots to Commit, which is why a
// discarded frame needs Drop. With max_unacked_run 3 and no acknowledgements after key frame 0,
// frames 1 to 3 predict from LAST while the run climbs to 3, then frame 4 goes back to the newest
// acknowledged buffer and the run restarts at 0.
Vp8FramePlan Vp8AckRefs::Plan(bool key_requested, int max_unacked_run, bool no_last_update) {
  saved_ = Save();
  has_saved_ = true;
  if (max_unacked_run < 0) max_unacked_run = 0;

  Vp8FramePlan plan;
  ++frame_number_;
  plan.frame_number = frame_number_;
  bool key = key_requested || frame_number_ == 0 || !slots_[kLast].valid;
  Vp8Buffer ref = kNoBuffer;
  if (!key) {
    // A limit lowered between frames takes effect at once.
    unacked_run_ = std::min(unacked_run_, max_unacked_run);
    const Slot& last = slots_[kLast];
    // A frame that updates no buffer cannot pass damage on, so it may use LAST even when the run
    // is used up.
    if (last.acked || unacked_run_ < max_unacked_run || no_last_update) {
      ref = kLast;
    } else {
      ref = NewestAcked();
    }
    // The kNoBuffer test must come first, since it is -1 and would index outside the slots. At
    // frame 300 a sync number of 43 is 257 frames old and forces a key frame.
    if (ref == kNoBuffer || frame_number_ - slots_[ref].number > kMaxAge ||
        frame_number_ - sync_ref_number_ > kMaxAge) {
      key = true;
    }
  }

  if (key) {
    unacked_run_ = 0;
    sync_ref_number_ = frame_number_;
    plan.key_frame = true;
    plan.vpx_flags = VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_UPD_ENTROPY;
    plan.last_ref_number = frame_number_;
    plan.ref_kind = 0;
    plan.refreshes_last = plan.refreshes_golden = plan.refreshes_altref = true;
  } else {
    plan.reference = ref;
    // Without the entropy flag, probabilities adapted in this frame would carry into later ones,
    // and losing it would break their decoding even if they predict from another buffer.
    plan.vpx_flags = VP8_EFLAG_NO_UPD_ENTROPY | OnlyReference(ref);
    plan.last_ref_number = slots_[ref].number;
    if (no_last_update) {
      plan.vpx_flags |= VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
      plan.ref_kind = 4;
    } else {
      plan.refreshes_last = true;
      const Vp8Buffer pending = PendingBuffer();
      const Slot& p = slots_[pending];
      const Vp8Buffer kept = NewestAcked();
      // Overwriting pays when the candidate is empty, already acknowledged but older than the kept
      // one, or overtaken by a newer acknowledged frame, which may be LAST. Otherwise it waits:
      // with an interval of 5, an unacknowledged frame 14 stays until frame 19.
      const bool stale = !p.valid || p.acked ||
                         (kept != kNoBuffer && p.number <= slots_[kept].number) ||
                         frame_number_ - p.number >= refresh_interval_;
      if (stale) {
        (pending == kGolden ? plan.refreshes_golden : plan.refreshes_altref) = true;
      }
      if (!plan.refreshes_golden) plan.vpx_flags |= VP8_EFLAG_NO_UPD_GF;
      if (!plan.refreshes_altref) plan.vpx_flags |= VP8_EFLAG_NO_UPD_ARF;
      plan.ref_kind = slots_[ref].acked ? 2 : 3;
    }
    // The run counts frames since the last reset, even when LAST has been acknowledged meanwhile.
    if (no_last_update || unacked_run_ < max_unacked_run) {
      ++unacked_run_;
    } else {
      unacked_run_ = 0;
    }
  }
  plan.sync_ref_number = sync_ref_number_;
  return plan;
}

void Vp8AckRefs::Commit(const Vp8FramePlan& plan, bool coded_as_key) {
  has_saved_ = false;
  // What the encoder produced outranks the plan: a frame coded as key replaced all three buffers,
  // whatever flags were asked for.
  if (plan.key_frame || coded_as_key) {
    // A key frame is decodable on its own: it counts as acknowledged.
    for (auto& s : slots_) {
      s.valid = true;
      s.acked = true;
      s.number = plan.frame_number;
    }
    sync_ref_number_ = plan.frame_number;
    unacked_run_ = 0;
    return;
  }
  const Slot fresh{true, false, plan.frame_number};
  if (plan.refreshes_last) slots_[kLast] = fresh;
  if (plan.refreshes_golden) slots_[kGolden] = fresh;
  if (plan.refreshes_altref) slots_[kAltRef] = fresh;
}

// Undoes one Plan at most; after a Commit or an earlier Drop it does nothing. Acknowledgements
// applied after Plan are rolled back as well, so they belong before it.
void Vp8AckRefs::Drop() {
  if (!has_saved_) return;
  Restore(saved_);
  has_saved_ = false;
}

void Vp8MirrorRefs::Reset() {
  for (int i = 0; i < 3; ++i) {
    valid_[i] = false;
    acked_[i] = false;
    numbers_[i] = 0;
  }
  for (int i = 0; i < kHistory; ++i) {
    history_number_[i] = -1;
    history_ref_[i] = -1;
  }
}

void Vp8MirrorRefs::ApplyAcks(const int32_t* numbers, int count) {
  if (numbers == nullptr) return;
  count = std::clamp(count, 0, Vp8AckRefs::kMaxAcksApplied);
  for (int i = 0; i < count; ++i) {
    for (int b = 0; b < 3; ++b) {
      if (valid_[b] && numbers_[b] == numbers[i]) acked_[b] = true;
    }
  }
}

Vp8Buffer Vp8MirrorRefs::NewestAcked() const {
  Vp8Buffer best = kNoBuffer;
  for (int b = 0; b < 3; ++b) {
    if (!valid_[b] || !acked_[b]) continue;
    if (best == kNoBuffer || numbers_[b] > numbers_[best]) best = static_cast<Vp8Buffer>(b);
  }
  return best;
}

void Vp8MirrorRefs::MainSent(const Vp8FramePlan& main) {
  if (main.frame_number < 0) return;
  const int slot = main.frame_number % kHistory;
  history_number_[slot] = main.frame_number;
  // A key frame's plan names itself as reference; storing -1 ends the walk there. Frame 70 lands
  // in slot 6 and replaces frame 6.
  history_ref_[slot] = main.key_frame ? -1 : main.last_ref_number;
}

Vp8Buffer Vp8MirrorRefs::Holding(int32_t number) const {
  // LAST first: among buffers holding the same picture it costs least.
  for (int i = 0; i < 3; ++i) {
    if (valid_[i] && numbers_[i] == number) return static_cast<Vp8Buffer>(i);
  }
  return kNoBuffer;
}

int32_t Vp8MirrorRefs::MainReferenceOf(int32_t number) const {
  if (number < 0) return -1;
  const int slot = number % kHistory;
  // The slot may have been reused by a frame 64 later, so the stored number has to match.
  if (history_number_[slot] != number) return -1;
  const int32_t ref = history_ref_[slot];
  // References only go back; anything else is a stale entry.
  return ref < number ? ref : -1;
}

// If the low stream skipped 21, which predicted from 20, a search for 21 finds nothing, steps to
// 20 and returns the buffer holding it. On failure |found| is left untouched.
Vp8Buffer Vp8MirrorRefs::StandIn(int32_t number, int32_t* found) const {
  for (int hops = 0; hops < kHistory && number >= 0; ++hops) {
    const Vp8Buffer b = Holding(number);
    if (b != kNoBuffer) {
      *found = number;
      return b;
    }
    number = MainReferenceOf(number);
  }
  return kNoBuffer;
}

bool Vp8MirrorRefs::OnChain(int32_t number, int32_t ancestor) const {
  // Numbers strictly fall along the chain, so the walk can stop once it is below the ancestor.
  for (int hops = 0; hops < kHistory && number >= ancestor; ++hops) {
    if (number == ancestor) return true;
    number = MainReferenceOf(number);
  }
  return false;
}

Vp8MirrorRefs::MainBuffers Vp8MirrorRefs::Of(const Vp8AckRefs& refs) {
  MainBuffers m;
  for (int b = 0; b < 3; ++b) {
    m.number[b] = refs.number_in(static_cast<Vp8Buffer>(b));
    m.acked[b] = refs.acked(static_cast<Vp8Buffer>(b));
  }
  return m;
}

Vp8FramePlan Vp8MirrorRefs::Plan(const Vp8FramePlan& main, const MainBuffers& after) const {
  Vp8FramePlan low = main;
  low.reference = kNoBuffer;
  int32_t target = -1;
  Vp8Buffer ref = kNoBuffer;
  if (!main.key_frame) {
    // An acknowledged main reference allows any low buffer; otherwise only LAST qualifies, and
    // only if its picture is an ancestor of the main reference.
    if (main.ref_kind == 2) {
      ref = StandIn(main.last_ref_number, &target);
    } else if (valid_[kLast] && OnChain(main.last_ref_number, numbers_[kLast])) {
      ref = kLast;
      target = numbers_[kLast];
    } else {
      // The low LAST is off the chain: predict from the newest acknowledged
      // picture instead, a sync frame of the low stream's own.
      int32_t newest = -1;
      for (int b = 0; b < 3; ++b) {
        if (after.acked[b] && after.number[b] > newest) newest = after.number[b];
      }
      if (newest >= 0) ref = StandIn(newest, &target);
    }
    if (ref == kNoBuffer) {
      ref = NewestAcked();
      if (ref != kNoBuffer) target = numbers_[ref];
    }
  }
  if (ref == kNoBuffer) {
    low.key_frame = true;
    low.vpx_flags = VPX_EFLAG_FORCE_KF | VP8_EFLAG_NO_UPD_ENTROPY;
    low.last_ref_number = main.frame_number;
    low.ref_kind = 0;
    low.refreshes_last = low.refreshes_golden = low.refreshes_altref = true;
    return low;
  }
  low.key_frame = false;
  low.reference = ref;
  low.last_ref_number = target;

  const bool main_refreshes[3] = {main.refreshes_last, main.refreshes_golden,
                                  main.refreshes_altref};
  bool needed[3] = {false, false, false};
  for (int b = kGolden; b <= kAltRef; ++b) {
    if (main_refreshes[b] || after.number[b] < 0) continue;
    // The buffer itself when it holds the same picture as the main one.
    if (valid_[b] && numbers_[b] == after.number[b]) {
      needed[b] = true;
      continue;
    }
    int32_t unused = 0;
    // Marks the low buffer that replaces a main picture the low stream lacks, so the refresh below
    // does not destroy it.
    const Vp8Buffer s = StandIn(after.number[b], &unused);
    if (s != kNoBuffer) needed[s] = true;
  }
  bool update[3] = {main.refreshes_last, main.refreshes_golden, main.refreshes_altref};
  if (update[kGolden] != update[kAltRef]) {
    const int to = update[kGolden] ? kGolden : kAltRef;
    const int other = to == kGolden ? kAltRef : kGolden;
    if (needed[to] && !needed[other]) {
      update[to] = false;
      update[other] = true;
    }
  }
  low.refreshes_last = update[kLast];
  low.refreshes_golden = update[kGolden];
  low.refreshes_altref = update[kAltRef];
  low.vpx_flags = VP8_EFLAG_NO_UPD_ENTROPY | OnlyReference(ref);
  if (!low.refreshes_last) low.vpx_flags |= VP8_EFLAG_NO_UPD_LAST;
  if (!low.refreshes_golden) low.vpx_flags |= VP8_EFLAG_NO_UPD_GF;
  if (!low.refreshes_altref) low.vpx_flags |= VP8_EFLAG_NO_UPD_ARF;
  return low;
}

void Vp8MirrorRefs::Commit(const Vp8FramePlan& low) {
  const bool refresh[3] = {low.key_frame || low.refreshes_last,
                           low.key_frame || low.refreshes_golden,
                           low.key_frame || low.refreshes_altref};
  for (int i = 0; i < 3; ++i) {
    if (!refresh[i]) continue;
    valid_[i] = true;
    // Unlike in the main stream, even a key frame starts unacknowledged and waits for ApplyAcks.
    acked_[i] = false;
    numbers_[i] = low.frame_number;
  }
}

}  // namespace vp8
}  // namespace kolvane
