// The ZUBE core encoder's own steps: the DTX count, the packet assembly with
// its LBRR copies, and the control step's results and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"
#include "speech_codecs/tests/zube_codec_harness.h"
#include "speech_codecs/zube/core/zube_encoder.h"
#include "speech_codecs/zube/core/zube_range_coder.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

namespace {

std::unique_ptr<ZUBE_encoder_state> NewEncoder() {
  auto enc = std::make_unique<ZUBE_encoder_state>();
  EXPECT_EQ(ZUBE_init_encoder_FIX(enc.get()), 0);
  return enc;
}

// A run of silent frames after speech, DTX on: frames 1-5 are sent, 6-25
// are not, 26 is sent with the refresh flag, then 20 unsent and one flagged.
TEST(ZubeEncoderDtx, SilentRunAfterSpeech) {
  auto enc = NewEncoder();
  int refresh = 0;
  for (int i = 0; i < 3; i++) {
    enc->speech_activity_Q8 = 200;
    ZUBE_DTX_update(enc.get(), &refresh);
    EXPECT_EQ(enc->inDTX, 0);
    EXPECT_EQ(enc->vadFlag, 1);
    EXPECT_EQ(refresh, 0);
  }
  std::vector<int> sent, flagged;
  for (int frame = 1; frame <= 70; frame++) {
    refresh = 0;
    enc->speech_activity_Q8 = frame % 2 ? 25 : 0;  // 25 is still silence: the rule is strictly above
    ZUBE_DTX_update(enc.get(), &refresh);
    EXPECT_EQ(enc->vadFlag, 0);
    if (!enc->inDTX) sent.push_back(frame);
    if (refresh) flagged.push_back(frame);
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3, 4, 5, 26, 47, 68}));
  EXPECT_EQ(flagged, (std::vector<int>{26, 47, 68}));

  // Speech ends the run at once.
  enc->speech_activity_Q8 = 26;
  ZUBE_DTX_update(enc.get(), &refresh);
  EXPECT_EQ(enc->inDTX, 0);
  EXPECT_EQ(enc->noSpeechCounter, 0);
}

// Codes a few symbols as a frame would, so that the packet has a body.
void CodeBody(ZUBE_range_coder_state *rc, int n, int seed) {
  ZUBE_range_enc_init(rc);
  for (int i = 0; i < n; i++) ZUBE_range_encoder(rc, (i * 7 + seed) % 4, ZUBE_Seed_CDF);
}

// Decodes the body of CodeBody and returns the termination, checking the
// body came back; *bytes_left gets the bytes behind the coded packet.
int DecodeTermination(const uint8_t *data, int len, int n, int seed, int *bytes_left) {
  ZUBE_range_coder_state rc;
  ZUBE_range_dec_init(&rc, data, len);
  for (int i = 0; i < n; i++) {
    int s;
    ZUBE_range_decoder(&s, &rc, ZUBE_Seed_CDF, ZUBE_Seed_offset);
    EXPECT_EQ(s, (i * 7 + seed) % 4);
  }
  int t;
  ZUBE_range_decoder(&t, &rc, ZUBE_FrameTermination_CDF, ZUBE_FrameTermination_offset);
  int32_t used;
  ZUBE_range_coder_get_length(&rc, &used);
  *bytes_left = len - used;
  EXPECT_EQ(rc.error, 0);
  return t;
}

struct ZubePacketAssembly : ::testing::Test {
  void SetUp() override {
    enc = NewEncoder();
    enc->PacketSize_ms = 20;
    enc->TargetRate_bps = 24000;
  }
  // One packet of a 30-symbol body; returns its length.
  int16_t Packet(ZUBE_encoder_state *e, int seed, int16_t limit, const uint8_t *copy = nullptr, int16_t ncopy = 0,
                 int usage = ZUBE_NO_LBRR) {
    CodeBody(&e->sRC, 30, seed);
    int16_t n = limit;
    EXPECT_EQ(ZUBE_finish_packet(e, out, &n, copy, ncopy, usage), 0) << limit;
    return n;
  }
  std::unique_ptr<ZUBE_encoder_state> enc;
  uint8_t out[2048];
};

