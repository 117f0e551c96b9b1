// Every API call of a pass against every kind of failure the API server or the network can
// produce: the pass logs the cause once and ends or steps on, a cordon we placed is lifted
// unless the log says it could not be, and the next pass works.
#include <filesystem>
#include <fstream>

#include "balance_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::Fault;

namespace {

// A call of the pass, by where it goes and which of the matching calls it is.
struct Operation {
  const char* name;
  const char* method;
  const char* path;  // the whole path: a node's path must not match the node list's
  int skip;          // matching calls before this one
  const char* line;  // the failure line's start when the call fails
  bool moves;        // whether the pass still moves a pod after this call failed
};

const Operation operations[] = {
    {"metrics", "GET", "/apis/metrics.k8s.io/v1beta1/nodes", 0, "Failed to get node metrics: ", false},
    {"nodeList", "GET", "/api/v1/nodes", 0, "Failed to list nodes: ", false},
    {"podsOnNode", "GET", "/api/v1/pods", 0, "Failed to list pods for node worker-1 ", false},
    {"cordonRead", "GET", "/api/v1/nodes/worker-1", 0, "Failed to cordon node worker-1 ", true},
    {"cordonWrite", "PUT", "/api/v1/nodes/worker-1", 0, "Cordoning failed, retrying: ", true},
    {"delete", "DELETE", "/api/v1/namespaces/shop/pods/web-1", 0, "Failed to delete pod web-1 ", true},
    {"waitListing", "GET", "/api/v1/namespaces/shop/pods", 0, "Failed to list pods: ", true},
    {"uncordonRead", "GET", "/api/v1/nodes/worker-1", 1, "Failed to uncordon node worker-1 ", true},
    {"uncordonWrite", "PUT", "/api/v1/nodes/worker-1", 1, "Uncordoning failed, retrying: ", true},
};

// A failure and a piece of the cause its log line must carry ("" when the call succeeds anyway).
struct Kind {
  const char* name;
  Fault fault;
  const char* cause;
};

std::vector<Kind> kinds() {
  const auto status = Fault::Kind::Status;
  return {
      {"status500", {.kind = status, .status = 500, .message = "Internal error occurred: injected"}, "Internal error occurred: injected"},
      {"status503", {.kind = status, .status = 503, .reason = "ServiceUnavailable", .message = "apiserver is shutting down"},
       "apiserver is shutting down"},
      // Throttled past the retry budget: eleven answers of 429, each asking for a retry at once.
      {"throttled", {.kind = status, .status = 429, .rawBody = "Too many requests, please try again later.\n", .retryAfter = 0, .times = 11},
       "the server has received too many requests and has asked us to try again later"},
      {"conflict", {.kind = status, .status = 409, .reason = "Conflict", .message = "the object has been modified"},
       "the object has been modified"},
      {"expiredToken", {.kind = status, .status = 401, .reason = "Unauthorized", .message = "Unauthorized"}, "Unauthorized"},
      {"resetMidBody", {.kind = Fault::Kind::Reset}, "reset"},
      {"truncated", {.kind = Fault::Kind::Truncated}, "unexpected EOF"},
      {"malformed", {.kind = Fault::Kind::Malformed}, "unable to decode"},
      {"stalled", {.kind = Fault::Kind::Stall, .delay = 30s}, "too slow"},
      // Twice: a request goes out once more when a reused connection dies before any answer.
      {"badTLS", {.kind = Fault::Kind::BadTLS, .times = 2}, "tls: "},
  };
}

// Calls that succeed anyway: those whose answer body the client does not read, whatever the body
// says, and a delete that got no answer, which is sent again (bound to the pod's uid, it is safe).
bool bodyIgnored(const Operation& op, const Kind& k) {
  std::string_view kind = k.name, method = op.method;
  return (kind == "malformed" && method != "GET") || (kind == "badTLS" && method == "DELETE");
}

struct Case {
  Operation op;
  Kind kind;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.op.name << "/" << c.kind.name; }

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (const auto& op : operations)
    for (const auto& k : kinds()) out.push_back({op, k});
  return out;
}

