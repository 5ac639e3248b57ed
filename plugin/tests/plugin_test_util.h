// A host with the plug-in loaded in-process over the engine stand-in, and
// I420 frames of the tests' own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ppapi/host/host.h"
#include "platform/ppapi/module.h"
#include "plugin/tests/fake_engine.h"
#include "sdk/rtc/engine/api/external_video_render.h"

namespace plugin_test {

// An I420 frame with its own planes; counts the live frames so tests see
// every copy freed.
class TestFrame : public tavix::media::IVideoFrame {
 public:
  // One counter for the whole test program, since a static inside an inline member function is
  // shared between translation units; atomic because frames are copied and freed on render threads
  // too.
  static std::atomic<int>& live() {
    static std::atomic<int> count{0};
    return count;
  }

  // The strides are taken as given, so a test can ask for padded rows or for a stride below the
  // width. Chroma planes have half the rows, rounded up: a height of 241 gives 121. They start at
  // 128, which is no colour.
  TestFrame(int width, int height, int stride_y, int stride_uv)
      : width_(width), height_(height), strides_{stride_y, stride_uv, stride_uv} {
    planes_[0].assign(static_cast<size_t>(stride_y) * height, 0);
    planes_[1].assign(static_cast<size_t>(stride_uv) * ((height + 1) / 2), 128);
    planes_[2].assign(static_cast<size_t>(stride_uv) * ((height + 1) / 2), 128);
    ++live();
  }
  // Written out so that a copy raises the count; the implicit constructor would not, while the
  // destructor would still lower it.
  TestFrame(const TestFrame& other)
      : width_(other.width_),
        height_(other.height_),
        strides_{other.strides_[0], other.strides_[1], other.strides_[2]} {
    for (int p = 0; p < 3; ++p) planes_[p] = other.planes_[p];
    ++live();
  }
  ~TestFrame() override { --live(); }

  // Every sample of a plane, padding included.
  void Fill(int y, int u, int v) {
    std::memset(planes_[0].data(), y, planes_[0].size());
    std::memset(planes_[1].data(), u, planes_[1].size());
    std::memset(planes_[2].data(), v, planes_[2].size());
  }
  uint8_t& Y(int x, int y) { return planes_[0][static_cast<size_t>(y) * strides_[0] + x]; }

  // Fits only frames made with new, such as those from copyFrame(); a frame on a test's stack ends
  // with its scope.
  void release() override { delete this; }
  const unsigned char* buffer(PLANE_TYPE type) const override { return planes_[type].data(); }
  int copyFrame(IVideoFrame** dest) const override {
    if (dest == nullptr) return -1;
    if (*dest == nullptr) *dest = new TestFrame(*this);
    return 0;
  }
  int convertFrame(VIDEO_TYPE, int, unsigned char*) const override { return -1; }
  int allocated_size(PLANE_TYPE type) const override {
    return static_cast<int>(planes_[type].size());
  }
  int stride(PLANE_TYPE type) const override { return strides_[type]; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  unsigned int timestamp() const override { return 0; }
  int64_t render_time_ms() const override { return 0; }
  bool IsZeroSize() const override { return width_ == 0 || height_ == 0; }

 private:
  int width_, height_;
  int strides_[3];
  std::vector<uint8_t> planes_[3];
};

class RecordingCallback : public tavix::media::IExternalVideoRenderCallback {
 public:
  void onViewSizeChanged(int width, int height) override {
    this->width = width;
    this->height = height;
  }
  void onViewDestroyed() override {}
  int width = 0;
  int height = 0;
};

// The view is a marker, -1 for the local picture and -2 for the remote one, and not the address of
// a window.
inline void* LocalView() {
  return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
}
inline void* RemoteView() {
  return reinterpret_cast<void*>(static_cast<intptr_t>(-2));
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    host_ = std::make_unique<ppapi_host::Host>();
    std::string error;
    ASSERT_TRUE(
        host_->LoadModule(PPP_InitializeModule, PPP_GetInterface, PPP_ShutdownModule, &error))
        << error;
  }
  // The order matters: queued main-thread work runs first, since it may still free frames; the
  // thread check needs the host alive; and frames and engines are counted once the host is gone,
  // when whatever the plug-in held must have been freed.
  void TearDown() override {
    host_->RunPending();
    // Nothing of the plug-in calls the host off the main thread.
    EXPECT_TRUE(host_->WrongThreadCalls().empty()) << host_->WrongThreadCalls().front();
    host_.reset();
    EXPECT_EQ(TestFrame::live(), 0);
    EXPECT_TRUE(fake::Engines().empty());
  }

  PP_Instance Embed(const ppapi_host::Attributes& attributes = {{"channel", "demo"},
                                                                {"logging", "on"}}) {
    return host_->CreateInstance(attributes);
  }

  // The console's lines at |level| (all levels for -1).
  std::vector<std::string> Lines(PP_Instance instance, int level = -1) {
    std::vector<std::string> lines;
    for (const auto& line : host_->Console(instance))
      if (level < 0 || line.level == level) lines.push_back(line.text);
    return lines;
  }

  // Posts |request| and gives the responses it drew.
  std::vector<nlohmann::json> Request(PP_Instance instance, const nlohmann::json& request) {
    // Responses accumulate over the instance's life, so the count before the request marks where
    // the new ones begin.
    size_t before = host_->Responses(instance).size();
    host_->PostMessageJson(instance, request);
    host_->RunPending();
    auto all = host_->Responses(instance);
    return std::vector<nlohmann::json>(all.begin() + before, all.end());
  }

  // The newest engine alive, or null when there is none.
  fake::FakeEngine* Engine() {
    auto engines = fake::Engines();
    return engines.empty() ? nullptr : engines.back();
  }

  // Runs |event| on the engine's notification thread and waits for it.
  void Fire(std::function<void(tavix::rtc::IRtcEngineEventHandler*)> event) {
    fake::FakeEngine* engine = Engine();
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_NE(engine, nullptr);
    engine->Fire(std::move(event));
    engine->Flush();
  }

  std::unique_ptr<ppapi_host::Host> host_;
};

}  // namespace plugin_test
