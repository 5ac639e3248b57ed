// Bytes from the network into the message dispatch, on the UDP and the TCP path: every
// catalogue class is registered under its server type and uri, a broadcast's inner
// message is dispatched again by its key, and every message that reaches a handler
// must pack to bytes that read back to the same bytes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"
#include "sdk/protocol/catalogue.h"

namespace {

using namespace tavix::rtc::protocol;
using tavix::commons::event_dispatcher;
using tavix::commons::packer;
using tavix::commons::unpacker;
using tavix::commons::ip::sockaddr_t;

std::string Pack(const tavix::commons::packet& message) {
  packer p;
  if (!message.pack(p)) return std::string();
  return std::string(p.buffer(), p.length());
}

// A message read from the network packs to bytes that read back into a message
// packing to the very same bytes: nothing it accepted is lost or altered on resend.
template <typename P>
void CheckRepacks(const P& message) {
  const std::string first = Pack(message);
  if (first.empty()) return;  // too large to send again: refused, not corrupted
  unpacker up(first.data(), first.size());
  uint16_t server_type = 0, uri = 0;
  if (!event_dispatcher::parse_event(up, server_type, uri)) kolvane::fuzz::Fail("repacked header");
  P again;
  again.unmarshall(up);
  if (up.failed()) kolvane::fuzz::Fail("repacked message does not read back");
  if (Pack(again) != first) kolvane::fuzz::Fail("repacked message differs");
}

class Catalogue {
 public:
  Catalogue() {
    Register(LinkMessages(), &link_);
    RegisterInner(BroadcastInnerMessages());
  }

  void Dispatch(const std::vector<uint8_t>& bytes, bool udp) {
    unpacker up(bytes.data(), bytes.size());
    uint16_t server_type = 0, uri = 0;
    if (!event_dispatcher::parse_event(up, server_type, uri)) return;
    auto it = link_.find(server_type);
    if (it != link_.end() && it->second.has_handler(uri)) {
      it->second.dispatch(&source_, up, server_type, uri, udp);
    }
  }

 private:
  template <typename... Messages>
  void Register(message_list<Messages...>, std::map<uint16_t, event_dispatcher>* table) {
    (AddOne<Messages>(table), ...);
  }

  template <typename P>
  void AddOne(std::map<uint16_t, event_dispatcher>* table) {
    (*table)[P::SERVER_TYPE].add_handler(
        P::URI, tavix::commons::bind_handler<P>([this](P& message, const sockaddr_t*, bool udp) {
          CheckRepacks(message);
          if constexpr (std::is_same_v<P, PBroadcastPacket> || std::is_same_v<P, PBroadcastPacket3>) {
            DispatchInner(message.packet, udp);
          } else {
            (void)this;  // only broadcasts dispatch their inner packet
            (void)udp;
          }
        }));
  }

  template <typename... Messages>
  void RegisterInner(message_list<Messages...>) {
    (AddInner<Messages>(), ...);
  }

  template <typename P>
  void AddInner() {
    inner_[broadcast::key_of<P>()] = [](unpacker& up) {
      P message;
      message.unmarshall(up);
      if (!up.failed()) CheckRepacks(message);
    };
  }

  void DispatchInner(const std::string& bytes, bool) {
    unpacker up(bytes.data(), bytes.size());
    uint16_t server_type = 0, uri = 0;
    if (!event_dispatcher::parse_event(up, server_type, uri)) return;
    auto it = inner_.find(broadcast::key(server_type, uri));
    if (it != inner_.end()) it->second(up);
  }

  std::map<uint16_t, event_dispatcher> link_;
  std::map<uint32_t, std::function<void(unpacker&)>> inner_;
  sockaddr_t source_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Catalogue catalogue;
  kolvane::fuzz::FuzzInput input(data, size);
  const bool udp = input.ReadBool();
  catalogue.Dispatch(input.ReadRest(), udp);
  return 0;
}
