/* Internal 32-bit half-band stages (see the header). Branch 0 runs on state
 * words 4-7 with coefficients 821, 6110, 12382; branch 1 on words 0-3 with
 * 3050, 9368, 15063. */
#include "common_audio/signal_processing/include/resample_by_2_internal.h"

#include <string.h>

#include "common_audio/signal_processing/include/spl_inl.h"

static const int16_t kResampleAllpass[2][3] = {{821, 6110, 12382}, {3050, 9368, 15063}};

/* The four state words of one branch: the first section's input memory, the
 * outputs of sections one and two (also the next sections' input memories)
 * and the branch output. Each pass works on a local copy, which the compiler
 * keeps in registers (the caller's arrays may alias the state). */
typedef struct {
  int32_t s[4];
} Branch;

static inline Branch LoadBranch(const int32_t* state) {
  Branch b;
  memcpy(b.s, state, sizeof(b.s));
  return b;
}

static inline void StoreBranch(int32_t* state, const Branch* b) {
  memcpy(state, b->s, sizeof(b->s));
}

/* Three all-pass sections. The first rounds its difference; the others
 * round towards zero. */
static inline int32_t AllPassBranch(int32_t x, const int16_t* c, Branch* b) {
  int32_t* s = b->s;
  int32_t diff = TavixRtcSpl_SubWrapW32(x, s[1]);
  diff = TavixRtcSpl_AddWrapW32(diff, 1 << 13) >> 14;
  const int32_t y1 = TavixRtcSpl_MulAccWrapW32(s[0], diff, c[0]);
  s[0] = x;

  diff = TavixRtcSpl_SubWrapW32(y1, s[2]) >> 14;
  if (diff < 0) diff += 1;
  const int32_t y2 = TavixRtcSpl_MulAccWrapW32(s[1], diff, c[1]);
  s[1] = y1;

  diff = TavixRtcSpl_SubWrapW32(y2, s[3]) >> 14;
  if (diff < 0) diff += 1;
  s[3] = TavixRtcSpl_MulAccWrapW32(s[2], diff, c[2]);
  s[2] = y2;
  return s[3];
}

static inline int32_t ScaleShort(int16_t x) {
  return (int32_t)x * (1 << 15) + (1 << 14);
}

void TavixRtcSpl_DownBy2IntToShort(int32_t* in, int32_t len, int16_t* out, int32_t* state) {
  len >>= 1;
  /* Even inputs through branch 1, odd inputs through branch 0, in place. */
  Branch b = LoadBranch(state);
  for (int32_t i = 0; i < len; i++)
    in[i << 1] = AllPassBranch(in[i << 1], kResampleAllpass[1], &b) >> 1;
  StoreBranch(state, &b);
  b = LoadBranch(state + 4);
  for (int32_t i = 0; i < len; i++)
    in[(i << 1) + 1] = AllPassBranch(in[(i << 1) + 1], kResampleAllpass[0], &b) >> 1;
  StoreBranch(state + 4, &b);
  for (int32_t i = 0; i < len; i++)
    out[i] = TavixRtcSpl_SatW32ToW16(TavixRtcSpl_AddWrapW32(in[i << 1], in[(i << 1) + 1]) >> 15);
}

void TavixRtcSpl_DownBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out,
                                   int32_t* state) {
  len >>= 1;
  Branch b = LoadBranch(state);
  for (int32_t i = 0; i < len; i++)
    out[i] = AllPassBranch(ScaleShort(in[i << 1]), kResampleAllpass[1], &b) >> 1;
  StoreBranch(state, &b);
  b = LoadBranch(state + 4);
  for (int32_t i = 0; i < len; i++) {
    const int32_t odd = AllPassBranch(ScaleShort(in[(i << 1) + 1]), kResampleAllpass[0], &b);
    out[i] = TavixRtcSpl_AddWrapW32(out[i], odd >> 1);
  }
  StoreBranch(state + 4, &b);
}

void TavixRtcSpl_UpBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out, int32_t* state) {
  Branch b = LoadBranch(state + 4);
  for (int32_t i = 0; i < len; i++)
    out[i << 1] = AllPassBranch(ScaleShort(in[i]), kResampleAllpass[0], &b) >> 15;
  StoreBranch(state + 4, &b);
  b = LoadBranch(state);
  for (int32_t i = 0; i < len; i++)
    out[(i << 1) + 1] = AllPassBranch(ScaleShort(in[i]), kResampleAllpass[1], &b) >> 15;
  StoreBranch(state, &b);
}

