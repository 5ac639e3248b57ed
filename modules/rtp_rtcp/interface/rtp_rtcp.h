// One RTP/RTCP send module: an RTP sender, an RTCP sender and an RTCP receiver
// behind one face. The video engine makes one, hands it to the packer (which
// sends frames through it) and to the unpacker; a process thread may drive its
// periodic work (bitrates, round-trip times, report schedule).
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "modules/rtp_rtcp/interface/paced_sender.h"
#include "modules/rtp_rtcp/interface/rtcp_observers.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class BcManager;
class Clock;
class ReceiveStatistics;
class RemoteBitrateEstimator;
struct CodecInst;
struct VideoCodec;

// A fixed underlying type: a method outside the list is a value to refuse (-1),
// not undefined behaviour.
enum KeyFrameRequestMethod : int {
  kKeyFrameReqFirRtp = 1,
  kKeyFrameReqPliRtcp = 2,
  kKeyFrameReqFirRtcp = 3,
};

class RtpRtcp : public Module {
 public:
  struct Configuration {
    Configuration();

    int32_t id;
    bool audio;
    // Null: the process-wide real-time clock.
    Clock* clock;
    // Given to the RTCP sender for report blocks; the do-nothing statistics by
    // default.
    ReceiveStatistics* receive_statistics;
    Transport* outgoing_transport;
    RtcpFeedback* rtcp_feedback;
    RtcpIntraFrameObserver* intra_frame_callback;
    RtcpBandwidthObserver* bandwidth_callback;
    // Told the largest round-trip time that Process finds.
    RtcpRttObserver* rtt_observer;
    // The do-nothing audio feedback by default.
    RtpAudioFeedback* audio_messages;
    // Asked for its estimate when TMMBR is on.
    RemoteBitrateEstimator* remote_bitrate_estimator;
    PacedSender* paced_sender;
    BcManager* bc_manager;
    // False (the product's behaviour): SendRTCP and the report schedule build
    // nothing and the peer's back channel sees no RTCP. True: compounds are
    // built and leave through the transport's SendRTCPPacket.
    bool rtcp_send_enabled;
  };

  // Owned by the caller; the configuration is copied.
  static RtpRtcp* CreateRtpRtcp(const Configuration& configuration);

  ~RtpRtcp() override {}

  // ---- receiving RTCP
  // 0 for a datagram refused before parsing (length 8, not version 2), -1 for
  // one that does not parse; else the receiver's result.
  virtual int32_t IncomingRtcpPacket(const uint8_t* incoming_packet,
                                     uint16_t incoming_packet_length) = 0;
  virtual void SetRemoteSSRC(uint32_t ssrc) = 0;

  // ---- sizes
  // -1 (nothing changed) for an mtu above 1400 or not above the packet
  // overhead plus an RTP header.
  virtual int32_t SetMaxTransferUnit(uint16_t mtu) = 0;
  // -1 (nothing changed) when the payload left would be below an RTP header.
  virtual int32_t SetTransportOverhead(bool tcp, bool ipv6,
                                       uint8_t authentication_overhead = 0) = 0;
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;

