/* Pulses of a frame: per 16-sample block a count (with escapes for blocks
 * too large, whose low bits are sent apart), the positions by the shell
 * coder, then the signs. */
#include <string.h>

#include "speech_codecs/zube/core/zube_payload.h"

/* Writes and reads the quantised samples of a frame through a range coder, with decoder steps
   mirroring the encoder's. The stream order is fixed: rate level, the counts of all blocks, their
   shell splits, their low bits, then the signs. Each part depends on earlier ones, because the
   counts steer the splits and only finished magnitudes show which samples have a sign. The rate
   level picks both the count table and the sign probability. Functions taking a table set do the
   work, while the plain entry points bind them to this trained set. */
const ZUBE_pulse_tables ZUBE_trained_pulse_tables = {
    ZUBE_rate_levels_CDF,
    4,
    ZUBE_rate_levels_BITS_Q6,
    ZUBE_pulses_per_block_CDF,
    6,
    ZUBE_pulses_per_block_BITS_Q6,
    {ZUBE_shell_code_table0, ZUBE_shell_code_table1, ZUBE_shell_code_table2, ZUBE_shell_code_table3},
    ZUBE_sign_CDF,
};

/* The tree arrays of 8, 4, 2 and 1 nodes below are sized for blocks of 16 samples. */
#define BLOCK ZUBE_SHELL_CODEC_FRAME_LENGTH

/* ---- shell coder ---- */

/* Codes the left child's count of a node whose count is parent. */
static void encode_split(ZUBE_range_coder_state *psRC, int left, int parent, const uint16_t *table) {
  /* The parent selects the sub-table, and the right child is never sent because it is the
     remainder: parent 5 and left 2 leave 3. An empty parent sends nothing, as both children must
     be 0. */
  if (parent > 0) ZUBE_range_encoder(psRC, left, &table[ZUBE_shell_code_table_offsets[parent]]);
}

/* Must consume a symbol in exactly the cases where encode_split writes one; an empty parent reads
   nothing and clears both children. */
static void decode_split(int *left, int *right, ZUBE_range_coder_state *psRC, int parent, const uint16_t *table) {
  if (parent > 0) {
    ZUBE_range_decoder(left, psRC, &table[ZUBE_shell_code_table_offsets[parent]], parent >> 1);
    *right = parent - *left;
  } else {
    *left = 0;
    *right = 0;
  }
}

/* Sums of adjacent pairs: n outputs from 2n inputs. */
static void pair_sums(int *out, const int *in, int n) {
  for (int k = 0; k < n; k++) out[k] = in[2 * k] + in[2 * k + 1];
}

/* Builds the count tree from the samples upward, then codes it from the root down. The root total
   is not written here, so the caller must have sent it as the block's count. The counts must
   already fit the tables, which block_fits checks. */
static void shell_encode_tables(const ZUBE_pulse_tables *tab, ZUBE_range_coder_state *psRC, const int *pulses0) {
  int pulses1[8], pulses2[4], pulses3[2], pulses4[1];
  pair_sums(pulses1, pulses0, 8);
  pair_sums(pulses2, pulses1, 4);
  pair_sums(pulses3, pulses2, 2);
  pair_sums(pulses4, pulses3, 1);
  const uint16_t *const *t = tab->shell_code_table;

  /* depth first, left subtree before right */
  encode_split(psRC, pulses3[0], pulses4[0], t[3]);
  for (int h = 0; h < 2; h++) {
    /* Node h has children 2h and 2h + 1, and only the even one is coded. Table t[3] serves the
       split of all 16 samples, t[0] that of a single pair. */
    encode_split(psRC, pulses2[2 * h], pulses3[h], t[2]);
    for (int q = 2 * h; q < 2 * h + 2; q++) {
      encode_split(psRC, pulses1[2 * q], pulses2[q], t[1]);
      for (int p = 2 * q; p < 2 * q + 2; p++) encode_split(psRC, pulses0[2 * p], pulses1[p], t[0]);
    }
  }
}

/* Rebuilds the tree downward from the known total pulses4, so every parent is available before its
   split is read. The visiting order must stay that of the encoder, or the symbols would be read
   with the wrong tables. */
static void shell_decode_tables(const ZUBE_pulse_tables *tab, int *pulses0, ZUBE_range_coder_state *psRC,
                                int pulses4) {
  int pulses1[8], pulses2[4], pulses3[2];
  const uint16_t *const *t = tab->shell_code_table;

  decode_split(&pulses3[0], &pulses3[1], psRC, pulses4, t[3]);
  for (int h = 0; h < 2; h++) {
    decode_split(&pulses2[2 * h], &pulses2[2 * h + 1], psRC, pulses3[h], t[2]);
    for (int q = 2 * h; q < 2 * h + 2; q++) {
      decode_split(&pulses1[2 * q], &pulses1[2 * q + 1], psRC, pulses2[q], t[1]);
      for (int p = 2 * q; p < 2 * q + 2; p++)
        decode_split(&pulses0[2 * p], &pulses0[2 * p + 1], psRC, pulses1[p], t[0]);
    }
  }
}

