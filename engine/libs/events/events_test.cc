/*
 * Checks the event switch through its public interface: who is called on a fire, what adding again
 * and removing do, and the error for a removed listener. Each switch test builds its own switch
 * and registers callbacks that mostly count into locals captured by reference. Delivery is
 * synchronous, so those locals can be checked as soon as FireEvent returns. The last test adds,
 * fires and removes from four threads at once.
 */
#include "engine/libs/events/events.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace engine::libs::events {
namespace {

TEST(EventSwitchTest, FireCallsListenersOfTheEvent) {
  auto sw = NewEventSwitch();
  EXPECT_EQ(sw->String(), "EventSwitch");
  sw->FireEvent("Vote", 1);  // nobody listens: nothing happens
  std::vector<std::string> got;
  // any_cast throws std::bad_any_cast unless the payload is an int, so every "Vote" fired after
  // this must carry one.
  ASSERT_TRUE(sw->AddListenerForEvent("a", "Vote", [&](const EventData& d) {
                  got.push_back("a" + std::to_string(std::any_cast<int>(d)));
                }).IsAbsent());
  ASSERT_TRUE(sw->AddListenerForEvent("b", "NewRoundStep", [&](const EventData&) { got.push_back("b"); }).IsAbsent());
  // Works before Start and after Stop alike.
  sw->FireEvent("Vote", 7);
  ASSERT_TRUE(sw->Start().IsAbsent());
  sw->FireEvent("NewRoundStep", {});
  ASSERT_TRUE(sw->Stop().IsAbsent());
  sw->FireEvent("Vote", 8);
  EXPECT_EQ(got, (std::vector<std::string>{"a7", "b", "a8"}));
}

TEST(EventSwitchTest, SameListenerTwiceKeepsTheSecondCallback) {
  auto sw = NewEventSwitch();
  int first = 0, second = 0;
  sw->AddListenerForEvent("r", "Vote", [&](const EventData&) { ++first; });
  sw->AddListenerForEvent("r", "Vote", [&](const EventData&) { ++second; });
  sw->FireEvent("Vote", {});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  sw->RemoveListener("r");  // listed twice: the second removal finds nothing
  sw->FireEvent("Vote", {});
  EXPECT_EQ(second, 1);
  sw->RemoveListener("r");
  sw->RemoveListenerForEvent("Vote", "r");
  // A fresh record after removal.
  EXPECT_TRUE(sw->AddListenerForEvent("r", "Vote", [&](const EventData&) { ++second; }).IsAbsent());
  sw->FireEvent("Vote", {});
  EXPECT_EQ(second, 2);
}

TEST(EventSwitchTest, RemoveOneEventAndSelfRemovingCallback) {
  auto sw = NewEventSwitch();
  int votes = 0, steps = 0;
  sw->AddListenerForEvent("consensus-reactor", "Vote", [&](const EventData&) { ++votes; });
  sw->AddListenerForEvent("consensus-reactor", "NewRoundStep", [&](const EventData&) { ++steps; });
  sw->RemoveListenerForEvent("Vote", "consensus-reactor");
  sw->FireEvent("Vote", {});
  sw->FireEvent("NewRoundStep", {});
  EXPECT_EQ(votes, 0);
  EXPECT_EQ(steps, 1);
  // A callback that removes its own listener does not deadlock.
  sw->AddListenerForEvent("self", "ValidBlock", [&](const EventData&) { sw->RemoveListener("self"); });
  // The first fire runs the callback, which removes its own listener; the second finds nobody. A
  // lock held across the callback would show as a hang, not as a failed check.
  sw->FireEvent("ValidBlock", {});
  sw->FireEvent("ValidBlock", {});
}

TEST(EventSwitchTest, ListenerWasRemovedError) {
  Error e = ErrListenerWasRemoved("peer-7");
  EXPECT_EQ(e.Message(), "listener #peer-7 was removed");
  EXPECT_EQ(ListenerIDOf(e), "peer-7");
  EXPECT_EQ(ListenerIDOf(framework::errors::New("other")), std::nullopt);
}

TEST(EventSwitchTest, ConcurrentAddFireRemove) {
  auto sw = NewEventSwitch();
  std::atomic<int> calls{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the thread runs.
    ts.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Five ids per thread, such as l2-0 to l2-4: ids are added again and again, but threads
        // share only the event.
        std::string id = "l" + std::to_string(t) + "-" + std::to_string(i % 5);
        sw->AddListenerForEvent(id, "Vote", [&](const EventData&) { calls.fetch_add(1); });
        sw->FireEvent("Vote", i);
        if (i % 3 == 0) sw->RemoveListener(id);
      }
    });
  }
  for (auto& t : ts) t.join();
  // The number of calls depends on how the threads interleave, so only a lower bound is checked.
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace engine::libs::events
