#include "sdk/commons/json_wrapper.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace tavix {
namespace commons {
namespace cjson {
namespace {

std::string compact(const JsonWrapper& w) { return w.toString(false); }

TEST(JsonWrapperTest, ParsingAndPrinting) {
  EXPECT_FALSE(JsonWrapper("").isValid());
  EXPECT_FALSE(JsonWrapper(static_cast<const char*>(nullptr)).isValid());
  EXPECT_FALSE(JsonWrapper("{\"a\":").isValid());
  EXPECT_EQ("", compact(JsonWrapper()));
  EXPECT_EQ("{\"a\":1}", compact(JsonWrapper("{\"a\":1} trailing")));
  EXPECT_EQ("{\n\t\"a\":\t1\n}", JsonWrapper("{\"a\":1}").toString(true));
}

TEST(JsonWrapperTest, OwnershipOfCopiesMovesAndReleases) {
  cJSON* tree = cJSON_Parse("{\"inner\":{\"x\":1}}");
  JsonWrapper borrowed(cJSON_GetObjectItem(tree, "inner"), false);
  JsonWrapper copy(borrowed);
  JsonWrapper assigned;
  assigned = borrowed;
  EXPECT_EQ(nullptr, borrowed.release());  // a borrower has nothing to hand over
  cJSON_Delete(tree);
  EXPECT_EQ(1, copy.getIntValue("x", 0));
  EXPECT_EQ(1, assigned.getIntValue("x", 0));

  JsonWrapper moved(std::move(copy));
  EXPECT_FALSE(copy.isValid());
  EXPECT_EQ(1, moved.getIntValue("x", 0));
  JsonWrapper& same = moved;
  moved = same;  // self-assignment keeps the tree
  EXPECT_EQ(1, moved.getIntValue("x", 0));

  cJSON* released = moved.release();
  ASSERT_NE(nullptr, released);
  EXPECT_FALSE(moved.isValid());
  cJSON_Delete(released);

  JsonWrapper owner("{\"k\":2}");
  JsonWrapper* taken = owner.take();
  EXPECT_FALSE(owner.isValid());
  EXPECT_EQ(2, taken->getIntValue("k", 0));
  JsonWrapper child = taken->getChild();
  JsonWrapper* copy_of_child = child.take();  // a borrower hands out a copy
  EXPECT_TRUE(child.isValid());
  delete taken;
  EXPECT_EQ(2, copy_of_child->getIntValue(0));
  delete copy_of_child;
}

TEST(JsonWrapperTest, LookupIsCaseInsensitiveAndFirstKeyWins) {
  JsonWrapper w("{\"A\":3,\"a\":4,\"s\":\"3\",\"n\":0,\"t\":true,\"arr\":[1,2,3],\"o\":{}}");
  EXPECT_EQ(3, w.getIntValue("a", 7));
  EXPECT_EQ(3, w.getIntValue("A", 7));
  EXPECT_EQ(7, w.getIntValue("s", 7));
  EXPECT_EQ(7, w.getIntValue("missing", 7));
  EXPECT_EQ(7, w.getIntValue(static_cast<const char*>(nullptr), 7));
  EXPECT_EQ(7, w.getIntValue("", 7));
  EXPECT_TRUE(w.getBooleanValue("n", true));  // a number is not a boolean
  EXPECT_TRUE(w.getBooleanValue("T", false));
  EXPECT_STREQ("3", w.getStringValue("S", "d"));
  EXPECT_STREQ("d", w.getStringValue("n", "d"));
  EXPECT_TRUE(w.isObject("o"));
  EXPECT_TRUE(w.isArray("arr"));
  EXPECT_EQ(3, w.getArray("arr").getArraySize());
  EXPECT_FALSE(w.getArray("arr").getArray(5).isValid());
  EXPECT_FALSE(JsonWrapper().getArray(0).isValid());
  EXPECT_FALSE(w.getObject("arr").isValid());
  EXPECT_EQ(2, w.getArray("arr").getIntValue(1, 0));
  EXPECT_EQ(nullptr, w.findNode("A", cJSON_String));
  EXPECT_NE(nullptr, w.findNode("A", cJSON_Number));

  int i = 0;
  EXPECT_TRUE(w.tryGetIntValue("a", i));
  EXPECT_EQ(3, i);
  EXPECT_FALSE(w.tryGetIntValue("s", i));
  std::string s;
  EXPECT_TRUE(w.tryGetStringValue("s", s));
  EXPECT_EQ("3", s);
  bool b = false;
  EXPECT_TRUE(w.tryGetBooleanValue("n", b));  // exists, but not a boolean
  EXPECT_FALSE(b);
  EXPECT_FALSE(w.tryGetBooleanValue("missing", b));
}

TEST(JsonWrapperTest, UnsignedConversion) {
  struct Case {
    const char* text;
    unsigned int expected;
  };
  const Case cases[] = {
      {"-1", 4294967295u}, {"4294967295", 4294967295u}, {"4294967296", 0u},
      {"2.9", 2u},         {"-2.9", 4294967294u},      {"1e300", 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonWrapper w((std::string("{\"v\":") + c.text + "}").c_str());
    EXPECT_EQ(c.expected, w.getUIntValue("v", 9));
    unsigned int out = 0;
    EXPECT_TRUE(w.tryGetUIntValue("v", out));
    EXPECT_EQ(c.expected, out);
  }
  // NaN has no integer value: it converts to 0 rather than to whatever an
  // undefined conversion yields.
  JsonWrapper nan;
  nan.setDoubleValue(std::nan(""));
  EXPECT_EQ(0u, nan.getUIntValue(9u));
}

TEST(JsonWrapperTest, TakingOverAPartOfItsOwnTree) {
  // Assigned a borrowed member of the tree it owns, a wrapper keeps that
  // member alive instead of freeing it with the rest of the tree.
  JsonWrapper w("{\"a\":{\"b\":1},\"s\":\"{\\\"x\\\":2}\"}");
  JsonWrapper holder = w;
  w = w.getObject("a");
  EXPECT_EQ("{\"b\":1}", compact(w));
  // Assigned a borrower of its own root, it neither frees the tree twice nor
  // lets it go unowned.
  w = JsonWrapper(w.node(), false);
  EXPECT_EQ(1, w.getIntValue("b", 0));
  // Re-parsed from a string that lives in its own tree.
  holder.parse(holder.getStringValue("s", ""));
  EXPECT_EQ(2, holder.getIntValue("x", 0));

  // A tree merged into itself, or laid over itself, stays as it was.
  const char* text = "{\"a\":{\"b\":[1]},\"c\":2}";
  JsonWrapper self(text);
  JsonWrapper alias(self.node(), false);
  self.merge(alias);
  EXPECT_EQ(text, compact(self));
  JsonWrapper alias_again(self.node(), false);
  self.reverse_merge(alias_again);
  EXPECT_EQ(text, compact(self));
}

TEST(JsonWrapperTest, SiblingNavigation) {
  JsonWrapper w("{\"a\":1,\"b\":2}");
  JsonWrapper first = w.getChild();
  EXPECT_STREQ("a", first.getName());
  EXPECT_FALSE(first.getPrev().isValid());
  JsonWrapper second = first.getNext();
  EXPECT_STREQ("b", second.getName());
  EXPECT_STREQ("a", second.getPrev().getName());
  EXPECT_FALSE(second.getNext().isValid());
  EXPECT_EQ(nullptr, w.getName());
}

TEST(JsonWrapperTest, SettersOfTheNode) {
  JsonWrapper empty;
  empty.setBooleanValue(true);
  EXPECT_EQ("true", compact(empty));
  empty.setBooleanValue(false);
  EXPECT_EQ("false", compact(empty));
  JsonWrapper number("5");
  number.setBooleanValue(true);
  EXPECT_EQ("true", compact(number));
  number.setIntValue(12);
  EXPECT_EQ(12, number.getIntValue(0));
  number.setDoubleValue(1.5);
  EXPECT_EQ(1.5, number.getDoubleValue(0.0));
  EXPECT_EQ(1, number.getIntValue(0));
  number.setStringValue("x");
  EXPECT_EQ("\"x\"", compact(number));
  number.setUIntValue(4000000000u);
  EXPECT_EQ(4000000000u, number.getUIntValue(0u));
}

TEST(JsonWrapperTest, SettersOfMembers) {
  struct Case {
    const char* start;
    void (*set)(JsonWrapper&);
    const char* expected;
  };
  const Case cases[] = {
      {"{\"a\":3}", [](JsonWrapper& w) { w.setIntValue("a", 5); }, "{\"a\":5}"},
      {"{\"a\":\"x\"}", [](JsonWrapper& w) { w.setIntValue("a", 5); }, "{\"a\":5}"},
      {"{}", [](JsonWrapper& w) { w.setIntValue("a", 5); }, "{\"a\":5}"},
      {"{\"A\":1}", [](JsonWrapper& w) { w.setIntValue("a", 2); }, "{\"A\":2}"},
      {"{\"a\":1}", [](JsonWrapper& w) { w.setUIntValue("a", 4000000000u); }, "{\"a\":4000000000}"},
      {"{\"a\":false}", [](JsonWrapper& w) { w.setBooleanValue("a", true); }, "{\"a\":true}"},
      {"{\"a\":1}", [](JsonWrapper& w) { w.setBooleanValue("a", false); }, "{\"a\":false}"},
      {"{\"a\":\"x\",\"b\":1}", [](JsonWrapper& w) { w.setStringValue("a", nullptr); }, "{\"b\":1}"},
      {"{\"b\":1}", [](JsonWrapper& w) { w.setStringValue("a", nullptr); }, "{\"b\":1}"},
      {"{\"a\":1}", [](JsonWrapper& w) { w.setStringValue("a", "v"); }, "{\"a\":\"v\"}"},
      {"{\"a\":1}",
       [](JsonWrapper& w) {
         JsonWrapper o("{\"x\":[1]}");
         w.setObjectValue("a", o);
       },
       "{\"a\":{\"x\":[1]}}"},
      {"{}",
       [](JsonWrapper& w) {
         JsonWrapper arr("[true]");
         w.setArrayValue("list", arr);
       },
       "{\"list\":[true]}"},
      {"{\"a\":1,\"b\":2}", [](JsonWrapper& w) { EXPECT_TRUE(w.eraseNode("A")); }, "{\"b\":2}"},
      {"{\"b\":2}", [](JsonWrapper& w) { EXPECT_FALSE(w.eraseNode("a")); }, "{\"b\":2}"},
      {"[]",
       [](JsonWrapper& w) {
         EXPECT_TRUE(w.addStringValueToArray("s"));
         EXPECT_FALSE(w.addStringValueToArray(nullptr));
         EXPECT_TRUE(w.addIntValueToArray(-1));
         EXPECT_TRUE(w.addUIntValueToArray(7));
         EXPECT_TRUE(w.addBoolValueToArray(false));
         EXPECT_TRUE(w.addItemToArray(cJSON_CreateNull()));
       },
       "[\"s\",-1,7,false,null]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    JsonWrapper w(c.start);
    c.set(w);
    EXPECT_EQ(c.expected, compact(w));
  }
  JsonWrapper empty;
  empty.setIntValue("a", 5);
  empty.setStringValue("a", "x");
  EXPECT_FALSE(empty.isValid());
  EXPECT_FALSE(empty.addIntValueToArray(1));
  cJSON* item = cJSON_CreateTrue();
  EXPECT_FALSE(empty.addItemToObject("k", item));
  cJSON_Delete(item);
}

TEST(JsonWrapperTest, Merge) {
  struct Case {
    const char* dst;
    const char* src;
    const char* expected;
  };
  const Case cases[] = {
      {"{\"a\":1,\"b\":{\"c\":1}}", "{\"b\":{\"d\":2},\"e\":3}", "{\"a\":1,\"b\":{\"c\":1,\"d\":2},\"e\":3}"},
      {"{\"a\":[1]}", "{\"a\":[2]}", "{\"a\":[1,2]}"},
      {"{\"a\":{\"x\":1}}", "{\"a\":{}}", "{\"a\":{}}"},
      {"{\"a\":{\"x\":1}}", "{\"A\":5}", "{\"A\":5}"},
      {"{\"a\":1}", "[1,2]", "{\"a\":1}"},
      {"[1]", "{\"a\":1}", "[1]"},
      {"{\"a\":1}", "", "{\"a\":1}"},
      {"{\"a\":1}", "{}", "{\"a\":1}"},
      {"", "{\"a\":1}", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " <- " + c.src);
    JsonWrapper dst(c.dst);
    dst.merge(c.src);
    EXPECT_EQ(c.expected, compact(dst));
  }

  // Values that move leave the source tree.
  JsonWrapper dst("{\"a\":1}");
  JsonWrapper src("{\"a\":2,\"b\":{\"c\":1},\"d\":[1]}");
  dst.merge(src);
  EXPECT_EQ("{\"a\":2,\"b\":{\"c\":1},\"d\":[1]}", compact(dst));
  EXPECT_EQ("{}", compact(src));

  // An empty wrapper takes a borrowed tree as a copy of its own.
  cJSON* tree = cJSON_Parse("{\"k\":1}");
  JsonWrapper borrowed(tree, false);
  JsonWrapper target;
  target.merge(borrowed);
  cJSON_Delete(tree);
  EXPECT_EQ("{\"k\":1}", compact(target));
}

TEST(JsonWrapperTest, ReverseMergeKeepsOwnValues) {
  JsonWrapper w("{\"a\":2,\"b\":3}");
  w.reverse_merge("{\"a\":1,\"c\":4}");
  EXPECT_EQ(2, w.getIntValue("a", 0));
  EXPECT_EQ(3, w.getIntValue("b", 0));
  EXPECT_EQ(4, w.getIntValue("c", 0));
  EXPECT_EQ(3, w.getArraySize());

  JsonWrapper empty;
  empty.reverse_merge("{\"x\":1}");
  EXPECT_EQ("{\"x\":1}", compact(empty));
  JsonWrapper keeps("{\"x\":1}");
  keeps.reverse_merge("");
  EXPECT_EQ("{\"x\":1}", compact(keeps));
}

TEST(JsonWrapperTest, OwnSubTreesAreCopiedFirst) {
  // Each operation is handed a part of the tree it works on (or the tree its
  // target lies in) and must act as on an independent copy of it.
  struct Case {
    const char* name;
    const char* text;
    std::function<std::string(JsonWrapper& w)> run;  // what to compare
    const char* expected;
  };
  const Case cases[] = {
      {"merge a member", R"({"b":{"b":1,"c":2}})",
       [](JsonWrapper& w) {
         JsonWrapper b = w.getObject("b");
         w.merge(b);
         return compact(w);
       },
       R"({"b":1,"c":2})"},
      {"merge a member that merges into itself", R"({"a":{"a":{"k":1},"z":3}})",
       [](JsonWrapper& w) {
         JsonWrapper a = w.getObject("a");
         w.merge(a);
         return compact(w);
       },
       R"({"a":{"a":{"k":1},"z":3,"k":1},"z":3})"},
      {"merge a grandchild", R"({"a":{"a":{"a":1}}})",
       [](JsonWrapper& w) {
         JsonWrapper inner = w.getObject("a").getObject("a");
         w.merge(inner);
         return compact(w);
       },
       R"({"a":1})"},
      {"merge the tree into a part of it", R"({"b":{"x":1},"y":2})",
       [](JsonWrapper& w) {
         JsonWrapper b = w.getObject("b");
         b.merge(w);
         return compact(w);
       },
       R"({"b":{"x":1,"b":{"x":1},"y":2},"y":2})"},
      {"reverse merge a member", R"({"b":{"b":1,"c":2}})",
       [](JsonWrapper& w) {
         JsonWrapper b = w.getObject("b");
         w.reverse_merge(b);
         return compact(w);
       },
       R"({"b":{"b":1,"c":2},"c":2})"},
      {"reverse merge the tree from a part of it", R"({"b":{"x":1},"y":2})",
       [](JsonWrapper& w) {
         JsonWrapper b = w.getObject("b");
         b.reverse_merge(w);
         return compact(b) + " in " + compact(w);
       },
       R"({"b":{"x":1},"y":2,"x":1} in {"b":{},"y":2})"},
      {"set a member to itself and to the root", R"({"b":{"c":1}})",
       [](JsonWrapper& w) {
         w.setObjectValue("b", w.getObject("b"));
         w.setObjectValue("d", w);
         JsonWrapper b = w.getObject("b");
         b.setObjectValue("up", w.getObject("d"));
         return compact(w);
       },
       R"({"b":{"c":1,"up":{"b":{"c":1}}},"d":{"b":{"c":1}}})"},
      {"parse a text of the tree", R"({"o":{"t":"[1,2]"},"s":"{\"s\":1}"})",
       [](JsonWrapper& w) {
         JsonWrapper o = w.getObject("o");
         o.parse(o.getStringValue("t", ""));
         std::string inner = compact(o);
         w.parse(w.getStringValue("s", ""));
         return inner + " " + compact(w);
       },
       R"([1,2] {"s":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonWrapper w(c.text);
    ASSERT_TRUE(w.isValid());
    EXPECT_EQ(c.expected, c.run(w));
  }
}

class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = kolvane::test::MakeTempFile("json_wrapper_test");
    ASSERT_FALSE(path_.empty());
  }
  void TearDown() override { unlink(path_.c_str()); }
  void write(const std::string& bytes) {
    FILE* f = fopen(path_.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string path_;
};

TEST_F(JsonFileTest, RoundTripAndLimits) {
  JsonWrapper w("{\"name\":\"x\",\"list\":[1,2]}");
  ASSERT_TRUE(w.toFile(path_));
  JsonWrapper back;
  ASSERT_TRUE(back.fromFile(path_));
  EXPECT_EQ(compact(w), compact(back));
  EXPECT_FALSE(JsonWrapper().toFile(path_));
  EXPECT_FALSE(w.toFile(""));

  write("");
  EXPECT_FALSE(back.fromFile(path_));
  EXPECT_EQ(compact(w), compact(back));  // unchanged
  EXPECT_FALSE(back.fromFile("/nonexistent/x.json"));
  EXPECT_TRUE(back.isValid());

  // Only the first 65535 bytes are read: a longer document is cut and fails.
  std::string big = "{\"pad\":\"" + std::string(70000, 'p') + "\"}";
  write(big);
  EXPECT_FALSE(back.fromFile(path_));
  EXPECT_FALSE(back.isValid());
  // A document that ends exactly at the limit is read whole.
  std::string fits = "{\"pad\":\"" + std::string(65535 - 10, 'p') + "\"}";
  ASSERT_EQ(65535u, fits.size());
  write(fits);
  EXPECT_TRUE(back.fromFile(path_));
}

}  // namespace
}  // namespace cjson
}  // namespace commons
}  // namespace tavix
