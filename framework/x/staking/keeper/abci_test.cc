// The end-block step: completions with their events, the branch that keeps
// a failing completion from leaving half its writes, and queues that
// survive a restart from disk.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "framework/store/db/db.h"
#include "framework/store/rootmulti/store.h"
#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/metrics.h"
#include "framework/x/staking/keeper/cons_rotation_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::EventTypes;
using testutil::M;
using testutil::OpsFixture;

// Two bonded validators, a and b, and a delegator d who has put all of its 100 into a. d's balance
// is therefore 0 at the start of a test, and whatever it shows later has been paid out by a
// completion.
struct EndFixture : OpsFixture {
  EndFixture() {
    Val('a', 0, st::Bonded);
    Val('b', 0, st::Bonded);
    FundAcc('d', 100);
    Delegate('a', 100);
    // Set-up failures are thrown, because gtest's fatal assertions return from the function
    // without a value and so do not compile in a constructor.
    if (!keeper->ApplyAndReturnValidatorSetUpdates(ctx)) throw errors::Panic(std::string("set update"));
    // Drops the events of the set-up, so a test that reads this context's manager sees only its
    // own.
    ctx.EventManager()->OverrideEvents({});
  }
  void Delegate(char v, int64_t amount) {
    auto got = keeper->Delegate(ctx, Acc('d'), math::NewInt(amount), st::Unbonded, Get(v), true);
    if (!got) throw errors::Panic(got.error());
  }
  // The end block at `at`, on a fresh event manager.
  errors::Result<std::vector<ValidatorUpdate>> End(const Context& at) const {
    // Only the event manager is replaced: the writes still land in the store behind `at`, but the
    // events are lost to the caller. A test that looks at events calls EndBlocker on a context
    // whose manager it holds.
    return keeper->EndBlocker(at.WithEventManager(framework::types::NewEventManager()));
  }
};

// A map makes the comparison independent of the order of the attributes. If a key came twice, the
// later value would be kept.
std::map<std::string, std::string> Attrs(const framework::types::Event& e) {
  std::map<std::string, std::string> out;
  for (const auto& a : e.Attributes) out[a.Key] = a.Value;
  return out;
}

