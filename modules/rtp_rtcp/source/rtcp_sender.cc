#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr int kLimit = RTCPSender::kRtcpMaxPacketSize;  // builders stop below this
constexpr int kBuildOk = 0;
constexpr int kBuildFail = -1;
constexpr int kBuildNoRoom = -2;

uint32_t CompactNtp(uint32_t secs, uint32_t frac) { return (secs << 16) | (frac >> 16); }

void Header(uint8_t* p, uint8_t count, uint8_t pt, uint16_t length_words_minus_one) {
  p[0] = static_cast<uint8_t>(0x80 | (count & 0x1f));
  p[1] = pt;
  PutBe16(p + 2, length_words_minus_one);
}

// Exponent and mantissa of |value| with a |bits|-bit mantissa, 6-bit exponent.
void ExpMantissa(uint64_t value, int bits, uint32_t* exponent, uint32_t* mantissa) {
  const uint64_t max_mantissa = (uint64_t{1} << bits) - 1;
  uint32_t e = 0;
  while (e < 63 && value > (max_mantissa << e)) ++e;
  *exponent = e;
  *mantissa = static_cast<uint32_t>(std::min(value >> e, max_mantissa));
}
}  // namespace

NACKStringBuilder::NACKStringBuilder() : count_(0), prev_nack_(0), consecutive_(false) {}

void NACKStringBuilder::PushNACK(uint16_t nack) {
  if (count_ == 0) {
    stream_ << nack;
  } else if (nack == prev_nack_ + 1) {
    consecutive_ = true;
  } else {
    if (consecutive_) {
      stream_ << "-" << prev_nack_;
      consecutive_ = false;
    }
    stream_ << "," << nack;
  }
  ++count_;
  prev_nack_ = nack;
}

std::string NACKStringBuilder::GetResult() {
  if (consecutive_) {
    stream_ << "-" << prev_nack_;
    consecutive_ = false;
  }
  return stream_.str();
}

RTCPSender::FeedbackState::FeedbackState()
    : send_payload_type(0),
      frequency_hz(0),
      packets_sent(0),
      media_bytes_sent(0),
      send_bitrate(0),
      last_rr_ntp_secs(0),
      last_rr_ntp_frac(0),
      remote_sr(0),
      module(nullptr) {}

RTCPSender::RTCPSender(int32_t id, bool audio, Clock* clock,
                       ReceiveStatistics* receive_statistics)
    : id_(id),
      audio_(audio),
      clock_(clock),
      method_(kRtcpOff),
      transport_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      cb_transport_(nullptr),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      using_nack_(false),
      sending_(false),
      send_tmmbn_(false),
      remb_enabled_(false),
      remb_data_pending_(false),
      tmmbr_enabled_(false),
      ij_enabled_(false),
      send_enabled_(false),
      next_time_to_send_rtcp_(0),
      start_timestamp_(0),
      last_rtp_timestamp_(0),
      last_frame_capture_time_ms_(-1),
      ssrc_(0),
      remote_ssrc_(0),
      cname_(),
      receive_statistics_(receive_statistics),
      camera_delay_ms_(0),
      last_send_report_(),
      last_rtcp_time_(),
      csrcs_count_(0),
      csrcs_(),
      include_csrcs_(true),
      sequence_number_fir_(0),
      remb_bitrate_(0),
      tmmbr_send_(0),
      packet_oh_send_(0),
      app_send_(false),
      app_sub_type_(0),
      app_name_(0),
      xr_send_voip_metric_(false),
      xr_voip_metric_(),
      nack_count_(0),
      pli_count_(0),
      full_intra_request_count_(0) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTCPSender");
}

RTCPSender::~RTCPSender() {
  for (auto& kv : internal_report_blocks_) delete kv.second;
  for (auto& kv : external_report_blocks_) delete kv.second;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTCPSender");
}

int32_t RTCPSender::Init() {
  CriticalSectionScoped lock(crit_sect_.get());
  method_ = kRtcpOff;
  {
    CriticalSectionScoped tl(transport_crit_.get());
    cb_transport_ = nullptr;
  }
  using_nack_ = sending_ = send_tmmbn_ = remb_enabled_ = remb_data_pending_ = false;
  tmmbr_enabled_ = ij_enabled_ = false;
  last_rtp_timestamp_ = 0;
  last_frame_capture_time_ms_ = -1;
  start_timestamp_ = 0xFFFFFFFF;
  ssrc_ = remote_ssrc_ = 0;
  camera_delay_ms_ = 0;
  sequence_number_fir_ = 0;
  csrcs_count_ = 0;
  tmmbr_send_ = packet_oh_send_ = 0;
  next_time_to_send_rtcp_ = 0;
  app_send_ = false;
  app_data_.clear();
  xr_send_voip_metric_ = false;
  xr_voip_metric_ = RTCPVoIPMetric();
  std::memset(cname_, 0, sizeof(cname_));
  std::memset(last_send_report_, 0, sizeof(last_send_report_));
  std::memset(last_rtcp_time_, 0, sizeof(last_rtcp_time_));
  return 0;
}

