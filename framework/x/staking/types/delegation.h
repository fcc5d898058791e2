// What delegators hold and what is on its way out: delegations, unbonding
// delegations and redelegations with their dated entries, the queue-slot
// lists, and the response records of the queries.
//
// Records are plain values; a caller that adds or removes an entry changes
// its own copy and stores it again.
#ifndef FRAMEWORK_X_STAKING_TYPES_DELEGATION_H_
#define FRAMEWORK_X_STAKING_TYPES_DELEGATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"
#include "halvoro/staking/v1beta1/staking.pb.h"

namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

namespace framework::x::tx::signing {
class AddressCodec;
}  // namespace framework::x::tx::signing

namespace framework::x::staking::types {

using DVPair = halvoro::staking::v1beta1::DVPair;
using DVPairs = halvoro::staking::v1beta1::DVPairs;
using DVVTriplet = halvoro::staking::v1beta1::DVVTriplet;
using DVVTriplets = halvoro::staking::v1beta1::DVVTriplets;
using ValAddresses = halvoro::staking::v1beta1::ValAddresses;
using ValidatorUpdates = halvoro::staking::v1beta1::ValidatorUpdates;
using ConsKeyEvidenceExpiry = halvoro::staking::v1beta1::ConsKeyEvidenceExpiry;

// What other modules read of a delegation.
class DelegationI {
 public:
  virtual ~DelegationI() = default;
  virtual std::string GetDelegatorAddr() const = 0;
  virtual math::LegacyDec GetShares() const = 0;
  virtual std::string GetValidatorAddr() const = 0;
};

// One delegator's shares of one validator.
struct Delegation final : DelegationI {
  std::string DelegatorAddress;  // bech32, account prefix
  std::string ValidatorAddress;  // bech32, operator prefix
  math::LegacyDec Shares = math::LegacyZeroDec();

  Delegation() = default;
  Delegation(std::string delegator, std::string validator, math::LegacyDec shares)
      : DelegatorAddress(std::move(delegator)), ValidatorAddress(std::move(validator)), Shares(std::move(shares)) {}

  std::string GetDelegatorAddr() const override { return DelegatorAddress; }
  math::LegacyDec GetShares() const override { return Shares; }
  std::string GetValidatorAddr() const override { return ValidatorAddress; }

  halvoro::staking::v1beta1::Delegation ToProto() const;
  static errors::Result<Delegation> FromProto(const halvoro::staking::v1beta1::Delegation& p);
  friend bool operator==(const Delegation& a, const Delegation& b) {
    return a.DelegatorAddress == b.DelegatorAddress && a.ValidatorAddress == b.ValidatorAddress &&
           a.Shares.Equal(b.Shares);
  }
};

Delegation NewDelegation(std::string delegator, std::string validator, math::LegacyDec shares);

struct UnbondingDelegationEntry {
  int64_t CreationHeight = 0;
  core::Time CompletionTime;
  math::Int InitialBalance = math::ZeroInt();  // grown by merges
  math::Int Balance = math::ZeroInt();         // still to be paid out
  uint64_t UnbondingId = 0;
  int64_t UnbondingOnHoldRefCount = 0;

  // The completion time is not after `now`.
  bool IsMature(const core::Time& now) const { return !(CompletionTime > now); }
  bool OnHold() const { return UnbondingOnHoldRefCount > 0; }
  friend bool operator==(const UnbondingDelegationEntry&, const UnbondingDelegationEntry&) = default;
};

struct UnbondingDelegation {
  std::string DelegatorAddress;
  std::string ValidatorAddress;
  std::vector<UnbondingDelegationEntry> Entries;  // in the order added

  // Merges into the first entry of the same height and completion instant
  // (whatever the zone), keeping its id and hold count, and answers false;
  // otherwise appends a new entry and answers true (only then does the id
  // belong to an entry).
  bool AddEntry(int64_t creation_height, const core::Time& completion_time, const math::Int& balance,
                uint64_t unbonding_id);
  // Removes the entry at i, keeping the others in order; an index outside
  // the list panics.
  void RemoveEntry(int64_t i);

  halvoro::staking::v1beta1::UnbondingDelegation ToProto() const;
  static errors::Result<UnbondingDelegation> FromProto(const halvoro::staking::v1beta1::UnbondingDelegation& p);
  friend bool operator==(const UnbondingDelegation&, const UnbondingDelegation&) = default;
};

struct RedelegationEntry {
  int64_t CreationHeight = 0;
  core::Time CompletionTime;
  math::Int InitialBalance = math::ZeroInt();
  math::LegacyDec SharesDst = math::LegacyZeroDec();
  uint64_t UnbondingId = 0;
  int64_t UnbondingOnHoldRefCount = 0;

