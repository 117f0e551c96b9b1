// The shared pods view's JSON forms: /api/pod-counts {"state":...,"counts":{node:count,...}}
// and /api/pod-names {"state":...,"nodes":{node:[pod names],...}}, with "error" after the state
// while the view is failing. Rendered once per change of the view (see PodsView::Counts); safe
// from any thread.
#pragma once

#include <memory>
#include <string>

#include "cluster/pods_view.hpp"

namespace evenkeel {

std::string podCountsJson(const PodCounts& c);
std::string podNamesJson(const PodNames& n);
std::shared_ptr<const RenderedBody> podCountsBody(const PodsView& view);
std::shared_ptr<const RenderedBody> podNamesBody(const PodsView& view);

}  // namespace evenkeel
