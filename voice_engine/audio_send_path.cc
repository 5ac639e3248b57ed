#include "voice_engine/audio_send_path.h"

#include <cstring>

#include "modules/audio_coding/main/acm2/acm_common_defs.h"

namespace TavixRTC {

namespace {
constexpr uint32_t kMaxRedTimeOffset = (1u << 14) - 1;
constexpr uint32_t kMaxRedBlockLength = (1u << 10) - 1;

bool FragmentInside(const RTPFragmentationHeader& f, int i, uint16_t payload_size) {
  return f.fragmentationOffset != nullptr && f.fragmentationLength != nullptr &&
         f.fragmentationOffset[i] <= payload_size &&
         f.fragmentationLength[i] <= payload_size - f.fragmentationOffset[i];
}

uint8_t FragmentType(const RTPFragmentationHeader& f, int i) {
  return f.fragmentationPlType != nullptr ? f.fragmentationPlType[i] : 0;
}

uint32_t FragmentTimeDiff(const RTPFragmentationHeader& f, int i) {
  return f.fragmentationTimeDiff != nullptr ? f.fragmentationTimeDiff[i] : 0;
}
}  // namespace

AudioSendPath::AudioSendPath(CriticalSectionWrapper* callback_lock) : callback_lock_(callback_lock) {}

void AudioSendPath::SetTransport(ChETransport* transport) {
  CriticalSectionScoped cs(callback_lock_);
  transport_ = transport;
}

ChETransport* AudioSendPath::transport() const {
  CriticalSectionScoped cs(callback_lock_);
  return transport_;
}

int AudioSendPath::SetMultiFrameInterleave(int frames, int interleave) {
  if (frames < 1 || frames > 15 || interleave < 0 || interleave > 7 || frames <= interleave) {
    return -1;
  }
  // The send path reads both values under this lock; it is recursive, so the
  // fallback from inside SendData takes it again safely.
  CriticalSectionScoped cs(callback_lock_);
  frames_per_packet_ = frames;
  interleave_ = interleave;
  for (PacketAssembler* a : {&assembler_, &low_bit_rate_assembler_}) {
    a->SetAssemblerPara(frames, frames - interleave, 1);
    a->FlushFrameList();
  }
  return 0;
}

int AudioSendPath::frames_per_packet() const {
  CriticalSectionScoped cs(callback_lock_);
  return frames_per_packet_;
}

int AudioSendPath::interleave() const {
  CriticalSectionScoped cs(callback_lock_);
  return interleave_;
}

int AudioSendPath::Deliver(uint16_t length, uint32_t payload_type, int16_t frame_class,
                           uint32_t timestamp) {
  if (transport_ == nullptr) return 0;
  return transport_->SendPacket(buffer_, length, payload_type, frame_class, timestamp) >= 0 ? 0 : -1;
}

int AudioSendPath::SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                            const uint8_t* payload, uint16_t payload_size,
                            const RTPFragmentationHeader* fragmentation,
                            const AudioPacketLevels& levels) {
  send_calls_.fetch_add(1, std::memory_order_relaxed);
  const int type = static_cast<int>(frame_type);
  if (type == kAudioFrameZubeDtxNoData || type == kAudioFrameZubeDtxSid || payload_size == 0) {
    empty_frames_.fetch_add(1, std::memory_order_relaxed);
  }
  if (payload_size > 0 && payload == nullptr) return -1;

  CriticalSectionScoped cs(callback_lock_);
  ChEPacketHeader header;
  header.level = ChEPacketHeader::LevelByte(levels.energy, levels.howling_state);
  header.background_noise = levels.background_noise;

  if ((payload_type & ~kLowBitRateFlag) == kRedPayloadType) {
    // The redundancy block header follows from byte 2 on.
    header.Write(buffer_);
    return SendREDData(timestamp, payload, payload_size, fragmentation, kRedPayloadType, 1) >= 0 ? 0 : -1;
  }

  header.third = ChEPacketHeader::FramesByte(frames_per_packet_, interleave_);
  header.Write(buffer_);

  if (frames_per_packet_ == 1) {
    // A larger frame would run past the packet buffer.
    if (payload_size > kMaxBodyBytes) return -1;
    if (payload_size > 0) std::memcpy(buffer_ + kHeaderBytes, payload, payload_size);
    return Deliver(static_cast<uint16_t>(payload_size + kHeaderBytes), payload_type,
                   FrameClassOf(frame_type), timestamp);
  }

  const bool low_bit_rate = (payload_type & kLowBitRateFlag) != 0;
  PacketAssembler& assembler = low_bit_rate ? low_bit_rate_assembler_ : assembler_;
  if (assembler.InsertFrame(frame_type, static_cast<uint8_t>(payload_type & ~kLowBitRateFlag),
                            timestamp, payload, payload_size) < 0) {
    SetMultiFrameInterleave(1, 0);
    return -1;
  }
  uint8_t packet_type = 0;
  int16_t packet_class = 0;
  uint32_t packet_timestamp = 0;
  const int written = assembler.GetPacketToSend(buffer_ + kHeaderBytes, kMaxBodyBytes, packet_type,
                                                packet_class, packet_timestamp);
  if (written < 0) {
    SetMultiFrameInterleave(1, 0);
    return -1;
  }
  if (written == 0) return 0;
  if (low_bit_rate) packet_type = static_cast<uint8_t>(packet_type | kLowBitRateFlag);
  return Deliver(static_cast<uint16_t>(written + kHeaderBytes), packet_type, packet_class,
                 packet_timestamp);
}

