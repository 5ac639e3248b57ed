/*
 * Takes in remote users' RTP and RTCP packets and passes their media to the registered receiver.
 * While g_tv_fec is non-zero, ReceivedRTPPacket creates the user's record on demand, checks the
 * packet against its gate and feeds that user's FEC decoder. Otherwise the packet goes through
 * statistics, payload registry and RTP receiver, and RED or RTX packets are unwrapped and come
 * back through OnRecoveredPacket. users_cs_ guards the user records, receive_cs_ the receiver
 * pointer, receiving flag and dump; where both are needed, users_cs_ is taken first.
 */
#include "video_engine/vie_unpacker.h"

#include <algorithm>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/media_globals.h"

namespace TavixRTC {
namespace {
// Sizes the decryption buffer and is also the longest RTX packet that will be restored.
constexpr int kRestoreBufferSize = 1500;
// Shorter packets are refused before they reach a FEC decoder.
constexpr int kMinOwnVideoPacket = 24;
}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// RTP receiver is given the registry's raw pointer, so the registry has to be declared before it.
ViEUnpacker::ViEUnpacker(int32_t engine_id, BcManager* bc_manager)
    : engine_id_(engine_id),
      receive_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      rtp_header_parser_(RtpHeaderParser::Create()),
      // The registry owns its strategy.
      rtp_payload_registry_(
          new RTPPayloadRegistry(engine_id, RTPPayloadStrategy::CreateStrategy(false))),
      rtp_receiver_(RtpReceiver::CreateVideoReceiver(engine_id, Clock::GetRealTimeClock(), this,
                                                     this, rtp_payload_registry_.get())),
      rtp_receive_statistics_(ReceiveStatistics::Create(Clock::GetRealTimeClock())),
      fec_receiver_(FecReceiver::Create(engine_id, this)),
      users_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      bc_manager_(bc_manager) {}

ViEUnpacker::~ViEUnpacker() {
  if (rtp_dump_ != nullptr) {
    rtp_dump_->Stop();
    RtpDump::DestroyRtpDump(rtp_dump_);
    rtp_dump_ = nullptr;
  }
  // Decoders are unlinked under the user lock and deleted after it: deleting
  // one joins its thread, whose callbacks may wait for that lock.
  std::vector<std::unique_ptr<FecDecoder>> decoders;
  {
    CriticalSectionScoped cs(users_cs_.get());
    for (auto& entry : users_) {
      // CreateDecoder gave the manager a raw pointer to the decoder, so the manager must forget
      // the user before the decoder is deleted.
      if (bc_manager_ != nullptr) bc_manager_->RemoveUser(entry.first);
      if (entry.second.decoder) decoders.push_back(std::move(entry.second.decoder));
    }
    users_.clear();
  }
  // Joins the decoder threads while all members still exist, since their callbacks call into this
  // object.
  decoders.clear();
}

bool ViEUnpacker::RegisterPayload(const VideoCodec& video_codec) {
  return rtp_receiver_->RegisterReceivePayload(video_codec.plName,
                                               static_cast<int8_t>(video_codec.plType), 90000, 0,
                                               video_codec.maxBitrate) == 0;
}

// Removes an earlier registration of the same codec first, so a changed payload type replaces the
// old number instead of standing beside it.
bool ViEUnpacker::SetReceiveCodec(const VideoCodec& video_codec) {
  int8_t old_payload_type = -1;
  if (rtp_payload_registry_->ReceivePayloadType(video_codec.plName, 90000, 0,
                                                video_codec.maxBitrate, &old_payload_type) != -1) {
    rtp_receiver_->DeRegisterReceivePayload(old_payload_type);
  }
  return RegisterPayload(video_codec);
}

// The caller's threshold counts only while NACK is on; switching it off puts the reordering
// threshold at 50.
void ViEUnpacker::SetNackStatus(bool enable, int max_nack_reordering_threshold) {
  rtp_receive_statistics_->SetMaxReorderingThreshold(enable ? max_nack_reordering_threshold : 50);
  rtp_receiver_->SetNACKStatus(enable ? kNackRtcp : kNackOff);
}

void ViEUnpacker::SetRtxStatus(bool enable, uint32_t ssrc) {
  rtp_payload_registry_->SetRtxStatus(enable, ssrc);
}

void ViEUnpacker::SetRtxPayloadType(int payload_type) {
  rtp_payload_registry_->SetRtxPayloadType(payload_type);
}

uint32_t ViEUnpacker::GetRemoteSsrc() const { return rtp_receiver_->SSRC(); }

int ViEUnpacker::GetCsrcs(uint32_t* csrcs) const { return rtp_receiver_->CSRCs(csrcs); }

// Holds one decryption at a time: a second registration fails with -1 until the first is removed.
// The caller keeps ownership of the object.
int ViEUnpacker::RegisterExternalDecryption(Encryption* decryption) {
  CriticalSectionScoped cs(receive_cs_.get());
  if (external_decryption_ != nullptr) return -1;
  if (!decryption_buffer_) decryption_buffer_.reset(new uint8_t[kRestoreBufferSize]);
  external_decryption_ = decryption;
  return 0;
}

int ViEUnpacker::DeregisterExternalDecryption() {
  CriticalSectionScoped cs(receive_cs_.get());
  if (external_decryption_ == nullptr) return -1;
  // The buffer is kept, so the next registration need not allocate it again.
  external_decryption_ = nullptr;
  return 0;
}

bool ViEUnpacker::RegisterRtpHeaderExtension(RTPExtensionType type, int id) {
  return rtp_header_parser_->RegisterRtpHeaderExtension(type, static_cast<uint8_t>(id));
}

bool ViEUnpacker::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  return rtp_header_parser_->DeregisterRtpHeaderExtension(type);
}

