/*
 * Carries out the staking transaction messages and lists their handlers in one service
 * description. A handler unwraps the call's Context, decodes addresses and amounts, checks them
 * against stored state, and then lets the keeper do the writing; most finish by emitting an event.
 * The handlers share no state but the keeper, and a failed step returns its error at once. Writes
 * made before a late failure are not undone here, so the caller has to discard them. The four
 * delegation handlers do their keeper writes under a Context marked for strict withdrawal.
 */
#include "framework/x/staking/keeper/msg_server.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/status.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/time_proto.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::staking::keeper {

namespace ft = ::framework::types;
using ft::ErrInvalidAddress;
using ft::ErrInvalidRequest;
using ft::NewAttribute;

namespace {

// A key whose bytes have the wrong size names no address: the message is
// refused as carrying an invalid key, never the process ended.
template <typename Key>
errors::Result<Bytes> KeyAddress(const Key& key) {
  // Only errors::Panic becomes an error result; an exception of another type passes through.
  try {
    return key.Address();
  } catch (const errors::Panic& p) {
    return errors::Fail(ft::ErrInvalidPubKey.Wrap(p.what()));
  }
}

// The Context the router's call context carries: the object itself when it
// is one (the router hands the Context over), else the one it holds.
class SdkCtx {
 public:
  // The pointer refers either to the caller's object or to this object's own `held_`. The call
  // context must therefore outlive this wrapper, and the wrapper must stay where it was built;
  // handlers keep it as a local.
  explicit SdkCtx(const core::RequestContextRef& ctx) {
    p_ = dynamic_cast<const Context*>(ctx.get());
    if (p_ == nullptr) {
      held_ = ft::UnwrapSDKContext(*ctx);
      p_ = &*held_;
    }
  }
  const Context& operator*() const { return *p_; }
  const Context* operator->() const { return p_; }

 private:
  std::optional<Context> held_;
  const Context* p_;
};

// `what` tells apart the addresses of a message that has two: BeginRedelegate passes "source
// validator", which gives "invalid source validator address: ...".
errors::Result<Bytes> OperatorBytes(const Keeper& k, const std::string& text, std::string_view what = "validator") {
  auto b = k.ValidatorAddressCodec().StringToBytes(text);
  if (!b) return errors::Fail(ErrInvalidAddress.Wrapf("invalid {} address: {}", what, b.error().Message()));
  return b;
}

// Account addresses go through the account keeper's codec, not the validator codec used for
// operators, so an operator's text is not interchangeable with a delegator's.
errors::Result<AccAddress> DelegatorBytes(const Keeper& k, const std::string& text) {
  auto b = k.AuthKeeper().AddressCodec().StringToBytes(text);
  if (!b) return errors::Fail(ErrInvalidAddress.Wrapf("invalid delegator address: {}", b.error().Message()));
  return AccAddress(std::move(*b));
}

// A valid coin with a positive amount, else ErrInvalidRequest wrapped `what`.
errors::Result<Coin> PositiveCoin(const halvoro::base::v1beta1::Coin& p, std::string_view what) {
  auto c = ft::CoinFromProto(p);
  // The conversion is tested first because the other two tests read the coin. A malformed coin, an
  // invalid one and a zero amount all end in the same text, which the caller chooses.
  if (!c || c->Validate() || !c->IsPositive()) return errors::Fail(ErrInvalidRequest.Wrap(std::string(what)));
  return c;
}

// The bond denom is read from the store for each check. A failed read comes back as its own error
// and is not reported as a mismatch.
errors::Error CheckBondDenom(const Keeper& k, const Context& ctx, const std::string& denom) {
  auto bond = k.BondDenom(ctx);
  if (!bond) return bond.error();
  if (denom != *bond) {
    return ErrInvalidRequest.Wrapf("invalid coin denomination: got {}, expected {}", denom, *bond);
  }
  return {};
}

// The name "%T" shows for a packed value: its message's full name.
std::string PackedName(std::string_view type_url) {
  if (type_url.empty()) return "<nil>";
  // "/a.b.Key" gives "a.b.Key"; a name without a slash is returned whole.
  const auto slash = type_url.rfind('/');
  return std::string(slash == std::string_view::npos ? type_url : type_url.substr(slash + 1));
}

const codec::types::InterfaceRegistry& Registry(const Keeper& k) {
  const auto* reg = k.Codec().InterfaceRegistry();
  // Thrown, not returned: a codec without a registry is a matter of how the keeper was set up, and
  // no message could pass.
  if (reg == nullptr) throw errors::Panic(errors::New("staking message server: the keeper's codec has no registry"));
  return *reg;
}

// The key type check of the consensus parameters' validator group; every
// type passes without that group.
errors::Error CheckKeyType(const Context& ctx, const ft::PubKey& key) {
  const auto& params = ctx.ConsensusParams();
  // Either the parameters or their validator group may be absent, and both cases let the key
  // through. A group that is present with an empty list still goes to the type check.
  if (!params || !params->has_validator()) return {};
  const auto& types = params->validator().pub_key_types();
  return st::ValidateConsensusPubKeyType(&key, std::vector<std::string>(types.begin(), types.end()));
}

// Separates "no such validator" from a failed read. The handlers that need a free key or operator
// go on only in the first case and return any other error.
bool IsNotFound(const errors::Error& err) { return errors::Is(err, st::ErrNoValidatorFound); }

// RFC 3339 with whole seconds: "Z" for UTC, else the numeric offset.
std::string TimeText(const core::Time& t) {
  const auto c = t.ToCivil();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                c.second);
  const int32_t off = t.Offset();
  if (off == 0) return out + "Z";
  // The sign is written separately and the digits come from the magnitude, since dividing a
  // negative offset would put a minus into both fields. An offset of -12600 seconds gives a =
  // 12600, so 3 hours and 210 % 60 = 30 minutes: "-03:30".
  const int32_t a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
}

