/*
 * Draws video streams as textured quads with OpenGL. A frame enters through a channel's
 * RenderFrame, which resizes the texture if needed, converts the frame to RGBA, uploads it and
 * marks the channel as updated. A timer-driven thread looks for such marks, redraws all channels
 * by z-order and flushes the result to the screen. Channels and renderer share one context and one
 * lock, which must be re-entrant because locked methods call each other. Init has to run before
 * frames can be shown, and the thread is stopped before channels are destroyed.
 */
#include "video_engine/render/video_render_nsopengl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/coregraphics/appkit_screen.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/video_frame_utils.h"

namespace TavixRTC {
namespace {

// Positions arrive in clip coordinates already, from -1 to 1, so no matrix is applied.
const char kVertexShader[] =
    "attribute vec2 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "  v_texcoord = a_texcoord;\n"
    "  gl_Position = vec4(a_position, 0.0, 1.0);\n"
    "}\n";

const char kFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D u_frame;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(u_frame, v_texcoord);\n"
    "}\n";

// The shader is returned even when it did not compile; configureEngine then finds out when the
// program fails to link.
GLuint CompileShader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // Zero-filled and one byte larger than the length passed on, so the text is terminated even
    // when the log is cut short.
    char log[256] = {};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    Trace::Add(kTraceError, kTraceVideoRenderer, -1, "shader compilation failed: %s", log);
  }
  return shader;
}

