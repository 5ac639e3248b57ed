/*
 * Converts, mirrors, scales, compares and packs I420 frames, leaving the pixel work to libyuv. The
 * functions here translate types and angles into libyuv's codes, derive plane offsets and strides,
 * and reject arguments that would make the library read beyond a buffer. Chroma sizes round up
 * throughout, so an odd picture keeps its last column and row. Destination frames must be
 * allocated by the caller, except in Scaler::Scale, which creates its own and needs a successful
 * Set first. Failures are reported as negative return values.
 */
#include "common_video/video_frame_utils.h"

#include <cstdlib>
#include <cstring>

#include "libyuv.h"

namespace TavixRTC {

// Types without a counterpart end up as kUnknown, so the caller gets a valid VideoType for
// whatever number comes in.
VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type) {
  switch (type) {
    case kVideoI420: return kI420;
    case kVideoIYUV: return kIYUV;
    case kVideoRGB24: return kRGB24;
    case kVideoARGB: return kARGB;
    case kVideoARGB4444: return kARGB4444;
    case kVideoRGB565: return kRGB565;
    case kVideoARGB1555: return kARGB1555;
    case kVideoYUY2: return kYUY2;
    case kVideoYV12: return kYV12;
    case kVideoUYVY: return kUYVY;
    case kVideoMJPEG: return kMJPG;
    case kVideoNV21: return kNV21;
    case kVideoNV12: return kNV12;
    case kVideoBGRA: return kBGRA;
    default: return kUnknown;
  }
}

// There is no default case, so a number outside the listed types reaches the final return and
// gives -1, which the converters test before calling the library. I420 and IYUV are the same
// layout and share one code.
int ConvertVideoType(VideoType video_type) {
  switch (video_type) {
    case kUnknown: return libyuv::FOURCC_ANY;
    case kI420: return libyuv::FOURCC_I420;
    case kIYUV: return libyuv::FOURCC_I420;
    case kRGB24: return libyuv::FOURCC_24BG;
    case kABGR: return libyuv::FOURCC_ABGR;
    case kARGB: return libyuv::FOURCC_ARGB;
    case kARGB4444: return libyuv::FOURCC_R444;
    case kRGB565: return libyuv::FOURCC_RGBP;
    case kARGB1555: return libyuv::FOURCC_RGBO;
    case kYUY2: return libyuv::FOURCC_YUY2;
    case kYV12: return libyuv::FOURCC_YV12;
    case kUYVY: return libyuv::FOURCC_UYVY;
    case kMJPG: return libyuv::FOURCC_MJPG;
    case kNV21: return libyuv::FOURCC_NV21;
    case kNV12: return libyuv::FOURCC_NV12;
    case kBGRA: return libyuv::FOURCC_BGRA;
    case kRGBA: return libyuv::FOURCC_RGBA;
  }
  return -1;
}

// Only the exact values 90, 180 and 270 turn the picture. Angles are not normalised, so -90 or 450
// mean no rotation.
VideoRotationMode ConvertRotationMode(int rotation) {
  switch (rotation) {
    case 90: return kRotate90;
    case 180: return kRotate180;
    case 270: return kRotate270;
    default: return kRotateNone;
  }
}

// Returns the byte count of a tightly packed picture, or -1 for a negative side or a type without
// a fixed size here. A bottom-up picture must therefore be passed with its positive height. A zero
// side gives 0 for the listed types.
int64_t CalcBufferSize(VideoType type, int width, int height) {
  if (width < 0 || height < 0) return -1;
  // Widening comes before multiplying: 65535 * 65535 * 4 is about 17 billion and would overflow an
  // int.
  const int64_t w = width;
  const int64_t h = height;
  switch (type) {
    case kI420:
    case kIYUV:
    case kYV12:
    case kNV12:
    case kNV21:
      // The width rounded up to even equals two half-width chroma rows, so the second term covers
      // both chroma planes. For 61x33 it is 2013 + 17 * 62 = 3067.
      return w * h + ((h + 1) / 2) * ((w + 1) & ~int64_t{1});
    case kARGB4444:
    case kRGB565:
    case kARGB1555:
    case kYUY2:
    case kUYVY:
      // The width is not rounded up to a pixel pair here, so for odd widths ConvertToI420 demands
      // more than this for YUY2 and UYVY: 24 bytes at 3x3 against 18.
      return w * h * 2;
    case kRGB24:
      return w * h * 3;
    case kBGRA:
    case kARGB:
      return w * h * 4;
    default:
      return -1;
  }
}

