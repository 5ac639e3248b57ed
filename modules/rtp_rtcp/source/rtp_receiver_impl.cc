#include "modules/rtp_rtcp/source/rtp_receiver_impl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

class NullRtpData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const TavixRtcRTPHeader*) override {
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, int) override { return true; }
};
class NullRtpFeedback : public RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int32_t, int8_t, const char[32], int, uint8_t, uint32_t) override {
    return 0;
  }
  void OnIncomingSSRCChanged(int32_t, uint32_t) override {}
  void OnIncomingCSRCChanged(int32_t, uint32_t, bool) override {}
  void ResetStatistics(uint32_t) override {}
};
class NullRtpAudioFeedback : public RtpAudioFeedback {
 public:
  void OnPlayTelephoneEvent(int32_t, uint8_t, uint16_t, uint8_t) override {}
};

// The VP8 payload descriptor (RFC 7741) in front of |data|; its length, or -1.
int ParseVp8Descriptor(const uint8_t* data, int length, RTPVideoHeaderVP8* vp8) {
  if (length < 1) return -1;
  int pos = 0;
  const uint8_t first = data[pos++];
  const bool extended = first & 0x80;
  vp8->nonReference = (first & 0x20) != 0;
  vp8->beginningOfPartition = (first & 0x10) != 0;
  vp8->partitionId = first & 0x0f;
  vp8->pictureId = -1;
  vp8->tl0PicIdx = -1;
  vp8->temporalIdx = 0xFF;
  vp8->layerSync = false;
  vp8->keyIdx = -1;
  if (extended) {
    if (pos >= length) return -1;
    const uint8_t x = data[pos++];
    if (x & 0x80) {  // picture id
      if (pos >= length) return -1;
      if (data[pos] & 0x80) {
        if (pos + 1 >= length) return -1;
        vp8->pictureId = static_cast<int16_t>(((data[pos] & 0x7f) << 8) | data[pos + 1]);
        pos += 2;
      } else {
        vp8->pictureId = data[pos] & 0x7f;
        pos += 1;
      }
    }
    if (x & 0x40) {
      if (pos >= length) return -1;
      vp8->tl0PicIdx = data[pos++];
    }
    if (x & 0x30) {
      if (pos >= length) return -1;
      if (x & 0x20) {
        vp8->temporalIdx = static_cast<uint8_t>(data[pos] >> 6);
        vp8->layerSync = (data[pos] & 0x20) != 0;
      }
      if (x & 0x10) vp8->keyIdx = data[pos] & 0x1f;
      ++pos;
    }
  }
  return pos;
}

class RTPReceiverVideo : public RTPReceiverStrategy {
 public:
  RTPReceiverVideo(int32_t id, RtpData* data_callback)
      : RTPReceiverStrategy(data_callback), id_(id) {}

