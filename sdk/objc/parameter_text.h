// The kit's parameter values are JSON texts made from printf-style templates
// ("{\"interval\":%d,\"smooth\":%d}"). Formatting here refuses, with -2, what would
// make a wrong or unsafe text instead of writing it: a text holding '"', '\\' or a
// control byte (it could add members), an integer that does not fit the template's
// type, a NaN or infinity, a result past its buffer (never a cut text), or an
// argument whose kind does not match its conversion. Doubles are written in the C
// locale whatever the process's locale is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace objc_api {

struct TemplateArg {
  enum class Kind { kInteger, kUid, kBool, kDouble, kText };
  static TemplateArg Integer(int64_t v) { return {Kind::kInteger, v, 0.0, nullptr}; }
  // A user id: its low 32 bits, however wide the application's value is.
  static TemplateArg Uid(uint64_t v) {
    return {Kind::kUid, static_cast<int64_t>(static_cast<uint32_t>(v)), 0.0, nullptr};
  }
  static TemplateArg Bool(bool v) { return {Kind::kBool, v ? 1 : 0, 0.0, nullptr}; }
  static TemplateArg Double(double v) { return {Kind::kDouble, 0, v, nullptr}; }
  // UTF-8; null is refused.
  static TemplateArg Text(const char* v) { return {Kind::kText, 0, 0.0, v}; }

  Kind kind;
  int64_t integer;
  double real;
  const char* text;
};

// Conversions: %d (an int: Integer or Bool as 0/1), %u and %lu (Uid, or an Integer
// from 0 to 2^32 - 1), %s (Bool as true/false, or Text), %@ (Text), %f (Double,
// six decimals) and %%. |limit| counts the terminating byte as the C buffers did:
// the text may be at most limit - 1 bytes; 0 means no limit. Returns 0 or -2.
int FormatTemplate(const char* templ, std::initializer_list<TemplateArg> args, size_t limit,
                   std::string* out);

// True when |text| may stand inside a JSON string as it is.
bool IsPlainJsonText(const char* text);

}  // namespace objc_api
