/*
 * iSAC floating-point codec: the payload bytes and the coders that write and
 * read them, the transform, the band encoders and decoders, and the codec
 * interface over them (at the end). All state lives in caller-owned records;
 * only TavixRtcIsac_Create allocates (its instance), and nothing after it.
 */
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kIsacMaxPayloadBytes = 600, /* no payload is longer */
  /* The decoder reads up to three bytes beyond a payload; they are zeros
   * inside the buffer, never bytes beyond it. */
  kIsacStreamSlack = 3,
  kIsacSpectrumMaxBytes = 400 /* the spectrum coder refuses to pass this */
};

/* Range coder state of one encoder or decoder band. */
typedef struct IsacBitstream {
  uint8_t stream[kIsacMaxPayloadBytes + kIsacStreamSlack];
  uint32_t W_upper;      /* interval width; 0xFFFFFFFF after a reset */
  uint32_t streamval;    /* encoder: low end; decoder: code value */
  uint32_t stream_index; /* next byte position */
} IsacBitstream;

/* Error values (negative results; the codec keeps their magnitude). */
enum {
  kIsacErrFrameLength = 6430,      /* encoder: not 480 or 960 samples */
  kIsacErrSpectrumTooLong = 6440,  /* the spectrum passed 400 bytes */
  kIsacErrPayloadTooLong = 6450,   /* no packet under the limit in five attempts */
  kIsacErrBandwidthValue = 6460,   /* encoder: not 12 or 16 kHz */
  kIsacErrFrameLengthSymbol = 6630,
  kIsacErrFrameLengthDecode = 6640,
  kIsacErrBwIndexDecode = 6650,
  kIsacErrPitchGainDecode = 6660,
  kIsacErrPitchLagDecode = 6670,
  kIsacErrBwIndexRange = 6240,    /* a bandwidth index outside 0..23 */
  kIsacErrLpcDecode = 6680,
  kIsacErrSpectrumDecode = 6690,
  kIsacErrPacketLength = 6730,    /* a packet no coder writes */
  kIsacErrOneBitDecode = 6740,
  kIsacErrBandwidthSymbol = 6750
};

/* Printed distribution tables of the small fields. */
extern const uint16_t TavixRtcIsac_kFrameLengthCdf[4];
extern const uint16_t TavixRtcIsac_kBwCdf[25];
extern const uint16_t TavixRtcIsac_kOneBitEqualProbCdf[3];
extern const uint16_t* const TavixRtcIsac_kFrameLengthCdfPtr[1];
extern const uint16_t* const TavixRtcIsac_kBwCdfPtr[1];
extern const uint16_t* const TavixRtcIsac_kOneBitEqualProbCdfPtr[1];

void TavixRtcIsac_ResetBitstream(IsacBitstream* stream);

/* Copies a received payload into the decoder's buffer, zeroing every byte
 * after it (an older payload's bytes never take part in a decode); a payload
 * longer than the buffer is cut to it. Resets the coder state. */
void TavixRtcIsac_CopyPayload(IsacBitstream* stream, const uint8_t* payload, size_t length);

/* Encodes N symbols, symbol k with distribution cdfs[k] (a table of
 * non-decreasing values from 0 to 65535; symbol s covers cdf[s]..cdf[s+1]).
 * Bytes that would pass the buffer are dropped. */
void TavixRtcIsac_EncHistMulti(IsacBitstream* stream, const int* data,
                               const uint16_t* const* cdfs, int N);

/* Decodes N symbols by bisection; table k has cdfSizes[k] entries (a power
 * of two; the used entries are padded with 65535). Returns the payload bytes
 * consumed so far, or -2 when the stream cannot be a coded one (a symbol
 * below the first entry or past the used ones, or an exhausted interval). */
int TavixRtcIsac_DecHistBisectMulti(int* data, IsacBitstream* stream,
                                    const uint16_t* const* cdfs, const uint16_t* cdfSizes,
                                    int N);

/* Decodes N symbols by a linear search starting at initIndex[k]. Returns the
 * payload bytes consumed so far, -2 for an exhausted interval, -3 when the
 * search leaves the table. */
int TavixRtcIsac_DecHistOneStepMulti(int* data, IsacBitstream* stream,
                                     const uint16_t* const* cdfs, const uint16_t* initIndex,
                                     int N);

/* Logistic model of the spectral coefficients: the piecewise-linear
 * cumulative distribution of a Q15 argument (clamped to +-327680), in Q16. */
int32_t TavixRtcIsac_LogisticCdf(int64_t xQ15);

/* Encodes N signed Q7 values against the Q8 envelope (one envelope value per
 * two values when isSWB12 is set, else per four); an improbable value is
 * moved towards zero by steps of 128 and written back. Returns 0, or -6440
 * once the stream passes 400 bytes. An envelope value of 0 is taken as 1 on
 * both sides (a zero width would leave no value probable). */
int TavixRtcIsac_EncLogisticMulti2(IsacBitstream* stream, int16_t* dataQ7,
                                   const uint16_t* envQ8, int N, int isSWB12);

/* Decodes N values with the dither the encoder used. Returns the payload
 * bytes consumed so far, or -1 for a stream no encoder writes (a value past
 * +-32767, no progress of the search, an exhausted interval). */