class Faults : public Balance, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    Balance::SetUp();
    cutStallsAfter(1s);
    addLoad({owned("web-1"), owned("web-2"), owned("web-3")});
  }
  std::vector<std::string> cordoned() const {
    std::vector<std::string> out;
    for (const char* n : {"worker-1", "worker-2", "worker-3"})
      if (cluster->node(n)->unschedulable) out.push_back(n);
    return out;
  }
};

size_t countStarting(const std::vector<std::string>& lines, size_t from, std::string_view prefix) {
  size_t n = 0;
  for (size_t i = from; i < lines.size(); ++i) n += lines[i].starts_with(prefix);
  return n;
}

}  // namespace

TEST_P(Faults, OneLineNoLastingHarmAndTheNextPassWorks) {
  const auto& [op, kind] = GetParam();
  Fault f = kind.fault;
  f.method = op.method;
  f.pathPrefix = op.path;
  f.exact = true;
  f.skip = op.skip;
  server->addFault(f);
  pass();

  auto lines = log.all();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  if (bodyIgnored(op, kind)) {
    EXPECT_EQ(countStarting(lines, 0, op.line), 0u) << all;
    EXPECT_EQ(bus->History().size(), 1u) << all;
  } else {
    ASSERT_EQ(countStarting(lines, 0, op.line), 1u) << all;
    for (const auto& l : lines) {
      if (l.starts_with(op.line)) {
        EXPECT_NE(l.find(kind.cause), std::string::npos) << l;
      }
    }
    EXPECT_EQ(bus->History().size(), op.moves ? 1u : 0u) << all;
  }
  // The only cordon a single failure may leave is the one whose lifting failed, and it was logged.
  bool uncordonFailed = countStarting(lines, 0, "Failed to uncordon node worker-1") == 1;
  EXPECT_EQ(cordoned(), uncordonFailed ? std::vector<std::string>{"worker-1"} : std::vector<std::string>{}) << all;

  server->clearFaults();
  size_t before = lines.size();
  size_t moved = bus->History().size();
  pass();
  lines = log.all();
  all.clear();
  for (size_t i = before; i < lines.size(); ++i) all += lines[i] + "\n";
  EXPECT_EQ(all.find("ailed"), std::string::npos) << all;
  EXPECT_EQ(bus->History().size(), moved + 1) << all;
  EXPECT_TRUE(cordoned().empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(EveryCallEveryFault, Faults, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return std::string(info.param.op.name) + "_" + info.param.kind.name; });

// A token that expired for real: every call is refused until the projected file is rotated, then
// the next pass works without a restart.
TEST_F(Balance, AnExpiredTokenFailsThePassUntilTheFileIsRotated) {
  addLoad({owned("web-1")});
  server->setToken("rotated-token");
  pass();
  EXPECT_EQ(log.all(), (std::vector<std::string>{"Failed to get node metrics: Unauthorized"}));
  auto tmp = dir / "token.new";
  std::ofstream(tmp) << "rotated-token\n";
  std::filesystem::rename(tmp, dir / "token");
  pass();
  EXPECT_EQ(bus->History().size(), 1u);
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
}

// The best-effort uncordon after a failed delete has no caller to report to; when it fails the
// node stays cordoned, so the log must say so.
TEST_F(Balance, AnUncordonThatFailsAfterAFailedDeleteIsLogged) {
  addLoad({owned("web-1")});
  server->addFault({.method = "DELETE", .status = 500, .message = "delete broke"});
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/nodes/worker-1", .skip = 1, .status = 500, .message = "read broke"});
  pass();
  EXPECT_EQ(log.count("Failed to delete pod web-1 delete broke"), 1u);
  EXPECT_EQ(log.count("Failed to uncordon node worker-1 read broke"), 1u);
  EXPECT_TRUE(cluster->node("worker-1")->unschedulable);
}
