// The engine block-information service as modules see it: evidence, last
// commit, proposer and validators hash of the block a call's context
// executes (null outside block execution).
#ifndef CORE_ZARV_SERVICE_H_
#define CORE_ZARV_SERVICE_H_

#include <memory>

#include "framework/core/request_context.h"
#include "framework/types/block_info.h"

namespace core::zarv {

using BlockInfo = framework::types::BlockInfo;

class BlockInfoService {
 public:
  virtual ~BlockInfoService();
  virtual std::shared_ptr<const BlockInfo> GetZarvBlockInfo(const framework::core::RequestContext& ctx) const = 0;
};

}  // namespace core::zarv

#endif  // CORE_ZARV_SERVICE_H_
