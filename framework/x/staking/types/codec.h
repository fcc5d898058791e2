// The staking module's registrations with the application's two codecs and
// the REST bindings of its query service. The registrations run once, on
// one thread, while the codecs are built.
#ifndef FRAMEWORK_X_STAKING_TYPES_CODEC_H_
#define FRAMEWORK_X_STAKING_TYPES_CODEC_H_

#include <string>
#include <vector>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/lodex/lodex.h"
#include "framework/codec/service.h"
#include "framework/codec/types/interface_registry.h"
#include "halvoro/staking/v1beta1/authz.pb.h"

namespace framework::x::staking::types {

// The eight messages under their Lodex names ("halvoro-sdk/MsgCreateValidator"
// ... "halvoro-sdk/MsgRotateConsPubKey"), then the interface of the stake
// authorisation's validator list, its allow-list and deny-list variants and
// the authorisation itself, then "halvoro-sdk/x/staking/Params".
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

// The stake authorisation as the Lodex codec writes it: "max_tokens" (null
// when absent), "Validators" (the allow-list or deny-list variant under its
// name) and "authorization_type" (a number).
class StakeAuthorizationLodex final : public codec::lodex::Object {
 public:
  StakeAuthorizationLodex() = default;
  explicit StakeAuthorizationLodex(halvoro::staking::v1beta1::StakeAuthorization msg) : Msg(std::move(msg)) {}
  void LodexFields(codec::lodex::Visitor& v) override;
  halvoro::staking::v1beta1::StakeAuthorization Msg;
};

// The eight messages as Msg, StakeAuthorization as Authorization, then the
// Msg service's requests and responses.
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

// One GET route of the query service: the method of
// halvoro.staking.v1beta1.Query and its path, whose braced parameters fill
// the request fields of those names.
struct QueryRoute {
  std::string Method;
  codec::HTTPRule Rule;
};
// Every method of the query service, in its declaration order.
const std::vector<QueryRoute>& QueryRoutes();

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_CODEC_H_