// The id matters only when enabling; the extension is removed by type alone.
bool ViEUnpacker::SetReceiveTimestampOffsetStatus(bool enable, int id) {
  return enable ? RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, id)
                : DeregisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset);
}

bool ViEUnpacker::SetReceiveAbsoluteSendTimeStatus(bool enable, int id) {
  return enable ? RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, id)
                : DeregisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime);
}

// Stays null until set. The RTT query and the SSRC update are then left out, while
// ReceivedRTCPPacket refuses its packets.
void ViEUnpacker::SetRtpRtcpModule(RtpRtcp* module) { rtp_rtcp_ = module; }

void ViEUnpacker::RegisterSimulcastRtpRtcpModules(const std::list<RtpRtcp*>& rtp_modules) {
  CriticalSectionScoped cs(receive_cs_.get());
  rtp_rtcp_simulcast_ = rtp_modules;
}

void ViEUnpacker::StartReceive() {
  CriticalSectionScoped cs(receive_cs_.get());
  receiving_ = true;
}

// Affects RTP packets that have not yet passed the check at the top of ReceivedRTPPacket; one
// already past it is still handled. ReceivedRTCPPacket does not look at this flag.
void ViEUnpacker::StopReceive() {
  CriticalSectionScoped cs(receive_cs_.get());
  receiving_ = false;
}

// Starting again while a dump exists stops it and reuses the object for the new file.
int ViEUnpacker::StartRTPDump(const char file_name[1024]) {
  CriticalSectionScoped cs(receive_cs_.get());
  if (rtp_dump_ != nullptr) {
    rtp_dump_->Stop();
  } else {
    rtp_dump_ = RtpDump::CreateRtpDump();
    if (rtp_dump_ == nullptr) {
      Trace::Add(kTraceError, kTraceVideoEngine, engine_id_,
                 "StartRTPDump: Failed to create RTP dump");
      return -1;
    }
  }
  if (rtp_dump_->Start(file_name) != 0) {
    // After a failed start the object is dropped, so rtp_dump_ is either null or was started
    // successfully, and a following StopRTPDump returns -1.
    RtpDump::DestroyRtpDump(rtp_dump_);
    rtp_dump_ = nullptr;
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "StartRTPDump: Failed to start RTP dump");
    return -1;
  }
  return 0;
}

int ViEUnpacker::StopRTPDump() {
  CriticalSectionScoped cs(receive_cs_.get());
  if (rtp_dump_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "StopRTPDump: RTP dump not started");
    return -1;
  }
  if (rtp_dump_->IsActive())
    rtp_dump_->Stop();
  else
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "StopRTPDump: Dump not active");
  // Reached for an inactive dump too: that case is only logged, the object is released and the
  // call still returns 0.
  RtpDump::DestroyRtpDump(rtp_dump_);
  rtp_dump_ = nullptr;
  return 0;
}

