// The signing headers first: they name framework::types as "types", which
// the accounts module's own namespace hides once it is declared.
#include "framework/x/auth/tx/config.h"
#include "framework/x/simulation/util.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/x/bank/accounts/adapter.h"
#include "framework/types/address.h"
#include "framework/types/simulation/rand_util.h"
#include "framework/x/simulation/operations.h"
#include "framework/x/staking/simulation/simulation.h"

namespace framework::x::staking::simulation {

namespace {

namespace ft = ::framework::types;
namespace xs = ::framework::x::simulation;
using ft::Coin;
using ft::Coins;

template <typename M>
std::string TypeURL() {
  return "/" + std::string(M::descriptor()->full_name());
}

// Ends an operation with a no-op message and no follow-up operations. With the default empty error
// the result is a plain skip; callers whose read or conversion failed pass that error along with
// the reason.
sim::OperationResult GiveUp(const std::string& type, std::string reason, errors::Error err = {}) {
  return {sim::NoOpMsg(kRoute, type, std::move(reason)), {}, std::move(err)};
}

// The staking module's keepers as a delivery reads them.
class AccountsView final : public xs::AccountKeeper {
 public:
  explicit AccountsView(AccountKeeperPtr ak) : ak_(std::move(ak)) {}
  // The staking keeper hands out accounts in the bank module's wrapper, while delivery wants the
  // auth account inside, hence the unwrapping. A missing account stays null and is never
  // dereferenced.
  auth::types::AccountPtr GetAccount(const ft::Context& ctx, const ft::AccAddress& addr) const override {
    auto acc = ak_->GetAccount(ctx, addr);
    return acc ? bank::accounts::Unwrap(*acc) : nullptr;
  }

 private:
  AccountKeeperPtr ak_;
};

// Narrows the staking module's bank keeper to the one query the delivery interface asks for.
class BankView final : public xs::BankKeeper {
 public:
  explicit BankView(BankKeeperPtr bk) : bk_(std::move(bk)) {}
  Coins SpendableCoins(const ft::Context& ctx, const ft::AccAddress& addr) const override {
    return bk_->SpendableCoins(ctx, addr);
  }

 private:
  BankKeeperPtr bk_;
};

// What every operation keeps.
struct Deps {
  // A borrowed pointer: the config must outlive every operation built from it, since each
  // operation's closure keeps a copy of this struct.
  const auth::tx::TxConfig* txConfig;
  AccountKeeperPtr ak;
  BankKeeperPtr bk;
  KeeperPtr k;
  // The same two keepers as ak and bk, behind the interfaces that delivery expects. They are built
  // once and shared by the copies.
  std::shared_ptr<const xs::AccountKeeper> accounts;
  std::shared_ptr<const xs::BankKeeper> bank;

  // The account and bank pointers are copied, not moved, because each is used twice: once for the
  // member and once for its view. Members initialise in declaration order, so moving them into ak
  // and bk would leave the views with empty pointers.
  Deps(const auth::tx::TxConfig* tc, AccountKeeperPtr a, BankKeeperPtr b, KeeperPtr kp)
      : txConfig(tc), ak(a), bk(b), k(std::move(kp)), accounts(std::make_shared<AccountsView>(a)),
        bank(std::make_shared<BankView>(b)) {}

