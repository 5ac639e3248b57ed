// A ChETransport that keeps every packet handed to it, and can refuse them.
#pragma once

#include <cstdint>
#include <vector>

#include "voice_engine/include/che_transport.h"

namespace TavixRTC {
namespace test {

class RecordingTransport : public ChETransport {
 public:
  struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t payload_type;
    int16_t frame_class;
    uint32_t timestamp;
  };
  int SendPacket(const uint8_t* packet, uint16_t length, uint32_t payload_type, int16_t frame_class,
                 uint32_t timestamp) override {
    packets.push_back({std::vector<uint8_t>(packet, packet + length), payload_type, frame_class, timestamp});
    return result;
  }
  std::vector<Packet> packets;
  int result = 0;
};

}  // namespace test
}  // namespace TavixRTC
