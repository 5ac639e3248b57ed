// Splits a trace line into its parts, checking the fixed layout:
// tag (8 or 0 characters), "(hh:mm:ss:mmm |ddddd) ", "%6u; ", text.
#pragma once

#include <cctype>
#include <string>

namespace TavixRTC {
namespace testing_trace {

struct TraceLine {
  std::string tag;
  std::string time;  // the 22-character stamp
  unsigned delta = 0;
  std::string thread_id;
  std::string text;
};

// Whether |s| holds only blanks followed by at least one digit.
inline bool PaddedNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// |tag_length| is 8, or 0 for a level without a tag.
inline bool ParseTraceLine(const std::string& line, size_t tag_length, TraceLine* out) {
  if (line.size() < tag_length + 22 + 8) return false;
  out->tag = line.substr(0, tag_length);
  const std::string stamp = line.substr(tag_length, 22);
  // "(%2u:%2u:%2u:%3u |%5lu) "
  if (stamp[0] != '(' || stamp[3] != ':' || stamp[6] != ':' || stamp[9] != ':' ||
      stamp[13] != ' ' || stamp[14] != '|' || stamp[20] != ')' || stamp[21] != ' ') {
    return false;
  }
  for (auto [from, n] : {std::pair<size_t, size_t>{1, 2}, {4, 2}, {7, 2}, {10, 3}, {15, 5}}) {
    if (!PaddedNumber(stamp.substr(from, n))) return false;
  }
  out->time = stamp;
  out->delta = static_cast<unsigned>(std::stoul(stamp.substr(15, 5)));
  const size_t semicolon = line.find("; ", tag_length + 22);
  if (semicolon == std::string::npos || semicolon - (tag_length + 22) < 6) return false;
  const std::string id = line.substr(tag_length + 22, semicolon - tag_length - 22);
  if (!PaddedNumber(id)) return false;
  out->thread_id = id.substr(id.find_first_not_of(' '));
  out->text = line.substr(semicolon + 2);
  return true;
}

}  // namespace testing_trace
}  // namespace TavixRTC
