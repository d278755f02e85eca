#!/usr/bin/env bash
# Every include arrow of the console logic points one way:
#   core (the ground) <- rx, tx, board, config (subsystems) <- console <- map <- faces <- app
#   the store takes events, the board and the vehicle table, never the console
# Prints each include that points the wrong way and fails if there is one.
set -euo pipefail
src="${1:?usage: check-layers.sh SRC_DIR}"
status=0

check() { # folder, pattern of include paths it may not use, why
  local folder="$1" forbidden="$2" why="$3" hits
  hits=$(grep -rnE "^#include \"(${forbidden})" "$src/$folder" --include='*.h' --include='*.cpp' \
           | grep -v "/ui/" || true)
  if [ -n "$hits" ]; then
    echo "$folder: $why"
    echo "$hits"
    status=1
  fi
}

check core "rx/|tx/|board/|config/|console/|io/|headless/|app/|sim/|broker/" "the ground includes no subsystem"
for sub in rx tx board config; do
  check "$sub" "console/|io/|headless/|app/|sim/|broker/|[a-z]+/ui/" "a subsystem includes no console, face or wiring"
done
check console "io/|headless/|app/|sim/|broker/|[a-z]+/ui/" "the console includes no face or wiring"
check map "io/|headless/|app/|sim/|[a-z]+/ui/" "the map's logic includes no face or wiring"
check store "console/|io/|headless/|app/|sim/|broker/|map/|[a-z]+/ui/" "the store knows events and tables, not the console"
check broker "io/|headless/|app/|sim/|[a-z]+/ui/" "the broker link includes no face or wiring"
exit $status
