// The render manager, its renderers and modules, and the external render path
// into a host's renderer, with real stream threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/trace_lines.h"
#include "common_video/tests/test_frames.h"
#include "common_video/video_frame_utils.h"
#include "video_engine/render/video_render_external_impl.h"
#include "video_engine/render/video_render_impl.h"
#include "video_engine/render/vie_render_manager.h"
#include "video_engine/tests/render_test_util.h"

namespace TavixRTC {
namespace {

using tavix::media::IVideoFrame;

int g_view;  // any address serves as the host's view

class RenderManagerTest : public ::testing::Test {
 protected:
  // z-order 0, full height, mode 2. Passing left greater than right, as in Add(11, 1, 0), is how a
  // test asks for a mirrored stream.
  ViERenderer* Add(int id, float left = 0, float right = 1) {
    return manager_.AddRenderStream(&listener_, id, &g_view, 0, left, 0, right, 1, 2);
  }
  // The timestamp also seeds the noise, so frames with different timestamps have different pixels.
  // The render time is now, which makes the frame due at once.
  void Deliver(ViERenderer* r, int id, uint32_t ts, int rotation = 0) {
    I420VideoFrame f;
    test::MakeNoiseFrame(&f, 64, 32, ts);
    f.set_timestamp(ts);
    f.set_rotation(rotation);
    f.set_render_time_ms(Clock::GetRealTimeClock()->TimeInMilliseconds());
    r->DeliverFrame(id, &f);
  }

  // manager_ is declared last and so destroyed first, while the factory and listener its streams
  // use are still alive. No test passes factory_ on, yet it records the host renderers made:
  // having it in the fixture is what puts it in use.
  test::TraceLines traces_;
  test::RecordingFactory factory_;
  test::RecordingListener listener_;
  ViERenderManager manager_{3};
};

TEST_F(RenderManagerTest, SameRenderIdTwiceRefusedFirstUntouched) {
  ViERenderer* first = Add(11);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, Add(11));
  EXPECT_TRUE(traces_.Saw("Render stream already exists"));
  // The refused call must leave no trace: the id still finds the first renderer, the host was
  // asked for one renderer only, and no second module remains.
  EXPECT_EQ(first, manager_.ViERenderPtr(11));
  EXPECT_EQ(1u, factory_.contexts.size());
  EXPECT_EQ(1u, manager_.NumberOfModules());
}

TEST_F(RenderManagerTest, RemovingAnUnknownIdWarnsAndSucceeds) {
  // An unknown id still returns 0, so the caller cannot tell from the result that nothing was
  // removed. The warning is what shows it.
  EXPECT_EQ(0, manager_.RemoveRenderStream(99));
  EXPECT_TRUE(traces_.Has(kTraceWarning, "No renderer for this stream found"));
}

TEST_F(RenderManagerTest, RemovingTheLastStreamDestroysItsModuleAndHostRenderer) {
  ASSERT_NE(nullptr, Add(11));
  ASSERT_NE(nullptr, Add(12));
  EXPECT_EQ(2u, manager_.NumberOfModules());  // one module per stream
  EXPECT_EQ(0, manager_.RemoveRenderStream(11));
  EXPECT_EQ(1u, manager_.NumberOfModules());
  // Stream 12 is still running, so exactly one host renderer may have been released.
  EXPECT_EQ(1, factory_.released);
  EXPECT_EQ(nullptr, manager_.ViERenderPtr(11));
}

// A renderer that cannot be made takes its new module along.
TEST_F(RenderManagerTest, FailedRendererTakesItsModuleAlong) {
  // The host factory now refuses, so the failure comes after the manager has made a module for the
  // stream. Left behind, that module would stay registered for the window with no stream in it.
  factory_.refuse = true;
  EXPECT_EQ(nullptr, Add(11));
  EXPECT_TRUE(traces_.Saw("Could not create new render stream"));
  EXPECT_EQ(0u, manager_.NumberOfModules());
}

TEST_F(RenderManagerTest, DeRegisteringAModuleWithStreamsFails) {
  VideoRender* module = VideoRender::CreateVideoRender(1, &g_view, false);
  ASSERT_EQ(0, manager_.RegisterVideoRenderModule(module));
  // The second registration is refused because of the window, which may have one registered
  // module.
  EXPECT_EQ(-1, manager_.RegisterVideoRenderModule(module));
  EXPECT_TRUE(traces_.Saw("A module is already registered for this window"));
  ASSERT_NE(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0, 1, 1, 2));
  // A module is let go only when empty. Once stream 5 is deleted the same call succeeds, and
  // repeating it fails because the module is no longer known.
  EXPECT_EQ(-1, manager_.DeRegisterVideoRenderModule(module));
  EXPECT_TRUE(traces_.Saw("There are still 1 streams in this module"));
  EXPECT_EQ(0, module->DeleteIncomingRenderStream(5));
  EXPECT_EQ(0, manager_.DeRegisterVideoRenderModule(module));
  EXPECT_EQ(-1, manager_.DeRegisterVideoRenderModule(module));
  EXPECT_TRUE(traces_.Saw("Module not registered"));
  // Deregistering does not destroy the module; whoever created it still has to.
  VideoRender::DestroyVideoRender(module);
}

