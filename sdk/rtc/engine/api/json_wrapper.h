// The engine's JSON value, as getParameters and getProfile hand it to an
// application: a handle over one node of a cJSON tree that either owns the
// whole tree or borrows a part of one. Its functions are the module's own
// (libKolvane.so exports them); the node type is only named here, so an
// application needs no JSON library to read an answer (toString, the typed
// getters), only to walk nodes itself.
//
// Ownership: an owning wrapper frees its tree when it is destroyed, assigned
// over, re-parsed or given another node; a borrowing wrapper never frees.
// Wrappers handed out for a part of a tree (getObject, getArray, getChild,
// getNext, getPrev) borrow and stay valid only while that tree lives and the
// node stays in it. Copies always own a deep duplicate; moves take the node
// and its flag and leave the source empty.
//
// Member lookup by key is case-insensitive and finds the first match, as the
// cJSON object lookup does. No operation throws or logs: invalid JSON gives an
// empty wrapper, getters then return their defaults and setters do nothing.
#pragma once

#include <string>

// The JSON library's node (<cjson/cJSON.h>).
struct cJSON;

namespace tavix {
namespace commons {
namespace cjson {

class JsonWrapper {
 public:
  JsonWrapper() = default;
  explicit JsonWrapper(const char* text);
  JsonWrapper(cJSON* node, bool owned) : node_(node), owned_(owned) {}
  JsonWrapper(const JsonWrapper& other);
  JsonWrapper(JsonWrapper&& other) noexcept;
  JsonWrapper& operator=(const JsonWrapper& other);
  JsonWrapper& operator=(JsonWrapper&& other) noexcept;
  ~JsonWrapper();

  // Drops the current tree; a null or empty text leaves the wrapper empty,
  // invalid JSON too. Text after the first complete value is ignored.
  void parse(const char* text);
  // Drops the current tree and owns |node|.
  void assign(cJSON* node);
  // A deep copy owned by the caller; null for an empty wrapper.
  cJSON* duplicate() const;
  // A new heap wrapper owned by the caller: it takes the node when this one
  // owns it (this one is left empty), otherwise it owns a deep copy.
  JsonWrapper* take();
  // When owning: hands the tree to the caller and leaves this empty. When
  // borrowing: null, nothing changes.
  cJSON* release();
  bool isValid() const { return node_ != nullptr; }
  void setObjectType();
  void setArrayType();
  // Formatted (one member per line, tab indents) or compact; empty for an
  // empty wrapper.
  std::string toString(bool formatted) const;
  // Reads at most 65535 bytes of the file and parses them. False, with the
  // tree unchanged, when the file cannot be opened or is empty.
  bool fromFile(const std::string& path);
  // Writes the formatted tree, truncating the file.
  bool toFile(const std::string& path) const;

  // Merges the other tree into this one: the other's values win, members of
  // objects merge by key, arrays under one key are concatenated, and what
  // moves leaves the other's tree. An empty wrapper takes the other's tree.
  void merge(const char* text);
  void merge(JsonWrapper& other);
  // Lays this tree over the other and keeps the result: this wrapper's values
  // stay, the other only adds what was missing.
  void reverse_merge(const char* text);
  void reverse_merge(JsonWrapper& other);

  cJSON* findNode(const char* key) const;
  cJSON* findNode(const char* key, int kind) const;
  cJSON* findNode(int index) const;
  bool hasNode(const char* key) const { return findNode(key) != nullptr; }
  JsonWrapper getObject(const char* key) const;
  JsonWrapper getArray(const char* key) const;
  JsonWrapper getArray(int index) const;
  JsonWrapper getChild() const;
  JsonWrapper getNext() const;
  JsonWrapper getPrev() const;
  int getArraySize() const;
  const char* getName() const;
  cJSON* node() const { return node_; }

