#!/usr/bin/env bash
# Coverage-guided fuzzing of the reader entries with AFL++ and
# AddressSanitizer: scripts/fuzz_afl.sh TARGET [seconds] (default 600), TARGET
# one of domain_event, command_reader, query_reader. Not part of CI; needs the
# afl++ package. Crashes land in $ORVANE_AFL_DIR/TARGET/out/default/crashes
# (default build/afl); replay one with `build/afl/TARGET_fuzz FILE`.
#
# AFL++'s GCC plugin (afl-g++-fast) refuses Debian's g++ 12 (the plugin was
# built against another 12.2.0 release and its version check fails), so the
# classic afl-g++ instrumentation is used: fork server, no persistent mode.
set -euo pipefail
target="${1:?usage: fuzz_afl.sh domain_event|command_reader|query_reader [seconds]}"
seconds="${2:-600}"
root=$(cd "$(dirname "$0")/.." && pwd)
out="${ORVANE_AFL_DIR:-$root/build/afl}"
case "$target" in
  domain_event | command_reader | query_reader) ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
cd "$root"
sources=(
  core/base/debug_text.cpp core/base/timestamps.cpp core/base/trace.cpp core/base/utf8.cpp core/json/*.cpp
  core/events/*.cpp core/dto/*.cpp core/events/tests/fuzz/file_driver.cpp
)
case "$target" in
  domain_event) entry=core/events/tests/fuzz/${target}_fuzz.cpp ;;
  *) entry=core/dto/tests/fuzz/${target}_fuzz.cpp ;;
esac
export AFL_USE_ASAN=1 AFL_QUIET=1
flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -I"$root")
mkdir -p "$out/obj"
# Objects are shared by the targets; rebuilt when their source is newer.
printf '%s\n' "${sources[@]}" "$entry" | xargs -P 4 -I{} sh -c '
  o="$0/obj/$(echo "$1" | tr / _).o"
  if [ ! -e "$o" ] || [ "$1" -nt "$o" ] || [ -n "$(find core -name "*.hpp" -newer "$o" | head -1)" ]; then
    afl-g++ '"${flags[*]}"' -c "$1" -o "$o"
  fi' "$out" {}
objs=()
for s in "${sources[@]}"; do objs+=("$out/obj/$(echo "$s" | tr / _).o"); done
afl-g++ "${flags[@]}" "${objs[@]}" "$out/obj/$(echo "$entry" | tr / _).o" -lfmt -o "$out/${target}_fuzz"

work="$out/$target"
mkdir -p "$work/seeds"
dict="$work/tokens.dict"
printf '"{"\n"}"\n"["\n"]"\n"\\""\n":"\n","\n"null"\n"true"\n"false"\n"-0"\n"1e400"\n"\\\\u00e9"\n"\\\\ud83d"\n' >"$dict"
if [ -z "$(ls -A "$work/seeds")" ]; then
  case "$target" in
    domain_event)
      split -l 1 -a 3 core/events/tests/data/domain_events.golden "$work/seeds/golden-"
      ;;
    command_reader | query_reader)
      n=0
      for body in \
        '{"command":{"type":"AddThing","parent_id":"p","label":"l","place_at_bottom":true}}' \
        '{"command":["SubmitInstallGroupingClaim","c","i",{"kind":"distinctPerson","device_label":"L"},["pairJoin",null]]}' \
        '{"command":{"type":"CreateTimeBudget","definition":{"name":"n","total":{"type":0,"hours":2},"periods":[["p",["monday"],{"type":"custom","startTime":"1","endTime":"2"},1,2,3]]}}}' \
        '{"command":{"type":"ApplySubjectChange","thing_id":"t","decision_id":"d","field_patches":[["f"],{"fieldId":"g","valueJson":null}]}}' \
        '{"command":{"type":"SetThingLocation","thing_id":"t","precision":"exact","lat":52.37,"lng":4.89,"place_label":"A"}}' \
        '{"command":{"label":"x","type":"RenameThing","thing_id":"t\u00e9","label":"y"},"command":{"type":"WipeAllData"}}' \
        '{"query":{"type":"SearchLocal","query":"q","scope":{"people":null},"sort":"recent","limit":500}}' \
        '{"query":["GetDomainEventsSince",-1,18446744073709551615]}' \
        '{"query":{"type":"GetNextForm","thing_id":"t","staged_fields":[{"fieldId":"\u00e9\ud83d\ude00"}]}}'; do
        n=$((n + 1))
        printf '%s' "$body" >"$work/seeds/seed-$n"
      done
      ;;
  esac
fi
# The names the readers match, so mutations reach past the tag.
case "$target" in
  domain_event)
    sed -n 's/^ *K("\([A-Za-z]*\)".*/"\1"/p' core/events/domain_catalog.cpp >>"$dict"
    sed -n 's/^ *X([A-Za-z]*, \([a-z_]*\),.*/"\1"/p' core/events/domain_catalog.cpp | sort -u >>"$dict"
    ;;
  command_reader)
    sed -n 's/.*ORVANE_KIND(\([A-Za-z]*\)).*/"\1"/p' core/dto/command.hpp >>"$dict"
    printf '"command"\n"type"\n' >>"$dict"
    ;;
  query_reader)
    sed -n 's/.*ORVANE_KIND(\([A-Za-z]*\)).*/"\1"/p' core/dto/query.hpp >>"$dict"
    printf '"query"\n"type"\n' >>"$dict"
    ;;
esac
export AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
resume=()
[ -d "$work/out/default/queue" ] && resume=(-i -) || resume=(-i "$work/seeds")
afl-fuzz "${resume[@]}" -o "$work/out" -x "$dict" -m none -t 2000 -V "$seconds" -- "$out/${target}_fuzz" @@ \
  >"$work/afl.log" 2>&1 || true
stats="$work/out/default/fuzzer_stats"
grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs|bitmap_cvg) ' "$stats"
