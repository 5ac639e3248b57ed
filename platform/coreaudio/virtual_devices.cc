/*
 * Simulates CoreAudio devices in memory behind the AudioObject and AudioDevice C functions; when
 * the PulseAudio backend is active, the property, listener and I/O procedure calls are handed to
 * it instead. One State holds the devices, their streams and the defaults; test functions change
 * it under its mutex and then queue notifications. One Clock holds the registered I/O procedures
 * and either runs in real time on its own thread or is stepped by hand. At each step it works out
 * how many hardware buffers are due, fills the input, calls the procedure with no lock held and
 * stores the output for tests, paired inputs and WAV files. Where both mutexes are needed, the
 * Clock's is taken before the State's, so code that holds the State's must not ask for the
 * Clock's.
 */
#include "platform/coreaudio/virtual_devices.h"

#include "platform/coreaudio/property_notifier.h"
#include "platform/coreaudio/pulse_backend.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace coreaudio {
namespace {

// Per direction. AddVirtualDevice and SetVirtualDeviceFormat refuse more, which also bounds the
// byte sizes computed from the channel count.
constexpr UInt32 kMaxChannels = 64;
// How late an output buffer may come and still follow the last without a gap.
constexpr uint64_t kLoopbackSlackNanos = 5000000;
// How early one may come: the buffers of one 10 ms step share its time stamp,
// so the last of them starts under a step before the end of those ahead.
constexpr uint64_t kLoopbackEarlyNanos = 10000000 + kLoopbackSlackNanos;
// The most an output that writes no file keeps for TakeVirtualDeviceOutput:
// more than any test plays between two takes (a speech file and 3 s).
constexpr double kMostPlayedSeconds = 60;

// One side of a device. Zero channels means that the device lacks this side, and reads of its
// format or buffer size are then refused. The volume and mute vectors hold channels + 1 entries,
// so an element number is used as the index directly.
struct Direction {
  UInt32 channels = 0;
  Float64 sampleRate = 0;
  UInt32 bufferBytes = 0;
  std::vector<Float32> volume;  // [0] master, [1..n] channels
  std::vector<UInt32> mute;
  AudioStreamID stream = 0;
};

// A removed device stays in the map with |removed| set until the next reset, so that its id is
// answered with "bad device". |failed| is a device that is still listed but answers nothing except
// whether it is alive. All fields are guarded by the State's mutex.
struct Device {
  VirtualDeviceDescription description;
  bool removed = false;
  bool failed = false;
  Direction input, output;
  UInt32 dataSource = 0;
  InputSource source;
  std::vector<int16_t> wav;  // interleaved, wavChannels
  UInt32 wavChannels = 0;
  size_t wavPosition = 0;
  uint64_t sinePhase = 0;
  // What TakeVirtualDeviceOutput hands out: at least the newest
  // kMostPlayedSeconds (at most twice that) of an output that writes no WAV file (an output that does keeps its record
  // there: kept here too, a call's speaker grew by 0.37 MB a second).
  std::vector<float> played;
  // What the output played, for a paired input: one continuous stream whose
  // first frame is heard at loopbackStartNanos, at the output's format.
  std::deque<float> loopback;
  // Moves forward whenever frames are dropped from the front of |loopback|, so that frame k is
  // still heard at this time plus k frame periods.
  uint64_t loopbackStartNanos = 0;
  size_t loopbackPeakFrames = 0;  // the most frames it held at once, for tests
  FILE* wavOut = nullptr;
  uint32_t wavOutBytes = 0;
  Direction& Scope(bool in) { return in ? input : output; }
};

// Everything the property calls see. The mutex guards all members but the notifier, whose Notify
// is called in this code after the mutex has been released.
class State {
 public:
  std::mutex mutex;
  std::map<AudioDeviceID, Device> devices;
  // Lets a stream id be told from an unknown object. Entries stay when a device is removed; reads
  // through them then find the device marked and refuse.
  std::map<AudioStreamID, std::pair<AudioDeviceID, bool>> streams;  // stream -> (device, input)
  AudioDeviceID defaultInput = 0, defaultOutput = 0;
  // Goes up by three per device, for the device and its two streams, and isn't set back by a
  // reset, so an id kept from an earlier test can't name a new device.
  AudioObjectID nextId = 100;

  PropertyNotifier notifier;

