#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <strings.h>

#include <cstring>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

namespace {
constexpr int64_t kDtmfPauseMs = 100;
constexpr uint32_t kRedMaxTimestampOffset = 0x3FFF;
constexpr uint32_t kRedMaxBlockLength = 1023;
constexpr int kRedBlockHeaderLength = 4;  // F + type, 14-bit offset, 10-bit length
constexpr int kAudioLevelExtensionLength = 8;
constexpr int kTelephoneEventLength = 4;

bool FragmentInside(const RTPFragmentationHeader* f, int i, uint32_t size) {
  if (f->fragmentationOffset == nullptr || f->fragmentationLength == nullptr) return false;
  const uint64_t end = uint64_t{f->fragmentationOffset[i]} + f->fragmentationLength[i];
  return end <= size;
}
uint8_t FragmentType(const RTPFragmentationHeader* f, int i) {
  return f->fragmentationPlType ? f->fragmentationPlType[i] : 0;
}
}  // namespace

RTPSenderAudio::RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender)
    : id_(id),
      clock_(clock),
      rtp_sender_(rtp_sender),
      audio_feedback_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      audio_feedback_(nullptr),
      send_audio_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      frequency_(8000),
      packet_size_samples_(160),
      dtmf_event_is_on_(false),
      dtmf_event_first_packet_sent_(false),
      dtmf_payload_type_(-1),
      dtmf_timestamp_(0),
      dtmf_key_(0),
      dtmf_length_samples_(0),
      dtmf_level_(0),
      dtmf_time_last_sent_(0),
      dtmf_timestamp_last_sent_(0),
      red_payload_type_(-1),
      inband_vad_active_(false),
      cngnb_payload_type_(-1),
      cngwb_payload_type_(-1),
      cngswb_payload_type_(-1),
      cngfb_payload_type_(-1),
      last_payload_type_(-1),
      include_audio_level_indication_(false),
      audio_level_indication_id_(0),
      audio_level_dbov_(0) {}

RTPSenderAudio::~RTPSenderAudio() {}

int32_t RTPSenderAudio::RegisterAudioCallback(RtpAudioFeedback* messages_callback) {
  CriticalSectionScoped cs(audio_feedback_crit_.get());
  audio_feedback_ = messages_callback;
  return 0;
}

void RTPSenderAudio::SetAudioFrequency(uint32_t f) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  frequency_ = f;
}

uint32_t RTPSenderAudio::AudioFrequency() const {
  CriticalSectionScoped cs(send_audio_crit_.get());
  return frequency_;
}

int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t packet_size_samples) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  packet_size_samples_ = packet_size_samples;
  return 0;
}

int32_t RTPSenderAudio::RegisterAudioPayload(const char payload_name[32], int8_t payload_type,
                                             uint32_t frequency, uint8_t channels, uint32_t rate,
                                             RtpPayloadRecord*& payload) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  if (strncasecmp(payload_name, "cn", 3) == 0) {
    switch (frequency) {
      case 8000:
        cngnb_payload_type_ = payload_type;
        break;
      case 16000:
        cngwb_payload_type_ = payload_type;
        break;
      case 32000:
        cngswb_payload_type_ = payload_type;
        break;
      case 48000:
        cngfb_payload_type_ = payload_type;
        break;
      default:
        return -1;
    }
  }
  if (strncasecmp(payload_name, "telephone-event", 16) == 0) {
    dtmf_payload_type_ = payload_type;
    return 0;
  }
  payload = new RtpPayloadRecord;
  std::strncpy(payload->name, payload_name, sizeof(payload->name) - 1);
  payload->name[sizeof(payload->name) - 1] = '\0';
  payload->audio = true;
  payload->audio_info.frequency = frequency;
  payload->audio_info.channels = channels;
  payload->audio_info.rate = rate;
  return 0;
}

