// The publish-subscribe server: clients subscribe with a query, and each
// message published with an event map reaches every subscription whose query
// matches that map.
//
// One loop task owns all subscription state. Subscribing, unsubscribing,
// publishing and stopping reach it only as commands on one queue, so the loop
// sees them in a single order and messages reach every subscription in the
// order their Publish commands were taken. Every call that hands a command
// to the loop waits, holding no lock, until the queue takes it, the caller's
// context ends (its error is returned and nothing changed), or the server
// quits.
//
// A subscription with a buffered out queue never delays the loop: when its
// queue is full at a matching message, the subscription is cancelled with
// ErrOutOfCapacity instead. A hand-over subscription (SubscribeUnbuffered)
// makes the loop wait for its reader.
//
// A batch publish (PublishBatchWithEvents) is one command: every
// subscription receives its matches one message at a time, in the batch's
// order, exactly as if each had been published alone. Only a batch
// subscription (SubscribeUnbufferedBatches) takes a command's matches in one
// hand-over, as a Messages value.
#ifndef ENGINE_LIBS_PUBSUB_PUBSUB_H_
#define ENGINE_LIBS_PUBSUB_PUBSUB_H_

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/service/service.h"
#include "framework/core/notification.h"
#include "framework/core/queue.h"
#include "framework/core/request_context.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::libs::pubsub {

using framework::core::RequestContextRef;
using framework::errors::Error;
using framework::errors::Result;

// Composite key ("type.attribute") to the values published under it.
using Events = std::map<std::string, std::vector<std::string>>;

// What a subscription selects messages with.
class Query {
 public:
  virtual ~Query() = default;
  // Whether the event map satisfies the query.
  virtual Result<bool> Matches(const Events& events) const = 0;
  // The query's text. Two queries with one text are one query to the
  // server: the text keys a subscription.
  virtual std::string String() const = 0;
};
using QueryPtr = std::shared_ptr<const Query>;

// "subscription not found", "already subscribed", "client unsubscribed",
// "internal subscription event buffer is out of capacity"; compared by
// identity.
extern const Error ErrSubscriptionNotFound;
extern const Error ErrAlreadySubscribed;
extern const Error ErrUnsubscribed;
extern const Error ErrOutOfCapacity;

// One published value with its event map, as a subscriber receives it. Both
// are shared, not copied, with every other receiver of the publication:
// read-only.
class Message {
 public:
  Message(std::shared_ptr<const std::any> data, std::shared_ptr<const Events> events)
      : data_(std::move(data)), events_(std::move(events)) {}
  const std::any& Data() const { return *data_; }
  const pubsub::Events& Events() const { return *events_; }

 private:
  std::shared_ptr<const std::any> data_;
  std::shared_ptr<const pubsub::Events> events_;
};

// What a batch subscription receives as a message's Data: the matches of
// one publish command, in publication order (never empty).
using Messages = std::vector<Message>;

class Subscription {
 public:
  // An out queue of `capacity` (0: hand-over) and an unfired Canceled;
  // `batches`: each command's matches are put on the queue as one Messages.
  explicit Subscription(size_t capacity, bool batches = false);

  // The messages; the queue is never closed. After cancellation nothing
  // more is put on it, and what is there stays readable.
  framework::core::Queue<Message>& Out() { return out_; }
  // Fires once, when the subscription is cancelled.
  const framework::core::NotificationRef& Canceled() const { return canceled_; }
  // Why it was cancelled: ErrUnsubscribed, ErrOutOfCapacity, or (also after
  // a server stop, and before any cancellation) absent. Stored before
  // Canceled fires, so a reader that saw it fire reads the final reason.
  Error Err() const;

 private:
  friend class Server;
  void cancel(const Error& reason);

  framework::core::Queue<Message> out_;
  const bool batches_;
  framework::core::NotificationRef canceled_;
  mutable std::shared_mutex mtx_;
  Error err_;
};
using SubscriptionPtr = std::shared_ptr<Subscription>;

SubscriptionPtr NewSubscription(size_t capacity, bool batches = false);

class Server;
// Applied to a new server before its command queue is made.
using Option = std::function<void(Server&)>;
// Sets the command queue's capacity when `capacity` > 0; otherwise nothing.
Option BufferCapacity(int capacity);

class Server final : public service::BaseService {
 public:
  // Prefer NewServer.
  explicit Server(const std::vector<Option>& options = {});
  ~Server() override;

  // The command queue's capacity (default 0: every command waits until the
  // loop takes it).
  int BufferCapacity() const { return cmds_cap_; }

  // Subscribes with an out queue of the first capacity given (1 when none;
  // any further values are ignored). A first value below 1 is a caller's
  // mistake and aborts with "Negative or zero capacity. Use
  // SubscribeUnbuffered if you want an unbuffered channel".
  // Errors: ErrAlreadySubscribed when the client holds a subscription with
  // the query's text (even one the server has cancelled, until the client
  // unsubscribes); the context's error; "service is shutting down".
  Result<SubscriptionPtr> Subscribe(const RequestContextRef& ctx, const std::string& client_id, QueryPtr query,
                                    const std::vector<int>& out_capacity = {});

