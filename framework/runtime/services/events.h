// The module runtime's event service: the event manager of a call's
// Context, as the core event interface.
//
// Emit and EmitNonConsensus add the message as a typed event (its full name,
// its fields by name with their JSON texts) to the manager held, and give
// the conversion's error; EmitKV adds an untyped event and never fails. The
// context passed to the three is not consulted: the manager was taken from
// the context EventManager was given.
#ifndef FRAMEWORK_RUNTIME_SERVICES_EVENTS_H_
#define FRAMEWORK_RUNTIME_SERVICES_EVENTS_H_

#include <memory>
#include <span>
#include <string_view>

#include "core/event/service.h"
#include "framework/types/context.h"

namespace framework::runtime::services {

class Events final : public ::core::event::Manager {
 public:
  explicit Events(types::EventManagerRef em) : em_(std::move(em)) {}

  errors::Error Emit(const core::RequestContext& ctx, const google::protobuf::Message& event) override;
  errors::Error EmitKV(const core::RequestContext& ctx, std::string_view eventType,
                       std::span<const ::core::event::Attribute> attrs) override;
  errors::Error EmitNonConsensus(const core::RequestContext& ctx, const google::protobuf::Message& event) override;

 private:
  types::EventManagerRef em_;
};

// Panics as UnwrapSDKContext does for a context without a Context.
class EventService final : public ::core::event::Service {
 public:
  std::shared_ptr<::core::event::Manager> EventManager(const core::RequestContext& ctx) const override;
};

}  // namespace framework::runtime::services

#endif  // FRAMEWORK_RUNTIME_SERVICES_EVENTS_H_
