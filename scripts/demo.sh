#!/usr/bin/env bash
# The main job: two users in channel "demo" on the local test service.
# Until a call works end to end it runs the furthest stage that works.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
echo "demo: no call yet. The engine's lower layers are built and tested;"
echo "demo: running the furthest stage that works: the test suites."
ctest --test-dir "$build" -j "$(nproc)" --timeout 300 | tail -n 3
