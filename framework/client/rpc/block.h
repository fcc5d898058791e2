// Blocks, block searches and the chain height read straight from the
// consensus engine's RPC interface through the client context, converted
// to the framework's response records.
#ifndef FRAMEWORK_CLIENT_RPC_BLOCK_H_
#define FRAMEWORK_CLIENT_RPC_BLOCK_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/client/context.h"
#include "framework/client/zarv_rpc.h"
#include "framework/errors/result.h"
#include "framework/types/result.h"

namespace olvenar::types {
class Block;
}  // namespace olvenar::types

namespace framework::client::rpc {

// The node's latest block height; -1 with the error on failure.
std::pair<int64_t, errors::Error> GetChainHeight(const Context& ctx);

// One page of the block search. PageTotal is the total count over the
// limit, rounded up (0 when either is 0).
errors::Result<types::SearchBlocksResult> QueryBlocks(const Context& ctx, int page, int limit,
                                                      const std::string& query, const std::string& orderBy);

// The block at `height` (none: the latest).
errors::Result<std::shared_ptr<::olvenar::types::Block>> GetBlockByHeight(const Context& ctx,
                                                                          std::optional<int64_t> height);
// The block of a hexadecimal hash; "block not found with hash: %s" when the
// node has none.
errors::Result<std::shared_ptr<::olvenar::types::Block>> GetBlockByHash(const Context& ctx,
                                                                        const std::string& hashHex);

// Each result converted in order; the first that gives no block fails.
errors::Result<std::vector<std::shared_ptr<::olvenar::types::Block>>> formatBlockResults(
    const std::vector<ZarvRPC::ResultBlock>& results);

}  // namespace framework::client::rpc

#endif  // FRAMEWORK_CLIENT_RPC_BLOCK_H_
