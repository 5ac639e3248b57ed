#include "modules/audio_coding/netjitter/netjitter.h"

namespace TavixRTC {

// The buffer itself comes with its control stages; until then no instance.
NetJitter* NetJitter::Create(const Config&) { return nullptr; }

}  // namespace TavixRTC
