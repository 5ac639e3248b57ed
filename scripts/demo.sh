#!/usr/bin/env bash
# The main job: two users in channel "demo" hear and see each other.
#
# The local test service (lookup, media, ICE, policy and recording HTTP and
# report roles on loopback, in a loopback-only network of the demo's own where
# one can be made) and two kolvane_host processes, each loading libKolvane.so
# with one plug-in instance in channel "demo" (user a: uid 11, user b: uid 22),
# as an application embeds it. Each process has the platform layers' virtual
# devices (a's microphone plays en_male_16k.wav, b's en_female_16k.wav, each
# speaker writes a WAV file) or, with --audio a=pulse (b=pulse), the PulseAudio
# server's default microphone and speaker, and with --audio pulse a sink and a
# source of each user's own on that server; each camera is the synthetic camera.
#
# Usage: scripts/demo.sh [--seconds N] [--loss P] [--delay MS] [--jitter MS] [--cap KBITS] [--out DIR]
#                        [--audio [a=|b=]pulse|virtual]... [--param JSON]...   (--help says more)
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
audio_a=virtual audio_b=virtual
messages=() params=()
# The file that marks a folder as one a demo wrote; it lists the files the
# demo put there, the only ones a later run replaces.
marker=".kolvane-demo"
usage() {
  cat <<USAGE
usage: scripts/demo.sh [--seconds N] [--loss P] [--delay MS] [--jitter MS] [--cap KBITS] [--out DIR]
                       [--audio [a=|b=]pulse|virtual]... [--param JSON]...

Two users (a: uid 11, b: uid 22) join channel "demo" on the local test service
(loopback only), each a kolvane_host process embedding the plug-in of
libKolvane.so, and hold an audio and video call. Each second every user's
line shows what its engine told since the last line (the statistics come
every 2 s: a figure is shown in the second it came, "no new statistics" in
between, "waiting" before the first). At the end the files go to the output
folder and scripts/demo/analyse_call.py measures them; the last line is the
verdict.

  --seconds N     the call lasts N seconds, 1 to 3600 (default $call_seconds)
  --loss P        the media role drops P per cent of the relayed packets at random
                  (a fixed seed: every run loses alike), 0 to 100
  --delay MS      ... delays each relayed packet by MS, 0 to 5000
  --jitter MS     ... adds a random delay within +-MS, 0 to 5000 (order kept)
  --cap KBITS     ... relays at most KBITS kbit/s to each user, 16 to 100000
  --out DIR       the output folder (default $out): used only when it is new,
                  empty, or written by an earlier demo (it holds $marker);
                  a folder holding anything else is refused and left as it is
  --audio DEVICES the users' audio devices: virtual (a plays en_male_16k.wav,
                  b en_female_16k.wav, each speaker writes a WAV) or pulse, as
                  the environment names the server: a=pulse or b=pulse puts one
                  user on the server's default microphone and speaker (a person
                  talks and listens); pulse puts both on the server, each with a
                  sink and a source of its own there for the call (null sinks
                  kolvane_demo_NAME_speaker and kolvane_demo_NAME_mic, whose
                  monitor is the microphone; the demo plays the user's speech
                  file into it), so each hears only the other (refused, saying
                  why, when the server will not load them). A pulse user's
                  microphone and its speaker's monitor are recorded into
                  NAME_sent.wav and NAME_received.wav for the analysis. Each host gets
                  KOLVANE_AUDIO_BACKEND=pulse or virtual, as an application
                  embedding the plug-in sets it (auto: pulse when a server
                  answers, else the virtual devices)
  --param JSON    engine parameters both plug-ins set at the start (a JSON object,
                  e.g. '{"rtc.video.bitrate_limit":400}')
  --help          this text; nothing runs

