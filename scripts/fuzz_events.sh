#!/usr/bin/env bash
# Builds the libFuzzer target of the event text entry with clang (ASan and
# UBSan) and runs it: scripts/fuzz_events.sh [seconds] (default 600).
# libstdc++ 12 hides std::expected from clang 14, whose concepts macro is
# older than the library asks for although the parts used here compile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${ORVANE_FUZZ_DIR:-$root/build/fuzz}"
seconds="${1:-600}"
mkdir -p "$out/corpus"
sources=(
  core/base/debug_text.cpp core/base/timestamps.cpp core/base/trace.cpp core/json/*.cpp core/events/*.cpp
  core/events/tests/fuzz/domain_event_fuzz.cpp
)
cd "$root"
clang++ -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" "${sources[@]}" -lfmt \
  -o "$out/domain_event_fuzz"
# Seed with the golden events.
if [ -z "$(ls -A "$out/corpus")" ]; then
  split -l 1 -a 3 core/events/tests/data/domain_events.golden "$out/corpus/golden-"
fi
"$out/domain_event_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$out/corpus"
