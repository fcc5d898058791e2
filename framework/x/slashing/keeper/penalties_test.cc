// The penalty operations and unjailing, over the real staking keeper; a
// failing staking slash through a fake.
#include <gtest/gtest.h>

#include <functional>

#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/slashing/types/errors.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::slashing::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::st::NewDelegation;

// Flattens each slash event into one line, keeping the attribute order, so a test can compare the
// whole event as text. Reading also empties the event manager: a second call returns only what was
// emitted since the first.
std::vector<std::string> SlashEvents(Fixture& f) {
  std::vector<std::string> out;
  for (const auto& e : f.ctx.EventManager()->events()) {
    if (e.Type != "slash") continue;
    std::string s = e.Type;
    for (const auto& a : e.Attributes) s += " " + a.Key + "=" + a.Value;
    out.push_back(s);
  }
  f.ctx.EventManager()->OverrideEvents({});
  return out;
}

TEST(SlashingPenalties, SlashEventShapesAndReasons) {
  struct Case {
    slt::Infraction infraction;
    std::string reason;
  };
  // The last case casts a number the enum does not name, to reach the default branch of the reason
  // text.
  const std::vector<Case> cases = {
      {::halvoro::staking::v1beta1::INFRACTION_UNSPECIFIED, "unspecified"},
      {::halvoro::staking::v1beta1::INFRACTION_DOUBLE_SIGN, "double_sign"},
      {::halvoro::staking::v1beta1::INFRACTION_DOWNTIME, "missing_signature"},
      {static_cast<slt::Infraction>(9), "unspecified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Fixture f;
    const Bytes cons = f.BondedVal('v', 100);
    f.ctx = f.ctx.WithBlockHeight(20);
    // The fraction is 5 / 10^2 = 0.05. Applied to a power of 100 units, it burns 5 units, which
    // the event shows as 5000000.
    ASSERT_FALSE(f.keeper.SlashWithInfractionReason(f.ctx, cons, math::LegacyNewDecWithPrec(5, 2), 100, 20,
                                                    c.infraction));
    const std::string a = f.ConsText(cons);
    EXPECT_EQ(SlashEvents(f), (std::vector<std::string>{"slash address=" + a + " power=100 reason=" + c.reason +
                                                         " burned_coins=5000000"}));
  }
  Fixture f;
  const Bytes cons = f.BondedVal('v', 100);
  ASSERT_FALSE(f.keeper.Slash(f.ctx, cons, math::LegacyNewDecWithPrec(1, 2), 100, 10));
  // The event does not carry the height, so the arguments that reached staking are read from the
  // calls recorded by the view.
  EXPECT_EQ(f.stakingView->slashes.back().infraction, ::halvoro::staking::v1beta1::INFRACTION_UNSPECIFIED);
  EXPECT_EQ(f.stakingView->slashes.back().height, 10);
  ASSERT_FALSE(f.keeper.Jail(f.ctx, cons));
  EXPECT_TRUE(f.Val('v').Jailed);
  // The earlier Slash left an event of the same type in the list, hence the look at the last one
  // only.
  EXPECT_EQ(SlashEvents(f).back(), "slash jailed=" + f.ConsText(cons));
  // Jailing again: staking's error, wrapped.
  auto err = f.keeper.Jail(f.ctx, cons);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("slashing validator jail: ", 0), 0u) << err.Message();
  // The previous read cleared the list, so an empty result proves that the refused Jail emitted
  // nothing.
  EXPECT_TRUE(SlashEvents(f).empty());
}

TEST(SlashingPenalties, FailingStakingSlashEmitsNothing) {
  Fixture f;
  const Bytes cons = f.BondedVal('v', 100);
  const errors::Error boom = errors::New("staking refused");
  // The view returns this error in place of calling the real staking keeper, so the validator's
  // stake stays as it is.
  f.stakingView->failSlash = boom;
  EXPECT_EQ(f.keeper.Slash(f.ctx, cons, math::LegacyNewDecWithPrec(1, 2), 100, 10).Message(), "staking refused");
  EXPECT_TRUE(SlashEvents(f).empty());
  // Downtime punishment stops at the slash too: not jailed, record unchanged.
  f.Bonded(cons, 0);
  // With the default window of 100 and start height 0, heights 1 to 100 pass without punishment,
  // and 101 is the first that tries to slash.
  for (int64_t h = 1; h <= 100; ++h) ASSERT_FALSE(f.Vote(cons, h, 1));
  // Taken after the hundredth vote, so it holds the counts gathered so far. Comparing the
  // serialized forms covers every field at once.
  const auto info = f.Info(cons);
  EXPECT_EQ(f.Vote(cons, 101, 1).Message(), "staking refused");
  EXPECT_EQ(f.Info(cons).SerializeAsString(), info.SerializeAsString());
  EXPECT_FALSE(f.Val('v').Jailed);
}

