// The call end to end beside a GStreamer pipeline pair doing the nearest same
// job. Each side runs as end_to_end.py measures it (real processes on
// loopback, the demo's own analysis); this binary reports the medians as
// counters and the call's figures as ratios to the pair's. KOLVANE_E2E_RUNS and
// KOLVANE_E2E_SECONDS change the 5 calls of 20 s, KOLVANE_E2E_CODEC=h264 the
// pair's VP8. Delays are compared for the whole call and from the tenth second
// on (*_steady_ms). CPU is compared twice, from the tenth second of each call on:
// whole processes (cpu_whole: user a's host, the pair's two processes) and
// media threads (cpu_media: the host's engine threads, the pair's GStreamer
// threads); the call's own figures carry their goals' verdicts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

namespace {

struct Side {
  bool ran = false;
  std::string why;  // when it did not run
  std::map<std::string, double> figures;
};

std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Runs end_to_end.py for one side and reads its "side_name=value" lines.
Side RunSide(const std::string& side, const std::string& extra = "") {
  Side out;
  const std::string command = std::string("'") + E2E_PYTHON + "' '" + E2E_SCRIPT + "' --side " + side +
                              " --runs " + Setting("KOLVANE_E2E_RUNS", "5") + " --seconds " +
                              Setting("KOLVANE_E2E_SECONDS", "20") + " --codec " +
                              Setting("KOLVANE_E2E_CODEC", "vp8") + " --build-dir '" + E2E_BUILD_DIR +
                              "'" + extra + " </dev/null 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    out.why = "cannot start " + command;
    return out;
  }
  char line[4096];
  const std::string prefix = side + "_";
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(stderr, "  %s\n", text.c_str());
    const size_t eq = text.find('=');
    if (eq == std::string::npos || text.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string key = text.substr(prefix.size(), eq - prefix.size());
    const std::string value = text.substr(eq + 1);
    if (key == "not_run") {
      out.why = value;
    } else {
      out.figures[key] = std::strtod(value.c_str(), nullptr);
    }
  }
  const int status = pclose(p);
  out.ran = out.why.empty() && !out.figures.empty();
  if (!out.ran && out.why.empty()) out.why = "end_to_end.py exited " + std::to_string(status) + " without figures";
  return out;
}

Side& Call() {
  static Side side = RunSide("call");
  return side;
}
// The pair runs at the video rate the call sent, when the call ran.
Side& Anchor() {
  static Side side = [] {
    Side& call = Call();
    auto rate = call.figures.find("video_send_kbps");
    std::string extra;
    if (rate != call.figures.end() && rate->second > 0) {
      extra = " --video-kbps " + std::to_string(static_cast<int>(rate->second + 0.5));
    }
    return RunSide("anchor", extra);
  }();
  return side;
}

void Report(benchmark::State& state, Side& side) {
  for (auto _ : state) {
    if (!side.ran) break;
    state.SetIterationTime(std::atof(Setting("KOLVANE_E2E_SECONDS", "20").c_str()));
  }
  if (!side.ran) {
    state.SkipWithError(side.why.c_str());
    return;
  }
  for (const auto& f : side.figures) state.counters[f.first] = f.second;
}

// The call's CPU beside its goals: the host's whole process at most 0.15 CPU s
// per call-second, its engine threads at most 0.077.
void CallVerdict(benchmark::State& state, const Side& call) {
  std::string label;
  for (const auto& [key, goal] : {std::pair<const char*, double>{"cpu_whole", 0.15}, {"cpu_media", 0.077}}) {
    auto it = call.figures.find(key);
    if (it == call.figures.end()) continue;
    char text[96];
    std::snprintf(text, sizeof text, "%s%s %.3f (goal <= %.3f): %s", label.empty() ? "" : "; ", key, it->second,
                  goal, it->second <= goal ? "met" : "missed");
    label += text;
    state.counters[std::string(key) + "_goal"] = goal;
  }
  if (!label.empty()) state.SetLabel(label);
}

void BM_GStreamerPair(benchmark::State& state) { Report(state, Anchor()); }
void BM_Call(benchmark::State& state) {
  Report(state, Call());
  if (Call().ran) CallVerdict(state, Call());
}

// The call's figures over the pair's: goals mouth-to-ear at most 80 ms and CPU
// at most 1.0 times the pair's.
void BM_CallOverGStreamerPair(benchmark::State& state) {
  Side& call = Call();
  Side& anchor = Anchor();
  for (auto _ : state) {
    if (!call.ran || !anchor.ran) break;
  }
  if (!call.ran || !anchor.ran) {
    const std::string why = !call.ran ? "call side: " + call.why : "GStreamer side: " + anchor.why;
    state.SkipWithError(why.c_str());
    return;
  }
  for (const char* key : {"mouth_to_ear_ms", "glass_to_glass_ms", "mouth_to_ear_steady_ms", "glass_to_glass_steady_ms",
                          "cpu_per_call_second", "cpu_whole", "cpu_media"}) {
    auto c = call.figures.find(key), a = anchor.figures.find(key);
    if (c != call.figures.end() && a != anchor.figures.end() && a->second != 0) {
      state.counters[std::string(key) + "_ratio"] = c->second / a->second;
    }
  }
}

// baresip holds the same call where Debian's package is installed; the
// benchmark says why it did not run otherwise.
void BM_Baresip(benchmark::State& state) {
  static Side side = RunSide("baresip");
  Report(state, side);
}

BENCHMARK(BM_Call)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GStreamerPair)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallOverGStreamerPair)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baresip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
