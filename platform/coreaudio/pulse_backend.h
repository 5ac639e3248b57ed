// The hardware-layer calls over a PulseAudio server: sinks are outputs and
// sources (monitors too) inputs, each a device whose id is never reused;
// the defaults come from the server, and the server's subscription turns
// added, removed and changed sinks and sources into listener calls. I/O
// procedures are driven by the streams' request and read callbacks.
//
// The layer's calls forward here while this backend is in use; see
// SelectAudioBackend.
#pragma once

#include <string>

#include "platform/coreaudio/audio_hardware.h"

namespace platform {
namespace coreaudio {

enum class AudioBackend { kVirtual, kPulse, kAuto };

// Chooses the backend of the layer's calls. kPulse connects to the server
// named by the environment (PULSE_SERVER or the user's runtime folder,
// never starting one) and fails, staying on the virtual devices, when it
// does not answer within |timeoutMs|; kAuto is kPulse that falls back to
// the virtual devices silently but for one log line. kVirtual disconnects.
// Procedures and listeners of the backend left are dropped.
bool SelectAudioBackend(AudioBackend backend, int timeoutMs = 1000);
// The backend named by KOLVANE_AUDIO_BACKEND ("virtual", "pulse" or "auto";
// unset is "auto": an application gets the system's sound, while tests and
// scripts name their backend so that their devices never mix with the
// user's session), chosen again only when the value changed since the last
// call or the last SelectAudioBackend. Any other value is logged and gives
// the virtual devices.
void SelectAudioBackendFromEnvironment();
bool PulseBackendActive();

namespace pulse {
Boolean HasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address);
OSStatus IsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                            Boolean* outIsSettable);
OSStatus GetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                             UInt32* outDataSize);
OSStatus GetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32* ioDataSize, void* outData);
OSStatus SetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32 inDataSize, const void* inData);
OSStatus AddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                             AudioObjectPropertyListenerProc listener, void* client);
OSStatus RemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                AudioObjectPropertyListenerProc listener, void* client);
OSStatus CreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client,
                        AudioDeviceIOProcID* outId);
OSStatus DestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id);
OSStatus Start(AudioObjectID device, AudioDeviceIOProcID id);
OSStatus Stop(AudioObjectID device, AudioDeviceIOProcID id);
}  // namespace pulse

}  // namespace coreaudio
}  // namespace platform
