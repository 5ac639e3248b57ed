/* Comfort noise: silence-descriptor (SID) frames that describe background
 * noise during speech pauses, and noise regenerated from them.
 *
 * A SID payload is a noise-level byte (an index into TavixRtcCng_kDbov)
 * followed by one byte per reflection coefficient (Q7). Every error sets the
 * instance's error code and returns -1; the instance stays usable. */
#ifndef MODULES_AUDIO_CODING_CODECS_COMFORT_NOISE_CNG_H_
#define MODULES_AUDIO_CODING_CODECS_COMFORT_NOISE_CNG_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kTavixRtcCngMaxOrder = 12,
  kTavixRtcCngMaxSamples = 640, /* per encode or generate call */
  kTavixRtcCngMaxSidBytes = kTavixRtcCngMaxOrder + 1,
};

/* Error codes. */
enum {
  CNG_ENCODER_NOT_INITIATED = 6120,
  CNG_DISALLOWED_LPC_ORDER = 6130,
  CNG_DISALLOWED_FRAME_SIZE = 6140,
  CNG_DISALLOWED_SAMPLING_FREQUENCY = 6150,
  CNG_DECODER_NOT_INITIATED = 6220,
};

typedef struct TavixRtcCngEncInst CNG_enc_inst;
typedef struct TavixRtcCngDecInst CNG_dec_inst;

/* Energies of the noise-level indices: entry i is about 1081109975 * 10^(-i/10). */
extern const int32_t TavixRtcCng_kDbov[94];
/* Lag window of the analysis, Q15. */
extern const int16_t TavixRtcCng_kCorrWindow[12];

/* Allocate an instance (not initialised) into *inst; 0, or -1. */
int16_t TavixRtcCng_CreateEnc(CNG_enc_inst** inst);
int16_t TavixRtcCng_CreateDec(CNG_dec_inst** inst);

/* Sample rate in Hz (not 0), SID interval in ms, LPC order 1..12. 0, or -1
 * (error CNG_DISALLOWED_LPC_ORDER or CNG_DISALLOWED_SAMPLING_FREQUENCY,
 * instance left cleared and not initialised). */
int16_t TavixRtcCng_InitEnc(CNG_enc_inst* inst, uint16_t fs, int16_t interval, int16_t quality);
int16_t TavixRtcCng_InitDec(CNG_dec_inst* inst);

/* Analyses `nrOfSamples` (1..640) samples. Writes a SID of order + 1 bytes into
 * SIDdata when one is due (or `forceSID` is set) and returns its length, else
 * returns 0; *bytesOut is the same length. -1 on error. */
int TavixRtcCng_Encode(CNG_enc_inst* inst, const int16_t* speech, int16_t nrOfSamples,
                       uint8_t* SIDdata, int16_t* bytesOut, int16_t forceSID);

/* Takes a received SID. A level byte above 93 is treated (and rewritten in
 * the payload) as 93. 0, or -1 (error CNG_DECODER_NOT_INITIATED). */
int16_t TavixRtcCng_UpdateSid(CNG_dec_inst* inst, uint8_t* SID, int16_t length);

/* Generates `nrOfSamples` (at most 640) samples of noise; `new_period` is set
 * on the first call of a noise period. 0, or -1 (error
 * CNG_DISALLOWED_FRAME_SIZE, nothing written). */
int16_t TavixRtcCng_Generate(CNG_dec_inst* inst, int16_t* outData, int16_t nrOfSamples,
                             int16_t new_period);

int16_t TavixRtcCng_FreeEnc(CNG_enc_inst* inst);
int16_t TavixRtcCng_FreeDec(CNG_dec_inst* inst);

/* The instance's last error code (-1 for a null instance). */
int16_t TavixRtcCng_GetErrorCodeEnc(CNG_enc_inst* inst);
int16_t TavixRtcCng_GetErrorCodeDec(CNG_dec_inst* inst);

/* Reflection coefficients (Q15) to the direct-form polynomial a[0..order] (Q12). */
void TavixRtcCng_K2a16(const int16_t* k, int useOrder, int16_t* a);

#ifdef __cplusplus
}
#endif

#endif
