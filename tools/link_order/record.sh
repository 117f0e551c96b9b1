#!/usr/bin/env bash
# Records which functions of the service binary its steady life runs, for the linker to lay them
# out side by side (tools/link_order/hot_functions.txt, read by the service's link).
#
# Why: a code page the service touches once keeps the 64 kB around it resident (the kernel maps
# file pages in 64 kB windows), and the functions a start-up, a pass and the web routes run are
# spread over the whole 5 MB of the binary. Listed first in the layout they fill 2 MB instead.
#
# Runs EVENKEEL under callgrind inside private network and mount namespaces (root only), against
# SIMCLUSTER's six-node cluster on loopback: start-up, PASSES passes, and each web route asked
# once. Writes the mangled names to OUT in name order, so that a new recording's diff shows what
# changed; with --add, adds them to those OUT has (the list kept in the tree holds both the test
# build's names and the image's -O3 build's, whose clones of inlined functions are named apart).
#   tools/link_order/record.sh [--add] EVENKEEL SIMCLUSTER PASSES OUT
set -euo pipefail
add=false
[ "${1:-}" = --add ] && { add=true; shift; }
bin=$(realpath "$1") sim=$(realpath "$2") passes=$3 out=$4
command -v valgrind >/dev/null || { echo "record.sh: needs valgrind (make deps)" >&2; exit 2; }
work=$(mktemp -d /tmp/evenkeel-order.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
bin=$1 sim=$2 passes=$3 work=$4 scripts=$5
. "$scripts/loopback_cluster.sh"
CPU_OVERLOAD_THRESHOLD=100 POD_EVICTION_INTERVAL=0 \
  valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/profile" \
  "$bin" 2>"$work/svc.log" &
svc=$!
passes_done() { grep -c 'Overloaded nodes' "$work/svc.log" || true; }
for _ in $(seq 1200); do [ "$(passes_done)" -ge "$passes" ] && break; sleep 0.1; done
for path in / /api/nodes /api/pods /api/events /api/config /api/report /api/trend /api/status /metrics; do
  curl -s -o /dev/null --compressed "http://127.0.0.1:8080$path" || true
done
curl -s -o /dev/null -m 1 "http://127.0.0.1:8080/api/stream" || true
# SIGTERM: the service stops as in a rollout, and callgrind writes its profile at the exit.
kill -TERM "$svc"; wait "$svc" || true
kill "$simpid"
INSIDE
unshare -mn bash "$work/inside.sh" "$bin" "$sim" "$passes" "$work" "$(dirname "$(realpath "$0")")/../../scripts"
# The profile names each object (ob=) and function (fn=) once in full and later by number only.
awk -v want="$bin" '
  function named(line, table,   id, name) {
    id = line; sub(/^[a-z]+=\(/, "", id); sub(/\).*/, "", id)
    name = line; sub(/^[a-z]+=\([0-9]+\) ?/, "", name)
    if (name != "") table[id] = name
    return table[id]
  }
  /^ob=/ { ob = named($0, objects) }
  /^cob=/ { named($0, objects) }
  /^cfn=/ { named($0, functions) }
  /^fn=/ { fn = named($0, functions); if (ob == want && !(fn in seen)) { seen[fn] = 1; print fn } }
' "$work/profile" >"$work/names"
recorded=$(wc -l <"$work/names")
$add && [ -f "$out" ] && cat "$out" >>"$work/names"
LC_ALL=C sort -u "$work/names" >"$out"
echo "record.sh: $recorded functions of $bin recorded, $(wc -l <"$out") in $out"