int32_t RTCPSender::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

int32_t RTCPSender::RegisterSendTransport(Transport* outgoing_transport) {
  CriticalSectionScoped lock(transport_crit_.get());
  cb_transport_ = outgoing_transport;
  return 0;
}

void RTCPSender::SetRtcpSendEnabled(bool enabled) {
  CriticalSectionScoped lock(crit_sect_.get());
  send_enabled_ = enabled;
}

RTCPMethod RTCPSender::Status() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return method_;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (method != kRtcpOff) {
    next_time_to_send_rtcp_ = clock_->TimeInMilliseconds() + (audio_ ? 2500 : 500);
  }
  method_ = method;
  return 0;
}

bool RTCPSender::Sending() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return sending_;
}

int32_t RTCPSender::SetSendingStatus(const FeedbackState&, bool enabled) {
  CriticalSectionScoped lock(crit_sect_.get());
  sending_ = enabled;
  return 0;
}

bool RTCPSender::REMB() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return remb_enabled_;
}

int32_t RTCPSender::SetREMBStatus(bool enable) {
  CriticalSectionScoped lock(crit_sect_.get());
  remb_enabled_ = enable;
  return 0;
}

int32_t RTCPSender::SetREMBData(uint32_t bitrate, uint8_t num_ssrc, const uint32_t* ssrc) {
  CriticalSectionScoped lock(crit_sect_.get());
  remb_bitrate_ = bitrate;
  remb_ssrcs_.assign(ssrc, ssrc + (ssrc ? num_ssrc : 0));
  remb_data_pending_ = true;
  return 0;
}

bool RTCPSender::TMMBR() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return tmmbr_enabled_;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable) {
  CriticalSectionScoped lock(crit_sect_.get());
  tmmbr_enabled_ = enable;
  return 0;
}

bool RTCPSender::IJ() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return ij_enabled_;
}

int32_t RTCPSender::SetIJStatus(bool enable) {
  CriticalSectionScoped lock(crit_sect_.get());
  ij_enabled_ = enable;
  return 0;
}

int32_t RTCPSender::SetStartTimestamp(uint32_t start_timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  start_timestamp_ = start_timestamp;
  return 0;
}

int32_t RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  last_rtp_timestamp_ = rtp_timestamp;
  last_frame_capture_time_ms_ = capture_time_ms < 0 ? clock_->TimeInMilliseconds() : capture_time_ms;
  return 0;
}

void RTCPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (ssrc_ != 0) next_time_to_send_rtcp_ = clock_->TimeInMilliseconds() + 100;
  ssrc_ = ssrc;
}

void RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(crit_sect_.get());
  remote_ssrc_ = ssrc;
}

int32_t RTCPSender::SetCameraDelay(int32_t delay_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (delay_ms > 1000 || delay_ms < -1000) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
               "%s invalid argument, delay can't be larger than 1 sec", "SetCameraDelay");
    return -1;
  }
  camera_delay_ms_ = delay_ms;
  return 0;
}

int32_t RTCPSender::CNAME(char cname[256]) const {
  CriticalSectionScoped lock(crit_sect_.get());
  std::memcpy(cname, cname_, sizeof(cname_));
  return 0;
}

int32_t RTCPSender::SetCNAME(const char* cname) {
  if (cname == nullptr) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  std::memset(cname_, 0, sizeof(cname_));
  std::strncpy(cname_, cname, sizeof(cname_) - 1);
  return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t ssrc, const char* cname) {
  if (cname == nullptr) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  if (csrc_cnames_.size() >= static_cast<size_t>(kRtcpMaxMixedCnames)) return -1;
  csrc_cnames_[ssrc] = std::string(cname, strnlen(cname, 255));
  return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t ssrc) {
  CriticalSectionScoped lock(crit_sect_.get());
  return csrc_cnames_.erase(ssrc) ? 0 : -1;
}

int32_t RTCPSender::AddReportBlock(uint32_t ssrc, std::map<uint32_t, RTCPReportBlock*>* blocks,
                                   const RTCPReportBlock* report_block) {
  if (report_block == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "AddReportBlock");
    return -1;
  }
  auto it = blocks->find(ssrc);
  if (it != blocks->end()) {
    *it->second = *report_block;
    return 0;
  }
  if (blocks->size() >= static_cast<size_t>(kRtcpMaxReportBlocks)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "AddReportBlock");
    return -1;
  }
  (*blocks)[ssrc] = new RTCPReportBlock(*report_block);
  return 0;
}

