#include "modules/rtp_rtcp/source/random_32.h"

#include <sys/random.h>

#include <random>

namespace TavixRTC {

uint32_t random_32() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof(value), 0) == static_cast<ssize_t>(sizeof(value))) return value;
  std::random_device device;
  return device();
}

}  // namespace TavixRTC
