// Mono 16-bit PCM WAV files: reading the speech material, writing what the
// codecs decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolvane_demo {

struct Pcm {
  int rate = 0;
  std::vector<int16_t> samples;
};

// Reads a 16-bit PCM WAV file; of several channels the first is kept. False,
// with |error| set, for a missing, short or other kind of file.
bool read_wav(const std::string& path, Pcm* pcm, std::string* error);
bool write_wav(const std::string& path, const Pcm& pcm);

}  // namespace kolvane_demo
