/*
 * Turns one frame's harmonic amplitudes, pitches and LSPs into the voiced half of 160 output
 * samples. harm_srew_synt drives it: IPC_vExt_fft makes the periodic excitation, IPC_UvAdd adds
 * noise to the bands that voicing damped, and the sum goes through an all-pole filter whose LSPs
 * move in eight steps, then the post filter. Phases, the last period, the noise overlap and the
 * filter memories live in the decoder state, so frames must come in order, one call per frame.
 * Both excitation parts draw from the same generator, so their order fixes the noise sequence.
 */
#include "speech_codecs/hvxc/src/hvxc_dec_voiced.h"

#include <math.h>
#include <string.h>
#include <threads.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_dec_noise.h"
#include "speech_codecs/hvxc/src/hvxc_dec_postfil.h"

static const double kPi = 3.14159265358979323846;
static const float kPiF = 3.14159265358979323846f;
static const float kTol = 1e-5f;

static HvxcVoicedWindows g_win;
static once_flag g_win_once = ONCE_FLAG_INIT;

/* Fade-out weight of the old signal: 1 up to n = 50, 0.5 at n = 80, 0 from n = 110. */
static float DisWin(int n) { return n < 50 ? 1.0f : n < 110 ? (float)(110 - n) / 60.0f : 0.0f; }

static void MakeWindows(void) {
  for (int n = 0; n < 160; ++n) {
    g_win.c_dis_v[n] = DisWin(n);
    g_win.c_con[n] = (float)(160 - n) / 160.0f;
  }
  /* 180 entries because delay mode 0 reads this window 20 samples in, up to index 179. */
  for (int n = 0; n < 180; ++n) g_win.c_dis[n] = DisWin(n);
}

const HvxcVoicedWindows* IPC_make_c_dis(void) {
  call_once(&g_win_once, MakeWindows);
  return &g_win;
}

/* Wraps a phase into -pi..pi: 4.0 exceeds pi, so it becomes 4.0 - 6.283 = -2.283. Working in
   double keeps the subtraction accurate for large phases. */
float modu2pai(float x) {
  const double two = 2.0 * kPi;
  double r;
  if (x >= 0.0f) {
    r = (double)x - floor((double)x / two) * two;
    if (r > kPi) r -= two;
  } else {
    r = (double)x - ceil((double)x / two) * two;
    if (r < -kPi) r += two;
  }
  return (float)r;
}

/* Measured against p0 alone, so direction matters: 110 to 100 is continuous (100 < 110), 100 to
   110 is not (100 < 100 fails). */
int HvxcPitchContinuous(float p0, float p1) { return 10.0f * fabsf(p0 - p1) < p0; }

void ifft_am(const float* am, const float* ph, float* out) {
  float re[128], im[128];
  for (int k = 0; k <= 64; ++k) {
    re[k] = (float)((double)am[k] * cos((double)ph[k]));
    im[k] = (float)((double)am[k] * sin((double)ph[k]));
  }
  /* Bins 0 and 64 are their own mirror images and must be real; with the conjugate copy below, the
     inverse transform comes out real and its imaginary part can be dropped. */
  im[0] = 0.0f;
  im[64] = 0.0f;
  for (int k = 1; k < 64; ++k) {
    re[128 - k] = re[k];
    im[128 - k] = -im[k];
  }
  IPC_ifft(re, im, 7);
  for (int n = 0; n < 128; ++n) out[n] = re[n] * 128.0f;
}

/* Weights run from 13/14 previous and 1/14 current at s = 0 to the reverse at s = 6; the eighth
   set is the current one unchanged. */
void IPC_ip_lsp_LD(const float (*lsp)[11], float (*out)[11]) {
  for (int s = 0; s < 7; ++s) {
    const double wc = (double)(2 * s + 1) / 14.0;
    const double wp = (double)(14 - (2 * s + 1)) / 14.0;
    out[s][0] = 0.0f;
    for (int k = 1; k <= 10; ++k) out[s][k] = (float)((double)lsp[0][k] * wp + (double)lsp[1][k] * wc);
  }
  memcpy(out[7], lsp[1], sizeof(float) * 11);
}

/* First integer at or above v, with the tolerance of the weighting rules. */
static int AtOrAbove(int h, float v) { return (float)h >= v - kTol; }

