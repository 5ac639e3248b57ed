// The module tests' sound: a second of a 440 Hz square tone at 8000 of
// 32767, 16-bit mono at 16 kHz, as the bytes of a WAV file.
#pragma once

#include <cstdint>
#include <string>

namespace kolvane {
namespace test {

inline std::string ToneWavBytes() {
  const uint32_t rate = 16000;
  std::string data;
  for (uint32_t i = 0; i < rate; ++i) {
    const int16_t s = static_cast<int16_t>(8000 * ((i / 18) % 2 ? 1 : -1));
    data.push_back(static_cast<char>(s & 0xff));
    data.push_back(static_cast<char>((s >> 8) & 0xff));
  }
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + le32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
         le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(static_cast<uint32_t>(data.size())) +
         data;
}

}  // namespace test
}  // namespace kolvane
