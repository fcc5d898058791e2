// TxRunner: what runs the transactions of one block for the application
// engine, given the function that delivers one of them.
//
// The ACI result records are only forward-declared (include
// "olvenar/aci/types.pb.h" to use them).
#ifndef FRAMEWORK_TYPES_TX_RUNNER_H_
#define FRAMEWORK_TYPES_TX_RUNNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/context.h"
#include "framework/types/handler.h"

namespace olvenar::aci {
class ExecTxResult;
}  // namespace olvenar::aci

namespace framework::types {

// Runs one transaction of the block: its raw bytes, the decoded transaction,
// a multistore to run on (null: the block's state), its index in the block
// and a cache of values for that run (may be null).
using DeliverTxFunc = std::function<olvenar::aci::ExecTxResult(
    core::BytesView tx_bytes, std::shared_ptr<Tx> tx, MultiStoreRef ms, int64_t index, IncarnationCacheRef cache)>;

class TxRunner {
 public:
  virtual ~TxRunner() = default;
  // One result per transaction in block order, or an error (no results).
  virtual errors::Result<std::vector<olvenar::aci::ExecTxResult>> Run(const Context& ctx, MultiStoreRef ms,
                                                                       const std::vector<core::BytesView>& txs,
                                                                       const DeliverTxFunc& deliver) = 0;
  // A runner that wraps another answers it here; null for none.
  virtual TxRunner* Unwrap() { return nullptr; }
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_TX_RUNNER_H_
