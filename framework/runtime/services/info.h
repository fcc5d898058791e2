// The module runtime's header and engine block-information services: what
// the application engine set on the call's Context for the block it
// executes. A context without a Context panics as UnwrapSDKContext does.
#ifndef FRAMEWORK_RUNTIME_SERVICES_INFO_H_
#define FRAMEWORK_RUNTIME_SERVICES_INFO_H_

#include <memory>

#include "core/header/service.h"
#include "core/zarv/service.h"

namespace framework::runtime::services {

class headerInfoService final : public ::core::header::Service {  // NOLINT: the system's own name
 public:
  ::core::header::Info GetHeaderInfo(const core::RequestContext& ctx) const override;
};

// Null when the Context carries no block information.
class zarvInfoService final : public ::core::zarv::BlockInfoService {  // NOLINT: the system's own name
 public:
  std::shared_ptr<const ::core::zarv::BlockInfo> GetZarvBlockInfo(const core::RequestContext& ctx) const override;
};

}  // namespace framework::runtime::services

#endif  // FRAMEWORK_RUNTIME_SERVICES_INFO_H_
