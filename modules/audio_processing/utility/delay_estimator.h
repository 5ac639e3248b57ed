/*
 * Binary delay estimator: finds the delay between a far-end and a near-end
 * signal from one 32-bit word per block (one bit per band, set when the band
 * is above its running mean). Each near word is compared by bit count with
 * every stored far word; the delay with the smallest smoothed difference wins,
 * subject to reliability rules and an optional histogram-based validation.
 *
 * The far-end part holds the shared history of far words; any number of
 * estimators may reference one far end, which must outlive them.
 */
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Q9 bit counts. */
enum { kDelayEstimatorMaxBitCountsQ9 = 32 << 9 };
enum { kDelayEstimatorInitialMeanQ9 = 20 << 9 };

typedef struct {
  int32_t* far_bit_counts;       /* set bits of each stored far word */
  uint32_t* binary_far_history;  /* newest first */
  int history_size;
} BinaryDelayEstimatorFarend;

typedef struct {
  int32_t* mean_bit_counts;      /* [history_size + 1], Q9; the last slot is a
                                    fixed reference for "no delay yet" */
  int32_t* bit_counts;           /* [history_size] */
  uint32_t* binary_near_history; /* [lookahead + 1] */
  int near_history_size;
  int history_size;
  int32_t minimum_probability;   /* Q9 */
  int last_delay_probability;    /* Q9 */
  int last_delay;                /* -2 while no delay is known */
  int robust_validation_enabled;
  int allowed_offset;
  int last_candidate_delay;
  int compare_delay;
  int candidate_hits;
  float* histogram;              /* [history_size + 1] */
  float last_delay_histogram;
  int lookahead;
  BinaryDelayEstimatorFarend* farend;
} BinaryDelayEstimator;

/* Null for history_size < 2 or when memory runs out. */
BinaryDelayEstimatorFarend* TavixRtc_CreateBinaryDelayEstimatorFarend(int history_size);
void TavixRtc_FreeBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self);
/* Resizes the far history; new slots are zero. Returns the new size, 0 when
 * memory runs out (the old arrays are kept then). */
int TavixRtc_AllocateFarendBufferMemory(BinaryDelayEstimatorFarend* self, int history_size);
void TavixRtc_InitBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self);
/* Shifts the history by |shift| slots: positive towards older (the newest
 * become 0), negative towards newer (the oldest become 0). The shift is
 * clamped to less than the history size. */
void TavixRtc_SoftResetBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self, int shift);
void TavixRtc_AddBinaryFarSpectrum(BinaryDelayEstimatorFarend* self, uint32_t binary_far);

/* Null for a null far end, a negative lookahead or when memory runs out. */
BinaryDelayEstimator* TavixRtc_CreateBinaryDelayEstimator(BinaryDelayEstimatorFarend* farend,
                                                         int lookahead);
void TavixRtc_FreeBinaryDelayEstimator(BinaryDelayEstimator* self);
/* Resizes the estimator's and its far end's per-delay arrays; returns the new
 * size, 0 when memory runs out. Stored delays are clamped into the new range. */
int TavixRtc_AllocateHistoryBufferMemory(BinaryDelayEstimator* self, int history_size);
void TavixRtc_InitBinaryDelayEstimator(BinaryDelayEstimator* self);
/* lookahead = clamp(lookahead - shift, 0, near_history_size - 1); returns
 * the change actually applied. */
int TavixRtc_SoftResetBinaryDelayEstimator(BinaryDelayEstimator* self, int shift);
/* Delay in blocks, -2 while none is known, -1 when the far end's history
 * size differs from the estimator's. */
int TavixRtc_ProcessBinarySpectrum(BinaryDelayEstimator* self, uint32_t binary_near);
int TavixRtc_binary_last_delay(const BinaryDelayEstimator* self);
/* 0..1: the histogram share of the last delay with robust validation, else
 * how far below the maximum its smoothed bit difference lies. */
float TavixRtc_binary_last_delay_quality(const BinaryDelayEstimator* self);

/* mean += (new_value - mean) >> factor, the shift taken on the magnitude so
 * that negative steps round towards zero like positive ones. */
void TavixRtc_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_H_ */