  int32_t ParseRtpPacket(TavixRtcRTPHeader* header, const PayloadUnion& specific, bool,
                         const uint8_t* payload, int payload_length, int64_t,
                         bool is_first_packet) override {
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'B', "Video::ParseRtp", 0, "seqnum",
                     header->header.sequenceNumber, "timestamp", header->header.timestamp);
    header->video.codec = specific.Video.videoCodecType;
    const int data_length = payload_length - header->header.paddingLength;
    int32_t result;
    if (data_length <= 0) {
      result = data_callback_->OnReceivedPayloadData(nullptr, 0, header) == 0 ? 0 : -1;
    } else {
      switch (specific.Video.videoCodecType) {
        case kRtpVideoGeneric:
          result = ReceiveGeneric(header, payload, data_length);
          break;
        case kRtpVideoH264:
          result = header->senderVersion < 10
                       ? ReceiveGeneric(header, payload, data_length)
                       : ReceiveH264(header, payload, data_length, is_first_packet);
          break;
        case kRtpVideoVp8:
          result = ReceiveVp8(header, payload, data_length);
          break;
        default:
          result = -1;
          break;
      }
    }
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'E', "Video::ParseRtp", 0);
    return result;
  }
  int GetPayloadTypeFrequency() const override { return 90000; }
  bool ShouldReportCsrcChanges(uint8_t) const override { return true; }
  int32_t OnNewPayloadTypeCreated(const char[32], int8_t, uint32_t) override { return 0; }
  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                    const char payload_name[32],
                                    const PayloadUnion&) const override {
    if (callback->OnInitializeDecoder(id, payload_type, payload_name, 90000, 1, 0) == -1) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                 "Failed to create video decoder for payload type:%d", payload_type);
      return -1;
    }
    return 0;
  }
  int32_t CheckPayloadChanged(int8_t, PayloadUnion*, bool* reset, bool* discard) override {
    *reset = false;
    *discard = false;
    return 0;
  }
  int Energy(uint8_t[kRtpCsrcSize]) const override { return -1; }

 private:
  int32_t Deliver(const uint8_t* data, int length, const TavixRtcRTPHeader* header) {
    return data_callback_->OnReceivedPayloadData(data, static_cast<uint32_t>(length), header) == 0
               ? 0
               : -1;
  }
  int32_t ReceiveGeneric(TavixRtcRTPHeader* header, const uint8_t* payload, int length) {
    const uint8_t generic = payload[0];
    header->frameType = (generic & 0x01) ? kVideoFrameKey : kVideoFrameDelta;
    header->video.isFirstPacket = (generic & 0x02) != 0;
    return Deliver(payload + 1, length - 1, header);
  }
  int32_t ReceiveH264(TavixRtcRTPHeader* header, const uint8_t* payload, int length,
                      bool is_first_packet) {
    std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
    RtpDepacketizer::ParsedPayload parsed;
    if (!depacketizer || !depacketizer->Parse(&parsed, payload, static_cast<size_t>(length)))
      return -1;
    header->frameType = parsed.frame_type;
    header->video = parsed.type;
    header->video.codec = kRtpVideoH264;
    // The depacketiser's flag marks the first packet of a NAL unit, which is
    // where the receive side puts a start code: an FU-A start inside a frame
    // would lose its start code under the frame-level flag. The frame-level
    // test goes into the first-in-frame word instead (the unpacker may still
    // set it from what it knows better).
    header->video.firstInFrame = is_first_packet ? 1 : 0;
    // The receive side picks RFC 6184 handling by the version in the codec
    // header; left at 0, every packet was taken for the old generic format.
    header->video.h264.senderVersion = header->senderVersion;
    return Deliver(parsed.payload, static_cast<int>(parsed.payload_length), header);
  }
  int32_t ReceiveVp8(TavixRtcRTPHeader* header, const uint8_t* payload, int length) {
    RTPVideoHeaderVP8 vp8;
    const int descriptor = ParseVp8Descriptor(payload, length, &vp8);
    if (descriptor < 0) return -1;
    const uint8_t* data = payload + descriptor;
    const int data_length = length - descriptor;
    if (data_length == 0) return 0;  // nothing behind the descriptor
    const bool start = vp8.beginningOfPartition && vp8.partitionId == 0;
    const uint32_t timestamp = header->header.timestamp;
    // Only the frame's first packet shows its type (the P bit of the VP8
    // frame header); the packets behind it belong to the same frame by their
    // time stamp, and every packet of a key frame is a key-frame packet.
    bool key;
    if (start) {
      key = (data[0] & 0x01) == 0;
      if (key) {
        key_timestamp_.store(timestamp);
      } else if (key_timestamp_.load() == static_cast<int64_t>(timestamp)) {
        key_timestamp_.store(-1);
      }
    } else {
      key = key_timestamp_.load() == static_cast<int64_t>(timestamp);
    }
    header->frameType = key ? kVideoFrameKey : kVideoFrameDelta;
    header->video.isFirstPacket = start;
    header->video.vp8 = vp8;
    header->video.width = 0;
    header->video.height = 0;
    if (start && key && data_length >= 10) {
      header->video.width = static_cast<uint16_t>((data[6] | (data[7] << 8)) & 0x3fff);
      header->video.height = static_cast<uint16_t>((data[8] | (data[9] << 8)) & 0x3fff);
    }
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "Decoder: got a rtp video frame %d x %d",
               header->video.width, header->video.height);
    return Deliver(data, data_length, header);
  }

  int32_t id_;
  // RTP time stamp of the last VP8 key frame whose first packet came, -1 none.
  std::atomic<int64_t> key_timestamp_{-1};
};

}  // namespace

