// The temporary folders of tests and tools: under $TMPDIR, and gone with what
// they hold when their owner ends (the object, or the process).
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets TMPDIR for the object's life.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& value) {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

bool Under(const std::string& path, const std::string& root) {
  return fs::path(path).parent_path() == fs::path(root);
}

TEST(TempDir, LivesUnderTmpdirAndGoesWithWhatItHolds) {
  kolvane::test::TempDir root("temp_dir_test_");
  ASSERT_TRUE(root.ok());
  std::string made;
  {
    ScopedTmpdir tmp(root.path());
    EXPECT_EQ(root.path(), kolvane::test::TempRoot());
    kolvane::test::TempDir dir("inner_");
    ASSERT_TRUE(dir.ok());
    made = dir.path();
    EXPECT_TRUE(Under(made, root.path())) << made;
    fs::create_directories(made + "/a/b");
    std::ofstream(made + "/a/b/file") << "x";
    const std::string file = kolvane::test::MakeTempFile("file_");
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(Under(file, root.path())) << file;
    kolvane::test::RemoveTree(file);
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(TempDir, AnEmptyTmpdirMeansTmp) {
  ScopedTmpdir tmp("");
  EXPECT_EQ("/tmp", kolvane::test::TempRoot());
}

TEST(TempDir, AProcessFolderGoesWhenTheProcessEnds) {
  kolvane::test::TempDir root("temp_dir_test_");
  ASSERT_TRUE(root.ok());
  int report[2];
  ASSERT_EQ(0, pipe(report));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    setenv("TMPDIR", root.path().c_str(), 1);
    std::string dir = kolvane::test::MakeTempDirForProcess("process_");
    std::ofstream(dir + "/held") << "x";
    bool there = fs::exists(dir + "/held");
    std::string line = (there ? dir : std::string("missing")) + "\n";
    ssize_t written = write(report[1], line.data(), line.size());
    close(report[1]);
    exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string line;
  char c;
  while (read(report[0], &c, 1) == 1 && c != '\n') line += c;
  close(report[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(Under(line, root.path())) << line;
  EXPECT_FALSE(fs::exists(line));
  EXPECT_TRUE(fs::is_empty(root.path()));
}

// A forked child that ends with exit() runs the exit handlers it inherited;
// the folders its parent made for the process, the test's home among them,
// stay the parent's.
TEST(TempDir, AForkedChildLeavesItsParentsProcessFolders) {
  kolvane::test::TempDir root("temp_dir_test_");
  ASSERT_TRUE(root.ok());
  std::string dir;
  {
    ScopedTmpdir tmp(root.path());
    dir = kolvane::test::MakeTempDirForProcess("parent_");
  }
  ASSERT_FALSE(dir.empty());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) exit(0);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  const char* home = getenv("HOME");
  ASSERT_NE(nullptr, home);
  EXPECT_TRUE(fs::is_directory(home)) << home;
}

// The value NAME had when the process started (its environment at exec).
std::string StartingEnv(const std::string& name) {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  }
  return std::string();
}

// Every test binary's main gives the process a home of its own: the engine's
// cache files and Mesa's, GStreamer's and matplotlib's caches go there, not
// into the home the run was started with, and two test processes never
// share one.
TEST(TestMain, TheProcessHasAHomeOfItsOwnUnderTmpdir) {
  const char* home = getenv("HOME");
  ASSERT_NE(nullptr, home);
  EXPECT_NE(StartingEnv("HOME"), home);
  EXPECT_TRUE(Under(home, kolvane::test::TempRoot())) << home;
  EXPECT_TRUE(fs::is_directory(home)) << home;
  const struct {
    const char* name;
    const char* below_home;
  } folders[] = {{"XDG_CACHE_HOME", "/.cache"},
                 {"XDG_CONFIG_HOME", "/.config"},
                 {"XDG_DATA_HOME", "/.local/share"},
                 {"XDG_STATE_HOME", "/.local/state"}};
  for (const auto& f : folders) {
    const char* value = getenv(f.name);
    ASSERT_NE(nullptr, value) << f.name;
    EXPECT_EQ(std::string(home) + f.below_home, value) << f.name;
  }
  // A cache file as the engine keeps one, only ever in a home of the test's.
  if (!Under(home, kolvane::test::TempRoot())) return;
  const std::string cache = getenv("XDG_CACHE_HOME");
  fs::create_directories(cache);
  std::ofstream(cache + "/tavixsdk.dat") << "x";
  EXPECT_TRUE(fs::exists(cache + "/tavixsdk.dat"));
}

// ...and the home goes with the process: a run of this binary under a
// temporary folder of ours leaves that folder as it found it.
TEST(TestMain, TheProcessHomeGoesWhenTheProcessEnds) {
  kolvane::test::TempDir root("temp_dir_test_");
  ASSERT_TRUE(root.ok());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TMPDIR", root.path().c_str(), 1);
    // Its one test checks where its home is and writes a cache file there.
    execl("/proc/self/exe", "temp_dir_test_child",
          "--gtest_filter=TestMain.TheProcessHasAHomeOfItsOwnUnderTmpdir", "--gtest_brief=1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(fs::is_empty(root.path()));
}

}  // namespace
