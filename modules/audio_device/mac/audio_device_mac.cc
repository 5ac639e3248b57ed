/*
 * Presents the CoreAudio devices of a Mac to the voice engine: it lists them, keeps the chosen
 * index for each direction, passes volume and mute calls to a mixer manager and notices when a
 * device in use disappears. Choosing a device stores an index; InitSpeaker and InitMicrophone
 * later turn it into a CoreAudio id and open the mixer on it. Init has to come first, since it
 * builds the rings, worker threads and semaphores and registers the listener, and Terminate needs
 * both directions stopped. News from CoreAudio arrives in objectListenerProc and is left under
 * critSect_ as flags and queued records, which the engine collects by polling.
 */
#include "modules/audio_device/mac/audio_device_mac.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/audio_device/audio_device_buffer.h"
#include "platform/coreaudio/pcm_converter.h"
#include "platform/coreaudio/virtual_devices.h"
#include "platform/foundation/foundation.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_time.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

// Two data-source changes closer than this count as one.
constexpr int64_t kRoutingChangeGateMs = 200;
// Data sources are four characters packed into one 32-bit number, so they can be compared as
// integers. Any other source counts as kRoutingOther in HandleDataSourceChange.
constexpr UInt32 kDataSourceInternalSpeaker = AudioFourCC("ispk");

// One CoreAudio device can have both microphones and speakers; the scope says which side of it a
// property read is about.
AudioObjectPropertyScope ScopeOf(bool input) {
  return input ? kAudioDevicePropertyScopeInput : kAudioDevicePropertyScopeOutput;
}

}  // namespace

// The macro takes whatever |id_| is visible where it is used. In GetNumberDevices that is the
// parameter of the same name, not the member, so renaming that parameter changes what gets traced.
#define TRACE(level, ...) Trace::Add(level, kTraceAudioDevice, id_, __VA_ARGS__)

// Locks and events are created here and bound to references, so the destructor has to delete them
// through their addresses. Rings, threads and sample storage start as null and wait for Init,
// which lets an object that was never initialised be destroyed: deleting null does nothing.
AudioDeviceMac::AudioDeviceMac(const int32_t id)
    : ptrAudioBuffer_(nullptr),
      critSect_(*CriticalSectionWrapper::CreateCriticalSection()),
      stopEventRec_(*EventWrapper::Create()),
      stopEvent_(*EventWrapper::Create()),
      captureWorkerThread_(nullptr),
      renderWorkerThread_(nullptr),
      id_(id),
      mixerManager_(id),
      inputDeviceIndex_(0),
      outputDeviceIndex_(0),
      inputDeviceID_(kAudioObjectUnknown),
      outputDeviceID_(kAudioObjectUnknown),
      inputDeviceIsSpecified_(false),
      outputDeviceIsSpecified_(false),
      recChannels_(1),
      playChannels_(2),
      captureBufData_(nullptr),
      renderBufData_(nullptr),
      initialized_(false),
      isShutDown_(false),
      recording_(false),
      playing_(false),
      recIsInitialized_(false),
      playIsInitialized_(false),
      AGC_(false),
      renderDeviceIsAlive_(1),
      captureDeviceIsAlive_(1),
      twoDevices_(true),
      macBookPro_(false),
      macBookAir_(false),
      macBookProPanRight_(false),
      playBufType_(AudioDeviceModule::kFixedBufferSize),
      playBufDelayFixed_(20),
      playWarning_(0),
      playError_(0),
      recWarning_(0),
      recError_(0),
      paCaptureBuffer_(nullptr),
      paRenderBuffer_(nullptr),
      renderSemaphore_(nullptr),
      captureSemaphore_(nullptr),
      semaphoresCreated_(false),
      routingMode_(kRoutingBuiltInSpeaker),
      routingChanged_(false),
      lastRoutingChangeMs_(kNever),
      renderConverterLock_(*CriticalSectionWrapper::CreateCriticalSection()),
      captureConverterLock_(*CriticalSectionWrapper::CreateCriticalSection()),
      deviceIOProcID_(nullptr),
      inDeviceIOProcID_(nullptr),
      captureConverter_(nullptr),
      renderConverter_(nullptr),
      captureLatencyUs_(0),
      renderLatencyUs_(0),
      captureDelayUs_(0),
      renderDelayUs_(0),
      renderDelayOffsetSamples_(0),
      doStop_(false),
      doStopRec_(false),
      getMicVolumeCounterMs_(0),
      underrunSamples_(0),
      overrunSamples_(0),
      lastUnderrunTraceMs_(kNever),
      lastOverrunTraceMs_(kNever) {
  // Clearing by bytes is right for plain C structures and arrays only. A member with a constructor
  // of its own must not join this list.
  memset(&outStreamFormat_, 0, sizeof(outStreamFormat_));
  memset(&outDesiredFormat_, 0, sizeof(outDesiredFormat_));
  memset(&inStreamFormat_, 0, sizeof(inStreamFormat_));
  memset(&inDesiredFormat_, 0, sizeof(inDesiredFormat_));
  memset(renderConvertData_, 0, sizeof(renderConvertData_));
  memset(prevKeyState_, 0, sizeof(prevKeyState_));
  platform::coreaudio::InstallPcmConverters();
  // A process told by its environment to use a WAV microphone and speaker gets them as defaults.
  platform::coreaudio::InstallProcessDefaultDevices();
  TRACE(kTraceMemory, "%s created", "AudioDeviceMac");
}

AudioDeviceMac::~AudioDeviceMac() {
  TRACE(kTraceMemory, "%s destroyed", "~AudioDeviceMac");
  // A completed Terminate sets isShutDown_, so a device its owner already shut down is not
  // terminated twice. An object that never saw Init also gets here, and Terminate returns 0 for it
  // at once.
  if (!isShutDown_) Terminate();
  // The order follows who uses what: the threads go before the rings, the rings before the storage
  // they point into, and the locks and events last. Freeing storage earlier would pull it from
  // under a thread.
  delete captureWorkerThread_;
  delete renderWorkerThread_;
  delete paRenderBuffer_;
  delete paCaptureBuffer_;
  delete[] renderBufData_;
  delete[] captureBufData_;
  // One flag stands for both semaphores, because Init leaves either two or none. They are kernel
  // objects, so they are destroyed through the task that created them rather than with delete.
  if (semaphoresCreated_) {
    platform::kern_return_t kernErr = platform::semaphore_destroy(platform::mach_task_self(), captureSemaphore_);
    if (kernErr != platform::KERN_SUCCESS) TRACE(kTraceError, " semaphore_destroy() error: %d", kernErr);
    kernErr = platform::semaphore_destroy(platform::mach_task_self(), renderSemaphore_);
    if (kernErr != platform::KERN_SUCCESS) TRACE(kTraceError, " semaphore_destroy() error: %d", kernErr);
  }
  delete &stopEvent_;
  delete &stopEventRec_;
  delete &renderConverterLock_;
  delete &captureConverterLock_;
  delete &critSect_;
}

