// Counters, gauges and histograms with labels, written out in the Prometheus text format 0.0.4.
// Updating a series is a relaxed atomic operation and finding one walks a list that only ever
// grows at its head, so writers never take a lock and never wait for a scrape; a scrape reads
// the values as they are at that moment (each value whole, not all of them at one instant).
// A family's series live as long as the family; label sets must stay few (no per-pod labels).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace evenkeel::metrics {

struct Counter {
  std::atomic<uint64_t> value{0};
};

struct Gauge {
  std::atomic<double> value{0};
};

// Buckets hold the count of observations in (previous bound, bound]; the last one is +Inf.
struct Histogram {
  explicit Histogram(size_t bounds) : buckets(new std::atomic<uint64_t>[bounds + 1]()) {}
  std::unique_ptr<std::atomic<uint64_t>[]> buckets;
  std::atomic<double> sum{0};
};

template <typename Cell>
struct Series {
  std::vector<std::string> labelValues;
  Cell cell;
  Series* next = nullptr;
};

template <typename Cell>
struct Family {
  std::string name;  // with its unit and, for counters, _total
  std::string help;
  std::vector<std::string> labelNames;
  std::vector<double> bounds;  // histograms only: upper bounds, ascending, +Inf left out
  std::atomic<Series<Cell>*> head{nullptr};

  Family(std::string n, std::string h, std::vector<std::string> labels = {}, std::vector<double> b = {})
      : name(std::move(n)), help(std::move(h)), labelNames(std::move(labels)), bounds(std::move(b)) {}
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;
  ~Family();
};

using CounterFamily = Family<Counter>;
using GaugeFamily = Family<Gauge>;
using HistogramFamily = Family<Histogram>;

// The series with these label values (as many as the family has label names), made on first use.
Counter& series(CounterFamily& f, std::initializer_list<std::string_view> labelValues = {});
Gauge& series(GaugeFamily& f, std::initializer_list<std::string_view> labelValues = {});
Histogram& series(HistogramFamily& f, std::initializer_list<std::string_view> labelValues = {});

inline void add(Counter& c, uint64_t n = 1) { c.value.fetch_add(n, std::memory_order_relaxed); }
inline void set(Gauge& g, double v) { g.value.store(v, std::memory_order_relaxed); }
inline void add(Gauge& g, double v) { g.value.fetch_add(v, std::memory_order_relaxed); }
void observe(const HistogramFamily& f, Histogram& h, double value);

// HELP and TYPE, then every series in order of label values. A family with no labels and no
// series yet is written as 0; one with labels and no series writes only HELP and TYPE.
void render(std::string& out, const CounterFamily& f);
void render(std::string& out, const GaugeFamily& f);
void render(std::string& out, const HistogramFamily& f);

// Pieces for metrics computed at scrape time.
void renderHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type);
// `labels` is already written: {a="b"} or empty.
void renderSample(std::string& out, std::string_view name, std::string_view labels, double value);
// A label value with backslash, double quote and newline escaped and each byte of invalid UTF-8
// written as U+FFFD, between double quotes.
void appendLabelValue(std::string& out, std::string_view value);
// Shortest text that reads back as the same double; +Inf, -Inf and NaN as Prometheus spells them.
void appendNumber(std::string& out, double value);

}  // namespace evenkeel::metrics