Per second: bitrates send/receive, loss on the wire (what the media role
dropped of the other's audio since the last figure) and after repair (what
the engine's jitter buffer still missed), the jitter buffer's delay, the
audio quality grade (1 excellent .. 5 very bad), the video received, and the
other's frames drawn, then the network tactics' rows the user's engine is on
(the row set: audio, video, poor-device or web-peer, and its tag), the second
it moved to them and the reason the tactics gave; each move is a line of its
own as it comes ("a: rows ...").

stats.csv holds the same figures, a row a second for each user, each only in
the second it came, and the rows in every row (rows, rows_tag, rows_since_s,
rows_reason); call.png draws the figures.

The verdict: "heard and saw each other" only when in both directions the
received speech follows the sent speech (windowed envelope correlation of at
least 0.7), at least 80 % of the frames sent while rendering ran were drawn,
and the two received files hold two different sounds; otherwise it names what
fell short and by how much. The demo and its analysis keep to a home folder of
their own: yours is left as it was.
Exit status: 0 for that verdict; 1 when the call failed, fell short, or a
host or the service died mid-call; 2 for a bad argument or a refused --out;
130 (Ctrl-C) or 143 (SIGTERM) when interrupted: everything stops at once
and what was recorded so far stays in the output folder.
(KOLVANE_BUILD_DIR picks another build folder than build/.)
USAGE
}

# One line naming the argument and what it takes, then exit 2.
bad() { echo "demo: $1 (see --help)" >&2; exit 2; }
# A whole number within [lo, hi], else the line for the option.
in_range() {  # option arguments-left value lo hi what
  if [ "$2" -lt 2 ]; then bad "$1 needs a value: $6 from $4 to $5"; fi
  if ! [[ "$3" =~ ^[0-9]+$ ]] || [ "${#3}" -gt 7 ] || [ "$((10#$3))" -lt "$4" ] || [ "$((10#$3))" -gt "$5" ]; then
    bad "$1 takes $6 from $4 to $5, not '$3'"
  fi
}
# An option's value is the word after it; an option there means the value was
# left out (--jitter --out DIR must not read --out as the jitter).
takes_value() {  # option arguments-left value what
  if [ "$2" -lt 2 ]; then bad "$1 needs a value: $4"; fi
  if [[ "$3" == --* ]]; then bad "$1 needs a value ($4), not the option '$3' after it"; fi
}
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds|--loss|--delay|--jitter|--cap|--audio|--param|--out)
      case "$1" in
        --seconds) what="whole seconds from 1 to 3600" ;;
        --loss) what="a whole per cent from 0 to 100" ;;
        --delay|--jitter) what="milliseconds from 0 to 5000" ;;
        --cap) what="kbit/s from 16 to 100000" ;;
        --audio) what="pulse or virtual, or a=pulse, b=pulse for one user" ;;
        --param) what="engine parameters as a JSON object" ;;
        --out) what="a folder" ;;
      esac
      takes_value "$1" "$#" "${2:-}" "$what"
      ;;&
    -h|--help)
      usage
      exit 0
      ;;
    --seconds)
      in_range "$1" "$#" "${2:-}" 1 3600 "whole seconds"
      call_seconds="$((10#$2))"
      shift 2
      ;;
    --loss) in_range "$1" "$#" "${2:-}" 0 100 "a whole per cent"; loss="$((10#$2))"; shift 2 ;;
    --delay) in_range "$1" "$#" "${2:-}" 0 5000 "milliseconds"; delay="$((10#$2))"; shift 2 ;;
    --jitter) in_range "$1" "$#" "${2:-}" 0 5000 "milliseconds"; jitter="$((10#$2))"; shift 2 ;;
    --cap) in_range "$1" "$#" "${2:-}" 16 100000 "kbit/s"; cap="$((10#$2))"; shift 2 ;;
    --audio)
      [ $# -ge 2 ] || bad "--audio needs a value: pulse or virtual, or a=pulse, b=pulse for one user"
      case "$2" in
        pulse|virtual) audio_a="$2" audio_b="$2" ;;
        a=pulse|a=virtual) audio_a="${2#a=}" ;;
        b=pulse|b=virtual) audio_b="${2#b=}" ;;
        *) bad "--audio takes pulse or virtual, for both users or one (a=pulse, b=pulse), not '$2'" ;;
      esac
      shift 2
      ;;
    --param)
      if [ $# -lt 2 ] || [[ "$2" != "{"* ]]; then
        bad "--param takes engine parameters as a JSON object, e.g. '{\"rtc.video.bitrate_limit\":400}', not '${2:-}'"
      fi
      params+=("$2")
      # The page's SetParameters request, the object as a JSON string.
      escaped="$(printf '%s' "$2" | sed 's/\\/\\\\/g; s/"/\\"/g')"
      messages+=(--message "{\"type\":\"Request\",\"command\":\"SetParameters\",\"parameters\":\"$escaped\"}")
      shift 2
      ;;
    --out)
      if [ $# -lt 2 ] || [ -z "$2" ]; then bad "--out needs a folder"; fi
      out="$2"
      shift 2
      ;;
    *)
      bad "unknown argument '$1'"
      ;;
  esac
