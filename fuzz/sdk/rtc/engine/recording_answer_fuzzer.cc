// Outside bytes of the recording control service: the address service's
// answer (server address and public key) and the status answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/rtc/engine/recording_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string host;
  unsigned port = 0;
  std::string publicKey;
  if (tavix::rtc::RecordingService::readAddressAnswer(body, host, port, publicKey) == 0) {
    // An accepted server never carries characters that leave the URL's authority.
    if (host.find_first_of("/?#@% ") != std::string::npos || port > 65535) __builtin_trap();
  }
  tavix::rtc::RecordingService::parseServerAddress(body, host, port);
  tavix::rtc::RecordingService::statusOf(body);
  return 0;
}
