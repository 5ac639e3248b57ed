// The volume view: the device module's volumes scaled between the view's
// 0..255 and the device's own 0..maximum, the system mutes, and the
// per-channel operations that have no channel here and only check their
// arguments.
#pragma once

#include <cstdint>

#include "voice_engine/include/che_volume_control.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class ChEVolumeControlImpl : public ChEVolumeControl {
 public:
  int SetSpeakerVolume(unsigned int volume) override;
  int GetSpeakerVolume(unsigned int& volume) override;
  int SetSystemOutputMute(bool enable) override;
  int GetSystemOutputMute(bool& enabled) override;
  int SetMicVolume(unsigned int volume) override;
  int GetMicVolume(unsigned int& volume) override;
  int SetInputMute(bool enable) override;
  int GetInputMute(bool& enabled) override;
  int SetSystemInputMute(bool enable) override;
  int GetSystemInputMute(bool& enabled) override;
  int GetSpeechInputLevel(unsigned int& level) override;
  int GetSpeechOutputLevel(unsigned int& level) override;
  int GetSpeechInputLevelFullRange(unsigned int& level) override;
  int GetSpeechOutputLevelFullRange(unsigned int& level) override;
  int SetChannelOutputVolumeScaling(float scaling) override;
  int GetChannelOutputVolumeScaling(float& scaling) override;
  int SetOutputVolumePan(float left, float right) override;
  int GetOutputVolumePan(float& left, float& right) override;

  // The nearest device volume for a 0..255 volume, and back; products in 64
  // bits, so a device maximum near 2^32 does not wrap. |max| above 0.
  static uint32_t ToDeviceVolume(uint32_t volume, uint32_t max);
  static uint32_t FromDeviceVolume(uint32_t device_volume, uint32_t max);

 protected:
  explicit ChEVolumeControlImpl(SharedData* shared);
  ~ChEVolumeControlImpl() override;

 private:
  bool CheckInitialized(const char* name);
  int Fail(int error, const char* message);

  SharedData* const shared_;
};

}  // namespace TavixRTC