// Of d's 100 in a, 30 are undelegated and 20 are redelegated to b. Once both are complete, d holds
// 30 and the pools hold the other 70: 50 behind a and 20 behind b.
TEST(StakingEndBlock, CompletionsAnnouncedOnlyOnSuccess) {
  telemetry::Config cfg;
  // The keeper's timer takes no sink, so it reports to the telemetry set up for the process. That
  // has to be in place before the first EndBlocker call, and it is switched off again once the
  // samples are read.
  cfg.Enabled = true;
  auto sink = telemetry::New(cfg).value()->InMemory();
  {
    EndFixture f;
    ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(30)));
    ASSERT_TRUE(f.keeper->BeginRedelegation(f.ctx, f.Acc('d'), Addr('a'), Addr('b'), math::LegacyNewDec(20)));
    // A queued pair whose record is gone: its completion fails and is skipped.
    const core::Time due = f.Plus(OpsFixture::kUnbondingSeconds);
    st::DVPair ghost;
    ghost.set_delegator_address(f.AccText(Addr('g')));
    ghost.set_validator_address(f.ValText(Addr('a')));
    // The slice at `due` already holds d's pair from the Undelegate above. It is read and written
    // back whole, because setting a slice with the ghost alone would lose that pair.
    auto slice = *f.keeper->GetUBDQueueTimeSlice(f.ctx, due);
    // The ghost goes in front, so the test shows that a failure does not keep the pairs after it
    // from completing.
    slice.insert(slice.begin(), ghost);
    ASSERT_FALSE(f.keeper->SetUBDQueueTimeSlice(f.ctx, due, slice));

    // Not yet due: nothing completes, nothing is announced.
    const Context early = f.At(20, f.Plus(OpsFixture::kUnbondingSeconds - 1));
    const Context at = f.At(21, due).WithEventManager(framework::types::NewEventManager());
    ASSERT_TRUE(f.End(early));
    EXPECT_EQ(f.Bal('d'), 0);

    // Called directly and not through End, so that the events stay in the manager of `at`.
    auto ups = f.keeper->EndBlocker(at);
    ASSERT_TRUE(ups) << ups.error().Message();
    const auto& events = at.EventManager()->events();
    std::vector<framework::types::Event> ours;
    for (const auto& e : events) {
      if (e.Type.starts_with("complete_")) ours.push_back(e);
    }
    // Two and not three: the ghost's completion fails before its event is emitted, and its branch
    // is not written back.
    ASSERT_EQ(ours.size(), 2u) << testing::PrintToString(EventTypes(events));
    EXPECT_EQ(ours[0].Type, "complete_unbonding");
    EXPECT_EQ(Attrs(ours[0]), (std::map<std::string, std::string>{{"amount", "30stake"},
                                                                    {"validator", f.ValText(Addr('a'))},
                                                                    {"delegator", f.AccText(Addr('d'))}}));
    EXPECT_EQ(ours[1].Type, "complete_redelegation");
    EXPECT_EQ(Attrs(ours[1]), (std::map<std::string, std::string>{{"amount", "20stake"},
                                                                    {"delegator", f.AccText(Addr('d'))},
                                                                    {"source_validator", f.ValText(Addr('a'))},
                                                                    {"destination_validator", f.ValText(Addr('b'))}}));
    // The payout's own bank events came along, before the announcement.
    EXPECT_EQ(EventTypes(events).front(), "coin_spent");
    EXPECT_EQ(f.Bal('d'), 30);
    // Only the 30 paid to d have left the pools. The completed redelegation pays d nothing, since
    // its 20 stay staked with b.
    EXPECT_EQ(f.Pool(BondedPoolName) + f.Pool(NotBondedPoolName), 70);
    EXPECT_TRUE(f.Keys(st::UnbondingQueueKey).empty());
    EXPECT_TRUE(f.Keys(st::RedelegationQueueKey).empty());
    EXPECT_FALSE(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b')));
  }
  // Copied out before telemetry is set up again, so the checks below do not depend on the sink
  // outliving its configuration.
  auto samples = sink->Samples("end_blocker");
  cfg.Enabled = false;
  (void)telemetry::New(cfg);
  ASSERT_EQ(samples.size(), 1u);
  // One call for the early block, which completed nothing, and one for the block at `due`: the
  // timer runs in both cases.
  EXPECT_EQ(samples[0].Count, 2);
  ASSERT_FALSE(samples[0].Labels.empty());
  EXPECT_EQ(samples[0].Labels[0].Value, "staking");
}

