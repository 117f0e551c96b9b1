#!/usr/bin/env bash
# Runs every benchmark scenario once; figures go to standard output.
set -euo pipefail
b=${1:-build}
for what in nodes pods; do
  for how in stream dom; do "$b/bench/bench_decode" "$what" "$how" 5; done
done
