/*
 * Rebuilds the samples of one frame from its words. g7221c_decode_frame points the bit reader at
 * the words, reads the envelope and the control value, derives the categories from the bits still
 * left, and lets decode_vectors fill the coefficients that the transform turns into samples. The
 * reads must keep this order, because the categories depend on how many bits the envelope took.
 * Between frames the state carries the previous coefficients for concealment, the transform's half
 * frame and the noise seeds.
 */
#include <string.h>

#include "speech_codecs/g7221c/g7221c_categorize.h"
#include "speech_codecs/g7221c/g7221c_coder.h"
#include "speech_codecs/g7221c/g7221c_transform.h"

#define REGIONS G7221C_NUM_REGIONS
#define REGION_SIZE G7221C_REGION_SIZE
#define CODED (REGIONS * REGION_SIZE)

/* Frame-error bits. */
#define ERROR_SPARE_BITS 1
#define ERROR_RAN_OUT 2
#define ERROR_ENVELOPE 4

/* Adds the newest and the oldest of four seeds, keeps the low 16 bits and moves a negative result
   up by one, so 32767 + 1 wraps to -32768 and gives -32767. After a reset the results run 2, 3, 4,
   5, 7. */
Word16 g7221c_get_rand(G7221CRandState* rand) {
  Word16 r = extract_l(L_add(rand->seed0, rand->seed3));
  if (r < 0) r = add(r, 1);
  rand->seed3 = rand->seed2;
  rand->seed2 = rand->seed1;
  rand->seed1 = rand->seed0;
  rand->seed0 = r;
  return r;
}

void g7221c_decoder_reset(G7221CDecoderState* state) {
  memset(state, 0, sizeof(*state));
  /* Four zero seeds would yield zero for ever, so the memset alone is not enough. */
  state->rand.seed0 = state->rand.seed1 = state->rand.seed2 = state->rand.seed3 = 1;
}

/* Next bit, most significant first. With no bits left nothing is fetched
 * and 0 comes back; callers check bits_left before they rely on a bit. */
static Word16 get_next_bit(G7221CBitReader* br) {
  if (br->bits_left <= 0) {
    /* Counting on below zero is what later tells a frame that was overrun from one that was used
       up exactly. */
    br->bits_left = sub(br->bits_left, 1);
    br->last_bit = 0;
    return 0;
  }
  if (br->bits_in_word == 0) {
    br->current_word = br->next_word < br->word_count ? br->words[br->next_word] : -1;
    br->next_word = add(br->next_word, 1);
    br->bits_in_word = 16;
  }
  br->bits_in_word = sub(br->bits_in_word, 1);
  /* The unsigned cast keeps the sign bit of the word from being copied down by the shift. */
  br->last_bit = (Word16)((UWord16)br->current_word >> br->bits_in_word) & 1;
  br->bits_left = sub(br->bits_left, 1);
  return br->last_bit;
}

/* Walks a tree of node pairs to a leaf; -1 when the bits ran out. */
static Word16 read_symbol(G7221CBitReader* br, const Word16* pairs, Word16 nodes) {
  /* A positive entry is the next node; zero or a negative entry is a leaf holding the negated
     symbol, so -5 yields symbol 5. Node 0 is the root and never a child, which leaves 0 free to
     mean symbol 0. */
  Word16 node = 0;
  do {
    if (br->bits_left <= 0) return -1;
    Word16 bit = get_next_bit(br);
    node = pairs[2 * node + bit];
  } while (node > 0 && node < nodes);
  if (node > 0) return -1; /* a tree of our own never points outside itself */
  return negate(node);
}