// |audioBuffer| must not be null, as it is used at once. The engine's side of the buffer gets one
// fixed rate in both directions, with mono capture and stereo playout, the same channel counts the
// constructor starts with.
void AudioDeviceMac::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  CriticalSectionScoped lock(&critSect_);
  ptrAudioBuffer_ = audioBuffer;
  ptrAudioBuffer_->SetRecordingSampleRate(kEngineSampleRate);
  ptrAudioBuffer_->SetPlayoutSampleRate(kEngineSampleRate);
  ptrAudioBuffer_->SetRecordingChannels(1);
  ptrAudioBuffer_->SetPlayoutChannels(2);
}

int32_t AudioDeviceMac::ActiveAudioLayer(AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kPlatformDefaultAudio;
  return 0;
}

// A second call on a running device returns 0 and changes nothing, and a call after Terminate
// brings the device back. The lock is held throughout, so two threads cannot both build the
// resources.
int32_t AudioDeviceMac::Init() {
  CriticalSectionScoped lock(&critSect_);
  if (initialized_) return 0;
  isShutDown_ = false;

  // Storage, rings, threads and semaphores of an earlier Init are reused:
  // making new ones leaked the old.
  if (renderBufData_ == nullptr) renderBufData_ = new int16_t[kRenderRingElements];
  // The ring keeps a pointer to renderBufData_ and does not own it, so the storage has to exist
  // first and outlive the ring. PaUtil_InitializeRingBuffer returns -1 for an element count that
  // is not a power of two, so kRenderRingElements must remain one.
  if (paRenderBuffer_ == nullptr) {
    paRenderBuffer_ = new PaUtilRingBuffer;
    if (PaUtil_InitializeRingBuffer(paRenderBuffer_, sizeof(int16_t), kRenderRingElements,
                                    renderBufData_) == -1) {
      TRACE(kTraceCritical, " PaUtil_InitializeRingBuffer() error");
      return -1;
    }
  }
  // This ring stores float samples where the render ring stores int16_t. The element size handed
  // over below must match the storage type, and the count is in single samples, not in bytes.
  if (captureBufData_ == nullptr) captureBufData_ = new float[kCaptureRingElements];
  if (paCaptureBuffer_ == nullptr) {
    paCaptureBuffer_ = new PaUtilRingBuffer;
    if (PaUtil_InitializeRingBuffer(paCaptureBuffer_, sizeof(float), kCaptureRingElements,
                                    captureBufData_) == -1) {
      TRACE(kTraceCritical, " PaUtil_InitializeRingBuffer() error");
      return -1;
    }
  }
  // The thread functions receive this object as their argument, so both threads have to be gone
  // before the object is.
  if (renderWorkerThread_ == nullptr) {
    renderWorkerThread_ = ThreadWrapper::CreateThread(RunRender, this, kRealtimePriority,
                                                      "RenderWorkerThread");
    if (renderWorkerThread_ == nullptr) {
      TRACE(kTraceCritical, " Render CreateThread() error");
      return -1;
    }
  }
  if (captureWorkerThread_ == nullptr) {
    captureWorkerThread_ = ThreadWrapper::CreateThread(RunCapture, this, kRealtimePriority,
                                                       "CaptureWorkerThread");
    if (captureWorkerThread_ == nullptr) {
      TRACE(kTraceCritical, " Capture CreateThread() error");
      return -1;
    }
  }
  // Both semaphores start at 0, so a wait blocks until something signals. If the second creation
  // fails the first is destroyed again; the flag then stays false, and a later Init can create the
  // pair without leaking one.
  if (!semaphoresCreated_) {
    platform::kern_return_t kernErr = platform::semaphore_create(
        platform::mach_task_self(), &renderSemaphore_, platform::SYNC_POLICY_FIFO, 0);
    if (kernErr != platform::KERN_SUCCESS) {
      TRACE(kTraceCritical, " semaphore_create() error: %d", kernErr);
      return -1;
    }
    kernErr = platform::semaphore_create(platform::mach_task_self(), &captureSemaphore_,
                                         platform::SYNC_POLICY_FIFO, 0);
    if (kernErr != platform::KERN_SUCCESS) {
      platform::semaphore_destroy(platform::mach_task_self(), renderSemaphore_);
      TRACE(kTraceCritical, " semaphore_create() error: %d", kernErr);
      return -1;
    }
    semaphoresCreated_ = true;
  }

  // A null run loop tells CoreAudio to deliver notifications on a thread of its own; otherwise
  // they depend on the run loop of the application's main thread. The property value is the
  // pointer itself, hence its address and the size of a pointer.
  AudioObjectPropertyAddress address = {kAudioHardwarePropertyRunLoop,
                                        kAudioObjectPropertyScopeGlobal,
                                        kAudioObjectPropertyElementMaster};
  void* runLoop = nullptr;
  if (AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, sizeof(runLoop),
                                 &runLoop) != 0) {
    TRACE(kTraceError,
          "Error in AudioObjectSetPropertyData(kAudioObjectSystemObject, &propertyAddress, 0, NULL, size, &runLoop)");
    return -1;
  }
  // Function, address and client data together identify this registration, and Terminate must pass
  // the same three to remove it. A failure here is traced and Init goes on: audio can still run,
  // but changes to the device list go unnoticed.
  address.mSelector = kAudioHardwarePropertyDevices;
  if (AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceError,
          "Error in AudioObjectAddPropertyListener(kAudioObjectSystemObject, &propertyAddress, &objectListenerProc, this)");
  }

  macBookPro_ = false;
  macBookAir_ = false;
  macBookProPanRight_ = false;
  // The model is a family name followed by numbers, as in "MacBookPro16,1". Both names compared
  // below are 10 characters long, so the numbers are ignored; "Macmini9,1" matches neither and
  // leaves both flags false.
  char buf[128];
  size_t length = sizeof(buf);
  memset(buf, 0, sizeof(buf));
  int intErr = platform::sysctlbyname("hw.model", buf, &length, nullptr, 0);
  if (intErr != 0) {
    TRACE(kTraceError, " Error in sysctlbyname(): %d", intErr);
  } else if (strncmp(buf, "MacBookPro", 10) == 0) {
    macBookPro_ = true;
  } else if (strncmp(buf, "MacBookAir", 10) == 0) {
    macBookAir_ = true;
  }
  playWarning_ = 0;
  playError_ = 0;
  recWarning_ = 0;
  recError_ = 0;
  // Set last, so that each failure return above leaves the device uninitialised and Init can be
  // called again.
  initialized_ = true;
  return 0;
}

