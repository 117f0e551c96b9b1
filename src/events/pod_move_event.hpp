// The record of one move and its JSON form: the six members in order, all strings, compact.
#pragma once

#include <string>

#include "text/zoned_time.hpp"

namespace evenkeel {

struct PodMoveEvent {
  ZonedTime Time;
  std::string Namespace;
  std::string Pod;
  std::string FromNode;
  std::string ToNode;
  std::string Reason;
};

void appendJson(std::string& out, const PodMoveEvent& e);
std::string toJson(const PodMoveEvent& e);

}  // namespace evenkeel
