// The media engine's handle on one node of a cJSON tree: ownership, typed
// access with defaults, and merging. Member names are looked up without
// regard to letter case; the first match wins.
#pragma once

#include <string>

struct cJSON;

namespace TavixRTC {

class JsonWrapper {
 public:
  // Type codes of getType.
  enum {
    JSON_FALSE = 0,
    JSON_TRUE = 1,
    JSON_NULL = 2,  // also for a missing node
    JSON_NUMBER = 3,
    JSON_STRING = 4,
    JSON_ARRAY = 5,
    JSON_OBJECT = 6,
  };

  JsonWrapper();
  // Parses |text|; no node when it is null, empty or invalid.
  explicit JsonWrapper(const char* text);
  JsonWrapper(cJSON* node, bool owned);
  ~JsonWrapper();
  JsonWrapper(JsonWrapper&& other) noexcept;
  JsonWrapper& operator=(JsonWrapper&& other) noexcept;
  JsonWrapper(const JsonWrapper&) = delete;
  JsonWrapper& operator=(const JsonWrapper&) = delete;

  // Each drops the current tree (deleted when owned) first.
  void reset(const char* text);
  void assign(cJSON* node);
  void setObjectType();
  // Hands the node to the caller, who now owns the tree.
  cJSON* release();
  // A new heap wrapper owning a tree: the node itself when this one owns it
  // (this one is left empty), else a deep copy.
  JsonWrapper* take();
  bool isValid() const { return node_ != nullptr; }
  cJSON* node() const { return node_; }

  cJSON* findNode(const char* name) const;
  cJSON* findNode(const char* name, int type) const;
  cJSON* findNode(int index) const;
  bool hasNode(const char* name) const { return findNode(name) != nullptr; }

  // Children are borrowed: valid while the owning tree lives unchanged there.
  JsonWrapper getObject(const char* name, bool create = false);
  JsonWrapper getArray(const char* name) const;
  JsonWrapper getChild() const;
  JsonWrapper getNext() const;
  JsonWrapper getPrev() const;
  int getArraySize() const;
  const char* getName() const;
  int getType() const;
  int getType(const char* name) const;
  // Unlinks the member when it has that type; the caller owns it.
  cJSON* detachNode(const char* name, int type);

  int getIntValue(const char* name, int default_value) const;
  unsigned getUIntValue(const char* name, unsigned default_value) const;
  double getDoubleValue(const char* name, double default_value) const;
  const char* getStringValue(const char* name, const char* default_value) const;
  bool getBooleanValue(const char* name, bool default_value) const;
  bool tryGetIntValue(const char* name, int& value) const;
  bool tryGetUIntValue(const char* name, unsigned& value) const;
  // True when the member exists; |value| = whether it is true.
  bool tryGetBooleanValue(const char* name, bool& value) const;

  // Array elements; the kind is not tested (a non-number gives 0, a
  // non-string null), except for booleans.
  int getIntValue(int index, int default_value) const;
  unsigned getUIntValue(int index, unsigned default_value) const;
  double getDoubleValue(int index, double default_value) const;
  const char* getStringValue(int index, const char* default_value) const;
  bool getBooleanValue(int index, bool default_value) const;

  bool isNull(const char* name) const;
  bool isString(const char* name) const;
  bool isNumber(const char* name) const;
  bool isBoolean(const char* name) const;
  bool isObject(const char* name) const;
  bool isArray(const char* name) const;
  bool isNull(int index) const;
  bool isString(int index) const;
  bool isNumber(int index) const;
  bool isBoolean(int index) const;
  bool isObject(int index) const;
  bool isArray(int index) const;
  bool isArray() const;

  // Adds or replaces the member.
  void setBooleanValue(const char* name, bool value);
  void setObjectValue(const char* name, const cJSON* value);
  void setObjectValue(const char* name, const JsonWrapper& other);
  // Append a member without looking for one of that name: an earlier member of
  // the name stays the one lookups find.
  void setIntValue(const char* name, int value);
  void setStringValue(const char* name, const char* value);

  // Empty when there is no node or printing fails.
  std::string toString(bool formatted = false) const;
  // Objects merge member by member (the other's plain values win), arrays are
  // concatenated; merged members move out of |other|.
  void merge(JsonWrapper& other);
  void merge(const char* text);

 private:
  void drop();

  cJSON* node_;
  bool owned_;
};

}  // namespace TavixRTC