  void Notify(AudioObjectID object, AudioObjectPropertySelector selector,
              AudioObjectPropertyScope scope) {
    notifier.Notify(object, selector, scope);
  }
};

State& S() {
  // Never destroyed: the notification thread may still be waiting at exit.
  static State* state = new State;
  return *state;
}

// Every scope but input counts as output, the global one included. So the stream format of an
// input-only device is found with the input scope alone.
bool IsInput(AudioObjectPropertyScope scope) { return scope == kAudioDevicePropertyScopeInput; }

// Puts a direction into its starting state for a format: volumes at 1, nothing muted, 512 frames a
// buffer or the description's minimum if that is larger. Two channels give 512 * 4 * 2 = 4096
// bytes; with a minimum of 1024 frames they give 8192. It also runs on a format change, which
// therefore discards volumes, mutes and a buffer size set before.
void SetUpDirection(Direction& d, UInt32 channels, Float64 rate, const VirtualDeviceDescription& desc) {
  d.channels = channels;
  d.sampleRate = rate;
  d.volume.assign(channels + 1, 1.0f);
  d.mute.assign(channels + 1, 0);
  // A direction without channels is sized as if it had one, which keeps the value above zero.
  d.bufferBytes = 512 * 4 * (channels ? channels : 1);
  if (d.bufferBytes < desc.bufferFramesMin * 4 * channels) d.bufferBytes = desc.bufferFramesMin * 4 * channels;
}

// Describes packed 32-bit floats. For non-interleaved data the bytes per frame count a single
// channel, as CoreAudio defines it: stereo gives 4 there and 8 when interleaved.
AudioStreamBasicDescription Format(const Device& device, const Direction& d) {
  AudioStreamBasicDescription f;
  memset(&f, 0, sizeof(f));
  f.mSampleRate = d.sampleRate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  if (device.description.nonInterleaved) f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
  f.mChannelsPerFrame = d.channels;
  f.mBitsPerChannel = 32;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = device.description.nonInterleaved ? 4 : 4 * d.channels;
  f.mBytesPerPacket = f.mBytesPerFrame;
  return f;
}

// Whether the control of |selector| exists at |element| of |d|.
bool HasControl(const Device& device, const Direction& d, AudioObjectPropertySelector selector,
                UInt32 element) {
  // Guards the element indexing too: whatever passes here is at most |channels|, and the volume
  // and mute vectors have channels + 1 entries. Callers check this before they index.
  if (d.channels == 0) return false;
  ControlPlacement p =
      selector == kAudioDevicePropertyVolumeScalar ? device.description.volume : device.description.mute;
  if (p == ControlPlacement::kMaster) return element == 0;
  if (p == ControlPlacement::kPerChannel) return element >= 1 && element <= d.channels;
  return false;
}

// What a read of the property would give, under the state lock. With
// |outData| null only the size is wanted.
OSStatus Read(State& s, AudioObjectID object, const AudioObjectPropertyAddress& a,
              UInt32* ioDataSize, void* outData) {
  // Stands in for a missing size pointer, as unlimited room.
  UInt32 sizeOnly = 0xFFFFFFFFu;
  UInt32* size = ioDataSize != nullptr ? ioDataSize : &sizeOnly;
  // Size queries run through the same code as reads: the value is copied here and thrown away, and
  // just the size set on the way is kept. The size is cut to this buffer below, so that a query
  // can't claim more room than there is.
  char scratch[4096];
  void* out = outData != nullptr ? outData : scratch;
  if (outData == nullptr && *size > sizeof(scratch)) *size = sizeof(scratch);
  if (object == kAudioObjectSystemObject) {
    switch (a.mSelector) {
      case kAudioHardwarePropertyDevices: {
        std::vector<AudioDeviceID> ids;
        for (auto& d : s.devices) {
          if (!d.second.removed) ids.push_back(d.first);
        }
        // Answered without a copy, so the reported size isn't tied to the scratch buffer, whose
        // 4096 bytes hold 1024 ids.
        if (outData == nullptr) {
          *size = static_cast<UInt32>(ids.size() * sizeof(AudioDeviceID));
          return kAudioHardwareNoError;
        }
        return CopyOut(ids.data(), static_cast<UInt32>(ids.size() * sizeof(AudioDeviceID)), size, out);
      }
      case kAudioHardwarePropertyDefaultInputDevice:
        return CopyOut(&s.defaultInput, sizeof(AudioDeviceID), size, out);
      case kAudioHardwarePropertyDefaultOutputDevice:
        return CopyOut(&s.defaultOutput, sizeof(AudioDeviceID), size, out);
      case kAudioHardwarePropertyRunLoop: {
        // The run loop reads as a null pointer, whatever was set before:
        // AudioObjectSetPropertyData accepts a value but doesn't keep it.
        void* none = nullptr;
        return CopyOut(&none, sizeof(none), size, out);
      }
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  // Streams have ids of their own and answer just the latency. They share their device's fate:
  // once it is removed or failed, they are refused with it.
  auto stream = s.streams.find(object);
  if (stream != s.streams.end()) {
    auto dev = s.devices.find(stream->second.first);
    if (dev == s.devices.end() || dev->second.removed || dev->second.failed) {
      return kAudioHardwareBadDeviceError;
    }
    if (a.mSelector != kAudioDevicePropertyLatency) return kAudioHardwareUnknownPropertyError;
    UInt32 frames = dev->second.description.streamLatencyFrames;
    return CopyOut(&frames, sizeof(frames), size, out);
  }
  auto it = s.devices.find(object);
  if (it == s.devices.end()) return kAudioHardwareBadObjectError;
  Device& device = it->second;
  // The order of the next checks matters. A removed device refuses everything, while a failed one
  // must still say that it isn't alive, so that question is answered before |failed| is tested.
  if (device.removed) return kAudioHardwareBadDeviceError;
  if (a.mSelector == kAudioDevicePropertyDeviceIsAlive) {
    UInt32 alive = device.failed ? 0 : 1;
    return CopyOut(&alive, sizeof(alive), size, out);
  }
  if (device.failed) return kAudioHardwareBadDeviceError;
  const bool input = IsInput(a.mScope);
  Direction& d = device.Scope(input);
  switch (a.mSelector) {
    case kAudioDevicePropertyDeviceName:
      return CopyString(device.description.name, size, out);
    case kAudioDevicePropertyDeviceManufacturer:
      return CopyString(device.description.manufacturer, size, out);
    case kAudioDevicePropertyTransportType:
      return CopyOut(&device.description.transport, sizeof(UInt32), size, out);
    case kAudioDevicePropertyHogMode:
      return CopyOut(&device.description.hogOwner, sizeof(pid_t), size, out);
    case kAudioDevicePropertyStreamConfiguration: {
      const UInt32 buffers = d.channels > 0 ? 1 : 0;
      // The bytes really written: the header alone without channels, the header and one
      // AudioBuffer with them. All channels share one buffer entry here, even for a
      // non-interleaved device.
      const UInt32 bytes = static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) +
                                               (buffers ? sizeof(AudioBuffer) : 0));
      // The query reports at least a whole AudioBufferList, so that a caller can allocate that
      // much and use the type. The read needs less when there are no channels: on a 64-bit build
      // the query says 24 bytes, while a read succeeds with 8 and sets the size to 8.
      if (outData == nullptr) {
        *size = bytes < sizeof(AudioBufferList) ? static_cast<UInt32>(sizeof(AudioBufferList)) : bytes;
        return kAudioHardwareNoError;
      }
      if (*size < bytes) return kAudioHardwareBadPropertySizeError;
      AudioBufferList* list = static_cast<AudioBufferList*>(out);
      list->mNumberBuffers = buffers;
      if (buffers) {
        list->mBuffers[0].mNumberChannels = d.channels;
        list->mBuffers[0].mDataByteSize = 0;
        list->mBuffers[0].mData = nullptr;
      }
      *size = bytes;
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyStreamFormat: {
      if (d.channels == 0) return kAudioHardwareUnknownPropertyError;
      AudioStreamBasicDescription f = Format(device, d);
      return CopyOut(&f, sizeof(f), size, out);
    }
    case kAudioDevicePropertyBufferSizeRange: {
      if (d.channels == 0) return kAudioHardwareUnknownPropertyError;
      // Buffer sizes are in bytes over all channels, not in frames. A minimum of 64 frames on two
      // channels is reported as 64 * 4 * 2 = 512.
      AudioValueRange r = {Float64(device.description.bufferFramesMin) * 4 * d.channels,
                           Float64(device.description.bufferFramesMax) * 4 * d.channels};
      return CopyOut(&r, sizeof(r), size, out);
    }
    case kAudioDevicePropertyBufferSize:
      if (d.channels == 0) return kAudioHardwareUnknownPropertyError;
      return CopyOut(&d.bufferBytes, sizeof(UInt32), size, out);
    case kAudioDevicePropertyLatency:
      return CopyOut(&device.description.latencyFrames, sizeof(UInt32), size, out);
    case kAudioDevicePropertyStreams: {
      // A missing direction has an empty stream list, which is a successful answer and not an
      // unknown property.
      if (d.channels == 0) {
        *size = 0;
        return kAudioHardwareNoError;
      }
      return CopyOut(&d.stream, sizeof(AudioStreamID), size, out);
    }
    case kAudioDevicePropertyDataSource:
      // Just the output side has a data source, and the value 0 means that the device has none at
      // all.
      if (input || device.dataSource == 0) return kAudioHardwareUnknownPropertyError;
      return CopyOut(&device.dataSource, sizeof(UInt32), size, out);
    case kAudioDevicePropertyVolumeScalar:
      if (!HasControl(device, d, a.mSelector, a.mElement)) return kAudioHardwareUnknownPropertyError;
      return CopyOut(&d.volume[a.mElement], sizeof(Float32), size, out);
    case kAudioDevicePropertyMute:
      if (!HasControl(device, d, a.mSelector, a.mElement)) return kAudioHardwareUnknownPropertyError;
      return CopyOut(&d.mute[a.mElement], sizeof(UInt32), size, out);
    case kAudioDeviceProcessorOverload:
      return kAudioHardwareUnknownPropertyError;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

// Tells which properties accept a write; the caller holds the state lock. For volume and mute the
// description must allow it and the control must exist at that element, which also makes the
// element a valid index for the write that follows.
bool Settable(State& s, AudioObjectID object, const AudioObjectPropertyAddress& a) {
  if (object == kAudioObjectSystemObject) return a.mSelector == kAudioHardwarePropertyRunLoop;
  auto it = s.devices.find(object);
  if (it == s.devices.end() || it->second.removed || it->second.failed) return false;
  Device& device = it->second;
  Direction& d = device.Scope(IsInput(a.mScope));
  switch (a.mSelector) {
    case kAudioDevicePropertyBufferSize:
      return d.channels > 0;
    case kAudioDevicePropertyVolumeScalar:
      return device.description.volumeSettable && HasControl(device, d, a.mSelector, a.mElement);
    case kAudioDevicePropertyMute:
      return device.description.muteSettable && HasControl(device, d, a.mSelector, a.mElement);
    default:
      return false;
  }
}

}  // namespace

// Registers a device and returns its id, or 0 if the description is refused: no channels on either
// side, too many on one, or a rate that isn't positive. The rate test is written as a negation so
// that NaN is refused too.
AudioDeviceID AddVirtualDevice(const VirtualDeviceDescription& description) {
  if ((description.inputChannels == 0 && description.outputChannels == 0) ||
      description.inputChannels > kMaxChannels || description.outputChannels > kMaxChannels ||
      !(description.sampleRate > 0)) {
    return 0;
  }
  State& s = S();
  AudioDeviceID id;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    id = s.nextId;
    // The first device is 100 with streams 101 and 102, the next one 103. Both stream ids are
    // given out even if a direction has no channels.
    s.nextId += 3;  // the device and its two streams
    Device& device = s.devices[id];
    device.description = description;
    device.dataSource = description.dataSource;
    SetUpDirection(device.input, description.inputChannels, description.sampleRate, description);
    SetUpDirection(device.output, description.outputChannels, description.sampleRate, description);
    device.input.stream = id + 1;
    device.output.stream = id + 2;
    s.streams[id + 1] = {id, true};
    s.streams[id + 2] = {id, false};
  }
  // Sent after the device is complete in the map, so a listener that reads the list in response
  // finds it there.
  s.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  return id;
}

// Marks the device instead of erasing it, so its id keeps its own error code. A removed device is
// never reported as a default: both defaults that name it go to 0, and each change is announced.
// Returns false for an unknown or already removed id. A failed device can still be removed.
bool RemoveVirtualDevice(AudioDeviceID id) {
  State& s = S();
  bool wasDefaultIn = false, wasDefaultOut = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(id);
    if (it == s.devices.end() || it->second.removed) return false;
    it->second.removed = true;
    // Closes the recording here, since SetVirtualDeviceOutputWav and the reset close what |wavOut|
    // points to. The null pointer set next keeps them from closing it twice, and stops AppendWav.
    if (it->second.wavOut != nullptr) std::fclose(it->second.wavOut);
    it->second.wavOut = nullptr;
    if (s.defaultInput == id) {
      s.defaultInput = 0;
      wasDefaultIn = true;
    }
    if (s.defaultOutput == id) {
      s.defaultOutput = 0;
      wasDefaultOut = true;
    }
  }
  // The notices follow the unlocking, with the order device, list, defaults. Whether a default was
  // cleared had to be remembered from inside the lock.
  s.Notify(id, kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal);
  s.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  if (wasDefaultIn) {
    s.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
             kAudioObjectPropertyScopeGlobal);
  }
  if (wasDefaultOut) {
    s.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
             kAudioObjectPropertyScopeGlobal);
  }
  return true;
}