static float LaidValue(const float* s, int len, float pos, HvxcDecState* st) {
  /* Linear interpolation between integer positions; a read beyond the laid-out
   * signal takes its last sample and is counted. */
  int i = (int)floorf(pos);
  const float fr = pos - (float)i;
  if (i < 0) i = 0;
  float a, b;
  if (i >= len - 1) {
    /* Landing exactly on the last sample is a valid read and is not counted; taking this branch
       also keeps s[i + 1] inside the layout. */
    if (i > len - 1 || fr != 0.0f) st->counters.undetermined++;
    a = b = s[len - 1];
  } else {
    a = s[i];
    b = s[i + 1];
  }
  return fr == 0.0f ? a : (1.0f - fr) * a + fr * b;
}

/* Reads a 128-periodic layout (index k maps to w[(k + off) mod 128]). */
static float PeriodicValue(const float* w, int off, float pos) {
  const int i = (int)floorf(pos);
  const float fr = pos - (float)i;
  /* C's remainder keeps the sign of its operand, so 128 is added and reduced again: -1 becomes
     127. */
  const float a = w[((i + off) % 128 + 128) % 128];
  if (fr == 0.0f) return a;
  const float b = w[((i + 1 + off) % 128 + 128) % 128];
  return (1.0f - fr) * a + fr * b;
}

static int Ceil(float v) { return (int)ceilf(v); }

/* Builds the new period from the running phases and joins it to the stored one. Close pitches
   share one cross-faded layout read at a sliding step; distant ones are read separately and faded
   per output sample. Both pitches are divisors and must be non-zero. */
