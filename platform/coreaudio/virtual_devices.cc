#include "platform/coreaudio/virtual_devices.h"

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace coreaudio {
namespace {

constexpr UInt32 kMaxChannels = 64;
constexpr UInt32 kWildcard = AudioFourCC("****");

struct Direction {
  UInt32 channels = 0;
  Float64 sampleRate = 0;
  UInt32 bufferBytes = 0;
  std::vector<Float32> volume;  // [0] master, [1..n] channels
  std::vector<UInt32> mute;
  AudioStreamID stream = 0;
};

struct Device {
  VirtualDeviceDescription description;
  bool removed = false;
  bool failed = false;
  Direction input, output;
  UInt32 dataSource = 0;
  Direction& Scope(bool in) { return in ? input : output; }
};

struct Listener {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  AudioObjectPropertyListenerProc proc;
  void* client;
};

struct Notification {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
};

class State {
 public:
  std::mutex mutex;
  std::map<AudioDeviceID, Device> devices;
  std::map<AudioStreamID, std::pair<AudioDeviceID, bool>> streams;  // stream -> (device, input)
  std::vector<Listener> listeners;
  AudioDeviceID defaultInput = 0, defaultOutput = 0;
  AudioObjectID nextId = 100;

  // Notification thread: listeners run here, never under |mutex|.
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<Notification> queue;
  uint64_t queued = 0, delivered = 0;
  // A listener being called; removing a listener waits for it, so its client
  // may be freed once the removal returns.
  bool inDelivery = false;
  std::thread::id threadId;
  std::thread thread;
  bool threadStarted = false;

  void Notify(AudioObjectID object, AudioObjectPropertySelector selector,
              AudioObjectPropertyScope scope) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (!threadStarted) {
      threadStarted = true;
      thread = std::thread([this] { Run(); });
      thread.detach();
    }
    queue.push_back({object, {selector, scope, kAudioObjectPropertyElementMaster}});
    queued++;
    queueChanged.notify_all();
  }

  void Run() {
    for (;;) {
      Notification n;
      {
        std::unique_lock<std::mutex> lock(queueMutex);
        queueChanged.wait(lock, [this] { return !queue.empty(); });
        n = queue.front();
        queue.pop_front();
        threadId = std::this_thread::get_id();
        inDelivery = true;
      }
      std::vector<Listener> matching;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Listener& l : listeners) {
          if (l.object != n.object) continue;
          if (l.address.mSelector != n.address.mSelector && l.address.mSelector != kWildcard) {
            continue;
          }
          if (l.address.mScope != n.address.mScope && l.address.mScope != kWildcard &&
              n.address.mScope != kAudioObjectPropertyScopeGlobal) {
            continue;
          }
          matching.push_back(l);
        }
      }
      for (const Listener& l : matching) l.proc(n.object, 1, &n.address, l.client);
      std::lock_guard<std::mutex> lock(queueMutex);
      inDelivery = false;
      delivered++;
      queueChanged.notify_all();
    }
  }
};

State& S() {
  // Never destroyed: the notification thread may still be waiting at exit.
  static State* state = new State;
  return *state;
}

bool IsInput(AudioObjectPropertyScope scope) { return scope == kAudioDevicePropertyScopeInput; }

void SetUpDirection(Direction& d, UInt32 channels, Float64 rate, const VirtualDeviceDescription& desc) {
  d.channels = channels;
  d.sampleRate = rate;
  d.volume.assign(channels + 1, 1.0f);
  d.mute.assign(channels + 1, 0);
  d.bufferBytes = 512 * 4 * (channels ? channels : 1);
  if (d.bufferBytes < desc.bufferFramesMin * 4 * channels) d.bufferBytes = desc.bufferFramesMin * 4 * channels;
}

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
  if (d.channels == 0) return false;
  ControlPlacement p =
      selector == kAudioDevicePropertyVolumeScalar ? device.description.volume : device.description.mute;
  if (p == ControlPlacement::kMaster) return element == 0;
  if (p == ControlPlacement::kPerChannel) return element >= 1 && element <= d.channels;
  return false;
}

OSStatus CopyOut(const void* value, UInt32 size, UInt32* ioDataSize, void* outData) {
  if (*ioDataSize < size) return kAudioHardwareBadPropertySizeError;
  if (size > 0) memcpy(outData, value, size);
  *ioDataSize = size;
  return kAudioHardwareNoError;
}

OSStatus CopyString(const std::string& s, UInt32* ioDataSize, void* outData) {
  if (*ioDataSize == 0) return kAudioHardwareBadPropertySizeError;
  UInt32 n = static_cast<UInt32>(s.size());
  if (n > *ioDataSize - 1) n = *ioDataSize - 1;
  memcpy(outData, s.data(), n);
  static_cast<char*>(outData)[n] = 0;
  *ioDataSize = n + 1;
  return kAudioHardwareNoError;
}

