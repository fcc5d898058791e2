// The keeper with its genesis records, validators with a commission and
// their distribution records, funded accounts, and the block's votes.
#ifndef FRAMEWORK_X_DISTRIBUTION_KEEPER_REWARDS_TESTUTIL_TEST_H_
#define FRAMEWORK_X_DISTRIBUTION_KEEPER_REWARDS_TESTUTIL_TEST_H_

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/types/coin_proto.h"
#include "framework/types/events.h"
#include "framework/x/distribution/keeper/hooks.h"
#include "framework/x/distribution/keeper/records.h"
#include "framework/x/distribution/keeper/testutil_test.h"
#include "framework/x/distribution/types/testutil_test.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::distribution::keeper::testutil {

using framework::types::Coin;
using framework::types::Coins;

using records::Get;
using records::Put;

// "denom=amount|denom=amount" ("-": none) as DecCoins.
inline DecCoins Parse(const std::string& text) {
  // Entries keep the order of the text and are not merged or sorted: "stake=1.5|atom=2" gives
  // stake, then atom.
  DecCoins out;
  if (text == "-") return out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, '|');) {
    const auto eq = item.find('=');
    out.push_back(framework::types::DecCoin{item.substr(0, eq), math::LegacyMustNewDecFromStr(item.substr(eq + 1))});
  }
  return out;
}

// Empty fields inside the text are kept but a trailing one is not: with ',' as separator, "a,,b"
// gives three parts, "a," gives one and an empty text none.
inline std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string item; std::getline(in, item, sep);) out.push_back(item);
  return out;
}

// Test helpers that act through the current ctx, so assigning another context to it redirects all
// later reads and writes. A test that does so has to store the parameters and fee pool again,
// because the constructor wrote them to the first context. Failing setup steps throw a panic;
// Delegate alone hands its staking error back.
struct RewardsFixture : Fixture {
  explicit RewardsFixture(const char* tax = "0.02") {
    auto p = dt::DefaultParams();
    p.set_community_tax(dt::DecToWire(math::LegacyMustNewDecFromStr(tax)));
    if (auto err = keeper->Params.Set(ctx, p)) throw errors::Panic(err);
    if (auto err = keeper->FeePool.Set(ctx, dt::FeePool())) throw errors::Panic(err);
    // A new event manager lets Events() start out empty.
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
  }
  const Keeper& K() const { return *keeper; }

  // A stored validator with commission `rate` and its distribution records.
  st::Validator Val(char c, int64_t tokens, const char* rate = "0.1", st::BondStatus status = st::Unbonded) {
    auto v = NewVal(c, tokens);
    v.Status = status;
    const auto r = math::LegacyMustNewDecFromStr(rate);
    v.Commission = st::NewCommission(r, math::LegacyOneDec(), math::LegacyOneDec());
    // The distribution records are created by a direct call, so this works without the hooks
    // installed. The validator returned is a snapshot; after a delegation, Get(c) has the current
    // one.
    if (auto err = staking->SetValidator(ctx, v)) throw errors::Panic(err);
    if (auto err = keeper->initializeValidator(ctx, v)) throw errors::Panic(err);
    return v;
  }

  // Coins are created in the mint account and moved on in a second step, so the supply grows by c
  // while the balance of mint ends where it began.
  void Mint(std::string_view module, const Coins& c) {
    if (auto err = bankBase.MintCoins(ctx, "mint", c)) throw errors::Panic(err);
    if (auto err = bankBase.SendCoinsFromModuleToModule(ctx, "mint", module, c)) throw errors::Panic(err);
  }
  void MintTo(const AccAddress& to, const Coins& c) {
    if (auto err = bankBase.MintCoins(ctx, "mint", c)) throw errors::Panic(err);
    if (auto err = bankBase.SendCoinsFromModuleToAccount(ctx, "mint", to, c)) throw errors::Panic(err);
  }
  Coins Balance(const AccAddress& a) const { return bankBase.GetAllBalances(ctx, a); }
  // The name has to be one that auth knows, since the result is dereferenced directly.
  AccAddress ModuleAddr(std::string_view name) const { return *auth->GetModuleAddress(name); }

