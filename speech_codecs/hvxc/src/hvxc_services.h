/* Services of the HVXC codec: the linear congruential noise generator and the report
 * counters that stand in for printed warnings and process exits. Each codec record
 * owns its own generator and counters, so codecs in one process never interact. */
#ifndef SPEECH_CODECS_HVXC_SRC_HVXC_SERVICES_H_
#define SPEECH_CODECS_HVXC_SRC_HVXC_SERVICES_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int64_t x;      /* generator state */
  int64_t seed;   /* state restored every period calls */
  int64_t period; /* 0: never restored */
  int64_t calls;  /* calls since the last restore */
} HvxcRandom;

/* The state a fresh record starts with: x = 1, no period. */
void HvxcRandomReset(HvxcRandom* r);
/* x = seed + 1, restored to that every period calls (period 0: never); the call
 * counter is kept. */
void random1init(HvxcRandom* r, int64_t seed, int64_t period);
/* Next number in 0 .. 2^31 - 1. */
int64_t random1(HvxcRandom* r);

/* What a message would have said is counted instead: a decoder fed by the network or
 * an encoder fed by a microphone must neither print per frame nor end the process. */
typedef struct {
  uint32_t warnings;    /* recoverable events (data ran out, search failed, ...) */
  uint32_t errors;      /* refused calls (caller errors, exhausted memory) */
  int last_error;       /* status the last refused call would have exited with */
} HvxcCounters;

void CommonWarning(HvxcCounters* c);
/* Counts the error and returns -1 for the caller to pass on; c may be null. */
int CommonExit(HvxcCounters* c, int status);

/* Frees *p (if any), allocates size bytes, stores and returns the new address (null
 * on failure). For initialisation only. */
void* CommonFreeAlloc(void** p, size_t size);

#ifdef __cplusplus
}
#endif

#endif
