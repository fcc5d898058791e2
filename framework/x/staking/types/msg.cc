/*
 * Builds the staking transaction messages and checks messages and key-rotation records before they
 * are used. The constructors only convert: public keys are packed into a protobuf Any, coins and
 * numbers are written to their fields, and addresses and amounts are stored unchecked. The
 * Validate overloads do the checking, stop at the first failure and so fix which error a message
 * with several faults reports. Keys travel back from Any to a typed pointer through an unpacker
 * given by the caller, and nothing is shared between calls.
 */
#include "framework/x/staking/types/msg.h"

#include <fmt/format.h>

#include "framework/codec/proto_codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/tx/signing/context.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::staking::types {

using framework::types::ErrInvalidAddress;
using framework::types::ErrInvalidRequest;
using framework::types::ErrInvalidType;

math::LegacyDec DefaultMinCommissionRate() { return math::LegacyZeroDec(); }
// A bare amount; no denomination is attached here.
math::Int DefaultKeyRotationFeeAmount() { return math::NewInt(1000000); }

namespace {

// Writes the key into an Any, leaving it untouched on failure. A default-constructed Error means
// success, which is why callers can test the result directly in an if.
errors::Error PackKey(const google::protobuf::Message* key, google::protobuf::Any* out) {
  if (key == nullptr) {
    return errors::New("expecting non nil value to create a new Any, failed packing protobuf message to Any");
  }
  // The URL is a slash and the full message name with no host in front, and PackedTypeName undoes
  // exactly this form.
  out->set_type_url("/" + key->GetDescriptor()->full_name());
  // Deterministic encoding gives equal keys equal bytes, which plain protobuf serialization does
  // not promise.
  out->set_value(x::tx::signing::DeterministicBytes(*key));
  return {};
}

// Sets every field except the public key, which the two NewMsgCreateValidator overloads pack first
// because that step can fail.
void FillCreateValidator(MsgCreateValidator& m, std::string validator_address,
                         const framework::types::Coin& self_delegation, const Description& description,
                         const CommissionRates& commission, const math::Int& min_self_delegation) {
  *m.mutable_description() = description.ToProto();
  *m.mutable_commission() = commission.ToProto();
  m.set_min_self_delegation(min_self_delegation.String());
  m.set_validator_address(std::move(validator_address));
  framework::types::CoinToProto(self_delegation, m.mutable_value());
}

// The name "%T" shows for the value an Any packs: its type URL's name.
std::string PackedTypeName(const google::protobuf::Any& any) {
  const std::string& url = any.type_url();
  const auto slash = url.rfind('/');
  // "/a.b.Key" gives "a.b.Key", and a URL without a slash is returned whole.
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Resolves a packed key to a shared pointer that stays valid after the local Any is gone. Working
// on a converted copy leaves the message's own Any unchanged.
errors::Result<PubKeyPtr> UnpackKey(const google::protobuf::Any& packed, const codec::types::AnyUnpacker& unpacker) {
  codec::types::Any any = codec::FromProtoAny(packed);
  std::shared_ptr<const codec::types::CachedValue> slot;
  auto err = unpacker.UnpackAny(any, crypto::keys::PubKeyInterface(), &slot);
  // The cast yields null when the slot holds something other than a public key, so an unpacking
  // failure and a wrong type end in the same error. The unpacker's own text is dropped and only
  // the packed type's name is reported.
  auto key = err ? nullptr : std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
  if (key == nullptr) {
    return errors::Fail(ErrInvalidType.Wrapf("expecting cryptotypes.PubKey, got {}", PackedTypeName(packed)));
  }
  return key;
}

}  // namespace

// A null key is accepted and leaves the field unset; Validate later reports that as
// ErrEmptyValidatorPubKey. A non-null key whose AsMessage returns null fails at once in PackKey.
errors::Result<std::shared_ptr<MsgCreateValidator>> NewMsgCreateValidator(
    std::string validator_address, PubKeyPtr pubkey, const framework::types::Coin& self_delegation,
    const Description& description, const CommissionRates& commission, const math::Int& min_self_delegation) {
  auto m = std::make_shared<MsgCreateValidator>();
  if (pubkey != nullptr) {
    if (auto err = PackKey(pubkey->AsMessage(), m->mutable_pubkey())) return errors::Fail(err);
  }
  FillCreateValidator(*m, std::move(validator_address), self_delegation, description, commission,
                      min_self_delegation);
  return m;
}

// Taking the key by reference rules out the unset case, so this overload either packs a key or
// fails.
errors::Result<std::shared_ptr<MsgCreateValidator>> NewMsgCreateValidator(
    std::string validator_address, const framework::types::PubKey& pubkey,
    const framework::types::Coin& self_delegation, const Description& description,
    const CommissionRates& commission, const math::Int& min_self_delegation) {
  auto m = std::make_shared<MsgCreateValidator>();
  if (auto err = PackKey(pubkey.AsMessage(), m->mutable_pubkey())) return errors::Fail(err);
  FillCreateValidator(*m, std::move(validator_address), self_delegation, description, commission,
                      min_self_delegation);
  return m;
}

// An absent rate or minimum leaves its field empty, which keeps "not given" apart from an explicit
// zero. The description is written in any case.
std::shared_ptr<MsgEditValidator> NewMsgEditValidator(std::string validator_address, const Description& description,
                                                      const std::optional<math::LegacyDec>& new_rate,
                                                      const std::optional<math::Int>& new_min_self_delegation) {
  auto m = std::make_shared<MsgEditValidator>();
  *m->mutable_description() = description.ToProto();
  m->set_validator_address(std::move(validator_address));
  // The rate is stored in its Marshal form, while the integer below is stored as the text String
  // gives.
  if (new_rate) m->set_commission_rate(std::string(new_rate->Marshal()));
  if (new_min_self_delegation) m->set_min_self_delegation(new_min_self_delegation->String());
  return m;
}

namespace {

// Works for any message with a delegator, one validator and an amount. Redelegation names two
// validators and therefore fills its fields by hand.
template <class M>
std::shared_ptr<M> DelegatorMsg(std::string delegator, std::string validator, const framework::types::Coin& amount) {
  auto m = std::make_shared<M>();
  m->set_delegator_address(std::move(delegator));
  m->set_validator_address(std::move(validator));
  framework::types::CoinToProto(amount, m->mutable_amount());
  return m;
}

}  // namespace

std::shared_ptr<MsgDelegate> NewMsgDelegate(std::string delegator, std::string validator,
                                            const framework::types::Coin& amount) {
  return DelegatorMsg<MsgDelegate>(std::move(delegator), std::move(validator), amount);
}

std::shared_ptr<MsgUndelegate> NewMsgUndelegate(std::string delegator, std::string validator,
                                                const framework::types::Coin& amount) {
  return DelegatorMsg<MsgUndelegate>(std::move(delegator), std::move(validator), amount);
}

std::shared_ptr<MsgBeginRedelegate> NewMsgBeginRedelegate(std::string delegator, std::string src, std::string dst,
                                                          const framework::types::Coin& amount) {
  auto m = std::make_shared<MsgBeginRedelegate>();
  m->set_delegator_address(std::move(delegator));
  m->set_validator_src_address(std::move(src));
  m->set_validator_dst_address(std::move(dst));
  framework::types::CoinToProto(amount, m->mutable_amount());
  return m;
}

std::shared_ptr<MsgCancelUnbondingDelegation> NewMsgCancelUnbondingDelegation(std::string delegator,
                                                                              std::string validator,
                                                                              int64_t creation_height,
                                                                              const framework::types::Coin& amount) {
  auto m = DelegatorMsg<MsgCancelUnbondingDelegation>(std::move(delegator), std::move(validator), amount);
  // Stored as given, with no check of sign or range.
  m->set_creation_height(creation_height);
  return m;
}

// As with validator creation, a null key gives a message with the field unset, to be caught by
// Validate, and not an error here.
errors::Result<std::shared_ptr<MsgRotateConsPubKey>> NewMsgRotateConsPubKey(std::string validator_address,
                                                                            PubKeyPtr pubkey) {
  auto m = std::make_shared<MsgRotateConsPubKey>();
  m->set_validator_address(std::move(validator_address));
  if (pubkey != nullptr) {
    if (auto err = PackKey(pubkey->AsMessage(), m->mutable_new_pubkey())) return errors::Fail(err);
  }
  return m;
}

// ---- checks ----

namespace {

// The decoded bytes are thrown away; only whether the codec accepts the text matters. The codec's
// reason is kept in the message.
errors::Error CheckOperator(const std::string& address, const AddressCodec& val_codec) {
  auto b = val_codec.StringToBytes(address);
  if (!b) return ErrInvalidAddress.Wrapf("invalid validator address: {}", b.error().Message());
  return {};
}

}  // namespace

// Checks run in order: operator, key presence, delegation, description, commission, minimum self
// delegation. The key is only tested for presence, as no unpacker is passed in to decode it.
errors::Error Validate(const MsgCreateValidator& msg, const AddressCodec& val_codec) {
  if (auto err = CheckOperator(msg.validator_address(), val_codec)) return err;
  if (!msg.has_pubkey()) return ErrEmptyValidatorPubKey;
  auto value = framework::types::CoinFromProto(msg.value());
  // The order within the condition matters: value may be dereferenced only after the test that the
  // conversion succeeded. Coin's Validate returns an error, so a true result there means a bad
  // coin. A zero amount is caught by the last term.
  if (!msg.has_value() || !value || msg.value().amount().empty() || value->Validate() || !value->IsPositive()) {
    return ErrInvalidRequest.Wrap("invalid delegation amount");
  }
  if (Description::FromProto(msg.description()).Empty()) return ErrInvalidRequest.Wrap("empty description");
  const auto& c = msg.commission();
  // Only a commission with all three rates empty is reported as empty. With one or two missing,
  // the outcome is left to the conversion below.
  if (c.rate().empty() && c.max_rate().empty() && c.max_change_rate().empty()) {
    return ErrInvalidRequest.Wrap("empty commission");
  }
  auto rates = CommissionRates::FromProto(c);
  if (!rates) return rates.error();
  if (auto err = rates->Validate()) return err;
  if (msg.min_self_delegation().empty()) return ErrInvalidRequest.Wrap("minimum self delegation must be set");
  auto [min, ok] = math::NewIntFromString(msg.min_self_delegation());
  // Text such as "abc" fails through ok, while "0" and "-1" parse and fail the sign test.
  if (!ok || !min.IsPositive()) return ErrInvalidRequest.Wrap("minimum self delegation must be a positive integer");
  // Equality passes: with a minimum of 10, a delegation of 10 is accepted and 9 is refused.
  if (value->Amount.LT(min)) return ErrSelfDelegationBelowMinimum;
  return {};
}

// Unlike the create check, this one decodes the key, but only to prove that it can be; the key
// itself is discarded.
errors::Error Validate(const MsgRotateConsPubKey& msg, const AddressCodec& val_codec,
                       const codec::types::AnyUnpacker& unpacker) {
  if (auto err = CheckOperator(msg.validator_address(), val_codec)) return err;
  if (!msg.has_new_pubkey()) return ErrEmptyValidatorPubKey;
  auto key = UnpackKey(msg.new_pubkey(), unpacker);
  if (!key) return key.error();
  return {};
}

// A null key passes, so callers that require one must test for it separately. The type name must
// match an entry exactly, and an empty list rejects every non-null key.
errors::Error ValidateConsensusPubKeyType(const framework::types::PubKey* key,
                                          const std::vector<std::string>& supported) {
  if (key == nullptr) return {};
  const std::string type = key->Type();
  for (const auto& s : supported) {
    if (s == type) return {};
  }
  return ErrValidatorPubKeyTypeNotSupported.Wrapf("got: {}, expected: [{}]", type, fmt::join(supported, " "));
}

// On success returns the decoded operator address and old consensus address, so the caller need
// not parse them again. Addresses are read as Bech32 directly, without a codec argument.
errors::Result<std::pair<core::Bytes, core::Bytes>> Validate(const ConsensusKeyRotationHistory& h) {
  auto op = framework::types::ValAddressFromBech32(h.validator_address());
  if (!op) {
    // The new text includes the parse error's message, and WithCause also passes the original
    // error along beside it.
    return errors::Fail(errors::WithCause(fmt::format("invalid consensus key rotation validator address {}: {}",
                                                      h.validator_address(), op.error().Message()),
                                          op.error()));
  }
  auto old = framework::types::ConsAddressFromBech32(h.old_consensus_address());
  if (!old) {
    return errors::Fail(errors::WithCause(fmt::format("invalid consensus key rotation old consensus address {}: {}",
                                                      h.old_consensus_address(), old.error().Message()),
                                          old.error()));
  }
  return std::pair{op->Bytes(), old->Bytes()};
}

// Validates a pending rotation and hands back the operator bytes with the decoded key. Address,
// height and key are checked in that order.
errors::Result<std::pair<core::Bytes, PubKeyPtr>> Validate(const PendingConsensusKeyRotation& p,
                                                            const codec::types::AnyUnpacker& unpacker) {
  auto op = framework::types::ValAddressFromBech32(p.validator_address());
  if (!op) {
    return errors::Fail(errors::WithCause(fmt::format("invalid pending consensus key rotation validator address {}: {}",
                                                      p.validator_address(), op.error().Message()),
                                          op.error()));
  }
  // Height 0 is allowed; only negative values are refused.
  if (p.apply_height() < 0) {
    return errors::Fail(errors::Newf("pending consensus key rotation for validator {} has negative apply height",
                                     p.validator_address()));
  }
  if (!p.has_new_pubkey()) {
    return errors::Fail(
        errors::Newf("pending consensus key rotation for validator {} has nil new pubkey", p.validator_address()));
  }
  auto key = UnpackKey(p.new_pubkey(), unpacker);
  if (!key) {
    // UnpackKey's error is replaced by one that names the validator and the packed type, so
    // ErrInvalidType does not reach the caller from here.
    return errors::Fail(errors::Newf("pending consensus key rotation for validator {} has invalid new pubkey type {}",
                                     p.validator_address(), PackedTypeName(p.new_pubkey())));
  }
  return std::pair{op->Bytes(), *key};
}

// An unset key is a success carrying a null pointer, so callers have to test the pointer as well
// as the result. A key that is set but cannot be decoded is an error.
errors::Result<PubKeyPtr> UnpackInterfaces(const MsgCreateValidator& msg, const codec::types::AnyUnpacker& unpacker) {
  if (!msg.has_pubkey()) return PubKeyPtr();
  return UnpackKey(msg.pubkey(), unpacker);
}

// Follows the same convention: a null pointer means that no new key was set, not that decoding
// failed.
errors::Result<PubKeyPtr> UnpackInterfaces(const MsgRotateConsPubKey& msg, const codec::types::AnyUnpacker& unpacker) {
  if (!msg.has_new_pubkey()) return PubKeyPtr();
  return UnpackKey(msg.new_pubkey(), unpacker);
}

}  // namespace framework::x::staking::types
