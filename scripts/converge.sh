#!/usr/bin/env bash
# Runs N seeds of the convergence suite (testing/convergence): three composed
# cores against the test relay on loopback, under relay faults, offline
# periods and restarts. Builds the suite in the optimised build (build/release,
# or the build directory named by ORVANE_BUILD_DIR) and runs the seeds FIRST
# .. FIRST+N-1 (FIRST from ORVANE_CONVERGE_FIRST, 1 by default) in as many
# processes at once as there are cores (ORVANE_CONVERGE_JOBS). Prints one
# line per seed, the schedule and logs of every failed one, and the slowest
# run; exits 1 when any seed failed.
#
# usage: bash scripts/converge.sh N
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count="${1:-10}"
if ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/converge.sh N" >&2
  exit 2
fi
first="${ORVANE_CONVERGE_FIRST:-1}"
jobs="${ORVANE_CONVERGE_JOBS:-$(nproc)}"
build="${ORVANE_BUILD_DIR:-$root/build/release}"
bash "$root/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(nproc)" --target convergence_suite
suite="$build/testing/convergence/convergence_suite"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
seq "$first" $((first + count - 1)) |
  xargs -P "$jobs" -I{} sh -c '"$1" --seed "$2" > "$3/seed-$2.log" 2>&1; echo "$?" > "$3/seed-$2.status"' \
    sh "$suite" {} "$logs"

failed=0
slowest_seed=""
slowest="0"
for seed in $(seq "$first" $((first + count - 1))); do
  log="$logs/seed-$seed.log"
  line=$(grep "^seed $seed " "$log" || echo "seed $seed FAILED (no result line)")
  echo "$line"
  if [ "$(cat "$logs/seed-$seed.status")" != 0 ]; then
    failed=$((failed + 1))
    cat "$log"
  fi
  time=$(echo "$line" | sed -n 's/.* in \([0-9.]*\) s .*/\1/p')
  if [ -n "$time" ] && awk -v a="$time" -v b="$slowest" 'BEGIN { exit !(a > b) }'; then
    slowest="$time"
    slowest_seed="$seed"
  fi
done
echo "converge: $count seeds from $first, $failed failed; slowest: seed $slowest_seed in $slowest s"
[ "$failed" -eq 0 ]
