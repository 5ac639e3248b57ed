// Where the kit gets its engine: the engine's own entry point, or, in tests, a
// maker of an engine that records what the kit asks of it.
#pragma once

namespace tavix {
namespace rtc {
class IRtcEngine;
}
}  // namespace tavix

namespace objc_api {

// Must give an object of IRtcEngineEx (as the engine's entry point does).
using EngineMaker = tavix::rtc::IRtcEngine* (*)();

// Replaces the maker for kits initialised afterwards; null restores the
// engine's own. Returns the maker it replaced.
EngineMaker SetEngineMaker(EngineMaker maker);
tavix::rtc::IRtcEngine* MakeEngine();

}  // namespace objc_api