TEST_F(RenderManagerTest, OverflowModeOfAnUnknownStream) {
  ASSERT_NE(nullptr, Add(11));
  EXPECT_EQ(0, manager_.SetRenderOverflowMode(11, 1));
  EXPECT_EQ(-1, manager_.SetRenderOverflowMode(12, 1));
  EXPECT_TRUE(traces_.Saw("Render stream does NOT exist"));
}

// A module that records SetRotateInfo calls, registered in place of a real one.
class CountingModule : public ModuleVideoRenderImpl {
 public:
  CountingModule() : ModuleVideoRenderImpl(1, kRenderExternal, &g_view, false) {}
  // Counts the call and passes it on, so the module behaves as it otherwise would.
  int32_t SetRotateInfo(int a, int b) override {
    ++rotate_calls;
    return ModuleVideoRenderImpl::SetRotateInfo(a, b);
  }
  int rotate_calls = 0;
};

TEST_F(RenderManagerTest, SameRotationPairReachesTheModuleOnce) {
  CountingModule module;
  // Made directly and not through manager_, because the renderer has to sit on the counting
  // module. The test therefore owns it.
  ViERenderer* r = ViERenderer::CreateViERenderer(5, 3, module, manager_, 0, 0, 0, 1, 1, 2);
  ASSERT_NE(nullptr, r);
  r->SetRotateInfo(90, 0);
  r->SetRotateInfo(90, 0);
  // The renderer remembers the last pair and drops a repeat before it gets to the module. Changing
  // one value of the two, as below, is enough to pass it on.
  EXPECT_EQ(1, module.rotate_calls);
  r->SetRotateInfo(90, 90);
  EXPECT_EQ(2, module.rotate_calls);
  // Deleted while the module, a local of this test, still exists. The renderer takes its stream
  // out of the module as it goes, hence the count of 0.
  delete r;
  EXPECT_EQ(0u, module.GetNumIncomingRenderStreams());
}

TEST_F(RenderManagerTest, FramesOfAnotherIdAreIgnoredOthersReachTheHost) {
  ViERenderer* r = Add(11);
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(0, r->StartRender());
  // Sent under id 12 to the renderer of stream 11. Were it taken, it would use up the view-size
  // report, frame 6000 would be drawn, and the checks below would find 6000 first and not 9000.
  Deliver(r, 12, 3000);
  // The first frame reports the 640 x 480 view as a size change and is not
  // drawn; the second is.
  Deliver(r, 11, 6000);
  Deliver(r, 11, 9000);
  // Drawing happens on the stream's own thread, so the test has to wait for it.
  ASSERT_TRUE(factory_.last->WaitFor(1));
  r->StopRender();
  // The records are read under the host renderer's mutex, after StopRender, so the thread adds
  // nothing between the checks.
  std::lock_guard<std::mutex> l(factory_.last->mutex);
  ASSERT_EQ(1u, factory_.last->frames.size());
  EXPECT_EQ(9000u, factory_.last->frames[0]->timestamp());
  EXPECT_EQ(1, listener_.Count("view"));
}

// Removal while a provider thread keeps delivering: it waits for the delivery
// in progress and refuses later ones.
TEST_F(RenderManagerTest, RemoveWhileDeliveringIsSafe) {
  ViERenderer* r = Add(11);
  ASSERT_NE(nullptr, r);
  r->StartRender();
  std::atomic<bool> go{true};
  std::atomic<int> delivered{0};
  std::thread provider([&] {
    uint32_t ts = 0;
    while (go) {
      Deliver(r, 11, ts += 3000);
      ++delivered;
    }
  });
  while (delivered < 20) std::this_thread::yield();
  // The renderer object stays valid for the provider: StopDeliveries refuses it
  // first, so only then is it freed.
  r->StopDeliveries();
  // The provider goes on calling through r until its loop ends; those deliveries are refused. It
  // must be joined before RemoveRenderStream frees the object.
  go = false;
  provider.join();
  EXPECT_EQ(0, manager_.RemoveRenderStream(11));
}