void ViEUnpacker::RegisterReceiver(ViEUnpackerReceiver* receiver) {
  CriticalSectionScoped cs(receive_cs_.get());
  receiver_ = receiver;
}

void ViEUnpacker::DeregisterReceiver() {
  CriticalSectionScoped cs(receive_cs_.get());
  receiver_ = nullptr;
}

// The lock covers only the reading of the pointer. Callers take it once into a local, test it for
// null and then call through it with this lock released.
ViEUnpackerReceiver* ViEUnpacker::Receiver() const {
  CriticalSectionScoped cs(receive_cs_.get());
  return receiver_;
}

void ViEUnpacker::RegisterEncoderMsg(ViEUnpackerBcManager* bc_partner) {
  CriticalSectionScoped cs(receive_cs_.get());
  bc_partner_ = bc_partner;
}

// CreateDecoder reads the flag when it builds a decoder, so a change applies to later decoders and
// not to existing ones.
int ViEUnpacker::FecDecoderBufferingEnable(bool enable) {
  fec_buffering_ = enable;
  return 0;
}

// Runs with users_cs_ held. The decoder gets its manager and callback before the manager learns of
// it as status handler, so the first status message meets a fully connected decoder.
void ViEUnpacker::CreateDecoder(uint32_t uid, UserRecord& user) {
  user.decoder.reset(new FecDecoder(uid, fec_buffering_));
  user.decoder->SetBcManager(bc_manager_);
  user.decoder->RegisterDecodeCallBack(this);
  if (bc_manager_ != nullptr) bc_manager_->SetDecoderStatusHandler(uid, user.decoder.get());
  if (ViEUnpackerReceiver* receiver = Receiver())
    receiver->RegisterDecoderBcManager(uid, bc_manager_);
  user.has_decoder = true;
}

// Makes sure the user has a record and, when vcm is given, a decoder. A null vcm leaves the record
// without one, as for a user first heard of through RTCP, and a later call with a vcm adds it.
// Repeated calls are harmless to an existing decoder. vcm is only tested, not stored.
int ViEUnpacker::InsertRemoteUser(uint32_t uid, VideoCodingModule* vcm,
                                  int requested_stream_type) {
  {
    // ReceivedRTPPacket and ReceivedRTCPPacket already hold this lock when they call, so it has to
    // be re-entrant.
    CriticalSectionScoped cs(users_cs_.get());
    auto it = users_.find(uid);
    if (it == users_.end()) {
      UserRecord& user = users_[uid];
      // Recorded only when the user is new; later requests go to the manager below.
      user.requested_stream_type = requested_stream_type;
      if (vcm != nullptr) CreateDecoder(uid, user);
    } else if (vcm != nullptr && !it->second.decoder) {
      CreateDecoder(uid, it->second);
    }
  }
  if (bc_manager_ != nullptr) bc_manager_->SetRequestedStreamType(uid, requested_stream_type);
  return 0;
}

