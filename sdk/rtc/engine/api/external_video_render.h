// The media engine's external rendering path as an application sees it: the
// decoded frame it is handed, the record a stream's renderer is made with,
// and the renderer and factory interfaces the application implements
// (registered through IMediaEngine::registerVideoRenderFactory).
// They are defined in common video, below both this API and the video engine
// whose renderers implement them; the names (tavix::media::...) are the same.
#pragma once

#include "common_video/external_video_render.h"
