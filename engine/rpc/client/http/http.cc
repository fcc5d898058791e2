/*
 * Turns typed calls into JSON-RPC requests and their answers back into typed records. The base
 * methods encode their arguments into named parameters and pass them, with a route name, to one
 * shared template that runs the call and returns a shared pointer to the decoded record. HTTP
 * wraps those methods for direct use, moving each record out of its pointer, while subscriptions
 * bypass them and go to the websocket events object. The factories end in NewWithClient, which
 * registers the JSON types and builds both transports before an HTTP object exists.
 */
#include "engine/rpc/client/http/http.h"

#include "engine/rpc/core/types/responses.h"

#include "framework/core/base64.h"
#include "framework/core/json.h"

namespace engine::rpc::client::http {
namespace {

namespace fe = framework::errors;
using engine::rpc::jsonrpc::types::Param;
using engine::rpc::jsonrpc::types::ParamEncoder;

// Integers of every width go out as quoted decimal text.
ParamEncoder Int(int64_t v) { return Param(v); }

// The closure holds its own copy of the bytes, because the encoding happens when the encoder is
// run and the caller's buffer may be gone by then. The result is a JSON string, quotes included:
// bytes 01 02 03 become "AQID".
ParamEncoder Base64(const Bytes& b) {
  return [b]() -> Result<std::string> { return framework::core::QuoteJSONString(framework::core::Base64Encode(b)); };
}

// An absent value leaves the name out of the request altogether, while a present zero is sent:
// height 0 goes out as "0", which is not the same request as no height.
void AddIf(jc::Params& p, const char* name, const std::optional<int64_t>& v) {
  if (v) p.emplace(name, Int(*v));
}
// For page, per_page and limit; the value is widened to 64 bits, so page 2 is written as "2", just
// like a height.
void AddIf(jc::Params& p, const char* name, const std::optional<int>& v) {
  if (v) p.emplace(name, Int(*v));
}

// Turns the shared record of a base method into the plain value that Client's signatures promise,
// and passes an error on unchanged. A success has to carry a non-null pointer, as it is
// dereferenced unchecked.
template <typename T>
Result<T> Take(Result<std::shared_ptr<T>> r) {
  if (!r) return fe::Fail(r.error());
  // Moving spares a copy of what may be a whole block, but it empties the shared record, so nobody
  // else may still be reading it.
  return std::move(**r);
}

}  // namespace

// The one path by which the typed methods reach caller_. The template's body is in this source
// file, so the methods that use it belong here as well.
template <typename T>
baseRPCClient::R<T> baseRPCClient::call(const RequestContextRef& ctx, const std::string& method,
                                        const jc::Params& params) {
  // A new holder for each call keeps concurrent calls from writing into the same record. It is
  // shared because the caller receives it too and fills it while decoding.
  auto result = std::make_shared<jc::TypedResult<T>>();
  auto out = caller_->Call(ctx, method, params, result);
  if (!out) return fe::Fail(out.error());
  // What Call itself returns is checked only for failure; the answer is read from the holder.
  return result->value;
}

using B = baseRPCClient;

// The route strings here and below are the names the node serves and have to match them exactly.
// An empty list sends no parameters.
B::R<ResultStatus> B::Status(const RequestContextRef& ctx) { return call<ResultStatus>(ctx, "status", {}); }
B::R<ResultACIInfo> B::ACIInfo(const RequestContextRef& ctx) { return call<ResultACIInfo>(ctx, "aci_info", {}); }
B::R<ResultACIQuery> B::ACIQuery(const RequestContextRef& ctx, const std::string& path, const HexBytes& data) {
  // The plain query is the query with options at height 0 and without proof, so both share one
  // encoding.
  return ACIQueryWithOptions(ctx, path, data, ACIQueryOptions{0, false});
}
// Height and prove are sent even at their defaults, unlike the optional heights elsewhere: Height
// 0 goes out as "0". The data keeps the encoding of HexBytes and does not pass through Base64.
B::R<ResultACIQuery> B::ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                            const HexBytes& data, ACIQueryOptions opts) {
  return call<ResultACIQuery>(
      ctx, "aci_query",
      {{"path", Param(path)}, {"data", Param(data)}, {"height", Int(opts.Height)}, {"prove", Param(opts.Prove)}});
}
// The three broadcast calls send the same single parameter; the route decides how long the node
// waits, and this one also has a result type of its own.
B::R<ResultBroadcastTxCommit> B::BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx) {
  return call<ResultBroadcastTxCommit>(ctx, "broadcast_tx_commit", {{"tx", Base64(tx)}});
}
B::R<ResultBroadcastTx> B::BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) {
  return call<ResultBroadcastTx>(ctx, "broadcast_tx_async", {{"tx", Base64(tx)}});
}
B::R<ResultBroadcastTx> B::BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) {
  return call<ResultBroadcastTx>(ctx, "broadcast_tx_sync", {{"tx", Base64(tx)}});
}
// With no limit the parameter list stays empty and the node's own default applies.
B::R<ResultUnconfirmedTxs> B::UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit) {
  jc::Params p;
  AddIf(p, "limit", limit);
  return call<ResultUnconfirmedTxs>(ctx, "unconfirmed_txs", p);
}
B::R<ResultUnconfirmedTxs> B::NumUnconfirmedTxs(const RequestContextRef& ctx) {
  return call<ResultUnconfirmedTxs>(ctx, "num_unconfirmed_txs", {});
}
B::R<ResultCheckTx> B::CheckTx(const RequestContextRef& ctx, const Bytes& tx) {
  return call<ResultCheckTx>(ctx, "check_tx", {{"tx", Base64(tx)}});
}
B::R<ResultNetInfo> B::NetInfo(const RequestContextRef& ctx) { return call<ResultNetInfo>(ctx, "net_info", {}); }
B::R<ResultDumpConsensusState> B::DumpConsensusState(const RequestContextRef& ctx) {
  return call<ResultDumpConsensusState>(ctx, "dump_consensus_state", {});
}
B::R<ResultConsensusState> B::ConsensusState(const RequestContextRef& ctx) {
  return call<ResultConsensusState>(ctx, "consensus_state", {});
}
// Follows the pattern of the calls with an optional height: the name appears only when the caller
// gave one.
B::R<ResultConsensusParams> B::ConsensusParams(const RequestContextRef& ctx, std::optional<int64_t> height) {
  jc::Params p;
  AddIf(p, "height", height);
  return call<ResultConsensusParams>(ctx, "consensus_params", p);
}
B::R<ResultHealth> B::Health(const RequestContextRef& ctx) { return call<ResultHealth>(ctx, "health", {}); }
// Both bounds are always sent, zeros included, and their names are in camel case, unlike the other
// parameters; the node matches them by name.
B::R<ResultBlockchainInfo> B::BlockchainInfo(const RequestContextRef& ctx, int64_t min_height, int64_t max_height) {
  return call<ResultBlockchainInfo>(ctx, "blockchain", {{"minHeight", Int(min_height)}, {"maxHeight", Int(max_height)}});
}
B::R<ResultGenesis> B::Genesis(const RequestContextRef& ctx) { return call<ResultGenesis>(ctx, "genesis", {}); }
B::R<ResultGenesisChunk> B::GenesisChunked(const RequestContextRef& ctx, unsigned chunk) {
  // The cast settles which integer type Param receives, whatever the width of unsigned on the
  // platform.
  return call<ResultGenesisChunk>(ctx, "genesis_chunked", {{"chunk", Param(static_cast<uint64_t>(chunk))}});
}
B::R<ResultBlock> B::Block(const RequestContextRef& ctx, std::optional<int64_t> height) {
  jc::Params p;
  AddIf(p, "height", height);
  return call<ResultBlock>(ctx, "block", p);
}
// The hash goes out as base64 because it is plain Bytes. HeaderByHash takes HexBytes and leaves
// the encoding to that type, so the two are not interchangeable.
B::R<ResultBlock> B::BlockByHash(const RequestContextRef& ctx, const Bytes& hash) {
  return call<ResultBlock>(ctx, "block_by_hash", {{"hash", Base64(hash)}});
}
B::R<ResultBlockResults> B::BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height) {
  jc::Params p;
  AddIf(p, "height", height);
  return call<ResultBlockResults>(ctx, "block_results", p);
}
B::R<ResultHeader> B::Header(const RequestContextRef& ctx, std::optional<int64_t> height) {
  jc::Params p;
  AddIf(p, "height", height);
  return call<ResultHeader>(ctx, "header", p);
}
B::R<ResultHeader> B::HeaderByHash(const RequestContextRef& ctx, const HexBytes& hash) {
  return call<ResultHeader>(ctx, "header_by_hash", {{"hash", Param(hash)}});
}
B::R<ResultCommit> B::Commit(const RequestContextRef& ctx, std::optional<int64_t> height) {
  jc::Params p;
  AddIf(p, "height", height);
  return call<ResultCommit>(ctx, "commit", p);
}
// prove is sent even when false, so the request states the choice and does not lean on a default.
B::R<ResultTx> B::Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) {
  return call<ResultTx>(ctx, "tx", {{"hash", Base64(hash)}, {"prove", Param(prove)}});
}
// The query, prove and order_by are always sent, an empty order_by too; only the paging is left
// out when absent. With page 2 and no per_page, the request names page alone.
B::R<ResultTxSearch> B::TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                 std::optional<int> page, std::optional<int> per_page, const std::string& order_by) {
  jc::Params p{{"query", Param(query)}, {"prove", Param(prove)}, {"order_by", Param(order_by)}};
  AddIf(p, "page", page);
  AddIf(p, "per_page", per_page);
  return call<ResultTxSearch>(ctx, "tx_search", p);
}
B::R<ResultBlockSearch> B::BlockSearch(const RequestContextRef& ctx, const std::string& query,
                                       std::optional<int> page, std::optional<int> per_page,
                                       const std::string& order_by) {
  jc::Params p{{"query", Param(query)}, {"order_by", Param(order_by)}};
  AddIf(p, "page", page);
  AddIf(p, "per_page", per_page);
  return call<ResultBlockSearch>(ctx, "block_search", p);
}
// The three options are independent: a caller may page through the latest set without giving a
// height, or name a height and take the default page.
B::R<ResultValidators> B::Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                     std::optional<int> page, std::optional<int> per_page) {
  jc::Params p;
  AddIf(p, "page", page);
  AddIf(p, "per_page", per_page);
  AddIf(p, "height", height);
  return call<ResultValidators>(ctx, "validators", p);
}
B::R<ResultBroadcastEvidence> B::BroadcastEvidence(const RequestContextRef& ctx,
                                                   const engine::types::EvidencePtr& ev) {
  // Param encodes the evidence through its pointer, so its concrete type decides the JSON that is
  // sent.
  return call<ResultBroadcastEvidence>(ctx, "broadcast_evidence", {{"evidence", Param(ev)}});
}

