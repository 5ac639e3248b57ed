#include "modules/audio_processing/agc/agc_manager_direct.h"

#include <cmath>
#include <cstdlib>

#include "modules/audio_processing/agc/gain_map.h"
#include "system_wrappers/interface/logging.h"

namespace TavixRTC {
namespace {

const int kMaxMicLevel = 255;
const int kMinMicLevel = 12;
// Blocks after a clipping cut before the next can come.
const int kClippedWaitFrames = 300;
const float kClippedRatioThreshold = 0.1f;
const int kClippedLevelStep = 15;
const int kClippedLevelMin = 170;
// Volume changes larger than this are the user's.
const int kLevelQuantizationSlack = 25;
const int kMaxCompressionGain = 12;
const int kDefaultCompressionGain = 7;
const int kMinCompressionGain = 2;
const float kCompressionGainStep = 0.05f;
const int kMaxResidualGainChange = 15;

int ClampLevel(int level) {
  return level < kMinMicLevel ? kMinMicLevel : (level > kMaxMicLevel ? kMaxMicLevel : level);
}

// The volume whose microphone gain differs from that of |level| by about
// |gain_error| dB, searched along the gain map.
int LevelFromGainError(int gain_error, int level) {
  int new_level = level;
  if (gain_error > 0) {
    while (kGainMap[new_level] - kGainMap[level] < gain_error && new_level < kMaxMicLevel)
      ++new_level;
  } else {
    while (kGainMap[new_level] - kGainMap[level] > gain_error && new_level > kMinMicLevel)
      --new_level;
  }
  return new_level;
}

}  // namespace

AgcManagerDirect::AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks,
                                   int startup_min_level)
    : AgcManagerDirect(new Agc(), gctrl, volume_callbacks, startup_min_level) {}

AgcManagerDirect::AgcManagerDirect(Agc* agc, GainControl* gctrl,
                                   VolumeCallbacks* volume_callbacks, int startup_min_level)
    : agc_(agc),
      gctrl_(gctrl),
      volume_callbacks_(volume_callbacks),
      frames_since_clipped_(kClippedWaitFrames),
      startup_min_level_(ClampLevel(startup_min_level)) {}

AgcManagerDirect::~AgcManagerDirect() {}

int AgcManagerDirect::Initialize() {
  if (initialized_) return 0;
  max_level_ = kMaxMicLevel;
  max_compression_gain_ = kMaxCompressionGain;
  target_compression_ = kDefaultCompressionGain;
  compression_ = target_compression_;
  compression_accumulator_ = static_cast<float>(compression_);
  capture_muted_ = false;
  check_volume_on_next_process_ = true;
  if (gctrl_->set_mode(GainControl::kFixedDigital) != 0) {
    LOG(LS_ERROR) << "set_mode failed: kAgcFixedDigital=" << GainControl::kFixedDigital;
    return -1;
  }
  if (gctrl_->set_target_level_dbfs(3) != 0) {
    LOG(LS_ERROR) << "set_target_level_dbfs failed: 3=" << 3;
    return -1;
  }
  if (gctrl_->set_compression_gain_db(kDefaultCompressionGain) != 0) {
    LOG(LS_ERROR) << "set_compression_gain_db failed: kDefaultCompressionGain="
                  << kDefaultCompressionGain;
    return -1;
  }
  if (gctrl_->enable_limiter(true) != 0) {
    LOG(LS_ERROR) << "enable_limiter failed: true=" << true;
    return -1;
  }
  initialized_ = true;
  return 0;
}

void AgcManagerDirect::AnalyzePreProcess(int16_t* audio, int num_channels,
                                         size_t samples_per_channel) {
  if (capture_muted_) return;
  if (frames_since_clipped_ < kClippedWaitFrames) {
    ++frames_since_clipped_;
    return;
  }
  const size_t n = num_channels > 0 ? static_cast<size_t>(num_channels) * samples_per_channel : 0;
  const float clipped_ratio = agc_->AnalyzePreproc(audio, n);
  if (clipped_ratio > kClippedRatioThreshold) {
    LOG(LS_INFO) << "[agc] Clipping detected. clipped_ratio=" << clipped_ratio;
    const int lowered = max_level_ - kClippedLevelStep;
    SetMaxLevel(lowered > kClippedLevelMin ? lowered : kClippedLevelMin);
    if (level_ > kClippedLevelMin) {
      const int next = level_ - kClippedLevelStep;
      SetLevel(next > kClippedLevelMin ? next : kClippedLevelMin);
      agc_->Reset();
    }
    frames_since_clipped_ = 0;
  }
}

void AgcManagerDirect::Process(const int16_t* audio, size_t length, int sample_rate_hz,
                               RoutingMode /*routing*/) {
  if (capture_muted_) return;
  if (check_volume_on_next_process_) {
    check_volume_on_next_process_ = false;
    CheckVolumeAndReset();
  }
  if (agc_->Process(audio, length, sample_rate_hz) != 0) {
    LOG(LS_ERROR) << "Agc::Process failed";
  }
  UpdateGain();
  UpdateCompressor();
}