// Makes the device refuse reads, writes and starts and stops its I/O procedures from being called,
// but leaves it in the device list and, if it was one, the default. With |notify| false no
// listener hears of it, so a client can find out just by its calls failing or its buffers no
// longer coming.
bool FailVirtualDevice(AudioDeviceID id, bool notify) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(id);
    if (it == s.devices.end() || it->second.removed) return false;
    it->second.failed = true;
  }
  if (!notify) return true;
  s.Notify(id, kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal);
  s.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  return true;
}

// Gives one direction a new rate and channel count and announces it in that direction's scope
// alone. It goes through SetUpDirection, so volumes, mutes and buffer size start afresh. I/O
// procedures aren't stopped: the next buffer simply has the new shape.
bool SetVirtualDeviceFormat(AudioDeviceID id, bool input, Float64 sampleRate, UInt32 channels) {
  if (channels == 0 || channels > kMaxChannels || !(sampleRate > 0)) return false;
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(id);
    if (it == s.devices.end() || it->second.removed) return false;
    SetUpDirection(it->second.Scope(input), channels, sampleRate, it->second.description);
  }
  s.Notify(id, kAudioDevicePropertyStreamFormat,
           input ? kAudioDevicePropertyScopeInput : kAudioDevicePropertyScopeOutput);
  return true;
}

// A source of 0 makes the property vanish from reads; any other value brings it back.
bool SetVirtualDeviceDataSource(AudioDeviceID id, UInt32 dataSource) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(id);
    if (it == s.devices.end() || it->second.removed) return false;
    it->second.dataSource = dataSource;
  }
  s.Notify(id, kAudioDevicePropertyDataSource, kAudioDevicePropertyScopeOutput);
  return true;
}

// An |id| of 0 clears the default. Otherwise the device must exist and have channels in that
// direction, so an input-only device can't become the default output. The notice goes out even if
// the default stays the same.
bool SetDefaultVirtualDevice(bool input, AudioDeviceID id) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (id != 0) {
      auto it = s.devices.find(id);
      if (it == s.devices.end() || it->second.removed) return false;
      if ((input ? it->second.input : it->second.output).channels == 0) return false;
    }
    (input ? s.defaultInput : s.defaultOutput) = id;
  }
  s.Notify(kAudioObjectSystemObject,
           input ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice,
           kAudioObjectPropertyScopeGlobal);
  return true;
}

// Looks straight at the stored value, for tests: it doesn't ask whether the description places a
// control at |element|. Gives -1, outside the 0 to 1 that clients can set, for an unknown device
// or element.
Float32 VirtualDeviceVolume(AudioDeviceID id, bool input, UInt32 element) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  if (it == s.devices.end()) return -1;
  Direction& d = it->second.Scope(input);
  return element < d.volume.size() ? d.volume[element] : -1;
}

// Changes the stored volume from the hardware's side. Unlike a client's write it isn't clamped and
// doesn't need the control to be settable, and no listener is told.
bool SetVirtualDeviceVolume(AudioDeviceID id, bool input, UInt32 element, Float32 volume) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  if (it == s.devices.end()) return false;
  Direction& d = it->second.Scope(input);
  if (element >= d.volume.size()) return false;
  d.volume[element] = volume;
  return true;
}

bool VirtualDeviceMute(AudioDeviceID id, bool input, UInt32 element) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  if (it == s.devices.end()) return false;
  Direction& d = it->second.Scope(input);
  return element < d.mute.size() && d.mute[element] != 0;
}

