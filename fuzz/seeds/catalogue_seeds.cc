// Seeds of the targets that read the whole message catalogue: every message,
// filled, for the dispatcher (alone and inside a broadcast carrier) and for the
// media server's datagram reader. Instantiating the catalogue is the costliest
// part of the generator to compile, so it lies in a file of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/sdk/rtc/call/vos_datagram_seeds.h"
#include "fuzz/seeds/seeds.h"
#include "sdk/protocol/catalogue.h"
#include "sdk/protocol/tests/test_support.h"

namespace {

using kolvane::fuzz::FuzzInputWriter;
using kolvane::fuzz::PackedMessage;
using kolvane::fuzz::WriteSeed;
using Bytes = std::vector<uint8_t>;

template <typename... Link>
void DispatchCorpus(tavix::rtc::protocol::message_list<Link...>) {
  int n = 0;
  auto one = [&](const Bytes& packed, const char* name) {
    const int index = n++;
    WriteSeed("dispatch_fuzzer", std::to_string(index) + "_" + name,
              FuzzInputWriter().Write<uint8_t>(uint8_t((index + 1) % 2)).Raw(packed).bytes());
  };
  (one(PackedMessage(protocol_test::filled<Link>()), "link"), ...);
}

template <typename... Inner>
void BroadcastCorpus(tavix::rtc::protocol::message_list<Inner...>) {
  using namespace tavix::rtc::protocol;
  int n = 0;
  auto one = [&](const Bytes& inner) {
    PBroadcastPacket3 carrier = protocol_test::filled<PBroadcastPacket3>();
    carrier.packet.assign(inner.begin(), inner.end());
    WriteSeed("dispatch_fuzzer", "broadcast_" + std::to_string(n++),
              FuzzInputWriter().Write<uint8_t>(1).Raw(PackedMessage(carrier)).bytes());
  };
  (one(PackedMessage(protocol_test::filled<Inner>())), ...);
}

}  // namespace

KOLVANE_FUZZ_SEEDS(catalogue) {
  DispatchCorpus(tavix::rtc::protocol::LinkMessages());
  BroadcastCorpus(tavix::rtc::protocol::BroadcastInnerMessages());
  for (const auto& seed : kolvane::fuzz::VosDatagramSeeds(tavix::rtc::protocol::LinkMessages())) {
    WriteSeed("vos_datagram_fuzzer", seed.first, seed.second);
  }
}
