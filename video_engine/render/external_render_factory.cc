#include "video_engine/render/external_render_factory.h"

#include <atomic>

namespace tavix {
namespace media {
namespace {
// Registered from the host's thread, read from the engine's threads.
std::atomic<IExternalVideoRenderFactory*> g_factory{nullptr};
}  // namespace

IExternalVideoRenderFactory* getExternalVideoRenderFactory() { return g_factory.load(); }

IExternalVideoRenderFactory* setExternalVideoRenderFactory(IExternalVideoRenderFactory* factory) {
  return g_factory.exchange(factory);
}

}  // namespace media
}  // namespace tavix
