#include "tests/service/loss_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavix {
namespace testservice {
namespace {

// Where the default seed's first five losses at 10 % fall.
const std::vector<int> kFirstLossesOfSeedOne = {4, 10, 28, 45, 52};

struct Pattern {
  double share = 0;       // of the packets lost
  double meanBurst = 0;   // the mean run of consecutive losses
  std::vector<bool> lost; // the first packets' fates
};

Pattern Drive(LossModel model, int packets, int kept = 200) {
  Pattern p;
  int losses = 0, bursts = 0;
  bool last = false;
  for (int i = 0; i < packets; ++i) {
    const bool l = model.Lose();
    losses += l;
    bursts += l && !last;
    last = l;
    if (i < kept) p.lost.push_back(l);
  }
  p.share = 100.0 * losses / packets;
  p.meanBurst = bursts ? static_cast<double>(losses) / bursts : 0;
  return p;
}

// Over 200000 packets the share and the mean burst length are near what was
// asked (a run of independent losses at P has a mean length 1 / (1 - P)).
TEST(LossModel, RandomAndBurstyLossHitTheirShareAndBurstLength) {
  struct Case {
    LossModel model;
    double share, meanBurst;
  } cases[] = {
      {LossModel::Random(10), 10, 1 / 0.9},
      {LossModel::Random(3, 77), 3, 1 / 0.97},
      {LossModel::Random(40, 5), 40, 1 / 0.6},
      {LossModel::Burst(10, 3), 10, 3},
      {LossModel::Burst(20, 1.5, 9), 20, 1.5},
      {LossModel::Burst(5, 8), 5, 8},
      {LossModel::Burst(50, 1), 50, 1},  // good always turns bad: alternate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.How());
    const Pattern p = Drive(c.model, 200000);
    EXPECT_NEAR(c.share, p.share, c.share * 0.05);
    EXPECT_NEAR(c.meanBurst, p.meanBurst, c.meanBurst * 0.05);
  }
}

// Random loss is not a comb: the gaps between losses vary, and runs of two
// and more appear. Even spacing keeps exactly P of every 100.
TEST(LossModel, RandomLossIsIrregularAndEvenLossExact) {
  const Pattern random = Drive(LossModel::Random(10), 10000, 10000);
  std::vector<int> gaps;
  int since = 0, doubles = 0;
  for (size_t i = 0; i < random.lost.size(); ++i) {
    if (random.lost[i]) {
      gaps.push_back(since);
      since = 0;
      doubles += i > 0 && random.lost[i - 1];
    } else {
      ++since;
    }
  }
  ASSERT_GT(gaps.size(), 2u);
  int lowest = gaps[1], highest = gaps[1];
  for (size_t i = 1; i < gaps.size(); ++i) lowest = std::min(lowest, gaps[i]), highest = std::max(highest, gaps[i]);
  EXPECT_EQ(0, lowest);
  EXPECT_GT(highest, 30);
  EXPECT_GT(doubles, 50);

  LossModel even = LossModel::Even(10);
  for (int block = 0; block < 50; ++block) {
    int losses = 0;
    for (int i = 0; i < 100; ++i) losses += even.Lose();
    ASSERT_EQ(10, losses) << "block " << block;
  }
  const Pattern tenth = Drive(LossModel::Even(10), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(i % 10 == 9, tenth.lost[i]) << i;
}

// One seed, one pattern (the same on every run and every library: the draws
// are the generator's words); another seed, another pattern.
TEST(LossModel, ASeedGivesOnePattern) {
  EXPECT_EQ(Drive(LossModel::Random(10, 4), 1000).lost, Drive(LossModel::Random(10, 4), 1000).lost);
  EXPECT_NE(Drive(LossModel::Random(10, 4), 1000).lost, Drive(LossModel::Random(10, 5), 1000).lost);
  EXPECT_EQ(Drive(LossModel::Burst(10, 4, 2), 1000).lost, Drive(LossModel::Burst(10, 4, 2), 1000).lost);
  // The first losses of the default seed, pinned so a changed draw shows.
  const Pattern p = Drive(LossModel::Random(10), 200);
  std::vector<int> first;
  for (int i = 0; i < 200 && first.size() < 5; ++i) {
    if (p.lost[i]) first.push_back(i);
  }
  EXPECT_EQ(first, kFirstLossesOfSeedOne);
}

TEST(LossModel, EdgesAndImpossibleBursts) {
  EXPECT_EQ(0, Drive(LossModel::Random(0), 1000).share);
  EXPECT_EQ(100, Drive(LossModel::Random(100), 1000).share);
  EXPECT_EQ(100, Drive(LossModel::Burst(100, 5), 1000).share);
  EXPECT_EQ(0, Drive(LossModel::Burst(0, 5), 1000).share);
  EXPECT_EQ(0, Drive(LossModel::Even(0), 1000).share);
  EXPECT_EQ(100, Drive(LossModel::Even(100), 1000).share);
  EXPECT_TRUE(LossModel::BurstPossible(50, 1));
  // 60 % with bursts of one packet would need the good state to turn bad
  // more often than every packet.
  EXPECT_FALSE(LossModel::BurstPossible(60, 1));
  EXPECT_TRUE(LossModel::BurstPossible(60, 1.5));
  EXPECT_FALSE(LossModel::BurstPossible(10, 0.5));
  EXPECT_FALSE(LossModel::BurstPossible(101, 2));
}

}  // namespace
}  // namespace testservice
}  // namespace tavix
