// Where the fuzz seed writers find the shared speech: the folder the tests
// use, found from the build the writer was made in (the writers are built
// without the tests' folder settings).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/test_data.h"

namespace kolvane {
namespace test {

// The source folder named in the CMake cache of the build holding this
// program (<build>/fuzz/bin/<program>), or "".
inline std::string SourceDirOfThisBuild() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "";
  std::string dir(exe, size_t(n));
  for (int up = 0; up < 3; ++up) {
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return "";
    dir.resize(slash);
  }
  std::ifstream cache(dir + "/CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  }
  return "";
}

// Points SpeechFile() at the shared speech (or the copy ./run setup makes)
// unless the environment already names a folder; false when none is found.
inline bool FindSeedSpeech() {
  if (!SpeechDir().empty()) return true;
  const std::string source = SourceDirOfThisBuild();
  if (source.empty()) return false;
  for (const std::string& dir : {source + "/../shared/data/speech", source + "/build/test-data/speech"}) {
    if (FileExists(dir + "/en_male_16k.wav")) {
      ::setenv("KOLVANE_SPEECH_DIR", dir.c_str(), 1);
      return true;
    }
  }
  return false;
}

}  // namespace test
}  // namespace kolvane
