#include "modules/rtp_rtcp/source/rtp_sender_video.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/fec/fec_encoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

std::atomic<uint8_t> g_tv_fec{0};

namespace TavixRTC {

namespace {
constexpr int kBitrateWindowMs = 1000;
constexpr float kBitrateScale = 8000.0f;
constexpr int kPacketBufferSize = 1500;
constexpr uint8_t kH264GenericPayloadType = 127;
constexpr int8_t kH264PayloadTypeOwn = 107;
constexpr int8_t kVp8PayloadTypeOwn = 100;
constexpr int kDefaultTargetRateKbps = 200;
constexpr uint8_t kRetransmitBaseLayer = 0x2;
constexpr uint8_t kRetransmitHigherLayers = 0x4;
constexpr uint8_t kRetransmitFecPackets = 0x1;

FecProtectionParams StartFecParams() {
  FecProtectionParams p;
  p.fec_rate = 0;
  p.use_uep_protection = false;
  p.max_fec_frames = 1;
  p.fec_mask_type = kFecMaskRandom;
  return p;
}
}  // namespace

RTPSenderVideo::RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender,
                               BcManager* manager)
    : id_(id),
      rtp_sender_(rtp_sender),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      codec_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      video_type_(kRtpVideoGeneric),
      video_codec_information_(nullptr),
      max_bitrate_(0),
      retransmission_settings_(kRetransmitBaseLayer),
      fec_(id),
      fec_enabled_(false),
      payload_type_red_(-1),
      payload_type_fec_(-1),
      delta_fec_params_(StartFecParams()),
      key_fec_params_(StartFecParams()),
      producer_fec_(&fec_),
      fec_encoder_(new FecEncoder(manager)),
      fec_encoder_low_(new FecEncoder(manager, *fec_encoder_)),
      paced_(false),
      new_h264_packetizer_(false),
      stats_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock),
      fec_bitrate_(kBitrateWindowMs, kBitrateScale),
      video_bitrate_(kBitrateWindowMs, kBitrateScale),
      bc_manager_(manager) {
  if (bc_manager_) bc_manager_->SetSender(this);
}

RTPSenderVideo::~RTPSenderVideo() {
  if (bc_manager_) bc_manager_->SetSender(nullptr);
}

int64_t RTPSenderVideo::NowMs() const { return clock_ ? clock_->TimeInMilliseconds() : 0; }

int RTPSenderVideo::Send(unsigned int uid, const uint8_t* data, int length) {
  if (data == nullptr || length < 0) return -1;
  rtp_sender_->SendMessageToNetwork(uid, data, static_cast<uint32_t>(length));
  return length;
}

void RTPSenderVideo::SetVideoCodecType(RtpVideoCodecTypes type) {
  CriticalSectionScoped cs(codec_crit_.get());
  video_type_ = type;
}

RtpVideoCodecTypes RTPSenderVideo::VideoCodecType() const { return video_type_; }

int32_t RTPSenderVideo::RegisterVideoPayload(const char payload_name[32], int8_t /*payload_type*/,
                                             uint32_t max_bitrate, RtpPayloadRecord*& payload) {
  CriticalSectionScoped cs(codec_crit_.get());
  RtpVideoCodecTypes type = kRtpVideoGeneric;
  if (strncasecmp(payload_name, "VP8", 4) == 0) {
    type = kRtpVideoVp8;
  } else if (strncasecmp(payload_name, "H264", 5) == 0) {
    type = kRtpVideoH264;
  }
  payload = new RtpPayloadRecord;
  std::strncpy(payload->name, payload_name, sizeof(payload->name) - 1);
  payload->name[sizeof(payload->name) - 1] = '\0';
  payload->audio = false;
  payload->video_info.videoCodecType = type;
  payload->video_info.maxRate = max_bitrate;
  return 0;
}

int8_t RTPSenderVideo::OwnModePayloadType(int8_t payload_type) {
  if (payload_type == kVp8PayloadTypeOwn) return 36;
  if (payload_type == kH264PayloadTypeOwn) return 40;
  return payload_type;
}

