// Slashing a validator with its unbonding delegations and redelegations,
// the all-or-nothing slash, and jailing: amounts, pools, supply and logs.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "framework/x/staking/keeper/ops_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::M;
using testutil::OpsFixture;
using testutil::PanicText;
using Infraction = halvoro::staking::v1beta1::Infraction;
using KVs = std::vector<std::pair<Bytes, Bytes>>;

// Drives the slashing and jailing code against stores filled by ordinary staking calls, then
// compares returned amounts, pool balances, supply, hook events and log lines. SlashFixture places
// delegations, unbondings and redelegations at chosen heights, and Pools records balances just
// before a slash so that the burns can be read off as differences. The faulty store and bank fail
// one numbered call at a time, which lets the last slashing test stop a slash at each of its
// points and check that no store changed. Set-up steps go through Must, which throws on an error.
template <class T>
T Must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}
void Must(const errors::Error& err) {
  if (err) throw errors::Panic(err);
}

LegacyDec Dec(std::string_view s) { return math::LegacyMustNewDecFromStr(s); }

// Validators bonded by the set update, delegations, unbondings and
// redelegations made at chosen heights; slashes happen at height 20.
struct SlashFixture : OpsFixture {
  // Later than the heights of 14 to 17 used for the entries and the usual infraction at 15, so the
  // scans take place unless a row sets the infraction to 20.
  static constexpr int64_t kSlashHeight = 20;

  // `v` bonded with `tokens` delegated by `d`.
  void Bond(char v, char d, int64_t tokens) {
    // The validator starts empty and unbonded. The delegation gives it tokens, and only then can
    // the set update bond it, so the order matters.
    NewVal(v, 0, st::Unbonded);
    Delegate(d, v, tokens);
    Must(keeper->ApplyAndReturnValidatorSetUpdates(ctx));
  }
  void Delegate(char d, char v, int64_t tokens) {
    // Delegating takes the coins from the account, so they have to be there first.
    FundAcc(d, tokens);
    Must(keeper->Delegate(ctx, Acc(d), math::NewInt(tokens), st::Unbonded, Get(v), true));
  }
  // One share per token: none of these validators was slashed yet.
  void Undelegate(char d, char v, int64_t tokens, int64_t height) {
    // Only the height differs from the fixture's Context; the block time stays, so entries made at
    // different heights mature together.
    Must(keeper->Undelegate(At(height, ctx.BlockTime()), Acc(d), Addr(v), math::LegacyNewDec(tokens)));
  }
  // Delegated now, then undelegated at `height`.
  void Unbonding(char d, char v, int64_t tokens, int64_t height) {
    Delegate(d, v, tokens);
    Undelegate(d, v, tokens, height);
  }
  // The height passed becomes the creation height of the entry, which decides whether an
  // infraction reaches it.
  void Redelegate(char d, char src, char dst, int64_t tokens, int64_t height) {
    Must(keeper->BeginRedelegation(At(height, ctx.BlockTime()), Acc(d), Addr(src), Addr(dst),
                                   math::LegacyNewDec(tokens)));
  }
  Bytes Cons(char c) const { return Get(c).GetConsAddr().value(); }
  // Derives the address from the letter's key without reading the store, so it also works for a
  // letter such as 'q' that has no validator. Cons needs a stored one.
  Bytes ConsOfKey(char c) const {
    return st::NewValidator(ValText(Addr(c)), crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c)),
                            st::NewDescription("x", "", "", "", ""))
        ->GetConsAddr()
        .value();
  }
  UnbondingDelegation Ubd(char d, char v) const { return Must(keeper->GetUnbondingDelegation(ctx, Addr(d), Addr(v))); }
  Redelegation Red(char d, char src, char dst) const {
    return Must(keeper->GetRedelegation(ctx, Addr(d), Addr(src), Addr(dst)));
  }
  // The height is fixed and only the time moves, by so many seconds, to bring entries to maturity.
  Context SlashCtx(int64_t later = 0) const { return At(kSlashHeight, Plus(later)); }

  // Returns the first line with this text, or null if there is none, which some checks use to show
  // that a message was not logged.
  const testutil::RecLogger::Line* Log(std::string_view msg) const {
    for (const auto& l : logger->Lines()) {
      if (l.msg == msg) return &l;
    }
    return nullptr;
  }
  // Every pair of the account, bank and staking stores.
  KVs Dump() const {
    KVs out;
    for (const auto& key : {accKey, store::types::StoreKeyRef(bankKey), store::types::StoreKeyRef(stakingKey)}) {
      auto s = ctx.MultiStore()->GetKVStore(key);
      for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
        // The store's name goes in front of the key, so equal keys in two stores stay apart when
        // dumps are compared.
        out.emplace_back(Bytes(key->Name()) + "/" + Bytes(it->Key()), Bytes(it->Value().value_or("")));
      }
    }
    return out;
  }
};

using Fields = std::map<std::string, std::string>;

