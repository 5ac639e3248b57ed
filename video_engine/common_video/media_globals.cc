#include "video_engine/common_video/media_globals.h"

std::atomic<int> gApplicationMode{0};
