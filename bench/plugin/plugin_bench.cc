// deliverFrame → copy → main thread → upload → draw → swap (read back into the
// presented picture), per frame, for 640 × 480 and 1280 × 720; the counter
// "vs_bare" is the rate as a share of a bare upload-and-draw-and-swap through
// the same host and GL, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// Measures the plug-in's path from a delivered frame to a swap, then divides its rate by that of a
// hand-written GL path run first through the same host and instance. The fixture owns the host,
// the instance and the render proxy; the bare path makes its own context and releases it before
// the plug-in's frames are timed. Both wait for each swap before going on to the next frame, so
// neither gains by queueing. GL is called through the host's interface table, so the macro, which
// must precede gl2.h, keeps that header from declaring the global gl functions.
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include "platform/ppapi/c/ppb_opengles2.h"
#include "platform/ppapi/host/host.h"
#include "platform/ppapi/module.h"
#include "plugin/tests/fake_engine.h"
#include "plugin/tests/plugin_test_util.h"

namespace {

using plugin_test::TestFrame;

struct Fixture {
  // The order matters: the fake engine is reset before the module loads, and the instance has its
  // view before the proxy is created. The closing RunPending lets work queued by these steps
  // finish before anything is timed.
  Fixture(int width, int height) {
    fake::Reset();
    host = std::make_unique<ppapi_host::Host>();
    host->LoadModule(PPP_InitializeModule, PPP_GetInterface, PPP_ShutdownModule);
    instance = host->CreateInstance({{"channel", "bench"}});
    // The local half holds the frame at its own size.
    host->SetView(instance, width, height * 2);
    tavix::media::ExternalVideoRenerContext context;
    context.view = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    proxy = fake::RenderFactory()->createRenderInstance(context);
    proxy->initialize();
    host->RunPending();
  }
  // Taken down in reverse: the proxy goes while its instance still exists, and the instance while
  // the host does.
  ~Fixture() {
    proxy->release();
    host->DestroyInstance(instance);
    host.reset();
  }
  std::unique_ptr<ppapi_host::Host> host;
  PP_Instance instance = 0;
  tavix::media::IExternalVideoRender* proxy = nullptr;
};

// Frames per second of a bare upload, draw and swap of one I420 frame.
double BareRate(ppapi_host::Host& host, PP_Instance instance, const TestFrame& frame, int frames) {
  auto g3d =
      static_cast<const PPB_Graphics3D*>(ppapi_host::Host::GetInterface(PPB_GRAPHICS_3D_INTERFACE));
  auto gl =
      static_cast<const PPB_OpenGLES2*>(ppapi_host::Host::GetInterface(PPB_OPENGLES2_INTERFACE));
  auto core = static_cast<const PPB_Core*>(ppapi_host::Host::GetInterface(PPB_CORE_INTERFACE));
  const int32_t attributes[] = {PP_GRAPHICS3DATTRIB_NONE};
  PP_Resource c = g3d->Create(instance, 0, attributes);
  const int w = frame.width(), h = frame.height();
  // Twice the frame's height, like the fixture's view: a 640 × 480 frame gets a 640 × 960 buffer,
  // and the quad below fills the lower half.
  g3d->ResizeBuffers(c, w, h * 2);
  gl->Viewport(c, 0, 0, w, h * 2);
  const char* vs =
      "attribute vec4 p; attribute vec2 t; varying vec2 v; void main() { v = t; gl_Position = p; }";
  const char* fs =
      "precision mediump float; varying vec2 v; uniform sampler2D y, u, w; uniform mat3 m;"
      "void main() { vec3 c = m * (vec3(texture2D(y, v).r, texture2D(u, v).r, texture2D(w, v).r)"
      " - vec3(0.0625, 0.5, 0.5)); gl_FragColor = vec4(c, 1.0); }";
  GLuint program = gl->CreateProgram(c);
  for (auto [type, source] :
       {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
    GLuint shader = gl->CreateShader(c, type);
    gl->ShaderSource(c, shader, 1, &source, nullptr);
    gl->CompileShader(c, shader);
    gl->AttachShader(c, program, shader);
    // Deleting an attached shader only marks it; it lives until the program lets go of it.
    gl->DeleteShader(c, shader);
  }
  gl->LinkProgram(c, program);
  // Uniform calls act on the program in use, so this comes before the samplers and the matrix are
  // set.
  gl->UseProgram(c, program);
  GLuint textures[3];
  gl->GenTextures(c, 3, textures);
  // Rows are read with no padding; the default alignment of 4 would skew a plane whose width is
  // not a multiple of four.
  gl->PixelStorei(c, GL_UNPACK_ALIGNMENT, 1);
  const char* samplers[] = {"y", "u", "w"};
  for (int p = 0; p < 3; ++p) {
    gl->ActiveTexture(c, GL_TEXTURE0 + p);
    gl->BindTexture(c, GL_TEXTURE_2D, textures[p]);
    // Storage is allocated once and only refilled in the loop. Chroma sizes round up, so a width
    // of 5 would give 3 and 640 gives 320.
    gl->TexImage2D(c, GL_TEXTURE_2D, 0, GL_LUMINANCE, p ? (w + 1) / 2 : w, p ? (h + 1) / 2 : h, 0,
                   GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    gl->TexParameteri(c, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->TexParameteri(c, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->Uniform1i(c, gl->GetUniformLocation(c, program, samplers[p]), p);
  }
  // Column by column: the Y, U and V weights for red, green and blue, in limited-range BT.601. Y
  // 128, U 100, V 150 comes out at about 166, 123, 75.
  const GLfloat matrix[9] = {1.164383f, 1.164383f, 1.164383f,  0, -0.391762f,
                             2.017234f, 1.596027f, -0.812969f, 0};
  gl->UniformMatrix3fv(c, gl->GetUniformLocation(c, program, "m"), 1, GL_FALSE, matrix);
  // The y values run from 0 down to -1, the lower half of the buffer. Texture row 0, the first one
  // uploaded, goes to the upper edge, so the picture stands upright.
  static const float positions[] = {-1, 0, 1, 0, -1, -1, 1, -1};
  static const float coordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
  const GLubyte indices[] = {1, 0, 3, 2};
  GLuint pos = static_cast<GLuint>(gl->GetAttribLocation(c, program, "p"));
  GLuint tex = static_cast<GLuint>(gl->GetAttribLocation(c, program, "t"));
  gl->VertexAttribPointer(c, pos, 2, GL_FLOAT, GL_FALSE, 0, positions);
  gl->EnableVertexAttribArray(c, pos);
  gl->VertexAttribPointer(c, tex, 2, GL_FLOAT, GL_FALSE, 0, coordinates);
  gl->EnableVertexAttribArray(c, tex);

  // Static so that the lambdas below can use it without a capture; the completion callback takes a
  // plain function pointer.
  static bool done;
  std::chrono::steady_clock::time_point start;
  const int warm_up = 5;
  // Passes -5 to -1 are not timed: the clock starts at pass 0, so 100 frames mean 105 drawn and
  // 100 counted.
  for (int i = -warm_up; i < frames; ++i) {
    if (i == 0) start = std::chrono::steady_clock::now();
    for (int p = 0; p < 3; ++p) {
      auto plane = static_cast<tavix::media::IVideoFrame::PLANE_TYPE>(p);
      gl->ActiveTexture(c, GL_TEXTURE0 + p);
      gl->TexSubImage2D(c, GL_TEXTURE_2D, 0, 0, 0, p ? (w + 1) / 2 : w, p ? (h + 1) / 2 : h,
                        GL_LUMINANCE, GL_UNSIGNED_BYTE, frame.buffer(plane));
    }
    gl->Clear(c, GL_COLOR_BUFFER_BIT);
    gl->DrawElements(c, GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_BYTE, indices);
    // Cleared before the swap is asked for, so that an earlier completion cannot end this wait. A
    // context takes one pending swap at a time.
    done = false;
    g3d->SwapBuffers(c, PP_CompletionCallback{[](void*, int32_t) { done = true; }, nullptr, 0});
    host.RunUntil([] { return done; }, 10000);
  }
  // Read before the clean-up, which is not part of the rate.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gl->DeleteTextures(c, 3, textures);
  gl->DeleteProgram(c, program);
  core->ReleaseResource(c);
  host.RunPending();
  return frames / seconds;
}

void BM_DeliverToPicture(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  Fixture fixture(width, height);
  // The planes have no padding between rows, as the bare upload needs: GLES2 offers no row length
  // to skip it with.
  TestFrame frame(width, height, width, (width + 1) / 2);
  frame.Fill(128, 100, 150);
  // Done before the clock below starts, so the bare frames do not count towards the plug-in's
  // time.
  const double bare = BareRate(*fixture.host, fixture.instance, frame, 100);
  auto start = std::chrono::steady_clock::now();
  int presented = 0;
  for (auto _ : state) {
    fixture.proxy->deliverFrame(frame, 0, false);
    // The target grows with the frames delivered: the third pass waits until the instance's swap
    // count is at least 3.
    const int target = ++presented;
    fixture.host->RunUntil([&] { return fixture.host->SwapCount(fixture.instance) >= target; },
                           10000);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = state.iterations() / seconds;
  state.counters["frames_per_s"] = rate;
  state.counters["bare_frames_per_s"] = bare;
  // 1 means as fast as the bare path; 500 frames per second against 625 gives 0.8.
  state.counters["vs_bare"] = rate / bare;
}

BENCHMARK(BM_DeliverToPicture)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
