/*
 * Delivers published messages to the subscriptions whose query matches their events. Callers put
 * commands on one queue and a single loop thread carries them out in turn, so matching, delivery
 * and removal need no lock. Two tables describe the subscriptions: subscriptions_, guarded by
 * mtx_, lets callers refuse duplicates and unknown clients early, while the loop's State decides
 * who receives. A call that succeeds has at best queued its command; what happens later shows in
 * the subscription's cancellation or in the log. Stopping cancels the subscriptions that remain,
 * with no reason set.
 */
#include "engine/libs/pubsub/pubsub.h"

#include <algorithm>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::libs::pubsub {

namespace fe = framework::errors;
using framework::core::Queue;
using framework::core::QueueWait;

const Error ErrSubscriptionNotFound = fe::New("subscription not found");
const Error ErrAlreadySubscribed = fe::New("already subscribed");
const Error ErrUnsubscribed = fe::New("client unsubscribed");
const Error ErrOutOfCapacity = fe::New("internal subscription event buffer is out of capacity");

// ---- Subscription -----------------------------------------------------------

Subscription::Subscription(size_t capacity, bool batches)
    : out_(capacity), batches_(batches), canceled_(std::make_shared<framework::core::Notification>()) {}

Error Subscription::Err() const {
  std::shared_lock lock(mtx_);
  return err_;
}

void Subscription::cancel(const Error& reason) {
  {
    std::unique_lock lock(mtx_);
    // Once only: a late cancellation by the stop (below) must not replace
    // the reason of an earlier one.
    if (canceled_->IsNotified()) return;
    err_ = reason;
  }
  // Notified after the reason is stored and the lock released, so that a waiter woken by it finds
  // Err() already filled in.
  canceled_->Notify();
}

SubscriptionPtr NewSubscription(size_t capacity, bool batches) {
  return std::make_shared<Subscription>(capacity, batches);
}

// ---- Server -----------------------------------------------------------------

Option BufferCapacity(int capacity) {
  return [capacity](Server& s) {
    // Zero or a negative value leaves the default in place.
    if (capacity > 0) s.cmds_cap_ = capacity;
  };
}

Server::Server(const std::vector<Option>& options) : service::BaseService(nullptr, "PubSub", this) {
  for (const auto& o : options) o(*this);
  // Built after the options have run, since BufferCapacity only sets the number used here.
  cmds_ = std::make_unique<Queue<Cmd>>(static_cast<size_t>(cmds_cap_));
}

Server::~Server() {
  // A loop still running refers to this server.
  if (loop_.joinable()) Stop();
}

std::shared_ptr<Server> NewServer(const std::vector<Option>& options) { return std::make_shared<Server>(options); }

// Waits for room in the queue until the context ends or the service quits; the callers below turn
// these three outcomes into their results.
QueueWait Server::hand(Cmd cmd, const RequestContextRef& ctx) { return cmds_->Send(std::move(cmd), ctx, Quit()); }

Result<SubscriptionPtr> Server::Subscribe(const RequestContextRef& ctx, const std::string& client_id, QueryPtr query,
                                          const std::vector<int>& out_capacity) {
  // Only the first element of out_capacity counts; an empty list means a buffer of one message.
  size_t cap = 1;
  if (!out_capacity.empty()) {
    if (out_capacity.front() < 1) {
      throw fe::Panic("Negative or zero capacity. Use SubscribeUnbuffered if you want an unbuffered channel");
    }
    cap = static_cast<size_t>(out_capacity.front());
  }
  return subscribe(ctx, client_id, std::move(query), cap);
}

Result<SubscriptionPtr> Server::SubscribeUnbuffered(const RequestContextRef& ctx, const std::string& client_id,
                                                    QueryPtr query) {
  return subscribe(ctx, client_id, std::move(query), 0);
}

Result<SubscriptionPtr> Server::SubscribeUnbufferedBatches(const RequestContextRef& ctx, const std::string& client_id,
                                                           QueryPtr query) {
  return subscribe(ctx, client_id, std::move(query), 0, true);
}