int32_t RTPSenderVideo::SendVideoPacket(uint8_t* data_buffer, int payload_length,
                                        int rtp_header_length, uint32_t capture_timestamp,
                                        int64_t capture_time_ms, StorageType storage,
                                        bool /*protect*/, FrameType frame_type,
                                        uint32_t frame_number, int32_t total_packets,
                                        int32_t packet_index, int32_t stream) {
  const int32_t ret = rtp_sender_->SendToNetwork(
      data_buffer, payload_length, rtp_header_length, capture_time_ms, storage,
      PacedSender::kNormalPriority, frame_type, frame_number, total_packets, packet_index, stream);
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "Video::PacketNormal", 0,
                   "timestamp", capture_timestamp, "seqnum", GetBe16(data_buffer + 2));
  if (ret == 0) {
    CriticalSectionScoped cs(stats_crit_.get());
    video_bitrate_.Update(static_cast<uint64_t>(payload_length + rtp_header_length), NowMs());
  }
  return ret;
}

int32_t RTPSenderVideo::SendVideoPacketAsRed(uint8_t* data_buffer, int payload_length,
                                             int rtp_header_length, uint32_t /*capture_timestamp*/,
                                             int64_t capture_time_ms,
                                             StorageType media_packet_storage, bool protect,
                                             FrameType frame_type, uint32_t frame_number,
                                             int32_t total_packets, int32_t packet_index,
                                             int32_t stream) {
  // Every packet made here is owned here, whichever way the call ends.
  std::unique_ptr<RedPacket> red;
  std::vector<std::unique_ptr<RedPacket>> fec_packets;
  StorageType fec_storage = kDontRetransmit;
  {
    CriticalSectionScoped cs(crit_.get());
    red.reset(ProducerFec::BuildRedPacket(data_buffer, payload_length, rtp_header_length,
                                          payload_type_red_));
    if (protect) {
      producer_fec_.AddRtpPacketAndGenerateFec(data_buffer, payload_length, rtp_header_length);
    }
    const int num_fec = producer_fec_.NumAvailableFecPackets();
    if (num_fec > 0) {
      const uint16_t first = rtp_sender_->AllocateSequenceNumber(static_cast<uint16_t>(num_fec), 0);
      for (RedPacket* p : producer_fec_.GetFecPackets(payload_type_red_, payload_type_fec_, first,
                                                      rtp_header_length)) {
        fec_packets.emplace_back(p);
      }
    }
    if (retransmission_settings_ & kRetransmitFecPackets) fec_storage = kAllowRetransmission;
  }
  if (rtp_sender_->SendToNetwork(red->data(), red->length() - rtp_header_length, rtp_header_length,
                                 capture_time_ms, media_packet_storage,
                                 PacedSender::kNormalPriority, frame_type, frame_number,
                                 total_packets, packet_index, stream) == 0) {
    CriticalSectionScoped cs(stats_crit_.get());
    video_bitrate_.Update(static_cast<uint64_t>(red->length()), NowMs());
  }
  int32_t index = packet_index;
  for (const auto& fec : fec_packets) {
    ++index;
    if (rtp_sender_->SendToNetwork(fec->data(), fec->length() - rtp_header_length,
                                   rtp_header_length, capture_time_ms, fec_storage,
                                   PacedSender::kNormalPriority, frame_type, frame_number,
                                   total_packets, index, stream) == 0) {
      CriticalSectionScoped cs(stats_crit_.get());
      fec_bitrate_.Update(static_cast<uint64_t>(fec->length()), NowMs());
    }
  }
  return 1 + static_cast<int32_t>(fec_packets.size());
}

