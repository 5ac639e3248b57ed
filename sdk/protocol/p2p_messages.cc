/*
 * Turns peer records into text; element_text goes through the peer_id stream operator, so that
 * layout is defined once.
 */
#include "sdk/protocol/p2p_messages.h"

#include <sstream>

namespace tavix {
namespace rtc {
namespace protocol {

std::ostream& operator<<(std::ostream& os, const peer_id& peer) {
  return os << peer.id << ' ' << peer.uid;
}

std::string element_text(const peer_id& peer) {
  // A fresh stream has default formatting, so id "peer-7" with uid 42 gives "peer-7 42".
  std::ostringstream os;
  os << peer;
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const peer_info& peer) {
  return os << "id: " << peer.id << ", uid: " << peer.uid << ", addresses: " << peer.addresses;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
