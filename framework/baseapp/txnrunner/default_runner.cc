/*
 * Decodes and delivers a block's transactions one after another in a single loop, so that the
 * result at index i belongs to the transaction at index i.
 */
#include "framework/baseapp/txnrunner/default_runner.h"

#include "framework/errors/aci.h"
#include "framework/types/errors.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp::txnrunner {

errors::Result<std::vector<olvenar::aci::ExecTxResult>> DefaultRunner::Run(const types::Context& ctx,
                                                                           types::MultiStoreRef,
                                                                           const std::vector<core::BytesView>& txs,
                                                                           const types::DeliverTxFunc& deliver) {
  std::vector<olvenar::aci::ExecTxResult> results;
  results.reserve(txs.size());
  for (size_t i = 0; i < txs.size(); ++i) {
    // Without a decoder each transaction takes the undecodable path below, and deliver is not
    // called.
    auto tx = txDecoder_ ? txDecoder_(txs[i]) : errors::Result<std::shared_ptr<types::Tx>>(errors::Fail(types::ErrTxDecode));
    olvenar::aci::ExecTxResult res;
    if (!tx) {
      // Never with the trace: the decoder's own text is not part of it.
      res = errors::ResponseExecTxResultWithEvents(types::ErrTxDecode, 0, 0, {}, false);
    } else {
      res = deliver(txs[i], std::move(*tx), nullptr, static_cast<int64_t>(i), nullptr);
    }
    // Looked at only after a delivery: a cancellation during transaction i lets it finish, then
    // drops its result with the earlier ones. An empty block returns without asking the context.
    if (errors::Error err = ctx.Err()) return errors::Fail(err);
    results.push_back(std::move(res));
  }
  return results;
}

}  // namespace framework::baseapp::txnrunner
