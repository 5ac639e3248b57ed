// Loss protection: the filtered loss, round-trip time and frame statistics,
// and the methods (NACK, FEC, NACK with FEC) that turn them into protection
// factors for key and delta frames.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/exp_filter.h"

namespace TavixRTC {
namespace media_optimization {

enum VCMProtectionMethodEnum { kNack = 0, kFec = 1, kNackFec = 2, kNone = 3 };

// Base-layer share of the bitrate for 1 to 4 temporal layers (cumulative).
extern const float kVp8LayerRateAlloction[4][4];

// Snapshot of the inputs, refilled by VCMLossProtectionLogic::UpdateMethod before each call of a
// method, so values written here from elsewhere do not last.
struct VCMProtectionParameters {
  int64_t rtt = 0;
  // Loss as a fraction from 0 to 1; ProtectionFactor scales it back to 0-255 to pick the table
  // column.
  float lossPr = 0;
  float bitRate = 0;  // kbit/s
  float packetsPerFrame = 0;
  float packetsPerFrameKey = 0;
  float frameRate = 0;
  float keyFrameSize = 0;
  uint8_t fecRateDelta = 0;
  uint8_t fecRateKey = 0;
  // A zero width or height makes ProtectionFactor set both factors to 0.
  uint16_t codecWidth = 0;
  uint16_t codecHeight = 0;
  int numLayers = 1;
};

// Common interface of the protection methods. UpdateParameters computes the results and stores
// them in the protected fields; the Required getters just return what the last update left, which
// is 0 before the first one.
class VCMProtectionMethod {
 public:
  VCMProtectionMethod() {}
  virtual ~VCMProtectionMethod() {}
  virtual bool UpdateParameters(const VCMProtectionParameters* parameters) = 0;
  virtual uint8_t RequiredPacketLossER() { return effective_packet_loss_; }
  virtual uint8_t RequiredProtectionFactorK() { return protection_factor_k_; }
  virtual uint8_t RequiredProtectionFactorD() { return protection_factor_d_; }
  virtual bool RequiredUepProtectionK() { return false; }
  virtual bool RequiredUepProtectionD() { return false; }
  virtual int MaxFramesFec() const { return 1; }
  VCMProtectionMethodEnum Type() const { return type_; }

 protected:
  uint8_t effective_packet_loss_ = 0;
  uint8_t protection_factor_k_ = 0;
  uint8_t protection_factor_d_ = 0;
  // Factor from delta to key protection, applied before the cap of 128: a delta factor of 40 asks
  // for at least 80 on key frames.
  float scale_prot_key_ = 2.0f;
  int max_payload_size_ = 1460;
  // Set in the constructor body of each subclass. The body of a derived class runs after that of
  // its base, so VCMNackFecMethod ends up with kNackFec although VCMFecMethod has written kFec.
  VCMProtectionMethodEnum type_ = kNone;
};

class VCMNackMethod : public VCMProtectionMethod {
 public:
  VCMNackMethod() { type_ = kNack; }
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
};

class VCMFecMethod : public VCMProtectionMethod {
 public:
  VCMFecMethod() { type_ = kFec; }
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  // Sets both factors (share of all packets, 0-255) from the parameters.
  bool ProtectionFactor(const VCMProtectionParameters* parameters);
  // Share of all packets -> FEC packets per source packet.
  static uint8_t ConvertFecRate(uint8_t factor);
};

// Reuses the FEC computation, then removes delta protection at short round trips and all
// protection at low bitrates.
class VCMNackFecMethod : public VCMFecMethod {
 public:
  VCMNackFecMethod(int64_t low_rtt_nack_threshold_ms, int64_t high_rtt_nack_threshold_ms);
  bool UpdateParameters(const VCMProtectionParameters* parameters) override;
  int MaxFramesFec() const override { return max_frames_fec_; }

 private:
  int ComputeMaxFramesFec(const VCMProtectionParameters* parameters);
  bool BitRateTooLowForFec(const VCMProtectionParameters* parameters);

