// One run of a stream's door over outside bytes: an honest stream (audio of
// 20 to 120 ms packets or video of 1 to 12 packets a frame, with jitter, loss
// and pauses) and a member's copies of it, made as the bytes say (numbered
// and timed on from the newest honest packet, from the last copy, replayed
// from what the stream sent, or anywhere), shared by the fuzz target and the
// unit tests that replay what it found.
//
// What must hold: while the honest stream flows no honest packet is refused
// for more than kLongestRefusalMs of it in a row, and none is refused once
// the copies have stopped (kLongestRefusalMs after the last).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "system_wrappers/interface/stream_gate.h"

namespace kolvane {
namespace fuzz {

constexpr int64_t kLongestRefusalMs = 500;

struct StreamGateRun {
  int honest = 0;
  int refused = 0;
  int copies = 0;
  int copies_admitted = 0;
  int64_t longest_refusal_ms = 0;  // of the stream's own time, pauses left out
  int refused_after_copies = 0;
};

// How the copies of one step are made.
enum CopyFrom : uint8_t {
  kFromNewest = 0,    // the newest honest packet arrived
  kFromLastCopy = 1,  // the copy before
  kReplay = 2,        // the honest packets sent |back| packets before the newest, verbatim plus the step
  kAnywhere = 3,      // figures of their own
};

// The layout RunStreamGateInput reads, for the seed writers.
struct StreamGateScript {
  struct Step {
    uint8_t wait_4ms = 0;  // after the step before
    uint8_t count = 0;     // copies: 1 + count % 32
    uint8_t from = kFromNewest;
    int16_t seq_step = 0;  // each copy on from the one before
    int32_t ts_step = 0;
    int8_t frame_step = 0;
    uint8_t spacing_ms = 0;  // between the copies of the step: % 16
    uint16_t back = 0;       // kReplay
    uint16_t seq = 0;        // kAnywhere
    uint32_t ts = 0;
    uint32_t frame = 0;
  };
  uint8_t kind = 0;         // % 16: audio of 20, 40, 80, 120 ms packets; video of 1 to 12 packets a frame
  uint8_t clock = 1;        // audio: % 4 of 8, 16, 32, 48 kHz
  uint8_t jitter_ms = 20;   // % 201
  uint8_t loss_percent = 0; // % 11
  uint8_t pauses = 0;       // audio: 0 none; else pauses of (p / 8 % 4 + 1) * 250 ms after p % 8 + 1 s of talk
  uint32_t seed = 1;
  uint16_t copies_from_ms = 2000;  // % 20000
  std::vector<Step> steps;