/* Returns 0, or ERROR_ENVELOPE for an index no encoder sends. */
static Word16 decode_envelope(G7221CBitReader* br, Word16* index, Word16* std_dev,
                              Word16* mag_shift) {
  Word16 first = 0;
  for (Word16 i = 0; i < 5; i++) first = add(shl(first, 1), get_next_bit(br));
  /* Five bits hold 0..31, so the first index lies in -7..24. */
  index[0] = sub(first, 7);
  for (Word16 r = 1; r < REGIONS; r++) {
    Word16 sym = read_symbol(br, &g7221c_differential_region_power_decoder_tree[r][0][0],
                             G7221C_DIFF_SYMBOLS - 1);
    if (sym < 0) return ERROR_ENVELOPE;
    /* The encoder sends each difference plus 12, so symbol 12 repeats the previous index and
       symbol 0 lowers it by 12. */
    index[r] = add(index[r - 1], sub(sym, 12));
  }
  /* Checked before any table is read with it: crafted differences walk
   * the index far past the table. */
  for (Word16 r = 0; r < REGIONS; r++) {
    if (index[r] < -15 || index[r] > 24) return ERROR_ENVELOPE;
  }
  Word32 sum = 0;
  Word16 max = 0;
  for (Word16 r = 0; r < REGIONS; r++) {
    Word16 i = add(index[r], 24);
    sum = L_add(sum, g7221c_int_region_standard_deviation_table[i]);
    if (i > max) max = i;
  }
  /* Lowers the shift from 9 until both the sum and the loudest region fit, stopping at -1 at the
     latest. One step halves the sum and takes two table entries off the maximum. For a power index
     of 24 the maximum starts at 48, needs ten steps to reach 28 and ends at shift -1, so the table
     is then read at 48 - 2 = 46. */
  Word16 shift = 9;
  while (shift >= 0 && (sum >= 8 || max > 28)) {
    shift = sub(shift, 1);
    sum = L_shr(sum, 1);
    max = sub(max, 2);
  }
  *mag_shift = shift;
  for (Word16 r = 0; r < REGIONS; r++) {
    std_dev[r] = g7221c_int_region_standard_deviation_table[add(add(index[r], 24), shl(shift, 1))];
  }
  return 0;
}

/* Draws one random word for each half of the region and uses its low bits as signs. Two words are
   drawn even when no coefficient is filled, so the generator advances equally for each region that
   gets here. */
static void noise_fill(G7221CRandState* rand, Word16* c, Word16 level, Word16 only_zeros) {
  for (Word16 group = 0; group < 2; group++) {
    Word16 word = g7221c_get_rand(rand);
    for (Word16 i = 0; i < REGION_SIZE / 2; i++) {
      Word16* v = &c[group * (REGION_SIZE / 2) + i];
      if (only_zeros && *v != 0) continue;
      *v = (word & 1) ? level : negate(level);
      /* Skipped coefficients do not get this far, so their sign bit goes to the next one that is
         filled. */
      word = shr(word, 1);
    }
  }
}

static void decode_vectors(G7221CDecoderState* st, Word16* categories, const Word16* std_dev,
                           G7221CFrameTrace* trace) {
  G7221CBitReader* br = &st->reader;
  Word16 ran_out = 0;
  for (Word16 r = 0; r < REGIONS; r++) {
    Word16* c = &st->coefs[r * REGION_SIZE];
    Word16 cat = categories[r];
    memset(c, 0, sizeof(Word16) * REGION_SIZE);
    if (cat < 7 && !ran_out) {
      Word16 dim = g7221c_vector_dimension[cat];
      Word16 base = add(g7221c_max_bin[cat], 1);
      /* Leaves = base^dim; a full tree has one node fewer. */
      Word16 leaves = 1;
      for (Word16 k = 0; k < dim; k++) leaves = i_mult(leaves, base);
      Word16 nodes = sub(leaves, 1);
      for (Word16 v = 0; v < g7221c_number_of_vectors[cat] && !ran_out; v++) {
        Word16 index = read_symbol(br, g7221c_table_of_decoder_tables[cat], nodes);
        if (index < 0) {
          ran_out = 1;
          break;
        }
        if (trace) trace->vector_index[r][v] = index;
        Word16 values[5];
        Word16 nonzero = 0;
        /* The index is a number in the given base with the first coefficient as its highest digit,
           so the digits come out last one first. With base 5 and two coefficients, index 13 gives
           2 and 3. The division is a multiplication by the reciprocal and a shift by 15. */
        for (Word16 k = sub(dim, 1); k >= 0; k--) {
          Word16 q = extract_l(L_shr(L_mult0(index, g7221c_max_bin_plus_one_inverse[cat]), 15));
          values[k] = sub(index, i_mult(q, base));
          index = q;
          if (values[k] != 0) nonzero = add(nonzero, 1);
        }
        Word16* out = &c[v * dim];
        for (Word16 k = 0; k < dim; k++) {
          if (values[k] == 0) continue;
          /* Past the frame's end this reads nothing and counts below 0. */
          Word16 positive = get_next_bit(br);
          /* Sign bits follow the vector's code in coefficient order, one for each non-zero value,
             and a set bit means positive. */
          Word16 mag = saturate(L_shr(L_mult0(std_dev[r], g7221c_mlt_quant_centroid[cat][values[k]]), 12));
          out[k] = positive ? mag : negate(mag);
        }
        /* A count of exactly zero is fine here: the last sign bit was still inside the frame. */
        if (br->bits_left < 0) {
          ran_out = 1;
          break;
        }
      }
      if (ran_out) {
        /* This region and all later ones carry nothing. */
        for (Word16 k = r; k < REGIONS; k++) categories[k] = 7;
        memset(c, 0, sizeof(Word16) * REGION_SIZE);
      }
    }
    /* Read again, because running out may just have turned this region into category 7, which is
       filled with noise throughout. Categories 5 and 6 get noise only where the quantiser left
       zeros. */
    cat = categories[r];
    if (cat == 5 || cat == 6) {
      noise_fill(&st->rand, c, mult(std_dev[r], g7221c_noise_fill_factor[cat]), 1);
    } else if (cat == 7) {
      noise_fill(&st->rand, c, mult(std_dev[r], g7221c_noise_fill_factor[7]), 0);
    }
  }
  /* read_symbol can stop with exactly zero bits left; going one lower lets the caller see that the
     frame ran out. */
  if (ran_out) br->bits_left = sub(br->bits_left, 1);
}

