// The frame every protocol message shares, and the per-owner table that maps
// a received packet's uri to the owner's typed handler.
//
// Wire header (little-endian): u16 total length (header included), u16 server
// type, u16 uri, then the message's fields in declaration order.
//
// A message class derives from packet, names its header as class constants
// and sets them in its constructor:
//
//   struct PExample : tavix::commons::packet {
//     static constexpr uint16_t SERVER_TYPE = 1;
//     static constexpr uint16_t URI = 3;
//     uint32_t value = 0;
//     PExample() : packet(SERVER_TYPE, URI) {}
//     void marshall(packer& p) const override { packet::marshall(p); p << value; }
//     void unmarshall(unpacker& up) override { packet::unmarshall(up); up >> value; }
//   };
//
// and its receiver registers a handler in its constructor:
//
//   dispatcher_.add_handler<PExample>(this, &Owner::onExample);
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "sdk/commons/packer.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {

class packet {
 public:
  packet() = default;
  packet(uint16_t server_type_value, uint16_t uri_value) : server_type(server_type_value), uri(uri_value) {}
  virtual ~packet() = default;

  // Reads the server type and uri (the values read replace the class
  // constants); overrides read the same two, then their own fields.
  virtual void unmarshall(unpacker& up);
  // Writes the server type and uri; overrides write the same two first.
  virtual void marshall(packer& p) const;
  // Marshalls into a fresh packer and seals it. False when the message would
  // pass 65535 bytes: the packer then holds nothing that may be sent.
  virtual bool pack(packer& p) const;

  uint16_t server_type = 0;
  uint16_t uri = 0;
};

// Handler of one uri: the unpacker positioned at 2, the sender's address (null
// where the caller has none) and true for UDP, false for TCP.
using packet_handler = std::function<void(unpacker&, const ip::sockaddr_t*, bool)>;

// Logs the drop of a message whose bytes ended before its fields did.
void report_truncated(uint16_t server_type, uint16_t uri, const ip::sockaddr_t* source);

// Reads a message of class P and hands it to the typed handler; the message
// lives only for the call. A message whose bytes end before its fields do is
// dropped with a warning and the handler is not called.
template <typename P>
class bind_handler {
 public:
  using typed_handler = std::function<void(P&, const ip::sockaddr_t*, bool)>;

  explicit bind_handler(typed_handler handler) : handler_(std::move(handler)) {}

  void operator()(unpacker& up, const ip::sockaddr_t* source, bool udp) const {
    P message;
    message.unmarshall(up);
    if (up.failed()) {
      report_truncated(message.server_type, message.uri, source);
      return;
    }
    handler_(message, source, udp);
  }

 private:
  typed_handler handler_;
};

class event_dispatcher {
 public:
  // Checks the header of the bytes under the unpacker and reads its server
  // type and uri. True, with the position at 2, when the packet may be read;
  // false (and an error line) when it is shorter than 6 bytes or its length
  // field exceeds the bytes at hand. Bytes beyond the length field stay unread.
  static bool parse_event(unpacker& up, uint16_t& server_type, uint16_t& uri);

  // Calls the handler registered for the uri; the server type takes no part
  // in the choice. An unknown uri is logged and the packet dropped.
  void dispatch(const ip::sockaddr_t* source, unpacker& up, uint16_t server_type, uint16_t uri,
                bool udp) const;

  // Registers a handler for a uri; when the uri has one already, the first
  // stays and false is returned.
  bool add_handler(uint16_t uri, packet_handler handler);

  // Registers the owner's member function for message class P under P::URI.
  template <typename P, typename Owner>
  bool add_handler(Owner* owner, void (Owner::*method)(P&, const ip::sockaddr_t*, bool)) {
    return add_handler(P::URI, bind_handler<P>([owner, method](P& m, const ip::sockaddr_t* source, bool udp) {
                         (owner->*method)(m, source, udp);
                       }));
  }

  bool has_handler(uint16_t uri) const { return handlers_.count(uri) != 0; }

 private:
  std::unordered_map<uint16_t, packet_handler> handlers_;
};

}  // namespace commons
}  // namespace tavix
