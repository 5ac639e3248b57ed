// Outside text of an engine's start settings: a service address as the host
// application or the environment gives it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/rtc/engine/engine_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tavix::rtc::ServiceAddress address;
  if (!tavix::rtc::parseServiceAddress(text, &address)) return 0;
  if (text.empty() != address.host.empty()) __builtin_trap();
  if (address.empty()) return 0;
  // An accepted host never carries what would leave a URL's authority, and
  // writing it back reads as the same address.
  if (address.host.find_first_of("/?#@% []") != std::string::npos) __builtin_trap();
  const bool v6 = address.host.find(':') != std::string::npos;
  std::string again = v6 ? "[" + address.host + "]" : address.host;
  if (address.port != 0) again += ":" + std::to_string(address.port);
  tavix::rtc::ServiceAddress reread;
  if (!tavix::rtc::parseServiceAddress(again, &reread) || reread.host != address.host ||
      reread.port != address.port || reread.literal != address.literal) {
    __builtin_trap();
  }
  return 0;
}
