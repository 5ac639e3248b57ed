#include "video_engine/render/video_render_impl.h"

namespace TavixRTC {

// The GL view is not built yet: modules without a host factory have no renderer.
PlatformVideoRender* CreateCocoaVideoRender(int32_t, void*, bool) { return nullptr; }

}  // namespace TavixRTC
