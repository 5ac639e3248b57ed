/*
 * Checks the promises components rely on when they share a collection: slots run in the order they
 * were connected, and a connection ends cleanly whichever side is destroyed first. Listener
 * derives from has_slots, which ties each connection to its owner, and writes to a log that
 * outlives it.
 */
#include "sdk/rtc/call_base/signal_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavix {
namespace rtc {
namespace {

struct Listener : sigslot::has_slots<> {
  explicit Listener(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void onJoin(const protocol::CmdJoinChannel& cmd) { log->push_back(name + ":" + cmd.channel); }
  void onLeave() { log->push_back(name + ":leave"); }
  std::vector<std::string>* log;
  std::string name;
};

TEST(SignalCollection, SlotsRunInConnectionOrderWithTheEmittersRecord) {
  SignalCollection signals;
  std::vector<std::string> log;
  Listener a(&log, "a"), b(&log, "b");
  // b connects first although a was created first, so only the connection order can explain the
  // log.
  signals.joinChannel.connect(&b, &Listener::onJoin);
  signals.joinChannel.connect(&a, &Listener::onJoin);
  protocol::CmdJoinChannel cmd;
  cmd.channel = "demo";
  signals.joinChannel.emit(cmd);
  EXPECT_EQ(log, (std::vector<std::string>{"b:demo", "a:demo"}));
}

TEST(SignalCollection, OwnerDestroyedInsideAnotherSlotHearsNothingMore) {
  SignalCollection signals;
  std::vector<std::string> log;
  Listener killer(&log, "killer");
  auto victim = std::make_unique<Listener>(&log, "victim");
  // The killer runs first on leaveChannel and destroys the victim, which was
  // connected to two signals.
  signals.leaveChannel.connect(&killer, [&] {
    log.push_back("killer:leave");
    victim.reset();
  });
  // Connected after the killer, so this slot is still waiting in the running emit when its owner
  // is destroyed; it must be skipped, not called on a dead object.
  signals.leaveChannel.connect(victim.get(), &Listener::onLeave);
  signals.joinChannel.connect(victim.get(), &Listener::onJoin);
  signals.leaveChannel.emit();
  signals.joinChannel.emit(protocol::CmdJoinChannel{});
  signals.leaveChannel.emit();
  // One entry for each leaveChannel emit; in the second, reset finds the pointer already empty and
  // does nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"killer:leave", "killer:leave"}));
  EXPECT_EQ(signals.joinChannel.connection_count(), 0u);
}

TEST(SignalCollection, DestroyedCollectionLeavesOwnersClean) {
  std::vector<std::string> log;
  // Declared outside the block so that the owner outlives the signals, the reverse of the test
  // above.
  Listener owner(&log, "o");
  {
    SignalCollection signals;
    signals.leaveChannel.connect(&owner, &Listener::onLeave);
    // A lambda does not mention the owner, yet it counts as the owner's connection.
    signals.syncDataset.connect(&owner, [] {});
    signals.signalStrength.connect(&owner, [](int) {});
    EXPECT_EQ(owner.connected_signal_count(), 3u);
  }
  EXPECT_EQ(owner.connected_signal_count(), 0u);
}

TEST(SignalCollection, EmitWithoutSlotsDoesNothing) {
  SignalCollection signals;
  signals.signalStrength.emit(3);
  signals.vocsEvent.emit(signal::VocsEventData{});
  SUCCEED();
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