  std::vector<uint8_t> Bytes() const {
    FuzzInputWriter w;
    w.Write(kind).Write(clock).Write(jitter_ms).Write(loss_percent).Write(pauses).Write(seed).Write(copies_from_ms);
    for (const Step& s : steps) {
      w.Write(s.wait_4ms).Write(s.count).Write(s.from).Write(s.seq_step).Write(s.ts_step).Write(s.frame_step);
      w.Write(s.spacing_ms);
      if (s.from % 4 == kReplay) w.Write(s.back);
      if (s.from % 4 == kAnywhere) w.Write(s.seq).Write(s.ts).Write(s.frame);
    }
    return w.bytes();
  }
};

namespace stream_gate_input {

struct Packet {
  int64_t at;
  int64_t talk_ms;  // the stream's own time: its send time less the pauses before it
  uint16_t seq;
  uint32_t ts;
  int64_t frame;
};

}  // namespace stream_gate_input

struct NoWatch {
  template <typename... Args>
  void operator()(const Args&...) const {}
};

// |watch| sees every packet offered: (packet, honest, admitted, gate).
template <typename Watch = NoWatch>
StreamGateRun RunStreamGateInput(const uint8_t* data, size_t size, Watch watch = Watch()) {
  using stream_gate_input::Packet;
  FuzzInput in(data, size);
  const int kind = in.Read<uint8_t>() % 16;
  const bool video = kind >= 4;
  static const int kPacketMs[] = {20, 40, 80, 120};
  static const int kClockKhz[] = {8, 16, 32, 48};
  const int packet_ms = video ? 0 : kPacketMs[kind];
  const int per_frame = video ? kind - 3 : 0;
  const int clock = video ? 90 : kClockKhz[in.Read<uint8_t>() % 4];
  if (video) in.Read<uint8_t>();
  const int jitter = in.Read<uint8_t>() % 201;
  const int loss = in.Read<uint8_t>() % 11;
  const int pauses = video ? (in.Read<uint8_t>(), 0) : in.Read<uint8_t>();
  std::mt19937 random(in.Read<uint32_t>());
  const int64_t copies_from = in.Read<uint16_t>() % 20000;

  // The copies' steps, read first: the stream lasts until 5 s after them.
  struct Step {
    int64_t at;
    int count, from, spacing;
    int seq_step, ts_step, frame_step;
    int back;
    uint16_t seq;
    uint32_t ts;
    uint32_t frame;
  };
  std::vector<Step> steps;
  int64_t at = copies_from;
  constexpr int64_t kLastCopyMs = 50000;
  while (!in.empty() && steps.size() < 512) {
    Step s{};
    at += int64_t{in.Read<uint8_t>()} * 4;
    s.at = at;
    s.count = 1 + in.Read<uint8_t>() % 32;
    s.from = in.Read<uint8_t>() % 4;
    s.seq_step = in.Read<int16_t>();
    s.ts_step = in.Read<int32_t>();
    s.frame_step = in.Read<int8_t>();
    s.spacing = in.Read<uint8_t>() % 16;
    if (s.from == kReplay) s.back = in.Read<uint16_t>();
    if (s.from == kAnywhere) {
      s.seq = in.Read<uint16_t>();
      s.ts = in.Read<uint32_t>();
      s.frame = in.Read<uint32_t>();
    }
    if (s.at > kLastCopyMs) break;
    steps.push_back(s);
  }
  const int64_t last_step = steps.empty() ? copies_from : steps.back().at + 31 * 15;
  const int64_t end = std::max<int64_t>(8000, last_step + 5000);

  // The honest stream, in the order it was sent.
  std::vector<Packet> honest;
  uint16_t seq = static_cast<uint16_t>(random());
  const uint32_t ts0 = static_cast<uint32_t>(random());
  const int64_t frame0 = random() % 100000;
  const int64_t base_delay = 50;
  auto delay = [&]() { return base_delay + (jitter ? static_cast<int64_t>(random() % (jitter + 1)) : 0); };
  auto lost = [&]() { return loss > 0 && static_cast<int>(random() % 100) < loss; };
  if (!video) {
    // Talk of a second at the least between pauses.
    const int64_t pause = (pauses / 8 % 4 + 1) * 250, every = (pauses % 8 + 1) * 1000 + pause;
    int64_t paused = 0;
    for (int64_t sent = 0; sent < end; sent += packet_ms) {
      if (pauses != 0 && sent % every < pause) {
        if (sent % every + packet_ms >= pause) paused += pause;
        continue;  // silence: the clock goes on, the numbers do not
      }
      const uint32_t ts = ts0 + static_cast<uint32_t>(sent * clock);
      if (!lost()) honest.push_back({sent + delay(), sent - paused, seq, ts, -1});
      ++seq;
    }
  } else {
    int64_t frame = frame0;
    for (int64_t sent = 0; sent < end; sent += 33, ++frame) {
      const uint32_t ts = ts0 + static_cast<uint32_t>(sent * clock);
      const int64_t d = delay();
      for (int i = 0; i < per_frame; ++i, ++seq) {
        if (!lost()) honest.push_back({sent + d + i / 3, sent, seq, ts, frame});
      }
    }
  }
  // Where each number was sent (the stream sends fewer than 65536 here).
  std::vector<int> by_number(65536, -1);
  for (size_t i = 0; i < honest.size(); ++i) by_number[honest[i].seq] = static_cast<int>(i);
  std::vector<Packet> arriving = honest;
  std::stable_sort(arriving.begin(), arriving.end(), [](const Packet& a, const Packet& b) { return a.at < b.at; });

  // The copies, each made from what had arrived by its time.
  std::vector<Packet> copies;
  size_t arrived = 0;
  const Packet* newest = nullptr;
  Packet last{0, 0, seq, ts0, frame0};
  for (const Step& s : steps) {
    for (int i = 0; i < s.count; ++i) {
      const int64_t t = s.at + int64_t{i} * s.spacing;
      while (arrived < arriving.size() && arriving[arrived].at <= t) {
        if (newest == nullptr || static_cast<int16_t>(arriving[arrived].seq - newest->seq) > 0) newest = &arriving[arrived];
        ++arrived;
      }
      Packet c{t, 0, 0, 0, -1};
      if (s.from == kFromNewest || s.from == kFromLastCopy) {
        const Packet& from = s.from == kFromNewest && i == 0 ? (newest ? *newest : last) : last;
        c.seq = static_cast<uint16_t>(from.seq + s.seq_step);
        c.ts = from.ts + static_cast<uint32_t>(s.ts_step);
        c.frame = from.frame + s.frame_step;
      } else if (s.from == kReplay) {
        // The sent packet |back| before the newest, then the ones after it.
        if (newest == nullptr) continue;
        const int sent = by_number[static_cast<uint16_t>(newest->seq - s.back + i)];
        if (sent < 0 || honest[sent].at > t) continue;
        const Packet& from = honest[sent];
        c.seq = static_cast<uint16_t>(from.seq + s.seq_step);
        c.ts = from.ts + static_cast<uint32_t>(s.ts_step);
        c.frame = from.frame + s.frame_step;
      } else {
        c.seq = static_cast<uint16_t>(s.seq + i * s.seq_step);
        c.ts = s.ts + static_cast<uint32_t>(i) * static_cast<uint32_t>(s.ts_step);
        c.frame = static_cast<int64_t>(s.frame) + i * s.frame_step;
      }
      if (!video) c.frame = -1;
      if (video && c.frame < 0) c.frame = 0;
      last = c;
      copies.push_back(c);
    }
  }
  // Copies are made of the stream: none comes before its first packet (a
  // forged stream that comes first is the stream, as far as anyone can tell).
  copies.erase(std::remove_if(copies.begin(), copies.end(),
                              [&](const Packet& p) { return arriving.empty() || p.at <= arriving.front().at; }),
               copies.end());
  std::stable_sort(copies.begin(), copies.end(), [](const Packet& a, const Packet& b) { return a.at < b.at; });
  const int64_t copies_end = copies.empty() ? -1 : copies.back().at;

  TavixRTC::StreamGate gate(video ? TavixRTC::StreamGate::VideoLimits() : TavixRTC::StreamGate::AudioLimits());
  StreamGateRun run;
  run.copies = static_cast<int>(copies.size());
  size_t h = 0, c = 0;
  int64_t refused_since = -1;  // the stream's own time of the first of a row refused
  while (h < arriving.size()) {
    // At the same ms the copies come first: they are made to lie in wait.
    if (c < copies.size() && copies[c].at <= arriving[h].at) {
      const Packet& p = copies[c++];
      const bool admitted = gate.Admit(p.seq, p.ts, p.at, p.frame);
      run.copies_admitted += admitted;
      watch(p, false, admitted, gate);
      continue;
    }
    const Packet& p = arriving[h++];
    const bool admitted = gate.Admit(p.seq, p.ts, p.at, p.frame);
    watch(p, true, admitted, gate);
    ++run.honest;
    if (!admitted) {
      ++run.refused;
      if (refused_since < 0) refused_since = p.talk_ms;
      run.longest_refusal_ms = std::max(run.longest_refusal_ms, p.talk_ms - refused_since);
      if (p.at > copies_end + kLongestRefusalMs) ++run.refused_after_copies;
    } else if (refused_since >= 0) {
      run.longest_refusal_ms = std::max(run.longest_refusal_ms, p.talk_ms - refused_since);
      refused_since = -1;
    }
  }
  return run;
}

inline void CheckStreamGateInput(const uint8_t* data, size_t size) {
  const StreamGateRun run = RunStreamGateInput(data, size);
  if (run.longest_refusal_ms > kLongestRefusalMs) Fail("honest packets refused for too long in a row");
  if (run.refused_after_copies > 0) Fail("honest packets refused after the copies stopped");
}

}  // namespace fuzz
}  // namespace kolvane