// A completion that fails on its second entry must also undo the first. The test then removes the
// fault and shows that the entries left behind are still paid, and only once.
TEST(StakingEndBlock, AFailedCompletionLeavesTheStoreAsItWas) {
  EndFixture f;
  // Two entries of one record, both due at the same end block.
  ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(3)));
  // Begun one second after the first, so it matures one second later and lies in a queue slice of
  // its own. The end block below runs at that later second, when both are due.
  ASSERT_TRUE(f.keeper->Undelegate(f.At(11, f.Plus(1)), f.Acc('d'), Addr('a'), math::LegacyNewDec(2)));
  // The second payout of the record is refused.
  int payouts = 0;
  // The counter lives outside the store and is not rolled back with a branch. The record has two
  // entries, so each attempt makes an odd payout that passes and an even one that is refused: 1
  // and 2, then 3 and 4.
  f.bank->payout_fault = [&](const Coins&) -> errors::Error {
    return ++payouts % 2 == 0 ? errors::New("payout refused") : errors::Error();
  };
  const int64_t pool = f.Pool(NotBondedPoolName);
  const Context at = f.At(30, f.Plus(OpsFixture::kUnbondingSeconds + 1))
                         .WithEventManager(framework::types::NewEventManager());
  // The block succeeds all the same: a failed completion is logged and skipped, not returned as an
  // error.
  ASSERT_TRUE(f.keeper->EndBlocker(at));
  EXPECT_GE(payouts, 2);
  auto ubd = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a'));
  ASSERT_TRUE(ubd);
  // The first payout, of 3, did go through on the branch. Finding both entries, both index
  // entries, the pool, the balance and the event list unchanged shows that the branch was dropped
  // as a whole.
  EXPECT_EQ(ubd->Entries.size(), 2u);
  EXPECT_EQ(f.Keys(st::UnbondingIndexKey).size(), 2u);
  EXPECT_EQ(f.Pool(NotBondedPoolName), pool);
  EXPECT_EQ(f.Bal('d'), 0);
  EXPECT_TRUE(at.EventManager()->events().empty()) << testing::PrintToString(EventTypes(at.EventManager()->events()));
  // The pairs have left the queue: a dequeued pair is not queued again.
  EXPECT_TRUE(f.Keys(st::UnbondingQueueKey).empty());

  // Healed, a later undelegation's maturing completes the pair: each entry
  // is paid exactly once.
  f.bank->payout_fault = nullptr;
  const Context later = f.At(40, f.Plus(100));
  ASSERT_TRUE(f.keeper->Undelegate(later, f.Acc('d'), Addr('a'), math::LegacyNewDec(1)));
  ASSERT_TRUE(f.End(f.At(50, f.Plus(100 + OpsFixture::kUnbondingSeconds))));
  // The new undelegation puts the pair back in the queue, and completing the pair pays every
  // matured entry of its record: 3 + 2 + 1 = 6.
  EXPECT_EQ(f.Bal('d'), 6);
  // `pool` was read before the last undelegation added its 1, so the pool ends at pool + 1 - 6,
  // which is pool - 5.
  EXPECT_EQ(f.Pool(NotBondedPoolName), pool - 5);
  EXPECT_FALSE(f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a')));
  // The totals still come to the 100 that the fixture funded, so nothing was paid twice or lost on
  // the way.
  EXPECT_EQ(f.Held({'d'}), 100);
  EXPECT_EQ(f.Supply(), 100);
}

// ---- matured unbondings and redelegations ----

std::vector<std::string> Completions(const framework::types::Events& evs) {
  // Keeps the types in the order of emission and leaves out the bank's events, whose number is of
  // no interest to these tests.
  std::vector<std::string> out;
  for (const auto& e : evs) {
    if (e.Type.starts_with("complete_")) out.push_back(e.Type);
  }
  return out;
}

// The error lines of skipped completions, as "delegator validator".
std::vector<std::string> SkipLogs(const testutil::RecLogger& log) {
  std::vector<std::string> out;
  for (const auto& l : log.Lines()) {
    // The prefix is shared by the two messages of BlockValidatorUpdates, the one for unbonding
    // delegations and the one for redelegations, so both kinds of skip are collected.
    if (l.level != core::LogLevel::kError || !l.msg.starts_with("failed to complete matured")) continue;
    EXPECT_EQ(l.fields.at("module"), "x/staking");
    EXPECT_FALSE(l.fields.at("error").empty());
    // A redelegation's line has no "validator" field but a source and a destination; the source is
    // taken for it.
    out.push_back(l.fields.at("delegator") + " " +
                  (l.fields.contains("validator") ? l.fields.at("validator") : l.fields.at("source_validator")));
  }
  return out;
}