bool RTPSenderAudio::MarkerBit(FrameType frame_type, int8_t payload_type) {
  CriticalSectionScoped cs(send_audio_crit_.get());
  bool marker_bit = false;
  if (last_payload_type_ != payload_type) {
    if (payload_type != -1 &&
        (cngnb_payload_type_ == payload_type || cngwb_payload_type_ == payload_type ||
         cngswb_payload_type_ == payload_type || cngfb_payload_type_ == payload_type)) {
      return false;  // a change to comfort noise starts no talk spurt
    }
    if (last_payload_type_ == -1) {
      if (frame_type != kAudioFrameCN) return true;
      inband_vad_active_ = true;
      return false;
    }
    marker_bit = true;
  }
  if (frame_type == kAudioFrameCN) {
    inband_vad_active_ = true;
  } else if (inband_vad_active_) {
    inband_vad_active_ = false;
    marker_bit = true;
  }
  return marker_bit;
}

bool RTPSenderAudio::SendTelephoneEventActive(int8_t& telephone_event) const {
  CriticalSectionScoped cs(send_audio_crit_.get());
  if (dtmf_event_is_on_ || clock_->TimeInMilliseconds() - dtmf_time_last_sent_ < kDtmfPauseMs) {
    telephone_event = static_cast<int8_t>(dtmf_key_);
    return true;
  }
  telephone_event = -1;
  return false;
}