RtpData* NullObjectRtpData() {
  static NullRtpData null_rtp_data;
  return &null_rtp_data;
}
RtpFeedback* NullObjectRtpFeedback() {
  static NullRtpFeedback null_rtp_feedback;
  return &null_rtp_feedback;
}
RtpAudioFeedback* NullObjectRtpAudioFeedback() {
  static NullRtpAudioFeedback null_rtp_audio_feedback;
  return &null_rtp_audio_feedback;
}
ReceiveStatistics* NullObjectReceiveStatistics() {
  static NullReceiveStatistics null_receive_statistics;
  return &null_receive_statistics;
}

RTPReceiverStrategy::RTPReceiverStrategy(RtpData* data_callback)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), data_callback_(data_callback) {
  std::memset(&last_payload_, 0, sizeof(last_payload_));
}

RTPReceiverStrategy::~RTPReceiverStrategy() {}

void RTPReceiverStrategy::GetLastMediaSpecificPayload(PayloadUnion* payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  std::memcpy(payload, &last_payload_, sizeof(*payload));
}

void RTPReceiverStrategy::SetLastMediaSpecificPayload(const PayloadUnion& payload) {
  CriticalSectionScoped cs(crit_sect_.get());
  std::memcpy(&last_payload_, &payload, sizeof(last_payload_));
}

RTPReceiverStrategy* RTPReceiverStrategy::CreateVideoStrategy(int32_t id, RtpData* data_callback) {
  return new RTPReceiverVideo(id, data_callback);
}

RtpReceiver* RtpReceiver::CreateVideoReceiver(int32_t id, Clock* clock,
                                              RtpData* incoming_payload_callback,
                                              RtpFeedback* incoming_messages_callback,
                                              RTPPayloadRegistry* rtp_payload_registry) {
  if (!incoming_payload_callback) incoming_payload_callback = NullObjectRtpData();
  if (!incoming_messages_callback) incoming_messages_callback = NullObjectRtpFeedback();
  return new RtpReceiverImpl(
      id, clock, incoming_messages_callback, rtp_payload_registry,
      RTPReceiverStrategy::CreateVideoStrategy(id, incoming_payload_callback));
}

RtpReceiver* RtpReceiver::CreateAudioReceiver(int32_t id, Clock* clock,
                                              RtpAudioFeedback* incoming_audio_feedback,
                                              RtpData* incoming_payload_callback,
                                              RtpFeedback* incoming_messages_callback,
                                              RTPPayloadRegistry* rtp_payload_registry) {
  if (!incoming_audio_feedback) incoming_audio_feedback = NullObjectRtpAudioFeedback();
  if (!incoming_payload_callback) incoming_payload_callback = NullObjectRtpData();
  if (!incoming_messages_callback) incoming_messages_callback = NullObjectRtpFeedback();
  return new RtpReceiverImpl(id, clock, incoming_messages_callback, rtp_payload_registry,
                             RTPReceiverStrategy::CreateAudioStrategy(id, incoming_payload_callback,
                                                                      incoming_audio_feedback));
}

