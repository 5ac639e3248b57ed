/*
 * Codes one frame of coefficients into a fixed number of bits. compute_region_powers makes the
 * envelope, the shared categorisation turns it and the remaining budget into categories and
 * balances, and vector_huffman codes each region into its own buffer. g7221c_encoder then moves
 * along the balances, recoding one region at a time until the total fits, and bits_to_words joins
 * the pieces. The categories must come from the envelope exactly as sent, because the decoder has
 * nothing else to derive them from.
 */
#include <string.h>

#include "speech_codecs/g7221c/g7221c_categorize.h"
#include "speech_codecs/g7221c/g7221c_coder.h"

#define REGIONS G7221C_NUM_REGIONS
#define REGION_SIZE G7221C_REGION_SIZE

/* The coded bits of one region, held apart from the frame so that a change of category recodes
   this region alone. The first bit is the top bit of words[0]. */
typedef struct {
  UWord32 words[G7221C_REGION_BIT_WORDS];
  Word16 bits;
} RegionBits;

/* Appends the low |n| bits of |value| to a region's left-justified words. */
static void put_bits(RegionBits* rb, UWord32 value, Word16 n) {
  /* Goes from the highest of the n bits down, so value 5 with n = 3 at position 0 sets the top
     word to 0xA0000000. Bits past the buffer are dropped and not counted. */
  for (Word16 i = sub(n, 1); i >= 0; i--) {
    Word16 pos = rb->bits;
    if (pos >= 32 * G7221C_REGION_BIT_WORDS) return;
    if ((value >> i) & 1u) rb->words[pos >> 5] |= 0x80000000u >> (pos & 31);
    rb->bits = add(pos, 1);
  }
}

/* Power index per region from its energy, raised so no region sits more than
 * 11 below the next, clamped, and limited in its fall from the previous so
 * every difference has a code. Returns the envelope's bit count. */
static Word16 compute_region_powers(const Word16* coefs, Word16 mag_shift, Word16* index,
                                    Word16* code_bits, UWord16* codes) {
  for (Word16 r = 0; r < REGIONS; r++) {
    Word32 energy = 0;
    for (Word16 i = 0; i < REGION_SIZE; i++) {
      Word16 c = coefs[r * REGION_SIZE + i];
      energy = L_add(energy, L_mult0(c, c));
    }
    Word16 e = 0;
    /* Halves or doubles the energy into 32768..65535 and counts the doublings in e; the bound on e
       ends the loop for a silent region. Twenty coefficients of 100 give 200000, which becomes
       50000 with e = 2, and at mag_shift 0 the index is 2 + 11 = 13. */
    while (energy >= 65536) {
      energy = L_shr(energy, 1);
      e = add(e, 1);
    }
    while (energy <= 32767 && e >= -15) {
      energy = L_shl(energy, 1);
      e = sub(e, 1);
    }
    if (L_shr(energy, 1) >= 28963) e = add(e, 1);
    /* The index counts doublings of energy, and one scaling shift changes the energy fourfold, so
       mag_shift counts twice. */
    index[r] = sub(add(e, 35 - 24), shl(mag_shift, 1));
  }
  /* A rise of at most 11 can be coded, so a quiet region before a loud one is lifted: 2 followed
     by 20 becomes 9 and 20. Working from the last region down carries the lift on to earlier
     regions. */
  for (Word16 r = REGIONS - 2; r >= 0; r--) {
    Word16 floor_index = sub(index[r + 1], 11);
    if (index[r] < floor_index) index[r] = floor_index;
  }
  /* The clamp to -6..24 makes the five-bit value 1..31. */
  if (index[0] < -6) index[0] = -6;
  if (index[0] > 24) index[0] = 24;
  code_bits[0] = 5;
  codes[0] = (UWord16)add(index[0], 7);
  Word16 total = 5;
  for (Word16 r = 1; r < REGIONS; r++) {
    if (index[r] < -15) index[r] = -15;
    if (index[r] > 24) index[r] = 24;
    Word16 diff = sub(index[r], index[r - 1]);
    if (diff < -12) diff = -12;
    if (diff > 11) diff = 11;
    /* Writes back the index the decoder will compute, so a clamped difference does not add up into
       later regions. After 10, an index of -8 is sent as a fall of 12 and becomes -2. */
    index[r] = add(index[r - 1], diff);
    Word16 sym = add(diff, 12);
    code_bits[r] = g7221c_differential_region_power_bits[r][sym];
    codes[r] = g7221c_differential_region_power_codes[r][sym];
    total = add(total, code_bits[r]);
  }
  return total;
}

