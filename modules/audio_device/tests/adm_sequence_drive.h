// One run of module calls and device events taken from arbitrary bytes: the
// dummy-layer module, the device buffer with any formats and block sizes, the
// ring buffer, the virtual devices coming, going, failing and changing, the
// mixer on them, and raw property calls with any selector, scope, size or
// null. Shared by the libFuzzer target and the seeded test. Checks (abort on
// failure) that no block handed over exceeds the buffer and that nothing
// writes past what a caller gave.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/mac/audio_mixer_manager_mac.h"
#include "modules/audio_device/mac/ring_buffer.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"

namespace kolvane {
namespace adm_drive {

// Calls abort directly instead of using assert, so the checks also run in builds that define
// NDEBUG.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Plays the far side of the device buffer's callbacks. BufferCall steers its answers through the
// public fields, which keep their values until a later step changes them.
class CheckingTransport : public TavixRTC::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, const uint32_t nSamples,
                                  const uint8_t nBytesPerSample, const uint8_t nChannels,
                                  const uint32_t, const uint32_t, const int32_t, const uint32_t,
                                  const bool, uint32_t& newMicLevel) override {
    // The block must be what it claims: inside the buffer, one sample per channel.
    Check(nBytesPerSample == 2u * nChannels);
    // Widened to 64 bits before multiplying, so a huge sample count cannot wrap round to a small
    // product and pass.
    Check(static_cast<uint64_t>(nSamples) * nBytesPerSample <= TavixRTC::kMaxBufferSizeBytes);
    // The volatile sink keeps the compiler from dropping the loop, so each claimed sample is
    // really read and a memory checker can notice a block shorter than stated.
    volatile int16_t sink = 0;
    const int16_t* s = static_cast<const int16_t*>(samples);
    for (uint32_t i = 0; i < nSamples * nChannels; i++) sink = static_cast<int16_t>(sink + s[i]);
    newMicLevel = micLevel;
    return result;
  }
  int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample,
                           const uint8_t nChannels, const uint32_t, void* samples,
                           uint32_t& nSamplesOut) override {
    Check(nBytesPerSample == 2u * nChannels);
    Check(static_cast<uint64_t>(nSamples) * nBytesPerSample <= TavixRTC::kMaxBufferSizeBytes);
    // Imitates a source that runs short: 480 samples with shortBy 100 supply 380. When shortBy
    // reaches nSamples the answer is 0, which also keeps the unsigned subtraction from wrapping.
    const uint32_t frames = shortBy < nSamples ? nSamples - shortBy : 0;
    // Fills just the frames reported back; the rest of the block is left as the device buffer
    // passed it.
    memset(samples, 0x11, static_cast<size_t>(frames) * nBytesPerSample);
    nSamplesOut = frames;
    return result;
  }
  int32_t LoopbackDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t,
                                  const uint32_t) override {
    return 0;
  }
  int32_t result = 0;
  uint32_t shortBy = 0;
  uint32_t micLevel = 0;
};

// Owns all the objects one run works on. They live across steps, so a step meets whatever state
// the earlier ones left, such as a removed device that the mixer still has open.
class Drive {
 public:
  Drive() {
    // The virtual devices are reached through free functions and not through this object, so they
    // are reset here and again in the destructor to keep one run from influencing the next.
    platform::coreaudio::ResetVirtualDevices();
    adm_ = TavixRTC::CreateAudioDeviceModule(config_, 1, TavixRTC::AudioDeviceModule::kDummyAudio);
    Check(adm_ != nullptr);
    adm_->AddRef();
    // 64 elements of 4 bytes fill ringStorage_ exactly, and 64 is a power of two as the ring
    // demands. A new size has to change here, in ringStorage_ and in the limits RingCall checks.
    PaUtil_InitializeRingBuffer(&ring_, 4, 64, ringStorage_);
  }
  ~Drive() {
    // Done in the destructor body, while config_ and transport_, both handed to the module during
    // the run, still exist; members are destroyed only after the body ends.
    adm_->Release();
    platform::coreaudio::ResetVirtualDevices();
  }

  void Run(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    // The cap of 200 steps bounds the time a long input can take; a short one ends the run when
    // its bytes are used up.
    for (int step = 0; step < 200 && !in.empty(); step++) {
      switch (in.ReadRange(0, 5)) {
        case 0: ModuleCall(in); break;
        case 1: BufferCall(in); break;
        case 2: RingCall(in); break;
        case 3: DeviceEvent(in); break;
        case 4: MixerCall(in); break;
        default: PropertyCall(in); break;
      }
    }
  }

