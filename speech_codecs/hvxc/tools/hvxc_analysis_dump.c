/* Training helper: runs the encoder's own analysis (delay mode 1) over 8 kHz 16-bit
 * PCM and writes, per frame, what the envelope books are trained on.
 *
 *   hvxc_analysis_dump in.pcm out.bin            analysis records
 *   hvxc_analysis_dump in.pcm out.bin books.bin  also the 4000 bit/s split targets
 *   hvxc_analysis_dump in.pcm out.bin books.bin vxc_books.bin vxc.bin
 *                                                and the unvoiced sub-frames
 *   hvxc_analysis_dump --lsp in.pcm out.bin      the LSP books' training vectors
 *   hvxc_analysis_dump --lspq lsp.bin books.bin out.bin
 *                                                the base search over those vectors
 *
 * Record (floats): lag, voiced (0/1), amplitudes[128], weights[128], the envelope
 * target e[44] and its weights[44] as harm_quant forms them, and with books the
 * quantised indices (3) and split residual/weight pairs for harmonics 1..14 (28).
 * Unvoiced sub-frame record (163 floats): stage (1 or 2), shape, gain value, the
 * weighted target[80] and the response of W(z)/Aq(z)[80] (stage 2 fills 40 of each).
 * LSP record (11 floats), one per frame: the analysis window's level in dBFS (before
 * the high-pass, as the quality tests judge activity) and the ten LSPs on the 0..1
 * scale the quantiser reads, from the encoder's own high-pass, LPC and LSF search.
 * LSP search record (26 floats), one per frame: the prediction memory the frame was
 * searched with[10], the stabilised result[10] and the six indices, from the codec's
 * own two-stage search with the books given (32 x 10, then 80 x 5 memoryless and
 * 80 x 5 predictive rows) and the memory following each result as in the encoder.
 * Built and run by train_tables.py; not part of the codec. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_harm.h"
#include "speech_codecs/hvxc/src/hvxc_hpf.h"
#include "speech_codecs/hvxc/src/hvxc_lpc.h"
#include "speech_codecs/hvxc/src/hvxc_lspq.h"
#include "speech_codecs/hvxc/src/hvxc_pitch_est.h"
#include "speech_codecs/hvxc/src/hvxc_vxc.h"

static HvxcPitchEstimator est;
static HvxcHarmTables tabs;
static HvxcVxc vxc;

enum { kVxcBookSize = 16 + 64 * 80 + 8 + 32 * 40 };

/* The encoder's LPC path alone, so the LSP books train on the vectors the
 * quantiser is given rather than on a second analysis that differs in its details. */
static int DumpLsps(const char* in_path, const char* out_path) {
  FILE* in = fopen(in_path, "rb");
  FILE* out = fopen(out_path, "wb");
  if (!in || !out) return 2;
  HvxcHpFilter hpf;
  memset(&hpf, 0, sizeof hpf);
  HvxcLsfTrack track;
  HvxcLsfTrackInit(&track);
  float ham[256], gamma[10];
  for (int n = 0; n < 256; ++n) ham[n] = (float)(0.54 - 0.46 * cos(2.0 * 3.14159265358979323846 * n / 256));
  for (int k = 0; k < 10; ++k) gamma[k] = (float)pow(0.9902, k + 1);
  float ring[256] = {0};
  int16_t pcm[160];
  unsigned pos = 0;
  int first = 1;
  while (fread(pcm, sizeof(int16_t), 160, in) == 160) {
    float w[256];
    for (int i = 0; i < 160; ++i) ring[(pos + (unsigned)i) & 255u] = pcm[i];
    for (int i = 0; i < 256; ++i) w[i] = ring[(pos + 160u + (unsigned)i) & 255u];
    pos = (pos + 160u) & 255u;
    double energy = 0.0;
    for (int i = 0; i < 256; ++i) energy += (double)w[i] * w[i];
    HvxcHpFilterWindow(&hpf, w, first);
    first = 0;
    float coef[10], rc;
    const int offsets[] = {0}, sizes[] = {256};
    const float* windows[] = {ham};
    celp_lpc_analysis(w, coef, &rc, offsets, sizes, windows, gamma, 10, 1);
    float a[11] = {1}, lsf[10], rec[11];
    for (int k = 0; k < 10; ++k) a[k + 1] = -coef[k];
    HvxcLsfTrackAnalyse(&track, lsf, a);
    rec[0] = (float)(10.0 * log10(energy / 256.0 / (32768.0 * 32768.0) + 1e-30));
    for (int k = 0; k < 10; ++k) rec[k + 1] = (float)(lsf[k] / 3.14159265358979);
    fwrite(rec, sizeof(float), 11, out);
  }
  fclose(in);
  fclose(out);
  return 0;
}

