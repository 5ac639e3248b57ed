// The layout between the engine thread and the video encoder's thread: the
// encoder against a stream of layouts and clears, and the call context's
// encoder against a getSeiInfo still inside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/sei/sei_encoder.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

protocol::CmdSeiLayout Numbered(int n) {
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = 1280;
  cmd.canvasHeight = 720;
  cmd.backgroundColor = "#102030";
  cmd.appData = std::to_string(n);
  for (uint32_t uid = 1; uid <= 4; ++uid) {
    protocol::PSeiRegion r;
    r.uid = uid;
    r.x = 0.25 * (uid - 1);
    r.width = 0.25;
    r.height = 1;
    cmd.regions.push_back(r);
  }
  return cmd;
}

// A thousand layouts each installed and cleared on one thread while another
// encodes all the time: an encode that starts after a clear never sends the
// cleared layout (nor any older one), and every payload reads back whole.
TEST(SeiThreads, AClearedLayoutIsNeverSentAgain) {
  SeiEncoder encoder;
  std::atomic<int> cleared{0};
  std::atomic<bool> done{false};
  // Encodes begun: the main thread waits for the encoder's turns by this count, not by
  // a number of yields, which a loaded machine stretches to a scheduler slice each.
  std::atomic<int> turns{0};
  int sent = 0, stale = 0, broken = 0;
  std::thread video([&] {
    std::vector<unsigned char> out;
    while (!done.load()) {
      turns.fetch_add(1);
      const int before = cleared.load();
      if (!encoder.encode(out)) continue;
      sei::VideoCompositingLayout layout;
      if (!SeiEncoder::decode(out.data(), out.size(), layout)) {
        ++broken;
        continue;
      }
      ++sent;
      if (std::stoi(layout.appData) <= before) ++stale;
    }
  });
  // A whole encode begun after this point (the one under way may have read before it).
  auto aTurn = [&turns] {
    const int now = turns.load();
    while (turns.load() < now + 2) std::this_thread::yield();
  };
  for (int i = 1; i <= 1000; ++i) {
    encoder.setSeiInfo(Numbered(i));
    // Give the encoder's thread a turn at every layout.
    aTurn();
    encoder.clear();
    cleared.store(i);
    // And a turn after the clear, where a cleared layout could come back.
    aTurn();
  }
  done.store(true);
  video.join();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(broken, 0);
  EXPECT_GT(sent, 0);
  std::vector<unsigned char> out;
  EXPECT_FALSE(encoder.encode(out));
}

// Replacing layouts while two threads encode: each payload is one of the
// installed layouts, whole, and the last one installed is what is sent at
// the end.
TEST(SeiThreads, ReplacedLayoutsStayWholeUnderTwoEncoders) {
  SeiEncoder encoder;
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  auto encode = [&] {
    std::vector<unsigned char> out;
    while (!done.load()) {
      if (!encoder.encode(out)) continue;
      sei::VideoCompositingLayout layout;
      if (!SeiEncoder::decode(out.data(), out.size(), layout) || layout.regions.size() != 4) ++broken;
    }
  };
  std::thread a(encode), b(encode);
  for (int i = 1; i <= 1000; ++i) encoder.setSeiInfo(Numbered(i));
  done.store(true);
  a.join();
  b.join();
  EXPECT_EQ(broken.load(), 0);
  std::vector<unsigned char> out;
  ASSERT_TRUE(encoder.encode(out));
  sei::VideoCompositingLayout layout;
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), layout));
  EXPECT_EQ(layout.appData, "1000");
}

using testing::CallFixture;

class SeiCallContext : public ::testing::Test, public CallFixture {
 protected:
  void SetUp() override { make(); }
};