TEST_F(ZubePacketAssembly, OneByteLimitGivesNothingAndMinusFour) {
  CodeBody(&enc->sRC, 40, 1);
  int16_t n = 1;
  EXPECT_EQ(ZUBE_finish_packet(enc.get(), out, &n, nullptr, 0, 0), ZUBE_ENC_PAYLOAD_BUF_TOO_SHORT);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(enc->nFramesInPayloadBuf, 0);
}

TEST_F(ZubePacketAssembly, PlainPacketDecodesWithLastFrame) {
  CodeBody(&enc->sRC, 40, 2);
  int16_t n = 1024;
  ASSERT_EQ(ZUBE_finish_packet(enc.get(), out, &n, nullptr, 0, 0), 0);
  ASSERT_GT(n, 0);
  int left = -1;
  EXPECT_EQ(DecodeTermination(out, n, 40, 2, &left), ZUBE_LAST_FRAME);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(enc->nBytesInPayloadBuf, n);
}

// Each packet stores its frame's copy; the copy goes with the next packet
// (termination 2) and its bytes follow the packet exactly.
TEST_F(ZubePacketAssembly, CopyOfPreviousFrameFollowsNextPacket) {
  const uint8_t copy[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  int left = -1;
  int16_t n = Packet(enc.get(), 3, 1024, copy, sizeof copy, ZUBE_ADD_LBRR_TO_PLUS1);
  EXPECT_EQ(DecodeTermination(out, n, 30, 3, &left), ZUBE_LAST_FRAME);  // nothing stored before

  n = Packet(enc.get(), 4, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 4, &left), ZUBE_LBRR_VER1);
  ASSERT_EQ(left, static_cast<int>(sizeof copy));
  EXPECT_EQ(0, std::memcmp(out + n - left, copy, sizeof copy));

  // The third packet has no copy to carry (the second frame had none).
  n = Packet(enc.get(), 5, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 5, &left), ZUBE_LAST_FRAME);
  EXPECT_EQ(left, 0);
}

// A copy marked for the packet after next is carried with termination 3.
TEST_F(ZubePacketAssembly, CopyForTheFrameBeforeUsesTerminationThree) {
  const uint8_t copy[] = {0xA1, 0xB2, 0xC3};
  int left;
  Packet(enc.get(), 6, 1024, copy, sizeof copy, ZUBE_ADD_LBRR_TO_PLUS2);
  int16_t n = Packet(enc.get(), 7, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 7, &left), ZUBE_LAST_FRAME);
  n = Packet(enc.get(), 8, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 8, &left), ZUBE_LBRR_VER2);
  ASSERT_EQ(left, static_cast<int>(sizeof copy));
  EXPECT_EQ(0, std::memcmp(out + n - left, copy, sizeof copy));
}

// A copy that does not fit whole is left out, and the termination says so:
// never a termination announcing a copy that is cut or missing.
TEST_F(ZubePacketAssembly, CopyOnlyWhenItFitsWhole) {
  std::vector<uint8_t> copy(200, 0x5A);
  Packet(enc.get(), 9, 1024, copy.data(), static_cast<int16_t>(copy.size()), ZUBE_ADD_LBRR_TO_PLUS1);

  // Size of the next packet with the copy, from a twin.
  auto twin = std::make_unique<ZUBE_encoder_state>(*enc);
  const int full = Packet(twin.get(), 10, 1024);
  const int main_bytes = full - static_cast<int>(copy.size());
  ASSERT_GT(main_bytes, 0);

  for (int limit : {full - 1, main_bytes + 1, main_bytes + 3}) {
    auto e = std::make_unique<ZUBE_encoder_state>(*enc);
    const int16_t m = Packet(e.get(), 10, static_cast<int16_t>(limit));
    int left = -1;
    EXPECT_EQ(DecodeTermination(out, m, 30, 10, &left), ZUBE_LAST_FRAME) << limit;
    EXPECT_EQ(left, 0);
    EXPECT_LE(m, limit);
  }
}

