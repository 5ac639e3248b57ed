// What a camera sees. A source paints picture number n into NV12 planes of the
// size the session asks for (or its own size, for sources that have one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // True with the size for sources whose pictures have one size of their own.
  virtual bool FixedSize(int* width, int* height) const = 0;
  virtual void Render(int64_t n, int width, int height, uint8_t* y, int stride_y, uint8_t* uv,
                      int stride_uv) = 0;
};

// One NV12 picture with packed rows (stride = width for both planes).
struct Nv12Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> uv;  // (height + 1) / 2 rows of width rounded up to even bytes
  int uv_stride() const { return ((width + 1) / 2) * 2; }
};

// The synthetic camera's picture number n: colour bars that move 4 pixels a
// frame, and the number as 8 digits in a white box at (8, 8).
Nv12Image MakeSyntheticFrame(int64_t n, int width, int height);
// The number drawn by MakeSyntheticFrame into a luma plane, or -1 when the box
// does not hold 8 readable digits.
int64_t ReadFrameNumber(const uint8_t* y, int stride, int width, int height);

class SyntheticCameraSource : public CameraSource {
 public:
  bool FixedSize(int*, int*) const override { return false; }
  void Render(int64_t n, int width, int height, uint8_t* y, int stride_y, uint8_t* uv,
              int stride_uv) override;
};

// A parsed YUV4MPEG2 stream of 4:2:0 pictures.
struct Y4mVideo {
  int width = 0;
  int height = 0;
  int rate_num = 30;
  int rate_den = 1;
  std::vector<std::vector<uint8_t>> frames;  // each I420: Y, then U, then V, packed
};

// False (with |error| said) for anything but a well-formed 4:2:0 stream of
// at least one complete picture; a trailing partial picture is dropped.
bool ParseY4m(const uint8_t* data, size_t size, Y4mVideo* video, std::string* error);

// Plays a Y4M file's pictures in order, looping.
class Y4mCameraSource : public CameraSource {
 public:
  // Null when the file cannot be read or parsed.
  static std::unique_ptr<Y4mCameraSource> Open(const std::string& path);
  static std::unique_ptr<Y4mCameraSource> FromVideo(Y4mVideo video);

  bool FixedSize(int* width, int* height) const override;
  void Render(int64_t n, int width, int height, uint8_t* y, int stride_y, uint8_t* uv,
              int stride_uv) override;
  const Y4mVideo& video() const { return video_; }

 private:
  explicit Y4mCameraSource(Y4mVideo video) : video_(std::move(video)) {}
  Y4mVideo video_;
};

}  // namespace platform