RtpReceiverImpl::RtpReceiverImpl(int32_t id, Clock* clock, RtpFeedback* incoming_messages_callback,
                                 RTPPayloadRegistry* rtp_payload_registry,
                                 RTPReceiverStrategy* rtp_media_receiver)
    : clock_(clock),
      rtp_payload_registry_(rtp_payload_registry),
      rtp_media_receiver_(rtp_media_receiver),
      id_(id),
      cb_rtp_feedback_(incoming_messages_callback),
      critical_section_rtp_receiver_(CriticalSectionWrapper::CreateCriticalSection()),
      last_receive_time_(0),
      last_received_payload_length_(0),
      ssrc_(0),
      num_csrcs_(0),
      current_remote_csrc_(),
      last_received_timestamp_(0),
      last_received_frame_time_ms_(0),
      last_received_sequence_number_(0),
      nack_method_(kNackOff) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RtpReceiverImpl");
}

RtpReceiverImpl::~RtpReceiverImpl() {
  for (int i = 0; i < num_csrcs_; ++i) {
    cb_rtp_feedback_->OnIncomingCSRCChanged(id_, current_remote_csrc_[i], false);
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RtpReceiverImpl");
}

int32_t RtpReceiverImpl::RegisterReceivePayload(const char payload_name[32], int8_t payload_type,
                                                uint32_t frequency, uint8_t channels,
                                                uint32_t rate) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  bool created_new_payload = false;
  int32_t result = rtp_payload_registry_->RegisterReceivePayload(
      payload_name, payload_type, frequency, channels, rate, &created_new_payload);
  if (created_new_payload &&
      rtp_media_receiver_->OnNewPayloadTypeCreated(payload_name, payload_type, frequency) != 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to register payload",
               "RegisterReceivePayload");
    return -1;
  }
  return result;
}

int32_t RtpReceiverImpl::DeRegisterReceivePayload(int8_t payload_type) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return rtp_payload_registry_->DeRegisterReceivePayload(payload_type);
}

NACKMethod RtpReceiverImpl::NACK() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return nack_method_;
}

void RtpReceiverImpl::SetNACKStatus(NACKMethod method) {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  nack_method_ = method;
}

uint32_t RtpReceiverImpl::SSRC() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return ssrc_;
}

int32_t RtpReceiverImpl::CSRCs(uint32_t array_of_csrcs[kRtpCsrcSize]) const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  if (num_csrcs_ > 0)
    std::memcpy(array_of_csrcs, current_remote_csrc_, sizeof(uint32_t) * num_csrcs_);
  return num_csrcs_;
}

int32_t RtpReceiverImpl::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
  return rtp_media_receiver_->Energy(array_of_energy);
}

uint32_t RtpReceiverImpl::Timestamp() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return last_received_timestamp_;
}

int64_t RtpReceiverImpl::LastReceivedTimeMs() const {
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  return last_received_frame_time_ms_;
}

TelephoneEventHandler* RtpReceiverImpl::GetTelephoneEventHandler() {
  return rtp_media_receiver_->GetTelephoneEventHandler();
}

RtpVideoCodecTypes RtpReceiverImpl::VideoCodecType() const {
  PayloadUnion media;
  rtp_media_receiver_->GetLastMediaSpecificPayload(&media);
  return media.Video.videoCodecType;
}

