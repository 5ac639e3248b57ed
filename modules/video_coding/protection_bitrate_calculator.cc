/*
 * Splits an estimated bitrate between video and its protection. SetTargetRates feeds loss,
 * round-trip time and rates to the loss logic, hands the resulting FEC parameters to the callback
 * and subtracts the overhead the callback reports. UpdateWithEncodedData supplies the frame sizes
 * in packets that later weigh key against delta protection. SetProtectionMethod must have chosen a
 * method, or the estimate is returned whole.
 */
#include "modules/video_coding/protection_bitrate_calculator.h"

#include <algorithm>

namespace TavixRTC {

using media_optimization::VCMProtectionMethod;

ProtectionBitrateCalculator::ProtectionBitrateCalculator(Clock* clock)
    : clock_(clock),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      loss_prot_logic_(clock->TimeInMilliseconds()) {}

ProtectionBitrateCalculator::~ProtectionBitrateCalculator() { delete lock_; }

void ProtectionBitrateCalculator::SetEncodingData(uint16_t width, uint16_t height,
                                                  int num_layers, int max_payload_size) {
  CriticalSectionScoped cs(lock_);
  loss_prot_logic_.UpdateFrameSize(width, height);
  loss_prot_logic_.UpdateNumLayers(num_layers);
  max_payload_size_ = max_payload_size;
}

void ProtectionBitrateCalculator::SetProtectionMethod(bool enable_fec, bool enable_nack) {
  CriticalSectionScoped cs(lock_);
  int method = media_optimization::kNone;
  if (enable_fec && enable_nack)
    method = media_optimization::kNackFec;
  else if (enable_fec)
    method = media_optimization::kFec;
  else if (enable_nack)
    method = media_optimization::kNack;
  method_ = method;
  loss_prot_logic_.SetMethod(static_cast<media_optimization::VCMProtectionMethodEnum>(method));
}

int ProtectionBitrateCalculator::CurrentProMethod() {
  CriticalSectionScoped cs(lock_);
  return method_;
}

uint32_t ProtectionBitrateCalculator::SetTargetRates(uint32_t estimated_bitrate_bps,
                                                     int actual_framerate, uint8_t fraction_lost,
                                                     int64_t round_trip_time_ms) {
  FecProtectionParams delta_params;
  FecProtectionParams key_params;
  {
    CriticalSectionScoped cs(lock_);
    const int64_t now = clock_->TimeInMilliseconds();
    loss_prot_logic_.UpdateBitRate(static_cast<float>(estimated_bitrate_bps) / 1000.0f);
    loss_prot_logic_.UpdateRtt(round_trip_time_ms);
    // At least 1 fps, so a stalled source does not pass on a zero or negative frame rate.
    loss_prot_logic_.UpdateFrameRate(static_cast<float>(std::max(1, actual_framerate)));
    // Mode 2 takes the maximum over the recent history, so protection rises at once with a burst
    // of loss and falls only as the burst ages out.
    const uint8_t loss = loss_prot_logic_.FilteredLoss(now, 2, fraction_lost);
    loss_prot_logic_.UpdateFilteredLossPr(loss);
    VCMProtectionMethod* method = loss_prot_logic_.SelectedMethod();
    // Comes after the filter update, so the loss history keeps filling while no method is
    // selected.
    if (method == nullptr) return estimated_bitrate_bps;
    // Must run before the factors are read, which would otherwise be those of the previous call.
    loss_prot_logic_.UpdateMethod();
    key_params.fec_rate = method->RequiredProtectionFactorK();
    delta_params.fec_rate = method->RequiredProtectionFactorD();
    key_params.max_fec_frames = method->MaxFramesFec();
    delta_params.max_fec_frames = method->MaxFramesFec();
    key_params.fec_mask_type = kFecMaskRandom;
    delta_params.fec_mask_type = kFecMaskRandom;
  }
  // The block above has ended, so lock_ is not held while the callback runs. Without a callback
  // the counts stay 0 and nothing is subtracted.
  uint32_t sent_video = 0;
  uint32_t sent_nack = 0;
  uint32_t sent_fec = 0;
  if (callback_ != nullptr)
    callback_->ProtectionRequest(&delta_params, &key_params, &sent_video, &sent_nack, &sent_fec);
  const double protection = static_cast<double>(sent_nack) + sent_fec;
  const double total = protection + sent_video;
  double overhead = total > 0 ? protection / total : 0.0;
  // At least half the estimate is left to video. Sent rates of 800 video, 50 NACK and 150 FEC give
  // 200 / 1000 = 0.2, so an estimate of 1000000 returns 800000.
  overhead = std::min(overhead, 0.5);
  return static_cast<uint32_t>(estimated_bitrate_bps * (1.0 - overhead));
}

void ProtectionBitrateCalculator::UpdateWithEncodedData(size_t encoded_length,
                                                        FrameType frame_type) {
  if (encoded_length == 0) return;
  CriticalSectionScoped cs(lock_);
  const int64_t now = clock_->TimeInMilliseconds();
  const bool key = frame_type == kVideoFrameKey;
  if (max_payload_size_ != 0) {
    // A fraction is kept: 2190 bytes at a payload size of 1460 count as 1.5 packets.
    const float packets = static_cast<float>(encoded_length) / max_payload_size_;
    if (key) {
      loss_prot_logic_.UpdatePacketsPerFrameKey(packets, now);
      loss_prot_logic_.UpdateKeyFrameSize(static_cast<float>(encoded_length));
    } else {
      loss_prot_logic_.UpdatePacketsPerFrame(packets, now);
    }
  } else if (key) {
    loss_prot_logic_.UpdateKeyFrameSize(static_cast<float>(encoded_length));
  }
}

int ProtectionBitrateCalculator::RegisterProtectionCallback(VCMProtectionCallback* callback) {
  CriticalSectionScoped cs(lock_);
  callback_ = callback;
  return 0;
}

}  // namespace TavixRTC
