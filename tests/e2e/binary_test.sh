#!/usr/bin/env bash
# The evenkeel binary as a process. Outside a cluster it logs its settings, then the
# configuration error, and exits 1. As root, inside a private network and mount namespace with
# the service-account folder bind-mounted and simcluster on loopback: a move reaches curl on
# /api/stream; SIGTERM, SIGHUP or SIGUSR1 during a replacement wait, or SIGTERM while the cordon
# write is still unanswered, leaves the node schedulable; after SIGKILL during the wait, the next
# start lifts the cordon its killed run left; killed mid-guard with SOFT_TAINT and
# PLACEMENT=guard-strict, the next start leaves no taint of its own but on nodes overloaded now;
# held to the tasks it has after start-up (a pids cgroup, when one can be made), it goes on
# balancing and serving; with several moves a pass, SIGTERM while they wait leaves every node
# schedulable, and after SIGKILL the next start lifts every cordon left; with NODE_VIEW=watch a
# cordon made by someone else reaches the next pass's report.
set -u
bin=${1:?evenkeel binary}
sim=${2:?simcluster binary}
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. Outside a cluster.
env -u KUBERNETES_SERVICE_HOST -u KUBERNETES_SERVICE_PORT "$bin" 2> "$work/out.log"
rc=$?
[ $rc -eq 1 ] || fail "exit status $rc outside a cluster"
grep -q '^[0-9/]* [0-9:]* ──────────── CONFIG ────────────$' "$work/out.log" || fail "no settings block"
tail -n 1 "$work/out.log" | grep -q 'unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined$' \
  || fail "last line is not the configuration error: $(tail -n 1 "$work/out.log")"
grep -q 'WebUI listening' "$work/out.log" && fail "the web server started although start-up failed"
echo "ok: outside a cluster"

# 2. Inside namespaces of our own.
if [ "$(id -u)" -ne 0 ] || ! unshare -mn true 2>/dev/null; then
  echo "SKIP: in-cluster run needs root and unshare -mn"
  echo "1 passed, 0 failed, 1 skipped"
  exit 0
fi

cat > "$work/inside.sh" <<'INSIDE'
set -u
bin=$1 sim=$2 work=$3 mode=$4
ip link set lo up
sa=/var/run/secrets/kubernetes.io/serviceaccount
mkdir -p /var/run/secrets
mount -t tmpfs tmpfs /var/run/secrets
mkdir -p "$sa"
args=(--port 6443 --dir "$work/sa-$mode" --no-drift)
[ "$mode" != stream ] && [ "$mode" != tasklimit ] && [ "$mode" != nodeview ] && args+=(--no-recreate)
# The cordon's write lands 1.5 s late, after the signal came.
[ "$mode" = inflight ] && args+=(--fault delay,method=PUT,delay=1500)
"$sim" "${args[@]}" > "$work/sim-$mode.log" 2>&1 &
simpid=$!
for _ in $(seq 50); do [ -f "$work/sa-$mode/token" ] && break; sleep 0.1; done
mount --bind "$work/sa-$mode" "$sa"
export KUBERNETES_SERVICE_HOST=127.0.0.1 KUBERNETES_SERVICE_PORT=6443
export CPU_OVERLOAD_THRESHOLD=70 CPU_UNDERLOAD_THRESHOLD=40 POD_EVICTION_INTERVAL=1 POD_RESPAWN_TIMEOUT=60
[ "$mode" = guardkill ] && export SOFT_TAINT=true PLACEMENT=guard-strict PLACEMENT_STRICT_TIMEOUT=60
case "$mode" in several*) export MAX_MOVES_PER_PASS=5 MAX_CORDONED_PERCENT=100 ;; esac
[ "$mode" = nodeview ] && export NODE_VIEW=watch POD_RESPAWN_TIMEOUT=5
"$bin" 2> "$work/svc-$mode.log" &
svc=$!
node_state() {
  curl -s --cacert "$sa/ca.crt" -H "Authorization: Bearer $(cat "$sa/token")" "https://127.0.0.1:6443/api/v1/nodes/$1"
}
status=0
if [ "$mode" = stream ]; then
  sleep 0.5
  curl -s -N --max-time 30 http://127.0.0.1:8080/api/stream > "$work/stream.txt" &
  curlpid=$!
  for _ in $(seq 300); do grep -q '^data: {"time"' "$work/stream.txt" 2>/dev/null && break; sleep 0.1; done
  kill $curlpid 2>/dev/null
  grep -q '^data: {"time":"[^"]*","namespace":"[^"]*","pod":"[^"]*","fromNode":"worker-[0-9]","toNode":"worker-[0-9]","reason":"node-utilization-imbalance"}$' "$work/stream.txt" || status=1
  grep -q 'Overloaded nodes: \[' "$work/svc-$mode.log" || status=1
  # The probes: the loop has ended a pass, and the web side answers.
  curl -s --max-time 5 http://127.0.0.1:8080/healthz | grep -q '^ok: the last balancing pass ended [0-9]*s ago$' || status=11
  [ "$(curl -s --max-time 5 http://127.0.0.1:8080/readyz)" = ok ] || status=12
  kill -TERM $svc
