/*
 * Holds the factory in an atomic, so one thread can install it while another loads it to create a
 * decoder.
 */
#include "modules/audio_coding/common/acm_hw_aac_decoder.h"

#include <atomic>

namespace TavixRTC {

namespace {
std::atomic<ACMHwAACDecoderFactory> g_factory{nullptr};
}  // namespace

void SetACMHwAACDecoderFactory(ACMHwAACDecoderFactory factory) { g_factory.store(factory); }

ACMHwAACDecoder* CreateACMHwAACDecoder() {
  ACMHwAACDecoderFactory factory = g_factory.load();
  return factory ? factory() : nullptr;
}

}  // namespace TavixRTC
