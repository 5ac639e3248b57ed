/*
 * Takes I420 frames from a stream to the screen in stages that cross from the delivering thread to
 * the main thread. DeliverFrame() puts a copy in pending_ and queues FrameDelivered(), which moves
 * it into slots_, uploads its planes and then either draws or notes that a draw is due. Render()
 * draws both streams and swaps buffers, and PaintFinished() starts the noted draw once the swap is
 * done. pending_ and the render contexts are shared between threads, each under its own lock. The
 * GL context is made by SetPositionSize() when the view first gets a size; until then frames are
 * kept but not drawn.
 */
#include "plugin/video_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ppapi/module.h"
#include "plugin/logger.h"

namespace quenlow {
namespace {

using tavix::media::IVideoFrame;

const char kVertexShader[] =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  v_texCoord = a_texCoord;\n"
    "  gl_Position = a_position;\n"
    "}\n";

// Each plane is a luminance texture, so its sample is in .r. The offsets remove the video-range
// black level and centre the chroma: white, Y = 235, gives (235/255 - 0.0625) * 1.164383, about
// 1.0.
const char kFragmentShaderYUV[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D y_texture;\n"
    "uniform sampler2D u_texture;\n"
    "uniform sampler2D v_texture;\n"
    "uniform mat3 color_matrix;\n"
    "void main() {\n"
    "  vec3 yuv;\n"
    "  yuv.x = texture2D(y_texture, v_texCoord).r;\n"
    "  yuv.y = texture2D(u_texture, v_texCoord).r;\n"
    "  yuv.z = texture2D(v_texture, v_texCoord).r;\n"
    "  vec3 rgb = color_matrix * (yuv - vec3(0.0625, 0.5, 0.5));\n"
    "  gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n";

// Video-range BT.601 YUV to RGB, column-major.
const GLfloat kColorMatrix[9] = {1.164383f, 1.164383f, 1.164383f,  0.0f, -0.391762f,
                                 2.017234f, 1.596027f, -0.812969f, 0.0f};

// Strip order over the corners top-left 0, top-right 1, bottom-left 2, bottom-right 3: triangles
// 1-0-3 and 0-3-2 together fill the quad.
const GLubyte kIndices[4] = {1, 0, 3, 2};

// Name and value pairs, closed by PP_GRAPHICS3DATTRIB_NONE. Two flat quads in separate halves need
// no depth or stencil buffer.
const int32_t kContextAttributes[] = {
    PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 0, PP_GRAPHICS3DATTRIB_BLUE_SIZE,      8,
    PP_GRAPHICS3DATTRIB_GREEN_SIZE, 8, PP_GRAPHICS3DATTRIB_RED_SIZE,       8,
    PP_GRAPHICS3DATTRIB_DEPTH_SIZE, 0, PP_GRAPHICS3DATTRIB_STENCIL_SIZE,   0,
    PP_GRAPHICS3DATTRIB_SAMPLES,    0, PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS, 0,
    PP_GRAPHICS3DATTRIB_NONE};

// Top-left, top-right, bottom-left, bottom-right.
const float kInitialPositions[2][8] = {{-1, 0, 1, 0, -1, -1, 1, -1}, {-1, 1, 1, 1, -1, 0, 1, 0}};
// Texture coordinates in the same corner order as the positions. The first uploaded row is the top
// of the picture, so t = 0 is its top edge.
const float kCoordinates0[8] = {0, 0, 1, 0, 0, 1, 1, 1};
// The top-left corner samples (0, 1), the picture's bottom-left, which turns the picture 90
// degrees clockwise.
const float kCoordinates90[8] = {0, 1, 0, 0, 1, 1, 1, 0};
const float kCoordinates180[8] = {1, 1, 0, 1, 1, 0, 0, 0};
const float kCoordinates270[8] = {1, 0, 1, 1, 0, 0, 0, 1};

// Adds at most one turn: -90 becomes 270, the value that SetTextureCoordinates() and
// ScaleVertices() compare with.
int NormalizeRotation(int rotation) {
  return rotation < 0 ? rotation + 360 : rotation;
}

int Round(float v) {
  return static_cast<int>(std::lround(v));
}

// Plane sizes of an I420 frame: chroma rounds up.
int PlaneWidth(int width, int plane) {
  // A picture 5 wide has chroma rows of (5 + 1) / 2 = 3 samples.
  return plane == 0 ? width : (width + 1) / 2;
}
int PlaneHeight(int height, int plane) {
  return plane == 0 ? height : (height + 1) / 2;
}

}  // namespace

// The deleter is passed in because the destructor is private and has to run on the main thread,
// whichever thread drops the last reference.
std::shared_ptr<VideoRenderer> VideoRenderer::Create(pp::Instance* instance) {
  return std::shared_ptr<VideoRenderer>(new VideoRenderer(instance), &VideoRenderer::Free);
}

void VideoRenderer::Free(VideoRenderer* renderer) {
  pp::Module* module = pp::Module::Get();
  if (module != nullptr && !module->core()->IsMainThread()) {
    // The GL objects and the context belong to the main thread.
    module->core()->CallOnMainThread(
        0, pp::CompletionCallback([](void* r, int32_t) { delete static_cast<VideoRenderer*>(r); },
                                  renderer));
    return;
  }
  delete renderer;
}

VideoRenderer::VideoRenderer(pp::Instance* instance)
    : pp::Graphics3DClient(instance), callback_factory_(this), instance_(instance) {
  // Until ScaleVertices() first runs, each stream fills its half of the view, upright and not
  // mirrored.
  std::memcpy(positions_, kInitialPositions, sizeof(positions_));
  std::memcpy(texture_coordinates_[0], kCoordinates0, sizeof(kCoordinates0));
  std::memcpy(texture_coordinates_[1], kCoordinates0, sizeof(kCoordinates0));
  // Each stream has three texture units of its own, 0 to 2 and 3 to 5, so the textures of both can
  // stay bound and DrawYUV() need not bind them.
  states_[kLocalProxy].first_unit = 0;
  states_[kRemoteProxy].first_unit = 3;
  pp::Module* module = pp::Module::Get();
  if (module == nullptr || !glInitializePPAPI(module->get_browser_interface()))
    Logger::Error("initialize GL PPAPI failed!");
}

VideoRenderer::~VideoRenderer() {
  // Comes first, so that no callback still queued through the factory reaches a renderer being
  // torn down.
  callback_factory_.CancelAll();
  for (FrameSlot& slot : slots_) {
    if (slot.frame != nullptr) slot.frame->release();
    slot.frame = nullptr;
  }
  for (PendingFrame& pending : pending_) {
    if (pending.frame != nullptr) pending.frame->release();
    pending.frame = nullptr;
  }
  if (dropped_[kLocalProxy] != 0 || dropped_[kRemoteProxy] != 0)
    Logger::Info("VideoRenderer: frames replaced before the main thread drew them: local %llu, remote %llu.",
                 static_cast<unsigned long long>(dropped_[kLocalProxy].load()),
                 static_cast<unsigned long long>(dropped_[kRemoteProxy].load()));
  if (HaveContext()) {
    glSetCurrentContextPPAPI(context_.pp_resource());
    DeleteTextures(kLocalProxy);
    DeleteTextures(kRemoteProxy);
    if (program_ != 0) glDeleteProgram(program_);
    // The context must not stay current here, as context_ is destroyed with the members right
    // after this body.
    glSetCurrentContextPPAPI(0);
  }
}

void VideoRenderer::InitGL() {
  Logger::Info("VideoRenderer::InitGL() called.");
  // A swap begun on an earlier context must not hold back the new one: while this is true,
  // FrameDelivered() only notes that a draw is due.
  painting_ = false;
  context_ = pp::Graphics3D(instance_, kContextAttributes);
  glSetCurrentContextPPAPI(context_.pp_resource());
  glClearColor(0, 0, 0, 1);
  if (context_.is_null() || !instance_->BindGraphics(context_)) {
    Logger::Error("Unable to bind 3D context.");
    // With an empty context HaveContext() and MakeCurrent() return false, which turns the later GL
    // steps into no-ops. The next SetPositionSize() with a different size tries InitGL() again.
    context_ = pp::Graphics3D();
    glSetCurrentContextPPAPI(0);
    return;
  }
  // The textures and the program of an earlier context are not in this one.
  for (RenderState& state : states_) state.y_texture = state.u_texture = state.v_texture = 0;
  program_ = 0;
  CreateGLObjects();
}

void VideoRenderer::CreateGLObjects() {
  GLuint program = glCreateProgram();
  CreateShader(program, GL_VERTEX_SHADER, kVertexShader);
  CreateShader(program, GL_FRAGMENT_SHADER, kFragmentShaderYUV);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[256] = {};
    glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
    Logger::Error("glLinkProgram failed: %s", log);
  }
  program_ = program;
  // Locations belong to one linked program, so they are looked up after linking and again for each
  // new context.
  position_location_ = glGetAttribLocation(program_, "a_position");
  texcoord_location_ = glGetAttribLocation(program_, "a_texCoord");
  y_location_ = glGetUniformLocation(program_, "y_texture");
  u_location_ = glGetUniformLocation(program_, "u_texture");
  v_location_ = glGetUniformLocation(program_, "v_texture");
  matrix_location_ = glGetUniformLocation(program_, "color_matrix");
}

void VideoRenderer::CreateShader(GLuint program, GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  GLint length = static_cast<GLint>(std::strlen(source) + 1);
  glShaderSource(shader, 1, &source, &length);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    char log[256] = {};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    Logger::Error("glCompileShader failed: %s", log);
  }
  glAttachShader(program, shader);
  // The shader is only marked for deletion while it is attached; GL frees it together with the
  // program.
  glDeleteShader(shader);
}

