#include "modules/rtp_rtcp/source/rtcp_receiver.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

using namespace RTCPUtility;
using namespace RTCPHelp;

namespace {
constexpr int64_t kTmmbrTimeoutMs = 25000;
constexpr int kRrTimeoutIntervals = 3;
constexpr int64_t kMinFirIntervalMs = 17;
constexpr ptrdiff_t kMaxTmmbItemsBytes = 1608;  // more than 200 items
}  // namespace

RTCPReceiver::RTCPReceiver(int32_t id, Clock* clock, RtcpReceiverModule* owner)
    : id_(id),
      clock_(clock),
      method_(kRtcpOff),
      last_received_(0),
      rtp_rtcp_(owner),
      crit_sect_feedbacks_(CriticalSectionWrapper::CreateCriticalSection()),
      cb_rtcp_feedback_(nullptr),
      cb_rtcp_bandwidth_observer_(nullptr),
      cb_rtcp_intra_frame_observer_(nullptr),
      crit_sect_rtcp_receiver_(CriticalSectionWrapper::CreateCriticalSection()),
      main_ssrc_(0),
      remote_ssrc_(0),
      last_received_sr_ntp_secs_(0),
      last_received_sr_ntp_frac_(0),
      last_received_rr_ms_(0),
      last_increased_sequence_number_ms_(0),
      rtt_ms_(0),
      dropped_remote_ssrcs_(0) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTCPReceiver");
}

RTCPReceiver::~RTCPReceiver() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTCPReceiver");
}

void RTCPReceiver::ChangeUniqueId(int32_t id) {
  id_ = id;
}

RTCPMethod RTCPReceiver::Status() const {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  return method_;
}

int32_t RTCPReceiver::SetRTCPStatus(RTCPMethod method) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  method_ = method;
  return 0;
}

int64_t RTCPReceiver::LastReceived() {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  return last_received_;
}

int64_t RTCPReceiver::LastReceivedReceiverReport() const {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  int64_t last = -1;
  for (const auto& kv : received_infos_) last = std::max(last, kv.second->lastTimeReceived);
  return last;
}

void RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  remote_sender_info_ = RTCPSenderInfo();
  last_received_sr_ntp_secs_ = last_received_sr_ntp_frac_ = 0;
  remote_ssrc_ = ssrc;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  return remote_ssrc_;
}

void RTCPReceiver::RegisterRtcpObservers(RtcpIntraFrameObserver* intra_frame_callback,
                                         RtcpBandwidthObserver* bandwidth_callback,
                                         RtcpFeedback* feedback_callback) {
  CriticalSectionScoped lock(crit_sect_feedbacks_.get());
  cb_rtcp_intra_frame_observer_ = intra_frame_callback;
  cb_rtcp_bandwidth_observer_ = bandwidth_callback;
  cb_rtcp_feedback_ = feedback_callback;
}

void RTCPReceiver::SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs) {
  uint32_t old_ssrc;
  {
    CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
    old_ssrc = main_ssrc_;
    main_ssrc_ = main_ssrc;
    registered_ssrcs_ = registered_ssrcs;
  }
  CriticalSectionScoped lock(crit_sect_feedbacks_.get());
  if (cb_rtcp_intra_frame_observer_ && old_ssrc != main_ssrc) {
    cb_rtcp_intra_frame_observer_->OnLocalSsrcChanged(old_ssrc, main_ssrc);
  }
}

int32_t RTCPReceiver::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                          uint16_t* max_rtt) const {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  const RTCPReportBlockInformation* block = GetReportBlockInformation(remote_ssrc);
  if (block == nullptr) return -1;
  if (rtt) *rtt = block->RTT;
  if (avg_rtt) *avg_rtt = block->avgRTT;
  if (min_rtt) *min_rtt = block->minRTT;
  if (max_rtt) *max_rtt = block->maxRTT;
  return 0;
}

uint16_t RTCPReceiver::RTT() const {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  return rtt_ms_;
}

