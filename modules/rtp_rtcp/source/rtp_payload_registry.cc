#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"

#include <cstring>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr int kRtxHeaderSize = 2;

bool SameName(const char* stored, const char* name, size_t name_length) {
  return strnlen(stored, 31) == name_length &&
         RtpUtility::StringCompare(stored, name, static_cast<uint32_t>(name_length));
}

RtpUtility::Payload* NamedRecord(const char* name) {
  auto* p = new RtpUtility::Payload;
  std::memset(p, 0, sizeof(*p));
  std::strncpy(p->name, name, sizeof(p->name) - 1);
  p->name[sizeof(p->name) - 1] = '\0';
  return p;
}

class RTPPayloadAudioStrategy : public RTPPayloadStrategy {
 public:
  bool CodecsMustBeUnique() const override { return true; }
  bool PayloadIsCompatible(const RtpUtility::Payload& payload, uint32_t frequency,
                           uint8_t channels, uint32_t rate) const override {
    return payload.audio && payload.typeSpecific.Audio.frequency == frequency &&
           payload.typeSpecific.Audio.channels == channels &&
           (payload.typeSpecific.Audio.rate == rate || payload.typeSpecific.Audio.rate == 0 ||
            rate == 0);
  }
  void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const override {
    payload->typeSpecific.Audio.rate = rate;
  }
  RtpUtility::Payload* CreatePayloadType(const char payload_name[32], int8_t, uint32_t frequency,
                                         uint8_t channels, uint32_t rate) const override {
    RtpUtility::Payload* p = NamedRecord(payload_name);
    p->audio = true;
    p->typeSpecific.Audio.frequency = frequency;
    p->typeSpecific.Audio.channels = channels;
    p->typeSpecific.Audio.rate = rate;
    return p;
  }
  int GetPayloadTypeFrequency(const RtpUtility::Payload& payload) const override {
    return static_cast<int>(payload.typeSpecific.Audio.frequency);
  }
};

class RTPPayloadVideoStrategy : public RTPPayloadStrategy {
 public:
  bool CodecsMustBeUnique() const override { return false; }
  bool PayloadIsCompatible(const RtpUtility::Payload& payload, uint32_t, uint8_t,
                           uint32_t) const override {
    return !payload.audio;
  }
  void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const override {
    payload->typeSpecific.Video.maxRate = rate;
  }
  RtpUtility::Payload* CreatePayloadType(const char payload_name[32], int8_t, uint32_t, uint8_t,
                                         uint32_t rate) const override {
    RtpVideoCodecTypes type = kRtpVideoGeneric;
    if (RtpUtility::StringCompare(payload_name, "VP8", 3)) {
      type = kRtpVideoVp8;
    } else if (RtpUtility::StringCompare(payload_name, "H264", 4)) {
      type = kRtpVideoH264;
    } else if (RtpUtility::StringCompare(payload_name, "I420", 4)) {
      type = kRtpVideoGeneric;
    } else if (RtpUtility::StringCompare(payload_name, "ULPFEC", 6)) {
      type = kRtpVideoNone;
    }
    RtpUtility::Payload* p = NamedRecord(payload_name);
    p->audio = false;
    p->typeSpecific.Video.videoCodecType = type;
    p->typeSpecific.Video.maxRate = rate;
    return p;
  }
  int GetPayloadTypeFrequency(const RtpUtility::Payload&) const override { return 90000; }
};
}  // namespace

RTPPayloadStrategy* RTPPayloadStrategy::CreateStrategy(bool handling_audio) {
  if (handling_audio) return new RTPPayloadAudioStrategy;
  return new RTPPayloadVideoStrategy;
}

RTPPayloadRegistry::RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(id),
      rtp_payload_strategy_(rtp_payload_strategy),
      red_payload_type_(-1),
      ulpfec_payload_type_(-1),
      incoming_payload_type_(-1),
      last_received_payload_type_(-1),
      last_received_media_payload_type_(-1),
      rtx_(false),
      payload_type_rtx_(-1),
      ssrc_rtx_(0) {}

RTPPayloadRegistry::~RTPPayloadRegistry() {}

