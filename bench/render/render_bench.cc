// The GL view's cost per frame against the least any GLES2 renderer does with
// the same frame: libyuv's conversion, one glTexSubImage2D and one draw, shown
// the same way. "ratio" is channel / bare (goal: at most 1.3).
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <libyuv.h>

#include <memory>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "system_wrappers/interface/clock.h"
#include "video_engine/render/incoming_video_stream.h"
#include "video_engine/render/video_render_mac_cocoa_impl.h"

namespace {

using namespace TavixRTC;

// Draws one I420 picture by two routes in a single GL context and compares their cost. The channel
// route queues the frame in a stream, takes it out on the calling thread and has the view's
// renderer draw it; the bare route converts, uploads and draws it directly with that renderer's
// program. All three benchmarks share one Setup, so window, context and textures are built once.
// Since both routes use the same context, the bare one sets the texture, program and attributes it
// needs on every call.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Bytes step by 7 and wrap at 256: with n = 0, byte 36 is 252 and byte 37 is 3.
void Pattern(I420VideoFrame* f, int n) {
  f->CreateEmptyFrame(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
  for (int p = 0; p < 3; ++p) {
    PlaneType t = static_cast<PlaneType>(p);
    uint8_t* b = f->buffer(t);
    for (int i = 0; i < f->allocated_size(t); ++i) b[i] = static_cast<uint8_t>(i * 7 + n);
  }
}

struct Setup {
  Setup() {
    container = platform::NSView::initWithFrame(platform::CGRectMake(0, 0, kWidth, kHeight));
    impl = std::make_unique<VideoRenderMacCocoaImpl>(1, kRenderCocoa, container.get(), false);
    impl->Init();
    impl->StopRender();  // the benchmark draws on its own thread
    channel = impl->AddIncomingRenderStream(1, 0, 0, 0, 1, 1, 2);
    stream = std::make_unique<IncomingVideoStream>(1, 1, &clock);
    stream->SetRenderCallback(channel);
    // No thread takes frames from the queue, so ChannelFrame has to call
    // IncomingVideoStreamProcess itself, which keeps that work inside the timed call.
    stream->StartWithoutThread();
    Pattern(&frame, 0);
  }
  // One frame into the queue, out on its turn, drawn and shown.
  void ChannelFrame() {
    // Sets the size again on every pass without refilling the pixels, so the pattern's cost stays
    // out of the timing.
    frame.CreateEmptyFrame(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
    frame.set_timestamp(ts += 3000);
    // Simulated time moves first and the render time is then read from it, so each frame is
    // stamped 34 ms after the last without any real waiting.
    clock.AdvanceTimeMilliseconds(34);
    frame.set_render_time_ms(clock.TimeInMilliseconds());
    stream->RenderFrame(1, frame);
    stream->IncomingVideoStreamProcess();
    impl->gl_renderer()->DrawNow();
  }
  // The least: convert, upload, draw one quad, show, in the same context.
  void BareFrame() {
    static const GLfloat quad[8] = {-1, 1, 1, 1, 1, -1, -1, -1};
    static const GLfloat tex[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    VideoRenderNSOpenGL* gl = impl->gl_renderer();
    // Held until the buffer is flushed and the context released, so the conversion is under the
    // lock too.
    gl->LockAGLCntx();
    // libyuv's ABGR lies in memory as R, G, B, A bytes, which is the order GL_RGBA with unsigned
    // bytes reads. A row is 640 * 4 = 2560 bytes.
    libyuv::I420ToABGR(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                       frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                       rgba.data(), kWidth * 4, kWidth, kHeight);
    gl->MakeCurrent();
    // Only the first call allocates the texture; later calls just replace its pixels.
    if (bare_texture == 0) {
      glGenTextures(1, &bare_texture);
      glBindTexture(GL_TEXTURE_2D, bare_texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, bare_texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.data());
    glUseProgram(gl->program());
    glVertexAttribPointer(gl->position_location(), 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(gl->position_location());
    glVertexAttribPointer(gl->texcoord_location(), 2, GL_FLOAT, GL_FALSE, 0, tex);
    glEnableVertexAttribArray(gl->texcoord_location());
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // Waits for the drawing to end, so that its cost falls within this frame and not the next one
    // timed.
    glFinish();
    impl->child_view()->openGLContext()->flushBuffer();
    gl->ReleaseCurrent();
    gl->UnlockAGLCntx();
  }

  // Declared ahead of the stream, which is given its address, so it outlives the stream.
  SimulatedClock clock{1000000000};
  std::shared_ptr<platform::NSView> container;
  std::unique_ptr<VideoRenderMacCocoaImpl> impl;
  VideoRenderCallback* channel = nullptr;
  std::unique_ptr<IncomingVideoStream> stream;
  I420VideoFrame frame;
  std::vector<uint8_t> rgba = std::vector<uint8_t>(kWidth * kHeight * 4);
  GLuint bare_texture = 0;
  uint32_t ts = 0;
};

// Built at first use and never destroyed. The benchmarks call it before their loops, which keeps
// the set-up out of the timings.
Setup& Shared() {
  static Setup* setup = new Setup();
  return *setup;
}

void BM_GlChannel(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) s.ChannelFrame();
}
BENCHMARK(BM_GlChannel)->Unit(benchmark::kMicrosecond);

void BM_BareLibyuvUploadDraw(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) s.BareFrame();
}
BENCHMARK(BM_BareLibyuvUploadDraw)->Unit(benchmark::kMicrosecond);

// Both in turns, so a loaded machine slows them alike.
void BM_ChannelToBareRatio(benchmark::State& state) {
  Setup& s = Shared();
  double channel_s = 0, bare_s = 0;
  for (auto _ : state) {
    // The process's clock: the software rasteriser draws on threads of its own.
    const double t0 = kolvane::bench::ProcessCpuSeconds();
    s.ChannelFrame();
    // One reading ends the channel's share and begins the bare one's, leaving no gap between them.
    const double t1 = kolvane::bench::ProcessCpuSeconds();
    s.BareFrame();
    const double t2 = kolvane::bench::ProcessCpuSeconds();
    channel_s += t1 - t0;
    bare_s += t2 - t1;
  }
  // A ratio of totals, not a mean of ratios: channel times of 2 and 4 ms against 2 and 2 give 6 /
  // 4 = 1.5. With no bare time measured it reports 0 instead of dividing by zero.
  kolvane::bench::ReportRatio(state, bare_s > 0 ? channel_s / bare_s : 0, 1.3);
}
BENCHMARK(BM_ChannelToBareRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
