#include "modules/audio_coding/netjitter/recap.h"

#include <string.h>

#include <algorithm>

#include "common_audio/effects/time_scale_modification.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/delay_manager.h"
#include "modules/audio_coding/netjitter/packet.h"
#include "modules/audio_coding/netjitter/packet_buffer.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/logging.h"

namespace TavixRTC {
namespace {

constexpr int kMaxChannels = 2;
constexpr int kMaxBlockSamples = 480 * kMaxChannels;  // 10 ms of 48 kHz stereo

// Where the primary block of a RED payload lies: the block headers (4 bytes
// each while the follow bit is set, then 1), every redundant block, then the
// primary. False when a header or block would reach past the payload.
bool FindRedPrimary(const uint8_t* payload, int length, uint8_t* payload_type, int* offset) {
  int at = 0;
  int redundant_bytes = 0;
  while (true) {
    if (at >= length) return false;
    const uint8_t first = payload[at];
    if (!(first & 0x80)) {
      *payload_type = first & 0x7F;
      ++at;
      break;
    }
    if (at + 4 > length) return false;
    redundant_bytes += ((payload[at + 2] & 0x03) << 8) | payload[at + 3];
    at += 4;
  }
  *offset = at + redundant_bytes;
  return *offset <= length;
}

}  // namespace

Recap::Recap(const Config* config, int fs_hz, int max_packets, int seconds,
             DecoderDatabase* netjitter_decoders)
    : fs_hz_(fs_hz),
      max_packets_(max_packets),
      seconds_(seconds),
      decoders_(new DecoderDatabase(config)),
      packets_(new PacketBuffer(static_cast<size_t>(std::max(1, max_packets)))),
      modifier_(new TimeScaleModification),
      frame_length_(fs_hz / 1000 * 20),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      decoded_(kDecodeBufferSamples),
      slots_(static_cast<size_t>(seconds) * 100 + 16, 0),
      slot_filled_(static_cast<size_t>(seconds) * 100 + 16, 0),
      slot_count_(seconds * 50) {
  ConfigureModifier();
  if (netjitter_decoders) {
    for (int pt = 0; pt <= 127; ++pt) {
      const DecoderDatabase::DecoderInfo* info =
          netjitter_decoders->GetDecoderInfo(static_cast<uint8_t>(pt));
      if (info) decoders_->RegisterPayload(static_cast<uint8_t>(pt), info->codec_type);
    }
  }
}

Recap::~Recap() = default;

void Recap::ConfigureModifier() {
  modifier_->set_sample_rate(fs_hz_);
  modifier_->TSM_ParasCalculation(fs_hz_ / 8000 * 120, kSpeedRatio, true);
  modifier_->TSM_ResetState();
  // The store holds what is left of a block plus everything one decoded
  // frame can produce; the hop buffer one hop of the modifier.
  hop_.assign(static_cast<size_t>(std::max(modifier_->max_output_hop(), 1)), 0);
  store_.assign(kMaxBlockSamples + kDecodeBufferSamples + hop_.size(), 0);
  store_fill_ = 0;
}

void Recap::SetSampleRateAndChannels(int fs_hz, int channels) {
  CriticalSectionScoped lock(lock_.get());
  if (fs_hz < 8000 || fs_hz > 48000 || channels < 1 || channels > kMaxChannels) return;
  fs_hz_ = fs_hz;
  channels_ = channels;
  ConfigureModifier();
}

void Recap::SetDecoderFrameLength(int samples) {
  CriticalSectionScoped lock(lock_.get());
  if (samples < 80) return;
  frame_length_ = samples;
  const int64_t by_rate = static_cast<int64_t>(fs_hz_) * seconds_ / samples;
  slot_count_ = static_cast<int>(std::min<int64_t>(seconds_ * 100, by_rate));
}

void Recap::SetNetJitterPlayTimeStamp(uint32_t timestamp) {
  CriticalSectionScoped lock(lock_.get());
  netjitter_playout_timestamp_ = timestamp;
}

bool Recap::InsideWindow(uint32_t timestamp) const {
  return any_kept_ && !IsBehindTimestamp(timestamp, threshold_timestamp_) &&
         !IsNewerTimestamp(timestamp, highest_timestamp_);
}

int Recap::InsertPacket(const TavixRtcRTPHeader& header, const uint8_t* payload, int length,
                        uint32_t /*receive_timestamp*/) {
  CriticalSectionScoped lock(lock_.get());
  const RTPHeader& rtp = header.header;
  if (decoders_->IsDtmf(rtp.payloadType) || decoders_->IsComfortNoise(rtp.payloadType)) return 0;
  if (length < 0 || (length > 0 && !payload)) return 0;

  // Timestamps compare modulo 2^32: a stream that starts within one window
  // of 0 has a threshold that wrapped.
  if (!any_kept_ || IsNewerTimestamp(rtp.timestamp, highest_timestamp_)) {
    highest_timestamp_ = rtp.timestamp;
    threshold_timestamp_ = rtp.timestamp - static_cast<uint32_t>(seconds_ * fs_hz_);
    any_kept_ = true;
    packets_->DiscardOldPackets(threshold_timestamp_);
  }
  if (IsBehindTimestamp(rtp.timestamp, threshold_timestamp_)) return 0;

  uint8_t payload_type = rtp.payloadType;
  int offset = 0;
  if (decoders_->IsRed(rtp.payloadType)) {
    if (!FindRedPrimary(payload, length, &payload_type, &offset)) return 0;
  }
  Packet* packet = new Packet;
  packet->header.payloadType = payload_type;
  packet->header.sequenceNumber = rtp.sequenceNumber;
  packet->header.timestamp = rtp.timestamp;
  packet->header.ssrc = rtp.ssrc;
  packet->primary = true;
  packet->payload_length = length - offset;
  packet->payload = new uint8_t[packet->payload_length > 0 ? packet->payload_length : 1];
  if (packet->payload_length > 0) memcpy(packet->payload, payload + offset, packet->payload_length);
  packets_->InsertPacket(packet);

  if (slot_count_ > 0 && frame_length_ > 0) {
    const size_t slot = (rtp.timestamp / static_cast<uint32_t>(frame_length_)) %
                        static_cast<uint32_t>(slot_count_);
    slots_[slot] = rtp.timestamp;
    slot_filled_[slot] = 1;
  }
  return 0;
}

int Recap::StartRecap() {
  CriticalSectionScoped lock(lock_.get());
  if (packets_->Empty()) return 0;
  store_fill_ = 0;
  playing_ = true;
  beep_position_q16_ = 0;
  modifier_->TSM_ResetState();
  packets_->ResetStartTimestamp();
  return 0;
}

void Recap::StopLocked() {
  store_fill_ = 0;
  playing_ = false;
  beep_position_q16_ = 0;
}

int Recap::StopRecap(bool flush) {
  CriticalSectionScoped lock(lock_.get());
  StopLocked();
  if (flush) {
    packets_->Flush();
    any_kept_ = false;
    highest_timestamp_ = threshold_timestamp_ = 0;
    std::fill(slot_filled_.begin(), slot_filled_.end(), 0);
  }
  return 0;
}

int Recap::FullRecapArray(uint8_t* array) {
  CriticalSectionScoped lock(lock_.get());
  if (slot_count_ < 1) return slot_count_;
  for (int i = 0; i < slot_count_; ++i)
    array[i] = slot_filled_[i] && InsideWindow(slots_[i]) ? 1 : 0;
  return slot_count_;
}

int Recap::RegisterPayloadType(NetJitterDecoder codec, uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(lock_.get());
  return decoders_->RegisterPayload(rtp_payload_type, codec);
}

int Recap::RemovePayloadType(uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(lock_.get());
  return decoders_->Remove(rtp_payload_type);
}

int Recap::NumPacketsKept() const {
  CriticalSectionScoped lock(lock_.get());
  return packets_->NumPacketsInBuffer();
}

int Recap::GetAudio(size_t max_length, int16_t* output, int* samples_per_channel,
                    int* num_channels) {
  CriticalSectionScoped lock(lock_.get());
  if (!playing_) return 0;
  uint32_t oldest = 0;
  if (packets_->NextTimestamp(&oldest) != PacketBuffer::kOK) oldest = 0;
  if (!IsBehindTimestamp(oldest, netjitter_playout_timestamp_)) {
    StopLocked();
    return 0;
  }
  const size_t per_channel = static_cast<size_t>(fs_hz_ / 1000 * 10);
  const size_t needed = static_cast<size_t>(channels_) * per_channel;
  if (needed > max_length) return -1;

  while (store_fill_ < needed) {
    Packet* packet = packets_->GetNextPacketWoDelete(frame_length_);
    if (!packet) {
      StopLocked();
      return 0;
    }
    const int decoded = Decode(packet, decoded_.data());
    delete packet;
    if (decoded < 0) {
      StopLocked();
      return -1;
    }
    int out_count = 0;
    bool more = modifier_->TSM_Process(decoded_.data(), decoded, hop_.data(), out_count);
    while (true) {
      const size_t room = store_.size() - store_fill_;
      const size_t n = std::min(room, static_cast<size_t>(std::max(out_count, 0)));
      memcpy(&store_[store_fill_], hop_.data(), n * sizeof(int16_t));
      store_fill_ += n;
      if (!more) break;
      out_count = 0;
      more = modifier_->TSM_Process(nullptr, 0, hop_.data(), out_count);
    }
  }

  *samples_per_channel = static_cast<int>(per_channel);
  *num_channels = channels_;
  memcpy(output, store_.data(), needed * sizeof(int16_t));
  memmove(store_.data(), store_.data() + needed, (store_fill_ - needed) * sizeof(int16_t));
  store_fill_ -= needed;

  const uint32_t step_q16 = (static_cast<uint32_t>(kBeepRateHz) << 16) / static_cast<uint32_t>(fs_hz_);
  const int16_t* beep = BeepTable();
  for (size_t i = 0; i < needed; ++i) {
    const uint32_t index = beep_position_q16_ >> 16;
    if (index >= static_cast<uint32_t>(kBeepLength)) break;
    const int32_t sum = output[i] + beep[index];
    output[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum)));
    beep_position_q16_ += step_q16;
  }
  return 0;
}

