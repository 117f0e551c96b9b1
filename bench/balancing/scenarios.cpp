#include "balancing/scenarios.hpp"

#include "balancing/builder.hpp"

namespace balancebench {

namespace {

using simcluster::Cluster;

}  // namespace

std::vector<Scenario> skewedScenarios() {
  return {
      {"100 nodes, 20 hot, mixed sizes",
       [](Cluster& c) {
         Builder b{c, std::mt19937(21)};
         auto hot = hotSet(b.rng, 100, 20);
         for (int i = 0; i < 100; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             auto big = b.sizes(static_cast<int>(b.between(1, 3)), 500, 900);
             auto mid = b.sizes(static_cast<int>(b.between(2, 4)), 150, 300);
             big.insert(big.end(), mid.begin(), mid.end());
             b.place(n, b.fillTo(big, b.between(3300, 4300) - fixedMilli, 10, 60));
           } else {
             b.place(n, b.sizes(static_cast<int>(b.between(8, 12)), 40, 160));
           }
         }
       }},
      {"30 nodes, 6 very hot, large pods",
       [](Cluster& c) {
         Builder b{c, std::mt19937(30)};
         auto hot = hotSet(b.rng, 30, 6);
         for (int i = 0; i < 30; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             b.place(n, b.fillTo(b.sizes(5, 300, 1200), b.between(4400, 5600) - fixedMilli, 20, 80));
           } else {
             b.place(n, b.sizes(static_cast<int>(b.between(6, 8)), 80, 140));
           }
         }
       }},
      {"100 nodes, 20 hot, small pods only",
       [](Cluster& c) {
         Builder b{c, std::mt19937(100)};
         auto hot = hotSet(b.rng, 100, 20);
         for (int i = 0; i < 100; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             b.place(n, b.fillTo({}, b.between(3400, 4000) - fixedMilli, 20, 80));
           } else {
             b.place(n, b.sizes(static_cast<int>(b.between(8, 12)), 40, 160));
           }
         }
       }},
      {"40 nodes, 10 hot, little room, pods too big to fit",
       [](Cluster& c) {
         Builder b{c, std::mt19937(40)};
         auto hot = hotSet(b.rng, 40, 10);
         for (int i = 0; i < 40; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             auto big = b.sizes(1, 1500, 1900);  // larger than any node's room
             auto mid = b.sizes(2, 300, 600);
             big.insert(big.end(), mid.begin(), mid.end());
             b.place(n, b.fillTo(big, b.between(3400, 3900) - fixedMilli, 20, 80));
           } else {
             b.place(n, b.fillTo({}, b.between(1760, 1920) - fixedMilli, 120, 160));
           }
         }
       }},
      {"50 nodes, 15 hot, 10 cold with room for little more than the excess",
       [](Cluster& c) {
         Builder b{c, std::mt19937(50)};
         for (int i = 0; i < 50; ++i) {
           std::string n = b.node(i);
           if (i % 10 < 3) {  // hot
             auto big = b.sizes(static_cast<int>(b.between(1, 2)), 400, 900);
             b.place(n, b.fillTo(big, b.between(3350, 3700) - fixedMilli, 20, 120));
           } else if (i % 5 == 3) {  // cold: 42-48 %, about 1,400m of room each
             b.place(n, b.fillTo({}, b.between(1680, 1920) - fixedMilli, 100, 160));
           } else {  // neither: 55-75 %, with more pods than any cold node
             b.place(n, b.fillTo({}, b.between(2200, 3000) - fixedMilli, 40, 90));
           }
         }
       }},
  };
}

}  // namespace balancebench