int32_t RTPSenderAudio::SendAudio(FrameType frame_type, int8_t payload_type,
                                  uint32_t capture_timestamp, const uint8_t* payload_data,
                                  uint32_t data_size,
                                  const RTPFragmentationHeader* fragmentation) {
  // A queued event starts once the pause after the last one has passed.
  bool started = false;
  uint8_t key = 0;
  uint16_t length_ms = 0;
  uint8_t level = 0;
  int8_t red_type;
  bool audio_level_on;
  uint8_t audio_level_id;
  uint8_t audio_level;
  {
    CriticalSectionScoped cs(send_audio_crit_.get());
    if (!dtmf_event_is_on_ && PendingDTMF() &&
        clock_->TimeInMilliseconds() - dtmf_time_last_sent_ > kDtmfPauseMs &&
        NextDTMF(&key, &length_ms, &level) >= 0) {
      dtmf_event_first_packet_sent_ = false;
      dtmf_key_ = key;
      dtmf_level_ = level;
      dtmf_length_samples_ = (frequency_ / 1000) * length_ms;
      dtmf_timestamp_ = capture_timestamp;
      dtmf_event_is_on_ = true;
      started = true;
    }
    red_type = red_payload_type_;
    audio_level_on = include_audio_level_indication_;
    audio_level_id = audio_level_indication_id_;
    audio_level = audio_level_dbov_;
  }
  if (started) {
    CriticalSectionScoped cs(audio_feedback_crit_.get());
    if (audio_feedback_) audio_feedback_->OnPlayTelephoneEvent(id_, key, length_ms, level);
  }

  {
    send_audio_crit_->Enter();
    if (dtmf_event_is_on_) {
      if (frame_type == kEmptyFrame &&
          capture_timestamp - dtmf_timestamp_last_sent_ < packet_size_samples_) {
        send_audio_crit_->Leave();
        return 0;
      }
      dtmf_timestamp_last_sent_ = capture_timestamp;
      uint32_t duration = capture_timestamp - dtmf_timestamp_;
      bool ended = false;
      if (duration >= dtmf_length_samples_) {
        ended = true;
        dtmf_event_is_on_ = false;
        dtmf_time_last_sent_ = clock_->TimeInMilliseconds();
      }
      const uint32_t event_timestamp = dtmf_timestamp_;
      const bool first = !dtmf_event_first_packet_sent_;
      if (duration == 0) {
        send_audio_crit_->Leave();
        return 0;  // duration 0 is not sent
      }
      if (duration > 0xFFFF) {
        // Long events go out in segments of the longest duration.
        dtmf_timestamp_ = capture_timestamp;
        duration -= 0xFFFF;
        dtmf_length_samples_ -= 0xFFFF;
        const uint32_t restart = dtmf_timestamp_;
        send_audio_crit_->Leave();
        SendTelephoneEventPacket(ended, event_timestamp, 0xFFFF, false);
        return SendTelephoneEventPacket(ended, restart, static_cast<uint16_t>(duration), false);
      }
      dtmf_event_first_packet_sent_ = true;
      send_audio_crit_->Leave();
      return SendTelephoneEventPacket(ended, event_timestamp, static_cast<uint16_t>(duration),
                                      first);
    }
    send_audio_crit_->Leave();
  }

  if (data_size == 0 || payload_data == nullptr) return frame_type == kEmptyFrame ? 0 : -1;

  const bool marker_bit = MarkerBit(frame_type, payload_type);
  const int num_fragments = fragmentation ? fragmentation->fragmentationVectorSize : 0;
  const bool use_red = red_type >= 0 && fragmentation && num_fragments > 1 && !marker_bit;

  // Every part that will be written, measured against the maximum first.
  const int header_length_estimate = rtp_sender_->RTPHeaderLength();
  int body_length = 0;
  uint32_t timestamp_offset = 0;
  bool red_with_block = false;
  if (use_red) {
    if (num_fragments != 2 || !FragmentInside(fragmentation, 0, data_size) ||
        !FragmentInside(fragmentation, 1, data_size)) {
      return -1;
    }
  } else if (num_fragments > 0) {
    if (!FragmentInside(fragmentation, 0, data_size)) return -1;
  }
  uint8_t buffer[kPacketBufferSize];
  int header_length;
  if (use_red) {
    const uint32_t old_timestamp = rtp_sender_->Timestamp();
    header_length = rtp_sender_->BuildRTPheader(buffer, red_type, marker_bit, capture_timestamp,
                                                clock_->TimeInMilliseconds());
    timestamp_offset = rtp_sender_->Timestamp() - old_timestamp;
    red_with_block = timestamp_offset <= kRedMaxTimestampOffset;
  } else {
    header_length = rtp_sender_->BuildRTPheader(buffer, payload_type, marker_bit,
                                                capture_timestamp, clock_->TimeInMilliseconds());
  }
  if (header_length <= 0 || header_length != header_length_estimate) return -1;
  const int extension_length = audio_level_on ? kAudioLevelExtensionLength : 0;
  if (use_red) {
    body_length = 1 + static_cast<int>(fragmentation->fragmentationLength[0]);
    if (red_with_block) {
      if (fragmentation->fragmentationLength[1] > kRedMaxBlockLength) return -1;
      body_length += kRedBlockHeaderLength + static_cast<int>(fragmentation->fragmentationLength[1]);
    }
  } else if (num_fragments > 0) {
    body_length = 1 + static_cast<int>(fragmentation->fragmentationLength[0]);
  } else {
    body_length = static_cast<int>(data_size);
  }
  const int max = rtp_sender_->MaxPayloadLength();
  if (header_length + extension_length + body_length > max ||
      header_length + extension_length + body_length > kPacketBufferSize) {
    return -1;
  }

  if (audio_level_on) {
    buffer[0] |= 0x10;  // X
    uint8_t* ext = buffer + header_length;
    PutBe16(ext, 0xBEDE);
    PutBe16(ext + 2, 1);
    ext[4] = static_cast<uint8_t>(audio_level_id << 4);
    ext[5] = static_cast<uint8_t>(audio_level | (frame_type == kAudioFrameSpeech ? 0x80 : 0));
    ext[6] = 0;
    ext[7] = 0;
    header_length += kAudioLevelExtensionLength;
  }
  uint8_t* out = buffer + header_length;
  if (use_red) {
    if (red_with_block) {
      const uint32_t red_length = fragmentation->fragmentationLength[1];
      *out++ = static_cast<uint8_t>(0x80 | (FragmentType(fragmentation, 1) & 0x7f));
      const uint32_t red_header = (timestamp_offset << 10) | red_length;
      *out++ = static_cast<uint8_t>(red_header >> 16);
      *out++ = static_cast<uint8_t>(red_header >> 8);
      *out++ = static_cast<uint8_t>(red_header);
      *out++ = static_cast<uint8_t>(FragmentType(fragmentation, 0) & 0x7f);
      std::memcpy(out, payload_data + fragmentation->fragmentationOffset[1], red_length);
      out += red_length;
    } else {
      *out++ = static_cast<uint8_t>(FragmentType(fragmentation, 0) & 0x7f);
    }
    std::memcpy(out, payload_data + fragmentation->fragmentationOffset[0],
                fragmentation->fragmentationLength[0]);
    out += fragmentation->fragmentationLength[0];
  } else if (num_fragments > 0) {
    *out++ = static_cast<uint8_t>(FragmentType(fragmentation, 0) & 0x7f);
    std::memcpy(out, payload_data + fragmentation->fragmentationOffset[0],
                fragmentation->fragmentationLength[0]);
    out += fragmentation->fragmentationLength[0];
  } else {
    std::memcpy(out, payload_data, data_size);
    out += data_size;
  }
  {
    CriticalSectionScoped cs(send_audio_crit_.get());
    last_payload_type_ = payload_type;
  }
  const int payload_length = static_cast<int>(out - (buffer + header_length));
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kTraceCategory), 'F', "Audio", capture_timestamp,
                   "timestamp", rtp_sender_->Timestamp(), "seqnum", rtp_sender_->SequenceNumber());
  return rtp_sender_->SendToNetwork(buffer, payload_length, header_length, -1,
                                    kAllowRetransmission, PacedSender::kHighPriority,
                                    kVideoFrameKey, 0xFFFFFFFFu, 0, 0, 0);
}

