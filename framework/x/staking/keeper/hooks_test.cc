// The hooks fan-out, the wrapper, their ordering at assembly, the
// strict-withdraw flag, and what each announcing operation does when its
// event fails.
#include "framework/x/staking/types/hooks.h"

#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::RecHooks;

TEST(StakingHooks, FanOutStopsAtTheFirstErrorKeepingEarlierWrites) {
  Fixture f;
  std::vector<std::string> order;
  auto a = std::make_shared<RecHooks>(), b = std::make_shared<RecHooks>(), c = std::make_shared<RecHooks>();
  // The write goes directly into the store, so its key shows afterwards whether a later member's
  // failure took it back.
  a->on_event = [&](const Context& ctx) {
    order.push_back("a");
    ctx.MultiStore()->GetKVStore(f.stakingKey)->Set("written-by-a", core::OptView("1"));
  };
  b->on_event = [&](const Context&) { order.push_back("b"); };
  c->on_event = [&](const Context&) { order.push_back("c"); };
  // Only the events named here fail, each with the message "<event> failed"; the other events of
  // this member still succeed.
  b->fail = {"BeforeValidatorSlashed"};
  st::MultiStakingHooks multi({a, b, c});

  auto err = multi.BeforeValidatorSlashed(f.ctx, "v", math::LegacyMustNewDecFromStr("0.5"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "BeforeValidatorSlashed failed");
  // The failing member is in the list because its callback runs before it reports the error; the
  // third one is never called.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.Keys("written-by-a").size(), 1u);
  // Address bytes are recorded as hex, so "v" reads 76, and the fraction is printed with all 18
  // decimals.
  EXPECT_EQ(a->events, std::vector<std::string>{"BeforeValidatorSlashed(76,0.500000000000000000)"});

  // Every event reaches every member, in order, with its arguments.
  order.clear();
  EXPECT_FALSE(multi.AfterValidatorConsKeyUpdated(f.ctx, "o", "n", "v"));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c->events.back(), "AfterValidatorConsKeyUpdated(6f,6e,76)");

  // Empty: every event succeeds.
  st::MultiStakingHooks none;
  EXPECT_FALSE(none.AfterDelegationModified(f.ctx, "d", "v"));
  EXPECT_FALSE(none.BeforeValidatorSlashed(f.ctx, "v", math::LegacyOneDec()));
}

TEST(StakingHooks, WrapperForwardsEveryEvent) {
  Fixture f;
  auto rec = std::make_shared<RecHooks>();
  st::StakingHooksWrapper w(rec);
  w.IsOnePerModuleType();
  const BytesView d = "d", v = "v", c = "c";
  EXPECT_FALSE(w.AfterDelegationModified(f.ctx, d, v));
  EXPECT_FALSE(w.AfterUnbondingInitiated(f.ctx, 9));
  EXPECT_FALSE(w.AfterValidatorBeginUnbonding(f.ctx, c, v));
  EXPECT_FALSE(w.AfterValidatorBonded(f.ctx, c, v));
  EXPECT_FALSE(w.AfterValidatorConsKeyUpdated(f.ctx, c, d, v));
  EXPECT_FALSE(w.AfterValidatorCreated(f.ctx, v));
  EXPECT_FALSE(w.AfterValidatorRemoved(f.ctx, c, v));
  EXPECT_FALSE(w.BeforeDelegationCreated(f.ctx, d, v));
  EXPECT_FALSE(w.BeforeDelegationRemoved(f.ctx, d, v));
  EXPECT_FALSE(w.BeforeDelegationSharesModified(f.ctx, d, v));
  EXPECT_FALSE(w.BeforeValidatorModified(f.ctx, v));
  // Set only after the other eleven events have succeeded, so the last call shows that the wrapper
  // returns its member's error instead of dropping it. The failed event is still recorded, which
  // is why it closes the list below.
  rec->fail = {"BeforeValidatorSlashed"};
  EXPECT_EQ(w.BeforeValidatorSlashed(f.ctx, v, math::LegacyOneDec()).Message(), "BeforeValidatorSlashed failed");
  EXPECT_EQ(rec->Names(),
            (std::vector<std::string>{"AfterDelegationModified", "AfterUnbondingInitiated",
                                      "AfterValidatorBeginUnbonding", "AfterValidatorBonded",
                                      "AfterValidatorConsKeyUpdated", "AfterValidatorCreated",
                                      "AfterValidatorRemoved", "BeforeDelegationCreated", "BeforeDelegationRemoved",
                                      "BeforeDelegationSharesModified", "BeforeValidatorModified",
                                      "BeforeValidatorSlashed"}));
  EXPECT_EQ(rec->events[1], "AfterUnbondingInitiated(9)");
}