int ViEUnpacker::ReceivedRTPPacket(uint32_t uid, const void* rtp_packet, int rtp_packet_length,
                                   int64_t receive_time_ms, VideoCodingModule* vcm,
                                   int requested_stream_type, const PacketInfo* info) {
  // Held for the whole packet, so RemoveRemoteVideo cannot take the decoder away in the middle of
  // Decode.
  CriticalSectionScoped users(users_cs_.get());
  {
    CriticalSectionScoped cs(receive_cs_.get());
    if (!receiving_) return -1;
  }
  const uint8_t* packet = static_cast<const uint8_t*>(rtp_packet);
  if (packet == nullptr || rtp_packet_length <= 0) return -1;
  // Without packet info the index is 0, so the packet counts as the first of its frame.
  const uint8_t packet_index = info != nullptr ? info->packetIndex : 0;
  if (info != nullptr) {
    last_frame_number_ = info->frameNumber;
    last_sender_version_ = static_cast<uint8_t>(info->senderVersion);
    // Cleared by the first frame number other than 0xFFFFFFFF. Until then OnReceivedPayloadData
    // marks each H.264 payload as first in its frame.
    if (no_frame_number_ && info->frameNumber != 0xFFFFFFFF) no_frame_number_ = false;
  }
  RTPHeader header;
  if (g_tv_fec != 0) {
    // Runs for each packet, so a user's record and decoder come into being with the first one that
    // arrives.
    InsertRemoteUser(uid, vcm, requested_stream_type);
    if (!rtp_header_parser_->Parse(packet, static_cast<size_t>(rtp_packet_length), &header)) {
      Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "Incoming packet: Invalid RTP header");
      return -1;
    }
    // Sequence numbers wrap at 2^16: so does the frame's first one.
    first_seq_of_frame_ = static_cast<uint16_t>(header.sequenceNumber - packet_index);
    if (rtp_packet_length < kMinOwnVideoPacket) return -1;
    auto it = users_.find(uid);
    // A user can have a record but no decoder when no vcm was passed. The packet is then lost
    // without counting as an error.
    if (it == users_.end() || !it->second.decoder) {
      Trace::Add(kTraceWarning, kTraceVideoEngine, engine_id_,
                 "Bad FecDecoder pointer: lost one packet");
      return 0;
    }
    // Anybody can stamp packets with this user's id: one numbered far ahead
    // would make the decoder take every honest frame after it for an old one.
    FecPacketInfo fec;
    if (FEC_RTP_get_info(packet, static_cast<size_t>(rtp_packet_length), &fec)) {
      StreamGate& gate = it->second.gate;
      if (!gate.Admit(fec.sequence, fec.timestamp, receive_time_ms, fec.frame_number)) {
        // Logs the first refusal and then each thousandth, so a long run of refused packets does
        // not fill the trace.
        if (gate.dropped() == 1 || gate.dropped() % 1000 == 0) {
          Trace::Add(kTraceWarning, kTraceVideoEngine, engine_id_,
                     "user %u: %llu video packets refused, numbered or timed off the stream", uid,
                     static_cast<unsigned long long>(gate.dropped()));
        }
        return -1;
      }
    }
    // Kind 0 marks a key frame; a packet without info is passed on as not belonging to one.
    const bool key_frame = info != nullptr && info->frameKind == 0;
    return it->second.decoder->Decode(packet, rtp_packet_length, key_frame);
  }
  if (!rtp_header_parser_->Parse(packet, static_cast<size_t>(rtp_packet_length), &header)) {
    Trace::Add(kTraceDebug, kTraceVideoEngine, engine_id_, "Incoming packet: Invalid RTP header");
    return -1;
  }
  // The user id replaces the SSRC from the packet, so statistics, registry and receiver all key
  // the stream by user. last_uid_ lets recovered packets, whose headers are parsed anew, be given
  // the same id.
  header.ssrc = uid;
  last_uid_ = uid;
  // A sequence number of 2 with packet index 5 gives 65533, the frame's first number before the
  // wrap.
  first_seq_of_frame_ = static_cast<uint16_t>(header.sequenceNumber - packet_index);
  header.payload_type_frequency = 90000;
  // Order and retransmission are judged before the statistics take the packet in; afterwards it
  // would be compared with a state that already includes it.
  const bool in_order = IsPacketInOrder(header);
  const bool retransmitted = IsPacketRetransmitted(header, in_order);
  rtp_receive_statistics_->IncomingPacket(header, static_cast<size_t>(rtp_packet_length),
                                          retransmitted);
  rtp_payload_registry_->SetIncomingPayloadType(header);
  return ReceivePacket(packet, rtp_packet_length, header, in_order, receive_time_ms) ? 0 : -1;
}

uint64_t ViEUnpacker::RefusedPackets(uint32_t uid) const {
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  return it == users_.end() ? 0 : it->second.gate.dropped();
}

// An SSRC without a statistician, as before its first counted packet, yields false.
bool ViEUnpacker::IsPacketInOrder(const RTPHeader& header) const {
  StreamStatistician* statistician = rtp_receive_statistics_->GetStatistician(header.ssrc);
  return statistician != nullptr && statistician->IsPacketInOrder(header.sequenceNumber);
}

