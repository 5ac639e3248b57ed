/*
 * Exercises signals and slot owners through GoogleTest, with int, string and reference arguments.
 * Most tests connect owners whose slots append to a shared log, emit, and compare the log with the
 * exact expected sequence, so a missing, extra or misplaced call shows up. The counts on the
 * signal and on the owner are checked as well, because each side keeps its own record of a
 * connection and the two must agree after removal or destruction.
 */
#include "sdk/sigslot/sigslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sigslot::has_slots;
using sigslot::signal;
using sigslot::thread::st;

// Records every call as "<name>:<value>".
struct Recorder : has_slots<st> {
  explicit Recorder(std::vector<std::string>* log, std::string name = "r") : log(log), name(std::move(name)) {}
  void onValue(int v) { log->push_back(name + ":" + std::to_string(v)); }
  virtual void onVirtual(int v) { log->push_back("base:" + std::to_string(v)); }
  // Not owned: the vector must outlive every emission that reaches this recorder.
  std::vector<std::string>* log;
  std::string name;
};

struct Derived : Recorder {
  using Recorder::Recorder;
  void onVirtual(int v) override { log->push_back("derived:" + std::to_string(v)); }
};

// An owner whose has_slots part does not start the object.
struct Padding {
  // The virtual destructor and the bytes below give this base a size, so the has_slots base that
  // follows it in MultiBase lies at a non-zero offset.
  virtual ~Padding() = default;
  char bytes[24] = {0};
};
struct MultiBase : Padding, has_slots<st> {
  explicit MultiBase(int* calls) : calls(calls) {}
  void onValue(int) { ++*calls; }
  int* calls;
};

// One owner holds two connections with another owner's between them, which shows that calls follow
// connection order and are not grouped by owner.
TEST(SigslotTest, EmitCallsInConnectionOrder) {
  std::vector<std::string> log;
  signal<st, int> sig;
  sig.emit(1);  // nothing connected: nothing happens
  Recorder a(&log, "a"), b(&log, "b");
  sig.connect(&a, &Recorder::onValue);
  sig.connect(&b, [&](int v) { log.push_back("lambda:" + std::to_string(v)); });
  sig.connect(&a, &Recorder::onValue);  // a second connection of the same owner
  sig.emit(7);
  EXPECT_EQ((std::vector<std::string>{"a:7", "lambda:7", "a:7"}), log);
  EXPECT_EQ(3u, sig.connection_count());
  EXPECT_TRUE(a.is_connected_to(&sig));
  // The owner keeps its signals in a set, so two connections to one signal count once here, though
  // connection_count counts both.
  EXPECT_EQ(1u, a.connected_signal_count());

  sig.disconnect(&a);  // removes both of a's connections
  EXPECT_FALSE(a.is_connected_to(&sig));
  EXPECT_TRUE(b.is_connected_to(&sig));
  log.clear();
  sig.emit(8);
  EXPECT_EQ(std::vector<std::string>{"lambda:8"}, log);

  Recorder stranger(&log);
  sig.disconnect(&stranger);  // no connection: nothing changes
  EXPECT_EQ(1u, sig.connection_count());
  EXPECT_EQ(0u, stranger.connected_signal_count());
}

// Covers both orders of destruction; in each, the surviving side must drop its record of the one
// that is gone.
TEST(SigslotTest, DestroyingEitherSideDisconnects) {
  std::vector<std::string> log;
  // The owner goes first: its signals keep serving the others.
  signal<st, int> first, second;
  Recorder keeper(&log, "keeper");
  {
    // Leaving the block runs the has_slots destructor, which removes leaver from both signals;
    // only keeper remains, on first.
    Recorder leaver(&log, "leaver");
    first.connect(&leaver, &Recorder::onValue);
    second.connect(&leaver, &Recorder::onValue);
    first.connect(&keeper, &Recorder::onValue);
    EXPECT_EQ(2u, leaver.connected_signal_count());
  }
  first.emit(1);
  second.emit(2);
  EXPECT_EQ(std::vector<std::string>{"keeper:1"}, log);
  EXPECT_EQ(0u, second.connection_count());

  // The signal goes first: its owners forget it and are destroyed safely later.
  auto owner = std::make_unique<Recorder>(&log);
  {
    signal<st, int> short_lived;
    short_lived.connect(owner.get(), &Recorder::onValue);
    // The signal's destructor detaches the owner once per connection, so the second detach finds
    // nothing to erase and must be harmless.
    short_lived.connect(owner.get(), &Recorder::onValue);
    first.connect(owner.get(), &Recorder::onValue);
    EXPECT_EQ(2u, owner->connected_signal_count());
  }
  EXPECT_EQ(1u, owner->connected_signal_count());
  EXPECT_TRUE(owner->is_connected_to(&first));
  owner.reset();
  // Only keeper's connection is left, since the reset removed the owner's.
  EXPECT_EQ(1u, first.connection_count());
}

