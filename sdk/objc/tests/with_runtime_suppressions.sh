#!/bin/sh
# Runs an Objective-C test binary under the sanitizers with the runtime's own
# suppressions added to whatever options the caller set. GCC's runtime keeps no
# frame pointers, so leak stacks need full unwinding to show its frames.
dir="$(dirname "$0")/.."
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$dir/lsan-runtime.supp"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$dir/tsan-runtime.supp"
exec "$@"
