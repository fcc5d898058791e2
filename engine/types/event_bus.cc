/*
 * Turns typed engine events into publications on a publish-subscribe server. A publish call builds
 * the event map from the record's ACI events, where it reads any, adds the bus's own keys, puts
 * the record into a shared const payload and hands both to the server. Subscriptions come back the
 * other way, wrapped behind the Subscription interface. Where a record is moved into its payload,
 * the map must be built first, because it is read from that record. Starting and stopping the bus
 * starts and stops the server it holds.
 */
#include "engine/types/event_bus.h"

#include <memory>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "framework/core/request_context.h"
#include "framework/errors/panic.h"

namespace engine::types {

namespace pubsub = engine::libs::pubsub;
namespace fe = framework::errors;

namespace {

// The server's subscription as the bus hands it out.
class ServerSubscription final : public Subscription {
 public:
  explicit ServerSubscription(pubsub::SubscriptionPtr s) : s_(std::move(s)) {}
  const framework::core::NotificationRef& Canceled() const override { return s_->Canceled(); }
  Error Err() const override { return s_->Err(); }
  framework::core::Queue<pubsub::Message>& Out() override { return s_->Out(); }

 private:
  // Shared ownership keeps the server's subscription alive as long as the wrapper, which the
  // references handed out by Canceled and Out rely on.
  pubsub::SubscriptionPtr s_;
};

// An error passes through unchanged, so a wrapper is only ever built around a subscription that
// exists.
Result<SubscriptionPtr> Wrap(Result<pubsub::SubscriptionPtr> s) {
  if (!s) return fe::Fail(s.error());
  return std::make_shared<ServerSubscription>(std::move(*s));
}

bool ReservedKey(std::string_view key) { return key == EventTypeKey || key == TxHashKey || key == TxHeightKey; }

// A template so that the protobuf repeated field and the plain vector go through one loop and one
// set of filter rules.
template <typename List>
pubsub::Events Stringify(const List& events) {
  pubsub::Events out;
  // One buffer serves every attribute; assign overwrites the previous key.
  std::string key;
  for (const olvenar::aci::Event& ev : events) {
    if (ev.type().empty()) continue;
    for (const auto& attr : ev.attributes()) {
      if (attr.key().empty()) continue;
      key.assign(ev.type()).append(".").append(attr.key());
      // Tested on the joined key, since neither part alone shows the clash: type "tx" with key
      // "height" gives "tx.height" and is dropped, while "tx" with "fee" is kept.
      if (ReservedKey(key)) continue;
      // Values under one key collect in order: two "m" events with k=1 and k=2 give m.k -> [1, 2].
      // An empty value is kept; only empty types and keys are skipped.
      out[key].push_back(attr.value());
    }
  }
  return out;
}

// This appends, yet the list ends up with just this name, because Stringify has kept application
// values out of the key.
void AppendEventType(pubsub::Events& events, std::string_view name) {
  events[std::string(EventTypeKey)].emplace_back(name);
}

// What publications wait with: they return once the loop has the command
// or the server has quit.
const RequestContextRef& NeverEnds() {
  // Created once, on first use, even with several publishers racing; being static, it outlives
  // every call that holds the reference.
  static const RequestContextRef ctx = framework::core::Background();
  return ctx;
}

pubsub::Events Only(std::string_view name) { return {{std::string(EventTypeKey), {std::string(name)}}}; }


}  // namespace

pubsub::Events ValidateAndStringifyEvents(const google::protobuf::RepeatedPtrField<olvenar::aci::Event>& events) {
  return Stringify(events);
}
pubsub::Events ValidateAndStringifyEvents(const std::vector<olvenar::aci::Event>& events) { return Stringify(events); }

pubsub::Events TxEventMap(const EventDataTx& tx) {
  pubsub::Events events = Stringify(tx.TxResult.result().events());
  AppendEventType(events, EventTx);
  // The hash covers the raw transaction bytes alone, so the same bytes at another height get the
  // same tx.hash. The height is plain decimal, with a minus sign when negative.
  events[std::string(TxHashKey)].push_back(HexBytes(engine::crypto::Sha256(tx.TxResult.tx())).String());
  events[std::string(TxHeightKey)].push_back(fmt::format("{}", tx.TxResult.height()));
  return events;
}

EventBus::EventBus(int capacity)
    : BaseService(nullptr, "EventBus", this), pubsub_(pubsub::NewServer({pubsub::BufferCapacity(capacity)})) {}

// Stopping must happen here: once the base destructor runs, pubsub_ is gone and a virtual call no
// longer reaches this class's OnStop.
EventBus::~EventBus() {
  if (IsRunning()) Stop();
}

EventBusPtr NewEventBus() { return NewEventBusWithBufferCapacity(0); }
EventBusPtr NewEventBusWithBufferCapacity(int capacity) { return std::make_shared<EventBus>(capacity); }

void EventBus::SetLogger(engine::libs::log::LoggerRef logger) {
  BaseService::SetLogger(logger);
  // Null is allowed and is passed on as null; the check keeps With from being called through it.
  pubsub_->SetLogger(logger ? logger->With({"module", "pubsub"}) : nullptr);
}

// The server's start error becomes the bus's own, so a bus whose server failed to start reports
// that to its caller.
Error EventBus::OnStart() { return pubsub_->Start(); }

void EventBus::OnStop() {
  // OnStop has no return value, so a failed server stop can only be logged, and only when a logger
  // was set.
  if (Error err = pubsub_->Stop()) {
    if (pubsub_->Logger) pubsub_->Logger->Error("error trying to stop eventBus", {"error", err.Message()});
  }
}

Result<SubscriptionPtr> EventBus::Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                            pubsub::QueryPtr query, const std::vector<int>& out_capacity) {
  return Wrap(pubsub_->Subscribe(ctx, subscriber, std::move(query), out_capacity));
}

