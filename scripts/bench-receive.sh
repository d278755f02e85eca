#!/usr/bin/env bash
# The receive benchmark (docs/performance.md). Builds a Release console into
# build-bench/ (or $MAPVALE_BENCH_BUILD_DIR), then:
#   1. floods the headless console through a pseudo-terminal for SECONDS
#      (default 60) at the 9600-baud line rate, 960 bytes a second, and again
#      at four times that rate: frames sent and put on the board, latency
#      from a frame's last byte to its board event, console CPU per frame;
#   2. floods at four times the line rate from 5,000 vehicles in turn, for
#      90 s (long enough for every one to report), once headless and once
#      with the windows (offscreen, or under Xvfb with MAPVALE_BENCH_XVFB=1):
#      console CPU per frame side by side;
#   3. runs the Google Benchmark of the core path (no I/O, 5,000 vehicles).
# Exits 1 when a flood lost a frame.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build_dir="${MAPVALE_BENCH_BUILD_DIR:-$here/build-bench}"

"$here/scripts/setup.sh" test
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVALE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target mapvale mapvale_flood_receive mapvale_bench_core

echo "== machine"
echo "  $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
     "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
for rate in 960 3840; do
  echo "== receive"
  "$build_dir/bench/mapvale_flood_receive" --rate "$rate" --seconds "$seconds" || status=1
done

echo "== receive, 5,000 vehicles, headless and windowed"
fleet_seconds="${MAPVALE_BENCH_FLEET_SECONDS:-90}"
"$build_dir/bench/mapvale_flood_receive" --rate 3840 --units 5000 --seconds "$fleet_seconds" || status=1
if [ "${MAPVALE_BENCH_XVFB:-0}" = 1 ]; then
  QT_QPA_PLATFORM=xcb xvfb-run -a "$build_dir/bench/mapvale_flood_receive" --windowed \
    --rate 3840 --units 5000 --seconds "$fleet_seconds" || status=1
else
  "$build_dir/bench/mapvale_flood_receive" --windowed --rate 3840 --units 5000 \
    --seconds "$fleet_seconds" || status=1
fi

echo "== core path"
"$build_dir/bench/mapvale_bench_core" --benchmark_counters_tabular=true
echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
