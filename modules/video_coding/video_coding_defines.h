// Result codes and the send-side callback interfaces of the video coding module.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

constexpr int32_t VCM_OK = 0;
constexpr int32_t VCM_GENERAL_ERROR = -1;
constexpr int32_t VCM_PARAMETER_ERROR = -4;
constexpr int32_t VCM_CODEC_ERROR = -6;
constexpr int32_t VCM_UNINITIALIZED = -7;
constexpr int32_t VCM_NOT_IMPLEMENTED = -20;
// An encoder's "nothing to send for this frame": neither traced nor reported.
constexpr int32_t VCM_ENCODER_SKIP = -622;

enum VCMVideoProtection {
  kProtectionNack = 0,
  kProtectionNackSender = 1,
  kProtectionNackReceiver = 2,
  kProtectionDualDecoder = 3,
  kProtectionFEC = 4,
  kProtectionNackFEC = 5,
  kProtectionKeyOnLoss = 6,
  kProtectionKeyOnKeyLoss = 7,
  kProtectionPeriodicKeyFrames = 8,
};

// Motion and spatial measures of a frame.
struct VideoContentMetrics {
  float motion_magnitude = 0;
  float spatial_pred_err = 0;
  float spatial_pred_err_h = 0;
  float spatial_pred_err_v = 0;
  void Reset() { *this = VideoContentMetrics(); }
};

class VCMPacketizationCallback {
 public:
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           int64_t capture_time_ms, const uint8_t* payload_data,
                           uint32_t payload_size, const RTPFragmentationHeader& fragmentation,
                           const RTPVideoHeader* rtp_video_header, unsigned int extra,
                           int stream_index) = 0;
  virtual int32_t onEncodeVideoSEI(char** data, int* length) = 0;
  virtual ~VCMPacketizationCallback() {}
};

class VCMSendStatisticsCallback {
 public:
  virtual int32_t SendStatistics(uint32_t bit_rate, uint32_t frame_rate, double* value) = 0;
  virtual ~VCMSendStatisticsCallback() {}
};

class VCMQMSettingsCallback {
 public:
  virtual int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) = 0;
  virtual ~VCMQMSettingsCallback() {}
};

class VCMProtectionCallback {
 public:
  virtual int ProtectionRequest(const FecProtectionParams* delta_params,
                                const FecProtectionParams* key_params,
                                uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                uint32_t* sent_fec_rate_bps) = 0;
  virtual ~VCMProtectionCallback() {}
};

// Supplied by the host: the operations are known by their order only.
class VCMVideoFileCallback {
 public:
  virtual ~VCMVideoFileCallback() {}
  virtual void OnReceivedFrame(const uint8_t* data, uint32_t length) = 0;
  virtual void OnEncodedFrame(uint32_t timestamp, uint8_t payload_type, const uint8_t* data,
                              uint32_t length) = 0;
  virtual void OnSeiText(const char* text, int length) = 0;
  virtual void OnReserved() = 0;
  virtual void OnReceiveStarted() = 0;
};

}  // namespace TavixRTC
