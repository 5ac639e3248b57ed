#!/usr/bin/env bash
# The main job: two users in channel "demo" hear and see each other.
#
# The local test service (lookup, media, ICE, policy and recording HTTP and
# report roles on loopback, in a loopback-only network of the demo's own where
# one can be made) and two kolvane_host processes, each loading libKolvane.so
# with one plug-in instance in channel "demo" (user a: uid 11, user b: uid 22),
# as an application embeds it. Each process has the platform layers' virtual
# devices: a's microphone plays en_male_16k.wav, b's en_female_16k.wav, each
# speaker writes a WAV file, each camera is the synthetic camera.
#
# Usage: scripts/demo.sh [--seconds N] [--loss P] [--delay MS] [--jitter MS] [--cap KBITS] [--out DIR]
#                        [--param JSON]...
# (KOLVANE_BUILD_DIR picks another build folder than build/.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KOLVANE_BUILD_DIR:-$root/build}"
service="$build/tests/service/test_service"
host="$build/bin/kolvane_host"
module="$build/lib/libKolvane.so"
out="$build/demo"

call_seconds=20
loss="" delay="" jitter="" cap=""
messages=()
usage() {
  cat <<USAGE
usage: scripts/demo.sh [--seconds N] [--loss P] [--delay MS] [--jitter MS] [--cap KBITS] [--out DIR]
                       [--param JSON]...

Two users (a: uid 11, b: uid 22) join channel "demo" on the local test service
(loopback only), each a kolvane_host process embedding the plug-in of
libKolvane.so with virtual devices, and hold an audio and video call. Once a
second each user's figures are printed; at the end the files go to the output
folder (default $out, cleared first) and scripts/demo/analyse_call.py
measures them.

  --seconds N     the call lasts N seconds (default $call_seconds, at least 3)
  --loss P        the media role drops P per cent of the relayed packets
  --delay MS      ... delays each relayed packet by MS
  --jitter MS     ... adds a random delay within +-MS (order kept)
  --cap KBITS     ... relays at most KBITS kbit/s to each user
  --out DIR       the output folder
  --param JSON    engine parameters both plug-ins set at the start (a JSON object)
  --help          this text; nothing runs
USAGE
}

number() { [[ "${1:-}" =~ ^[0-9]+$ ]]; }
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
      # Whole seconds, rounded up.
      call_seconds="$(awk -v s="$2" 'BEGIN { c = int(s); if (c < s) c++; print c }')"
      if [ "$call_seconds" -lt 3 ]; then call_seconds=3; fi
      shift 2
      ;;
    --loss|--delay|--jitter|--cap)
      if [ $# -lt 2 ] || ! number "$2"; then
        usage >&2
        exit 2
      fi
      case "$1" in
        --loss) loss="$2" ;;
        --delay) delay="$2" ;;
        --jitter) jitter="$2" ;;
        --cap) cap="$2" ;;
      esac
      shift 2
      ;;
    --param)
      if [ $# -lt 2 ] || [[ "$2" != "{"* ]]; then
        usage >&2
        exit 2
      fi
      # The page's SetParameters request, the object as a JSON string.
      escaped="$(printf '%s' "$2" | sed 's/\\/\\\\/g; s/"/\\"/g')"
      messages+=(--message "{\"type\":\"Request\",\"command\":\"SetParameters\",\"parameters\":\"$escaped\"}")
      shift 2
      ;;
    --out)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        usage >&2
        exit 2
      fi
      out="$2"
      shift 2
      ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
done
if [ -n "$loss" ] && [ "$loss" -gt 100 ]; then
  usage >&2
  exit 2
fi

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

for program in "$service" "$host" "$module"; do
  if [ ! -e "$program" ]; then
    echo "demo: $program is missing; build first (./run build)" >&2
    exit 1
  fi
done

