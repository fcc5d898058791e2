// The header service as modules see it: the header information (height,
// hash, time, chain id, app hash) of the block a call's context executes.
#ifndef CORE_HEADER_SERVICE_H_
#define CORE_HEADER_SERVICE_H_

#include "framework/core/request_context.h"
#include "framework/types/block_info.h"

namespace core::header {

using Info = framework::types::HeaderInfo;

class Service {
 public:
  virtual ~Service();
  virtual Info GetHeaderInfo(const framework::core::RequestContext& ctx) const = 0;
};

}  // namespace core::header

#endif  // CORE_HEADER_SERVICE_H_
