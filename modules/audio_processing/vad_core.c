/*
 * The detector's decision: two-component Gaussian mixtures per band for noise
 * and speech, a likelihood-ratio test against mode thresholds, the model
 * adaptation and the hangover.
 */
#include <string.h>

#include "modules/audio_processing/vad_core.h"

/* Model tables: bands 0-5 of gaussian 0, then bands 0-5 of gaussian 1. */
static const int16_t kNoiseDataWeights[kTableSize] = {34, 62, 72, 66, 53, 25,
                                                      94, 66, 56, 62, 75, 103};
/* Weights are Q7: in each band the entries of the two gaussians add up to 128, for example 48 + 80
   in band 0. */
static const int16_t kSpeechDataWeights[kTableSize] = {48, 82, 45, 87, 50, 47,
                                                       80, 46, 83, 41, 78, 81};
static const int16_t kNoiseDataMeans[kTableSize] = {6738, 4892, 7065, 6715, 6771, 3369,
                                                    7646, 3863, 7820, 7266, 5020, 4362};
static const int16_t kSpeechDataMeans[kTableSize] = {8306, 10085, 10078, 11823, 11843, 6309,
                                                     9473, 9571,  10879, 7581,  8180,  7483};
static const int16_t kNoiseDataStds[kTableSize] = {378, 1064, 493, 582, 688, 593,
                                                   474, 697,  475, 688, 421, 455};
static const int16_t kSpeechDataStds[kTableSize] = {555, 505, 567, 524,  585,  1231,
                                                    509, 828, 492, 1540, 1079, 850};

static const int16_t kSpectrumWeight[kNumChannels] = {6, 8, 10, 12, 14, 16};
/* Smallest allowed gap between the speech and noise averages of a band, in Q5: 544 is 17 and 576
   is 18. */
static const int16_t kMinimumDifference[kNumChannels] = {544, 544, 576, 576, 576, 576};
static const int16_t kMaximumSpeech[kNumChannels] = {11392, 11392, 11520, 11520, 11520, 11520};
static const int16_t kMaximumNoise[kNumChannels] = {9216, 9088, 8960, 8832, 8704, 8576};
static const int16_t kMinimumMean[kNumGaussians] = {640, 768};

/* About 0.02, against 0.2 for speech below, so the noise means learn more slowly from one frame. */
static const int16_t kNoiseUpdateConst = 655;   /* Q15 */
static const int16_t kSpeechUpdateConst = 6554; /* Q15 */
static const int16_t kBackEta = 154;            /* Q8 */
static const int16_t kMinStd = 384;
static const int16_t kMaxSpeechFrames = 6;
static const int16_t kInitialMaxSpeech = 12800;
static const int16_t kMaxSpeechMargin = 640;

/* Mode tables, indexed by frame length 10, 20, 30 ms. */
static const int16_t kOverHangMax1Q[3] = {8, 4, 3};
/* Counted in frames, so the entries shrink as frames get longer: 14 * 10, 7 * 20 and 5 * 30 give
   140, 140 and 150 ms. */
static const int16_t kOverHangMax2Q[3] = {14, 7, 5};
static const int16_t kLocalThresholdQ[3] = {24, 21, 24};
static const int16_t kGlobalThresholdQ[3] = {57, 48, 57};
static const int16_t kOverHangMax1LBR[3] = {8, 4, 3};
static const int16_t kOverHangMax2LBR[3] = {14, 7, 5};
static const int16_t kLocalThresholdLBR[3] = {37, 32, 37};
static const int16_t kGlobalThresholdLBR[3] = {100, 80, 100};
static const int16_t kOverHangMax1AGG[3] = {6, 3, 2};
static const int16_t kOverHangMax2AGG[3] = {9, 5, 3};
static const int16_t kLocalThresholdAGG[3] = {82, 78, 82};
static const int16_t kGlobalThresholdAGG[3] = {285, 260, 285};
static const int16_t kOverHangMax1VAG[3] = {6, 3, 2};
static const int16_t kOverHangMax2VAG[3] = {9, 5, 3};
static const int16_t kLocalThresholdVAG[3] = {94, 94, 94};
static const int16_t kGlobalThresholdVAG[3] = {1100, 1050, 1100};

/* Scratch words handed to the 48 -> 8 kHz converter. */
enum { kResampleScratch = 736 };

