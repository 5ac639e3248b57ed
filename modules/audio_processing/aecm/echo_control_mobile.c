/* Instance layer of the mobile echo controller. */
#include "modules/audio_processing/aecm/echo_control_mobile.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common_audio/ring_buffer.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/aecm/aecm_core.h"

#define BUF_SIZE_FRAMES 50 /* start buffer size limit, in 80-sample frames */
#define FAR_BUF_SAMPLES 4000
#define CALL_COUNT_LIMIT 10000
#define kInitCheck 42

typedef struct {
  int32_t sampFreq;
  int16_t bufSizeStart;
  int16_t farendOld[2][FRAME_LEN];
  int16_t upperFarendOld[2][FRAME_LEN];
  int16_t initFlag;
  int16_t counter;
  int16_t sum;
  int16_t firstVal;
  int16_t checkBufSizeCtr;
  int16_t msInSndCardBuf;
  int32_t ECstartup;
  int32_t checkBuffSize;
  int16_t echoMode;
  RingBuffer* farendBuf;
  RingBuffer* upperFarendBuf;
  int32_t lastError;
  int16_t farFrameCounter;
  int32_t farDropped;
  AecmCore* aecmCore;
  int32_t callCounter;
  int32_t processCounter;
  int32_t lastDump;
} AecMobile;

/* The dump file is one per process, shared by every instance. */
static FILE* ecmfile = NULL;
static pthread_mutex_t g_dump_lock = PTHREAD_MUTEX_INITIALIZER;

static void CloseDumpLocked(void) {
  if (ecmfile != NULL) fclose(ecmfile);
  ecmfile = NULL;
}

static void HandleDump(AecMobile* aecm, int dump) {
  if (aecm->callCounter < CALL_COUNT_LIMIT) aecm->callCounter++;
  const int first = aecm->callCounter == 1;
  pthread_mutex_lock(&g_dump_lock);
  if (dump == 0 && (aecm->lastDump != 0 || first)) CloseDumpLocked();
  if (dump != 0 && (first || aecm->lastDump == 0)) {
    CloseDumpLocked();
    ecmfile = fopen("para_part0.bin", "wb");
  }
  pthread_mutex_unlock(&g_dump_lock);
  aecm->lastDump = dump;
}

static void WriteDumpRecord(int dump, int16_t a, int16_t b, int16_t c, int16_t d) {
  if (dump == 0) return;
  const int16_t record[4] = {a, b, c, d};
  pthread_mutex_lock(&g_dump_lock);
  if (ecmfile != NULL) fwrite(record, sizeof(int16_t), 4, ecmfile);
  pthread_mutex_unlock(&g_dump_lock);
}

int32_t TavixRtcAecm_Create(void** aecmInst) {
  if (aecmInst == NULL) return -1;
  AecMobile* aecm = (AecMobile*)calloc(1, sizeof(AecMobile));
  *aecmInst = aecm;
  if (aecm == NULL) return -1;
  TavixRtcSpl_Init();
  if (TavixRtcAecm_CreateCore(&aecm->aecmCore) == -1) {
    TavixRtcAecm_Free(aecm);
    *aecmInst = NULL;
    return -1;
  }
  aecm->farendBuf = TavixRtc_CreateBuffer(FAR_BUF_SAMPLES, sizeof(int16_t));
  aecm->upperFarendBuf = TavixRtc_CreateBuffer(FAR_BUF_SAMPLES, sizeof(int16_t));
  if (aecm->farendBuf == NULL || aecm->upperFarendBuf == NULL) {
    TavixRtcAecm_Free(aecm);
    *aecmInst = NULL;
    return -1;
  }
  aecm->initFlag = 0;
  aecm->lastError = 0;
  return 0;
}

int32_t TavixRtcAecm_Free(void* aecmInst) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  if (aecm->aecmCore != NULL) TavixRtcAecm_FreeCore(aecm->aecmCore);
  TavixRtc_FreeBuffer(aecm->farendBuf);
  TavixRtc_FreeBuffer(aecm->upperFarendBuf);
  free(aecm);
  return 0;
}