// A late packet counts as retransmitted only if the statistics agree, given the smallest round
// trip time.
bool ViEUnpacker::IsPacketRetransmitted(const RTPHeader& header, bool in_order) const {
  // With RTX on, resent packets arrive in a stream of their own and need not be guessed from their
  // timing.
  if (rtp_payload_registry_->RtxEnabled()) return false;
  StreamStatistician* statistician = rtp_receive_statistics_->GetStatistician(header.ssrc);
  if (statistician == nullptr) return false;
  // Stays 0 when no RTP module is set.
  uint16_t min_rtt = 0;
  if (rtp_rtcp_ != nullptr)
    rtp_rtcp_->RTT(rtp_receiver_->SSRC(), nullptr, nullptr, &min_rtt, nullptr);
  return !in_order && statistician->IsRetransmitOfOldPacket(header, min_rtt);
}

// The common path of packets from the network and recovered ones: RED and RTX are unwrapped first,
// anything else needs a registered payload type to reach the RTP receiver.
bool ViEUnpacker::ReceivePacket(const uint8_t* packet, int packet_length,
                                const RTPHeader& incoming, bool in_order,
                                int64_t receive_time_ms) {
  RTPHeader header = incoming;
  if (g_tv_fec == 0) header.ssrc = last_uid_;
  // A header (CSRCs, extension, padding) longer than the packet leaves a
  // negative payload: refused before anything reads past the end.
  const int payload_length = packet_length - header.headerLength - header.paddingLength;
  if (header.headerLength > packet_length || payload_length < 0) return false;
  if (rtp_payload_registry_->IsEncapsulated(header))
    return ParseAndHandleEncapsulatingHeader(packet, packet_length, header);
  PayloadUnion payload_specific;
  if (!rtp_payload_registry_->GetPayloadSpecifics(header.payloadType, &payload_specific))
    return false;
  // The length passed here still includes the padding, unlike payload_length above; the header
  // carries the padding length along.
  return rtp_receiver_->IncomingRtpPacket(header, packet + header.headerLength,
                                          packet_length - header.headerLength, payload_specific,
                                          in_order, receive_time_ms, last_sender_version_);
}

// RED packets are collected in the FEC receiver, which hands media back through OnRecoveredPacket.
// An RTX packet is rebuilt into its original form and takes the same way. Failure at any step
// returns false and drops the packet.
bool ViEUnpacker::ParseAndHandleEncapsulatingHeader(const uint8_t* packet, int packet_length,
                                                    const RTPHeader& header) {
  if (rtp_payload_registry_->IsRed(header)) {
    const int8_t ulpfec_pt = rtp_payload_registry_->ulpfec_payload_type();
    if (fec_receiver_->AddReceivedRedPacket(header, packet, packet_length,
                                            static_cast<uint8_t>(ulpfec_pt)) != 0) {
      Trace::Add(kTraceDebug, kTraceVideoEngine, engine_id_, "Incoming RED packet error");
      return false;
    }
    // Delivers what the stored RED packets hold or allow to be rebuilt, so one incoming packet may
    // lead to none, one or several OnRecoveredPacket calls.
    return fec_receiver_->ProcessReceivedFec() == 0;
  }
  if (rtp_payload_registry_->IsRtx(header)) {
    // Checked before restoring, since the original packet is written into a buffer of fixed size.
    if (packet_length > kRestoreBufferSize || header.headerLength > packet_length) return false;
    // Held until the recovered packet is delivered, because there is a single restore buffer.
    // Receiver() takes the same lock again further down this path.
    CriticalSectionScoped cs(receive_cs_.get());
    // The lock does not stop the thread that already holds it, so the flag keeps a nested RTX
    // packet from overwriting the buffer while the outer one is still being read.
    if (restored_packet_in_use_) {
      Trace::Add(kTraceDebug, kTraceVideoEngine, engine_id_,
                 "Multiple RTX headers detected, dropping packet");
      return false;
    }
    // Passed by address, so the call may redirect it. The code after it therefore reads through
    // this pointer and not through restored_packet_.
    uint8_t* restored = restored_packet_;
    int restored_length = packet_length;
    if (!rtp_payload_registry_->RestoreOriginalPacket(&restored, kRestoreBufferSize, packet,
                                                      &restored_length, rtp_receiver_->SSRC(),
                                                      header)) {
      Trace::Add(kTraceDebug, kTraceVideoEngine, engine_id_,
                 "Incoming RTX packet: invalid RTP header");
      return false;
    }
    restored_packet_in_use_ = true;
    const bool ok = OnRecoveredPacket(restored, restored_length);
    restored_packet_in_use_ = false;
    return ok;
  }
  return false;
}