// Forgets devices, streams, defaults and listeners. The I/O procedures in the Clock stay
// registered; with their device gone, Step passes over them until they are destroyed.
void ResetVirtualDevices() {
  // Must come before the lock: a listener may read properties, which takes the state mutex, and
  // waiting for it with that mutex held would never end.
  FlushNotificationsForTesting();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Ids are still never reused: the counter goes on.
  for (auto& d : s.devices) {
    if (d.second.wavOut != nullptr) std::fclose(d.second.wavOut);
  }
  s.devices.clear();
  s.streams.clear();
  s.notifier.RemoveAll();
  s.defaultInput = 0;
  s.defaultOutput = 0;
}

void FlushNotificationsForTesting() {
  S().notifier.WaitDelivered();
}

}  // namespace coreaudio
}  // namespace platform

using platform::coreaudio::S;

Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::HasProperty(object, address);
  if (address == nullptr) return 0;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The overload selector is there to be listened to and has no value, so Read calls it unknown.
  // It is answered here, for every device that isn't removed.
  if (address->mSelector == kAudioDeviceProcessorOverload) {
    auto it = s.devices.find(object);
    return it != s.devices.end() && !it->second.removed;
  }
  UInt32 size = 4096;
  return platform::coreaudio::Read(s, object, *address, &size, nullptr) == kAudioHardwareNoError;
}

// Read comes first so that a property that doesn't exist gives an error, while one that exists but
// is fixed, such as the device name, succeeds with 0. On an error the output is left untouched.
OSStatus AudioObjectIsPropertySettable(AudioObjectID object,
                                       const AudioObjectPropertyAddress* address,
                                       Boolean* outIsSettable) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::IsPropertySettable(object, address, outIsSettable);
  if (address == nullptr || outIsSettable == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  UInt32 size = 4096;
  OSStatus err = platform::coreaudio::Read(s, object, *address, &size, nullptr);
  if (err != kAudioHardwareNoError) return err;
  *outIsSettable = platform::coreaudio::Settable(s, object, *address) ? 1 : 0;
  return kAudioHardwareNoError;
}

// Runs Read without a buffer and passes on the size it sets. The caller's variable is written on
// success alone.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address, UInt32,
                                        const void*, UInt32* outDataSize) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::GetPropertyDataSize(object, address, outDataSize);
  if (address == nullptr || outDataSize == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  UInt32 size = 4096;
  OSStatus err = platform::coreaudio::Read(s, object, *address, &size, nullptr);
  if (err == kAudioHardwareNoError) *outDataSize = size;
  return err;
}

// On success the size holds the bytes written. The lock covers the whole copy, so a format can't
// change halfway through it.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32, const void*, UInt32* ioDataSize, void* outData) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::GetPropertyData(object, address, ioDataSize, outData);
  if (address == nullptr || ioDataSize == nullptr || outData == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return platform::coreaudio::Read(s, object, *address, ioDataSize, outData);
}

// Checks go from the object to the value: unknown object, dead device, unknown property, read-only
// property, wrong size, wrong value. Each has its own error code, so the order decides which one a
// call with several mistakes gets. A write that succeeds sends no notification from here.
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32, const void*, UInt32 inDataSize, const void* inData) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::SetPropertyData(object, address, inDataSize, inData);
  if (address == nullptr || inData == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (object == kAudioObjectSystemObject) {
    // The run loop is the one system property that can be set. Its value is checked for the size
    // of a pointer and otherwise ignored.
    if (address->mSelector != kAudioHardwarePropertyRunLoop) return kAudioHardwareUnknownPropertyError;
    return inDataSize == sizeof(void*) ? kAudioHardwareNoError : kAudioHardwareBadPropertySizeError;
  }
  auto it = s.devices.find(object);
  if (it == s.devices.end()) {
    // A stream is a known object without settable properties, so it gets a different error from an
    // id that was never handed out.
    return s.streams.count(object) ? kAudioHardwareUnknownPropertyError : kAudioHardwareBadObjectError;
  }
  auto& device = it->second;
  if (device.removed || device.failed) return kAudioHardwareBadDeviceError;
  UInt32 probe = 4096;
  OSStatus err = platform::coreaudio::Read(s, object, *address, &probe, nullptr);
  if (err != kAudioHardwareNoError) return err;
  if (!platform::coreaudio::Settable(s, object, *address)) return kAudioHardwareIllegalOperationError;
  auto& d = device.Scope(address->mScope == kAudioDevicePropertyScopeInput);
  switch (address->mSelector) {
    case kAudioDevicePropertyBufferSize: {
      if (inDataSize != sizeof(UInt32)) return kAudioHardwareBadPropertySizeError;
      UInt32 bytes;
      // Copied with memcpy because the caller's pointer needn't be aligned for the type; the other
      // cases do the same.
      memcpy(&bytes, inData, sizeof(bytes));
      const UInt32 lo = device.description.bufferFramesMin * 4 * d.channels;
      const UInt32 hi = device.description.bufferFramesMax * 4 * d.channels;
      // An unsuitable size is refused and the old one kept, not rounded to the nearest. With 64 to
      // 4096 frames on two channels the limits are 512 and 32768 bytes, both allowed.
      if (bytes < lo || bytes > hi) return kAudioHardwareIllegalOperationError;
      d.bufferBytes = bytes;
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyVolumeScalar: {
      if (inDataSize != sizeof(Float32)) return kAudioHardwareBadPropertySizeError;
      Float32 v;
      memcpy(&v, inData, sizeof(v));
      // The hardware clamps to its range.
      if (!(v >= 0)) v = 0;
      // NaN fails the test v >= 0 and has already become 0 with the negative values; 1.5 becomes 1
      // here.
      if (v > 1) v = 1;
      // The index is in range because Settable has confirmed the control at this element through
      // HasControl.
      d.volume[address->mElement] = v;
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyMute: {
      if (inDataSize != sizeof(UInt32)) return kAudioHardwareBadPropertySizeError;
      UInt32 m;
      memcpy(&m, inData, sizeof(m));
      d.mute[address->mElement] = m ? 1 : 0;
      return kAudioHardwareNoError;
    }
    default:
      return kAudioHardwareIllegalOperationError;
  }
}

// Accepts the system object and devices that aren't removed, a failed one included. Stream ids
// aren't in the device map and are refused as bad objects. The property itself isn't checked, so a
// client may listen to one the device doesn't have.
OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* client) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::AddPropertyListener(object, address, listener, client);
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (object != kAudioObjectSystemObject) {
    auto it = s.devices.find(object);
    if (it == s.devices.end()) return kAudioHardwareBadObjectError;
    if (it->second.removed) return kAudioHardwareBadDeviceError;
  }
  // Still under the state lock, so the device can't be removed between the check above and the
  // registration.
  s.notifier.Add(object, *address, listener, client);
  return kAudioHardwareNoError;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                           const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* client) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::RemovePropertyListener(object, address, listener, client);
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  // Doesn't look at the device, so a client can take its listener off after the device has been
  // removed. An error means that no such registration was found.
  if (!S().notifier.Remove(object, *address, listener, client)) {
    return kAudioHardwareIllegalOperationError;
  }
  return kAudioHardwareNoError;
}

OSStatus AudioHardwareUnload() { return kAudioHardwareNoError; }

// ---- I/O procedures and the clock ----