// The pools and the supply before a slash, to check its burns against.
struct Pools {
  // Takes its readings on construction, so it must be made after the set-up and before the slash.
  explicit Pools(SlashFixture& f)
      : f(f), bonded(f.Pool(BondedPoolName)), not_bonded(f.Pool(NotBondedPoolName)), supply(f.Supply()) {}
  void ExpectBurnt(int64_t from_bonded, int64_t from_not_bonded) const {
    EXPECT_EQ(bonded - f.Pool(BondedPoolName), from_bonded);
    EXPECT_EQ(not_bonded - f.Pool(NotBondedPoolName), from_not_bonded);
    // The supply has to fall by the sum of both burns. Coins merely moved elsewhere would lower a
    // pool but not the supply.
    EXPECT_EQ(supply - f.Supply(), from_bonded + from_not_bonded);
  }
  // A reference, so the fixture has to outlive this object.
  SlashFixture& f;
  int64_t bonded, not_bonded, supply;
};

// ---- the edge cases ----

struct EdgeRow {
  std::string name;
  int64_t stake = 100 * M;  // bonded to 'a' by 'z'; 0: the set-up makes 'a'
  std::function<void(SlashFixture&)> setup;
  int64_t infraction = 15;
  int64_t later = 0;  // seconds after the set-up's time
  std::string factor = "0.05";
  char target = 'a';
  bool by_reason = false;  // through SlashWithInfractionReason, every value
  // The result is the validator's own part, so it equals the bonded burn only where no
  // redelegation burns bonded tokens as well.
  int64_t result = 0, bonded_burn = 0, not_bonded_burn = 0;
  // May be left empty; the loop tests it before the call.
  std::function<void(SlashFixture&)> check;
};