// Entry for packets taken out of RED or RTX. They are parsed afresh and go on to ReceivePacket
// without passing IncomingPacket, so the receive statistics do not count them a second time.
bool ViEUnpacker::OnRecoveredPacket(const uint8_t* packet, int packet_length) {
  RTPHeader header;
  if (packet_length <= 0 ||
      !rtp_header_parser_->Parse(packet, static_cast<size_t>(packet_length), &header)) {
    Trace::Add(kTraceDebug, kTraceVideoEngine, engine_id_, "IncomingPacket invalid RTP header");
    return false;
  }
  header.payload_type_frequency = 90000;
  // For sender versions below 10, type 127 is treated as 107. This must come before the registry
  // is asked, as the registry decides by payload type.
  if (last_sender_version_ < 10 && header.payloadType == 127) header.payloadType = 107;
  if (g_tv_fec == 0) header.ssrc = last_uid_;
  // A recovered packet is media: one that is RED or RTX again would send the
  // unwrapping round in circles without end.
  if (rtp_payload_registry_->IsEncapsulated(header)) return false;
  const bool in_order = IsPacketInOrder(header);
  // A recovered packet brings no arrival time of its own, so the current time stands in for it.
  return ReceivePacket(packet, packet_length, header, in_order,
                       Clock::GetRealTimeClock()->TimeInMilliseconds());
}

int32_t ViEUnpacker::OnReceivedPayloadData(const uint8_t* payload_data, uint32_t payload_size,
                                           const TavixRtcRTPHeader* rtp_header) {
  ViEUnpackerReceiver* receiver = Receiver();
  if (receiver == nullptr || rtp_header == nullptr) return -1;
  // The incoming header is const, so frame number and first-packet mark are set on a copy.
  TavixRtcRTPHeader header = *rtp_header;
  ntp_secs_ = 0;
  ntp_frac_ = 0;
  if (header.video.codec == kRtpVideoH264) {
    header.video.h264.frameNumber = last_frame_number_;
    // A packet opens its frame when its number equals the first number worked out on arrival:
    // number 1005 with index 0 does, with index 2 the frame began at 1003 and it does not.
    header.video.firstInFrame =
        no_frame_number_ ||
        first_seq_of_frame_ == static_cast<uint16_t>(header.header.sequenceNumber);
  } else {
    // For other codecs each payload is marked as the first of its frame.
    header.video.firstInFrame = 1;
  }
  return receiver->OnReceivePayload(header.header.ssrc, payload_data, payload_size, &header, 0);
}

// The overload for payloads that come with a user id. The header is handed on unchanged and not
// read here, and the last argument tells the receiver whether it is the low stream.
int32_t ViEUnpacker::OnReceivedPayloadData(uint32_t uid, const uint8_t* data, size_t size,
                                           const TavixRtcRTPHeader* header, bool low_stream) {
  ViEUnpackerReceiver* receiver = Receiver();
  if (receiver == nullptr) return -1;
  ntp_secs_ = 0;
  ntp_frac_ = 0;
  return receiver->OnReceivePayload(uid, data, static_cast<uint32_t>(size), header,
                                    low_stream ? 1 : 0);
}

int32_t ViEUnpacker::OnInitializeDecoder(int32_t id, int8_t payload_type,
                                         const char payload_name[32], int frequency,
                                         uint8_t channels, uint32_t rate) {
  if (ViEUnpackerReceiver* receiver = Receiver())
    receiver->OnInitializeDecoder(id, payload_type, payload_name, frequency, channels, rate);
  return 0;
}