// Texture corners (in units of the frame's width and height) for the quad's
// top-left, top-right, bottom-right and bottom-left by the rotation.
void RotatedCorners(int rotation, float corners[8]) {
  // Each table holds four (s, t) pairs, and t = 0 is the frame's first row. With k90 the quad's
  // top-right corner samples (0, 0), the frame's top-left, so the picture appears turned clockwise
  // by 90 degrees.
  static const float k0[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  static const float k90[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  static const float k180[8] = {1, 1, 0, 1, 0, 0, 1, 0};
  static const float k270[8] = {1, 0, 1, 1, 0, 1, 0, 0};
  const float* src = k0;
  // Brings any angle into 0 to 359, negative ones included: -90 % 360 is -90, plus 360 is 270, so
  // k270 is used. An angle such as 45 matches no case and is drawn unrotated.
  switch (((rotation % 360) + 360) % 360) {
    case 90: src = k90; break;
    case 180: src = k180; break;
    case 270: src = k270; break;
    default: break;
  }
  std::copy(src, src + 8, corners);
}

}  // namespace

// ---- channel

VideoChannelNSOpenGL::VideoChannelNSOpenGL(std::shared_ptr<platform::NSOpenGLContext> context,
                                           int stream_id, VideoRenderNSOpenGL* owner)
    : ns_gl_context_(std::move(context)), id_(stream_id), owner_(owner) {}

// Deleting the texture needs the owner's lock and context, so a channel must not outlive its
// renderer.
VideoChannelNSOpenGL::~VideoChannelNSOpenGL() {
  if (texture_ != 0) {
    owner_->LockAGLCntx();
    if (owner_->MakeCurrent()) glDeleteTextures(1, &texture_);
    owner_->ReleaseCurrent();
    owner_->UnlockAGLCntx();
    texture_ = 0;
  }
}

int VideoChannelNSOpenGL::ChangeContext(std::shared_ptr<platform::NSOpenGLContext> context) {
  owner_->LockAGLCntx();
  ns_gl_context_ = std::move(context);
  // The old texture belongs to the old context.
  texture_ = 0;
  // A size of 0 differs from that of any real frame, which makes the next RenderFrame call
  // FrameSizeChange and build a texture in the new context.
  width_ = height_ = 0;
  owner_->UnlockAGLCntx();
  return 0;
}

int VideoChannelNSOpenGL::GetChannelProperties(float& left, float& top, float& right,
                                               float& bottom) {
  owner_->LockAGLCntx();
  left = start_width_;
  top = start_height_;
  right = stop_width_;
  bottom = stop_height_;
  owner_->UnlockAGLCntx();
  return 0;
}

// The lock is held from the size check to the upload, so the redraw thread cannot see a new
// rotation with an old picture, or a texture half set up.
int32_t VideoChannelNSOpenGL::RenderFrame(uint32_t, I420VideoFrame& frame) {
  owner_->LockAGLCntx();
  if (frame.width() != width_ || frame.height() != height_) {
    if (FrameSizeChange(frame.width(), frame.height(), 1) == -1) {
      owner_->UnlockAGLCntx();
      return -1;
    }
  }
  rotation_ = frame.get_rotation();
  // The renderer is told as well, but the channel's own rotation_ is what RenderOffScreenBuffer
  // draws with.
  owner_->SetRotateInfo(frame.get_rotation(), 0);
  int ret = DeliverFrame(frame);
  owner_->UnlockAGLCntx();
  return ret;
}

// The outputs are written just when the size differs from the one seen by the previous call;
// otherwise the caller's values stay untouched.
bool VideoChannelNSOpenGL::CheckViewSizeChanged(int& width, int& height) {
  owner_->LockAGLCntx();
  const int w = owner_->getViewWidth(), h = owner_->getViewHeight();
  const bool changed = w != cached_view_width_ || h != cached_view_height_;
  if (changed) {
    cached_view_width_ = w;
    cached_view_height_ = h;
    width = w;
    height = h;
  }
  owner_->UnlockAGLCntx();
  return changed;
}

int VideoChannelNSOpenGL::UpdateSize(int width, int height) {
  owner_->LockAGLCntx();
  width_ = width;
  height_ = height;
  owner_->UnlockAGLCntx();
  return 0;
}

// Takes the height first, then the width. The redraw code passes the window's size in pixels, from
// which the quad's aspect ratio is worked out.
int VideoChannelNSOpenGL::UpdateStretchSize(int stretch_height, int stretch_width) {
  owner_->LockAGLCntx();
  stretch_height_ = stretch_height;
  stretch_width_ = stretch_width;
  owner_->UnlockAGLCntx();
  return 0;
}

// Rebuilds the buffer and the texture for a new frame size. The same size again just stores the
// stream count, which is why callers that want a rebuild set width_ and height_ to 0 beforehand.
int VideoChannelNSOpenGL::FrameSizeChange(int width, int height, int number_of_streams) {
  owner_->LockAGLCntx();
  if (width == width_ && height == height_) {
    number_of_streams_ = number_of_streams;
    owner_->UnlockAGLCntx();
    return 0;
  }
  width_ = width;
  height_ = height;
  number_of_streams_ = number_of_streams;
  // For 640 x 480 this gives 1228800 bytes for RGBA at 4 bytes a pixel, and 460800 for I420 at
  // 1.5. DeliverFrame compares the second figure with each frame.
  const int64_t rgba_size = CalcBufferSize(kARGB, width_, height_);
  incoming_buffer_size_ = CalcBufferSize(kI420, width_, height_);
  buffer_.assign(rgba_size > 0 ? static_cast<size_t>(rgba_size) : 0, 0);
  int ret = -1;
  if (owner_->MakeCurrent()) {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    texture_ = 0;
    // The limit is read from the driver by configureEngine. A frame beyond it, or one with an
    // empty side, gets no texture and the result is -1.
    const GLint max_size = owner_->max_texture_size();
    if (width_ > 0 && height_ > 0 && width_ <= max_size && height_ <= max_size) {
      glGenTextures(1, &texture_);
      glBindTexture(GL_TEXTURE_2D, texture_);
      // Frames of any size: non-power-of-two textures need clamping and no mipmaps.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      // Allocates the storage once, filled from the zeroed buffer; later frames overwrite it in
      // place with glTexSubImage2D.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   buffer_.data());
      GLenum error = glGetError();
      glBindTexture(GL_TEXTURE_2D, 0);
      if (error == GL_NO_ERROR) {
        ret = 0;
      } else {
        // A texture without storage is dropped at once, so that texture_ == 0 reliably means there
        // is nothing to draw.
        glDeleteTextures(1, &texture_);
        texture_ = 0;
      }
    }
  }
  owner_->ReleaseCurrent();
  owner_->UnlockAGLCntx();
  return ret;
}

int VideoChannelNSOpenGL::DeliverFrame(const I420VideoFrame& frame) {
  owner_->LockAGLCntx();
  // Without a texture there is nothing to fill: the frame is dropped and 0 returned.
  if (texture_ == 0) {
    owner_->UnlockAGLCntx();
    return 0;
  }
  int ret = -1;
  // The size test comes first because buffer_ was sized for the current frame format, and the
  // conversion writes into it without being given a length.
  if (CalcBufferSize(kI420, frame.width(), frame.height()) == incoming_buffer_size_ &&
      ConvertFromI420(frame, kABGR, 0, buffer_.data()) >= 0 && owner_->MakeCurrent()) {
    glBindTexture(GL_TEXTURE_2D, texture_);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      Trace::Add(kTraceError, kTraceVideoRenderer, id_, "ERROR %d while calling glBindTexture",
                 static_cast<int>(error));
    } else {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      // The bytes R, G, B, A of the converted frame are GL_RGBA as they are.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE,
                      buffer_.data());
      error = glGetError();
      if (error != GL_NO_ERROR) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_,
                   "ERROR %d while calling glTexSubImage2d", static_cast<int>(error));
      } else {
        // Set just after a successful upload. The redraw thread polls it through IsUpdated, and
        // drawing the channel clears it.
        buffer_is_updated_ = true;
        ret = 0;
      }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  owner_->ReleaseCurrent();
  owner_->UnlockAGLCntx();
  return ret;
}