// Another thread (the sync module's) reads a stream's renderer while the engine
// thread adds and removes streams: under the scoped reader the renderer it got
// stays alive and the table it walks stays still.
TEST_F(RenderManagerTest, ScopedReadersSurviveStreamsComingAndGoing) {
  std::atomic<bool> go{true};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (go) {
      // Made anew in each round, so the manager is released in between and the other thread gets
      // its turn to add and remove.
      ViERenderManagerScoped scoped(manager_);
      // Null whenever stream 11 happens to be removed, which is a normal outcome here. The pointer
      // may be used only while scoped lives.
      if (ViERenderer* r = scoped.Renderer(11)) {
        r->SetExpectedRenderDelay(40);
        r->GetExpectedRenderDelay();
      }
      ++reads;
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_NE(nullptr, Add(11));
    // The second id runs from 12 to 18 and never meets 11. Removing both each round makes the
    // table grow and shrink under the reader.
    ASSERT_NE(nullptr, Add(12 + i % 7));
    EXPECT_EQ(0, manager_.RemoveRenderStream(11));
    EXPECT_EQ(0, manager_.RemoveRenderStream(12 + i % 7));
  }
  while (reads < 100) std::this_thread::yield();
  go = false;
  reader.join();
  EXPECT_EQ(0u, manager_.NumberOfModules());
}

class ExternalPathTest : public RenderManagerTest {};

TEST_F(ExternalPathTest, MirrorFlagFromTheRectangleAndRotationOffset) {
  // Left 1 and right 0: the swapped edges ask for mirroring. The host gets left as given, and each
  // frame it draws carries the mirror flag.
  ViERenderer* r = Add(11, 1, 0);
  ASSERT_NE(nullptr, r);
  EXPECT_FLOAT_EQ(1, factory_.contexts[0].left);
  EXPECT_EQ(&g_view, factory_.contexts[0].view);
  EXPECT_EQ(2, factory_.contexts[0].renderMode);
  r->RenderModule().SetRotateInfo(0, 90);
  r->StartRender();
  Deliver(r, 11, 3000, 90);  // the view-size report: not drawn
  Deliver(r, 11, 6000, 90);
  Deliver(r, 11, 9000, 0);   // 0 - 90 is drawn as 270, never -90
  // Three frames are sent and two are drawn. Their rotations are the frame's less the offset of
  // 90: 90 - 90 = 0, and 0 - 90 = -90, which wraps to 270.
  ASSERT_TRUE(factory_.last->WaitFor(2));
  r->StopRender();
  std::lock_guard<std::mutex> l(factory_.last->mutex);
  EXPECT_EQ((std::vector<int>{0, 270}), factory_.last->rotations);
  EXPECT_EQ((std::vector<bool>{true, true}), factory_.last->mirrors);
}

TEST_F(ExternalPathTest, SameStreamTwiceGivesTheSameAdapter) {
  VideoRenderExternalImpl impl(1, kRenderExternal, &g_view, false);
  ASSERT_EQ(0, impl.Init());
  VideoRenderCallback* a = impl.AddIncomingRenderStream(4, 0, 0, 0, 1, 1, 2);
  ASSERT_NE(nullptr, a);
  // A repeated id gives back the existing adapter and asks the host for nothing new.
  // ModuleVideoRenderImpl differs: there a repeated id gives null.
  EXPECT_EQ(a, impl.AddIncomingRenderStream(4, 0, 0, 0, 1, 1, 2));
  EXPECT_EQ(1u, factory_.contexts.size());
  EXPECT_EQ(0, impl.DeleteIncomingRenderStream(4));
  // The first delete released the host renderer, so the second finds no stream and must not
  // release it again.
  EXPECT_EQ(-1, impl.DeleteIncomingRenderStream(4));
  EXPECT_EQ(1, factory_.released);
}