/* Moves both gaussians' means of one band by |offset| and returns the
 * weighted sum of the moved means (Q14). */
static int32_t WeightedAverage(int16_t* data, int16_t offset, const int16_t* weights) {
  /* Entries of a band lie kNumChannels apart: band 2 uses 2 and 8. The weights sum to 128, so the
     result shifts by 128 * offset; an offset of 0 only reads. */
  int32_t weighted_average = 0;
  for (int k = 0; k < kNumGaussians; k++) {
    data[k * kNumChannels] = (int16_t)(data[k * kNumChannels] + offset);
    weighted_average += data[k * kNumChannels] * weights[k * kNumChannels];
  }
  return weighted_average;
}

/* |num| / |den| with the sign of |num|, as the update steps round it. */
static int16_t SignedDiv(int32_t num, int16_t den) {
  if (num > 0) return (int16_t)TavixRtcSpl_DivW32W16(num, den);
  return (int16_t) - (int16_t)TavixRtcSpl_DivW32W16(-num, den);
}

/* Returns 0 for no speech, 1 for speech and 3 or more during hangover. The bands are all tested
   before any model is adapted, because a later band or the summed test can still raise vadflag,
   and that flag decides whether the noise or the speech model learns from the frame. */
static int GmmProbability(VadInstT* self, const int16_t* features, int16_t total_power,
                          int frame_length) {
  int length_index;
  if (frame_length == 80)
    length_index = 0;
  else if (frame_length == 160)
    length_index = 1;
  else
    length_index = 2;
  const int16_t overhead1 = self->over_hang_max_1[length_index];
  const int16_t overhead2 = self->over_hang_max_2[length_index];
  const int16_t individual_test = self->individual[length_index];
  const int16_t total_test = self->total[length_index];

  int vadflag = 0;
  /* A frame at or below kMinEnergy skips the tests, the adaptation and the frame counter, but
     still passes through the hangover below. */
  if (total_power > kMinEnergy) {
    int16_t delta_n[kTableSize], delta_s[kTableSize];
    int16_t ngprvec[kTableSize] = {0}; /* conditional noise probabilities, Q14 */
    int16_t sgprvec[kTableSize] = {0}; /* conditional speech probabilities, Q14 */
    int32_t sum_log_likelihood_ratios = 0;

    for (int channel = 0; channel < kNumChannels; channel++) {
      int32_t noise_probability[kNumGaussians], speech_probability[kNumGaussians];
      int32_t h0_test = 0, h1_test = 0;
      for (int k = 0; k < kNumGaussians; k++) {
        const int gaussian = channel + k * kNumChannels;
        int32_t p = TavixRtcVad_GaussianProbability(features[channel], self->noise_means[gaussian],
                                                    self->noise_stds[gaussian], &delta_n[gaussian]);
        noise_probability[k] = kNoiseDataWeights[gaussian] * p; /* Q27 */
        h0_test += noise_probability[k];
        p = TavixRtcVad_GaussianProbability(features[channel], self->speech_means[gaussian],
                                            self->speech_stds[gaussian], &delta_s[gaussian]);
        speech_probability[k] = kSpeechDataWeights[gaussian] * p;
        h1_test += speech_probability[k];
      }

      /* log2 of the likelihood ratio from the leading-zero counts. */
      const int16_t shifts_h0 = h0_test == 0 ? 31 : TavixRtcSpl_NormW32(h0_test);
      const int16_t shifts_h1 = h1_test == 0 ? 31 : TavixRtcSpl_NormW32(h1_test);
      /* More leading zeros mean a smaller value: h0_test = 1000 gives 21 and h1_test = 16000 gives
         17, a ratio of 4, the log2 of 16. A zero sum counts as 31, one step below the smallest
         nonzero sum. */
      const int16_t log_likelihood_ratio = (int16_t)(shifts_h0 - shifts_h1);
      sum_log_likelihood_ratios += log_likelihood_ratio * kSpectrumWeight[channel];
      /* One band alone can decide. With a threshold of 24 the ratio must reach 7, since 6 * 4 only
         equals it. */
      if (log_likelihood_ratio * 4 > individual_test) vadflag = 1;

      const int16_t h0 = (int16_t)(h0_test >> 12);
      /* Share of gaussian 0 in the noise likelihood; gaussian 1 takes the rest, so both add up to
         16384, which is 1.0 in Q14. When the sum is too small to divide by, gaussian 0 takes it
         all. */
      if (h0 > 0) {
        const int32_t num = (noise_probability[0] >> 12) * 16384;
        ngprvec[channel] = (int16_t)TavixRtcSpl_DivW32W16(num, h0);
        ngprvec[channel + kNumChannels] = (int16_t)(16384 - ngprvec[channel]);
      } else {
        ngprvec[channel] = 16384;
      }
      const int16_t h1 = (int16_t)(h1_test >> 12);
      /* No fallback here: if the speech likelihood vanishes, both shares stay 0 and, apart from
         the clamps, the update leaves the speech means and deviations as they were. */
      if (h1 > 0) {
        const int32_t num = (speech_probability[0] >> 12) * 16384;
        sgprvec[channel] = (int16_t)TavixRtcSpl_DivW32W16(num, h1);
        sgprvec[channel + kNumChannels] = (int16_t)(16384 - sgprvec[channel]);
      }
    }

    /* Weak evidence spread over the bands can pass too: a ratio of 1 in all six sums to 66, enough
       for a threshold of 57. */
    if (sum_log_likelihood_ratios >= total_test) vadflag = 1;

    /* Model adaptation. */
    int16_t maxspe = kInitialMaxSpeech;
    for (int channel = 0; channel < kNumChannels; channel++) {
      const int16_t feature_minimum = TavixRtcVad_FindMinimum(self, features[channel], channel);
      int32_t noise_global_mean =
          WeightedAverage(&self->noise_means[channel], 0, &kNoiseDataWeights[channel]);
      const int16_t noise_global_q8 = (int16_t)(noise_global_mean >> 6);

      for (int k = 0; k < kNumGaussians; k++) {
        const int gaussian = channel + k * kNumChannels;
        const int16_t nmk = self->noise_means[gaussian];
        const int16_t smk = self->speech_means[gaussian];
        int16_t nsk = self->noise_stds[gaussian];
        int16_t ssk = self->speech_stds[gaussian];

        int16_t nmk2 = nmk;
        /* Noise means learn from the sample only in frames judged to be noise, otherwise speech
           would pull them along. */
        if (!vadflag) {
          const int16_t delt = (int16_t)((ngprvec[gaussian] * delta_n[gaussian]) >> 11);
          nmk2 = (int16_t)(nmk + (int16_t)((delt * kNoiseUpdateConst) >> 22));
        }
        /* Long-term correction towards the tracked floor. */
        const int16_t ndelt = (int16_t)((int16_t)(feature_minimum * 16) - noise_global_q8);
        /* Applied in speech frames as well. A gap of 1.0 (256) moves the mean by 256 * 154 >> 9 =
           77, about 0.6 in Q7. */
        int16_t nmk3 = (int16_t)(nmk2 + (int16_t)((ndelt * kBackEta) >> 9));
        const int16_t noise_floor = (int16_t)((k + 5) * 128);
        const int16_t noise_ceiling = (int16_t)((72 + k - channel) * 128);
        if (nmk3 < noise_floor) nmk3 = noise_floor;
        if (nmk3 > noise_ceiling) nmk3 = noise_ceiling;
        self->noise_means[gaussian] = nmk3;

        if (vadflag) {
          const int16_t delt = (int16_t)((sgprvec[gaussian] * delta_s[gaussian]) >> 11);
          const int16_t step = (int16_t)((delt * kSpeechUpdateConst) >> 21);
          /* |step| is Q8; adding 1 before the shift rounds it to Q7. */
          int16_t smk2 = (int16_t)(smk + ((step + 1) >> 1));
          /* maxspe still holds the previous band's cap here, or 12800 for band 0. */
          const int16_t maxmu = (int16_t)(maxspe + kMaxSpeechMargin);
          if (smk2 < kMinimumMean[k]) smk2 = kMinimumMean[k];
          if (smk2 > maxmu) smk2 = maxmu;
          self->speech_means[gaussian] = smk2;

          const int16_t t = (int16_t)(features[channel] - ((smk + 4) >> 3));
          /* This is (x - m)^2 / s^2 - 1 in Q12, where 4096 is 1.0: samples beyond one deviation
             widen the gaussian, nearer ones narrow it. */
          const int32_t u0 = ((delta_s[gaussian] * t) >> 3) - 4096;
          /* The product can need about 39 bits, hence the 64-bit step. */
          const int32_t u = (int32_t)(((int64_t)(sgprvec[gaussian] >> 2) * u0) >> 4);
          const int16_t q = SignedDiv(u, (int16_t)(ssk * 10));
          ssk = (int16_t)(ssk + ((q + 128) >> 8));
          /* Without this floor a run of similar frames could shrink the deviation towards zero,
             and GaussianProbability divides by it. */
          if (ssk < kMinStd) ssk = kMinStd;
          self->speech_stds[gaussian] = ssk;
        } else {
          const int16_t t = (int16_t)(features[channel] - (nmk >> 3));
          const int32_t u0 = ((delta_n[gaussian] * t) >> 3) - 4096;
          const int32_t u = (int32_t)(((int64_t)((ngprvec[gaussian] + 2) >> 2) * u0) >> 14);
          const int16_t q = SignedDiv(u, nsk);
          nsk = (int16_t)(nsk + ((q + 32) >> 6));
          if (nsk < kMinStd) nsk = kMinStd;
          self->noise_stds[gaussian] = nsk;
        }
      }

      /* Keep the speech and noise models apart and below their ceilings. */
      noise_global_mean =
          WeightedAverage(&self->noise_means[channel], 0, &kNoiseDataWeights[channel]);
      int32_t speech_global_mean =
          WeightedAverage(&self->speech_means[channel], 0, &kSpeechDataWeights[channel]);
      const int16_t diff =
          (int16_t)((int16_t)(speech_global_mean >> 9) - (int16_t)(noise_global_mean >> 9));
      if (diff < kMinimumDifference[channel]) {
        const int16_t shortfall = (int16_t)(kMinimumDifference[channel] - diff);
        /* Splits the missing gap 13 to 3 and goes from Q5 to Q7: a shortfall of 64 gives 208 up
           and 48 down, together 256, which is 64 * 4. */
        const int16_t up = (int16_t)((13 * shortfall) >> 2);
        const int16_t down = (int16_t)((3 * shortfall) >> 2);
        speech_global_mean =
            WeightedAverage(&self->speech_means[channel], up, &kSpeechDataWeights[channel]);
        noise_global_mean = WeightedAverage(&self->noise_means[channel], (int16_t)-down,
                                            &kNoiseDataWeights[channel]);
      }

      maxspe = kMaximumSpeech[channel];
      /* Goes from Q14 to Q7. As the weights sum to 128, subtracting the excess from both means
         brings the average back to the cap. */
      int16_t excess = (int16_t)(speech_global_mean >> 7);
      if (excess > maxspe) {
        excess = (int16_t)(excess - maxspe);
        for (int k = 0; k < kNumGaussians; k++)
          self->speech_means[channel + k * kNumChannels] =
              (int16_t)(self->speech_means[channel + k * kNumChannels] - excess);
      }
      excess = (int16_t)(noise_global_mean >> 7);
      if (excess > kMaximumNoise[channel]) {
        excess = (int16_t)(excess - kMaximumNoise[channel]);
        for (int k = 0; k < kNumGaussians; k++)
          self->noise_means[channel + k * kNumChannels] =
              (int16_t)(self->noise_means[channel + k * kNumChannels] - excess);
      }
    }
    self->frame_counter++;
  }

  /* Hangover. */
  if (!vadflag) {
    if (self->over_hang > 0) {
      /* Starting from 8, successive quiet frames return 10, 9 and so on down to 3, then 0; the
         added 2 keeps these values apart from a direct decision. */
      vadflag = 2 + self->over_hang;
      self->over_hang--;
    }
    self->num_of_speech = 0;
  } else {
    self->num_of_speech++;
    /* The seventh speech frame in a row earns the longer hangover; clamping keeps the counter from
       growing. */
    if (self->num_of_speech > kMaxSpeechFrames) {
      self->num_of_speech = kMaxSpeechFrames;
      self->over_hang = overhead2;
    } else {
      self->over_hang = overhead1;
    }
  }
  return vadflag;
}