int32_t RTCPSender::AddExternalReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block) {
  CriticalSectionScoped lock(crit_sect_.get());
  return AddReportBlock(ssrc, &external_report_blocks_, report_block);
}

int32_t RTCPSender::RemoveExternalReportBlock(uint32_t ssrc) {
  CriticalSectionScoped lock(crit_sect_.get());
  auto it = external_report_blocks_.find(ssrc);
  if (it == external_report_blocks_.end()) return -1;
  delete it->second;
  external_report_blocks_.erase(it);
  return 0;
}

int32_t RTCPSender::SetCSRCStatus(bool include) {
  CriticalSectionScoped lock(crit_sect_.get());
  include_csrcs_ = include;
  return 0;
}

int32_t RTCPSender::SetCSRCs(const uint32_t* csrcs, uint8_t count) {
  if (count > kRtpCsrcSize || (count > 0 && csrcs == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SetCSRCs");
    return -1;
  }
  CriticalSectionScoped lock(crit_sect_.get());
  csrcs_count_ = count;
  for (int i = 0; i < count; ++i) csrcs_[i] = csrcs[i];
  return 0;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                               const uint8_t* data, uint16_t length) {
  if (length % 4 != 0 || (length > 0 && data == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument",
               "SetApplicationSpecificData");
    return -1;
  }
  CriticalSectionScoped lock(crit_sect_.get());
  app_data_.assign(data, data + length);
  app_sub_type_ = sub_type;
  app_name_ = name;
  app_send_ = true;
  return 0;
}

int32_t RTCPSender::SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) {
  if (voip_metric == nullptr) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  xr_voip_metric_ = *voip_metric;
  xr_send_voip_metric_ = true;
  return 0;
}

void RTCPSender::SetTargetBitrate(unsigned int target_bitrate) {
  CriticalSectionScoped lock(crit_sect_.get());
  tmmbr_send_ = target_bitrate / 1000;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* bounding_set, uint32_t max_bitrate_kbit) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (tmmbr_help_.SetTMMBRBoundingSetToSend(bounding_set, max_bitrate_kbit) == 0) {
    send_tmmbn_ = true;
    return 0;
  }
  return -1;
}

bool RTCPSender::TimeToSendRTCPReport(bool send_keyframe_before_rtp) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (method_ == kRtcpOff) return false;
  int64_t now = clock_->TimeInMilliseconds();
  if (!audio_ && send_keyframe_before_rtp) now += 100;  // ahead of the large frame
  if (now >= next_time_to_send_rtcp_) return true;
  // The millisecond counter wrapped.
  return now < 0x0000ffff && next_time_to_send_rtcp_ > 0xffff0000;
}

int64_t RTCPSender::NextTimeToSendRTCP() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return next_time_to_send_rtcp_;
}

uint32_t RTCPSender::LastSendReport(uint32_t& last_rtcp_time) {
  CriticalSectionScoped lock(crit_sect_.get());
  last_rtcp_time = last_rtcp_time_[0];
  return last_send_report_[0];
}

uint32_t RTCPSender::SendTimeOfSendReport(uint32_t send_report) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (send_report == 0 || last_send_report_[0] == 0) return 0;
  for (int i = 0; i < kSendReportHistory; ++i) {
    if (last_send_report_[i] == send_report) return last_rtcp_time_[i];
  }
  return 0;
}

std::string RTCPSender::LastNackText() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return last_nack_text_;
}

uint32_t RTCPSender::PacketCount(uint32_t type) const {
  CriticalSectionScoped lock(crit_sect_.get());
  switch (type) {
    case kRtcpNack:
      return nack_count_;
    case kRtcpPli:
      return pli_count_;
    case kRtcpFir:
      return full_intra_request_count_;
    default:
      return 0;
  }
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedback_state, uint32_t packet_type_flags,
                             int32_t nack_size, const uint16_t* nack_list, bool repeat,
                             uint64_t picture_id) {
  {
    CriticalSectionScoped lock(crit_sect_.get());
    // Off by default: the peers' back channels see no RTCP from this sender.
    if (!send_enabled_) return 0;
    if (method_ == kRtcpOff) return -1;
  }
  uint8_t buffer[1500];
  const int length = PrepareRTCP(feedback_state, packet_type_flags, nack_size, nack_list, repeat,
                                 picture_id, buffer, sizeof(buffer));
  if (length < 0) return -1;
  if (length == 0) return 0;
  return SendToNetwork(buffer, static_cast<uint16_t>(length));
}

int32_t RTCPSender::SendToNetwork(const uint8_t* data, uint16_t length) {
  CriticalSectionScoped lock(transport_crit_.get());
  if (cb_transport_ == nullptr) return -1;
  return cb_transport_->SendRTCPPacket(id_, data, length) > 0 ? 0 : -1;
}

