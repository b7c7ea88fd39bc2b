/*
 * Tests unbounded, bounded and one-shot channels between threads, above all what each end sees
 * once the other is gone. Moving an end into an inner scope destroys it there, which is how the
 * tests disconnect.
 */
#include "core/base/channel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace tvl {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducersKeepEachProducersOrder) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send({p, i}));
    });
  { auto dropped = std::move(tx); }
  // All 4000 messages are queued before the first is received, which works only because this
  // channel has no bound.
  for (auto& t : producers) t.join();
  std::vector<int> next(4, 0);
  int count = 0;
  // recv comes back empty once the queue is drained and no sender is left. The original sender had
  // to be dropped above, or this loop would wait forever.
  while (auto m = rx.recv()) {
    // Messages of different producers may mix, so each producer has its own counter.
    EXPECT_EQ(m->second, next[m->first]++);
    ++count;
  }
  EXPECT_EQ(count, 4000);
}

TEST(Channel, StatusesAndDisconnects) {
  auto [tx, rx] = make_channel<int>();
  int v = 0;
  EXPECT_EQ(rx.try_recv(v), RecvStatus::Empty);
  EXPECT_EQ(rx.recv_for(v, 1ms), RecvStatus::TimedOut);
  tx.send(7);
  EXPECT_EQ(rx.try_recv(v), RecvStatus::Value);
  EXPECT_EQ(v, 7);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(v), RecvStatus::Closed);

  auto [tx2, rx2] = make_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
  EXPECT_FALSE(tx2.receiver_alive());
}

// A queued message may hold a sender of its own channel, as a job message that hands on its
// status sender does: dropping the receiver ends it without waiting on the channel's own lock.
struct Forward {
  Sender<Forward> back;
};

TEST(Channel, DroppingTheReceiverEndsQueuedMessagesThatHoldASenderOfTheirChannel) {
  // Shared with the detached thread, which may outlive this test if it hangs.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Detached because joining a stuck thread would hang the whole run; the wait below turns that
  // into a failure.
  std::thread([done] {
    auto [tx, rx] = make_channel<Forward>();
    EXPECT_TRUE(tx.send(Forward{tx}));
    { auto dropped = std::move(tx); }  // the queued message now holds the last sender
    { auto gone = std::move(rx); }
    done->set_value();
  }).detach();
  EXPECT_EQ(finished.wait_for(60s), std::future_status::ready) << "the receiver's end waits on its own lock";
}

TEST(BoundedChannel, HoldsOneAndBlocksTheSenderUntilTaken) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  std::atomic<bool> sent{false};
  // The sender is copied into the thread, while sent is shared by reference.
  std::thread producer([&, tx = tx] {
    tx.send(2);
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  int v = 0;
  // Taking the 1 frees the only slot, so the blocked send of 2 can finish.
  EXPECT_EQ(rx.try_recv(v), RecvStatus::Value);
  EXPECT_EQ(rx.recv_for(v, 1s), RecvStatus::Value);
  EXPECT_EQ(v, 2);
  producer.join();
}

TEST(BoundedChannel, DroppingTheReceiverReleasesABlockedSender) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  tx.send(1);
  std::thread producer([tx = tx] { EXPECT_FALSE(tx.send(2)); });
  std::this_thread::sleep_for(10ms);
  { auto gone = std::move(rx); }
  producer.join();
}

TEST(Oneshot, DeliversOnceOrReportsTheDroppedSender) {
  auto [tx, rx] = make_oneshot<std::string>();
  std::string reply;
  EXPECT_EQ(rx.try_recv(reply), RecvStatus::Empty);
  EXPECT_TRUE(tx.open());
  EXPECT_TRUE(tx.send("done"));
  EXPECT_FALSE(tx.send("again"));
  EXPECT_EQ(rx.try_recv(reply), RecvStatus::Value);
  EXPECT_EQ(reply, "done");
  // A used one-shot reports Closed, not Empty, so a poller knows to stop.
  EXPECT_EQ(rx.try_recv(reply), RecvStatus::Closed);

  auto [tx2, rx2] = make_oneshot<int>();
  { auto gone = std::move(tx2); }
  int v = 0;
  EXPECT_EQ(rx2.recv_for(v, 1s), RecvStatus::Closed);
}

}  // namespace
}  // namespace tvl
