// The engine's RPC block answer and the protobuf block a client is given
// for it. Apart from result.h so that only its users pull in the engine's
// block.
#ifndef FRAMEWORK_TYPES_RESULT_BLOCK_H_
#define FRAMEWORK_TYPES_RESULT_BLOCK_H_

#include <memory>
#include <string>

#include "engine/types/block.h"

namespace olvenar::types {
class Block;
}  // namespace olvenar::types

namespace framework::types {

// The answer of the RPC block lookup.
struct ResultBlock {
  engine::types::BlockID BlockID;
  std::shared_ptr<engine::types::Block> Block;
};

// The protobuf form of the result's block; none without a result or a
// block, or when the block cannot be converted. The timestamp is not used.
std::shared_ptr<::olvenar::types::Block> NewResponseResultBlock(const ResultBlock* res, const std::string& timestamp);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_RESULT_BLOCK_H_