TEST(SlashValidator, EdgeCasesWithAmountsAndPools) {
  const auto none = [](SlashFixture&) {};
  const std::vector<EdgeRow> rows = {
      {.name = "power 100 at 0.05 with nothing to scan",
       .setup = none,
       .result = 5 * M,
       .bonded_burn = 5 * M,
       .check = [](SlashFixture& f) { EXPECT_EQ(f.Get('a').Tokens.Int64(), 95 * M); }},
      {.name = "a validator holding less than the nominal amount",
       .stake = 3 * M,
       .setup = none,
       .result = 3 * M,
       .bonded_burn = 3 * M,
       .check =
           [](SlashFixture& f) {
             EXPECT_TRUE(f.Get('a').Tokens.IsZero());
             // Nominally 5000000 are due but 3000000 are held, so the burn is the whole stake and
             // the fraction is exactly one.
             const std::string want = "BeforeValidatorSlashed(" + core::HexLower(Addr('a')) + ",1.000000000000000000)";
             EXPECT_NE(std::find(f.rec->events.begin(), f.rec->events.end(), want), f.rec->events.end());
           }},
      {.name = "an infraction at the current height scans nothing",
       .setup =
           [](SlashFixture& f) {
             // Both entries lie at 15, below the infraction at 20, and are expected to stay whole.
             f.Unbonding('e', 'a', 10 * M, 15);
             f.Delegate('f', 'a', 10 * M);
             f.Redelegate('f', 'a', 'b', 10 * M, 15);
           },
       .infraction = SlashFixture::kSlashHeight,
       .result = 5 * M,
       .bonded_burn = 5 * M,
       .check =
           [](SlashFixture& f) {
             EXPECT_EQ(f.Ubd('e', 'a').Entries[0].Balance.Int64(), 10 * M);
             EXPECT_TRUE(f.SharesOf('f', 'b').Equal(math::LegacyNewDec(10 * M)));
             const auto* l = f.Log("slashing at current height; not scanning unbonding delegations & redelegations");
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->level, core::LogLevel::kInfo);
             EXPECT_EQ(l->fields, (Fields{{"module", "x/staking"}, {"height", "20"}}));
           }},
      {.name = "an entry from before the infraction height is not slashed, one from it is",
       .setup =
           [](SlashFixture& f) {
             // Heights 14 and 15 stand on either side of the limit. Only the second is slashed,
             // for 500000, which leaves 4500000 of the 5000000 to the validator.
             f.Unbonding('e', 'a', 10 * M, 14);
             f.Unbonding('f', 'a', 10 * M, 15);
           },
       .result = 4500000,
       .bonded_burn = 4500000,
       .not_bonded_burn = 500000,
       .check =
           [](SlashFixture& f) {
             EXPECT_EQ(f.Ubd('e', 'a').Entries[0].Balance.Int64(), 10 * M);
             EXPECT_EQ(f.Ubd('f', 'a').Entries[0].Balance.Int64(), 9500000);
             // Only the balance falls. The initial balance stays as the base for any later slash.
             EXPECT_EQ(f.Ubd('f', 'a').Entries[0].InitialBalance.Int64(), 10 * M);
           }},
      {.name = "a matured entry on hold is slashed, one without a hold is not",
       .setup =
           [](SlashFixture& f) {
             f.Unbonding('e', 'a', 10 * M, 15);
             f.Unbonding('f', 'a', 10 * M, 15);
             // Both entries mature together and the slash comes one second after that, so the hold
             // is the only difference between them.
             Must(f.keeper->PutUnbondingOnHold(f.ctx, f.Ubd('f', 'a').Entries[0].UnbondingId));
           },
       .later = OpsFixture::kUnbondingSeconds + 1,
       .result = 4500000,
       .bonded_burn = 4500000,
       .not_bonded_burn = 500000,
       .check =
           [](SlashFixture& f) {
             EXPECT_EQ(f.Ubd('e', 'a').Entries[0].Balance.Int64(), 10 * M);
             EXPECT_EQ(f.Ubd('f', 'a').Entries[0].Balance.Int64(), 9500000);
           }},
      {.name = "initial balance 1000 with 10 left at 0.5",
       .setup =
           [](SlashFixture& f) {
             // Written by hand, because an undelegation alone would not leave 10 out of 1000. The
             // pool is funded with those 10 so that the burn can be paid.
             UnbondingDelegation u{f.AccText(Addr('e')), f.ValText(Addr('a')), {}};
             st::UnbondingDelegationEntry e;
             e.CreationHeight = 15;
             e.CompletionTime = f.Plus(1000);
             e.InitialBalance = math::NewInt(1000);
             e.Balance = math::NewInt(10);
             e.UnbondingId = 77;
             u.Entries.push_back(e);
             Must(f.keeper->SetUnbondingDelegation(f.ctx, u));
             f.Fund(NotBondedPoolName, 10);
           },
       .factor = "0.5",
       .result = 50 * M - 500,
       .bonded_burn = 50 * M - 500,
       .not_bonded_burn = 10,
       .check = [](SlashFixture& f) { EXPECT_TRUE(f.Ubd('e', 'a').Entries[0].Balance.IsZero()); }},
      {.name = "unbondings and redelegations over the nominal amount leave the validator whole",
       .setup =
           [](SlashFixture& f) {
             // Each 60000000 at 0.05 accounts for 3000000. Together that is 6000000 against
             // 5000000 due, so nothing is left for the validator.
             f.Unbonding('e', 'a', 60 * M, 15);
             f.Delegate('f', 'a', 60 * M);
             f.Redelegate('f', 'a', 'b', 60 * M, 15);
           },
       .result = 0,
       .bonded_burn = 3 * M,  // the shares unbonded at the bonded destination
       .not_bonded_burn = 3 * M,
       .check =
           [](SlashFixture& f) {
             EXPECT_EQ(f.Get('a').Tokens.Int64(), 100 * M);
             // The redelegated stake pays at its destination: 60000000 less 3000000.
             EXPECT_TRUE(f.SharesOf('f', 'b').Equal(math::LegacyNewDec(57 * M)));
             const auto* l = f.Log("no validator slashing because slash amount is zero");
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->level, core::LogLevel::kInfo);
             EXPECT_EQ(l->fields, (Fields{{"module", "x/staking"},
                                          {"validator", f.ValText(Addr('a'))},
                                          {"slash_factor", "0.050000000000000000"},
                                          {"burned", "0"},
                                          {"validatorTokens", "100000000"}}));
             EXPECT_EQ(f.Log("validator slashed by slash factor"), nullptr);
           }},
      {.name = "a redelegation whose destination delegation is gone slashes the unbonding there",
       .setup =
           [](SlashFixture& f) {
             f.Delegate('f', 'a', 10 * M);
             f.Redelegate('f', 'a', 'b', 10 * M, 15);
             // Everything moved to 'b' is undelegated again after the infraction, so no delegation
             // is left there and the unbonding entry answers alone.
             f.Undelegate('f', 'b', 10 * M, 16);
           },
       .result = 4500000,
       .bonded_burn = 4500000,
       .not_bonded_burn = 500000,
       .check =
           [](SlashFixture& f) {
             EXPECT_EQ(f.Ubd('f', 'b').Entries[0].Balance.Int64(), 9500000);
             // These are the tokens 'y' delegated; the slash of f's entry does not reach them.
             EXPECT_EQ(f.Get('b').Tokens.Int64(), 10 * M);
           }},
      {.name = "an unbonding validator burns from the not-bonded pool",
       .stake = 0,
       .setup = [](SlashFixture& f) { f.Val('a', 100 * M, st::Unbonding); },
       .result = 5 * M,
       .not_bonded_burn = 5 * M,
       .check = [](SlashFixture& f) { EXPECT_EQ(f.Get('a').Status, st::Unbonding); }},
      {.name = "a consensus address of no validator",
       .setup = none,
       .target = 'q',
       .result = 0,
       .check =
           [](SlashFixture& f) {
             const auto* l = f.Log(
                 "WARNING: ignored attempt to slash a nonexistent validator; we recommend you investigate immediately");
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(l->level, core::LogLevel::kError);
             EXPECT_EQ(l->fields, (Fields{{"module", "x/staking"},
                                          {"validator", f.consCodec->BytesToString(f.ConsOfKey('q')).value()}}));
             // The lookup comes before the first hook, so an unknown validator triggers none.
             EXPECT_TRUE(f.rec->events.empty());
           }},
      {.name = "the infraction given to SlashWithInfractionReason changes nothing",
       .setup =
           [](SlashFixture& f) {
             f.Unbonding('f', 'a', 10 * M, 15);
           },
       .by_reason = true,
       .result = 4500000,
       .bonded_burn = 4500000,
       .not_bonded_burn = 500000,
       .check = {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new fixture for each row, so no stake or event carries over from the one before.
    SlashFixture f;
    if (r.stake > 0) f.Bond('a', 'z', r.stake);
    // 'b' is bonded in each row, ready to be a destination for those that redelegate.
    f.Bond('b', 'y', 10 * M);
    r.setup(f);
    // Drops the events of the set-up, so those seen later belong to the slash.
    f.rec->events.clear();
    const Pools pools(f);
    const int64_t supply = pools.supply;
    // Built from the key and not from the store, as the row for 'q' has no validator to read.
    const Bytes cons = f.ConsOfKey(r.target);
    const Context at = f.SlashCtx(r.later);
    errors::Result<Int> got = math::ZeroInt();
    if (r.by_reason) {
      // Each value on a branch of its own, then the last one kept.
      for (Infraction inf : {halvoro::staking::v1beta1::INFRACTION_UNSPECIFIED,
                             halvoro::staking::v1beta1::INFRACTION_DOUBLE_SIGN,
                             halvoro::staking::v1beta1::INFRACTION_DOWNTIME}) {
        // The write function is not called, so each value starts from the same state and its
        // effect is seen on its branch alone.
        auto [branch, write] = at.CacheContext();
        auto one = f.keeper->SlashWithInfractionReason(branch, cons, r.infraction, 100, Dec(r.factor), inf);
        ASSERT_TRUE(one) << one.error().Message();
        EXPECT_EQ(one->Int64(), r.result) << inf;
        EXPECT_EQ(f.bank->Base().GetSupply(branch, "stake").Amount.Int64(), supply - r.bonded_burn - r.not_bonded_burn);
      }
      got = f.keeper->SlashWithInfractionReason(at, cons, r.infraction, 100, Dec(r.factor),
                                                halvoro::staking::v1beta1::INFRACTION_DOWNTIME);
    } else {
      got = f.keeper->Slash(at, cons, r.infraction, 100, Dec(r.factor));
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Int64(), r.result);
    pools.ExpectBurnt(r.bonded_burn, r.not_bonded_burn);
    if (r.check) r.check(f);
  }
}

