// The check of an application's parameter text against the engine's own
// parameter objects, and what the join's texts may hold.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/join_limits.h"
#include "sdk/rtc/engine/json_text.h"
#include "sdk/rtc/engine/parameter_check.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace rtc {
namespace {

// One value of a random kind, often at or past the edge of what a key holds.
std::string randomValue(std::mt19937& random, int depth = 0) {
  static const char* const kNumbers[] = {"0",     "1",          "-1",         "-5",          "65535",
                                         "65536", "2147483647", "2147483648", "-2147483649", "99999999999",
                                         "80.5",  "1e300",      "-0",         "30",          "4001"};
  switch (random() % (depth < 2 ? 6 : 4)) {
    case 0:
      return kNumbers[random() % (sizeof(kNumbers) / sizeof(kNumbers[0]))];
    case 1:
      return random() % 2 ? "true" : "false";
    case 2:
      return random() % 2 ? "\"127.0.0.1\"" : "\"aes-128-xts\"";
    case 3:
      return "null";
    case 4: {
      std::string array = "[";
      const int n = static_cast<int>(random() % 4);
      for (int i = 0; i < n; ++i) array += (i ? "," : "") + randomValue(random, depth + 1);
      return array + "]";
    }
    default:
      return "{\"a\":" + randomValue(random, depth + 1) + "}";
  }
}

// Seeded texts of engine keys with random values (a few with bytes flipped):
// a text the check lets through is applied by the store with every engine
// key holding exactly the value written, so nothing was turned into another
// value; the check never answers anything but 0, -1 or -2.
TEST(ParameterCheck, WhatPassesIsHeldAsWritten) {
  std::mt19937 random(20261231);
  int passed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<int> keys;
    std::string text = "{";
    const int members = 1 + static_cast<int>(random() % 3);
    for (int m = 0; m < members; ++m) {
      int key = static_cast<int>(random() % CallParameterCollection::kKeyCount);
      bool repeated = false;
      for (int k : keys) repeated |= k == key;
      if (repeated) continue;
      keys.push_back(key);
      text += std::string(keys.size() > 1 ? "," : "") + "\"" + CallParameterCollection::kKeys[key] +
              "\":" + randomValue(random);
    }
    text += "}";
    if (round % 10 == 0) text[random() % text.size()] = static_cast<char>(random() % 256);
    SCOPED_TRACE(text);
    const int result = checkParameterText(text.c_str());
    ASSERT_TRUE(result == 0 || result == -1 || result == -2) << result;
    if (result != 0) continue;
    ++passed;
    RtcParameters store(nullptr);
    CallParameterCollection tables(store);
    store.onSetParameters(text, true, true);
    commons::cjson::JsonWrapper written(text.c_str());
    for (cJSON* member = written.node()->child; member != nullptr; member = member->next) {
      // A flipped byte may have made a key nobody holds: kept, not checked.
      IRtcParameter* parameter = store.findHandler(member->string);
      if (parameter == nullptr) continue;
      commons::cjson::JsonWrapper held;
      if (parameter->onGetParameter(member->string, nullptr, held) != 0) continue;  // a trigger
      EXPECT_TRUE(held.isValid() && sameJsonValue(held.node(), member)) << member->string;
    }
  }
  // The texts reach both sides of the check.
  EXPECT_GT(passed, 100);
  EXPECT_LT(passed, 2900);
}

