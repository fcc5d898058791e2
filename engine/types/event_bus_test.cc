/*
 * Runs a real bus and compares what subscribers receive with what was published: event maps,
 * payloads, order and errors. The usual path is to subscribe, publish, call Settle so that the
 * server's loop has finished the earlier deliveries, and then Drain the queue without waiting.
 * Settle relies on the fixture's command capacity of 0; with queued commands its publication could
 * return before earlier ones were delivered. The last two tests stand outside the fixture and
 * never start a bus.
 */
#include "engine/types/event_bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/core/request_context.h"

namespace engine::types {
namespace {

namespace pubsub = engine::libs::pubsub;
namespace query = engine::libs::pubsub::query;
namespace fc = framework::core;

// Filters nothing, so tests can build events with an empty type or key and watch the bus skip
// them.
olvenar::aci::Event AciEvent(const std::string& type, std::vector<std::pair<std::string, std::string>> attrs) {
  olvenar::aci::Event ev;
  ev.set_type(type);
  for (auto& [k, v] : attrs) {
    auto* a = ev.add_attributes();
    a->set_key(k);
    a->set_value(v);
  }
  return ev;
}

// Without events the result is never set; protobuf then reads it as an empty default, so the event
// map holds only the bus's own keys.
EventDataTx TxAt(int64_t height, std::string bytes, std::vector<olvenar::aci::Event> events = {}) {
  EventDataTx tx;
  tx.TxResult.set_height(height);
  tx.TxResult.set_tx(std::move(bytes));
  for (auto& ev : events) *tx.TxResult.mutable_result()->add_events() = std::move(ev);
  return tx;
}

QueryRef Compile(std::string_view text) {
  auto q = query::New(text);
  EXPECT_TRUE(q) << text;
  return WrapQuery(std::move(*q));
}

class EventBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = NewEventBus();
    // An Error converts to true when something failed, so ASSERT_FALSE is the check for success
    // throughout these tests.
    ASSERT_FALSE(bus_->Start());
  }
  void TearDown() override {
    // UnsubscribeAndStop stops the bus itself, so only a bus still running is stopped here.
    if (bus_->IsRunning()) {
      EXPECT_FALSE(bus_->Stop());
    }
  }

  // The default of 16 is more than any test here lets pile up for one subscriber, so deliveries
  // fit without a reader. A refused subscription is recorded as a failure and yields null.
  SubscriptionPtr Sub(const std::string& client, pubsub::QueryPtr q, int capacity = 16) {
    auto s = bus_->Subscribe(fc::Background(), client, std::move(q), {capacity});
    EXPECT_TRUE(s);
    return s ? *s : nullptr;
  }

  // The absent query matches every map: it sees what the bus publishes.
  SubscriptionPtr Everything() { return Sub("all", WrapQuery(query::Query()), 64); }

  // With a hand-over command queue, once this publication is taken every
  // earlier one has been delivered (this one perhaps not yet).
  void Settle() { ASSERT_FALSE(bus_->Publish("Settle", std::make_shared<EventDataString>("settle"))); }

  // TryReceive returns at once on an empty queue, so without a Settle before it a message still on
  // its way would be missed.
  static std::vector<pubsub::Message> Drain(const SubscriptionPtr& s) {
    std::vector<pubsub::Message> got;
    while (auto m = s->Out().TryReceive()) got.push_back(std::move(*m));
    return got;
  }

  EventBusPtr bus_;
};

