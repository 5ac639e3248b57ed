// Luma planes from a remote picture into the synthetic camera's number and
// mark readers: a plane of the claimed size, stride and bytes. The readers
// stay inside the plane and give -1 or a number below 10^8 (a mark below
// 2^28); a code painted at that size then reads back as painted.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/avfoundation/camera_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  const int width = static_cast<int>(in.ReadRange(1, 1280));
  const int height = static_cast<int>(in.ReadRange(1, 720));
  const int stride = width + static_cast<int>(in.ReadRange(0, 64));
  const uint32_t value = in.Read<uint32_t>() % 100000000u;
  // Exactly the bytes the plane spans (the input's, repeated), so a read past
  // its end leaves the heap block.
  std::vector<uint8_t> plane(static_cast<size_t>(stride) * (height - 1) + width);
  const std::vector<uint8_t> rest = in.ReadRest();
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = rest.empty() ? 0 : rest[i % rest.size()];

  const int64_t number = platform::ReadFrameNumber(plane.data(), stride, width, height);
  const int64_t code = platform::ReadFrameCode(plane.data(), stride, width, height);
  if (number < -1 || number >= 100000000 || code < -1 || code >= 100000000) kolvane::fuzz::Fail("a number out of range");
  const int64_t mark = platform::ReadMarkCode(plane.data(), stride, width, height);
  if (mark < -1 || mark >= (int64_t{1} << platform::FrameCode::kDataBits)) kolvane::fuzz::Fail("a mark out of range");

  platform::PaintFrameCode(value, width, height, plane.data(), stride, nullptr, 0);
  const int64_t painted = platform::ReadFrameCode(plane.data(), stride, width, height);
  const bool fits = width >= platform::FrameCode::kMinWidth && height >= platform::FrameCode::kMinHeight;
  if (fits && painted != value) kolvane::fuzz::Fail("a painted code did not read back");
  if (!fits && painted != -1) kolvane::fuzz::Fail("a code read from a plane too small to hold one");
  return 0;
}