// Stops nothing by itself: while a direction runs it returns -1 and changes nothing. Rings,
// threads and semaphores stay for the next Init or the destructor.
int32_t AudioDeviceMac::Terminate() {
  if (!initialized_) return 0;
  if (recording_) {
    TRACE(kTraceError, " Recording must be stopped");
    return -1;
  }
  if (playing_) {
    TRACE(kTraceError, " Playback must be stopped");
    return -1;
  }
  // The lock is taken by hand because it has to be released before the listener is removed; a
  // scoped lock here would still be held at that point.
  critSect_.Enter();
  mixerManager_.Close();
  AudioObjectPropertyAddress address = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                        kAudioObjectPropertyElementMaster};
  critSect_.Leave();
  // Outside the lock: the removal waits for a listener call in progress, and
  // the listener takes the lock.
  if (AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceWarning,
          "Error in AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &propertyAddress, &objectListenerProc, this)");
  }
  CriticalSectionScoped lock(&critSect_);
  int32_t result = 0;
  // A failed unload makes the result -1, but the state below is still marked as shut down. A
  // repeated Terminate therefore returns 0 instead of trying again.
  if (AudioHardwareUnload() != 0) {
    TRACE(kTraceError, "Error in AudioHardwareUnload()");
    result = -1;
  }
  isShutDown_ = true;
  initialized_ = false;
  outputDeviceIsSpecified_ = false;
  inputDeviceIsSpecified_ = false;
  return result;
}

bool AudioDeviceMac::Initialized() const { return initialized_; }

// Fills |scopedDeviceIds| with the devices that have streams in |scope| and returns their number,
// 0 for none or -1 on failure. With devices 40, 51 and 62, where 51 is the default output and 40
// has inputs only, the output list is 51, 62 and the result 2. The array needs room for at least
// one entry, because the default is stored before the length is looked at. An index holds only
// until the list changes, so callers read the list again.
int32_t AudioDeviceMac::GetNumberDevices(AudioObjectPropertyScope scope,
                                         AudioDeviceID scopedDeviceIds[],
                                         uint32_t deviceListLength, int32_t id_) {
  AudioObjectPropertyAddress address = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                        kAudioObjectPropertyElementMaster};
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) != 0) {
    TRACE(kTraceError,
          "Error in AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &propertyAddress, 0, NULL, &size)");
    return -1;
  }
  if (size == 0) {
    TRACE(kTraceWarning, "No devices");
    return 0;
  }
  // The property size is in bytes and an id takes four, so 12 bytes mean three devices.
  const UInt32 numberDevices = size / sizeof(AudioDeviceID);
  AudioDeviceID* deviceIds = new AudioDeviceID[numberDevices];
  AudioBufferList* bufferList = nullptr;
  uint32_t numberScopedDevices = 0;
  int32_t result = -1;

  // The default device of the direction is entry 0 when one is known.
  AudioDeviceID usedID = kAudioObjectUnknown;
  UInt32 idSize = sizeof(usedID);
  address.mSelector = scope == kAudioDevicePropertyScopeOutput ? kAudioHardwarePropertyDefaultOutputDevice
                                                               : kAudioHardwarePropertyDefaultInputDevice;
  bool listOK = true;
  // The loop body runs once; it gives the failures a common way out to the two releases at the
  // end, with |result| still -1. A break inside the inner for loop leaves only that loop, which is
  // why it also has to clear listOK.
  do {
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &idSize, &usedID) != 0) {
      TRACE(kTraceError, "Error in AudioObjectGetPropertyData");
      break;
    }
    if (usedID == kAudioObjectUnknown) {
      TRACE(kTraceWarning, "GetNumberDevices(): Default device unknown");
    } else {
      scopedDeviceIds[numberScopedDevices++] = usedID;
    }
    address.mSelector = kAudioHardwarePropertyDevices;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, deviceIds) != 0) {
      TRACE(kTraceError,
            "Error in AudioObjectGetPropertyData(kAudioObjectSystemObject, &propertyAddress, 0, NULL, &size, deviceIds)");
      break;
    }
    // The read updates |size| to what was really delivered. Counting again keeps the loop off
    // unwritten entries if a device went away after the size was asked.
    const UInt32 listed = size / sizeof(AudioDeviceID);
    // The stream configuration lists one buffer for each stream in the scope, so a list without
    // buffers means the device has nothing in this direction.
    address.mSelector = kAudioDevicePropertyStreamConfiguration;
    address.mScope = scope;
    for (UInt32 i = 0; i < listed && listOK; i++) {
      UInt32 configSize = 0;
      OSStatus err = AudioObjectGetPropertyDataSize(deviceIds[i], &address, 0, nullptr, &configSize);
      if (err == kAudioHardwareBadDeviceError) {
        // It vanished between the list and this read.
        TRACE(kTraceError, "Error in AudioObjectGetPropertyDataSize(deviceIds[i], &propertyAddress, 0, NULL, &size)");
        continue;
      }
      if (err != 0) {
        TRACE(kTraceError, "Error in AudioObjectGetPropertyDataSize(deviceIds[i], &propertyAddress, 0, NULL, &size)");
        listOK = false;
        break;
      }
      free(bufferList);
      // The list has a variable length, so its size comes from the device. Rounding up to one full
      // structure means mNumberBuffers can be read even when the reported size is smaller. The
      // free before it releases the previous device's list and does nothing on the first pass.
      bufferList = static_cast<AudioBufferList*>(malloc(configSize < sizeof(AudioBufferList) ? sizeof(AudioBufferList) : configSize));
      if (AudioObjectGetPropertyData(deviceIds[i], &address, 0, nullptr, &configSize, bufferList) != 0) {
        TRACE(kTraceError,
              "Error in AudioObjectGetPropertyData(deviceIds[i], &propertyAddress, 0, NULL, &size, bufferList)");
        listOK = false;
        break;
      }
      // The default device already sits in entry 0 and must not be listed twice.
      if (bufferList->mNumberBuffers > 0 && deviceIds[i] != usedID) {
        // Too many devices make the whole call fail; the caller does not get a shortened list.
        if (numberScopedDevices >= deviceListLength) {
          TRACE(kTraceError, "Device list is not long enough");
          listOK = false;
          break;
        }
        scopedDeviceIds[numberScopedDevices++] = deviceIds[i];
      }
    }
    if (listOK) result = static_cast<int32_t>(numberScopedDevices);
  } while (false);
  free(bufferList);
  delete[] deviceIds;
  return result;
}

// The ids are dropped and the count is kept. A failed listing comes through the cast unchanged as
// -1.
int16_t AudioDeviceMac::PlayoutDevices() {
  AudioDeviceID playDevices[kMaxDevices];
  return static_cast<int16_t>(GetNumberDevices(kAudioDevicePropertyScopeOutput, playDevices, kMaxDevices, id_));
}

int16_t AudioDeviceMac::RecordingDevices() {
  AudioDeviceID recDevices[kMaxDevices];
  return static_cast<int16_t>(GetNumberDevices(kAudioDevicePropertyScopeInput, recDevices, kMaxDevices, id_));
}