// Several completions fall due in one block and just one pair fails. d undelegates 3 and 2 and
// redelegates 20, and e undelegates 7; only d's undelegations are meant to stay behind.
TEST(MatureUnbondings, AFailedPairLeavesItsRecordPoolAndBalanceWhileOthersComplete) {
  EndFixture f;
  f.FundAcc('e', 50);
  ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('e'), math::NewInt(50), st::Unbonded, f.Get('a'), true));
  // d's pair holds two entries due by the same end block, e's one.
  ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(3)));
  ASSERT_TRUE(f.keeper->Undelegate(f.At(11, f.Plus(1)), f.Acc('d'), Addr('a'), math::LegacyNewDec(2)));
  ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('e'), Addr('a'), math::LegacyNewDec(7)));
  ASSERT_TRUE(f.keeper->BeginRedelegation(f.ctx, f.Acc('d'), Addr('a'), Addr('b'), math::LegacyNewDec(20)));
  // The second payout of d's pair is refused.
  f.bank->payout_fault = [](const Coins& amt) -> errors::Error {
    // The fault goes by amount and not by count, so e's payout of 7 passes in whatever order the
    // pairs are dequeued, and d's pair fails at its 2 on each attempt.
    return amt.String() == "2stake" ? errors::New("payout refused") : errors::Error();
  };
  // Taken before the block runs, to compare each entry's id and balance afterwards. Counting the
  // entries alone would not show that they are the same ones.
  const auto d_ids = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a'))->Entries;
  const int64_t pool = f.Pool(NotBondedPoolName);

  const Context at = f.At(30, f.Plus(OpsFixture::kUnbondingSeconds + 1))
                         .WithEventManager(framework::types::NewEventManager());
  auto ups = f.keeper->EndBlocker(at);
  ASSERT_TRUE(ups) << ups.error().Message();

  // d's pair as it was: both entries, their index entries, the pool, d.
  auto ubd = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a'));
  ASSERT_TRUE(ubd);
  ASSERT_EQ(ubd->Entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ubd->Entries[i].UnbondingId, d_ids[i].UnbondingId);
    EXPECT_EQ(ubd->Entries[i].Balance.Int64(), d_ids[i].Balance.Int64());
    EXPECT_TRUE(f.keeper->GetUnbondingDelegationByUnbondingID(f.ctx, d_ids[i].UnbondingId));
  }
  EXPECT_EQ(f.Bal('d'), 0);
  // Only e's 7 have left the pool. d's 3 and 2 are still in it, matching the two entries that
  // remain.
  EXPECT_EQ(f.Pool(NotBondedPoolName), pool - 7);
  // The others completed with their events.
  EXPECT_EQ(f.Bal('e'), 7);
  EXPECT_FALSE(f.keeper->GetUnbondingDelegation(f.ctx, Addr('e'), Addr('a')));
  EXPECT_FALSE(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('a'), Addr('b')));
  const auto& events = at.EventManager()->events();
  EXPECT_EQ(Completions(events), (std::vector<std::string>{"complete_unbonding", "complete_redelegation"}));
  for (const auto& e : events) {
    if (e.Type == "complete_unbonding") {
      EXPECT_EQ(Attrs(e).at("delegator"), f.AccText(Addr('e')));
    }
  }
  // d's pair is dequeued once per slice, so skipped and logged twice.
  const std::string d_a = f.AccText(Addr('d')) + " " + f.ValText(Addr('a'));
  EXPECT_EQ(SkipLogs(*f.logger), (std::vector<std::string>{d_a, d_a}));
  EXPECT_TRUE(f.Keys(st::UnbondingQueueKey).empty());
}

