/*
 * Builds the table that maps JSON-RPC method names to operations of one shared environment. Each
 * operation is wrapped as a function object that owns a reference to the environment, then paired
 * with its parameter names and, for some methods, a caching option. The server uses the finished
 * table for HTTP and websocket calls alike. The unsafe methods are added to an existing table by a
 * separate call, so a plain table does not contain them.
 */
#include "engine/rpc/core/routes.h"

namespace engine::rpc::core {

namespace srv = engine::rpc::jsonrpc::server;

namespace {

// Binds an operation of the environment to a route function that takes the
// call context and the operation's own arguments.
template <typename R, typename... A>
auto Bind(std::shared_ptr<Environment> env, Result<R> (Environment::*op)(Context&, A...)) {
  // The return type spells out the full signature, so the argument types stay visible to the
  // function wrapper, which a bare lambda would not offer as directly. Arguments arrive by value
  // and are moved on into the operation.
  return std::function<Result<R>(Context&, A...)>(
      [env = std::move(env), op](Context& ctx, A... args) { return ((*env).*op)(ctx, std::move(args)...); });
}

}  // namespace

RoutesMap GetRoutes(std::shared_ptr<Environment> env) {
  using E = Environment;
  // The type names have to be registered before any route encodes a key, evidence or event
  // payload.
  types::RegisterResultJSONTypes();
  RoutesMap r;
  auto add = [&](const char* name, srv::RPCFuncRef f) { r.emplace(name, std::move(f)); };
  // The three subscription methods use the websocket wrapper, as their events are pushed over a
  // lasting connection.
  add("subscribe", srv::NewWSRPCFunc(Bind(env, &E::Subscribe), "query"));
  add("unsubscribe", srv::NewWSRPCFunc(Bind(env, &E::Unsubscribe), "query"));
  add("unsubscribe_all", srv::NewWSRPCFunc(Bind(env, &E::UnsubscribeAll), ""));

  add("health", srv::NewRPCFunc(Bind(env, &E::Health), ""));
  add("status", srv::NewRPCFunc(Bind(env, &E::Status), ""));
  add("net_info", srv::NewRPCFunc(Bind(env, &E::NetInfo), ""));
  // Parameter names pair by position with the operation's arguments after the context, and clients
  // send them as written. The mixed styles of minHeight and per_page are therefore part of the
  // interface.
  add("blockchain", srv::NewRPCFunc(Bind(env, &E::BlockchainInfo), "minHeight,maxHeight", srv::Cacheable()));
  add("genesis", srv::NewRPCFunc(Bind(env, &E::Genesis), "", srv::Cacheable()));
  add("genesis_chunked", srv::NewRPCFunc(Bind(env, &E::GenesisChunked), "chunk", srv::Cacheable()));
  add("block", srv::NewRPCFunc(Bind(env, &E::Block), "height", srv::Cacheable("height")));
  add("block_by_hash", srv::NewRPCFunc(Bind(env, &E::BlockByHash), "hash", srv::Cacheable()));
  add("block_results", srv::NewRPCFunc(Bind(env, &E::BlockResults), "height", srv::Cacheable("height")));
  add("commit", srv::NewRPCFunc(Bind(env, &E::Commit), "height", srv::Cacheable("height")));
  add("header", srv::NewRPCFunc(Bind(env, &E::Header), "height", srv::Cacheable("height")));
  add("header_by_hash", srv::NewRPCFunc(Bind(env, &E::HeaderByHash), "hash", srv::Cacheable()));
  add("check_tx", srv::NewRPCFunc(Bind(env, &E::CheckTx), "tx"));
  add("tx", srv::NewRPCFunc(Bind(env, &E::Tx), "hash,prove", srv::Cacheable()));
  add("tx_search", srv::NewRPCFunc(Bind(env, &E::TxSearch), "query,prove,page,per_page,order_by"));
  add("block_search", srv::NewRPCFunc(Bind(env, &E::BlockSearch), "query,page,per_page,order_by"));
  add("validators", srv::NewRPCFunc(Bind(env, &E::Validators), "height,page,per_page", srv::Cacheable("height")));
  add("dump_consensus_state", srv::NewRPCFunc(Bind(env, &E::DumpConsensusState), ""));
  add("consensus_state", srv::NewRPCFunc(Bind(env, &E::GetConsensusState), ""));
  add("consensus_params", srv::NewRPCFunc(Bind(env, &E::ConsensusParams), "height", srv::Cacheable("height")));
  add("unconfirmed_txs", srv::NewRPCFunc(Bind(env, &E::UnconfirmedTxs), "limit"));
  add("num_unconfirmed_txs", srv::NewRPCFunc(Bind(env, &E::NumUnconfirmedTxs), ""));

  // The route takes the transaction alone; the partial answer beside an
  // error is for in-process callers.
  std::function<Result<types::ResultBroadcastTxCommit>(Context&, Bytes)> commit =
      [env](Context& ctx, Bytes tx) { return env->BroadcastTxCommit(ctx, std::move(tx)); };
  // The lambda exposes one argument after the context, matching the single name "tx".
  add("broadcast_tx_commit", srv::NewRPCFunc(commit, "tx"));
  add("broadcast_tx_sync", srv::NewRPCFunc(Bind(env, &E::BroadcastTxSync), "tx"));
  add("broadcast_tx_async", srv::NewRPCFunc(Bind(env, &E::BroadcastTxAsync), "tx"));

  add("aci_query", srv::NewRPCFunc(Bind(env, &E::ACIQuery), "path,data,height,prove"));
  add("aci_info", srv::NewRPCFunc(Bind(env, &E::ACIInfo), "", srv::Cacheable()));
  add("broadcast_evidence", srv::NewRPCFunc(Bind(env, &E::BroadcastEvidence), "evidence"));
  return r;
}

// Entries go into the caller's table beside those already there; emplace does not replace an entry
// whose name is taken.
void AddUnsafeRoutes(std::shared_ptr<Environment> env, RoutesMap& routes) {
  using E = Environment;
  routes.emplace("dial_seeds", srv::NewRPCFunc(Bind(env, &E::UnsafeDialSeeds), "seeds"));
  routes.emplace("dial_peers",
                 srv::NewRPCFunc(Bind(env, &E::UnsafeDialPeers), "peers,persistent,unconditional,private"));
  routes.emplace("unsafe_flush_mempool", srv::NewRPCFunc(Bind(env, &E::UnsafeFlushMempool), ""));
}

}  // namespace engine::rpc::core
