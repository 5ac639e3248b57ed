// Back-channel messages from remote users into the parser and the sender-side step
// they feed. Every message the parser accepts must serialise again to what it read.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/bc/bc_message.h"
#include "system_wrappers/interface/clock.h"

namespace {

using namespace TavixRTC;

using Reader = int (*)(const uint8_t*, size_t, BackChannelMessage*);

// Each round takes an op byte and a chunk, tries the chunk on both readers through
// CheckReserialises, then gives it to one manager that lives for the whole input.
// CheckReserialises compares parsed fields rather than bytes, so a different encoding of the same
// message passes. The op bits also decide whether an encoder turn follows.
void CheckReserialises(const std::vector<uint8_t>& bytes, Reader read) {
  BackChannelMessage message;
  if (read(bytes.data(), bytes.size(), &message) < 0) return;
  std::vector<uint8_t> out;
  BcMessageToBuffer(message, &out);
  BackChannelMessage again;
  if (read(out.data(), out.size(), &again) < 0) kolvane::fuzz::Fail("a serialised message is refused");
  if (again.magic != message.magic || again.kind != message.kind || again.payload != message.payload)
    kolvane::fuzz::Fail("a serialised message reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  SimulatedClock clock(1000000000);
  BcManager manager(nullptr, 1, &clock);
  manager.SetEncoderParameters(0, 320 + 16 * input.ReadRange(0, 60), 240, 30);
  int frame = 0;
  while (!input.empty()) {
    const uint8_t op = input.Read<uint8_t>();
    std::vector<uint8_t> message = input.ReadChunk();
    CheckReserialises(message, GetBcMessage);
    CheckReserialises(message, BufferToBcMessage);
    manager.OnIncomingMessage(op & 3, message.data(), static_cast<int>(message.size()));
    // Op 0x2D, for example, delivers as user 1, runs a key-frame turn and then moves the clock 1 +
    // 2 * 10 = 21 ms.
    if (op & 4) {
      manager.Process((op & 8) ? kKeyFrame : kDeltaFrame);
      BcManager::EncodeParameters p;
      manager.GetEncoderParameters(0, p);
      BcManager::EncodeResult r;
      r.frame_index = ++frame;
      // Echoes the type and connected state just fetched, so the status reported matches what the
      // manager asked for in this turn.
      r.frame_type = p.frame_type;
      r.connected = p.connected;
      manager.OnEncoderStatus(0, r);
      clock.AdvanceTimeMilliseconds(1 + (op >> 4) * 10);
    }
  }
  return 0;
}