/* Returns the gaussian's density without its constant factor and leaves (x - m) / s^2 in |delta|
   for the adaptation. |input| is Q4, |mean| and |std| are Q7. */
int32_t TavixRtcVad_GaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta) {
  /* Stds are held at 384 or more; a non-positive one cannot arise from the
   * updates, but would otherwise divide by zero. */
  if (std <= 0) std = kMinStd;
  const int32_t inv_std = (131072 + (std >> 1)) / std; /* Q10 */
  const int16_t inv_std_q8 = (int16_t)(inv_std >> 2);
  const int16_t inv_std2 = (int16_t)((inv_std_q8 * inv_std_q8) >> 2); /* Q14 */
  const int16_t d = (int16_t)(input * 8 - mean);                      /* Q7 */
  *delta = (int16_t)((inv_std2 * d) >> 10);                           /* Q11 */
  /* A shift of 8 would already give Q10; the ninth bit supplies the factor 1/2 in (x - m)^2 / (2
     s^2). */
  const int32_t e = (*delta * d) >> 9;                                /* Q10 */
  int16_t exp_value = 0;
  if (e < 22005) {
    /* exp(-e) as 2^(-e log2(e)): integer part shifts, fraction gives the
     * mantissa. */
    const int16_t t = (int16_t) - (int32_t)(((int64_t)e * 94544) >> 16);
    /* At the mean t is 0, the shift is 0 and the result is 1024, which is 1.0 in Q10. */
    exp_value = (int16_t)((0x0400 | (t & 0x03FF)) >> ((~t >> 10) + 1));
  }
  return inv_std * exp_value; /* Q20 */
}

