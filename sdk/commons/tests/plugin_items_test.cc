// Plug-ins loaded from the plug-in directory: the good ones start once and
// stop once, in reverse order, before the adapter goes; one without a start,
// one whose start fails, a text file, a link to a library outside the
// directory and a file others may change are refused and logged, and the
// manager carries on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/commons/plugin_manager.h"
#include "sdk/commons/tests/log_capture.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace {

using commons::testing::LogCapture;
namespace fs = std::filesystem;

const std::string kApm = std::string(KOLVANE_TEST_PLUGINS) + "/apm";

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

void Copy(const std::string& from, const std::string& to, fs::perms perms = fs::perms(0755)) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, perms);
}

TEST(PluginItems, GoodPlugInsRunBadOnesAreRefused) {
  commons::log_config::set_log_filters(0x0F | 2048);
  kolvane::test::TempDir dir("kolvane-apm-");
  kolvane::test::TempDir outside("kolvane-apm-outside-");
  ASSERT_TRUE(dir.ok() && outside.ok());
  const std::string log_file = outside.file("plugins.log");
  setenv("KOLVANE_TEST_PLUGIN_LOG", log_file.c_str(), 1);

  Copy(kApm + "/libapm-good.so", dir.file("libapm-first.so"));
  Copy(kApm + "/libapm-good.so", dir.file("libapm-second.so"));
  Copy(kApm + "/libapm-fails.so", dir.file("libapm-fails.so"));
  Copy(kApm + "/libapm-no-start.so", dir.file("libapm-no-start.so"));
  Copy(kApm + "/libapm-good.so", dir.file("libapm-shared.so"), fs::perms(0775));
  std::ofstream(dir.file("libapm-text.so")) << "not a library\n";
  Copy(kApm + "/libapm-good.so", outside.file("libapm-elsewhere.so"));
  fs::create_symlink(outside.file("libapm-elsewhere.so"), dir.file("libapm-link.so"));

  LogCapture logs;
  std::vector<std::string> started_lines;
  {
    PluginManager manager(nullptr, dir.path());
    EXPECT_EQ(manager.candidates().size(), 7u);
    EXPECT_EQ(manager.startedPlugins(), 2u);
    started_lines = Lines(log_file);
    // Refused plug-ins are not running; the adapter still serves.
    EXPECT_NE(manager.getEncryptionPlugin(), nullptr);
  }
  unsetenv("KOLVANE_TEST_PLUGIN_LOG");
  commons::log_config::set_log_filters(commons::log_config::kDefaultFilters);

  // Two good ones started; the failing one ran its start and was unloaded.
  std::vector<std::string> starts;
  for (const std::string& line : started_lines) {
    if (line.rfind("start ", 0) == 0) starts.push_back(line.substr(6));
  }
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NE(std::find(starts.begin(), starts.end(), dir.file("libapm-fails.so")), starts.end());
  std::vector<std::string> good;
  for (const std::string& s : starts) {
    if (s != dir.file("libapm-fails.so")) good.push_back(s);
  }
  ASSERT_EQ(good.size(), 2u);
  // Stopped once each, in the reverse of their start.
  std::vector<std::string> all = Lines(log_file);
  std::vector<std::string> stops;
  for (const std::string& line : all) {
    if (line.rfind("stop ", 0) == 0) stops.push_back(line.substr(5));
  }
  EXPECT_EQ(stops, (std::vector<std::string>{good[1], good[0]}));
  for (const std::string& line : all) {
    // By file name: the folders' own paths may hold any word.
    EXPECT_EQ(line.find("libapm-elsewhere.so"), std::string::npos) << line;
    EXPECT_EQ(line.find("libapm-shared.so"), std::string::npos) << line;
  }

  EXPECT_TRUE(logs.contains("[pm] plug-in '" + dir.file("libapm-fails.so") + "' did not start: -1"));
  EXPECT_TRUE(logs.contains("[pm] plug-in '" + dir.file("libapm-no-start.so") + "' has no start function"));
  EXPECT_TRUE(logs.contains("[pm] plug-in '" + dir.file("libapm-link.so") +
                            "' refused: it lies outside the plug-in directory"));
  EXPECT_TRUE(logs.contains("[pm] plug-in '" + dir.file("libapm-shared.so") + "' refused: it may be changed by others"));
  bool text_refused = false;
  for (const auto& line : logs.taken()) {
    if (line.second.rfind("[pm] cannot load '" + dir.file("libapm-text.so") + "': ", 0) == 0) text_refused = true;
  }
  EXPECT_TRUE(text_refused);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
