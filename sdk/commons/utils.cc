#include "sdk/commons/utils.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/foundation/foundation.h"
#include "platform/mach/mach.h"
#include "sdk/commons/log.h"

namespace tavix {
namespace commons {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Characters written by whole groups before a line break.
constexpr int kBase64LineLength = 76;

std::string machine() {
  struct utsname names;
  if (uname(&names) != 0) return std::string();
  return names.machine;
}

std::string hardware_model() {
  // Read into a zero-filled buffer of 128 bytes, as the system call does.
  char model[128] = {0};
  std::string text = platform::DeviceModel();
  snprintf(model, sizeof(model), "%s", text.c_str());
  // What the machine is, not a fault: information.
  log(LOG_FILTER_INFO, " Hardware model: %s", model);
  return model;
}

// Major, minor and patch from the leading numbers of the release text.
void os_version(long& major, long& minor, long& patch) {
  major = minor = patch = 0;
  std::string release = platform::OsVersion();
  const char* p = release.c_str();
  long* parts[3] = {&major, &minor, &patch};
  for (long* part : parts) {
    char* end = nullptr;
    long value = strtol(p, &end, 10);
    if (end == p) break;
    *part = value;
    if (*end != '.') break;
    p = end + 1;
  }
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string uuid() {
  std::string text = platform::NewUuid();
  std::string out;
  out.reserve(32);
  for (char c : text) {
    if (c != '-') out += c;
  }
  return out;
}

std::string get_config_dir() { return platform::DocumentsDirectory(); }

std::string get_data_dir() { return platform::CachesDirectory(); }

std::string device_id() {
  long major, minor, patch;
  os_version(major, minor, patch);
  char buf[256];
  snprintf(buf, sizeof(buf), "%s/%s/OS X/%ld.%ld.%ld", hardware_model().c_str(), machine().c_str(), major, minor,
           patch);
  return buf;
}

std::string device_type() {
  char buf[256];
  snprintf(buf, sizeof(buf), "%s/%s", hardware_model().c_str(), machine().c_str());
  return buf;
}

void set_thread_name(const char* name) { platform::SetCurrentThreadName(name ? name : ""); }

int set_thread_priority(ThreadPriority) { return 0; }

unsigned char from_hex(unsigned char value) {
  return static_cast<unsigned char>(value <= 9 ? '0' + value : 'A' + value - 10);
}

unsigned char to_hex(unsigned char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 10);
  return c;
}

std::string ZBase64::Encode(const unsigned char* data, int length) {
  std::string out;
  if (length < 1 || !data) return out;
  const size_t n = static_cast<size_t>(length);
  out.reserve((n + 2) / 3 * 4 + (n / 57 + 1) * 2);
  int line = 0;
  int i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += kBase64Alphabet[v & 0x3F];
    line += 4;
    if (line == kBase64LineLength) {
      out += "\r\n";
      line = 0;
    }
  }
  int rest = length - i;
  if (rest == 1) {
    unsigned v = data[i] << 16;
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

std::string ZBase64::Decode(const char* text, int length, int& count) {
  std::string out;
  if (length < 1 || !text) return out;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  int i = 0;
  while (i < length) {
    if (t[i] == '\r' || t[i] == '\n') {
      ++i;
      continue;
    }
    // A group of four characters; one that the length cuts gives what it can
    // and never reads past the length.
    int available = length - i < 4 ? length - i : 4;
    if (available >= 2) {
      int v0 = base64_value(t[i]), v1 = base64_value(t[i + 1]);
      out += static_cast<char>((v0 << 2) | (v1 >> 4));
      ++count;
      if (available >= 3 && t[i + 2] != '=') {
        int v2 = base64_value(t[i + 2]);
        out += static_cast<char>(((v1 & 0x0F) << 4) | (v2 >> 2));
        ++count;
        if (available >= 4 && t[i + 3] != '=') {
          int v3 = base64_value(t[i + 3]);
          out += static_cast<char>(((v2 & 0x03) << 6) | v3);
          ++count;
        }
      }
    }
    i += 4;
  }
  return out;
}

std::string url_encode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += static_cast<char>(from_hex(c >> 4));
      out += static_cast<char>(from_hex(c & 0x0F));
    }
  }
  return out;
}

std::string url_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 < text.size()) {
        unsigned char high = to_hex(static_cast<unsigned char>(text[i + 1]));
        unsigned char low = to_hex(static_cast<unsigned char>(text[i + 2]));
        out += static_cast<char>(high * 16 + low);
        i += 2;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, separator)) items.push_back(item);
  return items;
}

std::string local_ipv4() { return std::string(); }

}  // namespace commons
}  // namespace tavix