TEST(MatureUnbondings, EdgeCases) {
  using S = std::vector<std::string>;
  const int64_t u = OpsFixture::kUnbondingSeconds;
  // One row is one end block. With an empty `err` the block must succeed and the fields after it
  // are compared; with any other text the block must fail with a message that contains it, and
  // those fields are not looked at.
  struct Case {
    const char* name;
    std::function<void(EndFixture&, const core::Time& due)> setup;
    bool early;  // the block one nanosecond before `due`
    std::string err;
    S completions;
    // d's balance after the block. It starts at 0, so this is exactly what was paid out, and it
    // stays 0 for a redelegation.
    int64_t paid;
    std::vector<char> skipped;  // delegators of logged skips
  } cases[] = {
      {"an unbonding due exactly at the block time completes in that block",
       [](EndFixture& f, const core::Time&) {
         // A fatal assertion inside a lambda ends the lambda only. If the set-up fails, the loop
         // still goes on to run the block and its checks.
         ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(30)));
       },
       false, "", S{"complete_unbonding"}, 30, {}},
      {"one nanosecond earlier it waits",
       [](EndFixture& f, const core::Time&) {
         ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(30)));
       },
       true, "", S{}, 0, {}},
      {"a redelegation due exactly at the block time completes",
       [](EndFixture& f, const core::Time&) {
         ASSERT_TRUE(f.keeper->BeginRedelegation(f.ctx, f.Acc('d'), Addr('a'), Addr('b'), math::LegacyNewDec(20)));
       },
       false, "", S{"complete_redelegation"}, 0, {}},
      {"a queue entry without its record is skipped and logged",
       [](EndFixture& f, const core::Time& due) {
         st::DVPair ghost;
         ghost.set_delegator_address(f.AccText(Addr('g')));
         ghost.set_validator_address(f.ValText(Addr('a')));
         // The slice is written before the Undelegate, which matures at the same `due` and joins
         // it. In the other order this call would replace the slice and drop d's pair.
         ASSERT_FALSE(f.keeper->SetUBDQueueTimeSlice(f.ctx, due, {ghost}));
         ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(30)));
       },
       false, "", S{"complete_unbonding"}, 30, {'g'}},
      {"a delegator address that does not decode fails the block",
       [](EndFixture& f, const core::Time& due) {
         // An address that does not decode is treated unlike a missing record:
         // BlockValidatorUpdates returns the error before it opens a branch, so the whole end
         // block fails.
         st::DVPair bad;
         bad.set_delegator_address("nonsense");
         bad.set_validator_address(f.ValText(Addr('a')));
         ASSERT_FALSE(f.keeper->SetUBDQueueTimeSlice(f.ctx, due, {bad}));
       },
       false, "decoding bech32 failed", S{}, 0, {}},
      {"a validator address that does not decode fails the block",
       [](EndFixture& f, const core::Time& due) {
         // The delegator is valid in this row, so the error can only come from the validator
         // address.
         st::DVPair bad;
         bad.set_delegator_address(f.AccText(Addr('d')));
         bad.set_validator_address("nonsense");
         ASSERT_FALSE(f.keeper->SetUBDQueueTimeSlice(f.ctx, due, {bad}));
       },
       false, "decoding bech32 failed", S{}, 0, {}},
      {"a redelegation source that does not decode fails the block",
       [](EndFixture& f, const core::Time& due) {
         // With the unbonding queue empty, the first loop has nothing to do and the error must
         // come from the redelegation loop.
         st::DVVTriplet bad;
         bad.set_delegator_address(f.AccText(Addr('d')));
         bad.set_validator_src_address("nonsense");
         bad.set_validator_dst_address(f.ValText(Addr('b')));
         ASSERT_FALSE(f.keeper->SetRedelegationQueueTimeSlice(f.ctx, due, {bad}));
       },
       false, "decoding bech32 failed", S{}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndFixture f;
    const core::Time due = f.Plus(u);
    c.setup(f, due);
    // Written as the second before plus 999,999,999 nanoseconds, which is one nanosecond short as
    // long as `due` is a whole second: 1000 s becomes 999 s and 999,999,999 ns.
    const core::Time t = c.early ? core::Time::Unix(due.UnixSeconds() - 1, 999'999'999) : due;
    const Context at = f.At(20, t).WithEventManager(framework::types::NewEventManager());
    auto ups = f.keeper->EndBlocker(at);
    if (!c.err.empty()) {
      ASSERT_FALSE(ups);
      EXPECT_NE(ups.error().Message().find(c.err), std::string::npos) << ups.error().Message();
      continue;
    }
    ASSERT_TRUE(ups) << ups.error().Message();
    EXPECT_EQ(Completions(at.EventManager()->events()), c.completions);
    EXPECT_EQ(f.Bal('d'), c.paid);
    S want_skips;
    // The ghost in this table names validator a, so a letter for the delegator is enough to build
    // the expected line.
    for (char g : c.skipped) want_skips.push_back(f.AccText(Addr(g)) + " " + f.ValText(Addr('a')));
    EXPECT_EQ(SkipLogs(*f.logger), want_skips);
    // In an early row the pair is still waiting in its slice, so an empty queue can be asked only
    // of the rows that run at `due`.
    if (!c.early) {
      EXPECT_TRUE(f.Keys(st::UnbondingQueueKey).empty());
    }
  }
}