  // Typed getters: by key (numbers, strings and booleans must be of that
  // kind), by index (the element read whatever its kind) and of the node.
  int getIntValue(const char* key, int defaultValue) const;
  int getIntValue(int index, int defaultValue) const;
  int getIntValue(int defaultValue) const;
  // The value truncated toward zero to a signed 64-bit integer, low 32 bits.
  unsigned int getUIntValue(const char* key, unsigned int defaultValue) const;
  unsigned int getUIntValue(int index, unsigned int defaultValue) const;
  unsigned int getUIntValue(unsigned int defaultValue) const;
  double getDoubleValue(const char* key, double defaultValue) const;
  double getDoubleValue(int index, double defaultValue) const;
  double getDoubleValue(double defaultValue) const;
  bool getBooleanValue(const char* key, bool defaultValue) const;
  bool getBooleanValue(int index, bool defaultValue) const;
  bool getBooleanValue(bool defaultValue) const;
  // Texts point into the tree and live as long as it does.
  const char* getStringValue(const char* key, const char* defaultValue) const;
  const char* getStringValue(int index, const char* defaultValue) const;
  const char* getStringValue(const char* defaultValue) const;

  bool tryGetIntValue(const char* key, int& out) const;
  bool tryGetUIntValue(const char* key, unsigned int& out) const;
  bool tryGetStringValue(const char* key, std::string& out) const;
  // True whenever the member exists; |out| is written only for true or false.
  bool tryGetBooleanValue(const char* key, bool& out) const;

  bool isInt() const { return isNumber(); }
  bool isUInt() const { return isNumber(); }
  bool isDouble() const { return isNumber(); }
  bool isNumber() const;
  bool isString() const;
  bool isBoolean() const;
  bool isObject() const;
  bool isArray() const;
  bool isNull(const char* key) const;
  bool isNull(int index) const;
  bool isString(const char* key) const;
  bool isString(int index) const;
  bool isNumber(const char* key) const;
  bool isNumber(int index) const;
  bool isBoolean(const char* key) const;
  bool isBoolean(int index) const;
  bool isObject(const char* key) const;
  bool isObject(int index) const;
  bool isArray(const char* key) const;
  bool isArray(int index) const;

  // Setters of the node: a node of another kind is replaced by a new one,
  // which the wrapper then owns.
  void setIntValue(int v);
  void setUIntValue(unsigned int v) { setDoubleValue(v); }
  void setDoubleValue(double v);
  void setBooleanValue(bool v);
  void setStringValue(const char* v);

  // Setters of an object's member; nothing when the key is null or the
  // wrapper holds no object.
  void setIntValue(const char* key, int v);
  void setUIntValue(const char* key, unsigned int v) { setDoubleValue(key, v); }
  void setDoubleValue(const char* key, double v);
  void setBooleanValue(const char* key, bool v);
  // A null text deletes the member.
  void setStringValue(const char* key, const char* v);
  // Adds or replaces the member by a deep copy of |v|; nothing for null.
  void setObjectValue(const char* key, const cJSON* v);
  void setObjectValue(const char* key, const JsonWrapper& v) { setObjectValue(key, v.node_); }
  void setArrayValue(const char* key, const JsonWrapper& v) { setObjectValue(key, v.node_); }
  bool eraseNode(const char* key);

  // Appends to the node's children; false and nothing done for an empty
  // wrapper. The item functions take ownership of the item only on success.
  bool addStringValueToArray(const char* v);
  bool addIntValueToArray(int v);
  bool addUIntValueToArray(unsigned int v);
  bool addBoolValueToArray(bool v);
  bool addItemToArray(cJSON* item);
  bool addItemToObject(const char* key, cJSON* item);

 private:
  void reset(cJSON* node, bool owned);
  void parse(const char* text, size_t length);
  // Takes the other's tree: the node itself when the other owns it (the other
  // keeps the pointer but no longer owns it), a deep copy when it borrows.
  void adopt(JsonWrapper& other);
  cJSON* member(const char* key) const;
  void replaceMember(const char* key, cJSON* item);
  // Appends an item made here; frees it when it cannot be appended.
  bool appendMade(cJSON* item);

  cJSON* node_ = nullptr;
  bool owned_ = true;
};

}  // namespace cjson
}  // namespace commons
}  // namespace tavix
