// The packet sink of the voice engine, implemented by the media engine layer:
// every audio packet the engine builds leaves through it, with the payload
// type, the frame class and the timestamp carried beside the bytes.
#pragma once

#include <cstdint>

namespace TavixRTC {

class ChETransport {
 public:
  // frame_class: 1 speech, 2 comfort noise, 0 empty. Negative = not sent.
  virtual int SendPacket(const uint8_t* packet, uint16_t length, uint32_t payload_type,
                         int16_t frame_class, uint32_t timestamp) = 0;
  virtual ~ChETransport() {}
};

}  // namespace TavixRTC
