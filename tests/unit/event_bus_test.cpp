#include "events/event_bus.hpp"
#include "events/stream_fanout.hpp"
#include "events/wake_crew.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace evenkeel;

namespace {
PodMoveEvent ev(int i) { return PodMoveEvent{.Pod = "p" + std::to_string(i)}; }
// The pod a move's frame names.
std::string podOf(const Frame& f) {
  const std::string key = "\"pod\":\"";
  size_t at = f->find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return f->substr(at, f->find('"', at) - at);
}
}  // namespace

TEST(EventBus, HistoryKeepsTheLastHundredOldestFirst) {
  auto bus = NewEventBus();
  EXPECT_TRUE(bus->History().empty());
  for (int i = 1; i <= 101; ++i) bus->Emit(ev(i));
  auto h = bus->History();
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h.front().Pod, "p2");
  EXPECT_EQ(h.back().Pod, "p101");
  bus->Emit(ev(102));
  EXPECT_EQ(h.back().Pod, "p101");  // a copy
}

TEST(EventBus, FullQueueMissesEventsUntilRead) {
  auto bus = NewEventBus();
  auto q = bus->Subscribe();
  for (int i = 1; i <= 12; ++i) bus->Emit(ev(i));
  EXPECT_EQ(q->size(), 10u);
  Frame got;
  ASSERT_EQ(q->wait(got), StreamQueue::Wake::Item);
  EXPECT_EQ(podOf(got), "p1");
  bus->Emit(ev(13));
  std::vector<std::string> rest;
  while (q->size() > 0 && q->wait(got) == StreamQueue::Wake::Item) rest.push_back(podOf(got));
  ASSERT_EQ(rest.size(), 10u);
  EXPECT_EQ(rest[8], "p10");
  EXPECT_EQ(rest[9], "p13");  // 11 and 12 were lost
  bus->Unsubscribe(q);
}

TEST(EventBus, LateSubscriberGetsOnlyLaterEvents) {
  auto bus = NewEventBus();
  bus->Emit(ev(1));
  auto q = bus->Subscribe();
  EXPECT_EQ(q->size(), 0u);
  bus->Emit(ev(2));
  Frame got;
  ASSERT_EQ(q->wait(got), StreamQueue::Wake::Item);
  EXPECT_EQ(podOf(got), "p2");
  bus->Unsubscribe(q);
}

// With nobody subscribed a frame is not kept (an idle service would otherwise hold a log of its
// passes' frames); one published while a queue is there is kept until that queue takes it.
TEST(StreamFanout, KeepsFramesOnlyWhileSomeoneSubscribes) {
  StreamFanout fanout(8, "test");
  auto unheard = std::make_shared<const std::string>("data: 1\n\n");
  fanout.publish(unheard);
  EXPECT_EQ(unheard.use_count(), 1);
  auto q = fanout.subscribe();
  auto heard = std::make_shared<const std::string>("data: 2\n\n");
  fanout.publish(heard);
  EXPECT_GT(heard.use_count(), 1);
  Frame got;
  ASSERT_EQ(q->take(got), StreamQueue::Taken::Item);
  EXPECT_EQ(got, heard);
  fanout.unsubscribe(q);
}

TEST(EventBus, UnsubscribeClosesAndEndsAWaitingReader) {
  auto bus = NewEventBus();
  auto q = bus->Subscribe();
  std::atomic<int> wake{-1};
  std::thread reader([&] {
    Frame got;
    auto w = q->wait(got);
    if (w == StreamQueue::Wake::Item) w = q->wait(got);  // the queued one first, then the end
    wake = static_cast<int>(w);
  });
  bus->Emit(ev(1));
  bus->Unsubscribe(q);
  reader.join();
  EXPECT_EQ(wake, static_cast<int>(StreamQueue::Wake::Closed));
  EXPECT_EQ(bus->SubscriberCount(), 0u);
  bus->Emit(ev(2));
  EXPECT_EQ(q->size(), 0u);  // no longer offered
}

TEST(StreamQueue, WaitWakesForTheOtherDescriptor) {
  StreamQueue q(10);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(fds[1]);
  });
  Frame got;
  EXPECT_EQ(q.wait(got, fds[0]), StreamQueue::Wake::Other);
  closer.join();
  ::close(fds[0]);
}

