// Bounding sets of bitrate requests: the reduction's cases, the capped set to
// send, the minimum bitrate and the accessors' bounds.
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"

namespace TavixRTC {
namespace {

struct Tuple {
  uint32_t kbps, overhead, ssrc;
};

// Runs one reduction and copies the surviving entries out, because the bounding set belongs to the
// local helper and ends with it. The entry count, or the failure code, goes to the result.
std::vector<Tuple> Bounding(const std::vector<Tuple>& candidates, int32_t* result) {
  TMMBRHelp help;
  TMMBRSet* set = help.VerifyAndAllocateCandidateSet(static_cast<uint32_t>(candidates.size()));
  for (const auto& c : candidates) set->AddEntry(c.kbps, c.overhead, c.ssrc);
  TMMBRSet* bounding = nullptr;
  *result = help.FindTMMBRBoundingSet(bounding);
  std::vector<Tuple> out;
  if (*result > 0) {
    // The reduction hands out a pointer to the helper's own set, not a new allocation.
    EXPECT_EQ(help.BoundingSet(), bounding);
    for (int i = 0; i < *result; ++i) {
      out.push_back({bounding->Tmmbr(i), bounding->PacketOH(i), bounding->Ssrc(i)});
      EXPECT_TRUE(help.IsOwner(bounding->Ssrc(i), static_cast<uint32_t>(*result)));
    }
  }
  return out;
}

TEST(TmmbrHelpTest, BoundingSets) {
  // The rates in the names are kbps * 1000 / (8 * overhead) packets per second: 200 with 60 bytes
  // gives 416.7. Two tuples meet at the difference of both: (500 - 200) * 1000 / (8 * (100 - 60))
  // = 937.5, beyond that limit, so SSRC 3 adds no bound.
  struct Case {
    const char* name;
    std::vector<Tuple> candidates;
    std::vector<uint32_t> expected_ssrcs;
  } cases[] = {
      {"same overhead: the lower bitrate", {{100, 40, 1}, {200, 40, 2}}, {1}},
      {"937.5 is not below 416.7", {{300, 20, 1}, {200, 60, 2}, {500, 100, 3}}, {2}},
      {"312.5 below 1250: both", {{200, 20, 1}, {300, 60, 2}}, {1, 2}},
      {"one candidate", {{0, 0, 9}, {700, 30, 4}}, {4}},
      {"no overhead: an infinite packet rate keeps the next",
       {{100, 0, 1}, {150, 40, 2}}, {1, 2}},
      {"not below the maximum rate: not added", {{100, 10, 1}, {1000, 20, 2}, {200, 100, 3}}, {1, 3}},
      {"a later tuple removes the middle one", {{100, 10, 1}, {150, 20, 2}, {160, 100, 3}}, {1, 3}},
      {"a candidate below the last entry's bitrate (signed)",
       {{100, 10, 1}, {150, 20, 2}, {120, 100, 3}}, {1, 3}},
  };
  for (const auto& c : cases) {
    int32_t result = 0;
    const auto out = Bounding(c.candidates, &result);
    std::vector<uint32_t> ssrcs;
    for (const auto& t : out) ssrcs.push_back(t.ssrc);
    // Comparing vectors checks the order of the entries as well as their SSRCs.
    EXPECT_EQ(c.expected_ssrcs, ssrcs) << c.name;
    EXPECT_EQ(static_cast<int32_t>(c.expected_ssrcs.size()), result) << c.name;
  }
  // Starts at a value the call must overwrite, so the 0 checked below comes from the reduction.
  int32_t result = 5;
  EXPECT_TRUE(Bounding({{0, 10, 1}}, &result).empty());
  EXPECT_EQ(0, result) << "no non-zero candidate";
}

TEST(TmmbrHelpTest, SetToSendMinimumAndBounds) {
  TMMBRHelp help;
  TMMBRSet in;
  in.VerifyAndAllocateSet(2);
  in.AddEntry(500, 40, 1);
  in.AddEntry(80, 40, 2);
  // The second argument caps each entry: 500 is lowered to 300 and 80 stays as it is.
  ASSERT_EQ(0, help.SetTMMBRBoundingSetToSend(&in, 300));
  EXPECT_EQ(300u, help.BoundingSetToSend()->Tmmbr(0));
  EXPECT_EQ(80u, help.BoundingSetToSend()->Tmmbr(1));
  // A null set is accepted and empties the set to send.
  ASSERT_EQ(0, help.SetTMMBRBoundingSetToSend(nullptr, 0));
  EXPECT_EQ(0u, help.BoundingSetToSend()->lengthOfSet());

  uint32_t min = 0;
  EXPECT_FALSE(help.CalcMinBitRate(&min)) << "no candidate set yet";
  TMMBRSet* c = help.VerifyAndAllocateCandidateSet(2);
  c->AddEntry(10, 1, 1);
  c->AddEntry(50, 1, 2);
  ASSERT_TRUE(help.CalcMinBitRate(&min));
  // The smallest candidate is 10, but the result does not go below 30 kbps.
  EXPECT_EQ(30u, min);

  // Accessors and owners outside the allocation stay in bounds.
  EXPECT_EQ(0u, c->Tmmbr(2));
  EXPECT_EQ(0u, c->Ssrc(-1));
  // Index 7 lies outside the two allocated entries, so the write is ignored and the length stays
  // 2.
  c->SetEntry(7, 1, 1, 1);
  EXPECT_EQ(2u, c->lengthOfSet());
  EXPECT_FALSE(help.IsOwner(1, 1000));
  // Removal moves the later entries down, so 50 is then at index 0, while the allocated size stays
  // 2.
  c->RemoveEntry(0);
  EXPECT_EQ(1u, c->lengthOfSet());
  EXPECT_EQ(2u, c->sizeOfSet());
  EXPECT_EQ(50u, c->Tmmbr(0));
}

}  // namespace
}  // namespace TavixRTC
