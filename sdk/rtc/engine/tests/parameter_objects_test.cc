// Parameter objects: how a written JSON value becomes the typed value, what
// a read answers, the AnyValue side, callbacks, external objects and lists.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <list>
#include <string>
#include <vector>

#include "sdk/rtc/engine/parameter_helper.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace rtc {
namespace {

using config::AnyValue;

// Writes |json| to |key| through the store, quietly, as the call layer does.
int write(RtcParameters& store, const char* key, const char* json) {
  std::string text = std::string("{\"") + key + "\":" + json + "}";
  return store.onSetParameters(text, false, true);
}

// The read answer of |key|, printed; "" when the key is missing.
std::string read(RtcParameters& store, const char* key) {
  JsonWrapper answer;
  EXPECT_EQ(store.onGetParameters(std::string("[\"") + key + "\"]", answer), 0);
  JsonWrapper member(answer.findNode(key), false);
  return member.isValid() ? member.toString(false) : std::string();
}

TEST(ParameterObjects, WrittenNumbersBecomeTheirType) {
  RtcParameters store(nullptr);
  ParameterHelper<int> i(store, "t.int", 7);
  ParameterHelper<unsigned int> u(store, "t.uint", 7u);
  ParameterHelper<unsigned short> s(store, "t.ushort", 7);
  ParameterHelper<double> d(store, "t.double", 0.5);
  ParameterHelper<bool> b(store, "t.bool", false);
  ParameterHelper<std::string> str(store, "t.string", std::string("x"));

  struct Case {
    const char* key;
    const char* json;
    int result;
    const char* read;
  } cases[] = {
      {"t.int", "3.9", 0, "3"},
      {"t.int", "-3.9", 0, "-3"},
      {"t.int", "\"1\"", -2, "-3"},
      {"t.int", "true", -2, "-3"},
      {"t.uint", "-1", 0, "4294967295"},
      {"t.uint", "4294967296.7", 0, "0"},
      {"t.uint", "1e300", 0, "4294967295"},
      {"t.uint", "[]", -2, "4294967295"},
      {"t.ushort", "70000", 0, "4464"},
      {"t.ushort", "null", -2, "4464"},
      {"t.double", "2.25", 0, "2.25"},
      {"t.double", "{}", -2, "2.25"},
      {"t.bool", "true", 0, "true"},
      {"t.bool", "1", -2, "true"},
      {"t.string", "\"abc\"", 0, "\"abc\""},
      {"t.string", "5", -2, "\"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.json);
    EXPECT_EQ(write(store, c.key, c.json), c.result);
    EXPECT_EQ(read(store, c.key), c.read);
  }
  EXPECT_EQ(i.value(), -3);
  EXPECT_EQ(u.value(), 4294967295u);
  EXPECT_EQ(s.value(), 4464);
}

TEST(ParameterObjects, JsonValuesAreCopiedAndANullOneIsLeftOutOfReads) {
  RtcParameters store(nullptr);
  ParameterHelper<JsonWrapper> j(store, "t.json");
  EXPECT_EQ(read(store, "t.json"), "");
  EXPECT_EQ(write(store, "t.json", "{\"a\":[1,2]}"), 0);
  EXPECT_EQ(read(store, "t.json"), "{\"a\":[1,2]}");
  EXPECT_EQ(write(store, "t.json", "\"s\""), 0);
  EXPECT_EQ(read(store, "t.json"), "\"s\"");
}

TEST(ParameterObjects, SetValueFromEachAnyValueType) {
  RtcParameters store(nullptr);
  ParameterHelper<unsigned int> u(store, "t.uint", 5u);
  ParameterHelper<std::string> s(store, "t.string", std::string("x"));
  ParameterHelper<int> i(store, "t.int", 5);

  // A dotted address is stored in network byte order.
  EXPECT_TRUE(u.setValue(AnyValue("192.168.1.1"), false));
  EXPECT_EQ(u.value(), inet_addr("192.168.1.1"));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&u.value());
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 1);
  // Any other text changes nothing.
  for (const char* text : {"192.168.1", "host", "", "1.2.3.4.5", "::1"}) {
    EXPECT_FALSE(u.setValue(AnyValue(text), false)) << text;
  }
  EXPECT_EQ(u.value(), inet_addr("192.168.1.1"));
  EXPECT_FALSE(u.setValue(AnyValue(static_cast<const char*>(nullptr)), false));

