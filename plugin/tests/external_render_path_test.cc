// The media engine's external render path end to end: frames given to a render
// module drawing through the plug-in's factory leave the stream thread, reach
// the plug-in's GLES2 renderer and are read back from the host's picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <libyuv.h>

#include "plugin/tests/plugin_test_util.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/video_source.h"
#include "video_engine/render/external_render_factory.h"
#include "video_engine/render/video_render.h"

namespace plugin_test {
namespace {

using TavixRTC::I420VideoFrame;

// The remote view takes real frames from the media engine while the call layer is the fake engine.
// The plug-in's factory is taken from the fake and handed to the engine, so one fixture joins both
// halves.
class ExternalRenderPathTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    instance_ = Embed({{"channel", "demo"}});
    ASSERT_NE(instance_, 0);
    // The remote area is the upper half: 320 x 180 for a 320 x 360 view.
    host_->SetView(instance_, 320, 360);
    // Lets the work queued by Embed and SetView run first, because the next line needs a factory
    // already registered with the fake engine.
    host_->RunPending();
    ASSERT_NE(nullptr, fake::RenderFactory());
    tavix::media::setExternalVideoRenderFactory(fake::RenderFactory());
    kolvane::test::VideoSource source(320, 180, 11, 0.0);
    kolvane::test::I420Picture pic = source.Frame(4);
    // The chroma planes have half the rows of the luma plane, hence 90 against 180. This frame is
    // the unchanged reference: the shown picture and the expected one both start from it.
    frame_.CreateFrame(pic.stride[0] * 180, pic.data(0), pic.stride[1] * 90, pic.data(1),
                       pic.stride[2] * 90, pic.data(2), 320, 180, pic.stride[0], pic.stride[1],
                       pic.stride[2]);
  }
  // Also runs when an ASSERT in SetUp failed, so module_ may still be null. The module goes before
  // the factory is cleared and before the base class tears down, since it draws through both.
  void TearDown() override {
    if (module_) {
      module_->StopRender(kUid);
      TavixRTC::VideoRender::DestroyVideoRender(module_);
      module_ = nullptr;
    }
    tavix::media::setExternalVideoRenderFactory(nullptr);
    PluginTest::TearDown();
  }

  // A module for the remote view with one stream; left > right asks for mirroring.
  TavixRTC::VideoRenderCallback* Open(float left, float right) {
    module_ = TavixRTC::VideoRender::CreateVideoRender(1, RemoteView(), false);
    TavixRTC::VideoRenderCallback* cb =
        module_->AddIncomingRenderStream(kUid, 0, left, 0, right, 1, 2);
    EXPECT_NE(nullptr, cb);
    host_->RunPending();
    EXPECT_EQ(0, module_->StartRender(kUid));
    return cb;
  }

  // Keeps giving the frame (the first only reports the view's size) until the
  // upper half matches |expected| at 35 dB or more, or 20 s pass; the PSNR.
  double ShowUntilMatched(TavixRTC::VideoRenderCallback* cb, int rotation,
                          const std::vector<uint8_t>& expected) {
    double psnr = 0;
    uint32_t ts = 0;
    // A steady clock keeps the limit right when the wall clock is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (psnr < 35 && std::chrono::steady_clock::now() < deadline) {
      I420VideoFrame copy;
      // Each pass sends a fresh copy, so rotation and times are set without touching frame_.
      copy.CopyFrame(frame_);
      copy.set_rotation(rotation);
      copy.set_timestamp(ts += 3000);
      copy.set_render_time_ms(TavixRTC::Clock::GetRealTimeClock()->TimeInMilliseconds());
      cb->RenderFrame(kUid, copy);
      host_->RunFor(40);
      ppapi_host::Picture p = host_->PresentedPicture(instance_);
      // Until the picture has the full view size, at() could be asked for pixels outside it, so
      // the pass is skipped and psnr keeps its last value, 0 at the start.
      if (p.width != 320 || p.height != 360) continue;
      double se = 0;
      for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x)
          for (int c = 0; c < 3; ++c) {
            // Pixels are four bytes apart and alpha is left out. For x = 1, y = 1 the red byte of
            // expected is at (320 + 1) * 4 = 1284.
            double d = p.at(x, y)[c] - expected[(static_cast<size_t>(y) * 320 + x) * 4 + c];
            se += d * d;
          }
      const double mse = se / (320.0 * 180 * 3);
      // Equal pictures would divide by zero, so 99 stands for a perfect match. The 35 dB limit
      // allows a mean squared error of about 20.6, or some 4.5 levels per channel.
      psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }
    return psnr;
  }

  // The frame after |transform| (which writes an I420 frame of the same size),
  // as RGBA from libyuv.
  std::vector<uint8_t> Expected(
      const std::function<void(const I420VideoFrame&, I420VideoFrame*)>& transform) {
    I420VideoFrame out;
    out.CreateEmptyFrame(320, 180, 320, 160, 160);
    transform(frame_, &out);
    std::vector<uint8_t> rgba(320 * 180 * 4);
    // libyuv names the format by its little-endian word, so ABGR lies in memory as R, G, B, A, the
    // order the comparison loop indexes.
    libyuv::I420ToABGR(out.buffer(TavixRTC::kYPlane), out.stride(TavixRTC::kYPlane),
                       out.buffer(TavixRTC::kUPlane), out.stride(TavixRTC::kUPlane),
                       out.buffer(TavixRTC::kVPlane), out.stride(TavixRTC::kVPlane), rgba.data(),
                       320 * 4, 320, 180);
    return rgba;
  }

  // Ties the stream together: adding, starting, feeding and stopping it must all use the same id.
  static constexpr uint32_t kUid = 1234;
  PP_Instance instance_ = 0;
  I420VideoFrame frame_;
  TavixRTC::VideoRender* module_ = nullptr;
};