  // withBank: the four that pay their fees from what the message leaves,
  // which is nothing: their CoinsSpentInMsg is the whole spendable balance.
  xs::OperationInput Input(sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, sim::MsgPtr msg,
                           const sim::Account& signer, Coins spent, bool withBank) const {
    xs::OperationInput in;
    // The generator and the application are borrowed for the duration of the delivery call.
    // Delivery continues the same random sequence, so the draws made before it shift the ones it
    // makes.
    in.R = &r;
    in.App = &app;
    in.TxGen = txConfig;
    in.Msg = std::move(msg);
    in.CoinsSpentInMsg = std::move(spent);
    in.Context = ctx;
    in.SimAccount = signer;
    in.AccountKeeper = accounts;
    // Left unset for create and delegate, which pass an already computed fee to GenAndDeliverTx.
    // The others go through GenAndDeliverTxWithRandFees and get the bank view.
    if (withBank) in.Bankkeeper = bank;
    in.ModuleName = kRoute;
    return in;
  }
};

// The description: five texts of ten letters, moniker first.
st::Description RandomDescription(sim::Rand& r) {
  // One statement per field fixes the order of the draws, so a seed reproduces the same texts.
  // Reordering them would change every later draw of a run as well.
  st::Description d;
  d.Moniker = sim::RandStringOfLength(r, 10);
  d.Identity = sim::RandStringOfLength(r, 10);
  d.Website = sim::RandStringOfLength(r, 10);
  d.SecurityContact = sim::RandStringOfLength(r, 10);
  d.Details = sim::RandStringOfLength(r, 10);
  return d;
}

// Create validator and delegate draw their own fee from what the spent coin
// leaves; when it leaves a negative amount the transaction carries none.
errors::Result<Coins> FeeLeftBy(sim::Rand& r, const ft::Context& ctx, const Coins& spendable, const Coin& spent) {
  // The spent amount is drawn from the full balance, which can exceed the spendable part. With 100
  // spendable and 30 spent, the fee is drawn from 70. With 20 spendable and 30 spent, the
  // subtraction gives -10, so the result is an empty fee and no draw is made.
  auto [left, negative] = spendable.SafeSub(Coins{std::vector<Coin>{spent}});
  if (negative) return Coins{};
  return sim::RandomFees(r, &ctx, left);
}

// The validator list or the give-up answer ("number of validators equal
// zero" for none).
bool ReadValidators(const Deps& d, const ft::Context& ctx, const std::string& type, std::vector<st::Validator>* out,
                    sim::OperationResult* stop) {
  // On false, *stop holds the answer that the caller must return and *out is untouched. On true,
  // *out holds at least one validator, which the random picks after it rely on. No random draw
  // happens here.
  auto vals = d.k->GetAllValidators(ctx);
  if (!vals) {
    *stop = GiveUp(type, "unable to get validators", vals.error());
    return false;
  }
  if (vals->empty()) {
    *stop = GiveUp(type, "number of validators equal zero");
    return false;
  }
  *out = std::move(*vals);
  return true;
}

// The first simulation account at the address, or none.
const sim::Account* AccountAt(const std::vector<sim::Account>& accs, core::BytesView addr) {
  // Compares raw bytes, so the text form of the address plays no part. The pointer refers into
  // accs and is valid only as long as that vector. Null means the simulation holds no account, and
  // so no key to sign with, for an address found in the chain's state.
  for (const auto& a : accs) {
    if (a.Address.Bytes() == addr) return &a;
  }
  return nullptr;
}

}  // namespace

// Builds an operation that turns a random account into a validator. The closure owns its copy of
// the keepers, so it can outlive this call and run repeatedly. Each run checks the account, draws
// the self delegation, then the fee, then the description and commission, and delivers the message
// signed by that account.
sim::Operation SimulateMsgCreateValidator(const auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                          KeeperPtr k) {
  Deps d(txConfig, std::move(ak), std::move(bk), std::move(k));
  return [d](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, const std::vector<sim::Account>& accs,
             const std::string&) -> sim::OperationResult {
    const std::string type = TypeURL<st::MsgCreateValidator>();
    const sim::Account acc = sim::RandomAcc(r, accs).first;
    // Looked up under the account's own bytes, because the new operator address is made from them
    // further down. A value here means that the account already operates a validator.
    if (d.k->GetValidator(ctx, acc.Address.Bytes())) return GiveUp(type, "validator already exists");
    auto denom = d.k->BondDenom(ctx);
    if (!denom) return GiveUp(type, "bond denom not found", denom.error());
    // The full balance, not the spendable part, bounds the self delegation; FeeLeftBy deals with
    // the case where the draw is more than can be spent.
    const math::Int balance = d.bk->GetBalance(ctx, acc.Address, *denom).Amount;
    // Zero stops here too, so RandPositiveInt is given a positive bound.
    if (!balance.IsPositive()) return GiveUp(type, "balance is negative");
    auto amount = sim::RandPositiveInt(r, balance);
    if (!amount) return GiveUp(type, "unable to generate positive amount", amount.error());
    const Coin selfDelegation{*denom, *amount};

    auto stored = d.ak->GetAccount(ctx, acc.Address);
    if (!stored) return GiveUp(type, "account not found");
    // The fee is drawn before the description and the rates. Moving it would give the same seed a
    // different message.
    auto fees = FeeLeftBy(r, ctx, d.bk->SpendableCoins(ctx, stored->GetAddress()), selfDelegation);
    if (!fees) return GiveUp(type, "unable to generate fees", fees.error());

    const st::Description description = RandomDescription(r);
    // A whole percentage: a draw of 37 with two decimals becomes 0.37.
    const math::LegacyDec maxRate = math::LegacyNewDecWithPrec(sim::RandIntBetween(r, 0, 100), 2);
    // Both the rate and the maximum daily change are drawn with maxRate as their bound, since a
    // commission with either above the maximum would be rejected.
    const math::LegacyDec rate = sim::RandomDecAmount(r, maxRate);
    const math::LegacyDec maxChange = sim::RandomDecAmount(r, maxRate);
    // Operator, signer and self delegator are one account: its address bytes in validator form,
    // together with its own consensus key. The minimum self delegation is one, so any positive
    // amount drawn above satisfies it.
    auto msg = st::NewMsgCreateValidator(ft::ValAddress(acc.Address.Bytes()).String(), *acc.ConsKey->PubKey(),
                                         selfDelegation, description, st::NewCommissionRates(rate, maxRate, maxChange),
                                         math::OneInt());
    if (!msg) return GiveUp(type, "unable to create CreateValidator message", msg.error());
    // The spent coins stay empty because the fee is already fixed and was computed with the self
    // delegation taken off.
    return xs::GenAndDeliverTx(d.Input(r, app, ctx, *msg, acc, {}, false), *fees);
  };
}

// Builds an operation that gives a random validator a new description and commission rate. The
// validator is picked first and its operator's account is then searched among the simulation's
// accounts, so no account is drawn.
sim::Operation SimulateMsgEditValidator(const auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                        KeeperPtr k) {
  Deps d(txConfig, std::move(ak), std::move(bk), std::move(k));
  return [d](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, const std::vector<sim::Account>& accs,
             const std::string&) -> sim::OperationResult {
    const std::string type = TypeURL<st::MsgEditValidator>();
    std::vector<st::Validator> vals;
    sim::OperationResult stop;
    if (!ReadValidators(d, ctx, type, &vals, &stop)) return stop;
    auto [val, ok] = sim::RandSliceElem(r, vals);
    if (!ok) return GiveUp(type, "unable to pick a validator");
    // Bounded by the validator's own maximum, not by 1, so a draw is not refused for exceeding
    // that limit. How far and how soon the rate may move is checked next.
    const math::LegacyDec newRate = sim::RandomDecAmount(r, val.Commission->CommissionRates.MaxRate);
    // A returned error means refusal. The block time is needed because the rule also looks at when
    // the commission last changed: a change made in this same block blocks another one.
    if (val.Commission->ValidateNewRate(newRate, ctx.BlockTime())) return GiveUp(type, "invalid commission rate");
    auto valBytes = d.k->ValidatorAddressCodec().StringToBytes(*val.OperatorAddress);
    if (!valBytes) return GiveUp(type, "error getting validator address bytes", valBytes.error());
    // The operator address and the account address share their bytes, so decoding the former finds
    // the account that must sign.
    const sim::Account* acc = AccountAt(accs, *valBytes);
    if (!acc) {
      // This missing account is returned with an error, while undelegate and redelegate answer a
      // missing delegator account with a plain skip.
      return GiveUp(type, "unable to find account", errors::New(fmt::format("validator {} not found", *val.OperatorAddress)));
    }
    auto stored = d.ak->GetAccount(ctx, acc->Address);
    if (!stored) return GiveUp(type, "account not found");
    Coins spendable = d.bk->SpendableCoins(ctx, stored->GetAddress());
    const st::Description description = RandomDescription(r);
    auto msg = st::NewMsgEditValidator(*val.OperatorAddress, description, newRate, std::nullopt);
    return xs::GenAndDeliverTxWithRandFees(d.Input(r, app, ctx, msg, *acc, std::move(spendable), true));
  };
}

// Builds an operation that delegates part of a random account's balance to a random validator. The
// fee is worked out from what the delegation leaves, as for a new validator.
sim::Operation SimulateMsgDelegate(const auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                   KeeperPtr k) {
  Deps d(txConfig, std::move(ak), std::move(bk), std::move(k));
  return [d](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, const std::vector<sim::Account>& accs,
             const std::string&) -> sim::OperationResult {
    const std::string type = TypeURL<st::MsgDelegate>();
    // Read before the first draw, so a failure here, or in the validator list below, leaves the
    // generator where it was.
    auto denom = d.k->BondDenom(ctx);
    if (!denom) return GiveUp(type, "bond denom not found", denom.error());
    std::vector<st::Validator> vals;
    sim::OperationResult stop;
    if (!ReadValidators(d, ctx, type, &vals, &stop)) return stop;
    // The account is drawn before the validator; the order belongs to what a seed reproduces.
    const sim::Account acc = sim::RandomAcc(r, accs).first;
    auto [val, ok] = sim::RandSliceElem(r, vals);
    if (!ok) return GiveUp(type, "unable to pick a validator");
    // Without a valid rate between shares and tokens, the delegated coins could not be turned into
    // shares.
    if (val.InvalidExRate()) return GiveUp(type, "validator's invalid exchange rate");
    const math::Int balance = d.bk->GetBalance(ctx, acc.Address, *denom).Amount;
    if (!balance.IsPositive()) return GiveUp(type, "balance is negative");
    auto amount = sim::RandPositiveInt(r, balance);
    if (!amount) return GiveUp(type, "unable to generate positive amount", amount.error());
    const Coin bond{*denom, *amount};

    auto stored = d.ak->GetAccount(ctx, acc.Address);
    if (!stored) return GiveUp(type, "account not found");
    // The bond comes off first: 50 spendable and a bond of 45 leave 5 as the bound for the fee, so
    // one transaction does not plan to spend the same coins twice.
    auto fees = FeeLeftBy(r, ctx, d.bk->SpendableCoins(ctx, stored->GetAddress()), bond);
    if (!fees) return GiveUp(type, "unable to generate fees", fees.error());
    auto msg = st::NewMsgDelegate(acc.AddressBech32, *val.OperatorAddress, bond);
    return xs::GenAndDeliverTx(d.Input(r, app, ctx, msg, acc, {}, false), *fees);
  };
}

// Builds an operation that withdraws part of an existing delegation. It works from the state
// inwards: a random validator, then one of its delegations, then the delegator, who has to be a
// simulation account to sign. This way the message names a delegation that exists.
sim::Operation SimulateMsgUndelegate(const auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                     KeeperPtr k) {
  Deps d(txConfig, std::move(ak), std::move(bk), std::move(k));
  return [d](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, const std::vector<sim::Account>& accs,
             const std::string&) -> sim::OperationResult {
    const std::string type = TypeURL<st::MsgUndelegate>();
    std::vector<st::Validator> vals;
    sim::OperationResult stop;
    if (!ReadValidators(d, ctx, type, &vals, &stop)) return stop;
    auto [val, ok] = sim::RandSliceElem(r, vals);
    if (!ok) return GiveUp(type, "validator is not ok");
    auto valBytes = d.k->ValidatorAddressCodec().StringToBytes(*val.OperatorAddress);
    if (!valBytes) return GiveUp(type, "error getting validator address bytes", valBytes.error());
    auto [dels, delsErr] = d.k->GetValidatorDelegations(ctx, *valBytes);
    if (delsErr) return GiveUp(type, "error getting validator delegations");
    // Has to precede the draw below, since Intn needs a bound above zero.
    if (dels.empty()) return GiveUp(type, "keeper does have any delegation entries");
    // A uniform index from 0 to size - 1, so each delegation of the validator has the same chance.
    const st::Delegation del = dels[static_cast<size_t>(r.Intn(static_cast<int64_t>(dels.size())))];
    auto delBytes = d.ak->AddressCodec().StringToBytes(del.DelegatorAddress);
    if (!delBytes) return GiveUp(type, "error getting delegator address bytes", delBytes.error());
    // Entries are limited per pair of delegator and validator. A full pair is skipped here, before
    // an amount is drawn.
    auto hasMax = d.k->HasMaxUnbondingDelegationEntries(ctx, *delBytes, *valBytes);
    if (!hasMax) return GiveUp(type, "error getting max unbonding delegation entries", hasMax.error());
    if (*hasMax) return GiveUp(type, "keeper does have a max unbonding delegation entries");
    // Shares are converted at the validator's current rate and rounded down, so the request cannot
    // exceed what they are worth. Shares worth 10.7 tokens give a bound of 10; shares worth 0.7
    // give 0 and stop on the next line.
    const math::Int totalBond = val.TokensFromShares(del.Shares).TruncateInt();
    if (!totalBond.IsPositive()) return GiveUp(type, "total bond is negative");
    auto amount = sim::RandPositiveInt(r, totalBond);
    if (!amount) return GiveUp(type, "invalid unbond amount", amount.error());
    if (amount->IsZero()) return GiveUp(type, "unbond amount is zero");
    auto denom = d.k->BondDenom(ctx);
    if (!denom) return GiveUp(type, "bond denom not found", denom.error());
    auto msg = st::NewMsgUndelegate(del.DelegatorAddress, *val.OperatorAddress, Coin{*denom, *amount});
    // The delegator comes from the chain's state and may be an address the simulation has no key
    // for.
    const sim::Account* acc = AccountAt(accs, *delBytes);
    if (!acc) return GiveUp(type, "account private key is nil");
    auto stored = d.ak->GetAccount(ctx, ft::AccAddress(*delBytes));
    if (!stored) return GiveUp(type, "account not found");
    Coins spendable = d.bk->SpendableCoins(ctx, stored->GetAddress());
    return xs::GenAndDeliverTxWithRandFees(d.Input(r, app, ctx, msg, *acc, std::move(spendable), true));
  };
}

// Builds an operation that moves part of a delegation from one validator to another. The source,
// its delegation and the delegator are found as for undelegating; then a destination is drawn and
// the pair is checked before an amount is chosen.
sim::Operation SimulateMsgBeginRedelegate(const auth::tx::TxConfig* txConfig, AccountKeeperPtr ak, BankKeeperPtr bk,
                                          KeeperPtr k) {
  Deps d(txConfig, std::move(ak), std::move(bk), std::move(k));
  return [d](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, const std::vector<sim::Account>& accs,
             const std::string&) -> sim::OperationResult {
    const std::string type = TypeURL<st::MsgBeginRedelegate>();
    std::vector<st::Validator> vals;
    sim::OperationResult stop;
    if (!ReadValidators(d, ctx, type, &vals, &stop)) return stop;
    auto [src, srcOk] = sim::RandSliceElem(r, vals);
    if (!srcOk) return GiveUp(type, "unable to pick validator");
    auto srcBytes = d.k->ValidatorAddressCodec().StringToBytes(*src.OperatorAddress);
    if (!srcBytes) return GiveUp(type, "error getting validator address bytes", srcBytes.error());
    auto [dels, delsErr] = d.k->GetValidatorDelegations(ctx, *srcBytes);
    if (delsErr) return GiveUp(type, "error getting validator delegations");
    if (dels.empty()) return GiveUp(type, "keeper does have any delegation entries");
    const st::Delegation del = dels[static_cast<size_t>(r.Intn(static_cast<int64_t>(dels.size())))];
    auto delBytes = d.ak->AddressCodec().StringToBytes(del.DelegatorAddress);
    if (!delBytes) return GiveUp(type, "error getting delegator address bytes", delBytes.error());
    // Stake that is still arriving at the source through an earlier redelegation must not be moved
    // on, so such a delegator is skipped for this source.
    auto receiving = d.k->HasReceivingRedelegation(ctx, *delBytes, *srcBytes);
    if (!receiving) return GiveUp(type, "error getting receiving redelegation", receiving.error());
    if (*receiving) return GiveUp(type, "receiving redelegation is not allowed");
    // Drawn from the full list, so it can be the source again. There is no second try: the
    // combined check below ends the run, and with a single validator that is the outcome whenever
    // this point is reached.
    auto [dst, dstOk] = sim::RandSliceElem(r, vals);
    if (!dstOk) return GiveUp(type, "unable to pick validator");
    auto dstBytes = d.k->ValidatorAddressCodec().StringToBytes(*dst.OperatorAddress);
    if (!dstBytes) return GiveUp(type, "error getting validator address bytes", dstBytes.error());
    // Unlike for unbonding, the limit applies to the delegator together with both source and
    // destination, so it can only be asked once the destination is known.
    auto hasMax = d.k->HasMaxRedelegationEntries(ctx, *delBytes, *srcBytes, *dstBytes);
    if (!hasMax) return GiveUp(type, "error getting max redelegation entries", hasMax.error());
    // Three conditions share one answer: source and destination must differ, the destination needs
    // a valid exchange rate to issue shares, and the entries must not be full.
    if (*srcBytes == *dstBytes || dst.InvalidExRate() || *hasMax) return GiveUp(type, "checks failed");
    const math::Int totalBond = src.TokensFromShares(del.Shares).TruncateInt();
    if (!totalBond.IsPositive()) return GiveUp(type, "total bond is negative");
    auto amount = sim::RandPositiveInt(r, totalBond);
    if (!amount) return GiveUp(type, "unable to generate positive amount", amount.error());
    if (amount->IsZero()) return GiveUp(type, "amount is zero");
    // Something must stay with the source: of a bond of 10, drawing 10 leaves 0 and is skipped,
    // while 9 leaves 1 and goes on.
    if (totalBond.Sub(*amount).IsZero()) return GiveUp(type, "can not redelegate all");
    // Checks the amount by a round trip through shares, because the rounding on the way can lose a
    // fraction. If an amount of 1 came back as 0.99 tokens, truncation would make it 0 and the
    // move would carry nothing.
    auto shares = src.SharesFromTokens(*amount);
    if (!shares) return GiveUp(type, "invalid shares", shares.error());
    if (src.TokensFromShares(*shares).TruncateInt().IsZero()) return GiveUp(type, "shares truncate to zero");
    const sim::Account* acc = AccountAt(accs, *delBytes);
    if (!acc) return GiveUp(type, "account private key is nil");
    auto stored = d.ak->GetAccount(ctx, ft::AccAddress(*delBytes));
    if (!stored) return GiveUp(type, "account not found");
    Coins spendable = d.bk->SpendableCoins(ctx, stored->GetAddress());
    auto denom = d.k->BondDenom(ctx);
    if (!denom) return GiveUp(type, "bond denom not found", denom.error());
    // The message carries the token amount; the shares computed above serve only as a check.
    auto msg = st::NewMsgBeginRedelegate(del.DelegatorAddress, *src.OperatorAddress, *dst.OperatorAddress,
                                         Coin{*denom, *amount});
    return xs::GenAndDeliverTxWithRandFees(d.Input(r, app, ctx, msg, *acc, std::move(spendable), true));
  };
}

// Builds an operation that takes back part of an unbonding still in progress. Account and
// validator are drawn independently, so the run goes on only if that pair happens to have an
// unbonding record.
sim::Operation SimulateMsgCancelUnbondingDelegate(const auth::tx::TxConfig* txConfig, AccountKeeperPtr ak,
                                                  BankKeeperPtr bk, KeeperPtr k) {
  Deps d(txConfig, std::move(ak), std::move(bk), std::move(k));
  return [d](sim::Rand& r, baseapp::BaseApp& app, const ft::Context& ctx, const std::vector<sim::Account>& accs,
             const std::string&) -> sim::OperationResult {
    const std::string type = TypeURL<st::MsgCancelUnbondingDelegation>();
    std::vector<st::Validator> vals;
    sim::OperationResult stop;
    if (!ReadValidators(d, ctx, type, &vals, &stop)) return stop;
    const sim::Account acc = sim::RandomAcc(r, accs).first;
    auto [val, ok] = sim::RandSliceElem(r, vals);
    if (!ok) return GiveUp(type, "validator is not ok");
    // One answer covers two cases: a validator with an invalid exchange rate is reported as jailed
    // as well.
    if (val.IsJailed() || val.InvalidExRate()) return GiveUp(type, "validator is jailed");
    auto valBytes = d.k->ValidatorAddressCodec().StringToBytes(*val.OperatorAddress);
    if (!valBytes) return GiveUp(type, "error getting validator address bytes", valBytes.error());
    auto ubd = d.k->GetUnbondingDelegation(ctx, acc.Address.Bytes(), *valBytes);
    // A stored record always has an entry; one without counts as none.
    if (!ubd || ubd->Entries.empty()) return GiveUp(type, "account does have any unbonding delegation");
    // Only the creation height of the drawn entry is kept, as that is how the message names the
    // entry to cancel.
    const int64_t height =
        ubd->Entries[static_cast<size_t>(r.Intn(static_cast<int64_t>(ubd->Entries.size())))].CreationHeight;
    const st::UnbondingDelegationEntry* entry = nullptr;
    // Takes the first entry at that height, which need not be the one drawn. With heights 5, 5 and
    // 8, drawing index 1 gives height 5 and selects index 0, whose time and balance are then used.
    // The height came from this same list, so the search always succeeds and entry is not null
    // afterwards.
    for (const auto& e : ubd->Entries) {
      if (e.CreationHeight == height) {
        entry = &e;
        break;
      }
    }
    // Strictly earlier: an entry that completes exactly at the block time still goes on.
    if (entry->CompletionTime < ctx.BlockTime()) return GiveUp(type, "unbonding delegation is already processed");
    if (!entry->Balance.IsPositive()) return GiveUp(type, "delegator receiving balance is negative");
    // Bounded by what is left in the entry. This draw may give zero, unlike RandPositiveInt, hence
    // the check after it.
    const math::Int amount = sim::RandomAmount(r, entry->Balance);
    if (amount.IsZero()) return GiveUp(type, "cancelBondAmt amount is zero");
    auto denom = d.k->BondDenom(ctx);
    if (!denom) return GiveUp(type, "bond denom not found", denom.error());
    auto msg = st::NewMsgCancelUnbondingDelegation(acc.AddressBech32, *val.OperatorAddress, height,
                                                   Coin{*denom, amount});
    // Only the account's existence matters here; the signer's address is already known from the
    // draw.
    if (!d.ak->GetAccount(ctx, acc.Address)) return GiveUp(type, "account not found");
    Coins spendable = d.bk->SpendableCoins(ctx, acc.Address);
    return xs::GenAndDeliverTxWithRandFees(d.Input(r, app, ctx, msg, acc, std::move(spendable), true));
  };
}

// Gathers the six operations with their weights. Each weight is looked up under its own key, so a
// run can change one and leave the rest at their defaults.
std::vector<std::shared_ptr<sim::WeightedOperation>> WeightedOperations(const sim::AppParams& appParams,
                                                                        const auth::tx::TxConfig* txConfig,
                                                                        AccountKeeperPtr ak, BankKeeperPtr bk,
                                                                        KeeperPtr k) {
  // An override under the key, else the default; neither draws.
  auto weight = [&](const char* key, int def) {
    // Starts at the default because the callback that would generate a value is empty: for a key
    // without an override nothing writes to w. The generator exists only to satisfy the signature,
    // so reading weights never moves the simulation's own random sequence.
    int64_t w = def;
    sim::Rand unused(0);
    appParams.GetOrGenerate<int64_t>(key, &w, unused, [](sim::Rand&) {});
    return static_cast<int>(w);
  };
  const int create = weight(OpWeightMsgCreateValidator, DefaultWeightMsgCreateValidator);
  const int edit = weight(OpWeightMsgEditValidator, DefaultWeightMsgEditValidator);
  const int delegate = weight(OpWeightMsgDelegate, DefaultWeightMsgDelegate);
  const int undelegate = weight(OpWeightMsgUndelegate, DefaultWeightMsgUndelegate);
  const int redelegate = weight(OpWeightMsgBeginRedelegate, DefaultWeightMsgBeginRedelegate);
  const int cancel = weight(OpWeightMsgCancelUnbondingDelegation, DefaultWeightMsgCancelUnbondingDelegation);
  // The list order is part of the result: edit comes second here, whereas the message factories
  // register it fourth. A weighted choice that walks the list would pick differently for the same
  // seed if entries were swapped. All operations share the same keepers through copied pointers.
  return {xs::NewWeightedOperation(create, SimulateMsgCreateValidator(txConfig, ak, bk, k)),
          xs::NewWeightedOperation(edit, SimulateMsgEditValidator(txConfig, ak, bk, k)),
          xs::NewWeightedOperation(delegate, SimulateMsgDelegate(txConfig, ak, bk, k)),
          xs::NewWeightedOperation(undelegate, SimulateMsgUndelegate(txConfig, ak, bk, k)),
          xs::NewWeightedOperation(redelegate, SimulateMsgBeginRedelegate(txConfig, ak, bk, k)),
          xs::NewWeightedOperation(cancel, SimulateMsgCancelUnbondingDelegate(txConfig, ak, bk, k))};
}

}  // namespace framework::x::staking::simulation
