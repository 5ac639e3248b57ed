// The door of one received media stream: a packet whose sequence number,
// timestamp or frame number the stream cannot have reached since its last
// admitted packet is counted and turned away before it reaches the jitter
// buffers, the estimators, the decoders or the synchronisation.
//
// Anybody in a channel can send packets stamped with another user's id, and
// a forged datagram can carry anything; every estimator behind this door
// (jitter, delay, frame timing, bandwidth) follows what it is fed, and one
// packet numbered far ahead makes every honest one after it look old. So a
// packet is admitted when, against the last admitted one:
//   - its sequence number is at most |max_misorder| behind, and at most
//     |max_dropout| plus what the stream could send since then
//     (|max_packets_per_s|) ahead;
//   - its timestamp is at most |max_late_ms| behind, and ahead by no more
//     than the time since then plus |max_early_ms| (at the highest clock
//     rate the stream's codecs use: a faster clock than the real one only
//     widens the bound);
//   - with frame numbers, its frame is at most |max_frame_jump| plus what
//     |max_frames_per_s| allows since then ahead (a step back is the
//     decoder's to judge: a sender restarting its encoder numbers from 0).
// Packets near the stream pass (they could be its own), and a copy admitted
// ahead of it moves the last figures on, so a run of such copies could walk
// them away from the stream. So the door also keeps the stream's run: the
// last admitted packet that lay near the run's packet before it (within a few
// numbers and its time). A packet near the run is the stream's whatever the
// last figures say, and brings them back to it; a run nothing kept up for
// kQuietMs (a stretch lost, a blackout) starts again from an admitted packet
// that follows one admitted just before it.
// The run moves on no further and no faster than a stream can: each step
// ahead spends an allowance of numbers, time and frames that fills with the
// time at the fastest pace the limits allow and holds at most what a stream
// shows at once (a burst's numbers, kNearMs of time, kFrameAllowance frames),
// so a burst of copies each a little after the one before takes it no
// further on than the stream itself can go. Packets admitted behind the run that
// follow each other (the stream's own, left behind by copies ahead) take it
// back.
// A stream that really jumps (its sender started again, its numbers and
// clock anew) shows it by packets that follow each other once its old
// numbers stopped: a turned-away packet is kept as a candidate, and a later
// one that follows a candidate closely starts the stream again from it when
// the stream is no longer heard: nothing admitted for kQuietMs, or fewer
// than kHeardPackets over kHeardMs. Garbage rarely follows anything, and
// while the honest stream flows, not even a forged pair that follows itself
// takes its place. Nor does a run in the stream's own past (numbered and
// timed behind its last figures: a member replaying what it recorded) while
// the stream was heard within kForgetMs, however well its packets follow
// each other and whatever the stream lost meanwhile.
#pragma once

#include <algorithm>
#include <cstdint>

namespace TavixRTC {

class StreamGate {
 public:
  struct Limits {
    int max_misorder = 100;
    int max_dropout = 100;
    int max_packets_per_s = 200;
    int max_ticks_per_ms = 48;
    int max_late_ms = 3000;
    int max_early_ms = 2000;
    int max_frame_jump = 30;
    int max_frames_per_s = 100;
    // Packets of the stream that arrive together at the most (a frame's).
    int max_burst = kFollowPackets;
    // A new stream is taken from its second packet, one that follows the
    // first (for a stream that must show itself before it counts).
    bool probation = false;
  };
  // What a later packet may be off a candidate and still follow it.
  static constexpr int kFollowPackets = 8;
  static constexpr int kCandidates = 4;
  static constexpr int64_t kQuietMs = 500;
  // A packet's audio and the bunching of packets on the way, either way.
  static constexpr int kNearMs = 500;
  static constexpr int kRecent = 4;
  static constexpr int kBehindChain = 3;
  // Frames the run may step ahead at once.
  static constexpr int kFrameAllowance = 2;
  // How long the stream's past stays its own: a stream lost for longer (a
  // blackout) may be taken again by a run behind it, as a sender starting
  // again from lower numbers is once its old numbers stopped that long ago.
  static constexpr int64_t kForgetMs = 3000;
  // The stream holds off a start again while it is heard: a packet admitted
  // within kQuietMs, and kHeardPackets within kHeardMs (a trickle of copies
  // near a run the sender left, one every few hundred ms, is not a stream).
  static constexpr int kHeardPackets = 5;
  static constexpr int64_t kHeardMs = 2 * kQuietMs;

