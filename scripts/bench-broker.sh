#!/usr/bin/env bash
# The shared-console benchmark (docs/performance.md, "Through the broker").
# Builds a Release console into build-bench/ (or $MAPVALE_BENCH_BUILD_DIR),
# then floods the radio console through a pseudo-terminal at four times the
# 9600-baud line rate for SECONDS (default 60), sharing through a mosquitto
# broker of its own on 127.0.0.1, once with 1 and once with 10 remote
# consoles: frames lost on any console, and latency from a frame's last byte
# to its board event on the remote consoles.
# Exits 1 when a frame was lost on any console.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build_dir="${MAPVALE_BENCH_BUILD_DIR:-$here/build-bench}"

"$here/scripts/setup.sh"
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAPVALE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target mapvale mapvale_flood_receive

echo "== machine"
echo "  $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
     "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg), mosquitto $(dpkg-query -W -f='${Version}' mosquitto 2>/dev/null || echo '?')"

status=0
for remotes in 1 10; do
  echo "== through the broker, $remotes remote console(s)"
  "$build_dir/bench/mapvale_flood_receive" --rate 3840 --seconds "$seconds" --remotes "$remotes" || status=1
done
exit "$status"