int32_t RTPPayloadRegistry::RegisterReceivePayload(const char payload_name[32],
                                                   int8_t payload_type, uint32_t frequency,
                                                   uint8_t channels, uint32_t rate,
                                                   bool* created_new_payload) {
  if (payload_name == nullptr || created_new_payload == nullptr) return -1;
  *created_new_payload = false;
  // Negative numbers are no RTP payload type; 64 and 72-79 with the marker
  // read as RTCP packet types.
  if (payload_type < 0 || payload_type == 64 || (payload_type >= 72 && payload_type <= 79)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid payloadtype:%d",
               "RegisterReceivePayload", payload_type);
    return -1;
  }
  const size_t name_length = strnlen(payload_name, 31);
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it != payload_type_map_.end()) {
    RtpUtility::Payload* payload = it->second.get();
    if (SameName(payload->name, payload_name, name_length) &&
        rtp_payload_strategy_->PayloadIsCompatible(*payload, frequency, channels, rate)) {
      rtp_payload_strategy_->UpdatePayloadRate(payload, rate);
      return 0;
    }
    if (payload->audio) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                 "%s invalid argument payload_type:%d already registered",
                 "RegisterReceivePayload", payload_type);
      return -1;
    }
    return 0;
  }
  if (rtp_payload_strategy_->CodecsMustBeUnique()) {
    DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(payload_name, name_length, frequency,
                                                         channels, rate);
  }
  std::unique_ptr<RtpUtility::Payload> payload;
  if (RtpUtility::StringCompare(payload_name, "red", 3)) {
    red_payload_type_ = payload_type;
    payload.reset(NamedRecord(payload_name));
  } else if (RtpUtility::StringCompare(payload_name, "ulpfec", 3)) {
    ulpfec_payload_type_ = payload_type;
    payload.reset(NamedRecord(payload_name));
  } else {
    *created_new_payload = true;
    payload.reset(rtp_payload_strategy_->CreatePayloadType(payload_name, payload_type, frequency,
                                                           channels, rate));
  }
  payload_type_map_[payload_type] = std::move(payload);
  last_received_payload_type_ = -1;
  return 0;
}

void RTPPayloadRegistry::DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(
    const char payload_name[32], size_t payload_name_length, uint32_t frequency,
    uint8_t channels, uint32_t rate) {
  for (auto it = payload_type_map_.begin(); it != payload_type_map_.end(); ++it) {
    const RtpUtility::Payload& payload = *it->second;
    if (!SameName(payload.name, payload_name, payload_name_length)) continue;
    const bool audio_match =
        payload.audio && rtp_payload_strategy_->PayloadIsCompatible(payload, frequency, channels, rate);
    const bool red_match = !payload.audio && RtpUtility::StringCompare(payload_name, "red", 3);
    if (audio_match || red_match) {
      payload_type_map_.erase(it);
      return;
    }
  }
}

int32_t RTPPayloadRegistry::DeRegisterReceivePayload(int8_t payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (payload_type_map_.erase(payload_type) == 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to find payload_type:%d",
               "DeRegisterReceivePayload", payload_type);
    return -1;
  }
  return 0;
}

int32_t RTPPayloadRegistry::ReceivePayloadType(const char payload_name[32], uint32_t frequency,
                                               uint8_t channels, uint32_t rate,
                                               int8_t* payload_type) const {
  if (payload_type == nullptr || payload_name == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "ReceivePayloadType");
    return -1;
  }
  const size_t name_length = strnlen(payload_name, 31);
  CriticalSectionScoped cs(crit_sect_.get());
  for (const auto& kv : payload_type_map_) {
    const RtpUtility::Payload& p = *kv.second;
    if (!SameName(p.name, payload_name, name_length)) continue;
    if (!p.audio) {
      *payload_type = kv.first;
      return 0;
    }
    if (p.typeSpecific.Audio.frequency == frequency && p.typeSpecific.Audio.channels == channels &&
        (rate == 0 || p.typeSpecific.Audio.rate == rate)) {
      *payload_type = kv.first;
      return 0;
    }
  }
  return -1;
}

void RTPPayloadRegistry::SetRtxStatus(bool enable, uint32_t ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  rtx_ = enable;
  ssrc_rtx_ = ssrc;
}

