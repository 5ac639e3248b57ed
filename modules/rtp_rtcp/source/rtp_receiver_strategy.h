// What differs between media kinds on the RTP receive path; the video one
// parses VP8 descriptors, H.264 payloads and the one-byte generic header.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class CriticalSectionWrapper;

class RTPReceiverStrategy {
 public:
  static RTPReceiverStrategy* CreateVideoStrategy(int32_t id, RtpData* data_callback);
  static RTPReceiverStrategy* CreateAudioStrategy(int32_t id, RtpData* data_callback,
                                                  RtpAudioFeedback* incoming_messages_callback);
  virtual ~RTPReceiverStrategy();

  // 0, or -1 when the payload could not be handled.
  virtual int32_t ParseRtpPacket(TavixRtcRTPHeader* rtp_header,
                                 const PayloadUnion& specific_payload, bool is_red,
                                 const uint8_t* payload, int payload_length, int64_t timestamp_ms,
                                 bool is_first_packet) = 0;
  virtual TelephoneEventHandler* GetTelephoneEventHandler() { return nullptr; }
  virtual int GetPayloadTypeFrequency() const = 0;
  // 1 while the stream is alive without RTP media, 0 when it is dead.
  virtual int ProcessDeadOrAlive(uint16_t /*last_payload_length*/) const { return 0; }
  virtual bool ShouldReportCsrcChanges(uint8_t payload_type) const = 0;
  virtual int32_t OnNewPayloadTypeCreated(const char payload_name[32], int8_t payload_type,
                                          uint32_t frequency) = 0;
  virtual int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                            const char payload_name[32],
                                            const PayloadUnion& specific_payload) const = 0;
  virtual int32_t CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                                      bool* should_reset_statistics,
                                      bool* should_discard_changes) = 0;
  virtual int Energy(uint8_t array_of_energy[kRtpCsrcSize]) const = 0;

  void GetLastMediaSpecificPayload(PayloadUnion* payload) const;
  void SetLastMediaSpecificPayload(const PayloadUnion& payload);

 protected:
  explicit RTPReceiverStrategy(RtpData* data_callback);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  PayloadUnion last_payload_;
  RtpData* data_callback_;
};

}  // namespace TavixRTC