void ZUBE_shell_encoder(ZUBE_range_coder_state *psRC, const int *pulses0) {
  shell_encode_tables(&ZUBE_trained_pulse_tables, psRC, pulses0);
}

void ZUBE_shell_decoder(int *pulses0, ZUBE_range_coder_state *psRC, int pulses4) {
  shell_decode_tables(&ZUBE_trained_pulse_tables, pulses0, psRC, pulses4);
}

/* ---- signs ---- */

/* The two-symbol table of a negative sign's probability. */
static void sign_cdf(const ZUBE_pulse_tables *tab, uint16_t cdf[3], int sigtype, int QuantOffsetType,
                     int RateLevelIndex) {
  cdf[0] = 0;
  /* The table has one row per pair of signal type and offset type, each with an entry for every
     selectable rate level. Type 1 with offset 0 uses row 2. */
  cdf[1] = tab->sign_CDF[(2 * sigtype + QuantOffsetType) * (ZUBE_N_RATE_LEVELS - 1) + RateLevelIndex];
  cdf[2] = 65535;
}

static void encode_signs_tables(const ZUBE_pulse_tables *tab, ZUBE_range_coder_state *psRC, const int8_t *q,
                                int length, int sigtype, int QuantOffsetType, int RateLevelIndex) {
  uint16_t cdf[3];
  sign_cdf(tab, cdf, sigtype, QuantOffsetType, RateLevelIndex);
  for (int i = 0; i < length; i++) {
    /* Zeros carry no sign, so the number of symbols depends on the magnitudes, which the decoder
       must have complete by then. */
    if (q[i] != 0) ZUBE_range_encoder(psRC, q[i] > 0 ? 1 : 0, cdf);
  }
}

static void decode_signs_tables(const ZUBE_pulse_tables *tab, ZUBE_range_coder_state *psRC, int q[], int length,
                                int sigtype, int QuantOffsetType, int RateLevelIndex) {
  uint16_t cdf[3];
  sign_cdf(tab, cdf, sigtype, QuantOffsetType, RateLevelIndex);
  for (int i = 0; i < length; i++) {
    if (q[i] != 0) {
      int bit;
      ZUBE_range_decoder(&bit, psRC, cdf, 1);
      /* Maps bit 0 to -1 and bit 1 to +1. */
      q[i] *= 2 * bit - 1;
    }
  }
}

void ZUBE_encode_signs(ZUBE_range_coder_state *psRC, const int8_t *q, int length, int sigtype, int QuantOffsetType,
                       int RateLevelIndex) {
  encode_signs_tables(&ZUBE_trained_pulse_tables, psRC, q, length, sigtype, QuantOffsetType, RateLevelIndex);
}

void ZUBE_decode_signs(ZUBE_range_coder_state *psRC, int q[], int length, int sigtype, int QuantOffsetType,
                       int RateLevelIndex) {
  decode_signs_tables(&ZUBE_trained_pulse_tables, psRC, q, length, sigtype, QuantOffsetType, RateLevelIndex);
}

/* ---- pulses ---- */

int ZUBE_select_rate_level(const ZUBE_pulse_tables *tab, int sigtype, const int *sum_pulses, const int *nRshifts,
                           int nBlocks) {
  int best = 0;
  int32_t best_bits = INT32_MAX;
  /* The last level is left out because its count table is reserved for what follows an escape. */
  for (int level = 0; level < ZUBE_N_RATE_LEVELS - 1; level++) {
    int32_t bits = tab->rate_levels_BITS_Q6[sigtype][level];
    for (int b = 0; b < nBlocks; b++) {
      /* A shifted block is priced as a single escape. Its further counts and low bits use tables
         that do not depend on the level, so they cannot change the comparison. */
      bits += tab->pulses_per_block_BITS_Q6[level][nRshifts[b] > 0 ? ZUBE_PULSES_ESCAPE : sum_pulses[b]];
    }
    if (bits < best_bits) { /* strictly fewer: a tie keeps the lower level */
      best_bits = bits;
      best = level;
    }
  }
  return best;
}

