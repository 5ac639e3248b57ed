/*
 * Turns one packed parameter frame per call into zero or more blocks of 160 samples. The first
 * stage decodes the frame into short histories in the state, the second collects the two newest
 * frames from them, and synthesis builds each block from an interpolation between the two. The
 * number of blocks depends on the speed: input frames are counted in in_frames, while the output
 * position names in next_out the input frame it needs next. The stages must run in this order,
 * since each reads what the one before it stored.
 */
#include "speech_codecs/hvxc/src/hvxc_dec_frame.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_dec_harm.h"
#include "speech_codecs/hvxc/src/hvxc_dec_lsp.h"
#include "speech_codecs/hvxc/src/hvxc_dec_noise.h"
#include "speech_codecs/hvxc/src/hvxc_dec_postfil.h"
#include "speech_codecs/hvxc/src/hvxc_dec_voiced.h"
#include "speech_codecs/hvxc/src/hvxc_pack.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"

static const double kPi = 3.14159265358979323846;

static void MakeWindowB(float* w) {
  for (int n = 0; n < 256; ++n) w[n] = (float)(0.54 - 0.46 * cos(2.0 * kPi * (double)n / 255.0));
  /* The ends are cleared before the energy is summed, so the scaling gives unit energy to the part
     that remains. */
  for (int n = 0; n < 8; ++n) w[n] = w[248 + n] = 0.0f;
  float e = 0.0f;
  for (int n = 1; n < 256; ++n) e += w[n] * w[n];
  const float r = sqrtf(e);
  for (int n = 1; n < 256; ++n) w[n] /= r;
}

static void ResetLspMemory(float* m) {
  /* Evenly spaced values from 1/11 to 10/11, a neutral starting point for the LSP prediction. */
  for (int i = 0; i < 10; ++i) m[i] = (float)(i + 1) / 11.0f;
}

HvxcDecState* hvxc_decode_init(int32_t loss_percent, int32_t var_mode, int32_t rate_mode, uint32_t extension,
                               int32_t delay_mode, uint32_t options) {
  /* Zero filling also sets in_frames, next_out and the position to 0, so the first call yields a
     block at once. */
  HvxcDecState* st = (HvxcDecState*)calloc(1, sizeof(HvxcDecState));
  if (!st) return NULL;
  st->var_mode = var_mode != 0;
  st->rate_mode = rate_mode;
  st->extension = extension;
  st->delay_mode = delay_mode != 0;
  st->options = options;
  st->loss_percent = loss_percent;
  st->speed = 1.0f;
  st->pitch_factor = 1.0f;
  st->lsp_pred_allowed = 1;
  st->loss_seed = 1;
  HvxcRandomReset(&st->rnd);
  /* The first block already reads the ring slot of the frame before frame 0, so each slot starts
     with the evenly spaced set, at the ring's halved scale. */
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 10; ++i) st->lsp_ring[s][i] = (float)(i + 1) / 22.0f;
  }
  ResetLspMemory(st->lsp_mem);
  ResetLspMemory(st->lsp_mem_old);
  IPC_makeCoef(st->win_a, 256);
  MakeWindowB(st->win_b);
  HvxcPostFilterReset(&st->pf_v);
  HvxcPostFilterReset(&st->pf_u);
  HvxcBandChainReset(&st->bpf);
  /* The shared constant tables, built once for every decoder. */
  (void)IPC_make_f_coef_dec();
  (void)IPC_make_c_dis();
  (void)IPC_make_w_celp();
  return st;
}

void hvxc_decode_free(HvxcDecState* st) { free(st); }

/* ---------------------------------------------------------------- first stage */

static void ShiftPairs(HvxcDecState* st, int vuv, float pitch) {
  /* Index 0 is the older frame and index 1 the newer one, here and in amp. */
  st->vuv[0] = st->vuv[1];
  st->vuv[1] = vuv;
  st->pitch[0] = st->pitch[1];
  st->pitch[1] = pitch;
}

static void StoreRing(HvxcDecState* st, const float* lsp) {
  float* slot = st->lsp_ring[(st->frames + 2) % 4];
  /* Halving turns the decoder's 0..1 scale into cycles per sample, where 0.5 is half the sample
     rate. */
  for (int i = 0; i < 10; ++i) slot[i] = lsp[i] / 2.0f;
}

