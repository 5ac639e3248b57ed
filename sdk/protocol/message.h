// What every message and nested record of the catalogue shares.
//
// A message names its header once and lists its fields once, in declaration
// order; that one list drives the writer, the reader and the field view, so the
// three can never disagree:
//
//   class PQuitVos : public tavix::commons::packet {
//     TAVIX_PROTOCOL_MESSAGE(PQuitVos, 1, 3)
//     uint32_t cid = 0;
//     uint32_t uid = 0;
//     TAVIX_PROTOCOL_FIELDS(cid, uid)
//   };
//
// A nested record lists its fields with TAVIX_PROTOCOL_RECORD, which gives it the
// packer's stream operators (found by argument lookup, so the containers of the
// packer take it as an element) and value equality.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"

namespace tavix {
namespace rtc {
namespace protocol {

template <typename Tuple>
void write_fields(commons::packer& p, const Tuple& fields) {
  std::apply([&p](const auto&... field) { ((void)(p << field), ...); }, fields);
}

// After a failed read every later read fails too; the caller tests the
// unpacker once when the whole message has been read.
template <typename Tuple>
void read_fields(commons::unpacker& up, Tuple&& fields) {
  std::apply([&up](auto&... field) { ((void)(up >> field), ...); }, fields);
}

// The sealed bytes of a whole message, as a carrier holds it in a string field;
// empty when the message would pass the 65535 bytes a packet may hold.
std::string pack_to_string(const commons::packet& message);

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix

#define TAVIX_PROTOCOL_MESSAGE(Name, kServerType, kUri) \
 public:                                                \
  static constexpr uint16_t SERVER_TYPE = kServerType;  \
  static constexpr uint16_t URI = kUri;                 \
  Name() : ::tavix::commons::packet(SERVER_TYPE, URI) {}

#define TAVIX_PROTOCOL_FIELDS(...)                                      \
  auto fields() { return std::tie(__VA_ARGS__); }                       \
  auto fields() const { return std::tie(__VA_ARGS__); }                 \
  void marshall(::tavix::commons::packer& p) const override {           \
    ::tavix::commons::packet::marshall(p);                              \
    ::tavix::rtc::protocol::write_fields(p, fields());                  \
  }                                                                     \
  void unmarshall(::tavix::commons::unpacker& up) override {            \
    ::tavix::commons::packet::unmarshall(up);                           \
    ::tavix::rtc::protocol::read_fields(up, fields());                  \
  }

// A message without fields of its own: the header alone, by the base's writer
// and reader.
#define TAVIX_PROTOCOL_NO_FIELDS                  \
  std::tuple<> fields() const { return {}; }

#define TAVIX_PROTOCOL_RECORD(Type, ...)                                              \
  auto fields() { return std::tie(__VA_ARGS__); }                                     \
  auto fields() const { return std::tie(__VA_ARGS__); }                               \
  friend ::tavix::commons::packer& operator<<(::tavix::commons::packer& p,            \
                                              const Type& record) {                   \
    ::tavix::rtc::protocol::write_fields(p, record.fields());                         \
    return p;                                                                         \
  }                                                                                   \
  friend ::tavix::commons::unpacker& operator>>(::tavix::commons::unpacker& up,       \
                                                Type& record) {                       \
    ::tavix::rtc::protocol::read_fields(up, record.fields());                         \
    return up;                                                                        \
  }                                                                                   \
  friend bool operator==(const Type& a, const Type& b) { return a.fields() == b.fields(); } \
  friend bool operator!=(const Type& a, const Type& b) { return !(a == b); }
