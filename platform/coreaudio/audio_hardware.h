// The hardware-layer calls the audio device makes: objects with properties
// read, written and listened to by (selector, scope, element). Backed by
// virtual devices that tests (and the demo) describe, add, remove, fail and
// change; see virtual_devices.h.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/audiotoolbox/audio_converter.h"

typedef UInt32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef AudioObjectID AudioStreamID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;
typedef float Float32;
typedef double Float64;
typedef uint8_t Boolean;

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

struct AudioValueRange {
  Float64 mMinimum;
  Float64 mMaximum;
};

enum : AudioObjectID {
  kAudioObjectUnknown = 0,
  kAudioObjectSystemObject = 1,
};

enum : UInt32 {
  kAudioObjectPropertyScopeGlobal = AudioFourCC("glob"),
  kAudioDevicePropertyScopeInput = AudioFourCC("inpt"),
  kAudioDevicePropertyScopeOutput = AudioFourCC("outp"),
  kAudioObjectPropertyElementMaster = 0,

  kAudioHardwarePropertyDevices = AudioFourCC("dev#"),
  kAudioHardwarePropertyDefaultInputDevice = AudioFourCC("dIn "),
  kAudioHardwarePropertyDefaultOutputDevice = AudioFourCC("dOut"),
  kAudioHardwarePropertyRunLoop = AudioFourCC("rnlp"),

  kAudioDevicePropertyDeviceName = AudioFourCC("name"),
  kAudioDevicePropertyDeviceManufacturer = AudioFourCC("makr"),
  kAudioDevicePropertyStreamConfiguration = AudioFourCC("slay"),
  kAudioDevicePropertyStreamFormat = AudioFourCC("sfmt"),
  kAudioDevicePropertyBufferSizeRange = AudioFourCC("bsz#"),
  kAudioDevicePropertyBufferSize = AudioFourCC("bsiz"),
  kAudioDevicePropertyLatency = AudioFourCC("ltnc"),
  kAudioDevicePropertyStreams = AudioFourCC("stm#"),
  kAudioDevicePropertyDeviceIsAlive = AudioFourCC("livn"),
  kAudioDevicePropertyDataSource = AudioFourCC("ssrc"),
  kAudioDevicePropertyTransportType = AudioFourCC("tran"),
  kAudioDevicePropertyHogMode = AudioFourCC("oink"),
  kAudioDevicePropertyVolumeScalar = AudioFourCC("volm"),
  kAudioDevicePropertyMute = AudioFourCC("mute"),
  kAudioDeviceProcessorOverload = AudioFourCC("over"),

  kAudioDeviceTransportTypeBuiltIn = AudioFourCC("bltn"),
  kAudioDeviceTransportTypeUSB = AudioFourCC("usb "),
  kAudioDeviceTransportTypeVirtual = AudioFourCC("virt"),
  kAudioDeviceTransportTypeBluetooth = AudioFourCC("blue"),
  kAudioDeviceTransportTypeHDMI = AudioFourCC("hdmi"),
};

// Results other than 0.
enum : int32_t {
  kAudioHardwareNoError = 0,
  kAudioHardwareUnspecifiedError = int32_t(AudioFourCC("what")),
  kAudioHardwareUnknownPropertyError = int32_t(AudioFourCC("who?")),
  kAudioHardwareBadPropertySizeError = int32_t(AudioFourCC("!siz")),
  kAudioHardwareIllegalOperationError = int32_t(AudioFourCC("nope")),
  kAudioHardwareBadObjectError = int32_t(AudioFourCC("!obj")),
  kAudioHardwareBadDeviceError = int32_t(AudioFourCC("!dev")),
  kAudioHardwareUnsupportedOperationError = int32_t(AudioFourCC("unop")),
};

// Called on the layer's notification thread, never under the caller's locks.
typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID,
                                                    UInt32 inNumberAddresses,
                                                    const AudioObjectPropertyAddress* inAddresses,
                                                    void* inClientData);

// Every call checks sizes and null pointers: a short buffer gives
// kAudioHardwareBadPropertySizeError, a null one kAudio_ParamError, an unknown
// object kAudioHardwareBadObjectError, a removed or failed device
// kAudioHardwareBadDeviceError.
Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress);
OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID,
                                       const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize);
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32 inDataSize, const void* inData);
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData);
OSStatus AudioHardwareUnload();

// I/O: a device runs each created procedure once per hardware buffer while it
// is started, on the layer's clock thread (or when a test steps the clock).
struct AudioTimeStamp {
  Float64 mSampleTime;
  uint64_t mHostTime;
  Float64 mRateScalar;
  uint64_t mWordClockTime;
  UInt32 mFlags;
  UInt32 mReserved;
};
typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                      const AudioBufferList* inInputData,
                                      const AudioTimeStamp* inInputTime,
                                      AudioBufferList* outOutputData,
                                      const AudioTimeStamp* inOutputTime, void* inClientData);
typedef struct OpaqueAudioDeviceIOProcID* AudioDeviceIOProcID;

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc,
                                   void* inClientData, AudioDeviceIOProcID* outIOProcID);
// Waits for a call of the procedure in progress (unless called from it).
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
// Host time: nanoseconds of the monotonic clock, or of the stepped clock.
uint64_t AudioGetCurrentHostTime();
uint64_t AudioConvertHostTimeToNanos(uint64_t inHostTime);
