#!/usr/bin/env bash
# Long captions as whole processes: a store of PHOTOS prints with short captions (12 bytes), then
# one of the same prints whose captions are BYTES long (16 KB, the longest a photo holds, by
# default); on each the desktop program and the editor run for SECONDS under Xvfb (1920 x 1080),
# all in one run. Their CPU time (user + system) and peak resident memory as /usr/bin/time -v tells
# them, the long captions' figures as a share of the short ones', and a screenshot of the desktop
# on the long captions (SHOT, a PNG) to look at. Everything is written inside a temporary HOME,
# removed at the end.
# Usage: long_captions.sh [build dir] [photos] [bytes] [seconds] [shot] [programs]
# (programs: the bundle folder, or the build folder holding it, of the programs to measure, such as
# those of a build before a change; by default the build's own)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
photos=${2:-100}
bytes=${3:-16384}
seconds=${4:-25}
shot=${5:-}
programs=$(cd "${6:-$build}" && pwd)
[ -d "$programs/Vistrel.app" ] || programs="$programs/bundle"
store="$build/bench/photo/bench_caption_store"
desktop="$programs/Vistrel.app/Contents/bin/Vistrel"
editor="$programs/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/bin/Vistrel Editor"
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

# One program for `seconds` (then asked to quit, and killed when it has not ended 20 s later): its
# CPU seconds and peak memory in MB, printed and kept in $home/figures.
measure() {
  local name=$1 captions=$2; shift 2
  local log="$home/$name.time"
  /usr/bin/time -v -o "$log" timeout -k 20 -s TERM "$seconds" "$@" >/dev/null 2>"$home/$name.err" || true
  awk -v name="$name" -v captions="$captions" -F': ' '
    /User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2} /Exit status/ {x=$2}
    END {printf "%-8s %-15s CPU %6.2f s   peak %6.0f MB%s\n", name, captions, u+s, m/1024,
                x == 137 ? "   (killed: it did not end on SIGTERM)" : ""}' "$log" |
    tee -a "$home/figures"
}

# Ends what a measured program left running in this private session (the editor starts the
# desktop program), by the process id of the owner of each of the suite's bus names, so that the
# next program measured starts afresh instead of handing over to it.
settle() {
  local name pid i
  for name in org.vistrel.Vistrel.desktop org.vistrel.Vistrel org.vistrel.Vistrel.setup; do
    pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
      sed -n 's/.*uint32 \([0-9]*\).*/\1/p') || true
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
}

run() {
  local short=12 b
  for b in "$short" "$bytes"; do
    "$store" "$photos" "$b"
    if [ -n "$shot" ] && [ "$b" = "$bytes" ]; then
      ( sleep $((seconds - 5)); import -window root "$shot" ) &
    fi
    measure desktop "$b-byte captions" "$desktop"
    wait
    settle
    measure editor "$b-byte captions" "$editor"
    settle
  done
  # Long over short, per program.
  awk 'NR <= 2 {cpu[$1] = $5; peak[$1] = $8}
       NR > 2 {printf "%-8s long / short: CPU %.2fx, peak %.2fx\n", $1, $5 / cpu[$1], $8 / peak[$1]}' "$home/figures"
}
if [ "${LONG_CAPTIONS_INNER:-}" = 1 ]; then
  run
  exit 0
fi
# Again inside a session bus and the X server, in the same HOME.
LONG_CAPTIONS_INNER=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  "$0" "$build" "$photos" "$bytes" "$seconds" "$shot" "$programs"
