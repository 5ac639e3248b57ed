// Seeds of the HVXC bit reader target: a 2000 and a 4000 bit/s payload read in field
// widths like the decoder's, with a removal between frames, and reads past the end.
// Seeds of the encoder target: a mode byte, then speech-like PCM, a full-scale square
// and silence.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

KOLVANE_FUZZ_SEEDS(hvxc) {
  // length, payload, then per operation: width | kind << 6 (kind 3 closes with removal).
  kolvane::fuzz::WriteSeed("hvxc_bitbuf_fuzzer", "frame_2k",
                           {5, 0x08, 0x21, 0xE0, 0x00, 0x00, 2, 5, 5, 7, 4, 0x48, 0x45, 0xC0, 8});
  kolvane::fuzz::WriteSeed("hvxc_bitbuf_fuzzer", "frame_4k_twice",
                           {10, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xA5, 0x48, 0x48,
                            0x88, 0x90, 0xC0, 0x20, 0x20, 0x08, 0x10, 0xC0, 0x01});
  kolvane::fuzz::WriteSeed("hvxc_bitbuf_fuzzer", "past_end", {1, 0xFF, 3, 0x48, 0x60, 0x3F});

  for (int mode : {0, 3, 5, 15}) {
    std::vector<uint8_t> pcm = {uint8_t(mode)};
    for (int i = 0; i < 160 * 6; ++i) {
      // A 125 Hz pulse-like tone with a little second harmonic.
      const double v = 9000 * std::sin(2 * M_PI * 125.0 * i / 8000) + 3000 * std::sin(2 * M_PI * 250.0 * i / 8000);
      const int16_t s = int16_t(v);
      pcm.push_back(uint8_t(s & 0xFF));
      pcm.push_back(uint8_t((s >> 8) & 0xFF));
    }
    kolvane::fuzz::WriteSeed("hvxc_encoder_fuzzer", "tone_mode" + std::to_string(mode), pcm);
  }
  std::vector<uint8_t> square = {7};
  for (int i = 0; i < 160 * 4; ++i) {
    square.push_back(i % 2 ? 0xFF : 0x00);
    square.push_back(i % 2 ? 0x7F : 0x80);
  }
  kolvane::fuzz::WriteSeed("hvxc_encoder_fuzzer", "square_4k", square);
  kolvane::fuzz::WriteSeed("hvxc_encoder_fuzzer", "silence", std::vector<uint8_t>(1 + 2 * 160 * 3, 0));
}