// The control step on a fresh encoder at the given API and top internal rate.
struct ZubeEncoderControl : ::testing::Test {
  void Fresh(int32_t api_hz, int max_khz) {
    enc = NewEncoder();
    enc->API_fs_Hz = api_hz;
    enc->maxInternal_fs_kHz = max_khz;
  }
  // The control step as a payload would see it: once per payload.
  int Control(int packet_ms, int32_t rate, int loss, int dtx, int complexity, int warping = 1, int fec = 0) {
    enc->useInBandFEC = fec;
    enc->controlled_since_last_payload = 0;
    return ZUBE_control_encoder_FIX(enc.get(), packet_ms, rate, loss, dtx, complexity, warping);
  }
  std::unique_ptr<ZUBE_encoder_state> enc;
};

TEST_F(ZubeEncoderControl, ResultCodes) {
  struct Case {
    int packet_ms, loss, dtx, complexity, fec, result;
  };
  const Case cases[] = {
      {20, 0, 0, 2, 0, 0},
      {100, 100, 1, 0, 1, 0},
      {30, 0, 0, 2, 0, ZUBE_ENC_PACKET_SIZE_NOT_SUPPORTED},
      {0, 0, 0, 2, 0, ZUBE_ENC_PACKET_SIZE_NOT_SUPPORTED},
      {20, 101, 0, 2, 0, ZUBE_ENC_INVALID_LOSS_RATE},
      {20, -1, 0, 2, 0, ZUBE_ENC_INVALID_LOSS_RATE},
      {20, 0, 0, 3, 0, ZUBE_ENC_INVALID_COMPLEXITY_SETTING},
      {20, 0, 0, -1, 0, ZUBE_ENC_INVALID_COMPLEXITY_SETTING},
      {20, 0, 0, 2, 2, ZUBE_ENC_INVALID_INBAND_FEC_SETTING},
      {20, 0, 2, 2, 0, ZUBE_ENC_INVALID_DTX_SETTING},
      // errors add up, except a bad DTX switch, which stands alone
      {30, 101, 0, 5, 2, -3 - 5 - 6 - 7},
      {30, 101, -1, 5, 2, ZUBE_ENC_INVALID_DTX_SETTING},
  };
  for (const Case &c : cases) {
    Fresh(16000, 16);
    EXPECT_EQ(Control(c.packet_ms, 20000, c.loss, c.dtx, c.complexity, 1, c.fec), c.result)
        << c.packet_ms << " " << c.loss << " " << c.dtx << " " << c.complexity << " " << c.fec;
  }
}

// A rejected setting leaves the step undone, so the next call checks again
// instead of letting frames run on what it failed to set; a clean step is
// done once per payload.
TEST_F(ZubeEncoderControl, RejectedSettingIsCheckedAgain) {
  Fresh(16000, 16);
  enc->useInBandFEC = 0;
  EXPECT_EQ(ZUBE_control_encoder_FIX(enc.get(), 20, 20000, 0, 0, 7, 1), ZUBE_ENC_INVALID_COMPLEXITY_SETTING);
  EXPECT_EQ(enc->controlled_since_last_payload, 0);
  EXPECT_EQ(ZUBE_control_encoder_FIX(enc.get(), 20, 20000, 0, 0, 7, 1), ZUBE_ENC_INVALID_COMPLEXITY_SETTING);
  EXPECT_EQ(ZUBE_control_encoder_FIX(enc.get(), 20, 20000, 0, 0, 1, 1), 0);
  EXPECT_EQ(enc->controlled_since_last_payload, 1);
  EXPECT_EQ(enc->Complexity, 1);
  // Done for this payload: later settings wait for the next one.
  EXPECT_EQ(ZUBE_control_encoder_FIX(enc.get(), 20, 30000, 0, 0, 2, 1), 0);
  EXPECT_EQ(enc->Complexity, 1);
  EXPECT_EQ(enc->TargetRate_bps, 20000);
}

