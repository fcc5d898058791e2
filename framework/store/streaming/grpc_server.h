// The plugin's side of the ACI listener service: each method calls the
// plugin's listener. ListenCommit passes on the commit response and the change
// set, not the block height. A listener error becomes the call's status.
//
// Internal header: it pulls in the generated gRPC code; include it only from
// .cc files.
#ifndef FRAMEWORK_STORE_STREAMING_GRPC_SERVER_H_
#define FRAMEWORK_STORE_STREAMING_GRPC_SERVER_H_

#include <memory>

#include "framework/store/streaming/listener.h"
#include "halvoro/store/streaming/aci/grpc.grpc.pb.h"

namespace framework::store::streaming {

class GRPCServer final : public ::halvoro::store::streaming::aci::ACIListenerService::Service {
 public:
  explicit GRPCServer(std::shared_ptr<ACIListener> impl) : Impl(std::move(impl)) {}

  ::grpc::Status ListenFinalizeBlock(::grpc::ServerContext* context,
                                     const ::halvoro::store::streaming::aci::ListenFinalizeBlockRequest* request,
                                     ::halvoro::store::streaming::aci::ListenFinalizeBlockResponse* response) override;
  ::grpc::Status ListenCommit(::grpc::ServerContext* context,
                              const ::halvoro::store::streaming::aci::ListenCommitRequest* request,
                              ::halvoro::store::streaming::aci::ListenCommitResponse* response) override;

  std::shared_ptr<ACIListener> Impl;
};

}  // namespace framework::store::streaming

#endif  // FRAMEWORK_STORE_STREAMING_GRPC_SERVER_H_
