// The validator record with its share arithmetic, the description and
// commission it embeds, the two validator orders and the read view other
// modules receive.
//
// Records are plain values: an operation that changes one returns the
// changed copy and leaves the given record as it was; the keeper stores the
// copy. Tokens are Int, shares and rates LegacyDec, and every conversion
// names its rounding. Broken invariants of stored stake throw errors::Panic.
#ifndef FRAMEWORK_X_STAKING_TYPES_VALIDATOR_H_
#define FRAMEWORK_X_STAKING_TYPES_VALIDATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/pubkey.h"
#include "framework/x/staking/types/shared.h"
#include "halvoro/staking/v1beta1/staking.pb.h"
#include "olvenar/crypto/keys.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

namespace framework::x::tx::signing {
class AddressCodec;
}  // namespace framework::x::tx::signing

namespace framework::x::staking::types {

using PubKeyPtr = std::shared_ptr<const framework::types::PubKey>;
using AddressCodec = x::tx::signing::AddressCodec;

// ---- bonding status ----

using BondStatus = halvoro::staking::v1beta1::BondStatus;
inline constexpr BondStatus Unspecified = halvoro::staking::v1beta1::BOND_STATUS_UNSPECIFIED;
inline constexpr BondStatus Unbonded = halvoro::staking::v1beta1::BOND_STATUS_UNBONDED;
inline constexpr BondStatus Unbonding = halvoro::staking::v1beta1::BOND_STATUS_UNBONDING;
inline constexpr BondStatus Bonded = halvoro::staking::v1beta1::BOND_STATUS_BONDED;
inline constexpr std::string_view BondStatusUnspecified = "BOND_STATUS_UNSPECIFIED";
inline constexpr std::string_view BondStatusUnbonded = "BOND_STATUS_UNBONDED";
inline constexpr std::string_view BondStatusUnbonding = "BOND_STATUS_UNBONDING";
inline constexpr std::string_view BondStatusBonded = "BOND_STATUS_BONDED";
// The value's protobuf name; a value outside the enumeration gives its number.
std::string BondStatusString(BondStatus s);

// ---- description ----

// Length limits in bytes.
inline constexpr size_t MaxMonikerLength = 70;
inline constexpr size_t MaxIdentityLength = 3000;
inline constexpr size_t MaxWebsiteLength = 140;
inline constexpr size_t MaxSecurityContactLength = 140;
inline constexpr size_t MaxDetailsLength = 280;
// A field of an update holding exactly this keeps the current value.
inline constexpr std::string_view DoNotModifyDesc = "[do-not-modify]";

struct Description {
  std::string Moniker;
  std::string Identity;
  std::string Website;
  std::string SecurityContact;
  std::string Details;

  // Each field of `update` replaces this one's unless it is exactly
  // "[do-not-modify]" (an empty text replaces too); the merge then goes
  // through EnsureLength.
  errors::Result<Description> UpdateDescription(const Description& update) const;
  // The description itself, or the first field over its limit
  // (ErrInvalidRequest "invalid moniker length; got: %d, max: %d" and the
  // like, in field order).
  errors::Result<Description> EnsureLength() const;
  bool Empty() const;

  halvoro::staking::v1beta1::Description ToProto() const;
  static Description FromProto(const halvoro::staking::v1beta1::Description& p);
  friend bool operator==(const Description&, const Description&) = default;
};

Description NewDescription(std::string moniker, std::string identity, std::string website,
                           std::string security_contact, std::string details);

// ---- commission ----

struct CommissionRates {
  math::LegacyDec Rate;           // charged now
  math::LegacyDec MaxRate;        // the most ever charged
  math::LegacyDec MaxChangeRate;  // the most one change may raise Rate

  // First failure wins, each registered error unwrapped: max rate negative
  // (ErrCommissionNegative), above 1 (ErrCommissionHuge); rate negative
  // (ErrCommissionNegative), above max rate (ErrCommissionGTMaxRate); max
  // change rate negative (ErrCommissionChangeRateNegative), above max rate
  // (ErrCommissionChangeRateGTMaxRate). Rates must be set.
  errors::Error Validate() const;

  halvoro::staking::v1beta1::CommissionRates ToProto() const;
  // Every rate must be set ("commission rates must all be set") and parse,
  // both ErrInvalidRequest.
  static errors::Result<CommissionRates> FromProto(const halvoro::staking::v1beta1::CommissionRates& p);
  friend bool operator==(const CommissionRates& a, const CommissionRates& b);
};

CommissionRates NewCommissionRates(const math::LegacyDec& rate, const math::LegacyDec& max_rate,
                                   const math::LegacyDec& max_change_rate);

struct Commission {
  struct CommissionRates CommissionRates;
  core::Time UpdateTime;  // the last change of Rate

