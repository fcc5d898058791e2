// The consumer of streamed state, and the call context the node hands it.
//
// An ACIListener is told, after each finalised block, the block's request and
// response, and after each commit, the commit response and the state changes
// of that block in write order. Listeners are called synchronously, from the
// thread that executes blocks.
//
// ListenContext is deliberately small: the block height, a logger and whether
// a listener failure stops the node. The execution context of the state
// machine implements it where it registers listeners; a plugin process gets a
// context with no block data (height 0, a no-op logger, StopNodeOnErr false).
#ifndef FRAMEWORK_STORE_STREAMING_LISTENER_H_
#define FRAMEWORK_STORE_STREAMING_LISTENER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/errors.h"
#include "framework/store/types/records.h"

namespace olvenar::aci {
class RequestFinalizeBlock;
class ResponseFinalizeBlock;
class ResponseCommit;
}  // namespace olvenar::aci

namespace framework::store::streaming {

class ListenContext {
 public:
  virtual ~ListenContext() = default;
  virtual int64_t BlockHeight() const = 0;
  virtual std::shared_ptr<core::Logger> Logger() const = 0;
  // Whether a failed listener call logs the failure and ends the node.
  virtual bool StopNodeOnErr() const = 0;
};

class ACIListener {
 public:
  virtual ~ACIListener() = default;
  // The request and response of one finalised block, whole and unchanged.
  virtual errors::Error ListenFinalizeBlock(const ListenContext* ctx, const ::olvenar::aci::RequestFinalizeBlock& req,
                                            const ::olvenar::aci::ResponseFinalizeBlock& res) = 0;
  // A commit response with the state changes of that block.
  virtual errors::Error ListenCommit(const ListenContext* ctx, const ::olvenar::aci::ResponseCommit& res,
                                     const std::vector<types::StoreKVPair>& changeSet) = 0;
};

}  // namespace framework::store::streaming

#endif  // FRAMEWORK_STORE_STREAMING_LISTENER_H_
