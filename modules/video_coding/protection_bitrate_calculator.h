// Splits the available bitrate between the encoder and loss protection: picks
// the protection levels for key and delta frames, asks the packetiser for them
// and returns what is left for the encoder.
#pragma once

#include <cstdint>

#include "modules/video_coding/media_opt_util.h"
#include "modules/video_coding/video_coding_defines.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

class ProtectionBitrateCalculator {
 public:
  explicit ProtectionBitrateCalculator(Clock* clock);
  ~ProtectionBitrateCalculator();

  void SetEncodingData(uint16_t width, uint16_t height, int num_layers, int max_payload_size);
  void SetProtectionMethod(bool enable_fec, bool enable_nack);
  int CurrentProMethod();
  // The encoder's share of |estimated_bitrate_bps|.
  uint32_t SetTargetRates(uint32_t estimated_bitrate_bps, int actual_framerate,
                          uint8_t fraction_lost, int64_t round_trip_time_ms);
  void UpdateWithEncodedData(size_t encoded_length, FrameType frame_type);
  int RegisterProtectionCallback(VCMProtectionCallback* callback);

 private:
  Clock* clock_;
  VCMProtectionCallback* callback_ = nullptr;
  CriticalSectionWrapper* lock_;
  media_optimization::VCMLossProtectionLogic loss_prot_logic_;
  int max_payload_size_ = 1460;
  int method_ = media_optimization::kNone;
};

}  // namespace TavixRTC