 private:
  // Results are ignored because the calls come in any order and a refusal is an acceptable answer;
  // the run only requires that the module survives them.
  void ModuleCall(fuzz::FuzzInput& in) {
    bool b = false;
    uint32_t v = 0;
    uint16_t s = 0;
    char name[128], guid[128];
    switch (in.ReadRange(0, 17)) {
      case 0: adm_->Init(); break;
      case 1: adm_->Terminate(); break;
      case 2: adm_->InitPlayout(); break;
      case 3: adm_->InitRecording(); break;
      // Start and stop share one step, so playout is not deliberately left running while other
      // steps follow.
      case 4: adm_->StartPlayout(); adm_->StopPlayout(); break;
      case 5: adm_->StartRecording(); adm_->StopRecording(); break;
      case 6: adm_->RegisterAudioCallback(in.ReadBool() ? &transport_ : nullptr); break;
      case 7: adm_->PlayoutDeviceName(static_cast<uint16_t>(in.Read<uint16_t>()), in.ReadBool() ? name : nullptr, in.ReadBool() ? guid : nullptr); break;
      case 8: adm_->SetPlayoutBuffer(static_cast<TavixRTC::AudioDeviceModule::BufferType>(in.ReadRange(0, 2)), in.Read<uint16_t>()); break;
      case 9: adm_->SetSpeakerVolume(in.Read<uint32_t>()); adm_->SpeakerVolume(&v); break;
      case 10: adm_->SpeakerIsAvailable(&b); adm_->MicrophoneIsAvailable(&b); break;
      case 11: adm_->SetStereoPlayout(in.ReadBool()); adm_->SetStereoRecording(in.ReadBool()); break;
      case 12: adm_->SetRecordingChannel(static_cast<TavixRTC::AudioDeviceModule::ChannelType>(in.ReadRange(0, 2))); break;
      case 13: adm_->Process(); adm_->TimeUntilNextProcess(); break;
      case 14: adm_->PlayoutDelay(&s); adm_->RecordingDelay(&s); adm_->CPULoad(&s); break;
      case 15: adm_->RecordingSampleRate(&v); adm_->PlayoutSampleRate(&v); break;
      case 16: adm_->CurrentPlayoutDevice(in.ReadBool() ? name : nullptr); break;
      default: adm_->MicrophoneVolumeStepSize(&s); adm_->MinSpeakerVolume(&v); break;
    }
  }

  void BufferCall(fuzz::FuzzInput& in) {
    // Nine entries, matching the index range 0 to 8 used below. The 0 rate is there to try a
    // format without a usable rate.
    static const uint32_t kRates[] = {0, 8000, 16000, 32000, 44100, 48000, 96000, 192000, 384000};
    switch (in.ReadRange(0, 7)) {
      case 0: buffer_.SetRecordingSampleRate(kRates[in.ReadRange(0, 8)]); break;
      case 1: buffer_.SetPlayoutSampleRate(kRates[in.ReadRange(0, 8)]); break;
      // 0 to 3 reaches past mono and stereo on both sides.
      case 2: buffer_.SetRecordingChannels(static_cast<uint8_t>(in.ReadRange(0, 3))); break;
      case 3: buffer_.SetPlayoutChannels(static_cast<uint8_t>(in.ReadRange(0, 3))); break;
      case 4: buffer_.SetRecordingChannel(static_cast<TavixRTC::AudioDeviceModule::ChannelType>(in.ReadRange(0, 2))); break;
      case 5: {
        // The source holds exactly the frames the call names at the device's
        // own channel count: the buffer must read no further.
        uint32_t frames = in.ReadRange(0, 2000);
        uint32_t channels = buffer_.RecordingChannels();
        // A channel count of 0 is sized as 1, and the spare sample keeps data() pointing at real
        // storage when frames is 0. For 480 stereo frames this allocates 961 samples.
        std::vector<int16_t> samples(static_cast<size_t>(frames) * (channels ? channels : 1) + 1);
        buffer_.SetRecordedBuffer(samples.data(), frames);
        buffer_.DeliverRecordedData();
        break;
      }
      case 6: {
        // Takes effect in later playout requests: up to 500 missing samples against requests of up
        // to 2000 gives full, short and empty answers.
        transport_.shortBy = in.ReadRange(0, 500);
        transport_.result = in.ReadBool() ? -1 : 0;
        buffer_.RegisterAudioCallback(in.ReadBool() ? &transport_ : nullptr);
        break;
      }
      default: {
        // The request's result is not looked at, so the fetch below also runs after a request that
        // was refused or had no callback.
        buffer_.RequestPlayoutData(in.ReadRange(0, 2000));
        // The 16 bytes past the largest block are a guard: the loop below aborts if the fetch
        // changed one of them.
        std::vector<uint8_t> dest(TavixRTC::kMaxBufferSizeBytes + 16, 0xCD);
        buffer_.GetPlayoutData(dest.data());
        for (size_t i = TavixRTC::kMaxBufferSizeBytes; i < dest.size(); i++) Check(dest[i] == 0xCD);
        break;
      }
    }
  }