TEST_F(ExternalRenderPathTest, FramesReachThePluginsRenderer) {
  TavixRTC::VideoRenderCallback* cb = Open(0, 1);
  const double psnr = ShowUntilMatched(cb, 0, Expected([](const I420VideoFrame& in,
                                                          I420VideoFrame* out) {
    out->CopyFrame(in);
  }));
  std::printf("external path PSNR: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 35.0);
}

// The frame is sent unturned with rotation 180, and only the expected picture is turned here. A
// half turn keeps 320 x 180, so the fixed sizes in Expected and in the comparison still hold.
TEST_F(ExternalRenderPathTest, RotatedFramesReachThePluginsRenderer) {
  TavixRTC::VideoRenderCallback* cb = Open(0, 1);
  const double psnr = ShowUntilMatched(cb, 180, Expected([](const I420VideoFrame& in,
                                                            I420VideoFrame* out) {
    libyuv::I420Rotate(in.buffer(TavixRTC::kYPlane), in.stride(TavixRTC::kYPlane),
                       in.buffer(TavixRTC::kUPlane), in.stride(TavixRTC::kUPlane),
                       in.buffer(TavixRTC::kVPlane), in.stride(TavixRTC::kVPlane),
                       out->buffer(TavixRTC::kYPlane), out->stride(TavixRTC::kYPlane),
                       out->buffer(TavixRTC::kUPlane), out->stride(TavixRTC::kUPlane),
                       out->buffer(TavixRTC::kVPlane), out->stride(TavixRTC::kVPlane), 320, 180,
                       libyuv::kRotate180);
  }));
  std::printf("external path rotated PSNR: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 35.0);
}

// Frames carry no rotation; the mirroring comes only from the swapped edges, left 1 and right 0.
// Unmirrored output would be compared with a flipped picture.
TEST_F(ExternalRenderPathTest, MirroredStreamReachesThePluginsRendererMirrored) {
  TavixRTC::VideoRenderCallback* cb = Open(1, 0);
  const double psnr = ShowUntilMatched(cb, 0, Expected([](const I420VideoFrame& in,
                                                          I420VideoFrame* out) {
    libyuv::I420Mirror(in.buffer(TavixRTC::kYPlane), in.stride(TavixRTC::kYPlane),
                       in.buffer(TavixRTC::kUPlane), in.stride(TavixRTC::kUPlane),
                       in.buffer(TavixRTC::kVPlane), in.stride(TavixRTC::kVPlane),
                       out->buffer(TavixRTC::kYPlane), out->stride(TavixRTC::kYPlane),
                       out->buffer(TavixRTC::kUPlane), out->stride(TavixRTC::kUPlane),
                       out->buffer(TavixRTC::kVPlane), out->stride(TavixRTC::kVPlane), 320, 180);
  }));
  std::printf("external path mirrored PSNR: %.2f dB\n", psnr);
  EXPECT_GE(psnr, 35.0);
}

}  // namespace
}  // namespace plugin_test
