// Consensus-key rotation records from untrusted bytes: the bytes as a lock
// value, as an evidence-expiry value and as an apply-queue value read back
// by the end-block steps and the export, and as a staking genesis state
// that, when its validation passes, has its rotation lists imported into a
// fresh store. Every path ends in a clear error or a result, never a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/x/staking/genesis.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "framework/x/staking/types/keys.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace st = framework::x::staking::types;
  namespace tu = framework::x::staking::keeper::testutil;
  const auto bytes = fuzz::AsView(data, size);

  if (auto lock = st::ParseRotationLockedConsAddrIndexValue(bytes)) {
    FUZZ_CHECK(size == lock->second.size() + 2);
  }

  {
    tu::Fixture f;
    auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
    store->Set(st::GetConsKeyEvidenceExpiryQueueKey(f.ctx.BlockTime(), tu::Addr('c')), bytes);
    store->Set(st::GetConsKeyRotationApplyQueueKey(f.ctx.BlockHeight(), tu::Addr('v')), bytes);
    (void)f.keeper->ExportConsKeyRotationHistory(f.ctx);
    (void)f.keeper->ExportPendingConsKeyRotations(f.ctx, f.ctx.BlockHeight() + 1);
    (void)f.keeper->PendingConsKeyRotations(f.ctx);
    (void)f.keeper->ApplyConsKeyRotations(f.ctx);
    const auto later = framework::core::Time::Unix(f.ctx.BlockTime().UnixSeconds() + 1, 0);
    (void)f.keeper->PruneMaturedConsKeyRotations(f.ctx.WithBlockTime(later).WithBlockHeight(f.ctx.BlockHeight() + 1));
  }

  tu::Fixture f;
  st::GenesisState gs;
  if (f.cdc.Unmarshal(bytes, gs)) return 0;
  if (auto err = framework::x::staking::ValidateGenesis(gs, *f.registry)) {
    (void)err.Message();
    return 0;
  }
  const std::vector<st::ConsensusKeyRotationHistory> history(gs.consensus_key_rotation_history().begin(),
                                                             gs.consensus_key_rotation_history().end());
  const std::vector<st::PendingConsensusKeyRotation> pending(gs.pending_consensus_key_rotations().begin(),
                                                             gs.pending_consensus_key_rotations().end());
  if (auto err = f.keeper->ImportConsKeyRotations(f.ctx.WithBlockHeight(0), history, pending)) (void)err.Message();
  return 0;
}
