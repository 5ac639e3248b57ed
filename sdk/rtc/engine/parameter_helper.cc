#include "sdk/rtc/engine/parameter_helper.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavix {
namespace rtc {
namespace detail {

bool ipv4FromText(const char* text, unsigned int& address) {
  in_addr a{};
  if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
  address = a.s_addr;
  return true;
}

std::string ipv4ToText(unsigned int address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, &a, text, sizeof(text)) == nullptr) return std::string();
  return text;
}

unsigned int numberToUInt(const cJSON* node) {
  const double v = node->valuedouble;
  // The 64-bit range, where a cast is defined; beyond it the nearest end.
  if (std::isnan(v)) return 0;
  int64_t whole;
  if (v >= 9223372036854775807.0) {
    whole = INT64_MAX;
  } else if (v <= -9223372036854775808.0) {
    whole = INT64_MIN;
  } else {
    whole = static_cast<int64_t>(v);
  }
  return static_cast<unsigned int>(static_cast<uint64_t>(whole) & 0xFFFFFFFFu);
}

}  // namespace detail

void ParameterHasSlots::disconnectAll() {
  // disconnect() makes each parameter forget this owner, which changes the
  // set: work on a copy.
  std::vector<IRtcParameter*> connected(connected_.begin(), connected_.end());
  connected_.clear();
  for (IRtcParameter* parameter : connected) parameter->disconnect();
}

}  // namespace rtc
}  // namespace tavix