// What a read of the property would give, under the state lock. With
// |outData| null only the size is wanted.
OSStatus Read(State& s, AudioObjectID object, const AudioObjectPropertyAddress& a,
              UInt32* ioDataSize, void* outData) {
  UInt32 sizeOnly = 0xFFFFFFFFu;
  UInt32* size = ioDataSize != nullptr ? ioDataSize : &sizeOnly;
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
        void* none = nullptr;
        return CopyOut(&none, sizeof(none), size, out);
      }
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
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
      const UInt32 bytes = static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) +
                                               (buffers ? sizeof(AudioBuffer) : 0));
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
      if (d.channels == 0) {
        *size = 0;
        return kAudioHardwareNoError;
      }
      return CopyOut(&d.stream, sizeof(AudioStreamID), size, out);
    }
    case kAudioDevicePropertyDataSource:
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
  s.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  return id;
}

bool RemoveVirtualDevice(AudioDeviceID id) {
  State& s = S();
  bool wasDefaultIn = false, wasDefaultOut = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(id);
    if (it == s.devices.end() || it->second.removed) return false;
    it->second.removed = true;
    if (s.defaultInput == id) {
      s.defaultInput = 0;
      wasDefaultIn = true;
    }
    if (s.defaultOutput == id) {
      s.defaultOutput = 0;
      wasDefaultOut = true;
    }
  }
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

bool FailVirtualDevice(AudioDeviceID id) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.devices.find(id);
    if (it == s.devices.end() || it->second.removed) return false;
    it->second.failed = true;
  }
  s.Notify(id, kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal);
  s.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  return true;
}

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

Float32 VirtualDeviceVolume(AudioDeviceID id, bool input, UInt32 element) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.devices.find(id);
  if (it == s.devices.end()) return -1;
  Direction& d = it->second.Scope(input);
  return element < d.volume.size() ? d.volume[element] : -1;
}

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

void ResetVirtualDevices() {
  FlushNotificationsForTesting();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Ids are still never reused: the counter goes on.
  s.devices.clear();
  s.streams.clear();
  s.listeners.clear();
  s.defaultInput = 0;
  s.defaultOutput = 0;
}

void FlushNotificationsForTesting() {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.queueMutex);
  const uint64_t target = s.queued;
  s.queueChanged.wait(lock, [&] { return s.delivered >= target; });
}

}  // namespace coreaudio
}  // namespace platform

using platform::coreaudio::S;

Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  if (address == nullptr) return 0;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (address->mSelector == kAudioDeviceProcessorOverload) {
    auto it = s.devices.find(object);
    return it != s.devices.end() && !it->second.removed;
  }
  UInt32 size = 4096;
  return platform::coreaudio::Read(s, object, *address, &size, nullptr) == kAudioHardwareNoError;
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID object,
                                       const AudioObjectPropertyAddress* address,
                                       Boolean* outIsSettable) {
  if (address == nullptr || outIsSettable == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  UInt32 size = 4096;
  OSStatus err = platform::coreaudio::Read(s, object, *address, &size, nullptr);
  if (err != kAudioHardwareNoError) return err;
  *outIsSettable = platform::coreaudio::Settable(s, object, *address) ? 1 : 0;
  return kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address, UInt32,
                                        const void*, UInt32* outDataSize) {
  if (address == nullptr || outDataSize == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  UInt32 size = 4096;
  OSStatus err = platform::coreaudio::Read(s, object, *address, &size, nullptr);
  if (err == kAudioHardwareNoError) *outDataSize = size;
  return err;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32, const void*, UInt32* ioDataSize, void* outData) {
  if (address == nullptr || ioDataSize == nullptr || outData == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return platform::coreaudio::Read(s, object, *address, ioDataSize, outData);
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32, const void*, UInt32 inDataSize, const void* inData) {
  if (address == nullptr || inData == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (object == kAudioObjectSystemObject) {
    if (address->mSelector != kAudioHardwarePropertyRunLoop) return kAudioHardwareUnknownPropertyError;
    return inDataSize == sizeof(void*) ? kAudioHardwareNoError : kAudioHardwareBadPropertySizeError;
  }
  auto it = s.devices.find(object);
  if (it == s.devices.end()) {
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
      memcpy(&bytes, inData, sizeof(bytes));
      const UInt32 lo = device.description.bufferFramesMin * 4 * d.channels;
      const UInt32 hi = device.description.bufferFramesMax * 4 * d.channels;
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
      if (v > 1) v = 1;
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

OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                        const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* client) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (object != kAudioObjectSystemObject) {
    auto it = s.devices.find(object);
    if (it == s.devices.end()) return kAudioHardwareBadObjectError;
    if (it->second.removed) return kAudioHardwareBadDeviceError;
  }
  s.listeners.push_back({object, *address, listener, client});
  return kAudioHardwareNoError;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                           const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* client) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  auto& s = S();
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it) {
      if (it->object == object && it->address.mSelector == address->mSelector &&
          it->address.mScope == address->mScope && it->proc == listener && it->client == client) {
        s.listeners.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found) return kAudioHardwareIllegalOperationError;
  std::unique_lock<std::mutex> lock(s.queueMutex);
  if (std::this_thread::get_id() != s.threadId) {
    s.queueChanged.wait(lock, [&] { return !s.inDelivery; });
  }
  return kAudioHardwareNoError;
}

OSStatus AudioHardwareUnload() { return kAudioHardwareNoError; }