// Entry 0 is named "default (...)" when the system knows a default device, and the other entries
// carry their plain names. The default is read anew here, so the name follows a change made in the
// system settings. Without a known default, entry 0 is treated like the rest.
int32_t AudioDeviceMac::GetDeviceName(AudioObjectPropertyScope scope, uint16_t index, char* name,
                                      char* guid) {
  AudioDeviceID deviceIds[kMaxDevices];
  int32_t numberDevices = GetNumberDevices(scope, deviceIds, kMaxDevices, id_);
  if (numberDevices < 0) return -1;
  if (numberDevices == 0) {
    TRACE(kTraceError, "No devices");
    return -1;
  }
  if (index >= numberDevices) return -1;
  bool isDefaultDevice = false;
  AudioDeviceID usedID = kAudioObjectUnknown;
  if (index == 0) {
    AudioObjectPropertyAddress address = {
        scope == kAudioDevicePropertyScopeOutput ? kAudioHardwarePropertyDefaultOutputDevice
                                                 : kAudioHardwarePropertyDefaultInputDevice,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
    UInt32 size = sizeof(usedID);
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &usedID) != 0) {
      TRACE(kTraceError,
            "Error in AudioObjectGetPropertyData(kAudioObjectSystemObject, &propertyAddress, 0, NULL, &size, &usedID)");
      return -1;
    }
    if (usedID == kAudioObjectUnknown) {
      TRACE(kTraceWarning, "GetDeviceName(): Default device unknown");
    } else {
      isDefaultDevice = true;
    }
  }
  AudioObjectPropertyAddress address = {kAudioDevicePropertyDeviceName, scope, 0};
  if (isDefaultDevice) {
    // Room for "default (" and ")" inside the 128-byte name.
    char devName[kAdmMaxDeviceNameSize - 10];
    UInt32 len = sizeof(devName);
    if (AudioObjectGetPropertyData(usedID, &address, 0, nullptr, &len, devName) != 0) {
      TRACE(kTraceError, "Error in AudioObjectGetPropertyData(usedID, &propertyAddress, 0, NULL, &len, devName)");
      return -1;
    }
    // Nine characters of "default (", up to 117 of the name, the bracket and the terminator add up
    // to exactly 128, so the closing bracket is not cut off.
    snprintf(name, kAdmMaxDeviceNameSize, "default (%s)", devName);
  } else {
    usedID = deviceIds[index];
    UInt32 len = kAdmMaxDeviceNameSize;
    if (AudioObjectGetPropertyData(usedID, &address, 0, nullptr, &len, name) != 0) {
      TRACE(kTraceError, "Error in AudioObjectGetPropertyData(usedID, &propertyAddress, 0, NULL, &len, name)");
      return -1;
    }
  }
  // The guid is the CoreAudio id in decimal, such as "51". The system hands these ids out at run
  // time, so they identify a device for now and should not be stored for a later run.
  if (guid != nullptr) snprintf(guid, kAdmMaxGuidSize, "%d", static_cast<int>(usedID));
  return 0;
}

// The list is read here for the range check and again inside GetDeviceName. It may shrink in
// between, so the check in there is needed too. |guid| may be null, |name| may not.
int32_t AudioDeviceMac::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                          char guid[kAdmMaxGuidSize]) {
  const int16_t count = PlayoutDevices();
  if (name == nullptr || count < 0 || index >= count) return -1;
  memset(name, 0, kAdmMaxDeviceNameSize);
  if (guid != nullptr) memset(guid, 0, kAdmMaxGuidSize);
  return GetDeviceName(kAudioDevicePropertyScopeOutput, index, name, guid);
}

int32_t AudioDeviceMac::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                            char guid[kAdmMaxGuidSize]) {
  const int16_t count = RecordingDevices();
  if (name == nullptr || count < 0 || index >= count) return -1;
  memset(name, 0, kAdmMaxDeviceNameSize);
  if (guid != nullptr) memset(guid, 0, kAdmMaxGuidSize);
  return GetDeviceName(kAudioDevicePropertyScopeInput, index, name, guid);
}

// The name is built in a local array, so the caller's buffer stays untouched on failure. On
// success all 128 bytes are copied whatever the length of the name, so |name| needs that much
// room.
int32_t AudioDeviceMac::CurrentPlayoutDevice(char* name) {
  if (name == nullptr) return -1;
  char devName[kAdmMaxDeviceNameSize];
  if (PlayoutDeviceName(outputDeviceIndex_, devName, nullptr) != 0) return -1;
  memcpy(name, devName, kAdmMaxDeviceNameSize);
  return 0;
}

int32_t AudioDeviceMac::CurrentRecordingDevice(char* name) {
  if (name == nullptr) return -1;
  char devName[kAdmMaxDeviceNameSize];
  if (RecordingDeviceName(inputDeviceIndex_, devName, nullptr) != 0) return -1;
  memcpy(name, devName, kAdmMaxDeviceNameSize);
  return 0;
}

// The current index is turned into an id by way of the guid text, which holds the decimal id; for
// index 0 that is the default device of the moment.
int32_t AudioDeviceMac::CurrentDeviceType(bool input, char* type) {
  if (type == nullptr) return -1;
  char name[kAdmMaxDeviceNameSize], guid[kAdmMaxGuidSize];
  const int32_t got = input ? RecordingDeviceName(inputDeviceIndex_, name, guid)
                            : PlayoutDeviceName(outputDeviceIndex_, name, guid);
  if (got != 0) return -1;
  const AudioDeviceID device = static_cast<AudioDeviceID>(strtoul(guid, nullptr, 10));
  AudioObjectPropertyAddress address = {kAudioDevicePropertyTransportType,
                                        kAudioDevicePropertyScopeOutput, 0};
  UInt32 transport = 0, size = sizeof(transport);
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &transport) != 0) return -1;
  // A code is four characters plus a terminator, and the trailing blank in "usb " and "pci " is
  // part of it. A transport that is not in the table is reported as "UNKNOWN".
  static const struct {
    const char code[5];
    const char* text;
  } kTypes[] = {{"1394", "FireWire"}, {"airp", "AirPlay"},     {"bltn", "Built-in"},
                {"blue", "Bluetooth"}, {"dprt", "DisplayPort"}, {"eavb", "AVB"},
                {"fgrp", "Auto Aggregate"}, {"grup", "Aggregate"}, {"hdmi", "HDMI"},
                {"pci ", "PCI"},       {"thun", "Thunderbolt"}, {"usb ", "USB"},
                {"virt", "Virtual"}};
  const char* text = "UNKNOWN";
  for (const auto& t : kTypes) {
    if (AudioFourCC(t.code) == transport) text = t.text;
  }
  // The longest text, "Auto Aggregate", takes 15 bytes with its terminator, so |type| must have at
  // least that much room.
  strcpy(type, text);
  return 0;
}

int32_t AudioDeviceMac::CurrentPlayoutDeviceType(char* type) { return CurrentDeviceType(false, type); }
int32_t AudioDeviceMac::CurrentRecordingDeviceType(char* type) { return CurrentDeviceType(true, type); }

