// The node's side of an ACI listener plugin: an ACIListener that sends each
// call to the plugin over gRPC and waits for its answer.
//
// A failed call is returned to the caller. When the call context asks for it
// (StopNodeOnErr), the failure is first logged at level error as
// "FinalizeBlock listening hook failed" / "Commit listening hook failed" with
// "height" and "err", and the node exits with status 1 (cleanupAndExit).
// A null context panics.
//
// Each call waits for the plugin at most the call timeout; a plugin that has
// not answered by then fails the call ("rpc error: code = DeadlineExceeded"),
// so a hung plugin cannot hold the node.
#ifndef FRAMEWORK_STORE_STREAMING_GRPC_CLIENT_H_
#define FRAMEWORK_STORE_STREAMING_GRPC_CLIENT_H_

#include <chrono>
#include <memory>
#include <vector>

#include "framework/store/streaming/listener.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace framework::store::streaming {

class GRPCClient final : public ACIListener {
 public:
  static constexpr std::chrono::milliseconds kDefaultCallTimeout{std::chrono::seconds(30)};

  // `owner` is kept alive as long as this client (the plugin process).
  GRPCClient(std::shared_ptr<grpc::Channel> conn, std::shared_ptr<void> owner,
             std::chrono::milliseconds callTimeout = kDefaultCallTimeout);
  ~GRPCClient() override;

  errors::Error ListenFinalizeBlock(const ListenContext* ctx, const ::olvenar::aci::RequestFinalizeBlock& req,
                                    const ::olvenar::aci::ResponseFinalizeBlock& res) override;
  errors::Error ListenCommit(const ListenContext* ctx, const ::olvenar::aci::ResponseCommit& res,
                             const std::vector<types::StoreKVPair>& changeSet) override;

 private:
  struct Stub;
  std::shared_ptr<void> owner_;  // destroyed after the stub
  std::unique_ptr<Stub> client_;
  std::chrono::milliseconds callTimeout_;
};

}  // namespace framework::store::streaming

#endif  // FRAMEWORK_STORE_STREAMING_GRPC_CLIENT_H_
