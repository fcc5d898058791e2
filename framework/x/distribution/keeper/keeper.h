// The distribution keeper: the one owner of the fee-distribution state.
//
// It holds handles only, so copies are interchangeable: every accessor opens
// the module store afresh for the Context it is given, and no call keeps
// anything between calls. Queries may therefore use copies on their own
// store branches while the block runs on another.
//
// Point reads and writes return store and decode errors. Walks panic on a
// value that does not decode or a malformed key, and deletion passes on a
// failing delete: the keeper alone writes these records, so either means a
// broken store.
#ifndef FRAMEWORK_X_DISTRIBUTION_KEEPER_KEEPER_H_
#define FRAMEWORK_X_DISTRIBUTION_KEEPER_KEEPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "collections/map.h"
#include "collections/schema.h"
#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/dec_coin.h"
#include "framework/x/distribution/types/expected_keepers.h"
#include "framework/x/distribution/keeper/destination.h"
#include "framework/x/distribution/types/params.h"
#include "framework/x/staking/types/hooks.h"
#include "halvoro/distribution/v1beta1/distribution.pb.h"

namespace framework::x::distribution::keeper {

namespace dt = ::framework::x::distribution::types;
namespace dpb = ::halvoro::distribution::v1beta1;
using Context = framework::types::Context;
using core::Bytes;
using core::BytesView;
using framework::types::AccAddress;
using framework::types::Coins;
using framework::types::ConsAddress;
using framework::types::DecCoins;
using math::LegacyDec;

using DelegatorStartingInfo = dpb::DelegatorStartingInfo;
using ValidatorHistoricalRewards = dpb::ValidatorHistoricalRewards;
using ValidatorCurrentRewards = dpb::ValidatorCurrentRewards;
using ValidatorAccumulatedCommission = dpb::ValidatorAccumulatedCommission;
using ValidatorOutstandingRewards = dpb::ValidatorOutstandingRewards;
using ValidatorSlashEvent = dpb::ValidatorSlashEvent;

class Keeper {
 public:
  // Panics "distribution module account has not been set" when the account
  // keeper does not know the module account, before any store is opened.
  Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
         std::shared_ptr<const dt::AccountKeeper> auth_keeper, std::shared_ptr<const dt::BankKeeper> bank_keeper,
         std::shared_ptr<const dt::StakingKeeper> staking_keeper, std::string fee_collector_name,
         std::string authority);

  const std::string& GetAuthority() const { return authority_; }
  const std::string& FeeCollectorName() const { return feeCollectorName_; }
  std::shared_ptr<core::Logger> Logger(const Context& ctx) const;

  // ---- parameters (absent: the collections not-found error) ----
  errors::Result<LegacyDec> GetCommunityTax(const Context& ctx) const;
  errors::Result<bool> GetWithdrawAddrEnabled(const Context& ctx) const;
  errors::Result<DecCoins> GetValidatorOutstandingRewardsCoins(const Context& ctx, BytesView val) const;
  bank::types::ModuleAccountPtr GetDistributionAccount(const Context& ctx) const;

  // ---- withdraw addresses (absent: the delegator itself) ----
  errors::Result<AccAddress> GetDelegatorWithdrawAddr(const Context& ctx, const AccAddress& del) const;
  errors::Error SetDelegatorWithdrawAddr(const Context& ctx, const AccAddress& del, const AccAddress& withdraw) const;
  // Deletes the record of `del`; the second address is not used, as callers
  // of this form expect.
  errors::Error DeleteDelegatorWithdrawAddr(const Context& ctx, const AccAddress& del,
                                            const AccAddress& withdraw) const;
  void IterateDelegatorWithdrawAddrs(const Context& ctx,
                                     const std::function<bool(const AccAddress&, const AccAddress&)>& cb) const;

  // ---- previous proposer (absent: "previous proposer not set") ----
  errors::Result<ConsAddress> GetPreviousProposerConsAddr(const Context& ctx) const;
  errors::Error SetPreviousProposerConsAddr(const Context& ctx, const ConsAddress& cons) const;

  // ---- starting infos (absent: all zero) ----
  errors::Result<DelegatorStartingInfo> GetDelegatorStartingInfo(const Context& ctx, BytesView val,
                                                                 BytesView del) const;
  errors::Error SetDelegatorStartingInfo(const Context& ctx, BytesView val, BytesView del,
                                         const DelegatorStartingInfo& info) const;
  errors::Result<bool> HasDelegatorStartingInfo(const Context& ctx, BytesView val, BytesView del) const;
  errors::Error DeleteDelegatorStartingInfo(const Context& ctx, BytesView val, BytesView del) const;
  void IterateDelegatorStartingInfos(
      const Context& ctx, const std::function<bool(BytesView, BytesView, const DelegatorStartingInfo&)>& cb) const;