  // A subscription with a hand-over out queue: the loop waits at each
  // matching message until this subscriber takes it, and meanwhile takes no
  // command, so every publisher (consensus included) and every subscriber
  // waits too. For in-process subscribers that always read at once; remote
  // clients get buffered subscriptions.
  Result<SubscriptionPtr> SubscribeUnbuffered(const RequestContextRef& ctx, const std::string& client_id,
                                              QueryPtr query);
  // As SubscribeUnbuffered, but the matches of one publish command arrive
  // in one hand-over: each message's Data is a Messages (a single publish
  // gives one of one). For an in-process reader of whole blocks' events,
  // which then costs the loop one wait per block instead of one per event.
  Result<SubscriptionPtr> SubscribeUnbufferedBatches(const RequestContextRef& ctx, const std::string& client_id,
                                                     QueryPtr query);

  // ErrSubscriptionNotFound when the client does not hold the query's text;
  // the context's error. After quit it succeeds without effect.
  Error Unsubscribe(const RequestContextRef& ctx, const std::string& client_id, const QueryPtr& query);
  // As Unsubscribe, for every subscription of the client.
  Error UnsubscribeAll(const RequestContextRef& ctx, const std::string& client_id);

  int NumClients() const;
  int NumClientSubscriptions(const std::string& client_id) const;

  // PublishWithEvents with an empty event map.
  Error Publish(const RequestContextRef& ctx, std::any msg);
  // Hands the message to the loop and returns once the command is taken or
  // queued, without waiting for delivery. The context's error when it ends
  // first; success after quit (nothing is delivered).
  Error PublishWithEvents(const RequestContextRef& ctx, std::any msg, Events events);
  // The values with their maps as one command: delivered in this order, to
  // every subscription as PublishWithEvents of each in turn would deliver
  // them, with one wait for the loop instead of one per value. An empty
  // batch delivers nothing.
  Error PublishBatchWithEvents(const RequestContextRef& ctx, std::vector<std::pair<std::any, Events>> batch);

  Error OnStart() override;
  // Queues the shutdown behind the commands already queued (waiting as long
  // as that takes) and waits for the loop to end: when Stop returns, every
  // subscription has been cancelled with an absent reason. A subscription
  // that a buffered queue still accepts before quit fires is cancelled the
  // same way, by the loop or by its own Subscribe call.
  void OnStop() override;
  Error OnReset() override { return {}; }

 private:
  friend Option pubsub::BufferCapacity(int);
  enum class Op { kSub, kPub, kPubBatch, kUnsub, kShutdown };
  struct Cmd {
    Op op = Op::kPub;
    QueryPtr query;
    SubscriptionPtr subscription;
    std::string client_id;
    std::shared_ptr<const std::any> msg;
    std::shared_ptr<const Events> events;
    // kPubBatch: the messages, in order.
    std::shared_ptr<const Messages> batch;
  };
  // The subscriptions of one query text, with the query they match by (the
  // first one subscribed with that text).
  struct QuerySubscriptions {
    QueryPtr q;
    // Client id -> subscription.
    std::map<std::string, SubscriptionPtr> clients;
  };
  // Owned by the loop task alone.
  struct State {
    // Query text -> its subscriptions; an entry lives while it holds one.
    std::map<std::string, QuerySubscriptions> subscriptions;

    void add(const std::string& client_id, const QueryPtr& q, const SubscriptionPtr& s);
    void remove(const std::string& client_id, const std::string& text, const Error& reason);
    void removeClient(const std::string& client_id, const Error& reason);
    void removeAll(const Error& reason);
    // Delivers each message in order; batch subscriptions get theirs at
    // the end, as one Messages.
    Error send(const Messages& msgs);

   private:
    // The message to every other matching subscription; a batch
    // subscription's match is added to its entry in `batches`.
    Error sendOne(const Message& msg, std::vector<std::pair<SubscriptionPtr, Messages>>& batches);
  };

  Result<SubscriptionPtr> subscribe(const RequestContextRef& ctx, const std::string& client_id, QueryPtr query,
                                    size_t out_capacity, bool batches = false);
  // Hands a command to the loop; the outcome of the wait.
  framework::core::QueueWait hand(Cmd cmd, const RequestContextRef& ctx);
  void loop();
  // Marks the loop ended and cancels the subscriptions of commands left on
  // the queue.
  void drainAfterShutdown();

  int cmds_cap_ = 0;
  std::unique_ptr<framework::core::Queue<Cmd>> cmds_;
  mutable std::shared_mutex mtx_;
  // Client id -> the query texts it holds: the callers' view.
  std::map<std::string, std::set<std::string>> subscriptions_;
  std::thread loop_;
  // Set by the loop when it takes the shutdown; read by subscribe after its
  // command was accepted.
  std::mutex loop_ended_mu_;
  bool loop_ended_ = false;
};

std::shared_ptr<Server> NewServer(const std::vector<Option>& options = {});

}  // namespace engine::libs::pubsub

#endif  // ENGINE_LIBS_PUBSUB_PUBSUB_H_
