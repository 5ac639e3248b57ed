// kolvane_demo [OUT_DIR] [--speech FILE] [--seconds N]
//
// Runs, one after another, the parts of a call that work today and says how
// far it got: the log, the channel lookup on the io engine, the speech codecs
// under loss, and the video stream's parsing and FEC protection.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scripts/demo/demo_output.h"
#include "sdk/commons/log.h"
#include "tests/support/test_data.h"

namespace kolvane_demo {

void report(const char* format, ...) {
  char line[tavix::commons::kLogLineBufferSize];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  printf("demo: %s\n", line);
  fflush(stdout);
  tavix::commons::log(tavix::commons::LOG_FILTER_INFO, "[demo] %s", line);
}

namespace {

void print_usage(FILE* to, const char* program) {
  fprintf(to, "usage: %s [OUT_DIR] [--speech FILE.wav] [--seconds N]\n", program);
}

int usage(const char* program) {
  print_usage(stderr, program);
  return 2;
}

size_t count_lines(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

}  // namespace
}  // namespace kolvane_demo

int main(int argc, char** argv) {
  using namespace kolvane_demo;
  Options options;
  options.out_dir = KOLVANE_DEMO_DEFAULT_OUT;
  // The shared test speech, else the set ./run setup made; none falls back to
  // the synthetic signal.
  options.speech_file = kolvane::test::SpeechFile("en_female_16k.wav");
  if (options.speech_file.empty()) options.speech_file = "en_female_16k.wav (no test speech found)";
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout, argv[0]);
      return 0;
    }
    if (arg == "--speech" && i + 1 < argc) {
      options.speech_file = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      options.seconds = strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(options.seconds > 0)) return usage(argv[0]);
    } else if (!arg.empty() && arg[0] != '-' && !have_out) {
      options.out_dir = arg;
      have_out = true;
    } else {
      return usage(argv[0]);
    }
  }

  std::error_code ec;
  std::filesystem::create_directories(options.out_dir, ec);
  if (ec) {
    fprintf(stderr, "demo: cannot make the output folder %s: %s\n", options.out_dir.c_str(),
            ec.message().c_str());
    return 1;
  }
  const std::string log_path = (std::filesystem::path(options.out_dir) / "tavixsdk.log").string();
  // The trace service appends; each run starts its own log so its lines are
  // this run's alone.
  std::filesystem::remove(log_path, ec);

  // Step 1: the common log, through the media engine's trace service.
  const int log_state = tavix::commons::open_log(log_path.c_str(), 4ul << 20);
  if (log_state != 1) {
    fprintf(stderr, "demo: the log service did not start (open_log gave %d)\n", log_state);
    return 1;
  }
  report("log: [1/5] opened %s through the trace service", log_path.c_str());

  std::vector<std::string> reached = {"common log"};
  bool ok = true;
  if (run_lookup_step()) {
    reached.push_back("io engine and channel lookup on loopback");
  } else {
    ok = false;
  }
  if (run_audio_step(options)) {
    reached.push_back("speech codecs under loss");
  } else {
    ok = false;
  }
  if (run_video_step(options)) {
#ifdef KOLVANE_DEMO_HAVE_FEC
    reached.push_back("H.264 parsing and FEC video transport");
#else
    reached.push_back("H.264 parsing");
#endif
  } else {
    ok = false;
  }

  report("log: [5/5] closing %s", log_path.c_str());
  tavix::commons::close_log();
  printf("demo: log: %s, %zu lines\n", log_path.c_str(), count_lines(log_path));

  std::string stage;
  for (size_t i = 0; i < reached.size(); ++i) stage += (i ? ", " : "") + reached[i];
  if (stage.empty()) stage = "none";
  // The steps ran on their own, outside a call: the last line says what they
  // reached and nothing about calls, which scripts/demo.sh runs and reports.
  printf("demo: media steps reached: %s%s\n", stage.c_str(), ok ? "" : " (a step failed, see above)");
  return ok ? 0 : 1;
}
