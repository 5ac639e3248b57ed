/*
 * Sends one RTP stream, audio or video, through a transport, either at once or by way of a pacer.
 * A frame enters at SendOutgoingData and goes to the media sender; its packets take their header
 * from BuildRTPheader and leave through SendToNetwork, which first puts them in the packet
 * history. That history lets TimeToSendPacket find a queued packet and ReSendPacket answer a NACK,
 * both by sequence number. send_critsect_ guards identity, header fields, RTX and NACK state,
 * while statistics_crit_ guards counters and bitrates.
 */
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <algorithm>
#include <cstring>

#include "modules/rtp_rtcp/source/random_32.h"
#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/source/ssrc_database.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// BuildPaddingPacket writes the padding count into the packet's last byte, so it must stay at or
// below 255. 224 is also a multiple of 32, the step SendPadData rounds to.
constexpr int kMaxPaddingLength = 224;
constexpr int kMinPaddingSize = 32;
constexpr uint16_t kRtpHeaderLength = 12;
// 20 bytes of IPv4 header plus 8 of UDP, in use until SetMaxPayloadLength supplies another figure.
constexpr uint16_t kDefaultPacketOverhead = 28;
// An RTX payload begins with the 2-byte sequence number of the packet it repeats.
constexpr uint16_t kRtxHeaderSize = 2;
constexpr int kBitrateWindowMs = 1000;
// Turns bytes per millisecond into bits per second: 125000 bytes in the 1000 ms window give
// 1000000.
constexpr float kBitrateScale = 8000.0f;
constexpr uint32_t kVideoFrequency = 90000;
constexpr uint32_t kNackWindowMs = 1000;

// One 4-byte element: the id byte (length nibble 2 for the 3-byte values, 0
// for the rotation byte) and its data.
void WriteElement(uint8_t* p, uint8_t id, RTPExtensionType type, int32_t offset, uint32_t send_time,
                  int rotation) {
  switch (type) {
    case kRtpExtensionTransmissionTimeOffset:
      // The id takes the high nibble and the data length minus one the low one, so id 3 gives
      // 0x32. An id that needs more than four bits would lose its top bits in the cast.
      p[0] = static_cast<uint8_t>((id << 4) + 2);
      // Masking keeps a negative offset in 24-bit two's complement: -1 is written as 0xFFFFFF.
      RtpUtility::AssignUWord24ToBuffer(p + 1, static_cast<uint32_t>(offset) & 0xFFFFFF);
      break;
    case kRtpExtensionAbsoluteSendTime:
      p[0] = static_cast<uint8_t>((id << 4) + 2);
      RtpUtility::AssignUWord24ToBuffer(p + 1, send_time & 0xFFFFFF);
      break;
    case kRtpExtensionVideoRotation:
      // A length nibble of 0 means one data byte. The two zero bytes after it are filler that
      // brings the element to the same 4 bytes as the others, which the callers count on when they
      // advance.
      p[0] = static_cast<uint8_t>(id << 4);
      p[1] = static_cast<uint8_t>(rotation);
      p[2] = 0;
      p[3] = 0;
      break;
    default:
      break;
  }
}
}  // namespace

// Both transport and paced_sender may be null: without a transport sends fail, and without a pacer
// packets go straight out. The audio flag is fixed here and decides which media sender is made.
RTPSender::RTPSender(int32_t id, bool audio, Clock* clock, Transport* transport,
                     RtpAudioFeedback* audio_feedback, PacedSender* paced_sender,
                     BcManager* bc_manager, MediaSenderFactory* media_factory)
    : id_(id),
      audio_configured_(audio),
      paced_sender_(paced_sender),
      send_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      transport_(transport),
      sending_media_(true),
      max_payload_length_(kRtpDefaultMaxPayloadLength),
      target_send_bitrate_(0),
      packet_over_head_(kDefaultPacketOverhead),
      payload_type_(-1),
      transmission_time_offset_(0),
      absolute_send_time_(0),
      rotation_(0),
      nack_byte_count_times_(),
      nack_byte_count_(),
      packet_history_(clock),
      statistics_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      packets_sent_(0),
      payload_bytes_sent_(0),
      start_timestamp_forced_(false),
      start_timestamp_(0),
      ssrc_db_(SSRCDatabase::GetSSRCDatabase()),
      remote_ssrc_(0),
      sequence_number_forced_(false),
      ssrc_forced_(false),
      timestamp_(0),
      capture_time_ms_(0),
      last_packet_marker_bit_(false),
      num_csrcs_(0),
      csrcs_(),
      include_csrcs_(true),
      rtx_(kRtxOff),
      payload_type_rtx_(-1),
      clock_(clock),
      total_bitrate_(kBitrateWindowMs, kBitrateScale),
      nack_bitrate_(kBitrateWindowMs, kBitrateScale) {
  ssrc_ = ssrc_db_->CreateSSRC();
  ssrc_rtx_ = ssrc_db_->CreateSSRC();
  sequence_number_rtx_ = DrawSequenceNumber();
  sequence_number_ = DrawSequenceNumber();
  // Both counters start from the same number, and the other places that draw or set a sequence
  // number keep them equal too. They drift apart only as packets are taken from one or the other.
  second_sequence_number_ = sequence_number_;
  if (media_factory == nullptr) media_factory = MediaSenderFactory::Builtin();
  {
    // At most one of audio_ and video_ is set, and the delegating methods below test the pointer
    // to tell which kind of sender this is. They are created last because they receive this
    // object, whose other members are ready by now.
    if (audio) {
      audio_.reset(media_factory->CreateAudioSender(id, clock, this, audio_feedback));
    } else {
      video_.reset(media_factory->CreateVideoSender(id, clock, this, bc_manager));
    }
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTPSender");
}

RTPSender::~RTPSender() {
  if (remote_ssrc_ != 0) ssrc_db_->ReturnSSRC(remote_ssrc_);
  ssrc_db_->ReturnSSRC(ssrc_);
  // Drawn by this sender alone: free it too, so that the shared set does not
  // grow with every sender made and ended.
  ssrc_db_->ReturnSSRC(ssrc_rtx_);
  // Gives up the shared database only after the SSRCs have been returned through it.
  SSRCDatabase::ReturnSSRCDatabase();
  payload_type_map_.clear();
  // The media senders hold a pointer back to this object, so they are ended while the two locks
  // still exist. Left to normal member destruction, they would go after the locks had been
  // deleted.
  audio_.reset();
  video_.reset();
  delete statistics_crit_;
  delete send_critsect_;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTPSender");
}

uint16_t RTPSender::DrawSequenceNumber() {
  // Below 2^15, so that the first wrap is far away.
  return static_cast<uint16_t>(random_32() & 0x7FFF);
}

// ------------------------------------------------------------------ identity

uint32_t RTPSender::SSRC() const {
  CriticalSectionScoped cs(send_critsect_);
  return ssrc_;
}

uint32_t RTPSender::Timestamp() const {
  CriticalSectionScoped cs(send_critsect_);
  return timestamp_;
}

uint16_t RTPSender::SequenceNumber() const {
  CriticalSectionScoped cs(send_critsect_);
  return sequence_number_;
}

// Reserves a run of numbers and returns the first. The counter wraps at 16 bits: from 65534,
// asking for 3 hands out 65534, 65535 and 0 and leaves the counter at 1. Only the value 1 for
// which selects the second counter.
uint16_t RTPSender::AllocateSequenceNumber(uint16_t packets_to_send, int32_t which) {
  CriticalSectionScoped cs(send_critsect_);
  uint16_t& counter = which == 1 ? second_sequence_number_ : sequence_number_;
  const uint16_t first = counter;
  counter = static_cast<uint16_t>(counter + packets_to_send);
  return first;
}

uint16_t RTPSender::IncrementSequenceNumber() {
  CriticalSectionScoped cs(send_critsect_);
  return sequence_number_++;
}

// Starting picks a new start timestamp from the clock. Stopping renews the SSRC and sequence
// numbers, so that the next start looks like a new stream. Values forced by a caller survive both.
void RTPSender::SetSendingStatus(bool enabled) {
  if (enabled) {
    const uint32_t frequency = audio_ ? audio_->AudioFrequency() : kVideoFrequency;
    const uint32_t rtp_time = RtpUtility::GetCurrentRTP(clock_, frequency);
    CriticalSectionScoped cs(send_critsect_);
    if (!start_timestamp_forced_) start_timestamp_ = rtp_time;
    return;
  }
  CriticalSectionScoped cs(send_critsect_);
  if (!ssrc_forced_) {
    ssrc_db_->ReturnSSRC(ssrc_);
    ssrc_ = ssrc_db_->CreateSSRC();
  }
  // A forced SSRC also keeps the sequence numbers, because receivers would take a jump under the
  // same SSRC for loss or reordering.
  if (!sequence_number_forced_ && !ssrc_forced_) {
    sequence_number_ = DrawSequenceNumber();
    second_sequence_number_ = sequence_number_;
  }
}

void RTPSender::SetSendingMediaStatus(bool enabled) {
  CriticalSectionScoped cs(send_critsect_);
  sending_media_ = enabled;
}

bool RTPSender::SendingMedia() const {
  CriticalSectionScoped cs(send_critsect_);
  return sending_media_;
}

// A forced value sticks: later unforced calls, and SetSendingStatus, leave it alone. Another
// forced call still replaces it.
void RTPSender::SetStartTimestamp(uint32_t timestamp, bool force) {
  CriticalSectionScoped cs(send_critsect_);
  if (force) {
    start_timestamp_forced_ = true;
    start_timestamp_ = timestamp;
  } else if (!start_timestamp_forced_) {
    start_timestamp_ = timestamp;
  }
}

uint32_t RTPSender::StartTimestamp() const {
  CriticalSectionScoped cs(send_critsect_);
  return start_timestamp_;
}

void RTPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(send_critsect_);
  // Repeating the SSRC already forced changes nothing. Without this return the sequence numbers
  // would be drawn again in the middle of a stream.
  if (ssrc_ == ssrc && ssrc_forced_) return;
  ssrc_forced_ = true;
  // Return comes before register because the old and new SSRC can be equal the first time one is
  // forced. In the other order the entry just registered would be given back.
  ssrc_db_->ReturnSSRC(ssrc_);
  ssrc_db_->RegisterSSRC(ssrc);
  ssrc_ = ssrc;
  if (!sequence_number_forced_) {
    sequence_number_ = DrawSequenceNumber();
    second_sequence_number_ = sequence_number_;
  }
}

