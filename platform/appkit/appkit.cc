#include "platform/appkit/appkit.h"

#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_set>

namespace platform {
namespace {

// One EGL display without a window system for every context of the process.
struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
};

// Contexts made and not yet destroyed.
std::atomic<int> g_live_contexts{0};

void TerminateDisplayAtExit();

#if defined(__SANITIZE_THREAD__)
// The software rasteriser's own threads are not instrumented: under the
// thread checker their locking shows as races, so it draws on the caller's
// thread instead (unless the environment says otherwise). Set while the
// process loads, before any thread: setenv beside another thread's getenv
// reads freed memory.
const bool kRasteriserOnCallerSet = [] {
  setenv("LP_NUM_THREADS", "0", 0);
  return true;
}();
#endif

const Display& SurfacelessDisplay() {
#if defined(__SANITIZE_THREAD__)
  (void)kRasteriserOnCallerSet;
#endif
  static const Display display = [] {
    Display d;
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) return d;
    EGLDisplay egl = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return d;
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0,
                             EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(egl, wanted, &d.config, 1, &count) || count == 0) return d;
    d.display = egl;
    // Registered after the display's own library set up its handlers, so it
    // runs before them and before the leak checker's, which stops every
    // thread still alive to scan it.
    std::atexit(TerminateDisplayAtExit);
    return d;
  }();
  return display;
}

// The software rasteriser keeps a pool of threads per display (two per core
// and a cache writer) until the display is terminated; left running at exit
// they are all stopped and scanned by the leak checker, whose tracer has
// crashed on them. With no context left (no thread can still draw) the
// display goes at exit and its threads with it.
void TerminateDisplayAtExit() {
  const Display& d = SurfacelessDisplay();
  if (d.display == EGL_NO_DISPLAY || g_live_contexts.load() != 0) return;
  // The driver keeps a few allocations of its own from its globals for the
  // life of the process; unloaded by the terminate, they would look leaked.
  // It stays mapped: the process is ending anyway.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const size_t n = info->dlpi_name != nullptr ? std::strlen(info->dlpi_name) : 0;
        if (n > 7 && std::strcmp(info->dlpi_name + n - 7, "_dri.so") == 0)
          dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
  eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(d.display);
  eglReleaseThread();
}

class MainQueue {
 public:
  static MainQueue& Get() {
    // Never destroyed: blocks may be posted while the process ends.
    static MainQueue* queue = new MainQueue();
    return *queue;
  }
  void Post(std::function<void()> block) {
    std::lock_guard<std::mutex> l(mutex_);
    blocks_.push_back(std::move(block));
    ++posted_;
    cv_.notify_all();
  }
  void Drain() {
    std::unique_lock<std::mutex> l(mutex_);
    const uint64_t target = posted_;
    cv_.wait(l, [&] { return done_ >= target; });
  }
  uint64_t Posted() {
    std::lock_guard<std::mutex> l(mutex_);
    return posted_;
  }

 private:
  MainQueue() {
    std::thread([this] { Run(); }).detach();
  }
  void Run() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
      cv_.wait(l, [&] { return !blocks_.empty(); });
      std::function<void()> block = std::move(blocks_.front());
      blocks_.pop_front();
      l.unlock();
      block();
      l.lock();
      ++done_;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> blocks_;
  uint64_t posted_ = 0;
  uint64_t done_ = 0;
};

}  // namespace

void dispatch_async_main(std::function<void()> block) { MainQueue::Get().Post(std::move(block)); }
void MainQueueDrain() { MainQueue::Get().Drain(); }
uint64_t MainQueuePostedCount() { return MainQueue::Get().Posted(); }

// ---- views

std::shared_ptr<NSView> NSView::initWithFrame(NSRect frame) {
  return std::shared_ptr<NSView>(new NSView(frame));
}

namespace {

std::mutex& LiveViewsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::unordered_set<const void*>& LiveViews() {
  static auto* views = new std::unordered_set<const void*>;
  return *views;
}

}  // namespace

bool NSView::exists(const void* view) {
  if (view == nullptr) return false;
  std::lock_guard<std::mutex> l(LiveViewsLock());
  return LiveViews().count(view) != 0;
}

NSView::NSView(NSRect frame) : frame_(frame) {
  std::lock_guard<std::mutex> l(LiveViewsLock());
  LiveViews().insert(this);
}

