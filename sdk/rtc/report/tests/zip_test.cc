// The zip helpers: zlib round trips and their bounds, archive entries in
// memory and files, and extraction that stays below the working directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "sdk/rtc/report/zip_functions.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace commons {
namespace {

// Checks the zip helpers for buffers and for archives, including the inputs they must refuse. The
// archive tests work in a TempDir, which makes a new directory the working directory and, at its
// end, goes back and removes the tree. unzip_to_file() takes no target directory and writes below
// the working directory, so its output lands there. The working directory belongs to the whole
// process, so two of these objects must not be in use on different threads.
class TempDir {
 public:
  TempDir() {
    path_ = kolvane::test::MakeTempDir("report_zip_");
    // Has to come before the chdir, since the destructor returns to this path.
    getcwd(old_, sizeof(old_));
    chdir(path_.c_str());
  }
  ~TempDir() {
    // Goes back first, so that the process is not left in a directory that no longer exists.
    chdir(old_);
    kolvane::test::RemoveTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  char old_[4096];
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, which then fails the comparison.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Zip, CompressionRoundTripsUpToTheLimit) {
  std::mt19937 random(5);
  // 65536 is the largest size that uncompress_to_buffer() gives back. The seed is fixed, so the
  // texts are the same in every run.
  for (size_t size : {size_t{1}, size_t{100}, size_t{31744}, size_t{65536}}) {
    std::string text(size, ' ');
    for (auto& c : text) c = static_cast<char>(random() % 7 + 'a');
    std::string packed;
    ASSERT_EQ(0, zip::compress_to_buffer(text, packed));
    std::string back;
    ASSERT_EQ(0, zip::uncompress_to_buffer(packed, back));
    EXPECT_EQ(text, back);
  }
  // Incompressible input still fits the output bound.
  std::string noise(70000, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  std::string packed;
  EXPECT_EQ(0, zip::compress_to_buffer(noise, packed));
  std::string back;
  // The limit holds for unpacking alone: compressing 70000 bytes succeeds. 65537 below is one byte
  // over, however small its packed form is.
  EXPECT_EQ(-1, zip::uncompress_to_buffer(packed, back));  // 70000 > 65536
  std::string over(65537, 'x');
  ASSERT_EQ(0, zip::compress_to_buffer(over, packed));
  EXPECT_EQ(-1, zip::uncompress_to_buffer(packed, back));
}

TEST(Zip, EmptyOrDamagedInputFails) {
  std::string out;
  EXPECT_EQ(-1, zip::compress_to_buffer("", out));
  EXPECT_EQ(-1, zip::uncompress_to_buffer("", out));
  EXPECT_EQ(-1, zip::uncompress_to_buffer("not zlib data", out));
  std::string packed;
  ASSERT_EQ(0, zip::compress_to_buffer("a text that is long enough to be cut", packed));
  // A zlib stream ends in a checksum of four bytes. Cutting three leaves the text's data whole but
  // the end incomplete, and that must fail as well.
  EXPECT_EQ(-1, zip::uncompress_to_buffer(packed.substr(0, packed.size() - 3), out));
}

TEST(Zip, ArchiveEntriesRoundTrip) {
  TempDir dir;
  const std::string archive = dir.path() + "/a.zip";
  ASSERT_EQ(0, zip::add_to_zip_from_buffer(archive, "one.txt", "first entry"));
  {
    // The block closes the stream, so the content is in the file before it is added to the
    // archive.
    std::ofstream f(dir.path() + "/source.bin", std::ios::binary);
    f << std::string(5000, 'q');
  }
  ASSERT_EQ(0, zip::add_to_zip_from_file(archive, "sub/two.bin", dir.path() + "/source.bin"));
  // The same name a second time: reading it gives the later content.
  ASSERT_EQ(0, zip::add_to_zip_from_buffer(archive, "one.txt", "replaced"));
  std::string out;
  ASSERT_EQ(0, zip::unzip_to_buffer(archive, "one.txt", out));
  EXPECT_EQ("replaced", out);
  ASSERT_EQ(0, zip::unzip_to_buffer(archive, "sub/two.bin", out));
  EXPECT_EQ(std::string(5000, 'q'), out);
  EXPECT_EQ(-1, zip::unzip_to_buffer(archive, "missing", out));
  EXPECT_EQ(-1, zip::unzip_to_buffer(dir.path() + "/none.zip", "one.txt", out));
  // An empty entry name and empty content are both refused.
  EXPECT_EQ(-1, zip::add_to_zip_from_buffer(archive, "", "x"));
  EXPECT_EQ(-1, zip::add_to_zip_from_buffer(archive, "e", ""));
  EXPECT_EQ(-1, zip::add_to_zip_from_file(archive, "e", dir.path() + "/missing"));
  ASSERT_EQ(0, zip::unzip_to_file(archive, "one.txt"));
  EXPECT_EQ("replaced", readFile(dir.path() + "/one.txt"));
}

// An archive's entry names must not steer where extraction writes.
TEST(Zip, ExtractionRefusesPathsThatLeaveTheDirectory) {
  TempDir dir;
  // Extraction runs one level down, so that "../x" would land in the temporary directory, where it
  // can be looked for.
  ASSERT_EQ(0, mkdir((dir.path() + "/inner").c_str(), 0755));
  const std::string archive = dir.path() + "/a.zip";
  // Adding accepts such names; it is extraction that has to refuse them.
  ASSERT_EQ(0, zip::add_to_zip_from_buffer(archive, "../x", "escaped"));
  ASSERT_EQ(0, zip::add_to_zip_from_buffer(archive, "/tmp/abs_report_zip", "escaped"));
  ASSERT_EQ(0, zip::add_to_zip_from_buffer(archive, "a/../../y", "escaped"));
  ASSERT_EQ(0, chdir((dir.path() + "/inner").c_str()));
  EXPECT_EQ(-1, zip::unzip_to_file(archive, "../x"));
  EXPECT_EQ(-1, zip::unzip_to_file(archive, "/tmp/abs_report_zip"));
  // Starts with a plain directory name but climbs two levels, so a look at the beginning of the
  // path would not be enough.
  EXPECT_EQ(-1, zip::unzip_to_file(archive, "a/../../y"));
  EXPECT_NE(0, access((dir.path() + "/x").c_str(), F_OK));
  EXPECT_NE(0, access("/tmp/abs_report_zip", F_OK));
  // Nothing written is a failure too.
  EXPECT_EQ(-1, zip::unzip_to_file(archive, "not-there"));
  EXPECT_EQ(-1, zip::unzip_to_file(archive, ""));
}

}  // namespace
}  // namespace commons
}  // namespace tavix