void VideoRenderer::SetPositionSize(const pp::Size& size, float scale) {
  Logger::Info("VideoRenderer::SetPositionSize() called.");
  Logger::Info("width: (%d). height: (%d). scale: (%f)", size.width(), size.height(), scale);
  // A size with a zero side leaves the previous view and context in place.
  if (size.width() == 0 || size.height() == 0) return;
  const uint32_t width = static_cast<uint32_t>(std::max(size.width(), 0));
  const uint32_t height = static_cast<uint32_t>(std::max(size.height(), 0));
  // A change of the scale alone leaves everything as it is.
  if (width == view_width_ && height == view_height_) return;
  view_width_ = width;
  view_height_ = height;
  device_scale_ = scale;
  if (!HaveContext()) {
    InitGL();
    if (!HaveContext()) return;
    // Streams attached before there was a context got no textures then; RemakeStreams() makes them
    // now and uploads the last frame kept in the slot.
    ResizeToView();
    RemakeStreams();
  } else {
    ResizeToView();
  }
  // The callbacks run with this lock held, so they must not call SetRenderContext(), which takes
  // the same non-recursive mutex. They are told half the view height because each stream has one
  // half.
  std::lock_guard<std::mutex> guard(context_lock_);
  for (RenderState& state : states_) {
    if (state.context && state.context->context.renderCallback != nullptr)
      state.context->context.renderCallback->onViewSizeChanged(static_cast<int>(view_width_),
                                                               static_cast<int>(view_height_ / 2));
  }
}

