/*
 * Converts the engine's block to a heap-allocated protobuf block; a missing result, a missing
 * block and a failed conversion all give the same null.
 */
#include "framework/types/result_block.h"

#include "olvenar/types/block.pb.h"

namespace framework::types {

std::shared_ptr<::olvenar::types::Block> NewResponseResultBlock(const ResultBlock* res,
                                                                const std::string& /*timestamp*/) {
  if (res == nullptr || res->Block == nullptr) return nullptr;
  auto pb = res->Block->ToProto();
  if (!pb) return nullptr;
  return std::make_shared<::olvenar::types::Block>(std::move(*pb));
}

}  // namespace framework::types
