// The no-op mempool (mempool type "nop"): the application keeps, spreads
// and proposes transactions itself; this one refuses every submission and
// holds nothing. NopMempoolReactor answers WaitSync for the node and the
// RPC; it is never registered with a switch.
#ifndef ENGINE_MEMPOOL_NOP_MEMPOOL_H_
#define ENGINE_MEMPOOL_NOP_MEMPOOL_H_

#include <functional>

#include "engine/mempool/errors.h"
#include "engine/mempool/mempool.h"
#include "engine/p2p/p2p.h"

namespace engine::mempool {

class NopMempool final : public Mempool {
 public:
  // ErrNotAllowed.
  Error CheckTx(types::Tx, CheckTxCallback, const TxInfo&) override { return ErrNotAllowed; }
  void EnableTxsAvailable() override {}
  void Flush() override {}
  Error FlushAppConn() override { return {}; }
  void Lock() override {}
  types::Txs ReapMaxBytesMaxGas(int64_t, int64_t) override { return {}; }
  types::Txs ReapMaxTxs(int) override { return {}; }
  // ErrNotAllowed.
  Error RemoveTxByKey(const types::TxKey&) override { return ErrNotAllowed; }
  int Size() override { return 0; }
  int64_t SizeBytes() override { return 0; }
  // None: waiting on it never ends.
  std::shared_ptr<TxsAvailableQueue> TxsAvailable() override { return nullptr; }
  void Unlock() override {}
  Error Update(int64_t, const types::Txs&, const ExecTxResults&, PreCheckFunc, PostCheckFunc) override { return {}; }
  void SetTxRemovedCallback(std::function<void(const types::TxKey&)>) {}
};

class NopMempoolReactor final : public p2p::BaseReactor {
 public:
  NopMempoolReactor() : BaseReactor("NopMempoolReactor", this) {}
  bool WaitSync() const { return false; }
  p2p::PeerPtr InitPeer(p2p::PeerPtr) override { return nullptr; }
  void SetSwitch(p2p::Switcher*) override {}
};

}  // namespace engine::mempool

#endif  // ENGINE_MEMPOOL_NOP_MEMPOOL_H_