// The edges are fractions of the view with the origin at the top left: 0.5, 0, 1, 0.5 is the top
// right quarter. The first argument is not used.
int VideoChannelNSOpenGL::SetStreamSettings(int, float start_width, float start_height,
                                            float stop_width, float stop_height) {
  owner_->LockAGLCntx();
  start_width_ = start_width;
  start_height_ = start_height;
  stop_width_ = stop_width;
  stop_height_ = stop_height;
  const int old_width = width_, old_height = height_, old_streams = number_of_streams_;
  // With the old size left in place FrameSizeChange would return early. For a new channel the old
  // size is 0 x 0, so it returns early all the same and makes no texture.
  width_ = height_ = 0;  // the texture is made again
  int ret = FrameSizeChange(old_width, old_height, old_streams);
  owner_->UnlockAGLCntx();
  return ret;
}

int VideoChannelNSOpenGL::IsUpdated(bool& is_updated) {
  owner_->LockAGLCntx();
  is_updated = buffer_is_updated_;
  owner_->UnlockAGLCntx();
  return 0;
}

// Draws the channel's quad into the back buffer; DisplayBuffers shows it later. The caller has to
// set the stretch size first, since the fit and crop below depend on it.
int VideoChannelNSOpenGL::RenderOffScreenBuffer() {
  owner_->LockAGLCntx();
  if (texture_ == 0) {
    owner_->UnlockAGLCntx();
    return -1;
  }
  float tex[8];
  RotatedCorners(rotation_, tex);
  // Maps 0..1 to clip coordinates and turns y upwards. An area from 0.5 to 1 across and 0 to 0.5
  // down gives x from 0 to 1 and y from 1 at the top to 0 at the bottom.
  const float x_left = 2.0f * start_width_ - 1, x_right = 2.0f * stop_width_ - 1;
  float y_top = 1 - 2.0f * start_height_, y_bottom = 1 - 2.0f * stop_height_;
  float x_l = x_left, x_r = x_right;
  // Clip space is 2 units wide, hence the division: an x range of 0 to 1 in a window 1280 pixels
  // wide is 1 * 1280 / 2 = 640 pixels.
  const int quad_width = static_cast<int>((x_right - x_left) * stretch_width_ / 2);
  const int quad_height = static_cast<int>((y_top - y_bottom) * stretch_height_ / 2);
  const bool sideways = ((rotation_ % 360) + 360) % 360 == 90 || ((rotation_ % 360) + 360) % 360 == 270;
  // On a quarter turn the frame's height lies across the screen, so the sides swap before the
  // aspect ratios are compared.
  const int frame_w = sideways ? height_ : width_;
  const int frame_h = sideways ? width_ : height_;
  // Any zero here would end up in a division below, so the quad then keeps its full area and the
  // whole texture.
  if (quad_width != 0 && quad_height != 0 && frame_w != 0 && frame_h != 0) {
    const float frame_aspect = static_cast<float>(frame_w) / frame_h;
    const float quad_aspect =
        static_cast<float>(std::abs(quad_width)) / static_cast<float>(std::abs(quad_height));
    int mode = overflow_mode_;
    // Mode 3 chooses by how close the shapes are. A 1280 x 768 frame in a 16:9 quad has a ratio of
    // about 0.94 and is fitted; a 4:3 frame there has 0.75 and is cropped.
    if (mode == 3) {
      const float ratio = frame_aspect / quad_aspect;
      mode = ratio > 0.9f && ratio < 1.1f ? 2 : 1;
    }
    const bool wider = frame_aspect > quad_aspect;
    if (mode == 2) {
      // Fit: bars on the short side, the quad kept about its centre.
      if (wider) {
        // For a 16:9 frame in a square quad f is 0.5625, so a y range of 1 to -1 shrinks to 0.5625
        // to -0.5625, with bars above and below.
        const float f = quad_aspect / frame_aspect;
        const float c = (y_top + y_bottom) / 2, half = (y_top - y_bottom) / 2 * f;
        y_top = c + half;
        y_bottom = c - half;
      } else {
        // For a 4:3 frame in a 16:9 quad f is 0.75, so an x range of -1 to 1 becomes -0.75 to
        // 0.75, with bars left and right.
        const float f = frame_aspect / quad_aspect;
        const float c = (x_l + x_r) / 2, half = (x_r - x_l) / 2 * f;
        x_l = c - half;
        x_r = c + half;
      }
    } else {
      // Crop: the frame's centre fills the quad; the axis that is too long is
      // scaled about the middle. Sideways, the screen's x runs along the
      // texture's t axis.
      const float f = wider ? quad_aspect / frame_aspect : frame_aspect / quad_aspect;
      const int axis = (wider != sideways) ? 0 : 1;  // 0: texture s, 1: texture t
      // Keeps the middle part f of the axis: with f = 0.75 the coordinate 0 becomes 0.125 and 1
      // becomes 0.875. For an upright 4:3 frame in a 16:9 quad the axis is t, so an eighth is cut
      // off at the top and at the bottom.
      for (int i = axis; i < 8; i += 2) tex[i] = tex[i] * f + (1 - f) / 2;
    }
  }
  // Top-left, top-right, bottom-right, bottom-left as a fan.
  const GLfloat positions[8] = {x_l, y_top, x_r, y_top, x_r, y_bottom, x_l, y_bottom};
  // The view's lock is taken inside the context lock, in the same order as in DisplayBuffers.
  // Taking them the other way round elsewhere could deadlock.
  owner_->LockUI();
  if (owner_->MakeCurrent()) {
    glUseProgram(owner_->program());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // The pointers refer to local arrays that OpenGL reads at glDrawArrays, so both arrays have to
    // live until that call.
    glVertexAttribPointer(owner_->position_location(), 2, GL_FLOAT, GL_FALSE, 0, positions);
    glEnableVertexAttribArray(owner_->position_location());
    glVertexAttribPointer(owner_->texcoord_location(), 2, GL_FLOAT, GL_FALSE, 0, tex);
    glEnableVertexAttribArray(owner_->texcoord_location());
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  owner_->ReleaseCurrent();
  // The picture is drawn, so the redraw thread leaves this channel alone until another upload sets
  // the mark.
  buffer_is_updated_ = false;
  owner_->UnlockUI();
  owner_->UnlockAGLCntx();
  return 0;
}

// ---- renderer

VideoRenderNSOpenGL::VideoRenderNSOpenGL(std::shared_ptr<CocoaRenderView> window_ref,
                                         bool full_screen, int id)
    : window_ref_(std::move(window_ref)),
      full_screen_(full_screen),
      id_(id),
      nsgl_context_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      screen_update_thread_(ThreadWrapper::CreateThread(ScreenUpdateThreadProc, this,
                                                        kRealtimePriority, "ScreenUpdateThread")),
      screen_update_event_(EventWrapper::Create()) {}

VideoRenderNSOpenGL::~VideoRenderNSOpenGL() {
  if (full_screen_window_) {
    Trace::Add(kTraceDebug, kTraceVideoRenderer, id_, "%s:%d Attempting to release fullscreen window",
               "~VideoRenderNSOpenGL", 862);
  }
  // The thread goes first, so no redraw can reach channels or a program being deleted. The
  // channels follow while the context still exists, and the program comes last.
  StopThread();
  LockAGLCntx();
  LeaveFullScreen();
  UnlockAGLCntx();
  DeleteAllNSGLChannels();
  LockAGLCntx();
  if (program_ != 0 && MakeCurrent()) glDeleteProgram(program_);
  ReleaseCurrent();
  program_ = 0;
  UnlockAGLCntx();
}

// Calls nest: current_depth_ counts them and just the outermost one switches the context. The
// count also rises when that switch fails, so ReleaseCurrent is due after a false result too;
// without a context neither call counts.
bool VideoRenderNSOpenGL::MakeCurrent() {
  if (!nsgl_context_) return false;
  if (current_depth_++ > 0) return true;
  return nsgl_context_->makeCurrentContext();
}

void VideoRenderNSOpenGL::ReleaseCurrent() {
  if (!nsgl_context_ || current_depth_ == 0) return;
  // The context is cleared at the outermost release, so that another thread can make it current
  // next.
  if (--current_depth_ == 0) platform::NSOpenGLContext::clearCurrentContext();
}

// Call with the context lock held: ChangeWindow replaces window_ref_ under that lock, and UnlockUI
// has to unlock the same view.
void VideoRenderNSOpenGL::LockUI() {
  if (window_ref_) window_ref_->glRenderLock().lock();
}

void VideoRenderNSOpenGL::UnlockUI() {
  if (window_ref_) window_ref_->glRenderLock().unlock();
}

int VideoRenderNSOpenGL::Init() {
  LockAGLCntx();
  if (screen_update_thread_ == nullptr) {
    UnlockAGLCntx();
    return -1;
  }
  // The lock is not kept during the pause of 200 ms, so other callers are not held up.
  UnlockAGLCntx();
  SleepMs(200);
  LockAGLCntx();
  unsigned int thread_id = 0;
  // The thread starts before there is a context, but its first pass waits for the lock held here
  // until CreateMixingContext is done.
  screen_update_thread_->Start(thread_id);
  // A repeating timer of 16 ms, about 60 ticks a second.
  screen_update_event_->StartTimer(true, 16);
  render_stopped_ = false;
  int ret = CreateMixingContext() == -1 ? -1 : 0;
  UnlockAGLCntx();
  return ret;
}

// The order matters: setting the target supplies nsgl_context_, configureEngine needs it for the
// program and the viewport, and DisplayBuffers then shows the cleared picture.
int VideoRenderNSOpenGL::CreateMixingContext() {
  LockAGLCntx();
  if ((full_screen_ ? setRenderTargetFullScreen() : setRenderTargetWindow()) == -1) {
    UnlockAGLCntx();
    return -1;
  }
  configureEngine();
  DisplayBuffers();
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::setRenderTargetWindow() {
  LockAGLCntx();
  nsgl_context_ = window_ref_ ? window_ref_->nsOpenGLContext() : nullptr;
  int ret = -1;
  if (MakeCurrent()) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ret = 0;
  }
  ReleaseCurrent();
  UnlockAGLCntx();
  return ret;
}

int VideoRenderNSOpenGL::setRenderTargetFullScreen() {
  LockAGLCntx();
  const auto screens = platform::NSScreen::screens();
  if (!window_ref_ || screens.empty()) {
    UnlockAGLCntx();
    return -1;
  }
  // A second set-up (a new window) leaves the screen first.
  LeaveFullScreen();
  std::unique_ptr<CocoaFullScreenWindow> window = CocoaFullScreenWindow::init();
  // On failure the view has not been touched yet and the local window object is simply destroyed.
  if (!window->grabFullScreen()) {
    UnlockAGLCntx();
    return -1;
  }
  platform::NSView* superview = window_ref_->superview();
  // Held weakly, so that full screen does not keep the application's view alive; LeaveFullScreen
  // copes with its being gone.
  windowed_superview_ =
      superview ? std::weak_ptr<platform::NSView>(superview->shared_from_this())
                : std::weak_ptr<platform::NSView>();
  windowed_frame_ = window_ref_->frame();
  const platform::NSRect screen = screens[0]->frame();
  full_screen_frame_ = screen;
  window_ref_->setFrame(platform::CGRectMake(0, 0, screen.size.width, screen.size.height));
  window->window()->contentView()->addSubview(window_ref_);
  // Stored once the view has moved: a non-null full_screen_window_ tells LeaveFullScreen that
  // there is something to undo.
  full_screen_window_ = std::move(window);
  // From here on as in a window: the view's context, cleared to black.
  const int ret = setRenderTargetWindow();
  UnlockAGLCntx();
  return ret;
}

// Puts the view back where setRenderTargetFullScreen found it. If the former superview no longer
// exists, the view stays detached. Does nothing when not in full screen, so callers need not
// check.
void VideoRenderNSOpenGL::LeaveFullScreen() {
  if (!full_screen_window_) return;
  if (window_ref_) {
    window_ref_->removeFromSuperview();
    window_ref_->setFrame(windowed_frame_);
    if (std::shared_ptr<platform::NSView> superview = windowed_superview_.lock())
      superview->addSubview(window_ref_);
  }
  full_screen_window_->releaseFullScreen();
  full_screen_window_.reset();
  windowed_superview_.reset();
}

void VideoRenderNSOpenGL::configureEngine() {
  LockAGLCntx();
  if (MakeCurrent()) {
    // What GLES2 keeps of the legacy set-up; alpha test, fog, pixel zoom,
    // texture hints and the texture environment are gone with the fixed pipeline.
    glDisable(GL_DITHER);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);
    // Built once per context: ChangeWindow resets program_ to 0 so that the next call builds it
    // anew.
    if (program_ == 0) {
      GLuint program = glCreateProgram();
      GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader);
      GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
      glAttachShader(program, vs);
      glAttachShader(program, fs);
      glLinkProgram(program);
      // The shaders are attached to the program, so OpenGL just marks them here and frees them
      // along with it.
      glDeleteShader(vs);
      glDeleteShader(fs);
      GLint linked = GL_FALSE;
      glGetProgramiv(program, GL_LINK_STATUS, &linked);
      if (!linked) {
        Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: program did not link",
                   "configureEngine");
        glDeleteProgram(program);
      } else {
        program_ = program;
        position_location_ = glGetAttribLocation(program_, "a_position");
        texcoord_location_ = glGetAttribLocation(program_, "a_texcoord");
        glUseProgram(program_);
        // Sampler 0 matches the GL_TEXTURE0 unit that RenderOffScreenBuffer binds its texture to.
        glUniform1i(glGetUniformLocation(program_, "u_frame"), 0);
      }
    }
    int top, left, bottom, right;
    if (GetWindowRect(top, left, bottom, right) == 0) {
      window_width_ = right - left;
      window_height_ = bottom - top;
      glViewport(0, 0, window_width_, window_height_);
    }
    // Ties each buffer flush to one vertical retrace of the display.
    nsgl_context_->setSwapInterval(1);
  }
  ReleaseCurrent();
  UnlockAGLCntx();
}