  // Votes keep the given order and carry the power as passed, whatever the validator's tokens:
  // {{&a, 3}, {&b, 1}} makes a total power of 4.
  framework::types::VoteInfos Votes(const std::vector<std::pair<const st::Validator*, int64_t>>& votes) const {
    framework::types::VoteInfos out;
    for (auto [v, power] : votes) {
      olvenar::aci::VoteInfo vote;
      vote.mutable_validator()->set_address(v->GetConsAddr().value());
      vote.mutable_validator()->set_power(power);
      out.push_back(vote);
    }
    return out;
  }

  // Relies on the fee pool record having been stored in the current ctx.
  DecCoins Pool() const { return framework::types::DecCoinsFromProto(keeper->FeePool.Get(ctx)->community_pool()).value(); }
  // A validator without a record gives an empty list here and in the two readers below, because
  // the keeper reads an absent record as a zero message.
  DecCoins Outstanding(BytesView val) const {
    return framework::types::DecCoinsFromProto(keeper->GetValidatorOutstandingRewards(ctx, val)->rewards()).value();
  }
  DecCoins Commission(BytesView val) const {
    return framework::types::DecCoinsFromProto(keeper->GetValidatorAccumulatedCommission(ctx, val)->commission())
        .value();
  }
  DecCoins Current(BytesView val) const {
    return framework::types::DecCoinsFromProto(keeper->GetValidatorCurrentRewards(ctx, val)->rewards()).value();
  }

  // "type(k=v,k=v)" of every event emitted so far but the bank's.
  std::vector<std::string> Events() const {
    // Mint and Delegate move coins and so emit bank events; leaving these types out keeps expected
    // lists down to what staking and distribution report.
    static const std::set<std::string, std::less<>> bank = {"coin_spent", "coin_received", "transfer", "message",
                                                            "coinbase", "burn"};
    std::vector<std::string> out;
    for (const auto& e : ctx.EventManager()->events()) {
      if (bank.contains(e.Type)) continue;
      std::string s = e.Type + "(";
      for (size_t i = 0; i < e.Attributes.size(); ++i) {
        // The comma goes before each attribute but the first, so an event without attributes
        // becomes "type()".
        s += (i ? "," : "") + e.Attributes[i].Key + "=" + e.Attributes[i].Value;
      }
      out.push_back(s + ")");
    }
    return out;
  }
  void ClearEvents() { ctx = ctx.WithEventManager(framework::types::NewEventManager()); }

  // Reads the store anew, so tokens and shares from earlier delegations are included. Inside the
  // fixture this name hides records::Get.
  st::Validator Get(char c) const { return staking->GetValidator(ctx, Addr(c)).value(); }
  // Delegator Addr(d) funded with and delegating `amount` stake to Addr(v).
  errors::Error Delegate(char d, char v, int64_t amount, bool strict = false) {
    // The account gets just the amount it then delegates, so its earlier stake balance is what
    // remains after a successful call.
    MintTo(AccAddress(Addr(d)), {framework::types::NewInt64Coin("stake", amount)});
    // The strict mark goes on a copy of the context, so later calls through ctx are unaffected.
    const Context c = strict ? st::WithStrictWithdraw(ctx) : ctx;
    auto shares = staking->Delegate(c, AccAddress(Addr(d)), math::NewInt(amount), st::Unbonded, Get(v), true);
    return shares ? errors::Error() : shares.error();
  }
  // `amount` stake of fees given to validator Addr(v) as the allocation
  // would, the coins minted into the module account.
  void Reward(char v, int64_t amount) {
    // The coins are minted first so that the module account holds what the reward records will
    // promise.
    Mint("distribution", {framework::types::NewInt64Coin("stake", amount)});
    // The temporary string lives until the end of the full expression, so its pointer stays valid
    // while Dec reads it.
    if (auto err = keeper->AllocateTokensToValidator(ctx, Get(v), Dec({{std::to_string(amount).c_str(), "stake"}}))) {
      throw errors::Panic(err);
    }
  }

  // The distribution hooks installed into staking.
  void InstallHooks() {
    // From this call on staking reports its changes to the keeper, so it belongs before any
    // delegation whose distribution records matter.
    staking->SetHooks(std::make_shared<st::MultiStakingHooks>(std::vector<st::StakingHooksPtr>{keeper->Hooks()}));
  }
};

}  // namespace framework::x::distribution::keeper::testutil

#endif  // FRAMEWORK_X_DISTRIBUTION_KEEPER_REWARDS_TESTUTIL_TEST_H_