// Records the delegation metrics as the handler returns, for amounts within
// int64 only; the gauge shows the requested amount.
class Telemetry {
 public:
  // Keeps references to the message and the amount and a view of the word, so all three must
  // outlive this object. The handlers pass a literal, their argument and a local declared earlier,
  // which is destroyed later.
  Telemetry(std::string_view word, const google::protobuf::Message& msg, const Coin& amount)
      : word_(word), msg_(msg), amount_(amount) {}
  // Recording happens in the destructor, so a copy would count the same message twice.
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;
  // Runs on every way out of the scope once the object exists. Handlers create it after the keeper
  // call has succeeded, so a refused message leaves no metrics.
  ~Telemetry() {
    if (!telemetry::IsTelemetryEnabled() || !amount_.Amount.IsInt64()) return;
    telemetry::IncrCounter(1, {"staking", word_});
    const std::string url = codec::types::MsgTypeURL(msg_);
    // A float holds whole numbers exactly up to 2^24, so larger amounts are rounded: 16777217
    // shows as 16777216. The gauge is a measure, not a figure for accounting.
    telemetry::SetGaugeWithLabels({"tx", "msg", url}, static_cast<float>(amount_.Amount.Int64()),
                                  {telemetry::Label{"denom", amount_.Denom}});
  }

 private:
  std::string_view word_;
  const google::protobuf::Message& msg_;
  const Coin& amount_;
};

constexpr std::string_view kIncompleteCommission =
    "incomplete commission: rate, max_rate and max_change_rate must all be set";
// Shared by ValidateCreate and EditValidator, so both messages are refused in the same words.
constexpr std::string_view kMinSelfPositive = "minimum self delegation must be a positive integer";
constexpr std::string_view kRateRange = "commission rate must be between 0 and 1 (inclusive)";

// The message's own check, with the absent values of decimal and integer
// fields refused in the handler's words.
errors::Error ValidateCreate(const stx::MsgCreateValidator& msg, const AddressCodec& codec) {
  errors::Error err = st::Validate(msg, codec);
  // Success and errors of other kinds leave at once; the text comparisons below apply to
  // ErrInvalidRequest alone.
  if (!err || !errors::Is(err, ErrInvalidRequest)) return err;
  // Only the message check's own texts for these two are replaced; an
  // earlier failure stays as it is.
  if (err.Message().starts_with("commission rates must all be set")) {
    return ErrInvalidRequest.Wrap(std::string(kIncompleteCommission));
  }
  // The match is on the start of the error's text, so it follows the wording of st::Validate: if
  // that wording changes, its own text reaches the sender in place of this one. The field must
  // also be empty, so a value that was given but is bad keeps its original error.
  if (msg.min_self_delegation().empty() && err.Message().starts_with("minimum self delegation must be set")) {
    return ErrInvalidRequest.Wrap(std::string(kMinSelfPositive));
  }
  return err;
}

}  // namespace

