#!/usr/bin/env bash
# Every benchmark scenario, each beside its reference measured in the same run; the table goes
# to standard output and to BUILD/bench/results.md. Bounded: about five minutes, on 15 cores or on two
# (`taskset -c 0,1 bench/run.sh`: the service, curl and the other clients on those two, the
# simulated cluster on the rest).
#   bench/run.sh [BUILD_DIR]
set -euo pipefail
b=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
out="$b/bench"
work=$(mktemp -d /tmp/evenkeel-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
cores=$(nproc)
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | ${6:-$cores} |"); echo "  $1: $2 (reference $3, ratio $4; goal $5)"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
kv() { tr ' ' '\n' | sed -n "s/^$1=//p"; }   # a key=value field of a bench_scale line
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
. "$src/bench/nginx_reference.sh"

# Run confined to some cores (`taskset -c 0,1 bench/run.sh`), the simulated API server goes on
# the machine's other cores: in a cluster it runs elsewhere, and the figures are the service's.
sim_pin=$(python3 -c 'import os; mine = os.sched_getaffinity(0); rest = sorted(set(range(os.cpu_count())) - mine)
print("taskset -c " + ",".join(map(str, rest)) if rest else "")')

# A simulated cluster of $1 nodes with $2 pods each (more simcluster options after them), in the
# background; sets sim_dir and sim_port.
start_sim() {
  sim_dir="$work/sim-$1"
  sim_port=$(free_port)
  $sim_pin "$b/simcluster" --port "$sim_port" --dir "$sim_dir" --nodes "$1" --pods-per-node "$2" --no-drift "${@:3}" >"$work/sim-$1.log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 1 600); do grep -q listening "$work/sim-$1.log" 2>/dev/null && break; sleep 0.1; done
  export KUBERNETES_SERVICE_HOST=127.0.0.1 KUBERNETES_SERVICE_PORT=$sim_port
}
stop_sim() { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
# Seconds for curl to fetch API path $1 from the simulated cluster into /dev/null (median of 5).
curl_api() {
  for _ in 1 2 3 4 5; do
    curl -s -o /dev/null -w '%{time_total}\n' --cacert "$sim_dir/ca.crt" -H "Authorization: Bearer $(cat "$sim_dir/token")" \
      "https://127.0.0.1:$sim_port$1"
  done | median
}
curl_rate() {
  curl -s -o /dev/null -w '%{speed_download}' --cacert "$sim_dir/ca.crt" -H "Authorization: Bearer $(cat "$sim_dir/token")" \
    "https://127.0.0.1:$sim_port$1" | awk '{printf "%.0f MB/s", $1 / 1e6}'
}
peak_of() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

echo "== snapshot and growth (the two lists plus classification)"
for n in 500 5000 20000; do
  start_sim "$n" 30
  curl_nodes=$(curl_api /api/v1/nodes)
  curl_metrics=$(curl_api /apis/metrics.k8s.io/v1beta1/nodes)
  reference=$(awk -v a="$curl_nodes" -v b="$curl_metrics" 'BEGIN {print a + b}')
  line=$("$b/bench/bench_scale" snapshot "$sim_dir" 5)
  t=$(echo "$line" | kv median_s)
  rss=$(echo "$line" | kv peak_rss_kib)
  bytes=$(grep -o 'node list [0-9]* bytes, metrics [0-9]*' "$work/sim-$n.log" | awk '{print $3 + $6}')
  if [ "$n" = 5000 ]; then
    echo "  simcluster serves the node list to curl at $(curl_rate /api/v1/nodes)"
    row "snapshot, 5,000 nodes ($((bytes / 1000000)) MB)" "${t} s, peak RSS $((rss / 1024)) MB" "curl ${reference} s" \
      "$(ratio "$t" "$reference")" "≤ 1.25, RSS ≤ 32 MB"
  fi
  row "growth, $n nodes ($((bytes / 1000000)) MB)" "${t} s ($(awk -v t="$t" -v b="$bytes" 'BEGIN {printf "%.1f", t * 1e9 / b}') ms/MB), peak RSS $((rss / 1024)) MB" \
    "curl ${reference} s" "$(ratio "$t" "$reference")" "time linear in bytes, RSS flat"
  if [ "$n" = 5000 ]; then
    echo "== pods view (150,000 pods)"
    web_port=$(free_port)
    "$b/bench/bench_scale" web "$sim_dir" "$web_port" "$src/webui" >"$work/web.log" 2>&1 &
    web_pid=$!
    pids+=("$web_pid")
    for _ in $(seq 1 100); do grep -q ready "$work/web.log" && break; sleep 0.1; done
    curl_pods=$(curl_api /api/v1/pods)
    # A second apart: a request within a second of a listing's end is answered from it.
    view=$(for _ in 1 2 3 4 5; do sleep 1.1; curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$web_port/api/pods"; done | median)
    answer=$(curl -s "http://127.0.0.1:$web_port/api/pods" | wc -c)
    rss=$(peak_of "$web_pid")
    row "pods view, 150,000 pods" "${view} s, peak RSS $((rss / 1024)) MB (answer $((answer / 1000)) kB)" "curl of /api/v1/pods ${curl_pods} s" \
      "$(ratio "$view" "$curl_pods")" "≤ 1.25, RSS ≤ 64 MB + answer"
    # 200 browsers at once: they share listings, and the memory comes back afterwards.
    urls=$(for _ in $(seq 1 200); do printf 'url = "http://127.0.0.1:%s/api/pods"\noutput = "/dev/null"\n' "$web_port"; done)
    t0=$(date +%s.%N)
    echo "$urls" | curl -s --parallel --parallel-immediate --parallel-max 200 -K - || true
    took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
    burst_peak=$(peak_of "$web_pid")
    sleep 10
    after=$(awk '/VmRSS/ {print $2}' "/proc/$web_pid/status")
    row "200 concurrent /api/pods, 150,000 pods" "${took} s for all, peak RSS $((burst_peak / 1024)) MB, $((after / 1024)) MB 10 s after" "-" "-" \
      "peak ≤ 64 MB + answers in flight, ≤ 32 MB after 10 s"
    kill "$web_pid"
  fi
  stop_sim
done

echo "== big pass (5,000 nodes x 30 pods, 4,500 overloaded, no pod on them may move)"
start_sim 5000 30 --crowded
# The same requests by one curl over one connection: both lists, then each overloaded node's pods.
base="https://127.0.0.1:$sim_port"
{
  printf 'url = "%s"\noutput = "/dev/null"\n' "$base/apis/metrics.k8s.io/v1beta1/nodes" "$base/api/v1/nodes"
  for i in $(seq 1 5000); do
    [ $((i % 10)) -ne 0 ] && printf 'url = "%s/api/v1/pods?fieldSelector=spec.nodeName%%3Dnode-%05d"\noutput = "/dev/null"\n' "$base" "$i"
  done
} >"$work/pass-urls"
# Five rounds, the pass and curl in turn (the order swapped each round), so that whatever else
# loads the machine for a few seconds falls on both alike: one after the other, the ratio moved
# from 0.92 to 1.34 between runs.
pass_times=() curl_times=() pass_ratios=()
for r in 1 2 3 4 5; do
  for who in pass curl; do
    [ $((r % 2)) -eq 0 ] && who=$([ "$who" = pass ] && echo curl || echo pass)
    if [ "$who" = pass ]; then
      line=$("$b/bench/bench_scale" pass "$sim_dir" 1)
      p=$(echo "$line" | kv median_s)
    else
      c=$(curl -s --cacert "$sim_dir/ca.crt" -H "Authorization: Bearer $(cat "$sim_dir/token")" -K "$work/pass-urls" \
        -w '%{time_total}\n' | awk '{s += $1} END {print s}')
    fi
  done
  pass_times+=("$p") curl_times+=("$c") pass_ratios+=("$(ratio "$p" "$c")")
done
t=$(printf '%s\n' "${pass_times[@]}" | median)
reference=$(printf '%s\n' "${curl_times[@]}" | median)
row "big pass, 5,000 nodes × 30 pods ($(echo "$line" | kv overloaded) nodes listed, nothing movable)" \
  "${t} s, peak RSS $(( $(echo "$line" | kv peak_rss_kib) / 1024 )) MB" "curl of the same 4,502 requests ${reference} s" \
  "$(printf '%s\n' "${pass_ratios[@]}" | median) (rounds ${pass_ratios[*]})" "≤ 1.25"
stop_sim

echo "== metrics: what a pass adds, and a scrape at 5,000 nodes"
# The pass above counts 4,502 API requests and turns its 5,000-node report into gauges: that is
# everything metrics add to a pass, measured here on its own and set against the pass.
m=$("$b/bench/bench_metrics" pass 5000)
added=$(awk -v g="$(echo "$m" | kv pass_metrics_p50_ms)" -v n="$(echo "$m" | kv api_request_ns)" 'BEGIN {printf "%.2f", g + 4502 * n / 1e6}')
row "metrics of the big pass (4,502 requests counted, 5,000 nodes as gauges)" "${added} ms ($(echo "$m" | kv api_request_ns) ns a request)" \
  "the pass without them $(awk -v t="$t" -v a="$added" 'BEGIN {printf "%.3f", t - a / 1000}') s" \
  "$(awk -v t="$t" -v a="$added" 'BEGIN {printf "%.4f", t / (t - a / 1000)}')" "no difference beyond noise"
# Both the plain loopback (64 KiB segments, as `kubectl port-forward` reaches the pod) and, as root,
# a loopback of MTU 1500 in a namespace of its own, as Prometheus reaches the pod over its network.
for net in plain mtu1500; do
  if [ "$net" = mtu1500 ]; then
    [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null || continue
    m=$(unshare -n sh -c "ip link set lo up && ip link set lo mtu 1500 && '$b/bench/bench_metrics' scrape 5000")
    label="MTU 1500"
  else
    m=$("$b/bench/bench_metrics" scrape 5000)
    label="loopback, MTU 64 KiB"
  fi
  row "GET /metrics, 5,000 nodes ($(( $(echo "$m" | kv answer_bytes) / 1000 )) kB), $label" \
    "p50 $(echo "$m" | kv http_p50_ms) ms, p99 $(echo "$m" | kv http_p99_ms) ms (rendering p50 $(echo "$m" | kv render_p50_ms) ms)" "-" "-" "≤ 20 ms"
done

echo "== http: wrk -t4 -c64 and -c1000, three alternating rounds of 4 s, against nginx with as many workers, serving the same bytes"
start_sim 6 5
wrk_run() { $pin wrk -t4 -c"$2" -d4s --latency "$1" | awk '/Requests\/sec/ {r=$2} /^ +99%/ {p=$2} END {print r, p}'; }
med() { printf '%s\n' "$@" | median; }
# wrk writes latencies with their unit (us, ms, s): the median is taken in microseconds.
medlat() { printf '%s\n' "$@" | awk '/us$/ {v=$1+0} /ms$/ {v=$1*1000} /[0-9]s$/ {v=$1*1e6} {print v}' | median | awk '{printf "%.2fms", $1 / 1000}'; }
# Both servers and wrk on the cores `pin` allows (all of them when empty). The two are measured in
# alternating rounds (ours first, then nginx first), so that whatever else loads the machine for a
# few seconds falls on both alike; a row gives the median of each and the median of the rounds'
# ratios.
http_rows() {
  local label=$1 used=$3
  pin=$2
  local web_port nginx_port web_pid nginx_pid
  web_port=$(free_port)
  $pin "$b/bench/bench_scale" web "$sim_dir" "$web_port" "$src/webui" >"$work/web.log" 2>&1 &
  web_pid=$!
  pids+=("$web_pid")
  for _ in $(seq 1 100); do grep -q ready "$work/web.log" && break; sleep 0.1; done
  start_nginx "$work/nginx" "$web_port" "$used" "$pin"
  pids+=("$nginx_pid")
  for c in 64 1000; do
    for what in "/api/events events" "/ index.html"; do
      set -- $what
      local rates=() p99s=() nrates=() np99s=() ratios=() r ours ours_p99 theirs theirs_p99
      for r in 1 2 3; do
        if [ $((r % 2)) -eq 1 ]; then
          read -r ours ours_p99 < <(wrk_run "http://127.0.0.1:$web_port$1" "$c")
          read -r theirs theirs_p99 < <(wrk_run "http://127.0.0.1:$nginx_port/$2" "$c")
        else
          read -r theirs theirs_p99 < <(wrk_run "http://127.0.0.1:$nginx_port/$2" "$c")
          read -r ours ours_p99 < <(wrk_run "http://127.0.0.1:$web_port$1" "$c")
        fi
        rates+=("$ours") p99s+=("$ours_p99") nrates+=("$theirs") np99s+=("$theirs_p99") ratios+=("$(ratio "$ours" "$theirs")")
      done
      row "http $1, -c$c, $label" "$(med "${rates[@]}") req/s, p99 $(medlat "${p99s[@]}")" \
        "nginx ($used workers) $(med "${nrates[@]}") req/s, p99 $(medlat "${np99s[@]}")" \
        "$(med "${ratios[@]}") (rounds ${ratios[*]})" "≥ 1.0" "$used"
    done
  done
  kill "$web_pid" "$nginx_pid"
  wait "$web_pid" "$nginx_pid" 2>/dev/null || true
}
[ "$cores" -gt 2 ] && http_rows "all cores" "" "$cores"
http_rows "servers and wrk on the same 2 cores" "taskset -c 0,1" 2
stop_sim

# Crowds of connections use many loopback ports: in a network namespace of their own where we
# may make one (root), so that they neither see nor starve anything else on the machine.
own_net() {
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

echo "== stream (/api/stream) and live (/api/live, the same fan-out): 1,000 and 10,000 clients"
for kind in stream live; do
  for n in 1000 10000; do
    moves=400; [ "$n" -gt 2000 ] && moves=100
    line=$(own_net "$b/bench/bench_scale" "$kind" "$n" "$moves")
    got=$(echo "$line" | kv subscribed)
    what="stream"; emit="Emit"
    [ "$kind" = live ] && what="live stream" && emit="live status frame"
    row "$what delivery, $n clients ($got served)" "p50 $(echo "$line" | kv p50_ms) ms, p99 $(echo "$line" | kv p99_ms) ms ($(echo "$line" | kv delivered) frames)" \
      "-" "-" "p99 ≤ 50 ms"
    goal="≤ 100 µs"; [ "$n" -gt 2000 ] && goal="≤ 1 ms"
    row "$emit with $got subscribers ($moves moves)" "p50 $(echo "$line" | kv emit_p50_us) µs, p99 $(echo "$line" | kv emit_p99_us) µs, max $(echo "$line" | kv emit_max_us) µs" \
      "the same to no subscriber: p50 $(echo "$line" | kv quiet_p50_us) µs, p99 $(echo "$line" | kv quiet_p99_us) µs" "-" "$goal"
  done
done

echo "== crowds: connections held open while 2,000 others are answered"
for kind in idle slowloris body stream; do
  n=10000; [ "$kind" = idle ] && n=30000
  line=$(own_net "$b/bench/bench_scale" crowd "$kind" "$n")
  row "$kind connections: $(echo "$line" | kv served) held (asked $n, descriptor limit $(echo "$line" | kv fd_limit))" \
    "$(echo "$line" | kv bytes_per_connection) B RSS each, $(echo "$line" | kv tcp_kernel_kib_per_connection) KiB kernel each, threads $(echo "$line" | kv threads_before) → $(echo "$line" | kv threads_after), others p99 $(echo "$line" | kv p99_ms) ms" \
    "-" "-" "threads constant, idle ≤ 4 KB each, p99 ≤ 10 ms"
done

echo "== idle: RSS after start-up and after 1,000 passes"
start_sim 6 5
line=$("$b/bench/bench_scale" idle "$sim_dir" 1000)
row "idle RSS of the passes inside bench_scale (shared libraries, no layout)" "start $(( $(echo "$line" | kv start_rss_kib) / 1024 )) MB (anon $(( $(echo "$line" | kv start_anon_kib) / 1024 )) MB), after 1,000 passes $(( $(echo "$line" | kv end_rss_kib) / 1024 )) MB (anon $(( $(echo "$line" | kv end_anon_kib) / 1024 )) MB)" \
  "-" "-" "no growth"
stop_sim

# The service binary itself (the rows above measure its code inside bench_scale, which also
# carries the simulator's libraries): needs root for a private network namespace.
if [ "$(id -u)" -eq 0 ] && unshare -mn true 2>/dev/null; then
  # The trend keeps the last 1,440 passes, so memory grows until then and stays after.
  line=$("$src/bench/service_idle.sh" "$b/evenkeel" "$b/simcluster" 1000 3000 | head -1)
  mb() { echo "$line" | kv "$1" | awk '{printf "%.1f", $1 / 1024}'; }
  row "idle RSS, the evenkeel binary" "start $(mb start_vmrss_kib) MB (anon $(mb start_rssanon_kib) MB), after $(echo "$line" | kv passes) passes $(mb end_vmrss_kib) MB (anon $(mb end_rssanon_kib) MB), after $(echo "$line" | kv later_passes) $(mb later_vmrss_kib) MB (anon $(mb later_rssanon_kib) MB)" \
    "-" "-" "≤ 8 MB, no growth past the trend's 1,440 passes"
else
  echo "  idle RSS of the evenkeel binary: skipped (needs root and unshare -mn)"
fi

echo "== the page at 5,000 nodes x 30 pods in Chromium"
if command -v chromium >/dev/null && [ -d "$src/tests/browser/node_modules/playwright-core" ]; then
  while IFS='|' read -r tag scenario figure goal; do
    [ "$tag" = ROW ] && row "$scenario" "$figure" "-" "-" "$goal"
  done < <("$src/bench/page.sh" "$b")
else
  echo "  skipped: needs chromium and the browser tests' driver (make deps)"
fi

echo "== decode: streaming decoder against a DOM parse of the same bytes"
for what in nodes pods; do
  s=$("$b/bench/bench_decode" "$what" stream 5 | tail -1)
  d=$("$b/bench/bench_decode" "$what" dom 5 | tail -1)
  echo "  $s"
  echo "  $d"
done

echo "== balancing: the scorecard of every scenario and settings under the default scheduler's placement"
"$b/bench/bench_balance" --svg "$out/balance.svg" --json-out "$out/balance.json" --log "$work/balance.log" >"$out/balance.md"
cat "$out/balance.md"
echo "  spread of CPU% over simulated time: $out/balance.svg; the scorecards as JSON: $out/balance.json"

echo "== micro"
"$b/bench/bench_micro" --benchmark_min_time=0.2 | tee "$work/micro.txt"

{
  echo "| scenario | figure | reference | ratio | goal | cores |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo '```'
  grep '^BM_' "$work/micro.txt"
  echo '```'
  echo
  echo "Balancing scorecard:"
  echo
  cat "$out/balance.md"
} >"$out/results.md"
echo
cat "$out/results.md"
