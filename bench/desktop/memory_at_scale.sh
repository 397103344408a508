#!/usr/bin/env bash
# Memory at scale: the desktop program and then the editor with 1,000 and with 10,000 realistic
# photos on two 1920 x 1080 screens, on every core; each program's own peak resident memory, and
# whether both start and draw. Usage: memory_at_scale.sh [build dir] [photo counts...]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
bench="$build/bench/desktop/bench_desktop_startup"
[ -x "$bench" ] || { echo "memory_at_scale: build bench_desktop_startup first"; exit 0; }
for photos in "${@:-1000 10000}"; do
  for n in $photos; do
    "$bench" --photos "$n" --cores all --reloads 0 --editor
  done
done