struct OpaqueAudioDeviceIOProcID {
  AudioObjectID device;
  AudioDeviceIOProc proc;
  void* client;
  // Atomic because RunProc reads it without the Clock's mutex. Clearing it makes the calls still
  // due in the current step be skipped.
  std::atomic<bool> started{false};
  // Time that has passed, in frames, but doesn't yet fill a whole buffer; Step carries it over to
  // the next step.
  double pendingFrames = 0;
  // The number of steps that have picked this entry and not finished. While it isn't 0 the entry
  // must not be freed.
  int inCall = 0;
};

namespace platform {
namespace coreaudio {
namespace {

// The registered I/O procedures and the time they run on. In stepped mode time moves just when
// StepVirtualClock is called; otherwise a background thread follows the real clock.
struct Clock {
  std::mutex mutex;  // guards procs and the fields of each
  std::condition_variable changed;
  std::vector<OpaqueAudioDeviceIOProcID*> procs;
  bool stepped = false;
  // Starts at one second, so the time stamp of an input buffer, one buffer period earlier, doesn't
  // hit zero for buffers shorter than that.
  uint64_t steppedNanos = 1000000000ull;
  bool threadStarted = false;
};

// Set while this thread runs an I/O procedure.
thread_local bool t_inProc = false;

// Never destroyed, like the State: the clock thread is detached and may still use it while the
// process exits.
Clock& C() {
  static Clock* clock = new Clock;
  return *clock;
}

// Uses the same steady clock as the clock thread's 10 ms grid, so the time stamps given to
// procedures and the result of AudioGetCurrentHostTime can be compared.
uint64_t RealNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Reads a whole WAV file and walks its chunks until the sample data. Returns true just for 16-bit
// PCM with at least one sample; the format chunk has to come before the data, since the format is
// still 0 otherwise. The outputs are written once the data chunk has been accepted by its format.
bool ReadWav16(const std::string& path, std::vector<int16_t>* samples, UInt32* channels, Float64* rate = nullptr) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 || memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  uint16_t format = 0, bits = 0, ch = 0;
  uint32_t fileRate = 0;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    memcpy(&size, bytes.data() + pos + 4, 4);
    const size_t body = pos + 8;
    // A chunk that claims more than the file holds, as in a file cut short, is read up to the end
    // of the file.
    if (body + size > bytes.size()) size = static_cast<uint32_t>(bytes.size() - body);
    if (memcmp(bytes.data() + pos, "fmt ", 4) == 0 && size >= 16) {
      memcpy(&format, bytes.data() + body, 2);
      memcpy(&ch, bytes.data() + body + 2, 2);
      memcpy(&fileRate, bytes.data() + body + 4, 4);
      memcpy(&bits, bytes.data() + body + 14, 2);
    } else if (memcmp(bytes.data() + pos, "data", 4) == 0) {
      if (format != 1 || bits != 16 || ch == 0) return false;
      // An odd last byte is dropped, as it is half a sample.
      samples->resize(size / 2);
      memcpy(samples->data(), bytes.data() + body, samples->size() * 2);
      *channels = ch;
      if (rate != nullptr) *rate = fileRate;
      return !samples->empty();
    }
    // Chunks start on even offsets, so an odd size is followed by a pad byte: a 5-byte chunk with
    // its body at 20 puts the next one at 26.
    pos = body + size + (size & 1);
  }
  return false;
}

// A process told by KOLVANE_VIRTUAL_DEVICE_TIMES notes there, once each,
// when its WAV microphone gave its first sample and its WAV speaker wrote its
// first ("mic_start MS", "speaker_start MS" on CLOCK_MONOTONIC), so a call's
// delays can be placed on one clock with other processes'.
void NoteFirstSample(std::atomic<bool>& noted, const char* event) {
  // Marked before the variable is looked at, so the first sample counts as noted even if no file
  // was named; setting the variable later has no effect.
  if (noted.exchange(true)) return;
  const char* path = std::getenv("KOLVANE_VIRTUAL_DEVICE_TIMES");
  if (path == nullptr || *path == '\0') return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Opened for appending, so several processes can add their lines to one file.
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s %lld\n", event, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  std::fclose(f);
}
// One flag for the whole process, not one per device: with two WAV microphones, the earlier one is
// noted.
std::atomic<bool> g_micNoted{false};
std::atomic<bool> g_speakerNoted{false};

// Writes the 44-byte header at the start of the file, over an earlier one. It leaves the file
// position behind the header, so a writer of samples has to seek to the end first. At 48000 Hz
// stereo the byte rate is 48000 * 2 * 2 = 192000 and a frame has 4 bytes.
void WriteWavHeader(FILE* f, uint32_t rate, uint32_t channels, uint32_t dataBytes) {
  auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fseek(f, 0, SEEK_SET);
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own 8 bytes, the tag and this number, so 36 of the 44 header
  // bytes count.
  u32(36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(dataBytes);
}

// Under the state lock. Trimmed once it holds twice the bound, so a buffer
// costs no move of the whole history.
void AppendPlayed(Device& d, const std::vector<float>& out) {
  if (d.wavOut != nullptr || d.output.channels == 0) return;
  d.played.insert(d.played.end(), out.begin(), out.end());
  // At 48000 Hz stereo this is 60 * 48000 * 2 = 5,760,000 floats. The buffer grows to twice that,
  // 11,520,000, and is then cut to the newest 5,760,000. Multiplying by the channels last keeps
  // the cut on a frame boundary.
  const size_t most = static_cast<size_t>(kMostPlayedSeconds * (d.output.sampleRate > 0 ? d.output.sampleRate : 48000)) *
                      d.output.channels;
  if (d.played.size() > 2 * most)
    d.played.erase(d.played.begin(), d.played.end() - static_cast<std::ptrdiff_t>(most));
}

// Under the state lock.
void AppendWav(Device& d, const std::vector<float>& out) {
  if (d.wavOut == nullptr || out.empty()) return;
  std::vector<int16_t> pcm(out.size());
  for (size_t i = 0; i < out.size(); i++) {
    // Clamped before the conversion, because a value beyond full scale wouldn't fit 16 bits and
    // would turn into a loud wrong sample.
    const float v = out[i] > 1.0f ? 1.0f : (out[i] < -1.0f ? -1.0f : out[i]);
    pcm[i] = static_cast<int16_t>(std::lround(v * 32767.0f));
  }
  // No bytes written yet means that this is the file's first buffer.
  if (d.wavOutBytes == 0) NoteFirstSample(g_speakerNoted, "speaker_start");
  // The header written after the previous buffer left the position at the start of the samples;
  // without this seek the buffer would overwrite them.
  std::fseek(d.wavOut, 0, SEEK_END);
  std::fwrite(pcm.data(), 2, pcm.size(), d.wavOut);
  d.wavOutBytes += static_cast<uint32_t>(pcm.size() * 2);
  // The sizes are brought up to date after each buffer and flushed, so the file can be read as a
  // WAV file even if the process ends without closing it.
  WriteWavHeader(d.wavOut, static_cast<uint32_t>(d.output.sampleRate), d.output.channels, d.wavOutBytes);
  std::fflush(d.wavOut);
}

// Appends one output buffer heard from |startNanos| on to the device's
// loopback stream, under the state lock. The stream stays continuous: a buffer
// that comes late (the clock thread was held up) leaves silence before it, one
// that comes early (several buffers in one step) follows the last.
void AppendLoopback(Device& d, const std::vector<float>& out, uint64_t startNanos) {
  const UInt32 channels = d.output.channels;
  const double rate = d.output.sampleRate;
  if (channels == 0 || rate <= 0) return;
  const double framePeriod = 1e9 / rate;
  // A second of history is more than any paired input's buffer reaches back.
  const size_t keepFrames = static_cast<size_t>(rate);
  const size_t have = d.loopback.size() / channels;
  // When the stream ends. Say that is 1.010 s at 48000 Hz. A buffer for 1.012 s is within the 5 ms
  // slack and is simply joined on. One for 1.030 s gets about 960 frames of silence before it. One
  // for 1.000 s is early by less than the 15 ms allowed and is joined too, while one for 0.990 s
  // starts a new history.
  const uint64_t end = d.loopbackStartNanos + static_cast<uint64_t>(have * framePeriod);
  const uint64_t keepNanos = static_cast<uint64_t>(keepFrames * framePeriod);
  // A gap longer than the history kept starts the history anew: filled with
  // silence, such a gap took gigabytes. So does a buffer from before the end
  // by more than a step (the clock switched between stepped and running time,
  // which can be hours apart either way): appended, every paired input would
  // look for it at its own time stamp and hear nothing.
  if (have == 0 || startNanos > end + keepNanos || startNanos + kLoopbackEarlyNanos < end) {
    d.loopback.clear();
    d.loopbackStartNanos = startNanos;
  } else if (startNanos > end + kLoopbackSlackNanos) {
    // Counted in frames and inserted times the channels, so the stream stays aligned to whole
    // frames.
    const size_t gap = static_cast<size_t>((startNanos - end) / framePeriod);
    d.loopback.insert(d.loopback.end(), gap * channels, 0.0f);
  }
  d.loopback.insert(d.loopback.end(), out.begin(), out.end());
  const size_t frames = d.loopback.size() / channels;
  // Taken before the trimming, so it shows the real peak, with the gap and the new buffer on top
  // of the history.
  d.loopbackPeakFrames = std::max(d.loopbackPeakFrames, frames);
  if (frames > keepFrames) {
    const size_t drop = frames - keepFrames;
    d.loopback.erase(d.loopback.begin(), d.loopback.begin() + static_cast<std::ptrdiff_t>(drop * channels));
    // The start moves by as much time as was dropped, so the frames that remain keep the moments
    // at which they are heard.
    d.loopbackStartNanos += static_cast<uint64_t>(drop * framePeriod);
  }
}

// Fills |frames| frames of |channels| floats of |device|'s input, heard from
// |startNanos| on, under the state lock.
void FillInput(State& s, Device& device, UInt32 channels, Float64 rate, UInt32 frames, float* out,
               uint64_t startNanos) {
  const InputSource& src = device.source;
  switch (src.kind) {
    case InputSource::kSine:
      // The phase is counted in frames over all calls, so the sine runs on smoothly from one
      // buffer to the next. SetVirtualDeviceInput sets it back to 0.
      for (UInt32 i = 0; i < frames; i++, device.sinePhase++) {
        const float v = static_cast<float>(src.amplitude *
                                           std::sin(2 * M_PI * src.frequency * device.sinePhase / rate));
        for (UInt32 c = 0; c < channels; c++) out[i * channels + c] = v;
      }
      return;
    case InputSource::kWav:
      if (frames > 0) NoteFirstSample(g_micNoted, "mic_start");
      for (UInt32 i = 0; i < frames; i++) {
        for (UInt32 c = 0; c < channels; c++) {
          // A device with more channels than the file repeats the file's last one: a mono file is
          // heard on both channels of a stereo device.
          const UInt32 from = c < device.wavChannels ? c : device.wavChannels - 1;
          // Dividing by 32768 maps the lowest sample, -32768, to exactly -1.
          out[i * channels + c] = device.wav[device.wavPosition + from] / 32768.0f;
        }
        device.wavPosition += device.wavChannels;
        // Starts the file again when no whole frame is left, so the microphone never runs dry; an
        // incomplete frame at the end isn't played.
        if (device.wavPosition + device.wavChannels > device.wav.size()) device.wavPosition = 0;
      }
      return;
    case InputSource::kLoopback: {
      // Looked up on each call because the paired output may have gone since; without it the input
      // hears silence.
      auto it = s.devices.find(src.loopbackFrom);
      const Device* from = it != s.devices.end() ? &it->second : nullptr;
      const UInt32 fromChannels = from ? from->output.channels : 0;
      const double fromRate = from ? from->output.sampleRate : 0;
      const size_t have = fromChannels ? from->loopback.size() / fromChannels : 0;
      // A cable: each input frame hears the output frame played at its own
      // moment, as the two devices' time stamps place them (the output's one
      // buffer ahead, the input's one buffer back).
      for (UInt32 i = 0; i < frames; i++) {
        const double t = static_cast<double>(startNanos) + i * 1e9 / rate;
        // The moment as a position in the output's frames. If its history starts 10 ms before the
        // input frame, that is 480 at 48000 Hz and 441 at 44100 Hz, so two devices with different
        // rates still agree on time. The nearest frame is taken, without interpolation.
        const double at = (t - static_cast<double>(from ? from->loopbackStartNanos : 0)) * fromRate / 1e9;
        const double index = std::floor(at + 0.5);
        // Moments before the history or after its end are silence. Since output is stamped one
        // buffer ahead and input one buffer back, a sound played reaches the input two buffer
        // periods later.
        const bool heard = fromChannels && index >= 0 && index < static_cast<double>(have);
        const size_t base = heard ? static_cast<size_t>(index) * fromChannels : 0;
        for (UInt32 c = 0; c < channels; c++) {
          out[i * channels + c] = heard ? from->loopback[base + (c < fromChannels ? c : fromChannels - 1)] : 0.0f;
        }
      }
      return;
    }
    default:
      memset(out, 0, sizeof(float) * frames * channels);
      return;
  }
}

// One call of a procedure for one hardware buffer.
void RunProc(OpaqueAudioDeviceIOProcID* p, uint64_t hostNow) {
  if (!p->started) return;  // stopped or destroyed by an earlier call of this step
  State& s = S();
  std::vector<float> in, out;
  UInt32 inChannels = 0, outChannels = 0, frames = 0;
  Float64 bufferRate = 0;
  {
    // The state lock is held in short stretches around the procedure and not during it. The device
    // is looked up again each time, because it may be removed, failed or reset in between.
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(p->device);
    if (it == s.devices.end() || it->second.removed || it->second.failed) return;
    Device& d = it->second;
    inChannels = d.input.channels;
    outChannels = d.output.channels;
    // The output side sets the pace if there is one, and the input buffer gets the same number of
    // frames. A device has channels on at least one side, so the division below isn't by zero.
    // Step makes the same choice.
    const Direction& clockDir = outChannels ? d.output : d.input;
    frames = clockDir.bufferBytes / (4 * clockDir.channels);
    bufferRate = clockDir.sampleRate;
  }
  // The input buffer was heard during the last buffer period; the output
  // buffer is heard after the one playing now.
  AudioTimeStamp now{}, inTime{}, outTime{};
  now.mHostTime = hostNow;
  now.mFlags = 1;
  inTime = now;
  outTime = now;
  const Float64 rate = bufferRate > 0 ? bufferRate : 48000;
  // 512 frames at 48000 Hz are 10,666,666 ns.
  const uint64_t bufferNanos = static_cast<uint64_t>(1e9 * frames / rate);
  inTime.mHostTime = hostNow > bufferNanos ? hostNow - bufferNanos : 0;
  outTime.mHostTime = hostNow + bufferNanos;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(p->device);
    if (it == s.devices.end() || it->second.removed || it->second.failed) return;
    Device& d = it->second;
    if (inChannels) {
      in.resize(static_cast<size_t>(frames) * inChannels);
      FillInput(s, d, inChannels, d.input.sampleRate, frames, in.data(), inTime.mHostTime);
    }
    // Starts as silence, which is what gets played if the procedure writes nothing.
    if (outChannels) out.assign(static_cast<size_t>(frames) * outChannels, 0.0f);
  }
  AudioBufferList inList, outList;
  inList.mNumberBuffers = inChannels ? 1 : 0;
  // The lists point into the local vectors, so the buffers are good just for the length of the
  // call. A missing direction has zero buffers.
  inList.mBuffers[0] = {inChannels, static_cast<UInt32>(in.size() * sizeof(float)), in.data()};
  outList.mNumberBuffers = outChannels ? 1 : 0;
  outList.mBuffers[0] = {outChannels, static_cast<UInt32>(out.size() * sizeof(float)), out.data()};
  // Tells AudioDeviceDestroyIOProcID on this thread that it is called from inside a procedure. No
  // lock is held here, so the procedure may itself use the property and device functions.
  t_inProc = true;
  p->proc(p->device, &now, &inList, &inTime, &outList, &outTime, p->client);
  t_inProc = false;
  if (outChannels) {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(p->device);
    // The device may have been erased by a reset during the call; its output is then dropped.
    if (it != s.devices.end()) {
      AppendPlayed(it->second, out);
      AppendLoopback(it->second, out, outTime.mHostTime);
      AppendWav(it->second, out);
    }
  }
}

// |gridNanos|: the running clock's own 10 ms grid, which the devices' time
// stamps follow as a hardware clock would; a step that runs late (the thread
// was held up) keeps them on it, and only the procedures' call comes late.
void Step(int milliseconds, uint64_t gridNanos = 0) {
  // Works in three parts: under both locks it counts the buffers due for each procedure, then it
  // makes the calls with no lock held, and last it reports them finished. Time moves once per
  // step, so several buffers due in one step carry the same time stamp.
  Clock& c = C();
  std::vector<std::pair<OpaqueAudioDeviceIOProcID*, int>> calls;
  uint64_t hostNow;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.stepped) c.steppedNanos += static_cast<uint64_t>(milliseconds) * 1000000ull;
    hostNow = c.stepped ? c.steppedNanos : (gridNanos ? gridNanos : RealNanos());
    State& s = S();
    // Taken with the Clock's mutex held; this nesting sets the order for both.
    std::lock_guard<std::mutex> stateLock(s.mutex);
    for (OpaqueAudioDeviceIOProcID* p : c.procs) {
      if (!p->started) continue;
      auto it = s.devices.find(p->device);
      if (it == s.devices.end() || it->second.removed || it->second.failed) continue;
      const Direction& d = it->second.output.channels ? it->second.output : it->second.input;
      const double bufferFrames = d.bufferBytes / (4.0 * d.channels);
      // At 48000 Hz a 10 ms step adds 480 frames. With 512-frame buffers the first step gives no
      // call, the second has 960, makes one call and keeps 448. With 128-frame buffers the first
      // step makes three calls and keeps 96.
      p->pendingFrames += d.sampleRate * milliseconds / 1000.0;
      int n = 0;
      while (p->pendingFrames >= bufferFrames) {
        p->pendingFrames -= bufferFrames;
        n++;
      }
      if (n > 0) {
        // Raised under the mutex, before the calls, so that a destroy from another thread waits
        // until this step is through with the entry.
        p->inCall++;
        calls.push_back({p, n});
      }
    }
  }
  for (auto& call : calls) {
    for (int i = 0; i < call.second; i++) RunProc(call.first, hostNow);
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  // Lowered after all calls of the step, not after each one; the waiting destroys are then woken
  // and check their own count.
  for (auto& call : calls) call.first->inCall--;
  c.changed.notify_all();
}

