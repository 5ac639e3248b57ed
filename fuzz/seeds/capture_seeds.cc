// Seeds of the capture targets: small Y4M files (4:2:0 with and without
// parameters, an odd size, a partial last picture) and camera-like pictures
// (padded NV12, packed I420, ARGB, a texture, a short buffer).
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "common_video/video_frame_utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Y4m(const std::string& header, int w, int h, int frames, size_t tail) {
  std::string out = "YUV4MPEG2 " + header + "\n";
  const size_t picture = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
  for (int f = 0; f < frames; ++f) {
    out += "FRAME\n";
    for (size_t i = 0; i < picture; ++i) out.push_back(static_cast<char>((i * 7 + f * 13) & 0xFF));
  }
  if (tail) out += "FRAME\n" + std::string(tail, 'x');
  return Bytes(out.begin(), out.end());
}

// The order RunCaptureFrameInput reads.
Bytes Picture(uint32_t type_index, uint32_t codec, int w, int h, int stride_y, int stride_uv, int rows,
              uint32_t claimed, size_t bytes) {
  kolvane::fuzz::FuzzInputWriter in;
  in.Write<uint32_t>(type_index).Write<uint32_t>(codec).Write<uint32_t>(w + 2).Write<uint32_t>(h + 300).Write<uint32_t>(30);
  in.Write<uint8_t>(stride_y ? 1 : 0);
  if (stride_y) in.Write<uint32_t>(stride_y + 2);
  in.Write<uint8_t>(stride_uv ? 1 : 0);
  if (stride_uv) in.Write<uint32_t>(stride_uv + 2);
  in.Write<uint8_t>(rows ? 1 : 0);
  if (rows) in.Write<uint32_t>(rows + 2);
  in.Write<uint32_t>(claimed);
  Bytes payload(bytes);
  for (size_t i = 0; i < bytes; ++i) payload[i] = static_cast<uint8_t>(i * 31);
  in.Raw(payload);
  return in.bytes();
}

}  // namespace

KOLVANE_FUZZ_SEEDS(capture) {
  using kolvane::fuzz::WriteSeed;
  WriteSeed("y4m_camera_fuzzer", "c420_two", Y4m("W16 H8 F30:1 Ip A1:1 C420jpeg", 16, 8, 2, 0));
  WriteSeed("y4m_camera_fuzzer", "plain", Y4m("W8 H4", 8, 4, 1, 0));
  WriteSeed("y4m_camera_fuzzer", "odd_size_partial", Y4m("W7 H5 F25:1 C420", 7, 5, 2, 9));
  // NV12 (index 8) 96x64 with 128-byte rows and 9 extra rows; packed I420 (0); ARGB (5).
  const size_t nv12 = 128 * (64 + 9) + 128 * 32;
  WriteSeed("capture_frame_fuzzer", "nv12_padded", Picture(8, 0, 96, 64, 128, 128, 73, nv12, nv12));
  WriteSeed("capture_frame_fuzzer", "nv12_short", Picture(8, 0, 96, 64, 128, 128, 73, nv12 - 1, nv12));
  WriteSeed("capture_frame_fuzzer", "i420_packed", Picture(0, 0, 32, 24, 0, 0, 0, 32 * 24 * 3 / 2, 32 * 24 * 3 / 2));
  WriteSeed("capture_frame_fuzzer", "argb_bottom_up", Picture(5, 0, 16, -8, 0, 0, 0, 16 * 8 * 4, 16 * 8 * 4));
  WriteSeed("capture_frame_fuzzer", "texture", Picture(0, 7, 64, 48, 0, 0, 0, 12, 0));
}
