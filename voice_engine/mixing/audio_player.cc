#include "voice_engine/mixing/audio_player.h"

#include <cmath>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {

namespace {
constexpr int kRedundancyPayloadType = 127;
}  // namespace

AudioPlayer::AudioPlayer(const Config* config, int uid, Clock* clock)
    : uid_(static_cast<uint32_t>(uid)),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      acm_(AudioCodingModule::Create(config, uid)) {
  if (acm_) acm_->InitializeReceiver();
}

AudioPlayer::~AudioPlayer() = default;

int AudioPlayer::GetReceiveCodec(CodecInst* codec) const {
  return acm_ ? acm_->ReceiveCodec(codec) : -1;
}

int AudioPlayer::InitializeDecoder(int payload_type) {
  const int n = AudioCodingModule::NumberOfCodecs();
  for (int i = 0; i < n; i++) {
    CodecInst codec;
    if (AudioCodingModule::Codec(i, &codec) != 0) continue;
    if (codec.pltype == payload_type) return acm_->RegisterReceiveCodec(codec);
  }
  return -1;
}

int AudioPlayer::PushPayload(const uint8_t* payload, uint16_t length, int payload_type,
                             uint32_t timestamp, uint16_t sequence_number) {
  if (!acm_) return -1;
  CodecInst current;
  if (acm_->ReceiveCodec(&current) != 0) current.pltype = -1;
  last_push_ms_ = clock_->TimeInMilliseconds();
  has_packet_ = 1;
  int effective = payload_type & 127;
  if (effective == kRedundancyPayloadType) {
    // The redundancy header names the primary codec in its first byte; an
    // empty payload has none to read.
    if (payload == nullptr || length == 0) return -1;
    effective = payload[0] & 127;
  }
  if (effective != current.pltype && InitializeDecoder(effective) != 0) return -1;
  const int r = acm_->IncomingPayload(payload, length, static_cast<uint8_t>(payload_type), timestamp,
                                      sequence_number);
  return r >= 0 ? r : -1;
}

int AudioPlayer::PullFrame(AudioFrame* frame) {
  if (!acm_) return -1;
  if (has_packet_ == 0) pulls_ = 0;
  const int r = acm_->PlayoutData10Ms(frame->sample_rate_hz_, frame);
  last_pull_ms_ = clock_->TimeInMilliseconds();
  const int playout = acm_->PlayoutFrequency();
  playout_frequency_ = playout > 0 ? playout : frame->sample_rate_hz_;
  pulls_++;
  return r;
}

bool AudioPlayer::Expire() const { return clock_->TimeInMilliseconds() - last_push_ms_ > kExpiryMs; }

float AudioPlayer::GetBackgroundNoise() const {
  return std::exp((static_cast<float>(background_noise_ & 0xFF) - 1.0f) / 93.8f);
}

int AudioPlayer::SetMaximumPlayoutDelay(int ms) { return acm_ ? acm_->SetMaximumPlayoutDelay(ms) : -1; }
int AudioPlayer::SetMinimumPlayoutDelay(int ms) { return acm_ ? acm_->SetMinimumPlayoutDelay(ms) : -1; }
int AudioPlayer::SetAudioRouting(int routing) { return acm_ ? acm_->SetAudioRouting(routing) : -1; }
int AudioPlayer::SetRecapFunctionEnable(bool enable) {
  if (acm_) acm_->SetRecapFunctionEnable(enable);
  return 0;
}
int AudioPlayer::PullRecapState(uint8_t* state) { return acm_ ? acm_->PullRecapArray(state) : 0; }

}  // namespace TavixRTC