uint32_t RTPSender::GenerateNewSSRC() {
  CriticalSectionScoped cs(send_critsect_);
  // 0 tells the caller that the SSRC was set from outside and is not replaced.
  if (ssrc_forced_) return 0;
  ssrc_ = ssrc_db_->CreateSSRC();
  return ssrc_;
}

// Sets both counters and marks them as forced, so neither a later SetSSRC nor a stop draws random
// ones.
void RTPSender::SetSequenceNumber(uint16_t seq) {
  CriticalSectionScoped cs(send_critsect_);
  sequence_number_forced_ = true;
  sequence_number_ = seq;
  second_sequence_number_ = seq;
}

void RTPSender::SetCSRCStatus(bool include) {
  CriticalSectionScoped cs(send_critsect_);
  include_csrcs_ = include;
}

int32_t RTPSender::SetCSRCs(const uint32_t* csrcs, uint8_t count) {
  // Rejects the call before anything is changed. The bound keeps num_csrcs_ within csrcs_ and
  // within what CreateRTPHeader accepts; a count of 0 with a null pointer is valid and clears the
  // list.
  if (count > kRtpCsrcSize || (count > 0 && csrcs == nullptr)) return -1;
  CriticalSectionScoped cs(send_critsect_);
  for (int i = 0; i < count; ++i) csrcs_[i] = csrcs[i];
  num_csrcs_ = count;
  return 0;
}

// Writes as many entries as it returns, so the caller's array needs space for up to kRtpCsrcSize.
// The list is returned even while SetCSRCStatus keeps it out of the headers.
int32_t RTPSender::CSRCs(uint32_t* csrcs) const {
  CriticalSectionScoped cs(send_critsect_);
  for (int i = 0; i < num_csrcs_ && i < kRtpCsrcSize; ++i) csrcs[i] = csrcs_[i];
  return num_csrcs_;
}

// --------------------------------------------------------------------- sizes

int32_t RTPSender::SetMaxPayloadLength(uint16_t max_payload_length, uint16_t packet_over_head) {
  // The limit covers the whole RTP packet, header included. The upper bound matches the fixed
  // packet buffers used in this class; both ends of the range are accepted.
  if (max_payload_length < 100 || max_payload_length > kRtpPacketBufferSize) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SetMaxPayloadLength");
    return -1;
  }
  CriticalSectionScoped cs(send_critsect_);
  max_payload_length_ = max_payload_length;
  packet_over_head_ = packet_over_head;
  return 0;
}

uint16_t RTPSender::MaxPayloadLength() const {
  CriticalSectionScoped cs(send_critsect_);
  return max_payload_length_;
}

uint16_t RTPSender::PacketOverHead() const {
  CriticalSectionScoped cs(send_critsect_);
  return packet_over_head_;
}

uint16_t RTPSender::RTPHeaderLength() const {
  CriticalSectionScoped cs(send_critsect_);
  uint16_t length = kRtpHeaderLength;
  // CSRCs count only while they are included, the same condition BuildRTPheader applies. With 2
  // CSRCs and no extensions the length is 12 + 8 = 20.
  if (include_csrcs_) length = static_cast<uint16_t>(length + 4 * num_csrcs_);
  return static_cast<uint16_t>(length + rtp_header_extension_map_.GetTotalLengthInBytes());
}

