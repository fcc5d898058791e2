// The message service router: turns the Msg services that modules register
// into handlers that execute one transaction message, keyed by the request's
// type URL ("/" + full name), and into hybrid handlers keyed by the full
// name alone. An optional circuit breaker vetoes message types.
//
// Filled once while the application is assembled (the registry set first),
// on one thread; afterwards only read, without a lock, by the transaction
// road and by keepers that run messages for a user (MessageRouter).
#ifndef FRAMEWORK_BASEAPP_MSGSERVICE_ROUTER_H_
#define FRAMEWORK_BASEAPP_MSGSERVICE_ROUTER_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#include "framework/baseapp/internal/protocompat/protocompat.h"
#include "framework/codec/service.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"
#include "framework/types/context.h"
#include "framework/types/result.h"

namespace framework::baseapp {

// Runs one message in the Context; the Result holds only its own events.
using MsgServiceHandler =
    std::function<errors::Result<types::Result>(const types::Context& ctx, const google::protobuf::Message& msg)>;

class CircuitBreaker {
 public:
  virtual ~CircuitBreaker() = default;
  // Whether messages of the type may run; an error refuses the call with it.
  virtual errors::Result<bool> IsAllowed(const core::RequestContext& ctx, std::string_view type_url) = 0;
};

// What keepers that execute messages on a user's behalf hold.
class MessageRouter {
 public:
  virtual ~MessageRouter() = default;
  // Null when the message's type has no handler.
  virtual const MsgServiceHandler* Handler(const google::protobuf::Message& msg) const = 0;
  virtual const MsgServiceHandler* HandlerByTypeURL(std::string_view type_url) const = 0;
};

class MsgServiceRouter final : public MessageRouter, public codec::ServiceRegistrar {
 public:
  MsgServiceRouter() = default;
  MsgServiceRouter(const MsgServiceRouter&) = delete;  // handlers point into it
  MsgServiceRouter& operator=(const MsgServiceRouter&) = delete;

  void SetInterfaceRegistry(std::shared_ptr<const codec::types::InterfaceRegistry> registry) {
    registry_ = std::move(registry);
  }
  // Guards every message handler from now on, and hybrid handlers
  // registered after this call.
  void SetCircuit(std::shared_ptr<CircuitBreaker> breaker) { circuitBreaker_ = std::move(breaker); }

  // Each method in order: its message handler, then its hybrid handler; the
  // first failure panics with the error (nothing is rolled back). Failures:
  // a request type the registry cannot resolve ("type_url %s has not been
  // registered yet. ..."), a type URL already routed ("msg service %s has
  // already been registered. ..."), and the hybrid handler's errors.
  void RegisterService(const codec::ServiceDesc& desc) override;

  const MsgServiceHandler* Handler(const google::protobuf::Message& msg) const override;
  const MsgServiceHandler* HandlerByTypeURL(std::string_view type_url) const override;
  // Keyed without the leading "/"; null when none.
  const protocompat::Handler* HybridHandlerByMsgName(std::string_view full_name) const;

 private:
  std::shared_ptr<const codec::types::InterfaceRegistry> registry_;
  std::map<std::string, MsgServiceHandler, std::less<>> routes_;
  // The same handlers by the generated request class (a faster lookup; a
  // dynamic message of the same name goes by its type URL).
  // Keyed by the type's identity object: one per class in the program.
  std::unordered_map<const std::type_info*, const MsgServiceHandler*> byType_;
  std::map<std::string, protocompat::Handler, std::less<>> hybridHandlers_;
  std::shared_ptr<CircuitBreaker> circuitBreaker_;
};

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_MSGSERVICE_ROUTER_H_
