// What a replica knows about leadership, as the elector last saw it. A plain record; its texts
// and JSON form are the page's (page/leader_json.hpp).
#pragma once

#include <string>

namespace evenkeel {

struct LeaderView {
  bool leading = false;
  std::string identity;
  std::string leader;  // the holder last seen; empty when none
};

}  // namespace evenkeel
