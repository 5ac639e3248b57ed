// Test pictures: a seeded textured scene that pans and zooms, with a moving
// object and sensor-like noise (sigma 2), as I420 with padded rows.
// Header-only, so any test binary can use it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kolvane {
namespace test {

struct I420Picture {
  int width = 0;
  int height = 0;
  int stride[3] = {0, 0, 0};
  std::vector<uint8_t> planes[3];
  uint8_t* data(int p) { return planes[p].data(); }
};

class VideoSource {
 public:
  VideoSource(int width, int height, uint32_t seed = 1, double noise_sigma = 2.0)
      : width_(width), height_(height), noise_sigma_(noise_sigma), random_(seed) {
    // A texture four times the picture, so the pan never runs out of it.
    tw_ = width * 2 + 64;
    th_ = height * 2 + 64;
    texture_.resize(static_cast<size_t>(tw_) * th_);
    std::uniform_real_distribution<double> phase(0, 6.283);
    double p1 = phase(random_), p2 = phase(random_), p3 = phase(random_);
    for (int y = 0; y < th_; ++y)
      for (int x = 0; x < tw_; ++x) {
        double v = 128 + 40 * std::sin(x * 0.07 + p1) * std::cos(y * 0.05 + p2) +
                   25 * std::sin((x + y) * 0.21 + p3) + 15 * std::sin(x * 0.9) * std::sin(y * 1.3);
        texture_[static_cast<size_t>(y) * tw_ + x] = Clip(v);
      }
  }

  // Picture |index| of the sequence.
  I420Picture Frame(int index) {
    I420Picture pic;
    pic.width = width_;
    pic.height = height_;
    int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
    pic.stride[0] = width_ + 16;
    pic.stride[1] = pic.stride[2] = cw + 8;
    pic.planes[0].assign(static_cast<size_t>(pic.stride[0]) * height_, 0);
    pic.planes[1].assign(static_cast<size_t>(pic.stride[1]) * ch, 0);
    pic.planes[2].assign(static_cast<size_t>(pic.stride[2]) * ch, 0);
    double zoom = 1.0 + 0.15 * std::sin(index * 0.02);
    double ox = 16 + index * 1.5, oy = 16 + index * 0.7;
    std::normal_distribution<double> noise(0, noise_sigma_);
    int bx = (index * 4) % (width_ > 40 ? width_ - 40 : 1), by = height_ / 3;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        int tx = static_cast<int>(ox + x / zoom) % tw_;
        int ty = static_cast<int>(oy + y / zoom) % th_;
        double v = texture_[static_cast<size_t>(ty) * tw_ + tx];
        if (x >= bx && x < bx + 40 && y >= by && y < by + 40) v = 230 - (x - bx) * 2;
        if (noise_sigma_ > 0) v += noise(random_);
        pic.planes[0][static_cast<size_t>(y) * pic.stride[0] + x] = Clip(v);
      }
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        pic.planes[1][static_cast<size_t>(y) * pic.stride[1] + x] =
            Clip(128 + 30 * std::sin((x + index) * 0.05));
        pic.planes[2][static_cast<size_t>(y) * pic.stride[2] + x] =
            Clip(128 + 30 * std::cos((y + index) * 0.04));
      }
    return pic;
  }

 private:
  static uint8_t Clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
  int width_, height_, tw_ = 0, th_ = 0;
  double noise_sigma_;
  std::mt19937 random_;
  std::vector<uint8_t> texture_;
};

// Reads a Y4M stream of 4:2:0 pictures (the "C420*" colour spaces or none)
// into tightly packed pictures; false when it is not one or ends inside a
// picture.
inline bool ReadY4m(FILE* in, std::vector<I420Picture>* out) {
  char line[256];
  if (std::fgets(line, sizeof line, in) == nullptr || std::strncmp(line, "YUV4MPEG2 ", 10) != 0)
    return false;
  int width = 0, height = 0;
  char* rest = nullptr;
  for (char* token = strtok_r(line + 10, " \n", &rest); token != nullptr;
       token = strtok_r(nullptr, " \n", &rest)) {
    if (token[0] == 'W') width = std::atoi(token + 1);
    if (token[0] == 'H') height = std::atoi(token + 1);
    if (token[0] == 'C' && std::strncmp(token, "C420", 4) != 0) return false;
  }
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    if (std::strncmp(line, "FRAME", 5) != 0) return false;
    I420Picture pic;
    pic.width = width;
    pic.height = height;
    pic.stride[0] = width;
    pic.stride[1] = pic.stride[2] = cw;
    pic.planes[0].resize(static_cast<size_t>(width) * height);
    pic.planes[1].resize(static_cast<size_t>(cw) * ch);
    pic.planes[2].resize(static_cast<size_t>(cw) * ch);
    for (auto& plane : pic.planes)
      if (std::fread(plane.data(), 1, plane.size(), in) != plane.size()) return false;
    out->push_back(std::move(pic));
  }
  return !out->empty();
}

// |frames| pictures of ffmpeg's "testsrc2" pattern (moving gradients, a
// counter and colour bars), made by the installed ffmpeg as Y4M; empty when
// ffmpeg could not make them.
inline std::vector<I420Picture> Testsrc2Frames(int width, int height, int fps, int frames) {
  std::vector<I420Picture> pictures;
  std::string command = "timeout 120 ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" +
                        std::to_string(width) + "x" + std::to_string(height) +
                        ":rate=" + std::to_string(fps) + " -frames:v " + std::to_string(frames) +
                        " -pix_fmt yuv420p -f yuv4mpegpipe -";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return pictures;
  bool ok = ReadY4m(pipe, &pictures);
  if (pclose(pipe) != 0 || !ok || static_cast<int>(pictures.size()) != frames) pictures.clear();
  return pictures;
}

// PSNR of the luma planes.
inline double LumaPsnr(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int width,
                       int height) {
  double se = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double d = double(a[y * a_stride + x]) - double(b[y * b_stride + x]);
      se += d * d;
    }
  double mse = se / (double(width) * height);
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace test
}  // namespace kolvane
