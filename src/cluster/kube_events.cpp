#include "cluster/kube_events.hpp"

#include <boost/json.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

constexpr size_t noteLimit = 1024;     // the API refuses longer notes
constexpr size_t nameLimit = 253;      // a DNS subdomain
constexpr size_t instanceLimit = 128;  // the API's limit for reportingInstance

// MicroTime as the API writes it: UTC, six digits of fraction.
std::string microTime(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::floor<std::chrono::microseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(us);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", secs, (us - secs).count());
}

// Cuts `s` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

boost::json::object reference(const ObjectReference& r) {
  boost::json::object o{{"kind", r.Kind}, {"apiVersion", r.APIVersion}, {"name", r.Name}};
  if (!r.Namespace.empty()) o["namespace"] = r.Namespace;
  return o;
}

// Events about cluster-scoped objects go to "default", as the API's own recorders put them.
std::string eventNamespace(const KubeEvent& e) { return e.Regarding.Namespace.empty() ? "default" : e.Regarding.Namespace; }

}  // namespace

EventReporter defaultEventReporter() {
  EventReporter r;
  if (const char* h = std::getenv("HOSTNAME"); h && *h) {
    r.Instance = h;
  } else {
    char buf[256] = {0};
    r.Instance = ::gethostname(buf, sizeof buf - 1) == 0 && buf[0] ? buf : "evenkeel";
  }
  r.Instance = cut(r.Instance, instanceLimit);
  return r;
}

std::string kubeEventJson(const KubeEvent& e, const EventReporter& reporter) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(e.Time.time_since_epoch()).count();
  std::string suffix = fmt::format(".{:x}", nanos);
  std::string name = cut(e.Regarding.Name, nameLimit - suffix.size()) + suffix;
  boost::json::object metadata{{"name", name}, {"namespace", eventNamespace(e)}};
  boost::json::object o{{"apiVersion", "events.k8s.io/v1"},
                        {"kind", "Event"},
                        {"metadata", std::move(metadata)},
                        {"eventTime", microTime(e.Time)},
                        {"reportingController", reporter.Controller},
                        {"reportingInstance", reporter.Instance},
                        {"action", e.Action},
                        {"reason", e.Reason},
                        {"type", e.Type},
                        {"note", cut(e.Note, noteLimit)},
                        {"regarding", reference(e.Regarding)}};
  if (e.Related) o["related"] = reference(*e.Related);
  return boost::json::serialize(o);
}

Result<void> createKubeEvent(const Clientset& client, const KubeEvent& e, const EventReporter& reporter,
                             std::chrono::milliseconds timeout) {
  ApiRequest req{.method = "POST",
                 .path = "/apis/events.k8s.io/v1/namespaces/" + percentEncodeComponent(eventNamespace(e)) + "/events",
                 .body = kubeEventJson(e, reporter),
                 .verb = "create",
                 .resource = "events.events.k8s.io",
                 .timeout = timeout,
                 .existsMeansDone = true};  // the name holds the time to the nanosecond: ours alone
  return perform(*client.transport, req, [](std::string_view) -> Result<void> { return {}; });
}

}  // namespace evenkeel
