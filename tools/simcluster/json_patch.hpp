// Patches as the API server applies them to an object: a merge patch (RFC 7386; a strategic
// merge patch reads the same for the fields simcluster serves, which have no merge-keyed lists)
// and a JSON Patch (RFC 6902: add, remove, replace, test). Pure functions.
#pragma once

#include <boost/json/value.hpp>
#include <string>

#include "error.hpp"

namespace simcluster {

void applyMergePatch(boost::json::value& target, const boost::json::value& patch);
// Applies every operation in order; on an error the target is left as it was.
evenkeel::Result<void> applyJsonPatch(boost::json::value& target, const boost::json::array& ops);

}  // namespace simcluster
