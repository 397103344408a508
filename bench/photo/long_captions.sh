#!/usr/bin/env bash
# Long captions as whole processes: a store of PHOTOS prints whose captions are BYTES long (16 KB,
# the longest a photo holds, by default), then the desktop program and the editor each run on it
# for SECONDS under Xvfb (1920 x 1080); their CPU time (user + system) and peak resident memory as
# /usr/bin/time -v tells them, and a screenshot of the desktop (SHOT, a PNG) to look at.
# Everything is written inside a temporary HOME, removed at the end.
# Usage: long_captions.sh [build dir] [photos] [bytes] [seconds] [shot] [programs' build dir]
# (the last one measures the programs of another build, such as one before a change)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
photos=${2:-100}
bytes=${3:-16384}
seconds=${4:-25}
shot=${5:-}
programs=$(cd "${6:-$build}" && pwd)
store="$build/bench/photo/bench_caption_store"
desktop="$programs/bundle/Vistrel.app/Contents/bin/Vistrel"
editor="$programs/bundle/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor"
for f in "$store" "$desktop" "$editor"; do
  [ -x "$f" ] || { echo "long_captions: build $(basename "$f") first"; exit 0; }
done
if [ "${LONG_CAPTIONS_INNER:-}" != 1 ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
else
  home=$HOME
fi
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" VISTREL_TEST=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM VISTREL_BUNDLE VISTREL_UPDATE_HOST

# One program for `seconds` (then asked to quit): its CPU seconds and peak memory in MB.
measure() {
  local name=$1; shift
  local log="$home/$name.time"
  /usr/bin/time -v -o "$log" timeout -s TERM "$seconds" "$@" >/dev/null 2>"$home/$name.err" || true
  awk -v name="$name" -F': ' '
    /User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2}
    END {printf "%-8s CPU %6.1f s   peak %6.0f MB\n", name, u+s, m/1024}' "$log"
}

run() {
  "$store" "$photos" "$bytes"
  if [ -n "$shot" ]; then
    ( sleep $((seconds - 5)); import -window root "$shot" ) &
  fi
  measure desktop "$desktop"
  wait
  measure editor "$editor"
}
if [ "${LONG_CAPTIONS_INNER:-}" = 1 ]; then
  run
  exit 0
fi
# Again inside a session bus and the X server, in the same HOME.
LONG_CAPTIONS_INNER=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  "$0" "$build" "$photos" "$bytes" "$seconds" "$shot" "$programs"