/* True when every node of the block keeps within what its level codes. */
static int block_fits(const int *abs_q) {
  /* Checks sums over 2, 4, 8 and 16 samples, since a block with an acceptable total can still have
     too many pulses in one pair. */
  int pairs[8], quads[4], octs[2];
  pair_sums(pairs, abs_q, 8);
  pair_sums(quads, pairs, 4);
  pair_sums(octs, quads, 2);
  for (int k = 0; k < 8; k++)
    if (pairs[k] > ZUBE_max_pulses_table[0]) return 0;
  for (int k = 0; k < 4; k++)
    if (quads[k] > ZUBE_max_pulses_table[1]) return 0;
  for (int k = 0; k < 2; k++)
    if (octs[k] > ZUBE_max_pulses_table[2]) return 0;
  return octs[0] + octs[1] <= ZUBE_max_pulses_table[3];
}

void ZUBE_encode_pulses_tables(const ZUBE_pulse_tables *tab, ZUBE_range_coder_state *psRC, int sigtype,
                               int QuantOffsetType, const int8_t *q, int frame_length) {
  /* An earlier error stays as it is and nothing more is written. */
  if (psRC->error) return;
  /* Only whole blocks are accepted. A length of 0 passes and still writes a rate level. */
  if (frame_length < 0 || frame_length > ZUBE_FRAME_BUF_LENGTH || frame_length % BLOCK != 0 || sigtype < 0 ||
      sigtype > 1 || QuantOffsetType < 0 || QuantOffsetType > 1) {
    psRC->error = ZUBE_PAYLOAD_ENC_BAD_INDEX;
    return;
  }
  const int nBlocks = frame_length / BLOCK;
  int abs_pulses[ZUBE_FRAME_BUF_LENGTH];
  int shifted[ZUBE_FRAME_BUF_LENGTH];
  int sum_pulses[ZUBE_MAX_NB_SHELL_BLOCKS];
  int nRshifts[ZUBE_MAX_NB_SHELL_BLOCKS];

  /* Held as int, so -128 becomes 128 without overflow. */
  for (int i = 0; i < frame_length; i++) abs_pulses[i] = q[i] < 0 ? -q[i] : q[i];

  /* Halve a block until its nodes fit; the bits shifted out go as LSBs. */
  for (int b = 0; b < nBlocks; b++) {
    int *blk = &shifted[b * BLOCK];
    memcpy(blk, &abs_pulses[b * BLOCK], sizeof(int) * BLOCK);
    nRshifts[b] = 0;
    /* All 16 samples are halved together, on a copy, because the original magnitudes still supply
       the low bits. A sample of 37 in a block halved twice becomes 18, then 9. */
    while (!block_fits(blk)) {
      nRshifts[b]++;
      for (int k = 0; k < BLOCK; k++) blk[k] >>= 1;
    }
    sum_pulses[b] = 0;
    /* The sum is taken after halving, so it matches the tree that the shell coder sends. */
    for (int k = 0; k < BLOCK; k++) sum_pulses[b] += blk[k];
  }

  const int level = ZUBE_select_rate_level(tab, sigtype, sum_pulses, nRshifts, nBlocks);
  ZUBE_range_encoder(psRC, level, tab->rate_levels_CDF[sigtype]);

  for (int b = 0; b < nBlocks; b++) {
    if (nRshifts[b] == 0) {
      ZUBE_range_encoder(psRC, sum_pulses[b], tab->pulses_per_block_CDF[level]);
    } else {
      /* The number of escapes equals the number of halvings. With two, the stream holds an escape
         from the level's own table, then an escape and the final count from the reserved table. */
      ZUBE_range_encoder(psRC, ZUBE_PULSES_ESCAPE, tab->pulses_per_block_CDF[level]);
      for (int k = 0; k < nRshifts[b] - 1; k++)
        ZUBE_range_encoder(psRC, ZUBE_PULSES_ESCAPE, tab->pulses_per_block_CDF[ZUBE_N_RATE_LEVELS - 1]);
      ZUBE_range_encoder(psRC, sum_pulses[b], tab->pulses_per_block_CDF[ZUBE_N_RATE_LEVELS - 1]);
    }
  }

  for (int b = 0; b < nBlocks; b++) {
    /* A count of 0 already tells the decoder that all samples are zero. */
    if (sum_pulses[b] > 0) shell_encode_tables(tab, psRC, &shifted[b * BLOCK]);
  }

  for (int b = 0; b < nBlocks; b++) {
    for (int k = 0; k < BLOCK && nRshifts[b] > 0; k++) {
      const int a = abs_pulses[b * BLOCK + k];
      /* The highest dropped bit goes first. For 37 halved twice, bits 0 and 1 follow the 9, and
         the decoder computes 9, 18, 37. Samples halved down to zero send their bits too, since a 1
         may have been lost there. */
      for (int j = nRshifts[b] - 1; j >= 0; j--) ZUBE_range_encoder(psRC, (a >> j) & 1, ZUBE_lsb_CDF);
    }
  }

  /* Uses the original q, because a sample that became zero by halving still needs its sign. */
  encode_signs_tables(tab, psRC, q, frame_length, sigtype, QuantOffsetType, level);
}