int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp,
                                                 uint16_t duration, bool marker_bit) {
  int8_t dtmf_type;
  uint8_t key, level;
  {
    CriticalSectionScoped cs(send_audio_crit_.get());
    dtmf_type = dtmf_payload_type_;
    key = dtmf_key_;
    level = dtmf_level_;
  }
  int send_count = ended ? 3 : 1;
  int32_t ret = 0;
  while (send_count-- > 0 && ret == 0) {
    uint8_t buffer[kPacketBufferSize];
    if (rtp_sender_->BuildRTPheader(buffer, dtmf_type, marker_bit, dtmf_timestamp,
                                    clock_->TimeInMilliseconds()) < 0) {
      return -1;
    }
    // A plain 12-byte header: no CSRCs, no extension.
    buffer[0] &= 0xE0;
    buffer[12] = key;
    buffer[13] = static_cast<uint8_t>((ended ? 0x80 : 0) | (level & 0x3f));
    PutBe16(buffer + 14, duration);
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "Audio::SendTelephoneEvent", 0,
                     "timestamp", dtmf_timestamp, "seqnum", rtp_sender_->SequenceNumber());
    ret = rtp_sender_->SendToNetwork(buffer, kTelephoneEventLength, 12, -1, kAllowRetransmission,
                                     PacedSender::kHighPriority, kVideoFrameKey, 0xFFFFFFFFu, 0,
                                     0, 0);
  }
  return ret;
}

int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
  {
    CriticalSectionScoped cs(send_audio_crit_.get());
    if (dtmf_payload_type_ < 0) return -1;
  }
  return AddDTMF(key, time_ms, level);
}

int32_t RTPSenderAudio::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
  if (enable && (id < 1 || id > 14)) return -1;
  CriticalSectionScoped cs(send_audio_crit_.get());
  include_audio_level_indication_ = enable;
  audio_level_indication_id_ = id;
  return 0;
}

int32_t RTPSenderAudio::AudioLevelIndicationStatus(bool& enable, uint8_t& id) const {
  CriticalSectionScoped cs(send_audio_crit_.get());
  enable = include_audio_level_indication_;
  id = audio_level_indication_id_;
  return 0;
}

int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) {
  if (level_dbov > 127) return -1;
  CriticalSectionScoped cs(send_audio_crit_.get());
  audio_level_dbov_ = level_dbov;
  return 0;
}

int32_t RTPSenderAudio::SetRED(int8_t payload_type) {
  if (payload_type < -1) return -1;
  CriticalSectionScoped cs(send_audio_crit_.get());
  red_payload_type_ = payload_type;
  return 0;
}

int32_t RTPSenderAudio::RED(int8_t& payload_type) const {
  CriticalSectionScoped cs(send_audio_crit_.get());
  if (red_payload_type_ == -1) return -1;
  payload_type = red_payload_type_;
  return 0;
}

}  // namespace TavixRTC
