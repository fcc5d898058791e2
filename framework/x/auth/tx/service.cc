/*
 * Answers the transaction service's calls: simulating, looking up, broadcasting, and converting
 * between encodings. Handlers share one client context and a simulation callback and change
 * neither, so a call leaves no state for the next. Lookups go through the query functions and then
 * take the protobuf transaction out of each response's cached value; the conversion calls use the
 * configured codecs directly. GetBlockWithTxs also needs the application state carried by the call
 * context. The functions at the end bind the handlers to their names and HTTP routes and register
 * them.
 */
#include "framework/x/auth/tx/service.h"

#include <algorithm>
#include <any>
#include <cctype>
#include <string>

#include "engine/rpc/client/client.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/errors/status.h"
#include "framework/types/context.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "framework/x/auth/migrations/legacytx/stdtx.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/auth/tx/query.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::auth::tx {
namespace {

namespace txpb = ::halvoro::tx::v1beta1;
using errors::Fail;
using errors::Status;

// Accepts null so that an error message can be built for a value that is absent.
std::string TypeName(const google::protobuf::Message* m) {
  return m == nullptr ? "<nil>" : m->GetDescriptor()->full_name();
}

// The protobuf Tx cached in a response's packed transaction, or status 13.
errors::Result<const txpb::Tx*> CachedProtoTx(const types::TxResponse& r) {
  const google::protobuf::Message* m = nullptr;
  // No transaction, no cached value and a message of another type all end in the same null after
  // the cast. The returned pointer refers into the response, which must stay alive until the
  // message has been copied.
  if (r.Tx && r.Tx->GetCachedValue()) m = r.Tx->GetCachedValue()->AsMessage();
  const auto* tx = dynamic_cast<const txpb::Tx*>(m);
  if (tx == nullptr) {
    return Fail(errors::Statusf(errors::kGrpcInternal, "expected {}, got {}", txpb::Tx::descriptor()->full_name(),
                                TypeName(m)));
  }
  return tx;
}

// The application-state Context the query router puts in every call.
errors::Result<types::Context> StateContext(const core::RequestContextRef& ctx) {
  if (ctx) {
    // The call context may itself be the application Context, or may carry one as a value under
    // SdkContextKey; both forms are tried in that order.
    if (const auto* c = dynamic_cast<const types::Context*>(ctx.get())) return *c;
    std::any v = ctx->Value(types::SdkContextKey);
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a missing
    // or foreign value falls through to the error.
    if (const auto* c = std::any_cast<types::Context>(&v)) return *c;
  }
  return Fail(Status(errors::kGrpcInternal, "call context carries no application state"));
}

std::string Upper(std::string s) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// What the service decodes and encodes with. A node assembled without it
// answers status 13 on the calls that need it, and serves the others.
errors::Result<const TxConfig*> ConfigOf(const client::Context& c) {
  if (!c.TxConfig) return Fail(Status(errors::kGrpcInternal, "client context has no transaction configuration"));
  // The pointer is borrowed; it is valid only as long as the client context keeps its
  // configuration.
  return c.TxConfig.get();
}

errors::Result<const codec::LegacyLodex*> LodexOf(const client::Context& c) {
  if (!c.LegacyLodex) return Fail(Status(errors::kGrpcInternal, "client context has no legacy Lodex codec"));
  return c.LegacyLodex.get();
}

// Values other than the two named orders, the unspecified one included, become an empty string,
// which the query passes on to the node.
const char* ParseOrderBy(txpb::OrderBy o) {
  if (o == txpb::ORDER_BY_ASC) return "asc";
  if (o == txpb::ORDER_BY_DESC) return "desc";
  return "";
}

}  // namespace

// Takes the transaction as bytes, or marshals the deprecated message into bytes when there are
// none, so the callback sees one form. The request is checked before the callback, so a malformed
// request is reported as such even on a node without simulation.
errors::Result<txpb::SimulateResponse> TxServer::Simulate(const Ctx& /*ctx*/, const txpb::SimulateRequest* req) const {
  if (req == nullptr) return Fail(Status(errors::kGrpcInvalidArgument, "invalid empty tx"));
  core::Bytes tx_bytes = req->tx_bytes();
  if (tx_bytes.empty()) {
    // The deprecated tx field still serves clients that send no bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const txpb::Tx* tx = req->has_tx() ? &req->tx() : nullptr;
#pragma GCC diagnostic pop
    if (tx == nullptr) return Fail(Status(errors::kGrpcInvalidArgument, "empty txBytes is not allowed"));
    auto bz = client_ctx_.Codec.Marshal(tx);
    if (!bz) return Fail(errors::Statusf(errors::kGrpcInvalidArgument, "invalid tx; {}", bz.error().Message()));
    tx_bytes = std::move(*bz);
  }
  if (!simulate_) return Fail(Status(errors::kGrpcInternal, "the transaction service has no simulation"));
  SimulateOutcome out = simulate_(tx_bytes);
  // A failed simulation has no response to carry its gas figure, so the amount used is put into
  // the error text.
  if (out.Err) {
    return Fail(errors::Statusf(errors::kGrpcUnknown, "{} with gas used: '{}'", out.Err.Message(),
                                out.GasInfo.GasUsed));
  }
  txpb::SimulateResponse resp;
  *resp.mutable_gas_info() = types::GasInfoToProto(out.GasInfo);
  // The result is optional; without one the response holds the gas information alone.
  if (out.Result) *resp.mutable_result() = types::ResultToProto(*out.Result);
  return resp;
}

