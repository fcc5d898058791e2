#include "engine/libs/pubsub/pubsub.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::libs::pubsub {
namespace {

namespace fc = framework::core;
namespace fe = framework::errors;
using namespace std::chrono_literals;

// Matches maps holding `value` under `key`; counts its Matches calls.
class KeyValueQuery final : public Query {
 public:
  KeyValueQuery(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
  Result<bool> Matches(const Events& events) const override {
    if (!events.empty()) ++calls;  // the empty maps of Settle are not counted
    auto it = events.find(key_);
    return it != events.end() && std::find(it->second.begin(), it->second.end(), value_) != it->second.end();
  }
  std::string String() const override { return key_ + " = '" + value_ + "'"; }
  mutable std::atomic<int> calls{0};

 private:
  std::string key_, value_;
};

// Matches every map; the text of an absent compiled query.
class AllQuery final : public Query {
 public:
  Result<bool> Matches(const Events&) const override { return true; }
  std::string String() const override { return "<empty>"; }
};

class FailingQuery final : public Query {
 public:
  Result<bool> Matches(const Events&) const override { return fe::Fail(fe::New("boom")); }
  std::string String() const override { return "fails"; }
};

std::shared_ptr<KeyValueQuery> KV(const std::string& k, const std::string& v) {
  return std::make_shared<KeyValueQuery>(k, v);
}

const Events kTransfer = {{"transfer.sender", {"alice"}}, {"ov.event", {"Tx"}}};

int IntOf(const Message& m) { return std::any_cast<int>(m.Data()); }

// With a hand-over command queue the loop takes a command only once it has
// finished the one before: when this publication is taken, every earlier
// one has been delivered.
void Settle(Server& s) { ASSERT_FALSE(s.Publish(fc::Background(), -1)); }

std::shared_ptr<Server> Started(const std::vector<Option>& options = {}) {
  auto s = NewServer(options);
  EXPECT_FALSE(s->Start());
  return s;
}

TEST(PubSubServer, SlowSubscriberKeepsFirstMessageAndIsCancelledAtSecond) {
  auto s = Started();
  auto ctx = fc::Background();
  auto q = KV("transfer.sender", "alice");
  auto sub = s->Subscribe(ctx, "client", q);
  ASSERT_TRUE(sub);
  ASSERT_FALSE(s->PublishWithEvents(ctx, 1, kTransfer));
  ASSERT_FALSE(s->PublishWithEvents(ctx, 2, kTransfer));
  (*sub)->Canceled()->Wait();
  EXPECT_TRUE((*sub)->Err() == ErrOutOfCapacity);
  EXPECT_EQ((*sub)->Err().Message(), "internal subscription event buffer is out of capacity");
  auto first = (*sub)->Out().TryReceive();
  ASSERT_TRUE(first);
  EXPECT_EQ(IntOf(*first), 1);
  EXPECT_EQ((*sub)->Out().TryReceive(), std::nullopt);

  // The client still holds the pair until it unsubscribes.
  EXPECT_EQ(s->NumClientSubscriptions("client"), 1);
  auto again = s->Subscribe(ctx, "client", q);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error() == ErrAlreadySubscribed);
  EXPECT_FALSE(s->Unsubscribe(ctx, "client", q));
  EXPECT_EQ(s->NumClients(), 0);
  // The cancelled subscription kept its reason.
  EXPECT_TRUE((*sub)->Err() == ErrOutOfCapacity);
  auto fresh = s->Subscribe(ctx, "client", q);
  ASSERT_TRUE(fresh);
  ASSERT_FALSE(s->PublishWithEvents(ctx, 3, kTransfer));
  auto third = (*fresh)->Out().Receive();
  EXPECT_EQ(IntOf(*third.value), 3);
  EXPECT_FALSE(s->Stop());
}

TEST(PubSubServer, OutCapacity) {
  struct Case {
    std::vector<int> given;
    size_t want;  // 0: aborts
  };
  auto s = Started();
  int n = 0;
  for (const Case& c : {Case{{}, 1}, Case{{5, 7}, 5}, Case{{1}, 1}, Case{{0}, 0}, Case{{-1, 4}, 0}}) {
    std::string client = "c" + std::to_string(n++);
    if (c.want == 0) {
      try {
        (void)s->Subscribe(fc::Background(), client, KV("a.b", "1"), c.given);
        ADD_FAILURE() << "no abort for " << c.given.front();
      } catch (const fe::Panic& p) {
        EXPECT_STREQ(p.what(),
                     "Negative or zero capacity. Use SubscribeUnbuffered if you want an unbuffered channel");
      }
      EXPECT_EQ(s->NumClientSubscriptions(client), 0);
      continue;
    }
    auto sub = s->Subscribe(fc::Background(), client, KV("a.b", "1"), c.given);
    ASSERT_TRUE(sub);
    EXPECT_EQ((*sub)->Out().Cap(), c.want);
  }
  auto un = s->SubscribeUnbuffered(fc::Background(), "u", KV("a.b", "1"));
  ASSERT_TRUE(un);
  EXPECT_EQ((*un)->Out().Cap(), 0u);
  EXPECT_FALSE(s->Stop());
}

TEST(PubSubServer, AlreadySubscribedIsPerClientAndText) {
  auto s = Started();
  auto ctx = fc::Background();
  ASSERT_TRUE(s->Subscribe(ctx, "a", KV("k.x", "1")));
  // Another query object with the same text is the same query.
  auto dup = s->Subscribe(ctx, "a", KV("k.x", "1"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "already subscribed");
  EXPECT_TRUE(s->Subscribe(ctx, "a", KV("k.x", "2")));
  EXPECT_TRUE(s->Subscribe(ctx, "b", KV("k.x", "1")));
  EXPECT_EQ(s->NumClients(), 2);
  EXPECT_EQ(s->NumClientSubscriptions("a"), 2);
  EXPECT_EQ(s->NumClientSubscriptions("b"), 1);
  EXPECT_EQ(s->NumClientSubscriptions("nobody"), 0);
  EXPECT_FALSE(s->Stop());
}

TEST(PubSubServer, UnsubscribeCancelsWithItsReason) {
  auto s = Started();
  auto ctx = fc::Background();
  auto q1 = KV("k.x", "1"), q2 = KV("k.x", "2");
  auto a1 = s->Subscribe(ctx, "a", q1);
  auto a2 = s->Subscribe(ctx, "a", q2);
  auto b1 = s->Subscribe(ctx, "b", q1);
  ASSERT_TRUE(a1 && a2 && b1);

  struct Case {
    const char* name;
    Error got;
  };
  for (const Case& c : {Case{"unknown client", s->Unsubscribe(ctx, "zed", q1)},
                        Case{"unknown text", s->Unsubscribe(ctx, "b", q2)},
                        Case{"unknown client, all", s->UnsubscribeAll(ctx, "zed")}}) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.got == ErrSubscriptionNotFound);
    EXPECT_EQ(c.got.Message(), "subscription not found");
  }