elif [ "$mode" = tasklimit ]; then
  for _ in $(seq 300); do grep -q 'Overloaded nodes' "$work/svc-$mode.log" && break; sleep 0.1; done
  group=/sys/fs/cgroup/pids/evenkeel-e2e-$$
  mkdir "$group" 2>/dev/null || { kill -TERM $svc; kill $simpid; echo "skip: no pids cgroup"; exit 0; }
  trap 'rmdir "$group" 2>/dev/null' EXIT
  grep '^Threads:' /proc/$svc/status | awk '{print $2}' > "$group/pids.max"
  echo $svc > "$group/cgroup.procs"
  before=$(grep -c 'Overloaded nodes' "$work/svc-$mode.log")
  curls=()
  for _ in $(seq 40); do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 10 http://127.0.0.1:8080/api/pods >> "$work/codes" &
    curls+=($!)
  done
  wait "${curls[@]}"
  [ "$(grep -c '^200$' "$work/codes")" -eq 40 ] || status=10
  sleep 3
  kill -0 $svc || status=7
  [ "$(grep -c 'Overloaded nodes' "$work/svc-$mode.log")" -gt "$before" ] || status=8
  curl -s --max-time 5 http://127.0.0.1:8080/api/nodes | grep -q 'worker-' || status=9
  kill -TERM $svc
  wait $svc 2>/dev/null
  rmdir "$group"
elif [ "$mode" = guardkill ]; then
  ours() {  # "node effect" for every taint of ours
    curl -s --cacert "$sa/ca.crt" -H "Authorization: Bearer $(cat "$sa/token")" https://127.0.0.1:6443/api/v1/nodes |
      python3 -c 'import json,sys
for n in json.load(sys.stdin)["items"]:
    for t in n["spec"].get("taints") or []:
        if t["key"] == "evenkeel.io/overloaded": print(n["metadata"]["name"], t["effect"])'
  }
  for _ in $(seq 300); do grep -q 'Deleted pod' "$work/svc-$mode.log" && break; sleep 0.1; done
  grep -q 'Deleted pod' "$work/svc-$mode.log" || status=1
  ours > "$work/taints-before"
  [ -s "$work/taints-before" ] || status=2
  kill -KILL $svc
  wait $svc 2>/dev/null
  [ "$(ours)" = "$(cat "$work/taints-before")" ] || status=3  # nobody lifted them
  unset PLACEMENT  # the restart guards nothing of its own
  "$bin" 2> "$work/svc-$mode-again.log" &
  svc=$!
  for _ in $(seq 100); do grep -q 'Overloaded nodes' "$work/svc-$mode-again.log" && break; sleep 0.1; done
  sleep 0.5
  over=$(sed -n 's/.*Overloaded nodes: \[\(.*\)\]$/\1/p' "$work/svc-$mode-again.log" | tail -n 1)
  while read -r node effect; do
    [ "$effect" = PreferNoSchedule ] || status=4
    case " $over " in *" $node "*) ;; *) status=5 ;; esac
  done < <(ours)
  kill -TERM $svc
  wait $svc
  [ -z "$(ours)" ] || status=7  # and none after a stop
elif [ "$mode" = several ] || [ "$mode" = severalkill ]; then
  for _ in $(seq 300); do [ "$(grep -c 'Deleted pod' "$work/svc-$mode.log")" -ge 2 ] && break; sleep 0.1; done
  [ "$(grep -c 'Deleted pod' "$work/svc-$mode.log")" -ge 2 ] || status=1
  if [ "$mode" = several ]; then
    kill -TERM $svc
    wait $svc
    grep -q "Received SIGTERM, uncordoning nodes \[worker-[0-9] worker-[0-9]\] before exit" "$work/svc-$mode.log" || status=3
  else
    # Killed with both cordons held: the next start lifts both.
    kill -KILL $svc
    wait $svc 2>/dev/null
    "$bin" 2> "$work/svc-$mode-again.log" &
    svc=$!
    for _ in $(seq 100); do [ "$(grep -c 'left cordoned by an earlier run' "$work/svc-$mode-again.log")" -ge 2 ] && break; sleep 0.1; done
    [ "$(grep -c 'Uncordoned node worker-[0-9], left cordoned by an earlier run of this service' "$work/svc-$mode-again.log")" -eq 2 ] || status=6
    kill -TERM $svc
    wait $svc
  fi
  curl -s --cacert "$sa/ca.crt" -H "Authorization: Bearer $(cat "$sa/token")" "https://127.0.0.1:6443/api/v1/nodes" \
    | grep -q '"unschedulable":true' && status=4
