// Sequence numbers, sender stamps, sizes and receive times from received
// packets into both receive statistics, evaluated at times from the input:
// tables stay bounded and every window that is produced is well formed.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "sdk/protocol/receive_stat.h"

using kolvane::fuzz::Fail;
using kolvane::fuzz::FuzzInput;

// Stat appears in no parameter, so each caller names it explicitly. When produced is false the
// contents of out are not judged at all; otherwise expected must lie in 10 to 2499, duration be at
// least 1000 and each of the three loss figures stay at or below 100.
template <class Stat>
void checkWindow(bool produced, const tavix::rtc::protocol::simple_receive_stat_data& out) {
  if (!produced) return;
  if (out.meta.expected < 10 || out.meta.expected > 2499) Fail("expected count");
  if (out.meta.duration < 1000) Fail("duration");
  if (out.loss.loss > 100 || out.loss.lossLate400 > 100 || out.loss.lossLate800 > 100) Fail("loss");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  tavix::commons::ReceiveStat stat(in.ReadRange(0, 10000));
  tavix::commons::ReceiveStat2 stat2(5000);
  uint64_t now = in.Read<uint32_t>();
  while (!in.empty()) {
    now += in.ReadRange(0, 300);
    if (in.ReadRange(0, 15) == 0) {
      tavix::rtc::protocol::simple_receive_stat_data out;
      uint32_t duration = in.ReadRange(0, 60000);
      // Both statistics write into the same out. It is passed by reference and calculate runs
      // before the body of checkWindow, so each check sees the result of its own call.
      checkWindow<tavix::commons::ReceiveStat>(stat.calculate(now, duration, out), out);
      checkWindow<tavix::commons::ReceiveStat2>(stat2.calculate(now, duration, out), out);
      continue;
    }
    uint32_t seq = in.Read<uint32_t>();
    uint32_t ts = in.Read<uint32_t>();
    // Receive times lag now by a varying amount, so they can run backwards: with now at 10000, a
    // lag of 3000 gives 7000 even after a packet stamped 9900.
    uint64_t rts = now - in.ReadRange(0, 3000);
    uint32_t bytes = in.ReadRange(0, 2000);
    // One packet feeds both, but this one sees only the low 16 bits: sequence 65537 arrives here
    // as 1 and in stat2 as 65537.
    stat.onReceive(static_cast<uint16_t>(seq), static_cast<uint16_t>(ts), rts, bytes);
    stat2.onReceive(seq, ts, rts, bytes);
    if (stat.heldPackets() > tavix::commons::ReceiveStat::kMaxPackets) Fail("held packets");
    if (stat2.heldPackets() > tavix::commons::ReceiveStat2::kMaxPackets) Fail("held packets 2");
  }
  return 0;
}
