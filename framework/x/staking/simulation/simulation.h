// Staking in the randomised simulation: the store decoder that shows two
// staking entries side by side, the random genesis section, the parameter
// update proposals, the six weighted operations that sign and deliver
// staking messages, and the six message factories of the newer style.
//
// None of it runs in a node. Every function draws only from the source it
// is handed, in the order its comment gives, so a run repeats from its
// seed; reads go through the keepers and nothing writes state but the
// transactions delivered.
#ifndef FRAMEWORK_X_STAKING_SIMULATION_SIMULATION_H_
#define FRAMEWORK_X_STAKING_SIMULATION_SIMULATION_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/errors/panic.h"
#include "framework/errors/result.h"
#include "framework/testutil/simsx/environment.h"
#include "framework/testutil/simsx/msg_factory.h"
#include "framework/testutil/simsx/types.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/state.h"
#include "framework/types/simulation/types.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/msg.h"

namespace framework::x::auth::tx {
class TxConfig;
}  // namespace framework::x::auth::tx

namespace framework::x::staking::simulation {

namespace sim = ::framework::types::simulation;
namespace simsx = ::framework::testutil::simsx;
namespace st = ::framework::x::staking::types;
using KeeperPtr = std::shared_ptr<const keeper::Keeper>;
using AccountKeeperPtr = std::shared_ptr<const keeper::AccountKeeper>;
using BankKeeperPtr = std::shared_ptr<const keeper::BankKeeper>;

inline constexpr char kStoreKey[] = "staking";
inline constexpr char kRoute[] = "staking";

// ---- store decoder ----------------------------------------------------------

// Decodes the values of two entries of the staking store by the first byte
// of A's key (B's key is never read) and joins their texts with a line feed.
// Records print as "{field field ...}" in declaration order (bond status by
// name, times in RFC 3339 with nanoseconds, packed keys as their type URL
// and base64 key bytes); the validator indexes and last powers print as
// upper-case hexadecimal; the last total power in decimal ("<nil>" for an
// empty value). Throws errors::Panic with the codec's error for a value
// that does not decode, "invalid staking key prefix %X" for another prefix,
// and "empty staking key" for an empty key.
sim::StoreDecoder NewDecodeStore(codec::ProtoCodec cdc);
// The decoder under "staking", replacing an entry of that name.
void RegisterStoreDecoder(sim::StoreDecoderRegistry& registry, const codec::ProtoCodec& cdc);

// ---- random genesis ---------------------------------------------------------

inline constexpr char kUnbondingTime[] = "unbonding_time";
inline constexpr char kMaxValidators[] = "max_validators";
inline constexpr char kHistoricalEntries[] = "historical_entries";

// Draws, each unless overridden: the unbonding time (Intn(518340) + 60
// seconds), the maximum validators (Intn(250) + 1), the historical entries
// (Intn(10001)); sets UnbondTime. Then for the first NumBonded accounts, in
// order: maximum rate (Intn(99) + 1) / 100, rate and maximum change rate by
// RandomDecAmount of it; a validator and its self-delegation of exactly
// InitialStake. Writes the section under "staking". NumBonded above the
// number of accounts throws errors::Panic "NumBonded %d exceeds the %d
// simulation accounts" before any draw.
void RandomizedGenState(sim::SimulationState& state);
// The module's hook: RandomizedGenState.
inline void GenerateGenesisState(sim::SimulationState& state) { RandomizedGenState(state); }

// ---- parameter proposals ----------------------------------------------------

inline constexpr char OpWeightMsgUpdateParams[] = "op_weight_msg_update_params";
inline constexpr char WeightMsgUpdateParams[] = "msg_update_params";
inline constexpr int DefaultWeightMsgUpdateParams = 100;

// The "gov" module account as authority; default parameters with, drawn in
// order: a ten-letter bond denomination (the rotation fee in it), historical
// entries Intn(1000), maximum entries and maximum validators Intn(999) + 1,
// the unbonding time as RandTimestamp's nanoseconds since the epoch, the
// minimum rate RandomDecAmount(1). The denomination has no supply, so such
// a proposal fails when executed; it is drawn so to keep the sequence.
sim::MsgPtr SimulateMsgUpdateParams(sim::Rand& r, const framework::types::Context& ctx,
                                    const std::vector<sim::Account>& accounts);
// One: "op_weight_msg_update_params", 100, SimulateMsgUpdateParams.
std::vector<std::shared_ptr<sim::WeightedProposalMsg>> ProposalMsgs();
// Default parameters with historical entries in [0, 1000), maximum entries
// and validators in [1, 1000), the unbonding time from Timestamp; the
// "gov" module account (a skip and the empty text when unknown); no signer.
std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgUpdateParams>> MsgUpdateParamsFactory();
// "msg_update_params" (default 100) with MsgUpdateParamsFactory.
void ProposalMsgsX(simsx::WeightSource& weights, simsx::Registry& reg);

// ---- weighted operations ----------------------------------------------------

inline constexpr char OpWeightMsgCreateValidator[] = "op_weight_msg_create_validator";
inline constexpr char OpWeightMsgEditValidator[] = "op_weight_msg_edit_validator";
inline constexpr char OpWeightMsgDelegate[] = "op_weight_msg_delegate";
inline constexpr char OpWeightMsgUndelegate[] = "op_weight_msg_undelegate";
inline constexpr char OpWeightMsgBeginRedelegate[] = "op_weight_msg_begin_redelegate";
inline constexpr char OpWeightMsgCancelUnbondingDelegation[] = "op_weight_msg_cancel_unbonding_delegation";
inline constexpr int DefaultWeightMsgCreateValidator = 100;
inline constexpr int DefaultWeightMsgEditValidator = 5;
inline constexpr int DefaultWeightMsgDelegate = 100;
inline constexpr int DefaultWeightMsgUndelegate = 100;
inline constexpr int DefaultWeightMsgBeginRedelegate = 100;
inline constexpr int DefaultWeightMsgCancelUnbondingDelegation = 100;

// Create, edit, delegate, undelegate, redelegate, cancel; each weight from
// the parameters' override (a value that does not decode throws) or its
// default. The operations keep the configuration and the keepers.
std::vector<std::shared_ptr<sim::WeightedOperation>> WeightedOperations(const sim::AppParams& appParams,
                                                                        const x::auth::tx::TxConfig* txConfig,
                                                                        AccountKeeperPtr ak, BankKeeperPtr bk,
                                                                        KeeperPtr k);

// Each gives up with a no-op record (route "staking", the message's type
// URL, the reason) or delivers one signed transaction through the
// application. A signer without a stored account gives up with "account
// not found", without error.
sim::Operation SimulateMsgCreateValidator(const x::auth::tx::TxConfig* txConfig, AccountKeeperPtr ak,
                                          BankKeeperPtr bk, KeeperPtr k);
sim::Operation SimulateMsgEditValidator(const x::auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                        KeeperPtr k);
sim::Operation SimulateMsgDelegate(const x::auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                   KeeperPtr k);
sim::Operation SimulateMsgUndelegate(const x::auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                     KeeperPtr k);
sim::Operation SimulateMsgBeginRedelegate(const x::auth::tx::TxConfig* txConfig, AccountKeeperPtr ak,
                                          BankKeeperPtr bk, KeeperPtr k);
sim::Operation SimulateMsgCancelUnbondingDelegate(const x::auth::tx::TxConfig* txConfig, AccountKeeperPtr ak,
                                                  BankKeeperPtr bk, KeeperPtr k);

// ---- message factories ------------------------------------------------------

inline constexpr char WeightMsgCreateValidator[] = "msg_create_validator";
inline constexpr char WeightMsgDelegate[] = "msg_delegate";
inline constexpr char WeightMsgUndelegate[] = "msg_undelegate";
inline constexpr char WeightMsgEditValidator[] = "msg_edit_validator";
inline constexpr char WeightMsgBeginRedelegate[] = "msg_begin_redelegate";
inline constexpr char WeightMsgCancelUnbondingDelegation[] = "msg_cancel_unbonding_delegation";

// Each returns its signer and message, or marks the reporter skipped with
// the reason and returns nothing. A lookup of the data source may mark the
// skip while the factory still returns a message: the runner checks the
// reporter before delivering.
std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgCreateValidator>> MsgCreateValidatorFactory(KeeperPtr k);
std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgDelegate>> MsgDelegateFactory(KeeperPtr k);
std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgUndelegate>> MsgUndelegateFactory(KeeperPtr k);
std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgEditValidator>> MsgEditValidatorFactory(KeeperPtr k);
std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgBeginRedelegate>> MsgBeginRedelegateFactory(KeeperPtr k);
std::shared_ptr<simsx::SimMsgFactoryFn<st::MsgCancelUnbondingDelegation>> MsgCancelUnbondingDelegationFactory(
    KeeperPtr k);
// Create (100), delegate (100), undelegate (100), edit (5), redelegate
// (100), cancel (100), each weight from the source.
void WeightedOperationsX(simsx::WeightSource& weights, simsx::Registry& reg, KeeperPtr k);

// ---- shared by the factories ------------------------------------------------

// A uniformly drawn validator; a failed read or no validators mark the skip
// "unable to get validators or empty list: %s" ("<nil>" without an error)
// and give an empty record.
st::Validator randomValidator(const framework::types::Context& ctx, simsx::SimulationReporter& reporter,
                              const keeper::Keeper& k, const simsx::XRand& r);
// Skips "cons key already used" when a validator holds the key's address.
void assertKeyUnused(const framework::types::Context& ctx, simsx::SimulationReporter& reporter,
                     const keeper::Keeper& k, const framework::types::PubKey& key);

// The value; an error means the state broke an invariant the run relies
// on, and ends the run (errors::Panic carrying the error).
template <typename T>
T must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}
template <typename T>
T must(std::pair<T, errors::Error> r) {
  if (r.second) throw errors::Panic(r.second);
  return std::move(r.first);
}

}  // namespace framework::x::staking::simulation

#endif  // FRAMEWORK_X_STAKING_SIMULATION_SIMULATION_H_
