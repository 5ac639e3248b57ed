/*
 * Turns a picture number into an NV12 picture, and reads that number back out of a luma plane. The
 * synthetic path layers bars, optional noise, optional mark strip, digit box and number strip in
 * that order, so what must be read lies on top. Both strips share one cell painter and one cell
 * reader and differ only in their rows. Reading tries an exact match of the digits first and falls
 * back to the cells, whose guards and CRC reject damaged pictures. The Y4M path parses a whole
 * stream into memory once, then picks pictures by number and interleaves their chroma.
 */
#include "platform/avfoundation/camera_source.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "common_video/print_string.h"

namespace platform {
namespace {

// Eight bars: white, yellow, cyan, green, magenta, red, blue, black (full range).
const uint8_t kBarY[8] = {235, 210, 170, 145, 106, 81, 41, 16};
// Indexed in step with kBarY and kBarV: entry i of the three arrays together is the colour of bar
// i, so a reordering must be made in all three.
const uint8_t kBarU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
const uint8_t kBarV[8] = {128, 146, 16, 34, 222, 240, 110, 128};

constexpr int kDigits = 8;
constexpr int kBoxX = 8, kBoxY = 8;
constexpr int kTextX = kBoxX + 4, kTextY = kBoxY + 4;
constexpr int kGlyphW = 8, kGlyphH = 12, kAdvance = 10;
// Comes to 86 by 20 pixels, so with its corner at (8, 8) the box needs a picture of at least
// 94x28. PaintNumber and ReadDigits both test for that size and must keep agreeing.
constexpr int kBoxW = kDigits * kAdvance + 6, kBoxH = kGlyphH + 8;

// The 8 digits of the white box, when they are exactly as drawn; else -1.
int64_t ReadDigits(const uint8_t* y, int stride, int width, int height);

int Bar(int x, int64_t n, int width) {
  if (width <= 0) return 0;
  // Wrapping before scaling keeps the result in 0 to 7. At width 640, column 0 of frame 20 gives
  // 80, and 80 * 8 / 640 is bar 1, yellow.
  int64_t shifted = (x + 4 * n) % width;
  return static_cast<int>(shifted * 8 / width) % 8;
}

// Every row of the bars is the same: frame n's row is the first one turned
// left by 4n pixels, so one row is made (a division per column, not per
// pixel) and copied down the plane.
void PaintBars(int64_t n, int width, int height, uint8_t* y, int stride_y, uint8_t* uv,
               int stride_uv) {
  if (width <= 0 || height <= 0) return;
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (int c = 0; c < width; ++c) row[static_cast<size_t>(c)] = kBarY[Bar(c, n, width)];
  for (int r = 0; r < height; ++r) memcpy(y + static_cast<size_t>(r) * stride_y, row.data(), row.size());
  // Rounded up, so an odd width still has a chroma pair for its last column.
  const int half = (width + 1) / 2;
  std::vector<uint8_t> uv_row(static_cast<size_t>(2 * half));
  for (int c = 0; c < half; ++c) {
    // A chroma sample covers two luma columns and takes the bar of the left one.
    const int bar = Bar(2 * c, n, width);
    uv_row[static_cast<size_t>(2 * c)] = kBarU[bar];
    uv_row[static_cast<size_t>(2 * c + 1)] = kBarV[bar];
  }
  for (int r = 0; r < (height + 1) / 2; ++r) {
    memcpy(uv + static_cast<size_t>(r) * stride_uv, uv_row.data(), uv_row.size());
  }
}

// Draws the white box and the number into a luma plane whose stride is its width.
void PaintNumber(int64_t n, int width, int height, uint8_t* y, uint8_t* uv, int stride_uv) {
  if (width < kBoxX + kBoxW || height < kBoxY + kBoxH) return;
  for (int r = kBoxY; r < kBoxY + kBoxH; ++r) memset(y + static_cast<size_t>(r) * width + kBoxX, 235, kBoxW);
  // The box's chroma is made neutral as well, or the bars beneath would tint the white.
  for (int r = kBoxY / 2; r < (kBoxY + kBoxH) / 2; ++r) {
    uint8_t* row = uv + static_cast<size_t>(r) * stride_uv;
    for (int c = kBoxX / 2; c < (kBoxX + kBoxW) / 2; ++c) row[2 * c] = row[2 * c + 1] = 128;
  }
  TavixRTC::PrintStringOnY(y, width, height, kTextX, kTextY, "%08lld",
                           static_cast<long long>(n % 100000000));
}

constexpr uint8_t kCodeBlack = 16, kCodeWhite = 235;
// The number the code carries: the digits' n % 100000000 fits its 28 bits.
constexpr int64_t kNumberModulus = 100000000;

// The cell's pixel columns [x0, x1) in a picture |width| wide.
void CellColumns(int cell, int width, int* x0, int* x1) {
  *x0 = cell * width / FrameCode::kCells;
  *x1 = (cell + 1) * width / FrameCode::kCells;
}

// The cell's bit: the guards, then the value, then its CRC.
bool CellBit(int cell, uint32_t value, uint8_t crc) {
  // The guards come in opposite pairs at both ends, so the reader can average each level over the
  // left and right of the picture.
  if (cell == 0 || cell == FrameCode::kCells - 1) return false;
  if (cell == 1 || cell == FrameCode::kCells - 2) return true;
  int i = cell - 2;
  // Cell 2 holds bit 27 and cell 29 bit 0: the value 5 turns cells 27 and 29 white and leaves the
  // other data cells black.
  if (i < FrameCode::kDataBits) return (value >> (FrameCode::kDataBits - 1 - i)) & 1u;
  i -= FrameCode::kDataBits;
  return (crc >> (FrameCode::kCrcBits - 1 - i)) & 1u;
}

}  // namespace

// Works through all four bytes, highest first, although values have 28 bits; painter and reader
// both come here, so they agree on the four leading zeros. The non-zero start gives even the value
// 0 a non-zero CRC.
uint8_t FrameCode::Crc(uint32_t value) {
  uint8_t crc = 0xff;
  for (int shift = 24; shift >= 0; shift -= 8) {
    crc ^= static_cast<uint8_t>(value >> shift);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

namespace {

// A strip of cells carrying |value| in rows [top, bottom).
void PaintCells(uint32_t value, int width, int height, int top, int bottom, uint8_t* y, int stride_y, uint8_t* uv,
                int stride_uv) {
  if (y == nullptr || width < FrameCode::kMinWidth || height < FrameCode::kMinHeight) return;
  // Must come before the CRC: the reader can rebuild only 28 bits, and a CRC over higher bits
  // would never match.
  value &= (1u << FrameCode::kDataBits) - 1;
  const uint8_t crc = FrameCode::Crc(value);
  for (int cell = 0; cell < FrameCode::kCells; ++cell) {
    int x0 = 0, x1 = 0;
    // Each cell ends where the next begins, so widths that 40 does not divide leave no gaps. At
    // width 100, cell 0 is columns 0 and 1, and cell 1 is columns 2 to 4.
    CellColumns(cell, width, &x0, &x1);
    const uint8_t level = CellBit(cell, value, crc) ? kCodeWhite : kCodeBlack;
    for (int r = top; r < bottom; ++r) memset(y + static_cast<size_t>(r) * stride_y + x0, level, x1 - x0);
  }
  // With no chroma plane only luma is drawn. Otherwise the row range is rounded outwards, so a
  // chroma row shared with a luma row just outside the strip is neutral too.
  if (uv == nullptr) return;
  // Neutral chroma, so the cells stay grey levels through any colour conversion.
  for (int r = top / 2; r < (bottom + 1) / 2; ++r) {
    uint8_t* row = uv + static_cast<size_t>(r) * stride_uv;
    for (int c = 0; c < (width + 1) / 2; ++c) row[2 * c] = row[2 * c + 1] = 128;
  }
}

// Averages the cells, takes black and white from the guards, then sorts every cell against those
// levels instead of fixed ones, so a shift in brightness or contrast does not matter by itself.
// Returns -1 at the first doubt.
int64_t ReadCells(const uint8_t* y, int stride, int width, int height, int top, int bottom) {
  if (y == nullptr || width < FrameCode::kMinWidth || height < FrameCode::kMinHeight || stride < width) return -1;
  // The middle half of each cell each way: its edges blur in coding and
  // scaling, and a scaled picture's cell edges fall between pixels.
  const int rows = bottom - top;
  // At height 360 the frame strip is rows 320 to 335 and rows 324 to 331 are averaged. At least
  // one row and one column remain, so the division below is never by zero.
  const int r0 = top + rows / 4, r1 = std::max(r0 + 1, bottom - rows / 4);
  double level[FrameCode::kCells];
  for (int cell = 0; cell < FrameCode::kCells; ++cell) {
    int x0 = 0, x1 = 0;
    CellColumns(cell, width, &x0, &x1);
    const int cols = x1 - x0;
    const int c0 = x0 + cols / 4, c1 = std::max(c0 + 1, x1 - cols / 4);
    uint64_t sum = 0;
    for (int r = r0; r < r1; ++r) {
      const uint8_t* row = y + static_cast<size_t>(r) * stride;
      for (int c = c0; c < c1; ++c) sum += row[c];
    }
    level[cell] = static_cast<double>(sum) / ((r1 - r0) * (c1 - c0));
  }
  const double black = (level[0] + level[FrameCode::kCells - 1]) / 2;
  const double white = (level[1] + level[FrameCode::kCells - 2]) / 2;
  // Black and white 219 levels apart as drawn; coding loses some of it, a
  // picture without the code has far less.
  if (white - black < 80) return -1;
  // With guards at 16 and 235 the middle is 125.5 and the margin 54.75: up to 70.75 counts as
  // black, from 180.25 as white, and a level between them rejects the strip.
  const double middle = (black + white) / 2, margin = (white - black) / 4;
  uint32_t value = 0;
  uint8_t crc = 0;
  for (int cell = 0; cell < FrameCode::kCells; ++cell) {
    const double v = level[cell];
    if (v > middle - margin && v < middle + margin) return -1;  // neither black nor white
    const bool bit = v > middle;
    if (cell == 0 || cell == FrameCode::kCells - 1 || cell == 1 || cell == FrameCode::kCells - 2) {
      // The levels are averages of two guards each, so one bad guard could hide behind its
      // partner; each is therefore checked on its own.
      if (bit != (cell == 1 || cell == FrameCode::kCells - 2)) return -1;
      continue;
    }
    const int i = cell - 2;
    if (i < FrameCode::kDataBits) {
      // Cells arrive most significant bit first, so shifting left restores the value; after 28
      // cells its top four bits are still zero, as they were when the painter computed the CRC.
      value = (value << 1) | (bit ? 1u : 0u);
    } else {
      crc = static_cast<uint8_t>((crc << 1) | (bit ? 1u : 0u));
    }
  }
  if (crc != FrameCode::Crc(value)) return -1;
  return value;
}

// Fresh noise of 4x4-pixel grains, +-20 about the bars, over the look's
// region (about 1.7 Mbit/s through VP8 left free, still codable at 300
// kbit/s); a hash of the grain and the frame, so a receiver makes it again.
void PaintTexture(int64_t n, int width, int height, uint8_t* y, int stride_y) {
  // The noise ends at 3/4 of the height, above the mark strip, which begins at 36/45.
  const int x0 = width / 8, x1 = width * 7 / 8, y0 = height / 8, y1 = height * 3 / 4;
  if (x1 <= x0 || y1 <= y0) return;
  // A grain's offset is the same over its 4 rows and 4 columns: one hash per
  // grain, made once for each band of 4 rows.
  std::vector<int> offset(static_cast<size_t>(x1 - x0));
  // No row belongs to band -1, so the first row always fills the offsets, even when it falls in
  // the middle of a band.
  int band = -1;
  for (int r = y0; r < y1; ++r) {
    if (r / 4 != band) {
      band = r / 4;
      for (int c = x0; c < x1; ++c) {
        // Grains are aligned to the picture, not to the region. The first column has no left
        // neighbour to copy, so it hashes for itself: at width 144 the region starts at column 18,
        // column 19 copies it, and column 20 starts the next grain.
        if (c != x0 && c % 4 != 0) {
          offset[static_cast<size_t>(c - x0)] = offset[static_cast<size_t>(c - x0 - 1)];
          continue;
        }
        // Unsigned arithmetic wraps by definition, so the same grain, band and frame give the same
        // hash on every machine. Only the low 32 bits of the frame number take part.
        uint32_t h = static_cast<uint32_t>(c / 4) * 0x9e3779b1u ^ static_cast<uint32_t>(band) * 0x85ebca77u ^
                     static_cast<uint32_t>(n) * 0xc2b2ae3du;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        // The remainder is 0 to 40, so the offset is -20 to 20.
        offset[static_cast<size_t>(c - x0)] = static_cast<int>(h % 41) - 20;
      }
    }
    uint8_t* row = y + static_cast<size_t>(r) * stride_y;
    for (int c = x0; c < x1; ++c) {
      const int v = row[c] + offset[static_cast<size_t>(c - x0)];
      // Clamped to the range of the bars: noise can only brighten the black bar at 16 and never
      // lifts the white one above 235.
      row[c] = static_cast<uint8_t>(std::min(235, std::max(16, v)));
    }
  }
}

}  // namespace

// Bits of |value| above the 28th are dropped. A value of 100000000 or more is drawn, but
// ReadFrameCode answers -1 for it.
void PaintFrameCode(uint32_t value, int width, int height, uint8_t* y, int stride_y, uint8_t* uv,
                    int stride_uv) {
  PaintCells(value, width, height, FrameCode::Top(height), FrameCode::Bottom(height), y, stride_y, uv, stride_uv);
}

// 28 bits reach 268435455 but frame numbers stop at 99999999, so a larger value is refused even
// when its CRC agrees.
int64_t ReadFrameCode(const uint8_t* y, int stride, int width, int height) {
  const int64_t value = ReadCells(y, stride, width, height, FrameCode::Top(height), FrameCode::Bottom(height));
  return value >= kNumberModulus ? -1 : value;
}

// A mark may use all 28 bits, so the frame number's upper limit does not apply here.
int64_t ReadMarkCode(const uint8_t* y, int stride, int width, int height) {
  return ReadCells(y, stride, width, height, MarkCode::Top(height), MarkCode::Bottom(height));
}

Nv12Image MakeSyntheticFrame(int64_t n, int width, int height) { return MakeSyntheticFrame(n, width, height, {}); }

Nv12Image MakeSyntheticFrame(int64_t n, int width, int height, const SyntheticLook& look) {
  Nv12Image image;
  // An empty picture, with zero size and no planes, is the answer to a size without pixels.
  if (width <= 0 || height <= 0) return image;
  image.width = width;
  image.height = height;
  image.y.assign(static_cast<size_t>(width) * height, 0);
  // uv_stride() is computed from the image's width, so the width has to be set before this.
  image.uv.assign(static_cast<size_t>(image.uv_stride()) * ((height + 1) / 2), 0);
  PaintBars(n, width, height, image.y.data(), width, image.uv.data(), image.uv_stride());
  // Has to precede the number: at 320x180 the noise starts at row 22 and column 40, which the
  // digit box also covers, and grains over the digits would defeat their exact match.
  if (look.texture) PaintTexture(n, width, height, image.y.data(), width);
  if (look.mark >= 0) {
    PaintCells(static_cast<uint32_t>(look.mark), width, height, MarkCode::Top(height), MarkCode::Bottom(height),
               image.y.data(), width, image.uv.data(), image.uv_stride());
  }
  PaintNumber(n, width, height, image.y.data(), image.uv.data(), image.uv_stride());
  // Brings the number to the value the digits show, so both readings agree: frame 100000007 reads
  // as 7 either way.
  PaintFrameCode(static_cast<uint32_t>(((n % kNumberModulus) + kNumberModulus) % kNumberModulus), width, height,
                 image.y.data(), width, image.uv.data(), image.uv_stride());
  return image;
}

// The digits read only from an unaltered picture. The cells also serve pictures 80 to 93 pixels
// wide, which are too narrow for the box.
int64_t ReadFrameNumber(const uint8_t* y, int stride, int width, int height) {
  const int64_t digits = ReadDigits(y, stride, width, height);
  return digits >= 0 ? digits : ReadFrameCode(y, stride, width, height);
}

// Looks at the row alone, not at whether the picture is large enough to carry either. At height
// 360 the rows are 8 to 27 and 320 to 335.
bool FrameNumberRow(int row, int height) {
  return (row >= kBoxY && row < kBoxY + kBoxH) || (row >= FrameCode::Top(height) && row < FrameCode::Bottom(height));
}

namespace {

int64_t ReadDigits(const uint8_t* y, int stride, int width, int height) {
  if (y == nullptr || width < kBoxX + kBoxW || height < kBoxY + kBoxH || stride < width) return -1;
  // Each digit as PrintStringOnY draws it on white.
  static uint8_t glyphs[10][kGlyphH][kAdvance];
  // The initialiser of a local static runs once, even with several threads calling, so the glyphs
  // are complete before the first comparison.
  static bool made = [] {
    for (int d = 0; d < 10; ++d) {
      uint8_t cell[kGlyphH * kAdvance];
      memset(cell, 235, sizeof(cell));
      TavixRTC::PrintStringOnY(cell, kAdvance, kGlyphH, 0, 0, "%d", d);
      memcpy(glyphs[d], cell, sizeof(cell));
    }
    return true;
  }();
  (void)made;
  int64_t value = 0;
  for (int k = 0; k < kDigits; ++k) {
    int found = -1;
    for (int d = 0; d < 10 && found < 0; ++d) {
      bool same = true;
      for (int r = 0; r < kGlyphH && same; ++r) {
        const uint8_t* row = y + static_cast<size_t>(kTextY + r) * stride + kTextX + k * kAdvance;
        // Compares the 8 glyph columns and skips the 2 of spacing. One differing pixel is enough
        // to reject a digit.
        same = memcmp(row, glyphs[d][r], kGlyphW) == 0;
      }
      if (same) found = d;
    }
    if (found < 0) return -1;
    // All eight places must match, leading zeros included: 00000042 reads as 42.
    value = value * 10 + found;
  }
  return value;
}

}  // namespace

void SyntheticCameraSource::Render(int64_t n, int width, int height, uint8_t* y, int stride_y,
                                   uint8_t* uv, int stride_uv) {
  // Drawn into a packed picture first, because the number is painted with a stride equal to the
  // width, then copied row by row to the caller's strides.
  Nv12Image image = MakeSyntheticFrame(n, width, height, look_);
  for (int r = 0; r < height; ++r)
    memcpy(y + static_cast<size_t>(r) * stride_y, image.y.data() + static_cast<size_t>(r) * width, width);
  // A chroma row is the width rounded up to even, so at width 81 the caller's rows must hold 82
  // bytes.
  for (int r = 0; r < (height + 1) / 2; ++r)
    memcpy(uv + static_cast<size_t>(r) * stride_uv,
           image.uv.data() + static_cast<size_t>(r) * image.uv_stride(), image.uv_stride());
}

SyntheticLook SyntheticLookFromEnvironment() {
  SyntheticLook look;
  const char* texture = std::getenv("KOLVANE_CAMERA_TEXTURE");
  look.texture = texture != nullptr && std::strcmp(texture, "1") == 0;
  const char* mark = std::getenv("KOLVANE_CAMERA_MARK");
  if (mark != nullptr && *mark != '\0') {
    char* end = nullptr;
    const long long v = std::strtoll(mark, &end, 10);
    // The whole text must be a number, so 12x is ignored. Text too large for strtoll comes back as
    // its extreme value, which the range test also turns away.
    if (*end == '\0' && v >= 0 && v < (1ll << FrameCode::kDataBits)) look.mark = v;
  }
  return look;
}

// Builds the result aside and moves it to |video| only on success, so a failure leaves the
// caller's value as it was. |error| may be null.
bool ParseY4m(const uint8_t* data, size_t size, Y4mVideo* video, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  static const char kMagic[] = "YUV4MPEG2";
  if (data == nullptr || size < sizeof(kMagic) - 1 || memcmp(data, kMagic, sizeof(kMagic) - 1) != 0)
    return fail("not a YUV4MPEG2 stream");
  const uint8_t* end = data + size;
  const uint8_t* eol = static_cast<const uint8_t*>(memchr(data, '\n', size));
  if (eol == nullptr) return fail("header without end of line");
  Y4mVideo out;
  std::string header(reinterpret_cast<const char*>(data) + sizeof(kMagic) - 1,
                     reinterpret_cast<const char*>(eol));
  size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && header[pos] == ' ') ++pos;
    size_t next = header.find(' ', pos);
    if (next == std::string::npos) next = header.size();
    std::string token = header.substr(pos, next - pos);
    pos = next;
    // Trailing spaces end in an empty token, which has no first letter to switch on.
    if (token.empty()) continue;
    std::string value = token.substr(1);
    switch (token[0]) {
      case 'W':
      case 'H': {
        char* stop = nullptr;
        long v = strtol(value.c_str(), &stop, 10);
        // The upper limit also bounds the size computed below: 16384x16384 comes to 402653184
        // bytes a picture. Overflowing text yields a value outside the limits and is refused.
        if (value.empty() || *stop != '\0' || v < 1 || v > 16384) return fail("bad picture size");
        (token[0] == 'W' ? out.width : out.height) = static_cast<int>(v);
        break;
      }
      case 'F': {
        long num = 0, den = 0;
        if (sscanf(value.c_str(), "%ld:%ld", &num, &den) != 2 || num < 1 || den < 1 ||
            num > 1000000 || den > 1000000)
          return fail("bad frame rate");
        out.rate_num = static_cast<int>(num);
        out.rate_den = static_cast<int>(den);
        break;
      }
      case 'C':
        // The accepted names differ in where the chroma samples sit, not in the layout of the
        // bytes. A header without this token is taken as 4:2:0.
        if (value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2")
          return fail("only 4:2:0 pictures are supported");
        break;
      default:
        break;  // interlacing, aspect and extensions do not change the bytes
    }
  }
  if (out.width == 0 || out.height == 0) return fail("picture size missing");
  // Both chroma dimensions round up: a 5x3 picture has 15 luma bytes and two planes of 3x2, 27
  // bytes in all.
  const size_t cw = (out.width + 1) / 2, ch = (out.height + 1) / 2;
  const size_t picture = static_cast<size_t>(out.width) * out.height + 2 * cw * ch;
  const uint8_t* p = eol + 1;
  while (p < end) {
    static const char kFrame[] = "FRAME";
    if (static_cast<size_t>(end - p) < sizeof(kFrame) - 1 || memcmp(p, kFrame, sizeof(kFrame) - 1) != 0)
      return fail("picture without FRAME marker");
    // The marker may carry parameters, which are skipped up to the end of its line.
    const uint8_t* line_end = static_cast<const uint8_t*>(memchr(p, '\n', end - p));
    if (line_end == nullptr) break;
    p = line_end + 1;
    // A picture cut short ends the loop without failing, so the complete ones before it are kept.
    if (static_cast<size_t>(end - p) < picture) break;
    out.frames.emplace_back(p, p + picture);
    p += picture;
  }
  if (out.frames.empty()) return fail("no complete picture");
  *video = std::move(out);
  return true;
}

std::unique_ptr<Y4mCameraSource> Y4mCameraSource::Open(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Y4mVideo video;
  if (!ParseY4m(bytes.data(), bytes.size(), &video, nullptr)) return nullptr;
  return FromVideo(std::move(video));
}

// Refusing an empty video here upholds what Render relies on: it divides by the number of
// pictures. The constructor is private, which rules out std::make_unique.
std::unique_ptr<Y4mCameraSource> Y4mCameraSource::FromVideo(Y4mVideo video) {
  if (video.frames.empty()) return nullptr;
  return std::unique_ptr<Y4mCameraSource>(new Y4mCameraSource(std::move(video)));
}

bool Y4mCameraSource::FixedSize(int* width, int* height) const {
  *width = video_.width;
  *height = video_.height;
  return true;
}

void Y4mCameraSource::Render(int64_t n, int width, int height, uint8_t* y, int stride_y,
                             uint8_t* uv, int stride_uv) {
  // There is no scaling, so at a size other than FixedSize's the planes are left untouched.
  if (width != video_.width || height != video_.height) return;
  // With 3 pictures, number 7 shows picture 1. The stream's own rate plays no part; the pace is
  // set by the numbers the caller passes.
  const std::vector<uint8_t>& f = video_.frames[static_cast<size_t>(n % static_cast<int64_t>(video_.frames.size()))];
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const uint8_t* u = f.data() + static_cast<size_t>(width) * height;
  const uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int r = 0; r < height; ++r)
    memcpy(y + static_cast<size_t>(r) * stride_y, f.data() + static_cast<size_t>(r) * width, width);
  for (int r = 0; r < ch; ++r) {
    uint8_t* row = uv + static_cast<size_t>(r) * stride_uv;
    // I420 keeps U and V in separate planes while NV12 alternates them, so each row is woven byte
    // by byte, U first.
    for (int c = 0; c < cw; ++c) {
      row[2 * c] = u[static_cast<size_t>(r) * cw + c];
      row[2 * c + 1] = v[static_cast<size_t>(r) * cw + c];
    }
  }
}

}  // namespace platform
