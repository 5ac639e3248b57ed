// The door of one received media stream: a packet whose sequence number,
// timestamp or frame number the stream cannot have reached is counted and
// turned away before it reaches the jitter buffers, the estimators, the
// decoders or the synchronisation.
//
// Anybody in a channel can send packets stamped with another user's id, and
// a forged datagram can carry anything; every estimator behind this door
// (jitter, delay, frame timing, bandwidth) follows what it is fed, and one
// packet numbered far ahead makes every honest one after it look old.
//
// Each packet is judged against where the stream stands at this moment: its
// figures (number, timestamp, frame) carried forward by the real time since
// they were reached. A packet is admitted when, against them:
//   - its sequence number is at most |max_misorder| behind, and at most
//     |max_dropout| plus what the stream could send since then
//     (|max_packets_per_s|) ahead;
//   - its timestamp is at most |max_late_ms| behind, and ahead by no more
//     than the time since then plus |max_early_ms| (at the highest clock
//     rate the stream's codecs use: a faster clock only widens the bound);
//   - with frame numbers, its frame is at most |max_frame_jump| plus what
//     |max_frames_per_s| allows since then ahead (a step back is the
//     decoder's to judge: a sender restarting its encoder numbers from 0).
// Packets near the stream pass (they could be its own), but none of them,
// nor any sequence of them, moves the figures faster than the stream itself
// moves: an admitted packet ahead moves them towards it only as far as an
// allowance lets, which fills with the real time at the stream's own clock
// (learnt from the stream, one of the usual media clocks) and holds at most
// kNearMs of it, the jitter a stream shows. The numbers' allowance fills at
// |max_packets_per_s| and holds a burst. Should copies take the figures away
// from the stream (numbered ahead, or timed behind), the stream's own packets
// behind them (kBehindChain, each following the one before at the stream's
// pace, none behind the packet the figures were last brought back to) bring
// them back.
//
// What the stream does that these bounds do not cover:
//   - A sender starting again (numbers and clock anew) shows it by packets
//     that follow each other at its pace once its old numbers stopped: a
//     turned-away packet is kept as a candidate, and a later one that
//     follows a candidate starts the stream again from it when the stream is
//     no longer heard (nothing admitted for kQuietMs, or fewer than
//     kHeardPackets over kHeardMs). A run numbered and timed behind the
//     stream (its past: a sender starting again from lower numbers, or a
//     member replaying what it recorded, which nothing tells apart) is taken
//     only once the stream was not heard for kForgetMs.
//   - Whatever run took the stream while it was quiet (a pause in its talk
//     is enough for a forged pair), the figures it had reached stay its own
//     for kRememberMs: its continuation, kLeapPackets packets after them
//     that follow each other within kQuietMs, takes it back at once, however
//     long it was quiet.
//   - A path whose delay falls by seconds brings the stream's packets that
//     far ahead while the slow path still drains: kLeapPackets packets timed
//     ahead of the figures that follow each other at the stream's pace, no
//     further ahead than kLeapMs, carry the stream on at once; the lines they
//     left (kPriors) stay admitted for as long as they are fed (copies can
//     make such a run too, so the stream that flowed before is not dropped
//     for it).
// Garbage rarely follows anything, and no run of forged packets takes the
// place of a stream that flows.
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
  // The jitter a stream shows: how far ahead of its own clock the figures
  // may be taken at once, and how near the present a packet behind them is.
  static constexpr int kNearMs = 500;
  static constexpr int kBehindChain = 3;
  static constexpr int kBehindChains = 4;
  // Frames the figures may step ahead at once.
  static constexpr int kFrameAllowance = 2;
  // A run in the stream's past takes the stream once it was not heard for
  // this long (a sender starting again from lower numbers); a loss of a few
  // hundred ms does not let a replay in.
  static constexpr int64_t kForgetMs = 1000;
  // The stream holds off a start again while it is heard: a packet admitted
  // within kQuietMs, and kHeardPackets within kHeardMs (a trickle of copies
  // near the numbers the sender left, one every few hundred ms, is not a stream).
  static constexpr int kHeardPackets = 5;
  static constexpr int64_t kHeardMs = 2 * kQuietMs;
  // A path's delay falling: packets this many, following each other at the
  // stream's pace, and no further ahead than kLeapMs.
  static constexpr int kLeapPackets = 3;
  static constexpr int64_t kLeapMs = 5000;
  // How long the figures a stream had reached stay its own once a run that
  // started while it was quiet took it.
  static constexpr int64_t kRememberMs = 20000;
  // The stream's clock is learnt over this long at the least; until then the
  // figures may lead the real time by kNearMs of the slowest clock.
  static constexpr int64_t kClockSpanMs = 4000;
  static constexpr int64_t kLowestClock = 8;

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
  // numbers. Admitted packets carry the stream's figures on.
  bool Admit(uint16_t sequence, uint32_t timestamp, int64_t now_ms, int64_t frame = -1) {
    const Point p{sequence, timestamp, now_ms, frame};
    if (!started_) {
      if (!limits_.probation || FollowedCandidate(p) >= 0) {
        Start(p);
        return Admitted(p);
      }
      Refuse(p, true);
      return false;
    }
    if (Plausible(main_.at, p)) {
      Carry(main_, p);
      if (taken_ && (now_ms - taken_ms_ >= kRememberMs || (Plausible(high_, main_.at) && TsStep(high_, main_.at) > 0))) {
        taken_ = false;
      }
      if (!taken_) high_ = Forward(high_, main_.at);
      return Admitted(p);
    }
    for (int i = 0; i < kPriors; ++i) {
      if (!prior_on_[i] || !Plausible(prior_[i].at, p)) continue;
      Carry(prior_[i], p);
      // The line that took the stream on is no longer fed: the stream is
      // the one it left.
      if (now_ms - main_.fed_ms >= kQuietMs) {
        main_ = prior_[i];
        prior_on_[i] = false;
        high_ = main_.at;
      }
      return Admitted(p);
    }
    // The stream's own continuation, while a run that started while it was
    // quiet holds it: kLeapPackets that follow each other within kQuietMs
    // (a trickle of copies near the numbers it left is not a stream).
    if (taken_ && Plausible(high_, p) && TsStep(high_, p) > -kNearMs * ClockOf(main_)) {
      const Candidate& run = RunOf(continuation_, p, limits_.max_early_ms, kQuietMs);
      if (run.length >= kLeapPackets && p.time_ms - run.first.time_ms < kQuietMs) {
        Start(p);
        return Admitted(p);
      }
      ++dropped_;
      return false;
    }
    const int c = FollowedCandidate(p);
    if (c >= 0) {
      const bool past = InThePast(p);
      if (!Heard(now_ms) && (!past || now_ms - heard_ms_ >= kForgetMs) &&
          AtPace(candidates_[c].last, p, limits_.max_ticks_per_ms)) {
        ++restarts_;
        // The figures the stream had reached stay, for its continuation
        // (a forged pair can take a stream that paused, and a run of its
        // past one quiet for kForgetMs).
        const Point high = taken_ ? high_ : Forward(high_, main_.at);
        Candidate continuation[kCandidates];
        if (taken_) std::copy(continuation_, continuation_ + kCandidates, continuation);
        Start(p);
        high_ = high;
        std::copy(continuation, continuation + kCandidates, continuation_);
        taken_ = true;
        taken_ms_ = now_ms;
        return Admitted(p);
      }
      Candidate& run = candidates_[c];
      if (run.length == 1) run.first = run.last;
      run.last = p;
      ++run.length;
      if (run.length >= kLeapPackets && Leaps(run)) {
        // The line left behind stays, in place of the one not fed for the
        // longest (copies can make a run that leaps as well as the stream
        // can, and feed lines of their own, but not stop the stream's).
        int slot = 0;
        for (int i = 0; i < kPriors; ++i) {
          if (!prior_on_[i] || now_ms - prior_[i].fed_ms >= kForgetMs) {
            slot = i;
            break;
          }
          if (prior_[i].fed_ms < prior_[slot].fed_ms) slot = i;
        }
        prior_[slot] = main_;
        prior_on_[slot] = true;
        Line kept[kPriors];
        bool kept_on[kPriors];
        std::copy(prior_, prior_ + kPriors, kept);
        std::copy(prior_on_, prior_on_ + kPriors, kept_on);
        Start(p);
        std::copy(kept, kept + kPriors, prior_);
        std::copy(kept_on, kept_on + kPriors, prior_on_);
        return Admitted(p);
      }
      ++dropped_;
      return false;
    }
    Refuse(p, !(InThePast(p) && now_ms - heard_ms_ < kForgetMs));
    return false;
  }
  // Forgets the stream: the next packet starts it (a new stream was taken).
  void Reset() {
    started_ = false;
    for (bool& on : prior_on_) on = false;
    taken_ = false;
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
  // A run of packets, each following the one before.
  struct Candidate {
    Point first;
    Point last;
    int length = 0;
  };
  // A line the stream's packets follow: its figures, the allowance they may
  // still move on by, and where it began (for its clock).
  struct Line {
    Point at;
    Point origin;
    // The furthest timestamp admitted on the line, and when: what its clock
    // is learnt from (a line held back, or brought back, does not slow it).
    Point reach;
    int64_t fed_ms = 0;
    int64_t since_ms = 0;  // fed since then with no gap of kForgetMs
    int64_t allowance_ms = 0;
    int64_t seq_allowance = 0;  // thousandths of a number
    int64_t ts_allowance = 0;   // timestamp units
    int64_t frame_allowance = 0;  // thousandths of a frame
    Point anchor;  // the packet the line was last brought back to (or began at)
    Candidate behind[kBehindChains];
  };

  static int SeqStep(const Point& from, const Point& p) { return static_cast<int16_t>(p.sequence - from.sequence); }
  static int64_t TsStep(const Point& from, const Point& p) { return static_cast<int32_t>(p.timestamp - from.timestamp); }
  static int64_t FrameStep(const Point& from, const Point& p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p.frame) - static_cast<uint32_t>(from.frame));
  }

  bool Plausible(const Point& from, const Point& p, int misorder, int dropout, int late_ms, int early_ms) const {
    const int64_t elapsed = p.time_ms > from.time_ms ? p.time_ms - from.time_ms : 0;
    const int seq_step = SeqStep(from, p);
    // Sixteen bits hold a little over 65 s of the fastest stream; beyond a
    // quarter of them a jump can no longer be told from a wrap.
    const int64_t most_ahead = dropout + elapsed * limits_.max_packets_per_s / 1000;
    if (seq_step < -misorder || (most_ahead < 16384 && seq_step > most_ahead)) return false;
    const int64_t ts_step = TsStep(from, p);
    const int64_t ticks = limits_.max_ticks_per_ms;
    if (ts_step < -late_ms * ticks || ts_step > (elapsed + early_ms) * ticks) return false;
    if (p.frame >= 0 && from.frame >= 0) {
      if (FrameStep(from, p) > limits_.max_frame_jump + elapsed * limits_.max_frames_per_s / 1000) return false;
    }
    return true;
  }
  bool Plausible(const Point& from, const Point& p) const {
    return Plausible(from, p, limits_.max_misorder, limits_.max_dropout, limits_.max_late_ms, limits_.max_early_ms);
  }
  // Numbered 1 to kFollowPackets after |from|, timed no earlier, nor
  // further on than the time since then and |early_ms| allow.
  bool Follows(const Point& from, const Point& p, int early_ms) const {
    const int ahead = SeqStep(from, p);
    return from.time_ms >= 0 && ahead > 0 && ahead <= kFollowPackets && Plausible(from, p, 0, kFollowPackets, 0, early_ms);
  }
  // Numbered and timed on from |from|.
  static bool Ahead(const Point& from, const Point& p) { return SeqStep(from, p) > 0 && TsStep(from, p) >= 0; }
  // Numbered behind the stream's figures (within a quarter of the numbers)
  // and timed no later: a packet the stream has sent before, or one like it.
  bool InThePast(const Point& p) const {
    const int seq_step = SeqStep(main_.at, p);
    return seq_step < 0 && seq_step > -16384 && TsStep(main_.at, p) <= 0;
  }
  bool Heard(int64_t now_ms) const {
    return now_ms - last_admitted_ms_ < kQuietMs && now_ms - admitted_ms_[next_admitted_] < kHeardMs;
  }

  // The line's clock in timestamp units per ms: the smallest of the usual
  // media clocks at or above what the line showed over kClockSpanMs (less 15 %,
  // for the jitter at its two ends); the highest the limits allow
  // until then. Copies can lead the line by kNearMs at the most, which over
  // the span cannot lift it to the next clock.
  int64_t ClockOf(const Line& line) const {
    const int64_t ticks = limits_.max_ticks_per_ms;
    const int64_t span = line.reach.time_ms - line.origin.time_ms;
    // A line that stopped reaching further (it began ahead of the stream, or
    // was brought back behind what it reached) shows no clock.
    if (span < kClockSpanMs || std::max(line.fed_ms, line.at.time_ms) - line.reach.time_ms > kNearMs) return ticks;
    const int64_t shown = std::max<int64_t>(0, TsStep(line.origin, line.reach));
    static constexpr int64_t kClocks[] = {kLowestClock, 16, 32, 48, 90};
    for (int64_t clock : kClocks) {
      if (clock <= ticks && clock * span * 20 >= shown * 17) return clock;
    }
    return ticks;
  }
  // Carries |line| on by an admitted packet: each figure ahead moves towards
  // it as far as the allowance lets; behind, the stream's own packets
  // following each other bring the number back (copies numbered ahead took
  // it away).
  void Carry(Line& line, const Point& p) {
    const int64_t clock = ClockOf(line);
    const bool learnt = line.reach.time_ms - line.origin.time_ms >= kClockSpanMs;
    const int64_t elapsed = p.time_ms > line.allowance_ms ? p.time_ms - line.allowance_ms : 0;
    line.allowance_ms = std::max(line.allowance_ms, p.time_ms);
    // What was left holds at most a burst; the time since adds the stream's own.
    line.seq_allowance =
        std::min<int64_t>(int64_t{limits_.max_burst} * 1000, line.seq_allowance) + elapsed * limits_.max_packets_per_s;
    line.ts_allowance = std::min<int64_t>(kNearMs * (learnt ? clock : kLowestClock), line.ts_allowance) + elapsed * clock;
    line.frame_allowance =
        std::min<int64_t>(kFrameAllowance * 1000, line.frame_allowance) + elapsed * limits_.max_frames_per_s;
    bool moved = false;
    const int seq_step = SeqStep(line.at, p);
    if (seq_step > 0) {
      const int64_t step = std::min<int64_t>(seq_step, line.seq_allowance / 1000);
      line.at.sequence = static_cast<uint16_t>(line.at.sequence + step);
      line.seq_allowance -= step * 1000;
      moved = moved || step > 0;
    }
    if (seq_step < 0 || TsStep(line.at, p) < -kNearMs * clock) {
      if (BackBy(line, p)) return;
    }
    const int64_t ts_step = TsStep(line.at, p);
    if (ts_step > 0) {
      const int64_t step = std::min(ts_step, line.ts_allowance);
      line.at.timestamp = static_cast<uint32_t>(line.at.timestamp + step);
      line.ts_allowance -= step;
      moved = moved || step > 0;
    }
    if (p.frame >= 0) {
      if (line.at.frame < 0) {
        line.at.frame = p.frame;
      } else if (FrameStep(line.at, p) > 0) {
        const int64_t step = std::min(FrameStep(line.at, p), line.frame_allowance / 1000);
        line.at.frame += step;
        line.frame_allowance -= step * 1000;
        moved = moved || step > 0;
      }
    }
    if (moved) line.at.time_ms = std::max(line.at.time_ms, p.time_ms);
    if (TsStep(line.reach, p) > 0) line.reach = p;
    Fed(line, p.time_ms);
  }
  static void Fed(Line& line, int64_t now_ms) {
    if (now_ms - line.fed_ms >= kForgetMs) line.since_ms = now_ms;
    line.fed_ms = std::max(line.fed_ms, now_ms);
  }
  // A packet numbered behind the line, or timed behind it by more than its
  // jitter: the last of kBehindChain such packets each following the one
  // before brings the line back to it (copies ahead took the line away from
  // the stream), never back to or behind the packet it was last brought back
  // to: a line pulled back by copies comes no further back than that, and the
  // stream then ahead of it carries it on again (or leaps ahead of it).
  bool BackBy(Line& line, const Point& p) {
    const int64_t clock = ClockOf(line);
    if (!Ahead(line.anchor, p) ||
        TsStep(line.anchor, p) < (p.time_ms - line.anchor.time_ms - 4 * kNearMs) * clock / 2) {
      return false;
    }
    const Candidate& chain = RunOf(line.behind, p, kNearMs, 0);
    if (chain.length < kBehindChain || !AtPace(chain.first, p, clock)) return false;
    line.at.sequence = p.sequence;
    if (TsStep(line.at, p) < 0) line.at.timestamp = p.timestamp;
    line.at.time_ms = std::max(line.at.time_ms, p.time_ms);
    line.anchor = p;
    for (Candidate& c : line.behind) c = Candidate();
    Fed(line, p.time_ms);
    if (&line == &main_ && !taken_) high_ = main_.at;
    return true;
  }
  // The run of |runs| that |p| follows (the longest), or else a new one in
  // place of the shortest (the oldest of those): copies among the stream's
  // packets start runs of their own, which do not push the stream's out. A
  // run older than |window_ms| (> 0) goes on from its newest packet.
  template <int N>
  Candidate& RunOf(Candidate (&runs)[N], const Point& p, int early_ms, int64_t window_ms) const {
    Candidate* run = nullptr;
    for (Candidate& c : runs) {
      if (c.length > 0 && Follows(c.last, p, early_ms) && (run == nullptr || c.length > run->length)) run = &c;
    }
    if (run == nullptr) {
      run = &runs[0];
      for (Candidate& c : runs) {
        if (c.length < run->length || (c.length == run->length && c.last.time_ms < run->last.time_ms)) run = &c;
      }
      *run = Candidate{p, p, 0};
    } else if (window_ms > 0 && p.time_ms - run->first.time_ms >= window_ms) {
      *run = Candidate{run->last, run->last, 1};
    }
    run->last = p;
    ++run->length;
    return *run;
  }
  // A run of candidates ahead of the stream's figures, no further than
  // kLeapMs, whose timestamps moved at the stream's pace.
  bool Leaps(const Candidate& run) const {
    const Point& p = run.last;
    const Point& at = main_.at;
    // Timed ahead; numbered ahead, or behind no further than a misorder
    // (copies numbered ahead of the stream took the number on).
    if (TsStep(at, p) <= 0 || SeqStep(at, p) < -limits_.max_misorder) return false;
    const int64_t since = std::max<int64_t>(0, p.time_ms - at.time_ms) + kLeapMs;
    if (SeqStep(at, p) > limits_.max_dropout + since * limits_.max_packets_per_s / 1000 ||
        TsStep(at, p) > since * limits_.max_ticks_per_ms ||
        (p.frame >= 0 && at.frame >= 0 &&
         FrameStep(at, p) > limits_.max_frame_jump + since * limits_.max_frames_per_s / 1000)) {
      return false;
    }
    return AtPace(run.first, p, ClockOf(main_));
  }
  // Timed on from |from| no faster than |clock| allows (and a fifth of the
  // jitter): packets that follow each other as the stream does, not a burst
  // of copies each stepping on.
  static bool AtPace(const Point& from, const Point& p, int64_t clock) {
    const int64_t elapsed = p.time_ms - from.time_ms;
    const int64_t moved = TsStep(from, p);
    return elapsed >= 0 && moved >= 0 && moved <= (elapsed + kNearMs / 5) * clock;
  }
  int FollowedCandidate(const Point& p) const {
    for (int i = 0; i < kCandidates; ++i) {
      if (Follows(candidates_[i].last, p, limits_.max_early_ms)) return i;
    }
    return -1;
  }
  void Refuse(const Point& p, bool keep) {
    ++dropped_;
    if (!keep) return;
    candidates_[next_candidate_] = Candidate{p, p, 1};
    next_candidate_ = (next_candidate_ + 1) % kCandidates;
  }
  // The stream (again) from |p|.
  void Start(const Point& p) {
    main_ = Line();
    main_.at = p;
    main_.origin = p;
    main_.reach = p;
    main_.fed_ms = p.time_ms;
    main_.since_ms = p.time_ms;
    main_.allowance_ms = p.time_ms;
    main_.seq_allowance = int64_t{limits_.max_burst} * 1000;
    main_.ts_allowance = int64_t{kNearMs} * kLowestClock;
    main_.frame_allowance = kFrameAllowance * 1000;
    main_.anchor = p;
    high_ = p;
    for (bool& on : prior_on_) on = false;
    taken_ = false;
    for (Candidate& c : continuation_) c = Candidate();
    ClearCandidates();
    if (!started_) {
      for (int64_t& t : admitted_ms_) t = p.time_ms;
    }
    started_ = true;
  }
  bool Admitted(const Point& p) {
    last_admitted_ms_ = p.time_ms;
    if (Heard(p.time_ms)) heard_ms_ = p.time_ms;
    admitted_ms_[next_admitted_] = p.time_ms;
    next_admitted_ = (next_admitted_ + 1) % kHeardPackets;
    return true;
  }
  // |figures| moved forward by |p|, each on its own, and its time with them.
  static Point Forward(Point figures, const Point& p) {
    const bool numbered_on = SeqStep(figures, p) > 0;
    const bool timed_on = TsStep(figures, p) > 0;
    if (numbered_on) figures.sequence = p.sequence;
    if (p.frame >= 0 && (figures.frame < 0 || FrameStep(figures, p) > 0)) figures.frame = p.frame;
    if (timed_on) figures.timestamp = p.timestamp;
    if (numbered_on || timed_on) figures.time_ms = std::max(figures.time_ms, p.time_ms);
    return figures;
  }
  void ClearCandidates() {
    for (Candidate& c : candidates_) c = Candidate();
    next_candidate_ = 0;
  }

  Limits limits_;
  bool started_ = false;
  Line main_;
  // The lines the stream was on before packets ahead of it took it on (a
  // faster path), admitted while they are fed.
  static constexpr int kPriors = 2;
  Line prior_[kPriors];
  bool prior_on_[kPriors] = {};
  // The furthest figures the stream reached (carried only by its line).
  Point high_;
  // A run that started while the stream was quiet holds it (since
  // |taken_ms_|); |continuation_| are runs ahead of |high_| meanwhile.
  bool taken_ = false;
  int64_t taken_ms_ = 0;
  Candidate continuation_[kCandidates];
  int64_t last_admitted_ms_ = 0;
  int64_t heard_ms_ = 0;  // the stream was last heard then
  int64_t admitted_ms_[kHeardPackets] = {};  // the times of the last packets admitted
  int next_admitted_ = 0;
  Candidate candidates_[kCandidates];
  int next_candidate_ = 0;
  uint64_t dropped_ = 0;
  uint64_t restarts_ = 0;
};

}  // namespace TavixRTC
