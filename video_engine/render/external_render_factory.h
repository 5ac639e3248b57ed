// The host's external video render factory, registered once per process. When it
// is set every render module draws through it instead of the GL view.
#pragma once

#include "common_video/external_video_render.h"

namespace tavix {
namespace media {

IExternalVideoRenderFactory* getExternalVideoRenderFactory();
// Null unregisters; the previous factory is returned.
IExternalVideoRenderFactory* setExternalVideoRenderFactory(IExternalVideoRenderFactory* factory);

}  // namespace media
}  // namespace tavix
