// The staking keeper: the one object through which the staking module reads
// and writes its store and moves stake between the pools.
//
// It holds handles only. Every operation opens the store anew for the
// Context it is given and builds its keys with the staking key builders;
// nothing is cached, parameters included. Operations do not undo the writes
// made before a failure: the caller's transaction branch is dropped then.
// Broken invariants of stored stake, undecodable records where the store
// must hold good ones, and misuse by the assembly throw errors::Panic.
//
// The keeper runs on the application's execution path only, one call at a
// time, and takes no locks; its hooks are installed once during assembly.
#ifndef FRAMEWORK_X_STAKING_KEEPER_KEEPER_H_
#define FRAMEWORK_X_STAKING_KEEPER_KEEPER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/bytes.h"
#include "framework/core/logger.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/context.h"
#include "framework/x/bank/types/expected_keepers.h"
#include "framework/x/staking/types/delegation.h"
#include "framework/x/staking/types/historical_info.h"
#include "framework/x/staking/types/hooks.h"
#include "framework/x/staking/types/keys.h"
#include "framework/x/staking/types/msg.h"
#include "framework/x/staking/types/validator.h"
#include "framework/x/tx/signing/context.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::staking::keeper {

namespace st = ::framework::x::staking::types;
using Context = framework::types::Context;
using core::Bytes;
using core::BytesView;
using framework::types::AccAddress;
using framework::types::Coin;
using framework::types::Coins;
using math::Int;
using math::LegacyDec;
using st::Delegation;
using st::Params;
using st::Redelegation;
using st::UnbondingDelegation;
using st::Validator;
using ValidatorUpdate = olvenar::aci::ValidatorUpdate;
using AddressCodec = x::tx::signing::AddressCodec;

// The pools: module accounts of the account module.
inline constexpr std::string_view BondedPoolName = "bonded_tokens_pool";
inline constexpr std::string_view NotBondedPoolName = "not_bonded_tokens_pool";
inline constexpr std::string_view KeyRotationFeePoolName = "key_rotation_fee_pool";

// What staking uses of the account keeper, in slot order.
class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  virtual const x::tx::signing::AddressCodec& AddressCodec() const = 0;
  virtual bank::types::AccountPtr GetAccount(const Context& ctx, const AccAddress& addr) const = 0;
  // Creates the account on first use; null for a name without permissions.
  virtual bank::types::ModuleAccountPtr GetModuleAccount(const Context& ctx, std::string_view name) const = 0;
  virtual std::optional<AccAddress> GetModuleAddress(std::string_view name) const = 0;
  virtual void IterateAccounts(const Context& ctx,
                               const std::function<bool(const bank::types::AccountPtr&)>& cb) const = 0;
  virtual void SetModuleAccount(const Context& ctx, const bank::types::ModuleAccountPtr& acc) const = 0;
};

// What staking uses of the bank keeper, in slot order.
class BankKeeper {
 public:
  virtual ~BankKeeper() = default;
  virtual errors::Error BurnCoins(const Context& ctx, std::string_view module, const Coins& amt) const = 0;
  virtual errors::Error DelegateCoinsFromAccountToModule(const Context& ctx, const AccAddress& from,
                                                         std::string_view module, const Coins& amt) const = 0;
  virtual Coins GetAllBalances(const Context& ctx, const AccAddress& addr) const = 0;
  virtual Coin GetBalance(const Context& ctx, const AccAddress& addr, std::string_view denom) const = 0;
  virtual Coin GetSupply(const Context& ctx, std::string_view denom) const = 0;
  virtual Coins LockedCoins(const Context& ctx, const AccAddress& addr) const = 0;
  virtual errors::Error SendCoinsFromAccountToModule(const Context& ctx, const AccAddress& from,
                                                     std::string_view module, const Coins& amt) const = 0;
  virtual errors::Error SendCoinsFromModuleToModule(const Context& ctx, std::string_view from, std::string_view to,
                                                    const Coins& amt) const = 0;
  virtual Coins SpendableCoins(const Context& ctx, const AccAddress& addr) const = 0;
  virtual errors::Error UndelegateCoinsFromModuleToAccount(const Context& ctx, std::string_view module,
                                                           const AccAddress& to, const Coins& amt) const = 0;
};

// Callbacks of the validator iterations: (index, view) → stop.
using ValidatorCallback = std::function<bool(int64_t, const st::ValidatorI&)>;

