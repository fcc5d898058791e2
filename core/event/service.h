// The event service as modules see it: the event manager of a call's
// context, through which a module adds typed events (a protobuf message) and
// untyped ones (a type and ordered attributes) to the call's events.
#ifndef CORE_EVENT_SERVICE_H_
#define CORE_EVENT_SERVICE_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/request_context.h"
#include "framework/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace core::event {

namespace errors = framework::errors;

struct Attribute {
  std::string Key;
  std::string Value;
};

class Manager {
 public:
  virtual ~Manager();
  // A typed event: the message's full name and its fields.
  virtual errors::Error Emit(const framework::core::RequestContext& ctx, const google::protobuf::Message& event) = 0;
  // An untyped event: the type and the attributes in order, none indexed.
  virtual errors::Error EmitKV(const framework::core::RequestContext& ctx, std::string_view eventType,
                               std::span<const Attribute> attrs) = 0;
  // A typed event that consensus does not depend on.
  virtual errors::Error EmitNonConsensus(const framework::core::RequestContext& ctx,
                                         const google::protobuf::Message& event) = 0;
};

class Service {
 public:
  virtual ~Service();
  virtual std::shared_ptr<Manager> EventManager(const framework::core::RequestContext& ctx) const = 0;
};

}  // namespace core::event

#endif  // CORE_EVENT_SERVICE_H_
