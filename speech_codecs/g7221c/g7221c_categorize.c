/*
 * Picks a quantiser category for each region so that the estimated bits land near a budget.
 * calc_offset searches with expected_bits for one offset, and that offset gives the regions their
 * starting categories. g7221c_categorize then steps single regions finer or coarser around that
 * start, and g7221c_rate_adjust_categories replays the first of those steps. The result depends
 * only on the arguments and the bit table, so an encoder and a decoder with equal input reach
 * equal categories.
 */
#include "speech_codecs/g7221c/g7221c_categorize.h"

#include "speech_codecs/g7221c/g7221c_tables.h"

#define FRAME_BITS_LIMIT G7221C_FRAME_SIZE

static Word16 clamp_category(Word16 v) {
  if (v < 0) return 0;
  if (v > G7221C_NUM_CATEGORIES - 1) return G7221C_NUM_CATEGORIES - 1;
  return v;
}

/* The louder a region is against the offset, the lower its category: at offset 10 a power index of
   4 gives (10 - 4) / 2 = 3, while an index of 12 gives -1, which is clamped to 0. */
static Word16 expected_bits(Word16 offset, Word16 number_of_regions, const Word16* power_index) {
  Word16 bits = 0;
  for (Word16 r = 0; r < number_of_regions; r++) {
    Word16 cat = clamp_category(shr(sub(offset, power_index[r]), 1));
    bits = add(bits, g7221c_expected_bits_table[cat]);
  }
  return bits;
}

/* Binary search for the largest offset in -32..31 whose estimate still
 * reaches the bits available less a small margin. */
static Word16 calc_offset(Word16 available_bits, Word16 number_of_regions,
                          const Word16* power_index) {
  /* The steps 32, 16, 8, 4, 2 and 1 sum to 63, which takes the answer from -32 to 31 at most. The
     halving works only while a larger offset does not raise the estimate. */
  Word16 answer = -32;
  for (Word16 delta = 32; delta > 0; delta = shr(delta, 1)) {
    Word16 test = add(answer, delta);
    if (expected_bits(test, number_of_regions, power_index) >= sub(available_bits, 32)) {
      answer = test;
    }
  }
  return answer;
}

Word16 g7221c_categorize(Word16 number_of_available_bits, Word16 number_of_regions,
                         Word16 number_of_categorizations, const Word16* power_index,
                         Word16* power_categories, Word16* category_balances) {
  if (number_of_regions > G7221C_MAX_REGIONS) number_of_regions = G7221C_MAX_REGIONS;
  if (number_of_categorizations > G7221C_NUM_CATEGORIZATIONS) {
    number_of_categorizations = G7221C_NUM_CATEGORIZATIONS;
  }
  Word16 bits = number_of_available_bits;
  /* Beyond a frame's worth, further bits are counted at five eighths. */
  if (bits > FRAME_BITS_LIMIT) {
    /* With a limit of 640, 960 bits count as 320 * 5 / 8 + 640 = 840. */
    bits = add(shr(i_mult(sub(bits, FRAME_BITS_LIMIT), 5), 3), FRAME_BITS_LIMIT);
  }
  Word16 offset = calc_offset(bits, number_of_regions, power_index);

  Word16 finest[G7221C_MAX_REGIONS];
  Word16 coarsest[G7221C_MAX_REGIONS];
  for (Word16 r = 0; r < number_of_regions; r++) {
    finest[r] = clamp_category(shr(sub(offset, power_index[r]), 1));
    coarsest[r] = finest[r];
  }
  Word16 estimate = 0;
  for (Word16 r = 0; r < number_of_regions; r++) {
    estimate = add(estimate, g7221c_expected_bits_table[finest[r]]);
  }
  Word16 max_bits = estimate;
  Word16 min_bits = estimate;

  /* The work list grows down from the middle for finer steps and up from it
   * for coarser ones; read from its lowest entry it runs from the finest
   * categorisation to the coarsest. */
  Word16 work[2 * G7221C_NUM_CATEGORIZATIONS];
  /* Starting in the middle leaves room for all steps to go one way: with 32 categorisations the 31
     steps reach down to entry 1 or up to entry 62 of 64. */
  Word16 max_pointer = number_of_categorizations;
  Word16 min_pointer = number_of_categorizations;
  Word16 steps = sub(number_of_categorizations, 1);
  Word16 done = 0;
  for (; done < steps; done++) {
    Word16 chosen = G7221C_NO_REGION;
    /* Compares the midpoint of the two estimates with the budget, without a division. A low
       midpoint asks for a finer step and a high one for a coarser step, which keeps the list
       centred on the budget. */
    if (L_add(max_bits, min_bits) <= L_shl(bits, 1)) {
      Word16 best = 0;
      for (Word16 r = 0; r < number_of_regions; r++) {
        if (finest[r] <= 0) continue;
        /* The smallest distance wins, and each finer step adds 2 to it, so the steps spread over
           the regions. A tie goes to the lowest region. */
        Word16 v = sub(sub(offset, power_index[r]), shl(finest[r], 1));
        if (chosen == G7221C_NO_REGION || v < best) {
          best = v;
          chosen = r;
        }
      }
      if (chosen == G7221C_NO_REGION) break;
      max_pointer = sub(max_pointer, 1);
      work[max_pointer] = chosen;
      max_bits = sub(max_bits, g7221c_expected_bits_table[finest[chosen]]);
      finest[chosen] = sub(finest[chosen], 1);
      max_bits = add(max_bits, g7221c_expected_bits_table[finest[chosen]]);
    } else {
      Word16 best = 0;
      /* Scanning downwards with a strict comparison gives a tie to the highest region. Both search
         orders shape the balances, so a change here breaks agreement with the other side. */
      for (Word16 r = sub(number_of_regions, 1); r >= 0; r--) {
        if (coarsest[r] >= G7221C_NUM_CATEGORIES - 1) continue;
        Word16 v = sub(sub(offset, power_index[r]), shl(coarsest[r], 1));
        if (chosen == G7221C_NO_REGION || v > best) {
          best = v;
          chosen = r;
        }
      }
      if (chosen == G7221C_NO_REGION) break;
      work[min_pointer] = chosen;
      min_pointer = add(min_pointer, 1);
      min_bits = sub(min_bits, g7221c_expected_bits_table[coarsest[chosen]]);
      coarsest[chosen] = add(coarsest[chosen], 1);
      min_bits = add(min_bits, g7221c_expected_bits_table[coarsest[chosen]]);
    }
  }

  for (Word16 r = 0; r < number_of_regions; r++) power_categories[r] = finest[r];
  for (Word16 i = 0; i < steps; i++) {
    /* The first entries undo the finer steps, latest first, and the coarser steps follow in the
       order they were made. */
    category_balances[i] = i < done ? work[max_pointer + i] : G7221C_NO_REGION;
  }
  return offset;
}

void g7221c_rate_adjust_categories(Word16 control, Word16 number_of_categorizations,
                                   Word16* power_categories, const Word16* category_balances) {
  Word16 steps = sub(number_of_categorizations, 1);
  if (control > steps) control = steps;
  for (Word16 i = 0; i < control; i++) {
    Word16 region = category_balances[i];
    if (region == G7221C_NO_REGION) continue;
    if (power_categories[region] < G7221C_NUM_CATEGORIES - 1) {
      power_categories[region] = add(power_categories[region], 1);
    }
  }
}