void StartClockThread(Clock& c) {
  // Under c.mutex.
  if (c.threadStarted) return;
  // The thread is started once and runs as long as the process. In stepped mode it keeps waking
  // but leaves the time alone, so the mode can be switched at any point.
  c.threadStarted = true;
  std::thread([] {
    // A name of its own: it would carry the name of the thread that started the
    // first device (the engine's), and a profile or the host's CPU by thread
    // would count the devices' own work (the files, the rate conversion) there.
    pthread_setname_np(pthread_self(), "VirtualAudioIO");
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      // Counted on from the last target and not from the present time, so late wakeups don't add
      // up. After a hold-up of 30 ms the missed steps follow one another at once, each with its
      // own grid time.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      bool stepped;
      {
        std::lock_guard<std::mutex> lock(C().mutex);
        stepped = C().stepped;
      }
      if (!stepped) {
        Step(10, static_cast<uint64_t>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count()));
      }
    }
  }).detach();
}

}  // namespace

// Chooses what the device's input hears and starts it from the beginning. The file is read before
// the lock is taken, so slow reading doesn't hold up the audio, and a file that can't be used
// leaves the old source in place. A loopback partner isn't checked here; FillInput looks for it at
// each buffer.
bool SetVirtualDeviceInput(AudioDeviceID id, const InputSource& source) {
  std::vector<int16_t> wav;
  UInt32 wavChannels = 0;
  if (source.kind == InputSource::kWav && !ReadWav16(source.wavPath, &wav, &wavChannels)) return false;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  if (it == s.devices.end() || it->second.removed) return false;
  it->second.source = source;
  it->second.wav.swap(wav);
  it->second.wavChannels = wavChannels;
  it->second.wavPosition = 0;
  it->second.sinePhase = 0;
  return true;
}

