/*
 * Collects the transaction fee in the ante chain and works out the transaction's priority.
 * AnteHandle gets fee and priority from the fee checker, or reads the bare fee in a simulation;
 * checkDeductFee then picks the paying account, uses a grant if one is named and has the bank move
 * the coins before the next handler runs. The default checker holds the fee to the node's minimum
 * gas prices in CheckTx only. The recipient's name lives both in the decorator, which checks that
 * the account exists, and process-wide, where the payment step reads it.
 */
#include <limits>

#include "framework/errors/panic.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/tx/builder.h"

namespace framework::x::auth::ante {

namespace sdk = ::framework::types;

namespace {
errors::Error DeductFeesFrom(const BankKeeper& bank, const Context& ctx, const AccAddress& from, const sdk::Coins& fees);
}  // namespace

// A null checker is replaced by the default one, so AnteHandle can call txFeeChecker_ without
// testing it. The grant keeper may stay null; transactions that name a granter are then refused.
DeductFeeDecorator::DeductFeeDecorator(std::shared_ptr<const AccountKeeper> ak, std::shared_ptr<const BankKeeper> bk,
                                       std::shared_ptr<const FeegrantKeeper> fk, TxFeeChecker checker)
    : accountKeeper_(std::move(ak)),
      bankKeeper_(std::move(bk)),
      feegrantKeeper_(std::move(fk)),
      txFeeChecker_(checker ? std::move(checker) : TxFeeChecker(&CheckTxFeeWithValidatorMinGasPrices)) {}

// An empty name throws before anything changes. Otherwise the process-wide name changes right
// here, not when the copy is first used, while this object keeps its own field.
DeductFeeDecorator DeductFeeDecorator::WithFeeRecipientModule(std::string name) const {
  if (name.empty()) throw errors::Panic(std::string("fee recipient module name cannot be empty"));
  DeductFeeDecorator copy = *this;
  copy.feeRecipientModule_ = name;
  SetFeeRecipientModule(std::move(name));
  return copy;
}

HandlerResult DeductFeeDecorator::AnteHandle(Context&& ctx, Tx& tx, bool simulate, const AnteHandler& next) const {
  // Genesis transactions, at height 0, and simulations may go without a gas limit.
  if (!simulate && ctx.BlockHeight() > 0 && tx.GetGas() == 0) {
    return {ctx, sdk::ErrInvalidGasLimit.Wrap("must provide positive gas")};
  }
  // The checker reads the fee itself; only a simulation takes it as it is.
  sdk::Coins fee;
  int64_t priority = 0;
  if (!simulate) {
    auto checked = txFeeChecker_(ctx, tx);
    if (!checked) return {ctx, checked.error()};
    fee = std::move(checked->first);
    priority = checked->second;
  } else {
    fee = tx.GetFee();
  }
  // A failed deduction ends the chain here, so later handlers run only once the fee is settled.
  if (errors::Error err = checkDeductFee(ctx, tx, fee)) return {ctx, err};
  return next(std::move(ctx).WithPriority(priority), tx, simulate);
}

errors::Error DeductFeeDecorator::checkDeductFee(const Context& ctx, Tx& tx, const sdk::Coins& fee) const {
  // Tested before the grant is touched, so a missing recipient account uses up no allowance. A
  // zero fee does not skip the test.
  if (!accountKeeper_->GetModuleAddress(feeRecipientModule_)) {
    return errors::Newf("fee recipient module account ({}) has not been set", feeRecipientModule_);
  }
  auto payer = tx.FeePayer();
  if (!payer) return payer.error();
  auto granter = tx.FeeGranter();
  if (!granter) return granter.error();
  core::Bytes deduct_from = *payer;
  // A granter who is also the payer needs no allowance, though a null grant keeper refuses even
  // that. With a granter named, it is the granter's account that must exist and pay.
  if (!granter->empty()) {
    if (!feegrantKeeper_) return sdk::ErrInvalidRequest.Wrap("fee grants are not enabled");
    if (*granter != *payer) {
      auto msgs = tx.GetMsgs();
      if (!msgs) return msgs.error();
      if (errors::Error err = feegrantKeeper_->UseGrantedFees(ctx, AccAddress(*granter), AccAddress(*payer), fee, *msgs)) {
        // Raw address bytes, escaped: the text ends up in stored results.
        return errors::Wrapf(err, "{} does not allow to pay fees for {}", EscapeBytes(*granter), EscapeBytes(*payer));
      }
    }
    deduct_from = *granter;
  }
  AccountPtr acc = accountKeeper_->GetAccount(ctx, AccAddress(deduct_from));
  if (!acc) return sdk::ErrUnknownAddress.Wrapf("fee payer address: {} does not exist", EscapeBytes(deduct_from));
  if (!fee.IsZero()) {
    // The account lives at this address; its own copy would be parsed from text.
    if (errors::Error err = DeductFeesFrom(*bankKeeper_, ctx, AccAddress(deduct_from), fee)) return err;
  }
  auto payer_text = accountKeeper_->AddressCodec().BytesToString(deduct_from);
  if (!payer_text) return payer_text.error();
  // fee_payer names the account charged, so under a grant it is the granter. A zero fee is
  // reported too, although the bank was not called.
  ctx.EventManager()->EmitEvent(sdk::NewEvent("tx", {{"fee", fee.String()}, {"fee_payer", std::move(*payer_text)}}));
  return {};
}

namespace {

errors::Error DeductFeesFrom(const BankKeeper& bank, const Context& ctx, const AccAddress& from, const sdk::Coins& fees) {
  // Validate returns an error on failure, hence the bare test. Coins out of order, such as
  // 1stake,1atom, stop here.
  if (fees.Validate()) return sdk::ErrInsufficientFee.Wrapf("invalid fee amount: {}", fees.String());
  if (errors::Error err = bank.SendCoinsFromAccountToModule(ctx, from, FeeRecipientModule(), fees)) {
    // Whatever the bank's reason, callers see the insufficient funds kind; the bank's own error
    // survives only as text.
    return sdk::ErrInsufficientFunds.Wrap(err.Message());
  }
  return {};
}

}  // namespace

errors::Error DeductFees(const BankKeeper& bank, const Context& ctx, const types::AccountI& acc, const sdk::Coins& fees) {
  return DeductFeesFrom(bank, ctx, acc.GetAddress(), fees);
}

errors::Result<std::pair<sdk::Coins, int64_t>> CheckTxFeeWithValidatorMinGasPrices(const Context& ctx, Tx& tx) {
  sdk::Coins fee = tx.GetFee();
  const uint64_t gas = tx.GetGas();
  if (ctx.IsCheckTx()) {
    const sdk::DecCoins& min_gas_prices = ctx.MinGasPrices();
    if (!min_gas_prices.IsZero()) {
      const math::LegacyDec gas_limit = math::LegacyNewDec(static_cast<int64_t>(gas));
      sdk::Coins required;
      required.reserve(min_gas_prices.size());
      for (const sdk::DecCoin& price : min_gas_prices) {
        // Rounded up for each denomination: 0.025 times 200001 gas is 5000.025, so 5001 is
        // required.
        required.push_back(sdk::Coin{price.Denom, price.Amount.Mul(gas_limit).Ceil().RoundInt()});
      }
      // Meeting the minimum in one denomination is enough: where 1000atom,2500stake is required,
      // 2500stake alone passes.
      if (!fee.IsAnyGTE(required)) {
        return errors::Fail(
            sdk::ErrInsufficientFee.Wrapf("insufficient fees; got: {} required: {}", fee.String(), required.String()));
      }
    }
  }
  // Has to come before the return, which moves the fee away.
  const int64_t priority = GetTxPriority(fee, static_cast<int64_t>(gas));
  return std::pair<sdk::Coins, int64_t>{std::move(fee), priority};
}

// Takes the lowest whole amount per unit of gas among the coins: 1000a and 5000b at 100 gas give
// 10. Because 0 also marks the start, a zero quotient gives way to the next coin's, so the order
// of the coins counts. No coins give 0.
int64_t GetTxPriority(const sdk::Coins& fee, int64_t gas) {
  int64_t priority = 0;
  for (const sdk::Coin& c : fee) {
    // Int's division: a zero gas limit aborts as "Division by zero", which
    // the engine recovers, rather than trapping the process.
    const math::Int q = c.Amount.QuoRaw(gas);
    // A quotient too large for int64 is capped at the maximum instead of wrapping.
    const int64_t p = q.IsInt64() ? q.Int64() : std::numeric_limits<int64_t>::max();
    if (priority == 0 || p < priority) priority = p;
  }
  return priority;
}

}  // namespace framework::x::auth::ante
