#include "voice_engine/engine_send_callback.h"

#include "voice_engine/processing_side.h"

namespace TavixRTC {

int32_t EngineSendCallback::SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                                     const uint8_t* payload, uint16_t payload_size,
                                     const RTPFragmentationHeader* fragmentation) {
  return path_->SendData(frame_type, payload_type, timestamp, payload, payload_size, fragmentation,
                         ReadPacketLevels(near_end_));
}

}  // namespace TavixRTC
