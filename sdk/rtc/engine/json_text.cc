/*
 * Checks JSON text with a hand-written reader before cJSON builds a tree from it, and compares
 * finished trees. The reader moves one cursor through the text, and its helpers advance that
 * cursor past what they accept. A false from a helper ends the whole read, except from word, which
 * leaves the cursor in place so that the next literal can be tried. parseJsonStrict calls cJSON
 * only once the reader has accepted the text.
 */
#include "sdk/rtc/engine/json_text.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

namespace tavix {
namespace rtc {

namespace {

class StrictReader {
 public:
  StrictReader(const char* text, size_t length) : p_(text), end_(text + length) {}

  // The outer loop takes one value or opens a level; the inner loop takes what may follow a value.
  // For [1,{"a":2}] the array is pushed, 1 is read, the comma leads back to the outer loop, the
  // object is pushed and its name eaten, 2 is read, then both brackets pop and the end must
  // follow.
  bool read(int maxDepth) {
    // What each open level is: true for an object.
    std::vector<bool> open;
    space();
    for (;;) {
      // A value.
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        // Tested before the push, so exactly maxDepth levels pass: with 16, the 17th opening
        // bracket is refused. A limit of 0 leaves only scalars.
        if (static_cast<int>(open.size()) >= maxDepth) return false;
        open.push_back(c == '{');
        ++p_;
        space();
        // An empty container has to be closed here, since past this point a value is required.
        // That is also why [1,] fails: after the comma the outer loop meets a bracket where a
        // value must start.
        if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          open.pop_back();
        } else {
          if (c == '{' && !memberName()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string()) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return false;
      } else if (!word("true") && !word("false") && !word("null")) {
        return false;
      }
      // What follows a value: the end, a separator or closing brackets.
      for (;;) {
        space();
        // With no level open the value was the outermost one, so "1 2" is refused at the 2.
        if (open.empty()) return p_ == end_;
        if (p_ == end_) return false;
        const bool object = open.back();
        if (*p_ == ',') {
          ++p_;
          space();
          if (object && !memberName()) return false;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return false;
        ++p_;
        open.pop_back();
      }
    }
  }

 private:
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // A member's name and its colon, up to its value.
  bool memberName() {
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    space();
    return true;
  }

  // Does not look at what follows the literal: "truex" passes here and is refused by read, which
  // finds an x where a separator or the end must be.
  bool word(const char* w) {
    const size_t n = std::strlen(w);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int escapedUnit() {
    if (end_ - p_ < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(p_[i]);
      if (d < 0) return -1;
      unit = unit * 16 + d;
    }
    p_ += 4;
    return unit;
  }

  bool escape() {
    if (p_ == end_) return false;
    const char c = *p_++;
    // strchr also finds the terminating zero of its list, so a zero byte after the backslash needs
    // the second test.
    if (std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0') return true;
    if (c != 'u') return false;
    const int unit = escapedUnit();
    // A C string ends at U+0000: no engine key could hold the rest.
    if (unit <= 0) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    const int low = escapedUnit();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // One UTF-8 sequence of two to four bytes: no overlong form, no surrogate,
  // nothing past U+10FFFF.
  bool utf8() {
    const unsigned char lead = static_cast<unsigned char>(*p_);
    int more = 0;
    // The bounds of the second byte only; later ones take the full 80 to BF. Narrowing them shuts
    // out E0 80 80 (overlong), ED A0 80 (a surrogate) and F4 90 80 80 (past U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The lead byte is still counted in what is left, so a sequence with two more bytes needs
    // three.
    if (end_ - p_ <= more) return false;
    for (int i = 1; i <= more; ++i) {
      const unsigned char b = static_cast<unsigned char>(p_[i]);
      if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return false;
    }
    p_ += more + 1;
    return true;
  }

  bool string() {
    ++p_;  // the opening quote
    while (p_ != end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++p_;
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8()) {
        return false;
      }
    }
    return false;
  }

  bool digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero ends the integer part. For "01" the number is just 0, and read then refuses
    // the 1 that follows.
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    // Past the double range either way: an infinity, or zero for a number
    // that is not zero. Either would be held as another number.
    double value = 0;
    const auto result = std::from_chars(start, p_, value);
    return result.ec == std::errc() && result.ptr == p_;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool isStrictJsonText(const char* text, size_t length, int maxDepth) {
  if (text == nullptr) return false;
  return StrictReader(text, length).read(maxDepth);
}

bool parseJsonStrict(const char* text, commons::cjson::JsonWrapper& out) {
  // Emptied before any test, so that no failure leaves the caller with an earlier value.
  out.assign(nullptr);
  if (text == nullptr || !isStrictJsonText(text, std::strlen(text))) return false;
  const char* end = nullptr;
  cJSON* node = cJSON_ParseWithOpts(text, &end, 1);
  if (node == nullptr) return false;
  out.assign(node);
  return true;
}

bool sameJsonValue(const cJSON* a, const cJSON* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // The low byte is the kind; cJSON keeps ownership flags above it, which must not make equal
  // values differ.
  const int kind = a->type & 0xFF;
  if (kind != (b->type & 0xFF)) return false;
  switch (kind) {
    case cJSON_Number:
      // Exactly: a tolerance would hold 99999999999 equal to the largest int
      // it is clamped to, and an infinity equal to everything.
      return a->valuedouble == b->valuedouble;
    case cJSON_String:
    case cJSON_Raw:
      if (a->valuestring == nullptr || b->valuestring == nullptr) return a->valuestring == b->valuestring;
      return std::strcmp(a->valuestring, b->valuestring) == 0;
    case cJSON_Array:
    case cJSON_Object: {
      const cJSON* x = a->child;
      const cJSON* y = b->child;
      for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        if (kind == cJSON_Object) {
          if (x->string == nullptr || y->string == nullptr) {
            if (x->string != y->string) return false;
          } else if (std::strcmp(x->string, y->string) != 0) {
            return false;
          }
        }
        if (!sameJsonValue(x, y)) return false;
      }
      // Both lists must end together, or [1] would equal [1,2].
      return x == nullptr && y == nullptr;
    }
    // True, false and null carry nothing beyond their kind, which already matched.
    default:
      return true;
  }
}

}  // namespace rtc
}  // namespace tavix
