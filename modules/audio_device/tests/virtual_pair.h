// The platform device tests' default virtual pair: a 48 kHz stereo microphone
// hearing a sine and a 48 kHz stereo speaker, both made the defaults.
#pragma once

#include "modules/audio_device/include/audio_device.h"
#include "platform/coreaudio/virtual_devices.h"

namespace kolvane {
namespace test {

struct VirtualPair {
  AudioDeviceID mic = 0, speaker = 0;
};

// |bufferFramesMax| caps the hardware buffers both devices grant.
inline VirtualPair AddDefaultVirtualPair(UInt32 bufferFramesMax = 4096) {
  using namespace platform::coreaudio;
  VirtualPair pair;
  VirtualDeviceDescription mic;
  mic.name = "Line In";
  mic.inputChannels = 2;
  mic.outputChannels = 0;
  mic.sampleRate = 48000;
  mic.bufferFramesMax = bufferFramesMax;
  pair.mic = AddVirtualDevice(mic);
  InputSource sine;
  sine.kind = InputSource::kSine;
  sine.amplitude = 0.5;
  SetVirtualDeviceInput(pair.mic, sine);
  VirtualDeviceDescription speaker;
  speaker.name = "Line Out";
  speaker.outputChannels = 2;
  speaker.sampleRate = 48000;
  speaker.bufferFramesMax = bufferFramesMax;
  pair.speaker = AddVirtualDevice(speaker);
  SetDefaultVirtualDevice(true, pair.mic);
  SetDefaultVirtualDevice(false, pair.speaker);
  return pair;
}

// Selects the first device each way, then initializes and starts recording
// and playout; false at the first step refused.
inline bool StartBothDirections(TavixRTC::AudioDeviceModule* adm) {
  return adm->SetPlayoutDevice(uint16_t{0}) == 0 && adm->SetRecordingDevice(uint16_t{0}) == 0 &&
         adm->InitPlayout() == 0 && adm->InitRecording() == 0 && adm->StartRecording() == 0 &&
         adm->StartPlayout() == 0;
}

}  // namespace test
}  // namespace kolvane