int RTCPReceiver::SetRTT(uint16_t rtt) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  if (!received_report_blocks_.empty()) return -1;
  rtt_ms_ = rtt;
  return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remote_ssrc) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  RTCPReportBlockInformation* block = GetReportBlockInformation(remote_ssrc);
  if (block == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tfailed to GetReportBlockInformation(%u)",
               remote_ssrc);
    return -1;
  }
  block->RTT = block->minRTT = block->maxRTT = block->avgRTT = 0;
  block->numAverageCalcs = 0;
  return 0;
}

int32_t RTCPReceiver::NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                          uint32_t* rtcp_arrival_secs, uint32_t* rtcp_arrival_frac,
                          uint32_t* rtcp_timestamp) const {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  if (received_ntp_secs) *received_ntp_secs = remote_sender_info_.NTPseconds;
  if (received_ntp_frac) *received_ntp_frac = remote_sender_info_.NTPfraction;
  if (rtcp_arrival_secs) *rtcp_arrival_secs = last_received_sr_ntp_secs_;
  if (rtcp_arrival_frac) *rtcp_arrival_frac = last_received_sr_ntp_frac_;
  if (rtcp_timestamp) *rtcp_timestamp = remote_sender_info_.RTPtimeStamp;
  return 0;
}

int32_t RTCPReceiver::SenderInfoReceived(RTCPSenderInfo* sender_info) const {
  if (sender_info == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SenderInfoReceived");
    return -1;
  }
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  if (last_received_sr_ntp_secs_ == 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s No received SR", "SenderInfoReceived");
    return -1;
  }
  *sender_info = remote_sender_info_;
  return 0;
}

int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const {
  if (receive_blocks == nullptr) return -1;
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  for (const auto& kv : received_report_blocks_)
    receive_blocks->push_back(kv.second->remoteReceiveBlock);
  return 0;
}

int32_t RTCPReceiver::CNAME(uint32_t remote_ssrc, char cname[256]) const {
  if (cname == nullptr) return -1;
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  auto it = received_cnames_.find(remote_ssrc);
  if (it == received_cnames_.end()) return -1;
  const size_t n = std::min<size_t>(it->second.size(), 255);
  std::memcpy(cname, it->second.data(), n);
  cname[n] = '\0';
  return 0;
}

bool RTCPReceiver::RoomFor(uint32_t remote_ssrc) const {
  return received_infos_.count(remote_ssrc) || received_infos_.size() < kMaxRemoteSsrcs;
}

RTCPReceiveInformation* RTCPReceiver::CreateReceiveInformation(uint32_t remote_ssrc) {
  auto it = received_infos_.find(remote_ssrc);
  if (it != received_infos_.end()) return it->second.get();
  // A flood of made-up SSRCs must not grow the maps without bound.
  if (received_infos_.size() >= kMaxRemoteSsrcs) {
    ++dropped_remote_ssrcs_;
    return nullptr;
  }
  auto& slot = received_infos_[remote_ssrc];
  slot.reset(new RTCPReceiveInformation);
  return slot.get();
}

RTCPReceiveInformation* RTCPReceiver::GetReceiveInformation(uint32_t remote_ssrc) {
  auto it = received_infos_.find(remote_ssrc);
  return it == received_infos_.end() ? nullptr : it->second.get();
}

RTCPReportBlockInformation* RTCPReceiver::CreateReportBlockInformation(uint32_t remote_ssrc) {
  auto it = received_report_blocks_.find(remote_ssrc);
  if (it != received_report_blocks_.end()) return it->second.get();
  if (received_report_blocks_.size() >= kMaxRemoteSsrcs) {
    ++dropped_remote_ssrcs_;
    return nullptr;
  }
  auto& slot = received_report_blocks_[remote_ssrc];
  slot.reset(new RTCPReportBlockInformation);
  return slot.get();
}

RTCPReportBlockInformation* RTCPReceiver::GetReportBlockInformation(uint32_t remote_ssrc) const {
  auto it = received_report_blocks_.find(remote_ssrc);
  return it == received_report_blocks_.end() ? nullptr : it->second.get();
}

uint32_t RTCPReceiver::DroppedRemoteSsrcs() const {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  return dropped_remote_ssrcs_;
}

