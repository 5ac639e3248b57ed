#!/bin/sh
# Runs an Objective-C test binary under the sanitizers with the runtime's own
# suppressions added to whatever options the caller set. These binaries use
# Foundation, whose first log line and class placeholders keep objects that only
# a whole stack tells from a leak of ours (fast unwinding stops in GNUstep Base,
# which keeps no frame pointers), so their allocations are unwound fully.
dir="$(dirname "$0")/.."
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$dir/lsan-runtime.supp"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$dir/../../tests/support/tsan_suppressions.txt"
exec "$@"