// Writes a commission in the protobuf text style for the edit event. The rates appear in their
// Marshal form, and a zero seconds or nanos field is left out. A time of 5000 seconds and no nanos
// ends in `update_time:<seconds:5000 >`; one with both at zero ends in `update_time:<>`.
std::string CommissionText(const st::Commission& c) {
  const auto& r = c.CommissionRates;
  std::string out = fmt::format(R"(commission_rates:<rate:"{}" max_rate:"{}" max_change_rate:"{}" > update_time:<)",
                                r.Rate.Marshal(), r.MaxRate.Marshal(), r.MaxChangeRate.Marshal());
  google::protobuf::Timestamp ts;
  st::TimeToProto(c.UpdateTime, &ts);
  if (ts.seconds() != 0) out += fmt::format("seconds:{} ", ts.seconds());
  if (ts.nanos() != 0) out += fmt::format("nanos:{} ", ts.nanos());
  return out + ">";
}

std::shared_ptr<msgServer> NewMsgServerImpl(std::shared_ptr<const Keeper> keeper) {
  return std::make_shared<msgServer>(std::move(keeper));
}

// ---- validator messages ----

errors::Result<stx::MsgCreateValidatorResponse> msgServer::CreateValidator(const Call& call,
                                                                           const stx::MsgCreateValidator* msg) const {
  // The checks run in a fixed order, which decides the error a message with several faults gets.
  // Writing starts with SetValidator, after the last check on the message.
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  auto op = OperatorBytes(k, msg->validator_address());
  if (!op) return errors::Fail(op.error());
  if (auto err = ValidateCreate(*msg, k.ValidatorAddressCodec())) return errors::Fail(err);
  // The check above parsed every field used below.
  auto rates = st::CommissionRates::FromProto(msg->commission());
  if (!rates) return errors::Fail(rates.error());
  auto min_self = math::NewIntFromString(msg->min_self_delegation()).first;
  auto value = ft::CoinFromProto(msg->value());
  if (!value) return errors::Fail(value.error());

  auto min_rate = k.MinCommissionRate(*ctx);
  if (!min_rate) return errors::Fail(min_rate.error());
  // A nil minimum means that there is none to compare with. The minimum itself is accepted: with
  // 0.05 set, a rate of 0.05 passes and 0.04 is refused.
  if (!min_rate->IsNil() && rates->Rate.LT(*min_rate)) {
    return errors::Fail(st::ErrCommissionLTMinRate.Wrapf(
        "cannot set validator commission to less than minimum rate of {}", min_rate->String()));
  }

  // Only a record that is known to be absent may be created; one that
  // cannot be read is not overwritten.
  if (auto existing = k.GetValidator(*ctx, *op); existing) {
    return errors::Fail(st::ErrValidatorOwnerExists);
  } else if (!IsNotFound(existing.error())) {
    return errors::Fail(existing.error());
  }

  auto key = st::UnpackInterfaces(*msg, Registry(k));
  // A key that fails to unpack and one that unpacks to null get the same answer, naming the type
  // that was sent. The result is tested before it is dereferenced.
  if (!key || *key == nullptr) {
    return errors::Fail(
        ft::ErrInvalidType.Wrapf("Expecting cryptotypes.PubKey, got {}", PackedName(msg->pubkey().type_url())));
  }
  auto consAddr = KeyAddress(**key);
  if (!consAddr) return errors::Fail(consAddr.error());
  const Bytes cons = std::move(*consAddr);
  // Asked ahead of the lookup by consensus address, so a key that is both locked by a rotation and
  // in use gets the rotation error. A locked key is refused even when no validator holds it now.
  auto locked = k.IsConsAddrLockedByRotation(*ctx, cons);
  if (!locked) return errors::Fail(locked.error());
  if (*locked) return errors::Fail(st::ErrConsensusPubKeyInRotationHistory);
  if (auto used = k.GetValidatorByConsAddr(*ctx, cons); used) {
    return errors::Fail(st::ErrValidatorPubKeyExists);
  } else if (!IsNotFound(used.error())) {
    // A failed lookup is not taken as a free key; otherwise two validators could end up with the
    // same consensus address.
    return errors::Fail(used.error());
  }

  if (auto err = CheckBondDenom(k, *ctx, value->Denom)) return errors::Fail(err);
  auto description = st::Description::FromProto(msg->description()).EnsureLength();
  if (!description) return errors::Fail(description.error());
  if (auto err = CheckKeyType(*ctx, **key)) return errors::Fail(err);

  auto v = st::NewValidator(msg->validator_address(), *key, *description);
  if (!v) return errors::Fail(v.error());
  // The block time becomes the commission's update time, so it is the same on every node that runs
  // this block.
  auto with_commission = v->SetInitialCommission(st::Commission{*rates, ctx->BlockTime()});
  if (!with_commission) return errors::Fail(with_commission.error());
  st::Validator val = std::move(*with_commission);
  // Set before the record is stored below, which writes this value with it.
  val.MinSelfDelegation = min_self;

  // The record goes in first, then the two indexes that lead to it, then the hook. Hook code and
  // the self-delegation that follows can therefore already look the validator up.
  if (auto err = k.SetValidator(*ctx, val)) return errors::Fail(err);
  if (auto err = k.SetValidatorByConsAddr(*ctx, val)) return errors::Fail(err);
  if (auto err = k.SetNewValidatorByPowerIndex(*ctx, val)) return errors::Fail(err);
  if (auto err = k.Hooks().AfterValidatorCreated(*ctx, *op)) return errors::Fail(err);
  // The self-delegation runs without the strict-withdraw flag.
  auto shares = k.Delegate(*ctx, AccAddress(*op), value->Amount, st::Unbonded, val, true);
  // By now the record, its indexes and the hook are done. An error here makes the whole message
  // fail, and discarding those writes is up to the caller.
  if (!shares) return errors::Fail(shares.error());

  ctx->EventManager()->EmitEvent(ft::NewEvent(
      "create_validator",
      {NewAttribute("validator", msg->validator_address()), NewAttribute("amount", value->String())}));
  return stx::MsgCreateValidatorResponse();
}

