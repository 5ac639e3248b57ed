// Temporary folders and files of tests and test tools: made under $TMPDIR
// (else /tmp) and removed, with all they hold, by whoever made them, so a
// test run leaves the machine's temporary folder as it found it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kolvane {
namespace test {

// The folder temporary things go under: $TMPDIR, else /tmp.
inline std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

// A new folder of our own, <root>/<prefix>XXXXXX; "" when none could be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = TempRoot() + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// A new empty file of our own, <root>/<prefix>XXXXXX; "" when none could be
// made.
inline std::string MakeTempFile(const std::string& prefix) {
  std::string pattern = TempRoot() + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  close(fd);
  return std::string(name.data());
}

// Removes a file or a folder with all it holds; quiet when it is gone.
inline void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// A new folder like MakeTempDir's that is removed, with all it holds, when
// the process ends normally: for folders of fixtures and helpers that have
// no end of their own to remove them at. Only the process that made a folder
// removes it: a forked child that ends with exit() runs the same exit
// handlers, and took its parent's folders (the test's home among them) away
// while the parent still used them.
inline std::string MakeTempDirForProcess(const std::string& prefix) {
  struct Made {
    std::mutex lock;
    std::vector<std::pair<pid_t, std::string>> dirs;
    ~Made() {
      const pid_t self = getpid();
      for (const auto& made : dirs) {
        if (made.first == self) RemoveTree(made.second);
      }
    }
  };
  static Made made;
  std::string dir = MakeTempDir(prefix);
  if (!dir.empty()) {
    std::lock_guard<std::mutex> guard(made.lock);
    made.dirs.emplace_back(getpid(), dir);
  }
  return dir;
}

// A folder that lives as long as the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kolvane-") : path_(MakeTempDir(prefix)) {}
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test
}  // namespace kolvane