/* Tracks a slow floor for one band. It keeps the 16 smallest recent values in ascending order with
   their ages in a parallel array, normally picks the third smallest and smooths it. */
int16_t TavixRtcVad_FindMinimum(VadInstT* self, int16_t feature_value, int channel) {
  const int offset = channel * 16;
  int16_t* age = &self->index_vector[offset];
  int16_t* smallest_values = &self->low_value_vector[offset];

  /* Age every kept value; drop those 100 frames old. */
  for (int i = 0; i < 16; i++) {
    if (age[i] != 100) {
      age[i]++;
    } else {
      for (int j = i; j < 15; j++) {
        smallest_values[j] = smallest_values[j + 1];
        age[j] = age[j + 1];
      }
      /* An age of 101 is already past the test for 100, so the placeholder does not expire; its
         10000 gives way to smaller features. */
      age[15] = 101;
      smallest_values[15] = 10000;
    }
  }

  /* Insert the new value after all kept values not above it. */
  if (feature_value < smallest_values[15]) {
    int position = 0;
    while (smallest_values[position] <= feature_value) position++;
    for (int j = 15; j > position; j--) {
      smallest_values[j] = smallest_values[j - 1];
      age[j] = age[j - 1];
    }
    smallest_values[position] = feature_value;
    age[position] = 1;
  }

  /* The first frame uses 1600, the next two the smallest value and later ones the third smallest,
     so two stray lows do not set the floor. */
  int16_t current_median = 1600;
  if (self->frame_counter > 2)
    current_median = smallest_values[2];
  else if (self->frame_counter > 0)
    current_median = smallest_values[0];

  int16_t alpha = 0;
  /* Falls fast and rises slowly: from 1600, a median of 600 gives 800 at once, while 2600 gives
     only 1610. */
  if (self->frame_counter > 0) alpha = current_median < self->mean_value[channel] ? 6553 : 32439;
  int32_t smoothed = (alpha + 1) * self->mean_value[channel];
  smoothed += (32767 - alpha) * current_median;
  smoothed += 16384;
  self->mean_value[channel] = (int16_t)(smoothed >> 15);
  return self->mean_value[channel];
}