uint16_t RTPSender::MaxDataPayloadLength() const {
  int length = static_cast<int>(MaxPayloadLength()) - RTPHeaderLength();
  if (!audio_configured_) {
    if (video_) length -= video_->FECPacketOverhead();
    CriticalSectionScoped cs(send_critsect_);
    // Leaves space for the prefix that BuildRtxPacket inserts. For video with a maximum of 1460, a
    // 12-byte header and no FEC overhead, 1446 bytes remain, and the RTX copy comes to 1460 again.
    if (rtx_ != kRtxOff) length -= kRtxHeaderSize;
  }
  // Many CSRCs and extensions on a small maximum leave no room at all.
  return static_cast<uint16_t>(std::max(length, 0));
}

// ------------------------------------------------------------------ payloads

int32_t RTPSender::RegisterPayload(const char payload_name[32], int8_t payload_type,
                                   uint32_t frequency, uint8_t channels, uint32_t rate) {
  if (payload_name == nullptr) return -1;
  CriticalSectionScoped cs(send_critsect_);
  auto it = payload_type_map_.find(payload_type);
  if (it != payload_type_map_.end()) {
    RtpPayloadRecord* payload = it->second.get();
    if (!RtpUtility::StringCompare(payload->name, payload_name, 31)) return -1;
    if (!audio_configured_) return payload->audio ? -1 : 0;
    if (!payload->audio || payload->audio_info.frequency != frequency) return -1;
    // A rate of 0 on either side matches any rate. The new rate is then stored, so a later call is
    // compared with this one.
    if (payload->audio_info.rate == 0 || rate == 0 || payload->audio_info.rate == rate) {
      payload->audio_info.rate = rate;
      return 0;
    }
    return -1;
  }
  RtpPayloadRecord* payload = nullptr;
  int32_t result = -1;
  if (audio_configured_ && audio_) {
    result = audio_->RegisterAudioPayload(payload_name, payload_type, frequency, channels, rate,
                                          payload);
  } else if (!audio_configured_ && video_) {
    result = video_->RegisterVideoPayload(payload_name, payload_type, rate, payload);
  }
  // From here the map owns the record. The pointer is tested rather than the result, so a record
  // that was handed back is not leaked even when the registration reports an error.
  if (payload != nullptr) payload_type_map_[payload_type].reset(payload);
  return result;
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payload_type) {
  CriticalSectionScoped cs(send_critsect_);
  return payload_type_map_.erase(payload_type) != 0 ? 0 : -1;
}

int8_t RTPSender::SendPayloadType() const {
  CriticalSectionScoped cs(send_critsect_);
  return payload_type_;
}

int RTPSender::SendPayloadFrequency() const {
  return audio_ ? static_cast<int>(audio_->AudioFrequency()) : static_cast<int>(kVideoFrequency);
}

// Besides checking, this switches the sender to the given type: a type not used by the previous
// frame becomes payload_type_ and configures the video sender. video_type is written for video
// only, so the caller gives it a starting value.
int32_t RTPSender::CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* video_type) {
  CriticalSectionScoped cs(send_critsect_);
  if (payload_type < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tinvalid payload_type (%d)", payload_type);
    return -1;
  }
  if (audio_configured_ && audio_) {
    int8_t red_payload_type;
    // RED wraps other payloads, so it is accepted without becoming the current payload type.
    if (audio_->RED(red_payload_type) == 0 && red_payload_type == payload_type) return 0;
  }
  // The usual case, frame after frame of one type, ends here without a map lookup. The codec type
  // comes from the video sender, which was configured when the type was first chosen.
  if (payload_type_ == payload_type) {
    if (!audio_configured_ && video_) *video_type = video_->VideoCodecType();
    return 0;
  }
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tpayloadType:%d not registered", payload_type);
    return -1;
  }
  payload_type_ = payload_type;
  const RtpPayloadRecord* payload = it->second.get();
  if (!payload->audio && !audio_configured_ && video_) {
    video_->SetVideoCodecType(payload->video_info.videoCodecType);
    *video_type = payload->video_info.videoCodecType;
    video_->SetMaxConfiguredBitrateVideo(payload->video_info.maxRate);
  }
  return 0;
}

// ------------------------------------------------------------------- sending

int32_t RTPSender::SendOutgoingData(FrameType frame_type, int8_t payload_type,
                                    uint32_t capture_timestamp, int64_t capture_time_ms,
                                    const uint8_t* payload_data, uint32_t payload_size,
                                    const RTPFragmentationHeader* fragmentation,
                                    VideoCodecInformation* codec_info,
                                    const RTPVideoTypeHeader* rtp_type_hdr, uint32_t frame_number,
                                    int32_t stream) {
  // With media turned off the frame is dropped and reported as success, so an encoder that keeps
  // running sees no errors.
  if (!SendingMedia()) return 0;
  RtpVideoCodecTypes video_type = kRtpVideoGeneric;
  if (CheckPayloadType(payload_type, &video_type) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "%s invalid argument failed to find payload_type:%d", "SendOutgoingData",
               payload_type);
    return -1;
  }
  if (audio_configured_) {
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kTraceCategory), 'T', "Audio", capture_timestamp, "type",
                     static_cast<uint64_t>(frame_type));
    if (!audio_) return -1;
    return audio_->SendAudio(frame_type, payload_type, capture_timestamp, payload_data,
                             payload_size, fragmentation);
  }
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kTraceCategory), 'T', "Video",
                   static_cast<uint64_t>(capture_time_ms), "type",
                   static_cast<uint64_t>(frame_type));
  if (frame_type == kEmptyFrame) {
    // An empty frame is a chance to pad. An enabled pacer asks for padding itself through
    // TimeToSendPadding, and padding here as well would send it twice.
    if (paced_sender_ == nullptr || !paced_sender_->Enabled()) {
      return SendPaddingAccordingToBitrate(payload_type, capture_timestamp, capture_time_ms) ? 0
                                                                                             : -1;
    }
    return 0;
  }
  if (!video_) return -1;
  return video_->SendVideo(video_type, frame_type, payload_type, capture_timestamp, capture_time_ms,
                           payload_data, payload_size, fragmentation, codec_info, rtp_type_hdr,
                           frame_number, stream);
}

// Writes the header and uses up one sequence number under a single lock, so two threads cannot get
// the same number. The timestamp, capture time and marker bit are remembered because
// TimeToSendPadding continues from the last media packet.
int32_t RTPSender::BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker_bit,
                                  uint32_t capture_timestamp, int64_t capture_time_ms,
                                  bool timestamp_provided, bool /*inc_sequence_number*/,
                                  int32_t use_second_sequence) {
  CriticalSectionScoped cs(send_critsect_);
  if (timestamp_provided) {
    // Unsigned addition wraps modulo 2^32, as RTP timestamps do.
    timestamp_ = start_timestamp_ + capture_timestamp;
  } else {
    ++timestamp_;  // no time from the caller: the next one
  }
  uint16_t& counter = use_second_sequence != 0 ? second_sequence_number_ : sequence_number_;
  const uint16_t sequence_number = counter++;
  capture_time_ms_ = capture_time_ms;
  last_packet_marker_bit_ = marker_bit;
  return CreateRTPHeader(buffer, payload_type, ssrc_, marker_bit, timestamp_, sequence_number,
                         csrcs_, include_csrcs_ ? num_csrcs_ : 0);
}

