// The HVXC decoder against its independent reference (speech_codecs/hvxc/tools/
// hvxc_dec_ref.py): 200 seeded parameter frames in every configuration (both layouts,
// decoding modes 0-3, speeds 0.5, 1.0 and 2.0, both delay modes, simulated loss,
// stage options), stage outputs frame by frame, and the encoder's en_male streams at
// both rates through the adapter, all bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
#include "speech_codecs/hvxc/src/hvxc_dec_frame.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_dec_golden.h"

namespace {

// FNV-1a over the samples, low byte first whatever the byte order of the host, so the stored
// hashes hold on any machine. With n = 0 it returns the starting value.
uint64_t Fnv64(const int16_t* s, int n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < n; ++i) {
    const uint16_t v = (uint16_t)s[i];
    for (uint8_t b : {(uint8_t)(v & 0xFF), (uint8_t)(v >> 8)}) {
      h ^= b;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

// Configurations with mode 3 alternate in runs of 15 frames: ten in mode 0, then five in mode 3.
// Frame 12 gives 12 / 5 = 2 and so mode 3; frame 15 is back at 0.
int FrameMode(int mode, int i) { return mode != 3 ? mode : ((i / 5) % 3 == 2 ? 3 : 0); }

void Frame(int i, uint8_t* bits) {
  // The table supplies only ten bytes per frame; clearing first gives any remaining bytes a fixed
  // value.
  std::memset(bits, 0, kHvxcParamFrameBytes);
  for (int b = 0; b < 10; ++b) bits[b] = (uint8_t)kGoldDecIn[10 * i + b];
}

TEST(HvxcDecGoldenTest, SeededFramesEveryConfiguration) {
  for (int c = 0; c < kGoldDecConfigs; ++c) {
    const int* cfg = kGoldDecConfig + 6 * c;
    HvxcDecState* d = hvxc_decode_init(cfg[4], cfg[0], 0, 0, cfg[1], (uint32_t)cfg[5]);
    ASSERT_NE(d, nullptr);
    // The table stores the speed in quarters: 2 is 0.5, 4 is 1.0 and 8 is 2.0.
    const float speed = (float)cfg[3] / 4.0f;
    int mismatches = 0;
    for (int i = 0; i < kGoldDecFrames; ++i) {
      uint8_t bits[kHvxcParamFrameBytes];
      Frame(i, bits);
      int16_t out[800];
      int32_t count = -1;
      const int n = hvxc_decode(d, bits, out, 800, &count, FrameMode(cfg[2], i), speed, 1.0f);
      // The count must match before hashing, because n is also the number of samples read from
      // out.
      ASSERT_EQ(n, kGoldDecCount[c * kGoldDecFrames + i]) << "config " << c << " frame " << i;
      // Reports at most three frames per configuration. The decoder keeps its state from frame to
      // frame, so one early difference can spoil many later hashes.
      if (Fnv64(out, n) != kGoldDecHash[c * kGoldDecFrames + i] && mismatches++ < 3) {
        ADD_FAILURE() << "config " << c << " (vr " << cfg[0] << ", delay " << cfg[1] << ", mode " << cfg[2]
                      << ", speed " << speed << ", loss " << cfg[4] << ", options " << cfg[5] << ") frame " << i;
      }
    }
    hvxc_decode_free(d);
  }
}

// The stages are compared in signal order, so the first assertion to fail names the earliest stage
// that differs. This test reads the decoder's state directly and depends on its layout.
TEST(HvxcDecGoldenTest, StageOutputsFrameByFrame) {
  HvxcDecState* d = hvxc_decode_init(0, 0, 0, 0, 1, 0);
  for (int i = 0; i < kGoldDecStageFrames; ++i) {
    uint8_t bits[kHvxcParamFrameBytes];
    Frame(i, bits);
    int16_t out[160];
    ASSERT_EQ(hvxc_decode(d, bits, out, 160, nullptr, 1, 1.0f, 1.0f), 160);
    // The ring has four slots, and the one wanted is chosen from the frame counter as it stands
    // after the call: at 5 it is slot 2.
    const float* lsp = d->lsp_ring[(d->frames + 1) % 4];
    for (int j = 0; j < 10; ++j) ASSERT_EQ(lsp[j], kGoldDecStageLsp[10 * i + j]) << "LSP " << i << " " << j;
    for (int h = 0; h < 24; ++h) ASSERT_EQ(d->amp[1][h], kGoldDecStageAmp[24 * i + h]) << "amp " << i << " " << h;
    for (int n = 0; n < 160; ++n) {
      // The current frame's excitation is read from the second half of the pair, from index 160
      // on.
      ASSERT_EQ(d->exc_pair[160 + n], kGoldDecStageExc[160 * i + n]) << "excitation " << i << " " << n;
    }
    for (int n = 0; n < 160; ++n) ASSERT_EQ(out[n], kGoldDecStagePcm[160 * i + n]) << "sample " << i << " " << n;
  }
  hvxc_decode_free(d);
}

TEST(HvxcDecGoldenTest, EncoderStreamsOfEnMaleThroughTheAdapter) {
  struct Case {
    // A 20 ms frame takes 40 bits at 2000 bit/s and 80 at 4000, hence 5 and 10 bytes.
    int rate, bytes;
    const int* in;
    const int* want;
  } cases[] = {{2000, 5, kGoldDecSpeech2kIn, kGoldDecSpeech2kOut}, {4000, 10, kGoldDecSpeech4kIn, kGoldDecSpeech4kOut}};
  for (const Case& c : cases) {
    HvxcDecInst* dec = nullptr;
    ASSERT_EQ(TavixRtcHvxc_CreateDecoder(&dec), 0);
    ASSERT_EQ(TavixRtcHvxc_DecoderInit(dec, c.rate), 0);
    // One decoder runs through the whole stream, so its memory between frames is checked too.
    for (int i = 0; i < kGoldDecSpeechFrames; ++i) {
      uint8_t payload[10];
      for (int b = 0; b < c.bytes; ++b) payload[b] = (uint8_t)c.in[c.bytes * i + b];
      int16_t pcm[160], type;
      ASSERT_EQ(TavixRtcHvxc_Decode(dec, payload, c.bytes, pcm, &type), 160);
      for (int n = 0; n < 160; ++n) ASSERT_EQ(pcm[n], c.want[160 * i + n]) << c.rate << " frame " << i << " " << n;
    }
    TavixRtcHvxc_FreeDecoder(dec);
  }
}

}  // namespace
