/*
 * Turns the event manager of a call's Context into a core event manager. EventManager makes an
 * Events that shares that manager, so typed and untyped events land in one list, in the order they
 * were emitted.
 */
#include "framework/runtime/services/events.h"

#include <string>
#include <vector>

#include "framework/errors/panic.h"

namespace framework::runtime::services {

errors::Error Events::Emit(const core::RequestContext&, const google::protobuf::Message& event) {
  return em_->EmitTypedEvent(event);
}

errors::Error Events::EmitKV(const core::RequestContext&, std::string_view eventType,
                             std::span<const ::core::event::Attribute> attrs) {
  // Attributes keep the caller's order and duplicates; an empty span gives an event with a type
  // alone.
  std::vector<types::Attribute> list;
  list.reserve(attrs.size());
  for (const auto& a : attrs) list.push_back(types::NewAttribute(a.Key, a.Value));
  em_->EmitEvent(types::NewEvent(std::string(eventType), list));
  return {};
}

errors::Error Events::EmitNonConsensus(const core::RequestContext&, const google::protobuf::Message& event) {
  return em_->EmitTypedEvent(event);
}

std::shared_ptr<::core::event::Manager> EventService::EventManager(const core::RequestContext& ctx) const {
  auto em = types::UnwrapSDKContext(ctx).EventManager();
  // Checked here because Events dereferences em_ without looking.
  if (!em) throw errors::Panic(std::string("context has no event manager"));
  return std::make_shared<Events>(std::move(em));
}

}  // namespace framework::runtime::services
