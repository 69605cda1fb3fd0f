#!/usr/bin/env bash
# In-process fuzzing of the readers of outside input (libFuzzer, clang 16,
# libc++ 16, AddressSanitizer and UndefinedBehaviorSanitizer):
#   scripts/fuzz.sh --list                 the targets, one a line
#   scripts/fuzz.sh --build                builds every target, runs none
#   scripts/fuzz.sh TARGET SECONDS [ARGS]  builds if needed and fuzzes TARGET,
#                                          printing libFuzzer's own output;
#                                          ARGS go to libFuzzer
#   scripts/fuzz.sh TARGET FILE...         runs TARGET once on each file (a
#                                          saved crash, say)
#   scripts/fuzz.sh --smoke [SECONDS]      every target for SECONDS (default
#                                          20), as many at once as there are
#                                          cores; fails on any crash, leak,
#                                          time-out or broken property
# The seeds are fuzz/corpus/TARGET and the saved crashes, now fixed,
# fuzz/regressions/TARGET (the tests replay both; neither is written by a
# run); inputs found go to
# $ORVANE_FUZZ_BUILD_DIR/corpus/TARGET and crashes to
# $ORVANE_FUZZ_BUILD_DIR/artifacts/TARGET (default build/fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ORVANE_FUZZ_BUILD_DIR:-$root/build/fuzz}"

targets() { ls "$root/fuzz/corpus"; }

usage() {
  echo "usage: fuzz.sh --list | TARGET SECONDS [libFuzzer args] | TARGET FILE... | --smoke [SECONDS]" >&2
  exit 2
}

build_fuzzer() {
  if [ ! -f "$build/build.ninja" ]; then
    local launcher=()
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 \
      "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" -j "${ORVANE_FUZZ_JOBS:-$(nproc)}" >&2
}

known() {
  [ -d "$root/fuzz/corpus/$1" ] || { echo "unknown target $1; targets: $(targets | tr '\n' ' ')" >&2; exit 2; }
}

# run TARGET SECONDS [ARGS]: libFuzzer's output on standard error.
run() {
  local target=$1 seconds=$2
  shift 2
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  local seeds=("$root/fuzz/corpus/$target")
  [ -d "$root/fuzz/regressions/$target" ] && seeds+=("$root/fuzz/regressions/$target")
  # -timeout: one input taking seconds is a fault of its own.
  UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -dict="$root/fuzz/dict/$target.dict" -artifact_prefix="$build/artifacts/$target/" "$@" \
    "$build/corpus/$target" "${seeds[@]}"
}

smoke() {
  local seconds=$1 parallel=${ORVANE_FUZZ_PARALLEL:-$(nproc)} failed=0 target
  mkdir -p "$build/logs"
  local -a pids=() names=()
  for target in $(targets); do
    run "$target" "$seconds" 2>"$build/logs/$target.log" &
    pids+=($!)
    names+=("$target")
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  done
  for i in "${!pids[@]}"; do
    target=${names[$i]}
    if wait "${pids[$i]}"; then
      echo "fuzz $target: ok, $(grep -E '^#[0-9]+.*DONE' "$build/logs/$target.log" | tail -1 | sed 's/^#\([0-9]*\)[^c]*/\1 inputs, /')"
    else
      failed=1
      echo "fuzz $target: FAILED (input saved in $build/artifacts/$target/)"
      tail -n 60 "$build/logs/$target.log"
    fi
  done
  return "$failed"
}

[ $# -ge 1 ] || usage
case "$1" in
  --list) targets ;;
  --build) build_fuzzer ;;
  --smoke)
    seconds=${2:-20}
    build_fuzzer
    smoke "$seconds"
    ;;
  -*) usage ;;
  *)
    [ $# -ge 2 ] || usage
    target=$1
    known "$target"
    shift
    build_fuzzer
    if [[ $1 =~ ^[0-9]+$ ]]; then
      seconds=$1
      shift
      run "$target" "$seconds" "$@"
    else
      "$build/${target}_fuzz" "$@"
    fi
    ;;
esac