void IPC_vExt_fft(HvxcDecState* st, const float* pitch, const float* amp, const int32_t* vuv, float* out) {
  const HvxcVoicedWindows* w = IPC_make_c_dis();
  const float p0 = pitch[0], p1 = pitch[1];
  const int L = (int)(p1 * 0.5f);
  const int mode1 = st->delay_mode != 0;
  /* Phases restart when the two frames before the current one were both unvoiced; after a single
     unvoiced frame the old track still runs on. */
  if (vuv[0] == 0 && st->vuv_before == 0) {
    for (int h = 0; h < kHvxcDecHarm; ++h) {
      st->phase[h] = (st->options & kHvxcOptZeroPhase)
                         ? 0.0f
                         : (float)((double)random1(&st->rnd) * (kPi / 2.0) * (1.0 / 2147483648.0));
    }
  } else {
    const float two_pi = 2.0f * kPiF;
    /* The fundamental's phase advance over one frame, using the mean of both frequencies; harmonic
       h moves h times as far. With p0 = p1 = 80 it is 4 pi, two periods in 160 samples. Delay mode
       0 holds the old pitch for 20 samples and averages over the other 140. */
    const float d = mode1 ? (two_pi / p0 + two_pi / p1) * 160.0f / 2.0f
                          : 20.0f * two_pi / p0 + 140.0f * (two_pi / p0 + two_pi / p1) / 2.0f;
    /* Only harmonics 0..64 reach the 128-point period; the phases above them never
     * sound, so they are left where they are. */
    for (int h = 0; h <= 64; ++h) st->phase[h] += (float)h * d;
  }
  for (int h = 0; h <= 64; ++h) st->phase[h] = modu2pai(st->phase[h]);

  float a[kHvxcDecHarm];
  for (int h = 0; h < kHvxcDecHarm; ++h) a[h] = h <= L ? amp[h] : 0.0f;
  const int v = vuv[1];
  const float half = (float)L / 2.0f, top = 0.85f * (float)L;
  /* Partly voiced frames lose upper harmonics, which IPC_UvAdd replaces with noise. For class 2
     and L = 40, harmonics 20 to 33 are scaled by 0.9 and 34 to 40 by 0.5; class 3 passes
     unchanged. */
  for (int h = 0; h <= L && h < kHvxcDecHarm; ++h) {
    if (v == 0) {
      a[h] = 0.0f;
    } else if (v == 1) {
      if (AtOrAbove(h, half)) a[h] *= st->dec_mode == 0 ? 0.8f : 0.9f;
    } else if (v == 2) {
      if (AtOrAbove(h, top)) {
        a[h] *= 0.5f;
      } else if (AtOrAbove(h, half)) {
        a[h] *= 0.9f;
      }
    }
  }

  float old[128];
  /* The last frame's period has to be saved before st->period is overwritten, since the cross-fade
     needs both. */
  memcpy(old, st->period, sizeof(old));
  int sounding = 0;
  for (int h = 0; h <= 64; ++h) sounding |= a[h] != 0.0f;
  if (sounding) {
    ifft_am(a, st->phase, st->period);
  } else {
    memset(st->period, 0, sizeof(st->period)); /* a silent line spectrum */
  }
  const float* nw = st->period;
  /* Steps through the 128-sample table per output sample: pitch 80 gives 1.6. */
  const float u0 = 128.0f / p0, u1 = 128.0f / p1;
  const float m = (u0 + u1) / 2.0f;
  const int continuous = HvxcPitchContinuous(p0, p1);

  if (continuous) {
    int e, f, len, k0 = 0;
    if (mode1) {
      e = IPC_inint(160.0f * m);
      f = Ceil(160.0f * m);
      len = Ceil(161.0f * m);
    } else {
      k0 = IPC_inint(20.0f * u0);
      const int k1 = IPC_inint(20.0f * u1);
      e = IPC_inint(140.0f * m + 20.0f * u0);
      f = Ceil(140.0f * m + 20.0f * u0);
      len = Ceil(21.0f * u0 + 141.0f * m) + k1;
    }
    /* If the length is cut to the buffer size, later reads take the last sample and are counted by
       LaidValue. */
    if (len > kHvxcDecLayout) len = kHvxcDecLayout;
    if (len < 1) len = 1;
    float* s = st->layout_sig;
    /* Rotates the new period so that its index 0 falls on layout position e, the point its phases
       were advanced to. For pitch 100 in delay mode 1, e = 205, 205 % 128 = 77 and off = 51, so k
       = 205 reads index 256 % 128 = 0. */
    const int off = 128 - ((e % 128) + 128) % 128;
    for (int k = 0; k < len; ++k) {
      const float ov = old[k % 128];
      const float nv = nw[(k + off) % 128];
      if (mode1) {
        s[k] = k < f ? ((float)(f - k) * ov + (float)k * nv) / (float)f : nv;
      } else {
        const float wk = k < k0 ? 1.0f : k < f ? (float)(f - k) / (float)(f - k0) : 0.0f;
        s[k] = wk * ov + (1.0f - wk) * nv;
      }
    }
    float pos = (float)k0;
    out[0] = LaidValue(s, len, pos, st);
    for (int n = 1; n < 160; ++n) {
      if (mode1) {
        /* The step itself slides from u0 to u1, so the pitch glides across the frame. */
        pos += w->c_con[n] * u0 + (1.0f - w->c_con[n]) * u1;
      } else {
        pos += n < 140 ? ((float)(140 - n) / 140.0f) * u0 + ((float)n / 140.0f) * u1 : u1;
      }
      out[n] = LaidValue(s, len, pos, st);
    }
  } else {
    const int e = IPC_inint(160.0f * u1);
    const int off = 128 - ((e % 128) + 128) % 128;
    /* The old wave keeps its own step and the new one runs at u1 throughout, so no common layout
       is needed. Delay mode 0 starts both 20 samples in. */
    float po = mode1 ? 0.0f : (float)IPC_inint(20.0f * u0);
    float pn = mode1 ? 0.0f : (float)IPC_inint(20.0f * u1);
    for (int n = 0; n < 160; ++n) {
      if (n > 0) {
        po += u0;
        pn += u1;
      }
      const float wn = mode1 ? w->c_dis_v[n] : w->c_dis[20 + n];
      out[n] = wn * PeriodicValue(old, 0, po) + (1.0f - wn) * PeriodicValue(nw, off, pn);
    }
  }
  /* In the next call this is the voicing two frames back, as the phase restart test needs. */
  st->vuv_before = vuv[0];
}

/* Makes noise by shaping a windowed random block in the frequency domain to the harmonic
   amplitudes, then overlap-adds it with the block kept from the previous call. */
