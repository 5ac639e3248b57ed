// What an engine user printed of numbered audio ("audio sent N", "audio from
// UID COUNT", "media engine"), read until it sent all |packets| and counted
// at least |atLeast| from |other|, or until nothing more comes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <string>
#include <vector>

#include "tests/service/tests/two_users.h"

namespace tavix {
namespace testservice {

struct AudioHeard {
  bool sentAll = false;
  long fromOther = 0;
  long fromSelf = 0;
  long mediaEngines = 0;
  std::vector<std::string> lines;  // every line read, in order
};

inline AudioHeard ListenToAudio(ServiceProcess& user, uint32_t self, uint32_t other, long packets, long atLeast) {
  const std::string fromOther = "audio from " + std::to_string(other) + " ";
  const std::string fromSelf = "audio from " + std::to_string(self) + " ";
  const std::string sent = "audio sent " + std::to_string(packets);
  AudioHeard h;
  while (!(h.sentAll && h.fromOther >= atLeast)) {
    std::string l = user.line(20000);
    if (l.empty()) break;
    h.lines.push_back(l);
    if (l == sent) h.sentAll = true;
    if (l == "media engine") ++h.mediaEngines;
    if (l.compare(0, fromOther.size(), fromOther) == 0) h.fromOther = std::strtol(l.c_str() + fromOther.size(), nullptr, 10);
    if (l.compare(0, fromSelf.size(), fromSelf) == 0) h.fromSelf = std::strtol(l.c_str() + fromSelf.size(), nullptr, 10);
  }
  return h;
}

}  // namespace testservice
}  // namespace tavix