int TavixRtcIsac_DecLogisticMulti2(int16_t* dataQ7, IsacBitstream* stream,
                                   const uint16_t* envQ8, const int16_t* ditherQ7, int N,
                                   int isSWB12);

/* Flushes the coder; returns the payload length in bytes. */
int TavixRtcIsac_EncTerminate(IsacBitstream* stream);

/* CRC-32 (generator 0x04C11DB7, most significant bit first, initial value
 * all ones, result complemented) over `length` bytes; a length of 0 or less
 * gives 0. Returns 0, or -1 when data or crc is absent. */
int TavixRtcIsac_GetCrc(const uint8_t* data, int16_t length, uint32_t* crc);

/* Super-wideband container: [lower band][N][upper band][filler][CRC], with
 * N = upper + 5 + filler at most 255; without an upper band the filler
 * follows the lower band directly, its first byte its own count. */
enum {
  kIsacMaxUpperBandBytes = 250,
  kIsacMaxLayers = 10
};

/* Filler bytes come from a generator of each encoder instance, so that no
 * instance touches a process-wide state or another's sequence, and a run
 * from the same start repeats its bytes (the interface seeds it at encoder
 * initialisation). */
typedef struct IsacFillerGenerator {
  uint32_t state;
} IsacFillerGenerator;

void TavixRtcIsac_InitFillerGenerator(IsacFillerGenerator* generator, uint32_t seed);

/* Lays out the packet in `out` (capacity bytes): the lower band, then, when
 * upper_length > 0, the count byte, the upper band, `filler` filler bytes
 * and the CRC, else only `filler` filler bytes. Returns the packet length,
 * or -1 when the upper band or the filler does not fit its count byte or the
 * packet does not fit `out`. */
int TavixRtcIsac_AssembleSwbPayload(const uint8_t* lower, int lower_length, const uint8_t* upper,
                                    int upper_length, int filler, IsacFillerGenerator* generator,
                                    uint8_t* out, int capacity);

/* Walks the layers that follow the lower band (lower_length bytes, as its
 * decoder counted them). Returns 1 with the upper band's position and length
 * (its filler included; the band's decoder never reads that far) when the first layer is an upper band whose CRC holds, 0 when there is no
 * usable upper band (none, only filler, or a failed CRC), -1 for a layout no
 * encoder makes (a zero count, a count past the packet, more than 10
 * layers). */
int TavixRtcIsac_FindUpperBand(const uint8_t* packet, int length, int lower_length,
                               int* upper_start, int* upper_length);

/* Small fields. Encoders return 0 or a negative error; decoders the bytes
 * consumed (frame length, bandwidth index) or 0, or a negative error. */
int TavixRtcIsac_EncodeFrameLen(int16_t samples, IsacBitstream* stream);
int TavixRtcIsac_DecodeFrameLen(IsacBitstream* stream, int16_t* samples);
int TavixRtcIsac_EncodeReceiveBw(const int16_t* index, IsacBitstream* stream);
int TavixRtcIsac_DecodeSendBW(IsacBitstream* stream, int16_t* index);
int TavixRtcIsac_EncodeBandwidth(int kHz, IsacBitstream* stream);
int TavixRtcIsac_DecodeBandwidth(IsacBitstream* stream, int* kHz);
int TavixRtcIsac_EncodeJitterInfo(int32_t flag, IsacBitstream* stream);
int TavixRtcIsac_DecodeJitterInfo(IsacBitstream* stream, int32_t* flag);

/* Pitch fields. The encoders overwrite their inputs with the quantised
 * values and keep the indices for a re-coding of the frame. */
typedef struct IsacPitchIndices {
  int gain_index;    /* 0..143 */
  int lag_index[4];  /* of the class the mean gain chose */
  double mean_gain;  /* 0.25 * sum of the quantised gains / 4096 */
  int lag_class;     /* the lag tables the indices belong to */
} IsacPitchIndices;

/* Lag class of four quantised Q12 gains: 0 (Lo) for a sum below 3277,
 * 1 (Mid) below 6554, else 2 (Hi). */
int TavixRtcIsac_PitchLagClass(const int16_t* gainsQ12);

void TavixRtcIsac_EncodePitchGain(int16_t* gainsQ12, IsacBitstream* stream,
                                  IsacPitchIndices* saved);
/* Returns 0, or -6660 with the gains unchanged. */
int TavixRtcIsac_DecodePitchGain(IsacBitstream* stream, int16_t* gainsQ12);
/* Lags in 8 kHz samples; the quantised ones are kept within 10..160. */
void TavixRtcIsac_EncodePitchLag(double* lags, const int16_t* gainsQ12, IsacBitstream* stream,
                                 IsacPitchIndices* saved);
/* Codes kept indices again: the gain index and the lags with their class. */
void TavixRtcIsac_EncodeStoredPitch(const IsacPitchIndices* saved, IsacBitstream* stream);
/* Returns 0, or -6670 with the lags unchanged. */
int TavixRtcIsac_DecodePitchLag(IsacBitstream* stream, const int16_t* gainsQ12, double* lags);