TEST_F(ExternalPathTest, AfterViewDestroyedNewStreamsFail) {
  VideoRenderExternalImpl impl(1, kRenderExternal, &g_view, false);
  auto* adapter = static_cast<ExternalVideoRenderHelper*>(
      impl.AddIncomingRenderStream(4, 0, 0, 0, 1, 1, 2));
  ASSERT_NE(nullptr, adapter);
  // The host reports the loss through the callback it received when its renderer was created.
  factory_.contexts[0].renderCallback->onViewDestroyed();
  // Uses a new id, since id 4 could be answered with its existing adapter without looking at the
  // window.
  EXPECT_EQ(nullptr, impl.AddIncomingRenderStream(5, 0, 0, 0, 1, 1, 2));
  EXPECT_TRUE(traces_.Saw("window of External video renderer is not specified"));
}

TEST_F(ExternalPathTest, FailuresOfTheHost) {
  VideoRenderExternalImpl impl(1, kRenderExternal, &g_view, false);
  factory_.refuse = true;
  EXPECT_EQ(nullptr, impl.AddIncomingRenderStream(4, 0, 0, 0, 1, 1, 2));
  EXPECT_TRUE(traces_.Saw("Render channel creation failed for stream id: 4"));
  factory_.refuse = false;
  // Now the host renderer is created but its initialization fails. It must be handed back at once,
  // as no adapter remains to do it later.
  factory_.init_result = -5;
  EXPECT_EQ(nullptr, impl.AddIncomingRenderStream(4, 0, 0, 0, 1, 1, 2));
  EXPECT_TRUE(traces_.Saw("Render channel initialization failed for stream id: 4"));
  // One and not two: the refused creation above gave no renderer to release.
  EXPECT_EQ(1, factory_.released);  // released at once
  EXPECT_EQ(-1, impl.SetRotateInfo(0, 90));  // no adapter
}

TEST_F(ExternalPathTest, ViewSizeChangesReportedOnce) {
  VideoRenderExternalImpl impl(1, kRenderExternal, &g_view, false);
  VideoRenderCallback* cb = impl.AddIncomingRenderStream(4, 0, 0, 0, 1, 1, 2);
  int w = 0, h = 0;
  // The first check reports the initial size as a change, which is why the first frame of a stream
  // is not drawn in the tests above. Asking uses the report up, so the next check is false.
  EXPECT_TRUE(cb->CheckViewSizeChanged(w, h));
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_FALSE(cb->CheckViewSizeChanged(w, h));
  // The host repeating a size it already has does not count as a change; only a different one
  // does.
  factory_.contexts[0].renderCallback->onViewSizeChanged(640, 480);
  EXPECT_FALSE(cb->CheckViewSizeChanged(w, h));
  factory_.contexts[0].renderCallback->onViewSizeChanged(800, 600);
  EXPECT_TRUE(cb->CheckViewSizeChanged(w, h));
  EXPECT_EQ(800, w);
}

// Leaves out the fixture on purpose: its RecordingFactory would supply the factory that has to be
// absent here.
TEST(ExternalFactoryTest, WithoutAFactory) {
  test::TraceLines traces;
  VideoRenderExternalImpl impl(1, kRenderExternal, &g_view, false);
  EXPECT_EQ(-1, impl.Init());
  EXPECT_TRUE(traces.Saw("External video renderer creator is not specified"));
  // Adding a stream after the failed Init must still end in null and a trace.
  EXPECT_EQ(nullptr, impl.AddIncomingRenderStream(4, 0, 0, 0, 1, 1, 2));
  EXPECT_TRUE(traces.Saw("External video renderer factory is not specified"));
}

TEST(VideoFrameHelperTest, CopyIntoNullMakesAnOwningFrame) {
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 32, 3);
  frame.set_timestamp(1234);
  // The false leaves ownership with the caller: frame lives on the stack and the wrapper must not
  // free it. The copy made below owns its pixels and is freed by release().
  VideoFrameHelper wrapper(&frame, false);
  EXPECT_EQ(-1, wrapper.copyFrame(nullptr));
  IVideoFrame* copy = nullptr;
  ASSERT_EQ(0, wrapper.copyFrame(&copy));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(1234u, copy->timestamp());
  EXPECT_EQ(64, copy->width());
  EXPECT_TRUE(test::SamePixels(frame, *static_cast<VideoFrameHelper*>(copy)->frame()));
  // Into an existing frame: copied again, no new one made.
  IVideoFrame* same = copy;
  ASSERT_EQ(0, wrapper.copyFrame(&same));
  EXPECT_EQ(copy, same);
  copy->release();  // frees the frame and its pixels (checked under ASan)
  // The wrapper still refers to the original frame after the copy is gone, and hands out its
  // planes without copying them.
  EXPECT_EQ(frame.stride(kYPlane), wrapper.stride(IVideoFrame::Y_PLANE));
  EXPECT_EQ(frame.buffer(kUPlane), wrapper.buffer(IVideoFrame::U_PLANE));
}

