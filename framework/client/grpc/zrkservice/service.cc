#include "framework/client/grpc/zrkservice/service.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "engine/types/block.h"
#include "engine/types/validator.h"
#include "framework/codec/types/any.h"
#include "framework/crypto/codec/cmt_codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/status.h"
#include "framework/types/address.h"
#include "framework/types/query/pagination.h"
#include "framework/version/version.h"
#include "halvoro/base/olvenar/v1beta1/query.pb.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/block.pb.h"

namespace framework::client::grpc::zrkservice {

using Ctx = core::RequestContextRef;

namespace {

struct queryServer {
  client::Context clientCtx;
  std::shared_ptr<const codec::types::InterfaceRegistry> interfaceRegistry;  // kept; no method reads it
  ACIQueryFn queryFn;
};

errors::Error invalid(std::string message) { return errors::Status(errors::kGrpcInvalidArgument, std::move(message)); }

errors::Result<std::shared_ptr<ZarvRPC>> node(const client::Context& c) { return c.GetNode(); }

// The chain length the height checks compare with: a fresh status's latest
// block height.
errors::Result<int64_t> getBlockHeight(const Ctx& ctx, const client::Context& c) {
  auto status = GetNodeStatus(ctx, c);
  if (!status) return errors::Fail(status.error());
  return status->SyncInfo.LatestBlockHeight;
}

errors::Result<pbz::GetLatestBlockResponse> blockResponse(const Ctx& ctx, const client::Context& c,
                                                          std::optional<int64_t> height) {
  auto block = GetProtoBlock(ctx, c, height);
  if (!block) return errors::Fail(block.error());
  pbz::GetLatestBlockResponse resp;
  *resp.mutable_block_id() = *block->BlockID;
  *resp.mutable_block() = *block->Block;
  *resp.mutable_sdk_block() = convertBlock(*block->Block);
  return resp;
}

template <typename Resp>
Resp moved(pbz::GetLatestBlockResponse&& r) {
  Resp out;
  out.mutable_block_id()->Swap(r.mutable_block_id());
  out.mutable_block()->Swap(r.mutable_block());
  out.mutable_sdk_block()->Swap(r.mutable_sdk_block());
  return out;
}

template <typename Resp>
errors::Result<Resp> blockResults(const Ctx& ctx, const client::Context& c, std::optional<int64_t> height) {
  auto rpc = node(c);
  if (!rpc) return errors::Fail(rpc.error());
  auto res = (*rpc)->BlockResults(ctx, height);
  if (!res) return errors::Fail(res.error());
  Resp out;
  out.set_height(res->Height);
  for (const auto& r : res->TxsResults) *out.add_txs_results() = r.Msg;
  for (const auto& e : res->FinalizeBlockEvents) *out.add_finalize_block_events() = e.Msg;
  for (const auto& u : res->ValidatorUpdates) *out.add_validator_updates() = u.Msg;
  if (res->ConsensusParamUpdates) *out.mutable_consensus_param_updates() = res->ConsensusParamUpdates->Msg;
  out.set_app_hash(res->AppHash);
  return out;
}

// Page and limit of the request, each kept within the engine client's int.
errors::Result<std::pair<int, int>> pagination(const types::query::PageRequest* p) {
  auto n = types::query::ParsePagination(p);
  if (!n) return errors::Fail(n.error());
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int>::max());
  return std::pair<int, int>{static_cast<int>(std::min(n->Page, kMax)), static_cast<int>(std::min(n->Limit, kMax))};
}

bool supportedQueryRoot(std::string_view path) {
  // The first piece after an optional leading "/".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string_view first = path.substr(0, path.find('/'));
  return first == "app" || first == "store" || first == "p2p" || first == "custom";
}

errors::Result<pbz::ACIQueryResponse> aciQuery(const queryServer& s, const Ctx& ctx, const pbz::ACIQueryRequest* req) {
  if (!s.queryFn) return errors::Fail(errors::Status(errors::kGrpcInternal, "ACI Query handler undefined"));
  if (req == nullptr) return errors::Fail(invalid("empty request"));
  if (req->path().empty()) return errors::Fail(invalid("empty query path"));
  if (!supportedQueryRoot(req->path())) return errors::Fail(invalid("unsupported ACI query path: " + req->path()));
  auto res = s.queryFn(ctx, ToACIRequestQuery(*req));
  if (!res) return errors::Fail(res.error());
  pbz::ACIQueryResponse out;
  out.set_code(res->code());
  out.set_log(res->log());
  out.set_info(res->info());
  out.set_index(res->index());
  out.set_key(res->key());
  out.set_value(res->value());
  out.set_height(res->height());
  out.set_codespace(res->codespace());
  if (res->has_proof_ops()) {
    auto* ops = out.mutable_proof_ops();
    for (const auto& op : res->proof_ops().ops()) {
      auto* o = ops->add_ops();
      o->set_type(op.type());
      o->set_key(op.key());
      o->set_data(op.data());
    }
  }
  return out;
}

}  // namespace