// The mask works only when the alignment is a power of two. For 33 and 16 it computes 48 & ~15 =
// 48, and a value that is already aligned stays as it is.
int AlignInt(int value, int alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The two strides are aligned separately. A width of 65 gives 80 for luma, while its chroma width
// of 33 gives 48, so the chroma stride cannot be derived by halving the other.
void Calc16ByteAlignedStride(int width, int* stride_y, int* stride_uv) {
  *stride_y = AlignInt(width, 16);
  *stride_uv = AlignInt((width + 1) / 2, 16);
}

// Converts the window at (crop_x, crop_y) of the source and turns it in the same call. The
// window's size is not a parameter: it comes from dst_frame, which must already be allocated at
// the size after rotation. A negative src_height marks rows stored bottom-up.
int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y,
                  int src_width, int src_height, size_t sample_size, int rotation,
                  I420VideoFrame* dst_frame) {
  int dst_width = dst_frame->width();
  int dst_height = dst_frame->height();
  const VideoRotationMode mode = ConvertRotationMode(rotation);
  // The window is measured before the turn, so a 33x61 destination at 90 degrees stands for a
  // 61x33 window.
  if (mode == kRotate90 || mode == kRotate270) {
    dst_width = dst_frame->height();
    dst_height = dst_frame->width();
  }
  const int fourcc = ConvertVideoType(src_video_type);
  if (fourcc == -1) return -1;
  // The pixel library trusts the sample size: refuse a crop window outside the
  // picture or a buffer shorter than the rows of the window it reads. Packed
  // 4:2:2 rows hold whole pixel pairs, so an odd-width YUY2 picture of w*h*2
  // bytes would be read past its end; planar chroma starts after the whole
  // luma plane and is read down to the window's last row.
  const int64_t w = src_width;
  // The cast comes before the minus sign, so even the smallest int can be negated without
  // overflow.
  const int64_t rows = src_height < 0 ? -static_cast<int64_t>(src_height) : src_height;
  // The sums are taken in 64 bits so that a huge crop offset cannot wrap around and pass. A window
  // that ends exactly at the edge is allowed.
  if (crop_x < 0 || crop_y < 0 || dst_width < 0 || dst_height < 0 || w < 0 ||
      int64_t{crop_x} + dst_width > w || int64_t{crop_y} + dst_height > rows)
    return -1;
  const int64_t last_row = int64_t{crop_y} + dst_height;  // one past the window
  // Rounds up because an odd last luma row still has its own chroma row: a window ending at row 33
  // reads 17 of them.
  const int64_t chroma_rows = (last_row + 1) / 2;
  const int64_t half_w = (w + 1) / 2;
  // Stays -1 for types whose length cannot be derived from the size; the length test below then
  // does not apply.
  int64_t needed = -1;
  switch (src_video_type) {
    case kI420:
    case kIYUV:
    case kYV12:
      // The second chroma plane starts after a complete first one, so only its last part depends
      // on the window. At 61x33 a window ending at row 4 needs 2013 + 31 * 17 + 31 * 2 = 2602
      // bytes, the full picture 3067.
      needed = w * rows + half_w * ((rows + 1) / 2) + half_w * chroma_rows;
      break;
    case kNV12:
    case kNV21:
      // Both chroma channels share one plane with rows of half_w pairs, so just the rows down to
      // the window's end count.
      needed = w * rows + 2 * half_w * chroma_rows;
      break;
    case kYUY2:
    case kUYVY:
      // half_w pairs of four bytes make one row: 124 bytes at width 61, hence 4092 for 33 rows.
      needed = 2 * half_w * 2 * last_row;
      break;
    case kRGB565:
    case kARGB4444:
    case kARGB1555:
      needed = w * 2 * last_row;
      break;
    case kRGB24:
      needed = w * 3 * last_row;
      break;
    case kARGB:
    case kBGRA:
    case kABGR:
    case kRGBA:
      // The full source width counts even for a narrow window, since the rows are a whole picture
      // row apart.
      needed = w * 4 * last_row;
      break;
    default:  // compressed pictures carry their own length
      break;
  }
  // The sign is tested first because -1 cast to unsigned would become a huge number and refuse
  // every such picture.
  if (needed > 0 && sample_size < static_cast<uint64_t>(needed)) return -1;
  // The library gets the window size before the turn together with the angle, while the strides
  // belong to the turned destination.
  return libyuv::ConvertToI420(
      src_frame, sample_size, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
      dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane), dst_frame->buffer(kVPlane),
      dst_frame->stride(kVPlane), crop_x, crop_y, src_width, src_height, dst_width, dst_height,
      static_cast<libyuv::RotationMode>(mode), static_cast<uint32_t>(fourcc));
}