  // First failure wins: less than 24 hours since UpdateTime
  // (ErrCommissionUpdateTime; exactly 24 passes), a negative rate
  // (ErrCommissionNegative), above the max rate (ErrCommissionGTMaxRate), a
  // rise above the max change rate (ErrCommissionGTMaxChangeRate; falls are
  // not limited). UpdateTime is not changed.
  errors::Error ValidateNewRate(const math::LegacyDec& new_rate, const core::Time& block_time) const;

  friend bool operator==(const Commission& a, const Commission& b) {
    return a.CommissionRates == b.CommissionRates && a.UpdateTime == b.UpdateTime;
  }
};

// The rates with UpdateTime at the Unix epoch.
Commission NewCommission(const math::LegacyDec& rate, const math::LegacyDec& max_rate,
                         const math::LegacyDec& max_change_rate);

// ---- the read view ----

// What other modules read of a validator.
class ValidatorI {
 public:
  virtual ~ValidatorI() = default;
  virtual errors::Result<PubKeyPtr> ConsPubKey() const = 0;
  virtual math::LegacyDec GetCommission() const = 0;
  virtual errors::Result<core::Bytes> GetConsAddr() const = 0;
  virtual int64_t GetConsensusPower(const math::Int& power_reduction) const = 0;
  virtual math::LegacyDec GetDelegatorShares() const = 0;
  virtual math::Int GetMinSelfDelegation() const = 0;
  virtual std::string GetMoniker() const = 0;
  virtual std::string GetOperator() const = 0;
  virtual BondStatus GetStatus() const = 0;
  virtual math::Int GetTokens() const = 0;
  virtual math::Int GetValidatorPower() const = 0;
  virtual bool IsBonded() const = 0;
  virtual bool IsJailed() const = 0;
  virtual bool IsUnbonded() const = 0;
  virtual bool IsUnbonding() const = 0;
  virtual errors::Result<math::LegacyDec> SharesFromTokens(const math::Int& amount) const = 0;
  virtual errors::Result<math::LegacyDec> SharesFromTokensTruncated(const math::Int& amount) const = 0;
  virtual errors::Result<olvenar::crypto::PublicKey> OvConsPublicKey() const = 0;
  virtual math::LegacyDec TokensFromShares(const math::LegacyDec& shares) const = 0;
  virtual math::LegacyDec TokensFromSharesRoundUp(const math::LegacyDec& shares) const = 0;
  virtual math::LegacyDec TokensFromSharesTruncated(const math::LegacyDec& shares) const = 0;
};

// ---- the validator record ----

class Validator final : public ValidatorI {
 public:
  // The identity, key, description and commission change rarely: copies of
  // the record share them (Mut() to change one), so that the stake
  // arithmetic, which returns a copy at every delegation, does not copy
  // them.
  Shared<std::string> OperatorAddress;         // bech32 under the validator prefix
  Shared<codec::types::Any> ConsensusPubkey;  // a halvoro.crypto.PubKey, kept unpacked beside the bytes
  bool Jailed = false;
  BondStatus Status = Unspecified;
  math::Int Tokens = math::ZeroInt();
  math::LegacyDec DelegatorShares = math::LegacyZeroDec();
  Shared<struct Description> Description;
  int64_t UnbondingHeight = 0;
  core::Time UnbondingTime;
  Shared<struct Commission> Commission;
  math::Int MinSelfDelegation = math::ZeroInt();
  int64_t UnbondingOnHoldRefCount = 0;
  std::vector<uint64_t> UnbondingIds;

  Validator() = default;

  // ---- setters (copies) ----
  // The commission replaced when its rates pass Validate; otherwise that
  // error.
  errors::Result<Validator> SetInitialCommission(const struct Commission& c) const;
  Validator UpdateStatus(BondStatus s) const;

  // ---- predicates and getters ----
  bool IsBonded() const override { return Status == Bonded; }
  bool IsUnbonded() const override { return Status == Unbonded; }
  bool IsUnbonding() const override { return Status == Unbonding; }
  bool IsJailed() const override { return Jailed; }
  std::string GetMoniker() const override { return Description->Moniker; }
  BondStatus GetStatus() const override { return Status; }
  std::string GetOperator() const override { return *OperatorAddress; }
  math::Int GetTokens() const override { return Tokens; }
  math::LegacyDec GetDelegatorShares() const override { return DelegatorShares; }
  math::LegacyDec GetCommission() const override { return Commission->CommissionRates.Rate; }
  math::Int GetMinSelfDelegation() const override { return MinSelfDelegation; }
  // Tokens when bonded, else 0.
  math::Int BondedTokens() const;
  math::Int GetValidatorPower() const override { return BondedTokens(); }
  // tokens / reduction truncated when bonded, else 0.
  int64_t ConsensusPower(const math::Int& power_reduction) const;
  int64_t GetConsensusPower(const math::Int& power_reduction) const override { return ConsensusPower(power_reduction); }
  // tokens / reduction whatever the status.
  int64_t PotentialConsensusPower(const math::Int& power_reduction) const;
  // Zero tokens against positive shares.
  bool InvalidExRate() const;