// Does the work of SetDevice without refusing an initialised direction and without taking the
// lock. CheckDeviceAlive needs both, since it moves a direction off a removed device while it
// already holds critSect_. With three devices, indexes 0 to 2 are accepted; an index beyond that
// leaves the earlier choice in place.
int32_t AudioDeviceMac::SetDeviceWoCheck(bool input, uint16_t index) {
  AudioDeviceID devices[kMaxDevices];
  const int32_t count = GetNumberDevices(ScopeOf(input), devices, kMaxDevices, id_);
  if (count <= 0 || index > count - 1) {
    TRACE(kTraceError, "  device index is out of range [0,%u]", count > 0 ? static_cast<unsigned>(count - 1) : 0u);
    // With no device left the direction has none: keeping the removed one
    // would reopen a device that is gone.
    if (count <= 0) (input ? inputDeviceIsSpecified_ : outputDeviceIsSpecified_) = false;
    return -1;
  }
  (input ? inputDeviceIndex_ : outputDeviceIndex_) = index;
  (input ? inputDeviceIsSpecified_ : outputDeviceIsSpecified_) = true;
  return 0;
}

int32_t AudioDeviceMac::SetPlayoutDeviceWoCheck(uint16_t index) { return SetDeviceWoCheck(false, index); }
int32_t AudioDeviceMac::SetRecordingDeviceWoCheck(uint16_t index) { return SetDeviceWoCheck(true, index); }

// A direction that is initialised keeps its device, so a change has to come before that step. The
// list is read without the lock, which then covers just the two fields that are stored.
int32_t AudioDeviceMac::SetDevice(bool input, uint16_t index) {
  if (input ? recIsInitialized_.load() : playIsInitialized_.load()) return -1;
  AudioDeviceID devices[kMaxDevices];
  const int32_t count = GetNumberDevices(ScopeOf(input), devices, kMaxDevices, id_);
  if (count <= 0 || index > count - 1) {
    TRACE(kTraceError, "  device index is out of range [0,%u]", count > 0 ? static_cast<unsigned>(count - 1) : 0u);
    return -1;
  }
  // The name and id serve the trace line alone. Both arrays start as empty strings, so a failed
  // lookup prints blanks and does not stop the selection.
  char name[kAdmMaxDeviceNameSize] = {0}, guid[kAdmMaxGuidSize] = {0};
  GetDeviceName(ScopeOf(input), index, name, guid);
  TRACE(kTraceStateInfo,
        input ? "Set recording device on Mac: index = %u, name = %s, id = %s"
              : "Set playout device on Mac: index = %u, name = %s, id = %s",
        index, name, guid);
  CriticalSectionScoped lock(&critSect_);
  (input ? inputDeviceIndex_ : outputDeviceIndex_) = index;
  (input ? inputDeviceIsSpecified_ : outputDeviceIsSpecified_) = true;
  return 0;
}

int32_t AudioDeviceMac::SetPlayoutDevice(uint16_t index) { return SetDevice(false, index); }
int32_t AudioDeviceMac::SetRecordingDevice(uint16_t index) { return SetDevice(true, index); }

// Accepts either the decimal id or the full name. There is no break, so of two devices with the
// same name the later one wins. The default entry is called "default (...)", so the plain name of
// the default device does not match it, but its id does. Without a match, or with null text, 65535
// remains and SetDevice rejects it as out of range.
int32_t AudioDeviceMac::SetDeviceByText(bool input, const char* text) {
  if (input ? recIsInitialized_.load() : playIsInitialized_.load()) return -1;
  uint16_t chosen = 65535;
  const int32_t count = input ? RecordingDevices() : PlayoutDevices();
  for (int32_t i = 0; text != nullptr && i < count; i++) {
    char name[kAdmMaxDeviceNameSize] = {0}, guid[kAdmMaxGuidSize] = {0};
    if (GetDeviceName(ScopeOf(input), static_cast<uint16_t>(i), name, guid) != 0) continue;
    if (strcmp(text, guid) == 0 || strcmp(text, name) == 0) chosen = static_cast<uint16_t>(i);
  }
  return input ? SetRecordingDevice(chosen) : SetPlayoutDevice(chosen);
}

int32_t AudioDeviceMac::SetPlayoutDevice(const char* deviceId) { return SetDeviceByText(false, deviceId); }
int32_t AudioDeviceMac::SetRecordingDevice(const char* deviceId) { return SetDeviceByText(true, deviceId); }

// Turns a list index into a CoreAudio id. Index 0 asks for the default device at this moment, so a
// new default chosen in the system is picked up at the next initialisation; if there is none, the
// first listed device takes its place.
int32_t AudioDeviceMac::InitDevice(uint16_t userDeviceIndex, AudioDeviceID& deviceId, bool isInput) {
  AudioDeviceID deviceIds[kMaxDevices];
  const AudioObjectPropertyScope scope = ScopeOf(isInput);
  const int32_t numberDevices = GetNumberDevices(scope, deviceIds, kMaxDevices, id_);
  if (numberDevices < 0) return -1;
  if (numberDevices == 0) {
    TRACE(kTraceError, "InitDevice(): No devices");
    return -1;
  }
  if (userDeviceIndex == 0) {
    AudioObjectPropertyAddress address = {
        isInput ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
    UInt32 size = sizeof(deviceId);
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &deviceId) != 0) {
      TRACE(kTraceError,
            "Error in AudioObjectGetPropertyData(kAudioObjectSystemObject, &propertyAddress, 0, NULL, &size, &deviceId)");
      return -1;
    }
    if (deviceId == kAudioObjectUnknown) {
      TRACE(kTraceWarning, " No default device exists");
      deviceId = deviceIds[0];
    }
  } else {
    // The index was checked when it was chosen, but the list may have become shorter since.
    if (userDeviceIndex >= numberDevices) return -1;
    deviceId = deviceIds[userDeviceIndex];
  }
  // Reading the name and the manufacturer tests whether the device answers; if either read fails,
  // so does the initialisation. |deviceId| has been overwritten by then, so the caller must go by
  // the return value.
  char devName[128], devManf[128];
  AudioObjectPropertyAddress address = {kAudioDevicePropertyDeviceName, scope, 0};
  UInt32 size = sizeof(devName);
  if (AudioObjectGetPropertyData(deviceId, &address, 0, nullptr, &size, devName) != 0) {
    TRACE(kTraceError, "Error in AudioObjectGetPropertyData(deviceId, &propertyAddress, 0, NULL, &size, devName)");
    return -1;
  }
  address.mSelector = kAudioDevicePropertyDeviceManufacturer;
  size = sizeof(devManf);
  if (AudioObjectGetPropertyData(deviceId, &address, 0, nullptr, &size, devManf) != 0) {
    TRACE(kTraceError, "Error in AudioObjectGetPropertyData(deviceId, &propertyAddress, 0, NULL, &size, devManf)");
    return -1;
  }
  return 0;
}