// dst_sample_size goes to the library as the distance between output rows in bytes, not as a
// buffer length; 0 means packed rows. Nothing here knows how large dst_frame is, so the caller
// must provide room for the whole picture, for example 640 * 480 * 2 bytes for RGB565.
int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame) {
  const int fourcc = ConvertVideoType(dst_video_type);
  if (fourcc == -1) return -1;
  return libyuv::ConvertFromI420(
      src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kUPlane),
      src_frame.stride(kUPlane), src_frame.buffer(kVPlane), src_frame.stride(kVPlane), dst_frame,
      dst_sample_size, src_frame.width(), src_frame.height(), static_cast<uint32_t>(fourcc));
}

int ConvertFromYV12(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame) {
  const int fourcc = ConvertVideoType(dst_video_type);
  if (fourcc == -1) return -1;
  // YV12 is I420 with the chroma planes exchanged.
  return libyuv::ConvertFromI420(
      src_frame.buffer(kYPlane), src_frame.stride(kYPlane), src_frame.buffer(kVPlane),
      src_frame.stride(kVPlane), src_frame.buffer(kUPlane), src_frame.stride(kUPlane), dst_frame,
      dst_sample_size, src_frame.width(), src_frame.height(), static_cast<uint32_t>(fourcc));
}

int ConvertNV12ToRGB565(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height) {
  // A negative height flips the picture, but the chroma plane still lies after the positive number
  // of luma rows. The offset therefore uses the absolute value, while the library call gets the
  // signed one.
  const int abs_height = height < 0 ? -height : height;
  const uint8_t* yplane = src_frame;
  const uint8_t* uvplane = src_frame + static_cast<int64_t>(width) * abs_height;
  return libyuv::NV12ToRGB565(yplane, width, uvplane, 2 * ((width + 1) / 2), dst_frame,
                              2 * width, width, height);
}

int ConvertRGB24ToARGB(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height,
                       int dst_stride) {
  // 0 stands for packed output rows of four bytes per pixel; a caller with padded rows passes its
  // own stride.
  if (dst_stride == 0) dst_stride = 4 * width;
  return libyuv::RGB24ToARGB(src_frame, 3 * width, dst_frame, dst_stride, width, height);
}