bool RTCPSender::PrepareReport(const FeedbackState& feedback_state,
                               StreamStatistician* statistician, RTCPReportBlock* report_block,
                               uint32_t* ntp_secs, uint32_t* ntp_frac) {
  StreamStatistician::Statistics stats;
  if (!statistician->GetStatistics(&stats, true)) return false;
  report_block->fractionLost = stats.fraction_lost;
  report_block->cumulativeLost = stats.cumulative_lost;
  report_block->extendedHighSeqNum = stats.extended_max_sequence_number;
  report_block->jitter = stats.jitter;
  clock_->CurrentNtp(*ntp_secs, *ntp_frac);
  if (feedback_state.last_rr_ntp_secs != 0 || feedback_state.last_rr_ntp_frac != 0) {
    report_block->delaySinceLastSR =
        CompactNtp(*ntp_secs, *ntp_frac) -
        CompactNtp(feedback_state.last_rr_ntp_secs, feedback_state.last_rr_ntp_frac);
  } else {
    report_block->delaySinceLastSR = 0;
  }
  report_block->lastSR = feedback_state.remote_sr;
  return true;
}

int RTCPSender::PrepareRTCP(const FeedbackState& feedback_state, uint32_t packet_type_flags,
                            int32_t nack_size, const uint16_t* nack_list, bool repeat,
                            uint64_t picture_id, uint8_t* rtcp_buffer, int buffer_size) {
  if (rtcp_buffer == nullptr || buffer_size < kLimit) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  uint32_t flags = packet_type_flags;
  if (tmmbr_enabled_) flags |= kRtcpTmmbr;
  if (app_send_) {
    flags |= kRtcpApp;
    app_send_ = false;
  }
  if (remb_enabled_ && remb_data_pending_) flags |= kRtcpRemb;
  if (xr_send_voip_metric_) {
    flags |= kRtcpXrVoipMetric;
    xr_send_voip_metric_ = false;
  }
  if (send_tmmbn_) {
    flags |= kRtcpTmmbn;
    send_tmmbn_ = false;
  }
  if (method_ == kRtcpCompound) {
    flags |= sending_ ? kRtcpSr : kRtcpRr;
  } else if (method_ == kRtcpNonCompound && (flags & kRtcpReport)) {
    flags |= sending_ ? kRtcpSr : kRtcpRr;
  }
  if (flags & (kRtcpSr | kRtcpRr)) {
    const int r = std::rand() % 1000;
    int64_t interval;
    if (audio_) {
      interval = 2500 + 5 * r;
    } else {
      int64_t base = 5000;
      if (sending_ && feedback_state.send_bitrate >= 1000) {
        base = 360000 / (feedback_state.send_bitrate / 1000);
      }
      base = std::min<int64_t>(base, 1000);
      interval = base / 2 + base * r / 1000;
    }
    next_time_to_send_rtcp_ = clock_->TimeInMilliseconds() + interval;
  }
  uint32_t ntp_sec = 0, ntp_frac = 0;
  clock_->CurrentNtp(ntp_sec, ntp_frac);
  if ((method_ == kRtcpCompound || (flags & (kRtcpReport | kRtcpSr | kRtcpRr))) &&
      receive_statistics_ != nullptr) {
    const StatisticianMap statisticians = receive_statistics_->GetActiveStatisticians();
    for (const auto& kv : statisticians) {
      RTCPReportBlock block;
      if (PrepareReport(feedback_state, kv.second, &block, &ntp_sec, &ntp_frac)) {
        AddReportBlock(kv.first, &internal_report_blocks_, &block);
      }
    }
    if (!statisticians.empty()) {
      if (ij_enabled_) flags |= kRtcpTransmissionTimeOffset;
      last_rtcp_time_[0] = static_cast<uint32_t>(Clock::NtpToMs(ntp_sec, ntp_frac));
    }
  }

  int pos = 0;
  // Each wanted packet in the fixed order; the first that fails or finds no
  // room ends the compound.
  int r = kBuildOk;
  auto run = [&](bool wanted, auto&& build) -> bool {
    if (!wanted) return true;
    r = build();
    return r == kBuildOk;
  };
  const bool cont =
      run((flags & kRtcpSr) != 0, [&] { return BuildSR(feedback_state, rtcp_buffer, pos, ntp_sec, ntp_frac); }) &&
      run((flags & kRtcpSr) != 0 && cname_[0] != 0, [&] { return BuildSDEC(rtcp_buffer, pos); }) &&
      run((flags & kRtcpRr) != 0 && !(flags & kRtcpSr),
          [&] { return BuildRR(rtcp_buffer, pos, ntp_sec, ntp_frac); }) &&
      run((flags & kRtcpRr) != 0 && !(flags & kRtcpSr) && cname_[0] != 0,
          [&] { return BuildSDEC(rtcp_buffer, pos); }) &&
      run((flags & kRtcpTransmissionTimeOffset) != 0,
          [&] { return BuildExtendedJitterReport(rtcp_buffer, pos, 0); }) &&
      run((flags & kRtcpPli) != 0, [&] { return BuildPLI(rtcp_buffer, pos); }) &&
      run((flags & kRtcpFir) != 0, [&] { return BuildFIR(rtcp_buffer, pos, repeat); }) &&
      run((flags & kRtcpSli) != 0,
          [&] { return BuildSLI(rtcp_buffer, pos, static_cast<uint8_t>(picture_id)); }) &&
      run((flags & kRtcpRpsi) != 0, [&] {
        if (feedback_state.send_payload_type == 0xFF) return kBuildFail;
        return BuildRPSI(rtcp_buffer, pos, picture_id, feedback_state.send_payload_type);
      }) &&
      run((flags & kRtcpRemb) != 0, [&] { return BuildREMB(rtcp_buffer, pos); }) &&
      run((flags & kRtcpBye) != 0, [&] { return BuildBYE(rtcp_buffer, pos); }) &&
      run((flags & kRtcpApp) != 0, [&] { return BuildAPP(rtcp_buffer, pos); }) &&
      run((flags & kRtcpTmmbr) != 0,
          [&] { return BuildTMMBR(feedback_state.module, rtcp_buffer, pos); }) &&
      run((flags & kRtcpTmmbn) != 0, [&] { return BuildTMMBN(rtcp_buffer, pos); }) &&
      run((flags & kRtcpNack) != 0, [&] {
        std::string text;
        const int b = BuildNACK(rtcp_buffer, pos, nack_size, nack_list, &text);
        last_nack_text_ = text;
        return b;
      }) &&
      run((flags & kRtcpXrVoipMetric) != 0, [&] { return BuildVoIPMetric(rtcp_buffer, pos); });
  if (!cont && r == kBuildFail) return -1;
  return pos;
}

