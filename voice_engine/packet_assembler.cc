#include "voice_engine/packet_assembler.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr int kFrameTypeDtxNoData = 8;
constexpr int kFrameTypeDtxSid = 9;
}  // namespace

bool IsComfortNoisePayloadType(uint8_t payload_type) {
  return payload_type == 13 || payload_type == 98 || payload_type == 99;
}

int16_t FrameClassOf(FrameType frame_type) {
  const int type = static_cast<int>(frame_type);
  if (type == kFrameTypeDtxSid) return 2;
  if (type == kFrameTypeDtxNoData) return 0;
  return 1;
}

PacketAssembler::PacketAssembler() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

int PacketAssembler::SetAssemblerPara(int frames, int drop, int step) {
  if (frames < 1 || drop < 1 || step < 1) return -1;
  CriticalSectionScoped cs(lock_.get());
  frames_per_packet_ = frames;
  drop_ = drop;
  step_ = step;
  return 0;
}

int PacketAssembler::InsertFrame(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                                 const uint8_t* data, uint16_t length) {
  // A longer frame's length byte would be cut to its low bits and the
  // receiver would split the packet in the wrong places.
  if (length > kMaxFrameBytes || (length > 0 && data == nullptr)) return -1;
  CriticalSectionScoped cs(lock_.get());
  QueuedFrame frame;
  frame.bytes.assign(data, data + length);
  frame.timestamp = timestamp;
  frame.frame_class = FrameClassOf(frame_type);
  frame.payload_type = payload_type;
  queue_.push_back(std::move(frame));
  if (queue_.size() > kMaxQueuedFrames) {
    queue_.clear();
    return -1;
  }
  return 0;
}

int PacketAssembler::GetPacketToSend(uint8_t* buffer, uint16_t max_length, uint8_t& payload_type,
                                     int16_t& frame_class, uint32_t& timestamp) {
  CriticalSectionScoped cs(lock_.get());
  const size_t needed = static_cast<size_t>(frames_per_packet_ - 1) * step_;
  if (queue_.size() <= needed) return 0;

  // The frames taken: the first, then every step-th one.
  std::vector<const QueuedFrame*> taken;
  taken.reserve(frames_per_packet_);
  {
    size_t index = 0;
    for (auto it = queue_.begin(); it != queue_.end() && taken.size() < static_cast<size_t>(frames_per_packet_);
         ++it, ++index) {
      if (index % step_ == 0) taken.push_back(&*it);
    }
  }
  size_t total = 0;
  for (const QueuedFrame* f : taken) total += f->bytes.size() + 1;
  if (total > max_length) {
    Trace::Add(kTraceError, kTraceVoice, -1, "Packing too many data (%d) in a packet (%d)!",
               static_cast<int>(total), static_cast<int>(max_length));
    return -1;
  }

  uint8_t packet_type = taken.front()->payload_type;
  const uint32_t packet_timestamp = taken.front()->timestamp;
  int16_t packet_class = 0;
  size_t written = 0;
  for (const QueuedFrame* f : taken) {
    buffer[written++] = static_cast<uint8_t>(f->bytes.size());
    if (!f->bytes.empty()) {
      std::memcpy(buffer + written, f->bytes.data(), f->bytes.size());
      written += f->bytes.size();
    }
    if (f->frame_class == 1) {
      packet_class = 1;
    } else if (f->frame_class == 2 && packet_class != 1) {
      packet_class = 2;
    }
    if (!IsComfortNoisePayloadType(f->payload_type)) {
      if (IsComfortNoisePayloadType(packet_type)) {
        packet_type = f->payload_type;
      } else if (packet_type != f->payload_type) {
        queue_.clear();
        Trace::Add(kTraceStateInfo, kTraceVoice, -1, "Codec changed, reset packet assembler");
        return 0;
      }
    }
  }

  // Only the first of a run of comfort-noise packets is marked as such, and
  // the first empty packet after speech tells the receiver that noise starts.
  int16_t sent_class = packet_class;
  if (packet_class == 2 && last_class_ == 2) {
    sent_class = 0;
  } else if (packet_class == 0 && last_class_ == 1) {
    sent_class = 2;
    last_class_ = packet_class;
  } else {
    last_class_ = packet_class;
  }

  for (int i = 0; i < drop_ && !queue_.empty(); ++i) queue_.pop_front();

  payload_type = packet_type;
  frame_class = sent_class;
  timestamp = packet_timestamp;
  return static_cast<int>(written);
}

void PacketAssembler::FlushFrameList() {
  CriticalSectionScoped cs(lock_.get());
  queue_.clear();
}

size_t PacketAssembler::QueuedFrames() const {
  CriticalSectionScoped cs(lock_.get());
  return queue_.size();
}

}  // namespace TavixRTC