  EXPECT_TRUE(s.setValue(AnyValue(static_cast<unsigned int>(inet_addr("10.0.0.2"))), false));
  EXPECT_EQ(s.value(), "10.0.0.2");
  EXPECT_FALSE(s.setValue(AnyValue(3), false));
  EXPECT_EQ(s.value(), "10.0.0.2");

  EXPECT_FALSE(i.setValue(AnyValue(2u), false));
  EXPECT_FALSE(i.setValue(AnyValue(true), false));
  EXPECT_FALSE(i.setValue(AnyValue(1.5), false));
  EXPECT_TRUE(i.setValue(AnyValue(9), false));
  EXPECT_EQ(i.value(), 9);

  // A JSON node of another kind: accepted, value unchanged.
  cJSON* text = cJSON_CreateString("7");
  EXPECT_TRUE(i.setValue(AnyValue(text), false));
  EXPECT_TRUE(u.setValue(AnyValue(text), false));
  EXPECT_EQ(i.value(), 9);
  cJSON* number = cJSON_CreateNumber(12.7);
  EXPECT_TRUE(i.setValue(AnyValue(number), false));
  EXPECT_EQ(i.value(), 12);
  cJSON_Delete(text);
  cJSON_Delete(number);

  AnyValue out;
  EXPECT_TRUE(s.getValue(out));
  EXPECT_EQ(out.type, AnyValue::TEXT);
  EXPECT_STREQ(out.value.textValue, "10.0.0.2");
  ParameterHelper<unsigned short> us(store, "t.ushort", 3);
  EXPECT_FALSE(us.getValue(out));
}

TEST(ParameterObjects, JsonParameterFromAnyValue) {
  RtcParameters store(nullptr);
  ParameterHelper<JsonWrapper> j(store, "t.json");
  EXPECT_TRUE(j.setValue(AnyValue(3), false));
  EXPECT_EQ(read(store, "t.json"), "3");
  EXPECT_TRUE(j.setValue(AnyValue(true), false));
  EXPECT_EQ(read(store, "t.json"), "true");
  EXPECT_TRUE(j.setValue(AnyValue("t"), false));
  EXPECT_EQ(read(store, "t.json"), "\"t\"");
}

