/*
 * Turns background noise into short descriptors and back into noise. The encoder measures a
 * block's mean energy, derives reflection coefficients from its windowed autocorrelation, smooths
 * both across blocks and emits them once the interval has run out or a SID is forced. The decoder
 * stores a received descriptor as a target, and each generate call moves its working values part
 * of the way there before filtering scaled random samples. Encode and UpdateSid need a successful
 * init call first. Smoothing and filter history live in the instance, so results depend on the
 * order of calls.
 */
#include <stdint.h>
#include "modules/audio_coding/codecs/comfort_noise/cng.h"

#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

struct TavixRtcCngEncInst {
  int16_t order;
  uint16_t sample_rate;
  int16_t interval_ms;
  /* Starts at 0, so with a 100 ms interval and 10 ms blocks the first unforced SID comes with
     block 11, then one every 10 blocks. */
  int16_t ms_since_sid;
  int32_t energy;                                /* smoothed */
  int16_t refl_coefs[kTavixRtcCngMaxOrder + 1];  /* smoothed, Q15 */
  /* Scratch for one analysis, cleared on each use; nothing carries over between blocks. */
  int32_t corr[kTavixRtcCngMaxOrder + 1];
  uint32_t seed;
  int16_t error_code;
  int16_t initialised;
};

/* UpdateSid writes only the target values; Generate moves the used values towards them, so a new
   SID fades in rather than jumps. */
struct TavixRtcCngDecInst {
  uint32_t seed;
  int32_t target_energy;
  int32_t used_energy;
  int16_t target_refl[kTavixRtcCngMaxOrder + 1];
  int16_t used_refl[kTavixRtcCngMaxOrder + 1];
  /* Output history of the synthesis filter, kept between calls so that consecutive blocks join
     without a break. */
  int16_t filter_state[kTavixRtcCngMaxOrder + 1];
  int16_t filter_state_low[kTavixRtcCngMaxOrder + 1];
  int16_t order;
  int16_t used_scale;  /* Q13 gain of the excitation */
  int16_t error_code;
  int16_t initialised;
};

const int32_t TavixRtcCng_kDbov[94] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548, 215709799,
    171344384,  136103682, 108110997, 85875618,  68213428,  54183852,  43039763,  34187699,
    27156255,   21570980,  17134438,  13610368,  10811100,  8587562,   6821343,   5418385,
    4303976,    3418770,   2715625,   2157098,   1713444,   1361037,   1081110,   858756,
    682134,     541839,    430398,    341877,    271563,    215710,    171344,    136104,
    108111,     85876,     68213,     54184,     43040,     34188,     27156,     21571,
    17134,      13610,     10811,     8588,      6821,      5418,      4304,      3419,
    2716,       2157,      1713,      1361,      1081,      859,       682,       542,
    430,        342,       272,       216,       171,       136,       108,       86,
    68,         54,        43,        34,        27,        22,        17,        14,
    11,         9,         7,         5,         4,         3,         3,         2,
    2,          1,         1,         1,         1,         1};

const int16_t TavixRtcCng_kCorrWindow[12] = {32702, 32636, 32570, 32505, 32439, 32374,
                                             32309, 32244, 32179, 32114, 32049, 31985};

/* Level index written for an energy no entry lies below. */
enum { kSilenceLevel = 94, kMaxReceivedLevel = 93, kLastSearchedLevel = 92 };

/* A cleared (not initialised) instance, with the library set up for it. */
static void* Allocate(size_t size) {
  /* Zeroed memory leaves `initialised` at 0, which Encode and UpdateSid check before they work. */
  void* inst = calloc(1, size);
  if (inst != NULL) {
    TavixRtcSpl_Init();
  }
  return inst;
}

int16_t TavixRtcCng_CreateEnc(CNG_enc_inst** inst) {
  if (inst == NULL || (*inst = (CNG_enc_inst*)Allocate(sizeof(CNG_enc_inst))) == NULL) {
    return -1;
  }
  return 0;
}

int16_t TavixRtcCng_CreateDec(CNG_dec_inst** inst) {
  if (inst == NULL || (*inst = (CNG_dec_inst*)Allocate(sizeof(CNG_dec_inst))) == NULL) {
    return -1;
  }
  return 0;
}