  ASSERT_FALSE(s->Unsubscribe(ctx, "b", q1));
  // The call returns once the loop has taken the command; the cancellation
  // follows.
  (*b1)->Canceled()->Wait();
  EXPECT_TRUE((*b1)->Err() == ErrUnsubscribed);
  EXPECT_EQ((*b1)->Err().Message(), "client unsubscribed");
  EXPECT_EQ(s->NumClients(), 1);
  EXPECT_TRUE(s->Unsubscribe(ctx, "b", q1) == ErrSubscriptionNotFound);

  ASSERT_FALSE(s->UnsubscribeAll(ctx, "a"));
  for (auto* sub : {&*a1, &*a2}) {
    (*sub)->Canceled()->Wait();
    EXPECT_TRUE((*sub)->Err() == ErrUnsubscribed);
  }
  EXPECT_EQ(s->NumClients(), 0);
  EXPECT_FALSE(s->Stop());
}

TEST(PubSubServer, StopCancelsEverySubscriptionWithoutReason) {
  auto s = Started();
  auto ctx = fc::Background();
  auto q = KV("k.x", "1");
  auto a = s->Subscribe(ctx, "a", q);
  auto b = s->SubscribeUnbuffered(ctx, "b", std::make_shared<AllQuery>());
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(s->Stop());
  for (auto* sub : {&*a, &*b}) {
    EXPECT_TRUE((*sub)->Canceled()->IsNotified());
    EXPECT_FALSE((*sub)->Err());
  }
  auto late = s->Subscribe(ctx, "c", q);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "service is shutting down");
  EXPECT_FALSE(s->SubscribeUnbuffered(ctx, "c", q));
  EXPECT_FALSE(s->PublishWithEvents(ctx, 1, {{"k.x", {"1"}}}));
  EXPECT_FALSE(s->Publish(ctx, 2));
  EXPECT_EQ((*a)->Out().TryReceive(), std::nullopt);
  // Unsubscribing after the stop succeeds and changes nothing.
  EXPECT_FALSE(s->Unsubscribe(ctx, "a", q));
  EXPECT_FALSE(s->UnsubscribeAll(ctx, "b"));
  EXPECT_EQ(s->NumClients(), 2);
}