/* LPC parameters. */
enum {
  kIsacMaxLpcOrder = 12, /* of the lower band's low half */
  kIsacUbLpcOrder = 4,   /* of an upper-band LAR vector */
  kIsacLpcGains = 6      /* upper-band gains of a set */
};

/* Step-down recursion of a[0..N] (a[0] = 1) to N reflection coefficients,
 * each kept within +-0.9999; N at most 12. */
void TavixRtcIsac_Poly2Rc(const double* a, int N, double* rc);
/* Step-up recursion; a[0] = 1. */
void TavixRtcIsac_Rc2Poly(const double* rc, int N, double* a);
/* lar = ln((1 + k) / (1 - k)), k kept within +-0.9999. */
void TavixRtcIsac_Rc2Lar(const double* rc, double* lar, int N);
void TavixRtcIsac_Lar2Rc(const double* lar, double* rc, int N);
/* Per sub-frame [lo gain, hi gain, LARs of lo, LARs of hi]; the gains in
 * coefficient 0 of the caller's polynomials become 1. */
void TavixRtcIsac_Poly2Lar(double* lo, int orderLo, double* hi, int orderHi, int Nsub,
                           double* lars);
/* The inverse; coefficient 0 of each polynomial takes its gain. */
void TavixRtcIsac_Lar2Poly(const double* lars, double* lo, int orderLo, double* hi, int orderHi,
                           int Nsub);
/* Each 4-value vector (a[1..4] of a polynomial) becomes its LARs, 2 vectors
 * at 12 kHz and 4 at 16 kHz; -1 for another bandwidth. */
int TavixRtcIsac_Poly2LarUB(double* vectors, int bandwidth);
/* N polynomials of 5 coefficients from two LAR vectors, linearly
 * interpolated from the first to the second. */
void TavixRtcIsac_Lar2PolyInterpolUB(const double* lars, double* out, int N);

/* Lower-band gains: the low and high gains of six sub-frames, in
 * coefficient 0 of the 13-coefficient low and 7-coefficient high
 * polynomials. The encoder replaces them by the quantised gains and gives
 * the 12 indices; the transcoder only computes the indices. */
enum { kIsacLbGains = 12 };
void TavixRtcIsac_EncodeLpcGainLb(double* lo, double* hi, IsacBitstream* stream, int* indices);
void TavixRtcIsac_TranscodeLPCCoef(const double* lo, const double* hi, int* indices);
/* The 12 gains, low and high of each sub-frame in turn. Returns 0, or a
 * negative coder error with the gains unchanged. */
int TavixRtcIsac_DecodeLpcGainsLb(IsacBitstream* stream, double* gains);

/* Lower-band shape: 108 LARs (6 sub-frames of 12 low and 6 high) through
 * the two-dimensional KLT. */
enum {
  kIsacLbShapes = 108,
  kIsacLbLarBlock = 20, /* per sub-frame: 2 gains, 12 low and 6 high LARs */
  kIsacErrLpcModel = 6760
};
/* `lars` holds 6 blocks of kIsacLbLarBlock; their LARs are replaced by the
 * quantised ones, the gains are left alone. Codes the model symbol and the
 * 108 indices and gives the indices (when `indices` is set). */
void TavixRtcIsac_EncodeLar(double* lars, IsacBitstream* stream, int* indices);
/* Codes kept shape indices again (model symbol and 108 indices), and kept
 * gain indices (12). */
void TavixRtcIsac_EncodeLpcShapeIndices(const int* indices, IsacBitstream* stream);
void TavixRtcIsac_EncodeLpcGainIndices(const int* indices, IsacBitstream* stream);
/* Polynomials to LARs, shape coding, polynomials back from the quantised
 * LARs with the unquantised gains. The 108 indices and the 78 + 42
 * coefficients are kept where given (any may be NULL). */
void TavixRtcIsac_EncodeLpcLb(double* lo, double* hi, IsacBitstream* stream, int* indices,
                              double* savedLo, double* savedHi);
/* Decodes model, shape and gains into 6 blocks of kIsacLbLarBlock with the
 * linear gains first. Returns 0, a negative coder error, or -6760 for a
 * model other than 0; `lars` is untouched on an error. */
int TavixRtcIsac_DecodeLpcCoef(IsacBitstream* stream, double* lars);
/* Decoded and converted: 6 x 13 low and 6 x 7 high coefficients with the
 * gains in coefficient 0. Returns 0, or -6680 with the outputs untouched. */
int TavixRtcIsac_DecodeLpc(IsacBitstream* stream, double* lo, double* hi);

/* Masking model state, shared in form by the bands and the decoder. */
typedef struct MaskingState {
  double data_lo[256];
  double data_hi[256];
  double corr_lo[13];
  double corr_hi[7];
  float pre_state_lo_f[13];
  float pre_state_lo_g[13];
  float pre_state_hi_f[7];
  float pre_state_hi_g[7];
  float post_state_lo_f[13];
  float post_state_lo_g[13];
  float post_state_hi_f[7];
  float post_state_hi_g[7];
  double old_energy;
} MaskingState;

/* Clears the state (old energy 10) and builds the transform tables. */
void TavixRtcIsac_InitMasking(MaskingState* masking);
/* The variance scale of a frame from its level changes and pitch gains;
 * oldEnergy carries the last quarter's energy to the next frame. */
