// Property calls of the hardware audio layer from arbitrary bytes: objects
// (the system, listed devices, their streams, unknown ids), selectors (every
// one the layer knows and unknown ones), scopes, elements, sizes (none, short,
// exact, long) and null pointers, into whichever backend is active. Each call
// must keep within the buffer it was given, report a size no larger than
// that, and answer the system object's device list consistently.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/coreaudio/audio_hardware.h"
#include "platform/coreaudio/virtual_devices.h"

namespace kolvane {
namespace property_drive {

struct Outcome {
  int calls = 0;
  int reads = 0, writes = 0;  // answered with data, taken
  int overruns = 0;          // bytes written past the size given
  int sizeLies = 0;          // a size reported above the one given
  int listenerFailures = 0;  // a listener added that could not be removed
};

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | u8();
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Virtual devices of every shape the layer describes: master and
// per-channel controls, none, a data source, a hog owner, non-interleaved,
// both ways, 36 channels at 96 kHz.
inline void AddVirtualDevicesOfEveryShape() {
  using namespace platform::coreaudio;
  VirtualDeviceDescription a;
  a.name = "Both Ways";
  a.inputChannels = 2;
  a.outputChannels = 2;
  a.dataSource = AudioFourCC("ispk");
  VirtualDeviceDescription b;
  b.name = "Per Channel";
  b.inputChannels = 6;
  b.outputChannels = 0;
  b.volume = ControlPlacement::kPerChannel;
  b.mute = ControlPlacement::kNone;
  b.hogOwner = 4242;
  VirtualDeviceDescription c;
  c.name = "Planar Wide";
  c.outputChannels = 36;
  c.sampleRate = 96000;
  c.nonInterleaved = true;
  c.volumeSettable = false;
  SetDefaultVirtualDevice(false, AddVirtualDevice(a));
  SetDefaultVirtualDevice(true, AddVirtualDevice(b));
  AddVirtualDevice(c);
}

inline OSStatus CountingListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client) {
  static_cast<std::atomic<int>*>(client)->fetch_add(1);
  return 0;
}

// Runs the calls |data| describes; listeners it adds are removed before it returns.
inline Outcome Run(const uint8_t* data, size_t size, std::atomic<int>* notified) {
  static const AudioObjectPropertySelector kSelectors[] = {
      kAudioHardwarePropertyDevices,          kAudioHardwarePropertyDefaultInputDevice,
      kAudioHardwarePropertyDefaultOutputDevice, kAudioHardwarePropertyRunLoop,
      kAudioDevicePropertyDeviceName,         kAudioDevicePropertyDeviceManufacturer,
      kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyStreamFormat,
      kAudioDevicePropertyBufferSizeRange,    kAudioDevicePropertyBufferSize,
      kAudioDevicePropertyLatency,            kAudioDevicePropertyStreams,
      kAudioDevicePropertyDeviceIsAlive,      kAudioDevicePropertyDataSource,
      kAudioDevicePropertyTransportType,      kAudioDevicePropertyHogMode,
      kAudioDevicePropertyVolumeScalar,       kAudioDevicePropertyMute,
      kAudioDeviceProcessorOverload,
  };
  static const AudioObjectPropertyScope kScopes[] = {kAudioObjectPropertyScopeGlobal, kAudioDevicePropertyScopeInput,
                                                     kAudioDevicePropertyScopeOutput};
  constexpr size_t kRoom = 512;
  constexpr uint8_t kCanary = 0xA5;
  Outcome outcome;
  Bytes in(data, size);
  std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> listening;
  while (!in.empty() && outcome.calls < 4096) {
    // The objects there are now: the system, its devices and their streams.
    std::vector<AudioObjectID> objects = {kAudioObjectSystemObject};
    {
      AudioObjectPropertyAddress a = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
      UInt32 bytes = 0;
      if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &bytes) == 0 && bytes <= 4096) {
        std::vector<AudioObjectID> ids(bytes / sizeof(AudioObjectID));
        // The list may change between the two calls; a short read is refused, never overrun.
        if (!ids.empty() &&
            AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &bytes, ids.data()) == 0) {
          if (bytes > ids.size() * sizeof(AudioObjectID)) outcome.sizeLies++;
          ids.resize(bytes / sizeof(AudioObjectID));
          objects.insert(objects.end(), ids.begin(), ids.end());
        }
      }
    }
    const uint8_t op = in.u8();
    const uint8_t which = in.u8();
    AudioObjectID object;
    switch (which % 8) {
      case 5: {  // a stream of a device
        AudioObjectID device = objects[which / 8 % objects.size()];
        AudioObjectPropertyAddress a = {kAudioDevicePropertyStreams, kScopes[which / 16 % 3], 0};
        AudioObjectID stream = 0;
        UInt32 bytes = sizeof(stream);
        AudioObjectGetPropertyData(device, &a, 0, nullptr, &bytes, &stream);
        object = stream;
        break;
      }
      case 6:
        object = which / 8 % 2 ? kAudioObjectUnknown : 0xFFFFFFFFu;
        break;
      case 7:
        object = in.u32();
        break;
      default:
        object = objects[which / 8 % objects.size()];
        break;
    }
    const uint8_t sel = in.u8();
    AudioObjectPropertyAddress address;
    address.mSelector = sel < 200 ? kSelectors[sel % (sizeof(kSelectors) / sizeof(kSelectors[0]))] : in.u32();
    const uint8_t sc = in.u8();
    address.mScope = sc < 240 ? kScopes[sc % 3] : in.u32();
    const uint8_t el = in.u8();
    address.mElement = el < 192 ? 0 : (el < 250 ? el % 4 : in.u32());
    const uint8_t sizing = in.u8();
    uint8_t buffer[kRoom + 16];
    memset(buffer, kCanary, sizeof(buffer));
    outcome.calls++;
    switch (op % 8) {
      case 0:
        AudioObjectHasProperty(object, sizing % 7 == 0 ? nullptr : &address);
        break;
      case 1: {
        Boolean settable = 0;
        AudioObjectIsPropertySettable(object, sizing % 7 == 0 ? nullptr : &address,
                                      sizing % 5 == 0 ? nullptr : &settable);
        break;
      }
      case 2: {
        UInt32 bytes = 0;
        AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, sizing % 5 == 0 ? nullptr : &bytes);
        break;
      }
      case 3:
      case 4: {
        // A size of none, one short of what the property says, exactly it,
        // or larger; data and size pointers now and then null.
        UInt32 wanted = 0;
        AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &wanted);
        UInt32 given;
        switch (sizing % 6) {
          case 0: given = 0; break;
          case 1: given = wanted > 0 ? wanted - 1 : 0; break;
          case 2: given = wanted + sizing; break;
          default: given = wanted; break;
        }
        if (given > kRoom) given = kRoom;
        UInt32 bytes = given;
        const bool nullData = sizing % 11 == 0, nullSize = sizing % 13 == 0;
        const OSStatus result = AudioObjectGetPropertyData(object, &address, 0, nullptr, nullSize ? nullptr : &bytes,
                                                           nullData ? nullptr : buffer);
        for (size_t i = given; i < sizeof(buffer); i++) {
          if (buffer[i] != kCanary) {
            outcome.overruns++;
            break;
          }
        }
        if (result == 0 && bytes > given) outcome.sizeLies++;
        if (result == 0) outcome.reads++;
        break;
      }
      case 5:
      case 6: {
        // Sizes of none, a word, two words or anything; the value a listed
        // object, 0 or 1, a scalar in 0..1 or any bytes.
        UInt32 given = sizing % 4 == 0 ? 0 : (sizing % 4 == 1 ? 4 : (sizing % 4 == 2 ? 8 : sizing));
        for (UInt32 i = 0; i < given && i < kRoom; i++) buffer[i] = in.u8();
        const uint8_t value = in.u8();
        uint32_t word = 0;
        switch (value % 5) {
          case 0: word = objects[value / 5 % objects.size()]; break;
          case 1: word = value / 5 % 2; break;
          case 2: {
            const float scalar = static_cast<float>(value / 5) / 50.0f;
            memcpy(&word, &scalar, 4);
            break;
          }
          case 3: word = 480u * 8u; break;  // a buffer size in bytes
          default: memcpy(&word, buffer, 4); break;
        }
        memcpy(buffer, &word, 4);
        // A set to the device list or a default of nonsense must be refused
        // or kept sane; either way the next pass reads the list again.
        if (AudioObjectSetPropertyData(object, &address, 0, nullptr, given, sizing % 9 == 0 ? nullptr : buffer) == 0) {
          outcome.writes++;
        }
        break;
      }
      default: {
        if (sizing % 2 == 0 || listening.empty()) {
          if (AudioObjectAddPropertyListener(object, &address, &CountingListener, notified) == 0) {
            listening.push_back({object, address});
          }
        } else {
          const auto l = listening.back();
          listening.pop_back();
          if (AudioObjectRemovePropertyListener(l.first, &l.second, &CountingListener, notified) != 0) {
            // A listener on a device that went away goes with it.
            AudioObjectPropertyAddress alive = {kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0};
            if (AudioObjectHasProperty(l.first, &alive)) outcome.listenerFailures++;
          }
        }
        break;
      }
    }
  }
  for (const auto& l : listening) {
    if (AudioObjectRemovePropertyListener(l.first, &l.second, &CountingListener, notified) != 0) {
      AudioObjectPropertyAddress alive = {kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0};
      if (AudioObjectHasProperty(l.first, &alive)) outcome.listenerFailures++;
    }
  }
  return outcome;
}

// Seeds 1..|seeds|, each 1500 bytes of a fixed-seed generator, after
// |before| for each; the sum of the outcomes and the seeds that broke a rule.
struct SeededOutcome {
  Outcome total;
  std::vector<uint32_t> failedSeeds;
};
inline SeededOutcome RunSeeds(uint32_t seeds, const std::function<void()>& before, std::atomic<int>* notified) {
  SeededOutcome result;
  for (uint32_t seed = 1; seed <= seeds; seed++) {
    before();
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(1500);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    const Outcome o = Run(bytes.data(), bytes.size(), notified);
    result.total.calls += o.calls;
    result.total.reads += o.reads;
    result.total.writes += o.writes;
    result.total.overruns += o.overruns;
    result.total.sizeLies += o.sizeLies;
    result.total.listenerFailures += o.listenerFailures;
    if (o.overruns || o.sizeLies || o.listenerFailures) result.failedSeeds.push_back(seed);
  }
  return result;
}

}  // namespace property_drive
}  // namespace kolvane
