// The outgoing side of RTCP for one RTP/RTCP module: mode, identity, report
// schedule, the sent-report history used for round-trip time, report blocks,
// and the builders of every RTCP packet the system knows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtcp_observers.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

namespace TavixRTC {

class Clock;
class CriticalSectionWrapper;

// Compound RTCP opens with a sender or receiver report, while the reduced-size form may carry a
// feedback packet alone.
enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };

// Each value is a single bit, so one uint32_t can ask for several packets at once: kRtcpSr |
// kRtcpPli is 0x12. A set names a kind at most once, and a new value has to be an unused power of
// two.
enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x1,
  kRtcpSr = 0x2,
  kRtcpRr = 0x4,
  kRtcpBye = 0x8,
  kRtcpPli = 0x10,
  kRtcpNack = 0x20,
  kRtcpFir = 0x40,
  kRtcpTmmbr = 0x80,
  kRtcpTmmbn = 0x100,
  kRtcpSrReq = 0x200,
  kRtcpXrVoipMetric = 0x400,
  kRtcpApp = 0x800,
  kRtcpSli = 0x4000,
  kRtcpRpsi = 0x8000,
  kRtcpRemb = 0x10000,
  kRtcpTransmissionTimeOffset = 0x20000,
};

// The module's view of the bounding set its RTCP receiver holds.
class RtcpBoundingSetSource {
 public:
  virtual ~RtcpBoundingSetSource() {}
  // The number of entries copied into |bounding_set|, or -1.
  virtual int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) = 0;
};

// Renders a sorted list of sequence numbers with runs: 1-3,5,7-8.
class NACKStringBuilder {
 public:
  NACKStringBuilder();
  void PushNACK(uint16_t nack);
  std::string GetResult();

 private:
  // A run's end shows only when a later number breaks it or the list ends, so these fields carry
  // the state of the text from one PushNACK to the next.
  std::ostringstream stream_;
  int count_;
  uint16_t prev_nack_;
  bool consecutive_;
};

class RTCPSender {
 public:
  // Figures handed in with each call rather than stored in the sender. |module| is a plain
  // pointer, so the struct doesn't own the source, which has to outlive the call that uses it.
  struct FeedbackState {
    FeedbackState();
    uint8_t send_payload_type;
    uint32_t frequency_hz;
    uint32_t packets_sent;
    uint32_t media_bytes_sent;
    uint32_t send_bitrate;
    uint32_t last_rr_ntp_secs;
    uint32_t last_rr_ntp_frac;
    uint32_t remote_sr;
    RtcpBoundingSetSource* module;
  };

  static constexpr int kRtcpMaxPacketSize = 1400;
  // A report's block count is a five-bit field, so 31 is the most one SR or RR can state. With 24
  // bytes a block, a full sender report takes 28 + 31 * 24 = 772 bytes, inside kRtcpMaxPacketSize.
  static constexpr int kRtcpMaxReportBlocks = 31;
  // Equal to the most contributing sources an RTP header can list, as its count has four bits.
  // With the sender's own chunk that makes 16, within the 31 one SDES packet can count.
  static constexpr int kRtcpMaxMixedCnames = 15;
  static constexpr int kSendReportHistory = 60;

  RTCPSender(int32_t id, bool audio, Clock* clock, ReceiveStatistics* receive_statistics);
  virtual ~RTCPSender();