// Refused while playing, because it would replace the id and reopen the mixer under the running
// device.
int32_t AudioDeviceMac::InitSpeaker() {
  CriticalSectionScoped lock(&critSect_);
  if (playing_) return -1;
  if (InitDevice(outputDeviceIndex_, outputDeviceID_, false) == -1) return -1;
  // The same id in both directions means that a single device does capture and playout. As long as
  // the other direction has not been initialised its id is unknown, which counts as two devices.
  twoDevices_ = inputDeviceID_ != outputDeviceID_;
  return mixerManager_.OpenSpeaker(outputDeviceID_) == -1 ? -1 : 0;
}

int32_t AudioDeviceMac::InitMicrophone() {
  CriticalSectionScoped lock(&critSect_);
  if (recording_) return -1;
  if (InitDevice(inputDeviceIndex_, inputDeviceID_, true) == -1) return -1;
  twoDevices_ = inputDeviceID_ != outputDeviceID_;
  return mixerManager_.OpenMicrophone(inputDeviceID_) == -1 ? -1 : 0;
}

bool AudioDeviceMac::SpeakerIsInitialized() const { return mixerManager_.SpeakerIsInitialized(); }
bool AudioDeviceMac::MicrophoneIsInitialized() const { return mixerManager_.MicrophoneIsInitialized(); }

// Opens the speaker if needed, puts the question |op| to the mixer and closes it again. A null
// |op| means that being able to open the speaker is itself the answer. The return value is 0
// throughout, so failures show up as |available| being false.
int32_t AudioDeviceMac::ProbeSpeaker(bool& available, int32_t (AudioMixerManagerMac::*op)(bool&)) {
  const bool wasInitialized = mixerManager_.SpeakerIsInitialized();
  // A direction in use answers from its state: re-opening it here would
  // disturb the running device.
  if (!wasInitialized && InitSpeaker() == -1) {
    available = false;
    return 0;
  }
  if (op == nullptr) {
    available = true;
  } else {
    bool answer = false;
    // A query that fails counts as "not available", the same as one that answers no.
    available = (mixerManager_.*op)(answer) == 0 && answer;
  }
  // Close only what this call opened; a speaker that was open before belongs to whoever
  // initialised it.
  if (!wasInitialized) mixerManager_.CloseSpeaker();
  return 0;
}

// The capture counterpart of ProbeSpeaker, with the same rules: a microphone already open is asked
// as it is and left open.
int32_t AudioDeviceMac::ProbeMicrophone(bool& available, int32_t (AudioMixerManagerMac::*op)(bool&)) {
  const bool wasInitialized = mixerManager_.MicrophoneIsInitialized();
  if (!wasInitialized && InitMicrophone() == -1) {
    available = false;
    return 0;
  }
  if (op == nullptr) {
    available = true;
  } else {
    bool answer = false;
    available = (mixerManager_.*op)(answer) == 0 && answer;
  }
  if (!wasInitialized) mixerManager_.CloseMicrophone();
  return 0;
}

int32_t AudioDeviceMac::SpeakerIsAvailable(bool& available) { return ProbeSpeaker(available, nullptr); }
// With a null |op|, any speaker that opens is reported as having a volume. The microphone version
// further down asks the mixer instead.
int32_t AudioDeviceMac::SpeakerVolumeIsAvailable(bool& available) { return ProbeSpeaker(available, nullptr); }
int32_t AudioDeviceMac::SpeakerMuteIsAvailable(bool& available) {
  return ProbeSpeaker(available, &AudioMixerManagerMac::SpeakerMuteIsAvailable);
}
int32_t AudioDeviceMac::StereoPlayoutIsAvailable(bool& available) {
  return ProbeSpeaker(available, &AudioMixerManagerMac::StereoPlayoutIsAvailable);
}
int32_t AudioDeviceMac::MicrophoneIsAvailable(bool& available) { return ProbeMicrophone(available, nullptr); }
int32_t AudioDeviceMac::MicrophoneVolumeIsAvailable(bool& available) {
  return ProbeMicrophone(available, &AudioMixerManagerMac::MicrophoneVolumeIsAvailable);
}
int32_t AudioDeviceMac::MicrophoneMuteIsAvailable(bool& available) {
  return ProbeMicrophone(available, &AudioMixerManagerMac::MicrophoneMuteIsAvailable);
}
int32_t AudioDeviceMac::MicrophoneBoostIsAvailable(bool& available) {
  return ProbeMicrophone(available, &AudioMixerManagerMac::MicrophoneBoostIsAvailable);
}
int32_t AudioDeviceMac::StereoRecordingIsAvailable(bool& available) {
  return ProbeMicrophone(available, &AudioMixerManagerMac::StereoRecordingIsAvailable);
}

int32_t AudioDeviceMac::QueryLoudspeakerStatus(int*) { return 0; }

int32_t AudioDeviceMac::SetAGC(bool enable) {
  AGC_ = enable;
  return 0;
}
bool AudioDeviceMac::AGC() const { return AGC_; }

int32_t AudioDeviceMac::SetSpeakerVolume(uint32_t volume) {
  // 0 mutes the speaker and anything else unmutes it.
  mixerManager_.SetSpeakerMute(volume == 0);
  // The volume call alone decides the result, so a device that cannot mute can still have its
  // volume set.
  return mixerManager_.SetSpeakerVolume(volume);
}
int32_t AudioDeviceMac::SpeakerVolume(uint32_t& volume) const { return mixerManager_.SpeakerVolume(volume); }
int32_t AudioDeviceMac::MaxSpeakerVolume(uint32_t& v) const { return mixerManager_.MaxSpeakerVolume(v); }
int32_t AudioDeviceMac::MinSpeakerVolume(uint32_t& v) const { return mixerManager_.MinSpeakerVolume(v); }
int32_t AudioDeviceMac::SpeakerVolumeStepSize(uint16_t& s) const { return mixerManager_.SpeakerVolumeStepSize(s); }
int32_t AudioDeviceMac::SetMicrophoneVolume(uint32_t volume) { return mixerManager_.SetMicrophoneVolume(volume); }
// Reads into a local first, so on failure |volume| keeps the value the caller had in it.
int32_t AudioDeviceMac::MicrophoneVolume(uint32_t& volume) const {
  uint32_t level = 0;
  if (mixerManager_.MicrophoneVolume(level) == -1) {
    TRACE(kTraceWarning, "  failed to retrive current microphone level");
    return -1;
  }
  volume = level;
  return 0;
}
int32_t AudioDeviceMac::MaxMicrophoneVolume(uint32_t& v) const { return mixerManager_.MaxMicrophoneVolume(v); }
int32_t AudioDeviceMac::MinMicrophoneVolume(uint32_t& v) const { return mixerManager_.MinMicrophoneVolume(v); }
int32_t AudioDeviceMac::MicrophoneVolumeStepSize(uint16_t& s) const {
  return mixerManager_.MicrophoneVolumeStepSize(s);
}
int32_t AudioDeviceMac::SetSpeakerMute(bool enable) { return mixerManager_.SetSpeakerMute(enable); }
int32_t AudioDeviceMac::SpeakerMute(bool& enabled) const { return mixerManager_.SpeakerMute(enabled); }
int32_t AudioDeviceMac::SetMicrophoneMute(bool enable) { return mixerManager_.SetMicrophoneMute(enable); }
int32_t AudioDeviceMac::MicrophoneMute(bool& enabled) const { return mixerManager_.MicrophoneMute(enabled); }
int32_t AudioDeviceMac::SetMicrophoneBoost(bool enable) { return mixerManager_.SetMicrophoneBoost(enable); }
int32_t AudioDeviceMac::MicrophoneBoost(bool& enabled) const { return mixerManager_.MicrophoneBoost(enabled); }

