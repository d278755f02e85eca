#!/usr/bin/env bash
# Sets up, builds and starts the console on its simulated fleet (--demo): no
# hardware and no settings needed. Arguments go to the console; with
# --port DEVICE it runs on that serial device instead of the demo fleet.
# Builds only the program, without tests or benchmarks, in build-run/ (or
# $MAPVALE_RUN_BUILD_DIR), so the first run starts as soon as it is compiled.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${MAPVALE_RUN_BUILD_DIR:-$here/build-run}"
"$here/scripts/setup.sh" run
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${MAPVALE_BUILD_TYPE:-RelWithDebInfo}" \
  -DMAPVALE_BUILD_TESTS=OFF -DMAPVALE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target mapvale
mode=(--demo)
for arg in "$@"; do
  case "$arg" in
    --port|--port=*) mode=() ;;
  esac
done
exec "$build_dir/src/mapvale" "${mode[@]}" "$@"
