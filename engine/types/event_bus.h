// The event bus: how the engine tells the node and its clients what
// happened. A thin service over the publish-subscribe server: each publish
// operation wraps one payload kind with its event map.
//
// The keys "ov.event", "tx.hash" and "tx.height" belong to the bus. An
// application attribute that would land under one of them (an event of
// type "tx" with the attribute "hash", say) is dropped, so that no
// application can make a transaction match another's hash query or put a
// transaction payload in front of NewBlock subscribers.
//
// Any thread may publish or subscribe. Every publish waits until the
// server's loop takes the command (or queues it, with a command-queue
// capacity above 0), never for delivery.
#ifndef ENGINE_TYPES_EVENT_BUS_H_
#define ENGINE_TYPES_EVENT_BUS_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/libs/pubsub/pubsub.h"
#include "engine/libs/service/service.h"
#include "engine/types/events.h"

namespace engine::types {

using framework::core::RequestContextRef;

// What a subscriber holds.
class Subscription {
 public:
  virtual ~Subscription() = default;
  // Fires once, when the subscription is cancelled.
  virtual const framework::core::NotificationRef& Canceled() const = 0;
  // Why it was cancelled; absent before, and after a server stop.
  virtual Error Err() const = 0;
  // The delivered messages; read payloads with EventDataAs.
  virtual framework::core::Queue<engine::libs::pubsub::Message>& Out() = 0;
};
using SubscriptionPtr = std::shared_ptr<Subscription>;

// Through which block execution publishes.
class BlockEventPublisher {
 public:
  virtual ~BlockEventPublisher() = default;
  virtual Error PublishEventNewBlock(const EventDataNewBlock& block) = 0;
  virtual Error PublishEventNewBlockEvents(const EventDataNewBlockEvents& events) = 0;
  virtual Error PublishEventNewBlockHeader(const EventDataNewBlockHeader& header) = 0;
  virtual Error PublishEventNewEvidence(const EventDataNewEvidence& evidence) = 0;
  virtual Error PublishEventTx(const EventDataTx& tx) = 0;
  virtual Error PublishEventValidatorSetUpdates(const EventDataValidatorSetUpdates& updates) = 0;
  // The same, with the record handed over: a publisher that keeps it need
  // not copy a block's results and every transaction's again. By default
  // the forms above.
  virtual Error PublishEventNewBlock(EventDataNewBlock&& block) { return PublishEventNewBlock(std::as_const(block)); }
  virtual Error PublishEventTx(EventDataTx&& tx) { return PublishEventTx(std::as_const(tx)); }
  // A block's transactions in their order, each a Tx event as
  // PublishEventTx would publish it. By default that call for each; the
  // first error is returned once all were tried.
  virtual Error PublishEventTxs(std::vector<EventDataTx>&& txs) {
    Error first;
    for (auto& tx : txs) {
      if (Error err = PublishEventTx(std::move(tx)); err && !first) first = err;
    }
    return first;
  }
};

// The event map of ACI events: type + "." + key -> values, in order.
// Events with an empty type and attributes with an empty key are skipped;
// attributes under the bus's own keys are dropped.
engine::libs::pubsub::Events ValidateAndStringifyEvents(const google::protobuf::RepeatedPtrField<olvenar::aci::Event>& events);
engine::libs::pubsub::Events ValidateAndStringifyEvents(const std::vector<olvenar::aci::Event>& events);

// The event map a transaction is published with: its result's events, then
// the bus's keys ov.event = Tx, tx.hash (upper-case hex SHA-256 of the
// transaction) and tx.height.
engine::libs::pubsub::Events TxEventMap(const EventDataTx& tx);

class EventBus final : public engine::libs::service::BaseService, public BlockEventPublisher {
 public:
  // Prefer NewEventBus / NewEventBusWithBufferCapacity.
  explicit EventBus(int capacity);
  ~EventBus() override;

  // The bus's logger; the server's gets ("module", "pubsub") added.
  void SetLogger(engine::libs::log::LoggerRef logger) override;
  Error OnStart() override;
  void OnStop() override;
  Error OnReset() override { return {}; }

  int NumClients() const { return pubsub_->NumClients(); }
  int NumClientSubscriptions(const std::string& subscriber) const { return pubsub_->NumClientSubscriptions(subscriber); }
  int BufferCapacity() const { return pubsub_->BufferCapacity(); }