TEST(EventBus, ConcurrentEmitAndSubscribers) {
  auto bus = NewEventBus();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> received{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      auto q = bus->Subscribe();
      Frame got;
      // Read until the writer is done and the queue is drained.
      while (!done || q->size() > 0) {
        if (q->wait(got, -1, 5) == StreamQueue::Wake::Item) received++;
      }
      bus->Unsubscribe(q);
    });
  }
  while (bus->SubscriberCount() < 4) std::this_thread::yield();
  for (int i = 0; i < 2000; ++i) {
    bus->Emit(ev(i));
    if (i % 100 == 0) (void)bus->History();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bus->History().size(), 100u);
  EXPECT_EQ(bus->SubscriberCount(), 0u);
  EXPECT_GE(received.load(), 40);  // each queue held at least its first ten
}

// The wake-ups are shared out in slices among several threads: every queue must get one.
TEST(EventBus, EveryQueueOfAManyIsWoken) {
  auto bus = NewEventBus();
  std::vector<std::shared_ptr<StreamQueue>> queues;
  for (int i = 0; i < 300; ++i) queues.push_back(bus->Subscribe());
  bus->Emit(ev(1));
  std::vector<pollfd> fds;
  for (const auto& q : queues) fds.push_back({q->wakeFd(), POLLIN, 0});
  // A woken descriptor leaves the set (poll passes over negative ones), so each poll waits for
  // the next write instead of returning at once: the crew's threads may be slow to be scheduled
  // on a busy machine, and the wait is bounded by time, not by a number of polls.
  size_t woken = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (woken < fds.size() && std::chrono::steady_clock::now() < deadline) {
    ::poll(fds.data(), fds.size(), 100);
    for (auto& p : fds) {
      if (p.fd >= 0 && (p.revents & POLLIN) != 0) {
        ++woken;
        p.fd = -1;
      }
    }
  }
  EXPECT_EQ(woken, queues.size());
  Frame got;
  ASSERT_EQ(queues[299]->take(got), StreamQueue::Taken::Item);
  EXPECT_EQ(*got, "data: " + toJson(ev(1)) + "\n\n");
  for (const auto& q : queues) bus->Unsubscribe(q);
}

// The queues take their moves from the bus's log, which keeps the latest FrameLog::capacity: a
// reader that takes nothing for longer still gets the ten it had room for, and then only moves
// published after it reads again. With many queues the bus looks at a share of them per move,
// and unsubscribing reorders the rest: every queue must still be looked at in time.
TEST(EventBus, AReaderFarBehindGetsWhatItsQueueHadRoomFor) {
  for (size_t subscribers : {1, 400}) {
    SCOPED_TRACE(subscribers);
    auto bus = NewEventBus();
    std::vector<std::shared_ptr<StreamQueue>> queues;
    for (size_t i = 0; i < subscribers; ++i) queues.push_back(bus->Subscribe());
    const int many = static_cast<int>(3 * FrameLog::capacity) + 7;
    for (int i = 1; i <= many; ++i) {
      bus->Emit(ev(i));
      // Now and then the first queue goes: the last one takes its place in the bus's list.
      if (queues.size() > 1 && i % 97 == 0) {
        bus->Unsubscribe(queues.front());
        queues.erase(queues.begin());
      }
    }
    for (const auto& q : queues) {
      std::vector<std::string> got;
      Frame m;
      while (q->take(m) == StreamQueue::Taken::Item) got.push_back(podOf(m));
      ASSERT_EQ(got.size(), subscriberRoom);
      EXPECT_EQ(got.front(), "p1");
      EXPECT_EQ(got.back(), "p10");
    }
    bus->Emit(ev(many + 1));
    for (const auto& q : queues) {
      Frame m;
      ASSERT_EQ(q->take(m), StreamQueue::Taken::Item);
      EXPECT_EQ(podOf(m), "p" + std::to_string(many + 1));
      bus->Unsubscribe(q);
      EXPECT_EQ(q->take(m), StreamQueue::Taken::Closed);
    }
  }
}

// A descriptor handed to the crew stays open until it has been written to, whoever closes it.
TEST(WakeCrew, ADescriptorHandedOverIsClosedOnlyOnceWritten) {
  auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  {
    WakeCrew idle(0);  // no threads: what is handed over waits
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    idle.wake({fd});
    idle.close(fd);
    EXPECT_TRUE(isOpen(fd));
  }  // the crew's end closes it
  std::vector<int> fds;
  {
    WakeCrew crew(2);
    for (int i = 0; i < 200; ++i) fds.push_back(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    crew.wake(fds);
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 5000), 1);  // every one written, by one of the two threads
    }
    for (int fd : fds) crew.close(fd);
  }
  for (int fd : fds) EXPECT_FALSE(isOpen(fd));
}