// The event map of each publish operation.
TEST_F(EventBusTest, EventMapsOfEachPublication) {
  // The second event has an empty type, so its attribute must leave no trace in the new block's
  // map.
  auto transfer = AciEvent("transfer", {{"recipient", "a"}, {"amount", "5"}});
  auto untyped = AciEvent("", {{"x", "y"}});
  EventDataNewBlock block;
  auto answer = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  *answer->add_events() = transfer;
  *answer->add_events() = untyped;
  block.ResultFinalizeBlock = answer;

  EventDataNewBlockEvents block_events;
  // Covers the attribute rules together: k appears in two events and collects [1, 2], the empty
  // key is skipped, and e keeps its empty value as m.e -> [""].
  block_events.Events = {AciEvent("m", {{"k", "1"}}), AciEvent("m", {{"k", "2"}, {"", "dropped"}, {"e", ""}})};

  EventDataRoundState rs;
  struct Case {
    std::string name;
    std::function<Error(EventBus&)> publish;
    pubsub::Events want;
  };
  // Each want is the complete map and is compared whole, so an extra key fails just as a missing
  // one does.
  const std::vector<Case> cases = {
      {"new block", [&](EventBus& b) { return b.PublishEventNewBlock(block); },
       {{"transfer.recipient", {"a"}}, {"transfer.amount", {"5"}}, {"ov.event", {"NewBlock"}}}},
      {"block events", [&](EventBus& b) { return b.PublishEventNewBlockEvents(block_events); },
       {{"m.k", {"1", "2"}}, {"m.e", {""}}, {"ov.event", {"NewBlockEvents"}}}},
      {"tx", [&](EventBus& b) { return b.PublishEventTx(TxAt(7, std::string("\x01\x02", 2))); },
       {{"ov.event", {"Tx"}},
        {"tx.hash", {"A12871FEE210FB8619291EAEA194581CBD2531E4B23759D225F6806923F63222"}},
        {"tx.height", {"7"}}}},
      {"tx at a negative height", [&](EventBus& b) { return b.PublishEventTx(TxAt(-3, "")); },
       {{"ov.event", {"Tx"}},
        // SHA-256 of no bytes.
        {"tx.hash", {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}},
        {"tx.height", {"-3"}}}},
      {"header", [](EventBus& b) { return b.PublishEventNewBlockHeader({}); }, {{"ov.event", {"NewBlockHeader"}}}},
      {"evidence", [](EventBus& b) { return b.PublishEventNewEvidence({}); }, {{"ov.event", {"NewEvidence"}}}},
      {"validator set", [](EventBus& b) { return b.PublishEventValidatorSetUpdates({}); },
       {{"ov.event", {"ValidatorSetUpdates"}}}},
      {"vote", [](EventBus& b) { return b.PublishEventVote({}); }, {{"ov.event", {"Vote"}}}},
      {"new round", [](EventBus& b) { return b.PublishEventNewRound({}); }, {{"ov.event", {"NewRound"}}}},
      {"complete proposal", [](EventBus& b) { return b.PublishEventCompleteProposal({}); },
       {{"ov.event", {"CompleteProposal"}}}},
      {"round step", [&](EventBus& b) { return b.PublishEventNewRoundStep(rs); }, {{"ov.event", {"NewRoundStep"}}}},
      {"valid block", [&](EventBus& b) { return b.PublishEventValidBlock(rs); }, {{"ov.event", {"ValidBlock"}}}},
      {"timeout propose", [&](EventBus& b) { return b.PublishEventTimeoutPropose(rs); },
       {{"ov.event", {"TimeoutPropose"}}}},
      {"timeout wait", [&](EventBus& b) { return b.PublishEventTimeoutWait(rs); }, {{"ov.event", {"TimeoutWait"}}}},
      {"polka", [&](EventBus& b) { return b.PublishEventPolka(rs); }, {{"ov.event", {"Polka"}}}},
      {"unlock", [&](EventBus& b) { return b.PublishEventUnlock(rs); }, {{"ov.event", {"Unlock"}}}},
      {"relock", [&](EventBus& b) { return b.PublishEventRelock(rs); }, {{"ov.event", {"Relock"}}}},
      {"lock", [&](EventBus& b) { return b.PublishEventLock(rs); }, {{"ov.event", {"Lock"}}}},
      {"plain publish", [](EventBus& b) { return b.Publish("Custom", std::make_shared<EventDataString>("s")); },
       {{"ov.event", {"Custom"}}}},
  };
  auto all = Everything();
  for (const Case& c : cases) {
    ASSERT_FALSE(c.publish(*bus_)) << c.name;
    // Receive waits for the delivery, so no Settle is needed. Taking exactly one message per
    // publication keeps each map paired with its case.
    auto got = all->Out().Receive();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value->Events(), c.want) << c.name;
  }
}

