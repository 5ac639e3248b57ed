#!/usr/bin/env bash
# The main job: two users in channel "demo" on the local test service.
#
# Today the furthest stage that works end to end is the join with numbered audio: the
# local test service (lookup and media roles on loopback, in a loopback-only network of
# the demo's own where one can be made) and two engine processes on
# libKolvane.so, which join "demo", see each other, send each other 200 numbered 20 ms
# audio packets through a stand-in media engine, and leave. Then the media steps that
# work on their own run
# (kolvane_demo: the log, speech codecs under loss, H.264 parsing, FEC video under loss).
# Usage: scripts/demo.sh [--seconds N] [--speech FILE.wav]
# (KOLVANE_BUILD_DIR picks another build folder than build/.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KOLVANE_BUILD_DIR:-$root/build}"
demo="$build/scripts/demo/kolvane_demo"
service="$build/tests/service/test_service"
user="$build/tests/service/engine_user"
out="$build/demo"

call_seconds=9
min_call_seconds=4
usage() {
  cat <<USAGE
usage: scripts/demo.sh [--seconds N] [--speech FILE.wav]

Two users join channel "demo" on the local test service (loopback only), see
each other and send each other numbered audio; then the media steps that work
on their own run (the log, speech codecs under loss, H.264 parsing, FEC video).
What it writes goes to $out, cleared first.

  --seconds N    the call lasts N seconds (at least $min_call_seconds; $call_seconds without the
                 option) and the media steps take at most N seconds of speech
  --speech FILE  the speech the media steps code (a 16-bit WAV file)
  --help         this text; nothing runs
USAGE
}

# The options are the media steps' too: they pass on unchanged.
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help)
      usage
      exit 0
      ;;
    --seconds)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]*\.?[0-9]+$ ]] || [[ "$2" =~ ^[0.]*$ ]]; then
        usage >&2
        exit 2
      fi
      # Whole seconds for the users, rounded up; the join needs a few.
      call_seconds="$(awk -v s="$2" 'BEGIN { c = int(s); if (c < s) c++; print c }')"
      if [ "$call_seconds" -lt "$min_call_seconds" ]; then call_seconds="$min_call_seconds"; fi
      shift 2
      ;;
    --speech)
      if [ $# -lt 2 ]; then
        usage >&2
        exit 2
      fi
      shift 2
      ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
done
set -- ${args[@]+"${args[@]}"}

# Everything the demo starts runs in a network of its own where only loopback is
# up, where the machine lets us make one: the engines ping their gateway, as a
# real host's do, and the demo sends nothing off this machine.
if [ -z "${KOLVANE_DEMO_NETWORK:-}" ] && command -v unshare >/dev/null 2>&1; then
  for how in -n -rn; do
    if unshare "$how" true 2>/dev/null; then
      export KOLVANE_DEMO_NETWORK=private
      exec unshare "$how" -- bash -c 'ip link set lo up && exec bash "$0" "$@"' \
        "${BASH_SOURCE[0]}" ${args[@]+"${args[@]}"}
    fi
  done
fi
if [ "${KOLVANE_DEMO_NETWORK:-}" != private ]; then
  echo "demo: no private network can be made here: the engines' gateway pings leave this machine" >&2
fi

# Each run starts from an empty folder: nothing of an earlier run is taken
# for this one's.
rm -rf "$out"
mkdir -p "$out"

for program in "$demo" "$service" "$user"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (./run build)" >&2
    exit 1
  fi
done

status=0
# Numbered audio fills the call but for its first and last second (the join
# and the leave), 200 packets at most.
audio_packets=$(((call_seconds - 2) * 50))
if [ "$audio_packets" -gt 200 ]; then audio_packets=200; fi

echo "demo: starting the local test service (lookup, media, policy and recording, report roles on loopback)"
# Its standard input stays open for the call (it ends when input closes), its log
# (one line per message) goes beside the users'.
sleep $((call_seconds + 5)) | "$service" --lookup-port 0 --media-port 0 --http-port 0 --report-port 0 \
  > "$out/service.log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true' EXIT
lookup_port=""
for _ in $(seq 100); do
  lookup_port="$(sed -n 's/^\[lookup\] listening on \([0-9]*\)$/\1/p' "$out/service.log" | head -1)"
  [ -n "$lookup_port" ] && break
  sleep 0.1
done
if [ -z "$lookup_port" ]; then
  echo "demo: the test service did not start (see $out/service.log)" >&2
  exit 1
fi
grep -E '^\[(lookup|media|echo|http|report)\] listening' "$out/service.log" | sed 's/^/demo: service: /'
# Every service the engines reach is the local test service's (the roles start
# before the lookup role names its port).
http_port="$(sed -n 's/^\[http\] listening on \([0-9]*\)$/\1/p' "$out/service.log" | head -1)"
report_port="$(sed -n 's/^\[report\] listening on \([0-9]*\)$/\1/p' "$out/service.log" | head -1)"

micros() { local t="$EPOCHREALTIME"; echo $((10#${t/./})); }
start="$(micros)"
run_user() {  # uid
  # A user leaves when its time is up or its input closes: keep the input open.
  sleep $((call_seconds + 2)) | "$user" --vocs-port "$lookup_port" --http-port "$http_port" --report-port "$report_port" \
      --uid "$1" --channel demo \
      --seconds "$call_seconds" --fake-media on --audio-packets "$audio_packets" 2>&1 |
    while IFS= read -r line; do
      # The running count of repeated packets says something only when it is not 0.
      [[ "$line" =~ ^audio\ again\ [0-9]+\ 0\ highest ]] && continue
      local ms=$((($(micros) - start) / 1000))
      printf 'demo: %3d.%03d s  user %s: %s\n' $((ms / 1000)) $((ms % 1000)) "$1" "$line"
    done | tee "$out/user_$1.log"
}
echo "demo: two users join channel \"demo\" for $call_seconds s"
run_user 11 &
first=$!
sleep 0.5
run_user 22 &
second=$!
wait "$first" || status=1
wait "$second" || status=1

joined=0
for uid in 11 22; do
  other=$((uid == 11 ? 22 : 11))
  if grep -q "joined demo $uid" "$out/user_$uid.log" && grep -q "user joined $other" "$out/user_$uid.log"; then
    joined=$((joined + 1))
  fi
done
if [ "$joined" -eq 2 ]; then
  echo "demo: stage reached: both users joined \"demo\" through the local test service and saw each other"
else
  echo "demo: the join did not complete for both users (see $out/user_*.log)" >&2
  status=1
fi

# The numbered audio: the last count each user printed for the other.
for uid in 11 22; do
  other=$((uid == 11 ? 22 : 11))
  got="$(sed -n "s/.*audio from $other \([0-9]*\)$/\1/p" "$out/user_$uid.log" | tail -1)"
  echo "demo: user $uid received ${got:-0} of $audio_packets numbered audio packets from user $other"
  if [ "${got:-0}" -lt $((audio_packets * 95 / 100)) ]; then
    echo "demo: fewer than 95 % of the audio packets arrived (see $out/user_$uid.log)" >&2
    status=1
  fi
done

echo "demo: the call's audio is the stand-in media engine's numbered packets; coded media between two users needs the media engine layer, not built yet"

echo "demo: the media steps that work on their own"
"$demo" "$out" "$@" || status=1
echo "demo: files in $out:"
ls -l "$out"
if [ "$status" -eq 0 ]; then
  echo "demo: done: the call and every media step worked"
else
  echo "demo: done, with failures: see the lines above and $out" >&2
fi
exit "$status"
