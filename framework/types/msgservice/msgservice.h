// Message-service descriptors: making a module's Msg request and response
// types known to the interface registry, and checking that every service
// named "Msg" carries the "halvoro.msg.v1.service" option.
//
// Start-up work on one thread; both read only immutable descriptor pools.
#ifndef FRAMEWORK_TYPES_MSGSERVICE_MSGSERVICE_H_
#define FRAMEWORK_TYPES_MSGSERVICE_MSGSERVICE_H_

#include "framework/codec/service.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"
#include "framework/x/tx/signing/resolvers.h"

namespace google::protobuf {
class ServiceDescriptor;
}  // namespace google::protobuf

namespace framework::types::msgservice {

// Reads the service's file (the description's Metadata) from the program's
// descriptor pool and registers each method's input as a Msg and its output
// as a MsgResponse implementation, in declaration order. Panics "error
// unzipping file description for MsgService %s" when the pool has no such
// file, and on a service or message type that is not there.
void RegisterMsgServiceDesc(codec::types::InterfaceRegistry& registry, const codec::ServiceDesc& desc);

// Whether the service's options carry "halvoro.msg.v1.service" at all,
// whatever its value.
bool HasMsgServiceOption(const google::protobuf::ServiceDescriptor& sd);

// One error per service named exactly "Msg" whose option is unset or false
// ("service %s does not have halvoro.msg.v1.service proto annotation") or
// not a boolean ("expected bool, got %T"), in visiting order, joined by
// line breaks; no error when none fails. Null: the program's files.
errors::Error ValidateProtoAnnotations(const x::tx::signing::FileResolver* files);

}  // namespace framework::types::msgservice

#endif  // FRAMEWORK_TYPES_MSGSERVICE_MSGSERVICE_H_