int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& info, RTCPParserV2* parser) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  last_received_ = clock_->TimeInMilliseconds();
  RTCPPacketTypes t = parser->Begin();
  while (t != kRtcpNotValidCode) {
    switch (t) {
      case kRtcpSrCode:
      case kRtcpRrCode:
        HandleSenderReceiverReport(*parser, info);
        break;
      case kRtcpSdesCode:
        HandleSDES(*parser);
        break;
      case kRtcpByeCode:
        HandleBYE(*parser);
        break;
      case kRtcpExtendedIjCode:
        HandleIJ(*parser, info);
        break;
      case kRtcpRtpfbNackCode:
        HandleNACK(*parser, info);
        break;
      case kRtcpPsfbPliCode:
        HandlePLI(*parser, info);
        break;
      case kRtcpPsfbSliCode:
        HandleSLI(*parser, info);
        break;
      case kRtcpPsfbRpsiCode:
        HandleRPSI(*parser, info);
        break;
      case kRtcpPsfbAppCode:
        HandlePsfbApp(*parser, info);
        break;
      case kRtcpRtpfbTmmbrCode:
        HandleTMMBR(*parser, info);
        break;
      case kRtcpRtpfbTmmbnCode:
        HandleTMMBN(*parser, info);
        break;
      case kRtcpPsfbFirCode:
        HandleFIR(*parser, info);
        break;
      case kRtcpRtpfbSrReqCode:
        info.rtcpPacketTypeFlags |= kRtcpSrReq;
        parser->Iterate();
        break;
      case kRtcpXrVoipMetricCode:
        HandleXRVOIPMetric(*parser, info);
        break;
      case kRtcpAppCode:
        HandleAPP(*parser, info);
        break;
      default:
        parser->Iterate();
        break;
    }
    t = parser->PacketType();
  }
  return 0;
}

