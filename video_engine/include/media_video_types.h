// Value types of the video engine's public interface.
#pragma once

#include <cstdint>

namespace tavix {
namespace media {

struct IVideoEngineTypes {
  // A capture format as the engine asks for it and as the input manager lists it.
  struct CaptureCapability {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFPS = 0;
    int32_t rawType = 0;
    int32_t codecType = 99;
    int32_t expectedCaptureDelay = 0;
    bool interlaced = false;
  };
};

}  // namespace media
}  // namespace tavix