TEST(ParameterCheck, TextsThatAreNoObjectAndKeysLeftToTheirOwners) {
  struct Case {
    const char* text;
    int result;
  } cases[] = {
      {"not json", -2},
      {"[1,2,3]", -2},
      {"", -2},
      {"{} {}", -2},
      {"{}", -1},
      {"{\"rtc.vocs_port\":8000}", 0},
      {"{\"rtc.vocs_port\":-5}", -2},
      // Keys the engine's tables do not hold are judged by their owners later.
      {"{\"che.audio.volume\":-5}", 0},
      {"{\"rtc.log_filter\":1.5}", 0},
      // A list written twice: each member is checked alone.
      {"{\"rtc.vocs_list\":[\"a\"],\"rtc.vos_port\":1,\"rtc.vocs_list\":[\"b\"]}", 0},
      {"{\"rtc.vocs_list\":[\"a\"],\"rtc.vocs_list\":[\"b\",5]}", -2},
      {"{\"rtc.vos_port\":1,\"rtc.vos_port\":70000}", -2},
      // Texts a later join sends must fit it.
      {"{\"rtc.client_role\":[1,\"key\"]}", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(checkParameterText(c.text), c.result) << c.text;
  EXPECT_EQ(checkParameterText(nullptr), -2);
  std::string refused;
  EXPECT_EQ(checkParameterText("{\"rtc.vos_port\":1,\"rtc.video.enabled\":0}", &refused), -2);
  EXPECT_EQ(refused, "rtc.video.enabled");
  const std::string longKey(65535, 'k');
  EXPECT_EQ(checkParameterText(("{\"rtc.renew_channel_key\":\"" + longKey + "\"}").c_str()), -2);
  EXPECT_EQ(checkParameterText(("{\"rtc.client_role\":[1,\"" + std::string(1500, 'p') + "\"]}").c_str()), -2);
  EXPECT_EQ(checkParameterText(("{\"rtc.renew_channel_key\":\"" + std::string(8000, 'k') + "\"}").c_str()), 0);
}

std::string nested(int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += inner;
  text.append(depth, '}');
  return text;
}

// Texts the tree's own parser took for JSON, or took as another value: each
// is refused whole, by the check and by the store itself, and leaves every
// value as it was.
TEST(ParameterCheck, OnlyStrictJsonHeldAsWritten) {
  const std::string tab = "{\"rtc.audio.codec\":\"a\tb\"}";
  const std::string newline = "{\"rtc.audio.codec\":\"a\nb\"}";
  const char* const refused[] = {
      R"({"rtc.audio.dtx": 1e999})",
      R"({"rtc.audio.dtx": -1e999})",
      R"({"rtc.vos_port": 1e999})",
      R"({"rtc.udp_port_range": [1e999, 4100]})",
      R"({"rtc.audio.dtx": 1e-400})",
      R"({"rtc.audio.dtx": 01})",
      R"({"rtc.audio.dtx": 1.})",
      R"({"rtc.audio.dtx": .5})",
      R"({"rtc.audio.dtx": +1})",
      R"({"rtc.audio.dtx": 1e})",
      R"({"rtc.audio.dtx": -})",
      R"({"rtc.audio.dtx": 0x10})",
      tab.c_str(),
      newline.c_str(),
      "{\"rtc.audio.codec\":\"a\xff\"}",
      "{\"rtc.audio.codec\":\"a\xc0\xaf\"}",
      "{\"rtc.audio.codec\":\"\xed\xa0\x80\"}",
      "{\"rtc.audio.codec\":\"\xf4\x90\x80\x80\"}",
      "{\"rtc.audio.codec\":\"\xe2\x82\"}",
      R"({"rtc.audio.codec": "ab\u0000cd"})",
      R"({"rtc.audio.codec": "\ud800"})",
      R"({"rtc.audio.codec": "\udc00\ud800"})",
      R"({"rtc.audio.codec": "\x41"})",
      R"({"rtc.audio.codec": 'OPUS'})",
      R"({"rtc.audio.dtx": 1,})",
      R"({"rtc.audio.dtx": 1 "rtc.vos_port": 2})",
      R"({"rtc.udp_port_range": [4000, 4100,]})",
      R"({rtc.audio.dtx: 1})",
      R"({"rtc.audio.dtx": True})",
      "{\"rtc.audio.dtx\": 1}\x0b",
  };
  RtcParameters store(nullptr);
  CallParameterCollection tables(store);
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(checkParameterText(text), -2);
    EXPECT_EQ(store.onSetParameters(text, true, true), -2);
  }
  EXPECT_EQ(tables.audio.dtx.value(), 2);
  EXPECT_EQ(tables.network.vosPort.value(), 4001);
  EXPECT_EQ(tables.audio.codec.value(), "");

  // Their edges, taken and held as written.
  const char* const taken[] = {
      R"({"rtc.audio.dtx": 2147483647})",
      R"({"rtc.audio.dtx": -2147483648})",
      R"({"rtc.audio.dtx": -0})",
      R"({"rtc.audio.dtx": 1E2})",
      R"({"rtc.audio.dtx": 2.0e+1})",
      R"({"rtc.vos_port": 65535})",
      " \t\r\n{\"rtc.audio.codec\": \"\\u00e9\xc3\xa9\xf0\x9f\x98\x80\\ud83d\\ude00\\\\\\/\\\"\\b\\f\\n\\r\\t\"} \n",
      R"({"rtc.netob": {"version": "x", "beckon": [{"codec": "OPUS", "lost_3rd_max": 4294967295}]}})",
  };
  for (const char* text : taken) EXPECT_EQ(checkParameterText(text), 0) << text;
  // Finite, so strict JSON, but held as another number: refused by the check.
  EXPECT_EQ(checkParameterText(R"({"rtc.audio.dtx": 2147483648})"), -2);
  EXPECT_EQ(checkParameterText(R"({"rtc.audio.dtx": 1.7976931348623157e308})"), -2);
  EXPECT_EQ(checkParameterText(R"({"rtc.audio.dtx": 5e-324})"), -2);
}

TEST(StrictJson, NumbersAtTheEdgesOfTheDoubleRange) {
  const struct {
    const char* text;
    bool strict;
  } cases[] = {
      {"1.7976931348623157e308", true}, {"-1.7976931348623157e308", true}, {"1.7976931348623159e308", false},
      {"5e-324", true},                 {"2.2250738585072014e-308", true}, {"1e-400", false},
      {"0e999999", true},               {"0.0000e-999", true},             {"-0.0", true},
      {"1e999", false},                 {"-1e999", false},                 {"123456789012345678901234567890", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isStrictJsonText(c.text, std::strlen(c.text)), c.strict) << c.text;
  }
}

// Nesting is refused past the limit and answered in one pass whatever the
// text: the deepest value the engine holds is the tactics configuration.
TEST(ParameterCheck, DeepTextsAreRefusedAndLongOnesAnswered) {
  EXPECT_EQ(checkParameterText(("{\"rtc.netob\":" + nested(kMaxJsonDepth - 1, "1") + "}").c_str()), 0);
  EXPECT_EQ(checkParameterText(("{\"rtc.netob\":" + nested(kMaxJsonDepth, "1") + "}").c_str()), -2);
  EXPECT_EQ(checkParameterText(("{\"rtc.netob\":" + nested(30, "1") + "}").c_str()), -2);
  EXPECT_EQ(checkParameterText(("{\"che.audio.x\":" + nested(40, "1") + "}").c_str()), -2);
  const size_t kText = 64 * 1024;
  EXPECT_EQ(checkParameterText(std::string(kText, '[').c_str()), -2);
  EXPECT_EQ(checkParameterText(std::string(kText, '{').c_str()), -2);
  std::string deepArrays;
  for (size_t i = 0; deepArrays.size() < kText; ++i) deepArrays += "[";
  EXPECT_EQ(checkParameterText(("{\"rtc.netob\":" + deepArrays).c_str()), -2);
  // As deep as taken, then 64 KB of members beside the deepest one.
  std::string members;
  while (members.size() < kText) members += "\"k\":{\"a\":{}},";
  const std::string wide = "{\"rtc.netob\":" + nested(kMaxJsonDepth - 4, "{" + members + "\"z\":1}") + "}";
  EXPECT_EQ(checkParameterText(wide.c_str()), 0);
  RtcParameters store(nullptr);
  CallParameterCollection tables(store);
  EXPECT_EQ(store.onSetParameters(wide, true, true), 0);
  EXPECT_EQ(tables.network.netob.value().toString(false).size(), wide.size() - std::strlen("{\"rtc.netob\":}"));
}

// The lookup request is 26 bytes besides its three texts and must stay
// within 65535; the login leaves a 64-character channel name 1124 bytes of
// information text within its 1500.
TEST(JoinLimits, TheLongestTextsThatFit) {
  const std::string channel = "room";
  const size_t room = 65535 - 26 - channel.size();
  EXPECT_TRUE(lookupRequestFits(std::string(room, 'k'), channel, ""));
  EXPECT_FALSE(lookupRequestFits(std::string(room + 1, 'k'), channel, ""));
  EXPECT_TRUE(lookupRequestFits(std::string(room - 100, 'k'), channel, std::string(100, 'i')));
  EXPECT_FALSE(lookupRequestFits(std::string(room - 100, 'k'), channel, std::string(101, 'i')));
  const std::string longest(kMaxChannelName, 'c');
  EXPECT_TRUE(loginFits(longest, std::string(1124, 'i'), ""));
  EXPECT_FALSE(loginFits(longest, std::string(1125, 'i'), ""));
  // The permission key shares the datagram with the information text.
  EXPECT_FALSE(loginFits(longest, std::string(1000, 'i'), std::string(200, 'p')));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
