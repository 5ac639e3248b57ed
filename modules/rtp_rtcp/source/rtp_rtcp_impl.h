// The one implementation of the RTP/RTCP module. It owns its RTP sender, RTCP
// sender and RTCP receiver and forwards to them; it has no child modules (the
// system makes one module per video engine and never nests them).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"

namespace TavixRTC {

// Each of the three bases is a different way in: RtpRtcp for the application, RtcpReceiverModule
// for events found in incoming RTCP, and RtcpBoundingSetSource for the TMMBR bounding set. The RTP
// and RTCP parts are members held by value, so they live exactly as long as the module. The const
// members also rule out assignment.
class ModuleRtpRtcpImpl : public RtpRtcp, public RtcpReceiverModule, public RtcpBoundingSetSource {
 public:
  explicit ModuleRtpRtcpImpl(const RtpRtcp::Configuration& configuration);
  ~ModuleRtpRtcpImpl() override;

  // ---- Module
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // ---- RtpRtcp
  int32_t IncomingRtcpPacket(const uint8_t* incoming_packet,
                             uint16_t incoming_packet_length) override;
  void SetRemoteSSRC(uint32_t ssrc) override;
  int32_t SetMaxTransferUnit(uint16_t mtu) override;
  // The default for authentication_overhead is picked from the static type of the caller's
  // expression. A call through an RtpRtcp pointer uses the default declared there, so the two
  // declarations have to agree.
  int32_t SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead = 0) override;
  uint16_t MaxPayloadLength() const override;
  // Room for media in one packet. RTPSender derives it from MaxPayloadLength by taking off the RTP
  // header and, for video, FEC overhead and the RTX prefix, and stops at 0.
  uint16_t MaxDataPayloadLength() const override;
  int32_t RegisterSendPayload(const CodecInst& voice_codec) override;
  int32_t RegisterSendPayload(const VideoCodec& video_codec) override;
  int32_t DeRegisterSendPayload(int8_t payload_type) override;
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
  uint32_t StartTimestamp() const override;
  int32_t SetStartTimestamp(uint32_t timestamp) override;
  uint16_t SequenceNumber() const override;
  int32_t SetSequenceNumber(uint16_t seq) override;
  uint32_t SSRC() const override;
  void SetSSRC(uint32_t ssrc) override;
  // The array bound in the signature is not enforced, since the parameter is just a pointer. The
  // caller provides space for kRtpCsrcSize entries; RTPSender returns how many it filled in.
  int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const override;
  int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) override;
  int32_t SetCSRCStatus(bool include) override;
  int32_t SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) override;
  void SetRtxSendPayloadType(int payload_type) override;
  int32_t RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const override;
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  // Separate from SetSendingStatus: in RTPSender this flag only gates media and padding, while the
  // sending status renews the start timestamp, SSRC and sequence numbers.
  int32_t SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                   uint32_t* nack_rate) const override;
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                           int64_t capture_time_ms, const uint8_t* payload_data,
                           uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                           const RTPVideoHeader* rtp_video_hdr, uint32_t frame_number,
                           int32_t stream) override;
  // RTPSender's method of the same name takes no ssrc, so deciding whether the packet belongs to
  // this module has to happen at this level, before forwarding.
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override;
  // In RTPSender the result is the number of padding bytes sent, which can exceed the request
  // because small requests are raised to a full padding packet.
  int TimeToSendPadding(int bytes) override;
  RTCPMethod RTCP() const override;
  int32_t SetRTCPStatus(RTCPMethod method) override;
  int32_t SetCNAME(const char c_name[256]) override;
  int32_t CNAME(char c_name[256]) override;
  int32_t RemoteCNAME(uint32_t remote_ssrc, char c_name[256]) const override;
  int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                    uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                    uint32_t* rtcp_timestamp) const override;
  int32_t AddMixedCNAME(uint32_t ssrc, const char c_name[256]) override;
  int32_t RemoveMixedCNAME(uint32_t ssrc) override;
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
              uint16_t* max_rtt) const override;
  int32_t ResetRTT(uint32_t remote_ssrc) override;
  void SetRtt(uint32_t rtt) override;
  int32_t SendRTCP(uint32_t rtcp_packet_type) override;
  int32_t SendRTCPReferencePictureSelection(uint64_t picture_id) override;
  int32_t SendRTCPSliceLossIndication(uint8_t picture_id) override;
  int32_t ResetSendDataCountersRTP() override;
  int32_t DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const override;
  int32_t RemoteRTCPStat(RTCPSenderInfo* sender_info) override;
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const override;
  int32_t AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* receive_block) override;
  int32_t RemoveRTCPReportBlock(uint32_t ssrc) override;
  int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                         uint16_t length) override;
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) override;
  bool REMB() const override;
  int32_t SetREMBStatus(bool enable) override;
  int32_t SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) override;
  bool IJ() const override;
  int32_t SetIJStatus(bool enable) override;
  bool TMMBR() const override;
  int32_t SetTMMBRStatus(bool enable) override;
  int SelectiveRetransmissions() const override;
  int SetSelectiveRetransmissions(uint8_t settings) override;
  int32_t SendNACK(const uint16_t* nack_list, uint16_t size) override;
  int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store) override;
  bool StorePackets() const override;
  int32_t SetAudioPacketSize(uint16_t packet_size_samples) override;
  bool SendTelephoneEventActive(int8_t& telephone_event) const override;
  int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) override;
  int32_t SetSendREDPayloadType(int8_t payload_type) override;
  int32_t SendREDPayloadType(int8_t& payload_type) const override;
  int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) override;
  int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const override;
  int32_t SetAudioLevel(uint8_t level_dbov) override;
  int32_t SetCameraDelay(int32_t delay_ms) override;
  void SetCVO(int rotation) override;
  // There is one rate per stream here, but RTPSender keeps a single target, so the list has to be
  // reduced to one number before it gets there.
  void SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) override;
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                              uint8_t payload_type_fec) override;
  int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red,
                           uint8_t& payload_type_fec) override;
  // Returns nothing, although RTPSender answers -1 for audio or when it has no pacer. A caller
  // cannot learn from this call whether the setting was taken.
  void SetPacedSenderStatus(bool enable) override;
  int32_t NewH264PacketizerEnable(bool enable) override;
  int32_t SetFecParameters(const FecProtectionParams* delta_params,
                           const FecProtectionParams* key_params) override;
  int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) override;
  int32_t RequestKeyFrame() override;
  int8_t SendPayloadType() const override;
  uint32_t PacketCountSent() const override;
  int CurrentSendFrequencyHz() const override;
  uint32_t ByteCountSent() const override;
  RtpVideoCodecTypes SendVideoCodec() const override;
  int32_t LastReceivedNTP(uint32_t& rtcp_arrival_time_secs, uint32_t& rtcp_arrival_time_frac,
                          uint32_t& remote_sr) override;
  int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) override;
  uint32_t SendTimeOfSendReport(uint32_t send_report) override;

  // ---- RtcpReceiverModule
  void OnRequestSendReport() override;
  // The list carries no round-trip time, yet RTPSender::OnReceivedNACK needs an average one to
  // space out resends, so the module has to supply it.
  void OnReceivedNACK(const std::vector<uint16_t>& nack_sequence_numbers) override;
  int32_t SetTMMBN(const TMMBRSet* bounding_set) override;

  // Milliseconds between regular RTCP reports: 5000 for audio and 1000 for video. The choice rests
  // on audio_, which is const, so it cannot change during the module's life.
  int64_t RtcpReportInterval() const { return audio_ ? 5000 : 1000; }
  // Drops the result of RequestKeyFrame, so a failed request is not seen by the caller.
  void OnRequestIntraFrame() { RequestKeyFrame(); }
  // last_rtcp_time is an output filled in by the RTCP sender; the return value identifies the
  // report it belongs to.
  uint32_t LastSendReport(uint32_t& last_rtcp_time) {
    return rtcp_sender_.LastSendReport(last_rtcp_time);
  }
  // The packet overhead (IP + UDP + authentication) in bytes.
  uint16_t PacketOverhead() const { return packet_overhead_; }
  // The sequence number the last NACK ended with; for tests and traces.
  uint16_t NackLastSeqNumberSent() const { return nack_last_seq_number_sent_; }

 private:
  RTCPSender::FeedbackState GetFeedbackState();
  void SetRtcpReceiverSsrcs(uint32_t main_ssrc);

  // Members are constructed in the order declared here, whatever order the initializer list uses,
  // and destroyed in reverse. The three RTP and RTCP parts therefore come up before clock_, id_
  // and audio_ are set, and their constructor arguments must be taken from the configuration
  // rather than from those members. Moving a line here changes that order.
  RTPSender rtp_sender_;
  RTCPSender rtcp_sender_;
  RTCPReceiver rtcp_receiver_;
  // The pointer is fixed at construction, but the clock itself can still be used through non-const
  // calls. The same holds for remote_bitrate_ and rtt_observer_ below.
  Clock* const clock_;
  const int32_t id_;
  const bool audio_;
  bool collision_detected_;
  int64_t last_process_time_;
  int64_t last_bitrate_process_time_;
  int64_t last_rtt_process_time_;
  uint16_t packet_overhead_;
  int64_t nack_last_time_sent_full_;
  uint16_t nack_last_seq_number_sent_;
  // Not const, unlike its neighbours, because SetKeyFrameRequestMethod can change the method while
  // the module is in use.
  KeyFrameRequestMethod key_frame_req_method_;
  RemoteBitrateEstimator* const remote_bitrate_;
  RtcpRttObserver* const rtt_observer_;
};

}  // namespace TavixRTC
