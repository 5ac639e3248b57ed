// The output bits of the echo canceller, the mobile echo controller, the
// noise suppressor and the gain control at each rate, pinned by digests taken
// before their kernels were rewritten for speed (see stage_digest.h). The
// canceller's were taken again when its suppression stopped taking a far end
// for heard on coherence that says nothing of echo (a near spectrum with no
// history, a lone coherent block); its echo-return and double-talk figures
// stayed as they were to the last digit.
#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/stage_digest.h"

namespace TavixRTC {
namespace {

using test::DigestStage;

struct DigestCase {
  int rate;
  DigestStage stage;
  uint64_t digest;
};

std::string CaseName(const ::testing::TestParamInfo<DigestCase>& info) {
  static const char* const kNames[] = {"Canceller", "Mobile", "Suppressor", "GainControl"};
  return kNames[static_cast<int>(info.param.stage)] + std::to_string(info.param.rate);
}

class StageBits : public ::testing::TestWithParam<DigestCase> {};

TEST_P(StageBits, OutputKeepsItsDigest) {
  const DigestCase& c = GetParam();
  EXPECT_EQ(test::StageDigest(c.rate, c.stage), c.digest)
      << "rate " << c.rate << " stage " << static_cast<int>(c.stage);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StageBits,
    ::testing::Values(DigestCase{16000, DigestStage::kCanceller, 0x8061c1980825ec2bull},
                      DigestCase{16000, DigestStage::kMobile, 0xfcb82c7ae55b5ddfull},
                      DigestCase{16000, DigestStage::kSuppressor, 0xebb2c7d5cbdd1bccull},
                      DigestCase{32000, DigestStage::kCanceller, 0x286310c594d6b537ull},
                      DigestCase{32000, DigestStage::kMobile, 0x677541ff6c107a93ull},
                      DigestCase{32000, DigestStage::kSuppressor, 0x836a91c2b22fefdbull},
                      DigestCase{48000, DigestStage::kCanceller, 0xff538fab44845b9aull},
                      DigestCase{48000, DigestStage::kMobile, 0x56ad6f5b0a1d6f49ull},
                      DigestCase{48000, DigestStage::kSuppressor, 0xb16d08d5eba86b72ull},
                      DigestCase{16000, DigestStage::kGainControl, 0x5fff441b21cc33b8ull},
                      DigestCase{32000, DigestStage::kGainControl, 0xb096772536785615ull},
                      DigestCase{48000, DigestStage::kGainControl, 0x00b746deca0166ffull}),
    CaseName);

}  // namespace
}  // namespace TavixRTC