NSView::~NSView() {
  {
    std::lock_guard<std::mutex> l(LiveViewsLock());
    LiveViews().erase(this);
  }
  for (auto& v : subviews_) v->superview_ = nullptr;
}

NSRect NSView::frame() const {
  std::lock_guard<std::recursive_mutex> l(mutex_);
  return frame_;
}

NSRect NSView::bounds() const {
  std::lock_guard<std::recursive_mutex> l(mutex_);
  return CGRectMake(0, 0, frame_.size.width, frame_.size.height);
}

void NSView::setFrame(NSRect frame) {
  std::vector<std::shared_ptr<NSView>> resized;
  NSSize old;
  {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    old = frame_.size;
    frame_ = frame;
    resized = subviews_;
  }
  // Subviews that follow the container's size grow or shrink with it.
  const double dw = frame.size.width - old.width, dh = frame.size.height - old.height;
  for (auto& v : resized) {
    unsigned mask = v->autoresizingMask();
    if ((mask & (NSViewWidthSizable | NSViewHeightSizable)) == 0 || (dw == 0 && dh == 0))
      continue;
    NSRect f = v->frame();
    if (mask & NSViewWidthSizable) f.size.width += dw;
    if (mask & NSViewHeightSizable) f.size.height += dh;
    v->setFrame(f);
  }
  frameChanged();
}

void NSView::setFrameSize(NSSize size) {
  NSRect f = frame();
  f.size = size;
  setFrame(f);
}

void NSView::setAutoresizingMask(unsigned mask) {
  std::lock_guard<std::recursive_mutex> l(mutex_);
  autoresizing_mask_ = mask;
}

unsigned NSView::autoresizingMask() const {
  std::lock_guard<std::recursive_mutex> l(mutex_);
  return autoresizing_mask_;
}

std::vector<std::shared_ptr<NSView>> NSView::subviews() const {
  std::lock_guard<std::recursive_mutex> l(mutex_);
  return subviews_;
}

NSView* NSView::superview() const {
  std::lock_guard<std::recursive_mutex> l(mutex_);
  return superview_;
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
  if (!view || view.get() == this) return;
  std::shared_ptr<NSView> keep = view;
  view->removeFromSuperview();
  std::lock_guard<std::recursive_mutex> l(mutex_);
  subviews_.push_back(keep);
  std::lock_guard<std::recursive_mutex> lv(keep->mutex_);
  keep->superview_ = this;
}

void NSView::removeFromSuperview() {
  NSView* parent = superview();
  if (parent == nullptr) return;
  std::shared_ptr<NSView> keep = shared_from_this();  // alive until we are done here
  std::lock_guard<std::recursive_mutex> l(parent->mutex_);
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  std::lock_guard<std::recursive_mutex> lv(mutex_);
  superview_ = nullptr;
}

// ---- pixel format and context

std::shared_ptr<NSOpenGLPixelFormat> NSOpenGLPixelFormat::initWithAttributes(
    const NSOpenGLPixelFormatAttribute* attributes) {
  std::shared_ptr<NSOpenGLPixelFormat> format(new NSOpenGLPixelFormat());
  for (const NSOpenGLPixelFormatAttribute* a = attributes; a != nullptr && *a != 0; ++a) {
    switch (*a) {
      case NSOpenGLPFAColorSize:
        format->color_size_ = static_cast<int>(*++a);
        break;
      case NSOpenGLPFAAlphaSize:
        format->alpha_size_ = static_cast<int>(*++a);
        break;
      case NSOpenGLPFADepthSize:
        format->depth_size_ = static_cast<int>(*++a);
        break;
      case NSOpenGLPFAAccelerated:
      case NSOpenGLPFADoubleBuffer:
        break;
      default:
        return nullptr;
    }
  }
  // The framebuffer is 8 bits a channel with alpha.
  if (format->color_size_ > 24 || format->alpha_size_ > 8) return nullptr;
  return format;
}

std::shared_ptr<NSOpenGLContext> NSOpenGLContext::initWithFormat(
    const std::shared_ptr<NSOpenGLPixelFormat>& format) {
  const Display& d = SurfacelessDisplay();
  if (!format || d.display == EGL_NO_DISPLAY) return nullptr;
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext egl = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, attributes);
  if (egl == EGL_NO_CONTEXT) return nullptr;
  std::shared_ptr<NSOpenGLContext> context(new NSOpenGLContext());
  context->egl_ = egl;
  ++g_live_contexts;
  return context;
}