class Keeper {
 public:
  // Fatal, in this order: "%s module account has not been set" for
  // "bonded_tokens_pool", "not_bonded_tokens_pool", "key_rotation_fee_pool";
  // "authority is not a valid acc address"; "validator and/or consensus
  // address codec are nil". Starts without hooks.
  Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
         std::shared_ptr<const AccountKeeper> auth_keeper, std::shared_ptr<const BankKeeper> bank_keeper,
         std::string authority, std::shared_ptr<const AddressCodec> validator_address_codec,
         std::shared_ptr<const AddressCodec> consensus_address_codec);
  Keeper(const Keeper&) = delete;  // shared by reference, so every holder sees the installed hooks
  Keeper& operator=(const Keeper&) = delete;

  // ---- accessors ----
  const std::string& GetAuthority() const { return authority_; }
  const AddressCodec& ValidatorAddressCodec() const { return *valCodec_; }
  const AddressCodec& ConsensusAddressCodec() const { return *consCodec_; }
  const std::shared_ptr<const AddressCodec>& ValidatorAddressCodecPtr() const { return valCodec_; }
  const codec::ProtoCodec& Codec() const { return cdc_; }
  // What the read service needs besides the keeper's own operations.
  const std::shared_ptr<const ::core::store::KVStoreService>& StoreService() const { return storeService_; }
  const AccountKeeper& AuthKeeper() const { return *authKeeper_; }
  const BankKeeper& Bank() const { return *bankKeeper_; }
  // The Context's logger with module = "x/staking".
  std::shared_ptr<core::Logger> Logger(const Context& ctx) const;

  // ---- hooks ----
  // The installed hooks, or an empty fan-out on which every event succeeds.
  st::StakingHooks& Hooks() const;
  // Fatal "cannot set validator hooks twice" on a second call.
  void SetHooks(st::StakingHooksPtr hooks);

  // ---- parameters (one store read each) ----
  // Empty parameters and no error when none are stored.
  errors::Result<Params> GetParams(const Context& ctx) const;
  // Stores without validating: its callers validate first.
  errors::Error SetParams(const Context& ctx, const Params& params) const;
  // Nanoseconds.
  errors::Result<int64_t> UnbondingTime(const Context& ctx) const;
  errors::Result<uint32_t> MaxValidators(const Context& ctx) const;
  errors::Result<uint32_t> MaxEntries(const Context& ctx) const;
  errors::Result<uint32_t> HistoricalEntries(const Context& ctx) const;
  errors::Result<std::string> BondDenom(const Context& ctx) const;
  // Nil when none is stored.
  errors::Result<LegacyDec> MinCommissionRate(const Context& ctx) const;
  errors::Result<Coin> KeyRotationFee(const Context& ctx) const;
  // 1000000 tokens per unit of consensus power; no store read.
  Int PowerReduction() const;

  // ---- pools and supply ----
  bank::types::ModuleAccountPtr GetBondedPool(const Context& ctx) const;
  bank::types::ModuleAccountPtr GetNotBondedPool(const Context& ctx) const;
  bank::types::ModuleAccountPtr GetKeyRotationFeePool(const Context& ctx) const;
  // The bond denomination is read before anything moves; amounts are not
  // checked (callers pass non-negative ones).
  errors::Error bondedTokensToNotBonded(const Context& ctx, const Int& tokens) const;
  errors::Error notBondedTokensToBonded(const Context& ctx, const Int& tokens) const;
  // Zero or less does nothing, before any read.
  errors::Error burnBondedTokens(const Context& ctx, const Int& amt) const;
  errors::Error burnNotBondedTokens(const Context& ctx, const Int& amt) const;
  // The bonded pool's balance of the bond denomination (tokens, not power).
  errors::Result<Int> TotalValidatorPower(const Context& ctx) const;
  errors::Result<Int> StakingTokenSupply(const Context& ctx) const;
  // Bonded over supply truncated at 18 decimals; 0 without reading the pool
  // when the supply is not positive.
  errors::Result<LegacyDec> BondedRatio(const Context& ctx) const;

  // ---- power ----
  int64_t TokensToConsensusPower(const Int& tokens) const;
  Int TokensFromConsensusPower(int64_t power) const;
  errors::Result<Int> GetLastTotalPower(const Context& ctx) const;
  errors::Error SetLastTotalPower(const Context& ctx, const Int& power) const;
  errors::Result<std::vector<ValidatorUpdate>> GetValidatorUpdates(const Context& ctx) const;
  errors::Error SetValidatorUpdates(const Context& ctx, const std::vector<ValidatorUpdate>& updates) const;

  // ---- validator store ----
  // ErrNoValidatorFound for an absent record.
  errors::Result<st::Validator> GetValidator(const Context& ctx, BytesView operator_addr) const;
  // Fatal "validator record not found for address: %X\n".
  st::Validator mustGetValidator(const Context& ctx, BytesView operator_addr) const;
  errors::Result<st::Validator> GetValidatorByConsAddr(const Context& ctx, BytesView cons_addr) const;
  // Fatal, with the error "validator with consensus-Address %s not found"
  // (the address under the consensus prefix).
  st::Validator mustGetValidatorByConsAddr(const Context& ctx, BytesView cons_addr) const;
  // The lookup's error with false.
  errors::Result<bool> IsValidatorJailed(const Context& ctx, BytesView cons_addr) const;
  errors::Result<olvenar::crypto::PublicKey> GetPubKeyByConsAddr(const Context& ctx, BytesView cons_addr) const;
  // The record encoded first (a failure is fatal), then its operator text
  // decoded.
  errors::Error SetValidator(const Context& ctx, const st::Validator& v) const;
  errors::Error SetValidatorByConsAddr(const Context& ctx, const st::Validator& v) const;
  // Nothing for a jailed validator.
  errors::Error SetValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const;
  // The entry whether jailed or not: for a validator just created.
  errors::Error SetNewValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const;
  // The key of the record as given (its tokens at the call), jailed or not;
  // an operator text that does not decode is fatal.
  errors::Error DeleteValidatorByPowerIndex(const Context& ctx, const st::Validator& v) const;
  // The power entry of the record as given taken out, a changed copy
  // stored, the copy's entry put back (not for a jailed validator).
  errors::Result<std::pair<st::Validator, LegacyDec>> AddValidatorTokensAndShares(const Context& ctx, const st::Validator& v,
                                                                             const Int& tokens) const;
  errors::Result<std::pair<st::Validator, Int>> RemoveValidatorTokensAndShares(const Context& ctx, const st::Validator& v,
                                                                          const LegacyDec& shares) const;
  // Shares unchanged; a negative amount or more than the tokens is fatal.
  errors::Result<st::Validator> RemoveValidatorTokens(const Context& ctx, const st::Validator& v,
                                                      const Int& tokens) const;
  // The commission with the new rate and the block time, checked against
  // the current one and then the minimum rate; nothing is stored.
  errors::Result<st::Commission> UpdateValidatorCommission(const Context& ctx, const st::Validator& v,
                                                           const LegacyDec& new_rate) const;
  // Nothing for an absent validator; only an unbonded one without tokens is
  // removed (record, consensus-address entry, power entry); its last power
  // and delegations stay; AfterValidatorRemoved's failure is logged.
  errors::Error RemoveValidator(const Context& ctx, BytesView operator_addr) const;

  // ---- validator listings ----
  // These walks, the power-store iterator and the last-power walks read the
  // branch as it was when they opened: a cache-store iterator walks a
  // private copy, so what a caller writes during the walk is not seen by it.
  //
  // Every record in operator key order.
  errors::Result<std::vector<st::Validator>> GetAllValidators(const Context& ctx) const;
  // At most `max` records in operator key order; 0 gives none.
  errors::Result<std::vector<st::Validator>> GetValidators(const Context& ctx, uint32_t max) const;
  // Descending over 0x23: highest power first, then the longer operator,
  // then the bytewise smaller one. The caller closes it.
  errors::Result<std::unique_ptr<::core::store::Iterator>> ValidatorsPowerStoreIterator(const Context& ctx) const;
  // The bonded records of the power index from the top, at most
  // MaxValidators; entries of other statuses do not count. An entry without
  // its record is fatal.
  errors::Result<std::vector<st::Validator>> GetBondedValidatorsByPower(const Context& ctx) const;
  // Lists sized by MaxValidators reserve at most this many entries up front
  // and grow past it as they fill: the parameter may be any uint32 but 0,
  // and reserving it whole would fail every block.
  static constexpr uint32_t kMaxListReserve = 1024;

  // ---- the bonded set ----
  // 0 without an entry; a stored 0 is an empty value.
  errors::Result<int64_t> GetLastValidatorPower(const Context& ctx, BytesView operator_addr) const;
  errors::Error SetLastValidatorPower(const Context& ctx, BytesView operator_addr, int64_t power) const;
  errors::Error DeleteLastValidatorPower(const Context& ctx, BytesView operator_addr) const;
  errors::Error IterateLastValidatorPowers(const Context& ctx,
                                           const std::function<bool(BytesView, int64_t)>& cb) const;
  errors::Result<std::unique_ptr<::core::store::Iterator>> LastValidatorsIterator(const Context& ctx) const;
  // Fatal "more validators than maxValidators found".
  errors::Result<std::vector<st::Validator>> GetLastValidators(const Context& ctx) const;
  // Recomputes the bonded set from the power index, from the top, at most
  // MaxValidators, stopping at the first entry without potential power;
  // validators enter through the bonding transitions and leave through
  // bondedToUnbonding; the pools settled by one net transfer; last powers
  // and the updates stored, the total power only with a non-empty list. The
  // updates come in walk order, those of leavers (power 0) last in operator
  // order, then rewritten for announced key rotations.
  errors::Result<std::vector<ValidatorUpdate>> ApplyAndReturnValidatorSetUpdates(const Context& ctx) const;
  // The last set: raw operator bytes → last power. Its key order is the
  // order in which leavers are unbonded. A value that does not decode is
  // fatal.
  errors::Result<std::map<Bytes, int64_t>> getLastValidatorsByAddr(const Context& ctx) const;

  // ---- status transitions ----
  // Each guard refuses any other starting status with a plain error naming
  // the transition; on an error the caller uses no record.
  errors::Result<st::Validator> bondedToUnbonding(const Context& ctx, const st::Validator& v) const;
  errors::Result<st::Validator> unbondingToBonded(const Context& ctx, const st::Validator& v) const;
  errors::Result<st::Validator> unbondedToBonded(const Context& ctx, const st::Validator& v) const;
  errors::Result<st::Validator> UnbondingToUnbonded(const Context& ctx, const st::Validator& v) const;
  // Bonded, re-indexed, out of the validator queue; its unbonding fields
  // stay as they were. AfterValidatorBonded.
  errors::Result<st::Validator> bondValidator(const Context& ctx, const st::Validator& v) const;
  // The power entry is deleted before the status test: a caller that gets
  // the error fails as a whole, so the early write is dropped with it.
  // Unbonding at block time + UnbondingTime and the block height with a
  // fresh id appended; queued; AfterValidatorBeginUnbonding, then
  // AfterUnbondingInitiated.
  errors::Result<st::Validator> BeginUnbondingValidator(const Context& ctx, const st::Validator& v) const;
  // The status only: the power index, the queue and the ids are left alone.
  errors::Result<st::Validator> completeUnbondingValidator(const Context& ctx, const st::Validator& v) const;
  // ErrValidatorJailed wrapped for a jailed record; out of the power index.
  errors::Error jailValidator(const Context& ctx, const st::Validator& v) const;
  // Back in the power index under its current tokens; the next set update
  // decides whether it bonds.
  errors::Error unjailValidator(const Context& ctx, const st::Validator& v) const;

  // ---- the validator unbonding queue (0x43) ----
  // The operator texts under (time, height); empty for an absent slice.
  errors::Result<std::vector<std::string>> GetUnbondingValidators(const Context& ctx, const core::Time& t,
                                                                   int64_t height) const;
  errors::Error SetUnbondingValidatorsQueue(const Context& ctx, const core::Time& t, int64_t height,
                                            const std::vector<std::string>& addrs) const;
  // The operator's text appended to the slice of its unbonding time and
  // height; duplicates are not prevented.
  errors::Error InsertUnbondingValidatorQueue(const Context& ctx, const st::Validator& v) const;
  errors::Error DeleteValidatorQueueTimeSlice(const Context& ctx, const core::Time& t, int64_t height) const;
  // Every occurrence of the validator (compared as decoded bytes) taken out
  // of the slice of its unbonding time and height; an emptied slice is
  // deleted. An entry that does not decode is returned, nothing written.
  errors::Error DeleteValidatorQueue(const Context& ctx, const st::Validator& v) const;
  // Ascending from the bare prefix through the slice of (end, end_height).
  errors::Result<std::unique_ptr<::core::store::Iterator>> ValidatorQueueIterator(const Context& ctx,
                                                                                  const core::Time& end,
                                                                                  int64_t end_height) const;
  // Every slice due by block time and height (an earlier time with a
  // greater height is passed over): unbonding validators not on hold are
  // unindexed, made unbonded, removed when without shares, and taken out of
  // the queue; a held one stays queued. The due slices are read first and
  // completed after the walk closes, in key order. The first error.
  errors::Error UnbondAllMatureValidators(const Context& ctx) const;

  // ---- unbonding ids ----
  // The first id is 1; the counter is stored as 8 bytes big-endian, and a
  // shorter stored value is fatal.
  errors::Result<uint64_t> IncrementUnbondingID(const Context& ctx) const;
  // The id's index entry, then its type record (1, 2, 3). The first write
  // stays when the second fails: every caller runs on a branch that its own
  // failure discards.
  errors::Error SetUnbondingDelegationByUnbondingID(const Context& ctx, const UnbondingDelegation& ubd,
                                                    uint64_t id) const;
  errors::Error SetRedelegationByUnbondingID(const Context& ctx, const Redelegation& red, uint64_t id) const;
  errors::Error SetValidatorByUnbondingID(const Context& ctx, const st::Validator& v, uint64_t id) const;
  // The id's record pointer only; its type entry stays.
  errors::Error DeleteUnbondingIndex(const Context& ctx, uint64_t id) const;
  // The record that holds the id's operation: the type's not-found error
  // (ErrNoUnbondingDelegation, ErrNoRedelegation, ErrNoValidatorFound) when
  // the index entry or the record is missing.
  errors::Result<UnbondingDelegation> GetUnbondingDelegationByUnbondingID(const Context& ctx, uint64_t id) const;
  errors::Result<Redelegation> GetRedelegationByUnbondingID(const Context& ctx, uint64_t id) const;
  errors::Result<st::Validator> GetValidatorByUnbondingID(const Context& ctx, uint64_t id) const;
  errors::Error SetUnbondingType(const Context& ctx, uint64_t id, st::UnbondingType type) const;
  // ErrNoUnbondingType without a record; it outlives the index entry.
  errors::Result<st::UnbondingType> GetUnbondingType(const Context& ctx, uint64_t id) const;
  // One more hold on the id's operation; no upper limit.
  errors::Error PutUnbondingOnHold(const Context& ctx, uint64_t id) const;
  // One hold fewer (ErrUnbondingOnHoldRefCountNegative when none is held,
  // nothing written); the last release of a matured delegation or
  // redelegation entry completes it at once. A validator is never completed
  // here: the next end block does that.
  errors::Error UnbondingCanComplete(const Context& ctx, uint64_t id) const;

  // ---- delegation store ----
  // ErrNoDelegation for a pair that never delegated.
  errors::Result<st::Delegation> GetDelegation(const Context& ctx, BytesView del, BytesView val) const;
  errors::Result<std::shared_ptr<const st::DelegationI>> Delegation(const Context& ctx, BytesView del,
                                                                    BytesView val) const;
  // The record and its 0x71 index entry. A failure part-way may leave them
  // apart; the caller's branch is then dropped.
  errors::Error SetDelegation(const Context& ctx, const st::Delegation& d) const;
  // BeforeDelegationRemoved first (its failure leaves both keys), then the
  // record and the index entry; a failure part-way as for SetDelegation.
  errors::Error RemoveDelegation(const Context& ctx, const st::Delegation& d) const;
  // Undecodable records are fatal here.
  errors::Error IterateAllDelegations(const Context& ctx, const std::function<bool(const st::Delegation&)>& cb) const;
  errors::Result<std::vector<st::Delegation>> GetAllDelegations(const Context& ctx) const;
  // On a record that does not decode: the records so far with the error.
  std::pair<std::vector<st::Delegation>, errors::Error> GetAllSDKDelegations(const Context& ctx) const;
  errors::Error IterateDelegations(const Context& ctx, BytesView del,
                                   const std::function<bool(int64_t, const st::DelegationI&)>& cb) const;
  errors::Error IterateDelegatorDelegations(const Context& ctx, BytesView del,
                                            const std::function<bool(const st::Delegation&)>& cb) const;
  errors::Result<std::vector<st::Delegation>> GetDelegatorDelegations(const Context& ctx, BytesView del,
                                                                      uint16_t max) const;
  // On a failure: the records so far with the error.
  std::pair<std::vector<st::Delegation>, errors::Error> GetValidatorDelegations(const Context& ctx,
                                                                                BytesView val) const;
  // The tokens of every delegation, rounded half to even; a delegation to a
  // validator that no longer exists counts zero.
  errors::Result<Int> GetDelegatorBonded(const Context& ctx, BytesView del) const;

  // ---- unbonding-delegation store and queue ----
  errors::Result<UnbondingDelegation> GetUnbondingDelegation(const Context& ctx, BytesView del, BytesView val) const;
  errors::Result<std::vector<UnbondingDelegation>> GetUnbondingDelegations(const Context& ctx, BytesView del,
                                                                          uint16_t max) const;
  std::pair<std::vector<UnbondingDelegation>, errors::Error> GetUnbondingDelegationsFromValidator(
      const Context& ctx, BytesView val) const;
  errors::Error IterateUnbondingDelegations(const Context& ctx,
                                            const std::function<bool(int64_t, const UnbondingDelegation&)>& cb) const;
  errors::Error IterateDelegatorUnbondingDelegations(const Context& ctx, BytesView del,
                                                     const std::function<bool(const UnbondingDelegation&)>& cb) const;
  // The current balances of every entry.
  errors::Result<Int> GetDelegatorUnbonding(const Context& ctx, BytesView del) const;
  // A missing record counts as no entries.
  errors::Result<bool> HasMaxUnbondingDelegationEntries(const Context& ctx, BytesView del, BytesView val) const;
  errors::Error SetUnbondingDelegation(const Context& ctx, const UnbondingDelegation& ubd) const;
  errors::Error RemoveUnbondingDelegation(const Context& ctx, const UnbondingDelegation& ubd) const;
  // Takes an id even when the balance merges into an existing entry (that id
  // is then used nowhere); only a new entry is indexed and announced, and a
  // failing AfterUnbondingInitiated is logged, the entry staying.
  errors::Result<UnbondingDelegation> SetUnbondingDelegationEntry(const Context& ctx, BytesView del, BytesView val,
                                                                  int64_t creation_height,
                                                                  const core::Time& completion_time,
                                                                  const Int& balance) const;
  errors::Result<std::vector<st::DVPair>> GetUBDQueueTimeSlice(const Context& ctx, const core::Time& t) const;
  errors::Error SetUBDQueueTimeSlice(const Context& ctx, const core::Time& t,
                                     const std::vector<st::DVPair>& pairs) const;
  // No test for the pair being queued already.
  errors::Error InsertUBDQueue(const Context& ctx, const UnbondingDelegation& ubd,
                               const core::Time& completion_time) const;
  errors::Result<std::unique_ptr<::core::store::Iterator>> UBDQueueIterator(const Context& ctx,
                                                                            const core::Time& end) const;
  // Every slice at or before `now`, earliest first, deleted as it is taken.
  std::pair<std::vector<st::DVPair>, errors::Error> DequeueAllMatureUBDQueue(const Context& ctx,
                                                                            const core::Time& now) const;
  errors::Error IterateDelegatorRedelegations(const Context& ctx, BytesView del,
                                              const std::function<bool(const Redelegation&)>& cb) const;

  // ---- redelegation store and queue ----
  errors::Result<std::vector<Redelegation>> GetRedelegations(const Context& ctx, BytesView del, uint16_t max) const;
  errors::Result<Redelegation> GetRedelegation(const Context& ctx, BytesView del, BytesView src,
                                               BytesView dst) const;
  errors::Result<std::vector<Redelegation>> GetRedelegationsFromSrcValidator(const Context& ctx,
                                                                             BytesView src) const;
  errors::Result<bool> HasReceivingRedelegation(const Context& ctx, BytesView del, BytesView dst) const;
  errors::Result<bool> HasMaxRedelegationEntries(const Context& ctx, BytesView del, BytesView src,
                                                 BytesView dst) const;
  // The record and its two index entries.
  errors::Error SetRedelegation(const Context& ctx, const Redelegation& red) const;
  errors::Error RemoveRedelegation(const Context& ctx, const Redelegation& red) const;
  // Always a new entry with a new id; a failing AfterUnbondingInitiated is
  // logged. The source shares are not stored.
  errors::Result<Redelegation> SetRedelegationEntry(const Context& ctx, BytesView del, BytesView src, BytesView dst,
                                                    int64_t creation_height, const core::Time& completion_time,
                                                    const Int& balance, const LegacyDec& shares_src,
                                                    const LegacyDec& shares_dst) const;
  errors::Error IterateRedelegations(const Context& ctx,
                                     const std::function<bool(int64_t, const Redelegation&)>& cb) const;
  errors::Result<std::vector<st::DVVTriplet>> GetRedelegationQueueTimeSlice(const Context& ctx,
                                                                            const core::Time& t) const;
  errors::Error SetRedelegationQueueTimeSlice(const Context& ctx, const core::Time& t,
                                              const std::vector<st::DVVTriplet>& triplets) const;
  errors::Error InsertRedelegationQueue(const Context& ctx, const Redelegation& red,
                                        const core::Time& completion_time) const;
  errors::Result<std::unique_ptr<::core::store::Iterator>> RedelegationQueueIterator(const Context& ctx,
                                                                                     const core::Time& end) const;
  // Bounded by the header-info time; the argument is not consulted.
  errors::Result<std::vector<st::DVVTriplet>> DequeueAllMatureRedelegationQueue(const Context& ctx,
                                                                                const core::Time& now) const;

  // ---- delegating, unbonding and completing unbonding ----
  // None of these emits events, and none undoes the writes it made before
  // a failure: the caller's transaction branch is dropped then.
  //
  // Bonds `amount` to `validator` (the record itself). With
  // `take_from_account` the tokens come from the delegator's account into
  // the pool of the validator's status (a Bonded token source is fatal);
  // otherwise they already lie in the pool of `token_source` and move only
  // when that pool differs from the validator's. Returns the shares issued.
  errors::Result<LegacyDec> Delegate(const Context& ctx, const AccAddress& del, const Int& amount,
                                     st::BondStatus token_source, const st::Validator& validator,
                                     bool take_from_account) const;
  // Takes shares out of a delegation; the tokens they were worth. May jail
  // the validator (its operator's self-delegation below the minimum) or
  // remove it (unbonded, left without shares).
  errors::Result<Int> Unbond(const Context& ctx, const AccAddress& del, BytesView val, const LegacyDec& shares) const;
  // Unbond into an unbonding-delegation entry one unbonding time from the
  // block time, queued under that time; (completion time, tokens).
  errors::Result<std::pair<core::Time, Int>> Undelegate(const Context& ctx, const AccAddress& del, BytesView val,
                                                        const LegacyDec& shares) const;
  // Pays out the entries mature at the block time and not on hold; the
  // record goes with its last entry. Each entry is unindexed and paid as it
  // is taken out and the record stored last, so a payout that fails leaves
  // the walk half done: the end block runs each completion on a branch.
  errors::Result<Coins> CompleteUnbonding(const Context& ctx, const AccAddress& del, BytesView val) const;
  // The shares a token amount stands for, capped at the shares held;
  // ErrInvalidRequest "invalid shares amount" for more than is held.
  errors::Result<LegacyDec> ValidateUnbondAmount(const Context& ctx, const AccAddress& del, BytesView val,
                                                 const Int& amount) const;
  struct BeginInfo {
    core::Time completion_time;
    int64_t height = 0;
    bool complete_now = false;
  };
  // When a redelegation out of `src` completes: now for a missing or
  // unbonded source, at the source's own unbonding for an unbonding one,
  // one unbonding time from the block for a bonded one.
  errors::Result<BeginInfo> getBeginInfo(const Context& ctx, BytesView src) const;

  // ---- redelegating ----
  // The completion time; the zero time when the redelegation completed at
  // once (nothing is written for it then).
  errors::Result<core::Time> BeginRedelegation(const Context& ctx, const AccAddress& del, BytesView src, BytesView dst,
                                               const LegacyDec& shares) const;
  // Removes the entries mature at the block time and not on hold; their
  // initial balances, which do not move.
  errors::Result<Coins> CompleteRedelegation(const Context& ctx, const AccAddress& del, BytesView src,
                                             BytesView dst) const;

  // ---- slashing and jailing ----
  // None of these emits an event; the burns are the bank's to record.
  //
  // Burns `factor` of the stake that backed the validator of `cons_addr` at
  // `infraction_height` (`power` units): first from its unbonding
  // delegations and redelegations slashable for that height (none at the
  // current height), then what is left of the nominal amount from its own
  // tokens. Returns only what its own tokens lost. A consensus address of
  // no validator is logged as a warning and gives zero without an error.
  // The whole slash runs on a branch of `ctx` written back only on success:
  // it runs in the begin block, outside any transaction branch, where a
  // slash that failed at its last burn would otherwise leave its unbonding
  // entries burnt and the validator's tokens whole.
  errors::Result<Int> Slash(const Context& ctx, BytesView cons_addr, int64_t infraction_height, int64_t power,
                            const LegacyDec& factor) const;
  // Slash; the infraction is not used.
  errors::Result<Int> SlashWithInfractionReason(const Context& ctx, BytesView cons_addr, int64_t infraction_height,
                                                int64_t power, const LegacyDec& factor,
                                                halvoro::staking::v1beta1::Infraction infraction) const;
  // The nominal amount (initial balance × factor, truncated) of every
  // slashable entry; what is burnt is capped by each entry's balance and
  // burnt from the not-bonded pool once. Writes as it goes.
  errors::Result<Int> SlashUnbondingDelegation(const Context& ctx, const UnbondingDelegation& ubd,
                                               int64_t infraction_height, const LegacyDec& factor) const;
  // The nominal amount of every slashable entry. Each entry's amount is
  // taken first from the delegator's unbonding entries at the destination,
  // then from its delegation there, by shares; never more than the
  // entry's amount in all. The burns go by the destination's status; the
  // source is not read. Writes as it goes.
  errors::Result<Int> SlashRedelegation(const Context& ctx, const Redelegation& red, int64_t infraction_height,
                                        const LegacyDec& factor) const;
  // A consensus address of no validator is fatal; jailing a jailed one (or
  // unjailing a free one) gives the transition's error.
  errors::Error Jail(const Context& ctx, BytesView cons_addr) const;
  errors::Error Unjail(const Context& ctx, BytesView cons_addr) const;

  // ---- historical info ----
  errors::Error TrackHistoricalInfo(const Context& ctx) const;
  // ErrNoHistoricalInfo for a height without a record.
  errors::Result<st::HistoricalInfo> GetHistoricalInfo(const Context& ctx, int64_t height) const;
  errors::Error SetHistoricalInfo(const Context& ctx, int64_t height, const st::HistoricalInfo& hi) const;
  errors::Error DeleteHistoricalInfo(const Context& ctx, int64_t height) const;
  errors::Error IterateHistoricalInfo(const Context& ctx,
                                      const std::function<bool(const st::HistoricalInfo&)>& cb) const;
  errors::Result<std::vector<st::HistoricalInfo>> GetAllHistoricalInfo(const Context& ctx) const;

  // ---- block steps ----
  errors::Error BeginBlocker(const Context& ctx) const;
  errors::Result<std::vector<ValidatorUpdate>> EndBlocker(const Context& ctx) const;
  // The set update, the matured validator unbondings, the matured
  // unbonding delegations and redelegations (each on a branch of `ctx`
  // written back with its event only on success), then the pruning of
  // matured key rotations. A completion that fails is skipped with an error
  // log and its queue entry stays removed: a cancelled unbonding leaves an
  // entry that finds no record, and must not fail the block. A pair
  // dequeued while its entries are on hold is not queued again: its holds
  // complete it. An address that does not decode fails the block.
  errors::Result<std::vector<ValidatorUpdate>> BlockValidatorUpdates(const Context& ctx) const;

  // ---- genesis ----
  // Writes the state into an empty store, checks the pools and returns the
  // initial validator set. Every failure is fatal (errors::Panic).
  std::vector<ValidatorUpdate> InitGenesis(const Context& ctx, const st::GenesisState& gs) const;
  // The whole store as a state marked exported. Every failure is fatal.
  st::GenesisState ExportGenesis(const Context& ctx) const;

  // ---- consensus-key rotation ----
  struct PendingRotation {
    st::PubKeyPtr NewPubKey;
    int64_t ApplyHeight = 0;
  };
  // Raw operator bytes → the queued rotation with the highest apply height.
  struct PendingRotations : std::map<Bytes, PendingRotation, std::less<>> {
    // The pending new key when one is queued for the operator with an apply
    // height at or below `initial_height`, else the validator's current key.
    errors::Result<st::PubKeyPtr> EffectiveKeyForGenesis(BytesView operator_addr, const st::ValidatorI& v,
                                                         int64_t initial_height) const;
    // The pending new key whenever one is queued, else the record's key.
    errors::Result<st::PubKeyPtr> EffectiveKeyForACIUpdate(BytesView operator_addr, const st::Validator& v) const;
  };
  // Writes locks and queue entries as it goes; the first failure.
  errors::Error ImportConsKeyRotations(const Context& ctx,
                                       const std::vector<st::ConsensusKeyRotationHistory>& history,
                                       const std::vector<st::PendingConsensusKeyRotation>& pending) const;
  errors::Result<PendingRotations> PendingConsKeyRotations(const Context& ctx) const;
  errors::Result<std::vector<st::ConsensusKeyRotationHistory>> ExportConsKeyRotationHistory(const Context& ctx) const;
  // Apply heights above `initial_height` become `initial_height` + 2.
  errors::Result<std::vector<st::PendingConsensusKeyRotation>> ExportPendingConsKeyRotations(
      const Context& ctx, int64_t initial_height) const;
  // Gates matured by the block time with their markers, and evidence
  // entries expired by the block time and height with their locks.
  errors::Error PruneMaturedConsKeyRotations(const Context& ctx) const;
  // Moves every apply-queue entry to height 3 for a chain restarting at
  // zero height.
  errors::Error PrepareConsKeyRotationsForZeroHeightExport(const Context& ctx) const;
  errors::Error SetRotationLockedConsAddr(const Context& ctx, BytesView cons_addr, BytesView operator_addr,
                                          st::ConsAddrLockType kind) const;
  // Whether the operator's rotation marker exists (a rotation inside its
  // unbonding window).
  errors::Result<bool> HasConsKeyRotationInUnbondingWindow(const Context& ctx, BytesView operator_addr) const;
  // Whether the address carries a lock of any kind; the value is not read.
  errors::Result<bool> IsConsAddrLockedByRotation(const Context& ctx, BytesView cons_addr) const;
  struct RotationLock {
    st::ConsAddrLockType Kind{};
    Bytes OperatorAddr;
    bool Found = false;
  };
  // Absent: kind 0, found false, no error; a malformed value: its parse error.
  errors::Result<RotationLock> GetRotationLockedConsAddr(const Context& ctx, BytesView cons_addr) const;
  errors::Result<bool> HasConsKeyRotationQueueEntry(const Context& ctx, const core::Time& maturity,
                                                    BytesView operator_addr) const;
  errors::Result<bool> HasConsKeyRotationApplyQueueEntry(const Context& ctx, int64_t apply_height,
                                                         BytesView operator_addr) const;
  // Block time + the unbonding time.
  errors::Result<core::Time> RotationMaturityTime(const Context& ctx) const;
  // The evidence window of a rotation recorded now: max(unbonding time,
  // evidence MaxAgeDuration) and (H + 2) + MaxAgeNumBlocks with evidence
  // parameters, else the unbonding time and height 0.
  errors::Result<st::ConsKeyEvidenceExpiry> RotationEvidenceExpiry(const Context& ctx, BytesView operator_addr) const;
  // Writes the gate, the marker, the evidence entry, the old and new locks
  // and the apply-queue entry at block height + 2, in that order. Writes as
  // it goes: its callers run in a transaction discarded on failure.
  errors::Error SetConsKeyRotationWithExpirations(const Context& ctx, BytesView operator_addr,
                                                  const st::PubKeyPtr& old_key, const st::PubKeyPtr& new_key,
                                                  const core::Time& maturity,
                                                  const st::ConsKeyEvidenceExpiry& expiry) const;
  errors::Error SetConsKeyRotation(const Context& ctx, BytesView operator_addr, const st::PubKeyPtr& old_key,
                                   const st::PubKeyPtr& new_key) const;
  // The validator that rotated away from `cons_addr` (kind 1 lock only);
  // ErrNoValidatorFound otherwise. The current-address index is not read.
  errors::Result<st::Validator> ValidatorByHistoricalConsAddr(const Context& ctx, BytesView cons_addr) const;
  // The validator's consensus address; empty (no error) for a missing one.
  errors::Result<Bytes> validatorConsAddr(const Context& ctx, BytesView operator_addr) const;

  // ---- consensus-key rotation in the end block ----
  struct PendingConsKeyRotationUpdate {
    st::PubKeyPtr OldPubKey;
    st::PubKeyPtr NewPubKey;
    int64_t EmitHeight = 0;
    int64_t LastPower = 0;
  };
  // Applies every queued rotation due at or before the block height. All due
  // entries are parsed and decoded before any is applied.
  errors::Error ApplyConsKeyRotations(const Context& ctx) const;
  // A missing validator changes nothing and is no error.
  errors::Error ApplyConsKeyRotation(const Context& ctx, BytesView operator_addr, const st::PubKeyPtr& new_key) const;
  errors::Error emitConsKeyRotationEvent(const Context& ctx, std::string_view type, BytesView operator_addr,
                                         BytesView old_cons, BytesView new_cons,
                                         std::vector<framework::types::Attribute> extra) const;
  // The rotations to announce or rewrite in this block (height ≥ apply − 2).
  errors::Result<std::vector<PendingConsKeyRotationUpdate>> PendingConsKeyRotationUpdates(
      const Context& ctx, const std::map<Bytes, int64_t>& last_powers) const;
  errors::Result<std::vector<ValidatorUpdate>> ProcessValidatorUpdatesForConsKeyRotations(
      const Context& ctx, const std::vector<PendingConsKeyRotationUpdate>& rotations,
      std::vector<ValidatorUpdate> updates) const;
  // [{old key, 0}, {new key, power when bonded}].
  errors::Result<std::vector<ValidatorUpdate>> ConsKeyRotationUpdate(const st::Validator& v,
                                                                    const st::PubKeyPtr& new_key,
                                                                    const math::Int& power_reduction) const;

  // ---- views for other modules ----
  errors::Error IterateValidators(const Context& ctx, const ValidatorCallback& cb) const;
  // Fatal "validator record not found for address: %X\n" for an index entry
  // without its record.
  errors::Error IterateBondedValidatorsByPower(const Context& ctx, const ValidatorCallback& cb) const;
  errors::Error IterateLastValidators(const Context& ctx, const ValidatorCallback& cb) const;
  // Never null: the view of an empty record on failure.
  std::pair<std::shared_ptr<const st::ValidatorI>, errors::Error> Validator(const Context& ctx,
                                                                               BytesView val) const;
  std::pair<std::shared_ptr<const st::ValidatorI>, errors::Error> ValidatorByConsAddr(const Context& ctx,
                                                                                      BytesView cons) const;
  errors::Result<st::Validators> GetDelegatorValidators(const Context& ctx, BytesView del, uint32_t max) const;
  errors::Result<st::Validator> GetDelegatorValidator(const Context& ctx, BytesView del, BytesView val) const;
  errors::Result<std::vector<st::Delegation>> GetAllDelegatorDelegations(const Context& ctx, BytesView del) const;
  errors::Result<std::vector<UnbondingDelegation>> GetAllUnbondingDelegations(const Context& ctx,
                                                                             BytesView del) const;
  // Empty filters match every record.
  errors::Result<std::vector<Redelegation>> GetAllRedelegations(const Context& ctx, BytesView del, BytesView src,
                                                                BytesView dst) const;

 private:
  std::shared_ptr<::core::store::KVStore> Store(const Context& ctx) const { return storeService_->OpenKVStore(ctx); }
  // Slash's steps on the branch it opened.
  // SlashUnbondingDelegation on a record the caller gives up.
  errors::Result<Int> slashUnbondingDelegation(const Context& ctx, UnbondingDelegation ubd, int64_t infraction_height,
                                               const LegacyDec& factor) const;
  errors::Result<Int> slashOnBranch(const Context& ctx, BytesView cons_addr, int64_t infraction_height, int64_t power,
                                    const LegacyDec& factor) const;
  // The stored parameters decoded (the empty record when none), valid until
  // this thread's next read of them.
  errors::Result<const Params*> readParams(const Context& ctx) const;
  errors::Result<Bytes> AccBytes(std::string_view text) const;
  errors::Result<Bytes> ValBytes(std::string_view text) const;
  // (delegator, validator) bytes of a record's texts.
  errors::Result<std::pair<Bytes, Bytes>> PairBytes(std::string_view del, std::string_view val) const;
  // (delegator, source, destination) bytes of a redelegation.
  errors::Result<std::array<Bytes, 3>> TripletBytes(const Redelegation& red) const;
  errors::Error MovePool(const Context& ctx, std::string_view from, std::string_view to, const Int& tokens) const;
  errors::Error Burn(const Context& ctx, std::string_view pool, const Int& amt) const;
  Bytes PowerIndexKey(const st::Validator& v) const;
  // The forms of the validator and delegation writes for a caller that has
  // the store open and the address bytes at hand: the stake transitions
  // convert each address text once and open the store once.
  Bytes PowerIndexKey(const st::Validator& v, BytesView op) const;
  errors::Result<std::pair<st::Validator, LegacyDec>> AddTokensAndShares(::core::store::KVStore& store,
                                                                         const st::Validator& v, BytesView op,
                                                                         const Int& tokens) const;
  errors::Result<std::pair<st::Validator, Int>> RemoveDelSharesIn(::core::store::KVStore& store,
                                                                  const st::Validator& v, BytesView op,
                                                                  const LegacyDec& shares) const;
  errors::Error WriteDelegation(::core::store::KVStore& store, const st::Delegation& d, BytesView del,
                                BytesView val) const;
  errors::Result<st::Delegation> ReadDelegation(::core::store::KVStore& store, BytesView del, BytesView val) const;
  errors::Result<st::Validator> DecodeValidator(BytesView bytes) const;
  errors::Result<st::Validator> ReadValidator(::core::store::KVStore& store, BytesView operator_addr) const;
  // The same read and decoding, parsed into `scratch`: a walk that reads
  // many records reuses one message's buffers.
  errors::Result<st::Validator> ReadValidator(::core::store::KVStore& store, BytesView operator_addr,
                                              halvoro::staking::v1beta1::Validator& scratch) const;
  // The power-index entry of a record, with or without the jailed test.
  errors::Error WritePowerIndex(const Context& ctx, const st::Validator& v) const;
  // The halves of PutUnbondingOnHold and UnbondingCanComplete by type.
  errors::Error putUnbondingDelegationEntryOnHold(const Context& ctx, uint64_t id) const;
  errors::Error putRedelegationEntryOnHold(const Context& ctx, uint64_t id) const;
  errors::Error putValidatorOnHold(const Context& ctx, uint64_t id) const;
  errors::Error unbondingDelegationEntryCanComplete(const Context& ctx, uint64_t id) const;
  errors::Error redelegationEntryCanComplete(const Context& ctx, uint64_t id) const;
  errors::Error validatorUnbondingCanComplete(const Context& ctx, uint64_t id) const;

  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  codec::ProtoCodec cdc_;
  std::shared_ptr<const AccountKeeper> authKeeper_;
  std::shared_ptr<const BankKeeper> bankKeeper_;
  st::StakingHooksPtr hooks_;
  std::string authority_;
  std::shared_ptr<const AddressCodec> valCodec_;
  std::shared_ptr<const AddressCodec> consCodec_;
};

// A store walk over every key under `prefix`, ascending or descending.
// The height whose end block applies a rotation recorded now: H + 2.
int64_t rotationApplyHeight(const Context& ctx);
errors::Result<std::unique_ptr<::core::store::Iterator>> PrefixIterator(::core::store::KVStore& store,
                                                                        BytesView prefix, bool reverse = false);

}  // namespace framework::x::staking::keeper

#endif  // FRAMEWORK_X_STAKING_KEEPER_KEEPER_H_