static void Amplitudes(HvxcDecState* st, const int32_t* enh) {
  /* The newer amplitudes must move down before harm_sew_dec overwrites them. It also reads vuv[1]
     and pitch[1], so ShiftPairs has to run first. */
  memcpy(st->amp[0], st->amp[1], sizeof(st->amp[0]));
  /* The variable-rate layout carries envelope refinements in decoding mode 1 only. */
  const int use_enh = st->var_mode ? st->dec_mode == 1 : (st->dec_mode == 1 || st->dec_mode == 2);
  harm_sew_dec(st->amp[1], &st->pitch[1], st->vuv[1], st->raw_env, st->raw_env[2], use_enh ? enh : NULL,
               &st->prev_level, st->dec_mode, 1.0f / st->pitch_factor);
}

static void Enhance(HvxcDecState* st, float* lsp) {
  if (IPC_DecLspEnh(st->raw_lsp[5], lsp)) st->counters.stabilised++;
}

static void Unpack(HvxcDecState* st, const uint8_t* bits, HvxcFrameParams* p) {
  IPC_UnPackBit2Prm(bits, st->dec_mode, p);
  memcpy(st->raw_lsp, p->lsp, sizeof(st->raw_lsp));
  st->raw_vuv = p->vuv;
  /* An unvoiced frame leaves the pitch and envelope fields of the last voiced one in place. */
  if (p->vuv != 0) {
    /* The lag carries an offset of 20, so a lag of 60 is stored as index 40. */
    st->raw_pitch = (int32_t)(p->lag - 20.0f);
    memcpy(st->raw_env, p->harm, sizeof(st->raw_env));
    memcpy(st->raw_env_enh, p->harm + 3, sizeof(st->raw_env_enh));
  }
  memcpy(st->raw_exc, p->exc, sizeof(st->raw_exc));
  memcpy(st->exc_slot[st->frames % 2], p->exc, sizeof(p->exc));
}

static void IPC_DecParams1st(HvxcDecState* st, const uint8_t* bits) {
  if (st->frames == 0) ResetLspMemory(st->lsp_mem);
  HvxcFrameParams p;
  Unpack(st, bits, &p);
  float lsp[10];
  pan_lspdec(st->lsp_mem, lsp, st->raw_lsp, hvxc_lsp_tbl, hvxc_d_tbl, hvxc_pd_tbl, st->lsp_pred_allowed);
  /* Set after the decoding call, so a mode 3 frame affects the frame that follows it, not itself. */
  st->lsp_pred_allowed = st->dec_mode != 3;
  /* The memory takes the base values before Enhance changes them, so prediction for the next frame
     does not depend on whether the enhancement layer was used. */
  memcpy(st->lsp_mem, lsp, sizeof(lsp));
  if (st->dec_mode == 1 || st->dec_mode == 2) Enhance(st, lsp);
  StoreRing(st, lsp);
  ShiftPairs(st, p.vuv, p.lag);
  Amplitudes(st, st->raw_env_enh);
  st->frames++;
}

static void PLC1_DecParams1st(HvxcDecState* st, const uint8_t* bits) {
  if (st->frames == 0) ResetLspMemory(st->lsp_mem);
  HvxcFrameParams p;
  Unpack(st, bits, &p);
  int32_t* cur = st->exc_slot[st->frames % 2];
  const int32_t* other = st->exc_slot[(st->frames + 1) % 2];
  memcpy(cur, other, sizeof(int32_t) * 4);
  /* A lost frame repeats the last LSPs, voicing, pitch and amplitudes, which makes both ends of
     the interpolation alike. lsp_mem itself is left alone, so the next received frame predicts
     from the last one decoded. */
  StoreRing(st, st->lsp_mem);
  ShiftPairs(st, st->vuv[1], st->pitch[1]);
  memcpy(st->amp[0], st->amp[1], sizeof(st->amp[0]));
  st->counters.lost++;
  st->frames++;
}

/* Most significant bit first over the 13-byte parameter frame. */
static int32_t Field(const uint8_t* bits, int* at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++*at) v = (v << 1) | ((bits[*at >> 3] >> (7 - (*at & 7))) & 1u);
  return (int32_t)v;
}

