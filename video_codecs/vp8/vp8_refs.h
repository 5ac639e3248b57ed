// Acknowledged-reference choice on VP8's three buffers. LAST holds the
// previous kept frame; golden and alt-ref hold older kept frames refreshed
// alternately, and count once the receiver names them as decoded. After
// max_unacked_run frames predicting from unacknowledged LAST, a sync frame
// predicts only from the newest acknowledged buffer, so a stream heals
// without key frames. Frame numbers are ours, not stream bits.
#pragma once

#include <cstdint>

namespace kolvane {
namespace vp8 {

enum Vp8Buffer { kLast = 0, kGolden = 1, kAltRef = 2, kNoBuffer = -1 };

struct Vp8FramePlan {
  int vpx_flags = 0;  // libvpx encode flags for the frame
  bool key_frame = false;
  int32_t frame_number = 0;
  int32_t last_ref_number = 0;
  int32_t sync_ref_number = 0;
  int ref_kind = 0;
  Vp8Buffer reference = kNoBuffer;
  bool refreshes_golden = false;
  bool refreshes_altref = false;
  bool refreshes_last = false;
};

class Vp8AckRefs {
 public:
  // Kept frames older than this may not be predicted from.
  static constexpr int32_t kMaxAge = 256;
  static constexpr int kMaxAcksApplied = 16;

  Vp8AckRefs() { Reset(); }
  void Reset();

  // Frames between two refreshes of the pending kept buffer, so that an
  // acknowledgement has a round trip to arrive before it is overwritten.
  void SetRefreshInterval(int frames) { refresh_interval_ = frames < 1 ? 1 : frames; }

  // Marks held frames the receiver decoded; unknown numbers change nothing.
  // The count is clamped to 0..16.
  void ApplyAcks(const int32_t* numbers, int count);

  // Decides the next frame. Commit it afterwards, or Drop it when it was
  // coded but will not be sent (all state goes back to before Plan).
  Vp8FramePlan Plan(bool key_requested, int max_unacked_run, bool no_last_update);
  void Commit(const Vp8FramePlan& plan, bool coded_as_key);
  void Drop();
  // The buffer no longer holds the frame it was given: it is not predicted
  // from until a frame refreshes it.
  void Invalidate(Vp8Buffer b) {
    if (b != kNoBuffer) slots_[b].valid = false;
  }

  int32_t frame_number() const { return frame_number_; }
  bool acked(Vp8Buffer b) const { return slots_[b].valid && slots_[b].acked; }
  int32_t number_in(Vp8Buffer b) const { return slots_[b].valid ? slots_[b].number : -1; }

 private:
  struct Slot {
    bool valid = false;
    bool acked = false;
    int32_t number = 0;
  };
  struct State {
    int32_t frame_number;
    int32_t sync_ref_number;
    int unacked_run;
    Slot slots[3];
  };
  State Save() const;
  void Restore(const State& s);
  Vp8Buffer NewestAcked() const;
  Vp8Buffer PendingBuffer() const;

  int32_t frame_number_ = -1;
  int32_t sync_ref_number_ = 0;
  int unacked_run_ = 0;
  int refresh_interval_ = 1;
  Slot slots_[3];
  State saved_{};
  bool has_saved_ = false;
};

// The low stream's buffers. It codes with the main stream's frame numbers
// but skips some frames, so its buffers may hold older pictures than the
// main stream's. A low frame predicts from the low picture nearest back along
// the main stream's reference chain from the main frame's reference, and
// keeps LAST as the main stream does, since a receiver takes a lost frame as
// damaging LAST only: where the main frame predicts from an unacknowledged
// picture (through LAST), so does the low one; only where the main one
// predicts from an acknowledged picture may the low one predict from golden
// or alt-ref, whose pictures then lie on an acknowledged chain. Where no low
// picture is on the chain, the low frame predicts from the newest low picture
// the main receiver acknowledged, and a key frame only when there is none.
// A refresh of
// golden or alt-ref moves to the other one when the first still stands in
// for a main buffer the frame leaves alone. Without skips each main buffer's
// picture is in the same low buffer and the flags are the main stream's.
class Vp8MirrorRefs {
 public:
  // Main frames remembered for the chain walk.
  static constexpr int kHistory = 64;

  Vp8MirrorRefs() { Reset(); }
  void Reset();

  // The skip-low rule, decided before the main frame is coded from the
  // previous frame's numbers: the low stream is skipped when it is on, the
  // frame is not a key frame, the previous frame was not one either, and the
  // previous frame number minus its reference number is even.
  static bool SkipLow(bool low_on, bool key_frame, bool previous_key, int32_t previous_number,
                      int32_t previous_ref_number) {
    return low_on && !key_frame && !previous_key &&
           ((static_cast<uint32_t>(previous_number) - static_cast<uint32_t>(previous_ref_number)) &
            1u) == 0;
  }

  // Marks low buffers holding pictures the main receiver decoded; the low
  // receivers lose what it loses. The count is clamped to 0..16.
  void ApplyAcks(const int32_t* numbers, int count);

  // A main frame that was sent (its reference is remembered for the walk).
  void MainSent(const Vp8FramePlan& main);

  // The main buffers after a main frame: their numbers (-1 for an empty
  // one) and acknowledgement.
  struct MainBuffers {
    int32_t number[3];
    bool acked[3];
  };
  static MainBuffers Of(const Vp8AckRefs& refs);

  // The low frame for a sent main frame: a reference and updates in the low
  // stream's own buffers; a key frame when the main one is, or when no low
  // buffer holds a picture it may predict from.
  Vp8FramePlan Plan(const Vp8FramePlan& main, const MainBuffers& after) const;
  // The low frame was coded.
  void Commit(const Vp8FramePlan& low);

  int32_t number_in(Vp8Buffer b) const { return valid_[b] ? numbers_[b] : -1; }

 private:
  // The buffer holding |number|, or kNoBuffer.
  Vp8Buffer Holding(int32_t number) const;
  // The buffer holding the low picture nearest back along the main chain
  // from |number| (kNoBuffer when none is remembered); its number in |found|.
  Vp8Buffer StandIn(int32_t number, int32_t* found) const;
  // |ancestor| lies on the main chain back from |number|.
  bool OnChain(int32_t number, int32_t ancestor) const;
  // The main reference of |number|: -1 for a key frame or one not remembered.
  int32_t MainReferenceOf(int32_t number) const;

  // The newest acknowledged low buffer, or kNoBuffer.
  Vp8Buffer NewestAcked() const;

  bool valid_[3];
  bool acked_[3];
  int32_t numbers_[3];
  int32_t history_number_[kHistory];
  int32_t history_ref_[kHistory];
};

}  // namespace vp8
}  // namespace kolvane
