/*
 * Joins an RTP sender, an RTCP sender and an RTCP receiver into one module; many calls just trace
 * and forward to one of the three. Process is meant to run every few milliseconds and drives
 * bitrate updates, round-trip reports, timeout warnings and periodic RTCP. Incoming RTCP is
 * parsed, handed to the receiver and only then turned into callbacks. The three parts must agree
 * on the local SSRC, so whoever changes it in the RTP sender also passes it to the RTCP sender and
 * to SetRtcpReceiverSsrcs. RTCP sends carry a fresh snapshot from GetFeedbackState.
 */
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <algorithm>
#include <cstring>

// Only the plain records of the codec settings are read here; neither the
// audio nor the video coding library is linked.
#include "modules/audio_coding/main/acm2/acm_common_defs.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/video_coding/video_codec_interface.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// Size of the fixed RTP header, without CSRC entries or header extensions. It serves below as the
// lower bound for a usable payload length.
constexpr uint16_t kRtpHeaderSize = 12;
// Largest unit SetMaxTransferUnit accepts; SetTransportOverhead does not check against it.
constexpr uint16_t kMaxTransferUnit = 1400;
constexpr uint16_t kDefaultPacketOverhead = 28;  // IPv4 20 + UDP 8
// Upper limit for one NACK message. SendNACK remembers the last number it really sent, so the rest
// of a longer list can follow in the next call.
constexpr int kMaxNackEntriesSent = 253;
}  // namespace

// A null clock is a valid setting here: CreateRtpRtcp replaces it with the real-time clock.
// Statistics and audio messages start with null objects instead of null pointers.
RtpRtcp::Configuration::Configuration()
    : id(-1),
      audio(false),
      clock(nullptr),
      receive_statistics(NullObjectReceiveStatistics()),
      outgoing_transport(nullptr),
      rtcp_feedback(nullptr),
      intra_frame_callback(nullptr),
      bandwidth_callback(nullptr),
      rtt_observer(nullptr),
      audio_messages(NullObjectRtpAudioFeedback()),
      remote_bitrate_estimator(nullptr),
      paced_sender(nullptr),
      bc_manager(nullptr),
      rtcp_send_enabled(false) {}

// The constructor reads the clock straight away, so a null one has to be replaced before it runs.
// The configuration is const, hence the copy. The caller owns the returned object.
RtpRtcp* RtpRtcp::CreateRtpRtcp(const Configuration& configuration) {
  if (configuration.clock != nullptr) return new ModuleRtpRtcpImpl(configuration);
  Configuration with_clock(configuration);
  with_clock.clock = Clock::GetRealTimeClock();
  return new ModuleRtpRtcpImpl(with_clock);
}

// Members are initialised in the order the class declares them, not in the order written here. Two
// timestamps copy last_process_time_, so it must be declared ahead of them. The RTCP receiver is
// given this module while it is still being built, and so must not call into it from its own
// constructor.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const Configuration& configuration)
    : rtp_sender_(configuration.id, configuration.audio, configuration.clock,
                  configuration.outgoing_transport, configuration.audio_messages,
                  configuration.paced_sender, configuration.bc_manager,
                  MediaSenderFactory::Builtin()),
      rtcp_sender_(configuration.id, configuration.audio, configuration.clock,
                   configuration.receive_statistics),
      rtcp_receiver_(configuration.id, configuration.clock, this),
      clock_(configuration.clock),
      id_(configuration.id),
      audio_(configuration.audio),
      collision_detected_(false),
      last_process_time_(configuration.clock->TimeInMilliseconds()),
      last_bitrate_process_time_(last_process_time_),
      last_rtt_process_time_(last_process_time_),
      packet_overhead_(kDefaultPacketOverhead),
      nack_last_time_sent_full_(0),
      nack_last_seq_number_sent_(0),
      key_frame_req_method_(kKeyFrameReqFirRtp),
      remote_bitrate_(configuration.remote_bitrate_estimator),
      rtt_observer_(configuration.rtt_observer) {
  rtcp_receiver_.RegisterRtcpObservers(configuration.intra_frame_callback,
                                       configuration.bandwidth_callback,
                                       configuration.rtcp_feedback);
  rtcp_sender_.RegisterSendTransport(configuration.outgoing_transport);
  rtcp_sender_.SetRtcpSendEnabled(configuration.rtcp_send_enabled);
  // The RTP sender is the source of the SSRC. Both RTCP halves learn it here, so that reports go
  // out under it and incoming reports about it are recognised as ours.
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "ModuleRtpRtcpImpl");
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~ModuleRtpRtcpImpl");
}

// Counts down a 5 ms period from the last Process call. With that call at 1000, the result is 2 at
// time 1003 and -5 at 1010; a negative value means the call is overdue.
int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  const int64_t now = clock_->TimeInMilliseconds();
  return static_cast<int32_t>(5 - (now - last_process_time_));
}