errors::Result<stx::MsgEditValidatorResponse> msgServer::EditValidator(const Call& call,
                                                                       const stx::MsgEditValidator* msg) const {
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  auto op = OperatorBytes(k, msg->validator_address());
  if (!op) return errors::Fail(op.error());
  const st::Description update = st::Description::FromProto(msg->description());
  // Needed even when just the rate or the minimum self delegation is to change: an edit with an
  // empty description is refused before those fields are looked at.
  if (update.Empty()) return errors::Fail(ErrInvalidRequest.Wrap("empty description"));

  // An empty text is the absent field of the wire form: no change.
  std::optional<Int> min_self;
  if (!msg->min_self_delegation().empty()) {
    auto [m, ok] = math::NewIntFromString(msg->min_self_delegation());
    // The parse flag is tested before the number. Zero and negative values are refused, so the
    // minimum cannot be removed by setting it to 0.
    if (!ok || !m.IsPositive()) return errors::Fail(ErrInvalidRequest.Wrap(std::string(kMinSelfPositive)));
    min_self = m;
  }
  std::optional<LegacyDec> rate;
  if (!msg->commission_rate().empty()) {
    LegacyDec r = math::LegacyZeroDec();
    // Unmarshal yields an error on bad text and stands first, so the range tests see a parsed
    // value. Both ends are allowed: 0 and 1 pass, 1.01 does not.
    if (r.Unmarshal(msg->commission_rate()) || r.GT(math::LegacyOneDec()) || r.IsNegative()) {
      return errors::Fail(ErrInvalidRequest.Wrap(std::string(kRateRange)));
    }
    auto min_rate = k.MinCommissionRate(*ctx);
    // Unlike in CreateValidator, a failed read of the minimum rate is wrapped as ErrLogic and
    // keeps just its text.
    if (!min_rate) return errors::Fail(ft::ErrLogic.Wrap(min_rate.error().Message()));
    if (!min_rate->IsNil() && r.LT(*min_rate)) {
      return errors::Fail(ErrInvalidRequest.Wrapf("commission rate cannot be less than the min commission rate {}",
                                                   min_rate->String()));
    }
    rate = r;
  }

  auto v = k.GetValidator(*ctx, *op);
  if (!v) return errors::Fail(v.error());
  // The stored description and the message's are merged into a new one. This is a change to the
  // loaded copy; the store is not written until SetValidator below.
  auto description = v->Description->UpdateDescription(update);
  if (!description) return errors::Fail(description.error());
  v->Description = std::move(*description);

  if (rate) {
    // Computes the new commission and may refuse the change. The hook runs before the copy is
    // altered and before anything is stored, so hook code that reads the validator still finds the
    // old commission. Without a rate in the message the hook is not called.
    auto commission = k.UpdateValidatorCommission(*ctx, *v, *rate);
    if (!commission) return errors::Fail(commission.error());
    if (auto err = k.Hooks().BeforeValidatorModified(*ctx, *op)) return errors::Fail(err);
    v->Commission = std::move(*commission);
  }
  if (min_self) {
    // The value must grow: with 10 stored, 10 is refused and 11 accepted.
    if (!min_self->GT(v->MinSelfDelegation)) return errors::Fail(st::ErrMinSelfDelegationDecreased);
    // Compared with all the validator's tokens, not just its own delegation. A minimum equal to
    // the tokens passes.
    if (min_self->GT(v->Tokens)) return errors::Fail(st::ErrSelfDelegationBelowMinimum);
    v->MinSelfDelegation = *min_self;
  }
  // One write covers the description, the commission and the minimum, so an error in any of them
  // above leaves the stored record as it was.
  if (auto err = k.SetValidator(*ctx, *v)) return errors::Fail(err);

  // Both attributes come from the updated record, so they show the values now in force even when
  // the message changed neither.
  ctx->EventManager()->EmitEvent(
      ft::NewEvent("edit_validator", {NewAttribute("commission_rate", CommissionText(*v->Commission)),
                                      NewAttribute("min_self_delegation", v->MinSelfDelegation.String())}));
  return stx::MsgEditValidatorResponse();
}

