/*
 * Answers questions about the machine and the user from the environment, uname, sysfs and procfs,
 * reading them anew on each call. Two overrides under one mutex take precedence: the home
 * directory also feeds the default data, cache and document paths, and the model feeds
 * sysctlbyname. The directory getters only build strings; making the path on disk is left to
 * CreateDirectories.
 */
#include "platform/foundation/foundation.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

namespace platform {
namespace {

std::mutex g_override_mutex;
std::string g_device_model_override;
std::string g_home_override;

std::string Getenv(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// Drops newlines, carriage returns and spaces at the end but only spaces in front. A string of
// spaces comes back empty, which DeviceModel treats as no answer.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

}  // namespace

std::string DeviceModel() {
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (!g_device_model_override.empty()) return g_device_model_override;
  }
  std::ifstream in("/sys/class/dmi/id/product_name");
  std::string line;
  if (in && std::getline(in, line)) {
    line = Trim(line);
    if (!line.empty()) return line;
  }
  return "Linux";
}

std::string OsName() {
  struct utsname u;
  return uname(&u) == 0 ? std::string(u.sysname) : std::string("Linux");
}

std::string OsVersion() {
  struct utsname u;
  return uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::string HostName() {
  struct utsname u;
  return uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

std::string HomeDirectory() {
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (!g_home_override.empty()) return g_home_override;
  }
  std::string home = Getenv("HOME");
  return home.empty() ? std::string("/tmp") : home;
}

// A set XDG_DATA_HOME wins even over a home directory set by a test, so the override shows here
// only while that variable is unset or empty.
std::string ApplicationSupportDirectory() {
  std::string xdg = Getenv("XDG_DATA_HOME");
  return xdg.empty() ? HomeDirectory() + "/.local/share" : xdg;
}

std::string CachesDirectory() {
  std::string xdg = Getenv("XDG_CACHE_HOME");
  return xdg.empty() ? HomeDirectory() + "/.cache" : xdg;
}

std::string DocumentsDirectory() { return HomeDirectory() + "/Documents"; }

std::string TemporaryDirectory() {
  std::string tmp = Getenv("TMPDIR");
  return tmp.empty() ? std::string("/tmp") : tmp;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash, so "/a/b" yields "/a" and then "/a/b". At
    // the last part find returns npos, substr takes the whole path and the loop ends.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // mkdir reports EEXIST for a plain file too, so the final stat checks that the path really is a
  // directory.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ModulePath(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0]) {
    char resolved[4096];
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
  }
  return ExecutablePath();
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator; the size passed to it leaves one byte free for this one.
  buf[n] = 0;
  return buf;
}

std::string NewUuid() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof(b)) {
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so each round
    // asks only for the rest.
    ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become binary
  // 10, the variant. A byte of 0xFF turns into 0x4F in the first place and 0xBF in the second.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  snprintf(text, sizeof(text),
           "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
           b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
           b[13], b[14], b[15]);
  return text;
}

void NSLogv(const char* format, va_list args) {
  char line[4096];
  // A message longer than 4095 characters is cut here, not overrun.
  vsnprintf(line, sizeof(line), format, args);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] %s\n", tm.tm_year + 1900,
          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()), line);
}

void NSLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  NSLogv(format, args);
  va_end(args);
}

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) {
  if (newp != nullptr || newlen != 0) {
    errno = EPERM;
    return -1;
  }
  if (name == nullptr || std::string(name) != "hw.model" || oldlenp == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const std::string model = DeviceModel();
  // Sizes include the terminator, so "Linux" needs 6. A null oldp is a pure size query, which lets
  // a caller ask first and allocate after.
  const size_t needed = model.size() + 1;
  if (oldp == nullptr) {
    *oldlenp = needed;
    return 0;
  }
  if (*oldlenp < needed) {
    *oldlenp = needed;
    errno = ENOMEM;
    return -1;
  }
  memcpy(oldp, model.c_str(), needed);
  *oldlenp = needed;
  return 0;
}

void SetDeviceModelForTesting(const std::string& model) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_device_model_override = model;
}

void SetHomeDirectoryForTesting(const std::string& home) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_home_override = home;
}

}  // namespace platform
