// The incoming side of RTCP of one RTP/RTCP module: consumes the items of a
// parsed compound packet, keeps per-remote-SSRC state (sender report, report
// blocks with round-trip times, CNAMEs, bitrate requests), summarises each
// packet and then calls the module and the observers.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

namespace TavixRTC {

class Clock;
class CriticalSectionWrapper;

// What the receiver asks of and tells its module.
class RtcpReceiverModule {
 public:
  virtual ~RtcpReceiverModule() {}
  virtual uint32_t SendTimeOfSendReport(uint32_t send_report) = 0;
  virtual void OnRequestSendReport() = 0;
  virtual void OnReceivedNACK(const std::vector<uint16_t>& nack_sequence_numbers) = 0;
  virtual int32_t SetTMMBN(const TMMBRSet* bounding_set) = 0;
};

struct RTCPSenderInfo {
  uint32_t NTPseconds = 0;
  uint32_t NTPfraction = 0;
  uint32_t RTPtimeStamp = 0;
  uint32_t sendPacketCount = 0;
  uint32_t sendOctetCount = 0;
};

namespace RTCPHelp {

struct RTCPPacketInformation {
  static constexpr size_t kMaxNacks = 20000;
  uint32_t rtcpPacketTypeFlags = 0;
  uint32_t remoteSSRC = 0;
  std::vector<uint16_t> nackSequenceNumbers;
  uint8_t applicationSubType = 0;
  uint32_t applicationName = 0;
  std::vector<uint8_t> applicationData;
  ReportBlockList report_blocks;
  uint16_t rtt = 0;
  uint32_t interArrivalJitter = 0;
  uint8_t sliPictureId = 0;
  uint64_t rpsiPictureId = 0;
  uint32_t receiverEstimatedMaxBitrate = 0;
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  std::unique_ptr<RTCPVoIPMetric> VoIPMetric;
};

struct RTCPReportBlockInformation {
  RTCPReportBlock remoteReceiveBlock;
  uint32_t remoteMaxJitter = 0;
  uint16_t RTT = 0;
  uint16_t minRTT = 0;
  uint16_t maxRTT = 0;
  uint16_t avgRTT = 0;
  uint32_t numAverageCalcs = 0;
};

struct RTCPReceiveInformation {
  int64_t lastTimeReceived = 0;
  int32_t lastFIRSequenceNumber = -1;
  int64_t lastFIRRequest = 0;
  TMMBRSet TmmbnBoundingSet;
  TMMBRSet TmmbrSet;
  bool readyForDelete = false;
  std::vector<int64_t> tmmbrSetTimeouts;
};

}  // namespace RTCPHelp

class RTCPReceiver : public TMMBRHelp {
 public:
  // Most remote SSRCs kept; packets about further ones are dropped and counted.
  static constexpr size_t kMaxRemoteSsrcs = 64;

  RTCPReceiver(int32_t id, Clock* clock, RtcpReceiverModule* owner);
  ~RTCPReceiver() override;

  void ChangeUniqueId(int32_t id);
  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  int64_t LastReceived();
  int64_t LastReceivedReceiverReport() const;
  void SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs);
  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;
  void RegisterRtcpObservers(RtcpIntraFrameObserver* intra_frame_callback,
                             RtcpBandwidthObserver* bandwidth_callback,
                             RtcpFeedback* feedback_callback);

  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
              uint16_t* max_rtt) const;
  uint16_t RTT() const;
  int SetRTT(uint16_t rtt);
  int32_t ResetRTT(uint32_t remote_ssrc);
  int32_t NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_secs,
              uint32_t* rtcp_arrival_frac, uint32_t* rtcp_timestamp) const;
  int32_t SenderInfoReceived(RTCPSenderInfo* sender_info) const;
  int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const;
  int32_t CNAME(uint32_t remote_ssrc, char cname[256]) const;

  int32_t IncomingRTCPPacket(RTCPHelp::RTCPPacketInformation& info,
                             RTCPUtility::RTCPParserV2* parser);
  void TriggerCallbacksFromRTCPPacket(RTCPHelp::RTCPPacketInformation& info);

  bool RtcpRrTimeout(int64_t rtcp_interval_ms);
  bool RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms);
  bool UpdateRTCPReceiveInformationTimers();
  int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set_rec);
  int32_t TMMBRReceived(uint32_t size, uint32_t accumulated_size, TMMBRSet* candidate_set);
  int32_t UpdateTMMBR();

  // Packets from remote SSRCs beyond the limit, dropped.
  uint32_t DroppedRemoteSsrcs() const;

 private:
  RTCPHelp::RTCPReceiveInformation* CreateReceiveInformation(uint32_t remote_ssrc);
  RTCPHelp::RTCPReceiveInformation* GetReceiveInformation(uint32_t remote_ssrc);
  RTCPHelp::RTCPReportBlockInformation* CreateReportBlockInformation(uint32_t remote_ssrc);
  RTCPHelp::RTCPReportBlockInformation* GetReportBlockInformation(uint32_t remote_ssrc) const;
  bool RoomFor(uint32_t remote_ssrc) const;

  void HandleSenderReceiverReport(RTCPUtility::RTCPParserV2& parser,
                                  RTCPHelp::RTCPPacketInformation& info);
  void HandleReportBlock(const RTCPUtility::RTCPPacket& packet,
                         RTCPHelp::RTCPPacketInformation& info, uint32_t remote_ssrc);
  void HandleSDES(RTCPUtility::RTCPParserV2& parser);
  void HandleBYE(RTCPUtility::RTCPParserV2& parser);
  void HandleIJ(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleNACK(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandlePLI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleSLI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleRPSI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandlePsfbApp(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleTMMBR(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleTMMBN(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleFIR(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleXRVOIPMetric(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleAPP(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);

  int32_t id_;
  Clock* clock_;
  RTCPMethod method_;
  int64_t last_received_;
  RtcpReceiverModule* rtp_rtcp_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_feedbacks_;
  RtcpFeedback* cb_rtcp_feedback_;
  RtcpBandwidthObserver* cb_rtcp_bandwidth_observer_;
  RtcpIntraFrameObserver* cb_rtcp_intra_frame_observer_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_rtcp_receiver_;
  uint32_t main_ssrc_;
  uint32_t remote_ssrc_;
  std::set<uint32_t> registered_ssrcs_;
  RTCPSenderInfo remote_sender_info_;
  uint32_t last_received_sr_ntp_secs_;
  uint32_t last_received_sr_ntp_frac_;
  std::map<uint32_t, std::unique_ptr<RTCPHelp::RTCPReportBlockInformation>> received_report_blocks_;
  std::map<uint32_t, std::unique_ptr<RTCPHelp::RTCPReceiveInformation>> received_infos_;
  std::map<uint32_t, std::string> received_cnames_;
  int64_t last_received_rr_ms_;
  int64_t last_increased_sequence_number_ms_;
  uint16_t rtt_ms_;
  uint32_t dropped_remote_ssrcs_;
};

}  // namespace TavixRTC