// The list starts as a, b, c. During the first emission a's slot appends late and b's slot turns
// c's entry into null, so the loop skips c and still reaches late.
TEST(SigslotTest, ChangesDuringAnEmission) {
  std::vector<std::string> log;
  signal<st, int> sig;
  Recorder a(&log, "a"), b(&log, "b"), c(&log, "c"), late(&log, "late");
  bool connected_late = false;
  sig.connect(&a, [&](int v) {
    log.push_back("a:" + std::to_string(v));
    // Without this flag the second emission would connect late again and log it twice.
    if (!connected_late) {
      connected_late = true;
      sig.connect(&late, &Recorder::onValue);  // called later in this emission
    }
  });
  sig.connect(&b, [&](int v) {
    log.push_back("b:" + std::to_string(v));
    sig.disconnect(&c);  // c comes later: not called now
  });
  sig.connect(&c, &Recorder::onValue);
  sig.emit(1);
  EXPECT_EQ((std::vector<std::string>{"a:1", "b:1", "late:1"}), log);
  EXPECT_FALSE(c.is_connected_to(&sig));
  log.clear();
  sig.emit(2);
  EXPECT_EQ((std::vector<std::string>{"a:2", "b:2", "late:2"}), log);
}

TEST(SigslotTest, NestedEmissionRunsToItsEndFirst) {
  std::vector<std::string> log;
  signal<st, int> sig;
  Recorder a(&log, "a"), b(&log, "b");
  sig.connect(&a, [&](int v) {
    log.push_back("a:" + std::to_string(v));
    // Only the value 1 emits again, which ends the recursion after one level.
    if (v == 1) sig.emit(2);
  });
  sig.connect(&b, &Recorder::onValue);
  sig.emit(1);
  EXPECT_EQ((std::vector<std::string>{"a:1", "a:2", "b:2", "b:1"}), log);
}

TEST(SigslotTest, SlotMayDisconnectItsOwnConnection) {
  std::vector<std::string> log;
  signal<st, int> sig;
  Recorder once(&log, "once"), after(&log, "after");
  sig.connect(&once, [&](int v) {
    // The entry goes to the graveyard instead of being deleted, so the captures used on the next
    // line still exist.
    sig.disconnect(&once);
    log.push_back("once:" + std::to_string(v));  // the callable is still alive
  });
  sig.connect(&after, &Recorder::onValue);
  sig.emit(1);
  sig.emit(2);
  EXPECT_EQ((std::vector<std::string>{"once:1", "after:1", "after:2"}), log);
  EXPECT_EQ(1u, sig.connection_count());
}

// Clearing the signal from its first slot nulls every entry, so later is not reached even in the
// running emission; the second emission finds an empty list.
TEST(SigslotTest, SlotMayDisconnectEveryone) {
  std::vector<std::string> log;
  signal<st, int> sig;
  Recorder first(&log, "first"), later(&log, "later");
  sig.connect(&first, [&](int v) {
    sig.disconnect_all();
    log.push_back("first:" + std::to_string(v));  // the callable is still alive
  });
  sig.connect(&later, &Recorder::onValue);
  sig.emit(1);
  sig.emit(2);
  EXPECT_EQ(std::vector<std::string>{"first:1"}, log);
  EXPECT_EQ(0u, sig.connection_count());
  EXPECT_FALSE(first.is_connected_to(&sig));
  EXPECT_FALSE(later.is_connected_to(&sig));
}

TEST(SigslotTest, VirtualMembersAndOffsetBases) {
  std::vector<std::string> log;
  signal<st, int> sig;
  Derived d(&log);
  // The pointer names the base's function, yet the call goes through the object and reaches the
  // override.
  sig.connect(&d, &Recorder::onVirtual);
  sig.emit(3);
  EXPECT_EQ(std::vector<std::string>{"derived:3"}, log);

  int calls = 0;
  {
    MultiBase m(&calls);
    sig.connect(&m, &MultiBase::onValue);
    EXPECT_TRUE(m.is_connected_to(&sig));
    sig.emit(4);
    EXPECT_EQ(1, calls);
    sig.disconnect(&m);
    EXPECT_FALSE(m.is_connected_to(&sig));
    // Connected again so that this time the destructor of m, not an explicit disconnect, has to
    // find the connection by its has_slots address.
    sig.connect(&m, &MultiBase::onValue);
  }
  sig.emit(5);  // m is gone and is not called
  EXPECT_EQ(1, calls);
  // The one left belongs to d.
  EXPECT_EQ(1u, sig.connection_count());
}

TEST(SigslotTest, ArgumentPassing) {
  std::vector<std::string> seen;
  signal<st, std::string> by_value;
  has_slots<st> owner;
  by_value.connect(&owner, [&](std::string s) {
    seen.push_back(s);
    // Alters only this slot's copy; the next slot and the emitter still see the original text.
    s = "changed";
  });
  by_value.connect(&owner, [&](std::string s) { seen.push_back(s); });
  std::string text = "original";
  by_value.emit(text);
  EXPECT_EQ((std::vector<std::string>{"original", "original"}), seen);
  EXPECT_EQ("original", text);

  struct Counters {
    int value = 0;
  };
  signal<st, Counters&> by_reference;
  by_reference.connect(&owner, [](Counters& c) { c.value += 1; });
  // Both slots work on the emitter's object in order: 0 + 1 = 1, then 1 * 10 = 10. The reverse
  // order would give 1.
  by_reference.connect(&owner, [](Counters& c) { c.value *= 10; });
  Counters counters;
  by_reference.emit(counters);
  EXPECT_EQ(10, counters.value);
}

}  // namespace