/* Quantises and codes one region; returns its bit count. */
static Word16 vector_huffman(Word16 category, Word16 power_index, const Word16* coefs,
                             RegionBits* rb, Word16* vector_index, Word16* bins) {
  memset(rb, 0, sizeof(*rb));
  if (power_index < 0) power_index = 0;
  if (power_index > 63) power_index = 63;
  Word32 s = L_mult0(g7221c_step_size_inverse_table[category],
                     g7221c_standard_deviation_inverse_table[power_index]);
  /* Adding 4096 rounds the shift by 13 to the nearest. The scale is then split into a high part
     and its two low bits, so that the products stay smaller: scale 11 becomes 2 and 3, and a
     magnitude of 100 gives 200 + 300 / 4 = 275, the same as 1100 / 4, before the dead-zone terms
     are added. */
  s = L_shr(L_add(s, 4096), 13);
  Word16 s_high = extract_l(L_shr(s, 2));
  Word16 s_low = extract_l(s & 3);
  Word16 dim = g7221c_vector_dimension[category];
  Word16 base = add(g7221c_max_bin[category], 1);
  const Word16* bitcounts = g7221c_table_of_bitcount_tables[category];
  const UWord16* codes = g7221c_table_of_code_tables[category];
  const Word16* c = coefs;
  for (Word16 v = 0; v < g7221c_number_of_vectors[category]; v++) {
    Word16 index = 0;
    Word16 signs = 0;
    Word16 sign_count = 0;
    for (Word16 k = 0; k < dim; k++) {
      Word16 a = abs_s(*c);
      Word32 acc = L_add(L_mult0(a, s_high), g7221c_int_dead_zone[category]);
      Word32 low = L_add(L_mult0(a, s_low), g7221c_int_dead_zone_low_bits[category]);
      acc = L_add(acc, L_shr(low, 2));
      Word32 q = L_shr(acc, 13);
      /* Magnitudes beyond the top bin are coded as the top bin, which keeps the vector index
         inside the code tables. */
      if (q > g7221c_max_bin[category]) q = g7221c_max_bin[category];
      bins[c - coefs] = extract_l(q);
      if (q != 0) {
        /* Only non-zero values get a sign, first coefficient highest, as the decoder reads them. */
        signs = shl(signs, 1);
        if (*c > 0) signs = add(signs, 1);
        sign_count = add(sign_count, 1);
      }
      /* Builds the index as a number in the given base: with base 5, values 2 and 3 give 13. */
      index = add(i_mult(index, base), extract_l(q));
      c++;
    }
    vector_index[v] = index;
    put_bits(rb, codes[index], bitcounts[index]);
    put_bits(rb, (UWord32)(UWord16)signs, sign_count);
  }
  return rb->bits;
}

/* Writes the frame's words most significant bit first: envelope, control,
 * then region bits in order while they fit; the rest is ones. */
static void bits_to_words(const Word16* code_bits, const UWord16* codes, Word16 control,
                          const RegionBits* regions, Word16 number_of_bits, Word16* out) {
  Word16 words = shr(number_of_bits, 4);
  /* Starting from all ones means PUT_BIT only has to clear bits, and whatever is not reached stays
     one, which the decoder checks. Bit 17, for example, is mask 0x4000 in word 1. */
  for (Word16 i = 0; i < words; i++) out[i] = -1;
  Word16 pos = 0;
#define PUT_BIT(bit)                                                          \
  do {                                                                        \
    if (pos < number_of_bits) {                                               \
      if (!(bit)) out[pos >> 4] = (Word16)(out[pos >> 4] & ~(0x8000 >> (pos & 15))); \
      pos = add(pos, 1);                                                      \
    }                                                                         \
  } while (0)
  for (Word16 r = 0; r < REGIONS; r++) {
    for (Word16 b = sub(code_bits[r], 1); b >= 0; b--) PUT_BIT((codes[r] >> b) & 1u);
  }
  for (Word16 b = G7221C_CONTROL_BITS - 1; b >= 0; b--) PUT_BIT((control >> b) & 1);
  for (Word16 r = 0; r < REGIONS; r++) {
    /* Bits that no longer fit are dropped by PUT_BIT, so an oversized frame is cut at its end and
       not written past it. */
    for (Word16 b = 0; b < regions[r].bits; b++) {
      PUT_BIT((regions[r].words[b >> 5] >> (31 - (b & 31))) & 1u);
    }
  }
#undef PUT_BIT
}