void TavixRtcIsac_GetVars(const double* inLo, const int16_t* pitchGainsQ12, double* oldEnergy,
                          double* varscale);
/* inLo: the 264 pitch-pre-filtered look-ahead low-band samples; inHi: the
 * 240 high-band ones. Writes 6 x 13 and 6 x 7 coefficients, each sub-frame's
 * gain in coefficient 0. */
void TavixRtcIsac_GetLpcCoefLb(const double* inLo, const double* inHi, MaskingState* masking,
                               double s2nr, const int16_t* pitchGainsQ12, double* lo, double* hi);
/* Reflection coefficients (sin, kept within +-0.9999) and their complements
 * of a direct-form polynomial a[0..order]; a is changed. */
void TavixRtcIsac_Dir2Lat(double* a, int order, float* sth, float* cth);
/* Lattice coefficients of a sub-frame's polynomial (coefficient 0 its gain)
 * and the gain times the complements' product, which both lattices use. */
float TavixRtcIsac_LatticeOfPolynomial(const double* poly, int order, float* sth, float* cth);
/* All-zero normalised lattice over 6 sub-frames of 40 samples with each
 * sub-frame's polynomial (coefficient 0 its gain); states of order + 1. */
void TavixRtcIsac_NormLatticeFilterMa(int order, float* stateF, float* stateG, const float* in,
                                      const double* coef, double* out);

/* Bandwidth estimator: times in samples at 16 kHz, rates in bit/s. */
typedef struct IsacBwEstimator {
  int32_t prev_frame_length; /* ms */
  int32_t prev_rec_rtp_number;
  uint32_t prev_rec_send_ts;
  uint32_t prev_rec_arr_ts;
  float prev_rec_rtp_rate;
  uint32_t last_update_ts;
  uint32_t last_reduction_ts;
  int32_t count_tot_updates_rec;
  int32_t rec_bw;
  float rec_bw_inv;
  float rec_bw_avg;
  float rec_bw_avg_Q;
  float rec_jitter;
  float rec_jitter_short_term;
  float rec_jitter_short_term_abs;
  float rec_max_delay;
  float rec_max_delay_avg_Q;
  float rec_header_rate;
  float send_bw_avg;
  float send_max_delay_avg;
  int32_t num_pkts_rec;
  int32_t in_wait_period;
  uint32_t sender_timestamp;
  uint32_t receiver_timestamp;
  int16_t num_consec_late_pkts;
  float consec_latency;
  int16_t in_wait_late_pkts;
} IsacBwEstimator;

typedef struct IsacRateModel {
  int prev_exceed;
  int exceed_ago; /* ms */
  int burst_counter;
  int init_counter;
  double still_buffered; /* ms */
} IsacRateModel;

/* Rates 16 or 32 kHz; -1 for others, the state untouched. */
int TavixRtcIsac_InitBandwidthEstimator(IsacBwEstimator* bwe, int encoderRateKHz,
                                        int decoderRateKHz);
/* Reads the frame length and bandwidth index at the start of a received
 * payload, applies the index and updates the estimate. Returns 0 or a
 * negative error (-6730 for a packet over 600 bytes). */
int TavixRtcIsac_EstimateBandwidth(IsacBwEstimator* bwe, IsacBitstream* stream,
                                   size_t packetBytes, uint16_t rtpSeq, uint32_t sendTs,
                                   uint32_t arrTs, int encoderRateKHz, int decoderRateKHz);
int TavixRtcIsac_UpdateBandwidthEstimator(IsacBwEstimator* bwe, int32_t rtpSeq, int32_t frameMs,
                                          uint32_t sendTs, uint32_t arrTs, size_t packetBytes);
/* -6240 for an index outside 0..23, the state untouched. */
int TavixRtcIsac_UpdateUplinkBwImpl(IsacBwEstimator* bwe, int16_t index, int encoderRateKHz);
/* -6240 for a flag other than 0 or 1, the state untouched. */
int TavixRtcIsac_UpdateUplinkJitter(IsacBwEstimator* bwe, int32_t flag);
int TavixRtcIsac_GetDownlinkBwJitIndexImpl(IsacBwEstimator* bwe, int16_t* index, int16_t* jitter,
                                           int decoderRateKHz);
int32_t TavixRtcIsac_GetDownlinkBandwidth(const IsacBwEstimator* bwe);
int32_t TavixRtcIsac_GetDownlinkMaxDelay(const IsacBwEstimator* bwe);
int TavixRtcIsac_GetUplinkBandwidth(const IsacBwEstimator* bwe, int32_t* rate);
int32_t TavixRtcIsac_GetUplinkMaxDelay(const IsacBwEstimator* bwe);

void TavixRtcIsac_InitRateModel(IsacRateModel* model);
/* The bottleneck is taken within 10000..56000 bit/s. */
int TavixRtcIsac_GetMinBytes(IsacRateModel* model, int streamBytes, int frameSamples,
                             double bottleneck, double maxDelayMs, int bandwidthKHz);
void TavixRtcIsac_UpdateRateModel(IsacRateModel* model, int streamBytes, int frameSamples,
                                  double bottleneck);