done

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

# What the demo runs keeps to a home and caches of its own (matplotlib's and
# fontconfig's caches, a PulseAudio client's files): the user's home folder is
# left as it was. The user's PulseAudio cookie is still the one the server knows.
pulse_cookie="${PULSE_COOKIE:-$HOME/.config/pulse/cookie}"
[ -f "$pulse_cookie" ] || pulse_cookie=""
# Its work folder too lies in the build folder unless TMPDIR names another.
scratch="${TMPDIR:-$build/tmp}"
mkdir -p "$scratch"
work="$(mktemp -d "$scratch/kolvane-demo.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  MPLCONFIGDIR="$work/home/.config/matplotlib"
[ -n "$pulse_cookie" ] && export PULSE_COOKIE="$pulse_cookie"

# A user on real devices needs the server to answer before the call starts.
if [ "$audio_a" = pulse ] || [ "$audio_b" = pulse ]; then
  if ! command -v pactl >/dev/null 2>&1 || ! timeout 5 pactl info >/dev/null 2>&1; then
    echo "demo: --audio pulse: no PulseAudio server answers 'pactl info' (PULSE_SERVER=${PULSE_SERVER:-unset}," \
         "XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-unset})" >&2
    exit 1
  fi
fi

# The output folder: new, empty, or an earlier demo's (its marker lists the
# files that demo wrote, and only those are replaced). Anything else is a
# folder of someone's, and the demo leaves it as it is.
if [ -e "$out" ] && [ ! -d "$out" ]; then
  echo "demo: --out $out is not a folder: refused, nothing was written (see --help)" >&2
  exit 2
