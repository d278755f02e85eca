#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a fixed time, seeded with
# real frames and the real GPS sentences, several targets at once. Exits
# non-zero on any crash, after every target has run.
#   FUZZ_SECONDS   time per target (default 30)
#   FUZZ_JOBS      targets run at the same time (default: the number of cores)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${MAPVALE_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(nproc)}"
corpus_dir="$here/tests/data/corpus"

CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DMAPVALE_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cd "$here/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
cmake --build "$build_dir" -j "$(nproc)" --target $targets

work="$build_dir/fuzz-work"
mkdir -p "$work"

# Runs one target for $seconds; its log goes to $work/NAME.log and its exit
# status to $work/NAME.status.
fuzz_one() {
  local target="$1"; shift
  local name="${target#fuzz_}"
  local status=0
  "$build_dir/fuzz/$target" "$work/$name" "$@" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$work/$name-" >"$work/$name.log" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
}

running=0
for target in $targets; do
  name="${target#fuzz_}"
  mkdir -p "$work/$name"
  rm -f "$work/$name.status"
  seeds=("$here/fuzz/seeds/$name")
  if [ "$name" = receive_path ] && [ -f "$corpus_dir/rmc-real.tsv" ]; then
    python3 "$here/scripts/fuzz-seeds.py" "$corpus_dir/rmc-real.tsv" "$work/rmc-seeds"
    seeds+=("$work/rmc-seeds")
  fi
  if [ "$name" = help_file ]; then
    # The real help file, once under each of its topic keys.
    mkdir -p "$work/help-seeds"
    for key in $(grep -o '^~[A-Z0-9_]*' "$here/resources/CONSOLE.HLP"); do
      { echo "$key"; cat "$here/resources/CONSOLE.HLP"; } >"$work/help-seeds/${key#\~}.txt"
    done
    seeds+=("$work/help-seeds")
  fi
  existing=()
  for s in "${seeds[@]}"; do [ -d "$s" ] && existing+=("$s"); done
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz: $name for ${seconds}s"
  fuzz_one "$target" "${existing[@]}" &
  running=$((running + 1))
done
wait

failed=0
for target in $targets; do
  name="${target#fuzz_}"
  log="$work/$name.log"
  if [ "$(cat "$work/$name.status" 2>/dev/null)" != 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $name FAILED (see $log)"
    failed=1
    continue
  fi
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "fuzz: $name ok, ${runs:-?} inputs"
done
exit "$failed"
