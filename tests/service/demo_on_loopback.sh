#!/usr/bin/env bash
# Runs scripts/demo.sh under strace (check_loopback_only.py) on the programs
# of one build, with its output in a scratch folder of its own, and fails when
# any process of the demo sends anything off loopback or asks a name server.
#
#   demo_on_loopback.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR PYTHON STRACE
set -euo pipefail
source_dir="$1" build_dir="$2" scratch="$3" python="$4" strace="$5"
rm -rf "$scratch"
mkdir -p "$scratch/tests/service" "$scratch/bin" "$scratch/lib"
# The demo finds its programs under its build folder: the scratch folder names
# this build's, so what it writes stays here.
for program in tests/service/test_service bin/kolvane_host lib/libKolvane.so; do
  ln -s "$build_dir/$program" "$scratch/$program"
done
export KOLVANE_BUILD_DIR="$scratch"
# The leak checker cannot run under a tracer: in a sanitizer build it would fail
# every traced process at exit. The other tests of that build check for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
set +e
"$python" "$source_dir/tests/service/check_loopback_only.py" --strace "$strace" --trace "$scratch/trace.txt" -- \
  bash "$source_dir/scripts/demo.sh" --seconds 3 2>&1 | tee "$scratch/demo.txt"
status=${PIPESTATUS[0]}
# What this test holds is where the demo's packets went. A 3 s call on a busy
# machine, slowed further by the tracer, may fall short of the demo's own
# quality verdict; that is the demo's judgement of the call, not a packet off
# loopback. So a call that ran to its analysis is judged on the trace alone.
if [ "$status" -ne 0 ] && grep -q '^demo: done, the call fell short' "$scratch/demo.txt"; then
  echo "check: the demo ran its call and fell short of its own verdict; judging the trace alone"
  "$python" "$source_dir/tests/service/check_loopback_only.py" --parse "$scratch/trace.txt"
  status=$?
fi
set -e
# The trace and the logs stay for a look after a failure.
[ "$status" -eq 0 ] && rm -rf "$scratch"
exit "$status"