int RTCPSender::WriteReportBlocksToBuffer(uint8_t* buffer, int position,
                                          const std::map<uint32_t, RTCPReportBlock*>& blocks) {
  for (const auto& kv : blocks) {
    const RTCPReportBlock* b = kv.second;
    uint8_t* p = buffer + position;
    PutBe32(p, kv.first);
    p[4] = b->fractionLost;
    p[5] = static_cast<uint8_t>(b->cumulativeLost >> 16);
    p[6] = static_cast<uint8_t>(b->cumulativeLost >> 8);
    p[7] = static_cast<uint8_t>(b->cumulativeLost);
    PutBe32(p + 8, b->extendedHighSeqNum);
    PutBe32(p + 12, b->jitter);
    PutBe32(p + 16, b->lastSR);
    PutBe32(p + 20, b->delaySinceLastSR);
    position += 24;
  }
  return position;
}

int RTCPSender::WriteAllReportBlocksToBuffer(uint8_t* buffer, int pos,
                                             uint8_t& number_of_report_blocks, uint32_t,
                                             uint32_t) {
  const size_t count = internal_report_blocks_.size() + external_report_blocks_.size();
  if (count > static_cast<size_t>(kRtcpMaxReportBlocks) || pos + 24 * static_cast<int>(count) >= kLimit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument",
               "WriteAllReportBlocksToBuffer");
    return -1;
  }
  number_of_report_blocks = static_cast<uint8_t>(count);
  pos = WriteReportBlocksToBuffer(buffer, pos, internal_report_blocks_);
  for (auto& kv : internal_report_blocks_) delete kv.second;
  internal_report_blocks_.clear();
  pos = WriteReportBlocksToBuffer(buffer, pos, external_report_blocks_);
  return pos;
}

int RTCPSender::BuildSR(const FeedbackState& feedback_state, uint8_t* buffer, int& pos,
                        uint32_t ntp_sec, uint32_t ntp_frac) {
  if (pos + 52 >= kLimit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "BuildSR");
    return kBuildNoRoom;
  }
  std::memmove(&last_send_report_[1], &last_send_report_[0],
               (kSendReportHistory - 1) * sizeof(uint32_t));
  std::memmove(&last_rtcp_time_[1], &last_rtcp_time_[0],
               (kSendReportHistory - 1) * sizeof(uint32_t));
  last_rtcp_time_[0] = static_cast<uint32_t>(Clock::NtpToMs(ntp_sec, ntp_frac));
  last_send_report_[0] = CompactNtp(ntp_sec, ntp_frac);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const uint32_t freq_khz = feedback_state.frequency_hz / 1000;
  const uint32_t rtp_timestamp =
      start_timestamp_ + last_rtp_timestamp_ +
      static_cast<uint32_t>((now_ms - last_frame_capture_time_ms_) * freq_khz);
  const int start = pos;
  uint8_t* p = buffer + pos;
  PutBe32(p + 4, ssrc_);
  PutBe32(p + 8, ntp_sec);
  PutBe32(p + 12, ntp_frac);
  PutBe32(p + 16, rtp_timestamp);
  PutBe32(p + 20, feedback_state.packets_sent);
  PutBe32(p + 24, feedback_state.media_bytes_sent);
  uint8_t blocks = 0;
  const int end = WriteAllReportBlocksToBuffer(buffer, pos + 28, blocks, ntp_sec, ntp_frac);
  if (end < 0) return kBuildFail;
  Header(buffer + start, blocks, 200, static_cast<uint16_t>((end - start) / 4 - 1));
  pos = end;
  return kBuildOk;
}

