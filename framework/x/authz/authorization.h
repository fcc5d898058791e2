// What the authorisation module asks of a grant's authorisation: the type
// URL of the message it authorises, the check of one execution under the
// grant, and its stateless check. Implementations are immutable values: an
// execution that lowers a limit answers a new authorisation in Updated.
#ifndef FRAMEWORK_X_AUTHZ_AUTHORIZATION_H_
#define FRAMEWORK_X_AUTHZ_AUTHORIZATION_H_

#include <memory>
#include <string>

#include "framework/codec/types/any.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::x::authz {

class Authorization;

// Accept: the execution is allowed. Delete: the grant is used up. Updated:
// the grant's new authorisation, when it continues changed.
struct AcceptResponse {
  bool Accept = false;
  bool Delete = false;
  std::shared_ptr<const Authorization> Updated;
};

class Authorization : public codec::types::CachedValue {
 public:
  virtual std::string MsgTypeURL() const = 0;
  // Every refusal is an error; a call context carries the Context whose
  // gas meter pays for the check.
  virtual errors::Result<AcceptResponse> Accept(const core::RequestContext& ctx,
                                                const google::protobuf::Message& msg) const = 0;
  virtual errors::Error ValidateBasic() const = 0;
};

// "halvoro.authz.v1beta1.Authorization"; its unpacked values are
// Authorization implementations.
const codec::types::InterfaceType& AuthorizationInterface();
// Names the interface in the registry (its implementations register
// themselves).
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_AUTHORIZATION_H_