  void RingCall(fuzz::FuzzInput& in) {
    int32_t block[80];
    // Gives -8 to 72, so negative counts and counts above the 64 elements both occur, while the
    // 80-entry block still holds the largest copy.
    const int32_t count = static_cast<int32_t>(in.ReadRange(0, 80)) - 8;
    void *d1, *d2;
    int32_t s1, s2;
    switch (in.ReadRange(0, 5)) {
      // The copying calls get negative counts raised to 0; the advance and region calls take them
      // as they are, to exercise the refusal and the clamping.
      case 0: PaUtil_WriteRingBuffer(&ring_, block, count < 0 ? 0 : count); break;
      case 1: PaUtil_ReadRingBuffer(&ring_, block, count < 0 ? 0 : count); break;
      case 2: PaUtil_AdvanceRingBufferWriteIndex(&ring_, count); break;
      case 3: PaUtil_AdvanceRingBufferReadIndex(&ring_, count); break;
      case 4: {
        int32_t n = PaUtil_GetRingBufferWriteRegions(&ring_, count, &d1, &s1, &d2, &s2);
        // The two regions must add up to the returned total, and no request may be granted more
        // than the ring holds.
        Check(n == s1 + s2 && n <= 64 && s1 >= 0 && s2 >= 0);
        break;
      }
      default: {
        int32_t n = PaUtil_GetRingBufferReadRegions(&ring_, count, &d1, &s1, &d2, &s2);
        Check(n == s1 + s2 && n <= 64 && s1 >= 0 && s2 >= 0);
        break;
      }
    }
    // Checked after each kind of call: a refused or accepted advance must leave the fill level
    // between 0 and 64.
    const int32_t avail = PaUtil_GetRingBufferReadAvailable(&ring_);
    Check(avail >= 0 && avail <= 64);
  }

  AudioDeviceID PickDevice(fuzz::FuzzInput& in) {
    // Now and then a raw byte serves as the id, to reach devices that may not exist. Testing for
    // an empty list first also keeps size() - 1 below from wrapping.
    if (devices_.empty() || in.ReadRange(0, 7) == 0) return in.Read<uint8_t>();
    return devices_[in.ReadRange(0, static_cast<uint32_t>(devices_.size() - 1))];
  }

  void DeviceEvent(fuzz::FuzzInput& in) {
    using namespace platform::coreaudio;
    switch (in.ReadRange(0, 5)) {
      case 0: {
        VirtualDeviceDescription d;
        d.inputChannels = in.ReadRange(0, 70);
        d.outputChannels = in.ReadRange(0, 70);
        d.sampleRate = in.ReadRange(0, 200000);
        d.volume = static_cast<ControlPlacement>(in.ReadRange(0, 2));
        d.mute = static_cast<ControlPlacement>(in.ReadRange(0, 2));
        // In hog mode -1 means that no process holds the device; 1 marks it as held by process 1.
        d.hogOwner = in.ReadBool() ? -1 : 1;
        d.volumeSettable = in.ReadBool();
        AudioDeviceID id = AddVirtualDevice(d);
        // An id of 0 is treated as no device added and is not remembered.
        if (id != 0) devices_.push_back(id);
        break;
      }
      // The id stays in devices_, so later steps keep addressing a device that is gone.
      case 1: RemoveVirtualDevice(PickDevice(in)); break;
      case 2: FailVirtualDevice(PickDevice(in)); break;
      case 3: SetVirtualDeviceFormat(PickDevice(in), in.ReadBool(), in.ReadRange(0, 200000), in.ReadRange(0, 70)); break;
      case 4: SetDefaultVirtualDevice(in.ReadBool(), PickDevice(in)); break;
      default: SetVirtualDeviceDataSource(PickDevice(in), in.Read<uint32_t>()); break;
    }
  }