/* Resets counters, filter memories and models, then selects mode 0. The calls that process audio
   need it first, since they read this state. */
int TavixRtcVad_InitCore(VadInstT* self) {
  if (self == NULL) return -1;
  self->vad = 1;
  self->frame_counter = 0;
  self->over_hang = 0;
  self->num_of_speech = 0;
  memset(self->downsampling_filter_states, 0, sizeof(self->downsampling_filter_states));
  TavixRtcSpl_ResetResample48khzTo8khz(&self->state_48_to_8);
  memcpy(self->noise_means, kNoiseDataMeans, sizeof(self->noise_means));
  memcpy(self->speech_means, kSpeechDataMeans, sizeof(self->speech_means));
  memcpy(self->noise_stds, kNoiseDataStds, sizeof(self->noise_stds));
  memcpy(self->speech_stds, kSpeechDataStds, sizeof(self->speech_stds));
  for (int i = 0; i < 16 * kNumChannels; i++) {
    self->low_value_vector[i] = 10000;
    self->index_vector[i] = 0;
  }
  memset(self->upper_state, 0, sizeof(self->upper_state));
  memset(self->lower_state, 0, sizeof(self->lower_state));
  memset(self->hp_filter_state, 0, sizeof(self->hp_filter_state));
  for (int i = 0; i < kNumChannels; i++) self->mean_value[i] = 1600;
  self->init_flag = kVadInitMarker; /* set_mode_core refuses an uninitialised record */
  if (TavixRtcVad_set_mode_core(self, 0) != 0) return -1;
  return 0;
}

