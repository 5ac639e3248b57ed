// Converts between the timestamps on the wire and the jitter buffer's own
// clock, for codecs whose RTP clock differs from their sample rate (G.722
// counts 8 kHz for 16 kHz audio).
#pragma once

#include <stdint.h>

#include "modules/audio_coding/netjitter/packet.h"

namespace TavixRTC {

class DecoderDatabase;

class TimestampScaler {
 public:
  explicit TimestampScaler(const DecoderDatabase& decoder_database)
      : first_packet_received_(false),
        numerator_(1),
        denominator_(1),
        external_ref_(0),
        internal_ref_(0),
        decoder_database_(decoder_database) {}
  virtual ~TimestampScaler() {}
  TimestampScaler(const TimestampScaler&) = delete;
  TimestampScaler& operator=(const TimestampScaler&) = delete;

  virtual void Reset() { first_packet_received_ = false; }
  virtual void ToInternal(Packet* packet);
  virtual void ToInternal(PacketList* packet_list);
  virtual uint32_t ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type);
  virtual uint32_t ToExternal(uint32_t internal_timestamp) const;

  // What ToInternal would give for |external_timestamp| now, without moving
  // the references.
  uint32_t PeekInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) const;
  // A difference of internal timestamps in external units.
  uint32_t DurationToExternal(uint32_t internal_duration) const;
  int numerator() const { return numerator_; }
  int denominator() const { return denominator_; }

 private:
  // The factor of a payload type's kind: false when it keeps the previous one.
  bool FactorOf(uint8_t rtp_payload_type, int* numerator, int* denominator) const;

  bool first_packet_received_;
  int numerator_;
  int denominator_;
  uint32_t external_ref_;
  uint32_t internal_ref_;
  const DecoderDatabase& decoder_database_;
};

}  // namespace TavixRTC
