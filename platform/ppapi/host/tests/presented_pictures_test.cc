// A module that presents several pictures within one turn of the host's loop
// (each swap's completion drawing the next, as a plug-in catching up on
// queued frames does): a host that keeps them hands every one over, in order.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ppapi/c/ppapi.h"
#include "platform/ppapi/c/ppb_opengles2.h"
#include "platform/ppapi/host/host.h"

namespace ppapi_host {
namespace {

struct SwapModule {
  static PPB_GetInterface browser;
  static PP_Resource context;
  static int left;  // pictures still to draw
  static int drawn;

  static int32_t Initialize(PP_Module, PPB_GetInterface get) {
    browser = get;
    return PP_OK;
  }
  static const void* GetInterface(const char* name) {
    static const PPP_Instance instance = {
        [](PP_Instance, uint32_t, const char*[], const char*[]) { return PP_TRUE; },
        [](PP_Instance) {},
        [](PP_Instance instance, PP_Resource) {
          if (context != 0) return;
          auto g3d = static_cast<const PPB_Graphics3D*>(browser(PPB_GRAPHICS_3D_INTERFACE));
          const int32_t attributes[] = {PP_GRAPHICS3DATTRIB_WIDTH, 8, PP_GRAPHICS3DATTRIB_HEIGHT, 8,
                                        PP_GRAPHICS3DATTRIB_NONE};
          context = g3d->Create(instance, 0, attributes);
          g3d->ResizeBuffers(context, 8, 8);
          static_cast<const PPB_Instance*>(browser(PPB_INSTANCE_INTERFACE))->BindGraphics(instance, context);
        },
        [](PP_Instance, PP_Bool) {}, [](PP_Instance, PP_Resource) { return PP_FALSE; }};
    return std::string(name) == PPP_INSTANCE_INTERFACE ? &instance : nullptr;
  }
  static void Shutdown() {}

  // Draws picture |drawn| (red 10, 20, 30...) and presents it; the
  // completion draws the next.
  static void Draw(void*, int32_t) {
    if (left <= 0) return;
    --left;
    auto gl = static_cast<const PPB_OpenGLES2*>(browser(PPB_OPENGLES2_INTERFACE));
    auto g3d = static_cast<const PPB_Graphics3D*>(browser(PPB_GRAPHICS_3D_INTERFACE));
    ++drawn;
    gl->ClearColor(context, static_cast<GLclampf>(10 * drawn / 255.0), 0, 0, 1);
    gl->Clear(context, GL_COLOR_BUFFER_BIT);
    g3d->SwapBuffers(context, PP_CompletionCallback{&SwapModule::Draw, nullptr, 0});
  }
};
PPB_GetInterface SwapModule::browser = nullptr;
PP_Resource SwapModule::context = 0;
int SwapModule::left = 0;
int SwapModule::drawn = 0;

TEST(PresentedPicturesTest, EveryPictureOfOneLoopTurnIsKept) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    SwapModule::context = 0;
    SwapModule::drawn = 0;
    Host host;
    host.set_keep_presented(keep);
    ASSERT_TRUE(host.LoadModule(&SwapModule::Initialize, &SwapModule::GetInterface, &SwapModule::Shutdown));
    const PP_Instance instance = host.CreateInstance({});
    ASSERT_NE(instance, 0);
    host.SetView(instance, 8, 8);
    host.RunPending();
    ASSERT_NE(SwapModule::context, 0);
    SwapModule::left = 5;
    host.PostTask(0, [] { SwapModule::Draw(nullptr, PP_OK); });
    host.RunPending();
    ASSERT_EQ(SwapModule::drawn, 5);
    std::vector<std::shared_ptr<const Picture>> pictures = host.TakePresentedPictures(instance);
    if (!keep) {
      EXPECT_TRUE(pictures.empty());
      // The last one is still there to look at.
      EXPECT_NEAR(host.PresentedPicture(instance).at(3, 3)[0], 50, 1);
      continue;
    }
    ASSERT_EQ(pictures.size(), 5u);
    for (size_t i = 0; i < pictures.size(); ++i) {
      ASSERT_EQ(pictures[i]->width, 8);
      EXPECT_NEAR(pictures[i]->at(3, 3)[0], 10 * (i + 1), 1) << i;
    }
    EXPECT_TRUE(host.TakePresentedPictures(instance).empty());
    // A picture taken stays as it was while its holder keeps it, whatever is
    // drawn after; once let go of, its buffer may serve the next swap.
    const std::shared_ptr<const Picture> held = pictures.back();
    pictures.clear();
    SwapModule::left = 2;
    host.PostTask(0, [] { SwapModule::Draw(nullptr, PP_OK); });
    host.RunPending();
    EXPECT_NEAR(held->at(3, 3)[0], 50, 1);
    const auto later = host.TakePresentedPictures(instance);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_NEAR(later[0]->at(3, 3)[0], 60, 1);
    EXPECT_NEAR(later[1]->at(3, 3)[0], 70, 1);
    EXPECT_NEAR(host.PresentedPicture(instance).at(3, 3)[0], 70, 1);
    host.DestroyInstance(instance);
  }
}

}  // namespace
}  // namespace ppapi_host
