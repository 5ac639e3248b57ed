#include "sdk/commons/packet.h"

#include "sdk/commons/log.h"

namespace tavix {
namespace commons {

namespace {

constexpr uint16_t kHeaderLength = 6;

std::string source_text(const ip::sockaddr_t* source) {
  return source ? ip::to_string(*source) : std::string("null");
}

}  // namespace

void packet::unmarshall(unpacker& up) { up >> server_type >> uri; }

void packet::marshall(packer& p) const { p << server_type << uri; }

bool packet::pack(packer& p) const {
  marshall(p);
  return p.seal();
}

void report_truncated(uint16_t server_type, uint16_t uri, const ip::sockaddr_t* source) {
  log(LOG_FILTER_WARN, "truncated packet dropped: server type %u uri %u from server %s", server_type, uri,
      source_text(source).c_str());
}

bool event_dispatcher::parse_event(unpacker& up, uint16_t& server_type, uint16_t& uri) {
  if (up.length() < kHeaderLength) {
    log(LOG_FILTER_ERROR, "incomplete packet: length=%d", up.length());
    return false;
  }
  uint16_t length = 0;
  up >> length >> server_type >> uri;
  if (up.failed()) {
    // The header fields did not fit behind the current position.
    log(LOG_FILTER_ERROR, "incomplete packet: length=%d", up.length());
    return false;
  }
  if (length > up.length()) {
    log(LOG_FILTER_ERROR, "packet length is too small: expected=%d actual=%d", length, up.length());
    return false;
  }
  up.set_position(2);
  return true;
}

void event_dispatcher::dispatch(const ip::sockaddr_t* source, unpacker& up, uint16_t server_type,
                                uint16_t uri, bool udp) const {
  (void)server_type;
  auto it = handlers_.find(uri);
  if (it == handlers_.end()) {
    log(LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri, source_text(source).c_str());
    return;
  }
  it->second(up, source, udp);
}

bool event_dispatcher::add_handler(uint16_t uri, packet_handler handler) {
  return handlers_.emplace(uri, std::move(handler)).second;
}

}  // namespace commons
}  // namespace tavix
