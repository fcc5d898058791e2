// State streaming: the listeners that follow every finalised block and
// commit, and the manager record the execution context carries.
//
// Header only; the ACI messages are only forward-declared here (include
// "olvenar/aci/types.pb.h" to read them).
#ifndef FRAMEWORK_STORE_TYPES_STREAMING_H_
#define FRAMEWORK_STORE_TYPES_STREAMING_H_

#include <memory>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/errors/errors.h"
#include "framework/store/types/records.h"

namespace olvenar::aci {
class RequestFinalizeBlock;
class ResponseFinalizeBlock;
class ResponseCommit;
}  // namespace olvenar::aci

namespace framework::store::types {

// A consumer of streamed state. `ctx` is the call's context (an execution
// context in practice, which offers the block height, logger and streaming
// manager). An error is the listener's own; whether it stops the node is
// the manager's StopNodeOnErr.
class ACIListener {
 public:
  virtual ~ACIListener() = default;
  // A commit response with the state changes of that block.
  virtual errors::Error ListenCommit(const core::RequestContext& ctx, const olvenar::aci::ResponseCommit& res,
                                     const std::vector<StoreKVPair>& changeSet) = 0;
  // A finalised block's request and response, whole and unchanged.
  virtual errors::Error ListenFinalizeBlock(const core::RequestContext& ctx,
                                            const olvenar::aci::RequestFinalizeBlock& req,
                                            const olvenar::aci::ResponseFinalizeBlock& res) = 0;
};

struct StreamingManager {
  std::vector<std::shared_ptr<ACIListener>> ACIListeners;
  // Whether a listener error stops the node.
  bool StopNodeOnErr = false;
};

}  // namespace framework::store::types

#endif  // FRAMEWORK_STORE_TYPES_STREAMING_H_
