/*
 * Turns each incoming gRPC call into one synchronous call on the listener held in Impl and turns
 * the listener's error into the call's status. The response messages stay unfilled, so the status
 * is the only answer the caller gets.
 */
#include "framework/store/streaming/grpc_server.h"

#include <vector>

#include "framework/store/listenkv/kvpair_proto.h"

namespace framework::store::streaming {
namespace {

namespace aci = ::halvoro::store::streaming::aci;

// The plugin's call context: the plugin is told no block data.
class PluginCallContext final : public ListenContext {
 public:
  int64_t BlockHeight() const override { return 0; }
  std::shared_ptr<core::Logger> Logger() const override { return core::NewNopLogger(); }
  bool StopNodeOnErr() const override { return false; }
};

grpc::Status StatusOf(const errors::Error& err) {
  if (!err) return grpc::Status::OK;
  errors::GrpcStatus st = errors::GRPCStatusOf(err);
  // An error that maps to code 0 would read as OK, so it is sent as UNKNOWN; other codes are
  // passed on by number.
  auto code = st.code == 0 ? grpc::StatusCode::UNKNOWN : static_cast<grpc::StatusCode>(st.code);
  return grpc::Status(code, st.message);
}

}  // namespace

grpc::Status GRPCServer::ListenFinalizeBlock(grpc::ServerContext* /*context*/,
                                             const aci::ListenFinalizeBlockRequest* request,
                                             aci::ListenFinalizeBlockResponse* /*response*/) {
  // The context lives on the stack for this one call, so a listener must not keep the pointer.
  PluginCallContext ctx;
  return StatusOf(Impl->ListenFinalizeBlock(&ctx, request->req(), request->res()));
}

grpc::Status GRPCServer::ListenCommit(grpc::ServerContext* /*context*/, const aci::ListenCommitRequest* request,
                                      aci::ListenCommitResponse* /*response*/) {
  std::vector<types::StoreKVPair> changeSet;
  changeSet.reserve(static_cast<size_t>(request->change_set_size()));
  // Pairs are converted in message order, which keeps the write order the listener expects.
  for (const auto& pair : request->change_set()) changeSet.push_back(listenkv::StoreKVPairFromProto(pair));
  PluginCallContext ctx;
  return StatusOf(Impl->ListenCommit(&ctx, request->res(), changeSet));
}

}  // namespace framework::store::streaming