# The speech the microphones play, looked up as the tests do.
speech=""
for dir in "${KOLVANE_SPEECH_DIR:-}" "$root/../shared/data/speech" "$root/build/test-data/speech"; do
  if [ -n "$dir" ] && [ -f "$dir/en_male_16k.wav" ] && [ -f "$dir/en_female_16k.wav" ]; then
    speech="$(cd "$dir" && pwd)"
    break
  fi
done
if [ -z "$speech" ]; then
  echo "demo: no test speech (en_male_16k.wav, en_female_16k.wav); ./run setup makes it" >&2
  exit 1
fi

# Each run starts from an empty folder: nothing of an earlier run is taken
# for this one's.
rm -rf "$out"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kolvane-demo.XXXXXX")"
pids=()
cleanup() {
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "demo: starting the local test service (lookup, media, ICE, policy and recording, report roles on loopback)"
# Its standard input carries the media role's commands; it ends when the input closes.
mkfifo "$work/service.in"
"$service" --lookup-port 0 --media-port 0 --ice-port 0 --http-port 0 --report-port 0 \
  < "$work/service.in" > "$out/service.log" 2>&1 &
pids+=($!)
exec 3> "$work/service.in"
port_of() { sed -n "s/^\[$1\] listening on \([0-9]*\)$/\1/p" "$out/service.log" | head -1; }
lookup_port=""
for _ in $(seq 200); do
  lookup_port="$(port_of lookup)"
  [ -n "$lookup_port" ] && break
  sleep 0.05
done
if [ -z "$lookup_port" ]; then
  echo "demo: stage reached: none (the test service did not start; see $out/service.log)" >&2
  exit 1
fi
http_port="$(port_of http)"
report_port="$(port_of report)"
ice_port="$(port_of ice)"
grep -E '^\[(lookup|media|ice|http|report)\] listening' "$out/service.log" | sed 's/^/demo: service: /'

# The network the call goes through: the media role's commands.
send_command() {
  echo "$1" >&3
  echo "demo: media role: $1"
}
[ -n "$loss" ] && send_command "drop $loss"
[ -n "$delay" ] && send_command "delay $delay"
[ -n "$jitter" ] && send_command "jitter $jitter"
if [ -n "$cap" ]; then
  send_command "cap 11 $cap"
  send_command "cap 22 $cap"
fi

# One user: a home folder whose configuration names the lookup role, every
# other service address on the test service, the virtual devices, and the
# host embedding the plug-in. Its figures go to the terminal, the plug-in's
# console to NAME_host.log.
run_user() {  # name uid speech
  local name="$1" uid="$2" mic="$3"
  local home="$work/home_$name"
  mkdir -p "$home/Documents"
  local ice=""
  [ -n "$ice_port" ] && ice=",\"rtc.ice_list2\":{\"ice2\":\"127.0.0.1\"}"
  echo "{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":$lookup_port$ice}" > "$home/Documents/tavixsdk.json"
  HOME="$home" XDG_CACHE_HOME="$home/.cache" \
  KOLVANE_POLICY_SERVER="127.0.0.1:$http_port" KOLVANE_RECORDING_SERVER="127.0.0.1:$http_port" \
  KOLVANE_REPORT_SERVER="127.0.0.1:$report_port" KOLVANE_REPORT_DISCOVERY_SERVER="127.0.0.1:$report_port" \
  KOLVANE_AUDIO_BACKEND=virtual KOLVANE_VIRTUAL_MIC="$speech/$mic" KOLVANE_CAMERA_SIZE=640x360 \
  KOLVANE_VIRTUAL_SPEAKER="$work/${name}_speaker.wav" \
    "$host" "$module" --attr channel=demo --attr uid="$uid" --attr profile=30 --attr logging=on \
      --view 640x720 --run-ms "$((call_seconds * 1000))" --png "$out/${name}_area.png" \
      --call-out "$out" --user "$name" ${messages[@]+"${messages[@]}"} 2> "$out/${name}_host.log" |
    grep --line-buffered '^call:' | sed -u 's/^call: /demo: /'
}
echo "demo: two users join channel \"demo\" for $call_seconds s (a: uid 11 speaks en_male_16k.wav, b: uid 22 en_female_16k.wav)"
run_user a 11 en_male_16k.wav &
first=$!
run_user b 22 en_female_16k.wav &
second=$!
status=0
wait "$first" || status=1
wait "$second" || status=1
exec 3>&-

