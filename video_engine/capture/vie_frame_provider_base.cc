#include "video_engine/capture/vie_frame_provider_base.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

ViEFrameProviderBase::ViEFrameProviderBase(int id, int engine_id)
    : id_(id), engine_id_(engine_id), provider_cs_(CriticalSectionWrapper::CreateCriticalSection()) {}

ViEFrameProviderBase::~ViEFrameProviderBase() {
  if (!frame_callbacks_.empty()) {
    Trace::Add(kTraceError, kTraceVideo, id_, "FrameCallbacks still exist when Provider deleted %d",
               static_cast<int>(frame_callbacks_.size()));
  }
}

int ViEFrameProviderBase::RegisterFrameCallback(int id, ViEFrameCallback* callback) {
  if (callback == nullptr) return -1;
  {
    CriticalSectionScoped cs(provider_cs_.get());
    if (std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) !=
        frame_callbacks_.end()) {
      Trace::Add(kTraceWarning, kTraceVideo, id_, "%s 0x%p already registered",
                 "RegisterFrameCallback", static_cast<void*>(callback));
      return -1;
    }
    frame_callbacks_.push_back(callback);
    callback->registered_id = id;
    callback->DelayChanged(id_, frame_delay_.load());
  }
  // Outside the lock: a capturer restarts its module from here, and the module's
  // own callbacks take locks that are taken before provider_cs_ elsewhere.
  FrameCallbackChanged();
  return 0;
}

int ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* callback) {
  {
    CriticalSectionScoped cs(provider_cs_.get());
    auto it = std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback);
    if (it == frame_callbacks_.end()) {
      Trace::Add(kTraceWarning, kTraceVideo, id_, "%s 0x%p not found", "DeregisterFrameCallback",
                 static_cast<const void*>(callback));
      return -1;
    }
    frame_callbacks_.erase(it);
  }
  // Outside the lock, as on registration: a capturer restarting its camera here
  // waits for the camera's queue, whose delivery may be waiting for this lock.
  FrameCallbackChanged();
  return 0;
}

bool ViEFrameProviderBase::IsFrameCallbackRegistered(const ViEFrameCallback* callback) {
  CriticalSectionScoped cs(provider_cs_.get());
  return std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) !=
         frame_callbacks_.end();
}

int ViEFrameProviderBase::NumberOfRegisteredFrameCallbacks() {
  CriticalSectionScoped cs(provider_cs_.get());
  return static_cast<int>(frame_callbacks_.size());
}

void ViEFrameProviderBase::DeliverFrame(I420VideoFrame* frame, int target, int num_csrcs,
                                        const uint32_t* csrcs) {
  CriticalSectionScoped cs(provider_cs_.get());
  if (frame_callbacks_.empty()) return;

  if (frame_callbacks_.size() == 1 && frame->native_handle() != nullptr) {
    ViEFrameCallback* only = frame_callbacks_.front();
    if (target == -1) {
      if (!only->ProcessVideoFrame(frame)) return;
      only->DeliverFrame(id_, frame, num_csrcs, csrcs);
    } else {
      only->DeliverFrame(target, frame, num_csrcs, csrcs);
    }
    return;
  }

  if (target != -1) {
    for (ViEFrameCallback* callback : frame_callbacks_) {
      if (callback->registered_id == target) callback->DeliverFrame(target, frame, num_csrcs, csrcs);
    }
    return;
  }

  for (ViEFrameCallback* callback : frame_callbacks_) {
    if (callback->registered_id == 0) {
      if (!callback->ProcessVideoFrame(frame)) return;
      break;
    }
  }
  if (!extra_frame_) extra_frame_.reset(new I420VideoFrame());
  extra_frame_->CopyFrame(*frame);
  for (ViEFrameCallback* callback : frame_callbacks_) {
    if (callback->registered_id == 0) {
      callback->DeliverFrame(id_, extra_frame_.get(), num_csrcs, csrcs);
    } else if (callback->registered_id == -1) {
      callback->DeliverFrame(id_, frame, num_csrcs, csrcs);
    }
  }
}

void ViEFrameProviderBase::SetFrameDelay(int frame_delay) {
  CriticalSectionScoped cs(provider_cs_.get());
  frame_delay_.store(frame_delay);
  for (ViEFrameCallback* callback : frame_callbacks_) callback->DelayChanged(id_, frame_delay);
}

int ViEFrameProviderBase::FrameDelay() {
  // Read without the lock: the source's thread asks for it on every picture
  // while holding its own locks.
  return frame_delay_.load();
}

int ViEFrameProviderBase::GetBestFormat(int* best_width, int* best_height, int* best_frame_rate) {
  int width = 0, height = 0, frame_rate = 0;
  CriticalSectionScoped cs(provider_cs_.get());
  for (ViEFrameCallback* callback : frame_callbacks_) {
    int w = 0, h = 0, fr = 0;
    if (callback->GetPreferedFrameSettings(&w, &h, &fr) == 0) {
      width = std::max(width, w);
      height = std::max(height, h);
      frame_rate = std::max(frame_rate, fr);
    }
  }
  *best_width = width;
  *best_height = height;
  *best_frame_rate = frame_rate;
  return 0;
}

}  // namespace TavixRTC
