/*
 * Wraps a cJSON tree, or one node inside a tree, behind typed lookups, setters and a merge. A
 * wrapper that owns its node deletes it when dropped or overwritten. The wrappers that getObject,
 * getArray, getChild, getNext and getPrev return around a node only borrow it, so they must not be
 * used once that node or its tree is gone. Reads by name or index go through findNode, which gives
 * null for a missing member, and the getters turn that null into the caller's default. Strings
 * read from the tree point into it as well.
 */
#include "system_wrappers/interface/json_wrapper.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace TavixRTC {

namespace {

int TypeCode(const cJSON* node) {
  if (node == nullptr) return JsonWrapper::JSON_NULL;
  // The low byte holds the kind. cJSON keeps flags such as cJSON_StringIsConst above it, and a
  // flagged node would match no case without the mask.
  switch (node->type & 0xFF) {
    case cJSON_False: return JsonWrapper::JSON_FALSE;
    case cJSON_True: return JsonWrapper::JSON_TRUE;
    case cJSON_Number: return JsonWrapper::JSON_NUMBER;
    case cJSON_String: return JsonWrapper::JSON_STRING;
    case cJSON_Array: return JsonWrapper::JSON_ARRAY;
    case cJSON_Object: return JsonWrapper::JSON_OBJECT;
    // A missing node, a JSON null and the kinds not listed all give JSON_NULL, so code that must
    // tell missing from null tests the pointer first.
    default: return JsonWrapper::JSON_NULL;
  }
}

bool IsBoolean(const cJSON* node) {
  return node != nullptr && (cJSON_IsTrue(node) || cJSON_IsFalse(node));
}

// The number as a 64-bit integer (truncated, saturated at the ends), cut to 32 bits.
unsigned ToUInt(const cJSON* node) {
  const double v = node->valuedouble;
  int64_t i;
  // NaN is the one value that differs from itself. It and doubles beyond the int64_t range are
  // settled before the cast, which would be undefined for them.
  if (!(v == v)) {
    i = 0;
  } else if (v >= 9.2233720368547758e18) {
    i = INT64_MAX;
  } else if (v <= -9.2233720368547758e18) {
    i = INT64_MIN;
  } else {
    i = static_cast<int64_t>(v);
  }
  // Keeps the low 32 bits: -1 gives 4294967295 and 4294967297 gives 1.
  return static_cast<unsigned>(i);
}

// Puts |replacement| in the place of |member|; a nameless replacement takes
// the member's name.
void ReplaceMember(cJSON* parent, cJSON* member, cJSON* replacement) {
  // cJSON_ReplaceItemViaPointer swaps the links and deletes the member but copies no name, so the
  // name must be set before the call or lookups would miss the new node.
  if (replacement->string == nullptr && member->string != nullptr) {
    replacement->string = strdup(member->string);
    // The name is now a heap copy; with this flag set, cJSON_Delete would not free it.
    replacement->type &= ~cJSON_StringIsConst;
  }
  cJSON_ReplaceItemViaPointer(parent, member, replacement);
}

// Merges |source| into |destination| (see JsonWrapper::merge).
void MergeNode(cJSON* destination, cJSON* source) {
  if (destination == nullptr || source == nullptr) return;
  // An object merged into an array, or the reverse, changes nothing.
  if ((destination->type & 0xFF) != (source->type & 0xFF)) return;
  cJSON* child = source->child;
  while (child != nullptr) {
    // Read before the child moves, because detaching it clears its links.
    cJSON* next = child->next;
    // Array elements have no name, so they are appended: [1,2] merged with [3] becomes [1,2,3].
    cJSON* member =
        child->string != nullptr ? cJSON_GetObjectItem(destination, child->string) : nullptr;
    if (member != nullptr) {
      // Two non-empty containers of one kind are merged in depth, anything else is replaced. With
      // {"a":{"x":1}} as destination, {"a":{"y":2}} gives {"a":{"x":1,"y":2}}, while {"a":{}}
      // gives {"a":{}}.
      if (member->child != nullptr && child->child != nullptr &&
          (member->type & 0xFF) == (child->type & 0xFF)) {
        MergeNode(member, child);
      } else {
        // Detaching first keeps the child in one tree at a time, so deleting the source later does
        // not free what the destination now holds.
        cJSON_DetachItemViaPointer(source, child);
        cJSON_ReplaceItemViaPointer(destination, member, child);
      }
    } else {
      cJSON_DetachItemViaPointer(source, child);
      // Appending keeps the child's name.
      cJSON_AddItemToArray(destination, child);
    }
    child = next;
  }
}

}  // namespace

