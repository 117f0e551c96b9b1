// The JSON forms of what the page asks between passes: /api/service-state, whether the API
// answered the latest call of any kind and which nodes the service holds cordoned,
//   {"clusterApi":null|{"answered":b,"at":t,"call":"list pods","error":"…"(when not answered),
//    "lastAnsweredAt":t|null},"cordonsHeld":["node",…]}
// and /api/pod-search, the pods whose name holds a text (from the shared pods view),
//   {"state":"synced","query":"web","matched":n,"pods":[{"namespace","name","node","phase"},…]}
// with "node" null for an unbound pod. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/last_call.hpp"
#include "cluster/pods_view.hpp"

namespace evenkeel {

std::string serviceStateJson(const std::optional<ApiCallNote>& lastCall, const std::vector<std::string>& cordonsHeld);
// `found` nothing: the view has not listed yet ("pods":[] and "matched":0 with its state).
std::string podSearchJson(std::string_view state, std::string_view query, const std::optional<PodsView::Found>& found);

}  // namespace evenkeel
