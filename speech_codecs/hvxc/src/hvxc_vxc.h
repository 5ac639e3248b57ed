/* The encoder's unvoiced excitation coder: gain-shape vector quantisation of the
 * frame by analysis by synthesis through W(z)/Aq(z), two 80-sample sub-frames at
 * 2000 bit/s and, at 4000 bit/s, four 40-sample sub-frames on the error left. All
 * filter memories live in the record; work areas are on the stack. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_VXC_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_VXC_H_

#ifdef __cplusplus
extern "C" {
#endif

enum { kHvxcWTaps = 12, kHvxcWHist = 100, kHvxcPreselect = 16 };

/* Books: 16 gains and 64 shapes of 80 samples; 8 gains and 32 shapes of 40. */
typedef struct {
  const float* gains1;
  const float* shapes1;
  const float* gains2;
  const float* shapes2;
} HvxcVxcBooks;

/* One stage's filter memories. */
typedef struct {
  float wx[kHvxcWHist]; /* weighting filter input history, newest last */
  float ex[11];         /* weighted synthesis: excitation history, newest first */
  float sy[11];         /* weighted synthesis: output history, newest first */
  long frames;
  /* The last sub-frame's weighted target and the impulse response of W(z)/Aq(z):
   * what closed-loop training of the shapes needs. */
  float last_target[80];
  float last_response[80];
} HvxcVxcStage;

typedef struct {
  HvxcVxcStage s1, s2;
  float plain[11]; /* the 2000 bit/s stage's plain synthesis output history */
  int prev_vuv;
  float last_exc[2][160]; /* the last coded frame's excitation of each stage */
} HvxcVxc;

void HvxcVxcInit(HvxcVxc* v);

/* The trained books of hvxc_tables.c. */
HvxcVxcBooks HvxcTrainedVxcBooks(void);

/* The 12 taps of the impulse response of A(z/0.9)/A(z/0.4), a[0..10] with a[0] = 1. */
void SpectralWeightingFilter(const float* a, float* h);

/* One sub-frame's search over n samples, size shapes with gain_count gains, gain mix
 * m. Writes the shape and gain indices, updates the stage's states, and returns the
 * chosen gain x shape in excitation[n]. */
void HvxcVxcSearch(HvxcVxcStage* st, const float* input, int n, const float* h, const float* aq,
                   const float* gains, int gain_count, const float* shapes, int size, float m,
                   int* shape, int* gain, float* excitation);

/* The frame: x[160] the high-passed samples, lsp and qlsp (cycles per sample) the
 * unquantised and quantised LSPs. Only class 0 is coded; other classes are only
 * remembered. enhance adds the 4000 bit/s stage. */
void td_encoder(HvxcVxc* v, const HvxcVxcBooks* books, const float* x, const float* lsp,
                const float* qlsp, int vuv, int enhance, int* shape1, int* gain1, int* shape2,
                int* gain2);

#ifdef __cplusplus
}
#endif

#endif
