#!/usr/bin/env bash
# Sets up, builds and runs every test of the console:
#   1. the test suite on a normal build,
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. each fuzz target for a short fixed time (FUZZ_SECONDS, default 20).
# MAPVALE_TEST_STAGES picks stages, for example "suite" or "suite sanitize".
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
stages="${MAPVALE_TEST_STAGES:-suite sanitize fuzz}"
"$here/scripts/setup.sh"

run_suite() {
  local build_dir="$1"; shift
  MAPVALE_BUILD_DIR="$build_dir" "$here/scripts/build.sh" "$@"
  (cd "$build_dir" && QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
     ctest --output-on-failure -j "$(nproc)" --timeout 300)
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
        run_suite "$here/build-sanitize" -DMAPVALE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug ;;
    fuzz)
      echo "== fuzzing"
      FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$here/scripts/fuzz.sh" ;;
    *)
      echo "unknown test stage: $stage" >&2; exit 2 ;;
  esac
done
