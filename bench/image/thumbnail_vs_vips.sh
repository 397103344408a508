#!/usr/bin/env bash
# Decode a 6000 x 4000 JPEG to a 600-pixel-high picture and write it as JPEG: the importer's path
# (image_thumbnail) against vipsthumbnail on the same file. Prints the median wall time of each,
# their ratio and the peak memory of each run. Usage: thumbnail_vs_vips.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tools="$build/bench/image"
runner="$tools/image_bench_runner"
[ -x "$runner" ] && [ -x "$tools/image_thumbnail" ] || { echo "thumbnail_vs_vips: build the bench targets first"; exit 0; }
command -v vipsthumbnail >/dev/null || { echo "thumbnail_vs_vips: vipsthumbnail missing (scripts/install-deps)"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/photo-6000x4000.jpg"
"$tools/image_thumbnail" make-jpeg "$src" 6000 4000
runs=${RUNS:-7}

read -r ours_med ours_best ours_mib < <("$runner" "$runs" "$tools/image_thumbnail" "$src" "$work/ours.jpg" 600)
read -r vips_med vips_best vips_mib < <("$runner" "$runs" vipsthumbnail "$src" --size x600 -o "$work/vips.jpg[Q=85]")

printf 'decode 6000x4000 JPEG -> 600 px high -> JPEG 0.85 (median of %d runs, whole process)\n' "$runs"
printf '  %-16s %8.1f ms (best %.1f)  peak %6.1f MiB\n' "vistrel" "$ours_med" "$ours_best" "$ours_mib"
printf '  %-16s %8.1f ms (best %.1f)  peak %6.1f MiB\n' "vipsthumbnail" "$vips_med" "$vips_best" "$vips_mib"
awk -v a="$ours_med" -v b="$vips_med" 'BEGIN { printf "  ratio vistrel / vipsthumbnail: %.2f (below 1 is faster)\n", a / b }'
