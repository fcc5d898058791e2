/*
 * Sends each listening call to the plugin as a blocking gRPC request with a deadline and turns the
 * returned status into an Error. Both hooks check the context, build the request, make the call
 * and pass a failure to the shared stop handling, which either ends the node or lets the error go
 * back to the caller.
 */
#include "framework/store/streaming/grpc_client.h"

#include <grpcpp/grpcpp.h>

#include <string>

#include "framework/errors/panic.h"
#include "framework/store/listenkv/kvpair_proto.h"
#include "framework/store/streaming/streaming.h"
#include "halvoro/store/streaming/aci/grpc.grpc.pb.h"

namespace framework::store::streaming {
namespace {

namespace aci = ::halvoro::store::streaming::aci;

// The table is indexed by the numeric status code, so its order must follow gRPC's numbering: OK
// is 0, DeadlineExceeded is 4 and Unauthenticated is 16.
std::string_view CodeName(grpc::StatusCode code) {
  static constexpr std::string_view kNames[] = {
      "OK",           "Canceled",      "Unknown",       "InvalidArgument",    "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",   "OutOfRange",
      "Unimplemented", "Internal",     "Unavailable",   "DataLoss",           "Unauthenticated"};
  auto i = static_cast<size_t>(code);
  // A negative code becomes a huge unsigned value in the cast, so this one comparison covers codes
  // on both sides of the table.
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

errors::Error ErrorOf(const grpc::Status& status) {
  if (status.ok()) return errors::Error();
  return errors::Newf("rpc error: code = {} desc = {}", CodeName(status.error_code()), status.error_message());
}

// Has to run first in each hook, because the steps after it dereference the context.
void CheckContext(const ListenContext* ctx) {
  if (ctx == nullptr) throw errors::Panic(std::string("listening hook called without a call context"));
}

// With StopNodeOnErr: log the failure and end the node.
void StopOnError(const ListenContext* ctx, bool stop, int64_t height, std::string_view msg, const errors::Error& err) {
  if (!err || !stop) return;
  auto logger = ctx->Logger();
  // The logger is checked only on this path, so a context without one goes unnoticed until a
  // failure has to stop the node.
  if (logger == nullptr) throw errors::Panic(std::string("listening hook context has no logger"));
  logger->Error(msg, {{"height", std::to_string(height)}, {"err", err.Message()}});
  cleanupAndExit();
}

}  // namespace

// Defined here so that the header needs no generated gRPC code.
struct GRPCClient::Stub {
  std::unique_ptr<aci::ACIListenerService::Stub> client;
};

GRPCClient::GRPCClient(std::shared_ptr<grpc::Channel> conn, std::shared_ptr<void> owner,
                       std::chrono::milliseconds callTimeout)
    : owner_(std::move(owner)),
      client_(std::make_unique<Stub>(Stub{aci::ACIListenerService::NewStub(conn)})),
      callTimeout_(callTimeout) {}

// The destructor must stay in this file: deleting the stub needs its full type, which the header
// only declares.
GRPCClient::~GRPCClient() = default;

errors::Error GRPCClient::ListenFinalizeBlock(const ListenContext* ctx, const ::olvenar::aci::RequestFinalizeBlock& req,
                                              const ::olvenar::aci::ResponseFinalizeBlock& res) {
  CheckContext(ctx);
  aci::ListenFinalizeBlockRequest request;
  *request.mutable_req() = req;
  *request.mutable_res() = res;
  aci::ListenFinalizeBlockResponse response;
  grpc::ClientContext call;
  // The deadline is a point in time, set after the request is built, so copying a large block does
  // not use up the plugin's time. With the default timeout, a call made at 12:00:00 fails at
  // 12:00:30.
  call.set_deadline(std::chrono::system_clock::now() + callTimeout_);
  errors::Error err = ErrorOf(client_->client->ListenFinalizeBlock(&call, request, &response));
  // The stop flag and the height are asked for only after a failure, as this request has no height
  // field to fill from the context.
  if (err) StopOnError(ctx, ctx->StopNodeOnErr(), ctx->BlockHeight(), "FinalizeBlock listening hook failed", err);
  return err;
}

errors::Error GRPCClient::ListenCommit(const ListenContext* ctx, const ::olvenar::aci::ResponseCommit& res,
                                       const std::vector<types::StoreKVPair>& changeSet) {
  CheckContext(ctx);
  // Both values are read before the call; the height also goes into the request, so the log line
  // and the plugin see the same number.
  const bool stop = ctx->StopNodeOnErr();
  const int64_t height = ctx->BlockHeight();
  aci::ListenCommitRequest request;
  request.set_block_height(height);
  *request.mutable_res() = res;
  request.mutable_change_set()->Reserve(static_cast<int>(changeSet.size()));
  // Pairs are added in the order of `changeSet`, so the plugin receives the changes in the order
  // the caller gave.
  for (const auto& pair : changeSet) listenkv::StoreKVPairToProto(pair, request.add_change_set());
  aci::ListenCommitResponse response;
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + callTimeout_);
  errors::Error err = ErrorOf(client_->client->ListenCommit(&call, request, &response));
  // Does nothing on success or when `stop` is false, so the error is then left to the caller.
  StopOnError(ctx, stop, height, "Commit listening hook failed", err);
  return err;
}

}  // namespace framework::store::streaming
