#!/usr/bin/env bash
# The main job: two users in channel "demo" on the local test service.
# Until a call works end to end it runs the furthest stage that works:
# kolvane_demo, step by step on the layers that exist today.
# Usage: scripts/demo.sh [--seconds N] [--speech FILE.wav]
# (KOLVANE_BUILD_DIR picks another build folder than build/.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KOLVANE_BUILD_DIR:-$root/build}"
demo="$build/scripts/demo/kolvane_demo"
out="$build/demo"

if [ ! -x "$demo" ]; then
  echo "demo: $demo is missing; build first (./run build)" >&2
  exit 1
fi

status=0
"$demo" "$out" "$@" || status=$?
echo "demo: files in $out:"
ls -l "$out"
exit "$status"