void AgcManagerDirect::SetLevel(int new_level) {
  const int voe_level = volume_callbacks_->GetMicVolume();
  if (voe_level < 0) return;
  // A level of 0 or above the range would index the gain map outside it
  // (0 is the device's answer for "unknown"): nothing is changed.
  if (voe_level == 0) {
    LOG(LS_INFO) << "[agc] VolumeCallbacks returned level=0, taking no action.";
    return;
  }
  if (voe_level > kMaxMicLevel) {
    LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << voe_level;
    return;
  }
  if (voe_level > level_ + kLevelQuantizationSlack ||
      voe_level < level_ - kLevelQuantizationSlack) {
    LOG(LS_INFO) << "[agc] Mic volume was manually adjusted. Updating stored level from "
                 << level_ << " to " << voe_level;
    level_ = voe_level;
    if (level_ > max_level_) SetMaxLevel(level_);
    agc_->Reset();
    return;
  }
  if (new_level > max_level_) new_level = max_level_;
  if (new_level == level_) return;
  volume_callbacks_->SetMicVolume(new_level);
  LOG(LS_INFO) << "[agc] voe_level=" << voe_level << ", level_=" << level_
               << ", new_level=" << new_level;
  level_ = new_level;
}

void AgcManagerDirect::SetMaxLevel(int level) {
  max_level_ = level;
  // 6 dB more compression at the lowest maximum (170) than at full range.
  max_compression_gain_ =
      kMaxCompressionGain +
      static_cast<int>(std::floor((255.f - static_cast<float>(level)) / 85.f * 6.f + 0.5f));
  LOG(LS_INFO) << "[agc] max_level_=" << max_level_
               << ", max_compression_gain_=" << max_compression_gain_;
}

void AgcManagerDirect::SetCaptureMuted(bool muted) {
  if (capture_muted_ == muted) return;
  capture_muted_ = muted;
  if (!muted) check_volume_on_next_process_ = true;
}

int AgcManagerDirect::CheckVolumeAndReset() {
  int level = volume_callbacks_->GetMicVolume();
  if (level < 0) return -1;
  if (level == 0 && !startup_) {
    LOG(LS_INFO) << "[agc] VolumeCallbacks returned level=0, taking no action.";
    return 0;
  }
  if (level > kMaxMicLevel) {
    LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << level;
    return -1;
  }
  LOG(LS_INFO) << "[agc] Initial GetMicVolume()=" << level;
  const int min_level = startup_ ? startup_min_level_ : kMinMicLevel;
  if (level < min_level) {
    level = min_level;
    LOG(LS_INFO) << "[agc] Initial volume too low, raising to " << level;
    volume_callbacks_->SetMicVolume(level);
  }
  agc_->Reset();
  level_ = level;
  startup_ = false;
  return 0;
}

void AgcManagerDirect::UpdateGain() {
  int rms_error = 0;
  if (!agc_->GetRmsErrorDb(&rms_error)) return;
  // The compressor's knee lies 2 dB above the target.
  rms_error += kMinCompressionGain;
  int raw_compression = rms_error < kMinCompressionGain ? kMinCompressionGain : rms_error;
  if (raw_compression > max_compression_gain_) raw_compression = max_compression_gain_;
  if ((raw_compression == max_compression_gain_ &&
       target_compression_ == max_compression_gain_ - 1) ||
      (raw_compression == kMinCompressionGain && target_compression_ == kMinCompressionGain + 1)) {
    target_compression_ = raw_compression;
  } else {
    target_compression_ += (raw_compression - target_compression_) / 2;
  }
  int residual_gain = rms_error - raw_compression;
  if (residual_gain > kMaxResidualGainChange) residual_gain = kMaxResidualGainChange;
  if (residual_gain < -kMaxResidualGainChange) residual_gain = -kMaxResidualGainChange;
  LOG(LS_INFO) << "[agc] rms_error=" << rms_error << ", target_compression="
               << target_compression_ << ", residual_gain=" << residual_gain;
  if (residual_gain == 0) return;
  // level_ lies in 0-255 (set only from checked volumes).
  SetLevel(LevelFromGainError(residual_gain, level_));
}

void AgcManagerDirect::UpdateCompressor() {
  if (compression_ == target_compression_) return;
  if (target_compression_ > compression_) {
    compression_accumulator_ += kCompressionGainStep;
  } else {
    compression_accumulator_ -= kCompressionGainStep;
  }
  const int new_compression = static_cast<int>(std::floor(compression_accumulator_ + 0.5f));
  if (std::fabs(compression_accumulator_ - new_compression) < kCompressionGainStep / 2 &&
      new_compression != compression_) {
    compression_ = new_compression;
    compression_accumulator_ = static_cast<float>(new_compression);
    if (gctrl_->set_compression_gain_db(compression_) != 0) {
      LOG(LS_ERROR) << "set_compression_gain_db failed: compression_=" << compression_;
    }
  }
}

}  // namespace TavixRTC
