/*
 * Collects 10 ms blocks and gives them one joint voice decision. AddAudio fills the buffer, and a
 * successful GetActivity spreads the decision over the blocks and empties it.
 */
#include "modules/audio_processing/vad/standalone_vad.h"

#include <cstring>

namespace TavixRTC {

static const int kDefaultStandaloneVadMode = 3;

// Takes over the detector, which the destructor frees.
StandaloneVad::StandaloneVad(VadInst* vad)
    : vad_(vad), index_(0), mode_(kDefaultStandaloneVadMode) {
  std::memset(buffer_, 0, sizeof(buffer_));
}

StandaloneVad::~StandaloneVad() {
  TavixRtcVad_Free(vad_);
}

StandaloneVad* StandaloneVad::Create() {
  VadInst* vad = nullptr;
  if (TavixRtcVad_Create(&vad) < 0) return nullptr;
  if (TavixRtcVad_Init(vad) != 0 || TavixRtcVad_set_mode(vad, kDefaultStandaloneVadMode) != 0) {
    TavixRtcVad_Free(vad);
    return nullptr;
  }
  return new StandaloneVad(vad);
}

int StandaloneVad::AddAudio(const int16_t* data, size_t length) {
  if (data == nullptr || length != kLength10Ms) return -1;
  // With 480 samples held, the next block goes to the start and the three older ones are dropped.
  if (index_ + length > kLength10Ms * kMaxNum10msFrames) index_ = 0;
  std::memcpy(&buffer_[index_], data, sizeof(int16_t) * length);
  index_ += length;
  return 0;
}

int StandaloneVad::GetActivity(double* p, size_t length_p) {
  if (index_ == 0) return -1;
  const size_t num_frames = index_ / kLength10Ms;
  if (p == nullptr || num_frames > length_p) return -1;
  const int activity = TavixRtcVad_Process(vad_, kSampleRateHz, buffer_, static_cast<int>(index_));
  if (activity < 0) return -1;
  // As input to PitchBasedVad, 0.5 is neutral and leaves the decision to the pitch features.
  const double prob = activity == 0 ? 0.01 : 0.5;
  for (size_t n = 0; n < num_frames; n++) p[n] = prob;
  // The error returns above skip this, so the audio stays buffered.
  index_ = 0;
  return activity;
}

int StandaloneVad::set_mode(int mode) {
  if (mode < 0 || mode > 3) return -1;
  if (TavixRtcVad_set_mode(vad_, mode) != 0) return -1;
  // Stored only once the detector has accepted it.
  mode_ = mode;
  return 0;
}

}  // namespace TavixRTC