// Buffers are sized in device pixels: a 400 x 300 view at scale 1.5 gets 600 x 450. The viewport
// spans the whole view; the vertex positions keep the streams in their halves.
void VideoRenderer::ResizeToView() {
  if (!MakeCurrent() || view_width_ == 0 || view_height_ == 0) return;
  const int width = Round(view_width_ * device_scale_);
  const int height = Round(view_height_ * device_scale_);
  context_.ResizeBuffers(width, height);
  glViewport(0, 0, width, height);
}

void VideoRenderer::RemakeStreams() {
  for (ProxyType type : {kLocalProxy, kRemoteProxy}) {
    if (!states_[type].attached) continue;
    CreateTextures(type);
    if (slots_[type].frame != nullptr) UpdateTextures(type, *slots_[type].frame);
  }
}

// The order matters: the new context first, then its buffer size, then textures filled from the
// kept frames, and last a draw that does not wait for a new frame.
void VideoRenderer::Graphics3DContextLost() {
  Logger::Info("VideoRenderer::Graphics3DContextLost() called.");
  InitGL();
  if (!HaveContext()) return;
  ResizeToView();
  RemakeStreams();
  Render();
}

void VideoRenderer::SetRenderContext(ProxyType type,
                                     const tavix::media::ExternalVideoRenerContext& context) {
  // The copy is built before locking, so the lock covers just the exchange and SetPositionSize()
  // sees either the old context or the new one.
  auto copy = std::make_unique<RenderContextExtra>();
  copy->context = context;
  std::lock_guard<std::mutex> guard(context_lock_);
  states_[type].context = std::move(copy);
}

