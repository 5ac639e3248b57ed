// Seeded random page messages and embed attributes: every message gets at
// most one response and nothing crashes or leaks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "plugin/tests/plugin_test_util.h"

namespace plugin_test {
namespace {

const char* const kCommands[] = {"GetAllDevices",
                                 "GetCurrentRecordingDevice",
                                 "GetCurrentPlaybackDevice",
                                 "GetCurrentVideoDevice",
                                 "GetRecordingDeviceVolume",
                                 "GetPlaybackDeviceVolume",
                                 "SetCurrentRecordingDevice",
                                 "SetCurrentPlaybackDevice",
                                 "SetCurrentVideoDevice",
                                 "SetRecordingDeviceVolume",
                                 "SetPlaybackDeviceVolume",
                                 "SetParameters"};
constexpr int kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);
const char* const kKeys[] = {"type", "command", "deviceId", "volume", "devices", "parameters", ""};

// Builds random vars from one generator, so a seed fixes the whole run of messages for a given
// standard library, and the number printed with a failure finds the message again. The host makes
// the vars and must outlive this object.
class RandomVars {
 public:
  RandomVars(ppapi_host::Host& host, uint32_t seed) : host_(host), random_(seed) {}

  // Uniform over 0 to n - 1; n must be at least 1, as the distribution needs a range that is not
  // empty.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Bytes() {
    std::string text;
    int length = Pick(12);
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(Pick(256)));
    return text;
  }

  // The caller owns the result.
  PP_Var Value(int depth) {
    PP_Var v{};
    // Beyond depth 6 just the eight leaf kinds are left, which ends the recursion: a container
    // made at depth 6 has its members drawn at depth 7, where no further container can come.
    switch (Pick(depth > 6 ? 8 : 10)) {
      case 0:
        v.type = PP_VARTYPE_UNDEFINED;
        return v;
      case 1:
        v.type = PP_VARTYPE_NULL;
        return v;
      case 2:
        v.type = PP_VARTYPE_BOOL;
        v.value.as_bool = Pick(2) ? PP_TRUE : PP_FALSE;
        return v;
      case 3:
        v.type = PP_VARTYPE_INT32;
        // A third of the integers are the lowest int32; the rest run from -300 to 299, on and
        // around the volume scale.
        v.value.as_int = Pick(3) == 0 ? std::numeric_limits<int32_t>::min() : Pick(600) - 300;
        return v;
      case 4: {
        const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   1e308,
                                   -0.0,
                                   0.5};
        v.type = PP_VARTYPE_DOUBLE;
        // The other half falls between -2.0 and 1.999 in steps of a thousandth, so volumes land
        // both on the unit scale and just beside it.
        v.value.as_double = Pick(2) ? specials[Pick(6)] : (Pick(4000) - 2000) / 1000.0;
        return v;
      }
      case 5:
        return host_.MakeString(Pick(2) ? kCommands[Pick(kCommandCount)] : "Request");
      case 6:
        return host_.MakeString(Bytes());  // often not UTF-8, then null
      case 7:
        return host_.MakeString(std::string(Pick(3) ? 4 : 2000, 'a'));
      case 8: {
        PP_Var array = host_.MakeArray();
        int n = Pick(4);
        for (int i = 0; i < n; ++i) {
          PP_Var item = Value(depth + 1);
          // At most three items go to indices 0 to 5, so an array can have gaps, and a later item
          // can replace an earlier one.
          host_.ArraySet(array, static_cast<uint32_t>(Pick(6)), item);
          host_.Release(item);
        }
        return array;
      }
      default:
        return Dictionary(depth + 1);
    }
  }

  PP_Var Dictionary(int depth) {
    PP_Var dict = host_.MakeDictionary();
    int n = Pick(6);
    for (int i = 0; i < n; ++i) {
      // Four keys in five come from the known names, so random values often land in fields the
      // plug-in reads.
      PP_Var key = Pick(5) ? host_.MakeString(kKeys[Pick(6)]) : host_.MakeString(Bytes());
      PP_Var value = Value(depth);
      host_.DictionarySet(dict, key, value);
      host_.Release(key);
      host_.Release(value);
    }
    return dict;
  }

  // Mostly well-formed requests, with random parts.
  PP_Var Message() {
    if (Pick(4) == 0) return Value(0);
    // Starts at depth 3 to keep the nesting shallow. The two fields set below replace any random
    // "type" or "command"; each is left as the dictionary has it one time in five, so requests
    // lacking or garbling them occur as well.
    PP_Var dict = Dictionary(3);
    auto set = [&](const char* key, PP_Var value) {
      PP_Var k = host_.MakeString(key);
      host_.DictionarySet(dict, k, value);
      host_.Release(k);
      host_.Release(value);
    };
    if (Pick(5)) set("type", host_.MakeString("Request"));
    if (Pick(5)) set("command", host_.MakeString(kCommands[Pick(kCommandCount)]));
    return dict;
  }

 private:
  ppapi_host::Host& host_;
  std::mt19937 random_;
};

