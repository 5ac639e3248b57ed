/* Rate converters for 10 ms blocks: chains of half-band stages and one
 * fractional FIR stage, with the state kept by the caller. */
#include <string.h>

#include "common_audio/signal_processing/include/resample_by_2_internal.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

/* The FIR stages look back 8 words: the saved history goes in front of the
 * new samples and the newest 8 samples are saved for the next block. */
static void LoadHistory(int32_t* history, int32_t* front, const int32_t* newest_end) {
  /* The old history must be copied out before the next line replaces it. front lies directly below
     the new samples, so the FIR sees one continuous run. */
  memcpy(front, history, 8 * sizeof(int32_t));
  memcpy(history, newest_end - 8, 8 * sizeof(int32_t));
}

/* Turns 480 samples into 160: low-pass at the input rate, 160 FIR blocks of 3 in and 2 out giving
   320, then halving. tmpmem needs 16 + 480 = 496 words. */
void TavixRtcSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State48khzTo16khz* state, int32_t* tmpmem) {
  TavixRtcSpl_LPBy2ShortToInt(in, 480, tmpmem + 16, state->S_48_48);
  /* Runs between the low-pass and the FIR: it needs the new samples in place, and the FIR starts
     reading at the history words. */
  LoadHistory(state->S_48_32, tmpmem + 8, tmpmem + 16 + 480);
  TavixRtcSpl_Resample48khzTo32khz(tmpmem + 8, tmpmem, 160);
  TavixRtcSpl_DownBy2IntToShort(tmpmem, 320, out, state->S_32_16);
}

void TavixRtcSpl_ResetResample48khzTo16khz(TavixRtcSpl_State48khzTo16khz* state) {
  /* Zeroed memories act as silence before the first block. Reset before a new stream, or the old
     one's tail leaks into its first samples. */
  memset(state, 0, sizeof(*state));
}

/* 160 samples become 320, then 80 FIR blocks of 4 in and 3 out give 240, and the last doubling
   gives 480. tmpmem needs 336 words. */
void TavixRtcSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State16khzTo48khz* state, int32_t* tmpmem) {
  TavixRtcSpl_UpBy2ShortToInt(in, 160, tmpmem + 16, state->S_16_32);
  LoadHistory(state->S_32_24, tmpmem + 8, tmpmem + 16 + 320);
  TavixRtcSpl_Resample32khzTo24khz(tmpmem + 8, tmpmem, 80);
  TavixRtcSpl_UpBy2IntToShort(tmpmem, 240, out, state->S_24_48);
}

void TavixRtcSpl_ResetResample16khzTo48khz(TavixRtcSpl_State16khzTo48khz* state) {
  memset(state, 0, sizeof(*state));
}

/* 480 samples go to 240, through the low-pass, to 160 by the FIR and to 80 at the end. tmpmem
   needs 496 words. */
void TavixRtcSpl_Resample48khzTo8khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State48khzTo8khz* state, int32_t* tmpmem) {
  TavixRtcSpl_DownBy2ShortToInt(in, 480, tmpmem + 256, state->S_48_24);
  /* The output fills words 16 to 255 and ends just where the input starts. The low-pass goes over
     its input several times, so the two must not overlap. */
  TavixRtcSpl_LPBy2IntToInt(tmpmem + 256, 240, tmpmem + 16, state->S_24_24);
  LoadHistory(state->S_24_16, tmpmem + 8, tmpmem + 16 + 240);
  /* The FIR stage depends only on the 3:2 ratio, so it serves here for 24 to 16 kHz. */
  TavixRtcSpl_Resample48khzTo32khz(tmpmem + 8, tmpmem, 80);
  TavixRtcSpl_DownBy2IntToShort(tmpmem, 160, out, state->S_16_8);
}

void TavixRtcSpl_ResetResample48khzTo8khz(TavixRtcSpl_State48khzTo8khz* state) {
  memset(state, 0, sizeof(*state));
}

/* 80 samples grow to 160, shrink to 120 in the FIR, then double twice to 480. tmpmem needs 264 +
   160 = 424 words. */
