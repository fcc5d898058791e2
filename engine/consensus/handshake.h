// The start-up handshake: before consensus starts, the application, the
// engine state and the block store are brought to one height. The
// application says what it last committed (Info); a new chain is
// initialised in it (InitChain); stored blocks are replayed into it, and
// when needed into the state, until all three agree; and its app hash must
// be the one the state expects.
//
// Runs on the node's start-up task alone, before the consensus state and
// the reactors exist. Inconsistent store and state heights and app-hash
// mismatches after replay are broken invariants: they throw
// framework::errors::Panic rather than return, since no start may go on
// over them.
#ifndef ENGINE_CONSENSUS_HANDSHAKE_H_
#define ENGINE_CONSENSUS_HANDSHAKE_H_

#include <cstdint>
#include <memory>

#include "engine/aci/types/application.h"
#include "engine/libs/log/logger.h"
#include "engine/mempool/mempool.h"
#include "engine/proxy/app_conn.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/state/execution.h"
#include "engine/state/services.h"
#include "engine/state/state.h"
#include "engine/state/store.h"
#include "engine/types/event_bus.h"
#include "engine/types/genesis.h"
#include "framework/core/request_context.h"

namespace engine::consensus {

using framework::core::Bytes;
using framework::errors::Error;
using framework::errors::Result;

class Handshaker {
 public:
  Handshaker(std::shared_ptr<state::Store> state_store, const state::State& state,
             std::shared_ptr<state::BlockStore> store, ::engine::types::GenesisDoc gen_doc);

  void SetLogger(engine::libs::log::LoggerRef logger) { logger_ = std::move(logger); }
  // The publisher the replay executor gets when the last block is applied.
  void SetEventBus(std::shared_ptr<::engine::types::BlockEventPublisher> event_bus) { event_bus_ = std::move(event_bus); }
  // Blocks replayed so far.
  int NBlocks() const { return n_blocks_; }

  Error Handshake(proxy::AppConns& proxy_app);
  Error HandshakeWithContext(const framework::core::RequestContextRef& ctx, proxy::AppConns& proxy_app);

  // Brings the application at `app_block_height` (with `app_hash`) and the
  // state up to the block store; the final app hash.
  Result<Bytes> ReplayBlocks(const state::State& state, Bytes app_hash, int64_t app_block_height,
                             proxy::AppConns& proxy_app);
  Result<Bytes> ReplayBlocksWithContext(const framework::core::RequestContextRef& ctx, Bytes app_hash,
                                        int64_t app_block_height, proxy::AppConns& proxy_app, state::State state);

 private:
  Result<Bytes> replayBlocks(const framework::core::RequestContextRef& ctx, const state::State& state,
                             proxy::AppConns& proxy_app, int64_t app_block_height, int64_t store_block_height,
                             bool mutate_state);
  Result<state::State> replayBlock(const state::State& state, int64_t height, std::shared_ptr<proxy::AppConnConsensus> conn);

  std::shared_ptr<state::Store> state_store_;
  state::State initial_state_;
  std::shared_ptr<state::BlockStore> store_;
  std::shared_ptr<::engine::types::BlockEventPublisher> event_bus_;
  ::engine::types::GenesisDoc gen_doc_;
  engine::libs::log::LoggerRef logger_;
  int n_blocks_ = 0;
};

std::unique_ptr<Handshaker> NewHandshaker(std::shared_ptr<state::Store> state_store, const state::State& state,
                                          std::shared_ptr<state::BlockStore> store, ::engine::types::GenesisDoc gen_doc);

// Panics "block.AppHash does not match AppHash after replay. ..." when the
// hash is not the block header's.
void assertAppHashEqualsOneFromBlock(const Bytes& app_hash, ::engine::types::Block& block);
// Panics "state.AppHash does not match AppHash after replay. ..." when the
// hash is not the state's.
void assertAppHashEqualsOneFromState(const Bytes& app_hash, const state::State& state);

// A mempool that holds nothing, for the replay executor.
class emptyMempool final : public mempool::Mempool {
 public:
  Error CheckTx(::engine::types::Tx, mempool::CheckTxCallback, const mempool::TxInfo&) override { return {}; }
  void EnableTxsAvailable() override {}
  void Flush() override {}
  Error FlushAppConn() override { return {}; }
  void Lock() override {}
  ::engine::types::Txs ReapMaxBytesMaxGas(int64_t, int64_t) override { return {}; }
  ::engine::types::Txs ReapMaxTxs(int) override { return {}; }
  Error RemoveTxByKey(const ::engine::types::TxKey&) override { return {}; }
  int Size() override { return 0; }
  int64_t SizeBytes() override { return 0; }
  // A new queue that never delivers.
  std::shared_ptr<mempool::TxsAvailableQueue> TxsAvailable() override;
  void Unlock() override {}
  Error Update(int64_t, const ::engine::types::Txs&, const mempool::ExecTxResults&, mempool::PreCheckFunc,
               mempool::PostCheckFunc) override {
    return {};
  }
  int64_t TxsBytes() { return 0; }
  Error InitWAL() { return {}; }
  void CloseWAL() {}
};

// A consensus connection over an application of its own that answers
// FinalizeBlock with `resp` and every other call as the base application:
// the last block is applied to the state without the application executing
// it a second time.
std::shared_ptr<proxy::AppConnConsensus> newMockProxyApp(const olvenar::aci::ResponseFinalizeBlock& resp);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_HANDSHAKE_H_
