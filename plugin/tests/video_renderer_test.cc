/*
 * Delivers I420 frames of known colours through the plug-in's render proxies and probes pixels of
 * the picture the host presents. A test embeds and sizes an instance with Start(), gets a proxy
 * from the process-wide factory with Stream(), passes frames in with Deliver() and reads pixels
 * back. The remote stream is drawn in the upper half of the view and the local one in the lower
 * half. Drawing is main-thread work that RunPending() runs, so a frame passed straight to
 * deliverFrame() stays queued until then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "plugin/tests/plugin_test_util.h"

namespace plugin_test {
namespace {

using tavix::media::ExternalVideoRenerContext;
using tavix::media::IExternalVideoRender;

struct Rgb {
  int r, g, b;
};

class VideoRendererTest : public PluginTest {
 protected:
  void Start(int width, int height, float scale = 1.0f) {
    instance_ = Embed({{"channel", "demo"}});
    ASSERT_NE(instance_, 0);
    host_->SetView(instance_, width, height, scale);
  }
  // The caller owns the proxy and ends it with release(). The callback is a member of the fixture
  // and so outlives the test's proxies. Work queued by initialize() is run here, before a first
  // frame can arrive.
  IExternalVideoRender* Stream(void* view) {
    ExternalVideoRenerContext context;
    context.renderCallback = &callback_;
    context.view = view;
    IExternalVideoRender* proxy = fake::RenderFactory()->createRenderInstance(context);
    EXPECT_NE(proxy, nullptr);
    proxy->initialize();
    host_->RunPending();
    return proxy;
  }
  void Deliver(IExternalVideoRender* proxy, const TestFrame& frame, int rotation = 0,
               bool mirrored = false) {
    EXPECT_EQ(proxy->deliverFrame(frame, rotation, mirrored), 0);
    host_->RunPending();
  }
  // A point outside the picture, or no picture at all, gives -1 in each channel, which White()
  // reads as not white.
  Rgb At(int x, int y) {
    ppapi_host::Picture p = host_->PresentedPicture(instance_);
    EXPECT_FALSE(p.empty());
    if (p.empty() || x >= p.width || y >= p.height) return {-1, -1, -1};
    const uint8_t* px = p.at(x, y);
    return {px[0], px[1], px[2]};
  }
  // Two steps of tolerance per channel allow for rounding in the YUV to RGB conversion.
  void ExpectColour(int x, int y, Rgb want) {
    Rgb got = At(x, y);
    EXPECT_LE(std::abs(got.r - want.r), 2)
        << "at " << x << "," << y << ": " << got.r << " " << got.g << " " << got.b;
    EXPECT_LE(std::abs(got.g - want.g), 2) << "at " << x << "," << y;
    EXPECT_LE(std::abs(got.b - want.b), 2) << "at " << x << "," << y;
  }
  bool White(int x, int y) { return At(x, y).g > 200; }

  static TestFrame Solid(int w, int h, int y, int u, int v) {
    TestFrame frame(w, h, w, (w + 1) / 2);
    frame.Fill(y, u, v);
    return frame;
  }
  // White in its top-left quadrant, black elsewhere.
  static TestFrame Quadrant(int size) {
    TestFrame frame(size, size, size, (size + 1) / 2);
    frame.Fill(16, 128, 128);
    for (int y = 0; y < size / 2; ++y)
      for (int x = 0; x < size / 2; ++x) frame.Y(x, y) = 235;
    return frame;
  }

  PP_Instance instance_ = 0;
  RecordingCallback callback_;
};

const Rgb kWhite = {255, 255, 255};
const Rgb kBlack = {0, 0, 0};

TEST_F(VideoRendererTest, ColoursOfVideoRangeBt601) {
  Start(64, 64);
  IExternalVideoRender* remote = Stream(RemoteView());
  // Luma runs from 16 to 235 and chroma is centred on 128. For the last case red is 1.164 × (81 -
  // 16) + 1.596 × (240 - 128), about 254, while green and blue come out near 0.
  struct Case {
    int y, u, v;
    Rgb rgb;
  } cases[] = {{235, 128, 128, kWhite}, {16, 128, 128, kBlack}, {81, 90, 240, {255, 0, 0}}};
  for (const Case& c : cases) {
    Deliver(remote, Solid(32, 16, c.y, c.u, c.v));
    // The remote area is the upper half: 32 × 16 fills it.
    ExpectColour(32, 16, c.rgb);
    ExpectColour(32, 48, kBlack);
  }
  remote->release();
}

TEST_F(VideoRendererTest, RemoteFrameIsFittedInTheUpperHalf) {
  Start(800, 600);
  IExternalVideoRender* remote = Stream(RemoteView());
  // The area is 800 × 300 and the frame 640 × 480, so the height decides: a factor of 0.625 gives
  // 400 × 300, centred between columns 200 and 600. The probes keep about three pixels from the
  // edges, away from blended ones.
  Deliver(remote, Solid(640, 480, 235, 128, 128));
  // NDC x -0.5..0.5, y 0..1: columns 200..600, rows 0..300.
  EXPECT_TRUE(White(203, 3));
  EXPECT_TRUE(White(596, 296));
  EXPECT_FALSE(White(197, 150));
  EXPECT_FALSE(White(603, 150));
  EXPECT_FALSE(White(400, 303));
  EXPECT_EQ(callback_.width, 0);  // told only on view changes after the stream came
  host_->SetView(instance_, 800, 400);
  EXPECT_EQ(callback_.width, 800);
  EXPECT_EQ(callback_.height, 200);
  remote->release();
}

TEST_F(VideoRendererTest, LocalFrameKeepsItsSizeInTheLowerHalf) {
  Start(1280, 720);
  IExternalVideoRender* local = Stream(LocalView());
  // The frame is smaller than its 1280 × 360 area and is not enlarged. It is centred: (1280 - 320)
  // / 2 is 480, and 360 + (360 - 240) / 2 is 420.
  Deliver(local, Solid(320, 240, 235, 128, 128));
  // left -0.25, right 0.25, top -1/6, bottom -5/6: columns 480..800, rows 420..660.
  EXPECT_TRUE(White(483, 423));
  EXPECT_TRUE(White(796, 656));
  EXPECT_FALSE(White(477, 540));
  EXPECT_FALSE(White(803, 540));
  EXPECT_FALSE(White(640, 417));
  EXPECT_FALSE(White(640, 663));
  local->release();
}

TEST_F(VideoRendererTest, ScaleOnlyViewChangeDoesNothing) {
  Start(160, 120, 1.0f);
  IExternalVideoRender* local = Stream(LocalView());
  Deliver(local, Solid(32, 32, 235, 128, 128));
  // A new scale with the same size is ignored, so the picture stays 160 wide. The next change of
  // size takes the scale along: 200 × 2 is 400 pixels.
  host_->SetView(instance_, 160, 120, 2.0f);
  Deliver(local, Solid(32, 32, 235, 128, 128));
  EXPECT_EQ(host_->PresentedPicture(instance_).width, 160);
  host_->SetView(instance_, 200, 120, 2.0f);
  Deliver(local, Solid(32, 32, 235, 128, 128));
  EXPECT_EQ(host_->PresentedPicture(instance_).width, 400);
  local->release();
}

TEST_F(VideoRendererTest, RotationAndMirroring) {
  // A 160 × 160 frame in 640 × 480: columns 240..400, rows 280..440.
  Start(640, 480);
  IExternalVideoRender* local = Stream(LocalView());
  enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
  const int xs[] = {280, 360, 280, 360};
  const int ys[] = {320, 320, 400, 400};
  // One stream takes all cases in turn. Mirroring is switched on, off and on again at the same
  // size, and the last case changes the size with mirroring left on, so state wrongly kept from
  // the frame before would show. A rotation of -90 must look like 270.
  struct Case {
    int size, rotation;
    bool mirrored;
    Corner white;
  } cases[] = {{160, 0, false, kTopLeft},       {160, 90, false, kTopRight},
               {160, 180, false, kBottomRight}, {160, 270, false, kBottomLeft},
               {160, -90, false, kBottomLeft},  {160, 0, true, kTopRight},
               {160, 0, false, kTopLeft},       {160, 0, true, kTopRight},
               {100, 0, true, kTopRight}};
  for (const Case& c : cases) {
    Deliver(local, Quadrant(c.size), c.rotation, c.mirrored);
    // The frame of the size change, 100 × 100, sits at columns 270..370, rows 310..410.
    for (int corner = 0; corner < 4; ++corner) {
      int x = xs[corner], y = ys[corner];
      if (c.size != 160) {
        x = 270 + (corner % 2 ? 75 : 25);
        y = 310 + (corner / 2 ? 75 : 25);
      }
      EXPECT_EQ(White(x, y), corner == c.white)
          << "rotation " << c.rotation << " mirrored " << c.mirrored << " corner " << corner;
    }
  }
  local->release();
}

TEST_F(VideoRendererTest, RotatedFrameIsFittedWithSwappedSize) {
  Start(640, 480);
  IExternalVideoRender* local = Stream(LocalView());
  // Without the swap the frame would be fitted as 640 × 480, giving 320 × 240 at columns 160 to
  // 480, and the two outer probes would be white.
  Deliver(local, Solid(640, 480, 235, 128, 128), 90);
  // 480 × 640 in 640 × 240: 180 × 240 at columns 230..410, rows 240..480.
  EXPECT_TRUE(White(233, 243));
  EXPECT_TRUE(White(406, 476));
  EXPECT_FALSE(White(226, 360));
  EXPECT_FALSE(White(414, 360));
  local->release();
}

TEST_F(VideoRendererTest, OddSizesAndPaddedRowsKeepEdgesStraight) {
  // 321 is an odd width without padding, and 352 leaves 31 bytes after each row. A chroma row has
  // 161 samples, half of 321 rounded up, with 0 or 15 bytes to spare.
  for (int stride : {321, 352}) {
    Start(642, 482);
    IExternalVideoRender* remote = Stream(RemoteView());
    const int chroma_stride = stride == 321 ? 161 : 176;
    TestFrame frame(321, 241, stride, chroma_stride);
    frame.Fill(255, 128, 128);  // padding bright, so a skewed upload shows
    for (int y = 0; y < 241; ++y)
      for (int x = 0; x < 321; ++x) frame.Y(x, y) = x < 160 ? 235 : 16;
    Deliver(remote, frame);
    // The frame's own size at columns 160.5..481.5, rows 0..241; its edge at 320.5.
    for (int row : {2, 60, 120, 180, 238}) {
      EXPECT_TRUE(White(318, row)) << "stride " << stride << " row " << row;
      EXPECT_FALSE(White(323, row)) << "stride " << stride << " row " << row;
      EXPECT_FALSE(White(478, row)) << "stride " << stride << " row " << row;
    }
    remote->release();
    host_->DestroyInstance(instance_);
  }
}

TEST_F(VideoRendererTest, StrideBelowWidthSkipsTheFrame) {
  Start(64, 64);
  IExternalVideoRender* remote = Stream(RemoteView());
  // The luma plane holds 20 × 16 = 320 bytes, while 32 × 16 would need 512, so reading it by width
  // would run past its end.
  TestFrame frame(32, 16, 20, 16);
  EXPECT_EQ(remote->deliverFrame(frame, 0, false), -1);
  host_->RunPending();
  EXPECT_EQ(host_->SwapCount(instance_), 0);
  remote->release();
}

TEST_F(VideoRendererTest, HeldSwapGivesExactlyOneExtraDraw) {
  Start(64, 64);
  host_->set_hold_swaps(true);
  IExternalVideoRender* local = Stream(LocalView());
  Deliver(local, Solid(32, 32, 235, 128, 128));
  EXPECT_EQ(host_->SwapCount(instance_), 1);
  // Frames that come while a swap is outstanding are not drawn one by one. They leave a single
  // draw to be made when the swap completes; the second completion finds nothing new, and the
  // count stays at 2.
  for (int i = 0; i < 3; ++i) Deliver(local, Solid(32, 32, 235, 128, 128));
  EXPECT_EQ(host_->SwapCount(instance_), 1);
  host_->ReleaseHeldSwaps();
  host_->RunPending();
  EXPECT_EQ(host_->SwapCount(instance_), 2);
  host_->ReleaseHeldSwaps();
  host_->RunPending();
  EXPECT_EQ(host_->SwapCount(instance_), 2);
  host_->set_hold_swaps(false);
  local->release();
}

TEST_F(VideoRendererTest, RemoteFrameDrawsWithoutALocalStream) {
  Start(64, 64);
  IExternalVideoRender* remote = Stream(RemoteView());
  Deliver(remote, Solid(32, 16, 235, 128, 128));
  EXPECT_EQ(host_->SwapCount(instance_), 1);
  // With a local stream, remote frames wait for its draw.
  IExternalVideoRender* local = Stream(LocalView());
  // Taken in but not drawn: the swap count stays, and the black remote area appears with the local
  // frame's draw.
  Deliver(remote, Solid(32, 16, 16, 128, 128));
  EXPECT_EQ(host_->SwapCount(instance_), 1);
  Deliver(local, Solid(32, 16, 235, 128, 128));
  EXPECT_EQ(host_->SwapCount(instance_), 2);
  ExpectColour(32, 16, kBlack);
  remote->release();
  local->release();
}

// A render thread delivers 100 frames while the main thread is busy
// elsewhere: at most the newest copy waits for it (every frame was copied and
// queued, 2.79 GB of them seen behind a slow main thread); the others are
// counted as dropped, and the main thread's one turn draws the newest once.
TEST_F(VideoRendererTest, FramesFasterThanTheMainThreadLeaveOnlyTheNewestWaiting) {
  Start(64, 64);
  IExternalVideoRender* remote = Stream(RemoteView());
  Deliver(remote, Solid(32, 16, 235, 128, 128));
  const int swaps = host_->SwapCount(instance_);
  const int live = TestFrame::live();
  int most = 0;
  std::thread render([&] {
    for (int i = 0; i < 100; ++i) {
      // The frame passed in is a temporary gone by the next statement, so the line after counts
      // only copies the plug-in keeps. Just the last of the 100 is black, which tells the newest
      // from the others.
      EXPECT_EQ(remote->deliverFrame(Solid(32, 16, i == 99 ? 16 : 235, 128, 128), 0, false), 0);
      most = std::max(most, TestFrame::live() - live);
    }
  });
  render.join();
  EXPECT_LE(most, 1) << "copies waiting for the main thread";
  host_->RunPending();
  EXPECT_EQ(host_->SwapCount(instance_), swaps + 1);
  ExpectColour(32, 16, kBlack);
  EXPECT_EQ(TestFrame::live(), live) << "the drawn copy replaced the one drawn before";
  remote->release();
}

TEST_F(VideoRendererTest, PictureReturnsAfterContextLoss) {
  Start(64, 64);
  IExternalVideoRender* remote = Stream(RemoteView());
  Deliver(remote, Solid(32, 16, 235, 128, 128));
  ExpectColour(32, 16, kWhite);
  // No new frame is delivered before the check: the picture must be drawn again from what the
  // renderer kept, in a new context whose swaps are counted from 0.
  host_->LoseContext(instance_);
  host_->RunPending();
  EXPECT_EQ(host_->SwapCount(instance_), 1);  // the new context's first draw
  ExpectColour(32, 16, kWhite);
  Deliver(remote, Solid(32, 16, 81, 90, 240));
  ExpectColour(32, 16, (Rgb{255, 0, 0}));
  remote->release();
}

TEST_F(VideoRendererTest, FrameBeforeTheFirstViewIsDrawnOnceAViewComes) {
  instance_ = Embed({{"channel", "demo"}});
  IExternalVideoRender* remote = Stream(RemoteView());
  Deliver(remote, Solid(32, 16, 235, 128, 128));
  EXPECT_EQ(host_->LiveGraphicsCount(), 0u);  // no context, no GL
  host_->SetView(instance_, 64, 64);
  Deliver(remote, Solid(32, 16, 235, 128, 128));
  ExpectColour(32, 16, kWhite);
  remote->release();
}

TEST_F(VideoRendererTest, WithoutGles2OrBindingNothingIsDrawn) {
  for (int variant = 0; variant < 2; ++variant) {
    host_.reset();
    fake::Reset();
    host_ = std::make_unique<ppapi_host::Host>();
    if (variant == 0) host_->set_omit_gles2(true);
    if (variant == 1) host_->set_refuse_bind(true);
    ASSERT_TRUE(host_->LoadModule(PPP_InitializeModule, PPP_GetInterface, PPP_ShutdownModule));
    Start(64, 64);
    const char* error = variant == 0 ? "initialize GL PPAPI failed!" : "Unable to bind 3D context.";
    auto errors = Lines(instance_, PP_LOGLEVEL_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), error), errors.end()) << variant;
    IExternalVideoRender* remote = Stream(RemoteView());
    Deliver(remote, Solid(32, 16, 235, 128, 128));
    EXPECT_TRUE(host_->PresentedPicture(instance_).empty() ||
                host_->PresentedPicture(instance_).at(32, 16)[1] < 10);
    remote->release();
    host_->DestroyInstance(instance_);
  }
}

TEST_F(VideoRendererTest, UnknownViewsGetNoRenderer) {
  Start(64, 64);
  ExternalVideoRenerContext context;
  context.view = nullptr;
  EXPECT_EQ(fake::RenderFactory()->createRenderInstance(context), nullptr);
  context.view = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(fake::RenderFactory()->createRenderInstance(context), nullptr);
  auto errors = Lines(instance_, PP_LOGLEVEL_ERROR);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "EngineInstance::createRenderInstance() failed: context.view is null.");
  EXPECT_EQ(
      errors[2].rfind("EngineInstance::createRenderInstance() called with unknown view: (", 0), 0u);
}

TEST_F(VideoRendererTest, LastReferenceDroppedOnARenderThreadFreesOnTheMainThread) {
  Start(64, 64);
  IExternalVideoRender* remote = Stream(RemoteView());
  Deliver(remote, Solid(32, 16, 235, 128, 128));
  // A frame still on its way when everything goes: its copy is freed too.
  EXPECT_EQ(remote->deliverFrame(Solid(32, 16, 16, 128, 128), 0, false), 0);
  host_->DestroyInstance(instance_);
  // The proxy outlives its instance here, and its last reference goes on another thread. Graphics
  // calls belong to the main thread, so the freeing has to wait for RunPending(); TearDown() then
  // checks that no copy is left and no call came from the wrong thread.
  std::thread render([remote] { remote->release(); });
  render.join();
  host_->RunPending();
  EXPECT_EQ(host_->LiveGraphicsCount(), 0u);
}

}  // namespace
}  // namespace plugin_test
