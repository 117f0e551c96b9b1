// Recording Kubernetes Events through events.k8s.io/v1, as controllers do, so that what the
// service did shows in `kubectl get events` and `kubectl describe`. Safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cluster/api.hpp"

namespace evenkeel {

struct ObjectReference {
  std::string Kind;
  std::string APIVersion;
  std::string Namespace;  // empty for cluster-scoped objects
  std::string Name;
};

struct KubeEvent {
  std::string Type;    // "Normal" or "Warning"
  std::string Reason;  // UpperCamel, short: "Moved"
  std::string Action;  // what was done: "Move"
  std::string Note;    // for people; cut to the API's 1 kB limit
  ObjectReference Regarding;  // the Event lives in this object's namespace
  std::optional<ObjectReference> Related;
  std::chrono::system_clock::time_point Time;
};

// Who reports: reportingController and reportingInstance of every Event.
struct EventReporter {
  std::string Controller = "evenkeel";
  std::string Instance;  // this copy of the service: its pod name
};

// Controller "evenkeel", instance the HOSTNAME the kubelet sets to the pod name (else the host name).
EventReporter defaultEventReporter();

// The Event object as the API takes it; its name is the regarded object's and the time in hex.
std::string kubeEventJson(const KubeEvent& e, const EventReporter& reporter);

// Creates the Event; gives up after `timeout` so that a slow API server cannot hold a pass.
Result<void> createKubeEvent(const Clientset& client, const KubeEvent& e, const EventReporter& reporter,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace evenkeel