// ---- the validator part ----

TEST(SlashValidator, RefusalsComeInOrderAndChangeNothing) {
  struct Row {
    std::string name;
    char target;
    std::string factor;
    int64_t infraction;
    std::string want;
    std::vector<std::string> hooks;  // the events seen before the refusal
  };
  // One fixture serves all rows, which works because each refusal is shown to leave the stores as
  // they were.
  SlashFixture f;
  f.Bond('a', 'z', 10 * M);
  f.Val('u', 10 * M, st::Unbonded);
  const std::string a_hex = core::HexLower(Addr('a'));
  for (const auto& r : std::vector<Row>{
           {"a negative factor, even for no validator", 'q', "-0.05", 15,
            "attempted to slash with a negative slash factor: -0.050000000000000000", {}},
           {"an unbonded validator", 'u', "0.05", 15,
            "should not be slashing unbonded validator: " + f.ValText(Addr('u')), {}},
           {"a future infraction", 'a', "0.05", 21,
            "impossible attempt to slash future infraction at height 21 but we are at height 20",
            {"BeforeValidatorModified(" + a_hex + ")"}},
       }) {
    SCOPED_TRACE(r.name);
    f.rec->events.clear();
    const KVs before = f.Dump();
    auto got = f.keeper->Slash(f.SlashCtx(), f.ConsOfKey(r.target), r.infraction, 10, Dec(r.factor));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), r.want);
    // The first two refusals come before any hook. The future infraction is noticed only after the
    // first hook has run, hence its one event.
    EXPECT_EQ(f.rec->events, r.hooks);
    EXPECT_EQ(f.Dump(), before);
  }
}

TEST(SlashValidator, HookFailuresAreLoggedAndTheSlashGoesOn) {
  SlashFixture f;
  f.Bond('a', 'z', 3 * M);
  f.rec->fail = {"BeforeValidatorModified", "BeforeValidatorSlashed"};
  f.rec->events.clear();
  // Marks where the slash's own log lines begin, after those of the set-up.
  const size_t start = f.logger->Lines().size();
  // Nominal 1000000 of 3000000 tokens: the fraction rounds up.
  auto got = f.keeper->Slash(f.SlashCtx(), f.Cons('a'), 15, 2, Dec("0.5"));
  ASSERT_TRUE(got) << got.error().Message();
  // Power 2 stands for 2000000 tokens, and half of that is 1000000.
  EXPECT_EQ(got->Int64(), M);
  const std::string a_hex = core::HexLower(Addr('a'));
  EXPECT_EQ(f.rec->events, (std::vector<std::string>{"BeforeValidatorModified(" + a_hex + ")",
                                                     "BeforeValidatorSlashed(" + a_hex + ",0.333333333333333334)"}));
  EXPECT_EQ(f.Get('a').Tokens.Int64(), 2 * M);
  // The shares stay at 3000000 while the tokens fall to 2000000, so the loss is spread over the
  // delegators through the worth of a share.
  EXPECT_TRUE(f.Get('a').DelegatorShares.Equal(math::LegacyNewDec(3 * M)));

  std::vector<std::pair<std::string, Fields>> lines;
  for (size_t i = start; i < f.logger->Lines().size(); ++i) {
    lines.emplace_back(f.logger->Lines()[i].msg, f.logger->Lines()[i].fields);
  }
  // The whole list is compared, which checks the order and also that nothing else was logged.
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, Fields>>{
                       {"failed to call before validator modified hook",
                        {{"module", "x/staking"}, {"error", "BeforeValidatorModified failed"}}},
                       {"failed to call before validator slashed hook",
                        {{"module", "x/staking"}, {"error", "BeforeValidatorSlashed failed"}}},
                       {"validator slashed by slash factor",
                        {{"module", "x/staking"},
                         {"validator", f.ValText(Addr('a'))},
                         {"slash_factor", "0.500000000000000000"},
                         {"burned", "1000000"}}},
                   }));
  EXPECT_EQ(f.logger->Lines()[start].level, core::LogLevel::kError);
  EXPECT_EQ(f.logger->Lines()[start + 2].level, core::LogLevel::kInfo);
}

