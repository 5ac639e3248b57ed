// The engine's send path: every encoded frame from the send coding module gets
// the 3-byte audio header (level, background noise, frame count and
// interleave), is optionally gathered with others into one packet, and leaves
// through the registered ChETransport. Redundant frames (payload type 127)
// leave in the two-block redundancy form.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "voice_engine/che_packet_header.h"
#include "voice_engine/include/che_transport.h"
#include "voice_engine/packet_assembler.h"

namespace TavixRTC {

// The first two header bytes, read from the near-end processing per frame.
struct AudioPacketLevels {
  uint8_t energy = 0;          // level estimator's energy byte; bit 0 is replaced
  int howling_state = 0;       // exception detector's instant howling state
  uint8_t background_noise = 0;
};

class AudioSendPath {
 public:
  static constexpr uint16_t kPacketBufferBytes = 2048;
  static constexpr uint16_t kHeaderBytes = ChEPacketHeader::kSize;
  static constexpr uint16_t kMaxBodyBytes = kPacketBufferBytes - kHeaderBytes;
  static constexpr uint8_t kRedPayloadType = 127;
  static constexpr uint8_t kLowBitRateFlag = 0x80;

  // |callback_lock| is the engine's recursive callback lock; the transport
  // (de)registration holds it, so a packet in flight finishes first.
  explicit AudioSendPath(CriticalSectionWrapper* callback_lock);
  AudioSendPath(const AudioSendPath&) = delete;
  AudioSendPath& operator=(const AudioSendPath&) = delete;

  void SetTransport(ChETransport* transport);
  ChETransport* transport() const;

  // 1 <= frames <= 15, 0 <= interleave <= 7, frames > interleave; else -1.
  int SetMultiFrameInterleave(int frames, int interleave);
  int frames_per_packet() const;
  int interleave() const;

  // One encoded frame; 0, or -1 when it was not sent.
  int SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
               const uint8_t* payload, uint16_t payload_size,
               const RTPFragmentationHeader* fragmentation, const AudioPacketLevels& levels);
  // Bytes 0 and 1 of the packet buffer are those SendData wrote just before.
  // The transport's result, 0 without a transport, -1 for fragments outside
  // |payload_size| or a packet above the buffer.
  int SendREDData(uint32_t timestamp, const uint8_t* payload, uint16_t payload_size,
                  const RTPFragmentationHeader* fragmentation, uint8_t payload_type,
                  int16_t frame_class);

  // The coding module's VAD verdict for the frame being encoded (1 = speech).
  int32_t InFrameType(int16_t frame_type);
  bool last_frame_was_speech() const { return last_frame_speech_.load(std::memory_order_relaxed); }

  // Both feed the engine's event record.
  uint32_t frames_sent() const { return send_calls_.load(std::memory_order_relaxed); }
  uint32_t empty_frames() const { return empty_frames_.load(std::memory_order_relaxed); }

 private:
  int Deliver(uint16_t length, uint32_t payload_type, int16_t frame_class, uint32_t timestamp);

  CriticalSectionWrapper* const callback_lock_;
  ChETransport* transport_ = nullptr;
  int frames_per_packet_ = 1;
  int interleave_ = 0;
  PacketAssembler assembler_;
  PacketAssembler low_bit_rate_assembler_;
  std::atomic<uint32_t> send_calls_{0};
  std::atomic<uint32_t> empty_frames_{0};
  std::atomic<bool> last_frame_speech_{false};
  uint8_t buffer_[kPacketBufferBytes] = {};
};

}  // namespace TavixRTC
