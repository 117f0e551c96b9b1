#!/usr/bin/env bash
# How long a standby takes to lead after the leader is killed (SIGKILL) and after it is stopped
# (SIGTERM), with client-go's timings (15 s lease, 10 s renew deadline, 2 s retry): two, then
# three replicas against simcluster on loopback. Takes about a minute.
#   bench/takeover.sh BUILD_DIR
set -u
build=${1:?build dir}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/simcluster" --port "$port" --dir "$work/sa" --no-drift > "$work/sim.log" 2>&1 &
pids+=($!)
disown
for _ in $(seq 100); do [ -s "$work/sa/token" ] && [ -s "$work/sa/ca.crt" ] && break; sleep 0.1; done
echo ops > "$work/sa/namespace"
export KUBERNETES_SERVICE_HOST=127.0.0.1 KUBERNETES_SERVICE_PORT=$port LEADER_ELECTION=true

declare -A pid_of
start() {
  POD_NAME=$1 "$build/tests/evenkeel-replica" "$work/sa" 15000 10000 2000 2> "$work/$1.log" &
  pid_of[$1]=$!
  pids+=($!)
  disown
}
holder() {
  curl -s --cacert "$work/sa/ca.crt" -H "Authorization: Bearer $(cat "$work/sa/token")" \
    "https://127.0.0.1:$port/apis/coordination.k8s.io/v1/namespaces/ops/leases/evenkeel" |
    python3 -c 'import json, sys
try: print(json.load(sys.stdin)["spec"]["holderIdentity"])
except Exception: print("")'
}
# Waits (at most 60 s) until the holder is $1; prints the milliseconds since $2 (ms since epoch).
wait_for() {
  for _ in $(seq 1200); do
    [ "$(holder)" = "$1" ] && { echo $(( $(date +%s%3N) - $2 )); return 0; }
    sleep 0.05
  done
  echo "no takeover by $1" >&2; return 1
}

start replica-a
wait_for replica-a "$(date +%s%3N)" > /dev/null || exit 1
start replica-b
sleep 5  # the standby has seen the leader renew
t0=$(date +%s%3N); kill -9 "${pid_of[replica-a]}"
echo "sigkill_takeover_ms=$(wait_for replica-b "$t0")"
start replica-c
sleep 5
t0=$(date +%s%3N); kill -TERM "${pid_of[replica-b]}"
echo "sigterm_takeover_ms=$(wait_for replica-c "$t0")"
