/*
 * Maps RTP payload types to codecs and hands out their decoders. Registration records only the
 * codec, and the decoder is created when first asked for, so unused payload types cost little. One
 * speech decoder and one CNG decoder can be active, with -1 meaning none; switching frees the
 * previous one if the database owns it. Decoders supplied from outside are never deleted here.
 */
#include "modules/audio_coding/netjitter/decoder_database.h"

#include <utility>

namespace TavixRTC {

DecoderDatabase::DecoderInfo::~DecoderInfo() {
  if (!external) delete decoder;
}

// The source gives up its pointer, because entries are built as temporaries and moved into the
// map; otherwise the temporary's destructor would delete a decoder the map still uses.
DecoderDatabase::DecoderInfo::DecoderInfo(DecoderInfo&& other) noexcept
    : codec_type(other.codec_type),
      fs_hz(other.fs_hz),
      decoder(other.decoder),
      external(other.external) {
  other.decoder = nullptr;
}

DecoderDatabase::DecoderDatabase(const Config* config)
    : config_(config), active_decoder_(-1), active_cng_decoder_(-1) {}

DecoderDatabase::~DecoderDatabase() {}

void DecoderDatabase::Reset() {
  decoders_.clear();
  active_decoder_ = -1;
  active_cng_decoder_ = -1;
}

// Payload types are 7 bits wide, so 0x7F is the highest accepted. An existing entry is kept and
// not replaced.
int DecoderDatabase::RegisterPayload(uint8_t rtp_payload_type, NetJitterDecoder codec_type) {
  if (rtp_payload_type > 0x7F) return kInvalidRtpPayloadType;
  if (!AudioDecoder::CodecSupported(codec_type)) return kCodecNotSupported;
  const int fs_hz = AudioDecoder::CodecSampleRateHz(codec_type);
  auto ret = decoders_.emplace(rtp_payload_type, DecoderInfo(codec_type, fs_hz, nullptr, false));
  if (!ret.second) return kDecoderExists;
  return kOK;
}

// The caller keeps ownership, and |decoder| must stay alive while it is registered.
int DecoderDatabase::InsertExternal(uint8_t rtp_payload_type, NetJitterDecoder codec_type,
                                    int fs_hz, AudioDecoder* decoder) {
  if (rtp_payload_type > 0x7F) return kInvalidRtpPayloadType;
  if (!AudioDecoder::CodecSupported(codec_type)) return kCodecNotSupported;
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000)
    return kInvalidSampleRate;
  if (!decoder) return kInvalidPointer;
  // Tested before Init, so a rejected duplicate does not reset the state of a decoder that may be
  // in use.
  if (decoders_.count(rtp_payload_type)) return kDecoderExists;
  decoder->Init();
  decoders_.emplace(rtp_payload_type, DecoderInfo(codec_type, fs_hz, decoder, true));
  return kOK;
}

// Erasing destroys an owned decoder, so the active markers are cleared too; a later lookup then
// finds none active instead of a missing entry.
int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
  if (decoders_.erase(rtp_payload_type) == 0) return kDecoderNotFound;
  if (active_decoder_ == rtp_payload_type) active_decoder_ = -1;
  if (active_cng_decoder_ == rtp_payload_type) active_cng_decoder_ = -1;
  return kOK;
}

const DecoderDatabase::DecoderInfo* DecoderDatabase::GetDecoderInfo(uint8_t rtp_payload_type) const {
  auto it = decoders_.find(rtp_payload_type);
  return it == decoders_.end() ? nullptr : &it->second;
}

// If several payload types share a codec, the first in the map's iteration order is returned.
uint8_t DecoderDatabase::GetRtpPayloadType(NetJitterDecoder codec_type) const {
  for (const auto& entry : decoders_)
    if (entry.second.codec_type == codec_type) return entry.first;
  return kRtpPayloadTypeError;
}

// The database keeps ownership of decoders it creates, and the pointer is good only until the
// entry is removed, reset or dropped by a switch. DTMF and RED types are registered but have no
// decoder, so they give null like an unknown type.
AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) {
  if (IsDtmf(rtp_payload_type) || IsRed(rtp_payload_type)) return nullptr;
  auto it = decoders_.find(rtp_payload_type);
  if (it == decoders_.end()) return nullptr;
  DecoderInfo* info = &it->second;
  if (!info->decoder) {
    AudioDecoder* decoder = AudioDecoder::CreateAudioDecoder(config_, info->codec_type);
    // Nothing is stored on failure, so the next call tries again.
    if (!decoder) return nullptr;
    decoder->Init();
    info->decoder = decoder;
  }
  return info->decoder;
}

bool DecoderDatabase::IsType(uint8_t rtp_payload_type, NetJitterDecoder codec_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info && info->codec_type == codec_type;
}

bool DecoderDatabase::IsComfortNoise(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderCNGnb) || IsType(rtp_payload_type, kDecoderCNGwb) ||
         IsType(rtp_payload_type, kDecoderCNGswb32kHz) ||
         IsType(rtp_payload_type, kDecoderCNGswb48kHz);
}

// Covers two codec types, not one.
bool DecoderDatabase::IsZUBE(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderZube) || IsType(rtp_payload_type, kDecoderQelt);
}

bool DecoderDatabase::IsDtmf(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderAVT);
}

bool DecoderDatabase::IsRed(uint8_t rtp_payload_type) const {
  return IsType(rtp_payload_type, kDecoderRED);
}

// The entry stays registered, so the next GetDecoder builds a new decoder with fresh state. An
// external decoder keeps both its pointer and its state.
void DecoderDatabase::DropDecoder(DecoderInfo* info) {
  if (!info->external) {
    delete info->decoder;
    info->decoder = nullptr;
  }
}

// |new_decoder| becomes true on the first activation or on a change, and false when the same type
// is set again. If the type is not registered, it is left unwritten.
int DecoderDatabase::SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder) {
  if (!decoders_.count(rtp_payload_type)) return kDecoderNotFound;
  *new_decoder = false;
  if (active_decoder_ < 0) {
    *new_decoder = true;
  } else if (active_decoder_ != rtp_payload_type) {
    auto it = decoders_.find(static_cast<uint8_t>(active_decoder_));
    if (it == decoders_.end()) return kDecoderNotFound;
    DropDecoder(&it->second);
    *new_decoder = true;
  }
  active_decoder_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveDecoder() {
  if (active_decoder_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_decoder_));
}

// Selecting the type already active keeps its decoder, so noise parameters from earlier SIDs
// survive.
int DecoderDatabase::SetActiveCngDecoder(uint8_t rtp_payload_type) {
  if (!decoders_.count(rtp_payload_type)) return kDecoderNotFound;
  if (active_cng_decoder_ >= 0 && active_cng_decoder_ != rtp_payload_type) {
    auto it = decoders_.find(static_cast<uint8_t>(active_cng_decoder_));
    if (it == decoders_.end()) return kDecoderNotFound;
    DropDecoder(&it->second);
  }
  active_cng_decoder_ = rtp_payload_type;
  return kOK;
}

// May create the decoder, since a switch only records the payload type.
AudioDecoder* DecoderDatabase::GetActiveCngDecoder() {
  if (active_cng_decoder_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_cng_decoder_));
}

// Stops at the first unregistered type; an empty list passes.
int DecoderDatabase::CheckPayloadTypes(const PacketList& packet_list) const {
  for (const Packet* packet : packet_list)
    if (!GetDecoderInfo(packet->header.payloadType)) return kDecoderNotFound;
  return kOK;
}

}  // namespace TavixRTC