int32_t RTPSenderVideo::SendOne(bool use_fec, uint8_t* buffer, int payload_length,
                                int header_length, uint32_t capture_timestamp,
                                int64_t capture_time_ms, StorageType storage, bool protect,
                                FrameType frame_type, uint32_t frame_number, int32_t total,
                                int32_t index, int32_t stream) {
  if (use_fec) {
    return SendVideoPacketAsRed(buffer, payload_length, header_length, capture_timestamp,
                                capture_time_ms, storage, protect, frame_type, frame_number, total,
                                index, 0);
  }
  const int32_t ret = SendVideoPacket(buffer, payload_length, header_length, capture_timestamp,
                                      capture_time_ms, storage, protect, frame_type, frame_number,
                                      total, index, stream);
  return ret < 0 ? -1 : 1;
}

bool RTPSenderVideo::PrepareFec(FrameType frame_type, int32_t stream, int num_first_partition) {
  CriticalSectionScoped cs(crit_.get());
  const FecProtectionParams& params =
      frame_type == kVideoFrameKey ? key_fec_params_ : delta_fec_params_;
  producer_fec_.SetFecParameters(&params, num_first_partition);
  return fec_enabled_ && stream == 0;
}

int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type,
                                  int8_t payload_type, uint32_t capture_timestamp,
                                  int64_t capture_time_ms, const uint8_t* payload_data,
                                  uint32_t payload_size,
                                  const RTPFragmentationHeader* fragmentation,
                                  VideoCodecInformation* /*codec_info*/,
                                  const RTPVideoTypeHeader* type_header, uint32_t frame_number,
                                  int32_t stream) {
  if (g_tv_fec != 0) {
    return TrackViewSendVideo(frame_type, payload_type, capture_timestamp, capture_time_ms,
                              payload_data, payload_size, frame_number, stream);
  }
  if (payload_size == 0 || payload_data == nullptr) return -1;
  int32_t ret;
  switch (video_type) {
    case kRtpVideoH264:
      if (new_h264_packetizer_) {
        ret = SendH264(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                       payload_size, fragmentation, type_header, frame_number, stream);
      } else {
        ret = SendGeneric(frame_type, payload_type, capture_timestamp, capture_time_ms,
                          payload_data, payload_size, frame_number, stream);
      }
      break;
    case kRtpVideoVp8:
      ret = SendVP8(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                    payload_size, fragmentation, type_header, frame_number, stream);
      break;
    case kRtpVideoGeneric:
      ret = SendGeneric(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                        payload_size, frame_number, stream);
      break;
    default:
      return -1;
  }
  return ret < 0 ? ret : 0;
}

int32_t RTPSenderVideo::TrackViewSendVideo(FrameType frame_type, int8_t payload_type,
                                           uint32_t capture_timestamp, int64_t capture_time_ms,
                                           const uint8_t* data, uint32_t size,
                                           uint32_t frame_number, int32_t stream) {
  if (size == 0 || data == nullptr) return -1;
  int level = bc_manager_ ? bc_manager_->GetFecRatioLevel() : 0;
  if (payload_type == kH264PayloadTypeOwn && stream == 1) level = 0;
  FecEncoder* encoder = stream == 1 ? fec_encoder_low_.get() : fec_encoder_.get();
  int k = 0;
  const int n = encoder->Encode(data, size, capture_timestamp, &k, frame_number, level);
  // A refused frame sends nothing; it must not read as sent.
  if (n < 0) return -1;
  int rate = bc_manager_ ? static_cast<int>(bc_manager_->GetTargetSendRate()) : 0;
  if (rate <= 0) rate = kDefaultTargetRateKbps;
  rtp_sender_->PacedSenderUpdateBitrate(rate, 0, 0);
  const int8_t wire_type = OwnModePayloadType(payload_type);
  uint8_t buffer[kFecWorkBufferSize];
  for (int i = 0; i < n; ++i) {
    const int length = encoder->GetPacket(buffer, i);
    if (length < kFecHeaderLength) continue;
    if (stream == 0 && paced_) {
      const int header_length = rtp_sender_->BuildRTPheader(buffer, wire_type, i == 0,
                                                            capture_timestamp, capture_time_ms);
      if (header_length < 0 || header_length > length) continue;
      rtp_sender_->SendToNetwork(buffer, length - header_length, header_length, capture_time_ms,
                                 kDontRetransmit, PacedSender::kNormalPriority, frame_type,
                                 frame_number, n, i, 0);
    } else {
      buffer[1] = static_cast<uint8_t>((buffer[1] & 0x80) | (wire_type & 0x7f));
      rtp_sender_->SendPacketToNetwork(buffer, static_cast<uint32_t>(length), frame_type,
                                       frame_number, n, i, stream);
    }
  }
  return 0;
}

