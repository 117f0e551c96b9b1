// Micro benchmarks of the hot pure functions: quantity parsing, list decoding (bytes/s), the
// JSON string writer, clean paths, and publishing a move to many live streams.
#include <benchmark/benchmark.h>

#include "cluster/list_decoders.hpp"
#include "cluster/quantity.hpp"
#include "events/event_bus.hpp"
#include "text/json_string.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/state.hpp"
#include "web/clean_path.hpp"

namespace {

void BM_Quantity(benchmark::State& state) {
  const char* texts[] = {"4", "3500m", "16Gi", "128974848", "1.5", "250001234n", "12e3", "0.5Ki"};
  for (auto _ : state) {
    for (const char* t : texts) benchmark::DoNotOptimize(evenkeel::quantityMilli(t));
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_Quantity);

const std::string& nodeList() {
  static const std::string body = [] {
    simcluster::Cluster c;
    simcluster::buildUniformCluster(c, 500, 0);
    return c.nodeListJson();
  }();
  return body;
}

const std::string& podList() {
  static const std::string body = [] {
    simcluster::Cluster c;
    simcluster::buildUniformCluster(c, 100, 30);
    return c.podListJson("", "");
  }();
  return body;
}

void BM_DecodeNodeList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(evenkeel::decodeNodeList(nodeList()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nodeList().size()));
}
BENCHMARK(BM_DecodeNodeList);

void BM_DecodePodList(benchmark::State& state) {
  size_t pods = 0;
  for (auto _ : state) benchmark::DoNotOptimize(evenkeel::decodePodList(podList(), [&](evenkeel::Pod&&) { ++pods; }));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * podList().size()));
}
BENCHMARK(BM_DecodePodList);

void BM_JsonString(benchmark::State& state) {
  const std::string plain = "shop-frontend-7d9f8-09e37";
  const std::string hard = "<b>caf\xc3\xa9</b> \"quoted\" \xe2\x80\xa8 bad:\xff tab\t";
  const std::string& s = state.range(0) ? hard : plain;
  std::string out;
  for (auto _ : state) {
    out.clear();
    evenkeel::appendJsonString(out, s);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_JsonString)->Arg(0)->Arg(1);

void BM_CleanPath(benchmark::State& state) {
  const char* paths[] = {"/", "/index.html", "/assets/app.js", "//a/./b/../c/", "/a/b/c/d/e/f/../../../g"};
  for (auto _ : state) {
    for (const char* p : paths) benchmark::DoNotOptimize(evenkeel::cleanPath(p));
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_CleanPath);

// Emit with N subscribers whose readers take nothing (their queues fill, then miss moves).
void BM_EmitToIdleSubscribers(benchmark::State& state) {
  auto bus = evenkeel::NewEventBus();
  std::vector<std::shared_ptr<evenkeel::StreamQueue>> queues;
  for (int64_t i = 0; i < state.range(0); ++i) queues.push_back(bus->Subscribe());
  const evenkeel::PodMoveEvent move{.Namespace = "default", .Pod = "web-1", .FromNode = "node-00001",
                                    .ToNode = "node-00002", .Reason = "node-utilization-imbalance"};
  for (auto _ : state) bus->Emit(move);
  for (const auto& q : queues) bus->Unsubscribe(q);
}
BENCHMARK(BM_EmitToIdleSubscribers)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