// Periodic work, each part with its own condition, so calling more often than needed does little
// harm to the pacing of the slower parts. The result is always 0; timeouts are only logged.
int32_t ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  last_process_time_ = now;
  // Bitrate figures are refreshed at most every 10 ms, which is about every second call at the 5
  // ms period.
  if (now >= last_bitrate_process_time_ + 10) {
    rtp_sender_.ProcessBitrate();
    last_bitrate_process_time_ = now;
  }
  // Round-trip times, report timeouts and the TMMBR target are handled only while sending. The
  // periodic report further down is outside this block and so also goes out for a module that only
  // receives.
  if (rtcp_sender_.Sending()) {
    // Needs both a receiver report newer than the last round and a full second since that round.
    // With the last round at 5000 and a report at 5400, nothing happens until 6000; the round
    // after that waits for a report later than 6000.
    if (rtcp_receiver_.LastReceivedReceiverReport() > last_rtt_process_time_ &&
        now >= last_rtt_process_time_ + 1000) {
      last_rtt_process_time_ = now;
      std::vector<RTCPReportBlock> blocks;
      rtcp_receiver_.StatisticsReceived(&blocks);
      uint16_t max_rtt = 0;
      for (const RTCPReportBlock& block : blocks) {
        // Starts again at 0 for each block, so a lookup that writes nothing counts as 0 and does
        // not repeat the previous block's value.
        uint16_t rtt = 0;
        rtcp_receiver_.RTT(block.remoteSSRC, &rtt, nullptr, nullptr, nullptr);
        max_rtt = std::max(max_rtt, rtt);
      }
      // The observer gets the worst round-trip time of all blocks. A maximum of 0 means none is
      // known, and is not passed on.
      if (max_rtt != 0 && rtt_observer_ != nullptr) rtt_observer_->OnRttUpdate(max_rtt);
    }
    const int64_t interval = RtcpReportInterval();
    // The second check runs only when the first did not fire: with no receiver reports at all, a
    // missing rise in the sequence number would say nothing more.
    if (rtcp_receiver_.RtcpRrTimeout(interval)) {
      LOG_NOFILE(LS_WARNING) << "Process"
                             << ": "
                             << "Timeout: No RTCP RR received.";
    } else if (rtcp_receiver_.RtcpRrSequenceNumberTimeout(interval)) {
      LOG_NOFILE(LS_WARNING) << "Process"
                             << ": "
                             << "Timeout: No increase in RTCP RR extended highest sequence number.";
    }
    if (remote_bitrate_ != nullptr && rtcp_sender_.TMMBR()) {
      std::vector<unsigned int> ssrcs;
      unsigned int bitrate = 0;
      if (remote_bitrate_->LatestEstimate(&ssrcs, &bitrate)) {
        // The estimate covers all incoming streams together, so each gets an equal share: 900000
        // over 3 SSRCs gives 300000. The empty check prevents a division by zero and then keeps
        // the whole estimate.
        if (!ssrcs.empty()) bitrate /= static_cast<unsigned int>(ssrcs.size());
        rtcp_sender_.SetTargetBitrate(bitrate);
      }
    }
  }
  // The argument is false because no key frame is involved; SendOutgoingData makes the same check
  // with true when it is about to send one.
  if (rtcp_sender_.TimeToSendRTCPReport(false)) {
    rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpReport);
  }
  if (rtcp_receiver_.UpdateRTCPReceiveInformationTimers()) rtcp_receiver_.UpdateTMMBR();
  return 0;
}

// Collects what the RTCP sender needs from the other two parts, by value and at the moment of the
// call. Build it anew for each send; a kept copy would report old packet and byte counts.
RTCPSender::FeedbackState ModuleRtpRtcpImpl::GetFeedbackState() {
  RTCPSender::FeedbackState state;
  state.send_payload_type = static_cast<uint8_t>(SendPayloadType());
  state.frequency_hz = static_cast<uint32_t>(CurrentSendFrequencyHz());
  state.packets_sent = PacketCountSent();
  state.media_bytes_sent = ByteCountSent();
  uint32_t total = 0;
  // Only the total is wanted; BitrateSent skips the null outputs.
  BitrateSent(&total, nullptr, nullptr, nullptr);
  state.send_bitrate = total;
  state.module = this;
  // The result is ignored on purpose of the flow: if there is no NTP data yet, LastReceivedNTP
  // returns before writing remote_sr, which keeps the value the state was created with.
  LastReceivedNTP(state.last_rr_ntp_secs, state.last_rr_ntp_frac, state.remote_sr);
  return state;
}