bool RtpReceiverImpl::IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload,
                                        int payload_length, PayloadUnion payload_specific,
                                        bool in_order, int64_t receive_time_ms,
                                        uint8_t sender_version) {
  if (payload_length < 0 || (payload_length > 0 && payload == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "IncomingRtpPacket");
    return false;
  }
  const uint8_t first_payload_byte = payload_length > 0 ? payload[0] : 0;
  bool is_red = false;
  bool should_reset_statistics = false;
  CheckSSRCChanged(rtp_header);
  if (CheckPayloadChanged(rtp_header, first_payload_byte, is_red, &payload_specific,
                          &should_reset_statistics) == -1) {
    if (payload_length == 0) return true;  // a keep-alive
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s received invalid payloadtype",
               "IncomingRtpPacket");
    return false;
  }
  if (should_reset_statistics) cb_rtp_feedback_->ResetStatistics(ssrc_);

  TavixRtcRTPHeader header;
  header.header = rtp_header;
  header.receiveTimeMs = receive_time_ms;
  header.senderVersion = sender_version;
  CheckCSRC(header);

  bool is_first_packet_in_frame;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    // 16-bit: a frame starting at 0 after 65535 is still a start.
    is_first_packet_in_frame =
        (static_cast<uint16_t>(last_received_sequence_number_ + 1) == rtp_header.sequenceNumber &&
         Timestamp() != rtp_header.timestamp) ||
        last_receive_time_ == 0;
  }
  if (rtp_media_receiver_->ParseRtpPacket(&header, payload_specific, is_red, payload,
                                          payload_length, clock_->TimeInMilliseconds(),
                                          is_first_packet_in_frame) < 0) {
    return false;
  }
  CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
  last_receive_time_ = clock_->TimeInMilliseconds();
  last_received_payload_length_ =
      static_cast<uint16_t>(std::max(0, payload_length - rtp_header.paddingLength));
  if (in_order) {
    if (last_received_timestamp_ != rtp_header.timestamp) {
      last_received_timestamp_ = rtp_header.timestamp;
      last_received_frame_time_ms_ = clock_->TimeInMilliseconds();
    }
    last_received_sequence_number_ = rtp_header.sequenceNumber;
  }
  return true;
}

void RtpReceiverImpl::CheckSSRCChanged(const RTPHeader& rtp_header) {
  bool new_ssrc = false;
  bool re_initialize_decoder = false;
  char payload_name[32] = {};
  uint8_t channels = 1;
  uint32_t rate = 0;
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    if (ssrc_ != rtp_header.ssrc || (last_received_payload_type == -1 && ssrc_ == 0)) {
      new_ssrc = true;
      cb_rtp_feedback_->ResetStatistics(ssrc_);
      last_received_timestamp_ = 0;
      last_received_sequence_number_ = 0;
      last_received_frame_time_ms_ = 0;
      if (ssrc_ != 0 && rtp_header.payloadType == last_received_payload_type) {
        re_initialize_decoder = true;
        RtpUtility::Payload* payload = nullptr;
        if (!rtp_payload_registry_->PayloadTypeToPayload(rtp_header.payloadType, payload)) return;
        std::memcpy(payload_name, payload->name, 31);  // the record is terminated at 31
        if (payload->audio) {
          channels = payload->typeSpecific.Audio.channels;
          rate = payload->typeSpecific.Audio.rate;
        }
      }
      ssrc_ = rtp_header.ssrc;
    }
  }
  if (new_ssrc) cb_rtp_feedback_->OnIncomingSSRCChanged(id_, rtp_header.ssrc);
  if (re_initialize_decoder && cb_rtp_feedback_->OnInitializeDecoder(
                                   id_, static_cast<int8_t>(rtp_header.payloadType), payload_name,
                                   rtp_header.payload_type_frequency, channels, rate) == -1) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create decoder for payload type:%d",
               rtp_header.payloadType);
  }
}