  // Audio: packets of 10 ms at the least, clocks of 48 kHz at the most.
  static Limits AudioLimits() { return Limits(); }
  // Video: a key frame leaves in a burst of up to 255 packets and the resends
  // of a lost stretch come late; frames step in a 90 kHz clock.
  static Limits VideoLimits() {
    Limits limits;
    limits.max_misorder = 1000;
    limits.max_dropout = 600;
    limits.max_packets_per_s = 3000;
    limits.max_ticks_per_ms = 90;
    limits.max_frame_jump = 30;
    limits.max_frames_per_s = 120;
    limits.max_burst = 255;
    return limits;
  }

  StreamGate() = default;
  explicit StreamGate(const Limits& limits) : limits_(limits) {}

  // Whether the packet may pass; |frame| < 0: the stream has no frame
  // numbers. Admitted packets move the stream's last figures on.
  bool Admit(uint16_t sequence, uint32_t timestamp, int64_t now_ms, int64_t frame = -1) {
    const Point p{sequence, timestamp, now_ms, frame};
    if (!started_ && !limits_.probation) {
      Take(p, kRunAnew);
      return true;
    }
    if (started_) {
      if (Near(run_, p)) {
        Take(p, kRun);
        return true;
      }
      if (Plausible(last_, p, limits_.max_misorder, limits_.max_dropout, limits_.max_late_ms, limits_.max_early_ms)) {
        // A run nobody kept up for a while (a stretch lost, a blackout)
        // starts again from a packet that follows one admitted just before
        // it: under a flood, a lone copy admitted is not followed.
        bool anew = false;
        if (now_ms - run_kept_ms_ >= kQuietMs) {
          for (const Point& r : recent_) anew = anew || Follows(r, p, limits_.max_early_ms);
        }
        recent_[next_recent_] = p;
        next_recent_ = (next_recent_ + 1) % kRecent;
        Take(p, anew ? kRunAnew : ChainedBehind(p) ? kRunBack : kAside);
        return true;
      }
    }
    // Does it follow one of the turned-away packets closely, the stream's
    // own numbers having stopped (or none taken yet)?
    for (int i = 0; i < kCandidates && (!started_ || !Heard(now_ms)); ++i) {
      if (Follows(candidates_[i], p, limits_.max_early_ms)) {
        ++restarts_;
        started_ = false;
        Take(p, kRunAnew);
        return true;
      }
    }
    ++dropped_;
    if (started_ && now_ms - last_admitted_ms_ < kForgetMs && InThePast(p)) return false;
    candidates_[next_candidate_] = p;
    next_candidate_ = (next_candidate_ + 1) % kCandidates;
    return false;
  }
  // Forgets the stream: the next packet starts it (a new stream was taken).
  void Reset() {
    started_ = false;
    ClearCandidates();
  }
  bool started() const { return started_; }
  uint64_t dropped() const { return dropped_; }
  uint64_t restarts() const { return restarts_; }