// Takes a finished packet, stamps its send time, stores it, optionally sends an RTX copy, and then
// queues or sends it. payload_length excludes the header; the two lengths together must fit a
// packet buffer. Returns 0 when the packet was sent or queued and -1 on failure.
int32_t RTPSender::SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length,
                                 int64_t capture_time_ms, StorageType storage,
                                 PacedSender::Priority priority, FrameType frame_type,
                                 uint32_t frame_number, int32_t packet_count, int32_t packet_index,
                                 int32_t stream) {
  if (buffer == nullptr || payload_length < 0 || rtp_header_length < kRtpHeaderLength ||
      payload_length + rtp_header_length > kRtpPacketBufferSize) {
    return -1;
  }
  const uint16_t length = static_cast<uint16_t>(payload_length + rtp_header_length);
  RTPHeader header;
  if (!RtpUtility::RTPHeaderParser(buffer, length).Parse(header)) return -1;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Without a capture time there is nothing to measure from, and the offset keeps the value it got
  // when the header was built.
  if (capture_time_ms > 0) {
    UpdateTransmissionTimeOffset(buffer, length, header, now_ms - capture_time_ms);
  }
  UpdateAbsoluteSendTime(buffer, length, header, now_ms);

  // Storing precedes the pacer call because the pacer keeps only a reference: it later asks for
  // the packet by sequence number, and TimeToSendPacket reads it from the history.
  if (packet_history_.PutRTPPacket(buffer, length, kRtpPacketBufferSize, capture_time_ms, storage,
                                   frame_type, frame_number, stream) != 0) {
    return -1;
  }
  bool rtx_sent = false;
  uint16_t rtx_length = length;
  RtxMode rtx;
  {
    // The mode is copied and the lock released, since BuildRtxPacket takes the same lock and the
    // transport is called below.
    CriticalSectionScoped cs(send_critsect_);
    rtx = rtx_;
  }
  // In this mode a storable packet goes out twice, once as RTX without waiting for a NACK. The
  // copy is sent at once, ahead of the pacer, and if it fails the original is not sent either.
  if (storage == kAllowRetransmission && rtx == kRtxAll) {
    uint8_t rtx_buffer[kRtpPacketBufferSize];
    if (!BuildRtxPacket(buffer, &rtx_length, rtx_buffer)) return -1;
    if (!SendPacketToNetwork(rtx_buffer, rtx_length, kVideoFrameKey, 0xFFFFFFFF, 0, 0, 0)) {
      return -1;
    }
    rtx_sent = true;
  }
  {
    // Packets are counted before the pacer decides, so a queued one already counts as sent.
    // TimeToSendPacket therefore adds nothing when it finally goes out.
    CriticalSectionScoped cs(statistics_crit_);
    total_bitrate_.Update(length, now_ms);
    packets_sent_ += rtx_sent ? 2 : 1;
    payload_bytes_sent_ += static_cast<uint32_t>(payload_length) * (rtx_sent ? 2 : 1);
  }
  // A kDontStore packet skips the pacer, as it could not be fetched again by sequence number.
  if (storage != kDontStore && paced_sender_ != nullptr &&
      !paced_sender_->SendPacket(priority, header.ssrc, header.sequenceNumber, capture_time_ms,
                                 payload_length)) {
    return 0;  // queued: the pacer asks for it later
  }
  return SendPacketToNetwork(buffer, length, frame_type, frame_number, packet_count, packet_index,
                             stream)
             ? 0
             : -1;
}

bool RTPSender::SendPacketToNetwork(const uint8_t* packet, uint32_t length, FrameType frame_type,
                                    uint32_t frame_number, int32_t packet_count,
                                    int32_t packet_index, int32_t stream) {
  if (transport_ == nullptr) return false;
  const int result = transport_->SendPacket(id_, packet, static_cast<int>(length), frame_type,
                                            frame_number, packet_count, packet_index, stream);
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTPSender::SendPacketToNetwork", 0,
                   "size", length, "sent", static_cast<uint64_t>(result));
  // The transport's verdict: anything but 0 is a packet that did not leave.
  return result == 0;
}

bool RTPSender::SendMessageToNetwork(uint32_t channel, const uint8_t* data, uint32_t length) {
  if (transport_ == nullptr) return false;
  const int result =
      transport_->SendRTCPPacket(static_cast<int>(channel), data, static_cast<int>(length));
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTPSender::SendMessageToNetwork", 0,
                   "size", length, "sent", static_cast<uint64_t>(result));
  // The convention differs from SendPacketToNetwork: here a positive result means success, and 0
  // counts as a failure.
  if (result <= 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Transport failed to send message");
    return false;
  }
  return true;
}

int32_t RTPSender::PacedSenderUpdateBitrate(int target_bitrate_kbps, int max_padding_bitrate_kbps,
                                            int pad_up_to_bitrate_kbps) {
  if (paced_sender_ == nullptr) return -1;
  paced_sender_->UpdateBitrate(target_bitrate_kbps, max_padding_bitrate_kbps,
                               pad_up_to_bitrate_kbps);
  return 0;
}

// Called for a packet that SendToNetwork left with the pacer. True means the packet is finished
// with, either sent or no longer available; false means that the transport did not take it.
bool RTPSender::TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms) {
  uint8_t buffer[kRtpPacketBufferSize];
  uint16_t length = kRtpPacketBufferSize;
  int64_t stored_time_ms;
  StorageType type;
  FrameType frame_type;
  uint32_t frame_number;
  int32_t stream;
  if (!packet_history_.GetRTPPacket(sequence_number, 0, buffer, &length, &stored_time_ms, &type,
                                    &frame_type, &frame_number, &stream)) {
    return true;  // gone: nothing to wait for
  }
  RTPHeader header;
  if (length == 0 || !RtpUtility::RTPHeaderParser(buffer, length).Parse(header)) return true;
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTPSender::TimeToSendPacket", 0,
                   "timestamp", header.timestamp, "seqnum", header.sequenceNumber);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  bool updated = UpdateTransmissionTimeOffset(buffer, length, header, now_ms - capture_time_ms);
  // The call stands to the left of || on purpose: with updated first, a successful offset update
  // would skip it and leave an old absolute send time in the packet.
  updated = UpdateAbsoluteSendTime(buffer, length, header, now_ms) || updated;
  // Writes the new times back, so that a resend from the history starts from the header that was
  // actually sent.
  if (updated) packet_history_.ReplaceRTPHeader(buffer, sequence_number, header.headerLength);
  return SendPacketToNetwork(buffer, length, frame_type, frame_number, 0, 0, stream);
}

