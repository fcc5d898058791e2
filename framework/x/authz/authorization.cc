/*
 * Supplies the interface type under which authorisations are registered and unpacked; a cached
 * value belongs to it when its dynamic type derives from Authorization.
 */
#include "framework/x/authz/authorization.h"

namespace framework::x::authz {

namespace {
class AuthorizationType final : public codec::types::InterfaceType {
 public:
  AuthorizationType() : InterfaceType("halvoro.authz.v1beta1.Authorization") {}
  bool Holds(const codec::types::CachedValue& v) const override {
    return dynamic_cast<const Authorization*>(&v) != nullptr;
  }
};
}  // namespace

const codec::types::InterfaceType& AuthorizationInterface() {
  // Built on first use and never freed, so the reference outlives static destruction.
  static const auto* t = new AuthorizationType();
  return *t;
}

void RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  registry.RegisterInterface("halvoro.authz.v1beta1.Authorization", AuthorizationInterface());
}

}  // namespace framework::x::authz