// The destination is not resized: it must already have the source's size, otherwise nothing is
// written and -1 comes back. The strides of the two frames may differ.
int MirrorI420LeftRight(const I420VideoFrame* src, I420VideoFrame* dst) {
  if (src->width() != dst->width() || src->height() != dst->height()) return -1;
  return libyuv::I420Mirror(src->buffer(kYPlane), src->stride(kYPlane), src->buffer(kUPlane),
                            src->stride(kUPlane), src->buffer(kVPlane), src->stride(kVPlane),
                            dst->buffer(kYPlane), dst->stride(kYPlane), dst->buffer(kUPlane),
                            dst->stride(kUPlane), dst->buffer(kVPlane), dst->stride(kVPlane),
                            src->width(), src->height());
}

int MirrorI420UpDown(const I420VideoFrame* src, I420VideoFrame* dst) {
  if (src->width() != dst->width() || src->height() != dst->height()) return -1;
  // A negative height copies the rows bottom-up.
  return libyuv::I420Copy(src->buffer(kYPlane), src->stride(kYPlane), src->buffer(kUPlane),
                          src->stride(kUPlane), src->buffer(kVPlane), src->stride(kVPlane),
                          dst->buffer(kYPlane), dst->stride(kYPlane), dst->buffer(kUPlane),
                          dst->stride(kUPlane), dst->buffer(kVPlane), dst->stride(kVPlane),
                          src->width(), -src->height());
}

namespace {
// The null test must come first, as the later ones dereference both pointers. Strides are not
// compared, because the metrics take them per frame.
bool ComparableFrames(const I420VideoFrame* a, const I420VideoFrame* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a->width() != b->width() || a->height() != b->height()) return false;
  if (a->width() < 0 || a->height() < 0) return false;
  return true;
}
}  // namespace

// Gives -1.0 for frames that cannot be compared, and otherwise the library's value limited to 48,
// which is also the result for identical pictures.
double I420PSNR(const I420VideoFrame* ref, const I420VideoFrame* test) {
  if (!ComparableFrames(ref, test)) return -1.0;
  double psnr = libyuv::I420Psnr(ref->buffer(kYPlane), ref->stride(kYPlane),
                                 ref->buffer(kUPlane), ref->stride(kUPlane),
                                 ref->buffer(kVPlane), ref->stride(kVPlane),
                                 test->buffer(kYPlane), test->stride(kYPlane),
                                 test->buffer(kUPlane), test->stride(kUPlane),
                                 test->buffer(kVPlane), test->stride(kVPlane), test->width(),
                                 test->height());
  return psnr > 48.0 ? 48.0 : psnr;
}

// Uses the same precondition and error value as I420PSNR, but passes the library's score on
// without a cap.
double I420SSIM(const I420VideoFrame* ref, const I420VideoFrame* test) {
  if (!ComparableFrames(ref, test)) return -1.0;
  return libyuv::I420Ssim(ref->buffer(kYPlane), ref->stride(kYPlane), ref->buffer(kUPlane),
                          ref->stride(kUPlane), ref->buffer(kVPlane), ref->stride(kVPlane),
                          test->buffer(kYPlane), test->stride(kYPlane), test->buffer(kUPlane),
                          test->stride(kUPlane), test->buffer(kVPlane), test->stride(kVPlane),
                          test->width(), test->height());
}

namespace {
// Visits the rows of the three planes without their stride padding.
template <typename RowFn>
bool ForEachPackedRow(const I420VideoFrame& frame, RowFn fn) {
  // Rounded up, so a 3x3 frame yields two chroma rows of two samples per plane.
  const int chroma_width = (frame.width() + 1) / 2;
  const int chroma_height = (frame.height() + 1) / 2;
  for (int plane = 0; plane < kNumOfPlanes; ++plane) {
    const PlaneType type = static_cast<PlaneType>(plane);
    const int width = plane == kYPlane ? frame.width() : chroma_width;
    const int height = plane == kYPlane ? frame.height() : chroma_height;
    const uint8_t* row = frame.buffer(type);
    for (int r = 0; r < height; ++r) {
      // The first false from the callback ends the walk, so a failed write is not followed by
      // further rows.
      if (!fn(row, width)) return false;
      // The step is the stride, while the callback is told only the visible width; this is what
      // drops the padding.
      row += frame.stride(type);
    }
  }
  return true;
}
}  // namespace