int VideoRenderer::AttachProxy(ProxyType type) {
  Logger::Info("VideoRenderer::AttachProxy() called.");
  // The call returns before the stream is attached; the GL work follows on the main thread. Going
  // through callback_factory_ lets the destructor cancel it.
  pp::Module::Get()->core()->CallOnMainThread(
      0, callback_factory_.NewCallback(&VideoRenderer::ProxyAttached, type));
  return 0;
}

void VideoRenderer::ProxyAttached(int32_t, ProxyType type) {
  Logger::Info("VideoRenderer::ProxyAttached() called.");
  states_[type].attached = true;
  // Does nothing before the first frame, when the size is still 0 x 0. After a detach the old size
  // is still recorded, and a next frame of that same size would not create textures in
  // FrameDelivered(), so they have to be made here.
  CreateTextures(type);
}

int VideoRenderer::DetachProxy(ProxyType type) {
  Logger::Info("VideoRenderer::DetachProxy() called.");
  pp::Module::Get()->core()->CallOnMainThread(
      0, callback_factory_.NewCallback(&VideoRenderer::ProxyDetached, type));
  return 0;
}

void VideoRenderer::ProxyDetached(int32_t, ProxyType type) {
  Logger::Info("VideoRenderer::ProxyDetached() called.");
  states_[type].attached = false;
  // Zeroed texture names make Render() skip the stream and UpdateTextures() ignore its frames. The
  // slot keeps its last frame.
  DeleteTextures(type);
}

int VideoRenderer::DeliverFrame(ProxyType type, int rotation, bool mirrored,
                                const IVideoFrame& frame) {
  // Rows shorter than the picture cannot be uploaded.
  if (frame.width() > 0 && frame.height() > 0) {
    for (int plane = 0; plane < 3; ++plane) {
      auto p = static_cast<IVideoFrame::PLANE_TYPE>(plane);
      if (frame.stride(p) < PlaneWidth(frame.width(), plane) || frame.buffer(p) == nullptr) {
        Logger::Error("VideoRenderer::DeliverFrame(): plane %d has stride %d below its width %d.",
                      plane, frame.stride(p), PlaneWidth(frame.width(), plane));
        return -1;
      }
    }
  }
  IVideoFrame* copy = nullptr;
  // A copy is needed because the frame is used on the main thread after this call has returned.
  // One handed out along with an error is still released.
  if (frame.copyFrame(&copy) < 0 || copy == nullptr) {
    if (copy != nullptr) copy->release();
    Logger::Error("Copy video frame failed.");
    return -1;
  }
  // The copy waits in the stream's one place; the one it replaces was never
  // drawn. One FrameDelivered at a time is queued for the place.
  IVideoFrame* replaced = nullptr;
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(pending_lock_);
    PendingFrame& pending = pending_[type];
    replaced = pending.frame;
    pending.frame = copy;
    pending.rotation = rotation;
    pending.mirrored = mirrored;
    // If three frames arrive before the main thread runs, the first queues the callback, the next
    // two replace the waiting copy, dropped_ grows by 2, and the single callback draws the third.
    post = !pending.posted;
    pending.posted = true;
  }
  // Released after the lock is given up, so that freeing a frame does not hold up the other
  // threads.
  if (replaced != nullptr) {
    replaced->release();
    ++dropped_[type];
  }
  if (post) {
    pp::Module::Get()->core()->CallOnMainThread(
        0, callback_factory_.NewCallback(&VideoRenderer::FrameDelivered, type));
  }
  return 0;
}