  bool IsMature(const core::Time& now) const { return !(CompletionTime > now); }
  bool OnHold() const { return UnbondingOnHoldRefCount > 0; }
  friend bool operator==(const RedelegationEntry& a, const RedelegationEntry& b) {
    return a.CreationHeight == b.CreationHeight && a.CompletionTime == b.CompletionTime &&
           a.InitialBalance.Equal(b.InitialBalance) && a.SharesDst.Equal(b.SharesDst) &&
           a.UnbondingId == b.UnbondingId && a.UnbondingOnHoldRefCount == b.UnbondingOnHoldRefCount;
  }
};

struct Redelegation {
  std::string DelegatorAddress;
  std::string ValidatorSrcAddress;
  std::string ValidatorDstAddress;
  std::vector<RedelegationEntry> Entries;

  // Always a new entry: redelegations never merge.
  void AddEntry(int64_t creation_height, const core::Time& completion_time, const math::Int& balance,
                const math::LegacyDec& shares_dst, uint64_t unbonding_id);
  void RemoveEntry(int64_t i);

  halvoro::staking::v1beta1::Redelegation ToProto() const;
  static errors::Result<Redelegation> FromProto(const halvoro::staking::v1beta1::Redelegation& p);
  friend bool operator==(const Redelegation&, const Redelegation&) = default;
};

// Address bytes turned into text by the codecs (a failure panics); one
// entry with both balances equal and no hold.
UnbondingDelegation NewUnbondingDelegation(core::BytesView delegator, core::BytesView validator,
                                           int64_t creation_height, const core::Time& completion_time,
                                           const math::Int& balance, uint64_t unbonding_id,
                                           const x::tx::signing::AddressCodec& val_codec,
                                           const x::tx::signing::AddressCodec& del_codec);
Redelegation NewRedelegation(core::BytesView delegator, core::BytesView src, core::BytesView dst,
                             int64_t creation_height, const core::Time& completion_time, const math::Int& balance,
                             const math::LegacyDec& shares_dst, uint64_t unbonding_id,
                             const x::tx::signing::AddressCodec& val_codec,
                             const x::tx::signing::AddressCodec& del_codec);

// The stored forms. Marshal writes the deterministic protobuf; Unmarshal
// reads it and its Int and LegacyDec texts; the Must forms panic with the
// error.
core::Bytes MarshalDelegation(const Delegation& d);
core::Bytes MarshalUBD(const UnbondingDelegation& u);
core::Bytes MarshalRED(const Redelegation& r);
errors::Result<Delegation> UnmarshalDelegation(const codec::ProtoCodec& cdc, core::BytesView bytes);
errors::Result<UnbondingDelegation> UnmarshalUBD(const codec::ProtoCodec& cdc, core::BytesView bytes);
errors::Result<Redelegation> UnmarshalRED(const codec::ProtoCodec& cdc, core::BytesView bytes);
Delegation MustUnmarshalDelegation(const codec::ProtoCodec& cdc, core::BytesView bytes);
UnbondingDelegation MustUnmarshalUBD(const codec::ProtoCodec& cdc, core::BytesView bytes);
Redelegation MustUnmarshalRED(const codec::ProtoCodec& cdc, core::BytesView bytes);

// ---- query responses ----

// A delegation with the tokens its shares stand for.
struct DelegationResponse {
  struct Delegation Delegation;
  framework::types::Coin Balance;

  // {"delegation":{"delegator_address","validator_address" (left out when
  // empty),"shares"},"balance":{"denom" (left out when empty),"amount"}}.
  std::string MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view json);
  halvoro::staking::v1beta1::DelegationResponse ToProto() const;
};

struct RedelegationEntryResponse {
  struct RedelegationEntry RedelegationEntry;
  math::Int Balance = math::ZeroInt();
};

struct RedelegationResponse {
  struct Redelegation Redelegation;
  std::vector<RedelegationEntryResponse> Entries;

  // {"redelegation":{...,"entries":[entry...]},"entries":[{"redelegation_entry",
  // "balance"}...]}; an entry's height, id and hold count are numbers left
  // out when zero, its time RFC 3339 with up to nine fractional digits.
  std::string MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view json);
  halvoro::staking::v1beta1::RedelegationResponse ToProto() const;
};

// A plain list of responses.
struct DelegationResponses : std::vector<DelegationResponse> {
  using std::vector<DelegationResponse>::vector;
  // Each response's compact protobuf text and a line feed, trimmed.
  std::string String() const;
};

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_DELEGATION_H_
