// The staking transaction messages (protobuf messages of
// halvoro.staking.v1beta1) with their constructors and stateless checks,
// the consensus-key rotation records of the genesis section and their
// checks, and the module's parameters and genesis section.
//
// Constructors check nothing: the checks below and the message server do.
#ifndef FRAMEWORK_X_STAKING_TYPES_MSG_H_
#define FRAMEWORK_X_STAKING_TYPES_MSG_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"
#include "framework/types/pubkey.h"
#include "framework/x/staking/types/validator.h"
#include "halvoro/staking/v1beta1/genesis.pb.h"
#include "halvoro/staking/v1beta1/staking.pb.h"
#include "halvoro/staking/v1beta1/tx.pb.h"

namespace framework::x::staking::types {

namespace spb = ::halvoro::staking::v1beta1;

using MsgCreateValidator = spb::MsgCreateValidator;
using MsgEditValidator = spb::MsgEditValidator;
using MsgDelegate = spb::MsgDelegate;
using MsgUndelegate = spb::MsgUndelegate;
using MsgBeginRedelegate = spb::MsgBeginRedelegate;
using MsgCancelUnbondingDelegation = spb::MsgCancelUnbondingDelegation;
using MsgUpdateParams = spb::MsgUpdateParams;
using MsgRotateConsPubKey = spb::MsgRotateConsPubKey;
using Params = spb::Params;
using GenesisState = spb::GenesisState;
using ConsensusKeyRotationHistory = spb::ConsensusKeyRotationHistory;
using PendingConsensusKeyRotation = spb::PendingConsensusKeyRotation;

// Start-up values of the default parameters.
math::LegacyDec DefaultMinCommissionRate();   // 0
math::Int DefaultKeyRotationFeeAmount();      // 1000000

// ---- constructors ----

// A present key packed as an Any (its packing failure returned); an absent
// key leaves pubkey absent. delegator_address stays empty.
errors::Result<std::shared_ptr<MsgCreateValidator>> NewMsgCreateValidator(
    std::string validator_address, PubKeyPtr pubkey, const framework::types::Coin& self_delegation,
    const Description& description, const CommissionRates& commission, const math::Int& min_self_delegation);
// The same with a key that must pack: a key without a protobuf form fails
// "expecting non nil value to create a new Any, failed packing protobuf
// message to Any".
errors::Result<std::shared_ptr<MsgCreateValidator>> NewMsgCreateValidator(
    std::string validator_address, const framework::types::PubKey& pubkey,
    const framework::types::Coin& self_delegation, const Description& description,
    const CommissionRates& commission, const math::Int& min_self_delegation);
// An absent rate or minimum leaves that field absent.
std::shared_ptr<MsgEditValidator> NewMsgEditValidator(std::string validator_address, const Description& description,
                                                      const std::optional<math::LegacyDec>& new_rate,
                                                      const std::optional<math::Int>& new_min_self_delegation);
std::shared_ptr<MsgDelegate> NewMsgDelegate(std::string delegator, std::string validator,
                                            const framework::types::Coin& amount);
std::shared_ptr<MsgUndelegate> NewMsgUndelegate(std::string delegator, std::string validator,
                                                const framework::types::Coin& amount);
std::shared_ptr<MsgBeginRedelegate> NewMsgBeginRedelegate(std::string delegator, std::string src, std::string dst,
                                                          const framework::types::Coin& amount);
std::shared_ptr<MsgCancelUnbondingDelegation> NewMsgCancelUnbondingDelegation(std::string delegator,
                                                                              std::string validator,
                                                                              int64_t creation_height,
                                                                              const framework::types::Coin& amount);
// Packed as NewMsgCreateValidator packs.
errors::Result<std::shared_ptr<MsgRotateConsPubKey>> NewMsgRotateConsPubKey(std::string validator_address,
                                                                            PubKeyPtr pubkey);

// ---- checks ----

// First failure wins: the operator address (ErrInvalidAddress "invalid
// validator address: %s"), an absent key (ErrEmptyValidatorPubKey), the
// self-delegation not a valid positive coin (ErrInvalidRequest "invalid
// delegation amount"), an all-empty description ("empty description"), no
// rates at all ("empty commission"), some rates absent ("commission rates
// must all be set"), the rates' own check (unwrapped), an absent minimum
// ("minimum self delegation must be set"), a minimum not above zero
// ("minimum self delegation must be a positive integer"), a self-delegation
// below the minimum (ErrSelfDelegationBelowMinimum).
errors::Error Validate(const MsgCreateValidator& msg, const AddressCodec& val_codec);
// The operator address, then an absent key (ErrEmptyValidatorPubKey), then
// a packed value that does not unpack as a public key (ErrInvalidType
// "expecting cryptotypes.PubKey, got %T", naming the packed type).
errors::Error Validate(const MsgRotateConsPubKey& msg, const AddressCodec& val_codec,
                       const codec::types::AnyUnpacker& unpacker);
// An absent key passes; otherwise its type name must be one of `supported`
// (ErrValidatorPubKeyTypeNotSupported "got: %s, expected: [a b]").
errors::Error ValidateConsensusPubKeyType(const framework::types::PubKey* key,
                                          const std::vector<std::string>& supported);
// The operator bytes and the old consensus address bytes; plain errors
// naming the field that does not decode.
errors::Result<std::pair<core::Bytes, core::Bytes>> Validate(const ConsensusKeyRotationHistory& h);
// The operator bytes and the new key.
errors::Result<std::pair<core::Bytes, PubKeyPtr>> Validate(const PendingConsensusKeyRotation& p,
                                                            const codec::types::AnyUnpacker& unpacker);

// The packed key of a message, unpacked as a "halvoro.crypto.PubKey".
errors::Result<PubKeyPtr> UnpackInterfaces(const MsgCreateValidator& msg, const codec::types::AnyUnpacker& unpacker);
errors::Result<PubKeyPtr> UnpackInterfaces(const MsgRotateConsPubKey& msg, const codec::types::AnyUnpacker& unpacker);

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_MSG_H_
