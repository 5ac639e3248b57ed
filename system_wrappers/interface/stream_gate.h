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
// The door follows a few lines at once. A line is a set of figures (number,
// timestamp, frame) that packets of one sender's run follow, and each packet
// is judged against every line as it stands at this moment: its figures
// carried forward by the real time since they were reached. Against a line,
// a packet is consistent when:
//   - its sequence number is at most |max_misorder| behind (or behind no
//     further than that from where the number stood up to a second ago, or
//     from the newest packet fed behind it), and at most |max_dropout| plus
//     what the stream could send since then (|max_packets_per_s|) ahead;
//   - its timestamp is at most |max_late_ms| behind, and ahead by no more
//     than the time since then plus |max_early_ms| (at the highest clock
//     rate the stream's codecs use: a faster clock only widens the bound);
//   - with frame numbers, its frame is at most |max_frame_jump| plus what
//     |max_frames_per_s| allows since then ahead (a step back is the
//     decoder's to judge: a sender restarting its encoder numbers from 0).
// A consistent packet carries the line on, and only that line: packets near
// a line pass (they could be the stream's own), but no sequence of them
// moves its figures faster than the stream itself moves. A figure ahead
// moves towards the packet only as far as an allowance lets, which fills
// with the real time at the line's own clock (one of the usual media clocks,
// learnt from the line; 90 kHz for video) and holds at most kNearMs of it,
// the jitter a stream shows: the honest stream's timestamps move at exactly
// that clock, so a line it feeds leads it by no more than that, whatever
// copies do. Beyond the jitter the timestamp's allowance also keeps what the
// real time went past the figure (up to kSpellMs, taken on at the slowest of
// the usual clocks: copies that lead the line to a clock faster than the
// stream's cannot turn it into a ratchet that runs the figure away from the
// stream's packets): the time the figure stands
// for goes on by its steps at the clock the line showed, so a pause in talk,
// through which the sender's clock runs on, stays the stream's to take even
// when copies fed the line at its end, and a figure held back catches up.
// The timestamp is judged from when its figure was reached, not from when
// copies last took the number on; a line that began ahead of the packets
// it is fed learns its clock anew from them. The numbers' allowance fills at
// |max_packets_per_s| and holds a burst. Should copies take a line's number
// ahead of the stream anyway (after a quiet spell above all), the stream's
// own packets behind it (kBehindChain, each following the one before at the
// line's pace) bring it back, no further back than the packet it was last
// brought back to, and once the line's clock is known only by packets timed
// near it; packets in what the number skipped pass meanwhile. The clock is
// learnt from packets that reach further at no more than the fastest clock's
// pace (from the last such packet or the one before), not from bursts.
//
// Which line is the stream's:
//   - The first packet opens the first line.
//   - A sender starting again (numbers and clock anew) shows it by packets
//     that follow each other at its pace: a packet no line takes is kept as
//     a candidate, and a later one that follows a candidate opens a line of
//     its own and takes the stream when it is not heard (nothing admitted for
//     kQuietMs, or fewer than kHeardPackets over kHeardMs). A run numbered
//     and timed behind the stream (its past: a sender starting again from
//     lower numbers, or a member replaying what it recorded, which nothing
//     tells apart) takes it only once it was not heard for kForgetMs.
//   - A path whose delay falls by seconds brings the stream's packets that
//     far ahead while the slow path still drains: kLeapPackets candidates
//     timed ahead of the stream's line that follow each other at its pace, no
//     further ahead than kLeapMs, open a line that carries the stream on at
//     once; so do such packets numbered ahead of it and timed within the
//     jitter behind it (copies pulled its number back).
//   - The lines the stream was on stay, and are admitted for as long as
//     they are fed (copies can make a run that leaps as well as the stream
//     can, but not stop the stream's own). A line the stream's line went on
//     without for kQuietMs waits for its continuation: while the stream's
//     line is fed, kLeapPackets of its packets within kQuietMs; at once when
//     that line too is quiet. Its continuation takes the stream back, however
//     long it was quiet, and a run that took the stream while it was quiet
//     (a pause in its talk is enough for a forged pair) goes; a run that
//     took it in one burst and was fed nothing since does not hold that
//     continuation off while it waits for kLeapPackets. Lines not fed
//     for kRememberMs go.
//   - A new line takes the place of one off, else of the one fed least
//     lately, never of the stream's line nor of the one fed the longest
//     without a gap: copies that open lines of their own never push the
//     stream's out.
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
  // How long a line that is no longer fed stays, for its continuation.
  static constexpr int64_t kRememberMs = 20000;
  // The stream's clock is learnt over this long at the least; until then the
  // figures may lead the real time by kNearMs of the slowest clock.
  static constexpr int64_t kClockSpanMs = 4000;
  static constexpr int64_t kLowestClock = 8;
  // The most of a quiet spell the timestamp figure may take on at once
  // beyond the jitter (the stream's clock runs on through a pause in talk).
  static constexpr int64_t kSpellMs = 2000;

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
  // numbers. Admitted packets carry the lines they are consistent with on.
  bool Admit(uint16_t sequence, uint32_t timestamp, int64_t now_ms, int64_t frame = -1) {
    const Point p{sequence, timestamp, now_ms, frame};
    if (!started_) {
      if (!limits_.probation || FollowedCandidate(p) >= 0) {
        Open(p, Line::kFirst);
        return Admitted(p);
      }
      Refuse(p, true);
      return false;
    }
    Forget(now_ms);
    // Every line the packet is consistent with goes on with it; the others
    // stay where they were.
    int fed = -1;
    for (int i = 0; i < kLines; ++i) {
      Line& line = lines_[i];
      if (!line.on || !(Plausible(line.at, p) || Skipped(line, p) || (FarBehind(line, p) && BackBy(line, p)))) continue;
      Carry(line, p);
      if (fed < 0 || i == main_ || (lines_[fed].waiting && !line.waiting)) fed = i;
    }
    if (fed >= 0 && (fed == main_ || Resumed(fed, p))) return Admitted(p);
    const int c = FollowedCandidate(p);
    if (c >= 0) {
      const bool past = InThePast(p);
      if (!Heard(now_ms) && (!past || now_ms - heard_ms_ >= kForgetMs) &&
          AtPace(candidates_[c].last, p, limits_.max_ticks_per_ms)) {
        ++restarts_;
        Open(p, Line::kTaken);
        return Admitted(p);
      }
      Candidate& run = candidates_[c];
      if (run.length == 1) run.first = run.last;
      run.last = p;
      ++run.length;
      if (run.length >= kLeapPackets && Leaps(run)) {
        Open(p, Line::kLeapt);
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
    for (Line& line : lines_) line.on = false;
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
    // A line's: when its timestamp figure was reached (copies numbered ahead
    // can carry the number on at a later time without it); -1: |time_ms|.
    int64_t ts_time_ms = -1;
  };
  // A run of packets, each following the one before.
  struct Candidate {
    Point first;
    Point last;
    int length = 0;
    Point before;  // the packet before |last|
    bool near = false;  // began timed near a line
  };
  // A line the stream's packets follow: its figures, the allowance they may
  // still move on by, and where it began (for its clock).
  struct Line {
    // How the line came to carry the stream: the first packet, a run that
    // started while the stream was not heard, or a run that leapt ahead of it.
    enum How { kFirst, kTaken, kLeapt };
    bool on = false;
    bool waiting = false;  // for its continuation
    How how = kFirst;
    int64_t opened_ms = 0;
    Point at;
    Point origin;
    // The furthest timestamp admitted on the line at no more than the
    // fastest clock's pace, and when: what its clock is learnt from (a line
    // held back, or brought back, does not slow it).
    Point reach;
    Point reach_before;  // the reach before the last
    int64_t fed_ms = 0;
    int64_t since_ms = 0;  // fed since then with no gap of kRememberMs
    int64_t allowance_ms = 0;
    // Where the time the timestamp figure stands for is counted from.
    Point ts_base;
    int64_t ts_base_ms = 0;
    int64_t fed_behind_ms = 0;  // last fed a packet far behind the timestamp figure
    int64_t seq_allowance = 0;  // thousandths of a number
    int64_t ts_allowance = 0;   // timestamp units
    int64_t frame_allowance = 0;  // thousandths of a frame
    Point anchor;  // the packet the line was last brought back to (or began at)
    // The number the figure stood at between kQuietMs and kForgetMs ago
    // (sampled every kQuietMs), and the newest packet fed numbered behind it.
    uint16_t skipped_from = 0;
    uint16_t sampled_seq = 0;
    int64_t sampled_ms = 0;
    uint16_t behind_seq = 0;
    Candidate behind[kBehindChains];
    int64_t recent_ms[kLeapPackets] = {};  // when the last packets fed it
    int next_recent = 0;
    uint16_t recent_seq = 0;  // the number of the last of them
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
    const int64_t ts_from_ms = from.ts_time_ms >= 0 ? from.ts_time_ms : from.time_ms;
    const int64_t ts_elapsed = p.time_ms > ts_from_ms ? p.time_ms - ts_from_ms : 0;
    if (ts_step < -late_ms * ticks || ts_step > (ts_elapsed + early_ms) * ticks) return false;
    if (p.frame >= 0 && from.frame >= 0) {
      if (FrameStep(from, p) > limits_.max_frame_jump + elapsed * limits_.max_frames_per_s / 1000) return false;
    }
    return true;
  }
  bool Plausible(const Point& from, const Point& p) const {
    return Plausible(from, p, limits_.max_misorder, limits_.max_dropout, limits_.max_late_ms, limits_.max_early_ms);
  }
  // Numbered in (or a misorder behind) the numbers a line's figure went on
  // by lately, or near the newest packet fed behind it: a packet ahead of a
  // stream that was quiet takes the figure on by what the time since allows,
  // and copies ahead take it on faster than the stream goes; the stream's
  // own packets then come in what it skipped.
  bool Skipped(const Line& line, const Point& p) const {
    if (SeqStep(line.at, p) >= 0) return false;
    Point from = line.at;
    for (uint16_t seq : {line.skipped_from, line.behind_seq}) {
      from.sequence = seq;
      if (SeqStep(line.at, from) <= 0 && Plausible(from, p)) return true;
    }
    return false;
  }
  // Numbered further behind |line| than a misorder (within a quarter of the
  // numbers), and otherwise near it: copies numbered ahead can take a line's
  // number on faster than the stream goes, after a quiet spell above all,
  // and the stream's own packets then bring it back.
  bool FarBehind(const Line& line, const Point& p) const {
    const int seq_step = SeqStep(line.at, p);
    return seq_step < -limits_.max_misorder && seq_step > -16384 &&
           Plausible(line.at, p, 16384, limits_.max_dropout, limits_.max_late_ms, limits_.max_early_ms);
  }
  // Numbered 1 to kFollowPackets after |from|, timed no earlier, nor
  // further on than the time since then and |early_ms| allow.
  bool Follows(const Point& from, const Point& p, int early_ms) const {
    const int ahead = SeqStep(from, p);
    return from.time_ms >= 0 && ahead > 0 && ahead <= kFollowPackets && Plausible(from, p, 0, kFollowPackets, 0, early_ms);
  }
  // Numbered and timed on from |from|.
  static bool Ahead(const Point& from, const Point& p) { return SeqStep(from, p) > 0 && TsStep(from, p) >= 0; }
  // Numbered behind the figures of every line (within a quarter of the
  // numbers) and timed no later: a packet the stream has sent before, or one
  // like it.
  bool InThePast(const Point& p) const {
    for (const Line& line : lines_) {
      if (!line.on) continue;
      const int seq_step = SeqStep(line.at, p);
      if (!(seq_step < 0 && seq_step > -16384 && TsStep(line.at, p) <= 0)) return false;
    }
    return true;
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
    return ShownClock(line, 0);
  }
  // The usual media clock at or above what the line showed since it began
  // (less 15 %), over its span and |slack_ms| more (the jitter at its two
  // ends can make a short span look faster than the clock); the highest the
  // limits allow over less than kNearMs.
  int64_t ShownClock(const Line& line, int64_t slack_ms) const {
    const int64_t ticks = limits_.max_ticks_per_ms;
    const int64_t span = line.reach.time_ms - line.origin.time_ms;
    if (span < kNearMs) return ticks;
    const int64_t shown = std::max<int64_t>(0, TsStep(line.origin, line.reach));
    static constexpr int64_t kClocks[] = {kLowestClock, 16, 32, 48, 90};
    for (int64_t clock : kClocks) {
      if (clock <= ticks && clock * (span + slack_ms) * 20 >= shown * 17) return clock;
    }
    return ticks;
  }
  // The time the line's timestamp figure stands for: when it began, and its
  // figure's steps since at the clock the line showed (ahead of the present
  // while copies hold the figure ahead of the stream, behind it after a quiet
  // spell). Counted from where it began, a clock misjudged early on leaves
  // nothing behind once the line shows its own.
  int64_t FigureTime(const Line& line) const {
    return line.ts_base_ms + TsStep(line.ts_base, line.at) / ShownClock(line, kNearMs / 2);
  }
  // Carries |line| on by an admitted packet: each figure ahead moves towards
  // it as far as the allowance lets; behind, the stream's own packets
  // following each other bring the number back (copies numbered ahead took
  // it away).
  void Carry(Line& line, const Point& p) {
    const int64_t clock = ClockOf(line);
    const bool learnt = line.reach.time_ms - line.origin.time_ms >= kClockSpanMs;
    const int64_t elapsed = p.time_ms > line.allowance_ms ? p.time_ms - line.allowance_ms : 0;
    // How far the real time had gone past the timestamp figure, beyond the
    // jitter: what a quiet spell let the stream's clock run on while its
    // figure stood (copies that took the figure on a little at its end do not
    // take that away), or what the figure was held back by, at the slowest
    // clock (the line's may be one copies misled it to). None while
    // packets fed it far behind its figure lately: copies took the figure
    // ahead of them, and the time it stands for says nothing then.
    const int64_t behind_ms =
        p.time_ms - line.fed_behind_ms < kSpellMs
            ? 0
            : std::clamp<int64_t>(line.allowance_ms - FigureTime(line) - kNearMs / 2, 0, kSpellMs);
    if (TsStep(line.at, p) < -2 * kNearMs * clock) line.fed_behind_ms = p.time_ms;
    line.allowance_ms = std::max(line.allowance_ms, p.time_ms);
    // What was left holds at most a burst; the time since adds the stream's own.
    line.seq_allowance =
        std::min<int64_t>(int64_t{limits_.max_burst} * 1000, line.seq_allowance) + elapsed * limits_.max_packets_per_s;
    line.ts_allowance =
        std::min<int64_t>(kNearMs * (learnt ? clock : kLowestClock) + behind_ms * kLowestClock, line.ts_allowance) +
        elapsed * clock;
    line.frame_allowance =
        std::min<int64_t>(kFrameAllowance * 1000, line.frame_allowance) + elapsed * limits_.max_frames_per_s;
    bool moved = false;
    // Where the number stood up to kQuietMs ago, sampled every kQuietMs.
    if (p.time_ms - line.sampled_ms >= kQuietMs) {
      line.skipped_from = line.sampled_seq;
      line.sampled_seq = line.at.sequence;
      line.sampled_ms = p.time_ms;
    }
    const int seq_step = SeqStep(line.at, p);
    if (seq_step < 0) line.behind_seq = p.sequence;
    if (seq_step > 0) {
      const int64_t step = std::min<int64_t>(seq_step, line.seq_allowance / 1000);
      line.at.sequence = static_cast<uint16_t>(line.at.sequence + step);
      line.seq_allowance -= step * 1000;
      moved = moved || step > 0;
    }
    if (seq_step < 0 || TsStep(line.at, p) < -kNearMs * clock) {
      BackBy(line, p);
    }
    const int64_t ts_step = TsStep(line.at, p);
    if (ts_step > 0) {
      const int64_t step = std::min(ts_step, line.ts_allowance);
      line.at.timestamp = static_cast<uint32_t>(line.at.timestamp + step);
      line.ts_allowance -= step;
      moved = moved || step > 0;
      if (step > 0) {
        line.at.ts_time_ms = std::max(line.at.ts_time_ms, p.time_ms);
        // Counted from nearer once a quarter of the timestamps away.
        if (TsStep(line.ts_base, line.at) >= int64_t{1} << 30) {
          line.ts_base_ms = FigureTime(line);
          line.ts_base = line.at;
        }
      }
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
    // A line that began ahead of the packets it is fed (copies timed ahead
    // opened it) learns its clock anew from them.
    if (TsStep(line.origin, p) < 0 && TsStep(line.reach, p) < -2 * kNearMs * clock) {
      line.origin = line.reach = line.reach_before = p;
    }
    // The line's clock is learnt from packets that reach further at no more
    // than the fastest clock's pace, not from a burst stepping on at once; at
    // that pace from the reach before the last will do (a copy that came
    // first at the end of a pause does not hold the stream's packets off).
    if (TsStep(line.reach, p) > 0 && (AtPace(line.reach, p, limits_.max_ticks_per_ms) ||
                                      AtPace(line.reach_before, p, limits_.max_ticks_per_ms))) {
      line.reach_before = line.reach;
      line.reach = p;
    }
    Fed(line, p);
  }
  static void Fed(Line& line, const Point& p) {
    if (p.time_ms - line.fed_ms >= kRememberMs) line.since_ms = p.time_ms;
    line.fed_ms = std::max(line.fed_ms, p.time_ms);
    Recent(line, p);
  }
  // A packet numbered behind the line, or timed behind it by more than its
  // jitter: the last of kBehindChain such packets each following the one
  // before brings the line back to it (copies ahead took the line away from
  // the stream), never back to or behind the packet it was last brought back
  // to: a line pulled back by copies comes no further back than that, and the
  // stream then ahead of it carries it on again (or leaps ahead of it).
  bool BackBy(Line& line, const Point& p) {
    const int64_t clock = ClockOf(line);
    // Once the line's clock is known (learnt, or the one video clock) its
    // timestamp leads the stream's by kNearMs at the most: a packet further
    // behind than the stream's jitter beyond that is not the stream's.
    const bool learnt = line.reach.time_ms - line.origin.time_ms >= kClockSpanMs;
    if ((learnt || line.at.frame >= 0) && TsStep(line.at, p) < -2 * kNearMs * clock) return false;
    if (!Ahead(line.anchor, p) ||
        TsStep(line.anchor, p) < (p.time_ms - line.anchor.time_ms - 4 * kNearMs) * kLowestClock / 2) {
      return false;
    }
    Candidate& chain = RunOf(line.behind, p, kNearMs);
    // A chain that moved faster than the clock (a copy timed behind the
    // stream began it) goes on from this packet.
    if (!AtPace(chain.first, p, clock)) chain = Candidate{p, p, 1, p, false};
    if (chain.length < kBehindChain) return false;
    line.at.sequence = p.sequence;
    line.at.time_ms = std::max(line.at.time_ms, p.time_ms);
    line.anchor = p;
    // The chain is the line's continuation.
    for (int64_t& t : line.recent_ms) t = p.time_ms;
    line.recent_seq = p.sequence;
    for (Candidate& c : line.behind) c = Candidate();
    Fed(line, p);
    return true;
  }
  // The run of |runs| that |p| follows (the longest), or else a new one in
  // place of the shortest (the oldest of those): copies among the stream's
  // packets start runs of their own, which do not push the stream's out. A
  // packet that follows the one before a run's newest takes that one's place
  // (a copy that followed the stream's packet does not break its run).
  template <int N>
  Candidate& RunOf(Candidate (&runs)[N], const Point& p, int early_ms) const {
    Candidate* run = nullptr;
    bool instead = false;
    for (Candidate& c : runs) {
      if (c.length == 0 || (run != nullptr && c.length <= run->length)) continue;
      if (Follows(c.last, p, early_ms)) {
        run = &c;
        instead = false;
      } else if (c.length >= 2 && Follows(c.before, p, early_ms)) {
        run = &c;
        instead = true;
      }
    }
    if (run == nullptr) {
      run = &runs[0];
      for (Candidate& c : runs) {
        if (c.length < run->length || (c.length == run->length && c.last.time_ms < run->last.time_ms)) run = &c;
      }
      *run = Candidate{p, p, 0, p, false};
    }
    if (instead) {
      run->last = p;
      return *run;
    }
    run->before = run->last;
    run->last = p;
    ++run->length;
    return *run;
  }
  // A run of candidates ahead of a line's figures, no further than kLeapMs,
  // whose timestamps moved at the line's pace.
  bool Leaps(const Candidate& run) const {
    for (const Line& line : lines_) {
      if (line.on && LeapsFrom(line, run)) return true;
    }
    return false;
  }
  bool LeapsFrom(const Line& line, const Candidate& run) const {
    const Point& p = run.last;
    const Point& at = line.at;
    const int64_t clock = ClockOf(line);
    // Timed ahead and numbered ahead, or behind within a quarter of the
    // numbers (copies numbered ahead of the stream can take the line's number
    // on faster than the stream goes); or numbered ahead and timed within the
    // jitter behind (copies pulled the line's number back).
    const int64_t ts_step = TsStep(at, p);
    const int seq_step = SeqStep(at, p);
    if (ts_step > 0 ? seq_step <= -16384 : (seq_step <= 0 || ts_step < -kNearMs * clock)) return false;
    const int64_t since = std::max<int64_t>(0, p.time_ms - at.time_ms) + kLeapMs;
    if (seq_step > limits_.max_dropout + since * limits_.max_packets_per_s / 1000 ||
        ts_step > since * limits_.max_ticks_per_ms ||
        (p.frame >= 0 && at.frame >= 0 &&
         FrameStep(at, p) > limits_.max_frame_jump + since * limits_.max_frames_per_s / 1000)) {
      return false;
    }
    return AtPace(run.first, p, clock);
  }
  // Timed on from |from| no faster than |clock| allows (and a fifth of the
  // jitter): packets that follow each other as the stream does, not a burst
  // of copies each stepping on.
  static bool AtPace(const Point& from, const Point& p, int64_t clock) {
    const int64_t elapsed = p.time_ms - from.time_ms;
    const int64_t moved = TsStep(from, p);
    return elapsed >= 0 && moved >= 0 && moved <= (elapsed + kNearMs / 5) * clock;
  }
  // The longest candidate run |p| follows, or -1.
  int FollowedCandidate(const Point& p) const {
    int followed = -1;
    for (int i = 0; i < kCandidates; ++i) {
      if (Follows(candidates_[i].last, p, limits_.max_early_ms) &&
          (followed < 0 || candidates_[i].length > candidates_[followed].length)) {
        followed = i;
      }
    }
    return followed;
  }
  void Refuse(const Point& p, bool keep) {
    ++dropped_;
    if (!keep) return;
    // In place of a run gone on no further for kQuietMs, else of one timed
    // far off every line, else of the shortest, the oldest of those: a flood
    // of lone packets does not push out a run that follows itself, nor
    // garbage one timed near the stream.
    bool near = false;
    for (const Line& line : lines_) {
      near = near || (line.on && Plausible(line.at, p, 16384, 16384, limits_.max_late_ms, limits_.max_early_ms));
    }
    auto rank = [&](const Candidate& c) {
      return c.length == 0 || p.time_ms - c.last.time_ms >= kQuietMs ? 0 : c.near ? 2 : 1;
    };
    Candidate* slot = &candidates_[0];
    for (Candidate& c : candidates_) {
      if (rank(c) != rank(*slot) ? rank(c) < rank(*slot)
                                 : (c.length < slot->length ||
                                    (c.length == slot->length && c.last.time_ms < slot->last.time_ms))) {
        slot = &c;
      }
    }
    *slot = Candidate{p, p, 1, p, near};
  }
  // A line other than the stream's fed by |p|: whether |p| passes. A line
  // left while it was fed (a run leapt ahead of it) passes what follows it;
  // one that went quiet, while the stream's line is fed, waits for its
  // continuation, kLeapPackets packets within kQuietMs (a trickle of copies
  // near the numbers it left is not a stream). The continuation of a line
  // the stream was on before a run took it while it was quiet takes it back
  // at once, and the run goes; any line fed takes the stream back once the
  // stream's is no longer fed.
  bool Resumed(int i, const Point& p) {
    Line& line = lines_[i];
    Line& main = lines_[main_];
    const bool main_fed = p.time_ms - main.fed_ms < kQuietMs;
    if (line.waiting) {
      // A run that took the stream in one burst and was fed nothing since,
      // for as long as its packets could be apart, has shown no pace of its
      // own: the continuation of the line it took over comes back at once.
      const bool young_run = main.how == Line::kTaken && line.opened_ms < main.opened_ms &&
                             main.fed_ms == main.opened_ms && p.time_ms - main.opened_ms >= kNearMs / 5;
      if (main_fed && !young_run && p.time_ms - line.recent_ms[line.next_recent] >= kQuietMs) return false;
      line.waiting = false;
      if (main.how == Line::kTaken && line.opened_ms < main.opened_ms) {
        main.on = false;
        main_ = i;
        return true;
      }
    }
    if (!main_fed) main_ = i;
    return true;
  }
  // Lines other than the stream's that its line went on without for
  // kQuietMs wait for their continuation; not fed for kRememberMs, they are
  // no longer the stream's.
  void Forget(int64_t now_ms) {
    for (int i = 0; i < kLines; ++i) {
      Line& line = lines_[i];
      if (i == main_ || !line.on) continue;
      if (lines_[main_].fed_ms - line.fed_ms >= kQuietMs) line.waiting = true;
      if (now_ms - line.fed_ms >= kRememberMs) line.on = false;
    }
  }
  // The stream (again) from |p|, on a line of its own; the lines it was on
  // stay for as long as they are fed, or remembered.
  void Open(const Point& p, Line::How how) {
    int slot = 0;
    if (!started_) {
      for (Line& line : lines_) line.on = false;
    } else {
      slot = Slot();
    }
    if (how == Line::kTaken) {
      for (Line& left : lines_) left.waiting = true;
    }
    Line& line = lines_[slot];
    line = Line();
    line.on = true;
    line.how = how;
    line.opened_ms = p.time_ms;
    line.at = p;
    line.at.ts_time_ms = p.time_ms;
    line.origin = p;
    line.reach = p;
    line.reach_before = p;
    line.fed_ms = p.time_ms;
    line.since_ms = p.time_ms;
    line.allowance_ms = p.time_ms;
    line.ts_base = p;
    line.ts_base_ms = p.time_ms;
    line.fed_behind_ms = p.time_ms - kSpellMs;
    line.seq_allowance = int64_t{limits_.max_burst} * 1000;
    line.ts_allowance = int64_t{kNearMs} * kLowestClock;
    line.frame_allowance = kFrameAllowance * 1000;
    line.anchor = p;
    line.skipped_from = line.sampled_seq = line.behind_seq = p.sequence;
    line.sampled_ms = p.time_ms;
    for (int64_t& t : line.recent_ms) t = p.time_ms - kRememberMs;
    line.recent_seq = static_cast<uint16_t>(p.sequence - 1);
    Recent(line, p);
    main_ = slot;
    ClearCandidates();
    if (!started_) {
      for (int64_t& t : admitted_ms_) t = p.time_ms;
    }
    started_ = true;
  }
  // The slot a new line takes: one off, else the one fed least lately,
  // never the one the stream is on and never the one fed the longest (copies
  // can open lines of their own, but not push the stream's out).
  int Slot() const {
    int senior = -1;
    for (int i = 0; i < kLines; ++i) {
      if (!lines_[i].on) return i;
      if (senior < 0 || lines_[i].since_ms < lines_[senior].since_ms) senior = i;
    }
    int slot = -1;
    for (int i = 0; i < kLines; ++i) {
      if (i == main_ || i == senior) continue;
      if (slot < 0 || lines_[i].fed_ms < lines_[slot].fed_ms) slot = i;
    }
    return slot;
  }
  // Counts |p| among the line's last packets unless it bears the number of
  // the last one counted (the frames a packet carries share its number); then
  // it stands in for that one when later (a copy that came first with the
  // stream's next figures does not hold the stream's own packet back).
  static void Recent(Line& line, const Point& p) {
    if (p.sequence == line.recent_seq) {
      int64_t& last = line.recent_ms[(line.next_recent + kLeapPackets - 1) % kLeapPackets];
      last = std::max(last, p.time_ms);
      return;
    }
    line.recent_seq = p.sequence;
    line.recent_ms[line.next_recent] = p.time_ms;
    line.next_recent = (line.next_recent + 1) % kLeapPackets;
  }
  bool Admitted(const Point& p) {
    last_admitted_ms_ = p.time_ms;
    if (Heard(p.time_ms)) heard_ms_ = p.time_ms;
    admitted_ms_[next_admitted_] = p.time_ms;
    next_admitted_ = (next_admitted_ + 1) % kHeardPackets;
    return true;
  }
  void ClearCandidates() {
    for (Candidate& c : candidates_) c = Candidate();
  }

  Limits limits_;
  bool started_ = false;
  // The lines packets of the stream were seen on: the one it is on now
  // (|main_|), those it was on before while they are fed, or remembered.
  static constexpr int kLines = 6;
  Line lines_[kLines];
  int main_ = 0;
  int64_t last_admitted_ms_ = 0;
  int64_t heard_ms_ = 0;  // the stream was last heard then
  int64_t admitted_ms_[kHeardPackets] = {};  // the times of the last packets admitted
  int next_admitted_ = 0;
  Candidate candidates_[kCandidates];
  uint64_t dropped_ = 0;
  uint64_t restarts_ = 0;
};

}  // namespace TavixRTC