// Hands over the output as interleaved floats and leaves the store empty, so each call gives what
// was played since the last one. An output that records to a WAV file adds nothing here.
std::vector<float> TakeVirtualDeviceOutput(AudioDeviceID id) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<float> out;
  auto it = s.devices.find(id);
  if (it != s.devices.end()) out.swap(it->second.played);
  return out;
}

// Starts, replaces or, with an empty path, ends the recording of an output. An earlier recording
// is closed in every case, even if the new file can't be opened; the device then goes back to
// keeping its output in memory.
bool SetVirtualDeviceOutputWav(AudioDeviceID id, const std::string& path) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  if (it == s.devices.end() || it->second.output.channels == 0) return false;
  Device& d = it->second;
  if (d.wavOut != nullptr) std::fclose(d.wavOut);
  d.wavOut = nullptr;
  d.wavOutBytes = 0;
  if (path.empty()) return true;
  d.wavOut = std::fopen(path.c_str(), "w+b");
  if (d.wavOut == nullptr) return false;
  // An empty but complete header, so the file is a WAV file before the first buffer arrives.
  WriteWavHeader(d.wavOut, static_cast<uint32_t>(d.output.sampleRate), d.output.channels, 0);
  std::fflush(d.wavOut);
  return true;
}

// Creates a microphone and a speaker from environment variables and makes them the defaults. It
// can be called repeatedly: its own mutex and flag let just one call that finds a variable do the
// work. With the PulseAudio backend active it adds no devices.
void InstallProcessDefaultDevices() {
  static std::mutex mutex;
  static bool installed = false;
  std::lock_guard<std::mutex> lock(mutex);
  SelectAudioBackendFromEnvironment();
  if (PulseBackendActive()) return;
  // Only a pair from the environment counts as installed: a process (or a
  // test) may set the variables after an earlier call found none.
  if (installed) return;
  {
    const char* mic = std::getenv("KOLVANE_VIRTUAL_MIC");
    const char* speaker = std::getenv("KOLVANE_VIRTUAL_SPEAKER");
    // Set even if a file turns out to be unusable, so the message about it is printed once and not
    // on each call.
    installed = mic != nullptr || speaker != nullptr;
    if (mic != nullptr) {
      VirtualDeviceDescription d;
      d.name = "Virtual Microphone";
      d.inputChannels = 1;
      d.outputChannels = 0;
      // The device runs at the file's own rate: its samples play one a
      // frame, so a 16 kHz file on a 48 kHz device played three times fast.
      std::vector<int16_t> probe;
      UInt32 probeChannels = 0;
      Float64 fileRate = 0;
      // A rate outside 8000 to 192000 Hz, or an unreadable file, leaves the description's own
      // rate. SetVirtualDeviceInput below reads the file again and decides whether it is used.
      if (ReadWav16(mic, &probe, &probeChannels, &fileRate) && fileRate >= 8000 && fileRate <= 192000) {
        d.sampleRate = fileRate;
      }
      AudioDeviceID id = AddVirtualDevice(d);
      InputSource source;
      source.kind = InputSource::kWav;
      source.wavPath = mic;
      // If this fails the device stays in the list, without input, but doesn't become the default.
      if (SetVirtualDeviceInput(id, source)) {
        SetDefaultVirtualDevice(true, id);
      } else {
        std::fprintf(stderr, "KOLVANE_VIRTUAL_MIC: %s is no 16-bit WAV file\n", mic);
      }
    }
    if (speaker != nullptr) {
      VirtualDeviceDescription d;
      d.name = "Virtual Speaker";
      d.outputChannels = 2;
      AudioDeviceID id = AddVirtualDevice(d);
      if (SetVirtualDeviceOutputWav(id, speaker)) {
        SetDefaultVirtualDevice(false, id);
      } else {
        std::fprintf(stderr, "KOLVANE_VIRTUAL_SPEAKER: %s cannot be written\n", speaker);
      }
    }
  }
}

