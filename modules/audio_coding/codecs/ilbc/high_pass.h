/* The iLBC input and output high-passes: one second-order section whose
 * state values are held as high and low 16-bit halves; the input filter
 * halves its output, the output filter doubles it back. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_HIGH_PASS_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_HIGH_PASS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t TavixRtcIlbcfix_kHpInCoefs[5];
extern const int16_t TavixRtcIlbcfix_kHpOutCoefs[5];

/* In place; hpY holds the high and low halves of the last two state values
 * (newer first), hpX the last two inputs. */
void TavixRtcIlbcfix_HpInput(int16_t* signal, const int16_t* coefficients, int16_t* hpInY,
                             int16_t* hpInX, int length);
void TavixRtcIlbcfix_HpOutput(int16_t* signal, const int16_t* coefficients, int16_t* hpOutY,
                              int16_t* hpOutX, int length);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_HIGH_PASS_H_ */