Result<SubscriptionPtr> Server::subscribe(const RequestContextRef& ctx, const std::string& client_id, QueryPtr query,
                                          size_t out_capacity, bool batches) {
  // Taken before the query is moved into the command; the text, not the object, identifies a query
  // in both tables.
  std::string text = query->String();
  {
    // An early refusal only: the lock is released before the command is queued, so two calls with
    // the same pair can both pass. State::add settles that, and the later one gets a subscription
    // that is cancelled with ErrAlreadySubscribed.
    std::shared_lock lock(mtx_);
    auto it = subscriptions_.find(client_id);
    if (it != subscriptions_.end() && it->second.contains(text)) return fe::Fail(ErrAlreadySubscribed);
  }
  auto sub = NewSubscription(out_capacity, batches);
  switch (hand({Op::kSub, std::move(query), sub, client_id, nullptr, nullptr, nullptr}, ctx)) {
    case QueueWait::kDone:
      break;
    case QueueWait::kContextEnded:
      return fe::Fail(ctx->Err());
    case QueueWait::kQuit:
      return fe::Fail(fe::New("service is shutting down"));
  }
  {
    // A buffered queue accepts commands after the loop has ended, until
    // quit fires: one that the loop's drain may have missed is cancelled
    // here as the stop would have (no reason).
    std::lock_guard ended(loop_ended_mu_);
    if (loop_ended_) sub->cancel(Error{});
  }
  std::unique_lock lock(mtx_);
  subscriptions_[client_id].insert(std::move(text));
  return sub;
}

Error Server::Unsubscribe(const RequestContextRef& ctx, const std::string& client_id, const QueryPtr& query) {
  std::string text = query->String();
  {
    std::shared_lock lock(mtx_);
    auto it = subscriptions_.find(client_id);
    if (it == subscriptions_.end() || !it->second.contains(text)) return ErrSubscriptionNotFound;
  }
  switch (hand({Op::kUnsub, query, nullptr, client_id, nullptr, nullptr, nullptr}, ctx)) {
    case QueueWait::kDone:
      break;
    case QueueWait::kContextEnded:
      return ctx->Err();
    case QueueWait::kQuit:
      // Success, because the stop cancels the subscription anyway.
      return {};
  }
  // The table changes only after the command is queued. Were the pair erased first, a Subscribe of
  // the same pair could get its command in ahead of this removal and have its new subscription
  // cancelled by it.
  std::unique_lock lock(mtx_);
  if (auto it = subscriptions_.find(client_id); it != subscriptions_.end()) {
    it->second.erase(text);
    if (it->second.empty()) subscriptions_.erase(it);
  }
  return {};
}

Error Server::UnsubscribeAll(const RequestContextRef& ctx, const std::string& client_id) {
  {
    std::shared_lock lock(mtx_);
    if (!subscriptions_.contains(client_id)) return ErrSubscriptionNotFound;
  }
  // A kUnsub without a query tells the loop to remove the client from every query.
  switch (hand({Op::kUnsub, nullptr, nullptr, client_id, nullptr, nullptr, nullptr}, ctx)) {
    case QueueWait::kDone:
      break;
    case QueueWait::kContextEnded:
      return ctx->Err();
    case QueueWait::kQuit:
      return {};
  }
  std::unique_lock lock(mtx_);
  subscriptions_.erase(client_id);
  return {};
}

int Server::NumClients() const {
  std::shared_lock lock(mtx_);
  return static_cast<int>(subscriptions_.size());
}

int Server::NumClientSubscriptions(const std::string& client_id) const {
  std::shared_lock lock(mtx_);
  auto it = subscriptions_.find(client_id);
  return it == subscriptions_.end() ? 0 : static_cast<int>(it->second.size());
}

Error Server::Publish(const RequestContextRef& ctx, std::any msg) {
  return PublishWithEvents(ctx, std::move(msg), Events{});
}

Error Server::PublishWithEvents(const RequestContextRef& ctx, std::any msg, Events events) {
  // The value and its map share one allocation and one reference count,
  // which every receiving subscription takes.
  struct Publication {
    const std::any msg;
    const Events events;
  };
  auto both = std::make_shared<const Publication>(std::move(msg), std::move(events));
  // Both pointers alias the one Publication: they point at its members but count references on the
  // whole, so either keeps both alive.
  Cmd cmd{Op::kPub, nullptr, nullptr, {}, std::shared_ptr<const std::any>(both, &both->msg),
          std::shared_ptr<const Events>(both, &both->events), nullptr};
  // Only an ended context is reported. A service that quits gives success although the message
  // goes nowhere, and a failed match is logged by the loop, not returned here.
  if (hand(std::move(cmd), ctx) == QueueWait::kContextEnded) return ctx->Err();
  return {};
}

