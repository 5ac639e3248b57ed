// The send coding module's packetisation and VAD callbacks for the engine:
// each frame goes to the send path with the header bytes read from the
// near-end processing.
#pragma once

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "voice_engine/audio_send_path.h"

namespace TavixRTC {

class AudioProcessing;

class EngineSendCallback : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  EngineSendCallback(AudioSendPath* path, AudioProcessing* near_end) : path_(path), near_end_(near_end) {}

  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                   uint16_t payload_size, const RTPFragmentationHeader* fragmentation) override;
  int32_t InFrameType(int16_t frame_type) override { return path_->InFrameType(frame_type); }

 private:
  AudioSendPath* const path_;
  AudioProcessing* const near_end_;
};

}  // namespace TavixRTC
