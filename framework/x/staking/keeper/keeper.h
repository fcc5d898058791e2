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
  errors::Error jailValidator(const Context& ctx, const st::Validator& v) const;
  // The operator's text appended to the 0x43 slice of its unbonding time
  // and height.
  errors::Error InsertUnbondingValidatorQueue(const Context& ctx, const st::Validator& v) const;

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
  // max_validators; validators enter through bondValidator and leave
  // through BeginUnbondingValidator; the pools settled; last powers, total
  // power and updates stored; the updates returned in walk order, those of
  // leavers (power 0) last, in operator order.
  errors::Result<std::vector<ValidatorUpdate>> ApplyAndReturnValidatorSetUpdates(const Context& ctx) const;
  errors::Result<st::Validator> bondValidator(const Context& ctx, const st::Validator& v) const;
  errors::Result<st::Validator> BeginUnbondingValidator(const Context& ctx, const st::Validator& v) const;
  // Every 0x43 slice up to the block time and height: unbonding validators
  // not on hold made unbonded, and removed when without shares.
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
  errors::Result<Bytes> AccBytes(std::string_view text) const;
  errors::Result<Bytes> ValBytes(std::string_view text) const;
  // (delegator, validator) bytes of a record's texts.
  errors::Result<std::pair<Bytes, Bytes>> PairBytes(std::string_view del, std::string_view val) const;
  // (delegator, source, destination) bytes of a redelegation.
  errors::Result<std::array<Bytes, 3>> TripletBytes(const Redelegation& red) const;
  errors::Error MovePool(const Context& ctx, std::string_view from, std::string_view to, const Int& tokens) const;
  errors::Error Burn(const Context& ctx, std::string_view pool, const Int& amt) const;
  Bytes PowerIndexKey(const st::Validator& v) const;
  errors::Result<st::Validator> DecodeValidator(BytesView bytes) const;
  errors::Result<st::Validator> ReadValidator(::core::store::KVStore& store, BytesView operator_addr) const;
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
errors::Result<std::unique_ptr<::core::store::Iterator>> PrefixIterator(::core::store::KVStore& store,
                                                                        BytesView prefix, bool reverse = false);
// Takes the validator out of the 0x43 slice of its unbonding time and
// height; an emptied slice is deleted.
errors::Error DeleteValidatorQueue(::core::store::KVStore& store, const codec::ProtoCodec& cdc,
                                   const st::Validator& v);

}  // namespace framework::x::staking::keeper

#endif  // FRAMEWORK_X_STAKING_KEEPER_KEEPER_H_