int RTCPSender::BuildRR(uint8_t* buffer, int& pos, uint32_t ntp_sec, uint32_t ntp_frac) {
  if (pos + 32 >= kLimit) return kBuildNoRoom;
  const int start = pos;
  PutBe32(buffer + pos + 4, ssrc_);
  uint8_t blocks = 0;
  const int end = WriteAllReportBlocksToBuffer(buffer, pos + 8, blocks, ntp_sec, ntp_frac);
  if (end < 0) return kBuildFail;
  Header(buffer + start, blocks, 201, static_cast<uint16_t>((end - start) / 4 - 1));
  pos = end;
  return kBuildOk;
}

int RTCPSender::BuildSDEC(uint8_t* buffer, int& pos) {
  const size_t cname_length = std::strlen(cname_);
  size_t total = 4 + 4 + 2 + cname_length + 4;
  for (const auto& kv : csrc_cnames_) total += 4 + 2 + kv.second.size() + 4;
  if (pos + static_cast<int>(total) >= kLimit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "BuildSDEC");
    return kBuildNoRoom;
  }
  const int start = pos;
  int p = pos + 4;
  auto chunk = [&](uint32_t ssrc, const char* name, size_t length) {
    PutBe32(buffer + p, ssrc);
    p += 4;
    buffer[p++] = 1;
    buffer[p++] = static_cast<uint8_t>(length);
    std::memcpy(buffer + p, name, length);
    p += static_cast<int>(length);
    // At least one terminating zero, up to the next word.
    int padding = 4 - ((2 + static_cast<int>(length)) % 4);
    for (int i = 0; i < padding; ++i) buffer[p++] = 0;
  };
  chunk(ssrc_, cname_, cname_length);
  for (const auto& kv : csrc_cnames_) chunk(kv.first, kv.second.data(), kv.second.size());
  Header(buffer + start, static_cast<uint8_t>(1 + csrc_cnames_.size()), 202,
         static_cast<uint16_t>((p - start) / 4 - 1));
  pos = p;
  return kBuildOk;
}

int RTCPSender::BuildExtendedJitterReport(uint8_t* buffer, int& pos, uint32_t jitter) {
  if (!external_report_blocks_.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Not implemented.");
    return kBuildOk;
  }
  if (pos + 8 >= kLimit) return kBuildNoRoom;
  Header(buffer + pos, 1, 195, 1);
  PutBe32(buffer + pos + 4, jitter);
  pos += 8;
  return kBuildOk;
}

int RTCPSender::BuildPLI(uint8_t* buffer, int& pos) {
  if (pos + 12 >= kLimit) return kBuildNoRoom;
  Header(buffer + pos, 1, 206, 2);
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, remote_ssrc_);
  pos += 12;
  ++pli_count_;
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTCPSender::PLI", 0);
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'C', "RTCP_PLICount", ssrc_, "value",
                   pli_count_);
  return kBuildOk;
}

int RTCPSender::BuildFIR(uint8_t* buffer, int& pos, bool repeat) {
  if (pos + 20 >= kLimit) return kBuildNoRoom;
  if (!repeat) ++sequence_number_fir_;
  Header(buffer + pos, 4, 206, 4);
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, 0);
  PutBe32(buffer + pos + 12, remote_ssrc_);
  buffer[pos + 16] = sequence_number_fir_;
  buffer[pos + 17] = buffer[pos + 18] = buffer[pos + 19] = 0;
  pos += 20;
  ++full_intra_request_count_;
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTCPSender::FIR", 0);
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'C', "RTCP_FIRCount", ssrc_, "value",
                   full_intra_request_count_);
  return kBuildOk;
}

int RTCPSender::BuildSLI(uint8_t* buffer, int& pos, uint8_t picture_id) {
  if (pos + 16 >= kLimit) return kBuildNoRoom;
  Header(buffer + pos, 2, 206, 3);
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, remote_ssrc_);
  const uint32_t sli = (0u << 19) | (0x1fffu << 6) | (picture_id & 0x3fu);
  PutBe32(buffer + pos + 12, sli);
  pos += 16;
  return kBuildOk;
}

