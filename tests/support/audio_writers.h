// Audio files made by the programs people make them with (sox, GStreamer's
// launcher, ffmpeg), run from the tests through the shell, and ffmpeg's own
// count of the frames a file decodes to: what a reader of ours must match.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kolvane {
namespace test {

// Whether |program| is an executable found on $PATH.
inline bool HaveProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The first of |programs| that is missing, or "" when all are there.
inline std::string MissingProgram(const std::vector<std::string>& programs) {
  for (const std::string& p : programs)
    if (!HaveProgram(p)) return p;
  return "";
}

// Runs |command| with /bin/sh; true when it exits with 0.
inline bool RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The frames ffmpeg decodes from |path| (every channel mixed into one, so a
// frame is two bytes of its output), or -1 when it cannot decode the file.
inline int64_t FfmpegFrames(const std::string& path) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f s16le -ac 1 - 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::vector<char> buffer(1 << 16);
  int64_t bytes = 0;
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) bytes += static_cast<int64_t>(n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return bytes / 2;
}

}  // namespace test
}  // namespace kolvane