elif [ "$mode" = nodeview ]; then
  # NODE_VIEW=watch: someone else's cordon reaches the next pass's report through the watch.
  for _ in $(seq 300); do grep -q 'Underloaded nodes: \[' "$work/svc-$mode.log" && break; sleep 0.1; done
  grep -q '^[0-9/]* [0-9:]* NODE_VIEW                  = watch$' "$work/svc-$mode.log" || status=1
  node=$(sed -n 's/.*Underloaded nodes: \[\([^] ]*\).*/\1/p' "$work/svc-$mode.log" | head -n 1)
  [ -n "$node" ] || status=2
  node_state "$node" | python3 -c 'import json,sys; n=json.load(sys.stdin); n["spec"]["unschedulable"]=True; print(json.dumps(n))' > "$work/cordoned.json"
  curl -s -o /dev/null -X PUT --cacert "$sa/ca.crt" -H "Authorization: Bearer $(cat "$sa/token")" -H 'Content-Type: application/json' \
    --data-binary @"$work/cordoned.json" "https://127.0.0.1:6443/api/v1/nodes/$node"
  cordoned() {
    curl -s --max-time 5 http://127.0.0.1:8080/api/report | python3 -c 'import json,sys
r=json.load(sys.stdin) or {"nodes":[]}
print(any(n["name"]==sys.argv[1] and n["cordoned"] for n in r["nodes"]))' "$node"
  }
  for _ in $(seq 300); do [ "$(cordoned)" = True ] && break; sleep 0.1; done
  [ "$(cordoned)" = True ] || status=3
  kill -TERM $svc
elif [ "$mode" = inflight ]; then
  for _ in $(seq 300); do grep -q 'Rescheduling pod' "$work/svc-$mode.log" && break; sleep 0.1; done
  node=$(sed -n 's/.*Rescheduling pod [^ ]* from \([^ ]*\) to .*/\1/p' "$work/svc-$mode.log" | head -n 1)
  sleep 0.3
  kill -TERM $svc
  wait $svc
  grep -q "Received SIGTERM, uncordoning node $node before exit" "$work/svc-$mode.log" || status=3
  sleep 1.5  # a write that was not waited for would land now
  node_state "$node" | grep -q '"unschedulable":true' && status=4
else
  for _ in $(seq 300); do grep -q 'Deleted pod' "$work/svc-$mode.log" && break; sleep 0.1; done
  grep -q 'Deleted pod' "$work/svc-$mode.log" || status=1
  node=$(sed -n 's/.*Succesfully cordoned node \(.*\)$/\1/p' "$work/svc-$mode.log" | head -n 1)
  node_state "$node" | grep -q '"unschedulable":true' || status=2
  sig=$(echo "$mode" | tr a-z A-Z)
  kill -"${sig#SIG}" $svc
  wait $svc
  if [ "$mode" = sigkill ]; then
    node_state "$node" | grep -q '"unschedulable":true' || status=5
    "$bin" 2> "$work/svc-$mode-again.log" &
    svc=$!
    for _ in $(seq 100); do grep -q 'left cordoned by an earlier run' "$work/svc-$mode-again.log" && break; sleep 0.1; done
    grep -q "Uncordoned node $node, left cordoned by an earlier run of this service" "$work/svc-$mode-again.log" || status=6
    kill -TERM $svc
  else
    grep -q "Received $sig, uncordoning node $node before exit" "$work/svc-$mode.log" || status=3
  fi
  node_state "$node" | grep -q '"unschedulable":true' && status=4
fi
wait $svc 2>/dev/null
kill $simpid
exit $status
INSIDE

for mode in stream sigterm sighup sigusr1 inflight sigkill guardkill tasklimit several severalkill nodeview; do
  unshare -mn bash "$work/inside.sh" "$bin" "$sim" "$work" "$mode"
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "--- service log ($mode)"; cat "$work/svc-$mode.log"
    [ -f "$work/stream.txt" ] && { echo "--- stream"; cat "$work/stream.txt"; }
    [ -f "$work/svc-$mode-again.log" ] && { echo "--- service log after the restart"; cat "$work/svc-$mode-again.log"; }
    fail "in-cluster run '$mode' (code $rc)"
  fi
  echo "ok: in-cluster $mode"
done
echo "12 passed, 0 failed"