Error Server::PublishBatchWithEvents(const RequestContextRef& ctx, std::vector<std::pair<std::any, Events>> batch) {
  if (batch.empty()) return {};
  // The values and maps stay in the one vector they came in; each message
  // shares its ownership.
  auto all = std::make_shared<const std::vector<std::pair<std::any, Events>>>(std::move(batch));
  auto msgs = std::make_shared<Messages>();
  msgs->reserve(all->size());
  for (const auto& [msg, events] : *all) {
    // The addresses stay valid because the vector is const from here on. One message held by a
    // receiver keeps the whole batch in memory.
    msgs->emplace_back(std::shared_ptr<const std::any>(all, &msg), std::shared_ptr<const Events>(all, &events));
  }
  // One command for the batch, so no other command is carried out between its messages.
  Cmd cmd{Op::kPubBatch, nullptr, nullptr, {}, nullptr, nullptr, std::move(msgs)};
  if (hand(std::move(cmd), ctx) == QueueWait::kContextEnded) return ctx->Err();
  return {};
}

Error Server::OnStart() {
  loop_ = std::thread([this] { loop(); });
  return {};
}

void Server::OnStop() {
  // Goes behind the commands already queued, which are still carried out. No context or quit is
  // passed, so a full queue is waited for; the loop makes the room.
  cmds_->Send({Op::kShutdown, nullptr, nullptr, {}, nullptr, nullptr, nullptr});
  if (loop_.joinable()) loop_.join();
}

void Server::loop() {
  // Local to the loop's thread, which is why State's methods take no lock.
  State state;
  for (;;) {
    auto got = cmds_->Receive();
    Cmd& cmd = *got.value;
    switch (cmd.op) {
      case Op::kSub:
        state.add(cmd.client_id, cmd.query, cmd.subscription);
        break;
      case Op::kPub:
        // A single publication takes the batch path as a list of one.
        if (Error err = state.send(Messages{Message(std::move(cmd.msg), std::move(cmd.events))})) {
          Logger->Error("Error querying for events", {"err", err});
        }
        break;
      case Op::kPubBatch:
        if (Error err = state.send(*cmd.batch)) Logger->Error("Error querying for events", {"err", err});
        break;
      case Op::kUnsub:
        if (cmd.query) {
          state.remove(cmd.client_id, cmd.query->String(), ErrUnsubscribed);
        } else {
          state.removeClient(cmd.client_id, ErrUnsubscribed);
        }
        break;
      case Op::kShutdown:
        state.removeAll(Error{});
        drainAfterShutdown();
        return;
    }
  }
}

void Server::drainAfterShutdown() {
  {
    // Set before the drain, so that no subscription falls in between: one queued before the flag
    // is found by the drain, and one queued after it is cancelled by its caller. If both happen,
    // the second cancel changes nothing that matters, as both give no reason.
    std::lock_guard ended(loop_ended_mu_);
    loop_ended_ = true;
  }
  // Commands queued behind the shutdown are never taken: their
  // subscriptions end as the stop ended every other. A subscription put on
  // the queue after this drain is cancelled by its own caller, who sees
  // loop_ended_ set.
  while (auto cmd = cmds_->TryReceive()) {
    // Publications and removals found here are discarded; only a new subscription has someone
    // waiting on it.
    if (cmd->op == Op::kSub) cmd->subscription->cancel(Error{});
  }
}

// ---- the loop's state -------------------------------------------------------

void Server::State::add(const std::string& client_id, const QueryPtr& q, const SubscriptionPtr& s) {
  // Clients with the same query text share one entry and the first one's query object, so a
  // message is matched once per text however many clients use it.
  auto [it, fresh] = subscriptions.try_emplace(q->String());
  if (fresh) it->second.q = q;
  auto& clients = it->second.clients;
  if (clients.contains(client_id)) {
    // Two subscriptions of one pair raced past the client-table check. The
    // first stays; the second is cancelled at once so that no subscription
    // is left unserved yet never cancelled.
    s->cancel(ErrAlreadySubscribed);
    return;
  }
  clients.emplace(client_id, s);
}