  // ---- share arithmetic ----
  // shares × tokens ÷ delegator shares at 18 decimals: half-even, truncated,
  // rounded up.
  math::LegacyDec TokensFromShares(const math::LegacyDec& shares) const override;
  math::LegacyDec TokensFromSharesTruncated(const math::LegacyDec& shares) const override;
  math::LegacyDec TokensFromSharesRoundUp(const math::LegacyDec& shares) const override;
  // delegator shares × amount ÷ tokens, truncated; zero tokens give
  // ErrInsufficientShares.
  errors::Result<math::LegacyDec> SharesFromTokens(const math::Int& amount) const override;
  errors::Result<math::LegacyDec> SharesFromTokensTruncated(const math::Int& amount) const override;
  // The record with the tokens added and the shares issued for them (one
  // per token while there are no shares).
  std::pair<Validator, math::LegacyDec> AddTokensFromDel(const math::Int& amount) const;
  // Lowers the tokens, not the shares (slashes and burns).
  Validator RemoveTokens(const math::Int& amount) const;
  // The record without the shares and the tokens they stood for: all the
  // tokens for the last shares, otherwise TokensFromShares cut to an Int.
  std::pair<Validator, math::Int> RemoveDelShares(const math::LegacyDec& shares) const;

  // ---- consensus key ----
  // The unpacked key; without one ErrInvalidType "expecting
  // cryptotypes.PubKey, got %T".
  errors::Result<PubKeyPtr> ConsPubKey() const override;
  errors::Result<olvenar::crypto::PublicKey> ZrkConsPublicKey() const;
  errors::Result<olvenar::crypto::PublicKey> OvConsPublicKey() const override { return ZrkConsPublicKey(); }
  errors::Result<core::Bytes> GetConsAddr() const override;
  // Unpacks the consensus key as a "halvoro.crypto.PubKey".
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker);

  // ---- updates for the consensus engine (a key that cannot be had panics) ----
  olvenar::aci::ValidatorUpdate ACIValidatorUpdate(const math::Int& power_reduction) const;
  olvenar::aci::ValidatorUpdate ACIValidatorUpdateWithPubKey(const math::Int& power_reduction,
                                                             const framework::types::PubKey& key) const;
  olvenar::aci::ValidatorUpdate ACIValidatorUpdateZero() const;
  olvenar::aci::ValidatorUpdate ACIValidatorUpdateZeroWithPubKey(const framework::types::PubKey& key) const;

  // ---- comparison ----
  // Identity, status, stake, description, commission, jailed flag, minimum
  // self delegation and packed key; the hold count and ids never take part.
  bool MinEqual(const Validator& o) const;
  // MinEqual and the same unbonding height and instant.
  bool Equal(const Validator& o) const;

  // ---- wire form ----
  halvoro::staking::v1beta1::Validator ToProto() const;
  // The record of a decoded message; the key stays packed until
  // UnpackInterfaces. Int and LegacyDec texts that do not parse fail.
  static errors::Result<Validator> FromProto(const halvoro::staking::v1beta1::Validator& p);
  // The error FromProto gives for the message, the record not built.
  static errors::Error CheckProto(const halvoro::staking::v1beta1::Validator& p);
  // The protobuf compact text form.
  std::string String() const;
};

// Unbonded, no stake, the epoch as unbonding time, commission 0/0/0 and a
// minimum self delegation of 1; the key packed with the key kept unpacked.
// An absent key fails with the packing error.
errors::Result<Validator> NewValidator(std::string operator_address, PubKeyPtr pubkey,
                                       struct Description description);

// The stored form and back; decoding unpacks the key through the codec's
// registry. The Must forms panic with the error.
core::Bytes MustMarshalValidator(const Validator& v);
errors::Result<Validator> UnmarshalValidator(const codec::ProtoCodec& cdc, core::BytesView bytes);
Validator MustUnmarshalValidator(const codec::ProtoCodec& cdc, core::BytesView bytes);

// ---- lists ----

// Validators ordered by operator address bytes.
struct Validators {
  std::vector<Validator> Validators;
  std::shared_ptr<const AddressCodec> ValidatorCodec;

  size_t Len() const { return Validators.size(); }
  // Operator bytes compared unsigned, a proper prefix first; a text that
  // does not decode panics with the codec's error.
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(Validators[i], Validators[j]); }
  void Sort();
  // Each record's compact text and a line feed, trimmed.
  std::string String() const;
  std::vector<const ValidatorI*> ToSDKValidators() const;
  // Stops at the first error.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker);
};

// Validators by bonded power descending, then consensus address ascending.
struct ValidatorsByVotingPower {
  std::vector<Validator> Validators;

  size_t Len() const { return Validators.size(); }
  // A record whose consensus address cannot be had never comes first among
  // equal powers.
  bool Less(size_t i, size_t j, const math::Int& power_reduction) const;
  void Swap(size_t i, size_t j) { std::swap(Validators[i], Validators[j]); }
};

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_VALIDATOR_H_
