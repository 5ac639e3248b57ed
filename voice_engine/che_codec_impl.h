// The codec view: a thin validating layer over the engine's send coding
// module and the static codec database.
#pragma once

#include "voice_engine/include/che_codec.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class ChECodecImpl : public ChECodec {
 public:
  int NumOfCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(const CodecInst& codec) override;
  int GetSendCodec(CodecInst& codec) override;
  int GetRecCodec(CodecInst& codec) override;
  int SetVADStatus(bool enable, VadModes mode = kVadConventional, bool disableDTX = false) override;
  int GetVADStatus(bool& enabled, VadModes& mode, bool& disabledDTX) override;
  int SetDtxMode(int mode) override;
  int SetREDStatus(bool enable) override;
  int GetREDStatus(bool& enabled) override;
  void StartAudioFileRecord() override;
  void StopAudioFileRecord() override;

  // SILK at 24 and 12 kHz counts its packet sizes at another rate inside the
  // coding module; every other codec is the same on both sides.
  static void ExternalToACMCodecRepresentation(CodecInst& to, const CodecInst& from);
  static void ACMToExternalCodecRepresentation(CodecInst& to, const CodecInst& from);

 protected:
  explicit ChECodecImpl(SharedData* shared);
  ~ChECodecImpl() override;

 private:
  bool CheckInitialized(const char* name);

  SharedData* const shared_;
};

}  // namespace TavixRTC
