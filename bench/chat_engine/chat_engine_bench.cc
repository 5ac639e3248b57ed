// A ten-key "che." write through the parameter store into the collection
// beside cJSON_Parse of the same text; goal at most 4.
#include <cjson/cJSON.h>

#include <string>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "chat_engine/parameters/parameter_collection.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace {

// Writes a freshly built JSON text of ten keys to the store and, in turn, parses the same kind of
// text with cJSON alone. Three boolean keys have observers connected through the collection, so a
// write also pays for notifying them. The step counter changes the values from write to write.
void TenKeySetParameters(benchmark::State& state) {
  tavix::rtc::RtcParameters store(nullptr);
  tavix::media::CheParameterCollection collection(&store);
  tavix::config::ExternalParameterHasSlots engine;
  int seen = 0;
  // An engine connected to some of the keys, as the audio engine is.
  for (const char* key : {"che.audio.mute_me", "che.audio.bwe_status", "che.audio.mute_output"}) {
    collection.helper<tavix::config::ExternalParameterHelperWithObserver<bool>>(key)->connect(
        &engine, [&seen](const bool&) { return ++seen, 0; }, nullptr, false);
  }
  int step = 0;
  auto text = [&step] {
    // Flips on every step, so the observed keys get a new value each time. Step 3 gives true, 3,
    // "c3" and 3.5.
    const std::string b = step % 2 ? "true" : "false";
    const std::string n = std::to_string(step);
    return "{\"che.audio.mute_me\":" + b + ",\"che.audio.bwe_status\":" + b +
           ",\"che.audio.mute_output\":" + b + ",\"che.audio.codec.bitrate\":" + n +
           ",\"che.audio.frame.number\":" + n + ",\"che.audio.codec.name\":\"c" + n +
           "\",\"che.video.local.max_bitrate\":" + n + ",\"che.video.capture.rotate\":" + n +
           ",\"che.audio.targetAngle\":" + n + ".5,\"che.video.local.camera_id\":\"cam" + n + "\"}";
  };
  kolvane::bench::AlternatingRatio(
      state, 1,
      [&](size_t) {
        ++step;
        store.setParameters(text().c_str());
      },
      [&](size_t) {
        // The text is built inside both timed parts, so its cost weighs on each alike.
        const std::string t = text();
        cJSON* node = cJSON_Parse(t.c_str());
        benchmark::DoNotOptimize(node);
        cJSON_Delete(node);
      });
  state.counters["observer_calls"] = seen;
}
BENCHMARK(TenKeySetParameters);

}  // namespace

