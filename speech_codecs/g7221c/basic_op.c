/*
 * Gives each thread its own overflow and carry flags, both clear at the start.
 */
#include "speech_codecs/g7221c/basic_op.h"

_Thread_local Flag g7221c_overflow = 0;
_Thread_local Flag g7221c_carry = 0;