// Returns the bytes resent, 0 when there is nothing to resend, and -1 on failure; OnReceivedNACK
// tells these three apart. A packet is passed over if it has left the history, was resent less
// than min_resend_time ms ago, or was stored as kDontRetransmit.
int32_t RTPSender::ReSendPacket(uint16_t packet_id, uint32_t min_resend_time) {
  uint8_t data[kRtpPacketBufferSize];
  uint16_t length = kRtpPacketBufferSize;
  int64_t capture_time_ms;
  StorageType type;
  FrameType frame_type;
  uint32_t frame_number;
  int32_t stream;
  if (!packet_history_.GetRTPPacket(packet_id, min_resend_time, data, &length, &capture_time_ms,
                                    &type, &frame_type, &frame_number, &stream)) {
    return 0;
  }
  if (length == 0 || type == kDontRetransmit) return 0;
  uint8_t rtx_buffer[kRtpPacketBufferSize];
  uint8_t* to_send = data;
  RtxMode rtx;
  {
    CriticalSectionScoped cs(send_critsect_);
    rtx = rtx_;
  }
  if (rtx != kRtxOff) {
    // BuildRtxPacket raises length by 2, so the parsing, the statistics and the send below all use
    // the size of the copy.
    if (!BuildRtxPacket(data, &length, rtx_buffer)) return -1;
    to_send = rtx_buffer;
  }
  RTPHeader header;
  if (!RtpUtility::RTPHeaderParser(to_send, length).Parse(header)) return -1;
  // Marked before sending, so that a second NACK for the same packet arriving shortly after finds
  // it too recent.
  packet_history_.UpdateResendTime(packet_id);
  {
    CriticalSectionScoped cs(statistics_crit_);
    nack_bitrate_.Update(length, clock_->TimeInMilliseconds());
    ++packets_sent_;
  }
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "RTPSender::ReSendPacket", 0,
                   "timestamp", header.timestamp, "seqnum", header.sequenceNumber);
  if (paced_sender_ != nullptr &&
      !paced_sender_->SendPacket(PacedSender::kHighPriority, header.ssrc, header.sequenceNumber,
                                 capture_time_ms, length - header.headerLength)) {
    return length;
  }
  return SendPacketToNetwork(to_send, length, frame_type, frame_number, 0, 0, stream) ? length : -1;
}

// Resends the listed packets in order within two limits: the NACK traffic of the last second,
// checked once at the start, and the bytes of this call, checked after each packet. One failed
// send ends the loop, while a packet with nothing to resend is just skipped.
void RTPSender::OnReceivedNACK(const std::vector<uint16_t>& nack_sequence_numbers, uint16_t avg_rtt) {
  const unsigned char* category = RTP_TRACE_CATEGORY(kRtpTraceCategory);
  AddRtpTraceEvent(category, 'B', "RTPSender::OnReceivedNACK", 0, "num_seqnum",
                   nack_sequence_numbers.size(), "avg_rtt", avg_rtt);
  trace_event_internal::TraceEndOnScopeClose end_event;
  end_event.Initialize(category, "RTPSender::OnReceivedNACK");

  const int64_t now = clock_->TimeInMilliseconds();
  if (!ProcessNACKBitRate(static_cast<uint32_t>(now))) return;
  uint16_t target_kbps;
  {
    CriticalSectionScoped cs(send_critsect_);
    target_kbps = target_send_bitrate_;
  }
  uint32_t bytes_re_sent = 0;
  for (uint16_t seq : nack_sequence_numbers) {
    // A resend needs about one round trip to arrive. Waiting that long plus 5 ms avoids sending
    // again a packet that is still on its way.
    const int32_t bytes = ReSendPacket(seq, 5 + avg_rtt);
    if (bytes > 0) {
      bytes_re_sent += static_cast<uint32_t>(bytes);
    } else if (bytes == 0) {
      continue;
    } else {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
                 "Failed resending RTP packet %d, Discard rest of packets", seq);
      break;
    }
    // Resends beyond what the target rate allows in one round trip wait.
    if (target_kbps != 0 && avg_rtt != 0 &&
        bytes_re_sent > static_cast<uint32_t>(target_kbps) * avg_rtt / 8) {
      break;
    }
  }
  if (bytes_re_sent > 0) {
    UpdateNACKBitRate(bytes_re_sent, static_cast<uint32_t>(now));
    CriticalSectionScoped cs(statistics_crit_);
    nack_bitrate_.Update(bytes_re_sent, now);
  }
}

// Tells whether resends are still below the target rate. For 1000 kbit/s over 1000 ms the limit is
// 1000000 bits, so 125000 bytes already resent refuse the request. A target of 0 means that no
// limit applies.
bool RTPSender::ProcessNACKBitRate(uint32_t now) {
  CriticalSectionScoped cs(send_critsect_);
  if (target_send_bitrate_ == 0) return true;
  uint64_t byte_count = 0;
  int num = 0;
  for (; num < kNackHistory; ++num) {
    // Entries run from newest to oldest, so the first one outside the window ends the sum.
    if (now - nack_byte_count_times_[num] > kNackWindowMs) break;
    byte_count += static_cast<uint32_t>(nack_byte_count_[num]);
  }
  int64_t time_interval = kNackWindowMs;
  // If all slots lie within the window, older resends may have been pushed out. The bytes are then
  // measured against the time the slots really span, not the full second.
  if (num == kNackHistory) {
    time_interval = static_cast<int64_t>(now) - nack_byte_count_times_[kNackHistory - 1];
    if (time_interval < 0) time_interval = kNackWindowMs;
  }
  return byte_count * 8 < static_cast<uint64_t>(target_send_bitrate_) * time_interval;
}

void RTPSender::UpdateNACKBitRate(uint32_t bytes, uint32_t now) {
  if (bytes == 0) return;
  CriticalSectionScoped cs(send_critsect_);
  // Without a time the bytes join the newest entry instead of opening a new one.
  if (now == 0) {
    nack_byte_count_[0] += bytes;
    return;
  }
  // A time of 0 marks the first slot as unused, so there is nothing to move down yet. The copy
  // runs from the end so that no entry is overwritten before it has been moved.
  if (nack_byte_count_times_[0] != 0) {
    for (int i = kNackHistory - 1; i > 0; --i) {
      nack_byte_count_[i] = nack_byte_count_[i - 1];
      nack_byte_count_times_[i] = nack_byte_count_times_[i - 1];
    }
  }
  nack_byte_count_[0] = static_cast<int32_t>(bytes);
  nack_byte_count_times_[0] = now;
}

// Fills the gap between the measured and the target rate with padding. Returns true when there is
// no gap or when the padding went out apart from a rounding remainder.
bool RTPSender::SendPaddingAccordingToBitrate(int8_t payload_type, uint32_t capture_timestamp,
                                              int64_t capture_time_ms) {
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t current_bitrate;
  {
    CriticalSectionScoped cs(statistics_crit_);
    current_bitrate = total_bitrate_.Rate(now);
  }
  int64_t target_kbps;
  {
    CriticalSectionScoped cs(send_critsect_);
    target_kbps = target_send_bitrate_;
  }
  const int64_t bitrate_diff = target_kbps * 1000 - current_bitrate;
  if (bitrate_diff <= 0) return true;
  int bytes;
  if (current_bitrate == 0) {
    // With nothing sent in the window the gap is the whole target: 1000 kbit/s gives 1000000 / 8 /
    // 30 = 4166 bytes.
    bytes = static_cast<int>(bitrate_diff / 8 / 30);  // one 33 ms batch at the start
  } else {
    // At most 200 ms of target data.
    bytes = static_cast<int>(std::min<int64_t>(bitrate_diff / 8, target_kbps * 25));
  }
  uint32_t timestamp;
  {
    CriticalSectionScoped cs(send_critsect_);
    timestamp = start_timestamp_ + capture_timestamp;
    timestamp_ = timestamp;
    capture_time_ms_ = capture_time_ms;
  }
  const int bytes_sent =
      SendPadData(payload_type, timestamp, capture_time_ms, bytes, kDontRetransmit, false, false);
  // SendPadData leaves fewer than 16 bytes unsent when it rounds down, so a small remainder is not
  // a failure.
  return bytes - bytes_sent < kMinPaddingSize - 1;
}