TEST(PubSubServer, MessagesArriveInPublicationOrder) {
  auto s = Started();
  auto ctx = fc::Background();
  auto buffered = s->Subscribe(ctx, "buffered", std::make_shared<AllQuery>(), {1000});
  auto handover = s->SubscribeUnbuffered(ctx, "handover", std::make_shared<AllQuery>());
  ASSERT_TRUE(buffered && handover);
  constexpr int kN = 500;
  std::vector<int> seen;
  std::thread reader([&] {
    for (int i = 0; i < kN; ++i) seen.push_back(IntOf(*(*handover)->Out().Receive().value));
  });
  for (int i = 0; i < kN; ++i) ASSERT_FALSE(s->Publish(ctx, i));
  reader.join();
  for (int i = 0; i < kN; ++i) {
    auto m = (*buffered)->Out().Receive();
    ASSERT_EQ(IntOf(*m.value), i);
    ASSERT_EQ(seen[i], i);
  }
  EXPECT_FALSE(s->Stop());
}

TEST(PubSubServer, OnlyMatchingSubscriptionsReceiveOncePerSubscription) {
  auto s = Started();
  auto ctx = fc::Background();
  auto alice = s->Subscribe(ctx, "c", KV("transfer.sender", "alice"), {10});
  auto tx = s->Subscribe(ctx, "c", KV("ov.event", "Tx"), {10});
  auto bob = s->Subscribe(ctx, "c", KV("transfer.sender", "bob"), {10});
  auto all = s->Subscribe(ctx, "d", std::make_shared<AllQuery>(), {10});
  ASSERT_TRUE(alice && tx && bob && all);
  ASSERT_FALSE(s->PublishWithEvents(ctx, 1, kTransfer));
  ASSERT_FALSE(s->Publish(ctx, 2));  // an empty map
  Settle(*s);
  EXPECT_EQ((*alice)->Out().Len(), 1u);
  EXPECT_EQ((*tx)->Out().Len(), 1u);
  EXPECT_EQ((*bob)->Out().Len(), 0u);
  for (int want : {1, 2, -1}) EXPECT_EQ(IntOf(*(*all)->Out().Receive().value), want);
  // The message's value and map are those published.
  auto m = (*alice)->Out().TryReceive();
  EXPECT_EQ(IntOf(*m), 1);
  EXPECT_EQ(m->Events(), kTransfer);
  EXPECT_FALSE(s->Stop());
}

