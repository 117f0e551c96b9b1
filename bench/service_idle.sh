#!/usr/bin/env bash
# The service binary itself, idle: inside private network and mount namespaces (root only) with
# simcluster's six-node cluster on loopback and nothing overloaded, so that each pass is the two
# lists and the classification. Prints one line: RSS (and its anonymous and file parts) after
# start-up and after PASSES passes (start_vmrss_kib=... end_rssanon_kib=... passes=N), and with
# LATER also after LATER passes (later_vmrss_kib=... later_passes=N), then the resident kB of
# every mapped file, largest first.
#   bench/service_idle.sh EVENKEEL SIMCLUSTER PASSES [LATER]
set -u
bin=$1 sim=$2 passes=$3 later=${4:-0}
work=$(mktemp -d /tmp/evenkeel-idle.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/inside.sh" <<'INSIDE'
set -u
bin=$1 sim=$2 passes=$3 work=$4 scripts=$5 later=$6
. "$scripts/loopback_cluster.sh"
CPU_OVERLOAD_THRESHOLD=100 POD_EVICTION_INTERVAL=0 \
  "$bin" 2>"$work/svc.log" &
svc=$!
passes_done() { grep -c 'Overloaded nodes' "$work/svc.log"; }
level() { awk -v p="$1" '/^(VmRSS|RssAnon|RssFile):/ {k = tolower($1); sub(":", "", k); printf "%s_%s_kib=%s ", p, k, $2}' "/proc/$svc/status"; }
for _ in $(seq 100); do [ "$(passes_done)" -ge 2 ] && break; sleep 0.05; done
start=$(level start)
wait_for() { for _ in $(seq $(($1 * 2 + 200))); do [ "$(passes_done)" -ge "$1" ] && break; sleep 0.05; done; }
wait_for "$passes"
end="$(level end)passes=$(passes_done)"
if [ "$later" -gt 0 ]; then
  wait_for "$later"
  end="$end $(level later)later_passes=$(passes_done)"
fi
echo "${start}${end}"
awk '/^[0-9a-f]+-[0-9a-f]+ / {f=$6} /^Rss:/ {r[f]+=$2} END {for (k in r) if (r[k] > 0) printf "%6d kB %s\n", r[k], k}' \
  "/proc/$svc/smaps" | sort -rn
kill "$svc" "$simpid"
INSIDE
unshare -mn bash "$work/inside.sh" "$bin" "$sim" "$passes" "$work" "$(dirname "$(realpath "$0")")/../scripts" "$later"