TEST_F(ZubeEncoderControl, ComplexityTable) {
  struct Row {
    int complexity, warping_switch, states, interp, shape_order, pitch_cx, pitch_order;
    int32_t thres_Q16;
    int ltp_lc, survivors, warping_Q16, la_shape;
  };
  // at 16 kHz
  const Row rows[] = {
      {0, 0, 1, 0, 8, 0, 6, 52429, 1, 2, 0, 48},
      {0, 1, 1, 0, 8, 0, 6, 52429, 1, 2, 983 * 16, 48},
      {1, 1, 2, 0, 12, 1, 12, 49152, 0, 4, 983 * 16, 80},
      {2, 1, 4, 1, 16, 2, 16, 45875, 0, 16, 983 * 16, 80},
  };
  for (const Row &r : rows) {
    Fresh(16000, 16);
    ASSERT_EQ(Control(20, 20000, 0, 0, r.complexity, r.warping_switch), 0);
    EXPECT_EQ(enc->fs_kHz, 16);
    EXPECT_EQ(enc->nStatesDelayedDecision, r.states);
    EXPECT_EQ(enc->useInterpolatedNLSFs, r.interp);
    EXPECT_EQ(enc->shapingLPCOrder, r.shape_order);
    EXPECT_EQ(enc->pitchEstimationComplexity, r.pitch_cx);
    EXPECT_EQ(enc->pitchEstimationLPCOrder, r.pitch_order);
    EXPECT_EQ(enc->pitchEstimationThreshold_Q16, r.thres_Q16);
    EXPECT_EQ(enc->LTPQuantLowComplexity, r.ltp_lc);
    EXPECT_EQ(enc->NLSF_MSVQ_Survivors, r.survivors);
    EXPECT_EQ(enc->warping_Q16, r.warping_Q16);
    EXPECT_EQ(enc->la_shape, r.la_shape);
    EXPECT_EQ(enc->shapeWinLength, 5 * 16 + 2 * r.la_shape);
  }
  // At 8 kHz the pitch order is held to the prediction order 10.
  Fresh(8000, 8);
  ASSERT_EQ(Control(20, 20000, 0, 0, 2), 0);
  EXPECT_EQ(enc->fs_kHz, 8);
  EXPECT_EQ(enc->predictLPCOrder, 10);
  EXPECT_EQ(enc->pitchEstimationLPCOrder, 10);
  // A bad complexity leaves the set as it was.
  enc->controlled_since_last_payload = 0;
  EXPECT_EQ(ZUBE_control_encoder_FIX(enc.get(), 20, 20000, 0, 0, 9, 1), ZUBE_ENC_INVALID_COMPLEXITY_SETTING);
  EXPECT_EQ(enc->nStatesDelayedDecision, 4);
  EXPECT_EQ(enc->Complexity, 2);
}

TEST_F(ZubeEncoderControl, InternalRateSettings) {
  struct Row {
    int32_t api;
    int max_khz;
    int32_t rate;
    int khz, order, mu, up, down;
  };
  const Row rows[] = {
      {8000, 8, 20000, 8, 10, 8, 14000, 0},
      {12000, 12, 20000, 12, 16, 6, 18000, 10000},
      {16000, 16, 20000, 16, 16, 5, 30000, 14000},
      {48000, 24, 30000, 24, 16, 4, INT32_MAX, 25000},
      {48000, 24, 9000, 8, 10, 8, 14000, 0},  // a low rate starts low (resampled both ends)
  };
  for (const Row &r : rows) {
    Fresh(r.api, r.max_khz);
    ASSERT_EQ(Control(20, r.rate, 0, 0, 2), 0);
    EXPECT_EQ(enc->fs_kHz, r.khz);
    EXPECT_EQ(enc->predictLPCOrder, r.order);
    EXPECT_EQ(enc->mu_LTP_Q8, r.mu);
    EXPECT_EQ(enc->bitrate_threshold_up, r.up);
    EXPECT_EQ(enc->bitrate_threshold_down, r.down);
    EXPECT_EQ(enc->frame_length, 20 * r.khz);
    EXPECT_EQ(enc->subfr_length, 5 * r.khz);
    EXPECT_EQ(enc->la_pitch, 2 * r.khz);
    EXPECT_EQ(enc->min_pitch_lag, 3 * r.khz);
    EXPECT_EQ(enc->max_pitch_lag, 18 * r.khz);
    EXPECT_EQ(enc->pitch_LPC_win_length, 24 * r.khz);
    EXPECT_EQ(enc->prevLag, 100);
    EXPECT_EQ(enc->prev_sigtype, ZUBE_SIG_TYPE_UNVOICED);
    EXPECT_EQ(enc->LastGainIndex, 1);
    EXPECT_EQ(enc->first_frame_after_reset, 1);
    EXPECT_EQ(enc->psNLSF_CB[0], r.order == 10 ? &ZUBE_NLSF_CB0_10 : &ZUBE_NLSF_CB0_16);
    EXPECT_EQ(enc->psNLSF_CB[1], r.order == 10 ? &ZUBE_NLSF_CB1_10 : &ZUBE_NLSF_CB1_16);
  }
}