JsonWrapper::JsonWrapper() : node_(nullptr), owned_(true) {}

JsonWrapper::JsonWrapper(const char* text) : node_(nullptr), owned_(true) { reset(text); }

JsonWrapper::JsonWrapper(cJSON* node, bool owned) : node_(node), owned_(owned) {}

JsonWrapper::~JsonWrapper() { drop(); }

// The source ends up empty but owning, so it can be filled again.
JsonWrapper::JsonWrapper(JsonWrapper&& other) noexcept : node_(other.node_), owned_(other.owned_) {
  other.node_ = nullptr;
  other.owned_ = true;
}

JsonWrapper& JsonWrapper::operator=(JsonWrapper&& other) noexcept {
  // Without this test a self-move would delete the node it is about to keep.
  if (this != &other) {
    drop();
    node_ = other.node_;
    owned_ = other.owned_;
    other.node_ = nullptr;
    other.owned_ = true;
  }
  return *this;
}

// Leaves owned_ as it was, so a caller that stores a new node afterwards sets the flag too.
void JsonWrapper::drop() {
  if (owned_ && node_ != nullptr) cJSON_Delete(node_);
  node_ = nullptr;
}

// The old tree is freed first, so the text must not point into it. Null, empty or unparsable text
// leaves the wrapper empty.
void JsonWrapper::reset(const char* text) {
  drop();
  owned_ = true;
  if (text != nullptr && *text != '\0') node_ = cJSON_Parse(text);
}

void JsonWrapper::assign(cJSON* node) {
  drop();
  node_ = node;
  owned_ = true;
}

void JsonWrapper::setObjectType() { assign(cJSON_CreateObject()); }

// The node is handed over undeleted, and freeing it becomes the caller's task if this wrapper
// owned it. With owned_ cleared, getObject will not create a tree here until reset or assign makes
// the wrapper an owner again.
cJSON* JsonWrapper::release() {
  cJSON* node = node_;
  node_ = nullptr;
  owned_ = false;
  return node;
}

// The returned wrapper always owns its node, and the caller deletes the wrapper. An owner gives
// its node away and becomes empty; a borrower returns a deep copy, because its node still belongs
// to another tree.
JsonWrapper* JsonWrapper::take() {
  if (owned_) {
    JsonWrapper* taken = new JsonWrapper(node_, true);
    node_ = nullptr;
    return taken;
  }
  return new JsonWrapper(node_ ? cJSON_Duplicate(node_, true) : nullptr, true);
}

// cJSON_GetObjectItem ignores case and stops at the first match, so "Width" finds "width" and the
// earliest of several equal names wins.
cJSON* JsonWrapper::findNode(const char* name) const {
  if (node_ == nullptr || name == nullptr || *name == '\0') return nullptr;
  return cJSON_GetObjectItem(node_, name);
}

// Checks the kind of that first match only; a later duplicate of the wanted kind is not looked
// for.
cJSON* JsonWrapper::findNode(const char* name, int type) const {
  cJSON* node = findNode(name);
  return node != nullptr && TypeCode(node) == type ? node : nullptr;
}

// cJSON walks the children from the front, so indexing through a long array is quadratic where
// getChild and getNext are linear.
cJSON* JsonWrapper::findNode(int index) const {
  if (node_ == nullptr || index < 0) return nullptr;
  return cJSON_GetArrayItem(node_, index);
}

JsonWrapper JsonWrapper::getObject(const char* name, bool create) {
  if (cJSON* member = findNode(name, JSON_OBJECT)) return JsonWrapper(member, false);
  if (!create || name == nullptr) return JsonWrapper();
  if (node_ == nullptr) {
    // A borrower without a node has no tree to grow, so nothing is created for it.
    if (!owned_) return JsonWrapper();
    setObjectType();
  }
  // Must be read before the add, after which the name would be found in any case.
  const bool exists = findNode(name) != nullptr;
  cJSON* object = cJSON_CreateObject();
  cJSON_AddItemToObject(node_, name, object);
  // A member of another kind stays the one lookups find: the new object is
  // added beside it, and the caller gets an empty wrapper.
  if (exists) return JsonWrapper();
  return JsonWrapper(object, false);
}

JsonWrapper JsonWrapper::getArray(const char* name) const {
  return JsonWrapper(findNode(name, JSON_ARRAY), false);
}