// Splits the request into packets of at most 224 bytes of padding and returns the bytes sent. A
// request for 500 becomes 224, 224 and a last 52 rounded to 64, so 512 in all. With
// force_full_size the last one would be 224 as well.
int RTPSender::SendPadData(int payload_type, uint32_t timestamp, int64_t capture_time_ms,
                           int32_t bytes, StorageType store, bool force_full_size,
                           bool only_pad_after_markerbit) {
  // Reports the full amount as done, so a caller comparing it with its request sees no shortfall
  // while media is off.
  if (!SendingMedia()) return bytes;
  if (bytes <= 0) return 0;
  int bytes_sent = 0;
  int padding_bytes_in_packet = 0;
  for (; bytes > 0; bytes -= padding_bytes_in_packet) {
    int padding_size;
    if (bytes >= kMaxPaddingLength) {
      padding_size = bytes;
    } else if (force_full_size) {
      padding_size = kMaxPaddingLength;
    } else {
      // 100 gives 116 & 0xFFE0 = 96. Anything below 16 rounds to 0, and the test below then ends
      // the loop.
      padding_size = (bytes + 16) & 0xFFE0;  // nearest multiple of 32
    }
    if (padding_size < kMinPaddingSize) break;
    uint8_t packet[kRtpPacketBufferSize];
    int header_length;
    {
      CriticalSectionScoped cs(send_critsect_);
      // Padding on the media SSRC takes a media sequence number, so it waits until the last packet
      // closed a frame. The test shares the lock with drawing the number, which keeps a new media
      // header from slipping in between.
      if (only_pad_after_markerbit && !last_packet_marker_bit_) return bytes_sent;
      uint32_t ssrc;
      uint16_t sequence_number;
      // With RTX on, padding uses the RTX stream and leaves no gaps in the media sequence numbers.
      // The counter is shared with BuildRtxPacket.
      if (rtx_ != kRtxOff) {
        ssrc = ssrc_rtx_;
        sequence_number = sequence_number_rtx_++;
      } else {
        ssrc = ssrc_;
        sequence_number = sequence_number_++;
      }
      header_length = CreateRTPHeader(packet, static_cast<int8_t>(payload_type), ssrc, false,
                                      timestamp, sequence_number, nullptr, 0);
    }
    if (header_length < 0) break;
    padding_bytes_in_packet = BuildPaddingPacket(packet, header_length, padding_size);
    if (SendToNetwork(packet, padding_bytes_in_packet, header_length, capture_time_ms, store,
                      PacedSender::kLowPriority, kVideoFrameKey, 0xFFFFFFFF, 0, 0, 0) < 0) {
      break;
    }
    bytes_sent += padding_bytes_in_packet;
    // Takes over the rounded size, from which the loop header subtracts what was sent. A rounded
    // last packet thus ends at exactly 0, not at a small remainder.
    bytes = padding_size;
  }
  return bytes_sent;
}

// Padding asked for by the pacer. It repeats the timestamp and capture time of the last packet, is
// not stored, and so does not return to the pacer. The payload type follows the stream that
// SendPadData will choose.
int RTPSender::TimeToSendPadding(int bytes) {
  int payload_type;
  uint32_t timestamp;
  int64_t capture_time_ms;
  {
    CriticalSectionScoped cs(send_critsect_);
    if (!sending_media_) return 0;
    payload_type = rtx_ != kRtxOff ? payload_type_rtx_ : payload_type_;
    timestamp = timestamp_;
    capture_time_ms = capture_time_ms_;
  }
  return SendPadData(payload_type, timestamp, capture_time_ms, bytes, kDontStore, true, true);
}

// --------------------------------------------------------- header extensions

int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  CriticalSectionScoped cs(send_critsect_);
  return rtp_header_extension_map_.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
  CriticalSectionScoped cs(send_critsect_);
  return rtp_header_extension_map_.Deregister(type);
}

uint16_t RTPSender::RtpHeaderExtensionTotalLength() const {
  CriticalSectionScoped cs(send_critsect_);
  return rtp_header_extension_map_.GetTotalLengthInBytes();
}

int32_t RTPSender::SetTransmissionTimeOffset(int32_t transmission_time_offset) {
  // The offset must fit a signed 24-bit field; values outside are refused instead of being cut off
  // by the mask in WriteElement.
  if (transmission_time_offset > 0x7FFFFF || transmission_time_offset < -0x7FFFFF) return -1;
  CriticalSectionScoped cs(send_critsect_);
  transmission_time_offset_ = transmission_time_offset;
  return 0;
}

int32_t RTPSender::SetAbsoluteSendTime(uint32_t absolute_send_time) {
  if (absolute_send_time > 0xFFFFFF) return -1;
  CriticalSectionScoped cs(send_critsect_);
  absolute_send_time_ = absolute_send_time;
  return 0;
}

void RTPSender::SetCVO(int rotation) {
  CriticalSectionScoped cs(send_critsect_);
  rotation_ = rotation;
}

// Writes the fixed header, the CSRCs and the extension block, and returns their total length, or
// -1 for too many CSRCs. Two CSRCs and two extensions give 12 + 8 + 12 = 32. It takes no lock
// itself: it reads the extension state, so the caller holds send_critsect_.
int32_t RTPSender::CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc,
                                   bool marker_bit, uint32_t timestamp, uint16_t sequence_number,
                                   const uint32_t* csrcs, uint8_t num_csrcs) const {
  if (num_csrcs > kRtpCsrcSize) return -1;
  header[0] = 0x80;  // version 2
  header[1] = static_cast<uint8_t>(payload_type & 0x7F);
  if (marker_bit) header[1] |= 0x80;
  RtpUtility::AssignUWord16ToBuffer(header + 2, sequence_number);
  RtpUtility::AssignUWord32ToBuffer(header + 4, timestamp);
  RtpUtility::AssignUWord32ToBuffer(header + 8, ssrc);
  int32_t length = kRtpHeaderLength;
  if (num_csrcs > 0) {
    for (int i = 0; i < num_csrcs; ++i) {
      RtpUtility::AssignUWord32ToBuffer(header + length, csrcs[i]);
      length += 4;
    }
    // The low four bits of the first byte hold the CSRC count.
    header[0] = static_cast<uint8_t>((header[0] & 0xF0) | num_csrcs);
  }
  const uint16_t extension_length = BuildRTPHeaderExtension(header + length);
  // The X bit is set only if a block was written; a receiver would otherwise read payload as
  // extensions.
  if (extension_length > 0) header[0] |= 0x10;
  return length + extension_length;
}