  // ---- historical rewards (absent: empty ratio, count 0) ----
  errors::Result<ValidatorHistoricalRewards> GetValidatorHistoricalRewards(const Context& ctx, BytesView val,
                                                                           uint64_t period) const;
  // Strict: an absent record is ErrNoValidatorDistInfo wrapped "no
  // historical rewards for validator %s period %d".
  errors::Result<ValidatorHistoricalRewards> getValidatorHistoricalRewards(const Context& ctx, BytesView val,
                                                                           uint64_t period, bool strict) const;
  errors::Error SetValidatorHistoricalRewards(const Context& ctx, BytesView val, uint64_t period,
                                              const ValidatorHistoricalRewards& rewards) const;
  errors::Error DeleteValidatorHistoricalReward(const Context& ctx, BytesView val, uint64_t period) const;
  void DeleteValidatorHistoricalRewards(const Context& ctx, BytesView val) const;
  void DeleteAllValidatorHistoricalRewards(const Context& ctx) const;
  void IterateValidatorHistoricalRewards(
      const Context& ctx, const std::function<bool(BytesView, uint64_t, const ValidatorHistoricalRewards&)>& cb) const;
  // The reference counts of every record, summed in 64 bits.
  uint64_t GetValidatorHistoricalReferenceCount(const Context& ctx) const;

  // ---- current rewards (absent: empty, period 0) ----
  errors::Result<ValidatorCurrentRewards> GetValidatorCurrentRewards(const Context& ctx, BytesView val) const;
  errors::Error SetValidatorCurrentRewards(const Context& ctx, BytesView val,
                                           const ValidatorCurrentRewards& rewards) const;
  errors::Error DeleteValidatorCurrentRewards(const Context& ctx, BytesView val) const;
  void IterateValidatorCurrentRewards(
      const Context& ctx, const std::function<bool(BytesView, const ValidatorCurrentRewards&)>& cb) const;

  // ---- accumulated commission (absent: empty) ----
  // A decode failure answers the empty commission together with the error.
  errors::Result<ValidatorAccumulatedCommission> GetValidatorAccumulatedCommission(const Context& ctx,
                                                                                   BytesView val) const;
  // An all-zero commission is written as the empty record: a present,
  // zero-length value.
  errors::Error SetValidatorAccumulatedCommission(const Context& ctx, BytesView val,
                                                  const ValidatorAccumulatedCommission& commission) const;
  errors::Error DeleteValidatorAccumulatedCommission(const Context& ctx, BytesView val) const;
  void IterateValidatorAccumulatedCommissions(
      const Context& ctx, const std::function<bool(BytesView, const ValidatorAccumulatedCommission&)>& cb) const;

  // ---- outstanding rewards (absent: empty) ----
  errors::Result<ValidatorOutstandingRewards> GetValidatorOutstandingRewards(const Context& ctx, BytesView val) const;
  errors::Error SetValidatorOutstandingRewards(const Context& ctx, BytesView val,
                                               const ValidatorOutstandingRewards& rewards) const;
  errors::Error DeleteValidatorOutstandingRewards(const Context& ctx, BytesView val) const;
  void IterateValidatorOutstandingRewards(
      const Context& ctx, const std::function<bool(BytesView, const ValidatorOutstandingRewards&)>& cb) const;

  // ---- slash events ----
  // (event, found). A decode failure gives found false with the error.
  struct SlashEventRead {
    ValidatorSlashEvent event;
    bool found = false;
    errors::Error err;
  };
  SlashEventRead GetValidatorSlashEvent(const Context& ctx, BytesView val, uint64_t height, uint64_t period) const;
  errors::Error SetValidatorSlashEvent(const Context& ctx, BytesView val, uint64_t height, uint64_t period,
                                       const ValidatorSlashEvent& event) const;
  // Heights `start` to `end` inclusive, ascending.
  void IterateValidatorSlashEventsBetween(const Context& ctx, BytesView val, uint64_t start, uint64_t end,
                                          const std::function<bool(uint64_t, const ValidatorSlashEvent&)>& cb) const;
  void IterateValidatorSlashEvents(
      const Context& ctx, const std::function<bool(BytesView, uint64_t, const ValidatorSlashEvent&)>& cb) const;
  void DeleteValidatorSlashEvents(const Context& ctx, BytesView val) const;
  void DeleteAllValidatorSlashEvents(const Context& ctx) const;

  // ---- reward periods ----
  errors::Error initializeValidator(const Context& ctx, const staking::types::ValidatorI& val) const;
  // Ends the running period; answers its number.
  errors::Result<uint64_t> IncrementValidatorPeriod(const Context& ctx, const staking::types::ValidatorI& val) const;
  errors::Error incrementReferenceCount(const Context& ctx, BytesView val, uint64_t period) const;
  errors::Error decrementReferenceCount(const Context& ctx, BytesView val, uint64_t period) const;
  errors::Error updateValidatorSlashFraction(const Context& ctx, BytesView val, const LegacyDec& fraction) const;

