// The sender's bandwidth estimate against a capped link, on the simulated
// clock: a token bucket of 290 kbit/s (what a 300 kbit/s cap leaves for video)
// with a drop-tail queue in front of it, fed at the manager's own target and
// answered with the receiver's reports as they would come through it: picture
// reports one round trip (5 ms plus the queue's delay) after each frame, and
// once a second the network statistics with the delivered kbit/s, the share
// the queue dropped and the delay the queue added (the receiver's drift).
//
// The estimator lowers its estimate on delay only once the average round trip
// is far above its minimum (kept at 50 ms or more): 180 ms above it while still
// rising, or 280 ms; a queue that holds at most 150 ms never gets there. Its
// loss rule reaches down to twice the delivered rate only from an estimate
// of (2 x 290 + 20) / 0.9 = 667 kbit/s, above the 444 that a 400 kbit/s
// maximum allows (and the 666 of 640x360 without one). The cuts that follow a
// first decrease (a round trip spike, the loss trend's congestion flag) run
// only in live mode, after a cut that a 150 ms queue never causes. So behind
// such a queue the estimate holds where the cap found it, in either engine
// mode; only a deeper queue makes it follow the link.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

constexpr unsigned kReceiver = 22;
constexpr int kFrameMs = 66;           // 15 fps
constexpr double kLinkKbps = 290;      // the video's share of "cap 300"
constexpr int kBaseRttMs = 5;          // loopback
constexpr int64_t kFreeMs = 20000;     // enough for the estimate to reach its limit
constexpr int64_t kCapMs = 30000;
constexpr int64_t kLiftMs = 20000;

class Mode : public BcEngineEnvironment {
 public:
  explicit Mode(int mode) : mode_(mode) {}
  int EngineMode() const override { return mode_; }
  bool DovnMode() const override { return false; }
  int LocalNetworkType() const override { return 0; }
  int RemoteNetworkType() const override { return 0; }
  bool OwnVideoMode() const override { return true; }

 private:
  int mode_;
};

class Discard : public IBcSender {
 public:
  int Send(unsigned int, const uint8_t*, int length) override { return length; }
};

std::vector<uint8_t> Wire(uint8_t kind, std::vector<uint8_t> payload) {
  BackChannelMessage m;
  m.kind = kind;
  m.payload = std::move(payload);
  std::vector<uint8_t> out;
  BcMessageToBuffer(m, &out);
  return out;
}

// Network statistics as the receiver's FEC decoder writes them (rate factor 1:
// the high stream).
std::vector<uint8_t> Statistics(double kbps, double loss, int32_t drift_ms) {
  std::vector<uint8_t> p(kBcNetworkStatisticsLength, 0);
  PutBe16(&p[0], static_cast<uint32_t>(kbps) & 0xFFFF);
  p[2] = kPacketLossRate;
  PutBe16(&p[3], static_cast<uint32_t>(loss * 32768));
  p[5] = kPacketLossBurst;
  p[9] = kBandwidthIndicate;
  PutBe32(&p[10], EncodeBcSigned(0));
  PutBe32(&p[14], EncodeBcSigned(drift_ms));
  return Wire(kBcNetworkStatistics | kBcNetworkStatisticsFlag, p);
}

struct Second {
  int64_t ms;          // since the start
  uint32_t estimate;   // kbit/s
  uint32_t target;     // the largest target encode bitrate, kbit/s
  double queue_ms;
};

// One call: free, capped with a queue of |queue_ms|, free again.
std::vector<Second> RunCall(int engine_mode, double queue_ms) {
  SimulatedClock clock(1000000000);
  Mode mode(engine_mode);
  Config config;
  config.Set<BcEnvironmentOption>(new BcEnvironmentOption{&mode});
  BcManager manager(&config, 1, &clock);
  Discard discard;
  manager.SetSender(&discard);
  manager.SetEncoderParameters(0, 640, 360, 15);
  manager.SetMaxBitrate(400);  // what the call's 640x360 profile sets

  struct Pending {
    int64_t at;
    uint32_t frame;
  };
  std::deque<Pending> reports;
  double queue_bits = 0, delivered_bits = 0, offered_bits = 0, dropped_bits = 0;
  uint32_t frame = 0;
  std::vector<Second> seconds;
  const int64_t start = clock.TimeInMilliseconds();
  for (int64_t t = 0; t < kFreeMs + kCapMs + kLiftMs; ++t) {
    const bool capped = t >= kFreeMs && t < kFreeMs + kCapMs;
    // The link, a millisecond at a time: what the sender offers at its
    // target enters the queue; the bucket drains it at the link rate; what
    // does not fit in the queue is dropped.
    const double offered = manager.GetTargetSendRate1();  // kbit/s = bits per ms
    offered_bits += offered;
    if (capped) {
      queue_bits += offered;
      const double out = std::min(queue_bits, kLinkKbps);
      queue_bits -= out;
      delivered_bits += out;
      const double room = queue_ms * kLinkKbps;
      if (queue_bits > room) {
        dropped_bits += queue_bits - room;
        queue_bits = room;
      }
    } else {
      delivered_bits += offered + queue_bits;
      queue_bits = 0;
    }
    const double delay_ms = queue_bits / kLinkKbps;

    while (!reports.empty() && reports.front().at <= t) {
      const std::vector<uint8_t> m =
          Wire(kBcPictureReport, BuildPictureReport(reports.front().frame, {1}, 1));
      manager.OnIncomingMessage(kReceiver, m.data(), static_cast<int>(m.size()));
      reports.pop_front();
    }
    if (t % kFrameMs == 0) {
      manager.Process(kDeltaFrame);
      BcManager::EncodeParameters p;
      manager.GetEncoderParameters(0, p);
      BcManager::EncodeResult r;
      r.frame_index = frame;
      r.frame_type = frame == 0 ? 0 : 1;
      r.connected = frame == 0 ? 0 : 1;
      manager.OnEncoderStatus(0, r);
      reports.push_back({t + kBaseRttMs + static_cast<int64_t>(delay_ms), frame});
      ++frame;
    }
    if (t % 1000 == 999) {
      const double loss = offered_bits > 0 ? dropped_bits / offered_bits : 0;
      const std::vector<uint8_t> m =
          Statistics(delivered_bits / 1000, loss, -static_cast<int32_t>(delay_ms));
      manager.OnIncomingMessage(kReceiver, m.data(), static_cast<int>(m.size()));
      delivered_bits = offered_bits = dropped_bits = 0;
      seconds.push_back({t + 1, manager.GetEstMaxVideoBandwidth(), manager.GetTargetSendRate1(),
                         delay_ms});
    }
    clock.AdvanceTimeMilliseconds(1);
  }
  EXPECT_EQ(clock.TimeInMilliseconds() - start, kFreeMs + kCapMs + kLiftMs);
  return seconds;
}