// Builds the default HTTP client for the address and leaves the rest to NewWithClient. The address
// may hold a password, so the error shows its redacted form.
Result<std::unique_ptr<HTTP>> HTTP::New(const std::string& remote, const std::string& ws_endpoint) {
  auto client = jc::DefaultHTTPClient(remote);
  if (!client) {
    return fe::Fail(fe::Newf("invalid remote {}: {}", jc::RedactRemote(remote), client.error().Message()));
  }
  return NewWithClient(remote, ws_endpoint, std::move(*client));
}

// As New, but with a time limit in whole seconds. Options given by hand replace the default
// client, so the dialer for this address has to be made and set here too.
Result<std::unique_ptr<HTTP>> HTTP::NewWithTimeout(const std::string& remote, const std::string& ws_endpoint,
                                                   unsigned seconds) {
  auto dial = jc::makeHTTPDialer(remote);
  if (!dial) return fe::Fail(fe::Newf("invalid remote {}: {}", jc::RedactRemote(remote), dial.error().Message()));
  jc::HTTPClientOptions opts;
  opts.Dial = std::move(*dial);
  opts.Timeout = std::chrono::seconds(seconds);
  return NewWithClient(remote, ws_endpoint, std::make_shared<jc::HTTPClient>(std::move(opts)));
}