int32_t RTPSenderVideo::SendGeneric(FrameType frame_type, int8_t payload_type,
                                    uint32_t capture_timestamp, int64_t capture_time_ms,
                                    const uint8_t* payload, uint32_t size, uint32_t frame_number,
                                    int32_t stream) {
  const int header_length = rtp_sender_->RTPHeaderLength();
  const int max_payload =
      static_cast<int>(rtp_sender_->MaxPayloadLength()) - header_length - 1 - FECPacketOverhead();
  if (max_payload <= 0) return -1;
  const uint32_t packets = (size + max_payload - 1) / static_cast<uint32_t>(max_payload);
  const bool use_fec = PrepareFec(frame_type, stream, 0);
  if (size == 0) return 0;
  const uint32_t per_packet = (size + packets - 1) / packets;
  int32_t total = static_cast<int32_t>(packets);
  if (use_fec) {
    CriticalSectionScoped cs(crit_.get());
    total += producer_fec_.EstimateFecPacketNumber(static_cast<int>(packets));
  }
  const int8_t wire_type =
      payload_type == kH264PayloadTypeOwn ? static_cast<int8_t>(kH264GenericPayloadType) : payload_type;
  uint8_t buffer[kPacketBufferSize];
  uint32_t offset = 0;
  int32_t index = 0;
  for (uint32_t p = 0; p < packets && offset < size; ++p) {
    const uint32_t length = std::min(per_packet, size - offset);
    const bool last = offset + length == size;
    const int32_t written = rtp_sender_->BuildRTPheader(buffer, wire_type, last, capture_timestamp,
                                                        capture_time_ms, true, true, stream);
    if (written != header_length) return -1;
    buffer[header_length] =
        static_cast<uint8_t>((frame_type == kVideoFrameKey ? 0x01 : 0) | (p == 0 ? 0x02 : 0));
    std::memcpy(buffer + header_length + 1, payload + offset, length);
    const int32_t sent = SendOne(use_fec, buffer, static_cast<int>(length) + 1, header_length,
                                 capture_timestamp, capture_time_ms, kAllowRetransmission, true,
                                 frame_type, frame_number, total, index, stream);
    if (sent < 0) return -1;
    index += sent;
    offset += length;
  }
  return 0;
}

