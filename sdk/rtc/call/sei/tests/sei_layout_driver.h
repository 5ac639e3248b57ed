// One run of the layout encoder on outside bytes, shared by the seeded test
// and the libFuzzer target. The first byte chooses the mode: even, the rest
// is a payload for decode (and what decode accepts must encode and read back
// the same); odd, the rest describes an application command (doubles from raw
// bits, so NaN and infinities too) whose layout must encode and read back.
// False when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/rtc/call/sei/sei_encoder.h"

namespace tavix {
namespace rtc {
namespace sei_test {

inline bool ReadBackEqual(sei::VideoCompositingLayout& layout) {
  std::vector<unsigned char> out;
  if (!SeiEncoder::do_encode(layout, out)) return true;  // too long to send
  if ((out[0] | (out[1] << 8)) != static_cast<int>(out.size())) return false;
  sei::VideoCompositingLayout again;
  return SeiEncoder::decode(out.data(), out.size(), again) && again == layout;
}

inline bool DriveLayout(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  if ((data[0] & 1) == 0) {
    sei::VideoCompositingLayout layout;
    if (!SeiEncoder::decode(data + 1, size - 1, layout)) return true;
    return ReadBackEqual(layout);
  }
  kolvane::fuzz::FuzzInput in(data + 1, size - 1);
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = in.Read<uint32_t>();
  cmd.canvasHeight = in.Read<uint32_t>();
  cmd.backgroundColor = in.ReadString(9);
  cmd.appData = in.ReadString(64);
  const uint32_t regions = in.ReadRange(0, 20);
  for (uint32_t i = 0; i < regions && !in.empty(); ++i) {
    protocol::PSeiRegion r;
    r.uid = in.Read<uint32_t>();
    r.x = in.Read<double>();
    r.y = in.Read<double>();
    r.width = in.Read<double>();
    r.height = in.Read<double>();
    r.zOrder = in.Read<uint32_t>();
    r.alpha = in.Read<double>();
    r.renderMode = in.Read<uint32_t>();
    cmd.regions.push_back(r);
  }
  SeiEncoder encoder;
  encoder.setSeiInfo(cmd);
  std::vector<unsigned char> out;
  if (!encoder.encode(out)) return false;
  sei::VideoCompositingLayout layout;
  if (!SeiEncoder::decode(out.data(), out.size(), layout)) return false;
  if (layout.regions.size() != cmd.regions.size()) return false;
  for (const sei::Region& r : layout.regions) {
    if (r.__isset.alpha && (r.alpha < 0 || r.alpha > 255)) return false;
  }
  encoder.clear();
  return !encoder.encode(out) && ReadBackEqual(layout);
}

}  // namespace sei_test
}  // namespace rtc
}  // namespace tavix
