// How the media role loses the packets its drop rules cover, as networks
// lose them: at random with a seed (each packet on its own, with one chance),
// in bursts (a two-state model: a good state that loses nothing and a bad
// state that loses everything, whose mean stay is the mean burst length), or
// evenly spaced (exactly P of every 100, for tests that count the drops).
// The draws are the generator's raw words against a threshold, so one seed
// gives the same pattern with every standard library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace tavix {
namespace testservice {

class LossModel {
 public:
  enum class Kind { kNone, kEven, kRandom, kBurst };
  static constexpr uint32_t kDefaultSeed = 1;

  LossModel() = default;
  static LossModel Even(uint32_t percent) {
    LossModel m;
    m.kind_ = percent == 0 ? Kind::kNone : Kind::kEven;
    m.percent_ = percent;
    return m;
  }
  static LossModel Random(uint32_t percent, uint32_t seed = kDefaultSeed) {
    LossModel m;
    m.kind_ = percent == 0 ? Kind::kNone : Kind::kRandom;
    m.percent_ = percent;
    m.seed(seed);
    m.enter_ = Threshold(percent / 100.0);
    return m;
  }
  // Whether |percent| with bursts of |meanLength| packets on average can be
  // made: the good state's chance of turning bad, percent / (100 - percent)
  // / meanLength, must be a chance (at most 1), and a burst is at least one
  // packet. 100 % is every packet, any length.
  static bool BurstPossible(uint32_t percent, double meanLength) {
    if (percent > 100 || !(meanLength >= 1.0) || meanLength > 1e6) return false;
    if (percent == 0 || percent == 100) return true;
    return percent / (100.0 - percent) / meanLength <= 1.0;
  }
  // Call only when BurstPossible().
  static LossModel Burst(uint32_t percent, double meanLength, uint32_t seed = kDefaultSeed) {
    LossModel m;
    m.kind_ = percent == 0 ? Kind::kNone : Kind::kBurst;
    m.percent_ = percent;
    m.meanLength_ = meanLength;
    m.seed(seed);
    if (percent >= 100) {
      m.enter_ = kAlways;
      m.leave_ = 0;
    } else if (percent > 0) {
      // The share of time in the bad state is enter / (enter + leave); its
      // stays are geometric with mean 1 / leave.
      const double leave = 1.0 / meanLength;
      m.enter_ = Threshold(leave * percent / (100.0 - percent));
      m.leave_ = Threshold(leave);
    }
    return m;
  }

  Kind kind() const { return kind_; }
  uint32_t percent() const { return percent_; }
  double meanLength() const { return meanLength_; }

  // Whether the next covered packet is lost.
  bool Lose() {
    switch (kind_) {
      case Kind::kNone:
        return false;
      case Kind::kEven: {
        // The n-th is lost when the running share of losses passes a whole
        // packet.
        const uint64_t n = count_++;
        return (n + 1) * percent_ / 100 != n * percent_ / 100;
      }
      case Kind::kRandom:
        return Draw(enter_);
      case Kind::kBurst:
        bad_ = bad_ ? !Draw(leave_) : Draw(enter_);
        return bad_;
    }
    return false;
  }

  // How the rule loses, in words ("" without loss), for the role's answer.
  std::string How() const {
    switch (kind_) {
      case Kind::kNone:
        return "";
      case Kind::kEven:
        return "evenly spaced";
      case Kind::kRandom:
        return "at random (seed " + std::to_string(seed_) + ")";
      case Kind::kBurst: {
        char len[32];
        std::snprintf(len, sizeof len, "%g", meanLength_);
        return std::string("in bursts of ") + len + " packets on average (seed " + std::to_string(seed_) + ")";
      }
    }
    return "";
  }

 private:
  // A chance as a threshold on a 32-bit word: a draw below it happens.
  static constexpr uint64_t kAlways = uint64_t{1} << 32;
  static uint64_t Threshold(double chance) {
    if (chance >= 1.0) return kAlways;
    if (chance <= 0.0) return 0;
    return static_cast<uint64_t>(chance * 4294967296.0 + 0.5);
  }
  bool Draw(uint64_t threshold) { return static_cast<uint64_t>(random_()) < threshold; }
  void seed(uint32_t seed) {
    seed_ = seed;
    random_.seed(seed);
  }

  Kind kind_ = Kind::kNone;
  uint32_t percent_ = 0;
  double meanLength_ = 1.0;
  uint32_t seed_ = kDefaultSeed;
  uint64_t enter_ = 0;  // random: the loss chance; burst: good -> bad
  uint64_t leave_ = 0;  // burst: bad -> good
  bool bad_ = false;
  uint64_t count_ = 0;
  std::mt19937 random_{kDefaultSeed};
};

}  // namespace testservice
}  // namespace tavix