// Starts a walk over an array or object; getNext continues it, and a wrapper with no node marks
// the end.
JsonWrapper JsonWrapper::getChild() const {
  return JsonWrapper(node_ ? node_->child : nullptr, false);
}

JsonWrapper JsonWrapper::getNext() const {
  return JsonWrapper(node_ ? node_->next : nullptr, false);
}

JsonWrapper JsonWrapper::getPrev() const {
  // cJSON links the first child's prev to the last child: that is no sibling.
  if (node_ == nullptr || node_->prev == nullptr || node_->prev->next != node_) {
    return JsonWrapper(nullptr, false);
  }
  return JsonWrapper(node_->prev, false);
}

int JsonWrapper::getArraySize() const { return node_ ? cJSON_GetArraySize(node_) : 0; }

const char* JsonWrapper::getName() const { return node_ ? node_->string : nullptr; }

int JsonWrapper::getType() const { return TypeCode(node_); }

int JsonWrapper::getType(const char* name) const { return TypeCode(findNode(name)); }

// The detached node belongs to the caller, who has to delete it or attach it elsewhere. Null means
// no member of that name and kind.
cJSON* JsonWrapper::detachNode(const char* name, int type) {
  cJSON* member = findNode(name, type);
  if (member == nullptr) return nullptr;
  return cJSON_DetachItemViaPointer(node_, member);
}

// valueint is held to the int range by cJSON: 3000000000 reads as 2147483647 here, while
// getUIntValue starts from the double and returns 3000000000.
int JsonWrapper::getIntValue(const char* name, int default_value) const {
  const cJSON* n = findNode(name, JSON_NUMBER);
  return n ? n->valueint : default_value;
}

unsigned JsonWrapper::getUIntValue(const char* name, unsigned default_value) const {
  const cJSON* n = findNode(name, JSON_NUMBER);
  return n ? ToUInt(n) : default_value;
}

double JsonWrapper::getDoubleValue(const char* name, double default_value) const {
  const cJSON* n = findNode(name, JSON_NUMBER);
  return n ? n->valuedouble : default_value;
}

const char* JsonWrapper::getStringValue(const char* name, const char* default_value) const {
  const cJSON* n = findNode(name, JSON_STRING);
  return n ? n->valuestring : default_value;
}

bool JsonWrapper::getBooleanValue(const char* name, bool default_value) const {
  const cJSON* n = findNode(name);
  return IsBoolean(n) ? cJSON_IsTrue(n) != 0 : default_value;
}

// On failure the caller's value stays untouched, so it can be preset with a default.
bool JsonWrapper::tryGetIntValue(const char* name, int& value) const {
  const cJSON* n = findNode(name, JSON_NUMBER);
  if (n == nullptr) return false;
  value = n->valueint;
  return true;
}

bool JsonWrapper::tryGetUIntValue(const char* name, unsigned& value) const {
  const cJSON* n = findNode(name, JSON_NUMBER);
  if (n == nullptr) return false;
  value = ToUInt(n);
  return true;
}

bool JsonWrapper::tryGetBooleanValue(const char* name, bool& value) const {
  const cJSON* n = findNode(name);
  if (n == nullptr) return false;
  value = cJSON_IsTrue(n) != 0;
  return true;
}

// The numeric and string getters by index do not check the kind, unlike those by name: the default
// serves only when there is no such element.
int JsonWrapper::getIntValue(int index, int default_value) const {
  const cJSON* n = findNode(index);
  return n ? n->valueint : default_value;
}

unsigned JsonWrapper::getUIntValue(int index, unsigned default_value) const {
  const cJSON* n = findNode(index);
  return n ? ToUInt(n) : default_value;
}

double JsonWrapper::getDoubleValue(int index, double default_value) const {
  const cJSON* n = findNode(index);
  return n ? n->valuedouble : default_value;
}

const char* JsonWrapper::getStringValue(int index, const char* default_value) const {
  const cJSON* n = findNode(index);
  return n ? n->valuestring : default_value;
}

bool JsonWrapper::getBooleanValue(int index, bool default_value) const {
  const cJSON* n = findNode(index);
  return IsBoolean(n) ? cJSON_IsTrue(n) != 0 : default_value;
}