errors::Result<txpb::GetTxResponse> TxServer::GetTx(const Ctx& /*ctx*/, const txpb::GetTxRequest* req) const {
  if (req == nullptr) return Fail(Status(errors::kGrpcInvalidArgument, "request cannot be nil"));
  if (req->hash().empty()) return Fail(Status(errors::kGrpcInvalidArgument, "tx hash cannot be empty"));
  // QueryTx returns the node's error unchanged, which is what lets the typed not-found error be
  // recognised below.
  auto r = QueryTx(client_ctx_, req->hash());
  if (!r) {
    // Only the node's own answer for this hash is "not found": a later
    // failure (the block fetch, say) must not read as a missing transaction.
    const auto* nf = errors::As<engine::rpc::client::TxNotFoundError>(r.error());
    // Both sides are compared in upper case, so a request for "ab12" matches the node's bytes AB
    // 12.
    if (nf != nullptr && core::HexUpper(nf->Hash()) == Upper(req->hash())) {
      return Fail(errors::Statusf(errors::kGrpcNotFound, "tx not found: {}", req->hash()));
    }
    return Fail(r.error());
  }
  // MkTxResult packed the decoded transaction into the response, and this reads it back. The
  // pointer leads into `r`, so the copy below must happen while `r` is alive.
  auto tx = CachedProtoTx(*r);
  if (!tx) return Fail(tx.error());
  txpb::GetTxResponse resp;
  *resp.mutable_tx() = **tx;
  *resp.mutable_tx_response() = types::TxResponseToProto(*r);
  return resp;
}

errors::Result<txpb::BroadcastTxResponse> TxServer::BroadcastTx(const Ctx& ctx,
                                                                const txpb::BroadcastTxRequest* req) const {
  // Nothing is checked or translated here: the request, the call context and the server's client
  // context go to the shared broadcast helper, and its result is returned as it is.
  return client::TxServiceBroadcast(ctx, req, client_ctx_);
}

errors::Result<txpb::GetTxsEventResponse> TxServer::GetTxsEvent(const Ctx& /*ctx*/,
                                                                const txpb::GetTxsEventRequest* req) const {
  if (req == nullptr) return Fail(Status(errors::kGrpcInvalidArgument, "request cannot be nil"));
  // The deprecated events and pagination fields are not read.
  auto result = QueryTxsByEvents(client_ctx_, static_cast<int64_t>(req->page()), static_cast<int64_t>(req->limit()),
                                 req->query(), ParseOrderBy(req->order_by()));
  // Every failure of the query becomes status 13 with only its text kept, so callers can't tell
  // the causes apart by code.
  if (!result) return Fail(Status(errors::kGrpcInternal, result.error().Message()));
  txpb::GetTxsEventResponse resp;
  for (const auto& r : result->Txs) {
    // One response without a protobuf transaction fails the whole call, which keeps the two lists
    // below the same length, with matching positions.
    auto tx = CachedProtoTx(*r);
    if (!tx) return Fail(tx.error());
    *resp.add_txs() = **tx;
    *resp.add_tx_responses() = types::TxResponseToProto(*r);
  }
  // The number of all matches the node reported, not of those on this page.
  resp.set_total(result->TotalCount);
  return resp;
}