errors::Result<stx::MsgRotateConsPubKeyResponse> msgServer::RotateConsPubKey(
    const Call& call, const stx::MsgRotateConsPubKey* msg) const {
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  const auto& reg = Registry(k);
  // Checks the message as a whole before its key is unpacked for use; the operator address is
  // decoded further down, after the checks on the new key.
  if (auto err = st::Validate(*msg, k.ValidatorAddressCodec(), reg)) return errors::Fail(err);
  auto new_key = st::UnpackInterfaces(*msg, reg);
  if (!new_key) return errors::Fail(new_key.error());
  auto newAddr = KeyAddress(**new_key);
  if (!newAddr) return errors::Fail(newAddr.error());
  const Bytes new_cons = std::move(*newAddr);
  if (auto err = CheckKeyType(*ctx, **new_key)) return errors::Fail(err);

  // The new key must be neither locked by an earlier rotation nor in use. This also keeps a
  // validator from going back to a key that is still locked.
  auto locked = k.IsConsAddrLockedByRotation(*ctx, new_cons);
  if (!locked) return errors::Fail(locked.error());
  if (*locked) return errors::Fail(st::ErrConsensusPubKeyInRotationHistory);
  if (auto used = k.GetValidatorByConsAddr(*ctx, new_cons); used) {
    // A record found without an operator address does not count as a user of the key, and the
    // rotation goes on.
    if (!used->OperatorAddress->empty()) return errors::Fail(st::ErrConsensusPubKeyAlreadyUsedForValidator);
  } else if (!IsNotFound(used.error())) {
    return errors::Fail(used.error());
  }

  auto op = OperatorBytes(k, msg->validator_address());
  if (!op) return errors::Fail(op.error());
  auto v = k.GetValidator(*ctx, *op);
  if (!v) return errors::Fail(v.error());
  // A jailed validator is refused before any fee is taken.
  if (v->Jailed) return errors::Fail(ErrInvalidRequest.Wrap("validator is jailed"));
  // The old key is needed twice below: for the rotation record and for the event, which names both
  // consensus addresses.
  auto old_key = v->ConsPubKey();
  if (!old_key || *old_key == nullptr) {
    return errors::Fail(ft::ErrInvalidType.Wrapf("expecting cryptotypes.PubKey for validator's current key, got {}",
                                                 PackedName(v->ConsensusPubkey->TypeUrl)));
  }
  // Limits a validator to one rotation per unbonding window. Being the last check on the
  // validator, it stands ahead of the fee, so a refused second attempt costs nothing here.
  auto rotated = k.HasConsKeyRotationInUnbondingWindow(*ctx, *op);
  if (!rotated) return errors::Fail(rotated.error());
  if (*rotated) return errors::Fail(st::ErrExceedingMaxConsPubKeyRotations);

  auto fee = k.KeyRotationFee(*ctx);
  if (!fee) return errors::Fail(fee.error());
  const Coins coins = ft::NewCoins(Coins{*fee});
  // The fee passes through the pool: it leaves the operator's account first, because the burn
  // takes it from the module account. An operator who cannot pay stops here, before any rotation
  // is stored.
  if (auto err = k.Bank().SendCoinsFromAccountToModule(*ctx, AccAddress(*op), KeyRotationFeePoolName, coins)) {
    return errors::Fail(err);
  }
  if (auto err = k.Bank().BurnCoins(*ctx, KeyRotationFeePoolName, coins)) return errors::Fail(err);

  // Two separate deadlines: one for the rotation's maturity, one for how long evidence against the
  // old key counts. The second depends on the validator and has both a time and a height.
  auto maturity = k.RotationMaturityTime(*ctx);
  if (!maturity) return errors::Fail(maturity.error());
  auto expiry = k.RotationEvidenceExpiry(*ctx, *op);
  if (!expiry) return errors::Fail(expiry.error());
  // Stores the rotation with both keys and both deadlines. SetValidator is not called here, so the
  // handler itself does not rewrite the validator's record.
  if (auto err = k.SetConsKeyRotationWithExpirations(*ctx, *op, *old_key, *new_key, *maturity, *expiry)) {
    return errors::Fail(err);
  }

  // The apply height is the current height plus 2, so a rotation in block 100 reports 102. The
  // other values are those just stored, and the fee is the one that was burned.
  std::vector<ft::Attribute> extra{
      NewAttribute("apply_height", std::to_string(ctx->BlockHeight() + 2)),
      NewAttribute("maturity_time", TimeText(*maturity)),
      NewAttribute("evidence_expiry_time", TimeText(st::TimeFromProto(expiry->expiry_time()))),
      NewAttribute("evidence_expiry_height", std::to_string(expiry->expiry_height())),
      NewAttribute("fee_burned", fee->String()),
  };
  // Emitting can fail too, and its error fails the message even though the fee is burned and the
  // rotation stored by then. The keeper adds the operator and the two consensus addresses to the
  // attributes above.
  if (auto err = k.emitConsKeyRotationEvent(*ctx, "rotate_cons_pubkey", *op, (*old_key)->Address(), new_cons,
                                            std::move(extra))) {
    return errors::Fail(err);
  }
  return stx::MsgRotateConsPubKeyResponse();
}