  int32_t Init();
  int32_t ChangeUniqueId(int32_t id);
  int32_t RegisterSendTransport(Transport* outgoing_transport);
  // Whether SendRTCP builds and sends (off: it answers 0 and sends nothing).
  void SetRtcpSendEnabled(bool enabled);

  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  bool Sending() const;
  int32_t SetSendingStatus(const FeedbackState& feedback_state, bool enabled);
  bool REMB() const;
  int32_t SetREMBStatus(bool enable);
  int32_t SetREMBData(uint32_t bitrate, uint8_t num_ssrc, const uint32_t* ssrc);
  bool TMMBR() const;
  int32_t SetTMMBRStatus(bool enable);
  bool IJ() const;
  int32_t SetIJStatus(bool enable);
  int32_t SetStartTimestamp(uint32_t start_timestamp);
  int32_t SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms);
  void SetSSRC(uint32_t ssrc);
  void SetRemoteSSRC(uint32_t ssrc);
  int32_t SetCameraDelay(int32_t delay_ms);
  // The language passes a plain char pointer here and doesn't enforce the array size, so the
  // caller must really supply 256 bytes, the size of cname_.
  int32_t CNAME(char cname[256]) const;
  int32_t SetCNAME(const char* cname);
  int32_t AddMixedCNAME(uint32_t ssrc, const char* cname);
  int32_t RemoveMixedCNAME(uint32_t ssrc);
  int32_t AddExternalReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block);
  int32_t RemoveExternalReportBlock(uint32_t ssrc);
  int32_t SetCSRCStatus(bool include);
  int32_t SetCSRCs(const uint32_t* csrcs, uint8_t count);
  int32_t SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                     uint16_t length);
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric);
  void SetTargetBitrate(unsigned int target_bitrate);
  int32_t SetTMMBN(const TMMBRSet* bounding_set, uint32_t max_bitrate_kbit);

  bool TimeToSendRTCPReport(bool send_keyframe_before_rtp = false) const;
  uint32_t LastSendReport(uint32_t& last_rtcp_time);
  uint32_t SendTimeOfSendReport(uint32_t send_report);
  int64_t NextTimeToSendRTCP() const;

  // The defaults let a request without a NACK list pass just the state and the flags. |repeat|
  // matters to FIR and |picture_id| to SLI and RPSI, as the builders' parameters show.
  int32_t SendRTCP(const FeedbackState& feedback_state, uint32_t rtcp_packet_type,
                   int32_t nack_size = 0, const uint16_t* nack_list = nullptr, bool repeat = false,
                   uint64_t picture_id = 0);
  // The compound's length, or -1.
  int PrepareRTCP(const FeedbackState& feedback_state, uint32_t packet_type_flags,
                  int32_t nack_size, const uint16_t* nack_list, bool repeat, uint64_t picture_id,
                  uint8_t* rtcp_buffer, int buffer_size);
  int32_t SendToNetwork(const uint8_t* data, uint16_t length);

  // Text of the numbers the last NACK built carried.
  std::string LastNackText() const;
  uint32_t PacketCount(uint32_t type) const;

 private:
  int32_t AddReportBlock(uint32_t ssrc, std::map<uint32_t, RTCPReportBlock*>* report_blocks,
                         const RTCPReportBlock* report_block);
  bool PrepareReport(const FeedbackState& feedback_state, StreamStatistician* statistician,
                     RTCPReportBlock* report_block, uint32_t* ntp_secs, uint32_t* ntp_frac);
  // Takes |pos| by value, unlike the Build methods, so a new position can reach the caller only
  // through the return value.
  int WriteAllReportBlocksToBuffer(uint8_t* buffer, int pos, uint8_t& number_of_report_blocks,
                                   uint32_t ntp_sec, uint32_t ntp_frac);
  int WriteReportBlocksToBuffer(uint8_t* buffer, int position,
                                const std::map<uint32_t, RTCPReportBlock*>& blocks);
  // The Build methods take |pos| by reference, so each can append after the one before in the same
  // buffer, and the order of calls is the order of packets in the compound.
  int BuildSR(const FeedbackState& feedback_state, uint8_t* buffer, int& pos, uint32_t ntp_sec,
              uint32_t ntp_frac);
  int BuildRR(uint8_t* buffer, int& pos, uint32_t ntp_sec, uint32_t ntp_frac);
  int BuildSDEC(uint8_t* buffer, int& pos);
  int BuildExtendedJitterReport(uint8_t* buffer, int& pos, uint32_t jitter_transmission_offset);
  int BuildPLI(uint8_t* buffer, int& pos);
  int BuildFIR(uint8_t* buffer, int& pos, bool repeat);
  // The packet has six bits for the picture, as the parser's 0x3f mask shows, so only ids 0 to 63
  // come back unchanged; 70 would be read as 6.
  int BuildSLI(uint8_t* buffer, int& pos, uint8_t picture_id);
  int BuildRPSI(uint8_t* buffer, int& pos, uint64_t picture_id, uint8_t payload_type);
  int BuildREMB(uint8_t* buffer, int& pos);
  int BuildTMMBR(RtcpBoundingSetSource* module, uint8_t* buffer, int& pos);
  int BuildTMMBN(uint8_t* buffer, int& pos);
  int BuildAPP(uint8_t* buffer, int& pos);
  int BuildVoIPMetric(uint8_t* buffer, int& pos);
  int BuildBYE(uint8_t* buffer, int& pos);
  int BuildNACK(uint8_t* buffer, int& pos, int32_t nack_size, const uint16_t* nack_list,
                std::string* nack_string);

  int32_t id_;
  const bool audio_;
  Clock* const clock_;
  RTCPMethod method_;
  // CriticalSectionWrapper is only forward-declared here, so the destructor must be defined where
  // that type is complete, or unique_ptr could not delete it.
  std::unique_ptr<CriticalSectionWrapper> transport_crit_;
  Transport* cb_transport_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  bool using_nack_;
  bool sending_;
  bool send_tmmbn_;
  bool remb_enabled_;
  bool remb_data_pending_;
  bool tmmbr_enabled_;
  bool ij_enabled_;
  bool send_enabled_;
  int64_t next_time_to_send_rtcp_;
  uint32_t start_timestamp_;
  // SetLastRtpTime takes an RTP timestamp and its capture time as a pair, from which a later RTP
  // time can be extrapolated: at 90 kHz, 100 ms later is 9000 ticks more.
  uint32_t last_rtp_timestamp_;
  int64_t last_frame_capture_time_ms_;
  uint32_t ssrc_;
  uint32_t remote_ssrc_;
  char cname_[256];
  ReceiveStatistics* receive_statistics_;
  // Both maps hold raw pointers, so erasing an entry or clearing a map does not free its block;
  // that is a separate step. The key allows one block per SSRC in each map.
  std::map<uint32_t, RTCPReportBlock*> internal_report_blocks_;
  std::map<uint32_t, RTCPReportBlock*> external_report_blocks_;
  std::map<uint32_t, std::string> csrc_cnames_;
  int32_t camera_delay_ms_;
  uint32_t last_send_report_[kSendReportHistory];
  uint32_t last_rtcp_time_[kSendReportHistory];
  uint8_t csrcs_count_;
  // The array doesn't show how many entries are in use, so csrcs_count_ has to change with it.
  uint32_t csrcs_[kRtpCsrcSize];
  bool include_csrcs_;
  uint8_t sequence_number_fir_;
  std::vector<uint32_t> remb_ssrcs_;
  uint32_t remb_bitrate_;
  TMMBRHelp tmmbr_help_;
  uint32_t tmmbr_send_;
  uint32_t packet_oh_send_;
  bool app_send_;
  uint8_t app_sub_type_;
  uint32_t app_name_;
  std::vector<uint8_t> app_data_;
  bool xr_send_voip_metric_;
  RTCPVoIPMetric xr_voip_metric_;
  uint32_t nack_count_;
  uint32_t pli_count_;
  uint32_t full_intra_request_count_;
  std::string last_nack_text_;
};

}  // namespace TavixRTC