errors::Result<txpb::GetBlockWithTxsResponse> TxServer::GetBlockWithTxs(
    const Ctx& ctx, const txpb::GetBlockWithTxsRequest* req) const {
  if (req == nullptr) return Fail(Status(errors::kGrpcInvalidArgument, "request cannot be nil"));
  // The state supplies the current height and the logger; the block itself comes through the
  // client context.
  auto state = StateContext(ctx);
  if (!state) return Fail(state.error());
  const int64_t current = state->BlockHeight();
  // With a current height of 50, requests for 0 and 51 are refused and 1 to 50 pass. Checking
  // first avoids fetching a block for a height outside the range.
  if (req->height() < 1 || req->height() > current) {
    return Fail(types::ErrInvalidHeight.Wrapf(
        "requested height {} but height must not be less than 1 or greater than the current height {}",
        req->height(), current));
  }
  auto block = client::GetProtoBlock(ctx, client_ctx_, req->height());
  if (!block) return Fail(block.error());

  // These defaults hold only when no pagination is sent. If it is present its values are used as
  // they are, so a limit of 0 returns the block with no decoded transactions.
  uint64_t offset = 0, limit = 100;
  const bool reverse = req->has_pagination() && req->pagination().reverse();
  if (req->has_pagination()) {
    offset = req->pagination().offset();
    limit = req->pagination().limit();
  }
  const auto& txs = block->Block->data().txs();
  const uint64_t n = static_cast<uint64_t>(txs.size());
  // At most this many steps are taken. It is also the limit shown in the error below, so a request
  // for 100 from a block of 5 reads as 5.
  const uint64_t m = std::min(n, limit);
  // An empty block is exempt: any offset is accepted, m is 0 and the loop doesn't run. With 5
  // transactions, offset 4 is the last one allowed.
  if (n != 0 && offset >= n) {
    return Fail(types::ErrInvalidRequest.Wrapf("out of range: cannot paginate {} txs with offset {} and limit {}", n,
                                               offset, m));
  }

  txpb::GetBlockWithTxsResponse resp;
  auto config = ConfigOf(client_ctx_);
  // The configuration matters only when something will be decoded. The loop dereferences it
  // unchecked and relies on this guard, which covers every case where m is not 0.
  if (m != 0 && !config) return Fail(config.error());
  // The logger may be null, in which case the failure goes unrecorded and the call carries on.
  auto logDecodeFailure = [&](const std::string& message) {
    if (state->Logger()) state->Logger()->Error("failed to decode tx", {{"error", message}});
  };
  // A transaction that does not decode still uses up its step.
  uint64_t idx = offset;
  // The walk ends after m steps or at the edge of the block. With 5 transactions, offset 3 and
  // limit 10, m is 5: forward visits 3 and 4, reverse visits 3, 2, 1 and 0.
  for (uint64_t step = 0; step < m; ++step) {
    // The narrowing is lossless, since idx stays below n and n came from the container's int size.
    auto decoded = (*config)->GetTxDecoder()(txs[static_cast<int>(idx)]);
    if (!decoded) {
      logDecodeFailure(decoded.error().Message());
    } else if (*decoded == nullptr) {
      // A decoder that succeeds with null is logged and skipped like a decoding error; it doesn't
      // fail the call.
      errors::Error err = types::ErrTxDecode.Wrapf("could not cast <nil> to {}", txpb::Tx::descriptor()->full_name());
      logDecodeFailure(err.Message());
    } else {
      *resp.add_txs() = (*decoded)->GetProtoTx();
    }
    if (reverse) {
      // Stopping at 0 comes before the decrement because idx is unsigned and would wrap to a huge
      // index.
      if (idx == 0) break;
      --idx;
    } else {
      if (++idx >= n) break;
    }
  }
  *resp.mutable_block_id() = *block->BlockID;
  *resp.mutable_block() = *block->Block;
  // Counts every transaction in the block, including those outside the page and those that did not
  // decode.
  resp.mutable_pagination()->set_total(n);
  return resp;
}

errors::Result<txpb::TxDecodeResponse> TxServer::TxDecode(const Ctx& /*ctx*/, const txpb::TxDecodeRequest* req) const {
  if (req == nullptr || req->tx_bytes().empty()) {
    return Fail(Status(errors::kGrpcInvalidArgument, "invalid empty tx bytes"));
  }
  auto config = ConfigOf(client_ctx_);
  if (!config) return Fail(config.error());
  auto decoded = (*config)->GetTxDecoder()(req->tx_bytes());
  if (!decoded) return Fail(decoded.error());
  // Success with a null transaction is an error here, because there is nothing else to return,
  // unlike in the block listing.
  if (*decoded == nullptr) return Fail(errors::New("expected transaction wrapper, got <nil>"));
  txpb::TxDecodeResponse resp;
  *resp.mutable_tx() = (*decoded)->GetProtoTx();
  return resp;
}

errors::Result<txpb::TxEncodeResponse> TxServer::TxEncode(const Ctx& /*ctx*/, const txpb::TxEncodeRequest* req) const {
  if (req == nullptr || !req->has_tx()) return Fail(Status(errors::kGrpcInvalidArgument, "invalid empty tx"));
  auto config = ConfigOf(client_ctx_);
  if (!config) return Fail(config.error());
  // The encoder works on a transaction object, so the request's protobuf message is put into a
  // Wrapper first.
  Wrapper w(client_ctx_.Codec, req->tx(), std::nullopt, std::nullopt, false, {}, {});
  auto bz = (*config)->GetTxEncoder()(w);
  if (!bz) return Fail(bz.error());
  txpb::TxEncodeResponse resp;
  resp.set_tx_bytes(std::move(*bz));
  return resp;
}