errors::Result<stx::MsgUpdateParamsResponse> msgServer::UpdateParams(const Call& call,
                                                                     const stx::MsgUpdateParams* msg) const {
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  // May be null, in which case the authority check gets a null pointer and the keeper's own
  // authority.
  const auto& cons = ctx->ConsensusParams();
  // Comes before the parameters are looked at, so a sender without authority learns nothing about
  // whether they are valid.
  if (auto err = ft::ValidateAuthority(cons ? cons.get() : nullptr, k.GetAuthority(), msg->authority())) {
    return errors::Fail(err);
  }
  if (auto err = Validate(msg->params())) return errors::Fail(err);
  const std::string& denom = msg->params().bond_denom();
  // Looks up the supply of the denom in the message, not the one now in force. A misspelt denom
  // has no supply and is refused, since no one could bond with it afterwards.
  const Coin supply = k.Bank().GetSupply(*ctx, denom);
  // A nil amount is tested first, before its sign is asked for.
  if (supply.Amount.IsNil() || !supply.Amount.IsPositive()) {
    return errors::Fail(ErrInvalidRequest.Wrapf("bond denom {} does not exist or has zero supply", denom));
  }
  if (auto err = k.SetParams(*ctx, msg->params())) return errors::Fail(err);
  return stx::MsgUpdateParamsResponse();
}

// ---- delegation messages ----

errors::Result<stx::MsgDelegateResponse> msgServer::Delegate(const Call& call, const stx::MsgDelegate* msg) const {
  // The address and amount checks need no stored validator, so they run before it is loaded. The
  // bond denom is compared last, which means that an unknown validator is reported ahead of a
  // wrong denom.
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  auto val = OperatorBytes(k, msg->validator_address());
  if (!val) return errors::Fail(val.error());
  auto del = DelegatorBytes(k, msg->delegator_address());
  if (!del) return errors::Fail(del.error());
  auto amount = PositiveCoin(msg->amount(), "invalid delegation amount");
  if (!amount) return errors::Fail(amount.error());
  auto v = k.GetValidator(*ctx, *val);
  if (!v) return errors::Fail(v.error());
  if (auto err = CheckBondDenom(k, *ctx, amount->Denom)) return errors::Fail(err);

  // A separate Context carries the flag, while `ctx` stays as it was. The keeper call and the
  // event must both use the marked one.
  const Context strict = st::WithStrictWithdraw(*ctx);
  // st::Unbonded and `true` say that the tokens are fresh ones from the delegator's account.
  // CancelUnbondingDelegation passes the opposite for tokens already held in an unbonding entry.
  auto shares = k.Delegate(strict, *del, amount->Amount, st::Unbonded, *v, true);
  if (!shares) return errors::Fail(shares.error());
  // Created after the delegation has succeeded and recorded when the handler returns, so the event
  // below comes first.
  const Telemetry metrics("delegate", *msg, *amount);
  strict.EventManager()->EmitEvent(ft::NewEvent(
      "delegate", {NewAttribute("validator", msg->validator_address()),
                   NewAttribute("delegator", msg->delegator_address()), NewAttribute("amount", amount->String()),
                   NewAttribute("new_shares", shares->String())}));
  return stx::MsgDelegateResponse();
}