// ---- the order of one end block ----

TEST(EndBlockOrder, RotationLeaverMaturedValidatorAndDelegationInOneBlock) {
  testutil::RotFixture f;
  Params p = *f.keeper->GetParams(f.ctx);
  // Ten seconds in nanoseconds. Whatever begins unbonding at the fixture's time is then due at
  // Plus(10), the time given to block 12.
  SetUnbondingTimeNanos(p, 10'000'000'000);
  // Three places for three validators: b leaves the set because it is jailed, not because there is
  // no room for it.
  p.set_max_validators(3);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  // Block 10: a (10) and b (5) bonded; c, jailed, leaves, maturing at block 12's
  // time; d unbonds 3 and redelegates 1 out of a, both due then too; a
  // rotates to the key X, applied at block 12.
  f.Val('a', 10 * M, st::Unbonded);
  f.Val('b', 5 * M, st::Unbonded);
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.NewVal('c', 2 * M, st::Bonded)));
  ASSERT_TRUE(f.keeper->BeginUnbondingValidator(f.ctx, f.Get('c')));
  // c was stored directly as a validator and not staked through the bank, so its 2 * M are put by
  // hand into the pool that holds the tokens of unbonding validators.
  f.Fund(NotBondedPoolName, 2 * M);
  f.FundAcc('d', 6 * M);
  // In units of M, d starts with 6 and puts 4 into a. Taking 3 out and moving 1 to b brings a back
  // to 10, lifts b to 6 and leaves d with 2 free.
  ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc('d'), math::NewInt(4 * M), st::Unbonded, f.Get('a'), true));
  ASSERT_TRUE(f.keeper->Undelegate(f.ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(3 * M)));
  ASSERT_TRUE(f.keeper->BeginRedelegation(f.ctx, f.Acc('d'), Addr('a'), Addr('b'), math::LegacyNewDec(M)));
  ASSERT_FALSE(f.keeper->SetConsKeyRotation(f.ctx, Addr('a'), testutil::RotFixture::Key('a'),
                                            testutil::RotFixture::Key('X')));

  // Block 12: b is jailed and a grows to 12 before the end block.
  const Context h12 = f.At(12, f.Plus(10)).WithEventManager(framework::types::NewEventManager());
  ASSERT_FALSE(f.keeper->jailValidator(h12, f.Get('b')));
  ASSERT_TRUE(f.keeper->Delegate(h12, f.Acc('d'), math::NewInt(2 * M), st::Unbonded, f.Get('a'), true));
  // The events and hook records of the preparation are cleared, so the order checked below is that
  // of the end block alone.
  h12.EventManager()->OverrideEvents({});
  f.rec->events.clear();

  auto ups = f.keeper->EndBlocker(h12);
  ASSERT_TRUE(ups) << ups.error().Message();
  // The updates speak of a's new key; the leaver comes last with power 0.
  EXPECT_EQ(testutil::Short(*ups), (std::vector<std::string>{"X:12", "b:0"}));
  EXPECT_EQ(testutil::Short(*f.keeper->GetValidatorUpdates(f.ctx)), testutil::Short(*ups));
  // a is the only validator left in the set: b has just left it, and c was out before the block
  // began.
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 12);

  // Rotation, then the set update's transfer, then the completions.
  std::vector<std::string> order;
  for (const auto& e : h12.EventManager()->events()) {
    const bool ours = e.Type == "apply_cons_pubkey_rotation" || e.Type.starts_with("complete_");
    // A run of other events is folded into one "bank", so the list does not depend on how many
    // events a transfer emits. The set update's transfer and the payout's own events lie next to
    // each other and therefore show as a single entry.
    if (ours || order.empty() || order.back() != "bank") order.push_back(ours ? e.Type : "bank");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"apply_cons_pubkey_rotation", "bank", "complete_unbonding",
                                             "complete_redelegation"}));
  // The first hook belongs to a's rotation and the other two to b's leaving. The maturing of c and
  // the completions add none.
  EXPECT_EQ(f.rec->Names(), (std::vector<std::string>{"AfterValidatorConsKeyUpdated", "AfterValidatorBeginUnbonding",
                                                      "AfterUnbondingInitiated"}));

  EXPECT_EQ(f.Get('b').Status, st::Unbonding);
  EXPECT_EQ(f.Get('c').Status, st::Unbonded);  // kept: it has shares
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey).size(), 1u);  // b's alone
  // In units of M: 6 funded, less 4 and 2 delegated, plus the 3 just paid out.
  EXPECT_EQ(f.Bal('d'), 3 * M);
  EXPECT_TRUE(f.Keys(st::UnbondingQueueKey).empty());
  EXPECT_TRUE(f.Keys(st::RedelegationQueueKey).empty());
  // All of this is a's stake, in units of M: 10 + 4 - 3 - 1 + 2 = 12.
  EXPECT_EQ(f.Pool(BondedPoolName), 12 * M);
  // b's 5 and the 1 redelegated to it, and c's 2. d's 3 were in this pool until the completion
  // paid them out.
  EXPECT_EQ(f.Pool(NotBondedPoolName), 8 * M);
  // Last, the rotation records matured by this block are pruned.
  EXPECT_FALSE(*f.keeper->HasConsKeyRotationInUnbondingWindow(h12, Addr('a')));
}