Result<std::unique_ptr<HTTP>> HTTP::NewWithClient(const std::string& remote, const std::string& ws_endpoint,
                                                  std::shared_ptr<jc::HTTPClient> client) {
  // The client may come straight from the caller, so a null one is refused before anything is
  // built on it.
  if (!client) return fe::Fail(fe::New("nil http.Client provided"));
  // The records' typed members (keys, evidence, event data) decode through
  // the codec's registry, which only the node's route table filled: a
  // client-only program would refuse every such answer and event.
  engine::rpc::core::types::RegisterResultJSONTypes();
  auto rpc = jc::Client::NewWithHTTPClient(remote, std::move(client));
  if (!rpc) return fe::Fail(rpc.error());
  // The websocket side gets the same remote plus its own endpoint path. If it fails, the rpc
  // client made above is released on return and no half-built HTTP gets out.
  auto events = WSEvents::newWSEvents(remote, ws_endpoint);
  if (!events) return fe::Fail(events.error());
  auto h = std::unique_ptr<HTTP>(new HTTP());
  h->remote_ = remote;
  h->rpc_ = std::move(*rpc);
  // base_ keeps a bare pointer to the object rpc_ owns, so rpc_ has to be set first and outlive
  // it; in the reverse order base_ would start out with a null caller.
  h->base_ = baseRPCClient(h->rpc_.get());
  h->events_ = std::move(*events);
  return h;
}