int32_t TavixRtcAecm_Init(void* aecmInst, int32_t sampFreq) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  if (sampFreq == 48000) sampFreq = 32000;
  if (sampFreq != 8000 && sampFreq != 16000 && sampFreq != 32000) {
    aecm->lastError = AECM_BAD_PARAMETER_ERROR;
    return -1;
  }
  aecm->sampFreq = sampFreq == 32000 ? 16000 : sampFreq;
  if (TavixRtcAecm_InitCore(aecm->aecmCore, aecm->sampFreq) == -1 ||
      TavixRtc_InitBuffer(aecm->farendBuf) == -1 ||
      TavixRtc_InitBuffer(aecm->upperFarendBuf) == -1) {
    aecm->lastError = AECM_UNSPECIFIED_ERROR;
    return -1;
  }
  aecm->farFrameCounter = 0;
  aecm->farDropped = 0;
  aecm->initFlag = kInitCheck;
  aecm->counter = 0;
  aecm->sum = 0;
  aecm->firstVal = 0;
  aecm->bufSizeStart = 0;
  aecm->checkBufSizeCtr = 0;
  aecm->ECstartup = 1;
  aecm->checkBuffSize = 1;
  memset(aecm->farendOld, 0, sizeof(aecm->farendOld));
  memset(aecm->upperFarendOld, 0, sizeof(aecm->upperFarendOld));

  AecmConfig config;
  config.cngMode = AecmTrue;
  config.echoMode = 3;
  config.epdMode = AecmFalse;
  config.magicId = 0;
  if (TavixRtcAecm_set_config(aecm, config) == -1) {
    aecm->lastError = AECM_UNSPECIFIED_ERROR;
    return -1;
  }
  aecm->callCounter = 0;
  aecm->processCounter = 0;
  aecm->lastDump = 0;
  return 0;
}

/* The checks of both block calls, in their order: pointers, initialisation,
 * block length. */
static int ValidateBlock(AecMobile* aecm, int pointers_given, int16_t nrOfSamples) {
  if (!pointers_given) {
    aecm->lastError = AECM_NULL_POINTER_ERROR;
    return -1;
  }
  if (aecm->initFlag != kInitCheck) {
    aecm->lastError = AECM_UNINITIALIZED_ERROR;
    return -1;
  }
  if (nrOfSamples != 80 && nrOfSamples != 160) {
    aecm->lastError = AECM_BAD_PARAMETER_ERROR;
    return -1;
  }
  return 0;
}

/* Writes n samples, dropping the oldest ones that no longer fit. */
static int32_t WriteDroppingOldest(RingBuffer* buffer, const int16_t* data, int n) {
  const int room = (int)TavixRtc_available_write(buffer);
  int32_t dropped = 0;
  if (room < n) dropped = TavixRtc_MoveReadPtr(buffer, n - room);
  TavixRtc_WriteBuffer(buffer, data, (size_t)n);
  return dropped;
}

int32_t TavixRtcAecm_BufferFarend(void* aecmInst, const int16_t* farend, int16_t nrOfSamples,
                                  const int16_t* upper_farend, int dump) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  HandleDump(aecm, dump);
  if (ValidateBlock(aecm, farend != NULL, nrOfSamples) != 0) return -1;
  const int32_t dropped = WriteDroppingOldest(aecm->farendBuf, farend, nrOfSamples);
  if (upper_farend != NULL) WriteDroppingOldest(aecm->upperFarendBuf, upper_farend, nrOfSamples);
  if (aecm->farDropped <= TAVIX_SPL_WORD32_MAX - dropped) aecm->farDropped += dropped;
  aecm->farFrameCounter++;
  WriteDumpRecord(dump, aecm->farFrameCounter, aecm->farFrameCounter, aecm->farFrameCounter,
                  aecm->farFrameCounter);
  return 0;
}

static int16_t FilledFarFrames(const RingBuffer* buffer) {
  return (int16_t)((int16_t)TavixRtc_available_read(buffer) / FRAME_LEN);
}

/* Sizes the start buffer from the sound-card delay; 1 while still sizing. */
static int SizeStartBuffer(AecMobile* aecm, int nBlocks10ms) {
  const int mult = aecm->aecmCore->mult;
  aecm->checkBufSizeCtr++;
  if (aecm->counter == 0) {
    aecm->firstVal = aecm->msInSndCardBuf;
    aecm->sum = 0;
  }
  const double limit = fmax(0.2 * aecm->msInSndCardBuf, 8.0);
  if (fabs((double)aecm->firstVal - aecm->msInSndCardBuf) < limit) {
    aecm->sum = (int16_t)(aecm->sum + aecm->msInSndCardBuf);
    aecm->counter++;
  } else {
    aecm->counter = 0;
  }
  if (aecm->counter * nBlocks10ms >= 6) {
    const int size = (3 * aecm->sum * mult) / (aecm->counter * 40);
    aecm->bufSizeStart = (int16_t)(size < BUF_SIZE_FRAMES ? size : BUF_SIZE_FRAMES);
    aecm->checkBuffSize = 0;
  }
  if (aecm->checkBufSizeCtr * nBlocks10ms >= 51) {
    /* A sound card that never settles keeps echo control off for at most
     * about half a second. */
    const int v = 3 * aecm->msInSndCardBuf * mult;
    aecm->bufSizeStart = (int16_t)(v > 1999 ? BUF_SIZE_FRAMES : v / 40);
    aecm->checkBuffSize = 0;
  }
  return aecm->checkBuffSize;
}