uint16_t RTPSender::BuildRTPHeaderExtension(uint8_t* data_buffer) const {
  if (rtp_header_extension_map_.Size() == 0) return 0;
  // 0xBEDE marks the one-byte-header form of RTP extensions. The 4-byte block header is completed
  // below, once the number of elements is known.
  RtpUtility::AssignUWord16ToBuffer(data_buffer, 0xBEDE);
  uint16_t total = 0;
  for (const auto& entry : rtp_header_extension_map_.Entries()) {
    const RTPExtensionType type = entry.second.type;
    // Types that WriteElement cannot write are skipped before total grows, so they leave no 4
    // bytes of old buffer content in the packet.
    if (type != kRtpExtensionTransmissionTimeOffset && type != kRtpExtensionAbsoluteSendTime &&
        type != kRtpExtensionVideoRotation) {
      continue;
    }
    WriteElement(data_buffer + 4 + total, entry.first, type, transmission_time_offset_,
                 absolute_send_time_, rotation_);
    total = static_cast<uint16_t>(total + 4);
  }
  if (total == 0) return 0;  // nothing written: no block, X stays clear
  // The length field counts 32-bit words without the block header. Two elements give total 8, a
  // field of 2 and a return value of 12.
  RtpUtility::AssignUWord16ToBuffer(data_buffer + 2, static_cast<uint16_t>(total / 4));
  return static_cast<uint16_t>(total + 4);
}

// Writes a single element without the block header and returns its size, or 0 when the extension
// is not registered. The two methods after it do the same for their types.
uint8_t RTPSender::BuildTransmissionTimeOffsetExtension(uint8_t* data_buffer) const {
  uint8_t id;
  if (rtp_header_extension_map_.GetId(kRtpExtensionTransmissionTimeOffset, &id) != 0) return 0;
  WriteElement(data_buffer, id, kRtpExtensionTransmissionTimeOffset, transmission_time_offset_, 0,
               0);
  return 4;
}

uint8_t RTPSender::BuildAbsoluteSendTimeExtension(uint8_t* data_buffer) const {
  uint8_t id;
  if (rtp_header_extension_map_.GetId(kRtpExtensionAbsoluteSendTime, &id) != 0) return 0;
  WriteElement(data_buffer, id, kRtpExtensionAbsoluteSendTime, 0, absolute_send_time_, 0);
  return 4;
}

uint8_t RTPSender::BuildCVOExtension(uint8_t* data_buffer) const {
  uint8_t id;
  if (rtp_header_extension_map_.GetId(kRtpExtensionVideoRotation, &id) != 0) return 0;
  WriteElement(data_buffer, id, kRtpExtensionVideoRotation, 0, 0, rotation_);
  return 4;
}

// Sets the P bit and fills in the bytes after the header. Returns the padding written, which is
// less than bytes when that exceeds 224, so SendPadData has to loop. The buffer must have space
// for the header and 224 bytes.
int32_t RTPSender::BuildPaddingPacket(uint8_t* packet, int header_length, int32_t bytes) const {
  if (bytes <= 0 || header_length < kRtpHeaderLength) return 0;
  const int32_t padding = std::min(bytes, kMaxPaddingLength);
  packet[0] |= 0x20;
  uint8_t* data = packet + header_length;
  int i = 0;
  for (; i + 4 <= padding; i += 4) RtpUtility::AssignUWord32ToBuffer(data + i, random_32());
  // The bytes a whole word does not cover are zeroed, never left as they were.
  for (; i < padding; ++i) data[i] = 0;
  // RTP receivers read the last byte to learn how much to strip; the count includes this byte.
  data[padding - 1] = static_cast<uint8_t>(padding);
  return padding;
}

// Overwrites the 24-bit value of one extension in a finished packet, leaving its length unchanged.
// Returns false, with the packet untouched, if the element is not where the current registrations
// place it.
bool RTPSender::UpdateExtension(uint8_t* rtp_packet, uint16_t rtp_packet_length,
                                const RTPHeader& header, RTPExtensionType type,
                                uint32_t value) const {
  CriticalSectionScoped cs(send_critsect_);
  const int32_t offset = rtp_header_extension_map_.GetLengthUntilBlockStartInBytes(type);
  if (offset < 0) return false;
  const int block_pos = kRtpHeaderLength + 4 * header.numCSRCs;
  // The offset counts from the start of the extension block, block header included, so pos lands
  // on the element's id byte.
  const int pos = block_pos + offset;
  if (rtp_packet_length < pos + 4 || header.headerLength < pos + 4) return false;
  if (rtp_packet[block_pos] != 0xBE || rtp_packet[block_pos + 1] != 0xDE) return false;
  uint8_t id;
  if (rtp_header_extension_map_.GetId(type, &id) != 0) return false;
  // Extensions may have been registered or removed since the packet was built. Comparing the id
  // byte prevents writing over a different element.
  if (rtp_packet[pos] != static_cast<uint8_t>((id << 4) + 2)) return false;
  RtpUtility::AssignUWord24ToBuffer(rtp_packet + pos + 1, value & 0xFFFFFF);
  return true;
}

bool RTPSender::UpdateTransmissionTimeOffset(uint8_t* rtp_packet, uint16_t rtp_packet_length,
                                             const RTPHeader& rtp_header,
                                             int64_t time_diff_ms) const {
  return UpdateExtension(rtp_packet, rtp_packet_length, rtp_header,
                         kRtpExtensionTransmissionTimeOffset,
                         static_cast<uint32_t>(time_diff_ms * 90));
}

bool RTPSender::UpdateAbsoluteSendTime(uint8_t* rtp_packet, uint16_t rtp_packet_length,
                                       const RTPHeader& rtp_header, int64_t now_ms) const {
  return UpdateExtension(rtp_packet, rtp_packet_length, rtp_header, kRtpExtensionAbsoluteSendTime,
                         static_cast<uint32_t>((now_ms << 18) / 1000));
}

// ----------------------------------------------------------------------- RTX

void RTPSender::SetRTXStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) {
  CriticalSectionScoped cs(send_critsect_);
  rtx_ = mode;
  if (mode != kRtxOff) ssrc_rtx_ = set_ssrc ? ssrc : ssrc_db_->CreateSSRC();
}

void RTPSender::RTXStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const {
  CriticalSectionScoped cs(send_critsect_);
  *mode = rtx_;
  *ssrc = ssrc_rtx_;
  *payload_type = payload_type_rtx_;
}

void RTPSender::SetRtxPayloadType(int payload_type) {
  CriticalSectionScoped cs(send_critsect_);
  payload_type_rtx_ = payload_type;
}

