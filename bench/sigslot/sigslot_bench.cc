// Every slot of the call's signals runs synchronously on the engine thread:
// an emission must take no lock and allocate nothing for reference arguments.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sdk/sigslot/sigslot.h"

namespace {

struct Listener : sigslot::has_slots<sigslot::thread::st> {
  void onStat(const int& v) { sum += v; }
  long sum = 0;
};

void BM_EmitToListeners(benchmark::State& state) {
  sigslot::signal<sigslot::thread::st, const int&> sig;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < state.range(0); ++i) {
    listeners.push_back(std::make_unique<Listener>());
    sig.connect(listeners.back().get(), &Listener::onStat);
  }
  int value = 3;
  for (auto _ : state) sig.emit(value);
  benchmark::DoNotOptimize(listeners.front()->sum);
}
BENCHMARK(BM_EmitToListeners)->Arg(1)->Arg(8);

void BM_ConnectAndDestroyOwner(benchmark::State& state) {
  sigslot::signal<sigslot::thread::st, const int&> sig;
  for (auto _ : state) {
    Listener l;
    sig.connect(&l, &Listener::onStat);
  }
}
BENCHMARK(BM_ConnectAndDestroyOwner);

}  // namespace
