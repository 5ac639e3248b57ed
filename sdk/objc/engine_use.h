// How the kit's methods reach the engine: under the teardown lock held shared,
// reading the engine only while holding it, -7 without an engine or (for the
// parameter interface) before the engine has started.
#pragma once

#include <shared_mutex>

#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"

namespace objc_api {

template <typename F>
int WithEngine(std::shared_mutex& lock, tavix::rtc::IRtcEngineEx* const& engine, F call) {
  std::shared_lock<std::shared_mutex> hold(lock);
  if (engine == nullptr) return -7;
  return call(engine);
}

template <typename F>
int WithParameter(std::shared_mutex& lock, tavix::rtc::IRtcEngineEx* const& engine, F call) {
  return WithEngine(lock, engine, [&](tavix::rtc::IRtcEngineEx* e) {
    tavix::rtc::AParameter parameter(e);
    if (!parameter) return -7;
    return call(parameter.get());
  });
}

}  // namespace objc_api