static void IPC_DecParams1stVR(HvxcDecState* st, const uint8_t* bits) {
  int at = 0;
  /* Each Field call advances at, so the order of the calls is the bit layout. A voiced frame takes
     40 bits, or 80 with enhancement; an unvoiced one takes 28 or 68; type 1 ends after its 2 type
     bits and reuses the stored fields. */
  const int type = Field(bits, &at, 2);
  int32_t* slot = st->exc_slot[st->frames % 2];
  const int enhance = st->dec_mode == 1;
  if (type != 1) {
    st->raw_vuv = type;
    st->raw_lsp[0] = Field(bits, &at, 5);
    st->raw_lsp[1] = 0;
    st->raw_lsp[2] = Field(bits, &at, 7);
    st->raw_lsp[3] = Field(bits, &at, 5);
    st->raw_lsp[4] = Field(bits, &at, 1);
    if (type == 0) {
      st->raw_exc[2] = Field(bits, &at, 4);
      st->raw_exc[3] = Field(bits, &at, 4);
    } else {
      st->raw_pitch = Field(bits, &at, 7);
      st->raw_env[0] = Field(bits, &at, 4);
      st->raw_env[1] = Field(bits, &at, 4);
      st->raw_env[2] = Field(bits, &at, 5);
    }
    if (enhance) {
      st->raw_lsp[5] = Field(bits, &at, 8);
      if (type == 0) {
        for (int q = 0; q < 4; ++q) {
          st->raw_exc[4 + q] = Field(bits, &at, 5);
          st->raw_exc[8 + q] = Field(bits, &at, 3);
        }
      } else {
        st->raw_env_enh[0] = Field(bits, &at, 7);
        st->raw_env_enh[1] = Field(bits, &at, 10);
        st->raw_env_enh[2] = Field(bits, &at, 9);
        st->raw_env_enh[3] = Field(bits, &at, 6);
      }
    }
    st->last_real_vuv = type;
  }
  /* A type 1 frame takes over the voicing of the last frame that carried parameters, so 1 is not
     entered in the voicing pair here. */
  const int vuv = type == 1 ? st->last_real_vuv : type;
  float pitch;
  if (vuv != 0) {
    pitch = (float)st->raw_pitch + 20.0f;
  } else {
    pitch = 148.0f;
    slot[0] = st->raw_pitch;
    slot[1] = st->raw_env[0];
    slot[2] = st->raw_exc[2];
    slot[3] = st->raw_exc[3];
    if (enhance) memcpy(slot + 4, st->raw_exc + 4, sizeof(int32_t) * 8);
  }
  float lsp[10];
  pan_lspdec(st->lsp_mem, lsp, st->raw_lsp, hvxc_lsp_tbl, hvxc_d_tbl, hvxc_pd_tbl, st->lsp_pred_allowed);
  st->lsp_pred_allowed = st->dec_mode != 3;
  if (enhance) Enhance(st, lsp);
  if (type == 1) {
    /* The blend glides from the older toward the newer memory; past the eighth noise
     * frame it would extrapolate beyond both, so it holds there. */
    const int c = st->noise_count < 7 ? st->noise_count : 7;
    /* The weights add up to 16: the first noise frame takes 1/16 of lsp_mem and 15/16 of
       lsp_mem_old, the eighth 15/16 and 1/16. Neither memory changes, so the glide keeps its end
       points. */
    for (int i = 0; i < 10; ++i) {
      lsp[i] = (st->lsp_mem[i] * (float)(2 * c + 1) + st->lsp_mem_old[i] * (float)(15 - 2 * c)) / 16.0f;
    }
    /* The count stops at the top of its range, since a signed overflow would be undefined. */
    if (st->noise_count < INT32_MAX) st->noise_count++;
  } else {
    memcpy(st->lsp_mem_old, st->lsp_mem, sizeof(lsp));
    memcpy(st->lsp_mem, lsp, sizeof(lsp));
    /* Right after exactly eight noise frames, a small rise keeps the older LSPs for one more
       frame: with prev_gain 5, a slot[2] of 7 keeps them and 8 switches at once. lsp_mem already
       holds the new set for the next prediction. */
    if (st->noise_count == 8 && slot[2] <= st->prev_gain + 2) memcpy(lsp, st->lsp_mem_old, sizeof(lsp));
    st->noise_count = 0;
  }
  st->prev_gain = slot[3];
  StoreRing(st, lsp);
  ShiftPairs(st, vuv, pitch);
  Amplitudes(st, st->raw_env_enh);
  st->frames++;
}

/* ---------------------------------------------------------------- second stage */

static int Mod(int64_t v, int m) { return (int)(((v % m) + m) % m); }

