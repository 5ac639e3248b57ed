// Recording stand-ins for the render path's neighbours: the video engine's
// listener, a platform renderer's callback and the host's render factory.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common_video/external_video_render.h"
#include "common_video/i420_video_frame.h"
#include "video_engine/render/external_render_factory.h"
#include "video_engine/render/video_render_defines.h"

namespace TavixRTC {
namespace test {

// Each callback becomes one Event, stored in call order. One mutex guards the list, so a stream
// thread can report while a test reads the counts.
class RecordingListener : public VideoRenderListener {
 public:
  void onFirstVideoFrameDrawed(uint32_t uid, int w, int h) override { Add("first", uid, w, h); }
  // The last int has no place in an Event and is dropped, so a test can't check it here.
  void onRemoteVideoRenderStat(uint32_t uid, int w, int h, int) override {
    Add("stat", uid, w, h);
  }
  void onViewSizeChanged(uint32_t uid, int w, int h) override { Add("view", uid, w, h); }
  void onNewPicRendered(uint32_t uid, int w, int h) override { Add("pic", uid, w, h); }
  void onRemoteVideoRenderRecvStat(uint32_t uid) override { Add("recv", uid, 0, 0); }
  void onRendererError(uint32_t uid, VideoRenderType t) override { Add("error", uid, t, 0); }

  // The comparison adds 1 for each exact match of the name, so a name that was never recorded, or
  // is misspelt, gives 0.
  int Count(const std::string& what) {
    std::lock_guard<std::mutex> l(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.what == what;
    return n;
  }
  // What a and b hold depends on the name: width and height for first, stat, view and pic, the
  // render type in a for error, zeros for recv.
  struct Event {
    std::string what;
    uint32_t uid;
    int a, b;
  };
  // Returns a copy made under the lock, so a test can loop over it while callbacks go on adding.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
  }

 private:
  void Add(const char* what, uint32_t uid, int a, int b) {
    std::lock_guard<std::mutex> l(mutex_);
    events_.push_back({what, uid, a, b});
  }
  std::mutex mutex_;
  std::vector<Event> events_;
};

// A platform renderer's callback: keeps the timestamps it was given.
class RecordingCallback : public VideoRenderCallback {
 public:
  int32_t RenderFrame(uint32_t, I420VideoFrame& frame) override {
    std::lock_guard<std::mutex> l(mutex_);
    timestamps_.push_back(frame.timestamp());
    widths_.push_back(frame.width());
    cv_.notify_all();
    return 0;
  }
  // One ChangeSize() gives one true answer: the flag is cleared as it is reported. When nothing
  // changed, w and h are left as the caller had them.
  bool CheckViewSizeChanged(int& w, int& h) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!size_changed_) return false;
    size_changed_ = false;
    w = 320;
    h = 240;
    return true;
  }
  void ChangeSize() {
    std::lock_guard<std::mutex> l(mutex_);
    size_changed_ = true;
  }
  std::vector<uint32_t> Timestamps() {
    std::lock_guard<std::mutex> l(mutex_);
    return timestamps_;
  }
  // Waits (without a fixed sleep) until |n| frames were drawn.
  bool WaitFor(size_t n, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> l(mutex_);
    // The condition is tested before the first wait, so frames drawn earlier count too; the result
    // is false if the time runs out first.
    return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms),
                        [&] { return timestamps_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint32_t> timestamps_;
  std::vector<int> widths_;
  bool size_changed_ = false;
};

// The host's renderer of one stream: copies every frame it is handed.
class CopyingHostRenderer : public tavix::media::IExternalVideoRender {
 public:
  // The counter belongs to the caller and must outlive the renderer, because release() writes to
  // it.
  explicit CopyingHostRenderer(int init_result, int* released)
      : init_result_(init_result), released_(released) {}
  // Frees the copies, then the object itself, so no pointer to the renderer may be used
  // afterwards.
  void release() override {
    ++*released_;
    for (auto* f : frames) f->release();
    delete this;
  }
  int initialize() override { return init_result_; }
  int deliverFrame(const tavix::media::IVideoFrame& frame, int rotation, bool mirrored) override {
    std::lock_guard<std::mutex> l(mutex);
    tavix::media::IVideoFrame* copy = nullptr;
    // A failed copy returns before anything is stored, which keeps frames, rotations and mirrors
    // the same length, with one index for one delivery.
    if (frame.copyFrame(&copy) != 0) return -1;
    frames.push_back(copy);
    rotations.push_back(rotation);
    mirrors.push_back(mirrored);
    cv.notify_all();
    return 0;
  }
  bool WaitFor(size_t n, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return frames.size() >= n; });
  }

  // The members below are open to tests; hold this mutex to read them while deliveries can still
  // come.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<tavix::media::IVideoFrame*> frames;
  std::vector<int> rotations;
  std::vector<bool> mirrors;

 private:
  // Private, so that release() is the one way to end a renderer: it can't be deleted from outside
  // or put on the stack.
  ~CopyingHostRenderer() override = default;
  int init_result_;
  int* released_;
};

class RecordingFactory : public tavix::media::IExternalVideoRenderFactory {
 public:
  // The factory is registered for as long as it lives; the destructor sets null so that no pointer
  // to a dead factory stays behind.
  RecordingFactory() { tavix::media::setExternalVideoRenderFactory(this); }
  ~RecordingFactory() override { tavix::media::setExternalVideoRenderFactory(nullptr); }
  tavix::media::IExternalVideoRender* createRenderInstance(
      const tavix::media::ExternalVideoRenerContext& context) override {
    // Recorded before the refusal, so a test sees the request even when it gets no renderer.
    contexts.push_back(context);
    if (refuse) return nullptr;
    // init_result is copied here, so a test must set it before the renderer is created. All
    // renderers share the one released count.
    last = new CopyingHostRenderer(init_result, &released);
    return last;
  }
  std::vector<tavix::media::ExternalVideoRenerContext> contexts;
  // Not owned, and left dangling once that renderer is released.
  CopyingHostRenderer* last = nullptr;
  bool refuse = false;
  int init_result = 0;
  int released = 0;
};

}  // namespace test
}  // namespace TavixRTC