Result<SubscriptionPtr> EventBus::SubscribeUnbuffered(const RequestContextRef& ctx, const std::string& subscriber,
                                                      pubsub::QueryPtr query) {
  return Wrap(pubsub_->SubscribeUnbuffered(ctx, subscriber, std::move(query)));
}

Result<SubscriptionPtr> EventBus::SubscribeUnbufferedBatches(const RequestContextRef& ctx,
                                                             const std::string& subscriber, pubsub::QueryPtr query) {
  return Wrap(pubsub_->SubscribeUnbufferedBatches(ctx, subscriber, std::move(query)));
}

Error EventBus::Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber,
                            const pubsub::QueryPtr& query) {
  return pubsub_->Unsubscribe(ctx, subscriber, query);
}

Error EventBus::UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) {
  return pubsub_->UnsubscribeAll(ctx, subscriber);
}

// Every single-record publish ends here; only PublishEventTxs goes to the server directly. Both
// arguments are taken by value so that callers can move them in.
Error EventBus::publishWithEvents(OVEventDataPtr data, pubsub::Events events) {
  return pubsub_->PublishWithEvents(NeverEnds(), std::move(data), std::move(events));
}

Error EventBus::Publish(std::string_view event_type, OVEventDataPtr data) {
  return publishWithEvents(std::move(data), Only(event_type));
}

Error EventBus::PublishEventNewBlock(const EventDataNewBlock& block) {
  // The explicit temporary selects the rvalue overload, which then moves from the copy. Passing
  // block itself would pick this same overload and recurse without end.
  return PublishEventNewBlock(EventDataNewBlock(block));
}

Error EventBus::PublishEventNewBlock(EventDataNewBlock&& block) {
  pubsub::Events events = Stringify(block.Response().events());
  AppendEventType(events, EventNewBlock);
  // All matching subscribers share this one object; const keeps any of them from changing what the
  // others read.
  return publishWithEvents(std::make_shared<const EventDataNewBlock>(std::move(block)), std::move(events));
}

Error EventBus::PublishEventNewBlockEvents(const EventDataNewBlockEvents& data) {
  pubsub::Events events = Stringify(data.Events);
  AppendEventType(events, EventNewBlockEvents);
  return publishWithEvents(std::make_shared<const EventDataNewBlockEvents>(data), std::move(events));
}

Error EventBus::PublishEventTx(const EventDataTx& tx) { return PublishEventTx(EventDataTx(tx)); }

Error EventBus::PublishEventTx(EventDataTx&& tx) {
  pubsub::Events events = TxEventMap(tx);
  return publishWithEvents(std::make_shared<const EventDataTx>(std::move(tx)), std::move(events));
}

// Leaves the elements of txs moved from. One command carries the whole batch, in the order of txs,
// and it is sent even when txs is empty.
Error EventBus::PublishEventTxs(std::vector<EventDataTx>&& txs) {
  std::vector<std::pair<std::any, pubsub::Events>> batch;
  batch.reserve(txs.size());
  for (auto& tx : txs) {
    pubsub::Events events = TxEventMap(tx);
    // std::any remembers the exact type stored, so the conversion to OVEventDataPtr matters:
    // without it the payload would be a shared_ptr to EventDataTx, unlike the type
    // publishWithEvents passes on.
    batch.emplace_back(OVEventDataPtr(std::make_shared<const EventDataTx>(std::move(tx))), std::move(events));
  }
  return pubsub_->PublishBatchWithEvents(NeverEnds(), std::move(batch));
}

// For records published under their event name alone: the record is copied and none of its fields
// enter the map, so a query cannot select on a round state's height, for instance. Several methods
// share EventDataRoundState, and there the name is all that tells a Polka from a Lock.
#define OV_PUBLISH_ONLY(method, type, name)                                \
  Error EventBus::method(const type& data) {                                \
    return publishWithEvents(std::make_shared<const type>(data), Only(name)); \
  }
OV_PUBLISH_ONLY(PublishEventNewBlockHeader, EventDataNewBlockHeader, EventNewBlockHeader)
OV_PUBLISH_ONLY(PublishEventNewEvidence, EventDataNewEvidence, EventNewEvidence)
OV_PUBLISH_ONLY(PublishEventValidatorSetUpdates, EventDataValidatorSetUpdates, EventValidatorSetUpdates)
OV_PUBLISH_ONLY(PublishEventVote, EventDataVote, EventVote)
OV_PUBLISH_ONLY(PublishEventNewRound, EventDataNewRound, EventNewRound)
OV_PUBLISH_ONLY(PublishEventCompleteProposal, EventDataCompleteProposal, EventCompleteProposal)
OV_PUBLISH_ONLY(PublishEventNewRoundStep, EventDataRoundState, EventNewRoundStep)
OV_PUBLISH_ONLY(PublishEventValidBlock, EventDataRoundState, EventValidBlock)
OV_PUBLISH_ONLY(PublishEventTimeoutPropose, EventDataRoundState, EventTimeoutPropose)
OV_PUBLISH_ONLY(PublishEventTimeoutWait, EventDataRoundState, EventTimeoutWait)
OV_PUBLISH_ONLY(PublishEventPolka, EventDataRoundState, EventPolka)
OV_PUBLISH_ONLY(PublishEventUnlock, EventDataRoundState, EventUnlock)
OV_PUBLISH_ONLY(PublishEventRelock, EventDataRoundState, EventRelock)
OV_PUBLISH_ONLY(PublishEventLock, EventDataRoundState, EventLock)
#undef OV_PUBLISH_ONLY

}  // namespace engine::types
