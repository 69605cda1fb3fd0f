#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every
# test, then the thread-sanitizer build of the concurrency tests (the tests
# labelled "concurrency", see ORVANE_CONCURRENCY_TESTS), then every fuzz
# target for a short fixed time (the fuzz build is a clang build of its own,
# see scripts/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each phase's wall time, for keeping the run's length in view.
phase_start=$SECONDS
phase_done() {
  echo "test.sh: $1 took $((SECONDS - phase_start)) s (total $SECONDS s)"
  phase_start=$SECONDS
}
bash "$root/scripts/setup.sh"
phase_done setup
build="${ORVANE_TEST_BUILD_DIR:-$root/build/test}"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BENCH=OFF
cmake --build "$build" -j "$jobs"
phase_done "sanitizer build"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
phase_done "sanitizer tests"
tsan="${ORVANE_TSAN_BUILD_DIR:-$root/build/tsan}"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_TSAN=ON -DORVANE_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target orvane_concurrency_tests
phase_done "thread-sanitizer build"
ctest --test-dir "$tsan" -L concurrency --output-on-failure -j "$jobs" --timeout 600
phase_done "thread-sanitizer tests"
bash "$root/scripts/fuzz.sh" --smoke 20
phase_done "fuzz build and smoke run"
