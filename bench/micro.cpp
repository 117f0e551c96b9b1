// Micro benchmarks of the hot pure functions: quantity parsing, list decoding (bytes/s), the
// JSON string writer, clean paths, publishing a move to many live streams, and the load memory's
// pass over 5,000 and 20,000 nodes with the heap it keeps (bytes of the state, from mallinfo2).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <random>

#include "balance/load_memory.hpp"

#include "cluster/list_decoders.hpp"
#include "cluster/quantity.hpp"
#include "events/event_bus.hpp"
#include "text/json_string.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/state.hpp"
#include "web/clean_path.hpp"

namespace {

void BM_Quantity(benchmark::State& state) {
  // The spellings range from plain integers through decimals and exponents to the m, n, Gi and Ki
  // suffixes, so one round takes the parser down several branches.
  const char* texts[] = {"4", "3500m", "16Gi", "128974848", "1.5", "250001234n", "12e3", "0.5Ki"};
  for (auto _ : state) {
    for (const char* t : texts) benchmark::DoNotOptimize(evenkeel::quantityMilli(t));
  }
  // The 8 is the length of texts; change both together or the items per second come out wrong.
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_Quantity);

const std::string& nodeList() {
  // Built on the first call and kept for the process, so later iterations decode the same bytes
  // and the cluster itself is gone once its JSON is taken.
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
  // The callback only counts each pod and lets it go, so the figure is decoding without the cost
  // of storing a list.
  for (auto _ : state) benchmark::DoNotOptimize(evenkeel::decodePodList(podList(), [&](evenkeel::Pod&&) { ++pods; }));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * podList().size()));
}
BENCHMARK(BM_DecodePodList);

void BM_JsonString(benchmark::State& state) {
  const std::string plain = "shop-frontend-7d9f8-09e37";
  // Mixes HTML characters, a two-byte letter, quotes, U+2028, a tab and a lone 0xFF, which is not
  // valid UTF-8.
  const std::string hard = "<b>caf\xc3\xa9</b> \"quoted\" \xe2\x80\xa8 bad:\xff tab\t";
  const std::string& s = state.range(0) ? hard : plain;
  std::string out;
  for (auto _ : state) {
    // The writer appends, so without this the text would grow every iteration; clearing normally
    // keeps the buffer for reuse.
    out.clear();
    evenkeel::appendJsonString(out, s);
    benchmark::DoNotOptimize(out);
  }
  // Counts input bytes, not the longer escaped output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_JsonString)->Arg(0)->Arg(1);

void BM_CleanPath(benchmark::State& state) {
  // The last two need real work: "/a/b/c/d/e/f/../../../g" drops d, e and f to give "/a/b/c/g".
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

// One pass of the load memory over N nodes (names as cloud providers give them), after three
// passes have filled it: time per pass, the heap the memory holds from pass to pass and the notes
// it adds to the pass's table (shared with the report). Arg 1: 0 ewma:0.7 with
// OVERLOAD_PASSES=3, else max:K (K readings a node) with it.
void BM_LoadMemoryPass(benchmark::State& state) {
  const auto nodes = static_cast<size_t>(state.range(0));
  evenkeel::Smoothing how = *evenkeel::parseUsageSmoothing(state.range(1) ? fmt::format("max:{}", state.range(1)) : "ewma:0.7");
  how.OverloadPasses = 3;
  std::mt19937 rng(5);
  evenkeel::CpuAndMemoryByNode usage;
  std::vector<evenkeel::NodeAmounts> list;
  for (size_t i = 0; i < nodes; ++i) {
    std::string name = fmt::format("ip-10-{}-{}-{}.eu-west-1.compute.internal", i / 65536, i / 256 % 256, i % 256);
    usage[name] = {static_cast<int64_t>(rng() % 4000), static_cast<int64_t>(rng() % 16000)};
    list.push_back({.Name = name, .CPUMilli = 4000, .MemoryBytes = 16000ll << 20});
  }
  evenkeel::NodeTable table(usage, list);
  auto dropNotes = [&] {
    for (auto& n : table.measured()) n.Note.reset();
  };
  const size_t before = mallinfo2().uordblks;
  auto memory = std::make_unique<evenkeel::LoadMemory>(how);
  for (int i = 0; i < 3; ++i) memory->classify(table, 80, 50);
  const size_t withNotes = mallinfo2().uordblks;
  dropNotes();
  const size_t kept = mallinfo2().uordblks - before;  // the memory's own, from pass to pass
  const size_t notes = withNotes - before - kept;     // the table's notes, for this pass's report
  for (auto _ : state) benchmark::DoNotOptimize(memory->classify(table, 80, 50));
  state.counters["stateBytes"] = static_cast<double>(kept);
  state.counters["bytesPerNode"] = static_cast<double>(kept) / static_cast<double>(nodes);
  state.counters["noteBytesPerNode"] = static_cast<double>(notes) / static_cast<double>(nodes);
  state.counters["nodeLoadBytes"] = sizeof(evenkeel::NodeLoad);
}
BENCHMARK(BM_LoadMemoryPass)->Args({5000, 0})->Args({20000, 0})->Args({5000, 10})->Args({20000, 10})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