// Tells the RTCP receiver which SSRCs are our own. It passes a complete set each time, so it has
// to be called again after a change of the main SSRC or of the RTX settings; otherwise the
// receiver goes on matching reports against the old ones.
void ModuleRtpRtcpImpl::SetRtcpReceiverSsrcs(uint32_t main_ssrc) {
  std::set<uint32_t> ssrcs;
  ssrcs.insert(main_ssrc);
  RtxMode mode = kRtxOff;
  uint32_t rtx_ssrc = 0;
  int payload_type = 0;
  rtp_sender_.RTXStatus(&mode, &rtx_ssrc, &payload_type);
  // The RTX SSRC counts only while RTX is on. If it equals the main one, the set keeps a single
  // entry.
  if (mode != kRtxOff) ssrcs.insert(rtx_ssrc);
  rtcp_receiver_.SetSsrcs(main_ssrc, ssrcs);
}

// Returns -1 for a null, too short or unparsable packet, and the receiver's own result once it has
// been parsed. Two kinds of packet are dropped with 0, as if handled: those of exactly 8 bytes and
// those with another RTP version.
int32_t ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* packet, uint16_t length) {
  // Byte 0 is read only once there is a whole common header.
  if (packet == nullptr || length < 4) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid length");
    return -1;
  }
  if (length == 8) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid length");
    return 0;
  }
  // The version is in the top two bits of the first byte: 0x81 shifted right by 6 gives 2 and
  // passes, 0x41 gives 1 and is dropped.
  if ((packet[0] >> 6) != 2) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid RTP version");
    return 0;
  }
  RTCPUtility::RTCPParserV2 parser(packet, length, true);
  if (!parser.IsValid()) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingRtcpPacket invalid RTCP packet");
    return -1;
  }
  // Works in two stages: the receiver first collects into this local record what the packet
  // contained, and the callbacks run from it afterwards, only if the whole packet was accepted.
  RTCPHelp::RTCPPacketInformation info;
  const int32_t result = rtcp_receiver_.IncomingRTCPPacket(info, &parser);
  if (result == 0) rtcp_receiver_.TriggerCallbacksFromRTCPPacket(info);
  return result;
}

// Both RTCP halves are told of the remote SSRC first. If it equals our own, the two streams cannot
// be told apart, so our side moves to a new SSRC.
void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  rtcp_sender_.SetRemoteSSRC(ssrc);
  rtcp_receiver_.SetRemoteSSRC(ssrc);
  if (ssrc != rtp_sender_.SSRC() || collision_detected_) return;
  // Allows one change per sending period; the flag is cleared in SetSendingStatus. Without it, a
  // peer that keeps showing up with our SSRC would make us change again and again. It is set even
  // when the SSRC is then kept.
  collision_detected_ = true;
  const uint32_t new_ssrc = rtp_sender_.GenerateNewSSRC();
  if (new_ssrc == 0) return;  // set explicitly: kept
  // The BYE has to leave before the RTCP sender learns the new SSRC, since it ends the old one.
  if (rtcp_sender_.Status() != kRtcpOff) rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpBye);
  rtcp_sender_.SetSSRC(new_ssrc);
  SetRtcpReceiverSsrcs(new_ssrc);
}

// Takes the size of the whole packet and passes on what is left after the transport overhead. With
// the default overhead of 28, units from 41 to 1400 are accepted and give payload lengths from 13
// to 1372.
int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t mtu) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetMaxTransferUnit(%u)", mtu);
  // A unit that cannot hold the overhead and an RTP header would wrap the
  // payload length below.
  if (mtu > kMaxTransferUnit || mtu <= packet_overhead_ + kRtpHeaderSize) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Invalid in argument to SetMaxTransferUnit(%u)",
               mtu);
    return -1;
  }
  return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(mtu - packet_overhead_),
                                         packet_overhead_);
}

// Keeps the total packet size and moves the border between overhead and payload. From a length of
// 1372 with overhead 28, switching to UDP over IPv6 with 10 authentication bytes gives an overhead
// of 8 + 40 + 10 = 58 and a length of 1372 + 28 - 58 = 1342.
int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool tcp, bool ipv6,
                                                uint8_t authentication_overhead) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "SetTransportOverhead(TCP:%d, IPV6:%d authentication_overhead:%u)", tcp, ipv6,
             authentication_overhead);
  const int overhead = (tcp ? 20 : 8) + (ipv6 ? 40 : 20) + authentication_overhead;
  if (overhead == packet_overhead_) return 0;
  // Worked out signed: a larger overhead than the payload takes would have
  // wrapped the unsigned length.
  const int length = static_cast<int>(rtp_sender_.MaxPayloadLength()) + packet_overhead_ - overhead;
  // Refused before anything is changed, so the old length and overhead stay in force.
  if (length < kRtpHeaderSize) return -1;
  const int32_t result = rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(length),
                                                         static_cast<uint16_t>(overhead));
  // Stored only once the sender has accepted the new length. The next call adds this value back to
  // the sender's length, so the two must always belong together.
  if (result == 0) packet_overhead_ = static_cast<uint16_t>(overhead);
  return result;
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "MaxPayloadLength()");
  return rtp_sender_.MaxPayloadLength();
}

uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "MaxDataPayloadLength()");
  return rtp_sender_.MaxDataPayloadLength();
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const CodecInst& voice_codec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "RegisterSendPayload(pl_name:%s pl_type:%d frequency:%u)", voice_codec.plname,
             voice_codec.pltype, static_cast<unsigned>(voice_codec.plfreq));
  // A negative rate becomes 0, because the cast alone would turn -1 into 4294967295.
  return rtp_sender_.RegisterPayload(
      voice_codec.plname, static_cast<int8_t>(voice_codec.pltype),
      static_cast<uint32_t>(voice_codec.plfreq), static_cast<uint8_t>(voice_codec.channels),
      voice_codec.rate < 0 ? 0 : static_cast<uint32_t>(voice_codec.rate));
}

// Video goes through the same registration as audio: the clock rate is fixed at 90000 Hz, as is
// usual for RTP video, the channel count is 0 and the maximum bitrate takes the place of the rate.
int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& video_codec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(pl_name:%s pl_type:%d)",
             video_codec.plName, video_codec.plType);
  char name[32] = {};
  static_assert(sizeof(video_codec.plName) <= sizeof(name), "payload names fit");
  std::memcpy(name, video_codec.plName, sizeof(video_codec.plName));
  // A source name that fills all 32 bytes may have no terminator; the last byte is given up for
  // one. Shorter names are already followed by the zeros of the buffer.
  name[sizeof(name) - 1] = '\0';
  return rtp_sender_.RegisterPayload(name, static_cast<int8_t>(video_codec.plType), 90000, 0,
                                     video_codec.maxBitrate);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payload_type) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterSendPayload(%d)", payload_type);
  return rtp_sender_.DeRegisterSendPayload(payload_type);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtp_sender_.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
  return rtp_sender_.DeregisterRtpHeaderExtension(type);
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "StartTimestamp()");
  return rtp_sender_.StartTimestamp();
}

// Both senders need the same start value: RTCP sender reports tie RTP timestamps to wall-clock
// time, and a different offset would make receivers synchronise wrongly.
int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStartTimestamp(%d)",
             static_cast<int>(timestamp));
  rtcp_sender_.SetStartTimestamp(timestamp);
  rtp_sender_.SetStartTimestamp(timestamp, true);
  return 0;
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SequenceNumber()");
  return rtp_sender_.SequenceNumber();
}

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSequenceNumber(%d)", seq);
  rtp_sender_.SetSequenceNumber(seq);
  return 0;
}

uint32_t ModuleRtpRtcpImpl::SSRC() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SSRC()");
  return rtp_sender_.SSRC();
}

// Updates all three parts in one go. Unlike the collision path in SetRemoteSSRC, it sends no BYE
// for the old SSRC.
void ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRC(%d)", static_cast<int>(ssrc));
  rtp_sender_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CSRCs()");
  return rtp_sender_.CSRCs(arr_of_csrc);
}

int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCSRCs(arr_length:%d)", arr_length);
  // Checked before the loop reads the array and before either sender is touched, so a refused list
  // changes nothing.
  if (arr_length > kRtpCsrcSize) return -1;
  for (int i = 0; i < arr_length; ++i) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "\tidx:%d CSRC:%u", i, arr_of_csrc[i]);
  }
  // The RTCP sender gets the same list as the RTP sender, which keeps the contributors named in
  // reports in line with those in the media packets.
  rtcp_sender_.SetCSRCs(arr_of_csrc, arr_length);
  return rtp_sender_.SetCSRCs(arr_of_csrc, arr_length);
}

int32_t ModuleRtpRtcpImpl::SetCSRCStatus(bool include) {
  rtcp_sender_.SetCSRCStatus(include);
  rtp_sender_.SetCSRCStatus(include);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) {
  // Must come before the SSRC update, which reads the RTX mode and SSRC back from the RTP sender.
  rtp_sender_.SetRTXStatus(mode, set_ssrc, ssrc);
  // The RTX stream's reports are about our own packets too.
  SetRtcpReceiverSsrcs(rtp_sender_.SSRC());
  return 0;
}

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type) {
  rtp_sender_.SetRtxPayloadType(payload_type);
}

int32_t ModuleRtpRtcpImpl::RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const {
  rtp_sender_.RTXStatus(mode, ssrc, payload_type);
  return 0;
}

