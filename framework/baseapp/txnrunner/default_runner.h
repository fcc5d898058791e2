// DefaultRunner: the sequential transaction runner, the only one this
// program has. It decodes each transaction of the block and delivers it, in
// block order, on the block's own state; cancellation of the context is
// observed after each transaction.
#ifndef FRAMEWORK_BASEAPP_TXNRUNNER_DEFAULT_RUNNER_H_
#define FRAMEWORK_BASEAPP_TXNRUNNER_DEFAULT_RUNNER_H_

#include "framework/types/handler.h"
#include "framework/types/tx_runner.h"

namespace framework::baseapp::txnrunner {

// The parallel executor's runner type. The program has no parallel
// executor; the type exists so that the engine can refuse to combine one
// with the block gas meter.
class STMRunner : public types::TxRunner {};

class DefaultRunner final : public types::TxRunner {
 public:
  explicit DefaultRunner(types::TxDecoder decoder) : txDecoder_(std::move(decoder)) {}

  // An undecodable transaction's result is ErrTxDecode itself (codespace
  // "sdk", code 2, its log "tx parse error", no gas, no events); the block
  // goes on. The multistore is not used: every transaction runs on the
  // block's state. A cancelled context ends the run with its error and no
  // results.
  errors::Result<std::vector<olvenar::aci::ExecTxResult>> Run(const types::Context& ctx, types::MultiStoreRef ms,
                                                               const std::vector<core::BytesView>& txs,
                                                               const types::DeliverTxFunc& deliver) override;

 private:
  types::TxDecoder txDecoder_;
};

}  // namespace framework::baseapp::txnrunner

#endif  // FRAMEWORK_BASEAPP_TXNRUNNER_DEFAULT_RUNNER_H_
