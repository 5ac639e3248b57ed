// Takes one parsed RTP media packet at a time, tracks the remote SSRC, CSRCs
// and payload type, tells the application when they change, and hands the
// payload through a media strategy to the RtpData sink.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class Clock;

enum NACKMethod { kNackOff = 0, kNackRtcp = 2 };

class RtpFeedback {
 public:
  virtual ~RtpFeedback() {}
  // -1 when no decoder could be made.
  virtual int32_t OnInitializeDecoder(int32_t id, int8_t payload_type, const char payload_name[32],
                                      int frequency, uint8_t channels, uint32_t rate) = 0;
  virtual void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) = 0;
  virtual void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) = 0;
  virtual void ResetStatistics(uint32_t ssrc) = 0;
};

// The audio receiver's telephone events (RFC 4733).
class TelephoneEventHandler {
 public:
  virtual ~TelephoneEventHandler() {}
  // Whether event packets are handed on to the payload sink.
  virtual void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) = 0;
  virtual bool TelephoneEventForwardToDecoder() const = 0;
  virtual bool TelephoneEventPayloadType(int8_t payload_type) const = 0;
};

// Process-wide do-nothing sinks, made on first use.
RtpData* NullObjectRtpData();
RtpFeedback* NullObjectRtpFeedback();
RtpAudioFeedback* NullObjectRtpAudioFeedback();
ReceiveStatistics* NullObjectReceiveStatistics();

class RtpReceiver {
 public:
  // Null sinks are replaced by the do-nothing ones. Caller owns the result.
  static RtpReceiver* CreateVideoReceiver(int32_t id, Clock* clock,
                                          RtpData* incoming_payload_callback,
                                          RtpFeedback* incoming_messages_callback,
                                          RTPPayloadRegistry* rtp_payload_registry);
  static RtpReceiver* CreateAudioReceiver(int32_t id, Clock* clock,
                                          RtpAudioFeedback* incoming_audio_feedback,
                                          RtpData* incoming_payload_callback,
                                          RtpFeedback* incoming_messages_callback,
                                          RTPPayloadRegistry* rtp_payload_registry);
  virtual ~RtpReceiver() {}

  // Null for a video receiver.
  virtual TelephoneEventHandler* GetTelephoneEventHandler() = 0;

  virtual int32_t RegisterReceivePayload(const char payload_name[32], int8_t payload_type,
                                         uint32_t frequency, uint8_t channels, uint32_t rate) = 0;
  virtual int32_t DeRegisterReceivePayload(int8_t payload_type) = 0;
  // False for a packet that could not be handled.
  virtual bool IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload,
                                 int payload_length, PayloadUnion payload_specific, bool in_order,
                                 int64_t receive_time_ms, uint8_t sender_version) = 0;
  virtual NACKMethod NACK() const = 0;
  virtual void SetNACKStatus(NACKMethod method) = 0;
  virtual uint32_t Timestamp() const = 0;
  virtual int64_t LastReceivedTimeMs() const = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const = 0;
  virtual int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const = 0;
  virtual RtpVideoCodecTypes VideoCodecType() const = 0;
};

}  // namespace TavixRTC