using RandomInputTest = PluginTest;

TEST_F(RandomInputTest, RandomMessagesGetAtMostOneResponse) {
  PP_Instance instance = Embed();
  ASSERT_NE(instance, 0);
  // Counted after embedding, so vars the instance holds for itself are part of the base.
  const size_t vars_before = host_->LiveVarCount();
  RandomVars random(*host_, 20261226);
  for (int i = 0; i < 3000; ++i) {
    size_t before = host_->Responses(instance).size();
    PP_Var message = random.Message();
    host_->PostMessage(instance, message);
    // Released before the pending work runs, so a plug-in that still needs the message must hold
    // its own reference.
    host_->Release(message);
    host_->RunPending();
    size_t after = host_->Responses(instance).size();
    ASSERT_LE(after - before, 1u) << "message " << i;
    if (after > before) {
      const nlohmann::json response = host_->Responses(instance).back();
      EXPECT_EQ(response["type"], "Response");
      EXPECT_EQ(response.size(), 3u);
    }
  }
  // Nothing the plug-in made from the messages is kept.
  EXPECT_EQ(host_->LiveVarCount(), vars_before);
}

TEST_F(RandomInputTest, RandomAttributes) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const char* const names[] = {"channel", "secret", "logging", "src", "", "CHANNEL", "uid", "profile"};
  const char* const values[] = {"demo", "", "on", "ON", "x", "\xff\xfe", "a long value of some length",
                                "11", "30", "-1", "4294967296", "1001", "0"};
  constexpr int kNames = sizeof(names) / sizeof(names[0]), kValues = sizeof(values) / sizeof(values[0]);
  // A number the attribute takes: digits only, at most |limit|.
  auto number = [](const std::string& v, unsigned long long limit) {
    // The length test also keeps std::stoull from throwing: ten digits are at most 9999999999, far
    // below its limit.
    if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoull(v) <= limit;
  };
  for (int i = 0; i < 600; ++i) {
    ppapi_host::Attributes attributes;
    int n = pick(5);
    for (int k = 0; k < n; ++k) attributes.emplace_back(names[pick(kNames)], values[pick(kValues)]);
    bool has_channel = false, numbers_ok = true;
    std::map<std::string, std::string> last;  // the later one wins
    for (const auto& a : attributes) last[a.first] = a.second;
    // The expected outcome is worked out apart from the plug-in: channel must be present and not
    // empty, and uid and profile, if present, must be numbers in range. A uid of 4294967296 is one
    // too many, and so is a profile of 1001; other names such as CHANNEL change nothing.
    has_channel = last.count("channel") != 0 && !last["channel"].empty();
    if (last.count("uid") != 0) numbers_ok = number(last["uid"], 0xFFFFFFFFull);
    if (last.count("profile") != 0) numbers_ok = numbers_ok && number(last["profile"], 1000);
    PP_Instance instance = Embed(attributes);
    EXPECT_EQ(instance != 0, has_channel && numbers_ok) << i;
    if (instance != 0) {
      // Widths and heights are 0, 100 or 200, so empty views come up too.
      host_->SetView(instance, pick(3) * 100, pick(3) * 100, 1.0f + pick(2));
      host_->DestroyInstance(instance);
    }
    host_->RunPending();
  }
}

}  // namespace
}  // namespace plugin_test
