#include "sdk/objc/parameter_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>

namespace {

using objc_api::FormatTemplate;
using A = objc_api::TemplateArg;

TEST(ParameterText, TemplatesAsTheKitUsesThem) {
  struct Row {
    const char* templ;
    std::initializer_list<A> args;
    size_t limit;
    int result;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {"{\"interval\":%d,\"smooth\":%d}", {A::Integer(0), A::Integer(3)}, 0, 0,
       "{\"interval\":0,\"smooth\":3}"},
      {"{\"uid\": %lu, \"mode\": %d}", {A::Uid(7), A::Integer(2)}, 128, 0, "{\"uid\": 7, \"mode\": 2}"},
      // Uids are their low 32 bits everywhere: 2^32 + 7 is user 7, never 4294967303.
      {"{\"uid\":%u,\"stream\":%d}", {A::Uid((1ULL << 32) + 7), A::Integer(1)}, 0, 0,
       "{\"uid\":7,\"stream\":1}"},
      // An int that does not fit is refused, not wrapped (2^32 + 640 is not 640).
      {"{\"w\":%d}", {A::Integer((1LL << 32) + 640)}, 0, -2, nullptr},
      {"{\"w\":%d}", {A::Integer(INT32_MIN)}, 0, 0, "{\"w\":-2147483648}"},
      {"{\"w\":%d}", {A::Integer(int64_t{INT32_MAX} + 1)}, 0, -2, nullptr},
      {"{\"loop\":%s,\"n\":%d}", {A::Bool(true), A::Bool(false)}, 0, 0, "{\"loop\":true,\"n\":0}"},
      {"{\"filePath\":\"%s\"}", {A::Text("/tmp/a b.wav")}, 0, 0, "{\"filePath\":\"/tmp/a b.wav\"}"},
      {"{\"filePath\":\"%s\"}", {A::Text("x\",\"replace\":true,\"y\":\"")}, 0, -2, nullptr},
      {"{\"filePath\":\"%@\"}", {A::Text("back\\slash")}, 0, -2, nullptr},
      {"{\"filePath\":\"%@\"}", {A::Text("tab\there")}, 0, -2, nullptr},
      {"{\"filePath\":\"%@\"}", {A::Text(nullptr)}, 0, -2, nullptr},
      {"{\"filePath\":\"%@\"}", {A::Text("\xc3\xa9t\xc3\xa9")}, 0, 0, "{\"filePath\":\"\xc3\xa9t\xc3\xa9\"}"},
      {"{\"pitch\":%f}", {A::Double(1.5)}, 0, 0, "{\"pitch\":1.500000}"},
      {"{\"pitch\":%f}", {A::Double(-0.25)}, 0, 0, "{\"pitch\":-0.250000}"},
      {"{\"pitch\":%f}", {A::Double(nan)}, 0, -2, nullptr},
      {"{\"pitch\":%f}", {A::Double(-inf)}, 0, -2, nullptr},
      // Kinds must match their conversion, and the count must be exact.
      {"{\"pitch\":%f}", {A::Integer(1)}, 0, -2, nullptr},
      {"{\"a\":%d,\"b\":%d}", {A::Integer(1)}, 0, -2, nullptr},
      {"{\"a\":%d}", {A::Integer(1), A::Integer(2)}, 0, -2, nullptr},
      {"{\"a\":%x}", {A::Integer(1)}, 0, -2, nullptr},
      {"100%% {\"a\":%u}", {A::Integer(-1)}, 0, -2, nullptr},
      // Past the buffer: refused, never cut. 12 bytes fit a limit of 13.
      {"{\"a\":%d}", {A::Integer(123456)}, 13, 0, "{\"a\":123456}"},
      {"{\"a\":%d}", {A::Integer(1234567)}, 13, -2, nullptr},
  };
  for (const Row& r : rows) {
    std::string out = "untouched";
    EXPECT_EQ(FormatTemplate(r.templ, r.args, r.limit, &out), r.result) << r.templ;
    EXPECT_EQ(out, r.text ? r.text : "untouched") << r.templ;
  }
}

TEST(ParameterText, DoublesIgnoreTheProcessLocale) {
  const char* had = setlocale(LC_NUMERIC, nullptr);
  std::string saved = had ? had : "C";
  // Any installed locale with a decimal comma shows the fault; without one the C
  // locale stays and the check still holds.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    if (setlocale(LC_NUMERIC, name)) break;
  }
  std::string out;
  EXPECT_EQ(FormatTemplate("{\"gain\":%f}", {A::Double(80.5)}, 0, &out), 0);
  EXPECT_EQ(out, "{\"gain\":80.500000}");
  setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ParameterText, RandomTextsNeverLeaveTheirString) {
  std::mt19937 rng(61);
  for (int i = 0; i < 20000; ++i) {
    std::string s(rng() % 24, ' ');
    for (char& c : s) c = static_cast<char>(1 + rng() % 255);
    std::string out;
    const int r = FormatTemplate("{\"k\":\"%s\"}", {A::Text(s.c_str())}, 64, &out);
    if (r == 0) {
      // Accepted only when the text cannot end the string or escape.
      ASSERT_TRUE(objc_api::IsPlainJsonText(s.c_str())) << s;
      ASSERT_EQ(out, "{\"k\":\"" + s + "\"}");
    } else {
      ASSERT_EQ(r, -2);
      ASSERT_FALSE(objc_api::IsPlainJsonText(s.c_str()) && s.size() + 9 < 64) << s;
    }
  }
}

}  // namespace