fi
if [ -d "$out" ] && [ ! -f "$out/$marker" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
  first="$(ls -A "$out" | head -1)"
  echo "demo: --out $out holds files no demo wrote (such as '$first'): refused, nothing was deleted;" \
       "give a new or empty folder (see --help)" >&2
  exit 2
fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"
if [ -f "$out/$marker" ]; then
  # Only what the earlier demo listed, and only plain files in this folder.
  while IFS= read -r name; do
    case "$name" in ""|*/*|.|..) continue ;; esac
    if [ -f "$out/$name" ] && [ ! -L "$out/$name" ]; then rm -f "$out/$name"; fi
  done < "$out/$marker"
fi
echo "# written by scripts/demo.sh: a later demo replaces the files listed here" > "$out/$marker"
# Notes each file this run writes before it is written.
mine() { local name; for name in "$@"; do echo "$name" >> "$out/$marker"; done; }

write_settings() {  # [wire loss JSON]
  printf '{"seconds": %s, "loss_pct": %s, "delay_ms": %s, "jitter_ms": %s, "cap_kbps": %s, ' \
    "$call_seconds" "${loss:-null}" "${delay:-null}" "${jitter:-null}" "${cap:-null}"
  printf '"audio": {"a": "%s", "b": "%s"}, ' "$audio_a" "$audio_b"
  [ -n "${1:-}" ] && printf '"wire_audio_loss_pct": %s, ' "$1"
  printf '"params": ['
  local sep="" p
  for p in ${params[@]+"${params[@]}"}; do
    printf '%s"%s"' "$sep" "$(printf '%s' "$p" | sed 's/\\/\\\\/g; s/"/\\"/g')"
    sep=", "
  done
  printf ']}\n'
}
write_settings > "$out/settings.json"
mine settings.json

# Naps on a background sleep: a terminal's Ctrl-C reaches every process of
# the foreground group, and a foreground sleep it kills makes bash end itself
# after its trap instead of going on to keep what was recorded; a background
# one ignores it, and the wait returns at once for the trap.
nap() { sleep "$1" & wait "$!" 2>/dev/null || true; }
# Running, not just not yet reaped.
alive() { kill -0 "$1" 2>/dev/null && ! grep -qE '^[0-9]+ \(.*\) Z' "/proc/$1/stat" 2>/dev/null; }
declare -A host_pid=() host_status=()
service_pid="" helpers=() consoles=() interrupted="" ended_early=""
stop_all() {  # stops the hosts (they leave and write their files), the service, the helpers
  local pid
  for pid in ${host_pid[@]+"${host_pid[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null || true
  for pid in ${helpers[@]+"${helpers[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
  # A host that does not leave within 2 s is ended.
  local deadline=$((SECONDS + 2))
  for pid in ${host_pid[@]+"${host_pid[@]}"} $service_pid; do
    while alive "$pid" && [ "$SECONDS" -lt "$deadline" ]; do nap 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
cleanup() {
  stop_all
  exec 3>&- 2>/dev/null || true
  unload_pulse_devices
  rm -rf "$work"
}
trap cleanup EXIT
on_signal() {  # name
  # Trapped, not ignored, from now on: bash ends itself by SIGINT after a
  # foreground child died of one unless the signal is still trapped.
  trap ':' INT TERM
  [ -n "$interrupted" ] && return
  interrupted="$1"
  echo "demo: $1: stopping the call" >&2
  stop_all
}
trap 'on_signal SIGINT' INT
trap 'on_signal SIGTERM' TERM

# Both users on one PulseAudio server: on the server's default devices both
# speakers would play into one sink and both microphones hear one source, and
# each user's files would hold the same sound. So each gets a sink and a
# source of its own on that server (null sinks, loaded for the call and
# unloaded after it): its speaker is kolvane_demo_NAME_speaker, its microphone
# the monitor of kolvane_demo_NAME_mic, into which the demo plays that user's
# talker (a: en_male_16k.wav, b: en_female_16k.wav).
pulse_modules=()
own_devices=""
unload_pulse_devices() {
  local m
  for m in ${pulse_modules[@]+"${pulse_modules[@]}"}; do timeout 5 pactl unload-module "$m" >/dev/null 2>&1 || true; done
  pulse_modules=()
}
load_null_sink() {  # sink name, description
  local index
  if ! index="$(timeout 5 pactl load-module module-null-sink sink_name="$1" rate=48000 \
                  sink_properties=device.description="$2" 2>&1)" || ! [[ "$index" =~ ^[0-9]+$ ]]; then
    echo "demo: --audio pulse for both users: the PulseAudio server did not load a sink of the user's own" \
         "($1: ${index:-no answer}); each user needs its own sink and source on one server, so the call" \
         "is not made: give one user the server's devices (--audio a=pulse) or load module-null-sink" >&2
    exit 1
  fi
  pulse_modules+=("$index")
}
if [ "$audio_a" = pulse ] && [ "$audio_b" = pulse ]; then
  own_devices=1
  for name in a b; do
    load_null_sink "kolvane_demo_${name}_speaker" "demo_user_${name}_speaker"
    load_null_sink "kolvane_demo_${name}_mic" "demo_user_${name}_microphone"
  done
fi

echo "demo: starting the local test service (lookup, media, ICE, policy and recording, report roles on loopback)"
# Its standard input carries the media role's commands; it ends when the input closes.
mkfifo "$work/service.in"
mine service.log
"$service" --lookup-port 0 --media-port 0 --ice-port 0 --http-port 0 --report-port 0 \
  < "$work/service.in" > "$out/service.log" 2>&1 &
service_pid=$!
exec 3> "$work/service.in"
port_of() { sed -n "s/^\[$1\] listening on \([0-9]*\)$/\1/p" "$out/service.log" | head -1; }
lookup_port=""
for _ in $(seq 200); do
  lookup_port="$(port_of lookup)"
  [ -n "$lookup_port" ] && break
  [ -n "$interrupted" ] && break
  nap 0.05
done
if [ -z "$lookup_port" ]; then
  [ -n "$interrupted" ] && { echo "demo: interrupted ($interrupted) before the call began" >&2; exit 130; }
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
[ -n "$loss" ] && send_command "loss $loss 1"  # at random, one seed: every run loses alike
[ -n "$delay" ] && send_command "delay $delay"
[ -n "$jitter" ] && send_command "jitter $jitter"
if [ -n "$cap" ]; then
  send_command "cap 11 $cap"
  send_command "cap 22 $cap"
fi

# The loss on the wire toward a user: of the other's audio, what the media
# role's drop rules dropped since the last figure (its counts, asked once a
# second, go to the service's log).
wire_counts() {  # sender uid -> "seen dropped"
  grep '^\[media\] counts:' "$out/service.log" | tail -1 |
    sed -n "s/.* audio from $1 seen \([0-9]*\) dropped \([0-9]*\);.*/\1 \2/p"
}
# A user's host's lines as a person reads them: "call: " becomes "demo: ",
# and the loss after repair gets the loss on the wire beside it.
console() {  # sender-uid-of-what-this-user-receives name
  local from="$1" name="$2" line seen=0 dropped=0 s d wire pct t
  # It ends with its host's output, not on the terminal's Ctrl-C: the host's
  # last lines still come.
  trap '' INT
  while IFS= read -r line; do
    case "$line" in call:*) ;; *) continue ;; esac
    line="${line#call: }"
    if [[ "$line" == *"loss after repair"* ]]; then
      read -r s d < <(wire_counts "$from"; echo) || true
      if [ -n "${s:-}" ] && [ "$s" -gt "$seen" ]; then
        pct=$(( (100 * (d - dropped) + (s - seen) / 2) / (s - seen) ))
        wire="loss on the wire $pct %, after repair"
        seen="$s" dropped="$d"
        # The same figure in the second's row of stats.csv.
        t="${line%% s user *}"
        echo "${t// /},$pct" >> "$out/${name}_wire.csv"
      else
        wire="loss on the wire - %, after repair"
      fi
      line="${line/loss after repair/$wire}"
    fi
    echo "demo: $line"
  done
}

