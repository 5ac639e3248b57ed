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

}  // namespace