int32_t RTPSenderVideo::SendVP8(FrameType frame_type, int8_t payload_type,
                                uint32_t capture_timestamp, int64_t capture_time_ms,
                                const uint8_t* payload_data, uint32_t payload_size,
                                const RTPFragmentationHeader* fragmentation,
                                const RTPVideoTypeHeader* type_header, uint32_t frame_number,
                                int32_t stream) {
  const int header_length = rtp_sender_->RTPHeaderLength();
  const int max_payload = rtp_sender_->MaxDataPayloadLength();
  RTPVideoHeaderVP8 vp8;
  if (type_header) vp8 = type_header->VP8;
  StorageType storage = kAllowRetransmission;
  if (vp8.temporalIdx != 0xFF) {
    CriticalSectionScoped cs(crit_.get());
    const int bit = vp8.temporalIdx == 0 ? kRetransmitBaseLayer : kRetransmitHigherLayers;
    storage = (retransmission_settings_ & bit) ? kAllowRetransmission : kDontRetransmit;
  }
  const bool protect = vp8.temporalIdx == 0xFF || vp8.temporalIdx == 0;
  const bool use_fec = PrepareFec(frame_type, stream, 0);
  std::unique_ptr<RtpFormatVp8> packetizer;
  if (fragmentation && fragmentation->fragmentationVectorSize > 0 &&
      fragmentation->fragmentationOffset && fragmentation->fragmentationLength) {
    packetizer.reset(new RtpFormatVp8(payload_data, payload_size, vp8, max_payload,
                                      *fragmentation, kAggregate));
  } else {
    packetizer.reset(new RtpFormatVp8(payload_data, payload_size, vp8, max_payload));
  }
  uint8_t buffer[kPacketBufferSize];
  bool last = false;
  int32_t total = 0;
  int32_t index = 0;
  bool first = true;
  while (!last) {
    int bytes = 0;
    int left = 0;
    if (packetizer->NextPacket(buffer + header_length, &bytes, &last, &left) < 0) return -1;
    if (first) {
      total = 1 + left;
      if (use_fec) {
        CriticalSectionScoped cs(crit_.get());
        total += producer_fec_.EstimateFecPacketNumber(total);
      }
      first = false;
    }
    if (rtp_sender_->BuildRTPheader(buffer, payload_type, last, capture_timestamp,
                                    capture_time_ms, true, true, stream) != header_length) {
      return -1;
    }
    const int32_t sent = SendOne(use_fec, buffer, bytes, header_length, capture_timestamp,
                                 capture_time_ms, storage, use_fec ? true : protect, frame_type,
                                 frame_number, total, index, stream);
    if (sent < 0) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                 "RTPSenderVideo::SendVP8 failed to send packet number %d",
                 rtp_sender_->SequenceNumber());
      ++index;
    } else {
      index += sent;
    }
  }
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'E', "Video", capture_timestamp);
  return 0;
}

int32_t RTPSenderVideo::SendH264(FrameType frame_type, int8_t payload_type,
                                 uint32_t capture_timestamp, int64_t capture_time_ms,
                                 const uint8_t* payload_data, uint32_t payload_size,
                                 const RTPFragmentationHeader* fragmentation,
                                 const RTPVideoTypeHeader* type_header, uint32_t frame_number,
                                 int32_t stream) {
  if (payload_size == 0) return -1;
  const int header_length = rtp_sender_->RTPHeaderLength();
  const size_t max_payload = rtp_sender_->MaxDataPayloadLength();
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kRtpVideoH264, max_payload, type_header, frame_type));
  if (!packetizer) return -1;
  if (!packetizer->SetPayloadData(payload_data, payload_size, fragmentation)) return -1;
  StorageType storage;
  {
    CriticalSectionScoped cs(crit_.get());
    storage = packetizer->GetStorageType(static_cast<uint32_t>(retransmission_settings_));
  }
  const bool use_fec = PrepareFec(frame_type, stream, 0);
  int32_t total = packetizer->PacketNumToSend();
  if (use_fec) {
    CriticalSectionScoped cs(crit_.get());
    total += producer_fec_.EstimateFecPacketNumber(total);
  }
  const bool fec_protect = packetizer->GetProtectionType() == kProtectedPacket;
  uint8_t buffer[kPacketBufferSize];
  bool last = false;
  int32_t index = 0;
  while (!last) {
    size_t bytes = 0;
    if (!packetizer->NextPacket(buffer + header_length, &bytes, &last)) return -1;
    if (rtp_sender_->BuildRTPheader(buffer, payload_type, last, capture_timestamp,
                                    capture_time_ms, true, true, stream) != header_length) {
      return -1;
    }
    const int32_t sent = SendOne(use_fec, buffer, static_cast<int>(bytes), header_length,
                                 capture_timestamp, capture_time_ms, storage,
                                 use_fec ? fec_protect : frame_type == kVideoFrameKey, frame_type,
                                 frame_number, total, index, stream);
    if (sent < 0) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                 "RTPSenderVideo::SendH264 failed to send packet number %d",
                 rtp_sender_->SequenceNumber());
      ++index;
    } else {
      index += sent;
    }
  }
  return 0;
}

