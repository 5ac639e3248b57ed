// Received packets of remote users into a joined call with the real peer
// manager: audio, video, broadcasts, stream messages and their resends and
// syncs, with uids, sequence numbers, stream ids, flags, sizes and the
// passing time all taken from the input. Nothing may crash and every table
// must stay within its bound.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sdk/rtc/call/peer_manager.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace {

using namespace tavix::rtc;
using kolvane::fuzz::Fail;
using kolvane::fuzz::FuzzInput;

// Swaps the peer manager for the one makePeerManager builds and inherits everything else from the
// fake factory.
class Factory : public testing::FakeFactory {
 public:
  using FakeFactory::FakeFactory;
  std::unique_ptr<IPeerManager> createPeerManager(CallContext& call) override {
    return makePeerManager(call);
  }
};

// Reaching a limit exactly is allowed; only going past it fails. Connected peers and remembered
// states are bounded separately.
void check(PeerManager& peers) {
  if (peers.peerCount() > PeerManager::kMaxPeers) Fail("peer table");
  if (peers.rememberedCount() > PeerManager::kMaxStates) Fail("remembered states");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  // Declared first so that it is destroyed last: the clock source, host and factory are all built
  // on it, and the call on the host and factory.
  tavix::commons::sim_timer_source sim;
  tavix::commons::scoped_clock_source clock(sim);
  testing::FakeHost host(sim);
  Factory factory(sim);
  CallContext call(host, factory, "/nonexistent-config-dir");
  call.params().channelProfile.setValue(in.ReadRange(0, 2));
  tavix::rtc::protocol::CmdJoinChannel cmd;
  cmd.key = "key";
  cmd.channel = "fuzz";
  cmd.uid = 1;
  // A call that does not start ends the input here, before factory.vos or the call manager is
  // touched.
  if (call.startCall(cmd) != 0) return 0;
  // Brings the call to the joined state by hand: the fake link is marked joined first, then the
  // call manager is told of the link status and of the join.
  factory.vos->isJoined = true;
  call.callManager()->onLinkStatusChanged(0, 0);
  call.callManager()->onJoinChannelSuccess(0);
  PeerManager* peers = PeerManager::from(call);
  // Checked once here because the sync and quit steps and every bound check dereference the
  // pointer.
  if (!peers) Fail("no peer manager");
  CallManager& cm = *call.callManager();
  while (!in.empty()) {
    // Kind, uid and sequence are read for every step, even one that only passes time, so adding or
    // reordering a read changes what existing inputs mean. Kinds 0 to 6 have their own cases and 7
    // falls to default: a byte of 15 gives 7.
    uint8_t kind = in.Read<uint8_t>() % 8;
    // The range takes in 0 and also 1, the uid this call joined with, so packets can claim to come
    // from the local user.
    uint32_t uid = in.ReadRange(0, 300);
    uint32_t seq = in.Read<uint32_t>();
    uint64_t now = sim.steady_ms();
    switch (kind) {
      case 0: {
        audio_packet_t p;
        p.uid = uid;
        // Audio, video and broadcast sequences are cut to 16 bits, so 0x12345 becomes 0x2345;
        // stream messages below keep all 32.
        p.sequence = seq & 0xFFFF;
        p.sent_ts = in.Read<uint16_t>();
        p.recv_ts = now;
        p.payload = in.ReadString(1600);
        cm.onRecvAudioPacket(p);
        break;
      }
      case 1: {
        video_packet_t p;
        p.uid = uid;
        p.sequence = seq & 0xFFFF;
        p.recv_ts = now;
        p.flags = in.Read<uint8_t>();
        p.request_value = in.Read<uint32_t>();
        p.setStreamType(in.Read<uint8_t>() % 4);
        p.descriptor[5] = in.Read<uint8_t>();
        p.payload = in.ReadString(1500);
        cm.onRecvVideoPacket(p);
        break;
      }
      case 2: {
        broadcast_packet_t p;
        p.uid = uid;
        p.sequence = seq & 0xFFFF;
        p.recv_ts = now;
        p.payload = in.ReadString(200);
        cm.onRecvBroadcastPacket3(p);
        break;
      }
      case 3:
      // Both kinds read the same fields in the same order and differ only in the packet type and
      // the handler it goes to.
      case 4: {
        data_stream_packet_t p;
        p.uid = uid;
        p.sequence = seq;
        p.stream_id = in.Read<uint16_t>();
        p.recv_ts = now;
        p.payload = in.ReadString(64);
        if (kind == 3) {
          cm.onRecvStreamMessagePacket(p);
        } else {
          data_stream_rexferred_packet_t r;
          r.uid = p.uid;
          r.sequence = p.sequence;
          r.stream_id = p.stream_id;
          r.payload = p.payload;
          cm.onRecvStreamMessageRexferredPacket(r);
        }
        break;
      }
      // Goes straight to the peer manager rather than through the call manager. lastSeq is any
      // 32-bit value, so it may lie far behind or ahead of the messages received so far.
      case 5: {
        tavix::rtc::protocol::PStreamMessageSync sync;
        sync.uid = uid;
        sync.streamId = in.Read<uint16_t>();
        sync.lastSeq = seq;
        peers->syncStreamMessage(sync);
        peers->setPeerDelay(uid, in.Read<uint16_t>());
        break;
      }
      case 6:
        // The uid need not belong to a peer that was ever seen.
        peers->setPeerQuit(uid, in.ReadRange(0, 3));
        break;
      default:
        // The one place where time moves; packets of consecutive steps without it share the same
        // recv_ts.
        sim.advance(in.ReadRange(0, 6000));
        break;
    }
    // Runs after every step, so a failure points at the operation that overfilled the table.
    check(*peers);
  }
  call.stopCall();
  return 0;
}
