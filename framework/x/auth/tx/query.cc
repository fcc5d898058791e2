/*
 * Turns what the node returns for a transaction into the response types the callers serve. Both
 * entry points take the same path: ask the node for raw results, fetch the blocks of their heights
 * into one map, then let MkTxResult decode the bytes and add the block time. Nothing is kept
 * between calls. An error at any step ends the call, so a caller gets either the complete answer
 * or an error.
 */
#include "framework/x/auth/tx/query.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/client/zarv_rpc.h"
#include "framework/core/hex.h"
#include "framework/core/time.h"
#include "framework/types/result_proto.h"
#include "framework/x/auth/tx/config.h"

namespace framework::x::auth::tx {
namespace {

namespace rpc = ::engine::rpc::client;
using BlockMap = std::map<int64_t, std::shared_ptr<const engine::types::Block>>;

types::ResultTx ToResultTx(const rpc::ResultTx& r) {
  types::ResultTx out;
  out.Hash = r.Hash.Bytes();
  out.Height = r.Height;
  out.Index = r.Index;
  out.Tx = r.Tx.Bytes();
  const auto& x = r.TxResult.Msg;
  out.TxResult.Code = x.code();
  out.TxResult.Data = x.data();
  out.TxResult.Log = x.log();
  out.TxResult.Info = x.info();
  out.TxResult.GasWanted = x.gas_wanted();
  out.TxResult.GasUsed = x.gas_used();
  out.TxResult.Events = types::EventsFromProto(x.events());
  out.TxResult.Codespace = x.codespace();
  return out;
}

// One Block call per height not fetched yet; the first failure ends the walk.
errors::Result<BlockMap> GetBlocksForTxResults(const client::Context& client_ctx,
                                               const std::vector<rpc::ResultTx>& results) {
  auto node = client_ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  BlockMap blocks;
  for (const rpc::ResultTx& r : results) {
    // Several results often share a block: heights 5, 5 and 7 cost two calls, not three.
    if (blocks.contains(r.Height)) continue;
    auto b = (*node)->Block(client_ctx.CallContext(), r.Height);
    if (!b) return errors::Fail(b.error());
    blocks.emplace(r.Height, b->Block);
  }
  return blocks;
}

// The header's time in RFC 3339 with whole seconds.
std::string BlockTime(const engine::types::Block* block) {
  const core::Time t = block != nullptr ? block->Header.Time : core::Time();
  // Rebuilding the time from its seconds with zero nanoseconds drops the fraction, so 10:00:05.7
  // is given as 10:00:05. A null block falls back to a default-constructed time.
  return core::Time::Unix(t.UnixSeconds(), 0).FormatRFC3339Nano();
}

// Needs the context's transaction configuration, since the node delivers transactions as undecoded
// bytes. The decoder may also succeed with a null pointer, which is turned into an error before
// AsAny is called on it.
errors::Result<types::TxResponse> MkTxResult(const client::Context& client_ctx, const rpc::ResultTx& r,
                                             const engine::types::Block* block) {
  if (!client_ctx.TxConfig) return errors::Fail(errors::New("client context has no transaction configuration"));
  auto decoded = client_ctx.TxConfig->GetTxDecoder()(r.Tx.Bytes());
  if (!decoded) return errors::Fail(decoded.error());
  if (*decoded == nullptr) return errors::Fail(errors::New("expecting a type implementing intoAny, got: <nil>"));
  // The decoded transaction travels inside the response as an Any; the service later reads its
  // protobuf form back from there through the cached value.
  auto any = std::make_shared<types::Any>((*decoded)->AsAny());
  types::ResultTx res = ToResultTx(r);
  return *types::NewResponseResultTx(&res, std::move(any), BlockTime(block));
}

// The pointer is borrowed from the map, so the map must outlive its use. An absent height gives
// null, which BlockTime accepts.
const engine::types::Block* Find(const BlockMap& blocks, int64_t height) {
  auto it = blocks.find(height);
  return it == blocks.end() ? nullptr : it->second.get();
}

}  // namespace

errors::Result<types::TxResponse> QueryTx(const client::Context& client_ctx, std::string_view hash_hex) {
  // Decoding comes first, so a malformed hash fails before the node is contacted.
  auto hash = core::DecodeHex(hash_hex);
  if (!hash) return errors::Fail(hash.error());
  auto node = client_ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  auto r = (*node)->Tx(client_ctx.CallContext(), *hash, true);
  if (!r) return errors::Fail(r.error());
  // A list of one lets the single lookup share the block fetch of the search.
  std::vector<rpc::ResultTx> one{*r};
  auto blocks = GetBlocksForTxResults(client_ctx, one);
  if (!blocks) return errors::Fail(blocks.error());
  return MkTxResult(client_ctx, *r, Find(*blocks, r->Height));
}

errors::Result<types::SearchTxsResult> QueryTxsByEvents(const client::Context& client_ctx, int64_t page,
                                                        int64_t limit, std::string_view query,
                                                        std::string_view order_by) {
  if (query.empty()) return errors::Fail(errors::New("query cannot be empty"));
  if (page < 1) page = 1;
  if (limit < 1) limit = 100;
  auto node = client_ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  auto found = (*node)->TxSearch(client_ctx.CallContext(), std::string(query), false, static_cast<int>(page),
                                 static_cast<int>(limit),
                                 std::string(order_by));
  // The message gains a prefix while the original error stays attached as the cause.
  if (!found) return errors::Fail(errors::WithCause("failed to search for txs: " + found.error().Message(), found.error()));
  auto blocks = GetBlocksForTxResults(client_ctx, found->Txs);
  if (!blocks) return errors::Fail(blocks.error());
  types::SearchTxsResult out;
  out.Txs.reserve(found->Txs.size());
  for (const rpc::ResultTx& r : found->Txs) {
    auto resp = MkTxResult(client_ctx, r, Find(*blocks, r.Height));
    // One transaction that can't be converted fails the whole page; none is skipped.
    if (!resp) return errors::Fail(resp.error());
    out.Txs.push_back(std::make_shared<types::TxResponse>(std::move(*resp)));
  }
  // A negative count would become a huge number when cast to unsigned, so it is taken as 0.
  const uint64_t total = found->TotalCount < 0 ? 0 : static_cast<uint64_t>(found->TotalCount);
  out.TotalCount = total;
  out.Count = out.Txs.size();
  out.PageNumber = static_cast<uint64_t>(page);
  out.Limit = static_cast<uint64_t>(limit);
  // Division rounded up: 101 matches at 100 a page give (101 + 99) / 100 = 2 pages. The limit is
  // at least 1 by now, so the division is defined.
  out.PageTotal = total == 0 ? 0 : (total + out.Limit - 1) / out.Limit;
  return out;
}

}  // namespace framework::x::auth::tx
