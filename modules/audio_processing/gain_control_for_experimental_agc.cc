/*
 * Stores level and mode before forwarding them, so the getters answer the requested values even if
 * refused.
 */
#include "modules/audio_processing/gain_control_for_experimental_agc.h"

namespace TavixRTC {

int GainControlForExperimentalAgc::set_stream_analog_level(int level) {
  volume_ = level;
  return real_->set_stream_analog_level(level);
}

int GainControlForExperimentalAgc::set_mode(AgcModes mode) {
  mode_ = mode;
  return real_->set_mode(mode);
}

}  // namespace TavixRTC
