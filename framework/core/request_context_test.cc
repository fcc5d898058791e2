/*
 * Checks the context tree from outside, through the public functions: value lookup, the direction
 * cancellation travels, and deadlines. The tests use the real clock, with short waits where time
 * has to pass.
 */
#include "framework/core/request_context.h"

#include <gtest/gtest.h>

#include <thread>

namespace framework::core {
namespace {

// Holds the same text as a string key but has its own type. The defaulted comparison meets
// ValueKey's equality requirement.
struct OtherKey {
  std::string name;
  friend bool operator==(const OtherKey&, const OtherKey&) = default;
};

TEST(RequestContext, ValuesMatchByTypeAndValue) {
  auto bg = Background();
  EXPECT_FALSE(bg->Deadline());
  EXPECT_EQ(bg->Done(), nullptr);
  EXPECT_FALSE(bg->Err());

  auto c1 = WithValue(bg, "k", 1);
  auto c2 = WithValue(c1, OtherKey{"k"}, 2);
  auto c3 = WithValue(c2, "k", 3);  // shadows c1's
  // The literal was stored as a std::string key, so an explicit string finds it. The result is 1
  // because c3's shadowing value lies below c2 and is not seen from there.
  EXPECT_EQ(std::any_cast<int>(c2->Value(std::string("k"))), 1);
  EXPECT_EQ(std::any_cast<int>(c2->Value(OtherKey{"k"})), 2);
  EXPECT_EQ(std::any_cast<int>(c3->Value("k")), 3);
  EXPECT_FALSE(c3->Value(OtherKey{"x"}).has_value());
  // Same text, other type: no match.
  EXPECT_FALSE(c1->Value(OtherKey{"k"}).has_value());
}

TEST(RequestContext, CancellationReachesChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto withValue = WithValue(parent, "k", 1);
  auto [child, cancelChild] = WithCancel(withValue);
  auto [sibling, cancelSibling] = WithCancel(parent);

  cancelChild();
  EXPECT_EQ(child->Err(), ErrCanceled);
  EXPECT_FALSE(parent->Err());
  EXPECT_FALSE(sibling->Done()->IsDone());
  EXPECT_EQ(std::any_cast<int>(child->Value("k")), 1);

  // The thread may reach Wait before or after the cancel; it returns in both cases, since Wait
  // checks the state before blocking.
  std::thread waiter([s = sibling->Done()] { s->Wait(); });
  cancelParent();
  waiter.join();
  EXPECT_EQ(parent->Err(), ErrCanceled);
  // The value context has no signal of its own and reports its parent's error.
  EXPECT_EQ(withValue->Err(), ErrCanceled);
  EXPECT_EQ(sibling->Err(), ErrCanceled);
  EXPECT_EQ(sibling->Err().Message(), "context canceled");
  cancelParent();  // idempotent

  // A child of a cancelled parent starts cancelled.
  auto [late, cancelLate] = WithCancel(parent);
  EXPECT_TRUE(late->Done()->IsDone());
  cancelLate();
  cancelSibling();
}

TEST(RequestContext, DeadlinesTakeTheEarlierAndExpire) {
  auto now = std::chrono::system_clock::now();
  // The deadline has passed before the context exists, so the first Err call closes the signal
  // without waiting.
  auto [past, c1] = WithDeadline(Background(), now - std::chrono::seconds(1));
  EXPECT_EQ(past->Err(), ErrDeadlineExceeded);
  EXPECT_EQ(past->Err().Message(), "context deadline exceeded");

  auto far = now + std::chrono::hours(1);
  auto [outer, c2] = WithDeadline(Background(), far);
  // Asks for two hours from now but gets the outer context's one hour.
  auto [inner, c3] = WithDeadline(outer, far + std::chrono::hours(1));
  EXPECT_EQ(inner->Deadline(), far);
  auto [plain, c4] = WithCancel(inner);
  EXPECT_EQ(plain->Deadline(), far);
  // Nobody cancels and the deadline is an hour off, so the wait runs out and reports not done.
  EXPECT_FALSE(plain->Done()->WaitUntil(std::chrono::system_clock::now() + std::chrono::milliseconds(1)));

  auto [soon, c5] = WithDeadline(Background(), std::chrono::system_clock::now() + std::chrono::milliseconds(5));
  // No cancel comes, so only the deadline can end this wait.
  soon->Done()->Wait();
  EXPECT_EQ(soon->Err(), ErrDeadlineExceeded);
  c1(); c2(); c3(); c4(); c5();
}

}  // namespace
}  // namespace framework::core
