#!/usr/bin/env bash
# Runs every fuzz target: first over its kept regression inputs, then for SECONDS of fuzzing
# from the committed seeds (new inputs go to the build folder, the seeds stay as committed).
# Prints the executions of each target; fails when any target finds a crash.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-work"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"  # the HTTP target's web root and certificates
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1  # the targets keep their servers for the whole run
targets=(quantity list_decoders json_string clean_path http_request watch_line path_parser path_parser_portable http_answer no_proxy)
status=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  regressions=("$here/regressions/${t%_portable}"/*)  # a portable build shares its target's inputs
  if [ -e "${regressions[0]}" ]; then
    if ! "$bin" "${regressions[@]}" >"$work/$t.regressions.log" 2>&1; then
      echo "fuzz_$t: a kept regression input fails again (see $work/$t.regressions.log)"
      status=1
    fi
  fi
done
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/crashes"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
    -artifact_prefix="$work/crashes/$t-" "$work/corpus/$t" "$here/corpus/${t%_portable}" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
printf '%-16s %14s %10s  %s\n' target executions corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  result=ok
  wait "${pids[$i]}" || { result="CRASH (see $work/$t.log and $work/crashes/)"; status=1; }
  execs=$(grep -o 'number_of_executed_units: [0-9]*' "$work/$t.log" | awk '{print $2}' || true)
  units=$(ls "$work/corpus/$t" | wc -l)
  printf '%-16s %14s %10s  %s\n' "$t" "${execs:-?}" "$units" "$result"
done
exit $status
