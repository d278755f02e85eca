#!/usr/bin/env bash
# Sets up, builds and runs every test of the console:
#   1. the test suite on a normal build,
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. each fuzz target for a short fixed time (FUZZ_SECONDS, default 20).
# MAPVALE_TEST_STAGES picks stages, for example "suite" or "suite sanitize".
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
stages="${MAPVALE_TEST_STAGES:-suite sanitize fuzz}"
"$here/scripts/setup.sh" test

passed=0
failed=0
run_suite() {
  local build_dir="$1"; shift
  MAPVALE_BUILD_DIR="$build_dir" "$here/scripts/build.sh" "$@"
  local log="$build_dir/ctest-summary.log"
  local status=0
  (cd "$build_dir" && QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
     ctest --output-on-failure -j "$(nproc)" --timeout 300) | tee "$log" || status=$?
  # "100% tests passed, 0 tests failed out of 320"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + ${total:-0} - ${bad:-0}))
  failed=$((failed + ${bad:-0}))
  return "$status"
}

for stage in $stages; do
  case "$stage" in
    suite)
      echo "== tests"
      run_suite "${MAPVALE_BUILD_DIR:-$here/build}" ;;
    sanitize)
      echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
      ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
      LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_suite "$here/build-sanitize" -DMAPVALE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
          -DMAPVALE_BUILD_BENCH=OFF ;;
    fuzz)
      echo "== fuzzing"
      FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$here/scripts/fuzz.sh" ;;
    *)
      echo "unknown test stage: $stage" >&2; exit 2 ;;
  esac
done

echo "tests: $passed passed, $failed failed"