TEST(SlashingPenalties, JailUntilAndTombstone) {
  Fixture f;
  const Bytes cons = Addr('c');
  const auto before = f.Entries();
  // No record exists for this address yet, so the operations on it have nothing to change and the
  // store must stay as it was.
  EXPECT_TRUE(f.keeper.JailUntil(f.ctx, cons, core::Time::Unix(50, 0)));
  EXPECT_TRUE(errors::Is(f.keeper.Tombstone(f.ctx, cons), slt::ErrNoSigningInfoFound));
  EXPECT_FALSE(f.keeper.IsTombstoned(f.ctx, cons));
  EXPECT_EQ(f.Entries(), before);

  // No validator is created in staking for this address. JailUntil and Tombstone work on the
  // signing record alone, so the record is all they need.
  f.Bonded(cons, 1);
  ASSERT_FALSE(f.keeper.JailUntil(f.ctx, cons, core::Time::Unix(500, 0)));
  ASSERT_FALSE(f.keeper.JailUntil(f.ctx, cons, core::Time::Unix(50, 7)));  // earlier overwrites too
  // The 7 nanoseconds check that the time keeps its full precision through the stored form.
  EXPECT_EQ(staking::types::TimeFromProto(f.Info(cons).jailed_until()), core::Time::Unix(50, 7));
  ASSERT_FALSE(f.keeper.Tombstone(f.ctx, cons));
  EXPECT_TRUE(f.keeper.IsTombstoned(f.ctx, cons));
  EXPECT_TRUE(errors::Is(f.keeper.Tombstone(f.ctx, cons), slt::ErrValidatorTombstoned));
  // Unreadable record: not tombstoned as far as this answer goes.
  f.Slashing()->Set(slt::ValidatorSigningInfoKey(cons), "\xff");
  EXPECT_FALSE(f.keeper.IsTombstoned(f.ctx, cons));
}

// Each setup gets past the checks that come before the one it aims at, so the expected error also
// pins down the order of the checks in Unjail.
TEST(SlashingPenalties, UnjailChecksInOrder) {
  struct Case {
    std::string name;
    std::function<void(Fixture&, const Bytes& cons)> setup;
    errors::Error want;  // empty: success
    // Marks the case whose error comes from staking itself and is passed on unchanged, so it is
    // matched against staking's error and not one of slashing's.
    bool staking_error = false;
  };
  // Delegates from the operator's account to its own validator. The fixture's validator has one
  // token per share, so `shares` is also the token value. A failed ASSERT inside these lambdas
  // leaves only the lambda, not the test.
  auto self = [](Fixture& f, int64_t shares) {
    ASSERT_FALSE(f.staking->SetDelegation(
        f.ctx, NewDelegation(f.accCodec->BytesToString(Addr('v')).value(),
                             f.valCodec->BytesToString(Addr('v')).value(), math::LegacyNewDec(shares))));
  };
  auto jail = [](Fixture& f, const Bytes& cons) { ASSERT_FALSE(f.staking->Jail(f.ctx, cons)); };
  const std::vector<Case> cases = {
      {"no self-delegation", [](Fixture&, const Bytes&) {}, {}, true},
      {"below minimum before the jailed check",
       [&](Fixture& f, const Bytes&) {
         // The validator is not jailed here, so getting the minimum error shows that this check
         // comes before the jailed one. The delegation is worth 5 * M against a minimum of 6 * M.
         self(f, 5 * testutil::sk::testutil::M);
         auto v = f.Val('v');
         v.MinSelfDelegation = math::NewInt(6 * testutil::sk::testutil::M);
         ASSERT_FALSE(f.staking->SetValidator(f.ctx, v));
       },
       slt::ErrSelfDelegationTooLowToUnjail},
      {"not jailed", [&](Fixture& f, const Bytes&) { self(f, 10); }, slt::ErrValidatorNotJailed},
      {"jailed without record", [&](Fixture& f, const Bytes& cons) {
         self(f, 10);
         jail(f, cons);
       }, {}},
      {"tombstoned", [&](Fixture& f, const Bytes& cons) {
         self(f, 10);
         jail(f, cons);
         // Tombstone needs a record. Its jail end is the epoch, long past at 1000 s, so only the
         // tombstone mark can cause the refusal.
         f.Bonded(cons, 1);
         ASSERT_FALSE(f.keeper.Tombstone(f.ctx, cons));
       }, slt::ErrValidatorJailed},
      {"one nanosecond early", [&](Fixture& f, const Bytes& cons) {
         self(f, 10);
         jail(f, cons);
         f.Bonded(cons, 1);
         ASSERT_FALSE(f.keeper.JailUntil(f.ctx, cons, core::Time::Unix(1000, 1)));
       }, slt::ErrValidatorJailed},
      {"exactly at jailed_until", [&](Fixture& f, const Bytes& cons) {
         self(f, 10);
         jail(f, cons);
         f.Bonded(cons, 1);
         ASSERT_FALSE(f.keeper.JailUntil(f.ctx, cons, core::Time::Unix(1000, 0)));
       }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;  // block time 1000 s
    const Bytes cons = f.BondedVal('v', 10);
    // The setup runs after the validator exists, because it jails it or edits it in staking.
    c.setup(f, cons);
    auto err = f.keeper.Unjail(f.ctx, Addr('v'));
    if (c.staking_error) {
      EXPECT_TRUE(err);
      EXPECT_TRUE(errors::Is(err, staking::types::ErrNoDelegation)) << err.Message();
    } else if (c.want) {
      EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_FALSE(f.Val('v').Jailed);
    }
  }
  Fixture f;
  EXPECT_TRUE(f.keeper.Unjail(f.ctx, Addr('x')));  // no such validator
  // Builds its own fixture and returns only the message. The lambda returns a value, so it has to
  // use EXPECT: ASSERT needs a void function.
  auto low = [&] {
    Fixture g;
    g.BondedVal('v', 10);
    // The 5 shares are worth 5 tokens, one short of the minimum of 6, and both numbers must appear
    // in the message.
    self(g, 5);
    auto v = g.Val('v');
    v.MinSelfDelegation = math::NewInt(6);
    EXPECT_FALSE(g.staking->SetValidator(g.ctx, v));
    return g.keeper.Unjail(g.ctx, Addr('v')).Message();
  }();
  EXPECT_NE(low.find("5 less than 6"), std::string::npos) << low;
}

}  // namespace
}  // namespace framework::x::slashing::keeper