void TavixRtcSpl_Resample8khzTo48khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State8khzTo48khz* state, int32_t* tmpmem) {
  TavixRtcSpl_UpBy2ShortToInt(in, 80, tmpmem + 264, state->S_8_16);
  LoadHistory(state->S_16_12, tmpmem + 256, tmpmem + 264 + 160);
  TavixRtcSpl_Resample32khzTo24khz(tmpmem + 256, tmpmem + 240, 40);
  /* Input at words 240 to 359 and output at 0 to 239 don't overlap. */
  TavixRtcSpl_UpBy2IntToInt(tmpmem + 240, 120, tmpmem, state->S_12_24);
  TavixRtcSpl_UpBy2IntToShort(tmpmem, 240, out, state->S_24_48);
}

void TavixRtcSpl_ResetResample8khzTo48khz(TavixRtcSpl_State8khzTo48khz* state) {
  memset(state, 0, sizeof(*state));
}

/* Converts 220 samples to 160 in five parts, each 44 to 88 to 64 to 32. The state runs on between
   parts, so the seams stay continuous. tmpmem needs 104 words. */
void TavixRtcSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State22khzTo16khz* state, int32_t* tmpmem) {
  for (int k = 0; k < 5; k++) {
    TavixRtcSpl_UpBy2ShortToInt(in, 44, tmpmem + 16, state->S_22_44);
    LoadHistory(state->S_44_32, tmpmem + 8, tmpmem + 16 + 88);
    TavixRtcSpl_Resample44khzTo32khz(tmpmem + 8, tmpmem, 8);
    TavixRtcSpl_DownBy2IntToShort(tmpmem, 64, out, state->S_32_16);
    in += 44;
    out += 32;
  }
}

void TavixRtcSpl_ResetResample22khzTo16khz(TavixRtcSpl_State22khzTo16khz* state) {
  memset(state, 0, sizeof(*state));
}

/* Four parts of 40 samples become 80, then 55, so 160 give 220. Each of the five FIR blocks takes
   16 and gives 11, already as 16-bit output. tmpmem needs 88 words. */
void TavixRtcSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out,
                                      TavixRtcSpl_State16khzTo22khz* state, int32_t* tmpmem) {
  for (int k = 0; k < 4; k++) {
    TavixRtcSpl_UpBy2ShortToInt(in, 40, tmpmem + 8, state->S_16_32);
    LoadHistory(state->S_32_22, tmpmem, tmpmem + 8 + 80);
    TavixRtcSpl_32khzTo22khzIntToShort(tmpmem, out, 5);
    in += 40;
    out += 55;
  }
}

void TavixRtcSpl_ResetResample16khzTo22khz(TavixRtcSpl_State16khzTo22khz* state) {
  memset(state, 0, sizeof(*state));
}

/* Two parts of 110 samples are low-passed, cut to 80 by ten 11-to-8 FIR blocks and halved to 40,
   so 220 give 80. tmpmem needs 126 words. */
void TavixRtcSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State22khzTo8khz* state, int32_t* tmpmem) {
  for (int k = 0; k < 2; k++) {
    TavixRtcSpl_LPBy2ShortToInt(in, 110, tmpmem + 16, state->S_22_22);
    LoadHistory(state->S_22_16, tmpmem + 8, tmpmem + 16 + 110);
    TavixRtcSpl_Resample44khzTo32khz(tmpmem + 8, tmpmem, 10);
    TavixRtcSpl_DownBy2IntToShort(tmpmem, 80, out, state->S_16_8);
    in += 110;
    out += 40;
  }
}

void TavixRtcSpl_ResetResample22khzTo8khz(TavixRtcSpl_State22khzTo8khz* state) {
  memset(state, 0, sizeof(*state));
}

/* Two parts of 40 samples go to 80, 55 and then 110, so 80 give 220. tmpmem needs 18 + 80 = 98
   words. */
void TavixRtcSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out,
                                     TavixRtcSpl_State8khzTo22khz* state, int32_t* tmpmem) {
  for (int k = 0; k < 2; k++) {
    TavixRtcSpl_UpBy2ShortToInt(in, 40, tmpmem + 18, state->S_8_16);
    LoadHistory(state->S_16_11, tmpmem + 10, tmpmem + 18 + 80);
    TavixRtcSpl_32khzTo22khzIntToInt(tmpmem + 10, tmpmem, 5);
    TavixRtcSpl_UpBy2IntToShort(tmpmem, 55, out, state->S_11_22);
    in += 40;
    out += 110;
  }
}

void TavixRtcSpl_ResetResample8khzTo22khz(TavixRtcSpl_State8khzTo22khz* state) {
  memset(state, 0, sizeof(*state));
}