errors::Result<stx::MsgBeginRedelegateResponse> msgServer::BeginRedelegate(const Call& call,
                                                                           const stx::MsgBeginRedelegate* msg) const {
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  auto src = OperatorBytes(k, msg->validator_src_address(), "source validator");
  if (!src) return errors::Fail(src.error());
  auto dst = OperatorBytes(k, msg->validator_dst_address(), "destination validator");
  if (!dst) return errors::Fail(dst.error());
  auto del = DelegatorBytes(k, msg->delegator_address());
  if (!del) return errors::Fail(del.error());
  auto amount = PositiveCoin(msg->amount(), "invalid shares amount");
  if (!amount) return errors::Fail(amount.error());
  // Turns the token amount into shares of the source validator and refuses more than the delegator
  // has there. It runs before the denom check, so a sender without such a delegation gets that
  // error even if the denom is wrong too.
  auto shares = k.ValidateUnbondAmount(*ctx, *del, *src, amount->Amount);
  if (!shares) return errors::Fail(shares.error());
  if (auto err = CheckBondDenom(k, *ctx, amount->Denom)) return errors::Fail(err);

  const Context strict = st::WithStrictWithdraw(*ctx);
  // Moves shares, not the coin amount, and returns the time at which the redelegation completes.
  auto completion = k.BeginRedelegation(strict, *del, *src, *dst, *shares);
  if (!completion) return errors::Fail(completion.error());
  const Telemetry metrics("redelegate", *msg, *amount);
  strict.EventManager()->EmitEvent(ft::NewEvent(
      "redelegate", {NewAttribute("source_validator", msg->validator_src_address()),
                     NewAttribute("destination_validator", msg->validator_dst_address()),
                     NewAttribute("delegator", msg->delegator_address()),
                     NewAttribute("amount", amount->String()),
                     NewAttribute("completion_time", TimeText(*completion))}));
  // The response and the event carry the same completion time: a timestamp here, RFC 3339 text
  // there.
  stx::MsgBeginRedelegateResponse resp;
  st::TimeToProto(*completion, resp.mutable_completion_time());
  return resp;
}

errors::Result<stx::MsgUndelegateResponse> msgServer::Undelegate(const Call& call,
                                                                 const stx::MsgUndelegate* msg) const {
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  auto val = OperatorBytes(k, msg->validator_address());
  if (!val) return errors::Fail(val.error());
  auto del = DelegatorBytes(k, msg->delegator_address());
  if (!del) return errors::Fail(del.error());
  auto amount = PositiveCoin(msg->amount(), "invalid shares amount");
  if (!amount) return errors::Fail(amount.error());
  // As in BeginRedelegate, the amount becomes shares first and the denom is compared after that.
  auto shares = k.ValidateUnbondAmount(*ctx, *del, *val, amount->Amount);
  if (!shares) return errors::Fail(shares.error());
  if (auto err = CheckBondDenom(k, *ctx, amount->Denom)) return errors::Fail(err);

  const Context strict = st::WithStrictWithdraw(*ctx);
  auto done = k.Undelegate(strict, *del, *val, *shares);
  if (!done) return errors::Fail(done.error());
  // The keeper returns the completion time and the tokens that were really unbonded. Going from
  // tokens to shares and back may round, so the event and the response use this amount, while the
  // gauge keeps the requested one.
  const Coin unbonded{amount->Denom, done->second};
  const Telemetry metrics("undelegate", *msg, *amount);
  strict.EventManager()->EmitEvent(ft::NewEvent(
      "unbond", {NewAttribute("validator", msg->validator_address()),
                 NewAttribute("delegator", msg->delegator_address()), NewAttribute("amount", unbonded.String()),
                 NewAttribute("completion_time", TimeText(done->first))}));
  stx::MsgUndelegateResponse resp;
  st::TimeToProto(done->first, resp.mutable_completion_time());
  ft::CoinToProto(unbonded, resp.mutable_amount());
  return resp;
}