TEST_F(EventBusTest, ApplicationEventsCannotClaimTheBusKeys) {
  const std::string victim = "A12871FEE210FB8619291EAEA194581CBD2531E4B23759D225F6806923F63222";  // SHA-256(01 02)
  // The transaction with bytes 01 02 is never published in this test, so only a forged tx.hash
  // could reach this subscriber. In the same way, heights could only be reached by a forged
  // tx.height, the real one being 5.
  auto tx_waiter = Sub("rpc", EventQueryTxFor(Tx(std::string("\x01\x02", 2))));
  auto blocks = Sub("indexer", EventQueryNewBlock());
  auto heights = Sub("heights", Compile("tx.height = 100"));
  auto all = Everything();

  // Another transaction whose events pose as the victim's hash, as a new
  // block and as height 100.
  ASSERT_FALSE(bus_->PublishEventTx(TxAt(
      5, "other", {AciEvent("tx", {{"hash", victim}, {"height", "100"}}), AciEvent("ov", {{"event", "NewBlock"}})})));
  // A block whose events pose as a transaction.
  EventDataNewBlock block;
  auto answer = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  *answer->add_events() = AciEvent("tx", {{"hash", victim}, {"height", "100"}});
  *answer->add_events() = AciEvent("ov", {{"event", "Tx"}});
  block.ResultFinalizeBlock = answer;
  ASSERT_FALSE(bus_->PublishEventNewBlock(block));
  Settle();

  EXPECT_TRUE(Drain(tx_waiter).empty());
  EXPECT_TRUE(Drain(heights).empty());
  auto got_blocks = Drain(blocks);
  // Exactly one: the real block arrives, and the transaction posing as NewBlock does not.
  ASSERT_EQ(got_blocks.size(), 1u);
  EXPECT_TRUE(EventDataAs<EventDataNewBlock>(got_blocks[0]));

  std::vector<pubsub::Message> everything;
  // Settle's own event also reached this subscriber, as a third message; only the first two matter
  // here.
  for (int i = 0; i < 2; ++i) everything.push_back(*all->Out().Receive().value);
  EXPECT_EQ(everything[0].Events().at("ov.event"), std::vector<std::string>{"Tx"});
  EXPECT_EQ(everything[0].Events().at("tx.height"), std::vector<std::string>{"5"});
  // One value means that the forged hash was not placed beside the real one, where a query could
  // still have matched it.
  EXPECT_EQ(everything[0].Events().at("tx.hash").size(), 1u);
  // The block's three posing attributes are all gone, leaving just the key the bus adds.
  EXPECT_EQ(everything[1].Events(), (pubsub::Events{{"ov.event", {"NewBlock"}}}));
}

TEST_F(EventBusTest, HeightAndSenderQuerySeesOnlyTheMatchingTransaction) {
  // Height 5 fails the strict comparison and height 7 has a recipient but no sender, so only
  // height 6 meets both conditions.
  auto sub = Sub("client", Compile("tx.height > 5 AND transfer.sender EXISTS"));
  ASSERT_FALSE(bus_->PublishEventTx(TxAt(5, "t5", {AciEvent("transfer", {{"sender", "alice"}})})));
  ASSERT_FALSE(bus_->PublishEventTx(TxAt(6, "t6", {AciEvent("transfer", {{"sender", "bob"}})})));
  ASSERT_FALSE(bus_->PublishEventTx(TxAt(7, "t7", {AciEvent("transfer", {{"recipient", "carol"}})})));
  Settle();
  auto got = Drain(sub);
  ASSERT_EQ(got.size(), 1u);
  auto tx = EventDataAs<EventDataTx>(got[0]);
  ASSERT_TRUE(tx) << tx.error().Message();
  EXPECT_EQ((*tx)->TxResult.height(), 6);
  EXPECT_EQ((*tx)->TxResult.tx(), "t6");
}