void RTCPReceiver::HandleSenderReceiverReport(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketTypes type = parser.PacketType();
  const RTCPPacket& packet = parser.Packet();
  const uint32_t remote_ssrc = type == kRtcpRrCode ? packet.RR.SenderSSRC : packet.SR.SenderSSRC;
  info.remoteSSRC = remote_ssrc;
  RTCPReceiveInformation* receive_info = CreateReceiveInformation(remote_ssrc);
  if (receive_info == nullptr) {
    while (parser.Iterate() == kRtcpReportBlockItemCode) {
    }
    return;
  }
  if (type == kRtcpSrCode && remote_ssrc_ == remote_ssrc) {
    info.rtcpPacketTypeFlags |= kRtcpSr;
    info.ntp_secs = packet.SR.NTPMostSignificant;
    info.ntp_frac = packet.SR.NTPLeastSignificant;
    info.rtp_timestamp = packet.SR.RTPTimestamp;
    remote_sender_info_.NTPseconds = packet.SR.NTPMostSignificant;
    remote_sender_info_.NTPfraction = packet.SR.NTPLeastSignificant;
    remote_sender_info_.RTPtimeStamp = packet.SR.RTPTimestamp;
    remote_sender_info_.sendPacketCount = packet.SR.SenderPacketCount;
    remote_sender_info_.sendOctetCount = packet.SR.SenderOctetCount;
    clock_->CurrentNtp(last_received_sr_ntp_secs_, last_received_sr_ntp_frac_);
  } else {
    info.rtcpPacketTypeFlags |= kRtcpRr;
  }
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', type == kRtcpSrCode ? "SR" : "RR", 0,
                   "remote_ssrc", remote_ssrc, "ssrc", main_ssrc_);
  receive_info->lastTimeReceived = clock_->TimeInMilliseconds();
  // One allocation for the blocks the header announces (at most 31).
  info.report_blocks.reserve(info.report_blocks.size() +
                             (type == kRtcpRrCode ? packet.RR.NumberOfReportBlocks
                                                  : packet.SR.NumberOfReportBlocks));
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpReportBlockItemCode) {
    HandleReportBlock(parser.Packet(), info, remote_ssrc);
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleReportBlock(const RTCPPacket& packet, RTCPPacketInformation& info,
                                     uint32_t remote_ssrc) {
  const RTCPPacketReportBlockItem& rb = packet.ReportBlockItem;
  if (registered_ssrcs_.find(rb.SSRC) == registered_ssrcs_.end()) return;
  // The sender's lock is taken for the send time, never under ours.
  const uint32_t last_sr = rb.LastSR;
  crit_sect_rtcp_receiver_->Leave();
  const uint32_t send_time_ms = rtp_rtcp_ ? rtp_rtcp_->SendTimeOfSendReport(last_sr) : 0;
  crit_sect_rtcp_receiver_->Enter();
  // Found again: a BYE handled meanwhile may have freed it.
  RTCPReportBlockInformation* block = CreateReportBlockInformation(remote_ssrc);
  if (block == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tfailed to CreateReportBlockInformation(%u)",
               remote_ssrc);
    return;
  }
  last_received_rr_ms_ = clock_->TimeInMilliseconds();
  RTCPReportBlock& b = block->remoteReceiveBlock;
  if (rb.ExtendedHighestSequenceNumber > b.extendedHighSeqNum) {
    last_increased_sequence_number_ms_ = last_received_rr_ms_;
  }
  b.remoteSSRC = remote_ssrc;
  b.sourceSSRC = rb.SSRC;
  b.fractionLost = rb.FractionLost;
  // A signed 24-bit count: below zero (the peer received duplicates) is no
  // loss; read unsigned it was some 16 million lost packets.
  b.cumulativeLost = (rb.CumulativeNumOfPacketsLost & 0x800000) ? 0 : rb.CumulativeNumOfPacketsLost;
  b.extendedHighSeqNum = rb.ExtendedHighestSequenceNumber;
  b.jitter = rb.Jitter;
  b.delaySinceLastSR = rb.DelayLastSR;
  b.lastSR = rb.LastSR;
  block->remoteMaxJitter = std::max(block->remoteMaxJitter, rb.Jitter);

  uint16_t rtt = 0;
  if (send_time_ms > 0) {
    const int64_t delay_ms = static_cast<int64_t>(rb.DelayLastSR >> 16) * 1000 +
                             ((static_cast<int64_t>(rb.DelayLastSR & 0xffff) * 1000) >> 16);
    uint32_t secs = 0, frac = 0;
    clock_->CurrentNtp(secs, frac);
    const int64_t receive_time_ms = Clock::NtpToMs(secs, frac);
    // The send times are kept as the low 32 bits of NTP milliseconds: the
    // difference is taken in those bits, then read signed, so an arrival
    // before send time plus delay gives the floor of 1, not a huge value.
    int64_t rtt64 = static_cast<int32_t>(static_cast<uint32_t>(receive_time_ms) -
                                         static_cast<uint32_t>(delay_ms) - send_time_ms);
    rtt64 = std::min<int64_t>(std::max<int64_t>(rtt64, 1), 0xFFFF);
    rtt = static_cast<uint16_t>(rtt64);
    block->maxRTT = std::max(block->maxRTT, rtt);
    block->minRTT = block->minRTT == 0 ? rtt : std::min(block->minRTT, rtt);
    block->RTT = rtt;
    if (block->numAverageCalcs != 0) {
      const float n = static_cast<float>(block->numAverageCalcs);
      const float avg = (n / (n + 1.0f)) * block->avgRTT + (1.0f / (n + 1.0f)) * rtt;
      block->avgRTT = static_cast<uint16_t>(avg + 0.5f);
    } else {
      block->avgRTT = rtt;
    }
    // Held at its top: wrapped to 0 it would restart the average.
    if (block->numAverageCalcs < std::numeric_limits<uint32_t>::max()) ++block->numAverageCalcs;
  }
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'C', "RR_RTT", rb.SSRC, "value", rtt);
  info.report_blocks.push_back(b);
  info.rtt = rtt;
}

