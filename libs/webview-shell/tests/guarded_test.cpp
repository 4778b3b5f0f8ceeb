// Guarded state: locks in turn, and a holder that unwinds by an exception poisons it for good.
#include "webview_shell/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using webview_shell::Guarded;

TEST(Guarded, HoldersTakeTurns) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) ++**counter.lock();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(), 4000);
}

TEST(Guarded, HolderUnwindingByExceptionPoisonsEveryLaterLock) {
  Guarded<int> state(1);
  try {
    auto held = state.lock();
    **held = 2;
    throw std::runtime_error("half-done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.lock().has_value());
  EXPECT_FALSE(state.lock().has_value()) << "poison is not cleared by reading it";
}

TEST(Guarded, LockTakenWhileAnotherExceptionUnwindsDoesNotPoison) {
  // A lock taken and released inside a destructor that runs during unwinding did not fail itself.
  Guarded<int> state(1);
  struct Touch {
    Guarded<int>* s;
    ~Touch() { **s->lock() = 3; }
  };
  try {
    Touch touch{&state};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  auto held = state.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(**held, 3);
}

}  // namespace
