/*
 * Checks through one function pointer type that two codec version functions refuse a buffer
 * without room for the text and its terminator, leaving it untouched, and otherwise fill it
 * without writing past the given length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "speech_codecs/g711/g711_interface.h"
#include "speech_codecs/g722/g722_interface.h"

namespace {

TEST(CodecVersion, TextIsTerminatedOrRefused) {
  struct Codec {
    const char* name;
    int16_t (*version)(char*, int16_t);
    std::string text;
  };
  const Codec codecs[] = {{"G.711", TavixRtcG711_Version, "2.0.0"},
                          {"G.722", TavixRtcG722_Version, "2.0.0\n"}};
  for (const Codec& c : codecs) {
    const int16_t n = static_cast<int16_t>(c.text.size());
    // Five characters of "2.0.0" need six bytes, so a length of 5 is refused and 6 is the first
    // accepted.
    for (int16_t len : {int16_t(0), int16_t(1), n}) {
      char buf[16];
      std::memset(buf, '#', sizeof(buf));
      EXPECT_EQ(-1, c.version(buf, len)) << c.name << " " << len;
      EXPECT_EQ('#', buf[0]) << c.name << " " << len;
    }
    for (int16_t len : {int16_t(n + 1), int16_t(16)}) {
      char buf[16];
      std::memset(buf, '#', sizeof(buf));
      ASSERT_EQ(0, c.version(buf, len)) << c.name << " " << len;
      EXPECT_EQ(c.text, std::string(buf)) << c.name;
      // At length 16 no byte of the array is left to check.
      EXPECT_EQ('#', len < 16 ? buf[len] : '#') << "wrote past the buffer";
    }
    EXPECT_EQ(-1, c.version(nullptr, 16)) << c.name;
  }
  // G.711 clears the rest of the buffer.
  char buf[12];
  std::memset(buf, '#', sizeof(buf));
  ASSERT_EQ(0, TavixRtcG711_Version(buf, 10));
  EXPECT_EQ(0, std::memcmp(buf, "2.0.0\0\0\0\0\0##", 12));
}

}  // namespace
