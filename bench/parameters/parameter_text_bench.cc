// The answer to one parameter text, through a started engine's setParameters
// (the caller's thread: the check, then the queueing) and through a page's
// SetParameters message (the plug-in's thread, the same check), for:
//   nested/N      "rtc.netob" holding objects nested N deep (196 bytes at 30);
//   deepest64k    64 KB of members at the deepest level a text may reach;
//   brackets64k   64 KB of '[';
//   list64k       a 64 KB address list;
//   members64k    64 KB of engine keys, one after another.
// The counter "within_goal" is 1 when the slowest answer took 0.1 s or less.
// Deep nestings took time that grew fourfold every two levels: run them with
// --benchmark_filter when measuring a module that still does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/ppapi/host/host.h"
#include "plugin/module/tests/loopback_engine.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/support/local_services.h"
#include "tests/support/null_event_handler.h"

namespace {

using namespace tavix::rtc;

std::string modulePath() {
  const char* other = std::getenv("KOLVANE_BENCH_MODULE");
  return other != nullptr && *other != '\0' ? other : KOLVANE_MODULE_PATH;
}

std::string nested(int depth) {
  std::string text = "{\"rtc.netob\":";
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text.append(depth + 1, '}');
  return text;
}

std::string text(const std::string& name, int depth) {
  const size_t kLong = 64 * 1024;
  if (name == "nested") return nested(depth);
  if (name == "brackets64k") return std::string(kLong, '[');
  if (name == "list64k") {
    std::string list = "{\"rtc.vocs_list\":[";
    for (int i = 0; list.size() < kLong; ++i) list += std::string(i ? "," : "") + "\"10.0.0." + std::to_string(i % 250) + "\"";
    return list + "]}";
  }
  if (name == "members64k") {
    std::string keys = "{";
    while (keys.size() < kLong) keys += "\"rtc.vos_port\":4001,\"rtc.vocs_list\":[\"127.0.0.1\"],";
    return keys + "\"rtc.audio.dtx\":1}";
  }
  std::string members;
  while (members.size() < kLong) members += "\"k\":{\"a\":{}},";
  std::string deepest = "{\"rtc.netob\":";
  for (int i = 0; i < 12; ++i) deepest += "{\"a\":";
  deepest += "{" + members + "\"z\":1}";
  deepest.append(12, '}');
  return deepest + "}";
}

// One started engine for the whole run, on loopback where nothing answers.
IRtcEngineEx* engine() {
  static IRtcEngineEx* started = [] () -> IRtcEngineEx* {
    void* handle = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    auto create = reinterpret_cast<IRtcEngine* (*)()>(dlsym(handle, "createTavixRtcEngine"));
    auto* e = static_cast<IRtcEngineEx*>(create());
    static kolvane::test::NullEventHandler events;
    const auto context = kolvane::test::LoopbackEngineContext(&events, kolvane::test::LocalServices(), "kolvane-bench-");
    return e->initializeEx(context) == 0 ? e : nullptr;
  }();
  return started;
}

void report(benchmark::State& state, double slowest) {
  state.counters["slowest_ms"] = slowest * 1000.0;
  state.counters["within_goal"] = slowest <= 0.1 ? 1 : 0;
}

void SetParameters(benchmark::State& state, const std::string& name) {
  IRtcEngineEx* e = engine();
  if (e == nullptr) return state.SkipWithError("no engine");
  const std::string t = text(name, static_cast<int>(state.range(0)));
  double slowest = 0;
  int answer = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    answer = e->setParameters(t.c_str());
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["answer"] = answer;
  state.counters["bytes"] = static_cast<double>(t.size());
  report(state, slowest);
}

// The plug-in starts its own engine; its servers come from the environment.
struct Page {
  Page() {
    kolvane::test::PointPluginAtLoopback(kolvane::test::LocalServices());
    std::string error;
    if (!host.LoadModule(modulePath(), &error)) return;
    instance = host.CreateInstance({{"channel", "bench"}});
    host.SetView(instance, 320, 240);
    host.RunPending();
  }
  ppapi_host::Host host;
  PP_Instance instance = 0;
};

void PageMessage(benchmark::State& state, const std::string& name) {
  // Left to the end of the process, as the engine is.
  static Page& page = *new Page;
  if (page.instance == 0) return state.SkipWithError("no page");
  const std::string t = text(name, static_cast<int>(state.range(0)));
  const nlohmann::json request = {{"type", "Request"}, {"command", "SetParameters"}, {"parameters", t}};
  double slowest = 0;
  for (auto _ : state) {
    const size_t before = page.host.Responses(page.instance).size();
    const auto start = std::chrono::steady_clock::now();
    page.host.PostMessageJson(page.instance, request);
    page.host.RunPending();
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (page.host.Responses(page.instance).size() != before + 1) return state.SkipWithError("no answer");
  }
  state.counters["answer"] = page.host.Responses(page.instance).back()["result"] == true ? 1 : 0;
  report(state, slowest);
}

void Register() {
  for (auto run : {std::make_pair("SetParameters", &SetParameters), std::make_pair("PageMessage", &PageMessage)}) {
    benchmark::RegisterBenchmark((std::string(run.first) + "/nested").c_str(), run.second, "nested")
        ->DenseRange(20, 30, 2)
        ->Arg(40)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const char* name : {"deepest64k", "brackets64k", "list64k", "members64k"}) {
      benchmark::RegisterBenchmark((std::string(run.first) + "/" + name).c_str(), run.second, name)
          ->Arg(0)
          ->Iterations(20)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

const int kRegistered = (Register(), 0);

}  // namespace