int RTCPSender::BuildRPSI(uint8_t* buffer, int& pos, uint64_t picture_id, uint8_t payload_type) {
  if (pos + 24 >= kLimit) return kBuildNoRoom;
  // Base 128, most significant group first, continuation bits on all but the last.
  int bytes_required = 1;
  while ((picture_id >> (7 * bytes_required)) != 0 && bytes_required < 10) ++bytes_required;
  int padding = (4 - ((2 + bytes_required) % 4)) % 4;
  const int fci_words = (2 + bytes_required + padding) / 4;
  Header(buffer + pos, 3, 206, static_cast<uint16_t>(2 + fci_words));
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, remote_ssrc_);
  uint8_t* p = buffer + pos + 12;
  p[0] = static_cast<uint8_t>(8 * padding);
  p[1] = payload_type & 0x7f;
  for (int i = 0; i < bytes_required; ++i) {
    const int shift = 7 * (bytes_required - 1 - i);
    uint8_t v = static_cast<uint8_t>((picture_id >> shift) & 0x7f);
    if (i != bytes_required - 1) v |= 0x80;
    p[2 + i] = v;
  }
  for (int i = 0; i < padding; ++i) p[2 + bytes_required + i] = 0;
  pos += 12 + 4 * fci_words;
  return kBuildOk;
}

int RTCPSender::BuildREMB(uint8_t* buffer, int& pos) {
  const int count = static_cast<int>(remb_ssrcs_.size());
  if (pos + 20 + 4 * count >= kLimit) return kBuildNoRoom;
  Header(buffer + pos, 15, 206, static_cast<uint16_t>(4 + count));
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, 0);
  uint8_t* p = buffer + pos + 12;
  p[0] = 'R';
  p[1] = 'E';
  p[2] = 'M';
  p[3] = 'B';
  p[4] = static_cast<uint8_t>(count);
  uint32_t exponent, mantissa;
  ExpMantissa(remb_bitrate_, 18, &exponent, &mantissa);
  p[5] = static_cast<uint8_t>((exponent << 2) | (mantissa >> 16));
  p[6] = static_cast<uint8_t>(mantissa >> 8);
  p[7] = static_cast<uint8_t>(mantissa);
  for (int i = 0; i < count; ++i) PutBe32(p + 8 + 4 * i, remb_ssrcs_[static_cast<size_t>(i)]);
  pos += 20 + 4 * count;
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTCPSender::REMB", 0);
  return kBuildOk;
}

int RTCPSender::BuildTMMBR(RtcpBoundingSetSource* module, uint8_t* buffer, int& pos) {
  if (module == nullptr) return kBuildFail;
  bool tmmbr_owner = false;
  TMMBRSet* candidate = tmmbr_help_.VerifyAndAllocateCandidateSet(kRtcpMaxReportBlocks + 1);
  const int32_t length = module->BoundingSet(tmmbr_owner, candidate);
  if (length > 0) {
    for (int32_t i = 0; i < length; ++i) {
      if (candidate->Tmmbr(i) == tmmbr_send_ && candidate->PacketOH(i) == packet_oh_send_) {
        return kBuildOk;  // already what we ask for
      }
    }
    if (!tmmbr_owner) {
      candidate->SetEntry(static_cast<unsigned>(length), tmmbr_send_, packet_oh_send_, ssrc_);
      TMMBRSet* bounding = nullptr;
      const int32_t n = tmmbr_help_.FindTMMBRBoundingSet(bounding);
      if (!tmmbr_help_.IsOwner(ssrc_, n > 0 ? static_cast<uint32_t>(n) : 0)) return kBuildOk;
    }
  }
  if (tmmbr_send_ == 0) return kBuildOk;
  if (pos + 20 >= kLimit) return kBuildNoRoom;
  Header(buffer + pos, 3, 205, 4);
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, 0);
  PutBe32(buffer + pos + 12, remote_ssrc_);
  uint32_t exponent, mantissa;
  ExpMantissa(uint64_t{tmmbr_send_} * 1000, 17, &exponent, &mantissa);
  PutBe32(buffer + pos + 16, (exponent << 26) | (mantissa << 9) | (packet_oh_send_ & 0x1ff));
  pos += 20;
  return kBuildOk;
}

int RTCPSender::BuildTMMBN(uint8_t* buffer, int& pos) {
  TMMBRSet* set = tmmbr_help_.BoundingSetToSend();
  if (set == nullptr) return kBuildFail;
  if (pos + 12 + 8 * static_cast<int>(set->lengthOfSet()) >= kLimit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "BuildTMMBN");
    return kBuildNoRoom;
  }
  const int start = pos;
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, 0);
  int p = pos + 12;
  int written = 0;
  for (uint32_t i = 0; i < set->lengthOfSet(); ++i) {
    const int ii = static_cast<int>(i);
    if (set->Tmmbr(ii) == 0) continue;
    PutBe32(buffer + p, set->Ssrc(ii));
    uint32_t exponent, mantissa;
    ExpMantissa(uint64_t{set->Tmmbr(ii)} * 1000, 17, &exponent, &mantissa);
    PutBe32(buffer + p + 4, (exponent << 26) | (mantissa << 9) | (set->PacketOH(ii) & 0x1ff));
    p += 8;
    ++written;
  }
  Header(buffer + start, 4, 205, static_cast<uint16_t>(2 + 2 * written));
  pos = p;
  return kBuildOk;
}

