#!/usr/bin/env bash
# A quick A/B of our web server against nginx (as many workers as our pool, the same bytes), the
# two measured in alternating rounds so that whatever else loads the machine falls on both alike.
# Prints each round's req/s and ratio, then the median ratio per path. With PERF=1 it also counts
# instructions and context switches per request of each server over one extra run per path.
#   bench/http_ab.sh [BUILD_DIR] [ROUNDS] [CONNECTIONS] [SECONDS]
#   PIN="taskset -c 0,1" bench/http_ab.sh        servers and wrk on those cores only
#   ALSO="../other/build" bench/http_ab.sh       other builds' servers too, in the same rounds
set -euo pipefail
b=$(cd "${1:-build}" && pwd)
builds=("$b")
for o in ${ALSO:-}; do builds+=("$(cd "$o" && pwd)"); done
rounds=${2:-5}
conns=${3:-64}
secs=${4:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
pin=${PIN:-}
work=$(mktemp -d /tmp/evenkeel-ab.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
. "$src/bench/nginx_reference.sh"

used=$($pin nproc)
sim_pin=$($pin python3 -c 'import os; mine = os.sched_getaffinity(0); rest = sorted(set(range(os.cpu_count())) - mine)
print("taskset -c " + ",".join(map(str, rest)) if rest else "")')
sim_port=$(free_port)
$sim_pin "$b/simcluster" --port "$sim_port" --dir "$work/sim" --nodes 6 --pods-per-node 5 --no-drift >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do grep -q listening "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
export KUBERNETES_SERVICE_HOST=127.0.0.1 KUBERNETES_SERVICE_PORT=$sim_port

web_ports=()
web_pids=()
for i in "${!builds[@]}"; do
  web_ports+=("$(free_port)")
  $pin "${builds[$i]}/bench/bench_scale" web "$work/sim" "${web_ports[$i]}" "$src/webui" >"$work/web$i.log" 2>&1 &
  web_pids+=($!)
  pids+=($!)
  for _ in $(seq 1 100); do grep -q ready "$work/web$i.log" && break; sleep 0.1; done
done
web_port=${web_ports[0]}

start_nginx "$work/nginx" "$web_port" "$used" "$pin"
pids+=("$nginx_pid")

rate() { $pin wrk -t4 -c"$conns" -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
requests() { $pin wrk -t4 -c"$conns" -d"${secs}s" "$1" | awk '/requests in/ {print $1}'; }
# Every thread of the server's processes (nginx: its workers), counted while $2 runs. Where the
# machine has no hardware counters (virtual machines) instructions and cycles read "not supported".
counted() {
  local pidlist=$1 url=$2 out=$work/perf.txt
  perf stat -x, -e task-clock,cycles,instructions,context-switches,cpu-migrations -p "$pidlist" -o "$out" -- sleep "$((secs + 1))" &
  local perf_pid=$!
  sleep 0.3
  local n
  n=$(requests "$url")
  wait "$perf_pid" || true
  awk -F, -v n="$n" '$3 != "" {v[$3] = $1}
    END {printf "requests %d  CPU us/req %.2f  instr/req %s  cycles/req %s  switches/req %.3f  migrations/req %.4f\n", n,
         v["task-clock"] * 1000 / n, v["instructions"] ~ /^[0-9]/ ? sprintf("%.0f", v["instructions"] / n) : "n/a",
         v["cycles"] ~ /^[0-9]/ ? sprintf("%.0f", v["cycles"] / n) : "n/a", v["context-switches"] / n, v["cpu-migrations"] / n}' "$out"
}

echo "cores $used, -c$conns, ${secs}s runs, $rounds rounds${pin:+, $pin}"
for i in "${!builds[@]}"; do echo "server $i: ${builds[$i]}"; done
declare -A ratios
for r in $(seq 1 "$rounds"); do
  for what in "/api/events events" "/ index.html"; do
    set -- $what
    # Each round in another order, so that no server always runs just after another.
    order=(n "${!builds[@]}")
    [ $((r % 2)) -eq 0 ] && order=($(printf '%s\n' "${order[@]}" | tac))
    declare -A got=()
    for o in "${order[@]}"; do
      if [ "$o" = n ]; then got[n]=$(rate "http://127.0.0.1:$nginx_port/$2"); else got[$o]=$(rate "http://127.0.0.1:${web_ports[$o]}$1"); fi
    done
    line="round $r $1: nginx ${got[n]}"
    for i in "${!builds[@]}"; do
      q=$(awk -v a="${got[$i]}" -v b="${got[n]}" 'BEGIN {printf "%.3f", a / b}')
      ratios[$i$1]+="$q "
      line+="  server $i ${got[$i]} ratio $q"
    done
    echo "$line"
  done
done
for i in "${!builds[@]}"; do
  for p in /api/events /; do echo "median server $i $p: $(echo "${ratios[$i$p]}" | tr ' ' '\n' | grep . | median)"; done
done

if [ "${PERF:-0}" = 1 ]; then
  workers=$(pgrep -d, -P "$nginx_pid" || true)
  for what in "/api/events events" "/ index.html"; do
    set -- $what
    for i in "${!builds[@]}"; do echo "server $i $1: $(counted "${web_pids[$i]}" "http://127.0.0.1:${web_ports[$i]}$1")"; done
    echo "nginx    $1: $(counted "$nginx_pid,$workers" "http://127.0.0.1:$nginx_port/$2")"
  done
fi
