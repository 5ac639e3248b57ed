/*
 * Wraps a cJSON node together with a flag saying whether the wrapper must free it. Changes of the
 * held tree mostly go through reset(), which frees an owned tree and copies a borrowed part of it
 * that has to survive. Lookups by key or index run through findNode() and return either plain
 * values or borrowed wrappers, which are usable only while the tree they point into lives. Setters
 * by key work on the held object in place, while merges move children between trees instead of
 * copying them where they can.
 */
#include "sdk/commons/json_wrapper.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavix {
namespace commons {
namespace cjson {

namespace {

// Upper limit of what fromFile() reads; bytes beyond it are ignored.
constexpr size_t kMaxFileBytes = 65535;

// cJSON keeps flags such as cJSON_IsReference above the low byte of the type, so a plain
// comparison would miss flagged nodes.
int kind_of(const cJSON* n) { return n ? (n->type & 0xFF) : cJSON_Invalid; }
// The null test matters for cJSON_Invalid, which kind_of() also returns for a null node.
bool is_kind(const cJSON* n, int kind) { return n && kind_of(n) == kind; }
bool is_bool(const cJSON* n) { return n && (kind_of(n) == cJSON_True || kind_of(n) == cJSON_False); }

// Truncates toward zero to a signed 64-bit integer and keeps the low 32 bits;
// values outside the 64-bit range are clamped first instead of overflowing.
unsigned int to_uint(double v) {
  // Examples: 3.9 gives 3, -1.0 gives 4294967295 and 4294967296.0 gives 0. The upper bound literal
  // rounds to 2^63 as a double, so >= catches the first value that no longer fits.
  int64_t i;
  if (v != v) {
    i = 0;  // NaN has no integer value; converting it would be undefined
  } else if (v >= 9223372036854775807.0) {
    i = INT64_MAX;
  } else if (v <= -9223372036854775808.0) {
    i = INT64_MIN;
  } else {
    i = static_cast<int64_t>(v);
  }
  return static_cast<unsigned int>(static_cast<uint64_t>(i) & 0xFFFFFFFFu);
}

int int_view(const cJSON* n) { return n->valueint; }
// Reads the double because cJSON saturates valueint at INT_MAX: 4000000000 would come back as
// 2147483647.
unsigned int uint_view(const cJSON* n) { return to_uint(n->valuedouble); }
double double_view(const cJSON* n) { return n->valuedouble; }
const char* text_view(const cJSON* n) { return n->valuestring; }

// The view of a present node, else the default.
template <typename T, typename View>
T value_or(const cJSON* n, T defaultValue, View view) {
  return n ? view(n) : defaultValue;
}

// Turns a node of the wrong kind into null, so that value_or() treats it like a missing one.
cJSON* only_kind(cJSON* n, int kind) { return is_kind(n, kind) ? n : nullptr; }

// Whether |n| is |root| or lies anywhere below it.
bool in_tree(const cJSON* root, const cJSON* n) {
  // Compares node addresses, not contents. |root| must not be null, and its own siblings are not
  // searched.
  if (root == n) return true;
  for (const cJSON* c = root->child; c; c = c->next) {
    if (in_tree(c, n)) return true;
  }
  return false;
}

// Whether one of the two trees is, contains or lies inside the other.
bool related(const cJSON* a, const cJSON* b) { return a && b && (in_tree(a, b) || in_tree(b, a)); }

// Only true and false count: a number, a string or a missing node gives the default.
bool bool_of(const cJSON* n, bool defaultValue) {
  if (is_kind(n, cJSON_True)) return true;
  if (is_kind(n, cJSON_False)) return false;
  return defaultValue;
}

}  // namespace

JsonWrapper::JsonWrapper(const char* text) { parse(text); }

// The copy is deep and owns its tree even when |other| only borrows.
JsonWrapper::JsonWrapper(const JsonWrapper& other) : node_(other.duplicate()), owned_(true) {}

// Ownership moves along unchanged, so a moved view stays a view. Clearing |other| keeps its
// destructor from freeing the same tree.
JsonWrapper::JsonWrapper(JsonWrapper&& other) noexcept : node_(other.node_), owned_(other.owned_) {
  other.node_ = nullptr;
  other.owned_ = false;
}

JsonWrapper& JsonWrapper::operator=(const JsonWrapper& other) {
  // The duplicate is made before reset() frees the old tree, so |other| may be a view into that
  // tree.
  if (this != &other) reset(other.duplicate(), true);
  return *this;
}

JsonWrapper& JsonWrapper::operator=(JsonWrapper&& other) noexcept {
  if (this != &other) {
    reset(other.node_, other.owned_);
    other.node_ = nullptr;
    other.owned_ = false;
  }
  return *this;
}

JsonWrapper::~JsonWrapper() {
  // A borrowed node is left to its owner.
  if (owned_ && node_) cJSON_Delete(node_);
}

// Replaces the held node, freeing the old tree if it was owned. With |owned| true, |node| must not
// lie below the held node: only borrowed nodes are checked for that.
void JsonWrapper::reset(cJSON* node, bool owned) {
  if (owned_ && node_) {
    // A borrowed part of the tree about to be freed (w = w.getObject("k"))
    // would dangle: it lives on as a copy that this wrapper owns.
    if (node && !owned && in_tree(node_, node)) {
      node = cJSON_Duplicate(node, true);
      owned = true;
    }
    // Being given the node it already holds must not free it.
    if (node != node_) cJSON_Delete(node_);
  }
  node_ = node;
  owned_ = owned;
}

// The text is parsed before the old tree goes: it may be a string of that tree.
void JsonWrapper::parse(const char* text) { reset(text && *text ? cJSON_Parse(text) : nullptr, true); }

// For text that need not end in a zero. The old tree is replaced even when parsing fails, which
// leaves the wrapper empty.
void JsonWrapper::parse(const char* text, size_t length) {
  reset(text && length ? cJSON_ParseWithLength(text, length) : nullptr, true);
}

// Takes ownership: the caller must not free |node| afterwards.
void JsonWrapper::assign(cJSON* node) { reset(node, true); }

cJSON* JsonWrapper::duplicate() const { return node_ ? cJSON_Duplicate(node_, true) : nullptr; }

// Hands the tree to a new wrapper that the caller must delete. An owner ends up empty, whereas a
// view keeps its node and gives out a copy.
JsonWrapper* JsonWrapper::take() {
  if (!owned_) return new JsonWrapper(duplicate(), true);
  JsonWrapper* taken = new JsonWrapper(node_, true);
  node_ = nullptr;
  owned_ = false;
  return taken;
}

cJSON* JsonWrapper::release() {
  // A view has no right to give its node away, so it returns null and stays as it was. Otherwise
  // the caller must free the result with cJSON_Delete.
  if (!owned_) return nullptr;
  cJSON* n = node_;
  node_ = nullptr;
  owned_ = false;
  return n;
}

void JsonWrapper::setObjectType() { reset(cJSON_CreateObject(), true); }

void JsonWrapper::setArrayType() { reset(cJSON_CreateArray(), true); }

std::string JsonWrapper::toString(bool formatted) const {
  if (!node_) return std::string();
  char* text = formatted ? cJSON_Print(node_) : cJSON_PrintUnformatted(node_);
  if (!text) return std::string();
  std::string out(text);
  // The text comes from cJSON's allocator and has to go back through cJSON_free.
  cJSON_free(text);
  return out;
}

// A file that cannot be opened or yields no bytes leaves the current tree alone; one that does not
// parse replaces it with nothing.
bool JsonWrapper::fromFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buffer(kMaxFileBytes + 1, 0);
  size_t n = fread(buffer.data(), 1, kMaxFileBytes, f);
  fclose(f);
  if (n == 0) return false;
  parse(buffer.data(), n);
  return node_ != nullptr;
}

bool JsonWrapper::toFile(const std::string& path) const {
  if (!node_ || path.empty()) return false;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  char* text = cJSON_Print(node_);
  if (!text) {
    fclose(f);
    return false;
  }
  size_t length = strlen(text);
  bool written = fwrite(text, 1, length, f) == length;
  cJSON_free(text);
  // fclose stands first so that it runs even after a short write. Its result counts too, since
  // buffered bytes may fail to reach the file only then.
  return fclose(f) == 0 && written;
}

// Values of |src| win. Members filled on both sides and of the same kind are merged recursively,
// and array elements are appended: {"k":[1]} with {"k":[2]} becomes {"k":[1,2]}.
void doMerge(cJSON* dst, cJSON* src) {
  // A tree merged into itself would lose the children it moves.
  if (!dst || !src || dst == src || kind_of(dst) != kind_of(src) || !src->child) return;
  // Counts the children that stay in |src|, which is the position of the current child. With a, b,
  // c where only a is merged in place, b is detached at 1, and c then sits at 1 as well.
  int index = 0;
  cJSON* child = src->child;
  while (child) {
    // Read before the detach, which cuts the child's link to its successor.
    cJSON* next = child->next;
    cJSON* existing = child->string ? cJSON_GetObjectItem(dst, child->string) : nullptr;
    // Both sides need children here; otherwise the member is replaced as a whole, so {"k":{"a":1}}
    // with {"k":{}} becomes {"k":{}}.
    if (existing && existing->child && child->child && kind_of(existing) == kind_of(child)) {
      doMerge(existing, child);
      ++index;
    } else {
      cJSON* moved = cJSON_DetachItemFromArray(src, index);
      if (existing) {
        // The moved child keeps its own key, the one the member was found by.
        cJSON_ReplaceItemViaPointer(dst, existing, moved);
      } else {
        cJSON_AddItemToArray(dst, moved);
      }
    }
    child = next;
  }
}

// Takes over the tree of |other|. An owner becomes a view of the same tree, so |other| stays
// readable only until this wrapper frees it.
void JsonWrapper::adopt(JsonWrapper& other) {
  if (other.owned_) {
    reset(other.node_, true);
    other.owned_ = false;
  } else {
    // A borrowed tree belongs to someone else, who will free it: own a copy.
    reset(other.duplicate(), true);
  }
}

// Values of |other| win, and |other| loses the children that move. An empty wrapper takes over the
// whole tree.
void JsonWrapper::merge(JsonWrapper& other) {
  // A tree merged into itself stays as it was.
  if (!other.node_ || this == &other || other.node_ == node_) return;
  if (related(node_, other.node_)) {
    // Moving children between two parts of one tree would free what is being
    // walked: merge a copy of the other instead.
    JsonWrapper copy(other.duplicate(), true);
    // The copy shares no node with this tree, so this call cannot come back to the branch above.
    merge(copy);
    return;
  }
  if (node_) {
    doMerge(node_, other.node_);
  } else {
    adopt(other);
  }
}

void JsonWrapper::merge(const char* text) {
  JsonWrapper other(text);
  merge(other);
}

// Here the values already held win: {"a":1} with {"a":2,"b":3} gives {"a":1,"b":3}, where merge()
// gives {"a":2,"b":3}.
void JsonWrapper::reverse_merge(JsonWrapper& other) {
  if (!other.node_ || this == &other || other.node_ == node_) return;
  if (related(node_, other.node_)) {
    JsonWrapper copy(other.duplicate(), true);
    reverse_merge(copy);
    return;
  }
  // The held values are merged into the tree of |other|, which then replaces the held one;
  // adopting first would free them unmerged.
  if (node_) doMerge(other.node_, node_);
  adopt(other);
}

void JsonWrapper::reverse_merge(const char* text) {
  JsonWrapper other(text);
  reverse_merge(other);
}

// An empty key counts as missing. cJSON_GetObjectItem ignores letter case, so "Key" also finds
// "key".
cJSON* JsonWrapper::findNode(const char* key) const {
  if (!key || !*key || !node_) return nullptr;
  return cJSON_GetObjectItem(node_, key);
}

cJSON* JsonWrapper::findNode(const char* key, int kind) const { return only_kind(findNode(key), kind); }

// Counts from the first child at each call, and works on object members too. For long lists,
// getChild() and getNext() avoid the repeated walk.
cJSON* JsonWrapper::findNode(int index) const {
  if (!node_ || index < 0) return nullptr;
  return cJSON_GetArrayItem(node_, index);
}

// The result borrows its node, and is empty when the member is missing or of another kind.
JsonWrapper JsonWrapper::getObject(const char* key) const { return JsonWrapper(findNode(key, cJSON_Object), false); }

JsonWrapper JsonWrapper::getArray(const char* key) const { return JsonWrapper(findNode(key, cJSON_Array), false); }

JsonWrapper JsonWrapper::getArray(int index) const { return JsonWrapper(only_kind(findNode(index), cJSON_Array), false); }

JsonWrapper JsonWrapper::getChild() const { return JsonWrapper(node_ ? node_->child : nullptr, false); }

// An empty result ends a walk that began with getChild().
JsonWrapper JsonWrapper::getNext() const { return JsonWrapper(node_ ? node_->next : nullptr, false); }

JsonWrapper JsonWrapper::getPrev() const {
  // The first child's prev points to the last one; only a real predecessor counts.
  cJSON* prev = node_ ? node_->prev : nullptr;
  return JsonWrapper(prev && prev->next == node_ ? prev : nullptr, false);
}

int JsonWrapper::getArraySize() const { return node_ ? cJSON_GetArraySize(node_) : 0; }

// Null for nodes without a key, such as array elements. The text belongs to the tree.
const char* JsonWrapper::getName() const { return node_ ? node_->string : nullptr; }

int JsonWrapper::getIntValue(const char* key, int defaultValue) const {
  return value_or(findNode(key, cJSON_Number), defaultValue, int_view);
}
// By index the kind is not checked, so the default stands for a missing element only.
int JsonWrapper::getIntValue(int index, int defaultValue) const {
  return value_or(findNode(index), defaultValue, int_view);
}
int JsonWrapper::getIntValue(int defaultValue) const {
  return value_or(only_kind(node_, cJSON_Number), defaultValue, int_view);
}

unsigned int JsonWrapper::getUIntValue(const char* key, unsigned int defaultValue) const {
  return value_or(findNode(key, cJSON_Number), defaultValue, uint_view);
}
unsigned int JsonWrapper::getUIntValue(int index, unsigned int defaultValue) const {
  return value_or(findNode(index), defaultValue, uint_view);
}
unsigned int JsonWrapper::getUIntValue(unsigned int defaultValue) const {
  return value_or(only_kind(node_, cJSON_Number), defaultValue, uint_view);
}

double JsonWrapper::getDoubleValue(const char* key, double defaultValue) const {
  return value_or(findNode(key, cJSON_Number), defaultValue, double_view);
}
double JsonWrapper::getDoubleValue(int index, double defaultValue) const {
  return value_or(findNode(index), defaultValue, double_view);
}
double JsonWrapper::getDoubleValue(double defaultValue) const {
  return value_or(only_kind(node_, cJSON_Number), defaultValue, double_view);
}

bool JsonWrapper::getBooleanValue(const char* key, bool defaultValue) const {
  return bool_of(findNode(key), defaultValue);
}
bool JsonWrapper::getBooleanValue(int index, bool defaultValue) const {
  return bool_of(findNode(index), defaultValue);
}
bool JsonWrapper::getBooleanValue(bool defaultValue) const { return bool_of(node_, defaultValue); }

// The returned text lives in the tree: copy it before changing or freeing the node.
const char* JsonWrapper::getStringValue(const char* key, const char* defaultValue) const {
  return value_or(findNode(key, cJSON_String), defaultValue, text_view);
}
const char* JsonWrapper::getStringValue(int index, const char* defaultValue) const {
  return value_or(findNode(index), defaultValue, text_view);
}
const char* JsonWrapper::getStringValue(const char* defaultValue) const {
  return value_or(only_kind(node_, cJSON_String), defaultValue, text_view);
}

// |out| keeps its value when the result is false, so callers can preset a default.
bool JsonWrapper::tryGetIntValue(const char* key, int& out) const {
  cJSON* n = findNode(key, cJSON_Number);
  if (!n) return false;
  out = n->valueint;
  return true;
}

bool JsonWrapper::tryGetUIntValue(const char* key, unsigned int& out) const {
  cJSON* n = findNode(key, cJSON_Number);
  if (!n) return false;
  out = to_uint(n->valuedouble);
  return true;
}

bool JsonWrapper::tryGetStringValue(const char* key, std::string& out) const {
  cJSON* n = findNode(key, cJSON_String);
  if (!n) return false;
  if (n->valuestring) out = n->valuestring;
  return true;
}

bool JsonWrapper::tryGetBooleanValue(const char* key, bool& out) const {
  cJSON* n = findNode(key);
  if (!n) return false;
  if (is_bool(n)) out = kind_of(n) == cJSON_True;
  return true;
}

bool JsonWrapper::isNumber() const { return is_kind(node_, cJSON_Number); }
bool JsonWrapper::isString() const { return is_kind(node_, cJSON_String); }
bool JsonWrapper::isBoolean() const { return is_bool(node_); }
bool JsonWrapper::isObject() const { return is_kind(node_, cJSON_Object); }
bool JsonWrapper::isArray() const { return is_kind(node_, cJSON_Array); }
// A missing member is not null: this answers false for it.
bool JsonWrapper::isNull(const char* key) const { return is_kind(findNode(key), cJSON_NULL); }
bool JsonWrapper::isNull(int index) const { return is_kind(findNode(index), cJSON_NULL); }
bool JsonWrapper::isString(const char* key) const { return is_kind(findNode(key), cJSON_String); }
bool JsonWrapper::isString(int index) const { return is_kind(findNode(index), cJSON_String); }
bool JsonWrapper::isNumber(const char* key) const { return is_kind(findNode(key), cJSON_Number); }
bool JsonWrapper::isNumber(int index) const { return is_kind(findNode(index), cJSON_Number); }
bool JsonWrapper::isBoolean(const char* key) const { return is_bool(findNode(key)); }
bool JsonWrapper::isBoolean(int index) const { return is_bool(findNode(index)); }
bool JsonWrapper::isObject(const char* key) const { return is_kind(findNode(key), cJSON_Object); }
bool JsonWrapper::isObject(int index) const { return is_kind(findNode(index), cJSON_Object); }
bool JsonWrapper::isArray(const char* key) const { return is_kind(findNode(key), cJSON_Array); }
bool JsonWrapper::isArray(int index) const { return is_kind(findNode(index), cJSON_Array); }

void JsonWrapper::setIntValue(int v) { setDoubleValue(v); }

// A number is changed in place, which through a view also changes the owner's tree. Any other node
// is replaced by a new one owned here, and a viewed tree then stays as it was.
void JsonWrapper::setDoubleValue(double v) {
  if (is_kind(node_, cJSON_Number)) {
    cJSON_SetNumberHelper(node_, v);
  } else {
    reset(cJSON_CreateNumber(v), true);
  }
}

void JsonWrapper::setBooleanValue(bool v) {
  if (is_bool(node_)) {
    // Keeps the flag bits above the kind; cJSON_Delete needs them to know what it may free.
    node_->type = (node_->type & ~0xFF) | (v ? cJSON_True : cJSON_False);
  } else {
    reset(cJSON_CreateBool(v), true);
  }
}

// The new node copies |v| before the old tree goes, so |v| may be its text.
void JsonWrapper::setStringValue(const char* v) { reset(cJSON_CreateString(v), true); }

cJSON* JsonWrapper::member(const char* key) const { return key && isObject() ? cJSON_GetObjectItem(node_, key) : nullptr; }

// Takes ownership of |item|. Callers make sure that |key| is set and the held node is an object; a
// null |item|, from a failed creation, leaves the old member in place.
void JsonWrapper::replaceMember(const char* key, cJSON* item) {
  if (!item) return;
  // Adding without this lookup would leave two members with the same key.
  if (cJSON_GetObjectItem(node_, key)) {
    cJSON_ReplaceItemInObject(node_, key, item);
  } else {
    cJSON_AddItemToObject(node_, key, item);
  }
}

void JsonWrapper::setIntValue(const char* key, int v) { setDoubleValue(key, v); }

void JsonWrapper::setDoubleValue(const char* key, double v) {
  if (!key || !isObject()) return;
  cJSON* m = member(key);
  if (is_kind(m, cJSON_Number)) {
    cJSON_SetNumberHelper(m, v);
  } else {
    replaceMember(key, cJSON_CreateNumber(v));
  }
}

void JsonWrapper::setBooleanValue(const char* key, bool v) {
  if (!key || !isObject()) return;
  cJSON* m = member(key);
  if (is_bool(m) && (kind_of(m) == cJSON_True) == v) return;
  replaceMember(key, cJSON_CreateBool(v));
}

void JsonWrapper::setStringValue(const char* key, const char* v) {
  if (!key || !isObject()) return;
  // A null text removes the member instead of storing a JSON null.
  if (!v) {
    cJSON_DeleteItemFromObject(node_, key);
    return;
  }
  replaceMember(key, cJSON_CreateString(v));
}

void JsonWrapper::setObjectValue(const char* key, const cJSON* v) {
  if (!key || !v || !isObject()) return;
  // The member gets its own copy, so |v| stays the caller's and may even be part of this tree.
  replaceMember(key, cJSON_Duplicate(v, true));
}

bool JsonWrapper::eraseNode(const char* key) {
  if (!member(key)) return false;
  cJSON_DeleteItemFromObject(node_, key);
  return true;
}

// Owns |item| in either case: it is freed when it cannot be appended.
bool JsonWrapper::appendMade(cJSON* item) {
  if (!node_ || !item || !cJSON_AddItemToArray(node_, item)) {
    cJSON_Delete(item);
    return false;
  }
  return true;
}

bool JsonWrapper::addStringValueToArray(const char* v) {
  if (!v || !node_) return false;
  return appendMade(cJSON_CreateString(v));
}

// Testing node_ first avoids creating an item that has nowhere to go.
bool JsonWrapper::addIntValueToArray(int v) { return node_ && appendMade(cJSON_CreateNumber(v)); }

bool JsonWrapper::addUIntValueToArray(unsigned int v) { return node_ && appendMade(cJSON_CreateNumber(v)); }

bool JsonWrapper::addBoolValueToArray(bool v) { return node_ && appendMade(cJSON_CreateBool(v)); }

// Unlike appendMade(), a failure leaves |item| with the caller, who must still free it.
bool JsonWrapper::addItemToArray(cJSON* item) {
  if (!node_ || !item) return false;
  return cJSON_AddItemToArray(node_, item) != 0;
}

// Does not replace: an existing member of that name stays and is the one lookups find first.
bool JsonWrapper::addItemToObject(const char* key, cJSON* item) {
  if (!node_ || !key || !item) return false;
  return cJSON_AddItemToObject(node_, key, item) != 0;
}

}  // namespace cjson
}  // namespace commons
}  // namespace tavix
