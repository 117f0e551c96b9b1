// The page's views of the load, beside the service's original routes: the latest pass report,
// the trend, the move records, the status of the balancing loop, who leads (/api/leader), one
// node in detail with its pods, and the live stream of all of these. JSON as compact as the original routes', gzip when
// the client asks. Read from the report hub; only a node's detail calls the cluster.
#pragma once

#include <optional>
#include <string_view>

#include "page/report_hub.hpp"
#include "cluster/api.hpp"
#include "cluster/pods_view.hpp"
#include "web/response.hpp"

namespace evenkeel {

inline constexpr std::string_view liveStreamPath = "/api/live";

// The answer for one of the routes above (the stream excluded), or nothing when `cleanPath`
// is none of them (a node no pass has seen included). With `pods`, the pod counts and names per
// node (/api/pod-counts, /api/pod-names) and a node's pods come from the shared view once it
// has listed; without it a node's pods are listed from the cluster.
std::optional<WebResponse> loadViewAnswer(const ReportHub& hub, const PodsView* pods, const Clientset& clientset,
                                          std::string_view cleanPath, bool gzipOk);

// /api/pod-search?q=TEXT[&limit=N]: the pods whose name holds TEXT, at most N (default 50,
// at most 500) from the shared view; nothing without the view. A missing or undecodable q is a 400.
std::optional<WebResponse> podSearchAnswer(const PodsView* pods, std::string_view rawQuery, bool gzipOk);

}  // namespace evenkeel
