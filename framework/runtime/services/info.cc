/*
 * Answers header and block information by unwrapping the call's Context on each request; the
 * services hold no state, so nothing is cached between calls.
 */
#include "framework/runtime/services/info.h"

#include "framework/types/context.h"

namespace framework::runtime::services {

::core::header::Info headerInfoService::GetHeaderInfo(const core::RequestContext& ctx) const {
  return types::UnwrapSDKContext(ctx).HeaderInfo();
}

std::shared_ptr<const ::core::zarv::BlockInfo> zarvInfoService::GetZarvBlockInfo(
    const core::RequestContext& ctx) const {
  return types::UnwrapSDKContext(ctx).ZarvInfo();
}

}  // namespace framework::runtime::services