  // Any order is allowed: volume, mute and close calls also come before an open, or after the open
  // device was removed or failed.
  void MixerCall(fuzz::FuzzInput& in) {
    uint32_t v = 0;
    bool b = false;
    switch (in.ReadRange(0, 9)) {
      case 0: mixer_.OpenSpeaker(PickDevice(in)); break;
      case 1: mixer_.OpenMicrophone(PickDevice(in)); break;
      // Runs up to 300 to go beyond the top of the 0..255 scale.
      case 2: mixer_.SetSpeakerVolume(in.ReadRange(0, 300)); break;
      case 3: mixer_.SetMicrophoneVolume(in.ReadRange(0, 300)); break;
      // v starts at 0, so the limit also holds when neither read stores a value.
      case 4: mixer_.SpeakerVolume(v); mixer_.MicrophoneVolume(v); Check(v <= 255); break;
      case 5: mixer_.SetSpeakerMute(in.ReadBool()); mixer_.SetMicrophoneMute(in.ReadBool()); break;
      case 6: mixer_.SpeakerMute(b); mixer_.MicrophoneMute(b); break;
      case 7: mixer_.SpeakerVolumeIsAvailable(b); mixer_.MicrophoneMuteIsAvailable(b); break;
      case 8: mixer_.StereoPlayoutIsAvailable(b); mixer_.StereoRecordingIsAvailable(b); break;
      default: mixer_.CloseSpeaker(); mixer_.CloseMicrophone(); break;
    }
  }

  void PropertyCall(fuzz::FuzzInput& in) {
    // 19 entries, drawn with the range 0 to 18 below; an added selector is reached only if that
    // bound grows too.
    static const UInt32 kSelectors[] = {
        kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
        kAudioHardwarePropertyDefaultOutputDevice, kAudioHardwarePropertyRunLoop,
        kAudioDevicePropertyDeviceName, kAudioDevicePropertyDeviceManufacturer,
        kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyStreamFormat,
        kAudioDevicePropertyBufferSizeRange, kAudioDevicePropertyBufferSize,
        kAudioDevicePropertyLatency, kAudioDevicePropertyStreams, kAudioDevicePropertyDeviceIsAlive,
        kAudioDevicePropertyDataSource, kAudioDevicePropertyTransportType,
        kAudioDevicePropertyHogMode, kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyMute,
        kAudioDeviceProcessorOverload};
    static const UInt32 kScopes[] = {kAudioObjectPropertyScopeGlobal, kAudioDevicePropertyScopeInput,
                                     kAudioDevicePropertyScopeOutput};
    // Braced initialization draws selector, scope and element in this order. Elements go up to 70,
    // the same ceiling as the channel counts in DeviceEvent, so present and absent channels are
    // both addressed.
    AudioObjectPropertyAddress a = {kSelectors[in.ReadRange(0, 18)], kScopes[in.ReadRange(0, 2)],
                                    in.ReadRange(0, 70)};
    AudioObjectID object = in.ReadBool() ? kAudioObjectSystemObject : PickDevice(in);
    object += in.ReadRange(0, 2);  // sometimes a stream
    UInt32 size = in.ReadRange(0, 600);
    // The call is told only about size bytes; the 16 behind them, still 0xEE, reveal a write
    // beyond that.
    std::vector<uint8_t> data(size + 16, 0xEE);
    const bool null = in.ReadRange(0, 9) == 0;
    switch (in.ReadRange(0, 3)) {
      case 0: {
        UInt32 io = size;
        AudioObjectGetPropertyData(object, &a, 0, nullptr, &io, null ? nullptr : data.data());
        // The reported size may not exceed the room offered, except with a null destination, where
        // only surviving the call matters.
        Check(io <= size || null);
        for (UInt32 i = size; i < data.size(); i++) Check(data[i] == 0xEE);
        break;
      }
      // The value written is always a run of 0xEE bytes; selector, object and length vary, not the
      // content.
      case 1: AudioObjectSetPropertyData(object, &a, 0, nullptr, size, null ? nullptr : data.data()); break;
      case 2: {
        UInt32 out = 0;
        AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, null ? nullptr : &out);
        break;
      }
      default: {
        Boolean settable = 0;
        AudioObjectIsPropertySettable(object, &a, null ? nullptr : &settable);
        AudioObjectHasProperty(object, &a);
        break;
      }
    }
  }

  TavixRTC::Config config_;
  TavixRTC::AudioDeviceModule* adm_ = nullptr;
  TavixRTC::AudioDeviceBuffer buffer_;
  CheckingTransport transport_;
  // Keeps a pointer into ringStorage_ of the same object, so a Drive must not be copied or moved;
  // the mixer's deleted copy constructor already prevents it.
  PaUtilRingBuffer ring_;
  int32_t ringStorage_[64];
  TavixRTC::AudioMixerManagerMac mixer_{1};
  // Each id handed out during the run, including those of devices since removed.
  std::vector<AudioDeviceID> devices_;
};

}  // namespace adm_drive
}  // namespace kolvane