void VideoRenderer::FrameDelivered(int32_t, ProxyType type) {
  IVideoFrame* taken = nullptr;
  int taken_rotation = 0;
  bool taken_mirrored = false;
  {
    std::lock_guard<std::mutex> guard(pending_lock_);
    PendingFrame& pending = pending_[type];
    taken = pending.frame;
    taken_rotation = pending.rotation;
    taken_mirrored = pending.mirrored;
    pending.frame = nullptr;
    // Cleared in the same locked step that takes the frame, so a frame arriving from now on queues
    // a callback of its own.
    pending.posted = false;
  }
  if (taken == nullptr) return;
  FrameSlot& slot = slots_[type];
  RenderState& state = states_[type];
  const int rotation = NormalizeRotation(taken_rotation);
  const bool was_mirrored = slot.mirrored;
  state.rebuild = rotation != slot.rotation;
  if (slot.frame != nullptr) slot.frame->release();
  // The slot owns the frame until the next one arrives, because RemakeStreams() may have to upload
  // it again. It is set before ScaleVertices(), which reads the size and rotation from the slot.
  slot.frame = taken;
  slot.rotation = rotation;
  slot.mirrored = taken_mirrored;
  const IVideoFrame& frame = *slot.frame;

  const uint32_t width = static_cast<uint32_t>(std::max(frame.width(), 0));
  const uint32_t height = static_cast<uint32_t>(std::max(frame.height(), 0));
  // Textures have a fixed size and UpdateTextures() only overwrites their contents, so a new frame
  // size needs new ones. The recorded size starts at 0 x 0, so a first frame with a real size
  // takes this path too.
  if (width != state.width || height != state.height) {
    Logger::Info("VideoRenderer::FrameDelivered(): frame size updated.");
    Logger::Info("previous: width: (%d), height: (%d).", state.width, state.height);
    state.width = width;
    state.height = height;
    Logger::Info("currently: width: (%d), height: (%d).", state.width, state.height);
    CreateTextures(type);
    state.rebuild = true;
  }
  if (state.rebuild) {
    state.rebuild = false;
    // Loads an unmirrored table, so the mirroring has to come after it. Without a rebuild, the
    // coordinates are flipped just when the mirrored flag changes, since a second flip undoes the
    // first.
    SetTextureCoordinates(type, rotation);
    ScaleVertices(type);
    if (slot.mirrored) MirrorTextureCoordinates(type);
  } else if (slot.mirrored != was_mirrored) {
    MirrorTextureCoordinates(type);
  }
  UpdateTextures(type, frame);

  // During a swap the new frame is only uploaded, and PaintFinished() draws it. Otherwise, a
  // remote frame waits for the next local one while the local stream is attached, so one draw
  // shows both.
  if (painting_) {
    render_pending_ = true;
  } else if (type == kLocalProxy || !states_[kLocalProxy].attached) {
    // Without a camera stream nothing else would start a draw.
    Render();
  }
}

