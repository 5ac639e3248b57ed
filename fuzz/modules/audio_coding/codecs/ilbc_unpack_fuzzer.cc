// The iLBC frame unpacker on arbitrary bytes: byte 0 picks the frame mode, the
// next 38 or 50 bytes are the frame as it arrives. Every field must stay inside
// its width, and packing the record again must give the frame back with its
// spare bit cleared.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/audio_coding/codecs/ilbc/pack_bits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int16_t mode = (data[0] & 1) ? 30 : 20;
  const size_t bytes = mode == 20 ? kIlbcFrameBytes20 : kIlbcFrameBytes30;
  if (size - 1 < bytes) return 0;
  uint16_t words[kIlbcFrameWordsMax] = {};
  for (size_t i = 0; i < bytes / 2; i++) {
    words[i] = static_cast<uint16_t>((data[1 + 2 * i] << 8) | data[2 + 2 * i]);
  }
  IlbcFrameParams params;
  std::memset(&params, 0xA5, sizeof(params));
  const int16_t spare = TavixRtcIlbcfix_UnpackBits(words, &params, mode);
  if (spare != (words[bytes / 2 - 1] & 1)) __builtin_trap();
  for (int i = 0; i < kIlbcCbIndexCount; i++) {
    if (params.cbIndex[i] < 0 || params.cbIndex[i] > 255) __builtin_trap();
    if (params.gainIndex[i] < 0 || params.gainIndex[i] > 31) __builtin_trap();
  }
  uint16_t again[kIlbcFrameWordsMax] = {};
  TavixRtcIlbcfix_PackBits(again, &params, mode);
  words[bytes / 2 - 1] = static_cast<uint16_t>(words[bytes / 2 - 1] & ~1u);
  if (std::memcmp(words, again, bytes) != 0) __builtin_trap();
  // The decoder's index unfolding must stay inside the 256-entry codebook.
  TavixRtcIlbcfix_IndexConvDec(params.cbIndex);
  if (params.cbIndex[4] > 255 || params.cbIndex[5] > 255) __builtin_trap();
  return 0;
}