// Switches both senders on or off, and does nothing if the state is already the wanted one. RTCP
// failures on the way are only traced: the switch goes on and the result is 0.
int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSendingStatus(%s)",
             sending ? "sending" : "stopped");
  if (sending == rtcp_sender_.Sending()) return 0;
  // A stream that stops says goodbye while its SSRC is still the old one.
  if (!sending && rtcp_sender_.Status() != kRtcpOff &&
      rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpBye) != 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to send RTCP BYE");
  }
  if (rtcp_sender_.SetSendingStatus(GetFeedbackState(), sending) != 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to send RTCP BYE");
  }
  // A new sending period may again answer one SSRC collision.
  collision_detected_ = false;
  rtp_sender_.SetSendingStatus(sending);
  // Read only after the RTP sender has been switched, so that reports use the start timestamp it
  // now has.
  if (sending) rtcp_sender_.SetStartTimestamp(rtp_sender_.StartTimestamp());
  // The switch may have given the RTP sender another SSRC, so it is read back and passed to both
  // RTCP halves, as in the constructor.
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  return 0;
}

// Answers from the RTCP sender, whereas SendingMedia asks the RTP sender. The two states are
// separate: SetSendingMediaStatus changes only the latter and sends no BYE.
bool ModuleRtpRtcpImpl::Sending() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "Sending()");
  return rtcp_sender_.Sending();
}

int32_t ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSendingMediaStatus(%s)",
             sending ? "sending" : "stopped");
  rtp_sender_.SetSendingMediaStatus(sending);
  return 0;
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "Sending()");
  return rtp_sender_.SendingMedia();
}

// Each output may be null if the caller does not want that figure.
void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                    uint32_t* nack_rate) const {
  if (total_rate != nullptr) *total_rate = rtp_sender_.BitrateSent();
  if (video_rate != nullptr) *video_rate = rtp_sender_.VideoBitrateSent();
  if (fec_rate != nullptr) *fec_rate = rtp_sender_.FecOverheadRate();
  if (nack_rate != nullptr) *nack_rate = rtp_sender_.NackOverheadRate();
}

// Sends one encoded frame. A report that is due goes out ahead of the media, and a key frame is
// announced to the timing check, which may then decide differently than for other frames.
int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type,
                                            uint32_t time_stamp, int64_t capture_time_ms,
                                            const uint8_t* payload_data, uint32_t payload_size,
                                            const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtp_video_hdr,
                                            uint32_t frame_number, int32_t stream) {
  // Has to precede the report below, so that the report can relate this frame's RTP timestamp to
  // its capture time.
  rtcp_sender_.SetLastRtpTime(time_stamp, capture_time_ms);
  if (rtcp_sender_.TimeToSendRTCPReport(frame_type == kVideoFrameKey)) {
    rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpReport);
  }
  // The codec-specific part of the video header is what the video sender reads.
  RTPVideoTypeHeader type_header;
  // Stays null without a video header, as for audio. Otherwise it points to type_header, which is
  // declared outside the if so that it still exists during the call.
  const RTPVideoTypeHeader* type = nullptr;
  if (rtp_video_hdr != nullptr) {
    type_header.VP8 = rtp_video_hdr->vp8;
    type_header.H264 = rtp_video_hdr->h264;
    type = &type_header;
  }
  return rtp_sender_.SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms,
                                      payload_data, payload_size, fragmentation, nullptr, type,
                                      frame_number, stream);
}

// Asks for one packet by sequence number, but only if its SSRC is the current one and media is
// being sent. Sequence numbers mean nothing across SSRCs, so packets queued before an SSRC change
// must not be looked up here.
bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                         int64_t capture_time_ms) {
  if (rtp_sender_.SendingMedia() && ssrc == rtp_sender_.SSRC()) {
    return rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms);
  }
  return true;  // not ours: the pacer forgets it
}

// Returns the number of padding bytes sent, which is 0 while media is off.
int ModuleRtpRtcpImpl::TimeToSendPadding(int bytes) {
  if (!rtp_sender_.SendingMedia()) return 0;
  return rtp_sender_.TimeToSendPadding(bytes);
}

// The sender's setting decides whether RTCP is off; the mode itself comes from the receiver.
// SetRTCPStatus gives both the same method.
RTCPMethod ModuleRtpRtcpImpl::RTCP() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RTCP()");
  if (rtcp_sender_.Status() == kRtcpOff) return kRtcpOff;
  return rtcp_receiver_.Status();
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPStatus(%d)", method);
  // The sender is asked first; if it refuses, the receiver keeps its old mode.
  if (rtcp_sender_.SetRTCPStatus(method) != 0) return -1;
  return rtcp_receiver_.SetRTCPStatus(method);
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char c_name[256]) {
  // The null check protects only the %s in the trace. The pointer itself is passed on unchanged.
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCNAME(%s)", c_name ? c_name : "");
  return rtcp_sender_.SetCNAME(c_name);
}

int32_t ModuleRtpRtcpImpl::CNAME(char c_name[256]) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CNAME()");
  return rtcp_sender_.CNAME(c_name);
}