# The files of the call's contract: each speaker's WAV as 16-bit mono, the
# events of both users on one timeline, both users' statistics in one table.
for name in a b; do
  if [ -s "$work/${name}_speaker.wav" ]; then
    sox -q "$work/${name}_speaker.wav" -b 16 -c 1 "$out/${name}_received.wav" remix 1 2>/dev/null ||
      cp "$work/${name}_speaker.wav" "$out/${name}_received.wav"
  fi
done
{
  echo "user,event,monotonic_ms"
  for name in a b; do
    [ -f "$out/${name}_events.csv" ] && tail -n +2 "$out/${name}_events.csv" | cut -d, -f1,2 | sed "s/^/$name,/"
  done
} > "$out/timeline.csv"
{
  echo "t_s,user,state,audio_send_kbps,audio_recv_kbps,video_send_kbps,video_recv_kbps,loss_pct,jb_delay_ms,recv_fps,recv_width,recv_height,quality"
  cat "$out"/a_stats.csv "$out"/b_stats.csv 2>/dev/null | sort -t, -k1,1n -k2,2
} > "$out/stats.csv"

# How far the call got, stage by stage.
has_event() { grep -q "^$1,$2," "$out/timeline.csv"; }
rms_db() {  # WAV -> RMS in dBFS, or -200
  [ -s "$1" ] || { echo -200; return; }
  sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { if ($3 > 0) printf "%.1f\n", 20 * log($3) / log(10); else print -200 }'
}
stage="the test service started"
stopped=""
check_stage() {  # description, command...
  [ -n "$stopped" ] && return 0
  if "${@:2}"; then stage="$1"; else stopped="$1"; fi
}
both() { has_event a "$1" && has_event b "$1"; }
loud() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > -40 && b > -40) }'; }
positive() { [ "$1" -gt 0 ] && [ "$2" -gt 0 ]; }
check_stage "both users joined \"demo\"" both joined
check_stage "each user saw the other join" both user_joined
check_stage "each user decoded the other's first audio" both first_audio_decoded
a_db="$(rms_db "$out/a_received.wav")"
b_db="$(rms_db "$out/b_received.wav")"
check_stage "each speaker played the other's speech (a $a_db dBFS, b $b_db dBFS)" loud "$a_db" "$b_db"
check_stage "each user decoded the other's first video frame" both first_video_decoded
a_frames=$(($(wc -l < "$out/a_rendered_frames.csv" 2>/dev/null || echo 1) - 1))
b_frames=$(($(wc -l < "$out/b_rendered_frames.csv" 2>/dev/null || echo 1) - 1))
check_stage "each user rendered the other's numbered frames (a $a_frames, b $b_frames)" positive "$a_frames" "$b_frames"
echo "demo: stage reached: $stage"
if [ -n "$stopped" ]; then
  echo "demo: the call stops before: $stopped (see $out/a_host.log, $out/b_host.log)" >&2
  status=1
fi

analysis="$root/scripts/demo/analyse_call.py"
if [ -f "$analysis" ]; then
  echo "demo: analysis (scripts/demo/analyse_call.py)"
  /usr/bin/python3 "$analysis" "$out" --speech-dir "$speech" | sed 's/^/demo: /' || true
else
  echo "demo: the analysis script (scripts/demo/analyse_call.py) has not landed: no summary"
fi
echo "demo: files in $out:"
ls -l "$out"
if [ "$status" -eq 0 ]; then
  echo "demo: done: the two users heard and saw each other"
else
  echo "demo: done, with failures: see the lines above and $out" >&2
fi
exit "$status"