// Keeps the RTP module's remote SSRC in step with the stream being received; the first argument is
// not used.
void ViEUnpacker::OnIncomingSSRCChanged(int32_t, uint32_t ssrc) {
  if (rtp_rtcp_ != nullptr) rtp_rtcp_->SetRemoteSSRC(ssrc);
}

void ViEUnpacker::ResetStatistics(uint32_t ssrc) {
  // An SSRC that has no statistician is ignored.
  if (StreamStatistician* s = rtp_receive_statistics_->GetStatistician(ssrc)) s->ResetStatistics();
}

// Hands RTCP data to the manager. With g_tv_fec non-zero the manager's answer is ignored and the
// result is 0; in application mode 1 the answer is returned as 1 or 0.
int ViEUnpacker::ReceivedRTCPPacket(uint32_t uid, const void* rtcp_packet,
                                    int rtcp_packet_length, int requested_stream_type) {
  CriticalSectionScoped users(users_cs_.get());
  if (rtp_rtcp_ == nullptr) return -1;
  const uint8_t* data = static_cast<const uint8_t*>(rtcp_packet);
  if (g_tv_fec != 0) {
    // The null vcm creates a record without a decoder, which the first RTP packet can add later.
    InsertRemoteUser(uid, nullptr, requested_stream_type);
    if (bc_manager_ != nullptr) bc_manager_->OnIncomingMessage(uid, data, rtcp_packet_length);
    return 0;
  }
  if (gApplicationMode.load() == 1 && bc_manager_ != nullptr)
    return bc_manager_->OnIncomingMessage(uid, data, rtcp_packet_length) ? 1 : 0;
  return 0;
}

// Returns -2 for an unknown user and -3 for one without a decoder. A user on stream type 1 gets 0,
// though no request is sent.
int ViEUnpacker::RequestRemoteKeyFrame(uint32_t uid) {
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  if (it == users_.end()) {
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_,
               "%s : request key frame : uid %u is not valid", "RequestRemoteKeyFrame", uid);
    return -2;
  }
  if (!it->second.decoder) {
    Trace::Add(kTraceError, kTraceVideoEngine, engine_id_, "%s : the FEC decoder (%u) is null",
               "RequestRemoteKeyFrame", uid);
    return -3;
  }
  if (it->second.stream_type == 1) {
    Trace::Add(kTraceInfo, kTraceVideoEngine, engine_id_,
               "%s : small stream can not send intra request (%u)", "RequestRemoteKeyFrame", uid);
    return 0;
  }
  it->second.decoder->send_intra_request();
  return 0;
}

int ViEUnpacker::HandleStreamTypeChange(uint32_t uid, int type) {
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  if (it == users_.end()) return -2;
  if (!it->second.decoder) return -3;
  // Repeating the current type must not reset anything, or the decoder would lose frames it is
  // still working on.
  if (it->second.stream_type == type) return 0;
  // A user's first stream is no change of stream: the frames its decoder
  // already holds belong to it. Resetting them here lost the first frame
  // whenever it had no parity to spare (one that fits one packet), and the
  // frames predicted from it with it.
  if (it->second.stream_type == -1)
    it->second.decoder->TakeStream(type == 1 ? 5 : 1);
  else
    it->second.decoder->ResetBwEst(type == 1 ? 5 : 1);
  // The other stream has numbers and frames of its own.
  if (it->second.stream_type != -1) it->second.gate.Reset();
  // Stored last, because the steps above compare with the old type, where -1 means no stream has
  // been seen yet.
  it->second.stream_type = type;
  return 0;
}

// Succeeds for an unknown user as well. The manager is told first, as it still holds a pointer to
// the decoder deleted below.
int ViEUnpacker::RemoveRemoteVideo(uint32_t uid) {
  if (bc_manager_ != nullptr) bc_manager_->RemoveUser(uid);
  std::unique_ptr<FecDecoder> decoder;
  {
    CriticalSectionScoped cs(users_cs_.get());
    auto it = users_.find(uid);
    if (it == users_.end()) return 0;
    // Moved out of the record so that erasing it does not delete the decoder under the lock.
    decoder = std::move(it->second.decoder);
    users_.erase(it);
  }
  // Deleted after the lock is left: its thread's callbacks may be waiting for it.
  decoder.reset();
  return 0;
}