/* 0, or -1 for a total above 56000 bit/s; both rates at most 32000. */
int TavixRtcIsac_RateAllocation(int32_t totalRate, int32_t* lowerRate, int32_t* upperRate,
                                int* bandwidthKHz);
int16_t TavixRtcIsac_GetNewFrameLength(double bottleneck, int16_t frameSamples);
double TavixRtcIsac_GetSnr(double bottleneck, int16_t frameSamples);

/* Spectrum of a band: 0 the lower band (480 coded values), 1 the 12 kHz
 * upper band (240: the first 120 of fr and fi), 2 the 16 kHz upper band
 * (480). The dither comes from the coder's interval width, so encoder and
 * decoder draw the same. */
void TavixRtcIsac_GenerateDitherQ7(int16_t* dither, uint32_t seed, int16_t avgPitchGainQ12,
                                   int band);
/* Six Q15 reflection coefficients, replaced by their levels. Returns 0. */
int TavixRtcIsac_EncodeRc(int16_t* rcQ15, IsacBitstream* stream);
/* Returns 0 or a negative coder error with rcQ15 untouched. */
int TavixRtcIsac_DecodeRc(IsacBitstream* stream, int16_t* rcQ15);
/* A squared Q10 gain, replaced by its level. Returns 0. */
int TavixRtcIsac_EncodeGain2(int32_t* gainQ10, IsacBitstream* stream);
int TavixRtcIsac_DecodeGain2(IsacBitstream* stream, int32_t* gainQ10);
/* The 120-point inverse AR power spectrum (Q16) of a Q12 polynomial of order
 * 6 and a Q10 squared gain; sums in 64 bits, each point saturated. */
void TavixRtcIsac_FindInvArSpec(const int16_t* arQ12, int32_t gainQ10, int32_t* curveQ16);
/* The envelope's correlation of a 120-point Q14 power spectrum, brought to
 * 18 significant bits; returns the shift applied (left when positive). */
int TavixRtcIsac_ArCorrelation(const int32_t* P, int32_t* C);
/* fr and fi hold 240 Q7 values. Returns 0, or -6440 when the payload would
 * pass 400 bytes. */
int TavixRtcIsac_EncodeSpec(const int16_t* fr, const int16_t* fi, int16_t avgPitchGainQ12,
                            int band, IsacBitstream* stream);
/* Writes 240 values to each of fr and fi (band 1: the upper 120 zero).
 * Returns the payload bytes consumed so far, or -6690. */
int TavixRtcIsac_DecodeSpec(IsacBitstream* stream, int16_t avgPitchGainQ12, int band, double* fr,
                            double* fi);

/* Upper-band vector operations over the 8 (12 kHz) or 16 (16 kHz) LAR
 * values of a frame; each returns 0, or -1 for another bandwidth without
 * touching its output. */
int TavixRtcIsac_RemoveLarMean(double* lars, int bandwidth);
int TavixRtcIsac_AddLarMean(double* lars, int bandwidth);
int TavixRtcIsac_DecorrelateIntraVec(const double* in, double* out, int bandwidth);
int TavixRtcIsac_CorrelateIntraVec(const double* in, double* out, int bandwidth);
int TavixRtcIsac_DecorrelateInterVec(const double* in, double* out, int bandwidth);
int TavixRtcIsac_CorrelateInterVec(const double* in, double* out, int bandwidth);
/* Quantises in place to the reconstruction points and gives the indices. */
int TavixRtcIsac_QuantizeUncorrLar(double* data, int* indices, int bandwidth);
int TavixRtcIsac_DequantizeLpcParam(const int* indices, double* out, int bandwidth);

/* Upper-band shape: the 2 (12 kHz) or 4 (16 kHz) vectors of a[1..4] are
 * quantised as LARs and coded; the vectors take the quantised LARs, indices
 * the 8 or 16 indices, out the interpolated polynomials of 5 coefficients
 * (6 at 12 kHz, 13 at 16 kHz). Returns 0, or -1 for another bandwidth. */
int TavixRtcIsac_EncodeLpcUB(double* vectors, IsacBitstream* stream, double* out, int bandwidth,
                             int* indices);
/* Codes 6 gains; the gains take the quantised values. */
void TavixRtcIsac_EncodeLpcGainUb(double* gains, IsacBitstream* stream, int* indices);
/* Codes 6 gains, leaving them as they are. */
void TavixRtcIsac_StoreLpcGainUb(const double* gains, IsacBitstream* stream);
/* Returns 0, or -1 on a coder error (the gains unchanged). */
int TavixRtcIsac_DecodeLpcGainUb(double* gains, IsacBitstream* stream);
/* The quantised LARs (8 or 16) and gains (6 or 12). Returns 0, -1 for
 * another bandwidth, -6680 on a coder error. */
int TavixRtcIsac_DecodeLpcCoefUB(IsacBitstream* stream, double* lars, double* gains,
                                 int bandwidth);
/* The interpolated polynomials with the gains in coefficient 0 (polynomials
 * 0..5 at 12 kHz; 1..12 at 16 kHz, polynomial 0 being the previous frame's
 * end). Returns 0, -1 for another bandwidth, -6680 on a coder error. */
int TavixRtcIsac_DecodeInterpolLpcUb(IsacBitstream* stream, double* out, int bandwidth);