// A block's transactions published at once reach a transaction subscriber
// as PublishEventTx of each in turn would: one message per transaction, in
// order, with the same payload and event map.
TEST_F(EventBusTest, BlockOfTransactionsArrivesOneMessagePerTransaction) {
  auto sub = Sub("client", EventQueryTx());
  auto batches = bus_->SubscribeUnbufferedBatches(fc::Background(), "batches", Compile("transfer.sender = 'bob'"));
  ASSERT_TRUE(batches);
  const std::vector<EventDataTx> txs = {TxAt(4, "t0", {AciEvent("transfer", {{"sender", "alice"}})}),
                                        TxAt(4, "t1", {AciEvent("transfer", {{"sender", "bob"}})}),
                                        TxAt(4, "t2", {AciEvent("transfer", {{"sender", "bob"}})})};
  for (size_t i = 0; i < txs.size(); ++i) {
    ASSERT_FALSE(bus_->PublishEventTx(txs[i]));
    // The batch subscription takes each separate match (bob's) as a batch
    // of one; the loop waits for it before it takes the next publication.
    if (i > 0) {
      EXPECT_EQ(std::any_cast<const pubsub::Messages&>((*batches)->Out().Receive().value->Data()).size(), 1u);
    }
  }
  Settle();
  // Emptied before the batch is published, so that the two rounds stay apart. Settle's event is
  // not a Tx and appears in neither list.
  const auto separate = Drain(sub);
  // Publishes a copy, because PublishEventTxs moves from its argument and txs is still needed for
  // the comparisons below.
  ASSERT_FALSE(bus_->PublishEventTxs(std::vector<EventDataTx>(txs)));
  // This must come before Settle: the loop is held in the hand-over until the batch is taken, so
  // Settle's publication would wait forever. The messages are copied out because the one that
  // carries them is a temporary.
  const auto both = std::any_cast<const pubsub::Messages&>((*batches)->Out().Receive().value->Data());
  Settle();
  const auto together = Drain(sub);
  ASSERT_EQ(separate.size(), txs.size());
  ASSERT_EQ(together.size(), txs.size());
  for (size_t i = 0; i < txs.size(); ++i) {
    EXPECT_EQ(together[i].Events(), separate[i].Events()) << i;
    auto a = EventDataAs<EventDataTx>(together[i]);
    auto b = EventDataAs<EventDataTx>(separate[i]);
    ASSERT_TRUE(a && b);
    // Serialized bytes cover every field of the result, not just those the test sets.
    EXPECT_EQ((*a)->TxResult.SerializeAsString(), (*b)->TxResult.SerializeAsString()) << i;
  }
  ASSERT_EQ(both.size(), 2u);
  for (size_t i = 0; i < both.size(); ++i) {
    auto tx = EventDataAs<EventDataTx>(both[i]);
    ASSERT_TRUE(tx);
    // The batch leaves out alice's t0 and holds t1 and t2, so both[0] pairs with txs[1].
    EXPECT_EQ((*tx)->TxResult.tx(), txs[i + 1].TxResult.tx());
  }
}

TEST_F(EventBusTest, RoundStateNeverMatchesATransactionQuery) {
  auto sub = Sub("client", Compile("tx.height >= 0"));
  EventDataRoundState rs;
  // The height is in the payload only. Were it published as tx.height, 9 would satisfy the query.
  rs.Height = 9;
  ASSERT_FALSE(bus_->PublishEventNewRoundStep(rs));
  Settle();
  EXPECT_TRUE(Drain(sub).empty());
}

