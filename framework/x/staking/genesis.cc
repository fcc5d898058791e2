// Genesis validation of the staking state and the export of the engine's
// genesis validators.
#include "framework/x/staking/genesis.h"

#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "framework/crypto/codec/cmt_codec.h"
#include "framework/types/address.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::staking {

namespace {

namespace st = types;
using core::Bytes;
using core::BytesView;

// "[12 0 255]": the bytes in decimal.
std::string DecimalBytes(BytesView b) {
  // The cast keeps bytes of 128 and above positive whether or not the view's element type is
  // signed: 0xFF prints as 255. An empty view gives "[]".
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(static_cast<unsigned char>(b[i]));
  }
  return out + "]";
}

// The record's fields in declaration order within braces.
std::string RecordText(const st::Validator& v) {
  // A key that cannot be read does not fail the text: it shows as <nil>. The description,
  // commission and operator address are dereferenced without a test, so the record must hold all
  // three.
  const auto key = v.ConsPubKey();
  const auto& d = *v.Description;
  const auto& c = *v.Commission;
  std::string ids = "[";
  // A space goes before each id but the first: ids 3 and 7 give "[3 7]", and no ids give "[]".
  for (size_t i = 0; i < v.UnbondingIds.size(); ++i) ids += (i ? " " : "") + std::to_string(v.UnbondingIds[i]);
  ids += "]";
  // In the format string a doubled brace prints one literal brace. The description becomes one
  // nested group; the commission becomes another, with its three rates grouped once more ahead of
  // its update time.
  return fmt::format("{{{} {} {} {} {} {} {{{} {} {} {} {}}} {} {} {{{{{} {} {}}} {}}} {} {} {}}}",
                     *v.OperatorAddress, key ? (*key)->String() : std::string("<nil>"), v.Jailed,
                     halvoro::staking::v1beta1::BondStatus_Name(v.Status), v.Tokens.String(), v.DelegatorShares.String(), d.Moniker,
                     d.Identity, d.Website, d.SecurityContact, d.Details, v.UnbondingHeight, v.UnbondingTime.String(),
                     c.CommissionRates.Rate.String(), c.CommissionRates.MaxRate.String(),
                     c.CommissionRates.MaxChangeRate.String(), c.UpdateTime.String(), v.MinSelfDelegation.String(),
                     v.UnbondingOnHoldRefCount, ids);
}

// A decoded validator with the one fact that decoding would lose. An absent share amount is
// decoded as zero, so DelegatorShares alone cannot tell "absent" from "0".
struct Decoded {
  st::Validator v;
  bool no_shares = false;
};

// Decodes the whole list before any validator is checked, so a later record that does not decode
// is reported ahead of, say, an earlier jailed one. The result keeps the state's order, which
// decides the error that the checks report first.
errors::Result<std::vector<Decoded>> DecodeValidators(const st::GenesisState& gs,
                                                      const codec::types::AnyUnpacker& unpacker) {
  std::vector<Decoded> out;
  out.reserve(gs.validators_size());
  for (const auto& p : gs.validators()) {
    Decoded d;
    // An absent share amount is caught by the shares check, in its turn.
    d.no_shares = p.delegator_shares().empty();
    // The "0" is set on a copy, which leaves gs as the caller passed it; the flag carries the
    // absence on to validateGenesisStateValidators.
    auto v = d.no_shares ? [&] {
      auto copy = p;
      copy.set_delegator_shares("0");
      return st::Validator::FromProto(copy);
    }()
                         : st::Validator::FromProto(p);
    if (!v) return errors::Fail(v.error());
    // A key that does not unpack shows in ConsPubKey's own error.
    if (!v->ConsensusPubkey->TypeUrl.empty()) (void)v->UnpackInterfaces(unpacker);
    d.v = std::move(*v);
    out.push_back(std::move(d));
  }
  return out;
}

// Stops at the first failure, going validator by validator and, within one, in the order written
// here: a record that repeats a key and is also jailed while bonded is reported as a duplicate. An
// empty list passes.
errors::Error validateGenesisStateValidators(const std::vector<Decoded>& vals) {
  std::set<Bytes, std::less<>> seen;
  for (const auto& [v, no_shares] : vals) {
    auto key = v.ConsPubKey();
    if (!key) return key.error();
    // Validators are told apart by the raw key bytes. The consensus address is worked out only to
    // fill in a message.
    const Bytes raw((*key)->Bytes());
    if (seen.contains(raw)) {
      auto cons = v.GetConsAddr();
      if (!cons) return cons.error();
      return errors::New(fmt::format("duplicate validator in genesis state: moniker {}, address {}", v.GetMoniker(),
                                     DecimalBytes(*cons)));
    }
    // Jailed conflicts with the bonded status alone; an unbonded or unbonding validator may be
    // jailed.
    if (v.Jailed && v.IsBonded()) {
      auto cons = v.GetConsAddr();
      if (!cons) return cons.error();
      return errors::New(fmt::format("validator is bonded and jailed in genesis state: moniker {}, address {}",
                                     v.GetMoniker(), DecimalBytes(*cons)));
    }
    // Must stay ahead of the zero check: an absent amount was decoded as "0", so the check below
    // would catch it first and report the wrong cause. An unbonding validator passes both.
    if (no_shares && !v.IsUnbonding()) {
      return errors::New(fmt::format("genesis validator {} has no delegator shares", *v.OperatorAddress));
    }
    if (v.DelegatorShares.IsZero() && !v.IsUnbonding()) {
      return errors::New(
          fmt::format("bonded/unbonded genesis validator cannot have zero delegator shares, validator: {}",
                      RecordText(v)));
    }
    seen.insert(raw);
  }
  return {};
}

