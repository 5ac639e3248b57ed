/*
 * Turns loss, bitrate, picture size and frame statistics into protection factors for key and delta
 * frames. VCMLossProtectionLogic gathers the inputs through its setters and filters, and
 * UpdateMethod copies them into one parameter block for the selected method. The FEC methods look
 * up a rate table by effective rate and loss, adjust the result and convert it to FEC packets per
 * source packet. SetMethod has to pick a method before UpdateMethod has any effect, and Reset
 * drops that choice. No lock is taken here, so callers must serialise their calls.
 */
#include "modules/video_coding/media_opt_util.h"

#include <algorithm>
#include <cmath>

#include "modules/video_coding/fec_rate_table.h"

namespace TavixRTC {
namespace media_optimization {

// The row is the layer count minus one, the column the layer: with three layers the base layer
// gets 0.4 of the bitrate and the first two together 0.6.
const float kVp8LayerRateAlloction[4][4] = {
    {1.0f, 0, 0, 0},
    {0.6f, 1.0f, 0, 0},
    {0.4f, 0.6f, 1.0f, 0},
    {0.25f, 0.4f, 0.6f, 1.0f},
};

namespace {
constexpr int kMaxPayloadSize = 1460;
// Lowest delta protection once a frame spans several packets.
constexpr uint8_t kMinProtectionFactor = 51;
// 128 of 255 is about half of all packets; ConvertFecRate turns it into its ceiling of 255.
constexpr int kMaxProtectionFactor = 128;

int ClampLayers(int layers) { return std::min(4, std::max(1, layers)); }

// Kilobits per frame of the base layer.
int BitsPerFrame(const VCMProtectionParameters* p) {
  const int layers = ClampLayers(p->numLayers);
  const float share = kVp8LayerRateAlloction[layers - 1][0];
  // Each added layer halves the base layer's frame rate, and the floor of 1 keeps the division
  // below from a zero rate. Two layers at 600 kbit/s and 30 fps give 0.6 * 600 / 15 = 24.
  const float base_frame_rate =
      std::max(1.0f, static_cast<float>(std::pow(0.5, layers - 1)) * p->frameRate);
  return static_cast<int>(share * p->bitRate / base_frame_rate);
}
}  // namespace

bool VCMNackMethod::UpdateParameters(const VCMProtectionParameters*) {
  effective_packet_loss_ = 0;
  return true;
}

bool VCMFecMethod::ProtectionFactor(const VCMProtectionParameters* p) {
  const uint8_t loss = static_cast<uint8_t>(p->lossPr * 255);
  // No loss, or no picture size to scale the rate by: no protection.
  if (loss == 0 || p->codecWidth == 0 || p->codecHeight == 0) {
    protection_factor_d_ = 0;
    protection_factor_k_ = 0;
    return true;
  }
  // A picture of 405504 pixels has factor 1 and smaller ones more: 352x288 gives about 1.52, so
  // the same bits per frame reach a higher table row.
  const double resolution_factor =
      1.0 / std::pow(p->codecWidth * p->codecHeight / 405504.0, 0.3);
  const int bits_per_frame = BitsPerFrame(p);
  const int avg_total_packets = static_cast<int>(
      std::min(255.0, 1000.0 * bits_per_frame / (8.0 * kMaxPayloadSize) + 1.5));
  const double effective = resolution_factor * bits_per_frame;
  const int effective_rate = effective >= 65535.0 ? 65535 : static_cast<int>(effective);
  // Rows step by 5 of the effective rate, and both indices are clamped to the table. 24 kilobits
  // at 352x288 give a rate of 36, hence row (36 - 5) / 5 = 6.
  const int row = std::min(kFecRateTableRows - 1, std::max(0, (effective_rate - 5) / 5));
  const int column = std::min<int>(loss, kFecRateTableColumns - 1);

  int delta = kFecRateTable[row * kFecRateTableColumns + column];
  // The floor applies from 6 kilobits per frame on: 6000 / 11680 + 1.5 truncates to 2 packets,
  // while 5 kilobits give 1.
  if (avg_total_packets > 1) delta = std::max<int>(delta, kMinProtectionFactor);
  delta = std::min(delta, kMaxProtectionFactor);

  int boost = 2;
  const int packets_delta = static_cast<int>(p->packetsPerFrame + 0.5f);
  const int packets_key = static_cast<int>(p->packetsPerFrameKey + 0.5f);
  // Key frames are looked up at a rate raised by their size in packets relative to delta frames,
  // at least doubled. If the delta count rounds to 0 there is no ratio and 2 stays.
  if (packets_delta > 0) boost = std::max(2, packets_key / packets_delta);
  // A large ratio times a rate of up to 65535 can exceed an int, so the product stays in 64 bits
  // until it is clamped to the table.
  const int64_t boosted = static_cast<int64_t>(boost) * effective_rate;
  int key_row = 0;
  if (boosted != 0)
    key_row = static_cast<int>(std::min<int64_t>(
        kFecRateTableRows - 1, std::max<int64_t>(0, 1 + (boosted - 5) / 5)));
  const int key_table = kFecRateTable[key_row * kFecRateTableColumns + column];
  const int scaled_delta = std::min(kMaxProtectionFactor, static_cast<int>(scale_prot_key_ * delta));
  // The largest of the loss itself, the scaled delta factor and the table value wins: with a scale
  // of 2, a delta factor of 51 gives a key factor of at least 102.
  const int key = std::min(kMaxProtectionFactor, std::max({column, scaled_delta, key_table}));

  protection_factor_d_ = static_cast<uint8_t>(delta);
  protection_factor_k_ = static_cast<uint8_t>(key);
  return true;
}

// For a share s the result is s / (1 - s) in units of 255: 51, a fifth of all packets, becomes 64,
// a quarter of the source packets. 128 would give 257 and is capped.
uint8_t VCMFecMethod::ConvertFecRate(uint8_t factor) {
  const double rate = factor * 255.0 / (255.0 - factor) + 0.5;
  return static_cast<uint8_t>(std::min(255.0, rate));
}

bool VCMFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  // Both factors are shares until converted below; converting one twice would overstate the
  // protection.
  ProtectionFactor(parameters);
  effective_packet_loss_ = 0;
  protection_factor_d_ = ConvertFecRate(protection_factor_d_);
  protection_factor_k_ = ConvertFecRate(protection_factor_k_);
  return true;
}

VCMNackFecMethod::VCMNackFecMethod(int64_t low_rtt_nack_threshold_ms,
                                   int64_t high_rtt_nack_threshold_ms)
    : low_rtt_nack_threshold_ms_(low_rtt_nack_threshold_ms),
      high_rtt_nack_threshold_ms_(high_rtt_nack_threshold_ms) {
  type_ = kNackFec;
}

int VCMNackFecMethod::ComputeMaxFramesFec(const VCMProtectionParameters* p) {
  if (p->numLayers > 2) return 1;
  const int layers = ClampLayers(p->numLayers);
  const float base_frame_rate = p->frameRate / static_cast<float>(1 << (layers - 1));
  // Two round trips' worth of base-layer frames, rounded and then held to 1 to 6: one layer at 30
  // fps and 50 ms gives 3.
  int frames = static_cast<int>(2.0f * base_frame_rate * p->rtt / 1000.0f + 0.5f);
  return std::min(6, std::max(1, frames));
}

bool VCMNackFecMethod::BitRateTooLowForFec(const VCMProtectionParameters* p) {
  if (p->numLayers > 2) return false;
  // A kilobit is 125 bytes. The input is in whole kilobits, so 3 of them (375 bytes) fall under
  // the 400 limit and 4 (500 bytes) do not.
  const int bytes_per_frame = BitsPerFrame(p) * 125;
  const int pixels = p->codecWidth * p->codecHeight;
  int limit = 1000;
  if (pixels <= 101376)
    limit = 400;
  else if (pixels <= 307200)
    limit = 700;
  return bytes_per_frame < limit && p->rtt < 200;
}

bool VCMNackFecMethod::UpdateParameters(const VCMProtectionParameters* parameters) {
  ProtectionFactor(parameters);
  // This comes after ProtectionFactor, so the key factor has already been derived from the full
  // delta factor and is kept. A threshold of -1 switches delta FEC off at every round-trip time.
  if (low_rtt_nack_threshold_ms_ == -1 || parameters->rtt < low_rtt_nack_threshold_ms_)
    protection_factor_d_ = 0;
  effective_packet_loss_ = 0;
  max_frames_fec_ = ComputeMaxFramesFec(parameters);
  if (BitRateTooLowForFec(parameters)) {
    protection_factor_d_ = 0;
    protection_factor_k_ = 0;
  }
  protection_factor_d_ = ConvertFecRate(protection_factor_d_);
  protection_factor_k_ = ConvertFecRate(protection_factor_k_);
  return true;
}

// --- Logic ---

VCMLossProtectionLogic::VCMLossProtectionLogic(int64_t now_ms)
    : loss_pr_255_(0.9999f), packets_per_frame_(0.9999f), packets_per_frame_key_(0.9999f) {
  Reset(now_ms);
}

VCMLossProtectionLogic::~VCMLossProtectionLogic() = default;

void VCMLossProtectionLogic::SetMethod(VCMProtectionMethodEnum method) {
  // Returning early keeps the factors of the current method and the pointers handed out by
  // SelectedMethod.
  if (method_ != nullptr && method_->Type() == method) return;
  switch (method) {
    case kNack: method_.reset(new VCMNackMethod()); break;
    case kFec: method_.reset(new VCMFecMethod()); break;
    case kNackFec: method_.reset(new VCMNackFecMethod(20, -1)); break;
    default: method_.reset(); break;
  }
  UpdateMethod();
}

VCMProtectionMethodEnum VCMLossProtectionLogic::SelectedType() const {
  return method_ == nullptr ? kNone : method_->Type();
}

bool VCMLossProtectionLogic::UpdateMethod() {
  if (method_ == nullptr) return false;
  current_parameters_.rtt = rtt_;
  current_parameters_.lossPr = loss_pr_;
  current_parameters_.bitRate = bitrate_;
  current_parameters_.packetsPerFrame = packets_per_frame_.filtered();
  current_parameters_.packetsPerFrameKey = packets_per_frame_key_.filtered();
  current_parameters_.frameRate = frame_rate_;
  current_parameters_.keyFrameSize = key_frame_size_;
  current_parameters_.fecRateDelta = fec_rate_delta_;
  current_parameters_.fecRateKey = fec_rate_key_;
  current_parameters_.codecWidth = codec_width_;
  current_parameters_.codecHeight = codec_height_;
  current_parameters_.numLayers = num_layers_;
  return method_->UpdateParameters(&current_parameters_);
}

// Reports within a second of the newest entry only raise the short maximum; a later one opens a
// new entry at index 0, and the oldest falls off the end.
void VCMLossProtectionLogic::UpdateMaxLossHistory(uint8_t loss, int64_t now_ms) {
  if (loss_pr_history_[0].time_ms >= 0 &&
      now_ms - loss_pr_history_[0].time_ms < kLossHistoryIntervalMs) {
    short_max_loss_pr_255_ = std::max(short_max_loss_pr_255_, loss);
    return;
  }
  const bool empty = loss_pr_history_[0].time_ms == -1;
  if (!empty)
    for (int i = kLossHistorySize - 1; i > 0; --i) loss_pr_history_[i] = loss_pr_history_[i - 1];
  if (empty || short_max_loss_pr_255_ == 0) short_max_loss_pr_255_ = loss;
  loss_pr_history_[0].loss = short_max_loss_pr_255_;
  loss_pr_history_[0].time_ms = now_ms;
  short_max_loss_pr_255_ = 0;
}

uint8_t VCMLossProtectionLogic::MaxFilteredLossPr(int64_t now_ms) const {
  // The short maximum holds reports of the running second that are not in the history yet.
  uint8_t max_found = short_max_loss_pr_255_;
  for (int i = 0; i < kLossHistorySize; ++i) {
    // Entries run from newest to oldest, so the first unset or expired one ends the search.
    if (loss_pr_history_[i].time_ms == -1 || now_ms - loss_pr_history_[i].time_ms > kLossMaxWindowMs)
      break;
    max_found = std::max(max_found, loss_pr_history_[i].loss);
  }
  return max_found;
}

uint8_t VCMLossProtectionLogic::FilteredLoss(int64_t now_ms, int filter_mode, uint8_t loss) {
  // The history and the exponential filter are fed in every mode, so a later call with another
  // mode finds both up to date.
  UpdateMaxLossHistory(loss, now_ms);
  loss_pr_255_.Apply(static_cast<float>(now_ms - last_pr_update_t_), loss);
  last_pr_update_t_ = now_ms;
  switch (filter_mode) {
    case 2: return MaxFilteredLossPr(now_ms);
    case 1: return static_cast<uint8_t>(loss_pr_255_.filtered() + 0.5f);
    default: return loss;
  }
}

void VCMLossProtectionLogic::UpdatePacketsPerFrame(float packets, int64_t now_ms) {
  packets_per_frame_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_), packets);
  last_packet_per_frame_update_t_ = now_ms;
}

void VCMLossProtectionLogic::UpdatePacketsPerFrameKey(float packets, int64_t now_ms) {
  packets_per_frame_key_.Apply(static_cast<float>(now_ms - last_packet_per_frame_update_t_key_),
                               packets);
  last_packet_per_frame_update_t_key_ = now_ms;
}

// Also releases the method: SetMethod must be called again before protection is computed.
void VCMLossProtectionLogic::Reset(int64_t now_ms) {
  last_pr_update_t_ = now_ms;
  last_packet_per_frame_update_t_ = now_ms;
  last_packet_per_frame_update_t_key_ = now_ms;
  loss_pr_255_.Reset(0.9999f);
  packets_per_frame_.Reset(0.9999f);
  fec_rate_delta_ = 0;
  fec_rate_key_ = 0;
  for (LossSample& s : loss_pr_history_) s = LossSample();
  short_max_loss_pr_255_ = 0;
  Release();
}

}  // namespace media_optimization
}  // namespace TavixRTC