TEST(StakingHooks, OrderingAtAssembly) {
  Fixture f;
  std::vector<std::string> order;
  auto member = [&](std::string name) {
    auto h = std::make_shared<RecHooks>();
    // The name is captured by copy because the callback outlives this call; the vector is captured
    // by reference and shared by all members, so it is cleared between the cases.
    h->on_event = [&order, name](const Context&) { order.push_back(name); };
    return st::StakingHooksWrapper(h);
  };
  st::StakingHooksTable two = {{"slashing", member("slashing")}, {"distribution", member("distribution")}};

  // Without an order: by name, so distribution before slashing.
  auto sorted = st::OrderStakingHooks(two, {});
  // Both tests are needed: the result can be a success that holds a null pointer, as the last case
  // shows.
  ASSERT_TRUE(sorted && *sorted);
  EXPECT_FALSE((*sorted)->AfterValidatorCreated(f.ctx, "v"));
  EXPECT_EQ(order, (std::vector<std::string>{"distribution", "slashing"}));

  order.clear();
  // The reverse of the name order, so a result that ignored the given list would be noticed.
  auto given = st::OrderStakingHooks(two, {"slashing", "distribution"});
  ASSERT_TRUE(given && *given);
  EXPECT_FALSE((*given)->AfterValidatorCreated(f.ctx, "v"));
  EXPECT_EQ(order, (std::vector<std::string>{"slashing", "distribution"}));

  st::StakingHooksTable three = two;
  three.emplace("gov", member("gov"));
  auto short_order = st::OrderStakingHooks(three, {"slashing", "distribution"});
  ASSERT_FALSE(short_order);
  // Two names against three modules. The message prints the given order as it stands and the
  // modules sorted by name.
  EXPECT_EQ(short_order.error().Message(),
            "len(hooks_order: [slashing distribution]) != len(hooks modules: [distribution gov slashing])");
  // Two names for two modules pass the length check, so it is the lookup of each name that fails.
  auto unknown = st::OrderStakingHooks(two, {"slashing", "mint"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "can't find staking hooks for module mint");
  // A repeated name passes the length check but would run one module's
  // hooks twice and the other's never.
  auto twice = st::OrderStakingHooks(two, {"distribution", "distribution"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "duplicate module distribution in hooks_order");

  // No module offers hooks: nothing to install.
  auto nothing = st::OrderStakingHooks({}, {});
  ASSERT_TRUE(nothing);
  // Null rather than an empty fan-out; a keeper whose hooks are null falls back to its own empty
  // one.
  EXPECT_EQ(*nothing, nullptr);
}

TEST(StakingHooks, StrictWithdrawFlag) {
  Fixture f;
  EXPECT_FALSE(st::IsStrictWithdraw(f.ctx));
  // The flag travels as a value in the returned context, so only code that is handed this context
  // sees it; without it the flag reads false.
  const Context strict = st::WithStrictWithdraw(f.ctx);
  EXPECT_TRUE(st::IsStrictWithdraw(strict));
  // A text key of the same spelling is another key.
  EXPECT_FALSE(st::IsStrictWithdraw(f.ctx.WithValue(std::string("StrictWithdrawKey"), true)));
}

// A failing hook at each announcing operation of these stores: the error
// fails the operation or is logged, and exactly the writes made before the
// event stay.
TEST(StakingHooks, FailingEventsAtEachAnnouncingOperation) {
  const core::Time done = core::Time::Unix(9000, 0);
  {
    SCOPED_TRACE("BeforeDelegationRemoved fails RemoveDelegation, both keys stay");
    // Each case builds its own fixture, because a keeper accepts hooks only once and the key and
    // log counts must start from zero.
    Fixture f;
    auto rec = std::make_shared<RecHooks>();
    rec->fail = {"BeforeDelegationRemoved"};
    f.keeper->SetHooks(rec);
    const auto d = f.Del('d', 'v', 5);
    ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, d));
    // The event comes before both deletes, so its error returns with the record and its
    // by-validator index entry still in place and consistent with each other.
    EXPECT_EQ(f.keeper->RemoveDelegation(f.ctx, d).Message(), "BeforeDelegationRemoved failed");
    EXPECT_EQ(f.Keys(st::DelegationKey).size(), 1u);
    EXPECT_EQ(f.Keys(st::DelegationByValIndexKey).size(), 1u);
  }
  {
    SCOPED_TRACE("AfterValidatorRemoved is logged, the removal completes");
    Fixture f;
    auto rec = std::make_shared<RecHooks>();
    rec->fail = {"AfterValidatorRemoved"};
    f.keeper->SetHooks(rec);
    // Unbonded and without tokens, the one state in which RemoveValidator removes anything; any
    // other would leave the records and announce nothing.
    f.NewVal('v', 0, st::Unbonded);
    ASSERT_FALSE(f.keeper->RemoveValidator(f.ctx, Addr('v')));
    EXPECT_TRUE(f.Keys(st::ValidatorsKey).empty());
    EXPECT_TRUE(f.Keys(st::ValidatorsByConsAddrKey).empty());
    EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
    // The removal is already done when this event fires, so its error can only be reported.
    // Exactly one line also shows that the rest of the removal logs nothing.
    ASSERT_EQ(f.logger->Lines().size(), 1u);
    EXPECT_EQ(f.logger->Lines()[0].msg, "error in after validator removed hook");
    EXPECT_EQ(f.logger->Lines()[0].fields.at("error"), "AfterValidatorRemoved failed");
    EXPECT_EQ(f.logger->Lines()[0].level, core::LogLevel::kError);
  }
  // Both kinds of entry follow the same path: take an id, store the record, its index and its
  // type, then announce.
  for (bool redelegation : {false, true}) {
    SCOPED_TRACE(redelegation ? "AfterUnbondingInitiated of a redelegation entry is logged"
                              : "AfterUnbondingInitiated of an unbonding entry is logged");
    Fixture f;
    auto rec = std::make_shared<RecHooks>();
    rec->fail = {"AfterUnbondingInitiated"};
    f.keeper->SetHooks(rec);
    if (redelegation) {
      auto r = f.keeper->SetRedelegationEntry(f.ctx, Addr('d'), Addr('s'), Addr('t'), 10, done, math::NewInt(5),
                                              math::LegacyNewDec(5), math::LegacyNewDec(5));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Entries.size(), 1u);
      EXPECT_EQ(f.Keys(st::RedelegationKey).size(), 1u);
    } else {
      auto u = f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 10, done, math::NewInt(5));
      ASSERT_TRUE(u);
      EXPECT_EQ(u->Entries.size(), 1u);
      EXPECT_EQ(f.Keys(st::UnbondingDelegationKey).size(), 1u);
    }
    EXPECT_EQ(f.Keys(st::UnbondingIndexKey).size(), 1u);
    EXPECT_EQ(f.Keys(st::UnbondingTypeKey).size(), 1u);
    // The id counter starts at 1, and a fresh store makes this its first id. The event is recorded
    // although it fails.
    EXPECT_EQ(rec->events, std::vector<std::string>{"AfterUnbondingInitiated(1)"});
    ASSERT_EQ(f.logger->Lines().size(), 1u);
    EXPECT_EQ(f.logger->Lines()[0].msg, "failed to call after unbonding initiated hook");
    EXPECT_EQ(f.logger->Lines()[0].fields.at("error"), "AfterUnbondingInitiated failed");
    // This field comes from the keeper's Logger(), which adds it to the context's logger.
    EXPECT_EQ(f.logger->Lines()[0].fields.at("module"), "x/staking");
  }
  {
    SCOPED_TRACE("AfterValidatorBonded fails bonding, the bonded record stays");
    Fixture f;
    auto rec = std::make_shared<RecHooks>();
    rec->fail = {"AfterValidatorBonded"};
    f.keeper->SetHooks(rec);
    const auto v = f.NewVal('v', 5000000, st::Unbonded);
    EXPECT_EQ(f.keeper->bondValidator(f.ctx, v).error().Message(), "AfterValidatorBonded failed");
    // The record was stored before the event, so the error alone does not mean nothing changed; a
    // caller has to discard its branch.
    EXPECT_EQ(f.keeper->GetValidator(f.ctx, Addr('v'))->Status, st::Bonded);
  }
  // The two events that BeginUnbondingValidator announces, in their order. Here a failing
  // AfterUnbondingInitiated is returned to the caller, while for delegation and redelegation
  // entries above it is only logged.
  for (std::string failing : {"AfterValidatorBeginUnbonding", "AfterUnbondingInitiated"}) {
    SCOPED_TRACE(failing + " fails the start of unbonding");
    Fixture f;
    auto rec = std::make_shared<RecHooks>();
    rec->fail = {failing};
    f.keeper->SetHooks(rec);
    const auto v = f.NewVal('v', 5000000, st::Bonded);
    EXPECT_EQ(f.keeper->BeginUnbondingValidator(f.ctx, v).error().Message(), failing + " failed");
    EXPECT_EQ(f.keeper->GetValidator(f.ctx, Addr('v'))->Status, st::Unbonding);
    // The changed record and the queue entry are written before the first event, so they stay
    // whichever of the two fails.
    EXPECT_EQ(f.Keys(st::ValidatorQueueKey).size(), 1u);
    // The id's index is written between the two events.
    EXPECT_EQ(f.Keys(st::UnbondingIndexKey).size(), failing == "AfterUnbondingInitiated" ? 1u : 0u);
    // The failing event is the last one recorded: once the first fails, the second is not
    // announced.
    EXPECT_EQ(rec->Names().back(), failing);
  }
}

}  // namespace
}  // namespace framework::x::staking::keeper
