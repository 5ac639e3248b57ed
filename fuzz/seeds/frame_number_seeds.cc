// Seeds of the frame-number target: camera pictures of a few sizes with their
// digits and code (one with the noise and a mark), the same with a stride
// wider than the picture, noise, and a plane too small for the code.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "platform/avfoundation/camera_source.h"

namespace {

// The order the target reads: width, height, stride padding, value, bytes.
std::vector<uint8_t> Plane(int w, int h, int pad, uint32_t value, const std::vector<uint8_t>& bytes) {
  kolvane::fuzz::FuzzInputWriter in;
  in.Write<uint32_t>(static_cast<uint32_t>(w - 1)).Write<uint32_t>(static_cast<uint32_t>(h - 1));
  in.Write<uint32_t>(static_cast<uint32_t>(pad)).Write<uint32_t>(value).Raw(bytes);
  return in.bytes();
}

std::vector<uint8_t> Picture(int64_t n, int w, int h, int pad, const platform::SyntheticLook& look = {}) {
  platform::Nv12Image image = platform::MakeSyntheticFrame(n, w, h, look);
  std::vector<uint8_t> out(static_cast<size_t>(w + pad) * (h - 1) + w, 0);
  for (int r = 0; r < h; ++r) std::memcpy(&out[static_cast<size_t>(r) * (w + pad)], &image.y[static_cast<size_t>(r) * w], w);
  return out;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(frame_number) {
  const char* target = "frame_number_fuzzer";
  kolvane::fuzz::WriteSeed(target, "camera_160x90", Plane(160, 90, 0, 7, Picture(1234, 160, 90, 0)));
  kolvane::fuzz::WriteSeed(target, "camera_176x144_padded", Plane(176, 144, 16, 99999999, Picture(42, 176, 144, 16)));
  kolvane::fuzz::WriteSeed(target, "camera_80x45", Plane(80, 45, 0, 65536, Picture(5, 80, 45, 0)));
  platform::SyntheticLook marked;
  marked.texture = true;
  marked.mark = 22;
  kolvane::fuzz::WriteSeed(target, "camera_160x90_marked", Plane(160, 90, 0, 11, Picture(77, 160, 90, 0, marked)));
  std::vector<uint8_t> noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  kolvane::fuzz::WriteSeed(target, "noise_320x180", Plane(320, 180, 0, 1, noise));
  kolvane::fuzz::WriteSeed(target, "too_small", Plane(79, 44, 0, 3, std::vector<uint8_t>(79 * 44, 235)));
}
