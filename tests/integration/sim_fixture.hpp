// A simulated cluster over HTTPS on loopback and the service's real clients pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../log_capture.hpp"
#include "cluster/api.hpp"
#include "simcluster/server.hpp"

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("evenkeel-it-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir);
    cluster = std::make_shared<simcluster::Cluster>();
    server = std::make_unique<simcluster::Server>(cluster, dir.string());
    setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
    setenv("KUBERNETES_SERVICE_PORT", std::to_string(server->port()).c_str(), 1);
    auto cfg = evenkeel::inClusterConfig(dir.string());
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Message;
    config = *cfg;
    transport.stallLimit = std::chrono::seconds(2);
    transport.maxRetryAfter = std::chrono::seconds(1);
    clientset = *evenkeel::newClientset(config, transport);
    metrics = *evenkeel::newMetricsClient(config, transport);
  }
  void TearDown() override {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  // The requests simcluster saw, as "METHOD target".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::filesystem::path dir;
  std::shared_ptr<simcluster::Cluster> cluster;
  std::unique_ptr<simcluster::Server> server;
  evenkeel::InClusterConfig config;
  evenkeel::TransportOptions transport;
  evenkeel::Clientset clientset;
  evenkeel::MetricsClient metrics;
};
