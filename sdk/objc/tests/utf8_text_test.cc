/*
 * Checks IsWholeUtf8 against a table of accepted and rejected byte strings, covering each sequence
 * length and the edges of the valid range.
 */
#include "sdk/objc/utf8_text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Text, WholeTextsOnly) {
  const struct {
    // A std::string rather than a char pointer, so that the row with an embedded zero keeps all 3
    // bytes; built from the bare literal it would end at "a".
    std::string bytes;
    bool whole;
  } rows[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true},   // 2, 3 and 4 byte forms
      {"\xf4\x8f\xbf\xbf", true},                      // U+10FFFF
      {std::string("a\0b", 3), false},                 // would be cut
      {"\xc3", false},                                 // truncated
      {"\xe4\xb8", false},
      {"\x80", false},                                 // stray continuation
      {"\xc0\xaf", false},                             // overlong '/'
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},                         // a surrogate
      {"\xf4\x90\x80\x80", false},                     // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},
      {"\xc3\x28", false},                             // bad continuation
  };
  for (const auto& r : rows) EXPECT_EQ(objc_api::IsWholeUtf8(r.bytes), r.whole) << r.bytes;
}

}  // namespace