TEST(SlashValidator, AStatusOutsideTheThreeIsFatalAndLeavesNothing) {
  SlashFixture f;
  // This status is not Unbonded, so it passes the early refusal and reaches the choice of pool,
  // after tokens were removed on the branch. The unchanged dump shows that the branch was dropped.
  f.Val('x', 10 * M, st::Unspecified);
  const KVs before = f.Dump();
  EXPECT_EQ(PanicText([&] { (void)f.keeper->Slash(f.SlashCtx(), f.Cons('x'), 15, 10, Dec("0.1")); }),
            "invalid validator status");
  EXPECT_EQ(f.Dump(), before);
}

// ---- unbonding delegations ----

TEST(SlashUnbondingDelegation, EachEntryByItsOwnRulesWithOneBurn) {
  SlashFixture f;
  f.NewVal('a', 0, st::Bonded);
  struct E {
    // completes_in is counted in seconds from the fixture's time: 0 is mature exactly now and -1
    // is already past.
    int64_t height, completes_in, initial, balance, holds;
  };
  UnbondingDelegation u{f.AccText(Addr('e')), f.ValText(Addr('a')), {}};
  int64_t held = 0;
  uint64_t id = 1;
  for (const E& e : std::vector<E>{{14, 100, 1000, 1000, 0},    // before the infraction
                                   {15, 100, 1000, 1000, 0},    // 100 of 1000
                                   {16, 100, 1000, 30, 0},      // 100 due, 30 left
                                   {15, -1, 1000, 1000, 0},     // released
                                   {15, 0, 1000, 1000, 1},      // mature now, held
                                   {17, 100, 5, 5, 0}}) {       // a nominal of zero
    st::UnbondingDelegationEntry entry;
    entry.CreationHeight = e.height;
    entry.CompletionTime = f.Plus(e.completes_in);
    entry.InitialBalance = math::NewInt(e.initial);
    entry.Balance = math::NewInt(e.balance);
    entry.UnbondingId = id++;
    entry.UnbondingOnHoldRefCount = e.holds;
    u.Entries.push_back(entry);
    // The sum of the balances, 4035, is what the not-bonded pool must hold to back these entries.
    held += e.balance;
  }
  Must(f.keeper->SetUnbondingDelegation(f.ctx, u));
  f.Fund(NotBondedPoolName, held);
  const int calls = f.bank->calls;
  auto got = f.keeper->SlashUnbondingDelegation(f.ctx, u, 15, Dec("0.1"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Int64(), 300);  // 100 + 100 + 100 + 0, nominal
  // Three entries lose tokens, yet the bank is called once, with the sum.
  EXPECT_EQ(f.bank->calls - calls, 1);
  // 100 + 30 + 100 were really burnt, less than the nominal 300 because the third entry had only
  // 30 left.
  EXPECT_EQ(f.Pool(NotBondedPoolName), held - 230);
  std::vector<int64_t> balances;
  for (const auto& e : f.Ubd('e', 'a').Entries) balances.push_back(e.Balance.Int64());
  EXPECT_EQ(balances, (std::vector<int64_t>{1000, 900, 0, 1000, 900, 5}));

  // Nothing slashable: no burn at all.
  const int calls2 = f.bank->calls;
  // The newest entry is from height 17, so an infraction at 18 reaches none of them.
  got = f.keeper->SlashUnbondingDelegation(f.ctx, f.Ubd('e', 'a'), 18, Dec("0.1"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->IsZero());
  EXPECT_EQ(f.bank->calls, calls2);
}

// ---- redelegations ----

TEST(SlashRedelegation, AddressesThatDoNotParse) {
  SlashFixture f;
  // The records have no entries, so the errors must come from decoding the addresses up front and
  // not from the work on an entry.
  Redelegation bad_dst{f.AccText(Addr('f')), f.ValText(Addr('a')), "nonsense", {}};
  Redelegation bad_del{"nonsense", f.ValText(Addr('a')), f.ValText(Addr('b')), {}};
  for (const auto& [red, prefix, cause] :
       std::vector<std::tuple<Redelegation, std::string, std::string>>{
           {bad_dst, "SlashRedelegation: could not parse validator destination address: ",
            f.valCodec->StringToBytes("nonsense").error().Message()},
           {bad_del, "SlashRedelegation: could not parse delegator address: ",
            f.accCodec->StringToBytes("nonsense").error().Message()}}) {
    auto got = f.keeper->SlashRedelegation(f.ctx, red, 15, Dec("0.1"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), prefix + cause);
    // The codec's error stays reachable as the cause and is not merely copied into the text.
    ASSERT_TRUE(got.error()->HasCause());
    EXPECT_EQ(got.error()->Cause().Message(), cause);
  }
}

TEST(SlashRedelegation, SharesAtTheDestinationAndTheBurnPool) {
  struct Row {
    std::string name;
    std::function<void(SlashFixture&)> setup;  // after 'f' redelegated 1000 a → b at 15
    int64_t later = 0;
    int64_t nominal, bonded_burn, not_bonded_burn;
    int64_t shares_left;  // of 'f' at 'b'
  };
  const std::vector<Row> rows = {
      {"no unbonding at a bonded destination", [](SlashFixture&) {}, 0, 100, 100, 0, 900},
      {"an unbonding destination burns from the not-bonded pool",
       [](SlashFixture& f) {
         Must(f.keeper->Jail(f.ctx, f.Cons('b')));
         // Jailing alone does not change the status; this update moves 'b' to unbonding, and its
         // tokens then count as not bonded.
         Must(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
         ASSERT_EQ(f.Get('b').Status, st::Unbonding);
       },
       0, 100, 0, 100, 900},
      // The unbonding entry takes 90 and the delegation only the 10 still
      // due: 100 in all, not 190.
      {"an unbonding at the destination takes its part first",
       [](SlashFixture& f) { f.Undelegate('f', 'b', 90, 16); }, 0, 100, 10, 90, 900},
      {"the destination delegation is fully undelegated",
       [](SlashFixture& f) { f.Undelegate('f', 'b', 1000, 16); }, 0, 100, 0, 100, 0},
      // Mature and held, the entry still answers; the matured unbonding
      // does not, and the shares are capped at the 200 left.
      {"more shares due than are left",
       [](SlashFixture& f) {
         // Leaves 200 of the 1000 shares. Half of 1000 is due, so the 500 shares are cut to 200,
         // and the result is still the nominal 500.
         f.Undelegate('f', 'b', 800, 16);
         // The hold is on the redelegation entry, not on the unbonding at 'b', so after maturity
         // only the first still counts.
         Must(f.keeper->PutUnbondingOnHold(f.ctx, f.Red('f', 'a', 'b').Entries[0].UnbondingId));
       },
       OpsFixture::kUnbondingSeconds + 1, 500, 200, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SlashFixture f;
    f.Bond('a', 'z', 10 * M);
    f.Bond('b', 'y', 10 * M);
    f.Delegate('f', 'a', 1000);
    f.Redelegate('f', 'a', 'b', 1000, 15);
    r.setup(f);
    const Pools pools(f);
    // The last row alone uses 0.5; the others take 0.1 of 1000, which is 100.
    const LegacyDec factor = Dec(r.name == "more shares due than are left" ? "0.5" : "0.1");
    const int64_t a_tokens = f.Get('a').Tokens.Int64();
    auto got = f.keeper->SlashRedelegation(f.SlashCtx(r.later), f.Red('f', 'a', 'b'), 15, factor);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Int64(), r.nominal);
    pools.ExpectBurnt(r.bonded_burn, r.not_bonded_burn);
    EXPECT_TRUE(f.SharesOf('f', 'b').Equal(math::LegacyNewDec(r.shares_left))) << f.SharesOf('f', 'b').String();
    EXPECT_EQ(f.Get('a').Tokens.Int64(), a_tokens);  // the source is left alone
  }
}

TEST(SlashRedelegation, EntriesFromBeforeTheInfractionAreLeft) {
  SlashFixture f;
  f.Bond('a', 'z', 10 * M);
  f.Bond('b', 'y', 10 * M);
  f.Delegate('f', 'a', 1000);
  f.Redelegate('f', 'a', 'b', 1000, 14);
  const KVs before = f.Dump();
  auto got = f.keeper->SlashRedelegation(f.SlashCtx(), f.Red('f', 'a', 'b'), 15, Dec("0.1"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->IsZero());
  // Not a single pair may differ: with no slashable entry, neither the records nor the balances
  // are written.
  EXPECT_EQ(f.Dump(), before);
}

// ---- all or nothing ----

// Fails the staking store's write number `fail_at` (counting from 1).
class FaultyStore final : public testutil::PassThroughStore {
 public:
  // The counter is shared through a pointer because each opening of the store makes a new wrapper,
  // and a count of its own would start again each time.
  FaultyStore(std::shared_ptr<::core::store::KVStore> inner, int* writes, int fail_at)
      : PassThroughStore(std::move(inner)), writes_(writes), failAt_(fail_at) {}
  errors::Error Set(BytesView k, BytesView v) override {
    // Sets and deletes share one count. The count is raised before the comparison, so a fail_at of
    // 0 matches no write. The write that fails is not passed on to the inner store.
    return ++*writes_ == failAt_ ? Injected() : PassThroughStore::Set(k, v);
  }
  errors::Error Delete(BytesView k) override {
    return ++*writes_ == failAt_ ? Injected() : PassThroughStore::Delete(k);
  }

 private:
  static errors::Error Injected() { return errors::New("injected store failure"); }
  int* writes_;
  int failAt_;
};

class FaultyService final : public ::core::store::KVStoreService {
 public:
  explicit FaultyService(std::shared_ptr<const ::core::store::KVStoreService> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<::core::store::KVStore> OpenKVStore(const core::RequestContext& ctx) const override {
    // The failing number is copied when the store is opened, so it has to be set before the call
    // under test.
    return std::make_shared<FaultyStore>(inner_->OpenKVStore(ctx), &writes, fail_at);
  }
  // Mutable because opening a store is a const operation, yet the wrappers must be able to count
  // through it.
  mutable int writes = 0;
  int fail_at = 0;

 private:
  std::shared_ptr<const ::core::store::KVStoreService> inner_;
};

// Fails the bank call number `fail_at`, of whatever kind.
class FaultyBank final : public BankKeeper {
 public:
  explicit FaultyBank(std::shared_ptr<const BankKeeper> inner) : k_(std::move(inner)) {}
  errors::Error BurnCoins(const Context& c, std::string_view m, const Coins& a) const override {
    return Fault() ? Injected() : k_->BurnCoins(c, m, a);
  }
  errors::Error DelegateCoinsFromAccountToModule(const Context& c, const AccAddress& f, std::string_view m,
                                                 const Coins& a) const override {
    return Fault() ? Injected() : k_->DelegateCoinsFromAccountToModule(c, f, m, a);
  }
  // Plain reads are passed on without being counted; only calls that can return an error are
  // points of failure.
  Coins GetAllBalances(const Context& c, const AccAddress& a) const override { return k_->GetAllBalances(c, a); }
  Coin GetBalance(const Context& c, const AccAddress& a, std::string_view d) const override {
    return k_->GetBalance(c, a, d);
  }
  Coin GetSupply(const Context& c, std::string_view d) const override { return k_->GetSupply(c, d); }
  Coins LockedCoins(const Context& c, const AccAddress& a) const override { return k_->LockedCoins(c, a); }
  errors::Error SendCoinsFromAccountToModule(const Context& c, const AccAddress& f, std::string_view m,
                                             const Coins& a) const override {
    return Fault() ? Injected() : k_->SendCoinsFromAccountToModule(c, f, m, a);
  }
  errors::Error SendCoinsFromModuleToModule(const Context& c, std::string_view f, std::string_view t,
                                            const Coins& a) const override {
    return Fault() ? Injected() : k_->SendCoinsFromModuleToModule(c, f, t, a);
  }
  Coins SpendableCoins(const Context& c, const AccAddress& a) const override { return k_->SpendableCoins(c, a); }
  errors::Error UndelegateCoinsFromModuleToAccount(const Context& c, std::string_view m, const AccAddress& t,
                                                   const Coins& a) const override {
    return Fault() ? Injected() : k_->UndelegateCoinsFromModuleToAccount(c, m, t, a);
  }
  mutable int calls = 0;
  int fail_at = 0;

 private:
  // Counts each call, whether it fails or not, so one faultless run tells how many points there
  // are. With fail_at at 0 none matches.
  bool Fault() const { return ++calls == fail_at; }
  static errors::Error Injected() { return errors::New("injected bank failure"); }
  std::shared_ptr<const BankKeeper> k_;
};

TEST(SlashAtomic, AFailureAtAnyWriteOrBankCallLeavesEveryStoreAsBefore) {
  SlashFixture f;
  f.Bond('a', 'z', 100 * M);
  f.Bond('b', 'y', 10 * M);
  f.Unbonding('e', 'a', 10 * M, 15);
  f.Unbonding('g', 'a', 10 * M, 15);
  f.Delegate('f', 'a', 10 * M);
  f.Redelegate('f', 'a', 'b', 10 * M, 15);
  // Splits the redelegation's part over both pools: of the 500000 due, this entry gives 200000 and
  // the delegation at 'b' the other 300000.
  f.Undelegate('f', 'b', 200000, 16);

  auto service = std::make_shared<FaultyService>(runtime::services::NewKVStoreService(f.stakingKey));
  auto bank = std::make_shared<FaultyBank>(f.bank);
  // A second keeper over the same staking store. The state was made through the fixture's own
  // keeper, so the set-up is neither counted nor failed.
  Keeper k(f.cdc, service, f.accounts, bank, testutil::kAuthority, f.valCodec, f.consCodec);
  k.SetHooks(f.rec);
  const Bytes cons = f.Cons('a');

  // A clean run on a dropped branch counts the points.
  {
    // The write function is not called, so this run leaves the state for the failing runs as it
    // was.
    auto [branch, write] = f.SlashCtx().CacheContext();
    auto got = k.Slash(branch, cons, 15, 100, Dec("0.05"));
    ASSERT_TRUE(got) << got.error().Message();
    // 5000000 less the three entries' 500000 each.
    EXPECT_EQ(got->Int64(), 3500000);
  }
  const int writes = service->writes, calls = bank->calls;
  // Two unbonding records, the destination's unbonding record, the
  // delegation and the destination's record with its power entry, the
  // validator's record with its power entry; the burns: two unbonding
  // delegations, the redelegation's two pools, the validator.
  ASSERT_GE(writes, 8);
  // One burn for each of the two unbonding delegations, two for the redelegation's pools and one
  // for the validator.
  EXPECT_EQ(calls, 5);

  const KVs before = f.Dump();
  // Each run is given the fixture's real state and not a spare branch, so the equal dump proves
  // that the slash itself held its changes back. It also leaves the next run the same start.
  auto expect_unchanged = [&](const std::string& what, const std::string& err) {
    SCOPED_TRACE(what);
    auto got = k.Slash(f.SlashCtx(), cons, 15, 100, Dec("0.05"));
    ASSERT_FALSE(got);
    // The injected text arrives unchanged, which shows that the failure was passed up as it came.
    EXPECT_EQ(got.error().Message(), err);
    EXPECT_EQ(f.Dump(), before);
  };
  for (int i = 1; i <= writes; ++i) {
    // The counts run on between calls, so they are reset to make the failing number count from the
    // start of this slash.
    service->writes = 0, bank->calls = 0;
    service->fail_at = i, bank->fail_at = 0;
    expect_unchanged("store write " + std::to_string(i), "injected store failure");
  }
  for (int i = 1; i <= calls; ++i) {
    service->writes = 0, bank->calls = 0;
    service->fail_at = 0, bank->fail_at = i;
    expect_unchanged("bank call " + std::to_string(i), "injected bank failure");
  }

  // Without a fault the slash lands in the Context it was given.
  service->fail_at = 0, bank->fail_at = 0;
  auto got = k.Slash(f.SlashCtx(), cons, 15, 100, Dec("0.05"));
  ASSERT_TRUE(got);
  EXPECT_EQ(f.Ubd('e', 'a').Entries[0].Balance.Int64(), 9500000);
  // The validator pays the remaining 3500000 of the 5000000, which leaves 96500000.
  EXPECT_EQ(f.Get('a').Tokens.Int64(), 100 * M - 3500000);
}

// ---- jailing ----

TEST(JailUnjail, OutOfThePowerIndexAndBackWithTheirLogs) {
  SlashFixture f;
  f.Bond('a', 'z', 10 * M);
  const Bytes cons = f.Cons('a');
  const std::string cons_text = f.consCodec->BytesToString(cons).value();
  // Jailing and unjailing are expected to emit no events of their own; the count is compared after
  // both.
  const size_t events = f.ctx.EventManager()->events().size();

  ASSERT_FALSE(f.keeper->Jail(f.ctx, cons));
  EXPECT_TRUE(f.Get('a').Jailed);
  // 'a' is the only validator here, so the power index must be empty once it is jailed.
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
  const auto* l = f.Log("validator jailed");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->level, core::LogLevel::kInfo);
  EXPECT_EQ(l->fields, (Fields{{"module", "x/staking"}, {"validator", cons_text}}));
  EXPECT_TRUE(errors::Is(f.keeper->Jail(f.ctx, cons), st::ErrValidatorJailed));

  ASSERT_FALSE(f.keeper->Unjail(f.ctx, cons));
  EXPECT_FALSE(f.Get('a').Jailed);
  // Unjailing puts the entry back into the index, exactly once.
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey).size(), 1u);
  l = f.Log("validator un-jailed");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->fields, (Fields{{"module", "x/staking"}, {"validator", cons_text}}));
  auto again = f.keeper->Unjail(f.ctx, cons);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.Message().starts_with("cannot unjail already unjailed validator, validator: ")) << again.Message();
  EXPECT_EQ(f.ctx.EventManager()->events().size(), events);

  // Jailed, the validator leaves the bonded set at the next update.
  ASSERT_FALSE(f.keeper->Jail(f.ctx, cons));
  Must(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  // Still bonded right after the jailing, the validator starts unbonding only when the update no
  // longer finds it in the power index.
  EXPECT_EQ(f.Get('a').Status, st::Unbonding);
}

TEST(JailUnjail, AConsensusAddressOfNoValidatorIsFatal) {
  SlashFixture f;
  // The address is well formed and encodes normally; it is just that no validator has it, so the
  // panic comes from the lookup.
  const Bytes cons = f.ConsOfKey('q');
  const std::string want =
      "validator with consensus-Address " + f.consCodec->BytesToString(cons).value() + " not found";
  EXPECT_EQ(PanicText([&] { (void)f.keeper->Jail(f.ctx, cons); }), want);
  EXPECT_EQ(PanicText([&] { (void)f.keeper->Unjail(f.ctx, cons); }), want);
}

}  // namespace
}  // namespace framework::x::staking::keeper