void g7221c_encoder(Word16 number_of_bits, Word16* coefs, Word16 mag_shift, Word16* out_words,
                    G7221CFrameTrace* trace) {
  Word16 index[REGIONS];
  Word16 code_bits[REGIONS];
  UWord16 codes[REGIONS];
  Word16 envelope_bits = compute_region_powers(coefs, mag_shift, index, code_bits, codes);
  /* The decoder has this same number left after reading the envelope and control bits. */
  Word16 available = sub(sub(number_of_bits, envelope_bits), G7221C_CONTROL_BITS);

  Word16 categories[REGIONS];
  Word16 balances[G7221C_NUM_CATEGORIZATIONS - 1];
  g7221c_categorize(available, REGIONS, G7221C_NUM_CATEGORIZATIONS, index, categories, balances);
  if (trace) memcpy(trace->power_index, index, sizeof(index));

  /* Into the coefficients' own scale; regions too loud for the inverse
   * table are scaled down in steps of 6 dB. */
  for (Word16 r = 0; r < REGIONS; r++) {
    /* Must come after the categorisation, which needs the index as sent. */
    index[r] = add(index[r], add(shl(mag_shift, 1), 24));
    /* Two index steps are one halving. Index 44 gives d = 2 and ends at 40; index 43 ends at 39.
       An index of 40 or less is left alone. */
    Word16 d = shr(sub(index[r], 39), 1);
    if (d > 0) {
      /* The half is added before the shift, so with d = 2 a value of 1003 becomes 1003.5 / 4, cut
         down to 250. */
      for (Word16 i = 0; i < REGION_SIZE; i++) {
        Word16* c = &coefs[r * REGION_SIZE + i];
        *c = extract_h(L_shr(L_add(L_deposit_h(*c), 32768), d));
      }
      index[r] = sub(index[r], shl(d, 1));
    }
  }

  /* Start half way along the balances, then step towards finer or coarser
   * categorisations until the regions fit the bits. */
  static const Word16 kSteps = G7221C_NUM_CATEGORIZATIONS - 1;
  /* From here on the categories are the finest set with the first control balances applied. The
     loops below keep that true by moving control and one region together, and the decoder relies
     on it. The start is control 15. */
  Word16 control = 0;
  for (; control < shr(G7221C_NUM_CATEGORIZATIONS, 1) - 1; control++) {
    Word16 region = balances[control];
    if (region != G7221C_NO_REGION && categories[region] < 7) categories[region]++;
  }
  RegionBits regions[REGIONS];
  Word16 region_counts[REGIONS];
  Word16 vectors[REGIONS][REGION_SIZE];
  Word16 bins[G7221C_FRAME_SIZE];
  memset(vectors, 0, sizeof(vectors));
  memset(bins, 0, sizeof(bins));
  Word16 total = 0;
  for (Word16 r = 0; r < REGIONS; r++) {
    if (categories[r] < 7) {
      region_counts[r] = vector_huffman(categories[r], index[r], &coefs[r * REGION_SIZE],
                                        &regions[r], vectors[r], &bins[r * REGION_SIZE]);
    } else {
      memset(&regions[r], 0, sizeof(regions[r]));
      region_counts[r] = 0;
    }
    total = add(total, region_counts[r]);
  }
#define RECODE(r)                                                                           \
  do {                                                                                      \
    total = sub(total, region_counts[r]);                                                   \
    if (categories[r] < 7) {                                                                \
      region_counts[r] = vector_huffman(categories[r], index[r], &coefs[(r) * REGION_SIZE], \
                                        &regions[r], vectors[r], &bins[r * REGION_SIZE]);                           \
    } else {                                                                                \
      memset(&regions[r], 0, sizeof(regions[r]));                                           \
      region_counts[r] = 0;                                                                 \
    }                                                                                       \
    total = add(total, region_counts[r]);                                                   \
  } while (0)
  /* Steps back while there is room, so it may overshoot by one step, which the next loop takes
     back. With 500 bits available and a total of 480, a finer step to 510 ends this loop, and the
     coarser step returns to 480. */
  while (total < available && control > 0) {
    control--;
    Word16 region = balances[control];
    if (region == G7221C_NO_REGION) continue;
    /* Undoing a balance takes the category down again, so the balances have to be undone in
       reverse order. */
    categories[region]--;
    RECODE(region);
  }
  /* Can end at the last control value with the total still too large; the frame is then cut, and
     the decoder accepts that for this control value only. */
  while (total > available && control < kSteps) {
    Word16 region = balances[control];
    control++;
    if (region == G7221C_NO_REGION || categories[region] >= 7) continue;
    categories[region]++;
    RECODE(region);
  }
#undef RECODE

  bits_to_words(code_bits, codes, control, regions, number_of_bits, out_words);
  if (trace) {
    /* Regions cut off at the end of the frame read as noise-only from the
     * first one that does not fit whole. */
    Word32 used = 0;
    /* Follows decode_vectors, which gives up a region that does not end inside the frame and all
       later ones. A region that ends exactly on the last bit is kept. */
    Word16 cut = 0;
    for (Word16 r = 0; r < REGIONS; r++) {
      used = L_add(used, region_counts[r]);
      if (region_counts[r] > 0 && used > available) cut = 1;
      if (cut) categories[r] = 7;
    }
    memcpy(trace->categories, categories, sizeof(categories));
    memcpy(trace->scaled_index, index, sizeof(index));
    memcpy(trace->bins, bins, sizeof(bins));
    trace->control = control;
    for (Word16 r = 0; r < REGIONS; r++) {
      trace->vector_count[r] = categories[r] < 7 ? g7221c_number_of_vectors[categories[r]] : 0;
      memcpy(trace->vector_index[r], vectors[r], sizeof(vectors[r]));
    }
  }
}
