// Pixel formats, buffer sizes and the conversions between packed pictures and
// I420 frames; the pixel work is the pixel library's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common_video/i420_video_frame.h"

namespace TavixRTC {

enum RawVideoType {
  kVideoI420 = 0,
  kVideoYV12 = 1,
  kVideoYUY2 = 2,
  kVideoUYVY = 3,
  kVideoIYUV = 4,
  kVideoARGB = 5,
  kVideoRGB24 = 6,
  kVideoRGB565 = 7,
  kVideoARGB4444 = 8,
  kVideoARGB1555 = 9,
  kVideoMJPEG = 10,
  kVideoNV12 = 11,
  kVideoNV21 = 12,
  kVideoBGRA = 13,
  kVideoUnknown = 99,
};

enum VideoType {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12 = 10,
  kUYVY = 11,
  kMJPG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15,
  kRGBA = 16,
};

enum VideoRotationMode {
  kRotateNone = 0,
  kRotate90 = 90,
  kRotate180 = 180,
  kRotate270 = 270,
};

VideoType RawVideoTypeToCommonVideoVideoType(RawVideoType type);
// The pixel library's FourCC, or -1.
int ConvertVideoType(VideoType video_type);
VideoRotationMode ConvertRotationMode(int rotation);
// Bytes of one picture, counted in 64 bits; -1 for types without a fixed size.
int64_t CalcBufferSize(VideoType type, int width, int height);
int AlignInt(int value, int alignment);
void Calc16ByteAlignedStride(int width, int* stride_y, int* stride_uv);

int ConvertToI420(VideoType src_video_type, const uint8_t* src_frame, int crop_x, int crop_y,
                  int src_width, int src_height, size_t sample_size, int rotation,
                  I420VideoFrame* dst_frame);
int ConvertFromI420(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame);
int ConvertFromYV12(const I420VideoFrame& src_frame, VideoType dst_video_type,
                    int dst_sample_size, uint8_t* dst_frame);
int ConvertNV12ToRGB565(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height);
int ConvertRGB24ToARGB(const uint8_t* src_frame, uint8_t* dst_frame, int width, int height,
                       int dst_stride);
int MirrorI420LeftRight(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);
int MirrorI420UpDown(const I420VideoFrame* src_frame, I420VideoFrame* dst_frame);

double I420PSNR(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame);
double I420SSIM(const I420VideoFrame* ref_frame, const I420VideoFrame* test_frame);

// Copies the frame without stride padding; the length, or -1.
int ExtractBuffer(const I420VideoFrame& input_frame, size_t size, uint8_t* buffer);
int PrintI420VideoFrame(const I420VideoFrame& frame, FILE* file);

enum ScaleMethod { kScalePoint = 0, kScaleBilinear = 1, kScaleBox = 2 };

class Scaler {
 public:
  Scaler() = default;
  int Set(int src_width, int src_height, int dst_width, int dst_height, VideoType src_video_type,
          VideoType dst_video_type, ScaleMethod method);
  // -1 for a zero-size source or one not of Set's size, -2 before Set.
  int Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame);

 private:
  static bool SupportedVideoType(VideoType src_video_type, VideoType dst_video_type);

  ScaleMethod method_ = kScaleBox;
  int src_width_ = 0;
  int src_height_ = 0;
  int dst_width_ = 0;
  int dst_height_ = 0;
  bool set_ = false;
};

}  // namespace TavixRTC
