// The receive side's table of RTP payload types: codecs with their clock
// rates, which number is RED and which ULPFEC, and how RTX retransmissions
// are recognised and turned back into the original packets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class CriticalSectionWrapper;

// Plain records (they share a union): zeroed by whoever makes them.
struct AudioPayload {
  uint32_t frequency;
  uint8_t channels;
  uint32_t rate;
};
struct VideoPayload {
  RtpVideoCodecTypes videoCodecType;
  uint32_t maxRate;
};
union PayloadUnion {
  AudioPayload Audio;
  VideoPayload Video;
};

namespace RtpUtility {
struct Payload {
  char name[32];
  bool audio;
  PayloadUnion typeSpecific;
};
}  // namespace RtpUtility

class RTPPayloadStrategy {
 public:
  virtual ~RTPPayloadStrategy() {}
  virtual bool CodecsMustBeUnique() const = 0;
  virtual bool PayloadIsCompatible(const RtpUtility::Payload& payload, uint32_t frequency,
                                   uint8_t channels, uint32_t rate) const = 0;
  virtual void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const = 0;
  virtual RtpUtility::Payload* CreatePayloadType(const char payload_name[32], int8_t payload_type,
                                                 uint32_t frequency, uint8_t channels,
                                                 uint32_t rate) const = 0;
  virtual int GetPayloadTypeFrequency(const RtpUtility::Payload& payload) const = 0;

  static RTPPayloadStrategy* CreateStrategy(bool handling_audio);
};

class RTPPayloadRegistry {
 public:
  // Takes ownership of |rtp_payload_strategy|.
  RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy);
  ~RTPPayloadRegistry();

  int32_t RegisterReceivePayload(const char payload_name[32], int8_t payload_type,
                                 uint32_t frequency, uint8_t channels, uint32_t rate,
                                 bool* created_new_payload_type);
  int32_t DeRegisterReceivePayload(int8_t payload_type);
  int32_t ReceivePayloadType(const char payload_name[32], uint32_t frequency, uint8_t channels,
                             uint32_t rate, int8_t* payload_type) const;

  void SetRtxStatus(bool enable, uint32_t ssrc);
  bool RtxEnabled() const;
  void SetRtxPayloadType(int payload_type);
  bool IsRtx(const RTPHeader& header) const;
  bool IsRed(const RTPHeader& header) const;
  bool IsEncapsulated(const RTPHeader& header) const;
  // Writes the original packet into |restored_packet| (room for
  // |restored_capacity| bytes); false when it does not fit or is refused.
  bool RestoreOriginalPacket(uint8_t** restored_packet, int restored_capacity,
                             const uint8_t* packet, int* packet_length, uint32_t original_ssrc,
                             const RTPHeader& header) const;

  bool GetPayloadSpecifics(uint8_t payload_type, PayloadUnion* payload) const;
  int GetPayloadTypeFrequency(uint8_t payload_type) const;
  bool PayloadTypeToPayload(uint8_t payload_type, RtpUtility::Payload*& payload) const;

  void SetIncomingPayloadType(const RTPHeader& header);
  bool ReportMediaPayloadType(uint8_t media_payload_type);

  int8_t red_payload_type() const;
  int8_t ulpfec_payload_type() const;
  int8_t last_received_payload_type() const;
  void set_last_received_payload_type(int8_t last_received_payload_type);

 private:
  bool IsRtxInternal(const RTPHeader& header) const;
  void DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(const char payload_name[32],
                                                            size_t payload_name_length,
                                                            uint32_t frequency, uint8_t channels,
                                                            uint32_t rate);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  std::map<int8_t, std::unique_ptr<RtpUtility::Payload>> payload_type_map_;
  int32_t id_;
  std::unique_ptr<RTPPayloadStrategy> rtp_payload_strategy_;
  int8_t red_payload_type_;
  int8_t ulpfec_payload_type_;
  int8_t incoming_payload_type_;
  int8_t last_received_payload_type_;
  int8_t last_received_media_payload_type_;
  bool rtx_;
  int8_t payload_type_rtx_;
  uint32_t ssrc_rtx_;
};

}  // namespace TavixRTC
