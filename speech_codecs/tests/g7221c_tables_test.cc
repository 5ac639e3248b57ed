// The checked-in tables and golden vectors are exactly what their scripts
// write (the trained tables take a minute of training and are re-made by
// hand: see the table script).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs each listed generator script and compares what it prints with the checked-in file, byte for
// byte. RunCommand captures standard output and Read loads the file. Both give an empty string on
// failure, so the test rejects empty output before comparing; otherwise a failed script and an
// unreadable file would look equal. Without Python and numpy the test is skipped, not failed.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // A nonzero exit status discards the captured output, so a script that dies halfway cannot hand
  // its partial text to the comparison.
  if (pclose(p) != 0) return std::string();
  return out;
}

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool HavePython() {
  return RunCommand("/usr/bin/python3 -c 'import numpy; print(1)' 2>/dev/null") == "1\n";
}

TEST(G7221CTablesTest, CheckedInFilesAreWhatTheScriptsWrite) {
  if (!HavePython()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  const std::string root = KOLVANE_SOURCE_DIR;
  struct Item {
    const char* script;
    const char* what;
    const char* file;
  };
  const Item kItems[] = {
      {"speech_codecs/g7221c/tools/make_tables.py", "formula", "speech_codecs/g7221c/g7221c_tables.c"},
      {"speech_codecs/g7221c/tools/g7221c_ref.py", "ops", "speech_codecs/tests/g7221c_basic_op_golden.h"},
      {"speech_codecs/g7221c/tools/g7221c_ref.py", "categorize",
       "speech_codecs/tests/g7221c_categorize_golden.h"},
  };
  for (const Item& item : kItems) {
    const std::string written = RunCommand("/usr/bin/python3 " + root + "/" + item.script + " " + item.what);
    ASSERT_FALSE(written.empty()) << item.script << " " << item.what;
    EXPECT_TRUE(written == Read(root + "/" + item.file)) << item.file << " differs from its script";
  }
}

}  // namespace
