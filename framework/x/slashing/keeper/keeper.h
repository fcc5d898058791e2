// The slashing keeper: signing records, the missed-block bitmap, the
// parameters, liveness punishment, the staking hooks and the penalties.
//
// It holds handles only, so copies are interchangeable: every operation
// opens the module store afresh for the Context it is given.
#ifndef FRAMEWORK_X_SLASHING_KEEPER_KEEPER_H_
#define FRAMEWORK_X_SLASHING_KEEPER_KEEPER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/context.h"
#include "framework/x/slashing/keeper/bitmap.h"
#include "framework/x/slashing/types/expected_keepers.h"
#include "framework/x/slashing/types/params.h"
#include "framework/x/staking/types/hooks.h"

namespace framework::x::slashing::keeper {

namespace slt = ::framework::x::slashing::types;
using Context = framework::types::Context;
using core::Bytes;
using core::BytesView;
using math::LegacyDec;
using slt::MissedBlock;
using slt::Params;
using slt::ValidatorSigningInfo;

class Keeper {
 public:
  Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
         std::shared_ptr<const slt::StakingKeeper> sk, std::string authority);

  const std::string& GetAuthority() const { return authority_; }
  std::shared_ptr<core::Logger> Logger(const Context& ctx) const;
  const slt::StakingKeeper& Staking() const { return *sk_; }

  // ---- parameters (absent: the zero record, no error) ----
  errors::Result<Params> GetParams(const Context& ctx) const;
  // No validation here: callers validate.
  errors::Error SetParams(const Context& ctx, const Params& p) const;
  errors::Result<int64_t> SignedBlocksWindow(const Context& ctx) const;
  // window × fraction, half to even.
  errors::Result<int64_t> MinSignedPerWindow(const Context& ctx) const;
  errors::Result<std::chrono::nanoseconds> DowntimeJailDuration(const Context& ctx) const;
  errors::Result<LegacyDec> SlashFractionDoubleSign(const Context& ctx) const;
  errors::Result<LegacyDec> SlashFractionDowntime(const Context& ctx) const;

  // ---- signing records (absent: the zero record with ErrNoSigningInfoFound) ----
  errors::Result<ValidatorSigningInfo> GetValidatorSigningInfo(const Context& ctx, BytesView cons) const;
  bool HasValidatorSigningInfo(const Context& ctx, BytesView cons) const;
  // Written under `cons`; the record's own address is not compared with it.
  errors::Error SetValidatorSigningInfo(const Context& ctx, BytesView cons, const ValidatorSigningInfo& info) const;
  errors::Error DeleteValidatorSigningInfo(const Context& ctx, BytesView cons) const;
  // No record under `old_cons`: nothing to do.
  errors::Error MoveValidatorSigningInfo(const Context& ctx, BytesView old_cons, BytesView new_cons) const;
  // Ascending key order; a record that does not decode ends the walk with
  // its error; the visitor answers true to stop.
  errors::Error IterateValidatorSigningInfos(
      const Context& ctx, const std::function<bool(BytesView, const ValidatorSigningInfo&)>& cb) const;

  // ---- missed-block bitmap (a missing chunk reads all clear) ----
  errors::Result<bool> GetMissedBlockBitmapValue(const Context& ctx, BytesView cons, int64_t index) const;
  // Writes the chunk even when the bit did not change.
  errors::Error SetMissedBlockBitmapValue(const Context& ctx, BytesView cons, int64_t index, bool missed) const;
  errors::Error DeleteMissedBlockBitmap(const Context& ctx, BytesView cons) const;
  // Collects every chunk first, then writes each under the new address and
  // deletes the old key; chunks already under the new address stay.
  errors::Error MoveMissedBlockBitmap(const Context& ctx, BytesView old_cons, BytesView new_cons) const;
  // Chunks in key order (little-endian index bytes); the visitor answering
  // true skips only the rest of that chunk.
  errors::Error IterateMissedBlockBitmap(const Context& ctx, BytesView cons,
                                         const std::function<bool(int64_t, bool)>& cb) const;
  errors::Result<std::vector<MissedBlock>> GetValidatorMissedBlocks(const Context& ctx, BytesView cons) const;

  // ---- liveness ----
  // One vote of the last commit. Only flag 1 (absent) is a miss. A jailed
  // validator is skipped before anything else is read. Past the grace
  // period, more misses than the window allows slash the validator by the
  // downtime fraction at height h - 2 with the vote's power, jail it, and
  // reset its counter, offset and bitmap. A stored window of 0 or less (no
  // parameter record) fails with the parameter check's text before any
  // modulo, writing nothing. A window shrunk by a parameter change leaves
  // the bits beyond it counted until the next reset.
  errors::Error HandleValidatorSignature(const Context& ctx, BytesView cons, int64_t power, int32_t flag) const;

  // ---- consensus-key relation ----
  errors::Error AddPubkey(const Context& ctx, const staking::types::PubKeyPtr& key) const;
  // Absent: "address %s not found" with the bech32 consensus address.
  errors::Result<staking::types::PubKeyPtr> GetPubkey(const Context& ctx, BytesView addr) const;
  errors::Error deleteAddrPubkeyRelation(const Context& ctx, BytesView addr) const;

