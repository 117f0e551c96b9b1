// The cluster the soak runs against: the demo cluster with drifting pod usage and one node at a
// time heated by something else, served by the fake API server with random faults on a share of
// the calls. The drift and heat run on threads of their own until `settle`.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "simcluster/server.hpp"
#include "simcluster/state.hpp"

namespace soak {

struct BusyCluster {
  std::shared_ptr<simcluster::Cluster> cluster;
  std::unique_ptr<simcluster::Server> api;
  std::atomic<bool> calm{false};
  std::thread drift, hotSpots;
};

// The API server writes its certificates and token into `dir`, the service account's folder.
std::unique_ptr<BusyCluster> startBusyCluster(const std::string& dir, double faultShare, unsigned seed);
// Stops drift, heat and faults, lets every node cool and returns once no pod has been deleted
// for 8 s, so that no move is left half done.
void settle(BusyCluster& busy);

}  // namespace soak
