#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

std::string pack_to_string(const commons::packet& message) {
  commons::packer p;
  if (!message.pack(p)) return std::string();
  return std::string(p.buffer(), p.length());
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
