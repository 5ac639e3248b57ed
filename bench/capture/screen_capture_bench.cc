// ns per 1280 x 720 capture of the desktop with the cursor drawn in and the
// picture converted to I420, beside a bare XShmGetImage of the root plus
// libyuv's ARGBToI420 into the same planes. Both run alternately on a private
// X server. Goal: ratio at most 1.25.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <libyuv/convert.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "tests/support/x_server.h"
#include "video_engine/screen_capture/desktop_and_cursor_composer.h"
#include "video_engine/screen_capture/mouse_cursor_monitor.h"
#include "video_engine/screen_capture/screen_capturer.h"

namespace {

// Paints a fixed scene on an X server it starts itself, then captures it alternately through the
// composer and through a minimal shared-memory grab. Both paths end in the same I420 conversion,
// so the ratio shows what the capturer and the cursor add. The server has to be running before the
// painter, the capturer or the bare grab is created, since they work on its display.
constexpr int kWidth = 1280, kHeight = 720;

// Holds 921600 luma bytes and 230400 for each chroma plane. They are allocated once, so the
// captures do not pay for allocation.
struct I420 {
  std::vector<uint8_t> y = std::vector<uint8_t>(kWidth * kHeight);
  std::vector<uint8_t> u = std::vector<uint8_t>(kWidth * kHeight / 4);
  std::vector<uint8_t> v = std::vector<uint8_t>(kWidth * kHeight / 4);
  void From(const uint8_t* argb, int stride) {
    libyuv::ARGBToI420(argb, stride, y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2,
                       kWidth, kHeight);
  }
};

class Converter : public TavixRTC::DesktopCapturer::Callback {
 public:
  TavixRTC::SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  // Takes ownership of the frame and deletes it. A null frame leaves the previous picture in out.
  void OnCaptureCompleted(TavixRTC::DesktopFrame* frame) override {
    if (frame) out.From(frame->data(), frame->stride());
    delete frame;
  }
  I420 out;
};

class BareGrab {
 public:
  BareGrab() : display_(XOpenDisplay(nullptr)) {
    const int screen = DefaultScreen(display_);
    // Created without pixel memory, because the row size Xlib picks is needed to size the segment.
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                             ZPixmap, nullptr, &info_, kWidth, kHeight);
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * kHeight,
                         IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Marks the segment for removal once nobody is attached, so it does not outlive the process.
    // Linux still lets the X server attach to it by id afterwards.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.readOnly = False;
    XShmAttach(display_, &info_);
    // Waits until the server has handled the attach, so that cost stays out of the first grab.
    XSync(display_, False);
  }
  ~BareGrab() {
    // The server lets go first, and the sync makes sure of it before the memory is unmapped here.
    XShmDetach(display_, &info_);
    XSync(display_, False);
    shmdt(info_.shmaddr);
    // The memory is already unmapped, so the image must not keep pointing at it.
    image_->data = nullptr;
    XDestroyImage(image_);
    XCloseDisplay(display_);
  }
  void Run() {
    XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
    out.From(reinterpret_cast<const uint8_t*>(image_->data), image_->bytes_per_line);
  }
  I420 out;

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_;
};

void Ratio(benchmark::State& state) {
  kolvane::test::XServer server;
  std::string error;
  if (!server.Start({{kWidth, kHeight}}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  {
    kolvane::test::XPainter painter;
    std::vector<uint32_t> pattern(kWidth * kHeight);
    // The unsigned product wraps at 32 bits and the shift leaves a 24-bit colour: pixel 1 becomes
    // 0x9e3779. Neighbouring pixels differ strongly, so the picture has no flat areas.
    for (int i = 0; i < kWidth * kHeight; ++i) pattern[i] = static_cast<uint32_t>(i * 2654435761u) >> 8;
    painter.PutPixels(painter.root(), 0, 0, kWidth, kHeight, pattern);
    std::vector<uint32_t> cursor(24 * 24, 0xc0402010u);
    painter.SetRootCursor(24, 24, 3, 5, cursor);
    // The centre of the screen, so the whole 24 x 24 cursor lies inside the captured picture.
    painter.WarpPointer(640, 360);
  }
  TavixRTC::DesktopAndCursorComposer composer(
      TavixRTC::ScreenCapturer::Create(),
      TavixRTC::MouseCursorMonitor::CreateForScreen(TavixRTC::DesktopCaptureOptions::CreateDefault()));
  Converter converter;
  // The callback must be set before the first Capture, as it receives the frames.
  composer.Start(&converter);
  BareGrab bare;
  double ours_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    composer.Capture(TavixRTC::DesktopRegion());
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    bare.Run();
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    benchmark::DoNotOptimize(converter.out.y.data());
    benchmark::DoNotOptimize(bare.out.y.data());
    ours_ns += (t1 - t0) * 1e9;
    bare_ns += (t2 - t1) * 1e9;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ours_ns"] = ours_ns / runs;
  state.counters["bare_ns"] = bare_ns / runs;
  kolvane::bench::ReportRatio(state, bare_ns > 0 ? ours_ns / bare_ns : 0, 1.25);
}

// Captures take long enough that a longer minimum time is needed for a steady average.
BENCHMARK(Ratio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