TEST(ParameterObjects, TwoAndThreeValuedArrays) {
  RtcParameters store(nullptr);
  ParameterHelper2<int, bool> two(store, "t.two", 30, false);
  ParameterHelper3<int, std::string, int> three(store, "t.three", 0, std::string(), 0);
  EXPECT_EQ(read(store, "t.two"), "[30,false]");
  struct Case {
    const char* json;
    int result;
    const char* after;
  } cases[] = {
      {"[40,true]", 0, "[40,true]"},
      {"[1,true,3]", -2, "[40,true]"},
      {"[2,1]", -2, "[40,true]"},
      {"[\"2\",false]", -2, "[40,true]"},
      {"[5]", -2, "[40,true]"},
      {"{}", -2, "[40,true]"},
      {"[7.9,false]", 0, "[7,false]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(write(store, "t.two", c.json), c.result);
    EXPECT_EQ(read(store, "t.two"), c.after);
  }
  EXPECT_EQ(write(store, "t.three", "[0,\"h\",80]"), 0);
  EXPECT_EQ(read(store, "t.three"), "[0,\"h\",80]");
  EXPECT_EQ(write(store, "t.three", "[0,\"h\",\"80\"]"), -2);
  EXPECT_EQ(write(store, "t.three", "[0,\"h\"]"), -2);
  EXPECT_EQ(three.third(), 80);
}

class Owner : public ParameterHasSlots {};

TEST(ParameterObjects, FilterMayChangeOrRefuse) {
  RtcParameters store(nullptr);
  ParameterHelperWithFilter<int> f(store, "t.filter", 1);
  ParameterHelperWithFilter2<int, int> f2(store, "t.filter2", -1, -1);
  Owner owner;
  f.connect(&owner, [](int& v) { return v > 10 ? -5 : (v *= 2, 0); });
  f2.connect(&owner, [](int& low, int& high) { return low < high ? 0 : -2; });
  EXPECT_EQ(write(store, "t.filter", "3"), 0);
  EXPECT_EQ(f.value(), 6);
  EXPECT_EQ(write(store, "t.filter", "11"), -5);
  EXPECT_EQ(f.value(), 6);
  EXPECT_EQ(write(store, "t.filter2", "[5000,5000]"), -2);
  EXPECT_EQ(write(store, "t.filter2", "[5000,5010]"), 0);
  EXPECT_EQ(read(store, "t.filter2"), "[5000,5010]");
  EXPECT_EQ(owner.connectedCount(), 2u);

  // Without the callback the parameter takes any value of its kind.
  owner.disconnectAll();
  EXPECT_EQ(owner.connectedCount(), 0u);
  EXPECT_EQ(write(store, "t.filter", "11"), 0);
  EXPECT_EQ(f.value(), 11);
}

TEST(ParameterObjects, ObserverRunsAfterTheValueIsStored) {
  RtcParameters store(nullptr);
  ParameterHelperWithObserver<bool> o(store, "t.observed", false);
  std::vector<std::string> seen;
  {
    Owner owner;
    o.connect(&owner, [&](const bool& v) { seen.push_back(o.value() == v ? (v ? "true" : "false") : "?"); });
    EXPECT_EQ(write(store, "t.observed", "true"), 0);
    EXPECT_EQ(write(store, "t.observed", "1"), -2);
  }
  // The owner is gone: its callback with it.
  EXPECT_FALSE(o.connected());
  EXPECT_EQ(write(store, "t.observed", "false"), 0);
  EXPECT_EQ(seen, std::vector<std::string>{"true"});
}

TEST(ParameterObjects, AParameterGoneBeforeItsOwnerIsNotTouchedAgain) {
  RtcParameters store(nullptr);
  Owner owner;
  {
    ParameterHelperWithObserver<bool> o(store, "t.short", false);
    o.connect(&owner, [](const bool&) {});
    EXPECT_EQ(owner.connectedCount(), 1u);
  }
  EXPECT_EQ(owner.connectedCount(), 0u);
  owner.disconnectAll();
}

TEST(ParameterObjects, TriggersStoreNothing) {
  RtcParameters store(nullptr);
  TriggerParameterHelperWithObserver<std::string> key(store, "t.key");
  TriggerParameterHelperWithObserver<JsonWrapper> peer(store, "t.peer");
  Owner owner;
  std::vector<std::string> seen;
  key.connect(&owner, [&](const std::string& v) { seen.push_back("key " + v); });
  peer.connect(&owner, [&](const JsonWrapper& v) { seen.push_back("peer " + v.toString(false)); });
  EXPECT_EQ(write(store, "t.key", "\"abc\""), 0);
  EXPECT_EQ(write(store, "t.key", "1"), -2);
  EXPECT_EQ(write(store, "t.peer", "{\"uid\":0,\"mute\":true}"), 0);
  EXPECT_EQ(write(store, "t.peer", "5"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"key abc", "peer {\"uid\":0,\"mute\":true}", "peer 5"}));
  EXPECT_EQ(read(store, "t.key"), "");
  EXPECT_EQ(read(store, "t.peer"), "");
}

TEST(ParameterObjects, ListsAccumulate) {
  RtcParameters store(nullptr);
  ListParameterHelper2<> list(store, "t.list", std::list<std::string>{"1.1.1.1"});
  EXPECT_EQ(write(store, "t.list", "[\"2.2.2.2\",3,\"4.4.4.4\"]"), 0);
  EXPECT_EQ(write(store, "t.list", "\"5.5.5.5\""), -2);
  EXPECT_EQ(read(store, "t.list"), "[\"1.1.1.1\",\"2.2.2.2\",\"4.4.4.4\"]");
  ListParameterHelper<> empty(store, "t.empty");
  EXPECT_EQ(read(store, "t.empty"), "[]");
}

// An external observer or filter of the media engine's kind.
class External : public config::IObserver, public config::IFilter {
 public:
  bool onSetValue(const AnyValue& v) override {
    seen.push_back(v.type == AnyValue::INT ? std::to_string(v.value.intValue) : "other");
    return accept;
  }
  bool onGetValue(AnyValue& v) override {
    if (!supply) return false;
    v = AnyValue(supplied);
    return true;
  }
  std::vector<std::string> seen;
  bool accept = true;
  bool supply = false;
  int supplied = 0;
};

