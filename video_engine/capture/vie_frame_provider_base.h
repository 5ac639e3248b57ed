// Frame consumers and the providers that feed them. Capturers broadcast to every
// consumer; decoders deliver to the consumers registered under a remote user's id.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "common_video/i420_video_frame.h"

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

// Base of every frame source: keeps the consumers in registration order and
// hands each frame to the right ones.
class ViEFrameProviderBase {
 public:
  ViEFrameProviderBase(int id, int engine_id);
  virtual ~ViEFrameProviderBase();
  ViEFrameProviderBase(const ViEFrameProviderBase&) = delete;
  ViEFrameProviderBase& operator=(const ViEFrameProviderBase&) = delete;

  int Id() const { return id_; }

  // 0, or -1 when the consumer is registered already. Writes |id| into the
  // consumer's registered_id and tells it the current frame delay.
  virtual int RegisterFrameCallback(int id, ViEFrameCallback* callback);
  // 0, or -1 when the consumer is not registered. FrameCallbackChanged runs
  // after the lock is released.
  virtual int DeregisterFrameCallback(const ViEFrameCallback* callback);
  virtual bool IsFrameCallbackRegistered(const ViEFrameCallback* callback);
  int NumberOfRegisteredFrameCallbacks();

  // Called whenever the consumer list changed.
  virtual void FrameCallbackChanged() = 0;

  // Target -1 broadcasts (the id-0 consumer may veto or change the frame and gets
  // a copy; id -1 consumers get the frame itself); any other target reaches the
  // consumers registered under that id.
  void DeliverFrame(I420VideoFrame* frame, int target, int num_csrcs = 0,
                    const uint32_t* csrcs = nullptr);
  void SetFrameDelay(int frame_delay);
  int FrameDelay();
  // The maxima of every consumer's valid wish (0 when there is none).
  int GetBestFormat(int* best_width, int* best_height, int* best_frame_rate);

 protected:
  const int id_;
  const int engine_id_;
  std::vector<ViEFrameCallback*> frame_callbacks_;
  std::unique_ptr<CriticalSectionWrapper> provider_cs_;

 private:
  std::unique_ptr<I420VideoFrame> extra_frame_;
  std::atomic<int> frame_delay_{0};
};

}  // namespace TavixRTC