void IPC_UvAdd(HvxcDecState* st, const float* pitch, const float* amp, const int32_t* vuv, float* out) {
  const float p1 = pitch[1];
  const int L = (int)(p1 * 0.5f);
  const int mode1 = st->delay_mode != 0;
  /* 3: both frames voiced; 2: voiced to unvoiced; 1: unvoiced to voiced; 0: both unvoiced. */
  const int code = vuv[0] != 0 ? (vuv[1] != 0 ? 3 : 2) : (vuv[1] != 0 ? 1 : 0);
  float nz[kHvxcDecHarm];
  for (int h = 0; h < kHvxcDecHarm; ++h) nz[h] = h <= L ? 10.0f * amp[h] : 0.0f;
  const int v = vuv[1];
  const float half = (float)L / 2.0f;
  for (int h = 0; h <= L && h < kHvxcDecHarm; ++h) {
    if (v == 1) {
      nz[h] = AtOrAbove(h, half) ? nz[h] * (st->dec_mode == 0 ? 0.4f : 0.3f) : 0.0f;
    } else if (v == 2) {
      nz[h] = !AtOrAbove(h, half) ? 0.0f : AtOrAbove(h, 0.85f * (float)L) ? nz[h] * 0.5f : nz[h] * 0.3f;
    } else if (v == 3) {
      nz[h] = AtOrAbove(h, (st->dec_mode == 0 ? 0.7f : 0.8f) * (float)L) ? nz[h] * 0.2f : 0.0f;
    }
  }
  const float* win = mode1 ? st->win_a : st->win_b;
  if (code == 0) {
    /* Both unvoiced: the part is silent and the stored noise is not read before the
     * next voiced frame replaces it (a frame after this one is unvoiced to voiced at
     * most), so only the generator moves on as the draws would move it. */
    for (int i = 0; i < 256;) {
      const double u = 2.0 * ((double)random1(&st->rnd) / 2147483647.0) - 1.0;
      const double w2 = 2.0 * ((double)random1(&st->rnd) / 2147483647.0) - 1.0;
      const double s = u * u + w2 * w2;
      /* Must accept the same pairs as the drawing loop below, or the generator would end in a
         different place. */
      if (s <= 1.0 && s != 0.0) ++i;
    }
    memset(out, 0, sizeof(float) * 160);
    memset(st->uv_overlap, 0, sizeof(st->uv_overlap));
    return;
  }
  float re[256], im[256];
  /* Gaussian samples by the polar method: pairs outside the unit circle are redrawn, and one value
     is taken from an accepted pair. */
  for (int i = 0; i < 256;) {
    const double u = 2.0 * ((double)random1(&st->rnd) / 2147483647.0) - 1.0;
    const double w2 = 2.0 * ((double)random1(&st->rnd) / 2147483647.0) - 1.0;
    const double s = u * u + w2 * w2;
    /* s = 0 would take ln 0: drawn again. */
    if (s <= 1.0 && s != 0.0) {
      re[i] = (float)(u * sqrt(-2.0 * log(s) / s)) * win[i];
      im[i] = 0.0f;
      ++i;
    }
  }
  IPC_fft(re, im, 8);
  int start = 0;
  for (int h = 0; h <= L && start <= 128; ++h) {
    /* A band ends halfway to the next harmonic. For p1 = 64 harmonics lie 4 bins apart, so band 0
       is bins 0 to 2 and band 1 is bins 3 to 6. */
    int end = IPC_inint((float)h * 256.0f / p1 + 128.0f / p1);
    if (end > 128) end = 128;
    /* At large pitches rounding can leave a band with no bins; skipping it avoids dividing by a
       count of 0. */
    if (end < start) continue;
    float e = 0.0f;
    for (int k = start; k <= end; ++k) e += re[k] * re[k] + im[k] * im[k];
    const float rms = sqrtf(e / (float)(end - start + 1));
    /* A band without energy stays without (its scale would divide by 0). */
    const float g = rms > 0.0f ? (h < kHvxcDecHarm ? nz[h] : 0.0f) / rms : 0.0f;
    for (int k = start; k <= end; ++k) {
      re[k] *= g;
      im[k] *= g;
    }
    start = end + 1;
  }
  /* Bins above the last harmonic's band carry nothing. */
  for (int k = start; k <= 128; ++k) re[k] = im[k] = 0.0f;
  im[0] = 0.0f;
  im[128] = 0.0f;
  for (int k = 1; k < 128; ++k) {
    re[256 - k] = re[k];
    im[256 - k] = -im[k];
  }
  IPC_ifft(re, im, 8);
  /* The 256 samples sit centred at 32..287. vw has 340 entries because delay mode 0 reads up to
     index 339. */
  float z[320], vw[340];
  memset(z, 0, sizeof(z));
  memset(vw, 0, sizeof(vw));
  memcpy(z + 32, re, sizeof(float) * 256);
  memcpy(vw + 32, win, sizeof(float) * 256);
  float* sv = st->uv_overlap;
  for (int n = 0; n < 160; ++n) {
    float o = 0.0f;
    if (mode1) {
      /* The window acts once before the transform and once here, so dividing by the sum of squares
         restores the level. One-sided cases keep the same divisor, which makes them fade in or
         out. */
      const float d = vw[n] * vw[n] + vw[160 + n] * vw[160 + n];
      if (d != 0.0f) {
        if (code == 3) o = (vw[n] * z[n] + vw[160 + n] * sv[160 + n]) / d;
        if (code == 2) o = n < 128 ? vw[160 + n] * sv[160 + n] / d : 0.0f;
        if (code == 1) o = n < 32 ? 0.0f : vw[n] * z[n] / d;
      }
    } else {
      const float d = vw[20 + n] * vw[20 + n] + vw[180 + n] * vw[180 + n];
      if (d != 0.0f) {
        if (code == 3) o = (vw[20 + n] * z[20 + n] + vw[180 + n] * sv[20 + n]) / d;
        if (code == 2) o = n < 80 ? vw[180 + n] * sv[20 + n] / d : 0.0f;
        if (code == 1) o = vw[20 + n] * z[20 + n] / d;
      }
    }
    out[n] = o;
  }
  if (mode1) {
    memcpy(sv, z, sizeof(z));
  } else {
    memcpy(sv, z + 160, sizeof(float) * 160);
    /* Delay mode 0 stores the block's second half at the front and reads up to sv[179], so the
       rest must be zero. */
    memset(sv + 160, 0, sizeof(float) * 160);
  }
}

