// The call end to end beside two peers doing the nearest same job: a GStreamer
// pipeline pair and two baresip instances. One run of end_to_end.py measures
// all three (real processes on loopback, the demo's own analysis, both
// directions of each call); its lines pass through as they come (a line per
// call), and it ends with one judged line per goal, each beside the peers'
// same figure. This binary reports each side's medians as counters, with the
// side's measured call time as its time, and the call's figures as ratios to
// the pair's. KOLVANE_E2E_RUNS and KOLVANE_E2E_SECONDS change the 5 calls of
// 20 s, KOLVANE_E2E_CODEC=h264 the pair's VP8.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Side {
  bool ran = false;
  std::string why;  // when it did not run
  std::map<std::string, double> figures;
};

struct Run {
  std::map<std::string, Side> sides;  // "call", "anchor", "baresip"
  std::map<std::string, double> ratios;
  std::vector<std::string> judged;  // the goals' lines
};

std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Runs end_to_end.py once for every side and reads its "side_name=value" lines.
Run RunAll() {
  Run run;
  const std::string command = std::string("'") + E2E_PYTHON + "' '" + E2E_SCRIPT + "' --side all --runs " +
                              Setting("KOLVANE_E2E_RUNS", "5") + " --seconds " + Setting("KOLVANE_E2E_SECONDS", "20") +
                              " --codec " + Setting("KOLVANE_E2E_CODEC", "vp8") + " --build-dir '" + E2E_BUILD_DIR +
                              "' </dev/null 2>&1";
  for (const char* side : {"call", "anchor", "baresip"}) run.sides[side];
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    for (auto& s : run.sides) s.second.why = "cannot start " + command;
    return run;
  }
  char line[8192];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(stderr, "  %s\n", text.c_str());
    std::fflush(stderr);
    if (text.rfind("goal ", 0) == 0) run.judged.push_back(text);
    const size_t eq = text.find('=');
    const size_t under = text.find('_');
    if (eq == std::string::npos || under == std::string::npos || under > eq) continue;
    const std::string side = text.substr(0, under), key = text.substr(under + 1, eq - under - 1);
    const std::string value = text.substr(eq + 1);
    if (side == "ratio") {
      run.ratios[key] = std::strtod(value.c_str(), nullptr);
    } else if (run.sides.count(side) != 0) {
      if (key == "not_run") {
        run.sides[side].why = value;
      } else {
        run.sides[side].figures[key] = std::strtod(value.c_str(), nullptr);
      }
    }
  }
  const int status = pclose(p);
  for (auto& [name, s] : run.sides) {
    s.ran = s.why.empty() && !s.figures.empty();
    if (!s.ran && s.why.empty()) s.why = "end_to_end.py exited " + std::to_string(status) + " without figures";
  }
  return run;
}

Run& TheRun() {
  static Run run = RunAll();
  return run;
}

// A side's medians as counters; its time is the call time it measured.
void Report(benchmark::State& state, const Side& side) {
  auto measured = side.figures.find("call_seconds");
  for (auto _ : state) {
    if (!side.ran) break;
    state.SetIterationTime(measured != side.figures.end() ? measured->second : 0.0);
  }
  if (!side.ran) {
    state.SkipWithError(side.why.c_str());
    return;
  }
  for (const auto& f : side.figures) state.counters[f.first] = f.second;
}

void BM_Call(benchmark::State& state) {
  Run& run = TheRun();
  Report(state, run.sides["call"]);
  // How many goals the call met, of those judged (each line is printed above).
  int met = 0, judged = 0;
  for (const std::string& line : run.judged) {
    const bool was_met = line.find(": met") != std::string::npos;
    if (was_met || line.find(": missed") != std::string::npos) ++judged;
    if (was_met) ++met;
  }
  if (run.sides["call"].ran) {
    state.SetLabel(std::to_string(met) + " of " + std::to_string(judged) + " goals met (the goal lines above)");
  }
}
void BM_GStreamerPair(benchmark::State& state) { Report(state, TheRun().sides["anchor"]); }
void BM_Baresip(benchmark::State& state) { Report(state, TheRun().sides["baresip"]); }

// The call's figures over the pair's.
void BM_CallOverGStreamerPair(benchmark::State& state) {
  Run& run = TheRun();
  const Side& call = run.sides["call"];
  const Side& anchor = run.sides["anchor"];
  for (auto _ : state) {
    if (!call.ran || !anchor.ran) break;
  }
  if (!call.ran || !anchor.ran) {
    const std::string why = !call.ran ? "call side: " + call.why : "GStreamer side: " + anchor.why;
    state.SkipWithError(why.c_str());
    return;
  }
  for (const auto& r : run.ratios) state.counters[r.first + "_ratio"] = r.second;
}

BENCHMARK(BM_Call)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GStreamerPair)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baresip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallOverGStreamerPair)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
