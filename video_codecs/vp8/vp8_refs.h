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

}  // namespace vp8
}  // namespace kolvane
