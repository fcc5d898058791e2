// Publishers and subscribers on several threads at once; run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/types/event_bus.h"
#include "framework/core/request_context.h"

namespace engine::types {
namespace {

namespace fc = framework::core;
namespace query = engine::libs::pubsub::query;

// Each run publishes 4 x 200 = 800 transactions, the count at which the reader stops. 200 is also
// the out capacity of each sender's subscription, so those queues can hold everything until the
// end without being read.
constexpr int kPublishers = 4;
constexpr int kPerPublisher = 200;

TEST(EventBusConcurrency, EveryPublisherReachesEverySubscriberInOrder) {
  // One run with the hand-over command queue and one with room for 8 waiting commands; order per
  // publisher must hold in both.
  for (int capacity : {0, 8}) {
    auto bus = NewEventBusWithBufferCapacity(capacity);
    ASSERT_FALSE(bus->Start());
    // One subscriber per publisher (its sender) and one on every transaction.
    std::vector<SubscriptionPtr> subs;
    for (int p = 0; p < kPublishers; ++p) {
      auto q = query::New("transfer.sender = 'p" + std::to_string(p) + "'");
      ASSERT_TRUE(q);
      auto s = bus->Subscribe(fc::Background(), "s" + std::to_string(p), WrapQuery(*q), {kPerPublisher});
      ASSERT_TRUE(s);
      subs.push_back(*s);
    }
    // Unbuffered, so each publication waits for the reader; the reader thread therefore starts
    // before the publishers.
    auto all = bus->SubscribeUnbuffered(fc::Background(), "all", EventQueryTx());
    ASSERT_TRUE(all);

    std::atomic<int> seen_all{0};
    // Only the reader touches this and in_order until it is joined, so neither needs a lock.
    // Height carries the publisher's number and index its running count; -1 lets index 0 pass as
    // the first.
    std::vector<int> last_index(kPublishers, -1);
    bool in_order = true;
    std::thread reader([&] {
      while (seen_all.load() < kPublishers * kPerPublisher) {
        auto m = (*all)->Out().Receive();
        ASSERT_TRUE(m.ok());
        auto tx = EventDataAs<EventDataTx>(*m.value);
        ASSERT_TRUE(tx);
        int p = static_cast<int>((*tx)->TxResult.height());
        int i = static_cast<int>((*tx)->TxResult.index());
        if (i <= last_index[p]) in_order = false;
        last_index[p] = i;
        seen_all.fetch_add(1);
      }
    });

    std::vector<std::thread> publishers;
    for (int p = 0; p < kPublishers; ++p) {
      publishers.emplace_back([&bus, p] {
        for (int i = 0; i < kPerPublisher; ++i) {
          EventDataTx tx;
          tx.TxResult.set_height(p);
          tx.TxResult.set_index(static_cast<uint32_t>(i));
          tx.TxResult.set_tx("p" + std::to_string(p) + "-" + std::to_string(i));
          auto* ev = tx.TxResult.mutable_result()->add_events();
          ev->set_type("transfer");
          auto* a = ev->add_attributes();
          a->set_key("sender");
          a->set_value("p" + std::to_string(p));
          EXPECT_FALSE(bus->PublishEventTx(tx));
        }
      });
    }
    // Subscribing and counting while publications flow.
    std::thread churn([&bus] {
      // No new block is ever published here, so this thread works the server's subscription
      // bookkeeping without receiving anything.
      for (int i = 0; i < 50; ++i) {
        auto s = bus->Subscribe(fc::Background(), "churn", EventQueryNewBlock());
        EXPECT_TRUE(s);
        EXPECT_GE(bus->NumClients(), 1);
        EXPECT_FALSE(bus->Unsubscribe(fc::Background(), "churn", EventQueryNewBlock()));
      }
    });
    for (auto& t : publishers) t.join();
    churn.join();
    reader.join();
    EXPECT_TRUE(in_order);
    // Stopping waits for the loop to finish its last delivery; what was
    // delivered stays readable.
    EXPECT_FALSE(bus->Stop());

    for (int p = 0; p < kPublishers; ++p) {
      int want = 0;
      // Expects exactly 0, 1, 2 and so on, so a gap fails here, whereas the reader above only asks
      // for rising indexes.
      while (auto m = subs[p]->Out().TryReceive()) {
        auto tx = EventDataAs<EventDataTx>(*m);
        ASSERT_TRUE(tx);
        EXPECT_EQ((*tx)->TxResult.height(), p);
        EXPECT_EQ((*tx)->TxResult.index(), static_cast<uint32_t>(want));
        ++want;
      }
      EXPECT_EQ(want, kPerPublisher) << "publisher " << p;
    }
  }
}

}  // namespace
}  // namespace engine::types