TEST_F(SeiCallContext, LayoutIsSentUntilClearedByTheParameterOrTheCallEnd) {
  EXPECT_TRUE(call->getSeiInfo().empty());  // no encoder yet
  call->setSeiInfo(Numbered(5));
  ASSERT_NE(call->seiEncoder(), nullptr);
  ISeiEncoder* encoder = call->seiEncoder();
  std::vector<uint8_t> bytes = call->getSeiInfo();
  sei::VideoCompositingLayout layout;
  ASSERT_TRUE(SeiEncoder::decode(bytes.data(), bytes.size(), layout));
  EXPECT_EQ(layout.appData, "5");
  EXPECT_EQ(call->onSetParameter("rtc.api.clear_video_compositing_layout", nullptr), 0);
  EXPECT_TRUE(call->getSeiInfo().empty());

  call->setSeiInfo(Numbered(6));
  EXPECT_EQ(call->seiEncoder(), encoder);  // one encoder for the context's life
  ASSERT_EQ(join(), 0);
  bytes = call->getSeiInfo();
  ASSERT_TRUE(SeiEncoder::decode(bytes.data(), bytes.size(), layout));
  EXPECT_EQ(layout.appData, "6");
  ASSERT_EQ(call->stopCall(), 0);
  EXPECT_TRUE(call->getSeiInfo().empty());

  // The application's own bytes win over the layout.
  call->setSeiInfo(Numbered(7));
  static const char own[] = "own";
  host.seiGiven = true;
  host.seiData = own;
  host.seiLength = 3;
  EXPECT_EQ(call->getSeiInfo(), (std::vector<uint8_t>{'o', 'w', 'n'}));
  host.seiGiven = false;
  EXPECT_FALSE(call->getSeiInfo().empty());
}

// An encoder whose encode waits, inside, until the context is being destroyed
// and then keeps going for a while; it records whether it was freed meanwhile.
struct Inside {
  std::atomic<bool> entered{false};
  std::atomic<bool> destroying{false};
  std::atomic<bool> freed{false};
  std::atomic<bool> freedWhileInside{false};
};

class HeldEncoder : public ISeiEncoder {
 public:
  explicit HeldEncoder(Inside& inside) : inside_(inside) {}
  ~HeldEncoder() override { inside_.freed.store(true); }
  void setLayout(const protocol::CmdSeiLayout&) override {}
  void clearLayout() override {}
  std::vector<uint8_t> encode() override {
    inside_.entered.store(true);
    while (!inside_.destroying.load()) std::this_thread::yield();
    // Long enough for a destructor that does not wait to free us.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!inside_.freed.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (inside_.freed.load()) inside_.freedWhileInside.store(true);
    return {1, 2, 3};
  }

 private:
  Inside& inside_;
};

// The peer manager goes early in the context's destructor: its end tells the
// encoder that the destruction has begun.
class TellingPeers : public testing::FakePeers {
 public:
  explicit TellingPeers(Inside& inside) : inside_(inside) {}
  ~TellingPeers() override { inside_.destroying.store(true); }

 private:
  Inside& inside_;
};

class HeldFactory : public testing::FakeFactory {
 public:
  HeldFactory(commons::sim_timer_source& sim, Inside& inside) : FakeFactory(sim), inside_(inside) {}
  std::unique_ptr<ISeiEncoder> createSeiEncoder(CallContext&) override {
    return std::make_unique<HeldEncoder>(inside_);
  }
  std::unique_ptr<IPeerManager> createPeerManager(CallContext&) override {
    return std::make_unique<TellingPeers>(inside_);
  }

 private:
  Inside& inside_;
};

TEST(SeiCallContextEnd, TheEncoderIsFreedOnlyAfterTheVideoThreadLeftIt) {
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock(sim);
  testing::FakeHost host(sim);
  Inside inside;
  HeldFactory factory(sim, inside);
  auto call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir");
  protocol::CmdJoinChannel cmd;
  cmd.key = "key";
  cmd.channel = "demo";
  ASSERT_EQ(call->startCall(cmd), 0);
  call->setSeiInfo(protocol::CmdSeiLayout());
  std::vector<uint8_t> got;
  std::thread video([&] { got = call->getSeiInfo(); });
  while (!inside.entered.load()) std::this_thread::yield();
  call.reset();
  video.join();
  EXPECT_TRUE(inside.freed.load());
  EXPECT_FALSE(inside.freedWhileInside.load());
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
