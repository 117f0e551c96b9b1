#include "metrics/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "text/utf8.hpp"

namespace evenkeel::metrics {

template <typename Cell>
Family<Cell>::~Family() {
  for (Series<Cell>* s = head.load(); s != nullptr;) {
    Series<Cell>* next = s->next;
    delete s;
    s = next;
  }
}

template struct Family<Counter>;
template struct Family<Gauge>;
template struct Family<Histogram>;

namespace {

bool sameValues(const std::vector<std::string>& have, std::initializer_list<std::string_view> want) {
  if (have.size() != want.size()) return false;
  size_t i = 0;
  for (auto w : want) {
    if (have[i++] != w) return false;
  }
  return true;
}

template <typename Cell>
Series<Cell>* find(Series<Cell>* from, Series<Cell>* until, std::initializer_list<std::string_view> values) {
  for (Series<Cell>* s = from; s != until; s = s->next) {
    if (sameValues(s->labelValues, values)) return s;
  }
  return nullptr;
}

// Lock-free find-or-insert: a new series is pushed at the head; when another thread pushed
// first, only the series it added need looking at before trying again.
template <typename Cell, typename Make>
Cell& findOrAdd(Family<Cell>& f, std::initializer_list<std::string_view> values, Make make) {
  Series<Cell>* seen = f.head.load(std::memory_order_acquire);
  if (Series<Cell>* s = find<Cell>(seen, nullptr, values)) return s->cell;
  Series<Cell>* fresh = make();
  fresh->labelValues.assign(values.begin(), values.end());
  for (;;) {
    fresh->next = seen;
    if (f.head.compare_exchange_weak(seen, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return fresh->cell;
    }
    if (Series<Cell>* s = find<Cell>(seen, fresh->next, values)) {
      delete fresh;
      return s->cell;
    }
  }
}

// {a="x",b="y"} for one series; `extra` is one more pair already written (le="0.5"), or empty.
void appendLabels(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& values,
                  std::string_view extra = {}) {
  if (names.empty() && extra.empty()) return;
  out.push_back('{');
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += names[i];
    out.push_back('=');
    appendLabelValue(out, values[i]);
  }
  if (!extra.empty()) {
    if (!names.empty()) out.push_back(',');
    out += extra;
  }
  out.push_back('}');
}

template <typename Cell>
std::vector<const Series<Cell>*> sortedSeries(const Family<Cell>& f) {
  std::vector<const Series<Cell>*> all;
  for (const Series<Cell>* s = f.head.load(std::memory_order_acquire); s != nullptr; s = s->next) all.push_back(s);
  std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->labelValues < b->labelValues; });
  return all;
}

void appendSampleLine(std::string& out, std::string_view name, std::string_view suffix,
                      const std::vector<std::string>& names, const std::vector<std::string>& values, double value,
                      std::string_view extra = {}) {
  out += name;
  out += suffix;
  appendLabels(out, names, values, extra);
  out.push_back(' ');
  appendNumber(out, value);
  out.push_back('\n');
}

}  // namespace

Counter& series(CounterFamily& f, std::initializer_list<std::string_view> labelValues) {
  return findOrAdd(f, labelValues, [] { return new Series<Counter>(); });
}

Gauge& series(GaugeFamily& f, std::initializer_list<std::string_view> labelValues) {
  return findOrAdd(f, labelValues, [] { return new Series<Gauge>(); });
}

Histogram& series(HistogramFamily& f, std::initializer_list<std::string_view> labelValues) {
  return findOrAdd(f, labelValues, [&] { return new Series<Histogram>{{}, Histogram(f.bounds.size()), nullptr}; });
}

void observe(const HistogramFamily& f, Histogram& h, double value) {
  size_t i = std::lower_bound(f.bounds.begin(), f.bounds.end(), value) - f.bounds.begin();
  h.buckets[i].fetch_add(1, std::memory_order_relaxed);
  h.sum.fetch_add(value, std::memory_order_relaxed);
}

void renderHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out.push_back(' ');
  // HELP text escapes only the backslash and the newline.
  for (char c : help) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  out += "\n# TYPE ";
  out += name;
  out.push_back(' ');
  out += type;
  out.push_back('\n');
}

void renderSample(std::string& out, std::string_view name, std::string_view labels, double value) {
  out += name;
  out += labels;
  out.push_back(' ');
  appendNumber(out, value);
  out.push_back('\n');
}

void appendLabelValue(std::string& out, std::string_view value) {
  out.push_back('"');
  for (size_t i = 0; i < value.size();) {
    char c = value[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // A scrape with one invalid byte is refused whole by Prometheus.
      size_t n = utf8SequenceLength(value, i);
      if (n == 0) out += utf8Replacement;
      else out.append(value.substr(i, n));
      i += std::max<size_t>(n, 1);
      continue;
    }
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out.push_back(c);
    ++i;
  }
  out.push_back('"');
}

void appendNumber(std::string& out, double value) {
  if (std::isnan(value)) out += "NaN";
  else if (std::isinf(value)) out += value > 0 ? "+Inf" : "-Inf";
  else fmt::format_to(std::back_inserter(out), "{}", value);
}

void render(std::string& out, const CounterFamily& f) {
  renderHeader(out, f.name, f.help, "counter");
  auto all = sortedSeries(f);
  if (all.empty() && f.labelNames.empty()) renderSample(out, f.name, "", 0);
  for (auto* s : all) {
    appendSampleLine(out, f.name, "", f.labelNames, s->labelValues,
                     static_cast<double>(s->cell.value.load(std::memory_order_relaxed)));
  }
}

void render(std::string& out, const GaugeFamily& f) {
  renderHeader(out, f.name, f.help, "gauge");
  auto all = sortedSeries(f);
  if (all.empty() && f.labelNames.empty()) renderSample(out, f.name, "", 0);
  for (auto* s : all) {
    appendSampleLine(out, f.name, "", f.labelNames, s->labelValues, s->cell.value.load(std::memory_order_relaxed));
  }
}

void render(std::string& out, const HistogramFamily& f) {
  renderHeader(out, f.name, f.help, "histogram");
  std::vector<const Series<Histogram>*> all = sortedSeries(f);
  const Series<Histogram> empty{{}, Histogram(f.bounds.size()), nullptr};
  if (all.empty() && f.labelNames.empty()) all.push_back(&empty);
  std::string le;
  for (auto* s : all) {
    // The count is the sum of the buckets read here, so that +Inf and _count always agree.
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= f.bounds.size(); ++i) {
      cumulative += s->cell.buckets[i].load(std::memory_order_relaxed);
      le = "le=";
      if (i < f.bounds.size()) {
        std::string bound;
        appendNumber(bound, f.bounds[i]);
        appendLabelValue(le, bound);
      } else {
        le += "\"+Inf\"";
      }
      appendSampleLine(out, f.name, "_bucket", f.labelNames, s->labelValues, static_cast<double>(cumulative), le);
    }
    appendSampleLine(out, f.name, "_sum", f.labelNames, s->labelValues, s->cell.sum.load(std::memory_order_relaxed));
    appendSampleLine(out, f.name, "_count", f.labelNames, s->labelValues, static_cast<double>(cumulative));
  }
}

}  // namespace evenkeel::metrics