// Records the channel count without asking the device whether it can do stereo; that question
// belongs to StereoPlayoutIsAvailable.
int32_t AudioDeviceMac::SetStereoPlayout(bool enable) {
  playChannels_ = enable ? 2 : 1;
  return 0;
}
int32_t AudioDeviceMac::StereoPlayout(bool& enabled) const {
  enabled = playChannels_ == 2;
  return 0;
}
int32_t AudioDeviceMac::SetStereoRecording(bool enable) {
  recChannels_ = enable ? 2 : 1;
  return 0;
}
int32_t AudioDeviceMac::StereoRecording(bool& enabled) const {
  enabled = recChannels_ == 2;
  return 0;
}

// The size is stored as given, with no range check, and PlayoutBuffer returns it unchanged. Before
// the first call it reads 20.
int32_t AudioDeviceMac::SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) {
  if (type != AudioDeviceModule::kFixedBufferSize) {
    TRACE(kTraceError, " Adaptive buffer size not supported on this platform");
    return -1;
  }
  playBufType_ = type;
  playBufDelayFixed_ = sizeMS;
  return 0;
}
int32_t AudioDeviceMac::PlayoutBuffer(BufferType& type, uint16_t& sizeMS) const {
  type = playBufType_;
  sizeMS = playBufDelayFixed_;
  return 0;
}
int32_t AudioDeviceMac::GetPlayoutAudioParameters(AudioParameters*) const {
  TRACE(kTraceWarning, "  API call not supported on this platform");
  return -1;
}
int32_t AudioDeviceMac::GetRecordAudioParameters(AudioParameters*) const {
  TRACE(kTraceWarning, "  API call not supported on this platform");
  return -1;
}
int32_t AudioDeviceMac::CPULoad(uint16_t&) const {
  TRACE(kTraceWarning, "  API call not supported on this platform");
  return -1;
}

// Warnings and errors are kept as flags for the engine to poll. Reading one does not reset it: it
// stays set until the matching Clear call or the next full Init.
bool AudioDeviceMac::PlayoutWarning() const { return playWarning_ > 0; }
bool AudioDeviceMac::PlayoutError() const { return playError_ > 0; }
bool AudioDeviceMac::RecordingWarning() const { return recWarning_ > 0; }
bool AudioDeviceMac::RecordingError() const { return recError_ > 0; }
void AudioDeviceMac::ClearPlayoutWarning() { playWarning_ = 0; }
void AudioDeviceMac::ClearPlayoutError() { playError_ = 0; }
void AudioDeviceMac::ClearRecordingWarning() { recWarning_ = 0; }
void AudioDeviceMac::ClearRecordingError() { recError_ = 0; }

// Reading takes the news away: a route change is handed out once, and the next call returns false
// until another arrives. |mode| is written only when the result is true.
bool AudioDeviceMac::MacDataSourceChange(RoutingMode& mode) {
  CriticalSectionScoped lock(&critSect_);
  if (!routingChanged_) return false;
  routingChanged_ = false;
  mode = routingMode_;
  return true;
}

// CoreAudio calls a plain function, so this one is static and gets the object back from the client
// data that Init registered. The object must therefore stay alive until Terminate has removed the
// listener.
OSStatus AudioDeviceMac::objectListenerProc(AudioObjectID objectId, UInt32 numberAddresses,
                                            const AudioObjectPropertyAddress addresses[],
                                            void* clientData) {
  AudioDeviceMac* ptrThis = static_cast<AudioDeviceMac*>(clientData);
  ptrThis->implObjectListenerProc(objectId, numberAddresses, addresses);
  return 0;
}

OSStatus AudioDeviceMac::implObjectListenerProc(AudioObjectID objectId, UInt32 numberAddresses,
                                                const AudioObjectPropertyAddress addresses[]) {
  TRACE(kTraceDebug, "AudioDeviceMac::implObjectListenerProc()");
  // One notification can carry several changed properties, so the whole array is walked. Selectors
  // other than these three are ignored.
  for (UInt32 i = 0; i < numberAddresses; i++) {
    if (addresses[i].mSelector == kAudioHardwarePropertyDevices) {
      HandleDeviceChange();
    } else if (addresses[i].mSelector == kAudioDevicePropertyStreamFormat) {
      HandleStreamFormatChange(objectId, addresses[i]);
    } else if (addresses[i].mSelector == kAudioDevicePropertyDataSource) {
      HandleDataSourceChange(objectId, addresses[i]);
    }
  }
  return 0;
}

// The notification says that the device list changed but not which device did, so the devices in
// use are checked one by one. CheckDeviceAlive relies on the lock taken here.
int32_t AudioDeviceMac::HandleDeviceChange() {
  TRACE(kTraceDebug, "kAudioHardwarePropertyDevices");
  // Under the device lock: the API threads read and replace the same ids.
  CriticalSectionScoped lock(&critSect_);
  if (mixerManager_.MicrophoneIsInitialized() && CheckDeviceAlive(true) == -1) return -1;
  if (mixerManager_.SpeakerIsInitialized() && CheckDeviceAlive(false) == -1) return -1;
  return 0;
}