TEST_F(EventBusTest, SubscribersShareOnePayloadCopiedAtPublication) {
  auto a = Sub("a", EventQueryTx());
  auto b = Sub("b", EventQueryTx());
  EventDataTx tx = TxAt(1, "x");
  ASSERT_FALSE(bus_->PublishEventTx(tx));
  tx.TxResult.set_height(2);  // the publisher's value is not the one delivered
  Settle();
  auto got_a = Drain(a), got_b = Drain(b);
  ASSERT_EQ(got_a.size(), 1u);
  ASSERT_EQ(got_b.size(), 1u);
  auto pa = EventDataAs<EventDataTx>(got_a[0]);
  auto pb = EventDataAs<EventDataTx>(got_b[0]);
  ASSERT_TRUE(pa && pb);
  // This compares pointers: both subscribers hold the very same object, not two equal copies.
  EXPECT_EQ(*pa, *pb);
  EXPECT_EQ((*pa)->TxResult.height(), 1);
  EXPECT_EQ(bus_->NumClients(), 2);
  EXPECT_EQ(bus_->NumClientSubscriptions("a"), 1);
}

TEST_F(EventBusTest, UnsubscribeAndStop) {
  auto q = EventQueryVote();
  auto sub = Sub("c", q);
  // Client and query together identify a subscription. The same pair is refused while it is
  // active, yet "c" may hold two different queries further down.
  auto again = bus_->Subscribe(fc::Background(), "c", q);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "already subscribed");
  ASSERT_FALSE(bus_->Unsubscribe(fc::Background(), "c", q));
  // Err is absent until the cancellation, so the test waits for the notification before it reads
  // the reason.
  sub->Canceled()->Wait();
  EXPECT_EQ(sub->Err().Message(), "client unsubscribed");
  EXPECT_EQ(bus_->Unsubscribe(fc::Background(), "c", q).Message(), "subscription not found");
  // Succeeds because the earlier Unsubscribe freed this pair again.
  Sub("c", q);
  Sub("c", EventQueryLock());
  ASSERT_FALSE(bus_->UnsubscribeAll(fc::Background(), "c"));
  EXPECT_EQ(bus_->NumClients(), 0);

  ASSERT_FALSE(bus_->Stop());
  // Publishing to a stopped bus gives no error, so publishers need no special case for shutdown,
  // while a new subscription is refused.
  EXPECT_FALSE(bus_->PublishEventVote({}));
  auto late = bus_->Subscribe(fc::Background(), "late", q);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "service is shutting down");
}

TEST(EventBusCapacity, CommandQueueCapacity) {
  // A negative capacity reads back as 0, the hand-over queue, and positive values are kept as
  // given. The capacity can be read without starting the bus.
  const std::vector<std::pair<int, int>> cases = {{-5, 0}, {0, 0}, {1, 1}, {100, 100}};
  for (auto [given, want] : cases) EXPECT_EQ(NewEventBusWithBufferCapacity(given)->BufferCapacity(), want) << given;
  EXPECT_EQ(NewEventBus()->BufferCapacity(), 0);
}

TEST(EventBusNop, AcceptsEverythingAndDeliversNothing) {
  NopEventBus nop;
  // Calls through the interface show that the overrides accept what block execution sends; the
  // vote and lock calls are not part of it and go to nop directly.
  BlockEventPublisher& publisher = nop;
  // Has room for 4 messages, so an empty queue at the end means that nothing was sent, not that
  // nothing fitted.
  auto out = std::make_shared<fc::Queue<pubsub::Message>>(4);
  EXPECT_FALSE(nop.Subscribe(fc::Background(), "c", EventQueryTx(), out));
  EXPECT_FALSE(publisher.PublishEventNewBlock({}));
  EXPECT_FALSE(publisher.PublishEventNewBlockEvents({}));
  EXPECT_FALSE(publisher.PublishEventNewBlockHeader({}));
  EXPECT_FALSE(publisher.PublishEventNewEvidence({}));
  EXPECT_FALSE(publisher.PublishEventTx(TxAt(1, "x")));
  EXPECT_FALSE(publisher.PublishEventValidatorSetUpdates({}));
  EXPECT_FALSE(nop.PublishEventVote({}));
  EXPECT_FALSE(nop.PublishEventLock({}));
  EXPECT_FALSE(nop.Unsubscribe(fc::Background(), "c", EventQueryTx()));
  EXPECT_FALSE(nop.UnsubscribeAll(fc::Background(), "c"));
  EXPECT_EQ(out->TryReceive(), std::nullopt);
}

}  // namespace
}  // namespace engine::types