Word16 g7221c_decode_frame(G7221CDecoderState* st, const Word16* words, Word16 word_count,
                           Word16 frame_error, Word16* out, G7221CFrameTrace* trace) {
  Word16 index[REGIONS];
  Word16 std_dev[REGIONS];
  Word16 categories[REGIONS];
  Word16 balances[G7221C_NUM_CATEGORIZATIONS - 1];
  Word16 errors = frame_error ? 1 : 0;
  if (word_count > G7221C_MAX_WORDS) word_count = G7221C_MAX_WORDS;
  G7221CBitReader* br = &st->reader;
  br->words = words;
  br->word_count = word_count;
  br->next_word = 0;
  br->current_word = 0;
  br->bits_in_word = 0;
  br->bits_left = shl(word_count, 4);
  br->last_bit = 0;

  if (!errors) errors = decode_envelope(br, index, std_dev, &st->mag_shift);
  Word16 control = 0;
  if (!errors) {
    for (Word16 i = 0; i < G7221C_CONTROL_BITS; i++) control = add(shl(control, 1), get_next_bit(br));
    /* bits_left must be the budget the encoder used: the frame less the envelope and the control
       bits. Any read moved across this call would change the categories. */
    g7221c_categorize(br->bits_left, REGIONS, G7221C_NUM_CATEGORIZATIONS, index, categories,
                      balances);
    g7221c_rate_adjust_categories(control, G7221C_NUM_CATEGORIZATIONS, categories, balances);
    if (trace) {
      memcpy(trace->power_index, index, sizeof(index));
      memset(trace->vector_index, 0, sizeof(trace->vector_index));
    }
    decode_vectors(st, categories, std_dev, trace);
    if (trace) {
      memcpy(trace->categories, categories, sizeof(categories));
      trace->control = control;
      for (Word16 r = 0; r < REGIONS; r++) {
        trace->vector_count[r] = categories[r] < 7 ? g7221c_number_of_vectors[categories[r]] : 0;
      }
    }
    /* Spare bits are all ones in a sound frame. */
    if (br->bits_left > 0) {
      while (br->bits_left > 0) {
        if (get_next_bit(br) == 0) errors |= ERROR_SPARE_BITS;
      }
    } else if (control < G7221C_NUM_CATEGORIZATIONS - 1 && br->bits_left < 0) {
      /* At the last control value the encoder has no coarser categorisation to turn to and may cut
         the frame short, so running out is an error only below it. */
      errors |= ERROR_RAN_OUT;
    }
  }

  if (errors) {
    /* The previous frame once, then silence. */
    memcpy(st->coefs, st->previous_coefs, sizeof(st->coefs));
    memset(st->previous_coefs, 0, sizeof(st->previous_coefs));
    /* The envelope of the bad frame may already have replaced mag_shift, so the shift has to go
       back together with the coefficients it belongs to. */
    st->mag_shift = st->previous_mag_shift;
    st->previous_mag_shift = 0;
  } else {
    for (Word16 i = CODED; i < G7221C_FRAME_SIZE; i++) st->coefs[i] = 0;
    /* Saved before the transform is handed the array, and only for a frame without errors, so
       concealment repeats decoded data. */
    memcpy(st->previous_coefs, st->coefs, sizeof(st->coefs));
    st->previous_mag_shift = st->mag_shift;
  }
  /* Runs for concealed frames too, since old_half links each frame to the next. */
  g7221c_rmlt_coefs_to_samples(st->coefs, st->old_half, out, st->mag_shift);
  return errors;
}