static void IPC_DecParams2nd(HvxcDecState* st, int64_t k) {
  /* k is the frame before the newest. With frame 5 newest, k is 4 and the ring slots are 2 and 3,
     where StoreRing put frames 4 and 5; the excitation slots are 0 and 1. */
  memcpy(st->lsp_pair, st->lsp_ring[Mod(k + 2, 4)], sizeof(float) * 10);
  memcpy(st->lsp_pair + 10, st->lsp_ring[Mod(k + 3, 4)], sizeof(float) * 10);
  const int32_t* prev = st->exc_slot[Mod(k + 2, 2)];
  const int32_t* cur = st->exc_slot[Mod(k + 3, 2)];
  if (st->var_mode) {
    const int enh = st->dec_mode == 1;
    td_decoderVR(&st->rnd, st->vuv[0], prev, enh, st->options, st->exc_pair);
    td_decoderVR(&st->rnd, st->vuv[1], cur, enh, st->options, st->exc_pair + 160);
  } else {
    const int sub = st->dec_mode == 1 ? 4 : st->dec_mode == 2 ? 3 : 0;
    td_decoder(st->vuv[0], prev, sub, st->exc_pair);
    td_decoder(st->vuv[1], cur, sub, st->exc_pair + 160);
  }
}

/* ---------------------------------------------------------------- synthesis */

static void ClearSynthesis(HvxcDecState* st) {
  /* Clears the signal memories and filters but leaves the decoded parameter histories, so the next
     frame can still be predicted and interpolated. */
  memset(st->phase, 0, sizeof(st->phase));
  memset(st->period, 0, sizeof(st->period));
  memset(st->uv_overlap, 0, sizeof(st->uv_overlap));
  memset(st->voiced_mem, 0, sizeof(st->voiced_mem));
  memset(st->uv_ext_mem, 0, sizeof(st->uv_ext_mem));
  memset(st->noise_mem, 0, sizeof(st->noise_mem));
  HvxcPostFilterReset(&st->pf_v);
  HvxcPostFilterReset(&st->pf_u);
  HvxcBandChainReset(&st->bpf);
}

void HvxcApplyMute(int dec_mode, int32_t* muted, float* v) {
  if (dec_mode == 3) {
    /* The first mode 3 block fades from full level through one half at sample 80 to 1/160; further
       ones are silent until another mode fades back in from 0. */
    for (int n = 0; n < 160; ++n) v[n] = *muted ? 0.0f : v[n] * (float)(160 - n) / 160.0f;
    *muted = 1;
  } else if (*muted) {
    for (int n = 0; n < 160; ++n) v[n] = v[n] * (float)n / 160.0f;
    *muted = 0;
  }
}

static void IPC_SynthSC(HvxcDecState* st, const HvxcInterp* ip, int16_t* out) {
  /* The first block has no predecessor, so both ends of each pair get the same values and nothing
     glides in from the zeroed state. */
  if (st->synth_frames == 0) {
    st->syn_vuv[0] = st->syn_vuv[1] = ip->vuv;
    st->syn_pitch[0] = st->syn_pitch[1] = ip->pitch;
    memcpy(st->syn_lsp, ip->lsp, sizeof(ip->lsp));
    memcpy(st->syn_lsp + 10, ip->lsp, sizeof(ip->lsp));
  } else {
    memcpy(st->syn_lsp, st->syn_lsp + 10, sizeof(ip->lsp));
    memcpy(st->syn_lsp + 10, ip->lsp, sizeof(ip->lsp));
    st->syn_vuv[0] = st->syn_vuv[1];
    st->syn_vuv[1] = ip->vuv;
    st->syn_pitch[0] = st->syn_pitch[1];
    st->syn_pitch[1] = ip->pitch;
  }
  /* The harmonic part works on a copy in which, at variable rate, voicing 1 counts as unvoiced;
     td_synt below still receives the unchanged pair. */
  int32_t hv[2] = {st->syn_vuv[0], st->syn_vuv[1]};
  if (st->var_mode && st->synth_frames > 0) {
    for (int i = 0; i < 2; ++i) {
      if (hv[i] == 1) hv[i] = 0;
    }
  }
  float v[160], u[160];
  harm_srew_synt(st, ip->amp, st->syn_pitch, hv, st->syn_lsp, v);
  td_synt(st, ip->exc, st->syn_vuv, st->syn_lsp, u);
  for (int n = 0; n < 160; ++n) v[n] += u[n];
  if (!(st->options & kHvxcOptNoPostFilter)) IPC_bpf(v, &st->bpf);
  HvxcApplyMute(st->dec_mode, &st->muted, v);
  int finite = 1;
  for (int n = 0; n < 160; ++n) finite &= isfinite(v[n]) != 0;
  if (!finite) {
    /* A diverged memory would keep every later frame non-finite: start the
     * synthesis afresh and give silence for this frame. */
    ClearSynthesis(st);
    memset(v, 0, sizeof(v));
    st->counters.nonfinite++;
  }
  for (int n = 0; n < 160; ++n) {
    float s = v[n];
    /* The limits are symmetric, so -32768 is never produced. The cast drops the fraction: 1.9
       becomes 1 and -1.9 becomes -1. */
    if (s > 32767.0f) s = 32767.0f;
    if (s < -32767.0f) s = -32767.0f;
    out[n] = (int16_t)s;
  }
  st->synth_frames++;
}

