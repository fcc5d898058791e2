#include "framework/client/context.h"

#include "engine/rpc/client/client.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/errors/status.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "halvoro/tx/v1beta1/service.pb.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::client {

namespace txpb = ::halvoro::tx::v1beta1;

errors::Result<std::shared_ptr<crypto::keyring::Keyring>> NewKeyringFromBackend(const Context& ctx,
                                                                                std::string_view backend) {
  if (ctx.Simulate) backend = "memory";
  crypto::keyring::OpenOptions options;
  options.input = ctx.Input;
  auto kr = crypto::keyring::New(ctx.KeyringServiceName, backend, ctx.KeyringDir, options);
  if (!kr) return errors::Fail(kr.error());
  return std::shared_ptr<crypto::keyring::Keyring>(std::move(*kr));
}

errors::Result<std::shared_ptr<engine::rpc::client::Client>> Context::GetNode() const {
  if (!Client) return errors::Fail(errors::New("no RPC client is defined in offline mode"));
  return Client;
}

errors::Error Context::Invoke(const core::RequestContextRef& ctx, std::string_view method,
                              const google::protobuf::Message* request, google::protobuf::Message* reply,
                              const CallOptions& options) const {
  if (request == nullptr || reply == nullptr) return types::ErrInvalidRequest.Wrap("request cannot be nil");
  if (!GRPCClient) return errors::New("no gRPC client connection is set");
  return GRPCClient->Invoke(ctx, method, request, reply, options);
}

core::RequestContextRef Context::CallContext() const { return CmdContext ? CmdContext : core::Background(); }

errors::Result<types::TxResponse> Context::BroadcastTx(const core::Bytes& tx) const {
  const bool sync = BroadcastMode == kBroadcastSync;
  if (!sync && BroadcastMode != kBroadcastAsync) {
    return errors::Fail(errors::Newf("unsupported return type {}; supported types: sync, async", BroadcastMode));
  }
  auto node = GetNode();
  if (!node) return errors::Fail(node.error());
  auto res = sync ? (*node)->BroadcastTxSync(CallContext(), tx) : (*node)->BroadcastTxAsync(CallContext(), tx);
  if (!res) return errors::Fail(res.error());
  types::ResultBroadcastTx r{res->Code, res->Data, res->Log, res->Codespace, res->Hash};
  return *types::NewResponseFormatBroadcastTx(&r);
}

errors::Result<txpb::BroadcastTxResponse> TxServiceBroadcast(const core::RequestContextRef& /*ctx*/,
                                                             const txpb::BroadcastTxRequest* req,
                                                             const Context& client_ctx) {
  if (req == nullptr || req->tx_bytes().empty()) {
    return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "invalid empty tx"));
  }
  std::string mode = "unspecified";
  if (req->mode() == txpb::BROADCAST_MODE_SYNC) mode = kBroadcastSync;
  if (req->mode() == txpb::BROADCAST_MODE_ASYNC) mode = kBroadcastAsync;
  auto res = client_ctx.WithBroadcastMode(std::move(mode)).BroadcastTx(req->tx_bytes());
  if (!res) return errors::Fail(res.error());
  txpb::BroadcastTxResponse out;
  *out.mutable_tx_response() = types::TxResponseToProto(*res);
  return out;
}

errors::Result<ProtoBlock> GetProtoBlock(const core::RequestContextRef& ctx, const Context& client_ctx,
                                         std::optional<int64_t> height) {
  auto node = client_ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  auto res = (*node)->Block(ctx, height);
  if (!res) return errors::Fail(res.error());
  auto block = engine::types::BlockToProto(res->Block.get());
  if (!block) return errors::Fail(block.error());
  return ProtoBlock{std::make_shared<const olvenar::types::BlockID>(res->BlockID.ToProto()),
                    std::make_shared<const olvenar::types::Block>(std::move(*block))};
}

}  // namespace framework::client
