/*
 * Stateful helpers working on records the caller passes in: a linear congruential generator that
 * can restart itself, event counters that tolerate a null record, and an allocator that releases
 * the old block first.
 */
#include "speech_codecs/hvxc/src/hvxc_services.h"

#include <stdlib.h>

void HvxcRandomReset(HvxcRandom* r) {
  r->x = 1;
  r->seed = 0;
  r->period = 0;
  r->calls = 0;
}

void random1init(HvxcRandom* r, int64_t seed, int64_t period) {
  r->x = seed + 1;
  r->seed = seed + 1;
  r->period = period;
}

int64_t random1(HvxcRandom* r) {
  if (r->period != 0) {
    r->calls++;
    /* The restore comes before the step: with period 3 and calls at 0, the third call already
       repeats the first number. */
    if (r->calls >= r->period) {
      r->x = r->seed;
      r->calls = 0;
    }
  }
  /* Wrap-around in unsigned arithmetic: signed overflow would be undefined. */
  r->x = (int64_t)((uint64_t)r->x * 1103515245u + 12345u);
  return (int64_t)((uint64_t)r->x & 0x7fffffffu);
}

void CommonWarning(HvxcCounters* c) {
  if (c) c->warnings++;
}

int CommonExit(HvxcCounters* c, int status) {
  if (c) {
    c->errors++;
    c->last_error = status;
  }
  return -1;
}

void* CommonFreeAlloc(void** p, size_t size) {
  free(*p);
  *p = malloc(size);
  return *p;
}