void RTCPReceiver::HandleSDES(RTCPParserV2& parser) {
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpSdesChunkCode) {
    const RTCPPacket& p = parser.Packet();
    auto known = received_cnames_.find(p.CName.SenderSSRC);
    if (known == received_cnames_.end() && received_cnames_.size() < kMaxRemoteSsrcs) {
      known = received_cnames_.emplace(p.CName.SenderSSRC, std::string()).first;
    }
    if (known != received_cnames_.end()) {
      known->second.assign(p.CName.CName, strnlen(p.CName.CName, 255));
    } else {
      ++dropped_remote_ssrcs_;
    }
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleBYE(RTCPParserV2& parser) {
  const uint32_t ssrc = parser.Packet().BYE.SenderSSRC;
  received_report_blocks_.erase(ssrc);
  RTCPReceiveInformation* receive_info = GetReceiveInformation(ssrc);
  if (receive_info) receive_info->readyForDelete = true;
  received_cnames_.erase(ssrc);
  parser.Iterate();
}

void RTCPReceiver::HandleIJ(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpExtendedIjItemCode) {
    info.rtcpPacketTypeFlags |= kRtcpTransmissionTimeOffset;
    info.interArrivalJitter = parser.Packet().ExtendedJitterReportItem.Jitter;
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleNACK(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Packet().Feedback.MediaSSRC != main_ssrc_) {
    RTCPPacketTypes t = parser.Iterate();
    while (t == kRtcpRtpfbNackItemCode) t = parser.Iterate();
    return;
  }
  info.nackSequenceNumbers.clear();
  // Room for a few items with full masks in one allocation.
  info.nackSequenceNumbers.reserve(64);
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpRtpfbNackItemCode) {
    const RTCPPacketRTPFBNACKItem& item = parser.Packet().NACKItem;
    auto add = [&](uint16_t n) {
      if (info.nackSequenceNumbers.size() < RTCPPacketInformation::kMaxNacks) {
        info.nackSequenceNumbers.push_back(n);
      }
    };
    add(item.PacketID);
    for (int i = 0; i < 16; ++i) {
      if (item.BitMask & (1u << i)) add(static_cast<uint16_t>(item.PacketID + i + 1));
    }
    info.rtcpPacketTypeFlags |= kRtcpNack;
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandlePLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Packet().Feedback.MediaSSRC == main_ssrc_) {
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "PLI", 0);
    info.rtcpPacketTypeFlags |= kRtcpPli;
  }
  parser.Iterate();
}

void RTCPReceiver::HandleSLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpPsfbSliItemCode) {
    info.rtcpPacketTypeFlags |= kRtcpSli;
    info.sliPictureId = parser.Packet().SLIItem.PictureId;
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleRPSI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  if (t == kRtcpPsfbRpsiCode) {
    info.rtcpPacketTypeFlags |= kRtcpRpsi;
    const RTCPPacketPSFBRPSI& rpsi = parser.Packet().RPSI;
    const int bytes = rpsi.NumberOfValidBits / 8;
    // More than 9 groups of 7 bits do not fit 64 bits: no picture id.
    if (rpsi.NumberOfValidBits % 8 == 0 && bytes <= 9) {
      uint64_t id = 0;
      for (int i = 0; i < bytes; ++i) id = (id << 7) | (rpsi.NativeBitString[i] & 0x7f);
      info.rpsiPictureId = id;
    } else {
      info.rpsiPictureId = 0;
    }
    parser.Iterate();
  }
}

void RTCPReceiver::HandlePsfbApp(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  if (t == kRtcpPsfbRembCode) {
    t = parser.Iterate();
    if (t == kRtcpPsfbRembItemCode) {
      info.rtcpPacketTypeFlags |= kRtcpRemb;
      const uint64_t bitrate = parser.Packet().REMBItem.BitRate;
      info.receiverEstimatedMaxBitrate =
          static_cast<uint32_t>(std::min<uint64_t>(bitrate, 0xFFFFFFFFu));
      parser.Iterate();
    }
  }
}

