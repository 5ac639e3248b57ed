// Frame consumers and the providers that feed them. Capturers broadcast to every
// consumer; decoders deliver to the consumers registered under a remote user's id.
#pragma once

#include <cstdint>

#include "video_engine/common_video/i420_video_frame.h"

namespace TavixRTC {

class ViEFrameCallback {
 public:
  // A frame for the consumer; id is the provider's id or the delivery's target id.
  virtual void DeliverFrame(int id, I420VideoFrame* frame, int num_csrcs = 0,
                            const uint32_t* csrcs = nullptr) = 0;
  // Asked once per broadcast before any delivery; may change the frame in place;
  // false cancels that frame for every consumer.
  virtual bool ProcessVideoFrame(I420VideoFrame* frame) = 0;
  // The provider's frame delay changed (also called once on registration).
  virtual void DelayChanged(int id, int frame_delay) = 0;
  // The consumer's wish; 0 means the values are valid.
  virtual int GetPreferedFrameSettings(int* width, int* height, int* frame_rate) = 0;
  virtual void ProviderDestroyed(int id) = 0;
  virtual ~ViEFrameCallback() = default;

  // Written by the provider when the consumer registers: 0 is the encoder, which
  // gets a copy; -1 the local renderer, which gets the frame itself; other ids
  // receive only deliveries targeted at them.
  int32_t registered_id = 0;
};

}  // namespace TavixRTC
