// Balancing passes as the service runs them: each one reported to a hub that follows its move
// through a pods view of the simulated cluster and records the move's Event once it is judged.
#pragma once

#include <thread>

#include "balance/move_kube_event.hpp"
#include "page/report_hub.hpp"
#include "balance_fixture.hpp"
#include "cluster/pods_view.hpp"

class Followed : public Balance {
 protected:
  void SetUp() override {
    Balance::SetUp();
    view = std::make_shared<evenkeel::PodsView>(
        clientset, evenkeel::PodsViewOptions{.watchTimeoutSeconds = 1, .backoffInitial = std::chrono::milliseconds(20), .backoffMax = std::chrono::milliseconds(200)});
    viewThread = std::thread([v = view] { v->run(); });
    hub = std::make_shared<evenkeel::ReportHub>(std::chrono::seconds(30));
  }
  void TearDown() override {
    view->stop();
    viewThread.join();
    Balance::TearDown();
  }
  // One pass, reported to the hub; `respawn` is also how long the hub looks for a replacement.
  evenkeel::PassReport followedPass(std::chrono::milliseconds respawn = std::chrono::seconds(2)) {
    hub->FollowMoves({.ownedPods = [v = view](const std::string& owner) { return v->PodsOwnedBy(owner); },
                      .respawnTimeout = respawn,
                      .judged = [this, respawn](const evenkeel::MoveRecord& m) {
                        evenkeel::recordMoveEvent(clientset, m, {.CPUOverloadThreshold = 80, .RespawnTimeout = respawn});
                      }});
    EXPECT_TRUE(until([&] { return view->State().first == "synced"; }));
    const evenkeel::PassWatch watch{.passBegan = [&](evenkeel::ZonedTime at) { hub->PassBegan(at); },
                                    .moveBegan = [&](const evenkeel::MoveStart& m) { hub->MoveBegan(m); }};
    evenkeel::PassReport r = pass(respawn, watch);
    hub->Publish(r);
    return r;
  }
  // A pod of the owner `rs-web` that nothing else creates, once the view has seen it bound.
  void addReplacement(const std::string& name, const std::string& node) {
    simcluster::SimPod p = owned(name);
    p.nodeName = node;
    cluster->addPod(p);
    EXPECT_TRUE(until([&] {
      auto owned = view->PodsOwnedBy("rs-web");
      return owned && std::any_of(owned->begin(), owned->end(), [&](const auto& o) { return o.Name == name; });
    }));
  }
  void noRecreation() { cluster->setOwnerPolicy("rs-web", {.recreate = false}); }
  template <typename F>
  static bool until(F&& done) {
    for (int i = 0; i < 1000; ++i) {  // 10 s at most
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string movesJson() const { return hub->MovesJson()->Json; }

  std::shared_ptr<evenkeel::PodsView> view;
  std::thread viewThread;
  std::shared_ptr<evenkeel::ReportHub> hub;
};