int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remote_ssrc, char c_name[256]) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteCNAME(SSRC:%u)", remote_ssrc);
  return rtcp_receiver_.CNAME(remote_ssrc, c_name);
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs,
                                     uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteNTP()");
  return rtcp_receiver_.NTP(received_ntp_secs, received_ntp_frac, rtcp_arrival_time_secs,
                            rtcp_arrival_time_frac, rtcp_timestamp);
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t ssrc, const char c_name[256]) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "AddMixedCNAME(SSRC:%u)", ssrc);
  return rtcp_sender_.AddMixedCNAME(ssrc, c_name);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t ssrc) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoveMixedCNAME(SSRC:%u)", ssrc);
  return rtcp_sender_.RemoveMixedCNAME(ssrc);
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt,
                               uint16_t* min_rtt, uint16_t* max_rtt) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RTT()");
  return rtcp_receiver_.RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
}

int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t remote_ssrc) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetRTT(SSRC:%u)", remote_ssrc);
  return rtcp_receiver_.ResetRTT(remote_ssrc);
}

void ModuleRtpRtcpImpl::SetRtt(uint32_t rtt) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRtt(rtt: %u)", rtt);
  rtcp_receiver_.SetRTT(static_cast<uint16_t>(rtt));
}

// Entry for single RTCP messages, used here also for key frame requests and requested sender
// reports. It sends at once and does not ask TimeToSendRTCPReport.
int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcp_packet_type) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCP(0x%x)", rtcp_packet_type);
  return rtcp_sender_.SendRTCP(GetFeedbackState(), rtcp_packet_type);
}

int32_t ModuleRtpRtcpImpl::SendRTCPReferencePictureSelection(uint64_t picture_id) {
  // The picture id travels in the last argument. The 0 and the nullptr fill the places of the NACK
  // count and list, which only SendNACK uses.
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpRpsi, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint8_t picture_id) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCPSliceLossIndication (picture_id:%d)",
             picture_id);
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpSli, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP() {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetSendDataCountersRTP()");
  rtp_sender_.ResetDataCounters();
  return 0;
}

// Either output may be null. Both come from the same counters that ResetSendDataCountersRTP clears
// and that feed the sender reports.
int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const {
  if (bytes_sent != nullptr) *bytes_sent = rtp_sender_.Bytes();
  if (packets_sent != nullptr) *packets_sent = rtp_sender_.Packets();
  return 0;
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(RTCPSenderInfo* sender_info) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteRTCPStat()");
  return rtcp_receiver_.SenderInfoReceived(sender_info);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteRTCPStat()");
  return rtcp_receiver_.StatisticsReceived(receive_blocks);
}

int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* receive_block) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "AddRTCPReportBlock()");
  return rtcp_sender_.AddExternalReportBlock(ssrc, receive_block);
}

int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t ssrc) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoveRTCPReportBlock()");
  return rtcp_sender_.RemoveExternalReportBlock(ssrc);
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                                          const uint8_t* data, uint16_t length) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "SetRTCPApplicationSpecificData(sub_type:%d name:0x%x)", sub_type, name);
  return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPVoIPMetrics()");
  return rtcp_sender_.SetRTCPVoIPMetrics(voip_metric);
}

bool ModuleRtpRtcpImpl::REMB() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "REMB()");
  return rtcp_sender_.REMB();
}

int32_t ModuleRtpRtcpImpl::SetREMBStatus(bool enable) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetREMBStatus(%s)",
             enable ? "enable" : "disable");
  return rtcp_sender_.SetREMBStatus(enable);
}

int32_t ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetREMBData(bitrate:%d,?,?)",
             static_cast<int>(bitrate));
  // An empty list is passed as count 0 with a null pointer.
  return rtcp_sender_.SetREMBData(bitrate, static_cast<uint8_t>(ssrcs.size()),
                                  ssrcs.empty() ? nullptr : ssrcs.data());
}

bool ModuleRtpRtcpImpl::IJ() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "IJ()");
  return rtcp_sender_.IJ();
}

int32_t ModuleRtpRtcpImpl::SetIJStatus(bool enable) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetIJStatus(%s)", enable ? "true" : "false");
  return rtcp_sender_.SetIJStatus(enable);
}

bool ModuleRtpRtcpImpl::TMMBR() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "TMMBR()");
  return rtcp_sender_.TMMBR();
}

int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTMMBRStatus(%s)",
             enable ? "enable" : "disable");
  return rtcp_sender_.SetTMMBRStatus(enable);
}

int ModuleRtpRtcpImpl::SelectiveRetransmissions() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SelectiveRetransmissions()");
  return rtp_sender_.SelectiveRetransmissions();
}

int ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSelectiveRetransmissions(%u)", settings);
  return rtp_sender_.SetSelectiveRetransmissions(settings);
}