int32_t RtpReceiverImpl::CheckPayloadChanged(const RTPHeader& rtp_header,
                                             uint8_t first_payload_byte, bool& is_red,
                                             PayloadUnion* specific_payload,
                                             bool* should_reset_statistics) {
  bool re_initialize_decoder = false;
  char payload_name[32] = {};
  int8_t payload_type = static_cast<int8_t>(rtp_header.payloadType);
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    if (payload_type == last_received_payload_type) {
      rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
      is_red = false;
      return 0;
    }
    const int8_t red = rtp_payload_registry_->red_payload_type();
    if (red >= 0 && payload_type == red) {
      payload_type = static_cast<int8_t>(first_payload_byte & 0x7f);
      is_red = true;
      if (payload_type == red) return -1;  // RED inside RED
      if (payload_type == last_received_payload_type) {
        rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
        return 0;
      }
    }
    *should_reset_statistics = false;
    bool should_discard_changes = false;
    rtp_media_receiver_->CheckPayloadChanged(payload_type, specific_payload,
                                             should_reset_statistics, &should_discard_changes);
    if (should_discard_changes) {
      is_red = false;
      return 0;
    }
    RtpUtility::Payload* payload = nullptr;
    if (!rtp_payload_registry_->PayloadTypeToPayload(static_cast<uint8_t>(payload_type), payload)) {
      return -1;
    }
    std::memcpy(payload_name, payload->name, 31);  // the record is terminated at 31
    rtp_payload_registry_->set_last_received_payload_type(payload_type);
    rtp_media_receiver_->SetLastMediaSpecificPayload(payload->typeSpecific);
    rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
    re_initialize_decoder = true;
    if (!payload->audio &&
        rtp_payload_registry_->ReportMediaPayloadType(static_cast<uint8_t>(payload_type))) {
      re_initialize_decoder = false;  // the same video codec as before
    }
    if (re_initialize_decoder) *should_reset_statistics = true;
  }
  if (re_initialize_decoder &&
      rtp_media_receiver_->InvokeOnInitializeDecoder(cb_rtp_feedback_, id_, payload_type,
                                                     payload_name, *specific_payload) == -1) {
    return -1;
  }
  return 0;
}

void RtpReceiverImpl::CheckCSRC(const TavixRtcRTPHeader& rtp_header) {
  int32_t num_csrcs_diff = 0;
  uint32_t old_remote_csrc[kRtpCsrcSize];
  uint8_t old_num_csrcs = 0;
  uint8_t new_num_csrcs = 0;
  uint32_t new_csrcs[kRtpCsrcSize] = {};
  {
    CriticalSectionScoped lock(critical_section_rtp_receiver_.get());
    if (!rtp_media_receiver_->ShouldReportCsrcChanges(rtp_header.header.payloadType)) return;
    old_num_csrcs = num_csrcs_;
    if (old_num_csrcs > 0)
      std::memcpy(old_remote_csrc, current_remote_csrc_, num_csrcs_ * sizeof(uint32_t));
    const uint8_t count = rtp_header.header.numCSRCs;
    if (count > 0 && count <= kRtpCsrcSize) {
      std::memcpy(current_remote_csrc_, rtp_header.header.arrOfCSRCs, count * sizeof(uint32_t));
    }
    if (count > 0 || old_num_csrcs > 0) {
      num_csrcs_diff = count - old_num_csrcs;
      num_csrcs_ = count <= kRtpCsrcSize ? count : num_csrcs_;
    } else {
      return;
    }
    new_num_csrcs = num_csrcs_;
    std::memcpy(new_csrcs, current_remote_csrc_, new_num_csrcs * sizeof(uint32_t));
  }
  bool have_called_callback = false;
  for (uint8_t i = 0; i < new_num_csrcs; ++i) {
    const uint32_t csrc = new_csrcs[i];
    if (csrc == 0) continue;
    bool found = false;
    for (uint8_t j = 0; j < old_num_csrcs; ++j) found = found || old_remote_csrc[j] == csrc;
    if (!found) {
      have_called_callback = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, csrc, true);
    }
  }
  for (uint8_t i = 0; i < old_num_csrcs; ++i) {
    const uint32_t csrc = old_remote_csrc[i];
    if (csrc == 0) continue;
    bool found = false;
    for (uint8_t j = 0; j < new_num_csrcs; ++j) found = found || new_csrcs[j] == csrc;
    if (!found) {
      have_called_callback = true;
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, csrc, false);
    }
  }
  if (!have_called_callback) {
    if (num_csrcs_diff > 0) {
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, true);
    } else if (num_csrcs_diff < 0) {
      cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, false);
    }
  }
}

}  // namespace TavixRTC