// A batch reaches every subscription as its publications one by one would;
// a batch subscription takes the command's matches as one Messages.
TEST(PubSubServer, BatchIsDeliveredAsItsPublicationsOneByOne) {
  auto s = Started();
  auto ctx = fc::Background();
  const Events alice = kTransfer, bob = {{"transfer.sender", {"bob"}}};
  struct Case {
    std::string client;
    QueryPtr query;
    int kind;  // 0: buffered, 1: hand-over, 2: batches
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"buffered alice", KV("transfer.sender", "alice"), 0, {1, 3}},
      {"buffered bob", KV("transfer.sender", "bob"), 0, {2}},
      {"buffered all", std::make_shared<AllQuery>(), 0, {1, 2, 3, 4}},
      {"hand-over alice", KV("transfer.sender", "alice"), 1, {1, 3}},
      {"hand-over bob", KV("transfer.sender", "bob"), 1, {2}},
      {"batches alice", KV("transfer.sender", "alice"), 2, {1, 3}},
      {"batches carol", KV("transfer.sender", "carol"), 2, {}},
  };
  std::vector<SubscriptionPtr> subs;
  for (const auto& c : cases) {
    auto sub = c.kind == 0   ? s->Subscribe(ctx, c.client, c.query, {10})
               : c.kind == 1 ? s->SubscribeUnbuffered(ctx, c.client, c.query)
                             : s->SubscribeUnbufferedBatches(ctx, c.client, c.query);
    ASSERT_TRUE(sub) << c.client;
    subs.push_back(*sub);
  }
  std::vector<std::pair<std::any, Events>> batch;
  batch.emplace_back(1, alice);
  batch.emplace_back(2, bob);
  batch.emplace_back(3, alice);
  batch.emplace_back(4, Events{});
  // The loop waits on each hand-over reader: they read beside the publisher.
  std::vector<std::vector<int>> seen(cases.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].kind != 1) continue;
    readers.emplace_back([&, i] {
      for (size_t n = 0; n < cases[i].want.size(); ++n) seen[i].push_back(IntOf(*subs[i]->Out().Receive().value));
    });
  }
  ASSERT_FALSE(s->PublishBatchWithEvents(ctx, std::move(batch)));
  ASSERT_FALSE(s->PublishBatchWithEvents(ctx, {}));  // delivers nothing
  std::vector<Message> alice_batch;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].kind != 2 || cases[i].want.empty()) continue;
    alice_batch = std::any_cast<const Messages&>(subs[i]->Out().Receive().value->Data());
    for (const Message& m : alice_batch) seen[i].push_back(IntOf(m));
  }
  Settle(*s);
  for (auto& r : readers) r.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].kind == 0) {
      while (auto m = subs[i]->Out().TryReceive()) {
        if (IntOf(*m) != -1) seen[i].push_back(IntOf(*m));
      }
    }
    EXPECT_EQ(seen[i], cases[i].want) << cases[i].client;
  }
  ASSERT_EQ(alice_batch.size(), 2u);
  EXPECT_EQ(alice_batch[0].Events(), alice);
  // The batch subscription that matched nothing got nothing: its first
  // message is this single publication, as a batch of one.
  ASSERT_FALSE(s->PublishWithEvents(ctx, 5, {{"transfer.sender", {"carol"}}}));
  const auto carol = std::any_cast<Messages>(subs.back()->Out().Receive().value->Data());
  ASSERT_EQ(carol.size(), 1u);
  EXPECT_EQ(IntOf(carol[0]), 5);
  EXPECT_FALSE(s->Stop());
}

// Capacity is counted per message, as for separate publications.
TEST(PubSubServer, BatchOverflowsAFullBufferedSubscription) {
  auto s = Started();
  auto ctx = fc::Background();
  auto sub = s->Subscribe(ctx, "client", KV("transfer.sender", "alice"));
  ASSERT_TRUE(sub);
  std::vector<std::pair<std::any, Events>> batch;
  batch.emplace_back(1, kTransfer);
  batch.emplace_back(2, kTransfer);
  ASSERT_FALSE(s->PublishBatchWithEvents(ctx, std::move(batch)));
  (*sub)->Canceled()->Wait();
  EXPECT_TRUE((*sub)->Err() == ErrOutOfCapacity);
  auto first = (*sub)->Out().TryReceive();
  ASSERT_TRUE(first);
  EXPECT_EQ(IntOf(*first), 1);
  EXPECT_EQ((*sub)->Out().TryReceive(), std::nullopt);
  EXPECT_FALSE(s->Stop());
}

