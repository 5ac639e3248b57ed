/*
 * Builds a parameter text from a template and typed arguments, all or nothing. FormatTemplate
 * copies plain bytes and hands each conversion, with the next argument, to Convert, which checks
 * kind and range before it appends. The text grows in a local string, so a refusal leaves the
 * caller's string as it was.
 */
#include "sdk/objc/parameter_text.h"

#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace objc_api {

bool IsPlainJsonText(const char* text) {
  if (!text) return false;
  // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative, fall below
  // 0x20 and be refused.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\' || *p < 0x20) return false;
  }
  return true;
}

namespace {

bool AppendDouble(double v, std::string& out) {
  if (!std::isfinite(v)) return false;
  char buf[400];  // the widest fixed form of a double with six decimals fits
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return false;
  out.append(buf, r.ptr);
  return true;
}

// One conversion; false refuses the whole text.
bool Convert(char conv, const TemplateArg& a, std::string& out) {
  using Kind = TemplateArg::Kind;
  switch (conv) {
    case 'd':
      if (a.kind != Kind::kInteger && a.kind != Kind::kBool) return false;
      if (a.integer < INT_MIN || a.integer > INT_MAX) return false;
      out += std::to_string(a.integer);
      return true;
    case 'u':
      if (a.kind != Kind::kUid && a.kind != Kind::kInteger) return false;
      if (a.integer < 0 || a.integer > static_cast<int64_t>(UINT32_MAX)) return false;
      out += std::to_string(a.integer);
      return true;
    case 's':
      if (a.kind == Kind::kBool) {
        out += a.integer ? "true" : "false";
        return true;
      }
      [[fallthrough]];
    case '@':
      if (a.kind != Kind::kText || !IsPlainJsonText(a.text)) return false;
      out += a.text;
      return true;
    case 'f':
      return a.kind == Kind::kDouble && AppendDouble(a.real, out);
    default:
      return false;
  }
}

}  // namespace

int FormatTemplate(const char* templ, std::initializer_list<TemplateArg> args, size_t limit,
                   std::string* out) {
  if (!templ || !out) return -2;
  std::string text;
  const TemplateArg* next = args.begin();
  for (const char* p = templ; *p; ++p) {
    if (*p != '%') {
      text += *p;
      continue;
    }
    // A template ending in a lone % puts p on the terminator here; both checks below then return
    // -2 before the loop could step past it.
    ++p;
    if (*p == '%') {
      text += '%';
      continue;
    }
    if (*p == 'l' && p[1] == 'u') ++p;  // %lu: a uid too, held to 32 bits
    if (next == args.end()) return -2;
    if (!Convert(*p, *next++, text)) return -2;
  }
  if (next != args.end()) return -2;
  // The added 1 is the terminating byte: with a limit of 13, 12 bytes pass and 13 are refused.
  if (limit != 0 && text.size() + 1 > limit) return -2;
  *out = std::move(text);
  return 0;
}

}  // namespace objc_api
