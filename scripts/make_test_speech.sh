#!/usr/bin/env bash
# Makes the project's own test speech and noise when no shared set lies beside the
# clone: the same file names, by the same recipe (espeak-ng voices, resampled by sox
# to 16 and 48 kHz mono 16-bit, speech normalised to -6 dBFS peak with 0.3 s of
# silence at each end; 10 s of pink and white noise at -30 dBFS peak).
#
#   bash scripts/make_test_speech.sh DEST
#
# Repeatable: sox runs with its fixed random numbers (its noise), and each speech
# file's dither comes from a generator seeded by the file's name, so one machine
# makes the same bytes every time; they differ from the shared set's only in that
# dither (other versions of the tools may differ more). sox's own dither is the
# same sequence in every file its fixed numbers make: the two talkers' files then
# shared a noise floor sample for sample, and the echo canceller, hearing the far
# file's noise at the near microphone, rightly ran its echo rules on a path that
# held no echo. The noise is made at sox's own rate and converted to each file's
# rate, as the shared set's was.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 DEST" >&2
  exit 2
fi
dest="$1"
for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (./run setup brings it)" >&2; exit 1; }
done

english="The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. \
It is easy to tell the depth of a well. These days a chicken leg is a rare dish. \
Rice is often served in round bowls. The juice of lemons makes fine punch. \
The box was thrown beside the parked truck. The hogs were fed chopped corn and garbage. \
Four hours of steady work faced us. A large size in stockings is hard to sell."
german="Der Wind blies kalt über das offene Feld. Am Abend saßen wir lange am Fenster und sahen \
dem Regen zu. Die alte Brücke über den Fluss wurde im Sommer erneuert. Zwei Kinder \
spielten fröhlich im hohen Gras."

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$dest"
# The work folder lies beside DEST, not in /tmp, and every tool runs with a home,
# configuration, cache, runtime and temporary folder inside it: espeak-ng opens a
# PulseAudio client even when it writes a file, and a client with the user's home
# and no runtime folder leaves ~/.config/pulse/...-runtime and a /tmp/pulse-* folder
# behind. Its server address points at a socket no one listens on and its client
# configuration forbids starting a server, so the client neither finds the user's
# server nor starts one; the file is written all the same.
work="$(mktemp -d "$(cd "$dest/.." && pwd)/.make-test-speech.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime" "$work/tmp"
chmod 700 "$work/runtime"
echo "autospawn = no" > "$work/client.conf"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/runtime/pulse" \
  PULSE_STATE_PATH="$work/home/.config/pulse" PULSE_SERVER="unix:$work/runtime/no-server" \
  PULSE_CLIENTCONFIG="$work/client.conf" TMPDIR="$work/tmp"
unset PULSE_COOKIE

# name voice words-per-minute pitch text
speech() {
  local name="$1" voice="$2" speed="$3" pitch="$4" text="$5"
  espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$work/$name.raw.wav" "$text"
  local rate
  for rate in 16000 48000; do
    local out="$dest/${name}_$((rate / 1000))k.wav"
    # Resampled and normalised at 32 bits without sox's dither, then dithered to
    # 16 bits by a generator of the file's own (scripts/dither_to_16bit.py).
    sox -R "$work/$name.raw.wav" -D -r "$rate" -c 1 -t s32 "$work/part.s32" norm -6 pad 0.3 0.3
    /usr/bin/python3 "$here/dither_to_16bit.py" "$work/part.s32" "$rate" "$out" "${name}_$((rate / 1000))k"
    rm "$work/part.s32"
  done
}

# name sox-generator
noise() {
  local name="$1" kind="$2" rate
  for rate in 16000 48000; do
    sox -R -n -r "$rate" -c 1 -b 16 -e signed-integer "$work/part.wav" synth 10 "$kind" norm -30
    mv "$work/part.wav" "$dest/${name}_$((rate / 1000))k.wav"
  done
}

speech en_male en-us 150 40 "$english"
speech en_female en-us+f3 160 70 "$english"
speech de_male de 150 50 "$german"
noise pink_noise pinknoise
noise white_noise whitenoise

echo "test speech written to $dest"