// False for a missing member, although getType(name) reports JSON_NULL for it.
bool JsonWrapper::isNull(const char* name) const { return findNode(name, JSON_NULL) != nullptr; }
bool JsonWrapper::isString(const char* name) const { return findNode(name, JSON_STRING) != nullptr; }
bool JsonWrapper::isNumber(const char* name) const { return findNode(name, JSON_NUMBER) != nullptr; }
bool JsonWrapper::isBoolean(const char* name) const { return IsBoolean(findNode(name)); }
bool JsonWrapper::isObject(const char* name) const { return findNode(name, JSON_OBJECT) != nullptr; }
bool JsonWrapper::isArray(const char* name) const { return findNode(name, JSON_ARRAY) != nullptr; }

namespace {
bool IndexHasType(const cJSON* n, int type) { return n != nullptr && TypeCode(n) == type; }
}  // namespace

bool JsonWrapper::isNull(int index) const { return IndexHasType(findNode(index), JSON_NULL); }
bool JsonWrapper::isString(int index) const { return IndexHasType(findNode(index), JSON_STRING); }
bool JsonWrapper::isNumber(int index) const { return IndexHasType(findNode(index), JSON_NUMBER); }
bool JsonWrapper::isBoolean(int index) const { return IsBoolean(findNode(index)); }
bool JsonWrapper::isObject(int index) const { return IndexHasType(findNode(index), JSON_OBJECT); }
bool JsonWrapper::isArray(int index) const { return IndexHasType(findNode(index), JSON_ARRAY); }
bool JsonWrapper::isArray() const { return TypeCode(node_) == JSON_ARRAY && node_ != nullptr; }

void JsonWrapper::setBooleanValue(const char* name, bool value) {
  if (name == nullptr || node_ == nullptr) return;
  cJSON* member = findNode(name);
  if (member == nullptr) {
    // An equal boolean is left in place, which keeps wrappers borrowing it valid; a replacement
    // deletes the old node.
    cJSON_AddItemToObject(node_, name, cJSON_CreateBool(value));
  } else if (!IsBoolean(member) || (cJSON_IsTrue(member) != 0) != value) {
    ReplaceMember(node_, member, cJSON_CreateBool(value));
  }
}

void JsonWrapper::setObjectValue(const char* name, const cJSON* value) {
  if (name == nullptr || value == nullptr || node_ == nullptr) return;
  // The copy is made before anything is replaced, so the value may come from this same tree, even
  // from the member about to be deleted.
  cJSON* copy = cJSON_Duplicate(value, true);
  if (copy == nullptr) return;
  if (cJSON* member = findNode(name)) {
    ReplaceMember(node_, member, copy);
  } else {
    cJSON_AddItemToObject(node_, name, copy);
  }
}

void JsonWrapper::setObjectValue(const char* name, const JsonWrapper& other) {
  setObjectValue(name, other.node_);
}

// Ignored while the wrapper is empty; setObjectType or a parsed text has to supply the object
// first.
void JsonWrapper::setIntValue(const char* name, int value) {
  if (name == nullptr || node_ == nullptr) return;
  cJSON_AddItemToObject(node_, name, cJSON_CreateNumber(value));
}

void JsonWrapper::setStringValue(const char* name, const char* value) {
  if (name == nullptr || node_ == nullptr) return;
  if (value == nullptr) return;
  cJSON_AddItemToObject(node_, name, cJSON_CreateString(value));
}

std::string JsonWrapper::toString(bool formatted) const {
  if (node_ == nullptr) return std::string();
  char* text = formatted ? cJSON_Print(node_) : cJSON_PrintUnformatted(node_);
  if (text == nullptr) return std::string();
  std::string result(text);
  // cJSON allocated the text, so it goes back through cJSON_free once the string holds its own
  // copy.
  cJSON_free(text);
  return result;
}

void JsonWrapper::merge(JsonWrapper& other) {
  // A tree merged into itself already holds everything; merging would unlink
  // its members while it walks them.
  if (other.node_ == nullptr || other.node_ == node_) return;
  // An empty wrapper adopts the other's node with its ownership. The other keeps pointing at it as
  // a borrower, so one delete at most takes place.
  if (node_ == nullptr) {
    node_ = other.node_;
    owned_ = other.owned_;
    other.owned_ = false;
    return;
  }
  MergeNode(node_, other.node_);
}

void JsonWrapper::merge(const char* text) {
  // Whatever the merge does not move stays in this temporary and is freed on return; text that
  // fails to parse changes nothing.
  JsonWrapper other(text);
  merge(other);
}

}  // namespace TavixRTC