# A pulse user's microphone and speaker as the analysis reads them: what the
# default source heard and what the default sink played (its monitor), from
# the first sample on, with its time on the hosts' clock in the timeline.
record_pulse() {  # name [source sink]
  local name="$1" devices=()
  [ $# -ge 3 ] && devices=(--source "$2" --sink "$3")
  mine "${name}_sent.wav" "${name}_received.wav" "${name}_pulse_events.csv"
  /usr/bin/python3 "$root/scripts/demo/record_pulse.py" "$out/${name}_sent.wav" "$out/${name}_received.wav" \
    "$out/${name}_pulse_events.csv" ${devices[@]+"${devices[@]}"} 2> "$work/${name}_pulse.log" &
  helpers+=($!)
}
# A user's talker on its own microphone: the speech, looped over the call,
# played into the sink whose monitor is the user's microphone.
talk_into() {  # name speech-file
  local looped="$work/${1}_talker.wav"
  sox -q "$2" "$looped" repeat "$(( call_seconds / 5 + 2 ))" 2>/dev/null || cp "$2" "$looped"
  paplay --device="kolvane_demo_${1}_mic" "$looped" > /dev/null 2>&1 &
  helpers+=($!)
}

# One user: a home folder whose configuration names the lookup role, every
# other service address on the test service, the audio devices, and the
# host embedding the plug-in. Its figures go to the terminal, the plug-in's
# console to NAME_host.log.
start_user() {  # name uid speech other-uid devices
  local name="$1" uid="$2" mic="$3" other="$4" devices="$5"
  local home="$work/home_$name"
  mkdir -p "$home/Documents"
  local ice=""
  [ -n "$ice_port" ] && ice=",\"rtc.ice_list2\":{\"ice2\":\"127.0.0.1\"}"
  echo "{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":$lookup_port$ice}" > "$home/Documents/tavixsdk.json"
  mine "${name}_host.log" "${name}_area.png" "${name}_events.csv" "${name}_stats.csv" "${name}_sent_frames.csv" \
       "${name}_rendered_frames.csv" "${name}_cpu.txt" "${name}_cpu_threads.txt" "${name}_device_times.txt" \
       "${name}_received.wav"
  mine "${name}_wire.csv"
  echo "t_s,wire_loss_pct" > "$out/${name}_wire.csv"
  mkfifo "$work/${name}.console"
  console "$other" "$name" < "$work/${name}.console" &
  consoles+=($!)
  local device_env=(KOLVANE_AUDIO_BACKEND=virtual KOLVANE_VIRTUAL_MIC="$speech/$mic"
                    KOLVANE_VIRTUAL_SPEAKER="$work/${name}_speaker.wav")
  if [ "$devices" = pulse ]; then
    # The user's own server, found as the shell found it (its cookie too:
    # the host runs in a home folder of its own).
    device_env=(KOLVANE_AUDIO_BACKEND=pulse XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}")
    [ -n "${PULSE_SERVER:-}" ] && device_env+=(PULSE_SERVER="$PULSE_SERVER")
    [ -n "$pulse_cookie" ] && device_env+=(PULSE_COOKIE="$pulse_cookie")
    if [ -n "$own_devices" ]; then
      # The user's own sink and source are its process's defaults.
      device_env+=(PULSE_SINK="kolvane_demo_${name}_speaker" PULSE_SOURCE="kolvane_demo_${name}_mic.monitor")
      record_pulse "$name" "kolvane_demo_${name}_mic.monitor" "kolvane_demo_${name}_speaker.monitor"
      talk_into "$name" "$speech/$mic"
    else
      record_pulse "$name"
    fi
  fi
  env HOME="$home" XDG_CACHE_HOME="$home/.cache" \
    KOLVANE_POLICY_SERVER="127.0.0.1:$http_port" KOLVANE_RECORDING_SERVER="127.0.0.1:$http_port" \
    KOLVANE_REPORT_SERVER="127.0.0.1:$report_port" KOLVANE_REPORT_DISCOVERY_SERVER="127.0.0.1:$report_port" \
    KOLVANE_CAMERA_SIZE=640x360 "${device_env[@]}" \
    "$host" "$module" --attr channel=demo --attr uid="$uid" --attr profile=30 --attr logging=on \
      --view 640x720 --run-ms "$((call_seconds * 1000))" --png "$out/${name}_area.png" \
      --call-out "$out" --user "$name" ${messages[@]+"${messages[@]}"} \
      > "$work/${name}.console" 2> "$out/${name}_host.log" &
  host_pid[$name]=$!
}
describe() {  # name devices speech
  if [ "$2" = pulse ] && [ -n "$own_devices" ]; then
    echo "$1 speaks $3 through a sink and source of its own on the PulseAudio server" \
         "(speaker kolvane_demo_$1_speaker, microphone kolvane_demo_$1_mic.monitor)"
  elif [ "$2" = pulse ]; then echo "$1 talks through the PulseAudio server's default microphone and speaker"
  else echo "$1 speaks $3"; fi
}
echo "demo: two users join channel \"demo\" for $call_seconds s (a: uid 11, $(describe a "$audio_a" en_male_16k.wav);" \
     "b: uid 22, $(describe b "$audio_b" en_female_16k.wav))"
