// Channel lookup (server type 0): which media servers serve a channel, and the
// join information that travels inside the login tickets of the answer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

// A media server of a join answer with its login ticket (IPv4 form).
struct vos_address_info_v1 {
  uint16_t flags = 0;  // read and not used
  uint32_t ip = 0;     // octets in network order
  uint16_t port = 0;
  std::string ticket;  // Base64 text
  TAVIX_PROTOCOL_RECORD(vos_address_info_v1, flags, ip, port, ticket)
};

// The same with the raw address: 4 bytes for IPv4, 16 for IPv6, network order.
struct vos_address_info_v2 {
  uint16_t flags = 0;
  std::vector<uint8_t> ip;
  uint16_t port = 0;
  std::string ticket;
  TAVIX_PROTOCOL_RECORD(vos_address_info_v2, flags, ip, port, ticket)
};

// The client's own media-server record; it never travels.
struct vos_address_info {
  uint16_t flags = 0;
  std::string ip;  // dotted IPv4 or IPv6 text
  uint16_t port = 0;
  std::string ticket;
  TAVIX_PROTOCOL_RECORD(vos_address_info, flags, ip, port, ticket)
};

// A request for a fresh list of media servers; the IPv4 (uri 28) and IPv6 (uri
// 38) forms carry the same field.
template <uint16_t Uri>
class PGetVos : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PGetVos, 0, Uri)
  std::string appId;
  TAVIX_PROTOCOL_FIELDS(appId)
};

class PGetVos_v1 : public PGetVos<28> {};
class PGetVos_v2 : public PGetVos<38> {};

class PGetVos_Res_v1 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PGetVos_Res_v1, 0, 29)
  uint32_t code = 0;
  std::vector<commons::address_info_v1> servers;
  TAVIX_PROTOCOL_FIELDS(code, servers)
};

class PGetVos_Res_v2 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PGetVos_Res_v2, 0, 39)
  uint32_t code = 0;
  std::vector<commons::address_info_v2> servers;
  TAVIX_PROTOCOL_FIELDS(code, servers)
};

// The join request; the IPv4 (uri 36) and IPv6 (uri 40) forms carry the same fields.
template <uint16_t Uri>
class PCreateChannelAndGetAddrs : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PCreateChannelAndGetAddrs, 0, Uri)
  uint64_t ts = 0;  // ms since the epoch
  std::string key;
  std::string channel;
  std::string info;
  std::map<std::string, std::string> detail;  // sent empty
  uint32_t uid = 0;
  TAVIX_PROTOCOL_FIELDS(ts, key, channel, info, detail, uid)
};

class PCreateChannelAndGetAddrs_v3 : public PCreateChannelAndGetAddrs<36> {};
class PCreateChannelAndGetAddrs_v4 : public PCreateChannelAndGetAddrs<40> {};

// The join answer; the two forms differ only in their media-server records.
template <uint16_t Uri, typename Server>
class PCreateChannelAndGetAddrs_Res : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PCreateChannelAndGetAddrs_Res, 0, Uri)
  uint32_t code = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t serverTs = 0;
  std::string reserved;
  std::vector<Server> servers;
  std::map<std::string, std::string> detail;  // "uip", "isp", "country", "app"
  TAVIX_PROTOCOL_FIELDS(code, cid, uid, serverTs, reserved, servers, detail)
};

class PCreateChannelAndGetAddrs_Res_v3
    : public PCreateChannelAndGetAddrs_Res<37, vos_address_info_v1> {};
class PCreateChannelAndGetAddrs_Res_v4
    : public PCreateChannelAndGetAddrs_Res<41, vos_address_info_v2> {};

// Join information made by the lookup servers; only joinId is read.
class vocs_join_info5 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(vocs_join_info5, 1, 5)
  uint32_t joinId = 0;
  uint32_t value2 = 0;
  std::vector<uint32_t> values;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::string text;
  TAVIX_PROTOCOL_FIELDS(joinId, value2, values, value3, value4, text)
};

// Join information the client makes for a media server of its configuration.
class vocs_join_info7 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(vocs_join_info7, 1, 7)
  uint32_t joinId = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::string channel;
  TAVIX_PROTOCOL_FIELDS(joinId, value2, value3, value4, channel)
};

// The bytes of a ticket before Base64: the join information from its server
// type on (without its length), then the further data, each as a string.
// Empty when the join information cannot be packed.
std::string make_ticket_bytes(const commons::packet& joinInfo, const std::string& extra = "");

// Reads the join information of a ticket's bytes. False when the bytes are not a
// ticket or the join information is not a vocs_join_info5 (its uri is not 5).
bool read_ticket_join_info(const std::string& ticketBytes, vocs_join_info5* joinInfo);

// The client's record of a lookup server's media server. The raw-address form
// gives false (the record is dropped) unless the address has 4 or 16 bytes.
// Both forms give the all-zero address as the empty text, so an IPv4 answer and
// its raw-address form read the same. The flags are not carried.
vos_address_info to_vos_address_info(const vos_address_info_v1& server);
bool to_vos_address_info(const vos_address_info_v2& server, vos_address_info* out);

// The older answers in the newer form, field by field.
vos_address_info_v2 to_v2(const vos_address_info_v1& server);
PCreateChannelAndGetAddrs_Res_v4 to_v4(const PCreateChannelAndGetAddrs_Res_v3& answer);
PGetVos_Res_v2 to_v2(const PGetVos_Res_v1& answer);

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
