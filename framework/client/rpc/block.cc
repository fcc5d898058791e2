/*
 * Answers block, block search and chain height queries by asking the node held by the client
 * context and turning the engine's results into Block messages. Each query fetches the node first,
 * so a context without one fails before a request is made. Blocks that are returned, single or
 * from a search, all pass through convert, which turns a result it can't use into an error.
 */
#include "framework/client/rpc/block.h"

#include <fmt/format.h>

#include "engine/libs/json/json.h"
#include "framework/core/bytes.h"
#include "framework/types/result_block.h"
#include "olvenar/types/block.pb.h"

namespace framework::client::rpc {

namespace {

// When no block comes out, the error quotes the whole result as JSON to show what the node sent,
// or "<nil>" if marshalling fails too.
errors::Result<std::shared_ptr<::olvenar::types::Block>> convert(const ZarvRPC::ResultBlock& res) {
  const types::ResultBlock r{res.BlockID, res.Block};
  auto block = types::NewResponseResultBlock(&r, "");
  if (block) return block;
  // Registered before Marshal, and only on this path, since a successful conversion needs no JSON.
  engine::rpc::core::types::RegisterResultJSONTypes();
  auto text = engine::libs::json::Marshal(res);
  return errors::Fail(errors::Newf("unable to create response block from zarv result block: {}",
                                   text ? *text : std::string("<nil>")));
}

}  // namespace

std::pair<int64_t, errors::Error> GetChainHeight(const Context& ctx) {
  auto node = ctx.GetNode();
  if (!node) return {-1, node.error()};
  auto status = (*node)->Status(ctx.GetCmdContextWithFallback());
  if (!status) return {-1, status.error()};
  return {status->SyncInfo.LatestBlockHeight, {}};
}

// Page and limit go to the node as given and are echoed in the result. Count is the number of
// blocks on this page, TotalCount the node's figure for the whole search.
errors::Result<types::SearchBlocksResult> QueryBlocks(const Context& ctx, int page, int limit,
                                                      const std::string& query, const std::string& orderBy) {
  auto node = ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  auto res = (*node)->BlockSearch(ctx.GetCmdContextWithFallback(), query, page, limit, orderBy);
  if (!res) return errors::Fail(res.error());
  auto blocks = formatBlockResults(res->Blocks);
  if (!blocks) return errors::Fail(blocks.error());
  types::SearchBlocksResult out;
  out.TotalCount = res->TotalCount;
  out.Count = static_cast<int64_t>(blocks->size());
  out.PageNumber = page;
  out.Limit = limit;
  // Adding limit − 1 before the integer division rounds up: 25 blocks at 10 a page give 34 / 10 =
  // 3. The limit test also prevents a division by zero.
  out.PageTotal = (limit == 0 || res->TotalCount == 0) ? 0 : (res->TotalCount + limit - 1) / limit;
  out.Blocks = std::move(*blocks);
  return out;
}

errors::Result<std::shared_ptr<::olvenar::types::Block>> GetBlockByHeight(const Context& ctx,
                                                                          std::optional<int64_t> height) {
  auto node = ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  auto res = (*node)->Block(ctx.GetCmdContextWithFallback(), height);
  if (!res) return errors::Fail(res.error());
  return convert(*res);
}

errors::Result<std::shared_ptr<::olvenar::types::Block>> GetBlockByHash(const Context& ctx,
                                                                        const std::string& hashHex) {
  auto node = ctx.GetNode();
  if (!node) return errors::Fail(node.error());
  // Malformed hex is reported without sending the node a request.
  core::OptBytes hash = core::HexDecode(hashHex);
  if (!hash) return errors::Fail(errors::Newf("encoding/hex: invalid byte in {:?}", hashHex));
  auto res = (*node)->BlockByHash(ctx.GetCmdContextWithFallback(), *hash);
  if (!res) return errors::Fail(res.error());
  // A node may answer an unknown hash with success and no block; without this test convert would
  // report that as a failed conversion.
  if (res->Block == nullptr) return errors::Fail(errors::Newf("block not found with hash: {}", hashHex));
  return convert(*res);
}

// On failure the blocks converted so far are dropped, so a caller gets a full page or an error.
errors::Result<std::vector<std::shared_ptr<::olvenar::types::Block>>> formatBlockResults(
    const std::vector<ZarvRPC::ResultBlock>& results) {
  std::vector<std::shared_ptr<::olvenar::types::Block>> out;
  out.reserve(results.size());
  for (const auto& r : results) {
    auto b = convert(r);
    if (!b) return errors::Fail(b.error());
    out.push_back(std::move(*b));
  }
  return out;
}

}  // namespace framework::client::rpc
