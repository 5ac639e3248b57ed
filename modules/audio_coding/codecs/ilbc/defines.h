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

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* MODULES_AUDIO_CODING_CODECS_ILBC_DEFINES_H_ */
