// The voice engine's volume view: speaker and microphone volume on a 0..255
// scale, the system mutes, speech levels and the per-channel output scaling
// and pan. Virtual operations are in the order the media engine layer calls
// them by; do not reorder them.
#pragma once

#include "voice_engine/include/audio_engine.h"

namespace TavixRTC {

class ChEVolumeControl {
 public:
  static ChEVolumeControl* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int GetSpeakerVolume(unsigned int& volume) = 0;
  virtual int SetSystemOutputMute(bool enable) = 0;
  virtual int GetSystemOutputMute(bool& enabled) = 0;
  virtual int SetMicVolume(unsigned int volume) = 0;
  virtual int GetMicVolume(unsigned int& volume) = 0;
  virtual int SetInputMute(bool enable) = 0;
  virtual int GetInputMute(bool& enabled) = 0;
  virtual int SetSystemInputMute(bool enable) = 0;
  virtual int GetSystemInputMute(bool& enabled) = 0;
  virtual int GetSpeechInputLevel(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevel(unsigned int& level) = 0;
  virtual int GetSpeechInputLevelFullRange(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevelFullRange(unsigned int& level) = 0;
  virtual int SetChannelOutputVolumeScaling(float scaling) = 0;
  virtual int GetChannelOutputVolumeScaling(float& scaling) = 0;
  virtual int SetOutputVolumePan(float left, float right) = 0;
  virtual int GetOutputVolumePan(float& left, float& right) = 0;

 protected:
  virtual ~ChEVolumeControl() {}
};

}  // namespace TavixRTC