size_t VirtualDeviceLoopbackPeakFrames(AudioDeviceID id) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  return it == s.devices.end() ? 0 : it->second.loopbackPeakFrames;
}

// Takes effect at the next step. The stepped time keeps its value while the real clock runs, so
// the time jumps when the mode changes; AppendLoopback copes with that by starting its history
// anew.
void UseSteppedVirtualClock(bool stepped) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().stepped = stepped;
}

void SetSteppedVirtualClockNanos(uint64_t nanos) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().steppedNanos = nanos;
}

// Runs in steps of 10 ms on the caller's thread, and the I/O procedures have been called when it
// returns. The time is rounded up to whole steps: 25 ms become three steps, 30 ms. The stepped
// time advances just while stepped mode is on.
void StepVirtualClock(int milliseconds) {
  for (int done = 0; done < milliseconds; done += 10) Step(10);
}

}  // namespace coreaudio
}  // namespace platform

using platform::coreaudio::C;

// Registers a procedure in the stopped state; no call is made before AudioDeviceStart. The state
// lock is released before the Clock's is taken, since Step takes them in the opposite order.
OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client,
                                   AudioDeviceIOProcID* outId) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::CreateIOProcID(device, proc, client, outId);
  if (proc == nullptr || outId == nullptr) return kAudio_ParamError;
  {
    auto& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(device);
    if (it == s.devices.end()) return kAudioHardwareBadObjectError;
    if (it->second.removed || it->second.failed) return kAudioHardwareBadDeviceError;
  }
  auto* p = new OpaqueAudioDeviceIOProcID;
  p->device = device;
  p->proc = proc;
  p->client = client;
  std::lock_guard<std::mutex> lock(C().mutex);
  C().procs.push_back(p);
  *outId = p;
  return kAudioHardwareNoError;
}

// After this returns outside a procedure, no call is running or will come, so the caller may free
// what |client| points to. Called from within a procedure, it returns while that call is still
// under way.
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::DestroyIOProcID(device, id);
  auto& c = C();
  std::unique_lock<std::mutex> lock(c.mutex);
  // The pointer is searched for before it is followed, so an id that was already destroyed is
  // refused without reading its memory.
  auto it = std::find(c.procs.begin(), c.procs.end(), id);
  if (it == c.procs.end() || id->device != device) return kAudioHardwareBadObjectError;
  id->started = false;
  c.procs.erase(it);
  // Inside a procedure this wait would never end: the count is lowered by the very step that is
  // making the call. The freeing is left to a helper thread then.
  if (!platform::coreaudio::t_inProc) {
    c.changed.wait(lock, [id] { return id->inCall == 0; });
    delete id;
  } else {
    // Called from the procedure itself: freed once that call has returned.
    std::thread([id] {
      std::unique_lock<std::mutex> l(C().mutex);
      C().changed.wait(l, [id] { return id->inCall == 0; });
      delete id;
    }).detach();
  }
  return kAudioHardwareNoError;
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::Start(device, id);
  {
    auto& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(device);
    if (it == s.devices.end()) return kAudioHardwareBadObjectError;
    if (it->second.removed || it->second.failed) return kAudioHardwareBadDeviceError;
  }
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Matches the device too, so an id can't be started through a device it wasn't created for.
  if (std::find(c.procs.begin(), c.procs.end(), id) == c.procs.end() || id->device != device) {
    return kAudioHardwareBadObjectError;
  }
  // Starting twice changes nothing. The first start in the process also launches the clock thread,
  // in stepped mode as well.
  id->started = true;
  platform::coreaudio::StartClockThread(c);
  return kAudioHardwareNoError;
}

// Prevents further calls but doesn't wait for one that is running; just a destroy does that. The
// device's state isn't checked, so procedures of a removed or failed device can still be stopped.
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id) {
  if (platform::coreaudio::PulseBackendActive()) return platform::coreaudio::pulse::Stop(device, id);
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (std::find(c.procs.begin(), c.procs.end(), id) == c.procs.end() || id->device != device) {
    return kAudioHardwareBadObjectError;
  }
  id->started = false;
  return kAudioHardwareNoError;
}

// The same time base as the stamps handed to the procedures: the stepped time in stepped mode, the
// steady clock otherwise. It takes the Clock's mutex, so it must not be called with that held.
uint64_t AudioGetCurrentHostTime() {
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().stepped ? C().steppedNanos : platform::coreaudio::RealNanos();
}

// Host time is kept in nanoseconds throughout, so there is nothing to convert.
uint64_t AudioConvertHostTimeToNanos(uint64_t hostTime) { return hostTime; }
