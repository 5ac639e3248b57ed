// The media engine's JSON wrapper: ownership, typed access and merging.
#include "system_wrappers/interface/json_wrapper.h"

#include <cjson/cJSON.h>

#include <memory>

#include "gtest/gtest.h"

namespace TavixRTC {
namespace {

// Fixes the behaviour of a wrapper that either owns a cJSON tree or borrows a node inside one.
// Parsing, merging, take, release and assign move trees between wrappers, and what each wrapper
// prints afterwards shows who still holds what. Objects fetched from a wrapper are views: a write
// through one shows up in its parent, and the parent's tree must outlive them. Expected texts in
// the merge table are parsed and printed again by the same code, so their spacing cannot affect
// the comparison.
std::string Compact(const char* text) { return JsonWrapper(text).toString(false); }

TEST(JsonWrapperTest, MergeObjectsMemberByMemberAndConcatenateArrays) {
  struct Case {
    const char* destination;
    const char* source;
    const char* merged;
  };
  // In the first row a is replaced in its place, d stays because the source lacks it, and c is
  // appended behind d.
  const Case cases[] = {
      {R"({"a":0,"b":{"d":3}})", R"({"a":1,"b":{"c":2}})", R"({"a":1,"b":{"d":3,"c":2}})"},
      {"[1,2]", "[3]", "[1,2,3]"},
      {"[1,2]", R"({"x":1})", "[1,2]"},                       // kinds differ: nothing
      {R"({"a":{"x":1}})", R"({"a":{}})", R"({"a":{}})"},      // an empty container wins
      {R"({"a":[1]})", R"({"a":[2]})", R"({"a":[1,2]})"},      // nested arrays concatenate
      {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":5})"},        // a plain value replaces
      {R"({"A":1})", R"({"a":2})", R"({"a":2})"},              // names compared ignoring case
      {R"({"a":1})", "{}", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    JsonWrapper destination(c.destination);
    destination.merge(c.source);
    EXPECT_EQ(Compact(c.merged), destination.toString(false)) << c.destination << " + " << c.source;
  }
}

TEST(JsonWrapperTest, MergeMovesMembersAndAdoptsIntoAnEmptyWrapper) {
  JsonWrapper destination(R"({"a":0})");
  JsonWrapper source(R"({"a":1,"b":2,"c":{"d":1}})");
  // Members are moved, not copied, so the source remains a valid but empty object and its old
  // values must be read before the merge.
  destination.merge(source);
  EXPECT_EQ(R"({"a":1,"b":2,"c":{"d":1}})", destination.toString());
  EXPECT_EQ("{}", source.toString()) << "merged members move out of the source";

  JsonWrapper self(R"({"a":1,"b":{"c":2},"l":[1]})");
  // Source and destination are one tree here. Moving members would take them from the object being
  // filled, and joining the arrays would turn [1] into [1,1], so the merge has to leave everything
  // as it is.
  self.merge(self);
  EXPECT_EQ(R"({"a":1,"b":{"c":2},"l":[1]})", self.toString()) << "nothing is lost or leaked";

  JsonWrapper empty;
  JsonWrapper other(R"({"k":1})");
  // With no tree to merge into, the wrapper takes the other's whole root instead of moving
  // members. The borrowed view is valid only while empty keeps that tree; other is declared later
  // and so is destroyed first.
  empty.merge(other);
  EXPECT_EQ(R"({"k":1})", empty.toString());
  EXPECT_EQ(R"({"k":1})", other.toString()) << "the other keeps a borrowed view";
  // Only one of them frees the tree (the sanitizers would see a double free).
}

TEST(JsonWrapperTest, TypedGettersReturnDefaultsOnWrongKind) {
  JsonWrapper json(R"({"x":"5","n":42.9,"neg":-3,"t":true,"f":false,"one":1,"big":5000000000})");
  EXPECT_EQ(7, json.getIntValue("x", 7));
  EXPECT_STREQ("5", json.getStringValue("x", "d"));
  // The number is cut towards zero, not rounded: 42.9 gives 42.
  EXPECT_EQ(42, json.getIntValue("n", 0));
  EXPECT_EQ(42u, json.getUIntValue("n", 0));
  EXPECT_DOUBLE_EQ(42.9, json.getDoubleValue("N", 0));  // letter case is ignored
  // Values outside the unsigned range wrap modulo 2^32: -3 becomes 4294967293 and 5000000000
  // becomes 705032704.
  EXPECT_EQ(static_cast<unsigned>(-3), json.getUIntValue("neg", 0));
  EXPECT_EQ(static_cast<unsigned>(5000000000ULL), json.getUIntValue("big", 0));
  EXPECT_STREQ("d", json.getStringValue("n", "d"));
  EXPECT_TRUE(json.getBooleanValue("t", false));
  EXPECT_FALSE(json.getBooleanValue("f", true));
  EXPECT_TRUE(json.getBooleanValue("one", true)) << "a number is not a boolean";
  EXPECT_EQ(9, json.getIntValue("missing", 9));

  int i = 11;
  // A failed try call leaves the output untouched, so i keeps its 11.
  EXPECT_FALSE(json.tryGetIntValue("x", i));
  EXPECT_EQ(11, i);
  EXPECT_TRUE(json.tryGetIntValue("n", i));
  EXPECT_EQ(42, i);
  unsigned u = 0;
  EXPECT_TRUE(json.tryGetUIntValue("neg", u));
  EXPECT_EQ(static_cast<unsigned>(-3), u);
  bool b = true;
  // The plain getter above falls back to its default for the same member, while this form reports
  // it as found and writes false.
  EXPECT_TRUE(json.tryGetBooleanValue("one", b));
  EXPECT_FALSE(b) << "any member counts; only true gives true";
  EXPECT_FALSE(json.tryGetBooleanValue("missing", b));

  EXPECT_EQ(JsonWrapper::JSON_STRING, json.getType("x"));
  EXPECT_EQ(JsonWrapper::JSON_NULL, json.getType("missing"));
  EXPECT_TRUE(json.isBoolean("f"));
  EXPECT_FALSE(json.isBoolean("one"));
}

TEST(JsonWrapperTest, ArrayElementsAreReadWithoutKindTests) {
  JsonWrapper array(R"([1,"two",true,null,{"a":1},[2]])");
  EXPECT_TRUE(array.isArray());
  EXPECT_EQ(6, array.getArraySize());
  EXPECT_EQ(1, array.getIntValue(0, 5));
  EXPECT_EQ(0, array.getIntValue(1, 5)) << "a non-number gives 0, not the default";
  // The default is used when the index is out of range, not when the kind is wrong, so a caller
  // can get a null string despite passing a default.
  EXPECT_EQ(nullptr, array.getStringValue(0, "d"));
  EXPECT_STREQ("two", array.getStringValue(1, "d"));
  EXPECT_EQ(5, array.getIntValue(6, 5));
  EXPECT_TRUE(array.getBooleanValue(2, false));
  EXPECT_TRUE(array.getBooleanValue(0, true)) << "booleans are kind-tested";
  EXPECT_TRUE(array.isNull(3));
  EXPECT_TRUE(array.isObject(4));
  EXPECT_TRUE(array.isArray(5));
  EXPECT_FALSE(array.isString(9));
  JsonWrapper none;
  EXPECT_EQ(4, none.getIntValue(0, 4));
  EXPECT_EQ(0, none.getArraySize());
}

TEST(JsonWrapperTest, SettersAppendOrReplace) {
  JsonWrapper json(R"({"x":1,"flag":1})");
  // The integer setter appends without looking for an existing x. The printed text then holds x
  // twice, and lookups stop at the first.
  json.setIntValue("x", 2);
  EXPECT_EQ(1, json.getIntValue("x", 0)) << "the earlier member stays the one found";
  EXPECT_EQ(R"({"x":1,"flag":1,"x":2})", json.toString());
  // The boolean setter does replace: flag keeps its second place although it held a number before.
  json.setBooleanValue("flag", true);
  json.setBooleanValue("new", false);
  EXPECT_TRUE(json.getBooleanValue("flag", false));
  EXPECT_TRUE(json.isBoolean("new"));
  JsonWrapper value(R"({"deep":[1]})");
  json.setObjectValue("obj", value);
  json.setObjectValue("obj", value);  // replaces, does not add
  json.setStringValue("s", "text");
  // A null string adds no member, so "nothing" is absent from the printed text.
  json.setStringValue("nothing", nullptr);
  EXPECT_EQ(R"({"x":1,"flag":true,"x":2,"new":false,"obj":{"deep":[1]},"s":"text"})",
            json.toString());
  EXPECT_EQ(R"({"deep":[1]})", value.toString()) << "the value is copied";
  JsonWrapper none;
  // Setters do nothing on a wrapper without a tree; they do not create an object.
  none.setIntValue("x", 1);
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ("", none.toString());
}

TEST(JsonWrapperTest, OwnershipTakeReleaseAndNavigation) {
  JsonWrapper parent(R"({"child":{"v":1},"list":[1,2],"n":3})");
  JsonWrapper child = parent.getObject("child");
  ASSERT_TRUE(child.isValid());
  // The result is a new wrapper that the caller must delete, hence the unique_ptr.
  std::unique_ptr<JsonWrapper> copy(child.take());
  EXPECT_EQ(R"({"v":1})", copy->toString());
  copy->setIntValue("w", 2);
  EXPECT_EQ(R"({"child":{"v":1},"list":[1,2],"n":3})", parent.toString())
      << "taking a borrowed node copies it";
  EXPECT_TRUE(child.isValid());

  std::unique_ptr<JsonWrapper> moved(parent.take());
  EXPECT_FALSE(parent.isValid()) << "taking an owned node moves it";
  EXPECT_TRUE(moved->isValid());

  JsonWrapper list = moved->getArray("list");
  EXPECT_EQ(2, list.getArraySize());
  EXPECT_FALSE(moved->getArray("n").isValid());
  JsonWrapper first = moved->getChild();
  EXPECT_STREQ("child", first.getName());
  // cJSON can link the first child's prev to the last sibling, so the wrapper has to report that
  // no previous node exists instead of following the link.
  EXPECT_FALSE(first.getPrev().isValid());
  EXPECT_STREQ("list", first.getNext().getName());
  EXPECT_STREQ("child", first.getNext().getPrev().getName());

  // The detached node belongs to the caller, who frees it below with cJSON_Delete.
  cJSON* detached = moved->detachNode("list", JsonWrapper::JSON_ARRAY);
  ASSERT_NE(nullptr, detached);
  // The name matches but the kind does not, so nothing is detached and n is still there in the
  // final text.
  EXPECT_EQ(nullptr, moved->detachNode("n", JsonWrapper::JSON_STRING));
  cJSON_Delete(detached);
  cJSON* released = moved->release();
  EXPECT_FALSE(moved->isValid());
  JsonWrapper adopt;
  adopt.assign(released);
  EXPECT_EQ(R"({"child":{"v":1},"n":3})", adopt.toString());
}

TEST(JsonWrapperTest, GetObjectCreates) {
  JsonWrapper empty;
  // With the create flag both the missing root object and the member are made, and the result is a
  // view: setting x on it changes empty.
  JsonWrapper made = empty.getObject("a", true);
  ASSERT_TRUE(made.isValid());
  made.setIntValue("x", 1);
  EXPECT_EQ(R"({"a":{"x":1}})", empty.toString());
  EXPECT_FALSE(empty.getObject("missing").isValid());
  JsonWrapper typed(R"({"a":1})");
  // A member of another kind is not replaced. The 1 stays, an empty object is appended after it,
  // and the returned wrapper is invalid.
  JsonWrapper second = typed.getObject("a", true);
  EXPECT_FALSE(second.isValid());
  EXPECT_EQ(R"({"a":1,"a":{}})", typed.toString());
}

TEST(JsonWrapperTest, ParsingAndPrinting) {
  JsonWrapper bad("{not json");
  EXPECT_FALSE(bad.isValid());
  JsonWrapper json(R"({"a":1})");
  json.reset("");
  EXPECT_FALSE(json.isValid());
  EXPECT_EQ(JsonWrapper::JSON_NULL, json.getType());
  // Gives the wrapper an empty object as its root, without which the setter below would have no
  // effect.
  json.setObjectType();
  EXPECT_EQ(JsonWrapper::JSON_OBJECT, json.getType());
  json.setIntValue("a", 1);
  EXPECT_EQ("{\n\t\"a\":\t1\n}", json.toString(true));
}

}  // namespace
}  // namespace TavixRTC
