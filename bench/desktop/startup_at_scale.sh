#!/usr/bin/env bash
# Start-up at scale: the desktop program on two 1920 x 1080 screens with 30 realistic photos on 2
# cores, then with 300, 1,000 and 3,000 on every core; for each, when each screen shows every photo
# it holds and the program's peak memory. Usage: startup_at_scale.sh [build dir] [photo counts...]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
bench="$build/bench/desktop/bench_desktop_startup"
[ -x "$bench" ] || { echo "startup_at_scale: build bench_desktop_startup first"; exit 0; }
for n in ${@:-30 300 1000 3000}; do
  if [ "$n" -le 30 ]; then
    "$bench" --photos "$n" --cores 2 --reloads 0
  else
    "$bench" --photos "$n" --cores all --reloads 0
  fi
done
