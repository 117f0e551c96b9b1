// Ready-made clusters: the demo's small drifting one and uniform ones of any size.
#pragma once

#include <atomic>
#include <thread>

#include "simcluster/state.hpp"

namespace simcluster {

// Six workers, about forty owned pods piled on two of them, a few kube-system and DaemonSet
// pods, and one pod with a hostPath volume.
void buildDemoCluster(Cluster& c);
// `nodes` nodes named node-00001... (full status, 50 images each), each with `podsPerNode` owned pods.
void buildUniformCluster(Cluster& c, int nodes, int podsPerNode);
// The same nodes, nine in ten overloaded by pods a pass may not move (kube-system, DaemonSet and
// hostPath pods in turn) and every tenth underloaded: a pass lists the pods of every overloaded
// node and finds nothing to move, the longest walk a pass can make.
void buildCrowdedCluster(Cluster& c, int nodes, int podsPerNode);
// Lets each pod's CPU use wander every `period`, so nodes keep crossing thresholds.
std::thread startDrift(Cluster& c, std::atomic<bool>& stop, std::chrono::milliseconds period);
// The demo's two-minute story, changed every `period` and then told again: 70 s of small
// wandering (the piled-up nodes are above the threshold and moves even them out), 30 s of calm
// (every pod's use falls: nothing to do), 20 s of surge on the node with the most pods (it
// crosses the threshold again).
std::thread startDemoLoad(Cluster& c, std::atomic<bool>& stop, std::chrono::milliseconds period);

}  // namespace simcluster