[ -n "$interrupted" ] || start_user a 11 en_male_16k.wav 22 "$audio_a"
[ -n "$interrupted" ] || start_user b 22 en_female_16k.wav 11 "$audio_b"

# The call: until both hosts leave, a signal, or a host or the service dying.
call_start=$SECONDS
who_of() { case "$1" in a) echo "user a's host (uid 11)" ;; *) echo "user b's host (uid 22)" ;; esac; }
how_it_ended() {  # status
  if [ "$1" -eq 130 ] || [ "$1" -eq 143 ]; then echo "it left on SIG$([ "$1" -eq 130 ] && echo INT || echo TERM)"
  elif [ "$1" -gt 128 ]; then echo "killed by signal $(($1 - 128))$( [ "$1" -eq 139 ] && echo ", a crash")"
  else echo "exit status $1"; fi
}
while [ -z "$interrupted" ]; do
  running=0
  for name in a b; do
    pid="${host_pid[$name]:-}"
    [ -n "$pid" ] || continue
    [ -z "${host_status[$name]:-}" ] || continue
    if kill -0 "$pid" 2>/dev/null; then
      running=1
      continue
    fi
    status=0
    wait "$pid" || status=$?
    host_status[$name]=$status
    # A terminal's Ctrl-C reaches every process of the demo, and a host may
    # leave on it before this shell ran its trap: a moment for it to come.
    if [ "$status" -eq 130 ] || [ "$status" -eq 143 ]; then
      nap 0.3
      [ -n "$interrupted" ] && break
    fi
    if [ "$status" -ne 0 ] && [ -z "$interrupted" ] && [ -z "$ended_early" ]; then
      ended_early="$(who_of "$name") ended mid-call ($(how_it_ended "$status"), $((SECONDS - call_start)) s in; see $out/${name}_host.log)"
    fi
  done
  if [ -n "$ended_early" ] || [ "$running" -eq 0 ]; then break; fi
  if ! kill -0 "$service_pid" 2>/dev/null; then
    status=0
    wait "$service_pid" || status=$?
    # The service ends on the terminal's Ctrl-C too, maybe before this shell
    # ran its trap for the same keystroke: a moment for it to come.
    nap 0.3
    [ -n "$interrupted" ] && break
    ended_early="the test service ended mid-call (exit status $status, $((SECONDS - call_start)) s in; see $out/service.log)"
    break
  fi
  # (A service gone since the look above must not end the demo by SIGPIPE.)
  (trap '' PIPE; echo "counts" >&3) 2>/dev/null || true
  nap 0.25