  // ---- fee allocation ----
  // Allocates from height 2 on; stores the block's proposer at every height.
  errors::Error BeginBlocker(const Context& ctx) const;
  errors::Error AllocateTokens(const Context& ctx, int64_t total_power, const framework::types::VoteInfos& votes) const;
  errors::Error AllocateTokensToValidator(const Context& ctx, const staking::types::ValidatorI& val,
                                          const DecCoins& tokens) const;

  // ---- delegation rewards ----
  errors::Error initializeDelegation(const Context& ctx, BytesView val, BytesView del) const;
  errors::Result<DecCoins> calculateDelegationRewardsBetween(const Context& ctx, const staking::types::ValidatorI& val,
                                                             uint64_t starting, uint64_t ending,
                                                             const LegacyDec& stake) const;
  errors::Result<DecCoins> CalculateDelegationRewards(const Context& ctx, const staking::types::ValidatorI& val,
                                                      const staking::types::DelegationI& del, uint64_t ending) const;

  // ---- withdraw destinations ----
  errors::Result<withdrawDestinationPtr> resolveWithdrawDestination(const Context& ctx, const AccAddress& owner,
                                                                    bool strict) const;
  errors::Result<withdrawToAddr> resolveWithdrawDestinationStrict(const Context& ctx, const AccAddress& owner) const;
  errors::Result<withdrawDestinationPtr> resolveWithdrawDestinationFallback(const Context& ctx,
                                                                            const AccAddress& owner) const;
  static void emitWithdrawDestinationRedirectedEvent(const Context& ctx, const withdrawDestination& dest,
                                                     const std::string& validator, const std::string& delegator);
  // A payout to the pool still answers its whole coins: they are what the
  // owner earned, and the redirect event says where they went.
  errors::Result<Coins> withdrawDelegationRewards(const Context& ctx, const staking::types::ValidatorI& val,
                                                  const staking::types::DelegationI& del,
                                                  const withdrawDestination& dest) const;
  errors::Result<Coins> sendCoinsToDestination(const Context& ctx, const DecCoins& coins,
                                               const withdrawDestination& dest) const;
  errors::Error DistributeFromFeePool(const Context& ctx, const Coins& amount, const AccAddress& receiver) const;

  // ---- withdrawals, commission, community pool ----
  errors::Error SetWithdrawAddr(const Context& ctx, const AccAddress& del, const AccAddress& withdraw) const;
  errors::Result<Coins> WithdrawDelegationRewards(const Context& ctx, const AccAddress& del,
                                                  const framework::types::ValAddress& val) const;
  // Below one whole unit in every denomination the withdrawal succeeds and
  // pays nothing: the fraction stays as commission.
  errors::Result<Coins> WithdrawValidatorCommission(const Context& ctx, const framework::types::ValAddress& val) const;
  DecCoins GetTotalRewards(const Context& ctx) const;
  errors::Error FundCommunityPool(const Context& ctx, const Coins& amount, const AccAddress& sender) const;

  // The staking hooks over a copy of this keeper.
  staking::types::StakingHooksPtr Hooks() const;

  const dt::StakingKeeper& StakingView() const { return *stakingKeeper_; }
  const dt::AccountKeeper& AccountView() const { return *authKeeper_; }
  const dt::BankKeeper& BankView() const { return *bankKeeper_; }

  // The two collections.
  std::shared_ptr<const collections::Schema> Schema;
  collections::Item<dt::Params> Params;
  collections::Item<dt::FeePool> FeePool;

 private:
  std::shared_ptr<::core::store::KVStore> Open(const Context& ctx) const;
  // Keys of every entry under `prefix` from `start` (inclusive) to `end`
  // (exclusive), collected before any is deleted so that no iterator is
  // open while its range changes.
  void DeleteRange(const Context& ctx, BytesView start, BytesView end) const;
  template <class Msg>
  errors::Error Decode(BytesView bytes, Msg& msg) const;
  template <class Msg>
  errors::Result<Msg> Read(const Context& ctx, BytesView key) const;
  template <class Msg>
  errors::Error Write(const Context& ctx, BytesView key, const Msg& msg) const;
  template <class Msg, class F>
  void Walk(const Context& ctx, BytesView start, BytesView end, F&& cb) const;
  // A walk of records keyed by one address.
  template <class Msg>
  void WalkByAddress(const Context& ctx, BytesView prefix, Bytes (*parse)(BytesView),
                     const std::function<bool(BytesView, const Msg&)>& cb) const;

  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  codec::ProtoCodec cdc_;
  std::shared_ptr<const dt::AccountKeeper> authKeeper_;
  std::shared_ptr<const dt::BankKeeper> bankKeeper_;
  std::shared_ptr<const dt::StakingKeeper> stakingKeeper_;
  std::string authority_;
  std::string feeCollectorName_;
};

}  // namespace framework::x::distribution::keeper

#endif  // FRAMEWORK_X_DISTRIBUTION_KEEPER_KEEPER_H_