int32_t TavixRtcAecm_Process(void* aecmInst, const int16_t* nearendNoisy,
                             const int16_t* nearendClean, int16_t* out, int16_t nrOfSamples,
                             int16_t msInSndCardBuf, const int16_t* upper_nearend,
                             int16_t* upper_out, int dump) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  int32_t retVal = 0;
  if (aecm == NULL) return -1;
  if (aecm->processCounter < CALL_COUNT_LIMIT) aecm->processCounter++;
  HandleDump(aecm, dump);
  if (ValidateBlock(aecm, nearendNoisy != NULL && out != NULL, nrOfSamples) != 0) return -1;
  if (msInSndCardBuf < 0) {
    msInSndCardBuf = 0;
    aecm->lastError = AECM_BAD_PARAMETER_WARNING;
    retVal = -1;
  } else if (msInSndCardBuf > 500) {
    msInSndCardBuf = 500;
    aecm->lastError = AECM_BAD_PARAMETER_WARNING;
    retVal = -1;
  }
  msInSndCardBuf = (int16_t)(msInSndCardBuf + 10);
  aecm->msInSndCardBuf = msInSndCardBuf;

  const int nFrames = nrOfSamples / FRAME_LEN;
  const int nBlocks10ms = nFrames / aecm->aecmCore->mult;
  int16_t nmbrOfFilledBuffers = 0;

  if (aecm->ECstartup) {
    const int16_t* pass = nearendClean != NULL ? nearendClean : nearendNoisy;
    if (pass != out) memcpy(out, pass, sizeof(int16_t) * (size_t)nrOfSamples);
    if (upper_nearend != NULL && upper_out != NULL && upper_nearend != upper_out)
      memcpy(upper_out, upper_nearend, sizeof(int16_t) * (size_t)nrOfSamples);

    nmbrOfFilledBuffers = FilledFarFrames(aecm->farendBuf);
    if (aecm->checkBuffSize == 0 || SizeStartBuffer(aecm, nBlocks10ms) == 0) {
      if (nmbrOfFilledBuffers == aecm->bufSizeStart) {
        aecm->ECstartup = 0;
      } else if (nmbrOfFilledBuffers > aecm->bufSizeStart) {
        TavixRtc_MoveReadPtr(aecm->farendBuf,
                             (int)TavixRtc_available_read(aecm->farendBuf) -
                                 (int)aecm->bufSizeStart * FRAME_LEN);
        if (upper_nearend != NULL) {
          TavixRtc_MoveReadPtr(aecm->upperFarendBuf,
                               (int)TavixRtc_available_read(aecm->upperFarendBuf) -
                                   (int)aecm->bufSizeStart * FRAME_LEN);
        }
        aecm->ECstartup = 0;
      }
    }
  } else {
    for (int i = 0; i < nFrames; i++) {
      int16_t farend[FRAME_LEN], upper_farend[FRAME_LEN];
      const int16_t* far_ptr = aecm->farendOld[i];
      const int16_t* upper_far_ptr = aecm->upperFarendOld[i];
      nmbrOfFilledBuffers = FilledFarFrames(aecm->farendBuf);
      if (nmbrOfFilledBuffers > 0) {
        TavixRtc_ReadBuffer(aecm->farendBuf, NULL, farend, FRAME_LEN);
        memcpy(aecm->farendOld[i], farend, sizeof(farend));
        far_ptr = aecm->farendOld[i];
        if (upper_nearend != NULL) {
          /* An upper band that ran dry repeats its last frame. */
          if (TavixRtc_available_read(aecm->upperFarendBuf) >= FRAME_LEN) {
            TavixRtc_ReadBuffer(aecm->upperFarendBuf, NULL, upper_farend, FRAME_LEN);
            memcpy(aecm->upperFarendOld[i], upper_farend, sizeof(upper_farend));
          }
          upper_far_ptr = aecm->upperFarendOld[i];
        }
      }
      const int offset = FRAME_LEN * i;
      const int upper = upper_nearend != NULL;
      if (TavixRtcAecm_ProcessFrame(
              aecm->aecmCore, far_ptr, upper ? upper_far_ptr : NULL, nearendNoisy + offset,
              (upper && nearendClean != NULL) ? nearendClean + offset : NULL, out + offset,
              upper ? upper_nearend + offset : NULL,
              (upper && upper_out != NULL) ? upper_out + offset : NULL) == -1) {
        return -1;
      }
    }
  }

  aecm->farFrameCounter--;
  WriteDumpRecord(dump, aecm->farFrameCounter, nmbrOfFilledBuffers, aecm->msInSndCardBuf,
                  (int16_t)aecm->ECstartup);
  return retVal;
}