int AudioSendPath::SendREDData(uint32_t timestamp, const uint8_t* payload, uint16_t payload_size,
                               const RTPFragmentationHeader* fragmentation, uint8_t payload_type,
                               int16_t frame_class) {
  CriticalSectionScoped cs(callback_lock_);
  if (fragmentation == nullptr || fragmentation->fragmentationVectorSize == 0 ||
      !FragmentInside(*fragmentation, 0, payload_size) || payload == nullptr) {
    return -1;
  }
  const RTPFragmentationHeader& f = *fragmentation;
  const uint32_t primary_length = f.fragmentationLength[0];
  const uint8_t* primary = payload + f.fragmentationOffset[0];

  bool two_blocks = f.fragmentationVectorSize >= 2;
  if (two_blocks) {
    if (!FragmentInside(f, 1, payload_size)) return -1;
    // The block header holds 14 bits of offset and 10 of length; a redundant
    // block beyond them cannot be described, so the primary goes alone.
    if (FragmentTimeDiff(f, 1) > kMaxRedTimeOffset || f.fragmentationLength[1] > kMaxRedBlockLength) {
      two_blocks = false;
    }
  }

  uint32_t length = 0;
  if (!two_blocks) {
    length = 3 + primary_length;
    if (length > kPacketBufferBytes) return -1;
    buffer_[2] = static_cast<uint8_t>(FragmentType(f, 0) & 0x7F);
    if (primary_length > 0) std::memcpy(buffer_ + 3, primary, primary_length);
  } else {
    const uint32_t redundant_length = f.fragmentationLength[1];
    const uint8_t* redundant = payload + f.fragmentationOffset[1];
    length = 7 + primary_length + redundant_length;
    if (length > kPacketBufferBytes) return -1;
    buffer_[2] = static_cast<uint8_t>(FragmentType(f, 1) | 0x80);
    const uint32_t block = (FragmentTimeDiff(f, 1) << 10) | redundant_length;
    buffer_[3] = static_cast<uint8_t>(block >> 16);
    buffer_[4] = static_cast<uint8_t>(block >> 8);
    buffer_[5] = static_cast<uint8_t>(block);
    buffer_[6] = static_cast<uint8_t>(FragmentType(f, 0) & 0x7F);
    if (redundant_length > 0) std::memcpy(buffer_ + 7, redundant, redundant_length);
    if (primary_length > 0) std::memcpy(buffer_ + 7 + redundant_length, primary, primary_length);
  }
  if (transport_ == nullptr) return 0;
  return transport_->SendPacket(buffer_, static_cast<uint16_t>(length), payload_type, frame_class,
                                timestamp);
}

int32_t AudioSendPath::InFrameType(int16_t frame_type) {
  CriticalSectionScoped cs(callback_lock_);
  last_frame_speech_.store(frame_type == 1, std::memory_order_relaxed);
  return 0;
}

}  // namespace TavixRTC
