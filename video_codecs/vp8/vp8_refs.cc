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
    if (held && a > sync_ref_number_) sync_ref_number_ = a;
  }
}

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
    unacked_run_ = std::min(unacked_run_, max_unacked_run);
    const Slot& last = slots_[kLast];
    if (last.acked || unacked_run_ < max_unacked_run || no_last_update) {
      ref = kLast;
    } else {
      ref = NewestAcked();
    }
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

void Vp8AckRefs::Drop() {
  if (!has_saved_) return;
  Restore(saved_);
  has_saved_ = false;
}

}  // namespace vp8
}  // namespace kolvane