 private:
  struct Point {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    int64_t time_ms = -1;
    int64_t frame = -1;
  };
  bool Plausible(const Point& from, const Point& p, int misorder, int dropout, int late_ms, int early_ms) const {
    const int64_t elapsed = p.time_ms > from.time_ms ? p.time_ms - from.time_ms : 0;
    const int seq_step = static_cast<int16_t>(p.sequence - from.sequence);
    // Sixteen bits hold a little over 65 s of the fastest stream; beyond a
    // quarter of them a jump can no longer be told from a wrap.
    const int64_t most_ahead = dropout + elapsed * limits_.max_packets_per_s / 1000;
    if (seq_step < -misorder || (most_ahead < 16384 && seq_step > most_ahead)) return false;
    const int64_t ts_step = static_cast<int32_t>(p.timestamp - from.timestamp);
    const int64_t ticks = limits_.max_ticks_per_ms;
    if (ts_step < -late_ms * ticks || ts_step > (elapsed + early_ms) * ticks) return false;
    if (p.frame >= 0 && from.frame >= 0) {
      const int64_t frame_step = static_cast<int32_t>(static_cast<uint32_t>(p.frame) - static_cast<uint32_t>(from.frame));
      if (frame_step > limits_.max_frame_jump + elapsed * limits_.max_frames_per_s / 1000) return false;
    }
    return true;
  }
  // Numbered 1 to kFollowPackets after |from|, timed no earlier, nor
  // further on than the time since then and |early_ms| allow.
  bool Follows(const Point& from, const Point& p, int early_ms) const {
    const int16_t ahead = static_cast<int16_t>(p.sequence - from.sequence);
    return from.time_ms >= 0 && ahead > 0 && ahead <= kFollowPackets &&
           Plausible(from, p, 0, kFollowPackets, 0, early_ms);
  }
  // Within kFollowPackets of |from| either way, timed at most kNearMs before
  // it and no more than kNearMs further on than the time since then, framed
  // at most kFrameAllowance frames before it (a stream's packets come a
  // little out of order, and the run may be that far ahead of them; a copy
  // framed anywhere before would make every true frame after it look like a
  // leap).
  bool Near(const Point& from, const Point& p) const {
    const int step = static_cast<int16_t>(p.sequence - from.sequence);
    if (step < -kFollowPackets || step > kFollowPackets) return false;
    if (p.frame >= 0 && from.frame >= 0 &&
        static_cast<int32_t>(static_cast<uint32_t>(p.frame) - static_cast<uint32_t>(from.frame)) <
            -kFrameAllowance) {
      return false;
    }
    return Plausible(from, p, kFollowPackets, kFollowPackets, kNearMs, kNearMs);
  }
  bool Heard(int64_t now_ms) const {
    return now_ms - last_admitted_ms_ < kQuietMs && now_ms - admitted_ms_[next_admitted_] < kHeardMs;
  }
  // Numbered behind the last figures (within a quarter of the numbers) and
  // timed no later: a packet the stream has sent before, or one like it.
  bool InThePast(const Point& p) const {
    const int seq_step = static_cast<int16_t>(p.sequence - last_.sequence);
    const int32_t ts_step = static_cast<int32_t>(p.timestamp - last_.timestamp);
    return seq_step < 0 && seq_step > -16384 && ts_step <= 0;
  }
  // Admitted by the last figures, numbered behind the run no further than
  // copies ahead can have taken it (a burst and the near allowance), the last
  // of kBehindChain such packets each following the one before: the stream
  // goes on behind a run that copies ahead of it took away.
  bool ChainedBehind(const Point& p) {
    if (static_cast<int16_t>(p.sequence - run_.sequence) >= 0 ||
        !Plausible(run_, p, limits_.max_burst + kFollowPackets, 0, 2 * kNearMs, 0)) {
      return false;
    }
    behind_chain_ = Follows(behind_, p, kNearMs) ? behind_chain_ + 1 : 1;
    behind_ = p;
    return behind_chain_ >= kBehindChain;
  }
  // Whether the run may step on to |p| (numbered after it), spending the
  // allowance: what the fastest stream adds in the time since, up to what a
  // stream shows at once.
  bool Allowed(const Point& p) {
    const int64_t elapsed = p.time_ms > allowance_ms_ ? p.time_ms - allowance_ms_ : 0;
    allowance_ms_ = std::max(allowance_ms_, p.time_ms);
    const int64_t ticks = limits_.max_ticks_per_ms;
    seq_allowance_ = std::min<int64_t>(int64_t{limits_.max_burst} * 1000,
                                       seq_allowance_ + elapsed * limits_.max_packets_per_s);
    ts_allowance_ = std::min<int64_t>(kNearMs * ticks, ts_allowance_ + elapsed * ticks);
    frame_allowance_ = std::min<int64_t>(kFrameAllowance * 1000, frame_allowance_ + elapsed * limits_.max_frames_per_s);
    const int64_t seq_step = static_cast<int16_t>(p.sequence - run_.sequence);
    const int64_t ts_step = std::max<int64_t>(0, static_cast<int32_t>(p.timestamp - run_.timestamp));
    int64_t frame_step = 0;
    if (p.frame >= 0 && run_.frame >= 0) {
      frame_step = std::max<int64_t>(
          0, static_cast<int32_t>(static_cast<uint32_t>(p.frame) - static_cast<uint32_t>(run_.frame)));
    }
    if (seq_step * 1000 > seq_allowance_ || ts_step > ts_allowance_ || frame_step * 1000 > frame_allowance_) {
      return false;
    }
    seq_allowance_ -= seq_step * 1000;
    ts_allowance_ -= ts_step;
    frame_allowance_ -= frame_step * 1000;
    return true;
  }
  void FillAllowance(int64_t now_ms) {
    allowance_ms_ = now_ms;
    seq_allowance_ = int64_t{limits_.max_burst} * 1000;
    ts_allowance_ = int64_t{kNearMs} * limits_.max_ticks_per_ms;
    frame_allowance_ = kFrameAllowance * 1000;
  }
  enum Place {
    kRunAnew,  // the first packet of a stream or of its run started again
    kRun,      // near the run's packet
    kRunBack,  // behind the run, following the stream's packets before it
    kAside,    // admitted by the last figures alone
  };
  void Take(const Point& p, Place place) {
    if (place == kRunAnew || place == kRunBack) {
      last_ = p;
      run_ = p;
      behind_ = Point();
      behind_chain_ = 0;
      run_kept_ms_ = place == kRunAnew ? p.time_ms : std::max(run_kept_ms_, p.time_ms);
      if (place == kRunAnew) FillAllowance(p.time_ms);
      if (!started_) ClearCandidates();
    } else {
      if (place == kRun) {
        // The run goes on with a packet numbered after it. One numbered a
        // little behind it keeps it up but leaves it (copies numbered a
        // little back would walk it away behind the stream), unless it ends
        // a chain of kBehindChain such packets each following the one
        // before: then the stream goes on behind a copy numbered ahead of
        // it, which had taken the run. The last figures are the run's,
        // whatever a packet admitted meanwhile moved them to.
        if (static_cast<int16_t>(p.sequence - run_.sequence) > 0) {
          if (Allowed(p)) run_ = p;
          behind_chain_ = 0;
        } else {
          behind_chain_ = Follows(behind_, p, kNearMs) ? behind_chain_ + 1 : 1;
          behind_ = p;
          if (behind_chain_ >= kBehindChain) {
            run_ = p;
            behind_chain_ = 0;
          }
        }
        run_kept_ms_ = std::max(run_kept_ms_, p.time_ms);
        last_ = run_;
      }
      last_ = Forward(last_, p);
    }
    if (!started_) {
      for (int64_t& t : admitted_ms_) t = p.time_ms;
    }
    started_ = true;
    last_admitted_ms_ = p.time_ms;
    admitted_ms_[next_admitted_] = p.time_ms;
    next_admitted_ = (next_admitted_ + 1) % kHeardPackets;
  }
  // |figures| moved forward by |p|, each on its own: a late packet leaves
  // them, its time too (the bounds ahead grow with the time since them), and
  // one numbered on but timed back moves the number alone. The frame moves
  // only forward too: a copy numbered ahead but framed behind would make
  // every true frame after it look like a leap (an encoder started again
  // numbers its frames from 0, which a step back lets pass).
  static Point Forward(Point figures, const Point& p) {
    const bool numbered_on = static_cast<int16_t>(p.sequence - figures.sequence) > 0;
    const bool timed_on = static_cast<int32_t>(p.timestamp - figures.timestamp) > 0;
    if (numbered_on) figures.sequence = p.sequence;
    if (p.frame >= 0 &&
        (figures.frame < 0 ||
         static_cast<int32_t>(static_cast<uint32_t>(p.frame) - static_cast<uint32_t>(figures.frame)) > 0)) {
      figures.frame = p.frame;
    }
    if (timed_on) figures.timestamp = p.timestamp;
    if (numbered_on || timed_on) figures.time_ms = p.time_ms;
    return figures;
  }
  void ClearCandidates() {
    for (Point& c : candidates_) c = Point();
    next_candidate_ = 0;
  }

  Limits limits_;
  bool started_ = false;
  Point last_;
  Point run_;
  Point behind_;  // the last packet near the run but numbered behind it
  int behind_chain_ = 0;
  int64_t run_kept_ms_ = 0;
  // What the run may still step ahead: numbers and frames in thousandths,
  // timestamp units; filled with the time since allowance_ms_.
  int64_t allowance_ms_ = 0;
  int64_t seq_allowance_ = 0;
  int64_t ts_allowance_ = 0;
  int64_t frame_allowance_ = 0;
  Point recent_[kRecent];
  int next_recent_ = 0;
  int64_t last_admitted_ms_ = 0;
  int64_t admitted_ms_[kHeardPackets] = {};  // the times of the last packets admitted
  int next_admitted_ = 0;
  Point candidates_[kCandidates];
  int next_candidate_ = 0;
  uint64_t dropped_ = 0;
  uint64_t restarts_ = 0;
};

}  // namespace TavixRTC