void TavixRtcSpl_UpBy2IntToInt(const int32_t* in, int32_t len, int32_t* out, int32_t* state) {
  /* The output may start below the input in the same array: even outputs are
   * written behind the inputs still to be read, and the second pass reads
   * in[i] before the odd outputs reach it. */
  Branch b = LoadBranch(state + 4);
  for (int32_t i = 0; i < len; i++) out[i << 1] = AllPassBranch(in[i], kResampleAllpass[0], &b);
  StoreBranch(state + 4, &b);
  b = LoadBranch(state);
  for (int32_t i = 0; i < len; i++)
    out[(i << 1) + 1] = AllPassBranch(in[i], kResampleAllpass[1], &b);
  StoreBranch(state, &b);
}

void TavixRtcSpl_UpBy2IntToShort(const int32_t* in, int32_t len, int16_t* out, int32_t* state) {
  Branch b = LoadBranch(state + 4);
  for (int32_t i = 0; i < len; i++)
    out[i << 1] = TavixRtcSpl_SatW32ToW16(AllPassBranch(in[i], kResampleAllpass[0], &b) >> 15);
  StoreBranch(state + 4, &b);
  b = LoadBranch(state);
  for (int32_t i = 0; i < len; i++)
    out[(i << 1) + 1] = TavixRtcSpl_SatW32ToW16(AllPassBranch(in[i], kResampleAllpass[1], &b) >> 15);
  StoreBranch(state, &b);
}

/* Input i of the low-pass stage: a short scaled by 2^15, or an int as is. */
static inline int32_t LowPassInput(const int16_t* in16, const int32_t* in32, int32_t i) {
  return in16 != 0 ? ScaleShort(in16[i]) : in32[i];
}

/* Low-pass by 2: two polyphase filters give the even and the odd outputs.
 * Word 12 is the first-section input memory of the last branch, so it holds
 * the previous call's last odd input. */
static inline void LowPassBy2(const int16_t* in16, const int32_t* in32, int32_t len,
                              int32_t* out, int32_t* state) {
  len >>= 1;
  /* Odd input one pair earlier -> even outputs (branch 1, words 0-3). */
  int32_t previous_odd = state[12];
  Branch b = LoadBranch(state);
  for (int32_t i = 0; i < len; i++) {
    out[i << 1] = AllPassBranch(previous_odd, kResampleAllpass[1], &b) >> 1;
    previous_odd = LowPassInput(in16, in32, (i << 1) + 1);
  }
  StoreBranch(state, &b);
  /* Even input -> even outputs (branch 0, words 4-7). */
  b = LoadBranch(state + 4);
  for (int32_t i = 0; i < len; i++) {
    const int32_t y = AllPassBranch(LowPassInput(in16, in32, i << 1), kResampleAllpass[0], &b);
    out[i << 1] = TavixRtcSpl_AddWrapW32(out[i << 1], y >> 1) >> 15;
  }
  StoreBranch(state + 4, &b);
  /* Even input -> odd outputs (branch 1, words 8-11). */
  b = LoadBranch(state + 8);
  for (int32_t i = 0; i < len; i++)
    out[(i << 1) + 1] =
        AllPassBranch(LowPassInput(in16, in32, i << 1), kResampleAllpass[1], &b) >> 1;
  StoreBranch(state + 8, &b);
  /* Odd input -> odd outputs (branch 0, words 12-15). */
  b = LoadBranch(state + 12);
  for (int32_t i = 0; i < len; i++) {
    const int32_t y =
        AllPassBranch(LowPassInput(in16, in32, (i << 1) + 1), kResampleAllpass[0], &b);
    out[(i << 1) + 1] = TavixRtcSpl_AddWrapW32(out[(i << 1) + 1], y >> 1) >> 15;
  }
  StoreBranch(state + 12, &b);
}

void TavixRtcSpl_LPBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out, int32_t* state) {
  LowPassBy2(in, 0, len, out, state);
}

void TavixRtcSpl_LPBy2IntToInt(const int32_t* in, int32_t len, int32_t* out, int32_t* state) {
  LowPassBy2(0, in, len, out, state);
}
