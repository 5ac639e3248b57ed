#include "modules/audio_coding/netjitter/timestamp_scaler.h"

#include "modules/audio_coding/netjitter/decoder_database.h"
#include "system_wrappers/interface/logging.h"

namespace TavixRTC {

namespace {
// (value x num / den) modulo 2^32, through 64 bits: a 32-bit product wrapped
// for any difference above 2^31 / num.
uint32_t ScaleModulo(uint32_t value, int num, int den) {
  const int64_t signed_value = static_cast<int32_t>(value);
  return static_cast<uint32_t>(signed_value * num / den);
}
}  // namespace

void TimestampScaler::ToInternal(Packet* packet) {
  if (!packet) return;
  packet->header.timestamp = ToInternal(packet->header.timestamp, packet->header.payloadType);
}

void TimestampScaler::ToInternal(PacketList* packet_list) {
  for (Packet* packet : *packet_list) ToInternal(packet);
}

bool TimestampScaler::FactorOf(uint8_t rtp_payload_type, int* numerator,
                               int* denominator) const {
  const DecoderDatabase::DecoderInfo* info = decoder_database_.GetDecoderInfo(rtp_payload_type);
  if (!info) return false;
  switch (static_cast<int>(info->codec_type)) {
    case kDecoderAVT:
    case kDecoderCNGnb:
    case kDecoderCNGwb:
    case kDecoderCNGswb32kHz:
      return false;  // keep the factor of the speech around them
    case 7:  // no named kind; its clock runs at 2/3 of its rate
    case kDecoderCNGswb48kHz:
      *numerator = 2;
      *denominator = 3;
      return true;
    case kDecoderG722:
    case kDecoderG722_2ch:
      *numerator = 2;
      *denominator = 1;
      return true;
    default:
      *numerator = 1;
      *denominator = 1;
      return true;
  }
}

uint32_t TimestampScaler::PeekInternal(uint32_t external_timestamp,
                                       uint8_t rtp_payload_type) const {
  if (!decoder_database_.GetDecoderInfo(rtp_payload_type)) return external_timestamp;
  int num = numerator_, den = denominator_;
  FactorOf(rtp_payload_type, &num, &den);
  if (num == 1 && den == 1) return external_timestamp;
  if (!first_packet_received_) return external_timestamp;
  return internal_ref_ + ScaleModulo(external_timestamp - external_ref_, num, den);
}

uint32_t TimestampScaler::ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) {
  if (!decoder_database_.GetDecoderInfo(rtp_payload_type)) return external_timestamp;
  FactorOf(rtp_payload_type, &numerator_, &denominator_);
  if (numerator_ == 1 && denominator_ == 1) return external_timestamp;
  if (!first_packet_received_) {
    external_ref_ = external_timestamp;
    internal_ref_ = external_timestamp;
    first_packet_received_ = true;
  }
  internal_ref_ += ScaleModulo(external_timestamp - external_ref_, numerator_, denominator_);
  external_ref_ = external_timestamp;
  LOG(LS_VERBOSE) << "Converting timestamp: " << external_timestamp << " -> " << internal_ref_;
  return internal_ref_;
}

uint32_t TimestampScaler::ToExternal(uint32_t internal_timestamp) const {
  if (!first_packet_received_ || (numerator_ == 1 && denominator_ == 1)) {
    return internal_timestamp;
  }
  return external_ref_ + ScaleModulo(internal_timestamp - internal_ref_, denominator_, numerator_);
}

uint32_t TimestampScaler::DurationToExternal(uint32_t internal_duration) const {
  return ScaleModulo(internal_duration, denominator_, numerator_);
}

}  // namespace TavixRTC
