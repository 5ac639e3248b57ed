/*
 * Declares the concrete RtpReceiver for one incoming RTP stream. A packet enters through
 * IncomingRtpPacket with its header already parsed, and the object keeps the latest SSRC, CSRCs,
 * timestamp and sequence number as members that the const getters can answer from. Work that
 * depends on the media kind belongs to an RTPReceiverStrategy, which is owned here, while the
 * clock, the payload registry and the feedback callback are plain pointers.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_receiver_strategy.h"

namespace TavixRTC {

class CriticalSectionWrapper;

class RtpReceiverImpl : public RtpReceiver {
 public:
  // Takes ownership of |rtp_media_receiver|.
  RtpReceiverImpl(int32_t id, Clock* clock, RtpFeedback* incoming_messages_callback,
                  RTPPayloadRegistry* rtp_payload_registry,
                  RTPReceiverStrategy* rtp_media_receiver);
  // Has to be defined where CriticalSectionWrapper is a complete type, because destroying the
  // unique_ptr member deletes one and this header only forward declares it.
  ~RtpReceiverImpl() override;

  int32_t RegisterReceivePayload(const char payload_name[32], int8_t payload_type,
                                 uint32_t frequency, uint8_t channels, uint32_t rate) override;
  int32_t DeRegisterReceivePayload(int8_t payload_type) override;
  bool IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, int payload_length,
                         PayloadUnion payload_specific, bool in_order, int64_t receive_time_ms,
                         uint8_t sender_version) override;
  NACKMethod NACK() const override;
  void SetNACKStatus(NACKMethod method) override;
  uint32_t Timestamp() const override;
  int64_t LastReceivedTimeMs() const override;
  uint32_t SSRC() const override;
  int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const override;
  int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const override;
  RtpVideoCodecTypes VideoCodecType() const override;
  TelephoneEventHandler* GetTelephoneEventHandler() override;

  // The pointer is borrowed: it dies with this receiver and must not be deleted by the caller.
  RTPReceiverStrategy* GetMediaReceiver() const { return rtp_media_receiver_.get(); }

 private:
  void CheckSSRCChanged(const RTPHeader& rtp_header);
  void CheckCSRC(const TavixRtcRTPHeader& rtp_header);
  int32_t CheckPayloadChanged(const RTPHeader& rtp_header, uint8_t first_payload_byte, bool& is_red,
                              PayloadUnion* payload, bool* should_reset_statistics);

  Clock* clock_;
  // Held as a raw pointer, unlike the strategy below, so the registry has to outlive its use here.
  RTPPayloadRegistry* rtp_payload_registry_;
  std::unique_ptr<RTPReceiverStrategy> rtp_media_receiver_;
  int32_t id_;
  RtpFeedback* cb_rtp_feedback_;
  std::unique_ptr<CriticalSectionWrapper> critical_section_rtp_receiver_;
  int64_t last_receive_time_;
  uint16_t last_received_payload_length_;
  uint32_t ssrc_;
  uint8_t num_csrcs_;
  uint32_t current_remote_csrc_[kRtpCsrcSize];
  uint32_t last_received_timestamp_;
  int64_t last_received_frame_time_ms_;
  uint16_t last_received_sequence_number_;
  NACKMethod nack_method_;
};

}  // namespace TavixRTC