void VideoRenderer::CreateTextures(ProxyType type) {
  Logger::Info("VideoRenderer::CreateTextures() called.");
  RenderState& state = states_[type];
  if (!MakeCurrent() || state.width == 0 || state.height == 0) return;
  DeleteTextures(type);
  GLuint* textures[3] = {&state.y_texture, &state.u_texture, &state.v_texture};
  for (int plane = 0; plane < 3; ++plane) {
    // The texture stays bound to this unit after the loop, which is what DrawYUV() relies on.
    glActiveTexture(GL_TEXTURE0 + state.first_unit + plane);
    glGenTextures(1, textures[plane]);
    glBindTexture(GL_TEXTURE_2D, *textures[plane]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, PlaneWidth(state.width, plane),
                 PlaneHeight(state.height, plane), 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    // GLES2 samples textures whose sides are not powers of two only with a filter without mipmaps
    // and clamped edges; with the default parameters they would read as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
}

void VideoRenderer::DeleteTextures(ProxyType type) {
  RenderState& state = states_[type];
  // Without a context the names are left as they are; InitGL() zeroes them when it has a new one.
  if (!MakeCurrent()) return;
  for (GLuint* texture : {&state.y_texture, &state.u_texture, &state.v_texture}) {
    if (*texture != 0) glDeleteTextures(1, texture);
    *texture = 0;
  }
}

void VideoRenderer::UpdateTextures(ProxyType type, const IVideoFrame& frame) {
  RenderState& state = states_[type];
  if (!MakeCurrent() || state.y_texture == 0) return;
  const int width = frame.width();
  const int height = frame.height();
  // The textures were allocated for the recorded size, so a frame of another size is not uploaded
  // into them.
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) != state.width ||
      static_cast<uint32_t>(height) != state.height)
    return;
  // Rows are packed to the byte. With the default alignment of 4, a plane 5 wide would be read as
  // if its rows were 8 bytes apart.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLuint textures[3] = {state.y_texture, state.u_texture, state.v_texture};
  for (int plane = 0; plane < 3; ++plane) {
    auto p = static_cast<IVideoFrame::PLANE_TYPE>(plane);
    const int plane_width = PlaneWidth(width, plane);
    const int plane_height = PlaneHeight(height, plane);
    const int stride = frame.stride(p);
    const unsigned char* data = frame.buffer(p);
    if (data == nullptr || stride < plane_width) return;
    glActiveTexture(GL_TEXTURE0 + state.first_unit + plane);
    glBindTexture(GL_TEXTURE_2D, textures[plane]);
    // GLES2 itself has no setting for a row length, so a padded plane, say 638 wide with a stride
    // of 640, goes up row by row to skip the padding.
    if (stride == plane_width) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plane_width, plane_height, GL_LUMINANCE,
                      GL_UNSIGNED_BYTE, data);
    } else {
      for (int row = 0; row < plane_height; ++row)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, plane_width, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        data + static_cast<size_t>(row) * stride);
    }
  }
}

void VideoRenderer::SetTextureCoordinates(ProxyType type, int rotation) {
  const float* table = kCoordinates0;
  if (rotation == 90) table = kCoordinates90;
  if (rotation == 180) table = kCoordinates180;
  if (rotation == 270) table = kCoordinates270;
  std::memcpy(texture_coordinates_[type], table, sizeof(kCoordinates0));
}

// Flips the picture's own columns, before rotation: at 90 or 270 degrees this swaps top and bottom
// on the screen.
void VideoRenderer::MirrorTextureCoordinates(ProxyType type) {
  for (int i = 0; i < 8; i += 2)
    texture_coordinates_[type][i] = 1.0f - texture_coordinates_[type][i];
}