TEST(ViEExternalRendererTest, ConvertsIntoItsBuffer) {
  struct Cases {
    RawVideoType type;
    int64_t bytes;  // for 64 x 32
  } cases[] = {{kVideoI420, 64 * 32 * 3 / 2}, {kVideoARGB, 64 * 32 * 4},
               {kVideoRGB24, 64 * 32 * 3}, {kVideoYUY2, 64 * 32 * 2}};
  for (const auto& c : cases) {
    // A new renderer for each type, so the buffer length cannot be left over from a larger format
    // before it.
    ViEExternalRendererImpl impl;
    // Conversion does not depend on a receiver: with none set, the frame is still converted and
    // RenderFrame returns 0.
    impl.SetViEExternalRenderer(nullptr, c.type);
    I420VideoFrame frame;
    test::MakeNoiseFrame(&frame, 64, 32, 1);
    EXPECT_EQ(0, impl.RenderFrame(1, frame)) << c.type;
    // For 64 x 32 that is 3072 bytes of I420, 8192 of ARGB, 6144 of RGB24 and 4096 of YUY2.
    EXPECT_EQ(static_cast<size_t>(c.bytes), impl.buffer_length()) << c.type;
    EXPECT_EQ(64, impl.last_width());
  }
  // No type is set on this one, so it keeps its initial type and the conversion has no buffer size
  // to work with.
  ViEExternalRendererImpl unknown;
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 64, 32, 1);
  EXPECT_EQ(-1, unknown.RenderFrame(1, frame));  // type 99 has no size
}

TEST(RenderModuleTest, ModuleWithoutRendererAnswers) {
  test::TraceLines traces;
  // The cast makes a type no renderer exists for. Construction still succeeds, and each call has
  // to cope with the absent renderer.
  ModuleVideoRenderImpl module(1, static_cast<VideoRenderType>(7), &g_view, false);
  EXPECT_EQ(nullptr, module.AddIncomingRenderStream(1, 0, 0, 0, 1, 1, 2));
  EXPECT_TRUE(traces.Saw("AddIncomingRenderStream: No renderer"));
  // The codes tell the cases apart: -2 for a module without a renderer, -3 in
  // ModuleOperationsOnStreams for an unknown stream. Setting the expected delay, by contrast,
  // returns 0 even here.
  EXPECT_EQ(-2, module.SetRenderOverflowMode(1, 2));
  EXPECT_EQ(0, module.SetExpectedRenderDelay(1, 100));
  EXPECT_EQ(-1, module.StartRender(1));
  EXPECT_EQ(50, module.TimeUntilNextProcess());
}

TEST_F(RenderManagerTest, ModuleOperationsOnStreams) {
  // The manager is not involved; the fixture is used for its host factory and its traces.
  VideoRender* module = VideoRender::CreateVideoRender(1, &g_view, false);
  ASSERT_NE(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0, 1, 1, 2));
  EXPECT_EQ(nullptr, module->AddIncomingRenderStream(5, 0, 0, 0, 1, 1, 2));
  EXPECT_TRUE(traces_.Saw("stream already exists"));
  EXPECT_EQ(-3, module->SetRenderOverflowMode(6, 2));
  EXPECT_EQ(0, module->SetExpectedRenderDelay(5, 200));
  EXPECT_EQ(200, module->GetExpectedRenderDelay(5));
  EXPECT_EQ(-1, module->GetExpectedRenderDelay(6));
  EXPECT_EQ(-1, module->StopRender(6));
  EXPECT_TRUE(module->HasIncomingRenderStream(5));
  EXPECT_EQ(-1, module->DeleteIncomingRenderStream(6));
  // An external module keeps its renderer when the window changes.
  PlatformVideoRender* before = static_cast<ModuleVideoRenderImpl*>(module)->platform_renderer();
  // Only its address is used. It has to outlive the module, which is destroyed below while still
  // pointing at it.
  int other_view;
  EXPECT_EQ(0, module->ChangeWindow(&other_view));
  EXPECT_EQ(before, static_cast<ModuleVideoRenderImpl*>(module)->platform_renderer());
  EXPECT_EQ(&other_view, module->Window());
  VideoRender::DestroyVideoRender(module);
}

}  // namespace
}  // namespace TavixRTC
