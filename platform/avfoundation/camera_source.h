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
// frame, the number as 8 digits in a white box at (8, 8), and the same
// number (n % 100000000) as a strip of large black and white cells near the
// bottom (see FrameCode below) for pictures of at least 80x45.
Nv12Image MakeSyntheticFrame(int64_t n, int width, int height);

// What may be added to the synthetic picture (nothing by default, which is
// the picture above).
struct SyntheticLook {
  // A region of fresh noise (4x4-pixel grains) over the bars, new every frame:
  // from 1/8 to 7/8 of the width and 1/8 to 3/4 of the height (clear of the
  // digits' box and of both codes). Costly to code, so a call wants far more
  // than the pattern's few tens of kbit/s for it.
  bool texture = false;
  // When at least 0: this value (below 2^28) as a second strip of cells,
  // drawn as the frame code but from 36/45 to 38/45 of the height (MarkCode
  // below), so a receiver tells whose picture it shows.
  int64_t mark = -1;
};
Nv12Image MakeSyntheticFrame(int64_t n, int width, int height, const SyntheticLook& look);
// The look the host's camera takes from its environment: KOLVANE_CAMERA_TEXTURE=1
// adds the noise, KOLVANE_CAMERA_MARK=V the mark V; anything else leaves the
// default picture.
SyntheticLook SyntheticLookFromEnvironment();
// The number drawn by MakeSyntheticFrame into a luma plane: the digits when
// they are exactly as drawn, else the cell code, which survives coding and
// scaling of the whole picture to any size; -1 when neither reads.
int64_t ReadFrameNumber(const uint8_t* y, int stride, int width, int height);
// Whether ReadFrameNumber looks at luma row |row| of a picture |height| high
// (the digits' box near the top, the cell code near the bottom).
bool FrameNumberRow(int row, int height);

// The frame-number code: one row of 40 cells across the whole picture's
// width, each 1/40 of the width wide and 2/45 of the height high (16x16
// pixels at 640x360, 8x8 at 320x180), from 40/45 to 42/45 of the height.
// Cells 0 and 39 are black, 1 and 38 white (the guards the reader takes its
// levels from); cells 2-29 hold the number's 28 bits, most significant
// first, white for 1; cells 30-37 a CRC-8 (polynomial 0x07, initial 0xff) of
// the number's four big-endian bytes. Black is luma 16, white 235, the strip's
// chroma neutral.
struct FrameCode {
  static constexpr int kCells = 40;
  static constexpr int kDataBits = 28;
  static constexpr int kCrcBits = 8;
  static constexpr int kMinWidth = 2 * kCells;  // cells of at least 2x2 pixels
  static constexpr int kMinHeight = 45;
  // The strip's rows: [Top(height), Bottom(height)).
  static int Top(int height) { return height * 40 / 45; }
  static int Bottom(int height) { return height * 42 / 45; }
  static uint8_t Crc(uint32_t value);
};
// The mark's strip: the frame code's cells, guards and CRC in rows
// [Top(height), Bottom(height)), above the frame code.
struct MarkCode {
  static int Top(int height) { return height * 36 / 45; }
  static int Bottom(int height) { return height * 38 / 45; }
};
// The mark in a luma plane, or -1 (as ReadFrameCode, in the mark's rows).
int64_t ReadMarkCode(const uint8_t* y, int stride, int width, int height);

// Paints the code of |value| (below 2^28) into a luma plane and its NV12
// chroma (|uv| may be null); nothing for pictures below the minimum size.
void PaintFrameCode(uint32_t value, int width, int height, uint8_t* y, int stride_y, uint8_t* uv,
                    int stride_uv);
// The value of the code in a luma plane, or -1 when the guards lack contrast,
// a cell is neither clearly black nor clearly white, or the CRC disagrees.
int64_t ReadFrameCode(const uint8_t* y, int stride, int width, int height);

class SyntheticCameraSource : public CameraSource {
 public:
  SyntheticCameraSource() = default;
  explicit SyntheticCameraSource(const SyntheticLook& look) : look_(look) {}
  bool FixedSize(int*, int*) const override { return false; }
  void Render(int64_t n, int width, int height, uint8_t* y, int stride_y, uint8_t* uv,
              int stride_uv) override;

 private:
  SyntheticLook look_;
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
