#!/usr/bin/env bash
# The page at 5,000 nodes x 30 pods in Chromium: first meaningful render, long tasks, JS heap,
# the service's RSS with three pages open, and the API server's pod traffic with 0, 1 and 3
# pages. Nothing moves (no node is above the threshold), so the pod traffic is the pages' alone
# plus the service's one pods view. Prints "ROW|scenario|figure|goal" lines. About two minutes.
#   bench/page.sh BUILD_DIR
set -euo pipefail
b=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/evenkeel-page-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

sim_port=$(free_port)
"$b/simcluster" --port "$sim_port" --dir "$work/sa" --nodes 5000 --pods-per-node 30 --no-drift --traffic >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 900); do grep -q listening "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
web_port=$(free_port)
KUBERNETES_SERVICE_HOST=127.0.0.1 KUBERNETES_SERVICE_PORT=$sim_port CPU_OVERLOAD_THRESHOLD=200 POD_EVICTION_INTERVAL=10 \
  "$b/bench/bench_service" "$work/sa" "$src/webui" "$web_port" 2>"$work/service.log" &
service=$!
pids+=("$service")
NODE_PATH="$src/tests/browser/node_modules" node "$src/bench/page.mjs" "http://127.0.0.1:$web_port" "$work/sim.log" "$service"