void RTCPReceiver::HandleTMMBR(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketFeedback fb = parser.Packet().Feedback;
  RTCPReceiveInformation* receive_info = GetReceiveInformation(fb.SenderSSRC);
  const uint32_t owner = fb.MediaSSRC != 0 ? fb.MediaSSRC : fb.SenderSSRC;
  if (receive_info == nullptr || parser.LengthLeft() >= kMaxTmmbItemsBytes) {
    RTCPPacketTypes t = parser.Iterate();
    while (t == kRtcpRtpfbTmmbrItemCode) t = parser.Iterate();
    return;
  }
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpRtpfbTmmbrItemCode) {
    const RTCPPacketTMMBItem& item = parser.Packet().TMMBRItem;
    if (item.SSRC == main_ssrc_ && item.MaxTotalMediaBitRate > 0) {
      TMMBRSet& set = receive_info->TmmbrSet;
      uint32_t index = set.lengthOfSet();
      for (uint32_t i = 0; i < set.lengthOfSet(); ++i) {
        if (set.Ssrc(static_cast<int>(i)) == owner) {
          index = i;
          break;
        }
      }
      set.VerifyAndAllocateSetKeepingData(index + 1);
      set.SetEntry(index, item.MaxTotalMediaBitRate, item.MeasuredOverhead, owner);
      if (receive_info->tmmbrSetTimeouts.size() <= index)
        receive_info->tmmbrSetTimeouts.resize(index + 1);
      receive_info->tmmbrSetTimeouts[index] = clock_->TimeInMilliseconds();
      info.rtcpPacketTypeFlags |= kRtcpTmmbr;
    }
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleTMMBN(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPReceiveInformation* receive_info = GetReceiveInformation(parser.Packet().Feedback.SenderSSRC);
  if (receive_info == nullptr) {
    RTCPPacketTypes t = parser.Iterate();
    while (t == kRtcpRtpfbTmmbnItemCode) t = parser.Iterate();
    return;
  }
  info.rtcpPacketTypeFlags |= kRtcpTmmbn;
  const ptrdiff_t left = parser.LengthLeft();
  if (left >= kMaxTmmbItemsBytes) {
    RTCPPacketTypes t = parser.Iterate();
    while (t == kRtcpRtpfbTmmbnItemCode) t = parser.Iterate();
    return;
  }
  receive_info->TmmbnBoundingSet.VerifyAndAllocateSet(static_cast<uint32_t>(left / 8));
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpRtpfbTmmbnItemCode) {
    const RTCPPacketTMMBItem& item = parser.Packet().TMMBNItem;
    receive_info->TmmbnBoundingSet.AddEntry(item.MaxTotalMediaBitRate, item.MeasuredOverhead,
                                            item.SSRC);
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleFIR(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPReceiveInformation* receive_info = GetReceiveInformation(parser.Packet().Feedback.SenderSSRC);
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpPsfbFirItemCode) {
    const RTCPPacketPSFBFIRItem& item = parser.Packet().FIRItem;
    if (item.SSRC == main_ssrc_) {
      if (receive_info == nullptr) {
        info.rtcpPacketTypeFlags |= kRtcpFir;
      } else if (item.CommandSequenceNumber != receive_info->lastFIRSequenceNumber) {
        const int64_t now = clock_->TimeInMilliseconds();
        if (now - receive_info->lastFIRRequest > kMinFirIntervalMs) {
          receive_info->lastFIRRequest = now;
          receive_info->lastFIRSequenceNumber = item.CommandSequenceNumber;
          info.rtcpPacketTypeFlags |= kRtcpFir;
        }
      }
    }
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleXRVOIPMetric(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketXRVOIPMetricItem& m = parser.Packet().XRVOIPMetricItem;
  if (m.SSRC == main_ssrc_) {
    info.VoIPMetric.reset(new RTCPVoIPMetric);
    RTCPVoIPMetric& v = *info.VoIPMetric;
    v.lossRate = m.lossRate;
    v.discardRate = m.discardRate;
    v.burstDensity = m.burstDensity;
    v.gapDensity = m.gapDensity;
    v.burstDuration = m.burstDuration;
    v.gapDuration = m.gapDuration;
    v.roundTripDelay = m.roundTripDelay;
    v.endSystemDelay = m.endSystemDelay;
    v.signalLevel = m.signalLevel;
    v.noiseLevel = m.noiseLevel;
    v.RERL = m.RERL;
    v.Gmin = m.Gmin;
    v.Rfactor = m.Rfactor;
    v.extRfactor = m.extRfactor;
    v.MOSLQ = m.MOSLQ;
    v.MOSCQ = m.MOSCQ;
    v.RXconfig = m.RXconfig;
    v.JBnominal = m.JBnominal;
    v.JBmax = m.JBmax;
    v.JBabsMax = m.JBabsMax;
    info.rtcpPacketTypeFlags |= kRtcpXrVoipMetric;
  }
  parser.Iterate();
}

void RTCPReceiver::HandleAPP(RTCPParserV2& parser, RTCPPacketInformation& info) {
  info.rtcpPacketTypeFlags |= kRtcpApp;
  info.applicationSubType = parser.Packet().APP.SubType;
  info.applicationName = parser.Packet().APP.Name;
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpAppItemCode) {
    const RTCPPacketAPP& app = parser.Packet().APP;
    if (info.applicationData.size() + app.Size <= 0xFFFF) {
      info.applicationData.insert(info.applicationData.end(), app.Data, app.Data + app.Size);
    }
    t = parser.Iterate();
  }
}

bool RTCPReceiver::RtcpRrTimeout(int64_t rtcp_interval_ms) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  if (last_received_rr_ms_ == 0) return false;
  if (clock_->TimeInMilliseconds() >
      last_received_rr_ms_ + kRrTimeoutIntervals * rtcp_interval_ms) {
    last_received_rr_ms_ = 0;
    return true;
  }
  return false;
}

bool RTCPReceiver::RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  if (last_increased_sequence_number_ms_ == 0) return false;
  if (clock_->TimeInMilliseconds() >
      last_increased_sequence_number_ms_ + kRrTimeoutIntervals * rtcp_interval_ms) {
    last_increased_sequence_number_ms_ = 0;
    return true;
  }
  return false;
}

