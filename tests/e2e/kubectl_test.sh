#!/usr/bin/env bash
# Real kubectl against simcluster while the service moves pods in it (the demo): nodes, pods
# and the Events of the moves list as kubectl shows them, and cordon / uncordon go through.
# As root the run is inside a network namespace of its own; otherwise on loopback.
#   kubectl_test.sh EVENKEEL_DEMO_BINARY
set -u
demo=${1:?evenkeel-demo binary}
fail() { echo "FAIL: $*"; exit 1; }
command -v kubectl >/dev/null || { echo "SKIP: no kubectl (make deps installs it)"; echo "0 passed, 0 failed, 1 skipped"; exit 0; }
. "$(dirname "$0")/demo_run.sh"
in_own_netns "$@"
work=$(mktemp -d)
trap 'stop_demo; rm -rf "$work"' EXIT
# Moves every couple of seconds, no drift: worker-6 stays underloaded, so only this test cordons it.
POD_EVICTION_INTERVAL=1 start_demo "$work" --drift 0
# The demo writes a kubeconfig for its cluster beside the CA and token (the README's recipe).
[ -s "$sa/kubeconfig" ] || fail "the demo wrote no kubeconfig in $sa"
export KUBECONFIG=$sa/kubeconfig
k() { kubectl --request-timeout=5s "$@" 2>&1; }
passed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }

out=$(k get nodes)
echo "$out" | grep -Eq '^NAME +STATUS +ROLES +AGE +VERSION$' || fail "get nodes: $out"
[ "$(echo "$out" | grep -Ec '^worker-[1-6] +Ready')" -eq 6 ] || fail "get nodes: $out"
ok "get nodes"

out=$(k get pods -A)
echo "$out" | grep -Eq '^NAMESPACE +NAME +READY +STATUS +RESTARTS +AGE$' || fail "get pods -A: $out"
echo "$out" | grep -Eq '^kube-system +coredns-[0-9a-z-]+ +1/1 +Running +0 ' || fail "get pods -A: $out"
ok "get pods -A"

for _ in $(seq 150); do
  out=$(k get events -A)
  echo "$out" | grep -Eq ' (Moved|MoveMadeWorse) +pod/' && break
  sleep 0.2
done
echo "$out" | grep -Eq '^NAMESPACE +LAST SEEN +TYPE +REASON +OBJECT +MESSAGE$' || fail "get events -A: $out"
echo "$out" | grep -Eq '^[a-z]+ +[0-9]+[smhd] +(Normal +Moved|Warning +MoveMadeWorse) +pod/[a-z0-9-]+ +Moved off worker-[1-6] \(CPU [0-9]+%, over the 70% threshold\) towards worker-[1-6]; replacement [a-z0-9-]+ runs on worker-[1-6]( \(not the target\))?; CPU worker-[1-6] [0-9]+% -> [0-9]+%(, worker-[1-6] [0-9]+% -> [0-9]+%)?: (helped|no effect|made it worse)$' \
  || fail "no move in get events -A: $out$(echo; tail -n 20 "$work/demo.log")"
echo "$out"
ok "get events -A after a move"

k cordon worker-6 | grep -q '^node/worker-6 cordoned$' || fail "cordon"
k get node worker-6 | grep -Eq '^worker-6 +Ready,SchedulingDisabled ' || fail "not cordoned: $(k get node worker-6)"
k uncordon worker-6 | grep -q '^node/worker-6 uncordoned$' || fail "uncordon"
k get node worker-6 | grep -Eq '^worker-6 +Ready ' || fail "not uncordoned: $(k get node worker-6)"
ok "cordon and uncordon"
echo "$passed passed, 0 failed"
