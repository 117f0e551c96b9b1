// The pods view's log of binds, which a move's MOVE_WAIT=bound wait reads: a pod counts when it
// is bound anew (added bound, or its node changes), for its owner only, once per cursor.
#include <gtest/gtest.h>

#include "cluster/pods_view.hpp"

using namespace evenkeel;
using T = PodWatchEvent::Type;

namespace {

PodWatchEvent event(T type, const std::string& name, const std::string& node, const std::string& owner = "rs-1") {
  return PodWatchEvent{.type = type,
                       .pod = Pod{.Namespace = "shop", .Name = name, .UID = name + "-uid", .NodeName = node, .Phase = "Pending",
                                  .Owners = {{"ReplicaSet", owner}}}};
}

std::vector<std::string> names(const std::optional<std::vector<PodsView::Bind>>& binds) {
  std::vector<std::string> out;
  for (const auto& b : binds.value_or(std::vector<PodsView::Bind>{})) out.push_back(b.Name + "@" + b.Node);
  return out;
}

}  // namespace

TEST(PodsViewBinds, BoundAnewForTheOwnerOnce) {
  PodsView view(Clientset{}, PodsViewOptions{.keepBinds = true});
  const auto now = std::chrono::steady_clock::now();
  uint64_t cursor = view.BindCursor();
  view.Apply(event(T::Added, "web-a", ""));       // created, not bound yet
  view.Apply(event(T::Added, "db-a", "n1", "rs-2"));  // another owner
  view.Apply(event(T::Modified, "web-a", "n2"));  // bound
  auto e = event(T::Modified, "web-a", "n2");
  e.pod.Phase = "Running";
  view.Apply(e);                                  // same node: not bound anew
  view.Apply(event(T::Added, "web-b", "n3"));     // added bound
  EXPECT_EQ(names(view.BindsSince("rs-1", cursor, now)), (std::vector<std::string>{"web-a@n2", "web-b@n3"}));
  EXPECT_EQ(names(view.BindsSince("rs-1", cursor, now)), std::vector<std::string>{});  // the cursor moved on
  view.Apply(event(T::Deleted, "web-b", "n3"));
  EXPECT_EQ(names(view.BindsSince("rs-1", cursor, now)), std::vector<std::string>{});

  PodsView quiet(Clientset{});  // without MOVE_WAIT=bound no log is kept
  uint64_t c = quiet.BindCursor();
  quiet.Apply(event(T::Added, "web-a", "n1"));
  EXPECT_EQ(quiet.BindsSince("rs-1", c, now), std::nullopt);
}
