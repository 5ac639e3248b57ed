// The media engine's external rendering path: the frame, the record a
// stream's renderer is made with, and the renderer and factory interfaces.
// The video engine's renderers implement and call them; they are declared
// with the engine's application headers, which hand them to applications.
#pragma once

#include "sdk/rtc/engine/api/external_video_render.h"