  // ---- penalties ----
  errors::Error Slash(const Context& ctx, BytesView cons, const LegacyDec& fraction, int64_t power,
                      int64_t distribution_height) const;
  // Staking slashes, then the "slash" event; a failing slash emits nothing.
  errors::Error SlashWithInfractionReason(const Context& ctx, BytesView cons, const LegacyDec& fraction,
                                          int64_t power, int64_t distribution_height,
                                          slt::Infraction infraction) const;
  errors::Error Jail(const Context& ctx, BytesView cons) const;
  // Overwrites jailed_until, earlier or later.
  errors::Error JailUntil(const Context& ctx, BytesView cons, const core::Time& until) const;
  errors::Error Tombstone(const Context& ctx, BytesView cons) const;
  // False when the record cannot be read: evidence asks
  // HasValidatorSigningInfo first.
  bool IsTombstoned(const Context& ctx, BytesView cons) const;
  // Without a readable record both time tests are skipped: a validator that
  // was never bonded may leave jail once its self-delegation suffices.
  errors::Error Unjail(const Context& ctx, BytesView operator_addr) const;

 private:
  std::shared_ptr<::core::store::KVStore> Store(const Context& ctx) const { return storeService_->OpenKVStore(ctx); }
  // The parameters as GetParams reads them (same read, same errors), with
  // the minimum derived from them; good until this thread's next read.
  struct DecodedParams;
  errors::Result<DecodedParams*> readParams(const Context& ctx) const;
  errors::Result<std::optional<Bytes>> getMissedBlockBitmapChunk(const Context& ctx, BytesView cons,
                                                                 uint64_t chunk) const;
  errors::Error setMissedBlockBitmapChunk(const Context& ctx, BytesView cons, uint64_t chunk,
                                          BytesView value) const;
  // A chunk as read from the store (absent: none) and its bits.
  struct LoadedChunk {
    core::OptBytes stored;
    Chunk bits;
  };
  // The chunk holding window index `index`, decoded (all clear when absent).
  // `earlier`, a load of the same chunk in this call, lends its bits when the
  // bytes read now are the same ones.
  errors::Result<LoadedChunk> loadChunk(const Context& ctx, BytesView cons, int64_t index,
                                        const LoadedChunk* earlier = nullptr) const;
  // SetMissedBlockBitmapValue, reading the chunk again as it does.
  errors::Error setMissedBit(const Context& ctx, BytesView cons, int64_t index, bool missed,
                             const LoadedChunk* earlier) const;

  // The codec's decode with the record type's facts computed once.
  template <typename T>
  errors::Error decode(BytesView bytes, T& msg) const {
    static const codec::ProtoCodec::TypeFacts kFacts{codec::HasMessageFields(*T::descriptor()), false,
                                                     T::GetReflection(), codec::SingularMessageFieldsOf(*T::descriptor())};
    return cdc_.UnmarshalKnown(bytes, msg, kFacts);
  }

  codec::ProtoCodec cdc_;
  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  std::shared_ptr<const slt::StakingKeeper> sk_;
  std::string authority_;
};

// Slashing's view of the staking lifecycle: four of the twelve events act.
class Hooks final : public staking::types::StakingHooks {
 public:
  explicit Hooks(Keeper k) : k_(std::move(k)) {}
  using HooksCtx = staking::types::HooksCtx;

  errors::Error AfterDelegationModified(const HooksCtx&, BytesView, BytesView) override { return {}; }
  errors::Error AfterUnbondingInitiated(const HooksCtx&, uint64_t) override { return {}; }
  errors::Error AfterValidatorBeginUnbonding(const HooksCtx&, BytesView, BytesView) override { return {}; }
  // Refreshes start_height of an existing record or creates a fresh one.
  // Only a missing record starts afresh: any other read error is returned
  // and nothing is written, so a record that exists but cannot be read
  // (a tombstoned one, say) is never replaced by a clean one.
  errors::Error AfterValidatorBonded(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  // New relation, old relation deleted, record and bitmap moved; the first
  // error stops it.
  errors::Error AfterValidatorConsKeyUpdated(const HooksCtx& ctx, BytesView old_cons, BytesView new_cons,
                                             BytesView val) override;
  errors::Error AfterValidatorCreated(const HooksCtx& ctx, BytesView val) override;
  // The relation only; record and bitmap remain.
  errors::Error AfterValidatorRemoved(const HooksCtx& ctx, BytesView cons, BytesView val) override;
  errors::Error BeforeDelegationCreated(const HooksCtx&, BytesView, BytesView) override { return {}; }
  errors::Error BeforeDelegationRemoved(const HooksCtx&, BytesView, BytesView) override { return {}; }
  errors::Error BeforeDelegationSharesModified(const HooksCtx&, BytesView, BytesView) override { return {}; }
  errors::Error BeforeValidatorModified(const HooksCtx&, BytesView) override { return {}; }
  errors::Error BeforeValidatorSlashed(const HooksCtx&, BytesView, const LegacyDec&) override { return {}; }

 private:
  errors::Result<staking::types::PubKeyPtr> consKey(const HooksCtx& ctx, BytesView val) const;
  Keeper k_;
};

}  // namespace framework::x::slashing::keeper

#endif  // FRAMEWORK_X_SLASHING_KEEPER_KEEPER_H_