int ExtractBuffer(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer) {
  if (input_frame.IsZeroSize()) return -1;
  const int64_t length = CalcBufferSize(kI420, input_frame.width(), input_frame.height());
  // The room is checked before the first copy, so a refused call leaves the buffer untouched. The
  // negative test has to precede the cast to unsigned.
  if (length < 0 || static_cast<uint64_t>(length) > size) return -1;
  uint8_t* out = buffer;
  // The output pointer advances by the visible width, so rows and planes end up back to back. The
  // widths add up to length: 9 + 4 + 4 = 17 for 3x3.
  ForEachPackedRow(input_frame, [&out](const uint8_t* row, int width) {
    memcpy(out, row, width);
    out += width;
    return true;
  });
  return static_cast<int>(length);
}

// Writes the same packed layout as ExtractBuffer, row by row. After a short write the rows already
// written stay in the file. The stream is neither flushed nor closed here, so a buffered one can
// still fail later.
int PrintI420VideoFrame(const I420VideoFrame& frame, FILE* file) {
  if (file == nullptr || frame.IsZeroSize()) return -1;
  const bool ok = ForEachPackedRow(frame, [file](const uint8_t* row, int width) {
    return fwrite(row, 1, width, file) == static_cast<size_t>(width);
  });
  return ok ? 0 : -1;
}

// --- Scaler ---

bool Scaler::SupportedVideoType(VideoType src, VideoType dst) {
  // The scaler changes the size but not the format, so both types must be equal. The accepted ones
  // keep three separate planes, as Scale handles them.
  if (src != dst) return false;
  return src == kI420 || src == kIYUV || src == kYV12;
}

int Scaler::Set(int src_width, int src_height, int dst_width, int dst_height,
                VideoType src_video_type, VideoType dst_video_type, ScaleMethod method) {
  // Cleared before the checks, so a failed Set also disables an earlier valid configuration, and
  // Scale returns -2 until a later Set succeeds.
  set_ = false;
  if (src_width < 1 || src_height < 1 || dst_width < 1 || dst_height < 1) return -1;
  if (!SupportedVideoType(src_video_type, dst_video_type)) return -1;
  src_width_ = src_width;
  src_height_ = src_height;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  method_ = method;
  set_ = true;
  return 0;
}

// Returns -2 only for a missing configuration; an empty source is tested earlier and gives -1 even
// then.
int Scaler::Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame) {
  if (src_frame.IsZeroSize()) return -1;
  if (!set_) return -2;
  // The planes are read at the configured size: any other source would be
  // read past its rows.
  if (src_frame.width() != src_width_ || src_frame.height() != src_height_) return -1;
  const int half = (dst_width_ + 1) / 2;
  // The destination is created anew at the configured size, so the caller need not prepare it.
  // This happens after the source checks, so a refused source leaves it unchanged.
  if (dst_frame->CreateEmptyFrame(dst_width_, dst_height_, dst_width_, half, half) < 0)
    return -1;
  return libyuv::I420Scale(src_frame.buffer(kYPlane), src_frame.stride(kYPlane),
                           src_frame.buffer(kUPlane), src_frame.stride(kUPlane),
                           src_frame.buffer(kVPlane), src_frame.stride(kVPlane), src_width_,
                           src_height_, dst_frame->buffer(kYPlane), dst_frame->stride(kYPlane),
                           dst_frame->buffer(kUPlane), dst_frame->stride(kUPlane),
                           dst_frame->buffer(kVPlane), dst_frame->stride(kVPlane), dst_width_,
                           dst_height_, static_cast<libyuv::FilterMode>(method_));
}

}  // namespace TavixRTC
