// Value types of the video engine's public interface.
#pragma once

#include <cstdint>

namespace tavix {
namespace media {

struct IVideoEngineTypes {
  // A capture format as the engine asks for it and as the input manager lists it.
  struct CaptureCapability {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFPS = 0;
    int32_t rawType = 0;
    int32_t codecType = 99;
    int32_t expectedCaptureDelay = 0;
    bool interlaced = false;
  };
};

// The engine core's side of the video engine. PacketInfo is one video packet
// crossing between the two: filled by the engine for outgoing packets, given
// to it with incoming ones.
class IVideoListener {
 public:
  struct PacketInfo {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t frameNumber = 0xFFFFFFFF;  // 0xFFFFFFFF when absent
    uint8_t packerByte = 0;             // passed through unchanged
    uint8_t packetIndex = 0;            // within its frame
    int codec = 0;
    int frameKind = 0;   // 0 key frame, 1 delta frame, 2 the encoder's type 7
    int streamType = 0;  // 0 high stream, 1 low stream
    int flags = 0;
    int senderVersion = 1;
  };

 protected:
  virtual ~IVideoListener() {}
};

}  // namespace media
}  // namespace tavix