int16_t TavixRtcCng_InitEnc(CNG_enc_inst* inst, uint16_t fs, int16_t interval, int16_t quality) {
  if (inst == NULL) {
    return -1;
  }
  /* Clears the old state before the arguments are checked, so a failed call also disables an
     encoder that worked before. */
  memset(inst, 0, sizeof(*inst));
  if (quality < 1 || quality > kTavixRtcCngMaxOrder) {
    inst->error_code = CNG_DISALLOWED_LPC_ORDER;
    return -1;
  }
  if (fs == 0) {
    /* Block durations are counted in ms of this rate. */
    inst->error_code = CNG_DISALLOWED_SAMPLING_FREQUENCY;
    return -1;
  }
  inst->order = quality;
  inst->sample_rate = fs;
  inst->interval_ms = interval;
  inst->seed = 7777;
  inst->initialised = 1;
  return 0;
}

int16_t TavixRtcCng_InitDec(CNG_dec_inst* inst) {
  if (inst == NULL) {
    return -1;
  }
  memset(inst, 0, sizeof(*inst));
  inst->seed = 7777;
  inst->order = 5;
  inst->initialised = 1;
  return 0;
}

int16_t TavixRtcCng_FreeEnc(CNG_enc_inst* inst) {
  free(inst);
  return 0;
}

int16_t TavixRtcCng_FreeDec(CNG_dec_inst* inst) {
  free(inst);
  return 0;
}

int16_t TavixRtcCng_GetErrorCodeEnc(CNG_enc_inst* inst) { return inst ? inst->error_code : -1; }

int16_t TavixRtcCng_GetErrorCodeDec(CNG_dec_inst* inst) { return inst ? inst->error_code : -1; }

/* Mean energy per sample of the block, undoing the library's scaling. A loud block's
 * scaled-back sum passes 32 bits before the division by the count brings it back, so
 * it is kept wide and the mean saturates: wrapped, a full-scale block read as silence
 * and went out as a silence SID. Blocks that fit take the library's division as before. */
static int32_t BlockEnergy(const int16_t* x, int16_t n) {
  /* The mean is energy * 2^scale / n. Up to five powers of two are taken out of the divisor and
     the rest multiply the energy: n = 640 with scale 7 gives energy * 4 / 20, the same as energy *
     128 / 640. */
  int scale = 0;
  int64_t energy = TavixRtcSpl_Energy(x, n, &scale);
  int16_t factor = n;
  while (scale > 0) {
    if (scale > 5) {
      energy *= (int64_t)1 << (scale - 5);
      scale = 5;
    } else {
      factor /= 2;
      scale--;
    }
  }
  if (energy <= INT32_MAX) return TavixRtcSpl_DivW32W16((int32_t)energy, factor);
  /* A block under 32 samples can halve down to 0, as in 31, 15, 7, 3, 1, 0, and must not reach the
     division. */
  if (factor <= 0) return INT32_MAX;
  energy /= factor;
  return energy > INT32_MAX ? INT32_MAX : (int32_t)energy;
}

/* Reflection coefficients of the windowed block; 0 when the analysis is
 * unstable. */
static int Analyse(CNG_enc_inst* inst, int16_t* x, int16_t n, int16_t* refl) {
  int16_t window[kTavixRtcCngMaxSamples];
  memset(window, 0, sizeof(window));
  const int16_t half = (int16_t)(n / 2);
  if (half > 0) {
    TavixRtcSpl_GetHanningWindow(window, half);
  }
  /* Mirrors the rising half onto the end of the block. With an odd n the middle sample keeps the
     weight 0 from the memset: n = 5 fills entries 0, 1, 3 and 4. */
  for (int i = 0; i < half; i++) {
    window[n - 1 - i] = window[i];
  }
  TavixRtcSpl_ElementwiseVectorMult(x, x, window, n, 14);

  int scale = 0;
  memset(inst->corr, 0, sizeof(inst->corr));
  TavixRtcSpl_AutoCorrelation(x, n, inst->order, inst->corr, &scale);
  if (inst->corr[0] == 0) {
    inst->corr[0] = 32767;
  }
  for (int k = 0; k < inst->order; k++) {
    const int64_t r = inst->corr[k];
    /* Scaling the magnitude and restoring the sign rounds both signs towards zero; shifting a
       negative product would round it down. The product of a 32-bit and a Q15 value needs 64 bits. */
    const int64_t mag = ((r < 0 ? -r : r) * TavixRtcCng_kCorrWindow[k]) >> 15;
    inst->corr[k] = (int32_t)(r < 0 ? -mag : mag);
  }
  int16_t poly[kTavixRtcCngMaxOrder + 1];
  return TavixRtcSpl_LevinsonDurbin(inst->corr, poly, refl, inst->order);
}

