/* The modulated lapped transform of the coder: a 640-point DCT-IV computed by
 * sum/difference butterflies down to 64 blocks of 10, an orthonormal 10-point
 * core and six rotation stages, in saturating fixed point; and the window
 * folding around it on both sides. */
#ifndef SPEECH_CODECS_G7221C_G7221C_TRANSFORM_H_
#define SPEECH_CODECS_G7221C_G7221C_TRANSFORM_H_

#include "speech_codecs/g7221c/basic_op.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The cascade: out = 8 x the orthonormal DCT-IV of |in| (16-bit values in
 * 32-bit words), rounded right by |out_shift| (left when negative). */
void g7221c_dct4(const Word32* in, Word32* out, Word16 out_shift);

/* Folds the windowed old and new frames into one block and scales it up or
 * down by the returned shift so that its largest value sits in the range the
 * coder quantises best. The new samples become the old ones. */
Word16 g7221c_fold_and_scale(const Word16* new_samples, Word16* old_samples, Word16* block);

/* Forward transform of a folded block: the orthonormal DCT-IV / 8, saturated
 * to 16 bits (the scaling keeps ordinary blocks well inside). */
void g7221c_dct4_analysis(const Word16* block, Word16* coefs);

/* Whole analysis of one 640-sample frame; returns the scaling shift. */
Word16 g7221c_samples_to_rmlt_coefs(const Word16* new_samples, Word16* old_samples,
                                    Word16* coefs);

/* Synthesis: inverse transform of |coefs| (scaled by 2^mag_shift), overlap-add
 * with the previous half block, 640 samples out one frame after analysis. */
void g7221c_rmlt_coefs_to_samples(const Word16* coefs, Word16* old_half, Word16* out,
                                  Word16 mag_shift);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_G7221C_G7221C_TRANSFORM_H_ */