// SNR target (Q7) from the rate tables; a rate equal to an entry opens the
// next interval (strictly greater closes it).
TEST_F(ZubeEncoderControl, SnrTargetInterpolation) {
  struct Row {
    int32_t api;
    int max_khz;
    int32_t rate, snr_Q7;
  };
  const Row rows[] = {
      {8000, 8, 5000, 19 * 64 + (5000 * 64 / 8000) * 12},
      {8000, 8, 7999, 19 * 64 + 63 * 12},
      {8000, 8, 8000, 31 * 64},
      {8000, 8, 8001, 31 * 64 + 0 * 4},
      {8000, 8, 8500, 31 * 64 + 32 * 4},
      {8000, 8, 22000, 54 * 64},
      {8000, 8, 61000, 54 * 64 + (39000 * 64 / 78000) * 10},
      {8000, 8, 100000, 64 * 64},  // the top holds the best target
      {8000, 8, INT32_MAX, 64 * 64},
      {8000, 8, -5, 19 * 64},  // below the start (a direct call) counts as the start
      {16000, 16, 14000, 35 * 64},
      {16000, 16, 24000, 43 * 64 + (3000 * 64 / 5000) * 4},
      {16000, 16, 36000, 54 * 64},
      {12000, 12, 12000, 35 * 64},
      {48000, 24, 46000, 54 * 64},
  };
  for (const Row &r : rows) {
    Fresh(r.api, r.max_khz);
    ASSERT_EQ(Control(20, r.rate, 0, 0, 2), 0) << r.rate;
    EXPECT_EQ(enc->SNR_dB_Q7, r.snr_Q7) << r.api << " " << r.rate;
  }
}

TEST_F(ZubeEncoderControl, LbrrThresholds) {
  struct Row {
    int32_t api;
    int max_khz;
    int32_t rate;
    int loss, fec, enabled, increases;
    int32_t comp_Q8;
  };
  const Row rows[] = {
      {8000, 8, 9000, 10, 1, 1, 3, 1536 - (3 << 7)},
      {8000, 8, 8999, 10, 1, 0, 0, 0},   // below the rate threshold
      {8000, 8, 9000, 1, 1, 0, 8, 0},    // loss must exceed 1 %
      {8000, 8, 9000, 2, 1, 1, 7, 1536 - (7 << 7)},
      {8000, 8, 9000, 10, 0, 0, 3, 0},   // FEC off
      {8000, 8, 9000, 40, 1, 1, 0, 1536},
      {12000, 12, 12000, 10, 1, 1, 3, 1152},
      {12000, 12, 11999, 10, 1, 0, 0, 0},
      {16000, 16, 15000, 10, 1, 1, 3, 1152},
      {16000, 16, 14999, 10, 1, 0, 0, 0},
      {48000, 24, 30000, 10, 1, 1, 3, 1152},
  };
  for (const Row &r : rows) {
    Fresh(r.api, r.max_khz);
    ASSERT_EQ(Control(20, r.rate, r.loss, 0, 2, 1, r.fec), 0);
    EXPECT_EQ(enc->LBRR_enabled, r.enabled) << r.api << " " << r.rate << " " << r.loss;
    EXPECT_EQ(enc->LBRR_GainIncreases, r.increases) << r.rate;
    EXPECT_EQ(enc->inBandFEC_SNR_comp_Q8, r.comp_Q8) << r.api << " " << r.rate << " " << r.loss;
  }
}