int Recap::Decode(Packet* packet, int16_t* output) {
  if (!packet->payload || packet->payload_length <= 0) return -1;
  const uint8_t payload_type = packet->header.payloadType;
  AudioDecoder* decoder = decoders_->GetDecoder(payload_type);
  if (!decoder) {
    LOG(LS_WARNING) << "\"GetDecoder\" failed: payload_type=" << int(payload_type);
    return -1;
  }
  bool new_decoder = false;
  decoders_->SetActiveDecoder(payload_type, &new_decoder);
  if (new_decoder) {
    const DecoderDatabase::DecoderInfo* info = decoders_->GetDecoderInfo(payload_type);
    if (!info) {
      LOG(LS_WARNING) << "\"GetDecoderInfo\" failed: payload_type=" << int(payload_type);
      return -1;
    }
    const int channels = static_cast<int>(decoder->channels());
    if ((info->fs_hz != fs_hz_ || channels != channels_) && info->fs_hz >= 8000 &&
        info->fs_hz <= 48000 && channels >= 1 && channels <= kMaxChannels) {
      fs_hz_ = info->fs_hz;
      channels_ = channels;
      ConfigureModifier();
    }
  }
  LOG(LS_VERBOSE) << "Recap Decoding packet: ts=" << packet->header.timestamp
                  << ", sn=" << packet->header.sequenceNumber << ", pt=" << int(payload_type)
                  << ", ssrc=" << packet->header.ssrc << ", len=" << packet->payload_length;
  // The decoder writes only what fits the room it is told.
  decoder->set_decoded_capacity(decoded_.size());
  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  const int decoded = decoder->Decode(packet->payload, static_cast<size_t>(packet->payload_length),
                                      output, &speech_type);
  if (decoded < 0) {
    LOG(LS_WARNING) << "\"Decode\" failed: decode_length=" << decoded
                    << ", packet->payload_length=" << packet->payload_length;
    return decoded;
  }
  return std::min(decoded, static_cast<int>(decoded_.size()));
}

}  // namespace TavixRTC
