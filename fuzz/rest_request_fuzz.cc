// REST requests come from anyone who can reach the API port: any path and
// query string either binds a request of the route it matches or is refused
// with a status, and a bound request survives its own wire form.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/baseapp/grpcrouter.h"
#include "framework/codec/proto_codec.h"
#include "framework/server/api/gateway.h"
#include "framework/x/bank/keeper/grpc_query.h"
#include "fuzz/fuzz_check.h"

namespace {

const framework::server::api::Gateway& TheGateway() {
  static const auto* gw = [] {
    auto router = std::make_shared<framework::baseapp::GRPCQueryRouter>(framework::codec::ProtoCodec());
    // Binding alone never runs a method: no server behind the routes.
    router->RegisterService(framework::x::bank::keeper::QueryServiceDesc(nullptr));
    return new framework::server::api::Gateway(
        router, [](std::optional<int64_t>) -> framework::errors::Result<framework::core::RequestContextRef> {
          return framework::errors::Fail(framework::errors::New("no state"));
        });
  }();
  return *gw;
}

const char* const kPrefixes[] = {
    "",
    "/halvoro/bank/v1beta1/balances/",
    "/halvoro/bank/v1beta1/spendable_balances/",
    "/halvoro/bank/v1beta1/supply",
    "/halvoro/bank/v1beta1/denoms_metadata/",
    "/halvoro/bank/v1beta1/denom_owners/",
    "/halvoro/bank/v1beta1/send_enabled",
    "/halvoro/bank/v1beta1/denom_owners_by_query",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::AsView(data, size);
  const size_t q = in.find('?');
  const std::string_view path = in.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : in.substr(q + 1);
  for (const char* prefix : kPrefixes) {
    framework::server::api::Request req;
    req.Path = std::string(prefix) + std::string(path);
    req.Query = std::string(query);
    auto bound = TheGateway().Bind(req);
    if (!bound) {
      FUZZ_CHECK(framework::errors::GRPCStatusOf(bound.error()).code != 0);
      continue;
    }
    const std::string wire = (*bound)->SerializeAsString();
    std::unique_ptr<google::protobuf::Message> back((*bound)->New());
    FUZZ_CHECK(back->ParseFromString(wire));
    FUZZ_CHECK(back->SerializeAsString() == wire);
    // The whole answer path refuses cleanly too (the state is unavailable).
    FUZZ_CHECK(TheGateway().Handle(req).Status != 200);
  }
  return 0;
}
