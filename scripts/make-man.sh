#!/usr/bin/env bash
# Writes the manual pages packaging/mapvale.1 and packaging/mapvale-sim.1
# from the programs' own --help (help2man), from a build folder holding
# both programs (default build/). Run after changing either program's options.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$here/build}"
version=$(sed -nE 's/^project\(Mapvale VERSION ([0-9.]+).*/\1/p' "$here/CMakeLists.txt")
export QT_QPA_PLATFORM=offscreen
help2man --no-info --no-discard-stderr --version-string="$version" \
  --name="radio dispatch console for vehicle fleets" \
  --source="Mapvale $version" --section=1 \
  --include="$here/packaging/mapvale.h2m" \
  --output="$here/packaging/mapvale.1" "$build_dir/src/mapvale"
help2man --no-info --no-discard-stderr --version-string="$version" \
  --name="simulated vehicle fleet and interface unit for the Mapvale console" \
  --source="Mapvale $version" --section=1 \
  --include="$here/packaging/mapvale-sim.h2m" \
  --output="$here/packaging/mapvale-sim.1" "$build_dir/src/mapvale-sim"