// Call with critSect_ held. A removed device shows up in two ways: its id is no longer valid, or
// the read works and says it is not alive. Either way the result is 0; -1 means the state could
// not be read. If microphone 62 is unplugged, recError_ becomes 1, the index falls back to 0 and a
// record with kind 0, state 1 and name "62" is queued.
int32_t AudioDeviceMac::CheckDeviceAlive(bool input) {
  AudioObjectPropertyAddress address = {kAudioDevicePropertyDeviceIsAlive, ScopeOf(input), 0};
  UInt32 deviceIsAlive = 1, size = sizeof(deviceIsAlive);
  OSStatus err = AudioObjectGetPropertyData(input ? inputDeviceID_ : outputDeviceID_, &address, 0,
                                            nullptr, &size, &deviceIsAlive);
  if (err == kAudioHardwareBadDeviceError || (err == 0 && deviceIsAlive == 0)) {
    TRACE(kTraceWarning, input ? "Capture device is not alive (probably removed)"
                               : "Render device is not alive (probably removed)");
    (input ? captureDeviceIsAlive_ : renderDeviceIsAlive_) = 0;
    std::atomic<uint16_t>& error = input ? recError_ : playError_;
    if (input) {
      mixerManager_.CloseMicrophone();
    } else {
      mixerManager_.CloseSpeaker();
    }
    // An error nobody has cleared yet is traced but not counted: the value stays at 1 however many
    // removals follow.
    if (error == 1) {
      TRACE(kTraceWarning, input ? "  pending recording error exists" : "  pending playout error exists");
    }
    error = 1;
    const AudioDeviceID gone = input ? inputDeviceID_ : outputDeviceID_;
    // The default device of the direction, for the next initialisation.
    // The server may report one removal as several changes of the device
    // list, each finding the device dead until the engine moved away: the
    // device is announced once.
    AudioDeviceID& announced = lastRemoved_[input ? 0 : 1];
    // Selecting entry 0 stands first in the condition, so the direction moves to the default even
    // when this device was already announced. If no device is left, the selection returns -1 and
    // nothing is queued.
    if ((input ? SetRecordingDeviceWoCheck(0) : SetPlayoutDeviceWoCheck(0)) == 0 && announced != gone) {
      announced = gone;
      // The engine moves the direction there and tells the application
      // which device went away (its id as the list gave it).
      DeviceChangeRecord record = {};
      record.kind = input ? kDeviceKindRecording : kDeviceKindPlayout;
      record.state = kDeviceStateRemoved;
      snprintf(record.name, sizeof(record.name), "%d", static_cast<int>(gone));
      // Slot 0 is recording and slot 1 playout, matching the values of the record's kind.
      // SoundDeviceControl reads the queues by the same numbering.
      deviceChanges_[input ? 0 : 1].push_back(record);
      devicesChanged_ = true;
    }
  } else if (err != 0) {
    TRACE(kTraceError, "Error in AudioDeviceGetProperty()");
    return -1;
  }
  return 0;
}

// Unlike MacDataSourceChange, this leaves the flag set until ClearWindowsDeviceChange. The flag
// covers both directions; the queued records tell which device went.
int32_t AudioDeviceMac::WindowsDeviceChange(bool& changed) {
  CriticalSectionScoped lock(&critSect_);
  changed = devicesChanged_;
  return 0;
}

void AudioDeviceMac::ClearWindowsDeviceChange() {
  // Clears the flag alone: queued records stay until SoundDeviceControl hands them out.
  CriticalSectionScoped lock(&critSect_);
  devicesChanged_ = false;
}

// A caller first asks with message 1 which direction has news and then fetches a record with
// message 3 or 2. With one recording and one playout removal queued, message 1 answers 3, message
// 3 gives the record, message 1 then answers 2, message 2 gives the other, and the next message 1
// returns -1.
int32_t AudioDeviceMac::SoundDeviceControl(unsigned int message, void* input, unsigned int inputLength,
                                           void* output, unsigned int* outputLength) {
  if (message == kDeviceChangePendingKind) {
    int32_t asked = 0;
    if (input == nullptr || inputLength < sizeof(asked) || output == nullptr || outputLength == nullptr ||
        *outputLength < sizeof(int32_t)) {
      return -1;
    }
    // Copying the bytes avoids reading an int32_t through a caller's pointer that may not be
    // aligned for it.
    memcpy(&asked, input, sizeof(asked));
    if (asked != kDeviceChangeKindQuery) {
      return AudioDeviceGeneric::SoundDeviceControl(message, input, inputLength, output, outputLength);
    }
    CriticalSectionScoped lock(&critSect_);
    int32_t kind = 0;
    // Recording is looked at first, so playout changes are not reported until the recording queue
    // is empty.
    if (!deviceChanges_[0].empty()) {
      kind = kDeviceChangeRecordingPending;
    } else if (!deviceChanges_[1].empty()) {
      kind = kDeviceChangePlayoutPending;
    } else {
      return -1;
    }
    memcpy(output, &kind, sizeof(kind));
    *outputLength = sizeof(kind);
    return 0;
  }
  if (message == kDeviceChangeRecordingRecord || message == kDeviceChangePlayoutRecord) {
    // The room is checked before the queue is touched: a buffer smaller than 136 bytes gets -1 and
    // the record stays for the next try.
    if (output == nullptr || outputLength == nullptr || *outputLength < sizeof(DeviceChangeRecord)) return -1;
    CriticalSectionScoped lock(&critSect_);
    std::deque<DeviceChangeRecord>& pending = deviceChanges_[message == kDeviceChangeRecordingRecord ? 0 : 1];
    if (pending.empty()) return -1;
    memcpy(output, &pending.front(), sizeof(DeviceChangeRecord));
    *outputLength = sizeof(DeviceChangeRecord);
    pending.pop_front();
    return 0;
  }
  return AudioDeviceGeneric::SoundDeviceControl(message, input, inputLength, output, outputLength);
}

// Follows the sound output between the built-in speaker and other sources such as headphones, on
// the two laptop families that Init recognises. Other models and input-side changes are left with
// 0.
int32_t AudioDeviceMac::HandleDataSourceChange(AudioObjectID objectId,
                                               const AudioObjectPropertyAddress& address) {
  if (!(macBookPro_ || macBookAir_) || address.mScope != kAudioDevicePropertyScopeOutput) return 0;
  TRACE(kTraceDebug, "Data source changed");
  CriticalSectionScoped lock(&critSect_);
  // Reset before the read, so a failed read leaves it false. It is also updated ahead of the time
  // gate below, so it follows notifications that the gate drops.
  macBookProPanRight_ = false;
  UInt32 dataSource = 0, size = sizeof(dataSource);
  if (AudioObjectGetPropertyData(objectId, &address, 0, nullptr, &size, &dataSource) != 0) {
    TRACE(kTraceError,
          "Error in AudioObjectGetPropertyData(objectId, &propertyAddress, 0, NULL, &size, &dataSource)");
    return -1;
  }
  RoutingMode mode = kRoutingOther;
  if (dataSource == kDataSourceInternalSpeaker) {
    macBookProPanRight_ = true;
    mode = kRoutingBuiltInSpeaker;
  }
  const int64_t now = TickTime::MillisecondTimestamp();
  // After a change accepted at 1000 ms, one at 1200 is dropped and one at 1201 passes. A dropped
  // change does not move the time, so a steady stream cannot hold the gate shut. The kNever test
  // comes first because that marker is not a time to subtract.
  if (lastRoutingChangeMs_ != kNever && now - lastRoutingChangeMs_ <= kRoutingChangeGateMs) return 0;
  // A notification that names the route already in use is not news. The constructor starts with
  // the built-in speaker, so a first notification for that speaker reports nothing.
  routingChanged_ = mode != routingMode_;
  routingMode_ = mode;
  lastRoutingChangeMs_ = now;
  return 0;
}

}  // namespace TavixRTC