bool RTCPReceiver::UpdateRTCPReceiveInformationTimers() {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  bool update_bounding_set = false;
  const int64_t now = clock_->TimeInMilliseconds();
  for (auto it = received_infos_.begin(); it != received_infos_.end();) {
    RTCPReceiveInformation* r = it->second.get();
    if (r->lastTimeReceived) {
      if (now - r->lastTimeReceived > kTmmbrTimeoutMs) {
        r->TmmbrSet.VerifyAndAllocateSet(0);
        r->tmmbrSetTimeouts.clear();
        r->lastTimeReceived = 0;
        update_bounding_set = true;
      }
      ++it;
    } else if (r->readyForDelete) {
      it = received_infos_.erase(it);
    } else {
      ++it;
    }
  }
  return update_bounding_set;
}

int32_t RTCPReceiver::BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set_rec) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  RTCPReceiveInformation* r = GetReceiveInformation(remote_ssrc_);
  if (r == nullptr) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s failed to get RTCPReceiveInformation",
               "BoundingSet");
    return -1;
  }
  const TMMBRSet& set = r->TmmbnBoundingSet;
  const uint32_t length = set.lengthOfSet();
  if (bounding_set_rec) {
    bounding_set_rec->VerifyAndAllocateSet(length + 1);
    for (uint32_t i = 0; i < length; ++i) {
      const int ii = static_cast<int>(i);
      if (set.Ssrc(ii) == main_ssrc_) tmmbr_owner = true;
      bounding_set_rec->SetEntry(i, set.Tmmbr(ii), set.PacketOH(ii), set.Ssrc(ii));
    }
  }
  return static_cast<int32_t>(length);
}

int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t accumulated_size,
                                    TMMBRSet* candidate_set) {
  CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
  int32_t count = 0;
  const int64_t now = clock_->TimeInMilliseconds();
  for (auto& kv : received_infos_) {
    RTCPReceiveInformation* r = kv.second.get();
    if (candidate_set == nullptr) {
      count += static_cast<int32_t>(r->TmmbrSet.lengthOfSet());
      continue;
    }
    for (uint32_t i = 0; i < r->TmmbrSet.lengthOfSet();) {
      const int ii = static_cast<int>(i);
      const int64_t arrived = i < r->tmmbrSetTimeouts.size() ? r->tmmbrSetTimeouts[i] : 0;
      if (now - arrived > kTmmbrTimeoutMs) {
        r->TmmbrSet.RemoveEntry(i);
        if (i < r->tmmbrSetTimeouts.size()) {
          r->tmmbrSetTimeouts.erase(r->tmmbrSetTimeouts.begin() + static_cast<long>(i));
        }
        continue;
      }
      const uint32_t index = accumulated_size + static_cast<uint32_t>(count);
      if (index >= size) break;
      candidate_set->SetEntry(index, r->TmmbrSet.Tmmbr(ii), r->TmmbrSet.PacketOH(ii),
                              r->TmmbrSet.Ssrc(ii));
      ++count;
      ++i;
    }
  }
  return count;
}

