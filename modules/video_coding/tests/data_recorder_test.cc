/*
 * Records byte blocks into a file under a temporary home directory and reads the file back. A
 * recorder goes through Prepare, which picks the path and opens the file, then Record, then
 * Finish; Record fails outside that span.
 */
#include "modules/video_coding/data_recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/foundation.h"
#include "tests/support/temp_dir.h"

namespace TavixRTC {
namespace {

// Binary mode keeps the bytes unchanged; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DataRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = kolvane::test::MakeTempDir("data_recorder_");
    ASSERT_FALSE(home_.empty());
    platform::SetHomeDirectoryForTesting(home_);
  }
  // The override is process-wide, so it is cleared before the directory it names is removed.
  void TearDown() override {
    platform::SetHomeDirectoryForTesting("");
    kolvane::test::RemoveTree(home_);
  }
  std::string home_;
};

TEST_F(DataRecorderTest, RecordsTheBytesAsTheyAreUnderTheDocumentsDirectory) {
  ASSERT_TRUE(platform::CreateDirectories(home_ + "/Documents"));
  struct Case {
    const char* prefix;
    // A null prefix falls back to "dec".
    const char* name_start;
  } cases[] = {{"remote", "remote_"}, {nullptr, "dec_"}};
  for (const Case& c : cases) {
    DataRecorder recorder;
    recorder.Prepare(c.prefix);
    const std::string path = recorder.path();
    ASSERT_EQ(0u, path.rfind(home_ + "/Documents/" + c.name_start, 0)) << path;
    EXPECT_EQ(".vp8", path.substr(path.size() - 4));
    const uint8_t first[] = {0x9d, 0x01, 0x2a, 0x00};
    const uint8_t second[] = {0xff, 0x00, 0x10};
    // An empty block is refused and adds nothing, so the total below is 4 + 3 = 7.
    EXPECT_EQ(-1, recorder.Record(first, 0));
    EXPECT_EQ(0, recorder.Record(first, sizeof(first)));
    EXPECT_EQ(0, recorder.Record(second, sizeof(second)));
    EXPECT_EQ(7u, recorder.bytes_recorded());
    recorder.Finish();
    EXPECT_EQ(0u, recorder.bytes_recorded());
    EXPECT_EQ(-1, recorder.Record(first, sizeof(first)));  // closed
    // Read after Finish, when the data has been written out and the file closed.
    EXPECT_EQ((std::vector<uint8_t>{0x9d, 0x01, 0x2a, 0x00, 0xff, 0x00, 0x10}), ReadAll(path));
  }
}

TEST_F(DataRecorderTest, NothingIsOpenedWithoutADocumentsDirectory) {
  DataRecorder recorder;
  // Prepare does not create the folder; it leaves the path empty, and later Record calls return
  // -1.
  recorder.Prepare("remote");  // no Documents folder under this home
  EXPECT_TRUE(recorder.path().empty());
  const uint8_t byte = 1;
  EXPECT_EQ(-1, recorder.Record(&byte, 1));
  EXPECT_EQ(-1, recorder.Record(nullptr, 0));
}

}  // namespace
}  // namespace TavixRTC
