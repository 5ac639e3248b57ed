/* Sizes and constants of the mobile echo controller. */
#ifndef MODULES_AUDIO_PROCESSING_AECM_AECM_DEFINES_H_
#define MODULES_AUDIO_PROCESSING_AECM_AECM_DEFINES_H_

#define FRAME_LEN 80   /* samples of one frame handed to the core */
#define PART_LEN 64    /* block length */
#define PART_LEN_SHIFT 7
#define PART_LEN1 (PART_LEN + 1)
#define PART_LEN2 (PART_LEN << 1)
#define PART_LEN4 (PART_LEN << 2)
#define FAR_BUF_LEN PART_LEN4
#define AECM_FAR_BUF_LEN 256 /* far circular buffer of the frame path */
#define MAX_BUF_LEN 64       /* log energy histories */
#define AECM_MAX_DELAY 250   /* far history, in blocks */
#define AECM_FRAME_BUF_LEN (FRAME_LEN + PART_LEN) /* 144 */
#define AECM_DT_HISTORY 5    /* blocks remembered by the double-talk detectors */

#define MIN_MSE_COUNT 20
#define MIN_MSE_DIFF 29
#define MSE_RESOLUTION 5
#define MSE_CHANNEL_COUNT 30
#define RESOLUTION_CHANNEL16 12
#define RESOLUTION_CHANNEL32 28
#define CHANNEL_VAD 16
#define MIN_STARTUP_BLOCKS 512
#define FAR_ENERGY_MIN_SMOOTH 1026
#define STARTUP_BLOCK_LIMIT 100
#define BLOCK_COUNTER_LIMIT 1200000
#define AECM_NLP_ON 1

/* Instance error codes. */
#define AECM_UNSPECIFIED_ERROR 12000
#define AECM_UNSUPPORTED_FUNCTION_ERROR 12001
#define AECM_UNINITIALIZED_ERROR 12002
#define AECM_NULL_POINTER_ERROR 12003
#define AECM_BAD_PARAMETER_ERROR 12004
#define AECM_BAD_PARAMETER_WARNING 12100

#endif /* MODULES_AUDIO_PROCESSING_AECM_AECM_DEFINES_H_ */