int RTCPSender::BuildAPP(uint8_t* buffer, int& pos) {
  if (app_data_.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "BuildAPP");
    return kBuildFail;
  }
  const int length = static_cast<int>(app_data_.size());
  if (pos + 12 + length >= kLimit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "BuildAPP");
    return kBuildNoRoom;
  }
  Header(buffer + pos, app_sub_type_, 204, static_cast<uint16_t>(length / 4 + 2));
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, app_name_);
  std::memcpy(buffer + pos + 12, app_data_.data(), app_data_.size());
  pos += 12 + length;
  return kBuildOk;
}

int RTCPSender::BuildNACK(uint8_t* buffer, int& pos, int32_t nack_size, const uint16_t* nack_list,
                          std::string* nack_string) {
  if (pos + 16 >= kLimit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "BuildNACK");
    return kBuildNoRoom;
  }
  const int start = pos;
  PutBe32(buffer + pos + 4, ssrc_);
  PutBe32(buffer + pos + 8, remote_ssrc_);
  int p = pos + 12;
  NACKStringBuilder text;
  const int max_items = std::min((kLimit - p) / 4, 253);
  int items = 0;
  int i = 0;
  while (nack_list != nullptr && i < nack_size && items < max_items) {
    const uint16_t pid = nack_list[i++];
    text.PushNACK(pid);
    uint16_t bitmask = 0;
    while (i < nack_size) {
      const int d = static_cast<uint16_t>(nack_list[i] - pid);
      if (d < 1 || d > 16) break;
      bitmask = static_cast<uint16_t>(bitmask | (1u << (d - 1)));
      text.PushNACK(nack_list[i]);
      ++i;
    }
    PutBe16(buffer + p, pid);
    PutBe16(buffer + p + 2, bitmask);
    p += 4;
    ++items;
  }
  if (i < nack_size) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Nack list to large for one packet.");
  }
  Header(buffer + start, 1, 205, static_cast<uint16_t>(2 + items));
  pos = p;
  *nack_string = text.GetResult();
  ++nack_count_;
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTCPSender::NACK", 0);
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'C', "RTCP_NACKCount", ssrc_, "value",
                   nack_count_);
  return kBuildOk;
}

int RTCPSender::BuildBYE(uint8_t* buffer, int& pos) {
  const int csrcs = include_csrcs_ ? csrcs_count_ : 0;
  if (pos + 8 + 4 * csrcs >= kLimit) return kBuildNoRoom;
  Header(buffer + pos, static_cast<uint8_t>(1 + csrcs), 203, static_cast<uint16_t>(1 + csrcs));
  PutBe32(buffer + pos + 4, ssrc_);
  for (int i = 0; i < csrcs; ++i) PutBe32(buffer + pos + 8 + 4 * i, csrcs_[i]);
  pos += 8 + 4 * csrcs;
  return kBuildOk;
}

int RTCPSender::BuildVoIPMetric(uint8_t* buffer, int& pos) {
  if (pos + 44 >= kLimit) return kBuildNoRoom;
  uint8_t* p = buffer + pos;
  Header(p, 0, 207, 10);
  PutBe32(p + 4, ssrc_);
  p[8] = 7;
  p[9] = 0;
  PutBe16(p + 10, 8);
  PutBe32(p + 12, remote_ssrc_);
  const RTCPVoIPMetric& m = xr_voip_metric_;
  p[16] = m.lossRate;
  p[17] = m.discardRate;
  p[18] = m.burstDensity;
  p[19] = m.gapDensity;
  PutBe16(p + 20, m.burstDuration);
  PutBe16(p + 22, m.gapDuration);
  PutBe16(p + 24, m.roundTripDelay);
  PutBe16(p + 26, m.endSystemDelay);
  p[28] = m.signalLevel;
  p[29] = m.noiseLevel;
  p[30] = m.RERL;
  p[31] = m.Gmin;
  p[32] = m.Rfactor;
  p[33] = m.extRfactor;
  p[34] = m.MOSLQ;
  p[35] = m.MOSCQ;
  p[36] = m.RXconfig;
  p[37] = 0;
  PutBe16(p + 38, m.JBnominal);
  PutBe16(p + 40, m.JBmax);
  PutBe16(p + 42, m.JBabsMax);
  pos += 44;
  return kBuildOk;
}

}  // namespace TavixRTC