done
if [ -n "$ended_early" ] && [ -z "$interrupted" ]; then
  echo "demo: $ended_early: stopping the call" >&2
  stop_all
fi
for name in a b; do
  if [ -n "${host_pid[$name]:-}" ] && [ -z "${host_status[$name]:-}" ]; then
    status=0
    wait "${host_pid[$name]}" 2>/dev/null || status=$?
    host_status[$name]=$status
  fi
done
exec 3>&-
# The console lines end with the hosts' output; the pulse recorders now.
for pid in ${helpers[@]+"${helpers[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in ${helpers[@]+"${helpers[@]}"} ${consoles[@]+"${consoles[@]}"}; do wait "$pid" 2>/dev/null || true; done

# The audio the media role dropped over the whole call, each direction.
wire_json=""
for pair in "a_to_b 11" "b_to_a 22"; do
  read -r key from <<< "$pair"
  read -r s d < <(wire_counts "$from"; echo) || true
  if [ -n "${s:-}" ] && [ "$s" -gt 0 ]; then
    wire_json="$wire_json${wire_json:+, }\"$key\": $(awk -v s="$s" -v d="$d" 'BEGIN { printf "%.1f", 100 * d / s }')"
  fi
done
[ -z "$wire_json" ] || write_settings "{$wire_json}" > "$out/settings.json"

# The files of the call's contract: each speaker's WAV as 16-bit mono, the
# events of both users on one timeline, both users' statistics in one table.
for name in a b; do
  if [ -s "$work/${name}_speaker.wav" ]; then
    sox -q "$work/${name}_speaker.wav" -b 16 -c 1 "$out/${name}_received.wav" remix 1 2>/dev/null ||
      cp "$work/${name}_speaker.wav" "$out/${name}_received.wav"
  fi
done
mine timeline.csv stats.csv
{
  echo "user,event,monotonic_ms"
  for name in a b; do
    for events in "$out/${name}_events.csv" "$out/${name}_pulse_events.csv"; do
      [ -f "$events" ] && tail -n +2 "$events" | cut -d, -f1,2 | sed "s/^/$name,/"
    done
  done
} > "$out/timeline.csv"
# Each figure only in the second it came, the wire loss beside the loss after
# repair (scripts/demo/stats_table.py).
/usr/bin/python3 "$root/scripts/demo/stats_table.py" "$out" ||
  echo "demo: stats.csv was not written (scripts/demo/stats_table.py failed)" >&2

if [ -n "$interrupted" ]; then
  echo "demo: interrupted ($interrupted) $((SECONDS - call_start)) s into the call: the service and both hosts" \
       "were stopped; what was recorded so far is in $out (scripts/demo/analyse_call.py $out measures it)" >&2
  [ "$interrupted" = SIGTERM ] && exit 143
  exit 130
fi

# How far the call got, stage by stage.
has_event() { grep -q "^$1,$2," "$out/timeline.csv"; }
stage="the test service started"
stopped=""
check_stage() {  # description, command...
  [ -n "$stopped" ] && return 0
  if "${@:2}"; then stage="$1"; else stopped="$1"; fi
}
both() { has_event a "$1" && has_event b "$1"; }
check_stage "both users joined \"demo\"" both joined
check_stage "each user saw the other join" both user_joined
check_stage "each user received the other's first audio packet" both first_audio_decoded
check_stage "each user decoded the other's first video frame" both first_video_decoded
echo "demo: stage reached: $stage"
status=0
if [ -n "$stopped" ]; then
  echo "demo: the call stops before: $stopped (see $out/a_host.log, $out/b_host.log)" >&2
  status=1
fi

# The verdict is the analysis': speech that follows what was said, and the
# frames drawn, in both directions.
mine call.png summary.txt summary.json
echo "demo: analysis (scripts/demo/analyse_call.py)"
codec_alone=()
[ -x "$build/bin/kolvane_codec_alone" ] && codec_alone=(--codec-alone "$build/bin/kolvane_codec_alone")
speech_dir=("--speech-dir" "$speech")
# A call cut short is measured, but judged by how it ended.
judge=(--verdict)
[ -n "$ended_early" ] && judge=()
set +e
/usr/bin/python3 "$root/scripts/demo/analyse_call.py" "$out" "${speech_dir[@]}" ${codec_alone[@]+"${codec_alone[@]}"} \
  ${judge[@]+"${judge[@]}"} > "$work/analysis.txt" 2> "$work/analysis.err"
analysed=$?
set -e
sed 's/^/demo: /' "$work/analysis.txt"
[ "$analysed" -eq 0 ] || [ "$analysed" -eq 3 ] || sed 's/^/demo: /' "$work/analysis.err" >&2
echo "demo: files in $out:"
ls -l "$out"
if [ -n "$ended_early" ]; then
  echo "demo: the call ended early: $ended_early" >&2
  exit 1
fi
if [ "$status" -eq 0 ] && [ "$analysed" -eq 0 ]; then
  echo "demo: done: the two users heard and saw each other"
  exit 0
fi
echo "demo: done, the call fell short: $(grep '^verdict: ' "$work/analysis.txt" | sed 's/^verdict: //' | paste -sd' ' - || true)" >&2
exit 1