void ZUBE_decode_pulses_tables(const ZUBE_pulse_tables *tab, ZUBE_range_coder_state *psRC, int *RateLevelIndex,
                               int q[], int sigtype, int QuantOffsetType, int frame_length) {
  *RateLevelIndex = 0;
  /* With an unusable length the extent of q is unknown, so q is left untouched. An error already
     recorded is kept. */
  if (frame_length < 0 || frame_length > ZUBE_FRAME_BUF_LENGTH || frame_length % BLOCK != 0) {
    if (!psRC->error) psRC->error = ZUBE_RANGE_DEC_ILLEGAL_RATE;
    return;
  }
  /* Clearing comes before the remaining checks, so those exits leave a zero frame. Blocks with a
     count of 0 also rely on it, because the shell decoder is skipped for them. */
  memset(q, 0, sizeof(int) * (size_t)frame_length);
  if (psRC->error) return;
  if (sigtype < 0 || sigtype > 1 || QuantOffsetType < 0 || QuantOffsetType > 1) {
    psRC->error = ZUBE_RANGE_DEC_SYMBOL_NOT_FOUND;
    return;
  }
  const int nBlocks = frame_length / BLOCK;
  int sum_pulses[ZUBE_MAX_NB_SHELL_BLOCKS];
  int nLshifts[ZUBE_MAX_NB_SHELL_BLOCKS];

  ZUBE_range_decoder(RateLevelIndex, psRC, tab->rate_levels_CDF[sigtype], tab->rate_levels_CDF_offset);
  const int level = *RateLevelIndex;

  for (int b = 0; b < nBlocks; b++) {
    nLshifts[b] = 0;
    ZUBE_range_decoder(&sum_pulses[b], psRC, tab->pulses_per_block_CDF[level], tab->pulses_per_block_CDF_offset);
    /* Each escape stands for one halving. After the first, counts come from the reserved table, as
       in the encoder. */
    while (sum_pulses[b] == ZUBE_PULSES_ESCAPE) {
      /* The encoder never needs many; more would overflow the rebuild. */
      if (++nLshifts[b] > ZUBE_MAX_LSB_ESCAPES) {
        psRC->error = ZUBE_PAYLOAD_DEC_TOO_MANY_ESCAPES;
        memset(q, 0, sizeof(int) * (size_t)frame_length);
        return;
      }
      ZUBE_range_decoder(&sum_pulses[b], psRC, tab->pulses_per_block_CDF[ZUBE_N_RATE_LEVELS - 1],
                         tab->pulses_per_block_CDF_offset);
    }
  }

  for (int b = 0; b < nBlocks; b++) {
    if (sum_pulses[b] > 0) shell_decode_tables(tab, &q[b * BLOCK], psRC, sum_pulses[b]);
  }

  for (int b = 0; b < nBlocks; b++) {
    /* Blocks without escapes have no low bits and read nothing. In the others, all samples are
       extended, including those still at zero. */
    for (int k = 0; k < BLOCK && nLshifts[b] > 0; k++) {
      int a = q[b * BLOCK + k];
      for (int j = 0; j < nLshifts[b]; j++) {
        int bit;
        ZUBE_range_decoder(&bit, psRC, ZUBE_lsb_CDF, 1);
        a = (a << 1) + bit;
      }
      q[b * BLOCK + k] = a;
    }
  }

  /* Has to come last: the low bits can turn a zero into a nonzero value, which then has a sign in
     the stream. */
  decode_signs_tables(tab, psRC, q, frame_length, sigtype, QuantOffsetType, level);
}

void ZUBE_encode_pulses(ZUBE_range_coder_state *psRC, int sigtype, int QuantOffsetType, const int8_t *q,
                        int frame_length) {
  ZUBE_encode_pulses_tables(&ZUBE_trained_pulse_tables, psRC, sigtype, QuantOffsetType, q, frame_length);
}

void ZUBE_decode_pulses(ZUBE_range_coder_state *psRC, int *RateLevelIndex, int q[], int sigtype, int QuantOffsetType,
                        int frame_length) {
  ZUBE_decode_pulses_tables(&ZUBE_trained_pulse_tables, psRC, RateLevelIndex, q, sigtype, QuantOffsetType,
                            frame_length);
}
