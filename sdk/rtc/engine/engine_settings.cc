#include "sdk/rtc/engine/engine_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace tavix {
namespace rtc {

EngineSettings& engineSettings() {
  static EngineSettings settings;
  return settings;
}

namespace {

bool isPort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned long value = std::stoul(text);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The address readers see the text only up to a zero byte: one inside would
// let "::1\0anything" pass as ::1 and keep the rest in the host.
bool isIpv4(const std::string& text) {
  in_addr a;
  return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool isIpv6(const std::string& text) {
  in6_addr a;
  return text.find('\0') == std::string::npos && inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// Letters, digits and hyphens in dot-separated labels of 1 to 63 characters
// that neither begin nor end with a hyphen (one final dot allowed); all
// digits and dots is an address that failed to read, never a name.
bool isHostName(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text.size() > 253) return false;
  bool allDigits = true;
  size_t start = 0;
  while (true) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    const size_t length = end - start;
    if (length == 0 || length > 63 || text[start] == '-' || text[end - 1] == '-') return false;
    for (size_t i = start; i < end; ++i) {
      const char c = text[i];
      const bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
      allDigits = allDigits && digit;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return !allDigits;
}

}  // namespace

bool parseServiceAddress(const std::string& text, ServiceAddress* out) {
  ServiceAddress address;
  if (text.empty()) {
    *out = address;
    return true;
  }
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    address.host = text.substr(1, close - 1);
    if (!isIpv6(address.host)) return false;
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !isPort(rest.substr(1), &address.port))) return false;
    address.literal = true;
  } else if (std::count(text.begin(), text.end(), ':') > 1) {
    if (!isIpv6(text)) return false;
    address.host = text;
    address.literal = true;
  } else {
    const size_t colon = text.find(':');
    address.host = text.substr(0, colon);
    if (colon != std::string::npos && !isPort(text.substr(colon + 1), &address.port)) return false;
    address.literal = isIpv4(address.host);
    if (!address.literal && !isHostName(address.host)) return false;
  }
  *out = address;
  return true;
}

}  // namespace rtc
}  // namespace tavix
