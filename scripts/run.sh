#!/usr/bin/env bash
# Sets up, builds and starts the console on its simulated fleet (--demo): no
# hardware and no settings needed. Arguments go to the console; with
# --port DEVICE it runs on that serial device instead of the demo fleet.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
mode=(--demo)
for arg in "$@"; do
  case "$arg" in
    --port|--port=*) mode=() ;;
  esac
done
exec "${MAPVALE_BUILD_DIR:-$here/build}/src/mapvale" "${mode[@]}" "$@"