errors::Result<ZarvRPC::ResultStatus> GetNodeStatus(const Ctx& ctx, const client::Context& clientCtx) {
  auto rpc = node(clientCtx);
  if (!rpc) return errors::Fail(rpc.error());
  return (*rpc)->Status(ctx);
}

errors::Result<pbz::GetLatestValidatorSetResponse> ValidatorsOutput(const Ctx& ctx, const client::Context& clientCtx,
                                                                    std::optional<int64_t> height, int page,
                                                                    int limit) {
  auto rpc = node(clientCtx);
  if (!rpc) return errors::Fail(rpc.error());
  auto res = (*rpc)->Validators(ctx, height, page, limit);
  if (!res) return errors::Fail(res.error());
  pbz::GetLatestValidatorSetResponse out;
  out.set_block_height(res->BlockHeight);
  out.mutable_pagination()->set_total(static_cast<uint64_t>(res->Total));
  for (const auto& v : res->Validators) {
    if (v == nullptr) return errors::Fail(errors::New("nil validator in the engine's answer"));
    auto key = crypto::codec::FromCmtPubKeyInterface(v->PubKey.get());
    if (!key) return errors::Fail(key.error());
    auto any = codec::types::NewAnyWithValue(
        std::shared_ptr<const google::protobuf::Message>(*key, (*key)->AsMessage()));
    if (!any) return errors::Fail(any.error());
    auto* val = out.add_validators();
    val->set_address(types::ConsAddress(v->Address.Bytes()).String());
    val->mutable_pub_key()->set_type_url(any->TypeUrl);
    val->mutable_pub_key()->set_value(any->Value);
    val->set_voting_power(v->VotingPower);
    val->set_proposer_priority(v->ProposerPriority);
  }
  return out;
}

errors::Error UnpackInterfaces(pbz::GetLatestValidatorSetResponse& resp,
                               const codec::types::InterfaceRegistry& registry) {
  for (const auto& v : resp.validators()) {
    codec::types::Any any;
    any.TypeUrl = v.pub_key().type_url();
    any.Value = v.pub_key().value();
    if (auto err = registry.UnpackAny(any, crypto::keys::PubKeyInterface())) return err;
  }
  return {};
}

::olvenar::aci::RequestQuery ToACIRequestQuery(const pbz::ACIQueryRequest& req) {
  ::olvenar::aci::RequestQuery out;
  out.set_data(req.data());
  out.set_path(req.path());
  out.set_height(req.height());
  out.set_prove(req.prove());
  return out;
}

