#include "sdk/rtc/engine/engine_settings.h"

namespace tavix {
namespace rtc {

EngineSettings& engineSettings() {
  static EngineSettings settings;
  return settings;
}

}  // namespace rtc
}  // namespace tavix
