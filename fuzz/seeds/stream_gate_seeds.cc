// Seeds of the stream door's target: an honest stream of each kind with the
// copies a member makes of it (a walk ahead of the newest packet, bursts each
// stepping on from the last, a replay of what the stream sent, garbage).
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "fuzz/system_wrappers/stream_gate_inputs.h"

namespace {

using Script = kolvane::fuzz::StreamGateScript;

// A copy just after the newest honest packet, then every 100 ms 32 copies
// each 8 numbers and 24000 ticks on from the one before.
Script Crafted(uint8_t kind) {
  Script s;
  s.kind = kind;
  s.clock = 3;
  Script::Step first;
  first.count = 0;
  first.seq_step = 1;
  first.ts_step = 1;
  s.steps.push_back(first);
  for (int i = 0; i < 180; ++i) {
    Script::Step burst;
    burst.wait_4ms = 25;
    burst.count = 31;
    burst.from = kolvane::fuzz::kFromLastCopy;
    burst.seq_step = 8;
    burst.ts_step = 24000;
    s.steps.push_back(burst);
  }
  return s;
}

Script Replay(uint8_t kind, uint16_t back) {
  Script s;
  s.kind = kind;
  s.clock = 1;
  s.copies_from_ms = 15000;
  for (int i = 0; i < 100; ++i) {
    Script::Step step;
    step.wait_4ms = 40;
    step.count = 31;
    step.from = kolvane::fuzz::kReplay;
    step.spacing_ms = 5;
    step.back = static_cast<uint16_t>(back + i * 32);
    s.steps.push_back(step);
  }
  return s;
}

Script Walk(uint8_t kind) {
  Script s;
  s.kind = kind;
  s.clock = 1;
  s.jitter_ms = 60;
  for (int i = 0; i < 200; ++i) {
    Script::Step step;
    step.wait_4ms = 12;
    step.count = 3;
    step.from = i % 5 == 0 ? kolvane::fuzz::kFromNewest : kolvane::fuzz::kFromLastCopy;
    step.seq_step = 4;
    step.ts_step = 1500;
    step.frame_step = 1;
    s.steps.push_back(step);
  }
  return s;
}

Script Garbage(uint8_t kind) {
  Script s;
  s.kind = kind;
  s.loss_percent = 5;
  s.pauses = 13;
  for (int i = 0; i < 100; ++i) {
    Script::Step step;
    step.wait_4ms = 20;
    step.count = 31;
    step.from = kolvane::fuzz::kAnywhere;
    step.seq_step = static_cast<int16_t>(i * 37);
    step.ts_step = i * 100003;
    step.seq = static_cast<uint16_t>(i * 7919);
    step.ts = static_cast<uint32_t>(i) * 2654435761u;
    step.frame = static_cast<uint32_t>(i * 31);
    s.steps.push_back(step);
  }
  return s;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(stream_gate) {
  using kolvane::fuzz::WriteSeed;
  const std::string target = "stream_gate_fuzzer";
  for (uint8_t kind : {0, 1, 2, 3, 4, 7, 15}) {
    const std::string k = std::to_string(kind);
    WriteSeed(target, "crafted_" + k, Crafted(kind).Bytes());
    WriteSeed(target, "replay_" + k, Replay(kind, 700).Bytes());
    WriteSeed(target, "walk_" + k, Walk(kind).Bytes());
    WriteSeed(target, "garbage_" + k, Garbage(kind).Bytes());
  }
}