errors::Result<txpb::TxEncodeLodexResponse> TxServer::TxEncodeLodex(const Ctx& /*ctx*/,
                                                                    const txpb::TxEncodeLodexRequest* req) const {
  if (req == nullptr || req->lodex_json().empty()) {
    return Fail(Status(errors::kGrpcInvalidArgument, "invalid empty tx json"));
  }
  auto lodex = LodexOf(client_ctx_);
  if (!lodex) return Fail(lodex.error());
  migrations::legacytx::StdTx tx;
  // An Error tests true when it holds a failure, so the body runs only if parsing failed. StdTx is
  // the middle form: JSON is read into it and binary is written from it.
  if (errors::Error err = (*lodex)->UnmarshalJSON(req->lodex_json(), tx)) return Fail(err);
  auto bz = (*lodex)->Marshal(tx);
  if (!bz) return Fail(bz.error());
  txpb::TxEncodeLodexResponse resp;
  resp.set_lodex_binary(std::move(*bz));
  return resp;
}

errors::Result<txpb::TxDecodeLodexResponse> TxServer::TxDecodeLodex(const Ctx& /*ctx*/,
                                                                    const txpb::TxDecodeLodexRequest* req) const {
  if (req == nullptr || req->lodex_binary().empty()) {
    return Fail(Status(errors::kGrpcInvalidArgument, "invalid empty tx bytes"));
  }
  auto lodex = LodexOf(client_ctx_);
  if (!lodex) return Fail(lodex.error());
  migrations::legacytx::StdTx tx;
  // The reverse of TxEncodeLodex through the same StdTx, with the same codec reading the binary
  // and writing the JSON.
  if (errors::Error err = (*lodex)->Unmarshal(req->lodex_binary(), tx)) return Fail(err);
  auto json = (*lodex)->MarshalJSON(tx);
  if (!json) return Fail(json.error());
  txpb::TxDecodeLodexResponse resp;
  resp.set_lodex_json(std::move(*json));
  return resp;
}

std::shared_ptr<TxServer> NewTxServer(client::Context client_ctx, BaseAppSimulateFn simulate) {
  return std::make_shared<TxServer>(std::move(client_ctx), std::move(simulate));
}

// Each method entry is given the shared pointer to the server along with its handler. The names in
// braces, hash and height, match the request fields that the handlers read. BroadcastTx and
// GetTxsEvent share the path /txs and differ only in the HTTP verb.
codec::ServiceDesc TxServiceDesc(std::shared_ptr<const TxServer> s) {
  using codec::HTTPRule;
  using codec::Method;
  const std::string base = "/halvoro/tx/v1beta1";
  codec::ServiceDesc d;
  d.ServiceName = std::string(kTxServiceName);
  d.Metadata = "halvoro/tx/v1beta1/service.proto";
  d.Methods = {
      Method<&TxServer::Simulate>(s, "Simulate", HTTPRule{"POST", base + "/simulate", "*"}),
      Method<&TxServer::GetTx>(s, "GetTx", HTTPRule{"GET", base + "/txs/{hash}", ""}),
      Method<&TxServer::BroadcastTx>(s, "BroadcastTx", HTTPRule{"POST", base + "/txs", "*"}),
      Method<&TxServer::GetTxsEvent>(s, "GetTxsEvent", HTTPRule{"GET", base + "/txs", ""}),
      Method<&TxServer::GetBlockWithTxs>(s, "GetBlockWithTxs", HTTPRule{"GET", base + "/txs/block/{height}", ""}),
      Method<&TxServer::TxDecode>(s, "TxDecode", HTTPRule{"POST", base + "/decode", "*"}),
      Method<&TxServer::TxEncode>(s, "TxEncode", HTTPRule{"POST", base + "/encode", "*"}),
      Method<&TxServer::TxEncodeLodex>(s, "TxEncodeLodex", HTTPRule{"POST", base + "/encode/lodex", "*"}),
      Method<&TxServer::TxDecodeLodex>(s, "TxDecodeLodex", HTTPRule{"POST", base + "/decode/lodex", "*"}),
  };
  return d;
}

// Builds the server and its description and hands them to the registrar in one step. The context
// and callback are moved into the server, and the interface registry argument is not used.
void RegisterTxService(codec::ServiceRegistrar& registrar, client::Context client_ctx,
                       BaseAppSimulateFn simulate, const codec::types::InterfaceRegistry* /*registry*/) {
  registrar.RegisterService(TxServiceDesc(NewTxServer(std::move(client_ctx), std::move(simulate))));
}

}  // namespace framework::x::auth::tx