/* Upper-band gains, 6 a set. */
void TavixRtcIsac_ToLogDomainRemoveMean(double* gains);
void TavixRtcIsac_DecorrelateLPGain(const double* in, double* out);
void TavixRtcIsac_QuantizeLpcGain(double* data, int* indices);
void TavixRtcIsac_DequantizeLpcGain(const int* indices, double* out);
void TavixRtcIsac_CorrelateLpcGain(const double* in, double* out);
void TavixRtcIsac_AddMeanToLinearDomain(double* gains);

/* Time-frequency transform. */
enum {
  kIsacFftMaxPoints = 2048, /* per dimension */
  kIsacFftMaxFactors = 11,
  kIsacTransformPoints = 240
};

/* Scratch of the FFT, one per encoder or decoder band. */
typedef struct FftWorkspace {
  double line_re[kIsacFftMaxPoints]; /* a strided line gathered */
  double line_im[kIsacFftMaxPoints];
  double scratch_re[kIsacFftMaxPoints]; /* the other half of each stage */
  double scratch_im[kIsacFftMaxPoints];
  double root_re[kIsacFftMaxPoints]; /* roots of unity of the line length */
  double root_im[kIsacFftMaxPoints];
  int factors[kIsacFftMaxFactors];
  int factor_count;
  int root_points; /* the line length and sign the roots were made for */
  int root_sign;
} FftWorkspace;

/* In-place complex DFT of an ndim-dimensional array held as separate real
 * and imaginary parts, dims[ndim-1] varying fastest. sign -1 computes
 * X[k] = sum x[n] e^(-2 pi i n k / N), sign +1 the positive exponent. Every
 * value is then divided by `scaling` unless it is 0 or 1; a negative scaling
 * divides by the number of points. Returns 0, or -1 without touching the data
 * when ndim or a dimension is not positive, a dimension exceeds 2048 points
 * or has more than 11 factors, or sign is neither -1 nor +1. */
int TavixRtcIsac_Fftns(int ndim, const int* dims, double* re, double* im, int sign,
                       FftWorkspace* work, double scaling);

/* Fills the shared transform tables, once for every instance. */
void TavixRtcIsac_InitTransform(void);

/* Two 240-sample signals to 240 real and 240 imaginary Q7 coefficients,
 * rounded to the nearest (ties to even) and saturated to 16 bits. */
void TavixRtcIsac_Time2Spec(const double* in1, const double* in2, int16_t* outReQ7,
                            int16_t* outImQ7, FftWorkspace* work);

/* The inverse: 240 + 240 coefficients back to two 240-sample signals. */
void TavixRtcIsac_Spec2time(const double* inRe, const double* inIm, double* out1, double* out2,
                            FftWorkspace* work);

/* Lower-band encoder. The saved frame keeps the last completed packet's
 * indices, polynomials and coefficients; a 60 ms packet in progress fills a
 * working copy. */
typedef struct IsacLbSavedFrame {
  int start_index;
  int frame_length;
  IsacPitchIndices pitch[2];
  int lpc_shape_index[216];
  int lpc_gain_index[24];
  double lpc_lo[156];
  double lpc_hi[84];
  int16_t fre[480];
  int16_t fim[480];
  int16_t avg_pitch_gain_q12[2];
} IsacLbSavedFrame;

typedef struct IsacLbEncoder {
  IsacBitstream stream;
  MaskingState masking;
  PreFilterBankState prefilter;
  FftWorkspace fft;
  PitchFilterState pitch_filter;
  PitchAnalysisState pitch_analysis;
  IsacLbSavedFrame saved;
  IsacLbSavedFrame working;
  float input[480];
  int buffer_index;
  int16_t current_frame_samples;
  int16_t new_frame_length;
  int frame_number;
  double bottleneck;
  double s2nr;
  int16_t payload_limit30;
  int16_t payload_limit60;
  int16_t max_payload_bytes;
  int16_t max_rate_bytes;
  int16_t enforce_frame_size;
  int16_t last_bw_index;
} IsacLbEncoder;

/* instantaneous: 30 ms packets from the start (else 60 ms). */
void TavixRtcIsac_InitEncoderLb(IsacLbEncoder* enc, int instantaneous);
/* 160 samples (10 ms). Returns 0 while a packet is incomplete, the payload
 * length when one is complete, or a negative error (-6450 when no payload
 * fits the limit in five attempts). */
int TavixRtcIsac_EncodeLb(const float* in, IsacLbEncoder* enc, int codingMode,
                          int16_t bandwidthIndex);
/* Codes the saved packet again into `stream`, its gains and spectrum scaled
 * when 0 < scale < 1. Returns the length, or -6240 for an index outside
 * 0..23, or a coder error. */
int TavixRtcIsac_EncodeStoredDataLb(const IsacLbSavedFrame* saved, IsacBitstream* stream,
                                    int bandwidthIndex, double scale);

/* Band decoders. */
typedef struct IsacLbDecoder {
  IsacBitstream stream;
  MaskingState masking;
  PostFilterBankState postfilter;
  PitchFilterState pitch_filter;
  FftWorkspace fft;
} IsacLbDecoder;