bool RTPPayloadRegistry::RtxEnabled() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rtx_;
}

void RTPPayloadRegistry::SetRtxPayloadType(int payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  payload_type_rtx_ = static_cast<int8_t>(payload_type);
}

bool RTPPayloadRegistry::IsRtxInternal(const RTPHeader& header) const {
  return rtx_ && ssrc_rtx_ == header.ssrc;
}

bool RTPPayloadRegistry::IsRtx(const RTPHeader& header) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return IsRtxInternal(header);
}

bool RTPPayloadRegistry::IsRed(const RTPHeader& header) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return red_payload_type_ >= 0 && header.payloadType == red_payload_type_;
}

bool RTPPayloadRegistry::IsEncapsulated(const RTPHeader& header) const {
  return IsRed(header) || IsRtx(header);
}

bool RTPPayloadRegistry::RestoreOriginalPacket(uint8_t** restored_packet, int restored_capacity,
                                               const uint8_t* packet, int* packet_length,
                                               uint32_t original_ssrc,
                                               const RTPHeader& header) const {
  if (restored_packet == nullptr || *restored_packet == nullptr || packet == nullptr ||
      packet_length == nullptr) {
    return false;
  }
  const int h = header.headerLength;
  if (h < 12 || h + kRtxHeaderSize > *packet_length) return false;
  const int restored_length = *packet_length - kRtxHeaderSize;
  if (restored_length > restored_capacity) return false;
  uint8_t* out = *restored_packet;
  const uint16_t original_sequence_number = GetBe16(packet + h);
  std::memcpy(out, packet, static_cast<size_t>(h));
  std::memcpy(out + h, packet + h + kRtxHeaderSize, static_cast<size_t>(restored_length - h));
  PutBe16(out + 2, original_sequence_number);
  PutBe32(out + 8, original_ssrc);
  CriticalSectionScoped cs(crit_sect_.get());
  if (payload_type_rtx_ != -1) {
    if (header.payloadType == payload_type_rtx_ && incoming_payload_type_ != -1) {
      out[1] = static_cast<uint8_t>((header.markerBit ? 0x80 : 0) | (incoming_payload_type_ & 0x7f));
    } else {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Incorrect RTX configuration, dropping packet.");
      return false;
    }
  }
  *packet_length = restored_length;
  return true;
}

bool RTPPayloadRegistry::GetPayloadSpecifics(uint8_t payload_type, PayloadUnion* payload) const {
  if (payload_type > 127 || payload == nullptr) return false;
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
  if (it == payload_type_map_.end()) return false;
  *payload = it->second->typeSpecific;
  return true;
}

int RTPPayloadRegistry::GetPayloadTypeFrequency(uint8_t payload_type) const {
  if (payload_type > 127) return -1;
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
  if (it == payload_type_map_.end()) return -1;
  return rtp_payload_strategy_->GetPayloadTypeFrequency(*it->second);
}

bool RTPPayloadRegistry::PayloadTypeToPayload(uint8_t payload_type,
                                              RtpUtility::Payload*& payload) const {
  if (payload_type > 127) return false;
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
  if (it == payload_type_map_.end()) return false;
  payload = it->second.get();
  return true;
}

void RTPPayloadRegistry::SetIncomingPayloadType(const RTPHeader& header) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!IsRtxInternal(header)) incoming_payload_type_ = static_cast<int8_t>(header.payloadType);
}

bool RTPPayloadRegistry::ReportMediaPayloadType(uint8_t media_payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (last_received_media_payload_type_ == static_cast<int8_t>(media_payload_type)) return true;
  last_received_media_payload_type_ = static_cast<int8_t>(media_payload_type);
  return false;
}

int8_t RTPPayloadRegistry::red_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return red_payload_type_;
}

int8_t RTPPayloadRegistry::ulpfec_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return ulpfec_payload_type_;
}

int8_t RTPPayloadRegistry::last_received_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return last_received_payload_type_;
}

void RTPPayloadRegistry::set_last_received_payload_type(int8_t last_received_payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  last_received_payload_type_ = last_received_payload_type;
}

}  // namespace TavixRTC
