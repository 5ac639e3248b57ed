/* Shared sizes and the parameter record of one iLBC frame. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_DEFINES_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_DEFINES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kIlbcLpcOrder = 10,
  kIlbcLsfSetsMax = 2,
  kIlbcLsfIndexCount = 6,   /* 3 split indices per LSF set */
  kIlbcCbStages = 3,
  kIlbcCbSegmentsMax = 5,   /* the start remainder and four 40-sample sub-blocks */
  kIlbcCbIndexCount = kIlbcCbStages * kIlbcCbSegmentsMax,
  kIlbcStateShortMax = 58,
  kIlbcFrameWords20 = 19,
  kIlbcFrameWords30 = 25,
  kIlbcFrameBytes20 = 38,
  kIlbcFrameBytes30 = 50,
  kIlbcFrameWordsMax = kIlbcFrameWords30,
};

/* The parameters of one frame as the packer and the unpacker exchange them.
 * Entry 3k + s of cbIndex and gainIndex is stage s of coded segment k. */
typedef struct {
  int16_t lsfIndex[kIlbcLsfIndexCount];
  int16_t cbIndex[kIlbcCbIndexCount];
  int16_t gainIndex[kIlbcCbIndexCount];
  int16_t scaleIndex;                   /* 6 bits */
  int16_t stateFirst;                   /* 1 bit */
  int16_t stateIndex[kIlbcStateShortMax];  /* 3 bits each */
  int16_t startIndex;                   /* 1-3 (20 ms) or 1-5 (30 ms) */
} IlbcFrameParams;

/* Encoder state, 344 16-bit words. */
typedef struct {
  int16_t frameMode;       /* 20 or 30 */
  int16_t blockLength;     /* 160 or 240 samples */
  int16_t subblockCount;   /* 40-sample sub-blocks: 4 or 6 */
  int16_t cbSubblockCount; /* sub-blocks coded by the codebook: 2 or 4 */
  int16_t frameBytes;
  int16_t frameWords;
  int16_t lpcSetCount;     /* LSF vectors per frame: 1 or 2 */
  int16_t stateShortLength;
  int16_t analysisMemory[kIlbcLpcOrder];
  int16_t lsfOld[kIlbcLpcOrder];        /* previous unquantised LSF, Q13 */
  int16_t lsfDequantOld[kIlbcLpcOrder]; /* previous quantised LSF, Q13 */
  /* High-passed input, newest frame at the end; the frame's last blockLength
   * samples double as its residual buffer. */
  int16_t lpcBuffer[300];
  int16_t hpInX[2];
  int16_t hpInY[4];
} IlbcEncoderState;

/* Decoder state, 1016 16-bit words. */
typedef struct {
  int16_t frameMode;
  int16_t blockLength;
  int16_t subblockCount;
  int16_t cbSubblockCount;
  int16_t frameBytes;
  int16_t frameWords;
  int16_t lpcSetCount;
  int16_t stateShortLength;
  int16_t synthMemory[kIlbcLpcOrder];
  int16_t lsfDequantOld[kIlbcLpcOrder];
  int32_t lastLag;
  int32_t lossCount;
  int32_t prevEnhancerLoss; /* 0 decoded, 1 concealed here, 2 concealed outside */
  int16_t periodicitySquare;
  int16_t prevScale;
  int16_t prevLossFlag;
  int16_t prevLag;
  int16_t prevLpc[kIlbcLpcOrder + 1];
  int16_t prevResidual[240];
  int16_t plcSeed;
  int16_t oldSynthFilters[6 * (kIlbcLpcOrder + 1)];
  int16_t hpOutX[2];
  int16_t hpOutY[4];
  int32_t useEnhancer;
  int16_t enhancerBuffer[643];
  int16_t enhancerPeriod[8];
} IlbcDecoderState;

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(IlbcEncoderState) == 344 * sizeof(int16_t), "encoder record size");
static_assert(sizeof(IlbcDecoderState) == 1016 * sizeof(int16_t), "decoder record size");
#else
_Static_assert(sizeof(IlbcEncoderState) == 344 * sizeof(int16_t), "encoder record size");
_Static_assert(sizeof(IlbcDecoderState) == 1016 * sizeof(int16_t), "decoder record size");
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_DEFINES_H_ */
