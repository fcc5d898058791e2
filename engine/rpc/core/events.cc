// Event subscriptions over websocket: subscribe starts one pump per
// subscription that writes each event to the connection as a JSON-RPC
// answer bearing the subscribe request's id.
#include <chrono>
#include <thread>

#include "engine/libs/pubsub/query/query.h"
#include "engine/rpc/core/env.h"
#include "framework/core/notification.h"
#include "framework/core/queue.h"

namespace engine::rpc::core {

namespace fe = framework::errors;
namespace fc = framework::core;
namespace jt = engine::rpc::jsonrpc::types;

// One subscription's pump. `stop` ends it early (the connection is going
// away); the thread is joined by whoever removes the record.
struct Environment::Pump {
  // Key of the record in pumps_; one subscriber can own several records.
  std::string subscriber;
  std::string query;
  // Copied from the subscribe request, because events are written long after that call has
  // returned.
  jt::JSONRPCID id;
  // Not owned. The connection must outlive the thread, which is why the disconnect hook joins
  // before it returns.
  jt::WSRPCConnection* conn = nullptr;
  engine::types::SubscriptionPtr sub;
  bool closeOnSlowClient = false;
  fc::RequestContextRef stopCtx;
  fc::CancelFunc stop;
  std::thread thread;
  // Set by the pump thread and read by whichever thread starts the next pump, hence atomic.
  std::atomic<bool> done{false};
};

namespace {

constexpr auto kSubscribeTimeout = std::chrono::seconds(5);
constexpr auto kPumpWriteTimeout = std::chrono::seconds(10);

fc::WallTime In(std::chrono::seconds d) { return std::chrono::system_clock::now() + d; }

}  // namespace

// Runs before the new subscription is added, so reaching the limit is already a refusal: with a
// limit of 5, the sixth request finds 5 and fails.
Error Environment::checkSubscriptionLimits(const std::string& subscriber) {
  if (EventBus->NumClients() >= Config.MaxSubscriptionClients) {
    return fe::Newf("max_subscription_clients {} reached", Config.MaxSubscriptionClients);
  }
  if (EventBus->NumClientSubscriptions(subscriber) >= Config.MaxSubscriptionsPerClient) {
    return fe::Newf("max_subscriptions_per_client {} reached", Config.MaxSubscriptionsPerClient);
  }
  return {};
}

Result<types::ResultSubscribe> Environment::Subscribe(Context& ctx, std::string query) {
  const std::string subscriber = ctx.RemoteAddr();
  if (ctx.WSConn == nullptr || ctx.JSONReq == nullptr) return fe::Fail(fe::New("subscribe needs a websocket call"));
  // Held from the limit check until the bus has registered the subscription. Otherwise two calls
  // at once could both see the same count and together exceed the limit.
  std::unique_lock registering(subscribe_mu_);
  if (Error err = checkSubscriptionLimits(subscriber)) return fe::Fail(err);
  if (query.size() > kMaxQueryLength) return fe::Fail(fe::New("maximum query length exceeded"));
  Logger->Info("Subscribe to query", {"remote", subscriber, "query", query});
  auto q = engine::libs::pubsub::query::New(query);
  if (!q) return fe::Fail(fe::WithCause("failed to parse query: " + q.error().Message(), q.error()));

  // The deadline covers registration alone; the pump gets its own context below.
  auto [subCtx, cancel] = fc::WithDeadline(ctx.Ctx(), In(kSubscribeTimeout));
  auto sub = EventBus->Subscribe(subCtx, subscriber, engine::types::WrapQuery(std::move(*q)),
                                 {static_cast<int>(Config.SubscriptionBufferSize)});
  cancel();
  registering.unlock();
  if (!sub) return fe::Fail(sub.error());

  auto pump = std::make_shared<Pump>();
  pump->subscriber = subscriber;
  pump->query = std::move(query);
  pump->id = ctx.JSONReq->ID;
  pump->conn = ctx.WSConn;
  pump->sub = std::move(*sub);
  pump->closeOnSlowClient = Config.CloseOnSlowClient;
  // Derived from the background context and not from the call's, so the pump's life is not tied to
  // the subscribe request.
  std::tie(pump->stopCtx, pump->stop) = fc::WithCancel(fc::Background());
  startPump(pump);
  return types::ResultSubscribe{};
}

void Environment::startPump(std::shared_ptr<Pump> pump) {
  std::vector<std::shared_ptr<Pump>> finished;
  {
    std::lock_guard l(pumps_mu_);
    // Pumps that ended by themselves (unsubscribe, overflow) are joined here.
    for (auto it = pumps_.begin(); it != pumps_.end();) {
      if (it->second->done) {
        finished.push_back(it->second);
        it = pumps_.erase(it);
      } else {
        ++it;
      }
    }
    pumps_.emplace(pump->subscriber, pump);
    // The thread takes a raw pointer: a shared one could make the thread drop the last reference
    // and destroy its own joinable std::thread. The record stays alive because whoever removes it
    // keeps a reference until the join. Assigning the thread under the lock also means a sweep
    // that sees `done` finds the thread ready to join.
    pump->thread = std::thread([this, p = pump.get()] {
      auto log = Logger;
      auto offer = [&](const jt::RPCResponse& resp) {
        if (!p->conn->TryWriteRPCResponse(resp)) {
          log->Info("Can't write response (slow client)",
                    {"to", p->subscriber, "subscriptionID", p->id.String(), "err", "write queue full"});
        }
      };
      for (;;) {
        // Waits for an event, the stop context or the end of the subscription, whichever comes
        // first.
        auto msg = p->sub->Out().Receive(p->stopCtx, p->sub->Canceled());
        if (msg.outcome == fc::QueueWait::kContextEnded) break;  // the connection is going away
        if (msg.outcome == fc::QueueWait::kQuit) {
          Error why = p->sub->Err();
          // A subscription ended by an unsubscribe call closes silently, since that call has its
          // own answer. Other endings are reported under the subscribe request's id.
          if (fe::Is(why, engine::libs::pubsub::ErrUnsubscribed)) break;
          const std::string reason = why ? why.Message() : std::string("Zarvik exited");
          offer(jt::RPCServerError(p->id, fe::Newf("subscription was canceled (reason: {})", reason)));
          break;
        }
        types::ResultEvent ev;
        ev.Query = p->query;
        // The pointer form of any_cast yields null on another type, which leaves the data at its
        // default instead of throwing.
        if (const auto* data = std::any_cast<engine::types::OVEventDataPtr>(&msg.value->Data())) ev.Data = *data;
        ev.Events = msg.value->Events();
        // Built on the stop context, so a stop also interrupts a write that is waiting for room.
        auto [writeCtx, cancelWrite] = fc::WithDeadline(p->stopCtx, In(kPumpWriteTimeout));
        Error err = p->conn->WriteRPCResponse(writeCtx, jt::NewRPCSuccessResponse(p->id, ev));
        cancelWrite();
        if (!err) continue;
        // A write that failed because of the stop is not a slow client, so nothing is logged or
        // offered.
        if (p->stopCtx->Err()) break;
        log->Info("Can't write response (slow client)", {"to", p->subscriber, "subscriptionID", p->id.String(), "err", err});
        // Without this setting the event is dropped and the loop goes on with the next one.
        if (p->closeOnSlowClient) {
          offer(jt::RPCServerError(p->id, fe::New("subscription was canceled (reason: slow client)")));
          break;
        }
      }
      p->done = true;
    });
  }
  // Joined outside the lock; these threads have already set `done` and have nothing left to do.
  for (auto& f : finished) f->thread.join();
}

void Environment::endPumps(const std::string& subscriber) {
  std::vector<std::shared_ptr<Pump>> ending;
  {
    std::lock_guard l(pumps_mu_);
    auto [b, e] = pumps_.equal_range(subscriber);
    for (auto it = b; it != e; ++it) ending.push_back(it->second);
    pumps_.erase(b, e);
  }
  // All are stopped before the first join, so they wind down side by side. Taking the records out
  // under the lock gives each thread a single joiner.
  for (auto& p : ending) p->stop();
  for (auto& p : ending) p->thread.join();
}

// The remote address passed in must equal the RemoteAddr used as subscriber. The hook holds a
// plain `this`, so the environment has to outlive it. An error from the bus is ignored, and the
// pumps are ended either way.
std::function<void(const std::string&)> Environment::DisconnectHook() {
  return [this](const std::string& remote) {
    if (EventBus) (void)EventBus->UnsubscribeAll(fc::Background(), remote);
    endPumps(remote);
  };
}

// Destroying a joinable std::thread terminates the program, so the remaining pumps are stopped and
// joined here.
Environment::~Environment() {
  std::vector<std::shared_ptr<Pump>> all;
  {
    std::lock_guard l(pumps_mu_);
    for (auto& [k, p] : pumps_) all.push_back(p);
    pumps_.clear();
  }
  for (auto& p : all) p->stop();
  for (auto& p : all) p->thread.join();
}

// The text is parsed again and matched as a query, so different spacing still finds the
// subscription. The pump is not touched here: it sees the cancellation, ends itself, and is joined
// later by startPump, endPumps or the destructor.
Result<types::ResultUnsubscribe> Environment::Unsubscribe(Context& ctx, std::string query) {
  const std::string subscriber = ctx.RemoteAddr();
  Logger->Info("Unsubscribe from query", {"remote", subscriber, "query", query});
  auto q = engine::libs::pubsub::query::New(query);
  if (!q) return fe::Fail(fe::WithCause("failed to parse query: " + q.error().Message(), q.error()));
  if (Error err = EventBus->Unsubscribe(fc::Background(), subscriber, engine::types::WrapQuery(std::move(*q)))) {
    return fe::Fail(err);
  }
  return types::ResultUnsubscribe{};
}

Result<types::ResultUnsubscribe> Environment::UnsubscribeAll(Context& ctx) {
  const std::string subscriber = ctx.RemoteAddr();
  Logger->Info("Unsubscribe from all", {"remote", subscriber});
  if (Error err = EventBus->UnsubscribeAll(fc::Background(), subscriber)) return fe::Fail(err);
  return types::ResultUnsubscribe{};
}

}  // namespace engine::rpc::core
