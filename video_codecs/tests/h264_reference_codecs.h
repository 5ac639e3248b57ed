// Other H.264 codecs to hold ours against: plain libavcodec decoding a whole
// byte stream, and OpenH264's encoder and decoder run through GStreamer's
// command-line tool (gstreamer1.0-plugins-bad, installed by ./run setup).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/support/temp_dir.h"
#include "tests/support/video_source.h"
#include "video_codecs/h264enc/h264_encoder.h"

namespace kolvane {
namespace test {

// The encoder table's settings for tests: |mode| 1 is the receiver-feedback
// mode (usage 256), 0 the normal one (usage 257); pacing off.
inline ConfigEncoder EncoderConfig(int w, int h, float fps, int mode = 0) {
  ConfigEncoder c = {};
  c.i_mode = mode;
  c.usage = mode == 1 ? 256 : 257;
  c.i_application = 512;
  c.i_resize_mode = 768;
  c.i_pre_denoise = 1536;
  c.i_max_bitrate = 1000;
  c.i_pic_width = w;
  c.i_pic_height = h;
  c.f_fps_max = fps;
  c.f_fps_floor = 1;
  c.i_max_qp = 51;
  c.i_min_qp = 10;
  c.i_qp_threshold[0] = 25;
  c.i_qp_threshold[1] = 29;
  c.i_qp_threshold[2] = 35;
  c.i_qp_threshold[3] = 39;
  return c;
}

// The encoder table's view of a test picture.
inline Image Describe(I420Picture& p) {
  Image im = {};
  for (int i = 0; i < 3; ++i) {
    im.plane[i] = p.data(i);
    im.i_stride[i] = p.stride[i];
  }
  return im;
}

// A decoded picture, planes packed without padding.
struct RawPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;
  bool operator==(const RawPicture& o) const {
    return width == o.width && height == o.height && data == o.data;
  }
};

inline RawPicture Pack(const uint8_t* const planes[3], const int strides[3], int width,
                       int height) {
  RawPicture out;
  out.width = width;
  out.height = height;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int p = 0; p < 3; ++p) {
    int w = p == 0 ? width : cw, h = p == 0 ? height : ch;
    for (int y = 0; y < h; ++y)
      out.data.insert(out.data.end(), planes[p] + static_cast<size_t>(y) * strides[p],
                      planes[p] + static_cast<size_t>(y) * strides[p] + w);
  }
  return out;
}

inline RawPicture Pack(I420Picture& p) {
  const uint8_t* planes[3] = {p.data(0), p.data(1), p.data(2)};
  return Pack(planes, p.stride, p.width, p.height);
}

// Every picture of an Annex B byte stream as plain libavcodec decodes it.
inline std::vector<RawPicture> LibavcodecDecodeStream(const std::vector<uint8_t>& stream) {
  std::vector<RawPicture> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  auto drain = [&]() {
    while (avcodec_receive_frame(context, frame) == 0) {
      const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
      out.push_back(Pack(planes, frame->linesize, frame->width, frame->height));
    }
  };
  const uint8_t* data = padded.data();
  int left = static_cast<int>(stream.size());
  while (true) {
    uint8_t* unit = nullptr;
    int unit_size = 0;
    const bool flushing = left <= 0;  // a call with no data hands out the last unit
    int used = av_parser_parse2(parser, context, &unit, &unit_size, data, left, AV_NOPTS_VALUE,
                                AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (unit_size > 0) {
      packet->data = unit;
      packet->size = unit_size;
      avcodec_send_packet(context, packet);
      drain();
    }
    if (flushing && unit_size == 0) break;
  }
  avcodec_send_packet(context, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  av_parser_close(parser);
  return out;
}

inline bool RunGst(const std::string& pipeline) {
  // Bounded in time: a pipeline that never ends fails the test instead.
  std::string command = "timeout 120 gst-launch-1.0 -q " + pipeline + " > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// OpenH264's stream of |pictures| (all of one size) at |kbps|, one intra
// picture every |gop| pictures; empty when the encoder could not run.
inline std::vector<uint8_t> OpenH264Encode(std::vector<I420Picture>& pictures, int fps, int kbps,
                                           int gop) {
  TempDir dir("kolvane-openh264-");
  std::vector<uint8_t> raw;
  for (auto& p : pictures) {
    RawPicture packed = Pack(p);
    raw.insert(raw.end(), packed.data.begin(), packed.data.end());
  }
  WriteAll(dir.file("in.yuv"), raw);
  const int w = pictures[0].width, h = pictures[0].height;
  if (w % 4 != 0) return {};  // GStreamer pads chroma rows to 4 bytes
  std::string pipeline =
      "filesrc location=" + dir.file("in.yuv") +
      " ! rawvideoparse format=i420 width=" + std::to_string(w) + " height=" + std::to_string(h) +
      " framerate=" + std::to_string(fps) +
      "/1 ! openh264enc rate-control=bitrate bitrate=" + std::to_string(kbps * 1000) +
      " gop-size=" + std::to_string(gop) +
      " ! video/x-h264,stream-format=byte-stream ! filesink location=" + dir.file("out.h264");
  if (!RunGst(pipeline)) return {};
  return ReadAll(dir.file("out.h264"));
}

// Every picture of an Annex B byte stream as OpenH264's decoder gives it;
// |sizes| are the pictures' sizes (as another decoder found them), needed to
// unpack GStreamer's padded rows.
inline std::vector<RawPicture> OpenH264Decode(const std::vector<uint8_t>& stream,
                                              const std::vector<std::pair<int, int>>& sizes) {
  TempDir dir("kolvane-openh264-");
  WriteAll(dir.file("in.h264"), stream);
  std::string pipeline = "filesrc location=" + dir.file("in.h264") +
                         " ! h264parse ! openh264dec ! video/x-raw,format=I420 ! "
                         "multifilesink location=" +
                         dir.file("f%05d.yuv");
  std::vector<RawPicture> out;
  if (!RunGst(pipeline)) return out;
  for (size_t i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu.yuv", i);
    std::vector<uint8_t> bytes = ReadAll(dir.file(name));
    if (bytes.empty() || i >= sizes.size()) break;
    // GStreamer's I420 rows are 4-byte aligned, planes start at even rows.
    const int w = sizes[i].first, h = sizes[i].second;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int strides[3] = {(w + 3) & ~3, (cw + 3) & ~3, (cw + 3) & ~3};
    const size_t luma = static_cast<size_t>(strides[0]) * 2 * ch;
    if (bytes.size() < luma + 2u * static_cast<size_t>(strides[1]) * ch) break;
    const uint8_t* planes[3] = {bytes.data(), bytes.data() + luma,
                                bytes.data() + luma + static_cast<size_t>(strides[1]) * ch};
    out.push_back(Pack(planes, strides, w, h));
  }
  return out;
}

inline double MeanLumaPsnr(const std::vector<RawPicture>& decoded,
                           const std::vector<RawPicture>& source) {
  double sum = 0;
  size_t n = std::min(decoded.size(), source.size());
  for (size_t i = 0; i < n; ++i) {
    const int w = source[i].width, h = source[i].height;
    sum += LumaPsnr(decoded[i].data.data(), w, source[i].data.data(), w, w, h);
  }
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

}  // namespace test
}  // namespace kolvane
