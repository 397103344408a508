#!/usr/bin/env bash
# Ordinary captions drawn by two builds, compared pixel by pixel: a store of PHOTOS prints (30 by
# default) with short captions in the styles a user picks (bench_caption_store PHOTOS 0 styles:
# flat, shadowed and embossed, in the strip and on the picture, two fonts, tilted prints), drawn in
# turn by the desktop program of bundle A and of bundle B under one Xvfb (1920 x 1080), and the same
# prints without their captions by bundle A (which tells the pixels the captions change). Each
# picture is taken once the program's windows have faded in and a few seconds more have passed.
# Then ImageMagick tells, over the whole screen and over the captions' pixels, how many pixels of
# A and B differ by more than FUZZ (10 % of the range, in grey, by default), and the root mean
# square difference; the pictures and one of their differences are written into OUT (by default a
# new folder under /tmp, named at the end). Everything else is written inside a temporary HOME,
# removed at the end.
# Usage: caption_renders.sh [build dir] BUNDLE_A BUNDLE_B [photos] [out dir] [fuzz]
# (a bundle is a build's "bundle" folder, such as build/bundle or the one of an earlier build)
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "caption_renders: give the build and two bundles to compare (see the head of $0)"
  exit 0
fi
build=$(cd "$1" && pwd)
a=$(cd "$2" && pwd)
b=$(cd "$3" && pwd)
photos=${4:-30}
out=${5:-}
[ -n "$out" ] || out=$(mktemp -d /tmp/caption-renders.XXXXXX)
out=$(mkdir -p "$out" && cd "$out" && pwd)
fuzz=${6:-10%}
store="$build/bench/photo/bench_caption_store"
for f in "$store" "$a/Vistrel.app/Contents/bin/Vistrel" "$b/Vistrel.app/Contents/bin/Vistrel"; do
  [ -x "$f" ] || { echo "caption_renders: $f is missing (build bench_caption_store and the programs first)"; exit 0; }
done
if [ "${CAPTION_RENDERS_INNER:-}" != 1 ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" VISTREL_TEST=1
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  unset QT_QPA_PLATFORM VISTREL_BUNDLE VISTREL_UPDATE_HOST
  CAPTION_RENDERS_INNER=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    "$0" "$build" "$a" "$b" "$photos" "$out" "$fuzz"
  exit 0
fi

# The desktop's windows as its test interface tells them: "shown" once all are visible and opaque.
shown() {
  gdbus call --session --dest org.vistrel.Vistrel.desktop --object-path /org/vistrel/Vistrel/Test \
    --method org.vistrel.Vistrel.Test.State 2>/dev/null | python3 -c '
import plistlib, re, sys
raw = bytes(int(h, 16) for h in re.findall(r"0x([0-9a-f]{2})", sys.stdin.read()))
windows = plistlib.loads(raw).get("screenWindows", []) if raw else []
print("shown" if windows and all(w["visible"] and w["opacity"] >= 1 for w in windows) else "")'
}

# Bundle $1's desktop program on the store, its picture into $2.
draw() {
  "$1/Vistrel.app/Contents/bin/Vistrel" >"$HOME/desktop.log" 2>&1 &
  local pid=$! i
  for i in $(seq 1 600); do
    [ "$(shown)" = shown ] && break
    sleep 0.1
  done
  sleep 4
  import -window root "$2"
  kill "$pid"
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

"$store" "$photos" 0 styles
draw "$a" "$out/a.png"
draw "$b" "$out/b.png"
"$store" "$photos" 0 styles-hidden
draw "$a" "$out/without.png"
count() { convert "$1" -format '%[fx:round(mean*w*h)]' info:; }
# White where two pictures differ by more than $3 (grey difference).
differ() { convert "$1" "$2" -compose difference -composite -colorspace gray -threshold "$3" "$4"; }
differ "$out/a.png" "$out/without.png" 2% "$out/captions.png"
differ "$out/a.png" "$out/b.png" "$fuzz" "$out/differing.png"
convert "$out/differing.png" "$out/captions.png" -compose multiply -composite "$out/differing-captions.png"
compare -metric AE "$out/a.png" "$out/b.png" "$out/difference.png" >/dev/null 2>&1 || true
rmse=$(compare -metric RMSE "$out/a.png" "$out/b.png" null: 2>&1 || true)
echo "screen: $(count "$out/differing.png") of $(identify -format '%[fx:w*h]' "$out/a.png") pixels differ by more than $fuzz; RMSE $rmse"
echo "captions: $(count "$out/differing-captions.png") of the $(count "$out/captions.png") pixels the captions change differ by more than $fuzz"
echo "pictures: $out/a.png $out/b.png $out/difference.png"