// With no user or no decoder there is nothing to stop, and that counts as success.
bool ViEUnpacker::StopDecodeThread(uint32_t uid) {
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  if (it == users_.end() || !it->second.decoder) return true;
  return it->second.decoder->StopDecodeThread();
}

int ViEUnpacker::GetLossRateAfterFec(uint32_t uid) {
  if (g_tv_fec == 0) return 0;
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  if (it == users_.end() || !it->second.decoder) return 0;
  // Converts to whole percent and drops the rest: 0.125 becomes 12.
  return static_cast<int>(it->second.decoder->GetLossRateAfterFec() * 100);
}

// The type goes only to the manager; the user's record keeps the one it was created with.
int ViEUnpacker::SetRequestedStreamType2Bcm(uint32_t uid, int type) {
  if (g_tv_fec != 0 && bc_manager_ != nullptr) bc_manager_->SetRequestedStreamType(uid, type);
  return 0;
}

// Returns 0 for an unknown user or a missing decoder too, so 0 does not prove that there is no
// delay.
int ViEUnpacker::GetFecDecoderDelayInMs(uint32_t uid) {
  if (g_tv_fec == 0) return 0;
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  if (it == users_.end() || !it->second.decoder) return 0;
  return it->second.decoder->GetVideoDelayInMs();
}

// A negative delay is ignored and returns 0, like a missing user; otherwise the decoder's own
// result is returned.
int ViEUnpacker::SetFecDecoderDelayInMs(uint32_t uid, int ms) {
  if (ms < 0 || g_tv_fec == 0) return 0;
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  if (it == users_.end() || !it->second.decoder) return 0;
  return it->second.decoder->SetVideoDelay(ms);
}

// Feeds an existing decoder directly and does not create a missing user. The result is true when
// Decode returns anything but 0.
bool ViEUnpacker::TrackViewRtpFecParser(uint32_t uid, const uint8_t* data, int length,
                                        bool key_frame) {
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  if (it == users_.end() || !it->second.decoder) return false;
  return it->second.decoder->Decode(data, length, key_frame) != 0;
}

// Without an estimator, or when the estimate does not cover this stream, the call succeeds with a
// bandwidth of 0. False means that the estimator had nothing valid.
bool ViEUnpacker::EstimatedReceiveBandwidth(unsigned int* available_bandwidth) const {
  *available_bandwidth = 0;
  if (remote_bitrate_estimator_ == nullptr) return true;
  std::vector<unsigned int> ssrcs;
  unsigned int bandwidth = 0;
  if (!remote_bitrate_estimator_->LatestEstimate(&ssrcs, &bandwidth)) return false;
  // The estimate is shared evenly among its streams: 900,000 over three gives 300,000. Having
  // found the SSRC also guarantees that the list is not empty, so the division never meets 0.
  if (std::find(ssrcs.begin(), ssrcs.end(), rtp_receiver_->SSRC()) != ssrcs.end())
    *available_bandwidth = bandwidth / static_cast<unsigned int>(ssrcs.size());
  return true;
}

int ViEUnpacker::GetLastReceivedTimestamp(uint32_t& timestamp) const {
  timestamp = rtp_receiver_->Timestamp();
  return 0;
}

int ViEUnpacker::GetLastReceivedTimeMs(uint64_t& time_ms) const {
  time_ms = static_cast<uint64_t>(
      static_cast<int64_t>(static_cast<int32_t>(rtp_receiver_->LastReceivedTimeMs())));
  return 0;
}

int ViEUnpacker::GetNTP(uint32_t& seconds, uint32_t& fraction) const {
  seconds = ntp_secs_;
  fraction = ntp_frac_;
  return 0;
}

bool ViEUnpacker::HasUser(uint32_t uid) const {
  CriticalSectionScoped cs(users_cs_.get());
  return users_.count(uid) != 0;
}

// Differs from HasUser for a record created without a decoder, for example by RTCP arriving before
// any RTP.
bool ViEUnpacker::HasDecoder(uint32_t uid) const {
  CriticalSectionScoped cs(users_cs_.get());
  auto it = users_.find(uid);
  return it != users_.end() && it->second.decoder != nullptr;
}

}  // namespace TavixRTC