/* Copies one row of tables, whose column order must match the four copies below. Models and
   counters are left alone, so the mode can change between frames without losing what was learned. */
int TavixRtcVad_set_mode_core(VadInstT* self, int mode) {
  static const int16_t* const kTables[4][4] = {
      {kOverHangMax1Q, kOverHangMax2Q, kLocalThresholdQ, kGlobalThresholdQ},
      {kOverHangMax1LBR, kOverHangMax2LBR, kLocalThresholdLBR, kGlobalThresholdLBR},
      {kOverHangMax1AGG, kOverHangMax2AGG, kLocalThresholdAGG, kGlobalThresholdAGG},
      {kOverHangMax1VAG, kOverHangMax2VAG, kLocalThresholdVAG, kGlobalThresholdVAG},
  };
  if (self == NULL || mode < 0 || mode > 3) return -1;
  memcpy(self->over_hang_max_1, kTables[mode][0], sizeof(self->over_hang_max_1));
  memcpy(self->over_hang_max_2, kTables[mode][1], sizeof(self->over_hang_max_2));
  memcpy(self->individual, kTables[mode][2], sizeof(self->individual));
  memcpy(self->total, kTables[mode][3], sizeof(self->total));
  return 0;
}

/* The other rates end here after conversion to 8 kHz. Features come first because that step also
   delivers the power that gates the tests. */
int TavixRtcVad_CalcVad8khz(VadInstT* self, const int16_t* speech, int frame_length) {
  int16_t features[kNumChannels];
  const int16_t total_power = TavixRtcVad_CalculateFeatures(self, speech, frame_length, features);
  self->vad = GmmProbability(self, features, total_power, frame_length);
  return self->vad;
}

int TavixRtcVad_CalcVad16khz(VadInstT* self, const int16_t* speech, int frame_length) {
  int16_t speech_nb[240];
  TavixRtcVad_Downsampling(speech, speech_nb, &self->downsampling_filter_states[0], frame_length);
  return TavixRtcVad_CalcVad8khz(self, speech_nb, frame_length / 2);
}

int TavixRtcVad_CalcVad32khz(VadInstT* self, const int16_t* speech, int frame_length) {
  int16_t speech_wb[480];
  int16_t speech_nb[240];
  /* The states from 2 on serve 32 to 16 kHz and those from 0 on serve 16 to 8 kHz, so each stage
     keeps its own memory between frames. */
  TavixRtcVad_Downsampling(speech, speech_wb, &self->downsampling_filter_states[2], frame_length);
  const int wb_length = frame_length / 2;
  TavixRtcVad_Downsampling(speech_wb, speech_nb, &self->downsampling_filter_states[0], wb_length);
  return TavixRtcVad_CalcVad8khz(self, speech_nb, wb_length / 2);
}

int TavixRtcVad_CalcVad48khz(VadInstT* self, const int16_t* speech, int frame_length) {
  int16_t speech_nb[240];
  int32_t scratch[kResampleScratch];
  /* Converts 10 ms at a time, 480 samples to 80. A 30 ms frame takes three passes that share the
     converter state, so the pieces join without a break. */
  const int pieces = frame_length / 480;
  for (int i = 0; i < pieces; i++) {
    memset(scratch, 0, sizeof(scratch));
    TavixRtcSpl_Resample48khzTo8khz(speech + i * 480, speech_nb + i * 80, &self->state_48_to_8,
                                    scratch);
  }
  return TavixRtcVad_CalcVad8khz(self, speech_nb, frame_length / 6);
}
