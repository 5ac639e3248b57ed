// The voice engine's codec view: the codec list, the send codec, VAD, DTX and
// redundant coding over the engine's send coding module. Virtual operations
// are in the order the media engine layer calls them by; do not reorder them.
#pragma once

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "voice_engine/include/audio_engine.h"

namespace TavixRTC {

// 0 least to 3 most aggressive, one to one with the coding module's modes.
enum VadModes { kVadConventional = 0, kVadAggressiveLow = 1, kVadAggressiveMid = 2, kVadAggressiveHigh = 3 };

class ChECodec {
 public:
  static ChECodec* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(const CodecInst& codec) = 0;
  virtual int GetSendCodec(CodecInst& codec) = 0;
  virtual int GetRecCodec(CodecInst& codec) = 0;
  virtual int SetVADStatus(bool enable, VadModes mode = kVadConventional, bool disableDTX = false) = 0;
  virtual int GetVADStatus(bool& enabled, VadModes& mode, bool& disabledDTX) = 0;
  virtual int SetDtxMode(int mode) = 0;
  virtual int SetREDStatus(bool enable) = 0;
  // 1 while redundant coding is on, else 0.
  virtual int GetREDStatus(bool& enabled) = 0;
  virtual void StartAudioFileRecord() = 0;
  virtual void StopAudioFileRecord() = 0;

 protected:
  virtual ~ChECodec() {}
};

}  // namespace TavixRTC