// A new packet duration resets the LBRR buffers; the same one keeps them.
TEST_F(ZubeEncoderControl, PacketDurationResetsLbrr) {
  Fresh(16000, 16);
  ASSERT_EQ(Control(20, 20000, 0, 0, 2), 0);
  enc->LBRR_buffer[0].usage = enc->LBRR_buffer[1].usage = ZUBE_ADD_LBRR_TO_PLUS1;
  ASSERT_EQ(Control(20, 20000, 0, 0, 2), 0);
  EXPECT_EQ(enc->LBRR_buffer[0].usage, ZUBE_ADD_LBRR_TO_PLUS1);
  ASSERT_EQ(Control(40, 20000, 0, 0, 2), 0);
  EXPECT_EQ(enc->PacketSize_ms, 40);
  EXPECT_EQ(enc->LBRR_buffer[0].usage, ZUBE_NO_LBRR);
  EXPECT_EQ(enc->LBRR_buffer[1].usage, ZUBE_NO_LBRR);
}

// Zero crossings of n samples.
int Crossings(const int16_t *x, int n) {
  int c = 0;
  for (int i = 1; i < n; i++) c += (x[i - 1] < 0) != (x[i] < 0);
  return c;
}

// Stepping the internal rate down brings the signal buffer down with it
// (through the API rate): a 500 Hz tone at 16 kHz is a 500 Hz tone at 8 kHz
// afterwards, not the same samples read at half speed.
TEST_F(ZubeEncoderControl, SignalBufferFollowsRateDown) {
  Fresh(16000, 16);
  ASSERT_EQ(Control(20, 20000, 0, 0, 2), 0);
  ASSERT_EQ(enc->fs_kHz, 16);
  const int n16 = 2 * 320 + 5 * 16;
  for (int i = 0; i < n16; i++) enc->x_buf[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * i / 16000.0));
  ASSERT_EQ(ZUBE_setup_resamplers_FIX(enc.get(), 8), 0);
  // 360 samples at 8 kHz are 45 ms: 45 periods of 500 Hz, 90 crossings;
  // skip the filters' start.
  const int c = Crossings(enc->x_buf + 60, 300);
  EXPECT_NEAR(c, 300 * 2 * 500 / 8000, 2);
  double e = 0;
  for (int i = 60; i < 360; i++) e += double(enc->x_buf[i]) * enc->x_buf[i];
  EXPECT_NEAR(std::sqrt(e / 300), 8000 / std::sqrt(2.0), 800);
  // The input resampler now goes API -> 8 kHz.
  EXPECT_EQ(enc->resampler_state.in_rate, 16000);
  EXPECT_EQ(enc->resampler_state.out_rate, 8000);
  EXPECT_EQ(enc->prev_API_fs_Hz, 16000);
}

// ---- through the core interface ----

using zube_harness::EncSettings;

TEST(ZubeEncoderInterface, RejectedRatesAndSampleCounts) {
  EncSettings s;
  std::vector<int16_t> x(4800, 0);
  std::vector<uint8_t> p;
  int16_t refresh;
  struct Case {
    int32_t api, max;
    int n;
    int result;
    int packet_ms = 20;
  } cases[] = {
      {16000, 16000, 320, 0},
      {11025, 16000, 220, ZUBE_ENC_FS_NOT_SUPPORTED},
      {16000, 32000, 320, ZUBE_ENC_FS_NOT_SUPPORTED},
      {16000, 0, 320, ZUBE_ENC_FS_NOT_SUPPORTED},
      {16000, 16000, 100, ZUBE_ENC_INPUT_INVALID_NO_OF_SAMPLES},  // not whole 10 ms
      {16000, 16000, -160, ZUBE_ENC_INPUT_INVALID_NO_OF_SAMPLES},
      {16000, 16000, 480, ZUBE_ENC_INPUT_INVALID_NO_OF_SAMPLES},  // more than one packet
      {16000, 16000, 160, ZUBE_ENC_PACKET_SIZE_NOT_SUPPORTED, 30},
      {44100, 24000, 441, 0},
      {48000, 24000, 960, 0},
  };
  for (const Case &c : cases) {
    s.api_hz = c.api;
    s.max_hz = c.max;
    zube_harness::Encoder enc(s);
    enc.control().packetSize = c.api * c.packet_ms / 1000;
    p.assign(1250, 0);
    int16_t n = 1250;
    EXPECT_EQ(ZUBE_SDK_Encode(enc.state(), &enc.control(), x.data(), c.n, p.data(), &n, &refresh), c.result)
        << c.api << " " << c.max << " " << c.n;
    // A refused call makes no packet: the count says so, whatever room was offered.
    if (c.result != 0) {
      EXPECT_EQ(n, 0) << c.api << " " << c.max << " " << c.n;
    }
  }
}