int32_t RTPSenderVideo::SendRTPIntraRequest() {
  uint8_t data[8] = {0x80, 0xC0, 0x00, 0x01};
  PutBe32(data + 4, rtp_sender_->SSRC());
  AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'I', "Video::IntraRequest", 0);
  // Not an RTP packet: the RTP path (which parses and stores headers of at
  // least 12 bytes) would refuse it, so it goes to the transport whole.
  return rtp_sender_->SendPacketToNetwork(data, sizeof(data), kVideoFrameKey, 0xFFFFFFFFu, 0, 0, 0)
             ? 0
             : -1;
}

int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payload_type_red,
                                            uint8_t payload_type_fec) {
  CriticalSectionScoped cs(crit_.get());
  fec_enabled_ = enable;
  payload_type_red_ = static_cast<int8_t>(payload_type_red);
  payload_type_fec_ = static_cast<int8_t>(payload_type_fec);
  delta_fec_params_ = StartFecParams();
  key_fec_params_ = StartFecParams();
  return 0;
}

int32_t RTPSenderVideo::GenericFECStatus(bool& enable, uint8_t& payload_type_red,
                                         uint8_t& payload_type_fec) const {
  CriticalSectionScoped cs(crit_.get());
  enable = fec_enabled_;
  payload_type_red = static_cast<uint8_t>(payload_type_red_);
  payload_type_fec = static_cast<uint8_t>(payload_type_fec_);
  return 0;
}

uint16_t RTPSenderVideo::FECPacketOverhead() const {
  CriticalSectionScoped cs(crit_.get());
  if (!fec_enabled_) return 0;
  return static_cast<uint16_t>(ForwardErrorCorrection::PacketOverhead() +
                               ProducerFec::kRedForFecHeaderLength);
}

int32_t RTPSenderVideo::SetFecParameters(const FecProtectionParams* delta_params,
                                         const FecProtectionParams* key_params) {
  if (delta_params == nullptr || key_params == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  delta_fec_params_ = *delta_params;
  key_fec_params_ = *key_params;
  delta_fec_params_.use_uep_protection = false;
  key_fec_params_.use_uep_protection = false;
  return 0;
}

void RTPSenderVideo::SetPacedSenderStatus(bool enable) { paced_ = enable; }

int32_t RTPSenderVideo::NewH264PacketizerEnable(bool enable) {
  new_h264_packetizer_ = enable;
  return 0;
}

void RTPSenderVideo::SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) { max_bitrate_ = max_bitrate; }
uint32_t RTPSenderVideo::MaxConfiguredBitrateVideo() const { return max_bitrate_; }
VideoCodecInformation* RTPSenderVideo::CodecInformationVideo() { return video_codec_information_; }

int RTPSenderVideo::SelectiveRetransmissions() const {
  CriticalSectionScoped cs(crit_.get());
  return retransmission_settings_;
}

int RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings) {
  CriticalSectionScoped cs(crit_.get());
  retransmission_settings_ = settings;
  return 0;
}

uint32_t RTPSenderVideo::VideoBitrateSent() const {
  CriticalSectionScoped cs(stats_crit_.get());
  return video_bitrate_.Rate(NowMs());
}

uint32_t RTPSenderVideo::FecOverheadRate() const {
  CriticalSectionScoped cs(stats_crit_.get());
  return fec_bitrate_.Rate(NowMs());
}

}  // namespace TavixRTC

namespace TavixRTC {
namespace {
class BuiltinMediaSenderFactory : public MediaSenderFactory {
 public:
  VideoMediaSender* CreateVideoSender(int32_t id, Clock* clock, RTPSenderInterface* sender,
                                      BcManager* bc_manager) override {
    return new RTPSenderVideo(id, clock, sender, bc_manager);
  }
  AudioMediaSender* CreateAudioSender(int32_t id, Clock* clock, RTPSenderInterface* sender,
                                      RtpAudioFeedback* audio_feedback) override {
    auto* audio = new RTPSenderAudio(id, clock, sender);
    audio->RegisterAudioCallback(audio_feedback);
    return audio;
  }
};
}  // namespace

MediaSenderFactory* MediaSenderFactory::Builtin() {
  static BuiltinMediaSenderFactory factory;
  return &factory;
}

}  // namespace TavixRTC
