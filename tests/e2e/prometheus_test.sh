#!/usr/bin/env bash
# The metrics as a real Prometheus sees them: promtool lints a scrape of the service (the demo:
# the real service against simcluster) and checks the alert rules; then a Prometheus server of
# our own (config and data under WORK_DIR, loopback port, inside the test's network namespace
# when root) scrapes it every second through a few moves, and its HTTP API must give the moves
# the service recorded and the nodes of the last pass.
#   prometheus_test.sh EVENKEEL_DEMO_BINARY SOURCE_DIR WORK_DIR
set -u
demo=${1:?evenkeel-demo binary}
src=${2:?source dir}
base=${3:?work dir}
fail() { echo "FAIL: $*"; [ -n "${work:-}" ] && tail -n 20 "$work"/*.log; exit 1; }
for tool in prometheus promtool; do
  command -v $tool >/dev/null || { echo "SKIP: no $tool (make deps installs it)"; echo "0 passed, 0 failed, 1 skipped"; exit 0; }
done
. "$(dirname "$0")/demo_run.sh"
in_own_netns "$@"
mkdir -p "$base"
work=$(mktemp -d "$base/prometheus.XXXXXX")
prom_pid=
trap 'stop_demo; [ -n "$prom_pid" ] && kill "$prom_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
passed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }

promtool check rules "$src/deploy/alerts.yaml" > "$work/rules.log" 2>&1 || fail "promtool check rules: $(cat "$work/rules.log")"
ok "promtool check rules deploy/alerts.yaml"
(cd "$src/deploy" && promtool test rules alerts_test.yaml) > "$work/rules-test.log" 2>&1 || fail "promtool test rules: $(cat "$work/rules-test.log")"
ok "promtool test rules deploy/alerts_test.yaml"

POD_EVICTION_INTERVAL=1 start_demo "$work" --drift 0
for _ in $(seq 100); do curl -sf "$web/metrics" > "$work/scrape.txt" && grep -q '^evenkeel_passes_total{outcome="moved"} [1-9]' "$work/scrape.txt" && break; sleep 0.1; done
promtool check metrics < "$work/scrape.txt" > "$work/lint.log" 2>&1 || fail "promtool check metrics: $(cat "$work/lint.log")"
grep -q '^process_resident_memory_bytes [1-9]' "$work/scrape.txt" || fail "no process metrics in the scrape"
ok "promtool check metrics on a scrape ($(wc -c < "$work/scrape.txt") bytes)"
# Every pass outcome the alerts match on is one the service exports (all are, from the first pass).
for outcome in $(grep -o 'outcome=~"[^"]*"' "$src/deploy/alerts.yaml" | sed 's/^outcome=~"//; s/"$//' | tr '|' ' '); do
  grep -q "^evenkeel_passes_total{outcome=\"$outcome\"}" "$work/scrape.txt" || fail "deploy/alerts.yaml matches outcome $outcome, which the service never exports"
done
ok "the alerts' outcomes are the service's"

prom_port=$(free_port)
cat > "$work/prometheus.yml" <<EOF
global: {scrape_interval: 1s, evaluation_interval: 1s}
rule_files: ["$src/deploy/alerts.yaml"]
scrape_configs:
  - job_name: evenkeel
    static_configs: [{targets: ["${web#http://}"]}]
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" > "$work/prometheus.log" 2>&1 &
prom_pid=$!
query() {  # one instant query; prints the result vector as "labels value" lines, sorted
  curl -s --max-time 5 "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" | python3 -c '
import json, sys
r = json.load(sys.stdin)
assert r["status"] == "success", r
for s in sorted(r["data"]["result"], key=lambda s: sorted(s["metric"].items())):
    labels = ",".join(f"{k}={v}" for k, v in sorted(s["metric"].items()) if k not in ("__name__", "instance", "job"))
    print(labels or "-", s["value"][1])'
}
# The moves already judged: a move is counted once its verdict is known, at a later pass.
judged() { curl -s "$web/api/moves" | python3 -c 'import json, sys; print(sum(1 for m in json.load(sys.stdin) if m["effect"]))'; }

# Prometheus has the moves the service judged: its counter equals the record once no verdict
# falls between its last scrape and the look at the record.
seen=; moves=
for _ in $(seq 60); do
  seen=$(query 'sum(evenkeel_moves_total)' 2>/dev/null | awk '{print $2}')
  moves=$(judged)
  [ -n "$seen" ] && [ "$seen" -ge 2 ] 2>/dev/null && [ "$seen" = "$moves" ] && break
  sleep 0.5
done
[ -n "$seen" ] && [ "$seen" = "$moves" ] && [ "$seen" -ge 2 ] || fail "Prometheus has $seen moves, the service $moves"
echo "sum(evenkeel_moves_total) = $seen (the service's record: $moves moves judged)"
counted=$(query 'evenkeel_moves_total')
echo "$counted"
echo "$counted" | grep -Eq '^effect=(helped|noEffect|madeWorse|unknown),outcome=(replaced|timed_out) [1-9]' || fail "no effect label: $counted"
ok "moves counter through Prometheus"

nodes=$(query 'evenkeel_node_cpu_utilization_ratio')
echo "evenkeel_node_cpu_utilization_ratio:"; echo "$nodes"
[ "$(echo "$nodes" | grep -c '^node=worker-[1-6] ')" -eq 6 ] || fail "node gauges: $nodes"
echo "$nodes" | awk '$2 < 0 || $2 > 2 {exit 1}' || fail "a ratio out of range: $nodes"
classes=$(query 'sum by (class) (evenkeel_node_class)')
echo "sum by (class) (evenkeel_node_class):"; echo "$classes"
[ "$(echo "$classes" | awk '{n += $2} END {print n}')" = 6 ] || fail "classes: $classes"
# Every class is there, 0 when no node is in it, so that a sum of one is never empty.
[ "$(echo "$classes" | grep -cE '^class=(overloaded|underloaded|neither) ')" = 3 ] || fail "not every class exported: $classes"
# The classes agree with the ratios and the demo's thresholds (70 % and 40 %), scrape by scrape.
over=$(query 'min(evenkeel_node_cpu_utilization_ratio and on(node) evenkeel_node_class{class="overloaded"} == 1)')
under=$(query 'max(evenkeel_node_cpu_utilization_ratio and on(node) evenkeel_node_class{class="underloaded"} == 1)')
echo "lowest overloaded: ${over:-none}; highest underloaded: ${under:-none}"
[ -z "$over" ] || echo "$over" | awk '{exit !($2 > 0.70)}' || fail "an overloaded node at $over"
[ -z "$under" ] || echo "$under" | awk '{exit !($2 < 0.40)}' || fail "an underloaded node at $under"
memory=$(query 'count(evenkeel_node_memory_utilization_ratio > 0)')
[ "$memory" = "- 6" ] || fail "memory gauges: $memory"
ok "node gauges through Prometheus"

# Over every pass so far: a rate over the few seconds this run has may hold no increase yet.
p99=$(query 'histogram_quantile(0.99, sum by (le) (evenkeel_pass_duration_seconds_bucket))')
echo "pass duration p99: $p99"
echo "$p99" | grep -Eq '^- [0-9.e+-]+$' || fail "pass duration p99: $p99"
up=$(query 'up{job="evenkeel"}')
[ "$up" = "- 1" ] || fail "up: $up"
rules_of() {  # the loaded rules of one type (alert, record)
  curl -s --max-time 5 "http://127.0.0.1:$prom_port/api/v1/rules?type=$1" |
    python3 -c 'import json, sys; print(sum(len(g["rules"]) for g in json.load(sys.stdin)["data"]["groups"]))'
}
rules=$(rules_of alert)
want=$(grep -c '^ *- alert:' "$src/deploy/alerts.yaml")
[ "$rules" = "$want" ] || fail "alert rules loaded: $rules of $want"
records=$(rules_of record)
want_records=$(grep -c '^ *- record:' "$src/deploy/alerts.yaml")
[ "$records" = "$want_records" ] || fail "recording rules loaded: $records of $want_records"
ok "pass duration histogram, up, the $want alert rules and the $want_records recording rules loaded"

# Every query of the dashboard, as Grafana would send it (its variables filled in), returns data
# with a number in it: a metric renamed or left out, or a recording rule not loaded, fails here.
# The rates need a pass that ended while Prometheus scraped (a pass with a move waits seconds for
# the replacement), the recorded series a rule evaluation after the nodes' first scrape.
for _ in $(seq 100); do
  [ -n "$(query 'evenkeel:node_cpu_utilization_ratio:spread')" ] &&
    [ -n "$(query 'increase(evenkeel_pass_duration_seconds_count[1m]) > 0')" ] && break
  sleep 0.3
done
python3 - "$src/deploy/grafana/evenkeel.json" "http://127.0.0.1:$prom_port" > "$work/dashboard.log" 2>&1 <<'PY' || fail "dashboard queries: $(cat "$work/dashboard.log")"
import json, math, sys, urllib.parse, urllib.request
dashboard, prom = json.load(open(sys.argv[1])), sys.argv[2]
fill = {"$__rate_interval": "1m", "$__interval": "15s", "$__range": "5m", "$job": "evenkeel"}
empty, asked = [], 0
for panel in dashboard["panels"]:
    for target in panel.get("targets", []):
        expr = target["expr"]
        for var, value in fill.items():
            expr = expr.replace(var, value)
        assert "$" not in expr, f"a variable the test does not fill: {expr}"
        body = urllib.parse.urlencode({"query": expr}).encode()
        answer = json.load(urllib.request.urlopen(prom + "/api/v1/query", body, timeout=5))
        assert answer["status"] == "success", (expr, answer)
        values = [float(s["value"][1]) for s in answer["data"]["result"]]
        asked += 1
        print(f'{panel["title"]} [{target["refId"]}]: {len(values)} series  {expr}')
        if not any(math.isfinite(v) for v in values):
            empty.append(f'{panel["title"]}: {expr}')
if empty:
    sys.exit("no data for:\n  " + "\n  ".join(empty))
print(f"{asked} queries, each with data")
PY
cat "$work/dashboard.log"
ok "every dashboard query returns data ($(tail -n 1 "$work/dashboard.log"))"
echo "$passed passed, 0 failed"
