/*
 * Refuses requests to enable with kUnsupportedComponentError and passes disabling on to
 * EnableComponent, both under the module's lock.
 */
#include "modules/audio_processing/stand_in_components.h"

#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

int StandInComponent::EnableStandIn(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  if (enable) return AudioProcessing::kUnsupportedComponentError;
  return EnableComponent(false);
}

}  // namespace TavixRTC