TEST(PubSubServer, OneMatchPerTextHoweverManyClients) {
  auto s = Started();
  auto ctx = fc::Background();
  auto first = KV("k.x", "1"), second = KV("k.x", "1");
  auto a = s->Subscribe(ctx, "a", first, {10});
  auto b = s->Subscribe(ctx, "b", second, {10});
  ASSERT_TRUE(a && b);
  auto publish_and_settle = [&](int v) {
    ASSERT_FALSE(s->PublishWithEvents(ctx, v, {{"k.x", {"1"}}}));
    Settle(*s);
  };
  publish_and_settle(1);
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 0);  // the first subscriber's query is the shared one
  EXPECT_EQ((*a)->Out().Len(), 1u);
  EXPECT_EQ((*b)->Out().Len(), 1u);
  ASSERT_FALSE(s->Unsubscribe(ctx, "a", first));
  publish_and_settle(2);
  EXPECT_EQ(first->calls, 2);
  EXPECT_EQ((*b)->Out().Len(), 2u);
  // The last holder gone, a new subscriber's query becomes the shared one.
  ASSERT_FALSE(s->Unsubscribe(ctx, "b", second));
  auto third = KV("k.x", "1");
  ASSERT_TRUE(s->Subscribe(ctx, "c", third, {10}));
  publish_and_settle(3);
  EXPECT_EQ(first->calls, 2);
  EXPECT_EQ(third->calls, 1);
  EXPECT_FALSE(s->Stop());
}

TEST(PubSubServer, EndedContextChangesNothing) {
  auto s = NewServer();  // not started: with a hand-over command queue nothing is taken
  auto [ctx, cancel] = fc::WithDeadline(fc::Background(), std::chrono::system_clock::now() + 10ms);
  auto sub = s->Subscribe(ctx, "a", KV("k.x", "1"));
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().Message(), "context deadline exceeded");
  EXPECT_EQ(s->NumClients(), 0);
  EXPECT_EQ(s->PublishWithEvents(ctx, 1, {}).Message(), "context deadline exceeded");
  auto [cctx, ccancel] = fc::WithCancel(fc::Background());
  ccancel();
  EXPECT_TRUE(fe::Is(s->Publish(cctx, 1), fc::ErrCanceled));
  cancel();
}

TEST(PubSubServer, BufferedCommandQueue) {
  struct Case {
    int given;
    int want;
  };
  for (const Case& c : {Case{5, 5}, Case{0, 0}, Case{-3, 0}}) {
    EXPECT_EQ(NewServer({BufferCapacity(c.given)})->BufferCapacity(), c.want);
  }
  // Commands queue before the start and are taken in order after it.
  auto s = NewServer({BufferCapacity(4)});
  auto sub = s->Subscribe(fc::Background(), "a", std::make_shared<AllQuery>(), {4});
  ASSERT_TRUE(sub);
  ASSERT_FALSE(s->Publish(fc::Background(), 1));
  ASSERT_FALSE(s->Publish(fc::Background(), 2));
  ASSERT_FALSE(s->Start());
  EXPECT_EQ(IntOf(*(*sub)->Out().Receive().value), 1);
  EXPECT_EQ(IntOf(*(*sub)->Out().Receive().value), 2);
  EXPECT_FALSE(s->Stop());
}

// A buffered command queue still accepts a subscription after the loop has
// taken the shutdown, until quit fires; that subscription is never served,
// so it must be cancelled as the stop cancelled every other (no reason), or
// a waiter on Canceled hangs. Both ways it can arrive: behind the shutdown
// on the queue (found by the loop), and after the loop ended (found by the
// subscribing call). OnStop is called directly to hold the server between
// the loop's end and quit.
TEST(PubSubServer, SubscriptionAcceptedAfterTheLoopEndsIsCancelled) {
  const auto deadline = [] { return std::chrono::steady_clock::now() + fc::testing::kWaitLimit; };
  {
    auto s = Started({BufferCapacity(4)});
    s->OnStop();  // the loop has ended; quit has not fired yet
    auto late = s->Subscribe(fc::Background(), "late", std::make_shared<AllQuery>());
    ASSERT_TRUE(late);
    EXPECT_TRUE((*late)->Canceled()->WaitUntil(deadline()));
    EXPECT_FALSE((*late)->Err());
    EXPECT_FALSE(s->Stop());
  }
  {
    auto s = NewServer({BufferCapacity(4)});
    s->OnStop();  // the shutdown waits on the queue, with no loop yet
    auto behind = s->Subscribe(fc::Background(), "behind", std::make_shared<AllQuery>());
    ASSERT_TRUE(behind);
    ASSERT_FALSE(s->Start());  // the loop takes the shutdown first
    EXPECT_TRUE((*behind)->Canceled()->WaitUntil(deadline()));
    EXPECT_FALSE((*behind)->Err());
    EXPECT_FALSE(s->Stop());
  }
}