// Top and left are set to 0, so right and bottom are the width and the height. On -1 the outputs
// are left unset and must not be read.
int VideoRenderNSOpenGL::GetWindowRect(int& top, int& left, int& bottom, int& right) {
  if (!window_ref_) return -1;
  platform::NSRect frame = window_ref_->frame();
  if (full_screen_) {
    // The main screen's frame as it was taken (not asked of the server on
    // every redraw).
    if (!full_screen_window_) return -1;
    frame = full_screen_frame_;
  }
  top = 0;
  left = 0;
  bottom = static_cast<int>(frame.size.height);
  right = static_cast<int>(frame.size.width);
  return 0;
}

int VideoRenderNSOpenGL::getViewWidth() {
  if (!window_ref_) return -1;
  return static_cast<int>(window_ref_->frame().size.width);
}

int VideoRenderNSOpenGL::getViewHeight() {
  if (!window_ref_) return -1;
  return static_cast<int>(window_ref_->frame().size.height);
}

int VideoRenderNSOpenGL::ChangeWindow(std::shared_ptr<CocoaRenderView> new_window_ref) {
  LockAGLCntx();
  LeaveFullScreen();
  window_ref_ = std::move(new_window_ref);
  // The program belongs to the old context, so it is deleted while nsgl_context_ still refers to
  // that one.
  if (program_ != 0 && MakeCurrent()) glDeleteProgram(program_);
  ReleaseCurrent();
  program_ = 0;
  CreateMixingContext();
  // Comes after CreateMixingContext, which is what replaces nsgl_context_. The channels then drop
  // their textures and rebuild them with the next frame.
  for (auto& entry : nsgl_channels_) entry.second->ChangeContext(nsgl_context_);
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::ChangeUniqueID(int id) {
  LockAGLCntx();
  id_ = id;
  UnlockAGLCntx();
  return 0;
}

VideoChannelNSOpenGL* VideoRenderNSOpenGL::CreateNSGLChannel(int channel, int z_order,
                                                             float start_width,
                                                             float start_height, float stop_width,
                                                             float stop_height) {
  LockAGLCntx();
  // A duplicate id is refused, since overwriting the map entry would lose the existing channel.
  if (HasChannel(channel)) {
    UnlockAGLCntx();
    return nullptr;
  }
  auto* new_channel = new VideoChannelNSOpenGL(nsgl_context_, channel, this);
  // No texture yet (the size is 0): the first frame makes it.
  new_channel->SetStreamSettings(0, start_width, start_height, stop_width, stop_height);
  // The map owns the channel. The z-order list holds just its id, and the two are kept in step by
  // the delete methods.
  nsgl_channels_[channel] = new_channel;
  z_order_to_channel_.insert({z_order, channel});
  UnlockAGLCntx();
  return new_channel;
}

int VideoRenderNSOpenGL::DeleteAllNSGLChannels() {
  LockAGLCntx();
  for (auto& entry : nsgl_channels_) delete entry.second;
  nsgl_channels_.clear();
  z_order_to_channel_.clear();
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::DeleteNSGLChannel(int channel) {
  LockAGLCntx();
  auto it = nsgl_channels_.find(channel);
  if (it == nsgl_channels_.end()) {
    UnlockAGLCntx();
    return -1;
  }
  delete it->second;
  nsgl_channels_.erase(it);
  // The list is keyed by z-order, so the entry has to be searched for by its value.
  for (auto z = z_order_to_channel_.begin(); z != z_order_to_channel_.end(); ++z) {
    if (z->second == channel) {
      z_order_to_channel_.erase(z);
      break;
    }
  }
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::GetChannelProperties(uint16_t stream_id, uint32_t& z_order,
                                              float& left, float& top, float& right,
                                              float& bottom) {
  LockAGLCntx();
  for (const auto& z : z_order_to_channel_) {
    if (z.second == stream_id) {
      z_order = static_cast<uint32_t>(z.first);
      nsgl_channels_[stream_id]->GetChannelProperties(left, top, right, bottom);
      UnlockAGLCntx();
      return 0;
    }
  }
  // Not found: the output arguments keep the caller's values.
  UnlockAGLCntx();
  return -1;
}

int VideoRenderNSOpenGL::SetRenderOverflowMode(uint32_t stream_id, int mode) {
  LockAGLCntx();
  auto it = nsgl_channels_.find(static_cast<int>(stream_id));
  if (it == nsgl_channels_.end()) {
    UnlockAGLCntx();
    return -1;
  }
  it->second->SetOverflowMode(mode);
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::GetRenderOverflowMode(uint32_t stream_id) {
  LockAGLCntx();
  auto it = nsgl_channels_.find(static_cast<int>(stream_id));
  // An unknown stream gives 0, which cannot be told apart from a channel whose mode is 0.
  int mode = it == nsgl_channels_.end() ? 0 : it->second->overflow_mode();
  UnlockAGLCntx();
  return mode;
}

bool VideoRenderNSOpenGL::HasChannels() {
  LockAGLCntx();
  bool any = !nsgl_channels_.empty();
  UnlockAGLCntx();
  return any;
}

bool VideoRenderNSOpenGL::HasChannel(int channel) {
  LockAGLCntx();
  bool has = nsgl_channels_.count(channel) != 0;
  UnlockAGLCntx();
  return has;
}

int VideoRenderNSOpenGL::GetChannels(std::list<int>& channel_list) {
  LockAGLCntx();
  // Ids are appended; what the caller's list held before stays in it.
  for (const auto& entry : nsgl_channels_) channel_list.push_back(entry.first);
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::StopThread() {
  LockAGLCntx();
  ThreadWrapper* thread = screen_update_thread_;
  // Cleared under the lock, so a pass that gets the lock afterwards sees null and ends the loop.
  screen_update_thread_ = nullptr;
  if (thread != nullptr) thread->SetNotAlive();
  screen_update_event_->StopTimer();
  // The lock has to be free before Stop, because a pass in progress may need it to finish.
  UnlockAGLCntx();
  if (thread != nullptr) {
    screen_update_event_->Set();
    // Deleted just when Stop reports success; otherwise the thread may still be using the object.
    if (thread->Stop()) delete thread;
  }
  return 0;
}

int VideoRenderNSOpenGL::StartRender() {
  LockAGLCntx();
  // Restarts after StopRender. If the thread is already running, as it is after Init, the call
  // falls through and returns 0.
  if (render_stopped_ && screen_update_thread_ != nullptr) {
    Trace::Add(kTraceDebug, kTraceVideoRenderer, id_, "Restarting screenUpdateThread");
    unsigned int thread_id = 0;
    if (!screen_update_thread_->Start(thread_id) ||
        !screen_update_event_->StartTimer(true, 16)) {
      Trace::Add(kTraceError, kTraceVideoRenderer, id_,
                 "Failed to restart screenUpdateThread or screenUpdateEvent");
      UnlockAGLCntx();
      return -1;
    }
    render_stopped_ = false;
    UnlockAGLCntx();
    return 0;
  }
  if (screen_update_thread_ == nullptr) {
    Trace::Add(kTraceDebug, kTraceVideoRenderer, id_, "failed start screenUpdateThread");
    UnlockAGLCntx();
    return -1;
  }
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::StopRender() {
  LockAGLCntx();
  ThreadWrapper* thread = screen_update_thread_;
  // Released for the same reason as in StopThread: the thread may be waiting for it while Stop
  // waits for the thread.
  UnlockAGLCntx();
  if (thread == nullptr) return 0;
  thread->SetNotAlive();
  screen_update_event_->Set();
  // The timer is stopped just when the thread has stopped. If either step fails render_stopped_ is
  // false, and a later StartRender does not restart anything.
  const bool stopped = thread->Stop() && screen_update_event_->StopTimer();
  LockAGLCntx();
  render_stopped_ = stopped;
  UnlockAGLCntx();
  return stopped ? 0 : -1;
}

// The thread wrapper takes a plain function, so the constructor passes this as obj. True asks for
// another pass, false ends the loop.
bool VideoRenderNSOpenGL::ScreenUpdateThreadProc(void* obj) {
  return static_cast<VideoRenderNSOpenGL*>(obj)->ScreenUpdateProcess();
}

bool VideoRenderNSOpenGL::ScreenUpdateProcess() {
  // Returns on a timer tick or after 10 ms at the latest, and a pass is made in either case.
  screen_update_event_->Wait(10);
  LockAGLCntx();
  if (screen_update_thread_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, id_, "%s no screen update thread",
               "ScreenUpdateProcess");
    UnlockAGLCntx();
    return false;
  }
  if (!MakeCurrent()) {
    ReleaseCurrent();
    UnlockAGLCntx();
    return true;
  }
  int top, left, bottom, right;
  if (GetWindowRect(top, left, bottom, right) == -1) {
    ReleaseCurrent();
    UnlockAGLCntx();
    return true;
  }
  if (window_width_ != right - left || window_height_ != bottom - top) {
    window_width_ = right - left;
    window_height_ = bottom - top;
    // The framebuffer follows the view's size on the next make-current.
    nsgl_context_->update();
    // The count is 1 here, so this pair really clears the context and makes it current again; one
    // level deeper it would just change the count.
    ReleaseCurrent();
    MakeCurrent();
    glViewport(0, 0, window_width_, window_height_);
  }
  bool any_updated = false;
  for (auto& entry : nsgl_channels_) {
    entry.second->UpdateStretchSize(window_height_, window_width_);
    bool updated = false;
    entry.second->IsUpdated(updated);
    if (updated) {
      any_updated = true;
      // One updated channel is enough, since RenderOffScreenBuffers clears the picture and draws
      // all channels again, setting the stretch size for each itself.
      break;
    }
  }
  if (any_updated) RenderOffScreenBuffers();
  ReleaseCurrent();
  UnlockAGLCntx();
  return true;
}

int VideoRenderNSOpenGL::RenderOffScreenBuffers() {
  LockAGLCntx();
  int top, left, bottom, right;
  if (GetWindowRect(top, left, bottom, right) == -1 || !MakeCurrent()) {
    ReleaseCurrent();
    UnlockAGLCntx();
    return -1;
  }
  glViewport(0, 0, window_width_, window_height_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Highest z-order first, so the lowest ends on top.
  for (auto it = z_order_to_channel_.rbegin(); it != z_order_to_channel_.rend(); ++it) {
    auto channel = nsgl_channels_.find(it->second);
    if (channel != nsgl_channels_.end()) {
      channel->second->UpdateStretchSize(window_height_, window_width_);
      channel->second->RenderOffScreenBuffer();
    }
  }
  // Shown once after all channels are drawn, so no partly composed picture reaches the screen.
  DisplayBuffers();
  ReleaseCurrent();
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::DisplayBuffers() {
  LockAGLCntx();
  LockUI();
  if (MakeCurrent()) {
    // Waits until the drawing commands are done before the buffer is flushed.
    glFinish();
    nsgl_context_->flushBuffer();
    // Counts the flushes made, the cleared picture shown at set-up included.
    ++display_count_;
  }
  ReleaseCurrent();
  UnlockUI();
  Trace::Add(kTraceDebug, kTraceVideoRenderer, id_, "%s glFinish and [_nsglContext flushBuffer]",
             "DisplayBuffers");
  UnlockAGLCntx();
  return 0;
}

int VideoRenderNSOpenGL::DisplayCount() {
  LockAGLCntx();
  int n = display_count_;
  UnlockAGLCntx();
  return n;
}

}  // namespace TavixRTC
