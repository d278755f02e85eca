#!/usr/bin/env bash
# The soak run: days of simulated fleet traffic through the real headless
# console over a pseudo-terminal (bench/soak.cpp). A command to run by hand,
# not a test: by default 500 units reporting every 30 s for 24 hours of
# traffic at 100 times real time (14.4 minutes), with emergencies, commands
# and unanswered commands. Prints the machine, then the driver's figures;
# the log is kept in the build directory. Arguments go to the driver, e.g.
#   scripts/soak.sh --hours 1          a short run
#   scripts/soak.sh --speed 0          as fast as the console takes the frames
# Exit status 0 when nothing was lost and every command ended as it should.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${MAPVALE_SOAK_BUILD_DIR:-$here/build-soak}"

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMAPVALE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target mapvale mapvale_soak

log="$build_dir/soak-$(date +%Y%m%d-%H%M%S).log"
{
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory," \
    "load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
  echo "command: scripts/soak.sh $*"
} | tee "$log"
status=0
"$build_dir/bench/mapvale_soak" --console "$build_dir/src/mapvale" "$@" 2>&1 | tee -a "$log" ||
  status=$?
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end; log: $log" | tee -a "$log"
exit "$status"
