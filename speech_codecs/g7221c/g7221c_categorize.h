/* The categorisation shared by the frame encoder and decoder: from the
 * region power indexes and the bits left after the envelope, the finest
 * category of every region and the ordered list of single-region steps
 * towards coarser categorisations (the balances). Control value c applies
 * the first c balances. */
#ifndef SPEECH_CODECS_G7221C_G7221C_CATEGORIZE_H_
#define SPEECH_CODECS_G7221C_G7221C_CATEGORIZE_H_

#include "speech_codecs/g7221c/basic_op.h"

#ifdef __cplusplus
extern "C" {
#endif

#define G7221C_MAX_REGIONS 28
#define G7221C_NUM_CATEGORIZATIONS 32
#define G7221C_CONTROL_BITS 5
/* A balance entry with no region: the search found none to move. */
#define G7221C_NO_REGION (-1)

/* |power_categories| gets |number_of_regions| categories 0..7,
 * |category_balances| number_of_categorizations - 1 region numbers (or
 * G7221C_NO_REGION once no region could be moved). Returns the offset the
 * search settled on. */
Word16 g7221c_categorize(Word16 number_of_available_bits, Word16 number_of_regions,
                         Word16 number_of_categorizations, const Word16* power_index,
                         Word16* power_categories, Word16* category_balances);

/* Raises by one the category of each region named by the first
 * |control| balances (clamped to the list; entries without a region are
 * skipped). */
void g7221c_rate_adjust_categories(Word16 control, Word16 number_of_categorizations,
                                   Word16* power_categories, const Word16* category_balances);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_G7221C_G7221C_CATEGORIZE_H_ */
