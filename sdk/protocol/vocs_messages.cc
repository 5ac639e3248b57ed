#include "sdk/protocol/vocs_messages.h"

#include <arpa/inet.h>

#include <cstring>

namespace tavix {
namespace rtc {
namespace protocol {

namespace {

// The sealed bytes of a packer without the leading length.
std::string without_length(const commons::packer& p) {
  return p.length() < 2 ? std::string() : std::string(p.buffer() + 2, p.length() - 2);
}

std::string address_text(const std::vector<uint8_t>& raw) {
  commons::ip::sockaddr_t address;
  if (raw.size() == 4) {
    address.sin4.sin_family = AF_INET;
    memcpy(&address.sin4.sin_addr, raw.data(), 4);
  } else {
    address.sin6.sin6_family = AF_INET6;
    memcpy(&address.sin6.sin6_addr, raw.data(), 16);
  }
  return commons::ip::address_to_ip(address);
}

}  // namespace

std::string make_ticket_bytes(const commons::packet& joinInfo, const std::string& extra) {
  commons::packer info;
  if (!joinInfo.pack(info)) return std::string();
  commons::packer ticket;
  ticket.push(without_length(info));
  ticket.push(extra);
  if (!ticket.seal()) return std::string();
  return without_length(ticket);
}

bool read_ticket_join_info(const std::string& ticketBytes, vocs_join_info5* joinInfo) {
  commons::unpacker ticket(ticketBytes.data(), ticketBytes.size());
  std::string info;
  std::string extra;
  ticket >> info >> extra;
  if (ticket.failed()) return false;
  // The join information starts at its server type; its uri follows.
  commons::unpacker up(info.data(), info.size());
  up.set_position(2);
  uint16_t uri = up.pop_uint16();
  if (up.failed() || uri != vocs_join_info5::URI) return false;
  up.set_position(0);
  joinInfo->unmarshall(up);
  return !up.failed();
}

vos_address_info_v2 to_v2(const vos_address_info_v1& server) {
  vos_address_info_v2 out;
  out.flags = server.flags;
  out.ip.resize(4);
  memcpy(out.ip.data(), &server.ip, 4);
  out.port = server.port;
  out.ticket = server.ticket;
  return out;
}

bool to_vos_address_info(const vos_address_info_v2& server, vos_address_info* out) {
  if (server.ip.size() != 4 && server.ip.size() != 16) return false;
  out->flags = 0;
  out->ip = address_text(server.ip);
  out->port = server.port;
  out->ticket = server.ticket;
  return true;
}

vos_address_info to_vos_address_info(const vos_address_info_v1& server) {
  // One reading for both answers: a v3 answer and the v4 answer made from it
  // give the same server list, the all-zero address as the empty text.
  vos_address_info out;
  to_vos_address_info(to_v2(server), &out);
  return out;
}

PCreateChannelAndGetAddrs_Res_v4 to_v4(const PCreateChannelAndGetAddrs_Res_v3& answer) {
  PCreateChannelAndGetAddrs_Res_v4 out;
  out.code = answer.code;
  out.cid = answer.cid;
  out.uid = answer.uid;
  out.serverTs = answer.serverTs;
  out.reserved = answer.reserved;
  for (const vos_address_info_v1& server : answer.servers) out.servers.push_back(to_v2(server));
  out.detail = answer.detail;
  return out;
}

PGetVos_Res_v2 to_v2(const PGetVos_Res_v1& answer) {
  PGetVos_Res_v2 out;
  out.code = answer.code;
  for (const commons::address_info_v1& server : answer.servers) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = server.ip;
    address.sin_port = htons(server.port);
    out.servers.emplace_back(commons::ip::sockaddr_t(address));
  }
  return out;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