TEST(ParameterObjects, ExternalTriggerDeliversTheLastValueOnce) {
  RtcParameters store(nullptr);
  TriggerParameterHelperWithExternalObserver<int> t(store, "t.trigger");
  EXPECT_EQ(write(store, "t.trigger", "1"), 0);
  EXPECT_EQ(write(store, "t.trigger", "2"), 0);
  External observer;
  EXPECT_TRUE(t.connectExternalObserver(&observer, false));
  EXPECT_TRUE(observer.seen.empty());
  EXPECT_TRUE(t.connectExternalObserver(&observer, true));
  EXPECT_TRUE(t.connectExternalObserver(&observer, true));
  EXPECT_EQ(observer.seen, std::vector<std::string>{"2"});
  // Connected: each write is delivered at once.
  EXPECT_EQ(write(store, "t.trigger", "3"), 0);
  EXPECT_EQ(observer.seen, (std::vector<std::string>{"2", "3"}));
}

TEST(ParameterObjects, ExternalObserverAndItsReads) {
  RtcParameters store(nullptr);
  ParameterHelperWithExternalObserver<int> p(store, "t.ext");
  External observer;
  p.connectExternalObserver(&observer, false);
  EXPECT_EQ(write(store, "t.ext", "4"), 0);
  EXPECT_TRUE(p.setValue(AnyValue(5), true));
  EXPECT_TRUE(p.setValue(AnyValue(6), false));
  EXPECT_FALSE(p.setValue(AnyValue("x"), false));
  EXPECT_EQ(observer.seen, (std::vector<std::string>{"4", "6"}));
  EXPECT_EQ(read(store, "t.ext"), "6");
  observer.supply = true;
  observer.supplied = 77;
  EXPECT_EQ(read(store, "t.ext"), "77");
  p.disconnectExternalObserver();
  EXPECT_EQ(read(store, "t.ext"), "6");
}

TEST(ParameterObjects, ExternalFilterSeesTheOldValueOnAWrite) {
  RtcParameters store(nullptr);
  ParameterHelperWithExternalFilter<int> p(store, "t.filtered");
  External filter;
  p.connectExternalFilter(&filter, true);
  EXPECT_EQ(filter.seen, std::vector<std::string>{"0"});
  EXPECT_EQ(write(store, "t.filtered", "8"), 0);
  EXPECT_EQ(filter.seen, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(p.value(), 8);
  filter.accept = false;
  EXPECT_FALSE(p.setValue(AnyValue(9), false));
  EXPECT_EQ(p.value(), 8);
  EXPECT_TRUE(p.setValue(AnyValue(9), true));
  EXPECT_EQ(p.value(), 9);
  p.disconnectExternalFilter();
  EXPECT_FALSE(p.setValue(AnyValue(10), false)) << "no filter refuses a non-silent value";
}

TEST(ParameterObjects, OriginalValue) {
  RtcParameters store(nullptr);
  ParameterHelperWithOriginalValue<int> p(store, "t.orig");
  JsonWrapper object("{\"t.orig\":12}");
  EXPECT_EQ(store.onSetParameters(object, false, true, true), 0);
  EXPECT_EQ(p.originalValue(), 12);
  EXPECT_EQ(write(store, "t.orig", "13"), 0);
  EXPECT_EQ(p.originalValue(), 12);
  AnyValue out;
  EXPECT_TRUE(p.getOriginalValue(out));
  EXPECT_EQ(out.value.intValue, 12);
}

TEST(ParameterObjects, ConvertorHelpers) {
  cJSON* node = nullptr;
  JsonWrapper unused;
  EXPECT_TRUE(ParameterConvertor<int>::to_any(5, node, unused));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->valueint, 5);
  EXPECT_TRUE(ParameterConvertor<int>::to_any(6, node, unused));
  EXPECT_EQ(node->valueint, 6);
  cJSON_Delete(node);
  EXPECT_EQ(detail::ipv4ToText(inet_addr("1.2.3.4")), "1.2.3.4");
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
