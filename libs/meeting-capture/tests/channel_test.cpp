/*
 * Tests the channel through the sender and receiver ends that make_channel returns. Values go in
 * with send and come out in order through recv or recv_timeout. The count of live senders decides
 * what an empty channel means: a timeout while one lives, the end once all are gone. Releasing the
 * receiver turns later sends into failures. The threaded tests give up their own sender, or the
 * receiver would wait without end.
 */
#include "channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;

TEST(Channel, HandsOutInOrderAndEndsOnlyWhenEmptyAndSendersGone) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> second = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(second.send(2));
  tx.release();
  EXPECT_TRUE(second.send(3));
  second.release();
  EXPECT_EQ(rx.recv(), 1);
  auto next = rx.recv_timeout(10ms);
  ASSERT_TRUE(std::holds_alternative<int>(next));
  EXPECT_EQ(std::get<int>(next), 2);
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<RecvDisconnected>(rx.recv_timeout(10ms)));
}

TEST(Channel, TimesOutWhileASenderLives) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(std::holds_alternative<RecvTimeout>(rx.recv_timeout(20ms)));
  tx.send(7);
  EXPECT_EQ(std::get<int>(rx.recv_timeout(20ms)), 7);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::vector<int>>();
  EXPECT_TRUE(tx.send({1, 2}));
  rx.release();
  EXPECT_FALSE(tx.send({3}));
}

TEST(Channel, MovedFromEndsCountNoSender) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> moved = std::move(tx);
  Sender<int> assigned = moved;
  // Two senders become one here: the assignment drops the one that assigned held and takes over
  // that of moved. If a moved-from end still counted, the last recv would wait for ever instead of
  // returning nullopt.
  assigned = std::move(moved);
  assigned.send(5);
  assigned.release();
  EXPECT_EQ(rx.recv(), 5);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, ManyProducersOneConsumerLoseNothing) {
  auto [tx, rx] = make_channel<int>();
  constexpr int PER_THREAD = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([sender = tx, t] {
      for (int i = 0; i < PER_THREAD; ++i) sender.send(t * PER_THREAD + i);
    });
  }
  tx.release();
  std::vector<int> last(4, -1);
  int received = 0;
  while (auto value = rx.recv()) {
    // Value 4500 gives 4500 / 2000 = 2, the third thread.
    const int t = *value / PER_THREAD;
    EXPECT_GT(*value, last[t]);  // each producer's values stay in order
    last[t] = *value;
    ++received;
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(received, 4 * PER_THREAD);
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderLeaves) {
  auto [tx, rx] = make_channel<int>();
  std::thread leaver([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    sender.release();
  });
  EXPECT_EQ(rx.recv(), std::nullopt);
  leaver.join();
}

}  // namespace
}  // namespace meeting_capture
