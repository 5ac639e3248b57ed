// The record by which the media engine's pipeline takes the frames an
// application pushes. Its layout is the media engine's own video source record
// (a virtual destructor and class name, then the deliver function and context
// the pipeline fills at registration and the pre-processing function it reads),
// since the kit hands it over through the media engine's exported
// registerVideoSourceEx and never links the media engine itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace objc_api {

using DeliverFunction = void (*)(void* context, const uint8_t* buffer, int width, int height,
                                 int cropLeft, int cropTop, int cropRight, int cropBottom, int rotation,
                                 long long timestamp, int format);

class VideoSourceEx {
 public:
  virtual ~VideoSourceEx() {}
  virtual const char* className() const { return "VideoSourceEx"; }
  DeliverFunction deliver = nullptr;
  void* context = nullptr;
  void* preprocess = nullptr;
};

// The pipeline's frame codes the kit passes on. Four-byte pixels in memory
// order blue, green, red, alpha go as code 2, which the pipeline converts in
// that order; its code 4 reads the bytes red first, so a pixel buffer passed
// with it came out with red and blue swapped.
constexpr int kFrameI420 = 1;
constexpr int kFrameBgra = 2;
constexpr int kFrameNv12 = 8;

// The bytes a frame of |format| needs at |stride| pixels a row and |height|
// rows (two-plane and three-plane layouts with (height + 1) / 2 chroma rows);
// 0 for a code the pipeline does not know or a size that is not positive.
size_t FrameBytes(int format, int stride, int height);

// Whether crops leave at least 2 × 2 pixels of a |stride| × |height| frame.
bool CropsFit(int stride, int height, int left, int top, int right, int bottom);

}  // namespace objc_api
