// The application reflection service
// "halvoro.base.reflection.v2alpha1.ReflectionService": sign modes, chain
// id, the codec's interfaces and implementations, the account prefix, the
// query services and the transaction's message types, described once when
// it is registered and served unchanged afterwards.
#ifndef FRAMEWORK_SERVER_GRPC_APP_REFLECTION_H_
#define FRAMEWORK_SERVER_GRPC_APP_REFLECTION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"
#include "framework/server/grpc/server.h"

namespace halvoro::base::reflection::v2alpha1 {
class AppDescriptor;
}  // namespace halvoro::base::reflection::v2alpha1

namespace framework::server::grpc {

struct AppReflectionConfig {
  std::map<std::string, int32_t> SigningModes;  // "SIGN_MODE_DIRECT" -> 1
  std::string ChainID;
  std::string Bech32AccountAddressPrefix;
  std::shared_ptr<const codec::types::InterfaceRegistry> InterfaceRegistry;
};

// The descriptor of `services` (those the server has at this moment) under
// `cfg`. Errors: "unable to create codec descriptor: %w" (an implementation
// that does not resolve: "unable to resolve implementing type %s for
// interface %s"), "unable to create deliver descriptor: %w".
errors::Result<halvoro::base::reflection::v2alpha1::AppDescriptor> NewAppDescriptor(
    const std::vector<ServiceInfo>& services, const AppReflectionConfig& cfg);

// Builds the descriptor from the server's services so far and registers
// the six methods on it, each with the GET rule of its REST path:
// "/halvoro/base/reflection/v1beta1/app_descriptor/" and "authn", "chain",
// "codec", "configuration", "query_services" or "tx_descriptor". The build
// error is returned.
errors::Error RegisterAppReflection(Server& server, const AppReflectionConfig& cfg);

}  // namespace framework::server::grpc

#endif  // FRAMEWORK_SERVER_GRPC_APP_REFLECTION_H_
