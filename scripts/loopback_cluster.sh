# Sourced inside fresh network and mount namespaces (unshare -mn, root): brings up loopback,
# starts SIM (simcluster) on 127.0.0.1:6443 with its files in WORK/sa, and mounts those files
# where a pod finds its service account, so that the service started next runs as in a cluster.
# Sets simpid. Needs: sim, work.
ip link set lo up
sa=/var/run/secrets/kubernetes.io/serviceaccount
mkdir -p /var/run/secrets && mount -t tmpfs tmpfs /var/run/secrets && mkdir -p "$sa"
"$sim" --port 6443 --dir "$work/sa" --no-drift >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
mount --bind "$work/sa" "$sa"
export KUBERNETES_SERVICE_HOST=127.0.0.1 KUBERNETES_SERVICE_PORT=6443
