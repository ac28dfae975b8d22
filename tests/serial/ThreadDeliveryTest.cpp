/*
 * Tests how a worker thread hands functions to the window thread. TWorker runs its Body on the
 * worker through Execute, and the Body calls Synchronize to pass a function to the test's own
 * thread. PumpUntil runs that thread's loop so the delivery is taken. The tests also cover
 * dropping a pending delivery, accepting deliveries again, WaitFor serving a pending delivery, and
 * a direct run when Synchronize is called on the window thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "serial/Thread.h"
#include "tests/serial/EventPump.h"

namespace {

// Runs Body on the worker thread.
class TWorker : public TThread {
 public:
  explicit TWorker(std::function<void(TWorker&)> B) : Body(std::move(B)) {}
  // Joins the worker before Body and the locals it captures by reference go out of scope.
  ~TWorker() override { WaitFor(); }

 protected:
  void Execute() override { Body(*this); }

 private:
  std::function<void(TWorker&)> Body;
};

TEST(ThreadDelivery, RunsTheFunctionOnTheWindowThreadAndWaitsForIt) {
  const auto window = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<int> result{-1};
  TWorker worker([&](TWorker& self) {
    bool ran = self.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    // Atomic because the window thread polls it while the worker writes it.
    result = ran ? 1 : 0;
  });
  EXPECT_FALSE(worker.Started());
  worker.Resume();
  worker.Resume();  // a second resume does nothing
  ASSERT_TRUE(PumpUntil([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(ranOn, window);
}

TEST(ThreadDelivery, ADroppedDeliveryReturnsWithoutRunningUntilDeliveriesAreAcceptedAgain) {
  std::atomic<int> phase{0};
  int runs = 0;
  std::atomic<bool> first{true}, second{false};
  TWorker worker([&](TWorker& self) {
    phase = 1;
    first = self.Synchronize([&] { ++runs; });  // pending until dropped
    phase = 2;
    while (phase.load() != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    second = self.Synchronize([&] { ++runs; });
    phase = 4;
  });
  worker.Resume();
  ASSERT_TRUE(WaitUntil([&] { return phase.load() == 1; }));
  // Gives the worker time to post the first delivery, so there is something to drop.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it post
  worker.DropPendingDelivery();
  ASSERT_TRUE(WaitUntil([&] { return phase.load() == 2; }, 1000));
  EXPECT_FALSE(first.load());
  worker.AcceptDeliveries();
  phase = 3;
  ASSERT_TRUE(PumpUntil([&] { return phase.load() == 4; }));
  EXPECT_TRUE(second.load());
  // Only the second function ran. The dropped one returned false without running.
  EXPECT_EQ(runs, 1);
}

TEST(ThreadDelivery, WaitForOnTheWindowThreadServesAPendingDelivery) {
  int runs = 0;
  TWorker worker([&](TWorker& self) { self.Synchronize([&] { ++runs; }); });
  worker.Resume();
  worker.WaitFor();  // would deadlock if the delivery waited for the event loop
  EXPECT_EQ(runs, 1);
}

TEST(ThreadDelivery, CalledOnTheWindowThreadRunsDirectlyAndANeverStartedThreadJoinsAtOnce) {
  int runs = 0;
  TWorker worker([](TWorker&) {});
  // On the window thread there is nothing to hand over, so the function runs at once and true
  // comes back.
  EXPECT_TRUE(worker.Synchronize([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  worker.Terminate();
  EXPECT_TRUE(worker.Terminated());
  worker.WaitFor();
}

}  // namespace