TEST(ZubeEncoderInterface, QueryReportsSettings) {
  EncSettings s;
  s.api_hz = 24000;
  s.max_hz = 16000;
  s.rate = 20000;
  s.complexity = 1;
  s.fec = 1;
  s.loss = 7;
  s.dtx = 1;
  zube_harness::Encoder enc(s);
  std::vector<int16_t> x(480, 0);
  std::vector<uint8_t> p;
  int16_t refresh;
  ASSERT_EQ(enc.Frame(x.data(), &p, &refresh), 0);
  ZUBE_SDK_EncControl q{};
  q.warping_switch = 77;
  ASSERT_EQ(ZUBE_SDK_QueryEncoder(enc.state(), &q), 0);
  EXPECT_EQ(q.API_sampleRate, 24000);
  EXPECT_EQ(q.maxInternalSampleRate, 16000);
  EXPECT_EQ(q.packetSize, 480);
  EXPECT_EQ(q.bitRate, 20000);
  EXPECT_EQ(q.packetLossPercentage, 7);
  EXPECT_EQ(q.complexity, 1);
  EXPECT_EQ(q.useInBandFEC, 1);
  EXPECT_EQ(q.useDTX, 1);
  EXPECT_EQ(q.warping_switch, 77);  // left as it was
  EXPECT_STREQ(ZUBE_SDK_get_version(), "1.0.8");
}

TEST(ZubeEncoderInterface, OneByteLimitGivesNothingAndMinusFour) {
  EncSettings s;
  zube_harness::Encoder enc(s);
  const std::vector<int16_t> x = speech_test::SpeechLike(16000, 0.2);
  std::vector<uint8_t> p;
  int16_t refresh;
  for (int f = 0; f < 10; f++) {
    EXPECT_EQ(enc.Frame(&x[f * 320], &p, &refresh, 1), ZUBE_ENC_PAYLOAD_BUF_TOO_SHORT);
    EXPECT_TRUE(p.empty());
  }
  // The encoder goes on normally once the room is there.
  EXPECT_EQ(enc.Frame(&x[0], &p, &refresh), 0);
  EXPECT_FALSE(p.empty());
}

// Speech, then silence: of the silent run (speech activity at or below 25),
// frames 1-5 are sent, 6-25 are empty, 26 is sent with the refresh flag,
// then 20 empty and one flagged again. With DTX off every frame is sent and
// the refresh flag keeps the same count.
TEST(ZubeEncoderInterface, DtxAfterSpeech) {
  for (int dtx : {1, 0}) {
    EncSettings s;
    s.dtx = dtx;
    s.rate = 16000;
    zube_harness::Encoder enc(s);
    std::vector<int16_t> x = speech_test::SpeechLike(16000, 1.0);
    x.resize(x.size() + 16000 * 2, 0);
    const auto *state = static_cast<const ZUBE_encoder_state *>(enc.state());
    int run = 0;  // frame number inside the silent run
    std::vector<int> sent, flagged;
    for (size_t at = 0; at + 320 <= x.size(); at += 320) {
      std::vector<uint8_t> p;
      int16_t refresh = 0;
      ASSERT_EQ(enc.Frame(&x[at], &p, &refresh), 0);
      if (state->speech_activity_Q8 > ZUBE_SPEECH_ACTIVITY_DTX_THRES_Q8) {
        EXPECT_FALSE(p.empty());
        EXPECT_EQ(refresh, 0);
        run = 0;  // only the last run, the one into the silence, is kept
        sent.clear();
        flagged.clear();
        continue;
      }
      run++;
      if (!p.empty()) sent.push_back(run);
      if (refresh) flagged.push_back(run);
    }
    ASSERT_GE(run, 70);
    std::vector<int> want_sent = {1, 2, 3, 4, 5}, want_flagged;
    for (int r = 26; r <= run; r += 21) {
      want_sent.push_back(r);
      want_flagged.push_back(r);
    }
    if (!dtx) {
      want_sent.clear();
      for (int r = 1; r <= run; r++) want_sent.push_back(r);
    }
    EXPECT_EQ(sent, want_sent) << "DTX " << dtx;
    EXPECT_EQ(flagged, want_flagged) << "DTX " << dtx;
  }
}

