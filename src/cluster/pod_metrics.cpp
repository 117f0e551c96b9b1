/*
 * Lists the cpu and memory use of pods from the metrics API, decoding the answer while it arrives.
 * PodMetricsDecoder adds up the containers of one pod in `current` and stores it when the item
 * ends. listPodMetrics feeds it from the network and decodePodMetricsList from a body in memory;
 * both must call finish after the last piece.
 */
#include "cluster/pod_metrics.hpp"

#include <fmt/format.h>

#include "text/percent_coding.hpp"

#include "json_stream/path_parser.hpp"
#include "cluster/quantity.hpp"

namespace evenkeel {

namespace {

struct PodMetricsDecoder : PathVisitor {
  std::vector<PodUsage> items;
  PodUsage current;

  bool wants(std::string_view p) override {
    return p == "/items/metadata/name" || p == "/items/metadata/namespace" || p == "/items/containers/usage/cpu" ||
           p == "/items/containers/usage/memory";
  }
  bool enters(std::string_view p) override {
    return p.empty() || p == "/items" || p == "/items/metadata" || p == "/items/containers" ||
           p == "/items/containers/usage";
  }
  void onScalar(std::string_view p, std::string_view text, bool isString) override {
    if (p == "/items/metadata/name") {
      if (isString) current.Name = text;
      return;
    }
    if (p == "/items/metadata/namespace") {
      if (isString) current.Namespace = text;
      return;
    }
    // `wants` lets only the two usage paths get this far, so what is not cpu is memory.
    bool cpu = p == "/items/containers/usage/cpu";
    auto q = cpu ? quantityMilli(text) : quantityValue(text);
    if (!q) {
      failure = Error{fmt::format("{} \"{}\" of pod \"{}\": {}", cpu ? "cpu" : "memory", text, current.Name, q.error().Message)};
      return;
    }
    int64_t& sum = cpu ? current.CPUMilli : current.MemoryBytes;
    // Containers using 100 and 250 thousandths of a core add up to 350. A sum beyond int64 stays
    // at the largest value instead of wrapping to a negative one.
    if (__builtin_add_overflow(sum, *q, &sum)) sum = INT64_MAX;
  }
  void onObjectBegin(std::string_view p) override {
    // Sets the sums back for the new pod; `current` was moved from when the previous item ended.
    if (p == "/items") current = PodUsage{};
  }
  void onObjectEnd(std::string_view p) override {
    if (p == "/items") items.push_back(std::move(current));
  }
};

}  // namespace

Result<std::vector<PodUsage>> listPodMetrics(const MetricsClient& client, const std::string& ns) {
  ApiRequest req{.verb = "get", .resource = "pods.metrics.k8s.io", .maxBodyBytes = maxListAnswerBytes};
  // An empty namespace means the pods of all namespaces, which have a path of their own.
  req.path = ns.empty() ? "/apis/metrics.k8s.io/v1beta1/pods"
                        : "/apis/metrics.k8s.io/v1beta1/namespaces/" + percentEncodeComponent(ns) + "/pods";
  PodMetricsDecoder decoder;
  PathParser parser(decoder);
  auto r = perform(*client.transport, req, [&](std::string_view chunk) { return parser.feed(chunk); });
  if (!r) return std::unexpected(r.error());
  // An answer that stops too early shows only here, since each chunk may have been well formed as
  // far as it went.
  if (auto f = parser.finish(); !f) return std::unexpected(f.error());
  return std::move(decoder.items);
}

Result<std::vector<PodUsage>> decodePodMetricsList(std::string_view body) {
  PodMetricsDecoder decoder;
  PathParser parser(decoder);
  if (auto r = parser.feed(body); !r) return std::unexpected(r.error());
  if (auto r = parser.finish(); !r) return std::unexpected(r.error());
  return std::move(decoder.items);
}

}  // namespace evenkeel