int32_t RTCPReceiver::UpdateTMMBR() {
  const int32_t size = TMMBRReceived(0, 0, nullptr);
  TMMBRSet* candidates = VerifyAndAllocateCandidateSet(static_cast<uint32_t>(std::max(size, 0)));
  int32_t n = 0;
  if (size > 0) n = TMMBRReceived(static_cast<uint32_t>(size), 0, candidates);
  TMMBRSet* bounding = nullptr;
  const int32_t found = n > 0 ? FindTMMBRBoundingSet(bounding) : 0;
  if (found < 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to find TMMBR bounding set.");
    return -1;
  }
  if (rtp_rtcp_) rtp_rtcp_->SetTMMBN(found > 0 ? bounding : nullptr);
  uint32_t min_kbps = 0;
  if (found > 0 && CalcMinBitRate(&min_kbps)) {
    CriticalSectionScoped lock(crit_sect_feedbacks_.get());
    if (cb_rtcp_bandwidth_observer_) {
      cb_rtcp_bandwidth_observer_->OnReceivedEstimatedBitrate(min_kbps * 1000);
    }
  }
  return 0;
}

void RTCPReceiver::TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& info) {
  const uint32_t flags = info.rtcpPacketTypeFlags;
  if (flags & kRtcpTmmbr) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming TMMBR to id:%d", id_);
    UpdateTMMBR();
  }
  uint32_t local_ssrc;
  {
    CriticalSectionScoped lock(crit_sect_rtcp_receiver_.get());
    local_ssrc = main_ssrc_;
  }
  if (rtp_rtcp_) {
    if (flags & kRtcpSrReq) rtp_rtcp_->OnRequestSendReport();
    if ((flags & kRtcpNack) && !info.nackSequenceNumbers.empty()) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming NACK length:%d",
                 static_cast<int>(info.nackSequenceNumbers.size()));
      rtp_rtcp_->OnReceivedNACK(info.nackSequenceNumbers);
    }
  }
  CriticalSectionScoped lock(crit_sect_feedbacks_.get());
  if (cb_rtcp_intra_frame_observer_) {
    if (flags & (kRtcpPli | kRtcpFir)) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming %s from SSRC:0x%x",
                 (flags & kRtcpPli) ? "PLI" : "FIR", info.remoteSSRC);
      cb_rtcp_intra_frame_observer_->OnReceivedIntraFrameRequest(local_ssrc);
    }
    if (flags & kRtcpSli)
      cb_rtcp_intra_frame_observer_->OnReceivedSLI(local_ssrc, info.sliPictureId);
    if (flags & kRtcpRpsi) {
      cb_rtcp_intra_frame_observer_->OnReceivedRPSI(local_ssrc, info.rpsiPictureId);
    }
  }
  if (cb_rtcp_bandwidth_observer_) {
    if (flags & kRtcpRemb) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming REMB:%u",
                 info.receiverEstimatedMaxBitrate);
      cb_rtcp_bandwidth_observer_->OnReceivedEstimatedBitrate(info.receiverEstimatedMaxBitrate);
    }
    if (flags & (kRtcpSr | kRtcpRr)) {
      cb_rtcp_bandwidth_observer_->OnReceivedRtcpReceiverReport(info.report_blocks, info.rtt,
                                                                clock_->TimeInMilliseconds());
    }
  }
  if (cb_rtcp_feedback_) {
    if (!(flags & kRtcpSr)) cb_rtcp_feedback_->OnReceiveReportReceived(id_, info.remoteSSRC);
    if ((flags & kRtcpXrVoipMetric) && info.VoIPMetric) {
      cb_rtcp_feedback_->OnXRVoIPMetricReceived(id_, info.VoIPMetric.get());
    }
    if (flags & kRtcpApp) {
      cb_rtcp_feedback_->OnApplicationDataReceived(
          id_, info.applicationSubType, info.applicationName,
          static_cast<uint16_t>(info.applicationData.size()), info.applicationData.data());
    }
  }
}

}  // namespace TavixRTC