int TavixRtcCng_Encode(CNG_enc_inst* inst, const int16_t* speech, int16_t nrOfSamples,
                       uint8_t* SIDdata, int16_t* bytesOut, int16_t forceSID) {
  if (inst == NULL) {
    return -1;
  }
  if (!inst->initialised) {
    inst->error_code = CNG_ENCODER_NOT_INITIATED;
    return -1;
  }
  if (nrOfSamples < 1 || nrOfSamples > kTavixRtcCngMaxSamples) {
    inst->error_code = CNG_DISALLOWED_FRAME_SIZE;
    return -1;
  }
  int16_t x[kTavixRtcCngMaxSamples];
  memcpy(x, speech, (size_t)nrOfSamples * sizeof(int16_t));

  const int order = inst->order;
  int16_t refl[kTavixRtcCngMaxOrder + 1];
  memset(refl, 0, sizeof(refl));
  int32_t energy = BlockEnergy(x, nrOfSamples);
  /* With an energy of 0 or 1 the analysis is skipped and the zeroed coefficients stand for a flat
     spectrum. */
  if (energy > 1 && !Analyse(inst, x, nrOfSamples, refl)) {
    *bytesOut = 0; /* unstable analysis: the block leaves no trace */
    return 0;
  }

  /* A forced SID describes this block alone and restarts the smoothing from it. */
  if (forceSID) {
    memcpy(inst->refl_coefs, refl, (size_t)order * sizeof(int16_t));
    inst->energy = energy;
  } else {
    /* Weights are 0.6 old and 0.4 new in Q15: 10000 and 5000 give 6000 + 1999 = 7999. */
    for (int i = 0; i < order; i++) {
      inst->refl_coefs[i] =
          (int16_t)(((inst->refl_coefs[i] * 19661) >> 15) + ((refl[i] * 13107) >> 15));
    }
    /* A quarter new and three quarters old: 200 after 1000 gives 50 + 500 + 250 = 800. Shifting
       before adding keeps the sum within 32 bits. */
    inst->energy = (energy >> 2) + (inst->energy >> 1) + (inst->energy >> 2);
  }
  if (inst->energy < 1) {
    inst->energy = 1;
  }

  const int16_t block_ms = (int16_t)(nrOfSamples * 1000 / inst->sample_rate);
  /* The smoothing above has already taken this block in, so blocks that send nothing still shape
     the next SID. */
  if (!forceSID && inst->ms_since_sid < inst->interval_ms) {
    inst->ms_since_sid = (int16_t)(inst->ms_since_sid + block_ms);
    *bytesOut = 0;
    return 0;
  }

  int level = kSilenceLevel;
  /* The table falls, so the first entry below the energy wins: 1000 is not above entry 60 (1081)
     but is above entry 61 (859), giving level 61. The search starts at 1, so level 0 is not
     written. */
  for (int i = 1; i <= kLastSearchedLevel; i++) {
    if (inst->energy > TavixRtcCng_kDbov[i]) {
      level = i;
      break;
    }
  }
  SIDdata[0] = (uint8_t)level;
  for (int i = 0; i < order; i++) {
    /* Rounding a coefficient near +1 gives 128, which receivers read back
     * as -1 (at order 12 as 0x80, at other orders as 255, the byte that -1
     * gives): keep it at the largest Q7 value. */
    int q = (inst->refl_coefs[i] + 128) >> 8; /* Q7 */
    if (q > 127) {
      q = 127;
    }
    /* Order 12 sends the Q7 value as a two's complement byte, other orders add 127: -64 goes out
       as 192 or as 63. UpdateSid tells the two forms apart by payload length alone. */
    SIDdata[i + 1] = (uint8_t)(order == kTavixRtcCngMaxOrder ? q : q + 127);
  }
  /* This block counts towards the next interval, so the timer restarts at its duration and not at
     0. */
  inst->ms_since_sid = block_ms;
  *bytesOut = (int16_t)(order + 1);
  return order + 1;
}

int16_t TavixRtcCng_UpdateSid(CNG_dec_inst* inst, uint8_t* SID, int16_t length) {
  if (inst == NULL) {
    return -1;
  }
  if (!inst->initialised) {
    inst->error_code = CNG_DECODER_NOT_INITIATED;
    return -1;
  }
  /* An empty payload is no error and leaves the previous target in force. */
  if (length <= 0) {
    return 0;
  }
  /* The order follows from the length: 1 byte gives order 0, a level without coefficients, and
     bytes past the 13th are ignored. */
  const int order = (length < kTavixRtcCngMaxSidBytes ? length : kTavixRtcCngMaxSidBytes) - 1;
  if (SID[0] > kMaxReceivedLevel) {
    SID[0] = kMaxReceivedLevel;
  }
  const int32_t level = TavixRtcCng_kDbov[SID[0]];
  /* Takes 5/8 of the table energy: 1000 becomes 500 + 125 = 625. */
  inst->target_energy = (level >> 1) + (level >> 3);
  for (int i = 0; i < kTavixRtcCngMaxOrder; i++) {
    if (i >= order) {
      /* Generate runs all 12 coefficients, so those left from a longer SID must be cleared. */
      inst->target_refl[i] = 0;
    } else if (order == kTavixRtcCngMaxOrder) {
      inst->target_refl[i] = (int16_t)(SID[i + 1] * 256);
    } else {
      inst->target_refl[i] = (int16_t)((SID[i + 1] - 127) * 256);
    }
  }
  inst->order = (int16_t)order;
  return 0;
}