static int SearchLsps(const char* in_path, const char* books_path, const char* out_path) {
  enum { kBooks = 32 * 10 + 2 * 80 * 5 };
  static float books[kBooks];
  FILE* b = fopen(books_path, "rb");
  if (!b || fread(books, sizeof(float), kBooks, b) != kBooks) return 2;
  fclose(b);
  FILE* in = fopen(in_path, "rb");
  FILE* out = fopen(out_path, "wb");
  if (!in || !out) return 2;
  static const int kSizes1[2] = {10, 0}, kCounts1[2] = {32, 0};
  static const int kSizes2[2] = {5, 5}, kCounts2[2] = {64, 16};
  float prev[10], rec[11];
  for (int i = 0; i < 10; ++i) prev[i] = (float)((i + 1) / 11.0);
  while (fread(rec, sizeof(float), 11, in) == 11) {
    float w[10], q[10], o[26];
    int64_t idx[kHvxcLspIndexCount];
    HvxcLspWeights(rec + 1, w);
    pan_lspqtz2_dd(rec + 1, prev, q, w, 10, kHvxcLspCandidates, idx, books, books + 320, books + 720, kSizes1,
                   kCounts1, kSizes2, kCounts2, 1, HVXC_LSP_PRED, HVXC_LSP_GAP);
    memcpy(o, prev, sizeof prev);
    memcpy(o + 10, q, sizeof q);
    for (int i = 0; i < kHvxcLspIndexCount; ++i) o[20 + i] = (float)idx[i];
    fwrite(o, sizeof(float), 26, out);
    memcpy(prev, q, sizeof prev);
  }
  fclose(in);
  fclose(out);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--lspq") == 0) return SearchLsps(argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "--lsp") == 0) return DumpLsps(argv[2], argv[3]);
  if (argc < 3) return 2;
  FILE* in = fopen(argv[1], "rb");
  FILE* out = fopen(argv[2], "wb");
  if (!in || !out) return 2;
  HvxcEnvBooks books = {0, 0, 0, 0};
  float* bk = NULL;
  if (argc > 3) {
    FILE* b = fopen(argv[3], "rb");
    if (!b) return 2;
    bk = malloc(sizeof(float) * (32 + 2 * 16 * 44 + 6656));
    if (fread(bk, sizeof(float), 32 + 2 * 16 * 44 + 6656, b) != 32 + 2 * 16 * 44 + 6656) return 2;
    fclose(b);
    books.gains = bk;
    books.shape1 = bk + 32;
    books.shape2 = bk + 32 + 16 * 44;
    books.cb4k = bk + 32 + 2 * 16 * 44;
  }
  float* vb = NULL;
  FILE* vout = NULL;
  HvxcVxcBooks vbooks = {0, 0, 0, 0};
  if (argc > 5) {
    FILE* b = fopen(argv[4], "rb");
    vout = fopen(argv[5], "wb");
    if (!b || !vout) return 2;
    vb = malloc(sizeof(float) * kVxcBookSize);
    if (fread(vb, sizeof(float), kVxcBookSize, b) != kVxcBookSize) return 2;
    fclose(b);
    vbooks.gains1 = vb;
    vbooks.shapes1 = vb + 16;
    vbooks.gains2 = vb + 16 + 64 * 80;
    vbooks.shapes2 = vb + 16 + 64 * 80 + 8;
  }
  HvxcVxcInit(&vxc);
  HvxcPitchEstimatorInit(&est, 1);
  HvxcHarmTablesInit(&tabs);
  HvxcHpFilter hpf;
  memset(&hpf, 0, sizeof hpf);
  HvxcLsfTrack track;
  HvxcLsfTrackInit(&track);
  HvxcLspPath path;
  HvxcLspPathInit(&path);
  HvxcResidue res;
  HvxcResidueInit(&res);
  float ham[256], gamma[10];
  for (int n = 0; n < 256; ++n) ham[n] = (float)(0.54 - 0.46 * cos(2.0 * 3.14159265358979323846 * n / 256));
  for (int k = 0; k < 10; ++k) gamma[k] = (float)pow(0.9902, k + 1);
  float ring[256] = {0}, raw[512] = {0};
  HvxcAmRecord am[kHvxcHarmonics];
  memset(am, 0, sizeof am);
  int16_t pcm[160];
  long frm = 0;
  int prev_vuv = 0;
  while (fread(pcm, sizeof(int16_t), 160, in) == 160) {
    memmove(raw, raw + 256, sizeof(float) * 256);
    for (int i = 0; i < 160; ++i) ring[(160 * frm + i) % 256] = pcm[i];
    for (int i = 0; i < 256; ++i) raw[256 + i] = ring[(160 * frm + 160 + i) % 256];
    float w[256];
    memcpy(w, raw, sizeof w);
    HvxcHpFilterWindow(&hpf, w, frm == 0);
    float coef[10], rc;
    const int offsets[] = {0}, sizes[] = {256};
    const float* windows[] = {ham};
    celp_lpc_analysis(w, coef, &rc, offsets, sizes, windows, gamma, 10, 1);
    float a[11] = {1}, alpha[10];
    for (int k = 0; k < 10; ++k) {
      a[k + 1] = -coef[k];
      alpha[k] = -coef[k];
    }
    float lsf[10], l[10], q[10];
    HvxcLsfTrackAnalyse(&track, lsf, a);
    for (int k = 0; k < 10; ++k) l[k] = (float)(lsf[k] / 3.14159265358979);
    int32_t idx[6];
    HvxcLspQuantise(&path, l, 0, q, idx);
    float qh[10], aq[10], af[11] = {1};
    for (int k = 0; k < 10; ++k) qh[k] = q[k] / 2.0f;
    IPC_lsp_lpc(qh, aq);
    for (int k = 0; k < 10; ++k) af[k + 1] = -aq[k];
    float resid[256];
    IPC_calc_residue256(&res, w, af, resid);
    float norms[3], lag, hi;
    pitch_estimation(&est, raw + 256, norms, prev_vuv, &lag, &hi);
    float X[256], rl;
    int nm;
    harm_srew(&tabs, resid, 256, -48, &rl, am, X, &nm, lag);
    float weights[128];
    percep_weight_alpha(alpha, weights);
    /* A stand-in for the voicing decision: a lag and a correlated middle frame. */
    const int voiced = lag != 148.0f && norms[1] > 0.4f && frm > 1;
    prev_vuv = voiced;
    enum { kBase = 2 + 256 + 88 };
    float rec[kBase + 31];
    rec[0] = lag == 148.0f ? 148.0f : rl;
    rec[1] = (float)voiced;
    for (int h = 0; h < 128; ++h) rec[2 + h] = am[h][2];
    memcpy(rec + 130, weights, sizeof weights);
    {
      const float p = (float)IPC_inint(2.0f * rec[0]) / 2.0f;
      const int H = (int)(p / 2.0f);
      float amp[128], work[8 * 128], env[45];
      for (int h = 0; h <= H; ++h) amp[h] = am[h][2];
      IpAmFIR_Deci_r(&tabs, amp, H, work, env, 44, 2048.0f / p, 972.8f / 44.0f);
      const float step = 121.6f / 44.0f;
      for (int i = 1; i <= 44; ++i) {
        rec[258 + i - 1] = env[i];
        rec[302 + i - 1] = weights[(int)floorf((float)i * step)];
      }
    }
    size_t n = kBase;
    if (bk) {
      int shape[2] = {0, 0}, gain = 0, enh[4];
      float p = rec[0];
      harm_quant(&tabs, &books, am, &p, weights, 0, voiced ? 3 : 0, 0, shape, &gain, enh);
      rec[kBase] = (float)shape[0];
      rec[kBase + 1] = (float)shape[1];
      rec[kBase + 2] = (float)gain;
      /* The split targets as harm_quant forms them at the whole-sample lag. */
      float qe[45], work[8 * 128], qharm[128];
      qe[0] = 0.0f;
      for (int k = 0; k < 44; ++k) {
        const float v = books.gains[gain] * (books.shape1[shape[0] * 44 + k] + books.shape2[shape[1] * 44 + k]);
        qe[k + 1] = v > 0.0f ? v : 0.0f;
      }
      const float pp = (float)(int)p;
      const int H2 = (int)(float)((double)pp * 0.95 * 0.5);
      IpAmFIR_Deci_r(&tabs, qe, 44, work, qharm, H2, 972.8f / 44.0f, 2048.0f / pp);
      for (int h = 1; h <= 14; ++h) {
        rec[kBase + 1 + 2 * h] = h <= H2 ? am[h][2] - qharm[h] : 0.0f;
        rec[kBase + 2 + 2 * h] = h <= H2 ? weights[(int)floorf((float)h * (256.0f / pp))] : 0.0f;
      }
      n = kBase + 31;
    }
    fwrite(rec, sizeof(float), n, out);
    if (vout) {
      float rawq[10];
      for (int k = 0; k < 10; ++k) rawq[k] = l[k] / 2.0f;
      int s1[2], g1[2], s2[4], g2[4];
      /* The coder sees every frame, so its states follow voiced frames as the
       * encoder's do; unvoiced frames run td_encoder's steps one sub-frame at a time so
       * that each sub-frame's target and response can be written. */
      if (!voiced) {
        HvxcVxc replay = vxc;
        const int after_voiced = replay.prev_vuv != 0;
        float a1[11], aq1[11], hw[12], lc[10];
        IPC_lsp_lpc(rawq, lc);
        a1[0] = 1.0f;
        for (int k = 0; k < 10; ++k) a1[k + 1] = -lc[k];
        IPC_lsp_lpc(qh, lc);
        aq1[0] = 1.0f;
        for (int k = 0; k < 10; ++k) aq1[k + 1] = -lc[k];
        SpectralWeightingFilter(a1, hw);
        if (replay.s1.frames == 0 || after_voiced) {
          memset(replay.s1.wx, 0, sizeof replay.s1.wx);
          memset(replay.s1.ex, 0, sizeof replay.s1.ex);
          memset(replay.s1.sy, 0, sizeof replay.s1.sy);
        }
        float err[160];
        for (int sf = 0; sf < 2; ++sf) {
          float exc[80];
          int si, gi;
          HvxcVxcSearch(&replay.s1, w + 48 + 80 * sf, 80, hw, aq1, vbooks.gains1, 16, vbooks.shapes1, 64, 0.6f, &si,
                        &gi, exc);
          float vr[163] = {1.0f, (float)si, vbooks.gains1[gi]};
          memcpy(vr + 3, replay.s1.last_target, sizeof(float) * 80);
          memcpy(vr + 83, replay.s1.last_response, sizeof(float) * 80);
          fwrite(vr, sizeof(float), 163, vout);
          if (after_voiced) memset(replay.plain, 0, sizeof replay.plain);
          for (int i = 0; i < 80; ++i) {
            float y = exc[i];
            for (int k = 1; k <= 10; ++k) y -= aq1[k] * replay.plain[k - 1];
            memmove(replay.plain + 1, replay.plain, sizeof(float) * 10);
            replay.plain[0] = y;
            err[80 * sf + i] = w[48 + 80 * sf + i] - y;
          }
        }
        if (replay.s2.frames == 0 || after_voiced) {
          memset(replay.s2.wx, 0, sizeof replay.s2.wx);
          memset(replay.s2.ex, 0, sizeof replay.s2.ex);
          memset(replay.s2.sy, 0, sizeof replay.s2.sy);
        }
        for (int q4 = 0; q4 < 4; ++q4) {
          float exc[40];
          int si, gi;
          HvxcVxcSearch(&replay.s2, err + 40 * q4, 40, hw, aq1, vbooks.gains2, 8, vbooks.shapes2, 32, 0.0f, &si, &gi,
                        exc);
          float vr[163] = {2.0f, (float)si, vbooks.gains2[gi]};
          memcpy(vr + 3, replay.s2.last_target, sizeof(float) * 40);
          memcpy(vr + 83, replay.s2.last_response, sizeof(float) * 40);
          fwrite(vr, sizeof(float), 163, vout);
        }
        replay.prev_vuv = 0;
        replay.s1.frames++;
        replay.s2.frames++;
        vxc = replay;
      } else {
        td_encoder(&vxc, &vbooks, w + 48, rawq, qh, 3, 1, s1, g1, s2, g2);
      }
    }
    ++frm;
  }
  fclose(in);
  fclose(out);
  free(bk);
  free(vb);
  if (vout) fclose(vout);
  return 0;
}