void harm_srew_synt(HvxcDecState* st, const float* amp, const float* pitch, const int32_t* vuv, const float* lsp,
                    float* out) {
  float exc[160];
  IPC_vExt_fft(st, pitch, amp, vuv, exc);
  if (!(st->options & kHvxcOptNoVoicedNoise)) {
    float uv[160];
    IPC_UvAdd(st, pitch, amp, vuv, uv);
    for (int n = 0; n < 160; ++n) exc[n] += uv[n];
  }
  float sets[2][11];
  sets[0][0] = sets[1][0] = 0.0f;
  for (int k = 1; k <= 10; ++k) {
    if (vuv[0] == 0 && vuv[1] == 0) {
      /* Evenly spaced LSPs describe a flat spectrum, so the filter adds no formants between two
         unvoiced frames. */
      sets[0][k] = sets[1][k] = (float)k * 0.5f / 11.0f;
    } else {
      sets[0][k] = lsp[k - 1];
      sets[1][k] = lsp[9 + k];
    }
  }
  float ip[8][11];
  if (st->delay_mode) {
    for (int s = 0; s < 8; ++s) {
      ip[s][0] = 0.0f;
      for (int k = 1; k <= 10; ++k) {
        /* Weights go from 15/16 and 1/16 to 1/16 and 15/16, so unlike delay mode 0 the last
           segment is not yet fully the current set. */
        ip[s][k] = sets[0][k] * (float)(16 - (2 * s + 1)) / 16.0f + sets[1][k] * (float)(2 * s + 1) / 16.0f;
      }
    }
  } else {
    IPC_ip_lsp_LD((const float (*)[11])sets, ip);
  }
  float a[8][11];
  for (int s = 0; s < 8; ++s) HvxcLspToPoly(ip[s] + 1, a[s]);
  /* voiced_mem links the segments and the frames, so they have to be filtered in time order. */
  for (int s = 0; s < 8; ++s) HvxcAllPole(exc + 20 * s, out + 20 * s, 20, a[s], st->voiced_mem);
  if (!(st->options & kHvxcOptNoPostFilter)) IPC_posfil_v(out, (const float (*)[11])a, &st->pf_v, st->dec_mode);
}