errors::Result<stx::MsgCancelUnbondingDelegationResponse> msgServer::CancelUnbondingDelegation(
    const Call& call, const stx::MsgCancelUnbondingDelegation* msg) const {
  const Keeper& k = *Keeper_;
  const SdkCtx ctx(call);
  auto val = OperatorBytes(k, msg->validator_address());
  if (!val) return errors::Fail(val.error());
  auto del = DelegatorBytes(k, msg->delegator_address());
  if (!del) return errors::Fail(del.error());
  auto amount = PositiveCoin(msg->amount(), "invalid amount");
  if (!amount) return errors::Fail(amount.error());
  // The height picks the entry to cancel, so zero, the value of an unset field, and negative
  // numbers are refused early.
  if (msg->creation_height() <= 0) return errors::Fail(ErrInvalidRequest.Wrap("invalid height"));
  if (auto err = CheckBondDenom(k, *ctx, amount->Denom)) return errors::Fail(err);

  auto v = k.GetValidator(*ctx, *val);
  if (!v) return errors::Fail(v.error());
  // With an invalid exchange rate the returned tokens could not be turned into shares, so this is
  // checked before the unbonding record is read.
  if (v->InvalidExRate()) return errors::Fail(st::ErrDelegatorShareExRateInvalid);
  if (v->Jailed) return errors::Fail(st::ErrValidatorJailed);

  auto ubd = k.GetUnbondingDelegation(*ctx, del->Bytes(), *val);
  if (!ubd) {
    return errors::Fail(errors::Statusf(errors::kGrpcNotFound,
                                        "unbonding delegation with delegator {} not found for validator {}",
                                        msg->delegator_address(), msg->validator_address()));
  }
  // Takes the first entry created at the given height and stops there. The amount is then measured
  // against that entry alone, not against a sum of entries.
  int64_t index = -1;
  for (size_t i = 0; i < ubd->Entries.size(); ++i) {
    if (ubd->Entries[i].CreationHeight == msg->creation_height()) {
      index = static_cast<int64_t>(i);
      break;
    }
  }
  if (index < 0) {
    return errors::Fail(ft::ErrNotFound.Wrapf("unbonding delegation entry is not found at block height {}",
                                              msg->creation_height()));
  }
  // A reference into the vector, so changes to it land in the record that is stored below.
  // Removing an entry invalidates it.
  st::UnbondingDelegationEntry& entry = ubd->Entries[static_cast<size_t>(index)];
  // The full balance may be cancelled; that case removes the entry below.
  if (entry.Balance.LT(amount->Amount)) {
    return errors::Fail(ErrInvalidRequest.Wrap("amount is greater than the unbonding delegation entry balance"));
  }
  // An entry that completes exactly at the current block time can still be cancelled; one that
  // completed earlier cannot.
  if (entry.CompletionTime < ctx->BlockTime()) {
    return errors::Fail(ErrInvalidRequest.Wrap("unbonding delegation is already processed"));
  }

  const Context strict = st::WithStrictWithdraw(*ctx);
  // The tokens come out of the unbonding entry, not the delegator's account: hence st::Unbonding
  // and `false`. The entry must shrink by the same amount below, or the tokens would count twice.
  auto shares = k.Delegate(strict, *del, amount->Amount, st::Unbonding, *v, false);
  if (!shares) return errors::Fail(shares.error());

  // With a balance of 90 and an initial balance of 100, cancelling 30 leaves 60 and 70; cancelling
  // 90 drops the entry. Worked out before the removal, after which `entry` must not be used.
  const Int remaining = entry.Balance.Sub(amount->Amount);
  if (remaining.IsZero()) {
    ubd->RemoveEntry(index);
  } else {
    entry.Balance = remaining;
    entry.InitialBalance = entry.InitialBalance.Sub(amount->Amount);
  }
  // A record without entries is removed rather than stored empty, so its index entry does not
  // linger either.
  if (auto err = ubd->Entries.empty() ? k.RemoveUnbondingDelegation(strict, *ubd)
                                      : k.SetUnbondingDelegation(strict, *ubd)) {
    return errors::Fail(err);
  }

  // Reports the amount and the creation height as the sender gave them, which together identify
  // the cancelled part.
  strict.EventManager()->EmitEvent(ft::NewEvent(
      "cancel_unbonding_delegation",
      {NewAttribute("amount", amount->String()), NewAttribute("validator", msg->validator_address()),
       NewAttribute("delegator", msg->delegator_address()),
       NewAttribute("creation_height", std::to_string(msg->creation_height()))}));
  return stx::MsgCancelUnbondingDelegationResponse();
}

codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const msgServer> server) {
  using codec::Method;
  // Ties each method name to its handler, all on the same server object. The names are plain
  // strings that the compiler does not compare with the handlers, so a new or renamed message has
  // to be entered here by hand.
  return codec::ServiceDesc{
      "halvoro.staking.v1beta1.Msg",
      {
          Method<&msgServer::CreateValidator>(server, "CreateValidator"),
          Method<&msgServer::EditValidator>(server, "EditValidator"),
          Method<&msgServer::Delegate>(server, "Delegate"),
          Method<&msgServer::BeginRedelegate>(server, "BeginRedelegate"),
          Method<&msgServer::Undelegate>(server, "Undelegate"),
          Method<&msgServer::CancelUnbondingDelegation>(server, "CancelUnbondingDelegation"),
          Method<&msgServer::UpdateParams>(server, "UpdateParams"),
          Method<&msgServer::RotateConsPubKey>(server, "RotateConsPubKey"),
      },
      "halvoro/staking/v1beta1/tx.proto"};
}

}  // namespace framework::x::staking::keeper
