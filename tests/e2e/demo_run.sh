# Sourced by the end-to-end tests that drive the demo (the service against simcluster):
#   in_own_netns "$@"        as root, re-runs the test inside a network namespace of its own
#   free_port                prints a free loopback port
#   start_demo WORK ARGS...  starts evenkeel-demo ($demo) on a free port with ARGS; sets
#                            demo_pid, web (http://127.0.0.1:PORT), api (the cluster's URL) and
#                            sa (its service-account folder: ca.crt, token)
# The caller's EXIT trap should call stop_demo.
in_own_netns() {
  if [ "${INSIDE_NETNS:-}" != 1 ] && [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec env INSIDE_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
  fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
demo_pid=
sa=
start_demo() {
  local work=$1
  shift
  local port
  port=$(free_port)
  "$demo" --port "$port" "$@" > "$work/demo.log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 100); do grep -q 'simulated cluster on' "$work/demo.log" && break; sleep 0.1; done
  api=$(sed -n 's/.*simulated cluster on \(https:[^;]*\);.*/\1/p' "$work/demo.log")
  [ -n "$api" ] || { echo "FAIL: the demo did not start: $(cat "$work/demo.log")"; exit 1; }
  web=http://127.0.0.1:$port
  sa=${TMPDIR:-/tmp}/evenkeel-demo-$demo_pid
}
stop_demo() { if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null; wait "$demo_pid" 2>/dev/null; rm -rf "$sa"; fi; }
