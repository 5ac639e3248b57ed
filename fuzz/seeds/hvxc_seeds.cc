// Seeds of the HVXC bit reader target: a 2000 and a 4000 bit/s payload read in field
// widths like the decoder's, with a removal between frames, and reads past the end.
#include <cstdint>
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
}
