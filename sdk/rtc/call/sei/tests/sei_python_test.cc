// Every payload the encoder makes, read by Debian's python3-thrift on code
// made from the same definition: the same layout, and the very same bytes
// when it writes the layout again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "sdk/rtc/call/sei/sei_encoder.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace {

// The loop variable is unsigned so that a byte such as 0xff gives the indexes 15 and 15; as a
// signed char it would shift to a negative index.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The reader's description of |layout|, as it prints it.
std::string Describe(const sei::VideoCompositingLayout& layout) {
  // An unset field prints as null, which keeps it apart from one that was set to 0.
  auto optional = [](bool set, int32_t value) { return set ? std::to_string(value) : std::string("null"); };
  std::ostringstream s;
  s << "{\"canvas\":";
  if (layout.__isset.canvas) {
    s << "[" << layout.canvas.width << "," << layout.canvas.height << ","
      << optional(layout.canvas.__isset.bgColor, layout.canvas.bgColor) << "]";
  } else {
    s << "null";
  }
  s << ",\"regions\":[";
  for (size_t i = 0; i < layout.regions.size(); ++i) {
    const sei::Region& r = layout.regions[i];
    // The final check compares text, so the order of the values and the lack of spaces must match
    // what the reader prints.
    s << (i ? "," : "") << "[" << r.uid << "," << r.x << "," << r.y << "," << r.width << "," << r.height << ","
      << r.renderMode << "," << optional(r.__isset.zOrder, r.zOrder) << "," << optional(r.__isset.alpha, r.alpha)
      << "]";
  }
  s << "],\"ts\":" << layout.ts << ",\"appData\":";
  if (layout.__isset.appData) {
    s << "\"" << Hex(layout.appData) << "\"";
  } else {
    s << "null";
  }
  s << "}";
  return s.str();
}

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// expected text.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Builds a layout of n regions whose fields cycle with different periods, so that odd values meet
// in many combinations; n = 0 gives no regions at all.
protocol::CmdSeiLayout Layout(int n) {
  protocol::CmdSeiLayout cmd;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const char* colours[] = {"#FF8000", "#ff8000", "FF8000", "#GG8000", "#000000", "#FFFFFF", ""};
  // Every third layout gets the width 4294967295, which is -1 as an unsigned number; n = 4 gives
  // 400 by 200.
  cmd.canvasWidth = static_cast<uint32_t>(n % 3 == 0 ? -1 : 100 * n);
  cmd.canvasHeight = static_cast<uint32_t>(50 * n);
  cmd.backgroundColor = colours[n % 7];
  // The length 7 is explicit because the text starts with a zero byte, which would otherwise end
  // it at once. For n = 39 the data is 7 + 1443 = 1450 bytes.
  if (n % 2) cmd.appData = std::string("\0\x01\xff app", 7) + std::string(static_cast<size_t>(n) * 37, 'd');
  for (int i = 0; i < n; ++i) {
    protocol::PSeiRegion r;
    // Every fifth uid wraps modulo 2^32: i = 4 gives 32676 * 1000000, which becomes 2611228928,
    // above the signed 32-bit range.
    r.uid = static_cast<uint32_t>(1000 + i * 7919) * (i % 5 == 4 ? 1000000u : 1u);
    // Negative for the first three regions and above 1 from i = 9 (1.03).
    r.x = -0.5 + 0.17 * i;
    r.y = i % 4 == 3 ? nan : 0.25 * i;
    r.width = i % 6 == 5 ? 1e12 : 0.5;
    r.height = 1.0 / (i + 1);
    r.zOrder = static_cast<uint32_t>(i % 3);
    const double alphas[] = {0, 0.5, 2.0, -1.0, nan, 1.0};
    r.alpha = alphas[i % 6];
    r.renderMode = static_cast<uint32_t>(i % 2 + 1);
    cmd.regions.push_back(r);
  }
  return cmd;
}

TEST(SeiPython, DebiansReaderReadsEveryPayloadAndWritesTheSameBytes) {
  kolvane::test::TempDir folder("kolvane-sei-");
  ASSERT_TRUE(folder.ok());
  const int kLayouts = 40;
  std::vector<std::string> expected;
  std::vector<std::vector<unsigned char>> payloads;
  SeiEncoder encoder;
  for (int n = 0; n < kLayouts; ++n) {
    encoder.setSeiInfo(Layout(n));
    std::vector<unsigned char> out;
    ASSERT_TRUE(encoder.encode(out)) << n;
    sei::VideoCompositingLayout layout;
    ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), layout)) << n;
    // The expected text comes from the decoded payload and not from the input, so both readers are
    // compared on the same bytes.
    expected.push_back(Describe(layout));
    payloads.push_back(out);
    char name[32];
    std::snprintf(name, sizeof(name), "/%03d.bin", n);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reader runs.
    std::ofstream(folder.path() + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  }
  // The shell splits this line at spaces, so none of the paths may contain one.
  const std::string command = std::string(KOLVANE_SEI_PYTHON) + " " + KOLVANE_SEI_READER + " " + KOLVANE_SEI_PY_DIR +
                              " " + folder.path();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (int n = 0; n < kLayouts; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "/%03d", n);
    EXPECT_EQ(ReadFile(folder.path() + name + ".json"), expected[n]) << n;
    std::string again = ReadFile(folder.path() + name + ".out");
    EXPECT_EQ(again, std::string(payloads[n].begin(), payloads[n].end())) << n;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
