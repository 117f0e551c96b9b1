#include "balance/executor.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

namespace evenkeel {

std::vector<MoveRun> runMoves(const MoveRunner& runner, const std::vector<PlannedMove>& plan) {
  std::vector<MoveRun> runs(plan.size());
  if (plan.empty()) return runs;
  const PassSettings& settings = runner.settings;
  runner.custody.allowHolds(static_cast<size_t>(settings.moves.MaxMovesPerPass));
  MoveTimings timings = settings.move;
  timings.podInWaitLine = true;
  // The hub's moveBegan (and the ledger behind it) is the balancing thread's: one call at a time.
  std::mutex watchMutex;
  PassWatch watch;
  watch.ownedPods = runner.watch.ownedPods;  // the pods view's own lock serves every move
  if (runner.watch.moveBegan) {
    watch.moveBegan = [&](const MoveStart& m) {
      std::lock_guard lock(watchMutex);
      runner.watch.moveBegan(m);
    };
  }
  std::optional<MoveCrew> own;
  MoveCrew* crew = runner.crew;
  if (!crew) crew = &own.emplace(plan.size());

  std::atomic<bool> mayStart{true};
  std::latch ended(static_cast<std::ptrdiff_t>(plan.size()));
  const auto began = std::chrono::steady_clock::now();
  const auto spacing = std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max<int64_t>(settings.moves.MoveRate, 1);
  for (size_t i = 0; i < plan.size(); ++i) {
    if (mayStart) std::this_thread::sleep_until(began + spacing * static_cast<int64_t>(i));
    if (!mayStart) {
      ended.count_down();
      continue;
    }
    boost::asio::post(*crew, [&, i] {
      const PlannedMove& m = plan[i];
      MoveRun& run = runs[i];
      const GuardPlan* guard =
          runner.guards && i < runner.guards->size() && (*runner.guards)[i] ? &*(*runner.guards)[i] : nullptr;
      run.Result = movePod(runner.clientset, runner.bus, runner.custody, *m.pod, m.source, m.target, timings, run.Record,
                           watch, settings.guards, guard);
      if (run.Result == MoveResult::NotAllowed) mayStart = false;
      if (runner.watch.moveEnded) {
        std::lock_guard lock(watchMutex);
        runner.watch.moveEnded(m.pod->Namespace, m.pod->Name);
      }
      ended.count_down();
    });
  }
  ended.wait();
  return runs;
}

}  // namespace evenkeel
