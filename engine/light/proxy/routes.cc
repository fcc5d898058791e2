// The proxy's route table: the node's method names and argument names, each
// bound to the verifying client's operation of that name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/light/proxy/proxy.h"
#include "engine/rpc/core/types/responses.h"

namespace engine::light::proxy {

namespace ct = engine::rpc::core::types;
namespace rc = engine::rpc::client;
using engine::libs::bytes::HexBytes;
using srv::Context;

namespace {

using Bytes = std::vector<uint8_t>;
using OptInt = std::optional<int64_t>;

// Copies byte for byte, zero bytes included; it neither decodes nor encodes hex. The client's
// methods take hashes and transactions as strings of raw bytes.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Narrows an optional argument for the client's int parameters. An absent value stays absent, so
// the client can still tell it from a given 0.
std::optional<int> Int(OptInt v) {
  if (!v) return std::nullopt;
  // Out of int range: the nearest bound, which the paging rules then judge.
  if (*v > INT32_MAX) return INT32_MAX;
  // A plain cast could wrap instead: 4294967297 would turn into 1 and pass as a valid page,
  // whereas clamping makes it 2147483647.
  if (*v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(*v);
}

// Wraps a handler for HTTP and websocket use. The result and argument types are deduced from the
// std::function, which is why the callers below spell that type out: a bare lambda would not
// match. `names` lists the arguments after the Context, separated by commas and in the handler's
// parameter order.
template <typename R, typename... A>
srv::RPCFuncRef Route(std::function<Result<R>(Context&, A...)> f, std::string_view names,
                      std::vector<srv::Option> opts = {}) {
  return std::make_shared<const srv::RPCFunc>(srv::MakeRPCFunc(std::move(f), names, std::move(opts)));
}

}  // namespace

// The handlers each hold their own copy of the shared pointer, so the client lives at least as
// long as the returned map. Building the map calls nothing on the client, which therefore need not
// be running yet.
srv::FuncMap RPCRoutes(const std::shared_ptr<rpc::Client>& c) {
  // Done before the table is handed out, so that the result types are registered when the first
  // answer is encoded.
  ct::RegisterResultJSONTypes();
  srv::FuncMap r;
  // emplace keeps the entry already there, so a second add under the same name would be dropped
  // without a sign.
  auto add = [&](const char* name, srv::RPCFuncRef f) { r.emplace(name, std::move(f)); };

  // The three subscription handlers pass the whole call Context and not just ctx.Ctx(), as a
  // subscription belongs to the connection that made it and ends with it. NewWSRPCFunc keeps them
  // off plain HTTP, where they answer as unknown methods.
  add("subscribe", srv::NewWSRPCFunc(
                       std::function<Result<ct::ResultSubscribe>(Context&, std::string)>(
                           [c](Context& ctx, std::string q) { return c->SubscribeWS(ctx, std::move(q)); }),
                       "query"));
  add("unsubscribe", srv::NewWSRPCFunc(
                         std::function<Result<ct::ResultUnsubscribe>(Context&, std::string)>(
                             [c](Context& ctx, std::string q) { return c->UnsubscribeWS(ctx, std::move(q)); }),
                         "query"));
  // The empty name list matches a handler with no arguments besides the Context.
  add("unsubscribe_all", srv::NewWSRPCFunc(std::function<Result<ct::ResultUnsubscribe>(Context&)>(
                                               [c](Context& ctx) { return c->UnsubscribeAllWS(ctx); }),
                                           ""));

  // Health, status and net_info carry no Cacheable option, because their answers describe the
  // present moment and would go stale.
  add("health", Route(std::function<Result<ct::ResultHealth>(Context&)>(
                          [c](Context& ctx) { return c->Health(ctx.Ctx()); }),
                      ""));
  add("status", Route(std::function<Result<ct::ResultStatus>(Context&)>(
                          [c](Context& ctx) { return c->Status(ctx.Ctx()); }),
                      ""));
  add("net_info", Route(std::function<Result<ct::ResultNetInfo>(Context&)>(
                            [c](Context& ctx) { return c->NetInfo(ctx.Ctx()); }),
                        ""));
  // Cacheable without a name means that no missing argument turns caching off, unlike the height
  // routes below.
  add("blockchain", Route(std::function<Result<ct::ResultBlockchainInfo>(Context&, int64_t, int64_t)>(
                              [c](Context& ctx, int64_t lo, int64_t hi) { return c->BlockchainInfo(ctx.Ctx(), lo, hi); }),
                          "minHeight,maxHeight", {srv::Cacheable()}));
  add("genesis", Route(std::function<Result<ct::ResultGenesis>(Context&)>(
                           [c](Context& ctx) { return c->Genesis(ctx.Ctx()); }),
                       "", {srv::Cacheable()}));
  // The chunk number is read as 64 bits and checked before it is narrowed.
  add("genesis_chunked",
      Route(std::function<Result<ct::ResultGenesisChunk>(Context&, uint64_t)>([c](Context& ctx, uint64_t chunk) {
              // Without this check 4294967296 would be cut to 0 and answered with the first chunk.
              // Smaller numbers that are still too large are left to the client. The result type
              // is written out because both returns of the lambda must have the same type.
              if (chunk > UINT32_MAX) return Result<ct::ResultGenesisChunk>(framework::errors::Fail(
                  framework::errors::Newf("there are fewer chunks than {}", chunk)));
              return c->GenesisChunked(ctx.Ctx(), static_cast<unsigned>(chunk));
            }),
            "chunk", {srv::Cacheable()}));
  // Naming height in Cacheable allows caching only when the caller gives one: block 10 stays the
  // same, while "the latest block" changes with each new block. The other routes that take an
  // optional height follow the same rule.
  add("block", Route(std::function<Result<ct::ResultBlock>(Context&, OptInt)>(
                         [c](Context& ctx, OptInt h) { return c->Block(ctx.Ctx(), h); }),
                     "height", {srv::Cacheable("height")}));
  add("header", Route(std::function<Result<ct::ResultHeader>(Context&, OptInt)>(
                          [c](Context& ctx, OptInt h) { return c->Header(ctx.Ctx(), h); }),
                      "height", {srv::Cacheable("height")}));
  // The hash is declared as HexBytes here but as plain Bytes in block_by_hash and tx. The declared
  // type is what the argument is decoded into, so the two are not interchangeable.
  add("header_by_hash", Route(std::function<Result<ct::ResultHeader>(Context&, HexBytes)>(
                                  [c](Context& ctx, HexBytes h) { return c->HeaderByHash(ctx.Ctx(), h); }),
                              "hash", {srv::Cacheable()}));
  // A hash names one fixed block, so the answer can be cached whatever the argument.
  add("block_by_hash", Route(std::function<Result<ct::ResultBlock>(Context&, Bytes)>(
                                 [c](Context& ctx, Bytes h) { return c->BlockByHash(ctx.Ctx(), Text(h)); }),
                             "hash", {srv::Cacheable()}));
  add("block_results", Route(std::function<Result<ct::ResultBlockResults>(Context&, OptInt)>(
                                 [c](Context& ctx, OptInt h) { return c->BlockResults(ctx.Ctx(), h); }),
                             "height", {srv::Cacheable("height")}));
  add("commit", Route(std::function<Result<ct::ResultCommit>(Context&, OptInt)>(
                          [c](Context& ctx, OptInt h) { return c->Commit(ctx.Ctx(), h); }),
                      "height", {srv::Cacheable("height")}));
  // The hash goes to the client as raw bytes, and `prove` is passed on as the caller set it.
  add("tx", Route(std::function<Result<ct::ResultTx>(Context&, Bytes, bool)>(
                      [c](Context& ctx, Bytes h, bool prove) { return c->Tx(ctx.Ctx(), Text(h), prove); }),
                  "hash,prove", {srv::Cacheable()}));
  // Not cacheable, since the same query can match more transactions once new blocks arrive. Both
  // paging values go through Int, so an omitted one reaches the client as absent.
  add("tx_search",
      Route(std::function<Result<ct::ResultTxSearch>(Context&, std::string, bool, OptInt, OptInt, std::string)>(
                [c](Context& ctx, std::string q, bool prove, OptInt page, OptInt perPage, std::string order) {
                  return c->TxSearch(ctx.Ctx(), q, prove, Int(page), Int(perPage), order);
                }),
            "query,prove,page,per_page,order_by"));
  // Like tx_search but without a `prove` argument, so the positions in the name list shift by one.
  add("block_search",
      Route(std::function<Result<ct::ResultBlockSearch>(Context&, std::string, OptInt, OptInt, std::string)>(
                [c](Context& ctx, std::string q, OptInt page, OptInt perPage, std::string order) {
                  return c->BlockSearch(ctx.Ctx(), q, Int(page), Int(perPage), order);
                }),
            "query,page,per_page,order_by"));
  // Only height decides on caching; leaving out page or per_page doesn't prevent it. A page out of
  // range is passed on and refused by the client's paging rules.
  add("validators", Route(std::function<Result<ct::ResultValidators>(Context&, OptInt, OptInt, OptInt)>(
                              [c](Context& ctx, OptInt h, OptInt page, OptInt perPage) {
                                return c->Validators(ctx.Ctx(), h, Int(page), Int(perPage));
                              }),
                          "height,page,per_page", {srv::Cacheable("height")}));
  // Consensus state changes from moment to moment, so neither this route nor consensus_state is
  // cacheable.
  add("dump_consensus_state", Route(std::function<Result<ct::ResultDumpConsensusState>(Context&)>(
                                        [c](Context& ctx) { return c->DumpConsensusState(ctx.Ctx()); }),
                                    ""));
  add("consensus_state", Route(std::function<Result<ct::ResultConsensusState>(Context&)>(
                                   [c](Context& ctx) { return c->ConsensusState(ctx.Ctx()); }),
                               ""));
  add("consensus_params", Route(std::function<Result<ct::ResultConsensusParams>(Context&, OptInt)>(
                                    [c](Context& ctx, OptInt h) { return c->ConsensusParams(ctx.Ctx(), h); }),
                                "height", {srv::Cacheable("height")}));
  // The limit is clamped as well, so a huge one stays a large positive number and doesn't wrap to
  // a negative one.
  add("unconfirmed_txs", Route(std::function<Result<ct::ResultUnconfirmedTxs>(Context&, OptInt)>(
                                   [c](Context& ctx, OptInt limit) { return c->UnconfirmedTxs(ctx.Ctx(), Int(limit)); }),
                               "limit"));
  add("num_unconfirmed_txs", Route(std::function<Result<ct::ResultUnconfirmedTxs>(Context&)>(
                                       [c](Context& ctx) { return c->NumUnconfirmedTxs(ctx.Ctx()); }),
                                   ""));
  // None of the three broadcast_tx routes is cacheable, because each call has to reach the client:
  // a cached answer would report a transaction as sent without sending it.
  add("broadcast_tx_commit", Route(std::function<Result<ct::ResultBroadcastTxCommit>(Context&, Bytes)>(
                                       [c](Context& ctx, Bytes tx) { return c->BroadcastTxCommit(ctx.Ctx(), Text(tx)); }),
                                   "tx"));
  add("broadcast_tx_sync", Route(std::function<Result<ct::ResultBroadcastTx>(Context&, Bytes)>(
                                     [c](Context& ctx, Bytes tx) { return c->BroadcastTxSync(ctx.Ctx(), Text(tx)); }),
                                 "tx"));
  add("broadcast_tx_async", Route(std::function<Result<ct::ResultBroadcastTx>(Context&, Bytes)>(
                                      [c](Context& ctx, Bytes tx) { return c->BroadcastTxAsync(ctx.Ctx(), Text(tx)); }),
                                  "tx"));
  // Height and prove are packed into the options by position, so their order here must follow the
  // fields of ACIQueryOptions. The route isn't cacheable, even for a fixed height.
  add("aci_query",
      Route(std::function<Result<ct::ResultACIQuery>(Context&, std::string, HexBytes, int64_t, bool)>(
                [c](Context& ctx, std::string path, HexBytes data, int64_t height, bool prove) {
                  return c->ACIQueryWithOptions(ctx.Ctx(), path, data, rc::ACIQueryOptions{height, prove});
                }),
            "path,data,height,prove"));
  // Cacheable although it takes no arguments; the flag has to agree with the node's own entry,
  // which the route test compares.
  add("aci_info", Route(std::function<Result<ct::ResultACIInfo>(Context&)>(
                            [c](Context& ctx) { return c->ACIInfo(ctx.Ctx()); }),
                        "", {srv::Cacheable()}));
  // Submits something, like the broadcasts above, and so is not cacheable either.
  add("broadcast_evidence",
      Route(std::function<Result<ct::ResultBroadcastEvidence>(Context&, engine::types::EvidencePtr)>(
                [c](Context& ctx, engine::types::EvidencePtr ev) { return c->BroadcastEvidence(ctx.Ctx(), ev); }),
            "evidence"));
  // The table now holds 30 entries. A method added to or removed from the node must be matched
  // here, or the route test fails on the count or on the missing name.
  return r;
}

}  // namespace engine::light::proxy