int16_t TavixRtcCng_Generate(CNG_dec_inst* inst, int16_t* outData, int16_t nrOfSamples,
                             int16_t new_period) {
  if (inst == NULL) {
    return -1;
  }
  if (nrOfSamples > kTavixRtcCngMaxSamples) {
    inst->error_code = CNG_DISALLOWED_FRAME_SIZE;
    return -1;
  }
  /* The first call of a period moves 0.4 of the way to the target coefficients, later calls about
     0.2. */
  const int16_t beta = new_period ? 19661 : 26214;  /* weight of the old value, Q15 */
  const int16_t beta_c = new_period ? 13107 : 6553; /* weight of the target */

  /* Halves the distance on each call, whatever `new_period` is: from 0 towards 1000 it goes 500,
     750, 875. */
  inst->used_energy = (inst->used_energy >> 1) + (inst->target_energy >> 1);
  for (int i = 0; i < kTavixRtcCngMaxOrder; i++) {
    inst->used_refl[i] =
        (int16_t)(((inst->used_refl[i] * beta) >> 15) + ((inst->target_refl[i] * beta_c) >> 15));
  }
  int16_t poly[kTavixRtcCngMaxOrder + 1];
  TavixRtcCng_K2a16(inst->used_refl, kTavixRtcCngMaxOrder, poly);

  /* Power gain of the synthesis filter: the product of (1 - k^2), Q13. */
  int16_t filter_gain = 8192;
  for (int i = 0; i < kTavixRtcCngMaxOrder; i++) {
    const int16_t k = inst->used_refl[i];
    /* With k = 16384 (0.5) the factor is 24575, so 8192 becomes 6143, about 0.75 in Q13. */
    filter_gain = (int16_t)((filter_gain * (32767 - ((k * k) >> 15))) >> 15);
  }
  const int32_t gain = TavixRtcSpl_Sqrt(inst->used_energy);
  /* 1.5 stands in for the square root of 2 of the halved excitation. */
  const int16_t root = (int16_t)(TavixRtcSpl_Sqrt(filter_gain) << 6);
  const int32_t excitation_gain = (root * 3) >> 1;
  inst->used_scale = (int16_t)((excitation_gain * gain) >> 12);

  /* The smoothing has advanced by now, so a call for no samples still moves the state towards the
     target. */
  if (nrOfSamples < 1) {
    return 0;
  }
  int16_t excitation[kTavixRtcCngMaxSamples];
  int16_t low[kTavixRtcCngMaxSamples];
  for (int i = 0; i < nrOfSamples; i++) {
    excitation[i] = (int16_t)(TavixRtcSpl_RandN(&inst->seed) >> 1);
  }
  TavixRtcSpl_ScaleVector(excitation, excitation, inst->used_scale, nrOfSamples, 13);
  TavixRtcSpl_FilterAR(poly, kTavixRtcCngMaxOrder + 1, excitation, nrOfSamples, inst->filter_state,
                       kTavixRtcCngMaxOrder, inst->filter_state_low, kTavixRtcCngMaxOrder, outData,
                       low, nrOfSamples);
  return 0;
}

/* Step-up recursion, raising the polynomial by one order per coefficient. `useOrder` must be 1 to
   12, and `a` needs useOrder + 1 entries. */
void TavixRtcCng_K2a16(const int16_t* k, int useOrder, int16_t* a) {
  int16_t next[kTavixRtcCngMaxOrder + 1];
  a[0] = 4096;
  a[1] = (int16_t)((k[0] + 4) >> 3);
  for (int m = 1; m < useOrder; m++) {
    next[0] = 4096;
    next[m + 1] = (int16_t)((k[m] + 4) >> 3);
    for (int i = 1; i <= m; i++) {
      /* Reads `a` from both ends, so results go to `next` until the order is complete. For k =
         {16384, 16384}, a[1] goes from 2048 to 2048 + 1024 = 3072 and a[2] is 2048. */
      next[i] = (int16_t)(a[i] + ((k[m] * a[m + 1 - i] + 16384) >> 15));
    }
    memcpy(a, next, (size_t)(m + 2) * sizeof(int16_t));
  }
}