// Sends the missing sequence numbers, but avoids asking again for those whose answer may still be
// on its way. Once per waiting time the whole list is sent; in between, only entries after the
// last one sent. Expects the newest number at the end of the list. Returns -1 for an empty list
// and 0 when there is nothing to add.
int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nack_list, uint16_t size) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendNACK(size:%u)", size);
  if (nack_list == nullptr || size == 0) return -1;
  uint16_t avg_rtt = 0;
  rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &avg_rtt, nullptr, nullptr);
  // One and a half average round trips plus 5 ms: an average of 100 gives 155. Exactly 5 can only
  // come from an average of 0, which is then replaced by 100.
  int64_t wait_time = 5 + ((avg_rtt * 3) >> 1);
  if (wait_time == 5) wait_time = 100;  // no round-trip time known yet
  const int64_t now = clock_->TimeInMilliseconds();
  int start = 0;
  if (nack_last_time_sent_full_ < now - wait_time) {
    // Set only for a full send. Partial sends leave it alone, so a steady flow of new losses
    // cannot put off the repeat of older requests.
    nack_last_time_sent_full_ = now;
  } else {
    if (nack_list[size - 1] == nack_last_seq_number_sent_) return 0;  // nothing new
    // If {10, 11, 12} was just sent and {11, 12, 15, 16} follows, 12 is found at index 1 and
    // sending starts at index 2, with 15 and 16. If the last number sent is no longer in the list,
    // start stays 0 and everything is sent.
    for (int i = 0; i < size; ++i) {
      if (nack_list[i] == nack_last_seq_number_sent_) {
        start = i + 1;
        break;
      }
    }
  }
  // At least 1: a match on the last entry has already returned above, so start is below size. For
  // 300 entries the first 253 go out now.
  const int count = std::min(size - start, kMaxNackEntriesSent);
  // Remembers the last entry really sent, not the last of the list. After a cut at 253 of 300, the
  // next call within the waiting time finds it and sends the remaining 47.
  nack_last_seq_number_sent_ = nack_list[start + count - 1];
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpNack, count, nack_list + start);
}

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  if (enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
               "SetStorePacketsStatus(enable, number_to_store:%d)", number_to_store);
  } else {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStorePacketsStatus(disable)");
  }
  // Stored packets are what retransmission lives on: while storing is off, OnReceivedNACK ignores
  // requests.
  rtp_sender_.SetStorePacketsStatus(enable, number_to_store);
  return 0;
}

bool ModuleRtpRtcpImpl::StorePackets() const {
  return rtp_sender_.StorePackets();
}

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t packet_size_samples) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetAudioPacketSize(%u)", packet_size_samples);
  return rtp_sender_.SetAudioPacketSize(packet_size_samples);
}

bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t& telephone_event) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendTelephoneEventActive()");
  return rtp_sender_.SendTelephoneEventActive(&telephone_event);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "SendTelephoneEventOutband(key:%u, time_ms:%u, level:%u)", key, time_ms, level);
  return rtp_sender_.SendTelephoneEvent(key, time_ms, level);
}

int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t payload_type) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSendREDPayloadType(%d)", payload_type);
  return rtp_sender_.SetRED(payload_type);
}

int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t& payload_type) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendREDPayloadType()");
  return rtp_sender_.RED(&payload_type);
}

int32_t ModuleRtpRtcpImpl::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
             "SetRTPAudioLevelIndicationStatus(enable=%d, ID=%u)", enable, id);
  return rtp_sender_.SetAudioLevelIndicationStatus(enable, id);
}

int32_t ModuleRtpRtcpImpl::GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "GetRTPAudioLevelIndicationStatus()");
  return rtp_sender_.AudioLevelIndicationStatus(&enable, &id);
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_dbov) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetAudioLevel(level_d_bov:%u)", level_dbov);
  return rtp_sender_.SetAudioLevel(level_dbov);
}

int32_t ModuleRtpRtcpImpl::SetCameraDelay(int32_t delay_ms) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCameraDelay(%d)", delay_ms);
  return rtcp_sender_.SetCameraDelay(delay_ms);
}

void ModuleRtpRtcpImpl::SetCVO(int rotation) {
  rtp_sender_.SetCVO(rotation);
}

void ModuleRtpRtcpImpl::SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTargetSendBitrate: %ld streams",
             static_cast<long>(stream_bitrates.size()));
  // An empty list was read past its end.
  if (stream_bitrates.empty()) return;
  // Only the first rate is used; further entries show up just as a number in the trace.
  rtp_sender_.SetTargetSendBitrate(stream_bitrates[0]);
}

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                                               uint8_t payload_type_fec) {
  if (enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(enable, %u)",
               payload_type_red);
  } else {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(disable)");
  }
  return rtp_sender_.SetGenericFECStatus(enable, payload_type_red, payload_type_fec);
}

