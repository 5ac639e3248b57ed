// Pictures to copy libvpx's VP8 reference buffers into or out of. libvpx
// copies its buffers whole, at the size rounded up to 16, so a picture of
// the displayed size alone would be overrun.
#pragma once

#include <vpx/vpx_image.h>

namespace kolvane {
namespace vp8 {

inline vpx_image_t* AllocReferenceImage(vpx_image_t* img, unsigned int width,
                                        unsigned int height) {
  return vpx_img_alloc(img, VPX_IMG_FMT_I420, (width + 15) & ~15u, (height + 15) & ~15u, 16);
}

}  // namespace vp8
}  // namespace kolvane