// Fits the picture into its half of the view, shrinking but never enlarging it. In a 300 x 600
// view each half is 300 x 300: a 640 x 480 frame becomes 400 x 300 by height, then 300 x 225 by
// width. vm is 75 / 300 * 0.5 = 0.125, so the local quad runs from -0.875 to -0.125 and the remote
// one from 0.125 to 0.875.
void VideoRenderer::ScaleVertices(ProxyType type) {
  const float w = static_cast<float>(view_width_);
  const float h2 = static_cast<float>(view_height_) * 0.5f;
  if (w <= 0 || h2 <= 0) return;
  const IVideoFrame* frame = slots_[type].frame;
  float dw = frame ? static_cast<float>(frame->width()) : 0;
  float dh = frame ? static_cast<float>(frame->height()) : 0;
  if (dw <= 0 || dh <= 0) {
    dw = 320;
    dh = 240;
  }
  const int rotation = slots_[type].rotation;
  // A quarter turn exchanges the sides the picture has on the screen.
  if (rotation == 90 || rotation == 270) std::swap(dw, dh);
  Logger::Info("frame width: %f. frame height: %f", dw, dh);
  if (dh > h2) {
    dw = dw * h2 / dh;
    dh = h2;
  }
  if (dw > w) {
    dh = dh * w / dw;
    dw = w;
  }
  Logger::Info("updated width: %f. updated height: %f", dw, dh);
  // Margins in clip space on each side. The view is 2 units wide but a half is just 1 unit high,
  // hence the extra 0.5 for the vertical one.
  const float hm = (w - dw) / w;
  const float vm = (h2 - dh) / h2 * 0.5f;
  const float left = -1 + hm;
  const float right = 1 - hm;
  const float bottom = type == kLocalProxy ? -1 + vm : 0 + vm;
  const float top = type == kLocalProxy ? 0 - vm : 1 - vm;
  Logger::Info("left: %f. right: %f. top: %f. bottom: %f.", left, right, top, bottom);
  const float quad[8] = {left, top, right, top, left, bottom, right, bottom};
  std::memcpy(positions_[type], quad, sizeof(quad));
}

// Redraws both streams from their current textures, because the clear wipes the whole view. A
// stream without textures stays black.
void VideoRenderer::Render() {
  if (!MakeCurrent()) return;
  painting_ = true;
  render_pending_ = false;
  glClear(GL_COLOR_BUFFER_BIT);
  if (states_[kLocalProxy].y_texture != 0) DrawYUV(kLocalProxy);
  if (states_[kRemoteProxy].y_texture != 0) DrawYUV(kRemoteProxy);
  // painting_ is already set, so no further swap is started until PaintFinished() reports this one
  // done.
  context_.SwapBuffers(callback_factory_.NewCallback(&VideoRenderer::PaintFinished));
}

void VideoRenderer::PaintFinished(int32_t) {
  painting_ = false;
  // However many frames came during the swap, one draw shows the latest upload of each stream.
  if (render_pending_) Render();
}

void VideoRenderer::DrawYUV(ProxyType type) {
  const int unit = states_[type].first_unit;
  // Both streams share one program, so the sampler units and vertex arrays are set again for each.
  // The arrays are read from the renderer's own memory at the draw call, with no vertex buffers.
  glUseProgram(program_);
  glUniform1i(y_location_, unit);
  glUniform1i(u_location_, unit + 1);
  glUniform1i(v_location_, unit + 2);
  glUniformMatrix3fv(matrix_location_, 1, GL_FALSE, kColorMatrix);
  glVertexAttribPointer(static_cast<GLuint>(position_location_), 2, GL_FLOAT, GL_FALSE, 0,
                        positions_[type]);
  glEnableVertexAttribArray(static_cast<GLuint>(position_location_));
  glVertexAttribPointer(static_cast<GLuint>(texcoord_location_), 2, GL_FLOAT, GL_FALSE, 0,
                        texture_coordinates_[type]);
  glEnableVertexAttribArray(static_cast<GLuint>(texcoord_location_));
  glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_BYTE, kIndices);
}

void RenderProxy::release() {
  // Must precede the delete, which drops this proxy's reference to the renderer. The proxy must
  // not be used after release().
  renderer_->DetachProxy(type_);
  delete this;
}

int RenderProxy::initialize() {
  return renderer_->AttachProxy(type_);
}

int RenderProxy::deliverFrame(const tavix::media::IVideoFrame& frame, int rotation, bool mirrored) {
  return renderer_->DeliverFrame(type_, rotation, mirrored, frame);
}

}  // namespace quenlow