  // In milliseconds; delta frames get FEC from this round-trip time on. SetMethod passes 20, so 19
  // ms gives none.
  int64_t low_rtt_nack_threshold_ms_;
  // Kept as given; the protection rules here read only the low threshold.
  [[maybe_unused]] int64_t high_rtt_nack_threshold_ms_;
  int max_frames_fec_ = 1;
};

// Owns the selected method and the inputs for it. The Update setters only store values; nothing is
// recomputed until UpdateMethod or a SetMethod that changes the type.
class VCMLossProtectionLogic {
 public:
  explicit VCMLossProtectionLogic(int64_t now_ms);
  ~VCMLossProtectionLogic();

  void SetMethod(VCMProtectionMethodEnum method);
  // Returns false when no method is selected.
  bool UpdateMethod();
  void UpdateRtt(int64_t rtt) { rtt_ = rtt; }
  void UpdateBitRate(float bitrate) { bitrate_ = bitrate; }
  void UpdateFrameRate(float frame_rate) { frame_rate_ = frame_rate; }
  // Takes loss on the 0-255 scale, as FilteredLoss returns it: 51 is stored as 0.2.
  void UpdateFilteredLossPr(uint8_t loss) { loss_pr_ = loss / 255.0f; }
  // Mode 0 the loss itself, 1 the filtered loss, 2 the maximum of the last 10 s.
  uint8_t FilteredLoss(int64_t now_ms, int filter_mode, uint8_t loss);
  void UpdatePacketsPerFrame(float packets, int64_t now_ms);
  void UpdatePacketsPerFrameKey(float packets, int64_t now_ms);
  void UpdateKeyFrameSize(float key_frame_size) { key_frame_size_ = key_frame_size; }
  void UpdateFrameSize(uint16_t width, uint16_t height) {
    codec_width_ = width;
    codec_height_ = height;
  }
  // Layer counts index a table from layers - 1, so 0 becomes 1 here; counts above 4 are clamped
  // where the table is read.
  void UpdateNumLayers(int num_layers) { num_layers_ = num_layers == 0 ? 1 : num_layers; }
  // Still owned by this object: the pointer is null without a method and dangles after Release,
  // Reset or a change of type.
  VCMProtectionMethod* SelectedMethod() const { return method_.get(); }
  VCMProtectionMethodEnum SelectedType() const;
  void Reset(int64_t now_ms);
  void Release() { method_.reset(); }

 private:
  static constexpr int kLossHistorySize = 10;
  static constexpr int64_t kLossHistoryIntervalMs = 1000;
  // Ten entries at least a second apart are enough to span this window.
  static constexpr int64_t kLossMaxWindowMs = 10000;
  // A time of -1 marks an unused entry.
  struct LossSample {
    uint8_t loss = 0;
    int64_t time_ms = -1;
  };
  void UpdateMaxLossHistory(uint8_t loss, int64_t now_ms);
  uint8_t MaxFilteredLossPr(int64_t now_ms) const;

  std::unique_ptr<VCMProtectionMethod> method_;
  VCMProtectionParameters current_parameters_;
  int64_t rtt_ = 0;
  float loss_pr_ = 0;
  float bitrate_ = 0;
  float frame_rate_ = 0;
  float key_frame_size_ = 0;
  uint8_t fec_rate_key_ = 0;
  uint8_t fec_rate_delta_ = 0;
  int64_t last_pr_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_ = 0;
  int64_t last_packet_per_frame_update_t_key_ = 0;
  ExpFilter loss_pr_255_;
  LossSample loss_pr_history_[kLossHistorySize];
  // Largest loss seen since the newest history entry was written; back to 0 once it has been
  // stored.
  uint8_t short_max_loss_pr_255_ = 0;
  ExpFilter packets_per_frame_;
  ExpFilter packets_per_frame_key_;
  uint16_t codec_width_ = 0;
  uint16_t codec_height_ = 0;
  int num_layers_ = 1;
};

}  // namespace media_optimization
}  // namespace TavixRTC