void Server::State::remove(const std::string& client_id, const std::string& text, const Error& reason) {
  auto it = subscriptions.find(text);
  if (it == subscriptions.end()) return;
  auto& clients = it->second.clients;
  auto c = clients.find(client_id);
  if (c == clients.end()) return;
  // Cancelled before the erase, which may drop the last reference to the subscription. Only the
  // loop's state changes here; subscriptions_ is left to the calling side.
  c->second->cancel(reason);
  clients.erase(c);
  // No entry stays without clients, so sendOne does not match queries that nobody follows.
  if (clients.empty()) subscriptions.erase(it);
}

void Server::State::removeClient(const std::string& client_id, const Error& reason) {
  // Collected first because remove may erase the entry the iteration stands on.
  std::vector<std::string> texts;
  for (const auto& [text, subs] : subscriptions) {
    if (subs.clients.contains(client_id)) texts.push_back(text);
  }
  for (const auto& text : texts) remove(client_id, text, reason);
}

void Server::State::removeAll(const Error& reason) {
  for (auto& [text, subs] : subscriptions) {
    for (auto& [client_id, sub] : subs.clients) sub->cancel(reason);
  }
  subscriptions.clear();
}

Error Server::State::send(const Messages& msgs) {
  // Few batch subscriptions exist (the node's indexer): a list is enough.
  std::vector<std::pair<SubscriptionPtr, Messages>> batches;
  Error failed;
  for (const Message& msg : msgs) {
    // A failed match stops this message's delivery only, as it would have
    // stopped a publication of its own.
    if (Error err = sendOne(msg, batches); err && !failed) failed = err;
  }
  // After all messages have been matched, a batch subscription gets one Message whose value is the
  // Messages list of its matches and whose events are empty. This holds for a single Publish too,
  // as a list of one, so its receiver must always unpack a list.
  for (auto& [sub, matched] : batches) {
    sub->Out().Send(Message(std::make_shared<const std::any>(std::move(matched)), std::make_shared<const Events>()));
  }
  // The first error of the batch; later ones are dropped, though their messages were tried as
  // well.
  return failed;
}

Error Server::State::sendOne(const Message& msg, std::vector<std::pair<SubscriptionPtr, Messages>>& batches) {
  std::vector<std::string> full;
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    // A removal below may erase this text's entry: step past it first.
    auto cur = it++;
    const std::string& text = cur->first;
    auto match = cur->second.q->Matches(msg.Events());
    // Queries visited earlier have already received the message; those after this one in the table
    // do not get it.
    if (!match) return fe::Wrapf(match.error(), "failed to match against query {}", text);
    if (!*match) continue;
    full.clear();
    for (auto& [client_id, sub] : cur->second.clients) {
      if (sub->batches_) {
        // Finds the list by subscription, not by client: a client with two batch queries gets two
        // lists.
        auto b = std::find_if(batches.begin(), batches.end(), [&](const auto& e) { return e.first == sub; });
        if (b == batches.end()) b = batches.insert(batches.end(), {sub, {}});
        b->second.push_back(msg);
      } else if (sub->Out().Cap() == 0) {
        // An unbuffered subscription is not dropped for being slow: the loop waits for its
        // receiver, and the commands behind wait too.
        sub->Out().Send(msg);
      } else if (!sub->Out().TrySend(msg)) {
        // Only noted here, since removing it now would invalidate the iteration over the clients.
        // With a capacity of 1, a second match while the first is still unread lands here.
        full.push_back(client_id);
      }
    }
    if (full.empty()) continue;
    // `text` lives in the entry that the last removal may erase.
    std::string key = text;
    // The client learns of it through the cancellation. subscriptions_ still lists the pair, so a
    // new Subscribe with it is refused until the client unsubscribes.
    for (const auto& client_id : full) remove(client_id, key, ErrOutOfCapacity);
  }
  return {};
}

}  // namespace engine::libs::pubsub