// The operator addresses of the genesis validators, and a map from each live consensus address to
// its operator. Both hold raw bytes, not bech32 text, so they can be compared with what the
// rotation records parse to.
struct consKeyRotationValidatorIndexes {
  std::set<Bytes, std::less<>> byValidatorAddress;
  std::map<Bytes, Bytes, std::less<>> validatorAddressByConsensusAddress;
};
// The same two lookups for the history, except that the map's keys are old consensus addresses.
// One operator may own several of them, but an old address belongs to one record.
struct consKeyRotationHistoryIndexes {
  std::set<Bytes, std::less<>> byValidatorAddress;
  // Kept in the history list's order too, so one state gives one error.
  std::map<Bytes, Bytes, std::less<>> validatorAddressByConsensusAddress;
  std::vector<std::pair<Bytes, Bytes>> inOrder;
};

// Relies on validateGenesisStateValidators having run: it refuses a repeated key, so two records
// with the same key do not reach the map assignment, where the later would silently replace the
// earlier.
errors::Result<consKeyRotationValidatorIndexes> buildGenesisValidatorIndex(const std::vector<Decoded>& vals) {
  consKeyRotationValidatorIndexes idx;
  for (const auto& d : vals) {
    auto op = framework::types::ValAddressFromBech32(*d.v.OperatorAddress);
    if (!op) {
      return errors::Fail(errors::WithCause("invalid validator address: " + op.error().Message(), op.error()));
    }
    idx.byValidatorAddress.insert(op->Bytes());
    auto cons = d.v.GetConsAddr();
    if (!cons) return errors::Fail(cons.error());
    idx.validatorAddressByConsensusAddress[*cons] = op->Bytes();
  }
  return idx;
}

// Checks the history against the validators and returns the index that the pending checks need. An
// empty history passes with an empty index, and then no pending rotation can pass, since each
// needs a history record.
errors::Result<consKeyRotationHistoryIndexes> validateConsKeyRotationHistory(
    const st::GenesisState& gs, const consKeyRotationValidatorIndexes& vals) {
  consKeyRotationHistoryIndexes idx;
  std::set<Bytes, std::less<>> with_maturity;
  for (const auto& h : gs.consensus_key_rotation_history()) {
    auto parsed = st::Validate(h);
    if (!parsed) return errors::Fail(parsed.error());
    auto& [op, old] = *parsed;
    if (!vals.byValidatorAddress.contains(op)) {
      return errors::Fail(errors::Newf("consensus key rotation history for unknown validator {}", h.validator_address()));
    }
    idx.byValidatorAddress.insert(op);
    // One record for each validator may carry a maturity time, and a zero time counts as none.
    // Maturities of 200, none and none pass for one validator; 200 and 300 do not.
    if (h.has_maturity_time() && !st::TimeFromProto(h.maturity_time()).IsZero()) {
      if (!with_maturity.insert(op).second) {
        return errors::Fail(
            errors::Newf("duplicate consensus key rotation maturity time for validator {}", h.validator_address()));
      }
    }
    // The key is the old address alone, so a repeat is refused even when the two records name
    // different validators.
    if (!idx.validatorAddressByConsensusAddress.emplace(old, op).second) {
      return errors::Fail(
          errors::Newf("duplicate consensus key rotation old consensus address {}", h.old_consensus_address()));
    }
    idx.inOrder.emplace_back(old, op);
  }
  return idx;
}

