// Server reflection requests come from any gRPC client: every request
// either gets a response that decodes and names the request it answers,
// or ends the stream with a status; one stream takes many requests.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/baseapp/grpcrouter.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/status.h"
#include "framework/server/grpc/app_reflection.h"
#include "framework/server/grpc/reflection.h"
#include "framework/server/grpc/server.h"
#include "framework/x/bank/keeper/grpc_query.h"
#include "fuzz/fuzz_check.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"

namespace {

namespace srv = ::framework::server::grpc;

const srv::ServerReflection& TheReflection() {
  static const auto* r = [] {
    auto router = std::make_shared<framework::baseapp::GRPCQueryRouter>(framework::codec::ProtoCodec());
    // Reflection never runs a method: no keeper behind the service.
    router->RegisterService(framework::x::bank::keeper::QueryServiceDesc(nullptr));
    auto* server = srv::Server::New(router, srv::CallInterceptor(), srv::ServerOptions{}).release();
    if (srv::RegisterAppReflection(*server, srv::AppReflectionConfig{})) std::abort();
    return new srv::ServerReflection(*server, nullptr);
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = TheReflection().NewStream();
  // The input is one request, then the same again on the same stream (the
  // second answer leaves out what the first sent).
  for (int i = 0; i < 2; ++i) {
    auto answer = stream(fuzz::AsView(data, size));
    if (!answer) {
      FUZZ_CHECK(framework::errors::GRPCStatusOf(answer.error()).code != 0);
      return 0;
    }
    grpc::reflection::v1alpha::ServerReflectionResponse resp;
    FUZZ_CHECK(resp.ParseFromString(*answer));
    FUZZ_CHECK(resp.has_original_request());
    FUZZ_CHECK(resp.message_response_case() != grpc::reflection::v1alpha::ServerReflectionResponse::MESSAGE_RESPONSE_NOT_SET);
  }
  return 0;
}