TEST(PubSubServer, FailedMatchIsLoggedAndTheLoopGoesOn) {
  auto buf = std::make_shared<log::BufferWriter>();
  auto s = NewServer();
  s->SetLogger(log::NewOVLogger(buf));
  ASSERT_FALSE(s->Start());
  auto ctx = fc::Background();
  ASSERT_TRUE(s->Subscribe(ctx, "a", std::make_shared<FailingQuery>()));
  auto ok = s->Subscribe(ctx, "b", KV("k.x", "1"));
  ASSERT_TRUE(ok);
  ASSERT_FALSE(s->PublishWithEvents(ctx, 1, {{"k.x", {"1"}}}));
  ASSERT_FALSE(s->UnsubscribeAll(ctx, "a"));
  ASSERT_FALSE(s->PublishWithEvents(ctx, 2, {{"k.x", {"1"}}}));
  // The first message may have been cut off before "b" was visited; the
  // second reaches it.
  auto m = (*ok)->Out().Receive();
  if (IntOf(*m.value) == 1) m = (*ok)->Out().Receive();
  EXPECT_EQ(IntOf(*m.value), 2);
  EXPECT_FALSE(s->Stop());
  EXPECT_NE(buf->Contents().find("Error querying for events"), std::string::npos) << buf->Contents();
  EXPECT_NE(buf->Contents().find("failed to match against query fails: boom"), std::string::npos)
      << buf->Contents();
}

TEST(PubSubServer, ManyPublishersAndSubscribersAtOnce) {
  auto s = Started({BufferCapacity(8)});
  auto ctx = fc::Background();
  constexpr int kPublishers = 4, kEach = 300, kClients = 4;
  std::vector<SubscriptionPtr> subs;
  for (int c = 0; c < kClients; ++c) {
    auto sub = c % 2 == 0 ? s->SubscribeUnbuffered(ctx, "c" + std::to_string(c), std::make_shared<AllQuery>())
                          : s->Subscribe(ctx, "c" + std::to_string(c), std::make_shared<AllQuery>(),
                                         {kPublishers * kEach});
    ASSERT_TRUE(sub);
    subs.push_back(*sub);
  }
  std::vector<std::thread> readers;
  std::vector<std::vector<int>> got(kClients);
  for (int c = 0; c < kClients; ++c) {
    readers.emplace_back([&, c] {
      for (int i = 0; i < kPublishers * kEach; ++i) got[c].push_back(IntOf(*subs[c]->Out().Receive().value));
    });
  }
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_FALSE(s->Publish(ctx, p * kEach + i));
    });
  }
  // Meanwhile other clients come and go.
  std::thread churn([&] {
    for (int i = 0; i < 50; ++i) {
      auto q = KV("k.x", std::to_string(i));
      ASSERT_TRUE(s->Subscribe(ctx, "churn", q));
      ASSERT_FALSE(s->Unsubscribe(ctx, "churn", q));
    }
  });
  for (auto& t : publishers) t.join();
  churn.join();
  for (auto& t : readers) t.join();
  // Every client saw every message, each publisher's in its order, and all
  // clients in one order: the loop's.
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(got[c], got[0]);
    std::vector<int> next(kPublishers, 0);
    for (int v : got[c]) ASSERT_EQ(v % kEach, next[v / kEach]++);
  }
  EXPECT_FALSE(s->Stop());
}

}  // namespace
}  // namespace engine::libs::pubsub