// Each call gives a new batch over the same rpc client, so threads can each fill and send their
// own.
std::unique_ptr<BatchHTTP> HTTP::NewBatch() { return std::make_unique<BatchHTTP>(rpc_->NewRequestBatch()); }

// Sets one limit on both transports, so that an answer over HTTP and an event over the websocket
// are held to the same size. An absent limit is passed on as such to both.
void HTTP::SetMaxResponseBytes(std::optional<size_t> limit) {
  rpc_->http().SetMaxResponseBytes(limit);
  events_->ws().SetMaxMessageBytes(limit);
}

// The typed methods from here on add no checks or retries: the base method makes the request, and
// Take unwraps its record or passes the error on.
Result<ResultACIInfo> HTTP::ACIInfo(const RequestContextRef& ctx) { return Take(base_.ACIInfo(ctx)); }
Result<ResultACIQuery> HTTP::ACIQuery(const RequestContextRef& ctx, const std::string& path, const HexBytes& data) {
  return Take(base_.ACIQuery(ctx, path, data));
}
Result<ResultACIQuery> HTTP::ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                                 const HexBytes& data, ACIQueryOptions opts) {
  return Take(base_.ACIQueryWithOptions(ctx, path, data, opts));
}
Result<ResultBlock> HTTP::Block(const RequestContextRef& ctx, std::optional<int64_t> height) {
  return Take(base_.Block(ctx, height));
}
Result<ResultBlock> HTTP::BlockByHash(const RequestContextRef& ctx, const Bytes& hash) {
  return Take(base_.BlockByHash(ctx, hash));
}
Result<ResultBlockResults> HTTP::BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height) {
  return Take(base_.BlockResults(ctx, height));
}
Result<ResultBlockSearch> HTTP::BlockSearch(const RequestContextRef& ctx, const std::string& query,
                                            std::optional<int> page, std::optional<int> per_page,
                                            const std::string& order_by) {
  return Take(base_.BlockSearch(ctx, query, page, per_page, order_by));
}
Result<ResultBlockchainInfo> HTTP::BlockchainInfo(const RequestContextRef& ctx, int64_t min_height,
                                                  int64_t max_height) {
  return Take(base_.BlockchainInfo(ctx, min_height, max_height));
}
Result<ResultBroadcastEvidence> HTTP::BroadcastEvidence(const RequestContextRef& ctx,
                                                        const engine::types::EvidencePtr& ev) {
  return Take(base_.BroadcastEvidence(ctx, ev));
}
Result<ResultBroadcastTx> HTTP::BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) {
  return Take(base_.BroadcastTxAsync(ctx, tx));
}
Result<ResultBroadcastTxCommit> HTTP::BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx) {
  return Take(base_.BroadcastTxCommit(ctx, tx));
}
Result<ResultBroadcastTx> HTTP::BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) {
  return Take(base_.BroadcastTxSync(ctx, tx));
}
Result<ResultCheckTx> HTTP::CheckTx(const RequestContextRef& ctx, const Bytes& tx) {
  return Take(base_.CheckTx(ctx, tx));
}
Result<ResultCommit> HTTP::Commit(const RequestContextRef& ctx, std::optional<int64_t> height) {
  return Take(base_.Commit(ctx, height));
}
Result<ResultConsensusParams> HTTP::ConsensusParams(const RequestContextRef& ctx, std::optional<int64_t> height) {
  return Take(base_.ConsensusParams(ctx, height));
}
Result<ResultConsensusState> HTTP::ConsensusState(const RequestContextRef& ctx) {
  return Take(base_.ConsensusState(ctx));
}
Result<ResultDumpConsensusState> HTTP::DumpConsensusState(const RequestContextRef& ctx) {
  return Take(base_.DumpConsensusState(ctx));
}
Result<ResultGenesis> HTTP::Genesis(const RequestContextRef& ctx) { return Take(base_.Genesis(ctx)); }
Result<ResultGenesisChunk> HTTP::GenesisChunked(const RequestContextRef& ctx, unsigned chunk) {
  return Take(base_.GenesisChunked(ctx, chunk));
}
Result<ResultHeader> HTTP::Header(const RequestContextRef& ctx, std::optional<int64_t> height) {
  return Take(base_.Header(ctx, height));
}
Result<ResultHeader> HTTP::HeaderByHash(const RequestContextRef& ctx, const HexBytes& hash) {
  return Take(base_.HeaderByHash(ctx, hash));
}
Result<ResultHealth> HTTP::Health(const RequestContextRef& ctx) { return Take(base_.Health(ctx)); }
Result<ResultNetInfo> HTTP::NetInfo(const RequestContextRef& ctx) { return Take(base_.NetInfo(ctx)); }
Result<ResultUnconfirmedTxs> HTTP::NumUnconfirmedTxs(const RequestContextRef& ctx) {
  return Take(base_.NumUnconfirmedTxs(ctx));
}
Result<ResultStatus> HTTP::Status(const RequestContextRef& ctx) { return Take(base_.Status(ctx)); }
// Events come over the websocket, so this goes to events_ and not to base_; the channel is
// returned as it is, with nothing for Take to unwrap.
Result<EventChannel> HTTP::Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                     const std::string& query, std::optional<int> capacity) {
  return events_->Subscribe(ctx, subscriber, query, capacity);
}
// The node's error for an unknown hash comes through as received; it is not turned into a
// TxNotFoundError here.
Result<ResultTx> HTTP::Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) {
  return Take(base_.Tx(ctx, hash, prove));
}
Result<ResultTxSearch> HTTP::TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                      std::optional<int> page, std::optional<int> per_page,
                                      const std::string& order_by) {
  return Take(base_.TxSearch(ctx, query, prove, page, per_page, order_by));
}
Result<ResultUnconfirmedTxs> HTTP::UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit) {
  return Take(base_.UnconfirmedTxs(ctx, limit));
}
// Has to go to the same events_ object that took the subscription. It returns a bare Error, where
// an empty one means success.
framework::errors::Error HTTP::Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                           const std::string& query) {
  return events_->Unsubscribe(ctx, subscriber, query);
}
framework::errors::Error HTTP::UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) {
  return events_->UnsubscribeAll(ctx, subscriber);
}
// The argument order is height, page, per_page; the last two have the same type, so the compiler
// would not notice a swap.
Result<ResultValidators> HTTP::Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                          std::optional<int> page, std::optional<int> per_page) {
  return Take(base_.Validators(ctx, height, page, per_page));
}

}  // namespace engine::rpc::client::http
