// The engine's working states: up to four cache branches of the root
// multistore, each with its Context: the check state (modes Check, ReCheck,
// Simulate and the vote-extension modes), the prepare-proposal state, the
// process-proposal state and the finalize state (the block being executed,
// written back at commit).
//
// Locks, always in this order: the engine's own lock, then the manager's
// `stateMut` (over the four references), then a state's `mtx` (over its
// Context). GetState takes `stateMut` for reading; SetState and ClearState
// for writing, calling SetContext of the new state while they hold it.
// Contexts are values: a transaction context is a copy and never flows back;
// its writes reach the state only through its branch's write-back.
#ifndef FRAMEWORK_BASEAPP_STATE_STATE_H_
#define FRAMEWORK_BASEAPP_STATE_STATE_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "framework/core/logger.h"
#include "framework/core/tracing.h"
#include "framework/store/types/multistore.h"
#include "framework/store/types/streaming.h"
#include "framework/types/context.h"
#include "framework/types/dec_coin.h"

namespace olvenar::types {
class Header;
}  // namespace olvenar::types

namespace framework::baseapp::state {

using types::ExecMode;

// The engine's query gas limit and the node's minimum gas prices.
struct GasConfig {
  uint64_t QueryGasLimit = 0;
  types::DecCoins MinGasPrices;
};

class State {
 public:
  State(std::shared_ptr<store::types::CacheMultiStore> ms, types::Context ctx)
      : MultiStore(std::move(ms)), ctx_(std::move(ctx)) {}

  // A copy of the state's Context.
  types::Context Context() const;
  void SetContext(types::Context ctx);
  // A further branch of the state's branch.
  std::shared_ptr<store::types::CacheMultiStore> CacheMultiStore() const {
    return static_cast<store::types::MultiStore&>(*MultiStore).CacheMultiStore();
  }

  // The branch of the root multistore that the state writes into.
  const std::shared_ptr<store::types::CacheMultiStore> MultiStore;

 private:
  friend class Manager;
  mutable std::shared_mutex mtx_;
  types::Context ctx_;
  std::shared_ptr<core::Span> span_;  // "Block", in the finalize state only
};

class Manager {
 public:
  explicit Manager(GasConfig gas_config) : gasConfig_(std::move(gas_config)) {}

  // The state of the mode: PrepareProposal, ProcessProposal and Finalize
  // have their own; every other value gives the check state. May be null.
  std::shared_ptr<State> GetState(ExecMode mode) const;
  // A fresh state over a new branch of `ms` for Check, PrepareProposal,
  // ProcessProposal or Finalize; the old one is dropped unwritten. Panics
  // "invalid runTxMode for setState: %d" for another mode.
  void SetState(ExecMode mode, const std::shared_ptr<store::types::MultiStore>& ms,
                const olvenar::types::Header& header, std::shared_ptr<core::Logger> logger,
                store::types::StreamingManager streaming);
  // Drops the state (ending the finalize state's "Block" span). Panics
  // "invalid runTxMode for clearState: %d" for another mode.
  void ClearState(ExecMode mode);

  const GasConfig& GasConfigRef() const { return gasConfig_; }

 private:
  std::shared_ptr<State>* slot(ExecMode mode);
  mutable std::shared_mutex stateMut_;
  std::shared_ptr<State> checkState_;
  std::shared_ptr<State> prepareProposalState_;
  std::shared_ptr<State> processProposalState_;
  std::shared_ptr<State> finalizeBlockState_;
  const GasConfig gasConfig_;
};

// The tracer of the "Block" span.
core::Tracer& Tracer();

}  // namespace framework::baseapp::state

#endif  // FRAMEWORK_BASEAPP_STATE_STATE_H_