int32_t TavixRtcAecm_set_config(void* aecmInst, AecmConfig config) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  if (aecm->initFlag != kInitCheck) {
    aecm->lastError = AECM_UNINITIALIZED_ERROR;
    return -1;
  }
  /* Every field is checked before any is stored, so a refused echo mode
   * never reaches the core. */
  if ((uint16_t)config.cngMode > AecmTrue || (uint16_t)config.epdMode > AecmTrue ||
      (uint16_t)config.echoMode > 4) {
    aecm->lastError = AECM_BAD_PARAMETER_ERROR;
    return -1;
  }
  AecmCore* core = aecm->aecmCore;
  core->cngMode = config.cngMode;
  core->presence.enabled = config.epdMode;
  TavixRtcAecm_ResetEchoPresence(core);
  core->echoMode = config.echoMode;
  core->magicId = config.magicId;
  aecm->echoMode = config.echoMode;
  return 0;
}

int32_t TavixRtcAecm_get_config(void* aecmInst, AecmConfig* config) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  if (config == NULL) {
    aecm->lastError = AECM_NULL_POINTER_ERROR;
    return -1;
  }
  if (aecm->initFlag != kInitCheck) {
    aecm->lastError = AECM_UNINITIALIZED_ERROR;
    return -1;
  }
  config->cngMode = aecm->aecmCore->cngMode;
  config->echoMode = aecm->echoMode;
  config->epdMode = aecm->aecmCore->presence.enabled;
  return 0;
}

static int CheckEchoPath(AecMobile* aecm, const void* echo_path, size_t size_bytes) {
  if (echo_path == NULL) {
    aecm->lastError = AECM_NULL_POINTER_ERROR;
    return -1;
  }
  if (size_bytes != TavixRtcAecm_echo_path_size_bytes()) {
    aecm->lastError = AECM_BAD_PARAMETER_ERROR;
    return -1;
  }
  if (aecm->initFlag != kInitCheck) {
    aecm->lastError = AECM_UNINITIALIZED_ERROR;
    return -1;
  }
  return 0;
}

int32_t TavixRtcAecm_InitEchoPath(void* aecmInst, const void* echo_path, size_t size_bytes) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  if (CheckEchoPath(aecm, echo_path, size_bytes) != 0) return -1;
  int16_t path[PART_LEN1];
  memcpy(path, echo_path, sizeof(path));
  TavixRtcAecm_InitEchoPathCore(aecm->aecmCore, path);
  return 0;
}

int32_t TavixRtcAecm_GetEchoPath(void* aecmInst, void* echo_path, size_t size_bytes) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  if (CheckEchoPath(aecm, echo_path, size_bytes) != 0) return -1;
  memcpy(echo_path, aecm->aecmCore->channelStored, size_bytes);
  return 0;
}

size_t TavixRtcAecm_echo_path_size_bytes(void) {
  return sizeof(int16_t) * PART_LEN1;
}

int32_t TavixRtcAecm_get_error_code(void* aecmInst) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  return aecm->lastError;
}

int32_t TavixRtcAecm_get_echo_status(void* aecmInst, int* status) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  if (status == NULL) {
    aecm->lastError = AECM_NULL_POINTER_ERROR;
    return -1;
  }
  *status = TavixRtcAecm_echo_state(aecm->aecmCore);
  return 0;
}

int32_t TavixRtcAecm_get_db_suppressed(void* aecmInst) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  return TavixRtcAecm_GetDbSuppressed(aecm->aecmCore);
}

int32_t TavixRtcAecm_get_far_dropped(void* aecmInst) {
  AecMobile* aecm = (AecMobile*)aecmInst;
  if (aecm == NULL) return -1;
  return aecm->farDropped;
}
