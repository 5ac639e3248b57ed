// Gathers encoded frames into multi-frame audio packets: each frame goes in as
// an 8-bit length and its bytes, oldest first, and the last frames of a packet
// may be carried again at the start of the next (interleave), so that one lost
// packet still leaves every frame in a neighbour.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

class PacketAssembler {
 public:
  // At most this many frames wait; the next one empties the queue.
  static constexpr size_t kMaxQueuedFrames = 64;
  // A frame's length travels in one byte.
  static constexpr uint16_t kMaxFrameBytes = 255;

  PacketAssembler();
  PacketAssembler(const PacketAssembler&) = delete;
  PacketAssembler& operator=(const PacketAssembler&) = delete;

  // All three at least 1, else -1 and nothing changes.
  int SetAssemblerPara(int frames, int drop, int step);
  // 0, or -1 when the frame is longer than a length byte can say (nothing
  // queued) or when it is the 65th waiting frame (the queue is emptied).
  int InsertFrame(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                  const uint8_t* data, uint16_t length);
  // Bytes written to |buffer| when a packet is complete, 0 when it is not (or
  // when a codec change emptied the queue), -1 when the packet would not fit
  // |max_length| (the queue is left as it was).
  int GetPacketToSend(uint8_t* buffer, uint16_t max_length, uint8_t& payload_type,
                      int16_t& frame_class, uint32_t& timestamp);
  void FlushFrameList();

  size_t QueuedFrames() const;

 private:
  struct QueuedFrame {
    std::vector<uint8_t> bytes;
    uint32_t timestamp;
    int16_t frame_class;
    uint8_t payload_type;
  };

  int frames_per_packet_ = 1;
  int last_class_ = 1;
  int step_ = 1;
  int drop_ = 1;
  std::list<QueuedFrame> queue_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
};

// The comfort-noise payload types, which never count as a codec change.
bool IsComfortNoisePayloadType(uint8_t payload_type);
// 2 for a comfort-noise frame (type 9), 0 for an empty one (type 8), else 1.
int16_t FrameClassOf(FrameType frame_type);

}  // namespace TavixRTC
