// The check of an application's parameter text against the engine's own
// parameter objects, and what the join's texts may hold.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/join_limits.h"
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
      EXPECT_TRUE(held.isValid() && cJSON_Compare(held.node(), member, 1)) << member->string;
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
