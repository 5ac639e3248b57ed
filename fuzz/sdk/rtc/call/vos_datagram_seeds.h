// Seeds of the media-server datagram target, written in its own input layout:
// channel profile and video flag, then (uri, length, the bytes after the
// header, whether time passes, how much) per datagram. Every link message of
// the catalogue, filled, gives one seed of its own; one more seed carries them
// all in turn with time passing between them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/commons/packer.h"
#include "sdk/protocol/catalogue.h"
#include "sdk/protocol/tests/test_support.h"

namespace kolvane {
namespace fuzz {

using VosSeeds = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

inline void AddVosDatagram(FuzzInputWriter& w, const tavix::commons::packet& message, uint32_t advanceMs) {
  tavix::commons::packer p;
  message.pack(p);
  // The target writes the 6-byte header itself (server type 1).
  std::vector<uint8_t> body;
  if (p.length() > 6) body.assign(p.buffer() + 6, p.buffer() + p.length());
  if (body.size() > 300) body.resize(300);
  w.Write<uint32_t>(message.uri).Write<uint32_t>(static_cast<uint32_t>(body.size())).Raw(body);
  w.Write<uint8_t>(advanceMs != 0).Write<uint32_t>(advanceMs);
}

template <typename... Link>
VosSeeds VosDatagramSeeds(tavix::rtc::protocol::message_list<Link...>) {
  VosSeeds seeds;
  FuzzInputWriter all;
  all.Write<uint32_t>(1).Write<uint8_t>(1);  // live broadcast, video on
  auto one = [&](const tavix::commons::packet& message) {
    // Only server type 1 reaches a media-server link; uris past the
    // target's range would wrap onto others.
    if (message.server_type != 1 || message.uri > 130) return;
    FuzzInputWriter w;
    w.Write<uint32_t>(static_cast<uint32_t>(seeds.size() % 3)).Write<uint8_t>(seeds.size() % 2);
    AddVosDatagram(w, message, 0);
    seeds.emplace_back(std::to_string(seeds.size()) + "_uri" + std::to_string(message.uri), w.bytes());
    AddVosDatagram(all, message, 40);
  };
  (one(protocol_test::filled<Link>()), ...);
  seeds.emplace_back("all_in_turn", all.bytes());
  return seeds;
}

}  // namespace fuzz
}  // namespace kolvane