int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool& enable, uint8_t& payload_type_red,
                                            uint8_t& payload_type_fec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "GenericFECStatus()");
  return rtp_sender_.GenericFECStatus(&enable, &payload_type_red, &payload_type_fec);
}

void ModuleRtpRtcpImpl::SetPacedSenderStatus(bool enable) {
  rtp_sender_.SetPacedSenderStatus(enable);
}

int32_t ModuleRtpRtcpImpl::NewH264PacketizerEnable(bool enable) {
  return rtp_sender_.NewH264PacketizerEnable(enable);
}

int32_t ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams* delta_params,
                                            const FecProtectionParams* key_params) {
  return rtp_sender_.SetFecParameters(delta_params, key_params);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(KeyFrameRequestMethod method) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetKeyFrameRequestMethod(method:%u)",
             static_cast<unsigned>(method));
  // Stored without a check. A value RequestKeyFrame does not know shows up there as -1, not here.
  key_frame_req_method_ = method;
  return 0;
}

// Asks the remote side for a key frame in the configured way: as an RTP packet through the RTP
// sender, which is the default from the constructor, or as RTCP PLI or FIR.
int32_t ModuleRtpRtcpImpl::RequestKeyFrame() {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RequestKeyFrame");
  switch (static_cast<int>(key_frame_req_method_)) {
    case kKeyFrameReqFirRtp:
      return rtp_sender_.SendRTPIntraRequest();
    case kKeyFrameReqPliRtcp:
      return SendRTCP(kRtcpPli);
    case kKeyFrameReqFirRtcp:
      return SendRTCP(kRtcpFir);
  }
  return -1;
}

int8_t ModuleRtpRtcpImpl::SendPayloadType() const {
  return rtp_sender_.SendPayloadType();
}

uint32_t ModuleRtpRtcpImpl::PacketCountSent() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "PacketCountSent()");
  return rtp_sender_.Packets();
}

int ModuleRtpRtcpImpl::CurrentSendFrequencyHz() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CurrentSendFrequencyHz()");
  return rtp_sender_.SendPayloadFrequency();
}

uint32_t ModuleRtpRtcpImpl::ByteCountSent() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ByteCountSent()");
  return rtp_sender_.Bytes();
}

RtpVideoCodecTypes ModuleRtpRtcpImpl::SendVideoCodec() const {
  return rtp_sender_.VideoCodecType();
}

// Gives the arrival time of the last sender report and its compact timestamp. On -1 remote_sr is
// left unwritten.
int32_t ModuleRtpRtcpImpl::LastReceivedNTP(uint32_t& rtcp_arrival_time_secs,
                                           uint32_t& rtcp_arrival_time_frac, uint32_t& remote_sr) {
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  if (rtcp_receiver_.NTP(&ntp_secs, &ntp_frac, &rtcp_arrival_time_secs, &rtcp_arrival_time_frac,
                         nullptr) != 0) {
    return -1;
  }
  // Takes the middle 32 bits of the 64-bit NTP time, the form in which RTCP report blocks refer to
  // a sender report. Seconds 0x12345678 and fraction 0x9ABCDEF0 give 0x56780000 + 0x9ABC =
  // 0x56789ABC.
  remote_sr = ((ntp_secs & 0x0000FFFF) << 16) + ((ntp_frac & 0xFFFF0000) >> 16);
  return 0;
}

int32_t ModuleRtpRtcpImpl::BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) {
  return rtcp_receiver_.BoundingSet(tmmbr_owner, bounding_set);
}

uint32_t ModuleRtpRtcpImpl::SendTimeOfSendReport(uint32_t send_report) {
  return rtcp_sender_.SendTimeOfSendReport(send_report);
}

// The result of the send is dropped, as the callback has no way to return it.
void ModuleRtpRtcpImpl::OnRequestSendReport() {
  SendRTCP(kRtcpSr);
}

// Answers a retransmission request from the remote side. Without stored packets there is nothing
// to resend, so it stops before looking anything up.
void ModuleRtpRtcpImpl::OnReceivedNACK(const std::vector<uint16_t>& nack_sequence_numbers) {
  if (!rtp_sender_.StorePackets() || nack_sequence_numbers.empty()) return;
  uint16_t avg_rtt = 0;
  // The average stays 0 if the lookup does not fill it in, and the RTP sender is then given 0.
  rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &avg_rtt, nullptr, nullptr);
  rtp_sender_.OnReceivedNACK(nack_sequence_numbers, avg_rtt);
}

int32_t ModuleRtpRtcpImpl::SetTMMBN(const TMMBRSet* bounding_set) {
  // The configured maximum is passed in thousands, rounded down: 1500999 becomes 1500.
  return rtcp_sender_.SetTMMBN(bounding_set, rtp_sender_.MaxConfiguredBitrateVideo() / 1000);
}

}  // namespace TavixRTC