typedef struct IsacUbDecoder {
  IsacBitstream stream;
  MaskingState masking;
  PostFilterBankState postfilter;
  FftWorkspace fft;
} IsacUbDecoder;

void TavixRtcIsac_InitDecoderLb(IsacLbDecoder* dec);
void TavixRtcIsac_InitDecoderUb(IsacUbDecoder* dec);
/* The payload is in dec->stream (TavixRtcIsac_CopyPayload). Writes 480 or
 * 960 samples; returns the payload bytes read or a field decoder's error. */
int TavixRtcIsac_DecodeLb(float* out, IsacLbDecoder* dec, int16_t* frameSamples, int isRcu);
/* The upper-band payload is in dec->stream with its bandwidth and jitter
 * fields read. Write 480 samples; return the bytes read or an error. */
int TavixRtcIsac_DecodeUb16(float* out, IsacUbDecoder* dec, int isRcu);
int TavixRtcIsac_DecodeUb12(float* out, IsacUbDecoder* dec, int isRcu);
/* Synthesis lattice over 6 sub-frames of 40 samples; states of order + 1. */
void TavixRtcIsac_NormLatticeFilterAr(int order, float* stateF, float* stateG, const double* in,
                                      const double* coef, float* out);

/* Upper-band encoders. */
typedef struct IsacUbSavedFrame {
  int lpc_shape_index[16];
  double lpc_gains[12];
  int lpc_gain_index[12];
  IsacBitstream stream_copy; /* the coder just before the spectrum */
  int16_t fre[240];
  int16_t fim[240];
} IsacUbSavedFrame;

typedef struct IsacUbEncoder {
  IsacBitstream stream;
  MaskingState masking;
  PreFilterBankState prefilter;
  FftWorkspace fft;
  IsacUbSavedFrame saved;
  int bandwidth;
  int buffer_index;
  float input[480 + 48];
  double bottleneck;
  int16_t max_payload_bytes;
  int16_t bytes_used; /* lower-band bytes plus 5, set before each call */
  double last_lpc_vector[4];
} IsacUbEncoder;

/* bandwidthKHz 12 or 16 (any other value is taken as 16). */
void TavixRtcIsac_InitEncoderUb(IsacUbEncoder* enc, int bandwidthKHz);
/* The vector the next 16 kHz frame interpolates from becomes the mean one. */
void TavixRtcIsac_ResetUbLastLpcVector(IsacUbEncoder* enc);
/* 160 upper-band samples. Return 0 while buffering, the payload length when
 * a frame is complete, or a negative error (-6450: the band is dropped). */
int TavixRtcIsac_EncodeUb16(const float* in, IsacUbEncoder* enc, int32_t jitterInfo);
int TavixRtcIsac_EncodeUb12(const float* in, IsacUbEncoder* enc, int32_t jitterInfo);
void TavixRtcIsac_GetVarsUB(const double* in, double* oldEnergy, double* varscale);
void TavixRtcIsac_GetLpcCoefUb(const double* in, MaskingState* masking, double* vectors, double corr[][5],
                               double* varscale, int bandwidth);
void TavixRtcIsac_GetLpcGain(double s2nr, const double* polys, int count, double* gains, double corr[][5],
                             const double* varscale);
/* Returns the length, -6460 for a bandwidth other than 12 or 16, or a coder
 * error. */
int TavixRtcIsac_EncodeStoredDataUb(const IsacUbSavedFrame* saved, IsacBitstream* stream, int32_t jitterInfo,
                                    double scale, int bandwidth);
int TavixRtcIsac_GetRedPayloadUb(const IsacUbSavedFrame* saved, IsacBitstream* stream, int bandwidth);

/* ---- Codec interface ------------------------------------------------------
 * One instance holds both sides of a call's iSAC: the band encoders and
 * decoders, the bandwidth estimator and rate model, and the control state.
 * Create (or Assign) it, initialise the encoder and/or decoder, then code
 * 10 ms blocks and decode packets. Nothing is allocated after Create. */

enum {
  kIsacMaxEncodedBytes = 601, /* an encoder's output buffer: the packet, and
                                 the uncounted 0 byte that can follow it */
  kIsacMaxDecodedSamples = 1920, /* a decode's output: 60 ms at 32 kHz */
  kIsacErrModeNotAllowed = 6020,
  kIsacErrBottleneckRange = 6030,
  kIsacErrFrameLengthNotAllowed = 6040,
  kIsacErrSampleRate = 6050,
  kIsacErrEncoderNotInitialised = 6410,
  kIsacErrCodingMode = 6420,
  kIsacErrDecoderNotInitialised = 6610,
  kIsacErrEmptyPacket = 6620
};