// Builds the retransmission form of a packet: the same header with the RTX payload type, sequence
// number and SSRC, then the original sequence number, then the payload. length is both input and
// output. For 1212 bytes with a 12-byte header, the number sits at bytes 12 and 13, the payload
// starts at 14 and length becomes 1214.
bool RTPSender::BuildRtxPacket(uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx) {
  // The copy is 2 bytes longer and must still fit a packet buffer.
  if (*length + kRtxHeaderSize > kRtpPacketBufferSize) return false;
  RTPHeader header;
  if (!RtpUtility::RTPHeaderParser(buffer, *length).Parse(header)) return false;
  CriticalSectionScoped cs(send_critsect_);
  memcpy(buffer_rtx, buffer, header.headerLength);
  // -1 means that no RTX type was set, and the copy keeps the media type. The mask with 0x80
  // preserves the marker bit, which shares this byte.
  if (payload_type_rtx_ != -1) {
    buffer_rtx[1] = static_cast<uint8_t>((buffer_rtx[1] & 0x80) | (payload_type_rtx_ & 0x7F));
  }
  RtpUtility::AssignUWord16ToBuffer(buffer_rtx + 2, sequence_number_rtx_++);
  RtpUtility::AssignUWord32ToBuffer(buffer_rtx + 8, ssrc_rtx_);
  uint8_t* ptr = buffer_rtx + header.headerLength;
  RtpUtility::AssignUWord16ToBuffer(ptr, header.sequenceNumber);
  memcpy(ptr + kRtxHeaderSize, buffer + header.headerLength, *length - header.headerLength);
  *length = static_cast<uint16_t>(*length + kRtxHeaderSize);
  return true;
}

// ------------------------------------------------------------------- history

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  packet_history_.SetStorePacketsStatus(enable, number_to_store);
}

bool RTPSender::StorePackets() const {
  return packet_history_.StorePackets();
}

// ---------------------------------------------------------------- statistics

void RTPSender::SetTargetSendBitrate(uint32_t bits) {
  CriticalSectionScoped cs(send_critsect_);
  // Kept in whole kbit/s, so 1500999 becomes 1500. Anything under 1000 becomes 0, which lifts the
  // NACK limits and stops SendPaddingAccordingToBitrate from padding.
  target_send_bitrate_ = static_cast<uint16_t>(bits / 1000);
}

uint32_t RTPSender::BitrateSent() const {
  CriticalSectionScoped cs(statistics_crit_);
  return total_bitrate_.Rate(clock_->TimeInMilliseconds());
}

uint16_t RTPSender::ActualSendBitrateKbit() const {
  return static_cast<uint16_t>(BitrateSent() / 1000);
}

uint32_t RTPSender::VideoBitrateSent() const {
  return video_ ? video_->VideoBitrateSent() : 0;
}

uint32_t RTPSender::FecOverheadRate() const {
  return video_ ? video_->FecOverheadRate() : 0;
}

uint32_t RTPSender::NackOverheadRate() const {
  CriticalSectionScoped cs(statistics_crit_);
  return nack_bitrate_.Rate(clock_->TimeInMilliseconds());
}

uint32_t RTPSender::Packets() const {
  CriticalSectionScoped cs(statistics_crit_);
  return packets_sent_;
}

uint32_t RTPSender::Bytes() const {
  CriticalSectionScoped cs(statistics_crit_);
  return payload_bytes_sent_;
}

// Clears the totals only; the bitrate windows keep their content, so the reported rates do not
// drop.
void RTPSender::ResetDataCounters() {
  CriticalSectionScoped cs(statistics_crit_);
  packets_sent_ = 0;
  payload_bytes_sent_ = 0;
}

// ------------------------------------------------------- media delegations

int RTPSender::SelectiveRetransmissions() const {
  // -1 stands for "no video sender", as on an audio stream. The other delegations follow the same
  // pattern with -1, 0, false or a null or none value.
  return video_ ? video_->SelectiveRetransmissions() : -1;
}

int RTPSender::SetSelectiveRetransmissions(uint8_t settings) {
  return video_ ? video_->SetSelectiveRetransmissions(settings) : -1;
}

VideoCodecInformation* RTPSender::CodecInformationVideo() {
  return video_ ? video_->CodecInformationVideo() : nullptr;
}

RtpVideoCodecTypes RTPSender::VideoCodecType() const {
  return video_ ? video_->VideoCodecType() : kRtpVideoNone;
}

uint32_t RTPSender::MaxConfiguredBitrateVideo() const {
  return video_ ? video_->MaxConfiguredBitrateVideo() : 0;
}

int32_t RTPSender::SendRTPIntraRequest() {
  return video_ ? video_->SendRTPIntraRequest() : -1;
}

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                                       uint8_t payload_type_fec) {
  return video_ ? video_->SetGenericFECStatus(enable, payload_type_red, payload_type_fec) : -1;
}

int32_t RTPSender::GenericFECStatus(bool* enable, uint8_t* payload_type_red,
                                    uint8_t* payload_type_fec) const {
  // The pointers are dereferenced unchecked, so they must be valid when there is a video sender.
  // Without one they are left unwritten, and the caller should look at the result first.
  return video_ ? video_->GenericFECStatus(*enable, *payload_type_red, *payload_type_fec) : -1;
}

int32_t RTPSender::NewH264PacketizerEnable(bool enable) {
  return video_ ? video_->NewH264PacketizerEnable(enable) : -1;
}

int32_t RTPSender::SetFecParameters(const FecProtectionParams* delta_params,
                                    const FecProtectionParams* key_params) {
  return video_ ? video_->SetFecParameters(delta_params, key_params) : -1;
}

int32_t RTPSender::SetPacedSenderStatus(bool enable) {
  // Refused for audio and when no pacer exists. Otherwise the pacer and the video sender are
  // switched together, so that both work from the same setting.
  if (audio_configured_ || paced_sender_ == nullptr) return -1;
  paced_sender_->SetStatus(enable);
  if (video_) video_->SetPacedSenderStatus(enable);
  return 0;
}

int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  return audio_ ? audio_->SendTelephoneEvent(key, time_ms, level) : -1;
}

bool RTPSender::SendTelephoneEventActive(int8_t* telephone_event) const {
  // False covers both "no event active" and "not an audio stream"; in the second case
  // telephone_event is not written.
  return audio_ ? audio_->SendTelephoneEventActive(*telephone_event) : false;
}

int32_t RTPSender::SetAudioPacketSize(uint16_t packet_size_samples) {
  return audio_ ? audio_->SetAudioPacketSize(packet_size_samples) : -1;
}

int32_t RTPSender::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  return audio_ ? audio_->SetAudioLevelIndicationStatus(enable, id) : -1;
}

int32_t RTPSender::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
  return audio_ ? audio_->AudioLevelIndicationStatus(*enable, *id) : -1;
}

int32_t RTPSender::SetAudioLevel(uint8_t level_dbov) {
  return audio_ ? audio_->SetAudioLevel(level_dbov) : -1;
}

int32_t RTPSender::SetRED(int8_t payload_type) {
  return audio_ ? audio_->SetRED(payload_type) : -1;
}

int32_t RTPSender::RED(int8_t* payload_type) const {
  // Fails with -1 on a video stream and leaves payload_type unwritten. On audio the result is the
  // audio sender's own, where 0 means a RED type is set, as CheckPayloadType relies on.
  return audio_ ? audio_->RED(*payload_type) : -1;
}

}  // namespace TavixRTC