NSOpenGLContext::~NSOpenGLContext() {
  const Display& d = SurfacelessDisplay();
  if (egl_ == EGL_NO_CONTEXT) return;
  // The objects live in this context: delete them in it, on this thread.
  if (eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_)) {
    if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
    if (color_texture_ != 0) glDeleteTextures(1, &color_texture_);
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(d.display, egl_);
  --g_live_contexts;
}

bool NSOpenGLContext::makeCurrentContext() {
  const Display& d = SurfacelessDisplay();
  if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_)) return false;
  return EnsureFramebuffer();
}

void NSOpenGLContext::clearCurrentContext() {
  const Display& d = SurfacelessDisplay();
  if (d.display != EGL_NO_DISPLAY)
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool NSOpenGLContext::EnsureFramebuffer() {
  if (size_dirty_.exchange(false) || framebuffer_ == 0) {
    int w = 1, h = 1;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (view_ != nullptr) {
        NSRect f = view_->frame();
        w = std::max(1, static_cast<int>(f.size.width));
        h = std::max(1, static_cast<int>(f.size.height));
      }
    }
    if (framebuffer_ == 0) glGenFramebuffers(1, &framebuffer_);
    if (color_texture_ == 0 || w != fb_width_ || h != fb_height_) {
      if (color_texture_ == 0) glGenTextures(1, &color_texture_);
      glBindTexture(GL_TEXTURE_2D, color_texture_);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_texture_,
                             0);
      fb_width_ = w;
      fb_height_ = h;
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void NSOpenGLContext::update() { size_dirty_ = true; }

void NSOpenGLContext::setView(NSView* view) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    view_ = view;
  }
  size_dirty_ = true;
}

NSView* NSOpenGLContext::view() const {
  std::lock_guard<std::mutex> l(mutex_);
  return view_;
}

void NSOpenGLContext::flushBuffer() {
  const int w = fb_width_, h = fb_height_;
  if (w <= 0 || h <= 0) return;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  Image image;
  image.width = w;
  image.height = h;
  image.rgba.resize(pixels.size());
  // GL's first row is the bottom one.
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::memcpy(&image.rgba[static_cast<size_t>(y) * row],
                &pixels[static_cast<size_t>(h - 1 - y) * row], row);
  // A view inside a window shows what it flushes there too.
  NSRect in_window;
  std::shared_ptr<NSWindow> window = view() ? view()->window(&in_window) : nullptr;
  if (window) window->drawContent(in_window, image.rgba.data(), w, h);
  {
    std::lock_guard<std::mutex> l(mutex_);
    image_ = std::move(image);
  }
  ++flush_count_;
}

NSOpenGLContext::Image NSOpenGLContext::flushedImage() const {
  std::lock_guard<std::mutex> l(mutex_);
  return image_;
}

// ---- OpenGL view

std::shared_ptr<NSOpenGLView> NSOpenGLView::initWithFrame(
    NSRect frame, const std::shared_ptr<NSOpenGLPixelFormat>& format) {
  std::shared_ptr<NSOpenGLView> view(new NSOpenGLView(frame, format));
  if (format) view->CreateContext();
  return view;
}

bool NSOpenGLView::setPixelFormat(const std::shared_ptr<NSOpenGLPixelFormat>& format) {
  if (context_ || !format) return false;
  format_ = format;
  CreateContext();
  return context_ != nullptr;
}

NSOpenGLView::NSOpenGLView(NSRect frame, const std::shared_ptr<NSOpenGLPixelFormat>& format)
    : NSView(frame), format_(format) {}

NSOpenGLView::~NSOpenGLView() {
  if (context_) context_->setView(nullptr);
}

void NSOpenGLView::CreateContext() {
  context_ = NSOpenGLContext::initWithFormat(format_);
  if (context_) context_->setView(this);
}

void NSOpenGLView::update() {
  if (context_) context_->update();
}

void NSOpenGLView::reshape() { update(); }

void NSOpenGLView::frameChanged() {
  update();
  reshape();
}

}  // namespace platform
