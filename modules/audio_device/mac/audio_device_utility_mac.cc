#include "modules/audio_device/mac/audio_device_utility_mac.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

AudioDeviceUtilityMac::AudioDeviceUtilityMac(int32_t id)
    : critSect_(*CriticalSectionWrapper::CreateCriticalSection()), id_(id) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "AudioDeviceUtilityMac");
}

AudioDeviceUtilityMac::~AudioDeviceUtilityMac() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceUtilityMac");
  delete &critSect_;
}

int32_t AudioDeviceUtilityMac::Init() {
  CriticalSectionScoped lock(&critSect_);
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "  OS info: %s", "OS X");
  return 0;
}

}  // namespace TavixRTC
