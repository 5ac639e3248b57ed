/* The iLBC frame layout: a parameter record to the 38- or 50-byte frame and
 * back, the byte-order step, and the fold of segment 1's restricted codebook
 * indices into 7-bit fields.
 *
 * The packer works on 16-bit words whose bit 15 is the first bit of the
 * stream; the bits of each parameter fall into three classes (most sensitive
 * first), then one spare bit that the encoder writes as 0. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_PACK_BITS_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_PACK_BITS_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/ilbc/defines.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes 19 words for mode 20; any other mode packs 30 ms (25 words). Only
 * the fields used by the mode are read; each is masked to its width. */
void TavixRtcIlbcfix_PackBits(uint16_t* bitstream, const IlbcFrameParams* params,
                              int16_t mode);

/* The inverse of the packer (mode 20, any other value reads 30 ms). The record
 * is cleared first, so fields the mode does not carry read 0. Returns the
 * frame's last, spare bit (0 or 1). */
int16_t TavixRtcIlbcfix_UnpackBits(const uint16_t* bitstream, IlbcFrameParams* params,
                                   int16_t mode);

/* out[i] = in[i] with its bytes exchanged for i < count; count <= 0 does
 * nothing. in and out may be the same array. */
void TavixRtcIlbcfix_SwapBytes(const uint16_t* in, int16_t count, uint16_t* out);

/* Entries 4 and 5 of cbIndex: 108-171 -> 44-107, 236-255 -> 108-127. */
void TavixRtcIlbcfix_IndexConvEnc(int16_t* cbIndex);
/* The inverse: 44-107 -> 108-171, 108-127 -> 236-255. */
void TavixRtcIlbcfix_IndexConvDec(int16_t* cbIndex);

/* Bits of classes 1, 2 and 3 of a frame of this mode (the spare bit apart),
 * counted from the layout table the packer walks. */
void TavixRtcIlbcfix_BitClassSizes(int16_t mode, int16_t sizes[3]);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_PACK_BITS_H_ */