pbz::Block convertBlock(const ::olvenar::types::Block& block) {
  pbz::Block out;
  const auto& h = block.header();
  auto* oh = out.mutable_header();
  *oh->mutable_version() = h.version();
  oh->set_chain_id(h.chain_id());
  oh->set_height(h.height());
  *oh->mutable_time() = h.time();
  *oh->mutable_last_block_id() = h.last_block_id();
  oh->set_last_commit_hash(h.last_commit_hash());
  oh->set_data_hash(h.data_hash());
  oh->set_validators_hash(h.validators_hash());
  oh->set_next_validators_hash(h.next_validators_hash());
  oh->set_consensus_hash(h.consensus_hash());
  oh->set_app_hash(h.app_hash());
  oh->set_last_results_hash(h.last_results_hash());
  oh->set_evidence_hash(h.evidence_hash());
  oh->set_proposer_address(types::ConsAddress(h.proposer_address()).String());
  if (block.has_data()) *out.mutable_data() = block.data();
  if (block.has_evidence()) *out.mutable_evidence() = block.evidence();
  if (block.has_last_commit()) *out.mutable_last_commit() = block.last_commit();
  return out;
}

codec::ServiceDesc ServiceDesc(std::shared_ptr<const codec::types::InterfaceRegistry> registry, ACIQueryFn queryFn,
                               client::Context clientCtx) {
  auto s = std::make_shared<const queryServer>(queryServer{std::move(clientCtx), std::move(registry), std::move(queryFn)});
  const std::string base = "/halvoro/base/olvenar/v1beta1";
  auto get = [&](const std::string& path) { return codec::HTTPRule{"GET", base + path, ""}; };
  return {
      kServiceName,
      {codec::Unary<pbz::GetNodeInfoRequest, pbz::GetNodeInfoResponse>(
           "GetNodeInfo",
           [s](const Ctx& ctx, const pbz::GetNodeInfoRequest*) -> errors::Result<pbz::GetNodeInfoResponse> {
             auto status = GetNodeStatus(ctx, s->clientCtx);
             if (!status) return errors::Fail(status.error());
             pbz::GetNodeInfoResponse resp;
             *resp.mutable_default_node_info() = status->NodeInfo.Info.ToProto();
             const version::Info info = version::NewInfo();
             auto* v = resp.mutable_application_version();
             v->set_name(info.Name);
             v->set_app_name(info.AppName);
             v->set_version(info.Version);
             v->set_git_commit(info.GitCommit);
             v->set_build_tags(info.BuildTags);
             v->set_toolchain_version(info.ToolchainVersion);
             for (auto& m : BuildDeps()) *v->add_build_deps() = std::move(m);
             v->set_halvoro_sdk_version(info.HalvoroSdkVersion);
             return resp;
           },
           get("/node_info")),
       codec::Unary<pbz::GetSyncingRequest, pbz::GetSyncingResponse>(
           "GetSyncing",
           [s](const Ctx& ctx, const pbz::GetSyncingRequest*) -> errors::Result<pbz::GetSyncingResponse> {
             auto status = GetNodeStatus(ctx, s->clientCtx);
             if (!status) return errors::Fail(status.error());
             pbz::GetSyncingResponse resp;
             resp.set_syncing(status->SyncInfo.CatchingUp);
             resp.set_earliest_block_height(status->SyncInfo.EarliestBlockHeight);
             resp.set_latest_block_height(status->SyncInfo.LatestBlockHeight);
             return resp;
           },
           get("/syncing")),
       codec::Unary<pbz::GetLatestBlockRequest, pbz::GetLatestBlockResponse>(
           "GetLatestBlock",
           [s](const Ctx& ctx, const pbz::GetLatestBlockRequest*) -> errors::Result<pbz::GetLatestBlockResponse> {
             return blockResponse(ctx, s->clientCtx, std::nullopt);
           },
           get("/blocks/latest")),
       codec::Unary<pbz::GetBlockByHeightRequest, pbz::GetBlockByHeightResponse>(
           "GetBlockByHeight",
           [s](const Ctx& ctx,
               const pbz::GetBlockByHeightRequest* req) -> errors::Result<pbz::GetBlockByHeightResponse> {
             const int64_t height = req != nullptr ? req->height() : 0;
             auto length = getBlockHeight(ctx, s->clientCtx);
             if (!length) return errors::Fail(length.error());
             if (height > *length) return errors::Fail(invalid("requested block height is bigger than the chain length"));
             auto r = blockResponse(ctx, s->clientCtx, height);
             if (!r) return errors::Fail(r.error());
             return moved<pbz::GetBlockByHeightResponse>(std::move(*r));
           },
           get("/blocks/{height}")),
       codec::Unary<pbz::GetLatestValidatorSetRequest, pbz::GetLatestValidatorSetResponse>(
           "GetLatestValidatorSet",
           [s](const Ctx& ctx, const pbz::GetLatestValidatorSetRequest* req)
               -> errors::Result<pbz::GetLatestValidatorSetResponse> {
             auto page = pagination(req != nullptr && req->has_pagination() ? &req->pagination() : nullptr);
             if (!page) return errors::Fail(page.error());
             return ValidatorsOutput(ctx, s->clientCtx, std::nullopt, page->first, page->second);
           },
           get("/validatorsets/latest")),
       codec::Unary<pbz::GetValidatorSetByHeightRequest, pbz::GetValidatorSetByHeightResponse>(
           "GetValidatorSetByHeight",
           [s](const Ctx& ctx, const pbz::GetValidatorSetByHeightRequest* req)
               -> errors::Result<pbz::GetValidatorSetByHeightResponse> {
             auto page = pagination(req != nullptr && req->has_pagination() ? &req->pagination() : nullptr);
             if (!page) return errors::Fail(page.error());
             auto length = getBlockHeight(ctx, s->clientCtx);
             if (!length) return errors::Fail(errors::Status(errors::kGrpcInternal, "failed to parse chain height"));
             const int64_t height = req != nullptr ? req->height() : 0;
             // "then" as clients of this message have always matched it.
             if (height > *length) return errors::Fail(invalid("requested block height is bigger then the chain length"));
             auto r = ValidatorsOutput(ctx, s->clientCtx, height, page->first, page->second);
             if (!r) return errors::Fail(r.error());
             pbz::GetValidatorSetByHeightResponse out;
             out.set_block_height(r->block_height());
             out.mutable_validators()->Swap(r->mutable_validators());
             out.mutable_pagination()->Swap(r->mutable_pagination());
             return out;
           },
           get("/validatorsets/{height}")),
       codec::Unary<pbz::ACIQueryRequest, pbz::ACIQueryResponse>(
           "ACIQuery",
           [s](const Ctx& ctx, const pbz::ACIQueryRequest* req) -> errors::Result<pbz::ACIQueryResponse> {
             return aciQuery(*s, ctx, req);
           },
           get("/aci_query")),
       codec::Unary<pbz::GetLatestBlockResultsRequest, pbz::GetLatestBlockResultsResponse>(
           "GetLatestBlockResults",
           [s](const Ctx& ctx,
               const pbz::GetLatestBlockResultsRequest*) -> errors::Result<pbz::GetLatestBlockResultsResponse> {
             return blockResults<pbz::GetLatestBlockResultsResponse>(ctx, s->clientCtx, std::nullopt);
           },
           get("/block_results/latest")),
       codec::Unary<pbz::GetBlockResultsRequest, pbz::GetBlockResultsResponse>(
           "GetBlockResults",
           [s](const Ctx& ctx, const pbz::GetBlockResultsRequest* req) -> errors::Result<pbz::GetBlockResultsResponse> {
             const int64_t height = req != nullptr ? req->height() : 0;
             auto length = getBlockHeight(ctx, s->clientCtx);
             if (!length) return errors::Fail(length.error());
             if (height > *length) return errors::Fail(invalid("requested block height is bigger than the chain length"));
             return blockResults<pbz::GetBlockResultsResponse>(ctx, s->clientCtx, height);
           },
           get("/block_results/{height}"))},
      "halvoro/base/olvenar/v1beta1/query.proto"};
}

void RegisterOlvenarService(codec::ServiceRegistrar& registrar,
                            std::shared_ptr<const codec::types::InterfaceRegistry> registry, ACIQueryFn queryFn,
                            client::Context clientCtx) {
  registrar.RegisterService(ServiceDesc(std::move(registry), std::move(queryFn), std::move(clientCtx)));
}

}  // namespace framework::client::grpc::zrkservice