typedef struct IsacInstance {
  IsacLbEncoder lb_enc;
  IsacLbDecoder lb_dec;
  IsacUbEncoder ub_enc;
  IsacUbDecoder ub_dec;
  IsacBwEstimator bwe;
  IsacRateModel rate_model;
  double max_delay;     /* ms */
  int16_t coding_mode;  /* 0 channel-adaptive, 1 instantaneous */
  int32_t bottleneck;   /* total rate in instantaneous mode, bit/s */
  int32_t analysis_state1[6];
  int32_t analysis_state2[6];
  int32_t synthesis_state1[6];
  int32_t synthesis_state2[6];
  int16_t error_code;
  int16_t bandwidth_khz;   /* 8, 12 or 16 */
  int16_t enc_rate_khz;    /* 16 or 32 */
  int16_t dec_rate_khz;    /* 16 or 32 */
  int16_t init_flags;      /* bit 0 decoder, bit 1 encoder */
  int16_t reset_counter_8khz;
  int16_t max_rate_bytes;    /* per 30 ms */
  int16_t max_payload_bytes;
  int32_t input_rate;        /* Hz: 16000, 32000 or 48000 */
  int32_t resampler_history[6];
  /* What the block completing a frame sends: the estimate for the far end. */
  int16_t send_bw_index;
  int16_t send_jitter;
  int16_t packet_bw_index; /* of the last completed packet; -1 before one */
  int16_t packet_upper;    /* whether that packet carried an upper band */
  IsacFillerGenerator filler;
  int16_t allocated; /* by Create, so Free releases it */
} IsacInstance;

int16_t TavixRtcIsac_AssignSize(int* bytes);
/* memory: at least AssignSize bytes, aligned for a double. -1 for none. */
int16_t TavixRtcIsac_Assign(IsacInstance** inst, void* memory);
int16_t TavixRtcIsac_Create(IsacInstance** inst);
int16_t TavixRtcIsac_Free(IsacInstance* inst);
/* Copies "4.3.0" and its terminator (6 bytes). */
void TavixRtcIsac_version(char* text);
int16_t TavixRtcIsac_GetErrorCode(const IsacInstance* inst);

int16_t TavixRtcIsac_EncoderInit(IsacInstance* inst, int16_t codingMode);
int16_t TavixRtcIsac_DecoderInit(IsacInstance* inst);

/* One 10 ms block at the input rate (160, 320 or 480 samples). Returns 0
 * while a packet is collected, the packet length (written to `encoded`,
 * which holds kIsacMaxEncodedBytes), or -1. */
int TavixRtcIsac_Encode(IsacInstance* inst, const int16_t* speechIn, uint8_t* encoded);
/* `decoded` holds kIsacMaxDecodedSamples. Return the samples written at the
 * decoder rate, or -1; speechType becomes 0. */
int TavixRtcIsac_Decode(IsacInstance* inst, const uint8_t* encoded, int length, int16_t* decoded,
                        int16_t* speechType);
int TavixRtcIsac_DecodeRcu(IsacInstance* inst, const uint8_t* encoded, int length, int16_t* decoded,
                           int16_t* speechType);
/* Silence for min(lostFrames, 2) frames; a negative count writes nothing
 * and returns 0. */
int TavixRtcIsac_DecodePlc(IsacInstance* inst, int16_t* decoded, int lostFrames);

int16_t TavixRtcIsac_UpdateBwEstimate(IsacInstance* inst, const uint8_t* encoded, int packetBytes,
                                      uint16_t rtpSeq, uint32_t sendTs, uint32_t arrTs);
int16_t TavixRtcIsac_GetDownLinkBwIndex(IsacInstance* inst, int16_t* bwIndex, int16_t* jitterInfo);
int16_t TavixRtcIsac_UpdateUplinkBw(IsacInstance* inst, int16_t bwIndex);
/* Both read a payload's start (length bytes of it, at least 10). */
int16_t TavixRtcIsac_ReadBwIndex(const uint8_t* encoded, int length, int16_t* bwIndex);
int16_t TavixRtcIsac_ReadFrameLen(IsacInstance* inst, const uint8_t* encoded, int length,
                                  int16_t* frameSamples);
int16_t TavixRtcIsac_GetUplinkBw(const IsacInstance* inst, int32_t* bitsPerSecond);

int16_t TavixRtcIsac_Control(IsacInstance* inst, int32_t rate, int frameMs);
int16_t TavixRtcIsac_ControlBwe(IsacInstance* inst, int32_t rate, int frameMs, int16_t enforceFrameSize);
int16_t TavixRtcIsac_SetMaxPayloadSize(IsacInstance* inst, int16_t bytes);
int16_t TavixRtcIsac_SetMaxRate(IsacInstance* inst, int32_t bitsPerSecond);
int16_t TavixRtcIsac_SetEncSampRate(IsacInstance* inst, int32_t hz);
int16_t TavixRtcIsac_SetDecSampRate(IsacInstance* inst, int32_t hz);
int32_t TavixRtcIsac_EncSampRate(const IsacInstance* inst);
int32_t TavixRtcIsac_DecSampRate(const IsacInstance* inst);
int16_t TavixRtcIsac_GetNewFrameLen(const IsacInstance* inst);

/* The last packet coded again at `rate` (at most the current one), or as
 * a redundant copy; `encoded` holds kIsacMaxEncodedBytes. Return the
 * length or -1. */
int TavixRtcIsac_GetNewBitStream(IsacInstance* inst, int16_t bwIndex, int16_t jitterInfo,
                                 int32_t rate, uint8_t* encoded, int16_t isRcu);
int TavixRtcIsac_GetRedPayload(IsacInstance* inst, uint8_t* encoded);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_CODING_CODECS_ISAC_FLOAT_ISAC_H_ */