// Seeded random settings, sample counts, limits and inputs through the
// encoder, valid and not: results stay within the codes, nothing is written
// past the limit, and a valid frame afterwards encodes and decodes.
TEST(ZubeEncoderInterface, RandomSettingsAndInputs) {
  std::mt19937 rng(20261226);
  const int32_t api_rates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000, 11025, 0, -8000};
  const int32_t max_rates[] = {8000, 12000, 16000, 24000, 20000, 0};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  EncSettings valid;
  zube_harness::Encoder enc(valid);
  zube_harness::Decoder dec(48000);
  std::vector<int16_t> x(4800 + 64);
  std::vector<uint8_t> out(1300 + 64);
  for (int iter = 0; iter < 400; iter++) {
    ZUBE_SDK_EncControl c = enc.control();
    c.API_sampleRate = api_rates[pick(10)];
    c.maxInternalSampleRate = max_rates[pick(6)];
    const int32_t api = c.API_sampleRate > 0 ? c.API_sampleRate : 16000;
    c.packetSize = pick(8) ? api / 1000 * 20 * (1 + pick(5)) : static_cast<int32_t>(rng() % 20000) - 1000;
    c.bitRate = pick(8) ? 5000 + pick(60000) : static_cast<int32_t>(rng());
    c.packetLossPercentage = pick(8) ? pick(101) : static_cast<int32_t>(rng() % 400) - 200;
    c.complexity = pick(8) ? pick(3) : pick(9) - 4;
    c.warping_switch = pick(2);
    c.useInBandFEC = pick(8) ? pick(2) : pick(7) - 3;
    c.useDTX = pick(8) ? pick(2) : pick(7) - 3;
    const int n = pick(6) ? api / 100 * (1 + pick(2)) : pick(4800);
    for (auto &v : x) {
      switch (iter % 4) {
        case 0: v = static_cast<int16_t>(rng()); break;
        case 1: v = 0; break;
        case 2: v = pick(2) ? 32767 : -32768; break;
        default: v = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000); break;
      }
    }
    const int16_t limit = static_cast<int16_t>(pick(1300));
    std::fill(out.begin(), out.end(), 0xEE);
    int16_t nbytes = limit, refresh = -1;
    const int r = ZUBE_SDK_Encode(enc.state(), &c, x.data(), n, out.data(), &nbytes, &refresh);
    ASSERT_LE(r, 0);
    ASSERT_GE(r, -3 - 5 - 6 - 7) << iter;
    ASSERT_TRUE(refresh == 0 || refresh == 1);
    ASSERT_LE(nbytes, limit);
    ASSERT_GE(nbytes, 0);
    if (r != 0) {
      ASSERT_EQ(nbytes, 0) << iter << ": result " << r;
    }
    for (size_t i = static_cast<size_t>(limit); i < out.size(); i++) ASSERT_EQ(out[i], 0xEE) << iter;

    // A valid 20 ms frame at 16 kHz still works (one buffered partial frame
    // of the random call may complete with it, so two frames are given).
    std::vector<uint8_t> p;
    for (int k = 0; k < 2; k++) {
      ASSERT_EQ(enc.Frame(x.data(), &p, &refresh), 0) << iter;
      if (!p.empty()) {
        dec.Packet(p.data(), static_cast<int>(p.size()), false);
        ASSERT_EQ(dec.last_result, 0) << iter;
      }
    }
  }
}

}  // namespace