  // An out queue of the first capacity given (1 when none); a capacity
  // below 1 aborts.
  Result<SubscriptionPtr> Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                    engine::libs::pubsub::QueryPtr query, const std::vector<int>& out_capacity = {});
  // A hand-over out queue: until this subscriber takes each matching
  // message, every publisher (consensus included) waits. For in-process
  // subscribers that always read at once; remote clients get Subscribe.
  Result<SubscriptionPtr> SubscribeUnbuffered(const RequestContextRef& ctx, const std::string& subscriber,
                                              engine::libs::pubsub::QueryPtr query);
  // As SubscribeUnbuffered, each publication's matches in one hand-over:
  // every message's Data is an engine::libs::pubsub::Messages, whose
  // payloads read with EventDataAs. A block's Tx events come as one.
  Result<SubscriptionPtr> SubscribeUnbufferedBatches(const RequestContextRef& ctx, const std::string& subscriber,
                                                     engine::libs::pubsub::QueryPtr query);
  Error Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber,
                    const engine::libs::pubsub::QueryPtr& query);
  Error UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber);

  // The payload with {"ov.event": [event_type]}.
  Error Publish(std::string_view event_type, OVEventDataPtr data);

  Error PublishEventNewBlock(const EventDataNewBlock& block) override;
  Error PublishEventNewBlock(EventDataNewBlock&& block) override;
  Error PublishEventNewBlockEvents(const EventDataNewBlockEvents& events) override;
  Error PublishEventNewBlockHeader(const EventDataNewBlockHeader& header) override;
  Error PublishEventNewEvidence(const EventDataNewEvidence& evidence) override;
  Error PublishEventTx(const EventDataTx& tx) override;
  Error PublishEventTx(EventDataTx&& tx) override;
  // One command for the whole block: subscribers see one Tx event per
  // transaction, in order, as from PublishEventTx.
  Error PublishEventTxs(std::vector<EventDataTx>&& txs) override;
  Error PublishEventValidatorSetUpdates(const EventDataValidatorSetUpdates& updates) override;
  Error PublishEventVote(const EventDataVote& vote);
  Error PublishEventNewRound(const EventDataNewRound& round);
  Error PublishEventCompleteProposal(const EventDataCompleteProposal& proposal);
  Error PublishEventNewRoundStep(const EventDataRoundState& state);
  Error PublishEventValidBlock(const EventDataRoundState& state);
  Error PublishEventTimeoutPropose(const EventDataRoundState& state);
  Error PublishEventTimeoutWait(const EventDataRoundState& state);
  Error PublishEventPolka(const EventDataRoundState& state);
  Error PublishEventUnlock(const EventDataRoundState& state);
  Error PublishEventRelock(const EventDataRoundState& state);
  Error PublishEventLock(const EventDataRoundState& state);

 private:
  Error publishWithEvents(OVEventDataPtr data, engine::libs::pubsub::Events events);

  std::shared_ptr<engine::libs::pubsub::Server> pubsub_;
};
using EventBusPtr = std::shared_ptr<EventBus>;

EventBusPtr NewEventBus();
// A capacity above 0 becomes the server's command-queue capacity; 0 or
// less keeps the hand-over queue.
EventBusPtr NewEventBusWithBufferCapacity(int capacity);

// Accepts every subscription and publication and delivers nothing.
class NopEventBus final : public BlockEventPublisher {
 public:
  Error Subscribe(const RequestContextRef&, const std::string&, const engine::libs::pubsub::QueryPtr&,
                  const std::shared_ptr<framework::core::Queue<engine::libs::pubsub::Message>>&) {
    return {};
  }
  Error Unsubscribe(const RequestContextRef&, const std::string&, const engine::libs::pubsub::QueryPtr&) { return {}; }
  Error UnsubscribeAll(const RequestContextRef&, const std::string&) { return {}; }

  Error PublishEventNewBlock(const EventDataNewBlock&) override { return {}; }
  Error PublishEventNewBlockEvents(const EventDataNewBlockEvents&) override { return {}; }
  Error PublishEventNewBlockHeader(const EventDataNewBlockHeader&) override { return {}; }
  Error PublishEventNewEvidence(const EventDataNewEvidence&) override { return {}; }
  Error PublishEventTx(const EventDataTx&) override { return {}; }
  Error PublishEventValidatorSetUpdates(const EventDataValidatorSetUpdates&) override { return {}; }
  Error PublishEventVote(const EventDataVote&) { return {}; }
  Error PublishEventNewRound(const EventDataNewRound&) { return {}; }
  Error PublishEventCompleteProposal(const EventDataCompleteProposal&) { return {}; }
  Error PublishEventNewRoundStep(const EventDataRoundState&) { return {}; }
  Error PublishEventTimeoutPropose(const EventDataRoundState&) { return {}; }
  Error PublishEventTimeoutWait(const EventDataRoundState&) { return {}; }
  Error PublishEventPolka(const EventDataRoundState&) { return {}; }
  Error PublishEventUnlock(const EventDataRoundState&) { return {}; }
  Error PublishEventRelock(const EventDataRoundState&) { return {}; }
  Error PublishEventLock(const EventDataRoundState&) { return {}; }
};

}  // namespace engine::types

#endif  // ENGINE_TYPES_EVENT_BUS_H_