// Works in two passes that cannot be swapped or merged: the first checks each pending rotation and
// collects its operator, and the second needs that set complete to judge the history.
errors::Error validatePendingConsKeyRotations(const st::GenesisState& gs, const codec::types::AnyUnpacker& unpacker,
                                              const consKeyRotationValidatorIndexes& vals,
                                              const consKeyRotationHistoryIndexes& history) {
  std::set<Bytes, std::less<>> pending, new_addrs;
  for (const auto& p : gs.pending_consensus_key_rotations()) {
    auto parsed = st::Validate(p, unpacker);
    if (!parsed) return parsed.error();
    const auto& [op, key] = *parsed;
    const std::string& text = p.validator_address();
    if (!history.byValidatorAddress.contains(op)) {
      return errors::Newf("pending consensus key rotation for validator {} missing rotation history", text);
    }
    // Cannot fire after the history checks; kept as a guard.
    if (!vals.byValidatorAddress.contains(op)) {
      return errors::Newf("pending consensus key rotation for unknown validator {}", text);
    }
    if (!pending.insert(op).second) return errors::Newf("duplicate pending consensus key rotation for validator {}", text);
    // The new address must be unused in three places: the earlier pending rotations, the live keys
    // and the history. A validator's own present key is live too, so rotating to it is refused.
    const Bytes addr = key->Address();
    if (new_addrs.contains(addr)) {
      return errors::Newf("duplicate pending consensus key rotation new consensus address for validator {}", text);
    }
    if (vals.validatorAddressByConsensusAddress.contains(addr)) {
      return errors::Newf("pending consensus key rotation for validator {} targets a live consensus key", text);
    }
    if (history.validatorAddressByConsensusAddress.contains(addr)) {
      return errors::Newf("pending consensus key rotation for validator {} targets a consensus key in rotation history",
                          text);
    }
    new_addrs.insert(addr);
  }
  // An old key may still be live in one case: it is the same validator's key and that validator's
  // rotation is pending, so the switch is yet to come. With live key 'a', a history record for 'a'
  // passes while a rotation to 'x' is pending and fails without it.
  for (const auto& [old, op] : history.inOrder) {
    auto live = vals.validatorAddressByConsensusAddress.find(old);
    if (live == vals.validatorAddressByConsensusAddress.end()) continue;
    const std::string text = framework::types::ValAddress(op).String();
    if (live->second != op) {
      return errors::Newf("consensus key rotation history for validator {} targets another validator's live consensus key",
                          text);
    }
    if (!pending.contains(op)) {
      return errors::Newf("consensus key rotation history for validator {} targets a live consensus key", text);
    }
  }
  return {};
}

// Each step uses the index built by the one before. The first runs even when there are no
// rotations, so an operator address that does not decode fails here in any case.
errors::Error validateGenesisStateConsKeyRotations(const st::GenesisState& gs, const std::vector<Decoded>& vals,
                                                   const codec::types::AnyUnpacker& unpacker) {
  auto index = buildGenesisValidatorIndex(vals);
  if (!index) return index.error();
  auto history = validateConsKeyRotationHistory(gs, *index);
  if (!history) return history.error();
  return validatePendingConsKeyRotations(gs, unpacker, *index, *history);
}

}  // namespace

// Both validator steps share one decoded list, so the keys are unpacked once. A bad parameter
// shows only when the validators and rotations have passed.
errors::Error ValidateGenesis(const types::GenesisState& gs, const codec::types::AnyUnpacker& unpacker) {
  auto vals = DecodeValidators(gs, unpacker);
  if (!vals) return vals.error();
  if (auto err = validateGenesisStateValidators(*vals)) return err;
  if (auto err = validateGenesisStateConsKeyRotations(gs, *vals, unpacker)) return err;
  return keeper::Validate(gs.params());
}

std::pair<std::vector<engine::types::GenesisValidator>, errors::Error> WriteValidators(
    const framework::types::Context& ctx, const keeper::Keeper& k) {
  std::vector<engine::types::GenesisValidator> out;
  auto pending = k.PendingConsKeyRotations(ctx);
  if (!pending) return {{}, pending.error()};
  const int64_t initial_height = ctx.BlockHeight() + 1;
  errors::Error failed;
  // Returning true stops the walk. The callback cannot return an error, so it leaves one in
  // `failed`. The integer argument is ignored: the power is worked out from the validator record.
  auto walk = k.IterateLastValidators(ctx, [&](int64_t, const st::ValidatorI& v) {
    auto op = k.ValidatorAddressCodec().StringToBytes(v.GetOperator());
    if (!op) {
      failed = op.error();
      return true;
    }
    auto key = pending->EffectiveKeyForGenesis(*op, v, initial_height);
    if (!key) {
      failed = key.error();
      return true;
    }
    auto engine_key = crypto::codec::ToCmtPubKeyInterface(key->get());
    if (!engine_key) {
      failed = engine_key.error();
      return true;
    }
    engine::types::GenesisValidator g;
    // The address is read before the key is moved into the entry, as engine_key no longer holds it
    // afterwards.
    g.Address = (*engine_key)->Address();
    g.PubKey = std::move(*engine_key);
    g.Power = v.GetConsensusPower(framework::types::DefaultPowerReduction());
    g.Name = v.GetMoniker();
    out.push_back(std::move(g));
    return false;
  });
  // An error of the iteration itself drops the list. A failure inside the callback leaves `walk`
  // clear and comes back in `failed` with the entries gathered before it.
  if (walk) return {{}, walk};
  return {std::move(out), failed};
}

}  // namespace framework::x::staking
