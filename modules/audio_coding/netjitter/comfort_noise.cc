/*
 * Turns SID packets into decoder parameters and generates comfort noise from them. A SID makes its
 * payload type the active CNG decoder, and generation uses whichever decoder is active, reporting
 * an unknown payload type if there is none. The first block of a noise period is made slightly
 * longer so that its start can be blended into the end of the sync buffer.
 */
#include "modules/audio_coding/netjitter/comfort_noise.h"

#include <algorithm>
#include <cstring>

#include "modules/audio_coding/codecs/comfort_noise/cng.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/dsp_helper.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"

namespace TavixRTC {

int ComfortNoise::UpdateParameters(Packet* packet) {
  AudioDecoder* decoder = decoder_database_->GetDecoder(packet->header.payloadType);
  if (!decoder) {
    // The packet is owned here, so the early return has to free it as well.
    delete packet;
    return kUnknownPayloadType;
  }
  decoder_database_->SetActiveCngDecoder(packet->header.payloadType);
  CNG_dec_inst* inst = static_cast<CNG_dec_inst*>(decoder->state());
  // A SID longer than the decoder takes is cut to its parameters, never read past.
  const int16_t length = static_cast<int16_t>(
      std::min<int32_t>(packet->payload_length, kTavixRtcCngMaxSidBytes));
  const int16_t ret = TavixRtcCng_UpdateSid(inst, packet->payload, length);
  delete packet;
  if (ret < 0) {
    internal_error_code_ = TavixRtcCng_GetErrorCodeDec(inst);
    return kInternalError;
  }
  return kOK;
}

int ComfortNoise::Generate(size_t requested_length, AudioMultiVector* output) {
  if (output->Channels() != 1) return kMultiChannelNotSupported;
  size_t number_of_samples = requested_length;
  const bool new_period = first_call_;
  // At 8000 Hz the overlap is 5 samples: a request for 80 generates 85, and 80 remain after the
  // blend.
  if (first_call_) number_of_samples += overlap_length_;
  output->AssertSize(number_of_samples);
  AudioDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
  if (!cng_decoder) return kUnknownPayloadType;
  CNG_dec_inst* inst = static_cast<CNG_dec_inst*>(cng_decoder->state());
  // The size is tested before the cast to int16_t, and an oversized request never reaches the
  // generator.
  if (number_of_samples > static_cast<size_t>(kTavixRtcCngMaxSamples) ||
      TavixRtcCng_Generate(inst, &(*output)[0][0], static_cast<int16_t>(number_of_samples),
                           new_period ? 1 : 0) < 0) {
    output->Zeros(requested_length);
    internal_error_code_ = TavixRtcCng_GetErrorCodeDec(inst);
    return kInternalError;
  }
  if (first_call_) {
    DspHelper::OverlapOntoEnd(&(*output)[0][0], overlap_length_, fs_hz_, &(*sync_buffer_)[0]);
    output->PopFront(overlap_length_);
  }
  // Reached on success alone, so after a failed first block the next call starts the period again.
  first_call_ = false;
  return kOK;
}

}  // namespace TavixRTC