uint32_t Most(const std::vector<Second>& s, int64_t from, int64_t to) {
  uint32_t m = 0;
  for (const Second& x : s) {
    if (x.ms > from && x.ms <= to) m = std::max(m, x.target);
  }
  return m;
}

uint32_t Least(const std::vector<Second>& s, int64_t from, int64_t to) {
  uint32_t m = UINT32_MAX;
  for (const Second& x : s) {
    if (x.ms > from && x.ms <= to) m = std::min(m, x.target);
  }
  return m;
}

uint32_t EstimateAt(const std::vector<Second>& s, int64_t ms) {
  for (const Second& x : s) {
    if (x.ms == ms) return x.estimate;
  }
  return 0;
}

// The first second in (from, to] whose target passes, or -1.
template <typename Pass>
int64_t FirstSecond(const std::vector<Second>& s, int64_t from, int64_t to, Pass pass) {
  for (const Second& x : s) {
    if (x.ms > from && x.ms <= to && pass(x.target)) return x.ms - from;
  }
  return -1;
}

TEST(BcCappedLinkTest, EstimateAgainstACappedLink) {
  struct Case {
    const char* name;
    int engine_mode;
    double queue_ms;
    bool follows;  // down to the link within 5 s of the cap, up within 15 s of the lift
  } cases[] = {
      {"communication, 150 ms queue", 0, 150, false},
      {"live, 150 ms queue", 1, 150, false},
      {"communication, 450 ms queue", 0, 450, true},
  };
  const int64_t capped = kFreeMs, lifted = kFreeMs + kCapMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Second> s = RunCall(c.engine_mode, c.queue_ms);
    std::string line;
    for (const Second& x : s) {
      line += " " + std::to_string(x.target);
      if (x.ms > capped && x.ms <= lifted) line += "c";
    }
    const uint32_t at_cap = Most(s, capped - 1000, capped);
    const int64_t down =
        FirstSecond(s, capped, lifted, [](uint32_t k) { return k <= kLinkKbps * 1.1; });
    const uint32_t settled = Most(s, lifted - 10000, lifted);
    const uint32_t under = Most(s, lifted - 3000, lifted);
    const int64_t up = FirstSecond(s, lifted, lifted + kLiftMs,
                                   [&](uint32_t k) { return k > 1.2 * under && k > kLinkKbps; });
    std::printf("%s: target kbit/s by second:%s (c: capped)\n", c.name, line.c_str());
    std::printf("%s: %u at the cap (estimate %u), %u..%u in the cap's last 10 s (estimate %u at "
                "its end), down to the link after %lld ms, up again %lld ms after the lift\n",
                c.name, at_cap, EstimateAt(s, capped), Least(s, lifted - 10000, lifted), settled,
                EstimateAt(s, lifted),
                static_cast<long long>(down), static_cast<long long>(up));
    // The free call reaches the limit of a 400 kbit/s maximum: an estimate
    // of 444 (400 / 0.9, truncated), a target of 0.9 x 444.
    EXPECT_EQ(at_cap, 399u);
    if (c.follows) {
      EXPECT_GE(down, 0);
      EXPECT_LE(down, 5000);
      EXPECT_GE(up, 0);
      EXPECT_LE(up, 15000);
    } else {
      // Held where the cap found it: never lowered, so nothing to raise.
      EXPECT_EQ(down, -1);
      EXPECT_EQ(Least(s, capped, lifted), at_cap);
      EXPECT_EQ(Most(s, lifted, lifted + kLiftMs), at_cap);
      // The queue stands full the whole time: the link keeps dropping.
      for (const Second& x : s) {
        if (x.ms > capped + 2000 && x.ms <= lifted) {
          EXPECT_GT(x.queue_ms, c.queue_ms - 1) << x.ms;
        }
      }
    }
  }
}

}  // namespace
}  // namespace TavixRTC
