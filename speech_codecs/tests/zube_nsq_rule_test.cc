// The quantisation rule shared by the noise-shaping quantisers.
#include <gtest/gtest.h>

#include <cstdint>

#include "speech_codecs/zube/core/zube_nsq_rule.h"

namespace {

TEST(ZubeNsqRule, ThresholdsAndPulses) {
  for (int32_t lambda : {0, 300, 1024, 2000}) {
    for (int type = 0; type < 2; type++) {
      for (int offset_type = 0; offset_type < 2; offset_type++) {
        ZUBE_NSQ_rule rule;
        ZUBE_NSQ_rule_init(&rule, lambda, type, offset_type);
        const int32_t o = rule.offset_Q10;
        int32_t exc;
        // Residuals are compared after the offset is taken off.
        EXPECT_EQ(ZUBE_NSQ_quantise(&rule, rule.thr2_Q10 + o, 0, &exc), 0) << lambda;
        EXPECT_EQ(exc, o);
        EXPECT_EQ(ZUBE_NSQ_quantise(&rule, rule.thr1_Q10 + o, 0, &exc), -1) << lambda;
        EXPECT_EQ(exc, o - 1024);
        EXPECT_EQ(ZUBE_NSQ_quantise(&rule, rule.thr3_Q10 + o, 0, &exc), 0) << lambda;
        EXPECT_EQ(ZUBE_NSQ_quantise(&rule, rule.thr3_Q10 + o + 1, 0, &exc), (rule.thr3_Q10 + 1 - lambda / 2 + 512) >> 10);
        // The residual is limited, so a pulse never exceeds 64.
        EXPECT_LE(ZUBE_NSQ_quantise(&rule, INT32_MAX, 0, &exc), 64);
        EXPECT_GE(ZUBE_NSQ_quantise(&rule, INT32_MIN + 1, 0, &exc), -64);
        EXPECT_LE(ZUBE_NSQ_quantise(&rule, INT32_MIN, -1, &exc), 64);
      }
    }
  }
  ZUBE_NSQ_rule rule;
  ZUBE_NSQ_rule_init(&rule, 1024, 0, 0);
  EXPECT_EQ(rule.offset_Q10, 32);
  EXPECT_EQ(rule.thr1_Q10, -1536 - 512);
  EXPECT_EQ(rule.thr2_Q10, -512 - 512 + 32);
  EXPECT_EQ(rule.thr3_Q10, 512 + 512);
  ZUBE_NSQ_rule_init(&rule, 1024, 1, 1);
  EXPECT_EQ(rule.offset_Q10, 256);
}

TEST(ZubeNsqRule, DitherMirrorsTheDecision) {
  ZUBE_NSQ_rule rule;
  ZUBE_NSQ_rule_init(&rule, 700, 1, 0);
  for (int32_t r = -6000; r <= 6000; r++) {
    int32_t exc_plain, exc_flipped;
    const int q = ZUBE_NSQ_quantise(&rule, r, 0, &exc_plain);
    // The negated residual (as the dither presents it) gives the same pulse;
    // the excitation comes back negated.
    const int qd = ZUBE_NSQ_quantise(&rule, -r, -1, &exc_flipped);
    EXPECT_EQ(qd, q) << r;
    EXPECT_EQ(exc_flipped, -exc_plain) << r;
  }
}

TEST(ZubeNsqRule, SeedSequence) {
  int32_t seed = 0;
  seed = ZUBE_NSQ_next_seed(seed);
  EXPECT_EQ(seed, 907633515);
  seed = ZUBE_NSQ_next_seed(seed);
  EXPECT_EQ(seed, static_cast<int32_t>(907633515u * 196314165u + 907633515u));
}

}  // namespace
