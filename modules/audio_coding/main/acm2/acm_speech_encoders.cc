/*
 * Holds the process-wide pointer to the table of speech encoder functions, stored and read
 * atomically, and looks up integer engine parameters through a configuration that may be absent.
 */
#include "modules/audio_coding/main/acm2/acm_speech_encoders.h"

#include <atomic>

#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace acm2 {

namespace {
std::atomic<const AcmSpeechEncoderAdapters*> g_adapters{DefaultAcmSpeechEncoderAdapters()};
}  // namespace

void SetAcmSpeechEncoderAdapters(const AcmSpeechEncoderAdapters* adapters) {
  g_adapters.store(adapters);
}

const AcmSpeechEncoderAdapters* GetAcmSpeechEncoderAdapters() { return g_adapters.load(); }

bool ReadEngineInt(const Config* config, const char* key, int* value) {
  // Tested from left to right, since each object is reached through the one before it.
  if (!config || !config->Context() || !config->Context()->parameter_collection()) return false;
  return config->Context()->parameter_collection()->GetInt(key, value);
}

}  // namespace acm2
}  // namespace TavixRTC
