// A file of the fuzzer's bytes for targets that read files: one per process
// (the path names the target and the process), written anew for each input.
#ifndef FUZZ_TEMP_FILE_H_
#define FUZZ_TEMP_FILE_H_

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kolvane {
namespace fuzz {

// The path of the written file, or "" when it could not be written.
inline std::string WriteTempFile(const std::string& target, const std::vector<uint8_t>& bytes) {
  const std::string path = "/tmp/" + target + "_" + std::to_string(getpid()) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) {
    std::remove(path.c_str());
    return std::string();
  }
  return path;
}

}  // namespace fuzz
}  // namespace kolvane

#endif  // FUZZ_TEMP_FILE_H_