// A fresh directory, removed on destruction.
struct ChainDir {
  std::filesystem::path path;
  ChainDir() {
    // The counter keeps directories of one process apart, and the process id in the name does the
    // same for test processes running side by side.
    static std::atomic<int> n{0};
    path = std::filesystem::temp_directory_path() / fmt::format("qv-staking-endblock-{}-{}", ::getpid(), n++);
    // Process ids are reused, so a directory of the same name may remain from a run that ended
    // early. Removing it makes sure that the chain starts empty.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ChainDir() { std::filesystem::remove_all(path); }
};

// The keepers of OpsFixture over a root multistore on disk, a block at a
// time: height k runs at time 1000 + k.
struct DiskChain {
  // Declared first so that it is destroyed last: members go in reverse order, and the directory
  // must outlive the database that has its files open.
  ChainDir dir;
  OpsFixture f{/*with_hooks=*/false};
  std::shared_ptr<store::db::DB> db;
  std::shared_ptr<store::rootmulti::Store> rms;

  void Open() {
    auto d = store::db::NewDB("application", std::string(store::db::GoLevelDBBackend), dir.path.string());
    if (!d) throw errors::Panic(d.error());
    db = std::shared_ptr<store::db::DB>(std::move(*d));
    rms = store::rootmulti::NewStore(db, core::NewNopLogger());
    // Mounted under the fixture's own key objects, by which its keepers look up their stores. The
    // same keepers therefore work again on the new store after a reopen.
    for (const auto& key : {f.accKey, store::types::StoreKeyRef(f.bankKey), store::types::StoreKeyRef(f.stakingKey)}) {
      rms->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
    }
    // Comes after the mounts, since it loads the mounted stores at the last committed version.
    if (auto err = rms->LoadLatestVersion()) throw errors::Panic(err);
  }
  // The process ends: nothing after the last commit survives.
  void Close() {
    // The context holds a cache over the root store, so it is dropped first, then the store, and
    // only then is the database closed. A context kept here would hold on to a store whose
    // database is gone.
    f.ctx = Context();
    rms.reset();
    if (auto err = db->Close()) throw errors::Panic(err);
    db.reset();
  }
  // Each block gets a fresh cache over the committed store. f.ctx is set as well, so the fixture's
  // helpers read and write the same block as the caller.
  Context Block(int64_t height) {
    const core::Time t = core::Time::Unix(1000 + height, 0);
    f.ctx = framework::types::NewContext(rms->CacheMultiStore(), olvenar::types::Header(), false, f.logger)
                .WithBlockHeight(height)
                .WithBlockTime(t)
                .WithHeaderInfo(OpsFixture::Info(height, t));
    return f.ctx;
  }
  Bytes Commit() {
    // Two steps: the block's cache goes down into the root store, and then the commit saves it as
    // a version. Without the first, the version would hold none of the block's changes.
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(f.ctx.MultiStore())->Write();
    return rms->Commit().Hash;
  }
  // Begin block, `work`, end block, commit.
  template <class F>
  Bytes Run(int64_t height, F&& work) {
    const Context ctx = Block(height);
    if (auto err = f.keeper->BeginBlocker(ctx)) throw errors::Panic(err);
    work(ctx);
    if (auto ups = f.keeper->EndBlocker(ctx); !ups) throw errors::Panic(ups.error());
    return Commit();
  }
};

// Heights 1 (set-up) and 2 (the undelegation, maturing at 4); a reopen, if
// asked, after height 3 ran without its commit; then heights 3 and 4.
Bytes RunChain(bool reopen, int64_t* paid_once, bool* slot_gone) {
  // The two kinds of run differ only in the reopen between heights 2 and 3, so equal final hashes
  // mean that the queue and the records came back from disk unchanged.
  DiskChain c;
  c.Open();
  auto& f = c.f;
  c.Run(1, [&](const Context& ctx) {
    Params p = DefaultParams();
    // Two seconds, with one second between blocks: the undelegation at height 2 has time 1002 and
    // is due at 1004, the time of height 4.
    SetUnbondingTimeNanos(p, 2'000'000'000);
    if (auto err = f.keeper->SetParams(ctx, p)) throw errors::Panic(err);
    f.ctx = ctx;
    f.Val('a', 0, st::Unbonded);
    f.FundAcc('d', 10 * M);
    if (!f.keeper->Delegate(ctx, f.Acc('d'), math::NewInt(10 * M), st::Unbonded, f.Get('a'), true)) {
      throw errors::Panic(std::string("delegate"));
    }
  });
  c.Run(2, [&](const Context& ctx) {
    if (!f.keeper->Undelegate(ctx, f.Acc('d'), Addr('a'), math::LegacyNewDec(4 * M))) {
      throw errors::Panic(std::string("undelegate"));
    }
  });
  if (reopen) {
    const Context ctx = c.Block(3);
    (void)f.keeper->BeginBlocker(ctx);
    (void)f.keeper->EndBlocker(ctx);
    // Height 3 reaches the root store but is not committed, so closing loses it. The store reopens
    // at version 2 and height 3 is run again.
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(ctx.MultiStore())->Write();
    c.Close();
    c.Open();
    EXPECT_EQ(c.rms->LatestVersion(), 2);
  }
  // At time 1003 nothing is due yet; the payout belongs to height 4.
  c.Run(3, [](const Context&) {});
  const Bytes hash = c.Run(4, [](const Context&) {});
  // Opens a view over the state committed at height 4 for the reads that follow. This block is not
  // committed and does not touch the hash returned.
  c.Block(5);
  *paid_once = f.Bal('d');
  *slot_gone = f.Keys(st::UnbondingQueueKey).empty() &&
               !f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a')).has_value();
  return hash;
}

TEST(StakingEndBlock, QueuesSurviveReopen) {
  int64_t paid = 0, paid_again = 0;
  bool gone = false, gone_again = false;
  // The run without a reopen sets the standard. In both, d must receive its 4 * M exactly once,
  // also where height 3 was executed twice.
  const Bytes straight = RunChain(false, &paid, &gone);
  const Bytes reopened = RunChain(true, &paid_again, &gone_again);
  EXPECT_EQ(paid, 4 * M);
  EXPECT_EQ(paid_again, 4 * M);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(gone_again);
  EXPECT_EQ(core::HexLower(reopened), core::HexLower(straight));
  // Two empty hashes would compare equal above, so the length is checked as well.
  EXPECT_EQ(straight.size(), 32u);
}

}  // namespace
}  // namespace framework::x::staking::keeper