  // ---- send payloads and stream identity
  virtual int32_t RegisterSendPayload(const CodecInst& voice_codec) = 0;
  virtual int32_t RegisterSendPayload(const VideoCodec& video_codec) = 0;
  virtual int32_t DeRegisterSendPayload(int8_t payload_type) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;
  virtual uint32_t StartTimestamp() const = 0;
  virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
  virtual uint32_t SSRC() const = 0;
  virtual void SetSSRC(uint32_t ssrc) = 0;
  virtual int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const = 0;
  virtual int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) = 0;
  virtual int32_t SetCSRCStatus(bool include) = 0;
  virtual int32_t SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) = 0;
  virtual void SetRtxSendPayloadType(int payload_type) = 0;
  virtual int32_t RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const = 0;

  // ---- sending state
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  virtual int32_t SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;
  virtual void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                           uint32_t* nack_rate) const = 0;

  // ---- media
  virtual int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                   int64_t capture_time_ms, const uint8_t* payload_data,
                                   uint32_t payload_size,
                                   const RTPFragmentationHeader* fragmentation = nullptr,
                                   const RTPVideoHeader* rtp_video_hdr = nullptr,
                                   uint32_t frame_number = 0xFFFFFFFF, int32_t stream = 0) = 0;
  // Pacer callbacks.
  virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                int64_t capture_time_ms) = 0;
  virtual int TimeToSendPadding(int bytes) = 0;

  // ---- RTCP
  virtual RTCPMethod RTCP() const = 0;
  virtual int32_t SetRTCPStatus(RTCPMethod method) = 0;
  virtual int32_t SetCNAME(const char c_name[256]) = 0;
  virtual int32_t CNAME(char c_name[256]) = 0;
  virtual int32_t RemoteCNAME(uint32_t remote_ssrc, char c_name[256]) const = 0;
  virtual int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                            uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                            uint32_t* rtcp_timestamp) const = 0;
  virtual int32_t AddMixedCNAME(uint32_t ssrc, const char c_name[256]) = 0;
  virtual int32_t RemoveMixedCNAME(uint32_t ssrc) = 0;
  virtual int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                      uint16_t* max_rtt) const = 0;
  virtual int32_t ResetRTT(uint32_t remote_ssrc) = 0;
  virtual void SetRtt(uint32_t rtt) = 0;
  virtual int32_t SendRTCP(uint32_t rtcp_packet_type = kRtcpReport) = 0;
  virtual int32_t SendRTCPReferencePictureSelection(uint64_t picture_id) = 0;
  virtual int32_t SendRTCPSliceLossIndication(uint8_t picture_id) = 0;
  virtual int32_t ResetSendDataCountersRTP() = 0;
  virtual int32_t DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const = 0;
  virtual int32_t RemoteRTCPStat(RTCPSenderInfo* sender_info) = 0;
  virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const = 0;
  virtual int32_t AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* receive_block) = 0;
  virtual int32_t RemoveRTCPReportBlock(uint32_t ssrc) = 0;
  virtual int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                                 const uint8_t* data, uint16_t length) = 0;
  virtual int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) = 0;
  virtual bool REMB() const = 0;
  virtual int32_t SetREMBStatus(bool enable) = 0;
  virtual int32_t SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) = 0;
  virtual bool IJ() const = 0;
  virtual int32_t SetIJStatus(bool enable) = 0;
  virtual bool TMMBR() const = 0;
  virtual int32_t SetTMMBRStatus(bool enable) = 0;

  // ---- retransmission
  virtual int SelectiveRetransmissions() const = 0;
  virtual int SetSelectiveRetransmissions(uint8_t settings) = 0;
  virtual int32_t SendNACK(const uint16_t* nack_list, uint16_t size) = 0;
  virtual int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store) = 0;
  virtual bool StorePackets() const = 0;

  // ---- audio
  virtual int32_t SetAudioPacketSize(uint16_t packet_size_samples) = 0;
  virtual bool SendTelephoneEventActive(int8_t& telephone_event) const = 0;
  virtual int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) = 0;
  virtual int32_t SetSendREDPayloadType(int8_t payload_type) = 0;
  virtual int32_t SendREDPayloadType(int8_t& payload_type) const = 0;
  virtual int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) = 0;
  virtual int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const = 0;
  virtual int32_t SetAudioLevel(uint8_t level_dbov) = 0;

  // ---- video
  virtual int32_t SetCameraDelay(int32_t delay_ms) = 0;
  virtual void SetCVO(int rotation) = 0;
  virtual void SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) = 0;
  virtual int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                                      uint8_t payload_type_fec) = 0;
  virtual int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red,
                                   uint8_t& payload_type_fec) = 0;
  virtual void SetPacedSenderStatus(bool enable) = 0;
  virtual int32_t NewH264PacketizerEnable(bool enable) = 0;
  virtual int32_t SetFecParameters(const FecProtectionParams* delta_params,
                                   const FecProtectionParams* key_params) = 0;
  virtual int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) = 0;
  virtual int32_t RequestKeyFrame() = 0;

  // ---- what the RTCP sender's feedback state reads
  virtual int8_t SendPayloadType() const = 0;
  virtual uint32_t PacketCountSent() const = 0;
  virtual int CurrentSendFrequencyHz() const = 0;
  virtual uint32_t ByteCountSent() const = 0;
  virtual RtpVideoCodecTypes SendVideoCodec() const = 0;
  virtual int32_t LastReceivedNTP(uint32_t& rtcp_arrival_time_secs,
                                  uint32_t& rtcp_arrival_time_frac, uint32_t& remote_sr) = 0;
  virtual int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) = 0;
  virtual uint32_t SendTimeOfSendReport(uint32_t send_report) = 0;
};

}  // namespace TavixRTC