/* ---------------------------------------------------------------- one call */

/* Output frames the speed loop would produce at the current position. */
static int64_t PassesAhead(const HvxcDecState* st, float speed, int64_t limit) {
  /* A dry run on copies of the position. At speed 1 each call yields one block; at 0.5 the first
     yields one and later ones two; at 2 every second call yields none. */
  int64_t whole = st->pos_whole, next = st->next_out;
  float frac = st->pos_frac;
  int64_t passes = 0;
  /* A speed of 0 never moves the position, so the limit ends the loop. Stopping one past it is
     enough for the caller to refuse. */
  while ((int64_t)st->in_frames == next && passes <= limit) {
    passes++;
    frac += speed;
    const float carry = floorf(frac);
    whole += (int64_t)carry;
    frac -= carry;
    next = whole + (frac > 0.0f ? 1 : 0);
  }
  return passes;
}

static int LossDraw(HvxcDecState* st) {
  st->loss_seed = st->loss_seed * 196314165u + 907633515u;
  /* The signed high half plus 32768, without shifting a negative value. */
  const uint32_t hi = (st->loss_seed >> 16) ^ 0x8000u;
  const double u = (double)hi / 65535.0;
  /* u lies in 0..1, so a loss_percent of 0 never reports a loss. */
  return u < (double)st->loss_percent / 100.0;
}

int hvxc_decode(HvxcDecState* st, const uint8_t* bits, int16_t* out, int capacity, int32_t* count, int dec_mode,
                float speed, float pitch_factor) {
  if (!st || !bits || !out || dec_mode < 0 || dec_mode > 3) return -1;
  if (isnan(speed)) speed = 1.0f;
  /* Speeds beyond a million frames per call mean nothing and would overflow. */
  if (speed > 1e6f) speed = 1e6f;
  /* The negated comparison also catches NaN, which fails every ordering test; infinity needs the
     separate check. */
  if (!(pitch_factor > 0.0f) || !isfinite(pitch_factor)) pitch_factor = 1.0f;
  const int64_t max_passes = capacity < 0 ? 0 : capacity / 160;
  const int64_t passes = PassesAhead(st, speed, max_passes);
  /* Nothing in the state has changed yet, not even the loss seed, so the same frame can be passed
     again with a larger output array. */
  if (passes > max_passes) return -1;

  const int lost = LossDraw(st);
  st->speed = speed;
  st->pitch_factor = pitch_factor;
  st->dec_mode = dec_mode;
  /* Variable rate takes precedence over a simulated loss, but the draw above happens in either
     case and moves the seed on. */
  if (st->var_mode) {
    IPC_DecParams1stVR(st, bits);
  } else if (lost) {
    PLC1_DecParams1st(st, bits);
  } else {
    IPC_DecParams1st(st, bits);
  }
  int written = 0;
  /* This loop advances the position with the same float steps as PassesAhead. The two must stay
     alike, or the blocks written could exceed the capacity checked above. */
  while ((int64_t)st->in_frames == st->next_out) {
    IPC_DecParams2nd(st, (int64_t)st->in_frames - 1);
    /* next_out is the position rounded up, so x lies above 0 and reaches 1 at the newest frame. At
       position 2.5, next_out is 3 and x is 0.5, halfway between frames 2 and 3. */
    const float x = (float)((double)(st->pos_whole - st->next_out) + (double)st->pos_frac + 1.0);
    HvxcInterp ip;
    IPC_InterpolateParams(st, x, &ip);
    IPC_SynthSC(st, &ip, out + written);
    written += 160;
    st->pos_frac += speed;
    const float carry = floorf(st->pos_frac);
    st->pos_whole += (int64_t)carry;
    st->pos_frac -= carry;
    st->next_out = st->pos_whole + (st->pos_frac > 0.0f ? 1 : 0);
  }
  /* Counted after the loop, whose condition needs this frame's own index. A return of 0 is a
     normal result at speeds above 1. */
  st->in_frames++;
  if (count) *count = written;
  return written;
}
