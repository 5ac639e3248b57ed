// What every step of the demo shares: one line per result, printed and
// written to the common log, and a few small signal measures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvane_demo {

// Prints "demo: <text>" and logs "[demo] <text>" at information level.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct Options {
  std::string out_dir;
  std::string speech_file;
  double seconds = 0;  // 0: the whole speech file
};

// Every step returns true when it ran to its end; its lines tell the figures.
bool run_lookup_step();
bool run_audio_step(const Options& options);
bool run_video_step(const Options& options);

}  // namespace kolvane_demo
