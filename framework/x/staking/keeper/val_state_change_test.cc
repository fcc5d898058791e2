// The bonded-set update and the completion of matured validator
// unbondings, in the form genesis and the end block need.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "framework/x/staking/keeper/ops_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::RecHooks;

using testutil::M;

// Fixes the set at two seats and records the hooks, so a third candidate is enough to force a
// choice. The tests built on it create validators, call the set update, then read status, pools,
// last powers and hook names back through the same store.
struct SetFixture : Fixture {
  std::shared_ptr<RecHooks> rec = std::make_shared<RecHooks>();
  SetFixture() {
    keeper->SetHooks(rec);
    // Reads the stored parameters and changes one field, so that the others, the unbonding time
    // among them, keep the fixture's values.
    Params p = *keeper->GetParams(ctx);
    p.set_max_validators(2);
    if (auto err = keeper->SetParams(ctx, p)) throw errors::Panic(err);
  }
  // Unbonded validators with their tokens in the not-bonded pool.
  void Candidate(char c, int64_t tokens) {
    // The record and the pool have to grow together: bonding a validator later moves its tokens
    // out of the not-bonded pool, which must hold them by then.
    NewVal(c, tokens);
    Fund(NotBondedPoolName, tokens);
  }
  st::Validator Get(char c) { return keeper->GetValidator(ctx, Addr(c)).value(); }
  // Turns updates into letter and power pairs, keeping their order. A validator's consensus key is
  // its letter repeated 32 times, which is how the key is matched. An update for a letter outside
  // a to e is left out of the result, so tests comparing through this helper should stay within
  // those letters.
  std::vector<std::pair<std::string, int64_t>> Powers(const std::vector<ValidatorUpdate>& ups) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& u : ups) {
      for (char c : {'a', 'b', 'c', 'd', 'e'}) {
        if (u.pub_key().ed25519() == Bytes(32, c)) out.emplace_back(std::string(1, c), u.power());
      }
    }
    return out;
  }
  using P = std::vector<std::pair<std::string, int64_t>>;
};

// With two seats and candidates of 5, 9 and 7, the walk from the top takes b and c and leaves a.
// The jailed d has 20 and would come first if it were still in the index.
TEST(ValidatorSetUpdateLeastForm, EnteringValidatorsBondFromTheTop) {
  SetFixture f;
  f.Candidate('a', 5 * M);
  f.Candidate('b', 9 * M);
  f.Candidate('c', 7 * M);
  auto jailed = f.NewVal('d', 20 * M);
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, jailed));  // not in the power index

  auto ups = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
  ASSERT_TRUE(ups) << ups.error().Message();
  // The order matters as well as the content: entering validators are listed from the highest
  // power down.
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"b", 9}, {"c", 7}}));
  EXPECT_EQ(f.Get('b').Status, st::Bonded);
  EXPECT_EQ(f.Get('c').Status, st::Bonded);
  EXPECT_EQ(f.Get('a').Status, st::Unbonded);
  // 9 and 7 million move in together, which gives 16.
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 16 * M);
  // What remains is a's 5. The 20 of d never reached a pool, because d was made by NewVal without
  // the funding that Candidate adds.
  EXPECT_EQ(f.PoolBalance(NotBondedPoolName).Int64(), 5 * M);
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 16);
  // The run also stores the list it returns, so a later reader sees the same updates.
  EXPECT_EQ(f.Powers(*f.keeper->GetValidatorUpdates(f.ctx)), f.Powers(*ups));
  EXPECT_EQ(f.keeper->GetLastValidators(f.ctx)->size(), 2u);
  EXPECT_EQ(f.rec->Names(), (std::vector<std::string>{"AfterValidatorBonded", "AfterValidatorBonded"}));

  // Nothing changed: no updates, the stored list emptied.
  auto again = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_TRUE(f.keeper->GetValidatorUpdates(f.ctx)->empty());
  // The total stays at 16 although the run produced no updates.
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 16);

  // A power change of a bonded validator is an update of its own.
  f.Fund(BondedPoolName, 2 * M);
  // Adds to the record alone, which is why the bonded pool was funded by the same amount just
  // before. Now b has 9 + 2 = 11, and the total is 11 + 7 = 18.
  ASSERT_TRUE(f.keeper->AddValidatorTokensAndShares(f.ctx, f.Get('b'), math::NewInt(2 * M)));
  ups = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"b", 11}}));
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 18);
}

// Follows a seat changing hands twice. First a pushes c out, then b is jailed and c returns before
// its unbonding ends, so the queue, the ids, the pools and the last powers are all seen in both
// directions.
TEST(ValidatorSetUpdateLeastForm, LeavingValidatorsStartUnbonding) {
  SetFixture f;
  f.Candidate('a', 5 * M);
  f.Candidate('b', 9 * M);
  f.Candidate('c', 7 * M);
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  // Drops the hooks of the first bonding, so that the names compared below belong to the exchange
  // of a and c.
  f.rec->events.clear();

  // a grows past c: a enters, c leaves.
  f.Fund(NotBondedPoolName, 5 * M);
  ASSERT_TRUE(f.keeper->AddValidatorTokensAndShares(f.ctx, f.Get('a'), math::NewInt(5 * M)));
  // A later block over the same store: writes made through this context are visible to the reads
  // through f.ctx further down. Height and time differ from the first run so that they can be
  // recognised in c's record.
  const Context later = f.ctx.WithBlockHeight(20).WithBlockTime(core::Time::Unix(2000, 0));
  auto ups = f.keeper->ApplyAndReturnValidatorSetUpdates(later);
  ASSERT_TRUE(ups);
  // b keeps its power of 9 and is therefore absent. The entering validator comes before the
  // leaving one, and a leaver is reported with power 0.
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"a", 10}, {"c", 0}}));
  const st::Validator c = f.Get('c');
  EXPECT_EQ(c.Status, st::Unbonding);
  EXPECT_EQ(c.UnbondingHeight, 20);
  // The unbonding period is 21 days, so the end is 2000 + 1814400 = 1816400 seconds.
  EXPECT_EQ(c.UnbondingTime, core::Time::Unix(2000 + 21 * 24 * 3600, 0));
  // Ids are drawn from a counter whose first value is 1.
  EXPECT_EQ(c.UnbondingIds, std::vector<uint64_t>{1});
  EXPECT_EQ(f.rec->Names(), (std::vector<std::string>{"AfterValidatorBonded", "AfterValidatorBeginUnbonding",
                                                      "AfterUnbondingInitiated"}));
  EXPECT_EQ(f.rec->events.back(), "AfterUnbondingInitiated(1)");
  // Only the difference moved: 10 in, 7 out.
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 19 * M);
  // Before the run this pool held 5 for a, plus the 5 just funded. Taking out 10 and putting back
  // c's 7 leaves 7.
  EXPECT_EQ(f.PoolBalance(NotBondedPoolName).Int64(), 7 * M);
  EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 19);
  // The queue key is built from the end time and the height at which unbonding began, so both have
  // to match the record for the entry to be found again.
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey), std::vector<Bytes>{st::GetValidatorQueueKey(c.UnbondingTime, 20)});
  // Entries remain for a and b, while c's was deleted when it left the set.
  EXPECT_EQ(f.Keys(st::LastValidatorPowerKey).size(), 2u);

  // A jailed bonded validator leaves with power 0, and c, still unbonding,
  // takes its place again: it leaves the unbonding queue.
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('b')));
  ups = f.keeper->ApplyAndReturnValidatorSetUpdates(later);
  // c was not jailed, so it kept its place in the power index while unbonding and is the next
  // candidate once b is gone.
  EXPECT_EQ(f.Powers(*ups), (SetFixture::P{{"c", 7}, {"b", 0}}));
  EXPECT_EQ(f.Get('b').Status, st::Unbonding);
  EXPECT_EQ(f.Get('c').Status, st::Bonded);
  // From 19 million, c's 7 come in and b's 9 go out: 19 + 7 - 9 = 17.
  EXPECT_EQ(f.PoolBalance(BondedPoolName).Int64(), 17 * M);
  st::ValAddresses queued;
  // Both unbondings began in the block called later, so b goes under the very key that held c.
  // Looking at the first key is enough, and the list shows c taken out and b put in.
  ASSERT_TRUE(queued.ParseFromString(*f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Get(f.Keys(st::ValidatorQueueKey).at(0))));
  EXPECT_EQ(queued.addresses_size(), 1);
  EXPECT_EQ(queued.addresses(0), f.ValText(Addr('b')));
}

// Takes three unbonding validators through the queue: a has shares and completes, b is on hold and
// waits, e has no shares and is removed. The same end time with heights 10 and 11 shows that both
// parts of the key have to be reached.
TEST(ValidatorSetUpdateLeastForm, MatureUnbondingsComplete) {
  SetFixture f;
  f.Candidate('a', 5 * M);
  f.Candidate('b', 9 * M);
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  // Both leave the set by being jailed; b is then held.
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('a')));
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('b')));
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  auto held = f.Get('b');
  // A count above zero is what keeps a validator from completing. It is written straight into the
  // record here, without going through the keeper's hold call.
  held.UnbondingOnHoldRefCount = 1;
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, held));
  // One more, without shares, in a slice of its own one block later.
  auto empty = f.NewVal('e', 0, st::Unbonding);
  empty.UnbondingTime = f.Get('a').UnbondingTime;
  empty.UnbondingHeight = 11;
  // Zero shares decide the outcome for e: on completion such a validator is deleted, where one
  // with shares stays on as unbonded.
  empty.DelegatorShares = math::LegacyZeroDec();
  f.Store(empty);
  // The queue insertion takes its key from the record's time and height, so both are set
  // beforehand.
  ASSERT_FALSE(f.keeper->InsertUnbondingValidatorQueue(f.ctx, empty));

  const core::Time due = f.Get('a').UnbondingTime;
  // Not yet mature: nothing happens.
  ASSERT_FALSE(f.keeper->UnbondAllMatureValidators(f.ctx.WithBlockTime(core::Time::Unix(due.UnixSeconds() - 1, 0))));
  EXPECT_EQ(f.Get('a').Status, st::Unbonding);
  // Mature at height 10: a completes (and keeps its record, having shares),
  // b is on hold, e's slice is at height 11.
  ASSERT_FALSE(f.keeper->UnbondAllMatureValidators(f.ctx.WithBlockTime(due)));
  EXPECT_EQ(f.Get('a').Status, st::Unbonded);
  EXPECT_EQ(f.Get('a').UnbondingIds, std::vector<uint64_t>{1});  // kept, its index entry gone
  EXPECT_EQ(f.Get('b').Status, st::Unbonding);
  EXPECT_EQ(f.Get('e').Status, st::Unbonding);
  // The id of a held unbonding stays indexed, so that whoever placed the hold can still find the
  // validator by it.
  EXPECT_TRUE(f.Keys(Bytes(st::UnbondingIndexKey) + st::BE64(f.Get('b').UnbondingIds[0])).size() == 1);
  EXPECT_TRUE(f.Keys(Bytes(st::UnbondingIndexKey) + st::BE64(1)).empty());  // a's id unindexed

  // The time is unchanged and the height alone makes e's slice due. The slice at height 10 is
  // visited again as well, and b is passed over once more.
  ASSERT_FALSE(f.keeper->UnbondAllMatureValidators(f.ctx.WithBlockTime(due).WithBlockHeight(11)));
  EXPECT_TRUE(errors::Is(f.keeper->GetValidator(f.ctx, Addr('e')).error(), st::ErrNoValidatorFound));
  EXPECT_EQ(f.Get('b').Status, st::Unbonding);
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey).size(), 1u);  // b waits in its slice
}

// ---- the guarded transitions, jailing, the queue and the full set update ----

using testutil::OpsFixture;

// The keeper fixture with the recording hooks and pools kept in step.
struct TFixture : OpsFixture {
  // Used both to size the set before a first run and to shrink it between runs. Zero is accepted
  // and leaves no seats.
  void SetMax(uint32_t max) {
    Params p = *keeper->GetParams(ctx);
    p.set_max_validators(max);
    if (auto err = keeper->SetParams(ctx, p)) throw errors::Panic(err);
  }
  void SetUnbondingSeconds(int64_t s) {
    Params p = *keeper->GetParams(ctx);
    // The parameter is held in nanoseconds, so 100 seconds are stored as 100'000'000'000.
    SetUnbondingTimeNanos(p, s * 1'000'000'000);
    if (auto err = keeper->SetParams(ctx, p)) throw errors::Panic(err);
  }
  // Every entry of the staking store.
  std::map<Bytes, Bytes> Snapshot() const {
    // Keys and values are copied out of the iterator, so two snapshots taken around a call can be
    // compared after the store has moved on.
    std::map<Bytes, Bytes> out;
    auto s = ctx.MultiStore()->GetKVStore(stakingKey);
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      out.emplace(Bytes(it->Key()), Bytes(*it->Value()));
    }
    return out;
  }
  // Reads the queue entry straight from the store, without the keeper's own reader. A key that
  // does not exist gives an empty list.
  st::ValAddresses Slice(const core::Time& t, int64_t h) const {
    st::ValAddresses out;
    auto got = ctx.MultiStore()->GetKVStore(stakingKey)->Get(st::GetValidatorQueueKey(t, h));
    if (got) out.ParseFromString(*got);
    return out;
  }
  // Tokens taken from a validator and burnt from the pool of its status.
  void Slash(char c, int64_t tokens) {
    // The status is read before the tokens go, and it chooses the pool to burn from. Removal
    // changes the tokens and power but not the status, so a bonded validator stays bonded until
    // the next set update, whatever power it has left.
    const st::Validator v = Get(c);
    if (!keeper->RemoveValidatorTokens(ctx, v, math::NewInt(tokens))) throw errors::Panic(std::string("remove"));
    // Without the burn the pool would hold more than the records add up to, and CheckRun would
    // report a difference the set update did not cause.
    if (auto err = bank->Base().BurnCoins(ctx, PoolOf(v.Status), Coins{framework::types::NewInt64Coin("stake", tokens)})) {
      throw errors::Panic(err);
    }
  }
  // A failed lookup reads as "removed", so tests can compare deletion like any other status,
  // without a separate check.
  std::string StatusOf(char c) const {
    auto v = keeper->GetValidator(ctx, Addr(c));
    if (!v) return "removed";
    switch (v->Status) {
      case st::Bonded:
        return "bonded";
      case st::Unbonding:
        return "unbonding";
      case st::Unbonded:
        return "unbonded";
      default:
        return "?";
    }
  }
  // Joins the statuses in the order of the letters given: "ab" may give "a:bonded b:unbonding".
  // One comparison then covers the whole group.
  std::string Statuses(std::string_view cs) const {
    std::string out;
    for (char c : cs) out += (out.empty() ? "" : " ") + std::string(1, c) + ":" + StatusOf(c);
    return out;
  }
};

using Transition = errors::Result<st::Validator> (Keeper::*)(const Context&, const st::Validator&) const;

// Four transitions with two wrong starting statuses each make the eight rows. A refusal must leave
// no trace, so the whole store is compared and not just the validator's record.
TEST(ValidatorTransitions, GuardsRefuseEveryOtherStatus) {
  struct Case {
    const char* name;
    Transition op;
    st::BondStatus from;
  } cases[] = {
      {"bondedToUnbonding", &Keeper::bondedToUnbonding, st::Unbonded},
      {"bondedToUnbonding", &Keeper::bondedToUnbonding, st::Unbonding},
      {"unbondingToBonded", &Keeper::unbondingToBonded, st::Unbonded},
      {"unbondingToBonded", &Keeper::unbondingToBonded, st::Bonded},
      {"unbondedToBonded", &Keeper::unbondedToBonded, st::Unbonding},
      {"unbondedToBonded", &Keeper::unbondedToBonded, st::Bonded},
      {"unbondingToUnbonded", &Keeper::UnbondingToUnbonded, st::Unbonded},
      {"unbondingToUnbonded", &Keeper::UnbondingToUnbonded, st::Bonded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.from));
    TFixture f;
    const st::Validator v = f.Val('v', 3 * M, c.from);
    // Taken after the validator is stored, so that any difference comes from the refused call.
    const auto before = f.Snapshot();
    // The inner dereference binds before the member pointer operator, and the outer parentheses
    // are needed because a call would otherwise bind first.
    auto got = (*f.keeper.*c.op)(f.ctx, v);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "bad state transition " + std::string(c.name) + ", validator: " + v.String());
    EXPECT_FALSE(got.error()->ACICode().has_value());  // plain, no registered code
    EXPECT_EQ(f.Snapshot(), before);
    EXPECT_TRUE(f.rec->events.empty());
  }
}

// Unlike the guarded transitions, this method deletes the power entry before it looks at the
// status, so a refusal does leave a change behind. A caller must therefore not keep the store's
// writes after this error.
TEST(ValidatorTransitions, BeginUnbondingRefusesAfterTakingThePowerEntry) {
  for (st::BondStatus from : {st::Unbonded, st::Unbonding}) {
    SCOPED_TRACE(from);
    TFixture f;
    const st::Validator v = f.Val('v', 3 * M, from);
    ASSERT_EQ(f.Keys(st::ValidatorsByPowerIndexKey).size(), 1u);
    auto got = f.keeper->BeginUnbondingValidator(f.ctx, v);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "should not already be unbonded or unbonding, validator: " + v.String());
    // Its caller fails as a whole and drops the branch with this deletion.
    EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
    // The refusal comes before an id is drawn and before anything is queued.
    EXPECT_TRUE(f.Keys(st::UnbondingIDKey).empty());
    EXPECT_TRUE(f.Keys(st::ValidatorQueueKey).empty());
    EXPECT_TRUE(f.rec->events.empty());
  }
}

// Each row is a small scenario on a fixture of its own, which lets the bodies count on the first
// id being 1 and on the indexes holding nothing but their own validators.
TEST(ValidatorTransitions, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(TFixture&)> run;
  } cases[] = {
      {"bonding an unbonding validator takes it out of its slice and keeps its unbonding fields",
       [](TFixture& f) {
         // Both begin in the same block and so share one slice. With w still in it, removing v can
         // be told apart from deleting the whole slice.
         for (char c : {'v', 'w'}) ASSERT_TRUE(f.keeper->BeginUnbondingValidator(f.ctx, f.Val(c, 3 * M, st::Bonded)));
         const st::Validator u = f.Get('v');
         ASSERT_EQ(f.Slice(u.UnbondingTime, u.UnbondingHeight).addresses_size(), 2);
         f.rec->events.clear();
         // Bonding happens in another block, at height 30, so a time or height rewritten by the
         // transition would show against the values saved in u.
         auto bonded = f.keeper->unbondingToBonded(f.At(30, f.Plus(60)), u);
         ASSERT_TRUE(bonded) << bonded.error().Message();
         const st::Validator got = f.Get('v');
         EXPECT_EQ(got.Status, st::Bonded);
         EXPECT_EQ(got.UnbondingTime, u.UnbondingTime);
         EXPECT_EQ(got.UnbondingHeight, u.UnbondingHeight);
         EXPECT_EQ(got.UnbondingIds, u.UnbondingIds);
         // The old time and height still name the slice, since bonding left them in the record.
         const auto left = f.Slice(u.UnbondingTime, u.UnbondingHeight);
         ASSERT_EQ(left.addresses_size(), 1);
         EXPECT_EQ(left.addresses(0), f.ValText(Addr('w')));
         EXPECT_EQ(f.rec->Names(), std::vector<std::string>{"AfterValidatorBonded"});
         EXPECT_EQ(f.rec->events[0], "AfterValidatorBonded(" + core::HexLower(*got.GetConsAddr()) + "," +
                                         core::HexLower(Addr('v')) + ")");
       }},
      {"two unbondings append two ids in the order drawn",
       [](TFixture& f) {
         auto first = f.keeper->bondedToUnbonding(f.ctx, f.Val('v', 3 * M, st::Bonded));
         ASSERT_TRUE(first);
         // Works on the record returned by the step before, which already carries the unbonding
         // status that this guard asks for.
         ASSERT_TRUE(f.keeper->unbondingToBonded(f.ctx, *first));
         ASSERT_TRUE(f.keeper->bondedToUnbonding(f.At(11, f.Plus(5)), f.Get('v')));
         EXPECT_EQ(f.Get('v').UnbondingIds, (std::vector<uint64_t>{1, 2}));
         // Bonding again does not drop the first id: it stays in the record and still leads to the
         // validator, next to the second.
         for (uint64_t id : {1, 2}) {
           EXPECT_EQ(*f.keeper->GetValidatorByUnbondingID(f.ctx, id)->OperatorAddress, f.ValText(Addr('v')));
           EXPECT_EQ(*f.keeper->GetUnbondingType(f.ctx, id), st::UnbondingType::ValidatorUnbonding);
         }
         EXPECT_EQ(f.rec->Names(),
                   (std::vector<std::string>{"AfterValidatorBeginUnbonding", "AfterUnbondingInitiated",
                                             "AfterValidatorBonded", "AfterValidatorBeginUnbonding",
                                             "AfterUnbondingInitiated"}));
         EXPECT_EQ(f.rec->events[1], "AfterUnbondingInitiated(1)");
         EXPECT_EQ(f.rec->events[4], "AfterUnbondingInitiated(2)");
       }},
      {"the unbonding time is the block time plus the parameter, the height the block's",
       [](TFixture& f) {
         Params p = *f.keeper->GetParams(f.ctx);
         // One and a half seconds and one nanosecond, chosen so that the sum has to carry:
         // 1000.999999999 + 1.500000001 = 1002.500000000.
         SetUnbondingTimeNanos(p, 1'500'000'001);
         ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
         const Context at = f.At(77, core::Time::Unix(1000, 999'999'999));
         auto u = f.keeper->BeginUnbondingValidator(at, f.Val('v', 3 * M, st::Bonded));
         ASSERT_TRUE(u);
         EXPECT_EQ(f.Get('v').UnbondingTime, core::Time::Unix(1002, 500'000'000));
         EXPECT_EQ(f.Get('v').UnbondingHeight, 77);
         EXPECT_EQ(f.Keys(st::ValidatorQueueKey),
                   std::vector<Bytes>{st::GetValidatorQueueKey(core::Time::Unix(1002, 500'000'000), 77)});
         // An unbonding validator that is not jailed keeps its power entry.
         EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey).size(), 1u);
       }},
      {"a jailed bonded validator unbonds without a power entry",
       [](TFixture& f) {
         ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Val('v', 3 * M, st::Bonded)));
         // The record is read again because jailing returns no updated copy, and the unbonding has
         // to see the jailed flag in order not to put the power entry back.
         ASSERT_TRUE(f.keeper->BeginUnbondingValidator(f.ctx, f.Get('v')));
         EXPECT_EQ(f.Get('v').Status, st::Unbonding);
         EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
       }},
      {"jailing twice is staking error 7, unjailing an unjailed validator a plain error",
       [](TFixture& f) {
         const st::Validator v = f.Val('v', 3 * M, st::Bonded);
         // Kept for comparison: the tokens do not change in between, so unjailing must rebuild
         // exactly this key.
         const Bytes entry = f.Keys(st::ValidatorsByPowerIndexKey).at(0);
         ASSERT_FALSE(f.keeper->jailValidator(f.ctx, v));
         EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
         const st::Validator jailed = f.Get('v');
         auto again = f.keeper->jailValidator(f.ctx, jailed);
         ASSERT_TRUE(again);
         EXPECT_TRUE(errors::Is(again, st::ErrValidatorJailed));
         EXPECT_EQ(st::ErrValidatorJailed->ACICode(), std::optional<uint32_t>(7));
         EXPECT_EQ(again.Message(), "cannot jail already jailed validator, validator: " + jailed.String() +
                                        ": validator for this address is currently jailed");
         // Unjailing restores the entry of the current tokens and bonds nothing.
         ASSERT_FALSE(f.keeper->unjailValidator(f.ctx, jailed));
         EXPECT_FALSE(f.Get('v').Jailed);
         EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey), std::vector<Bytes>{entry});
         EXPECT_EQ(f.Get('v').Status, st::Bonded);
         // Needs the fresh record, as the local copy still says jailed and would pass the guard.
         auto twice = f.keeper->unjailValidator(f.ctx, f.Get('v'));
         ASSERT_TRUE(twice);
         EXPECT_FALSE(errors::Is(twice, st::ErrValidatorJailed));
         EXPECT_EQ(twice.Message(), "cannot unjail already unjailed validator, validator: " + f.Get('v').String());
         // Neither jailing nor unjailing calls a hook, and the two refused calls do not either.
         EXPECT_TRUE(f.rec->events.empty());
       }},
      {"completing an unbonding fires no hook and leaves the power index",
       [](TFixture& f) {
         ASSERT_TRUE(f.keeper->BeginUnbondingValidator(f.ctx, f.Val('v', 3 * M, st::Bonded)));
         const auto index = f.Keys(st::ValidatorsByPowerIndexKey);
         const auto queue = f.Keys(st::ValidatorQueueKey);
         f.rec->events.clear();
         auto done = f.keeper->UnbondingToUnbonded(f.ctx, f.Get('v'));
         ASSERT_TRUE(done);
         EXPECT_EQ(f.Get('v').Status, st::Unbonded);
         EXPECT_EQ(f.Get('v').UnbondingIds, std::vector<uint64_t>{1});
         EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey), index);
         // The transition itself leaves the slice alone. Clearing it belongs to
         // UnbondAllMatureValidators, which walks the queue and calls for the completion.
         EXPECT_EQ(f.Keys(st::ValidatorQueueKey), queue);
         EXPECT_TRUE(f.rec->events.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    c.run(f);
  }
}

// Each hook is made to fail by name, and its error has to come back unchanged as the result of the
// transition that fires it.
TEST(ValidatorTransitions, AHookErrorIsTheTransitionsError) {
  struct Case {
    const char* hook;
    st::BondStatus from;
  } cases[] = {{"AfterValidatorBonded", st::Unbonded},
               {"AfterValidatorBeginUnbonding", st::Bonded},
               {"AfterUnbondingInitiated", st::Bonded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    TFixture f;
    f.rec->fail.insert(c.hook);
    const st::Validator v = f.Val('v', 3 * M, c.from);
    // The starting status picks the transition that reaches the hook. In the third row
    // AfterValidatorBeginUnbonding has already succeeded when AfterUnbondingInitiated fails.
    auto got = c.from == st::Bonded ? f.keeper->bondedToUnbonding(f.ctx, v) : f.keeper->unbondedToBonded(f.ctx, v);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), std::string(c.hook) + " failed");
  }
}

// ---- the validator queue ----

// The block of the queue tests: time T0, height H0; unbonding time 100 s.
const core::Time kT0 = core::Time::Unix(5000, 500);
constexpr int64_t kH0 = 50;

// Prepares queue entries at chosen distances from one fixed block, so the table rows can speak in
// offsets instead of absolute times.
struct QFixture : TFixture {
  QFixture() { SetUnbondingSeconds(100); }
  // A validator queued under (T0 + dt ns, H0 + dh): unbonding through
  // BeginUnbondingValidator, or any other status written in directly.
  void Queue(char c, int64_t dt, int64_t dh, st::BondStatus status, bool shares, bool held) {
    // Offsets beyond the second rely on Unix normalising the nanoseconds: with dt of
    // -1'000'000'000 the result is 4999 seconds and 500 nanoseconds.
    const core::Time t = core::Time::Unix(kT0.UnixSeconds(), int64_t{kT0.Nanosecond()} + dt);
    // Starts out bonded in both paths, because BeginUnbondingValidator refuses a validator that is
    // already unbonded or unbonding.
    st::Validator v = Val(c, shares ? 3 * M : 0, st::Bonded);
    if (status == st::Unbonding) {
      // Begins 100 seconds before the wanted end, the length set in the constructor. For dt 0 that
      // is 4900 s and 500 ns, and the keeper's own addition lands on T0 exactly.
      const Context began = At(kH0 + dh, core::Time::Unix(t.UnixSeconds() - 100, t.Nanosecond()));
      auto u = keeper->BeginUnbondingValidator(began, v);
      if (!u) throw errors::Panic(u.error());
      // Its tokens follow it into the not-bonded pool, as the set update moves them.
      if (shares && keeper->bondedTokensToNotBonded(ctx, math::NewInt(3 * M))) throw errors::Panic(std::string("pool"));
      // The hold is placed through the id just drawn, which is the last one in the list.
      if (held && keeper->PutUnbondingOnHold(ctx, u->UnbondingIds.back())) throw errors::Panic(std::string("hold"));
      return;
    }
    // This path draws no id and moves no tokens. Time and height have to be in the record before
    // the insertion, which derives the key from them.
    v.Status = status;
    v.UnbondingTime = t;
    v.UnbondingHeight = kH0 + dh;
    Store(v);
    if (auto err = keeper->InsertUnbondingValidatorQueue(ctx, v)) throw errors::Panic(err);
  }
  // The offset shifts the height alone, and the time stays at T0.
  Context Block(int64_t dh = 0) const { return At(kH0 + dh, kT0); }
  // The operators named by AfterValidatorRemoved, in order.
  std::string Removed() const {
    std::string out;
    for (const auto& e : rec->events) {
      // An event ends in the operator address in hex and a closing bracket, so the two characters
      // before the bracket are the last address byte. That byte is the validator's letter: "62" is
      // 0x62, which is 'b'.
      if (e.starts_with("AfterValidatorRemoved(")) out += static_cast<char>(std::stoi(e.substr(e.size() - 3, 2), nullptr, 16));
    }
    return out;
  }
};

// A slice is due when its time is at or before the block's and its height is too. The rows place
// slices on both sides of these limits and mix validators that complete, wait, disappear or stop
// the walk.
TEST(ValidatorQueue, MaturingByTimeAndHeight) {
  // A row that gives just the letter means an ordinary unbonding validator with shares and no
  // hold.
  struct QVal {
    char c;
    st::BondStatus status = st::Unbonding;
    bool shares = true;
    bool held = false;
  };
  struct QSlice {
    int64_t dt_ns;
    int64_t dh;
    std::vector<QVal> vals;
  };
  // The expected statuses are listed by letter, while removed keeps the order of the hooks. That
  // difference is what shows the order of completion: "ba" for a pair whose statuses are listed a
  // first.
  struct Case {
    const char* name;
    std::vector<QSlice> slices;
    const char* err;
    const char* after;
    size_t slices_left;
    const char* removed = "";
    // Asks for a second part in which the hold is lifted and a further block completes the
    // validator.
    bool release = false;
  } cases[] = {
      {"time and height equal to the block's are mature", {{0, 0, {{'a'}}}}, "", "a:unbonded", 0},
      {"an earlier time with a greater height is visited and left", {{-1'000'000'000, 1, {{'a'}}}}, "",
       "a:unbonding", 1},
      {"one nanosecond after the block time is not visited", {{1, -5, {{'a', st::Bonded}}}}, "", "a:bonded", 1},
      {"a held validator is skipped, and completes once released", {{0, 0, {{'a', st::Unbonding, true, true}}}}, "",
       "a:unbonding", 1, "", true},
      {"without shares removed, with shares kept unbonded",
       {{-7, 0, {{'a'}, {'e', st::Unbonding, false}}}}, "", "a:unbonded e:removed", 0, "e"},
      {"two under one key complete in insertion order",
       {{0, 0, {{'b', st::Unbonding, false}, {'a', st::Unbonding, false}}}}, "", "a:removed b:removed", 0, "ba"},
      {"earlier slices first, the later one untouched",
       {{-2, -1, {{'b', st::Unbonding, false}}}, {-1, -3, {{'a', st::Unbonding, false}}}, {5, 0, {{'c'}}}}, "",
       "a:removed b:removed c:unbonding", 1, "ba"},
      {"a bonded validator in a due slice fails the step", {{0, 0, {{'a', st::Bonded}}}},
       "unexpected validator in unbonding queue; status was not unbonding", "a:bonded", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFixture f;
    std::string names;
    for (const auto& s : c.slices) {
      for (const auto& v : s.vals) {
        f.Queue(v.c, s.dt_ns, s.dh, v.status, v.shares, v.held);
        names += v.c;
      }
    }
    // Letters are collected in queue order, which some rows reverse on purpose, and the expected
    // statuses are written alphabetically.
    std::sort(names.begin(), names.end());
    // Queue goes through real unbondings, whose hooks would otherwise remain in the record.
    f.rec->events.clear();
    // Keys order by time before height, so an earlier time with height 51 lies inside the range
    // walked for a block at height 50. The walk therefore has to check the height separately and
    // leave such a slice in place.
    auto err = f.keeper->UnbondAllMatureValidators(f.Block());
    EXPECT_EQ(err ? err.Message() : "", c.err);
    EXPECT_EQ(f.Statuses(names), c.after);
    EXPECT_EQ(f.Keys(st::ValidatorQueueKey).size(), c.slices_left);
    EXPECT_EQ(f.Removed(), c.removed);
    // Completion keeps the record's ids and drops their index entries.
    for (char n : names) {
      // A removed validator has no record to read, and one still unbonding keeps its index
      // entries, so the check is limited to those that completed and stayed.
      if (f.StatusOf(n) != "unbonded") continue;
      for (uint64_t id : f.Get(n).UnbondingIds) {
        EXPECT_TRUE(errors::Is(f.keeper->GetValidatorByUnbondingID(f.ctx, id).error(), st::ErrNoValidatorFound));
      }
    }
    if (c.release) {
      // Lifting the hold before completion is possible at this point because the slice was kept
      // while the validator was held.
      ASSERT_FALSE(f.keeper->UnbondingCanComplete(f.ctx, f.Get('a').UnbondingIds.back()));
      EXPECT_EQ(f.StatusOf('a'), "unbonding");  // the next end block completes it
      // One block higher at the same time. The slice of T0 and height 50 is still within reach and
      // is deleted once its validator is done.
      ASSERT_FALSE(f.keeper->UnbondAllMatureValidators(f.Block(1)));
      EXPECT_EQ(f.StatusOf('a'), "unbonded");
      EXPECT_TRUE(f.Keys(st::ValidatorQueueKey).empty());
    }
  }
}

// Covers the handling of a single slice: reading a missing one, trimming by address, refusing
// broken content, deleting the last entry, and the range of the iterator.
TEST(ValidatorQueue, SlicesAreReadAndTrimmedByDecodedAddress) {
  QFixture f;
  // No entry: an empty list.
  auto none = f.keeper->GetUnbondingValidators(f.ctx, kT0, kH0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The deletion takes the slice from the record's time and height, and the entry to remove from
  // its operator address. Tokens play no part, hence zero.
  st::Validator a = f.Val('a', 0, st::Unbonding);
  a.UnbondingTime = kT0;
  a.UnbondingHeight = kH0;
  std::string upper = f.ValText(Addr('a'));
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string b = f.ValText(Addr('b'));
  // Four entries, of which two spell the address of a. Comparing text would leave the upper-case
  // one behind, while comparing decoded bytes removes both and keeps the two b entries in order.
  ASSERT_FALSE(f.keeper->SetUnbondingValidatorsQueue(f.ctx, kT0, kH0, {f.ValText(Addr('a')), b, upper, b}));
  // Every occurrence of a goes, the same bytes in another spelling too.
  ASSERT_FALSE(f.keeper->DeleteValidatorQueue(f.ctx, a));
  EXPECT_EQ(*f.keeper->GetUnbondingValidators(f.ctx, kT0, kH0), (std::vector<std::string>{b, b}));
  // An entry that does not decode is the error, and nothing is written.
  ASSERT_FALSE(f.keeper->SetUnbondingValidatorsQueue(f.ctx, kT0, kH0, {b, "nonsense", f.ValText(Addr('a'))}));
  EXPECT_TRUE(f.keeper->DeleteValidatorQueue(f.ctx, a));
  EXPECT_EQ(f.keeper->GetUnbondingValidators(f.ctx, kT0, kH0)->size(), 3u);
  // The last one out deletes the slice.
  ASSERT_FALSE(f.keeper->SetUnbondingValidatorsQueue(f.ctx, kT0, kH0, {f.ValText(Addr('a'))}));
  ASSERT_FALSE(f.keeper->DeleteValidatorQueue(f.ctx, a));
  EXPECT_TRUE(f.Keys(st::ValidatorQueueKey).empty());

  // The iterator ends with the slice of its end time and height.
  for (int64_t dh : {-1, 0, 1}) ASSERT_FALSE(f.keeper->SetUnbondingValidatorsQueue(f.ctx, kT0, kH0 + dh, {b}));
  auto it = f.keeper->ValidatorQueueIterator(f.ctx, kT0, kH0);
  ASSERT_TRUE(it);
  std::vector<int64_t> heights;
  // The second part of a parsed key is its height.
  for (; (*it)->Valid(); (*it)->Next()) heights.push_back(st::ParseValidatorQueueKey((*it)->Key())->second);
  EXPECT_EQ(heights, (std::vector<int64_t>{kH0 - 1, kH0}));
  (*it).reset();
  // The iterator is released first, so that the store is not changed under it. Deleting height 50
  // leaves 49 and 51.
  ASSERT_FALSE(f.keeper->DeleteValidatorQueueTimeSlice(f.ctx, kT0, kH0));
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey).size(), 2u);
}

// Anything unreadable in a due slice must fail the walk rather than be skipped. A healthy
// validator queued behind it shows that the walk stops there.
TEST(ValidatorQueue, BrokenEntriesFailTheStep) {
  // One second before T0, so the broken slice is met before the healthy one.
  const Bytes good_key = st::GetValidatorQueueKey(core::Time::Unix(kT0.UnixSeconds() - 1, 0), kH0);
  auto addrs = [](std::vector<std::string> texts) {
    st::ValAddresses m;
    for (auto& t : texts) m.add_addresses(t);
    return m.SerializeAsString();
  };
  // Lends its address text to the table, and the cases themselves run on fixtures of their own.
  QFixture f;
  struct Case {
    const char* name;
    // The first row spells its key out by hand: a prefix byte, the length 29, a time text of 29
    // characters and a height. The length is right and the year 0000 sorts first, so the walk
    // reaches the entry and fails on the date itself.
    Bytes key;
    Bytes value;
    // Compared as a prefix, because the parser adds its own detail after it.
    std::string err;
  } cases[] = {
      {"a time that does not parse", Bytes("\x43") + st::BE64(29) + "0000-13-45T99:99:99.999999999" + st::BE64(1),
       addrs({}), "failed to parse unbonding key: "},
      {"a value that is no address list", good_key, "\xff", ""},
      {"an address that does not decode", good_key, addrs({"nonsense"}), ""},
      {"a validator that does not exist", good_key, addrs({f.ValText(Addr('z'))}),
       "validator in the unbonding queue was not found: validator does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFixture g;
    g.Queue('a', 0, 0, st::Unbonding, true, false);  // due after the broken slice
    // Written straight to the store, since the keeper's setter encodes a proper list and could not
    // produce these entries.
    g.ctx.MultiStore()->GetKVStore(g.stakingKey)->Set(c.key, c.value);
    auto err = g.keeper->UnbondAllMatureValidators(g.Block());
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with(c.err)) << err.Message();
    EXPECT_EQ(g.StatusOf('a'), "unbonding");
  }
}

// ---- the set update ----

// The update list as "c:power", keys named by their validator's letter.
std::vector<std::string> Named(const std::vector<ValidatorUpdate>& ups) {
  std::vector<std::string> out;
  for (const auto& u : ups) out.push_back(std::string(1, u.pub_key().ed25519().at(0)) + ":" + std::to_string(u.power()));
  return out;
}

// After a run: the last-power entries are the bonded set with its powers,
// the updates give each validator's new power (0 for one not bonded), the
// total is the sum, and the bonded pool holds the bonded validators' tokens
// while the other holds everyone else's and the unbonding balances.
void CheckRun(TFixture& f, const std::vector<ValidatorUpdate>& ups, bool check_total = true) {
  std::map<Bytes, int64_t> last, bonded;
  ASSERT_FALSE(f.keeper->IterateLastValidatorPowers(f.ctx, [&](BytesView op, int64_t p) {
    last.emplace(Bytes(op), p);
    // Returning false lets the iteration go on to the next entry.
    return false;
  }));
  int64_t bonded_tokens = 0, other_tokens = 0, sum = 0;
  const auto all = f.keeper->GetAllValidators(f.ctx).value();
  for (const auto& v : all) {
    const Bytes op = *f.valCodec->StringToBytes(*v.OperatorAddress);
    if (v.IsBonded()) {
      // Power is whole units of M tokens, with the rest dropped: 3'500'000 tokens give 3.
      bonded.emplace(op, v.ConsensusPower(math::NewInt(M)));
      bonded_tokens += v.Tokens.Int64();
    } else {
      other_tokens += v.Tokens.Int64();
    }
  }
  // Comparing the maps catches a missing entry, one left over from a validator that has gone, and
  // a wrong power.
  EXPECT_EQ(last, bonded);
  for (const auto& [_, p] : last) sum += p;
  for (const auto& u : ups) {
    // Consensus key and operator address are made from the same letter, which allows the way back
    // from one to the other.
    const Bytes op = Addr(u.pub_key().ed25519().at(0));
    EXPECT_EQ(u.power(), bonded.contains(op) ? bonded[op] : 0) << core::HexLower(op);
  }
  // Turned off where a test has set the total to a value of its own.
  if (check_total) {
    EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), sum);
  }
  // Tokens being undelegated no longer count towards a validator, but they stay in the not-bonded
  // pool until they are paid out.
  ASSERT_FALSE(f.keeper->IterateUnbondingDelegations(f.ctx, [&](int64_t, const UnbondingDelegation& ubd) {
    for (const auto& e : ubd.Entries) other_tokens += e.Balance.Int64();
    return false;
  }));
  EXPECT_EQ(f.Pool(BondedPoolName), bonded_tokens);
  EXPECT_EQ(f.Pool(NotBondedPoolName), other_tokens);
}

// Each row bonds a starting set in a first run, changes something, and looks at the second run
// alone. CheckRun follows both, so a row's own check can stick to what is special about it.
TEST(ValidatorSetUpdate, EdgeCases) {
  struct Case {
    const char* name;
    uint32_t max;
    std::vector<std::pair<char, int64_t>> set;  // bonded by a first run
    std::function<void(TFixture&)> change;
    std::vector<std::string> want;
    // Optional, for results that the general check does not cover.
    std::function<void(TFixture&)> check = nullptr;
    // Set for the row that stores a total of 999, which is not the sum of the powers.
    bool total_kept = false;
  } cases[] = {
      {"an unchanged power gets no update and no rewrite of its entry", 3, {{'a', 5 * M}, {'b', 3 * M}},
       [](TFixture& f) {
         // The same power in a longer encoding: a rewrite would shorten it.
         f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetLastValidatorPowerKey(Addr('a')), Bytes("\x08\x85\x00", 3));
         f.Fund(BondedPoolName, M);
         ASSERT_TRUE(f.keeper->AddValidatorTokensAndShares(f.ctx, f.Get('b'), math::NewInt(M)));
       },
       {"b:4"},
       [](TFixture& f) {
         // The explicit length keeps the trailing zero byte in the comparison. In this varint 0x85
         // carries 5 with a continuation bit and 0x00 adds nothing, whereas a rewrite would give
         // the two bytes 0x08 and 0x05.
         EXPECT_EQ(*f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Get(st::GetLastValidatorPowerKey(Addr('a'))),
                   Bytes("\x08\x85\x00", 3));
       }},
      {"the first entry of power 0 ends the walk; the bonded ones after it leave", 4,
       {{'a', 5 * M}, {'b', 4 * M}, {'c', 3 * M}},
       [](TFixture& f) {
         // Leaves b with 500'000 tokens and, after the next line, c with 200'000. Both are below
         // one unit of M and so have power 0.
         f.Slash('b', 3'500'000);
         f.Slash('c', 2'800'000);
         f.Val('d', 900'000, st::Unbonded);  // would bond at power 0 if the walk went on
       },
       {"b:0", "c:0"},
       [](TFixture& f) {
         EXPECT_EQ(f.Statuses("abcd"), "a:bonded b:unbonding c:unbonding d:unbonded");
         // Of the earlier 5 + 4 + 3 = 12, a's 5 is what is left.
         EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 5);
       }},
      {"MaxValidators 0 handles none: the whole last set leaves", 2, {{'a', 5 * M}, {'b', 3 * M}},
       [](TFixture& f) { f.SetMax(0); }, {"a:0", "b:0"},
       [](TFixture& f) { EXPECT_EQ(f.Statuses("ab"), "a:unbonding b:unbonding"); }},
      {"a run that changes nothing", 2, {{'a', 5 * M}, {'b', 3 * M}},
       [](TFixture& f) { ASSERT_FALSE(f.keeper->SetLastTotalPower(f.ctx, math::NewInt(999))); }, {},
       [](TFixture& f) {
         // With no updates the run does not write the total, so the planted value survives.
         EXPECT_EQ(f.keeper->GetLastTotalPower(f.ctx)->Int64(), 999);
         // The list of updates is still written, as an empty one, and so replaces what the first
         // run left.
         EXPECT_EQ(f.Keys(st::ValidatorUpdatesKey).size(), 1u);
         EXPECT_TRUE(f.keeper->GetValidatorUpdates(f.ctx)->empty());
       },
       true},
      {"a jailed bonded validator leaves with power 0", 2, {{'a', 5 * M}, {'b', 3 * M}},
       [](TFixture& f) { ASSERT_FALSE(f.keeper->jailValidator(f.ctx, f.Get('a'))); }, {"a:0"},
       [](TFixture& f) {
         EXPECT_EQ(f.Statuses("ab"), "a:unbonding b:bonded");
         EXPECT_TRUE(f.Get('a').Jailed);
         EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey).size(), 1u);
       }},
      {"one joining and one of equal tokens leaving move nothing between the pools", 2,
       {{'a', 5 * M}, {'c', 3 * M}},
       [](TFixture& f) {
         f.Val('b', 3 * M, st::Unbonded);  // ranks above c: equal power, smaller operator
         // Reset after the funding done by Val, so the count covers the set update alone. 3 in and
         // 3 out cancel, and a difference of zero needs no transfer.
         f.bank->calls = 0;
       },
       {"b:3", "c:0"}, [](TFixture& f) { EXPECT_EQ(f.bank->calls, 0); }},
      {"tokens fallen below one power unit while bonded leave", 2, {{'a', 5 * M}, {'b', 3 * M}},
       [](TFixture& f) { f.Slash('b', 2'000'001); }, {"b:0"},
       [](TFixture& f) { EXPECT_EQ(f.Statuses("ab"), "a:bonded b:unbonding"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    f.SetMax(c.max);
    for (const auto& [v, tokens] : c.set) f.Val(v, tokens, st::Unbonded);
    auto first = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
    ASSERT_TRUE(first) << first.error().Message();
    // Confirms the starting point, so a failure further down can be put on the second run.
    CheckRun(f, *first);
    c.change(f);
    f.rec->events.clear();
    // The second run takes place in a later block, at height 11, so validators leaving now begin
    // their unbonding there.
    auto ups = f.keeper->ApplyAndReturnValidatorSetUpdates(f.At(11, f.Plus(5)));
    ASSERT_TRUE(ups) << ups.error().Message();
    EXPECT_EQ(Named(*ups), c.want);
    // The stored list must be that of the second run, with nothing left from the first.
    EXPECT_EQ(Named(*f.keeper->GetValidatorUpdates(f.ctx)), c.want);
    CheckRun(f, *ups, !c.total_kept);
    if (c.check) c.check(f);
  }
}

// With a single seat, b at 7 displaces a at 5. Entering validators are bonded during the walk and
// leavers are handled after it, so the hooks come in the same order as the updates.
TEST(ValidatorSetUpdate, HooksFireInTransitionOrder) {
  TFixture f;
  f.SetMax(1);
  f.Val('a', 5 * M, st::Unbonded);
  ASSERT_TRUE(f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx));
  f.Val('b', 7 * M, st::Unbonded);
  f.rec->events.clear();
  auto ups = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
  ASSERT_TRUE(ups);
  EXPECT_EQ(Named(*ups), (std::vector<std::string>{"b:7", "a:0"}));
  EXPECT_EQ(f.rec->Names(), (std::vector<std::string>{"AfterValidatorBonded", "AfterValidatorBeginUnbonding",
                                                      "AfterUnbondingInitiated"}));
  // One net transfer: 7 in, 5 out.
  EXPECT_EQ(f.Pool(BondedPoolName), 7 * M);
  EXPECT_EQ(f.Pool(NotBondedPoolName), 5 * M);
}

// Each row plants one contradiction between the power index, the last powers and the records, and
// expects the run to fail with an error instead of passing over it.
TEST(ValidatorSetUpdate, BrokenPowerIndexFailsTheRun) {
  struct Case {
    const char* name;
    std::function<void(TFixture&)> setup;
    std::string err;
  } cases[] = {
      {"an entry without its record",
       [](TFixture& f) {
         // The record is built but not stored, so the power entry added next points at nothing.
         const st::Validator ghost = f.NewVal('z', 9 * M, st::Unbonded, /*store=*/false);
         ASSERT_FALSE(f.keeper->SetNewValidatorByPowerIndex(f.ctx, ghost));
       },
       "validator record not found for address: " + core::HexUpper(Addr('z'))},
      {"a jailed record met in the index",
       [](TFixture& f) {
         // The flag is set by hand because jailValidator would also take the validator out of the
         // index, and the contradiction would be gone.
         st::Validator v = f.Val('j', 9 * M, st::Unbonded);
         v.Jailed = true;
         ASSERT_FALSE(f.keeper->SetValidator(f.ctx, v));
       },
       "should never retrieve a jailed validator from the power store"},
      {"a status outside 1 to 3",
       [](TFixture& f) { f.Val('u', 9 * M, static_cast<st::BondStatus>(0)); }, "unexpected validator status"},
      {"a leaver without its record",
       [](TFixture& f) { ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('y'), 4)); },
       "validator record not found for address: " + core::HexUpper(Addr('y'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f;
    c.setup(f);
    auto got = f.keeper->ApplyAndReturnValidatorSetUpdates(f.ctx);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

// Runs random delegations, undelegations, jailings and parameter changes through 200 blocks and
// holds the result of each block against CheckRun. Eight validators compete for a changing number
// of seats, so they enter, leave and return in combinations the tables do not list.
TEST(ValidatorSetUpdate, RandomRunsKeepTheSetAndThePoolsInStep) {
  TFixture f;
  // Blocks are 1 to 40 seconds apart, so a 60 second period lets unbondings end within the runs.
  f.SetUnbondingSeconds(60);
  f.SetMax(4);
  const std::string vals = "abcdefgh";
  const std::string dels = "xy";
  for (char d : dels) f.FundAcc(d, 1'000'000 * M);
  // A fixed seed gives the same engine output on every run. The draws use the remainder directly,
  // as the standard distributions may differ between libraries.
  std::mt19937_64 rng(115);
  auto pick = [&](const std::string& s) { return s[rng() % s.size()]; };
  // From 100'000 to 6'099'999 tokens, so some validators start below one unit of power.
  auto amount = [&] { return int64_t(100'000 + rng() % (6 * M)); };
  for (char v : vals) {
    // Created empty and then filled by a delegation, so that tokens, shares, pool and delegation
    // records agree and can be undelegated later.
    f.Val(v, 0, st::Unbonded);
    ASSERT_TRUE(f.keeper->Delegate(f.ctx, f.Acc(pick(dels)), math::NewInt(amount()), st::Unbonded, f.Get(v), true));
  }
  int64_t height = 10;
  core::Time now = f.ctx.BlockTime();
  int changes = 0;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (int n = 1 + rng() % 3; n > 0; --n) {
      const char v = pick(vals);
      const char d = pick(dels);
      // A validator whose shares were all undelegated is deleted when its unbonding completes, so
      // a letter may no longer have a record.
      if (!f.Has(v)) continue;
      // Each change on a branch kept only when it succeeds, as a transaction.
      auto [branch, write] = f.ctx.CacheContext();
      // Stays false when the call fails or the drawn change does not apply, and the branch is then
      // dropped unwritten.
      bool ok = false;
      // The nine draws weigh the changes: three for delegating, two each for undelegating and
      // jailing, one for unjailing, and one for the number of seats.
      switch (rng() % 9) {
        case 0:
        case 1:
        case 2:
          ok = f.keeper->Delegate(branch, f.Acc(d), math::NewInt(amount()), st::Unbonded, f.Get(v), true).has_value();
          break;
        case 3:
        case 4: {
          auto del = f.keeper->GetDelegation(branch, Addr(d), Addr(v));
          if (!del) break;
          // Takes 1 to 100 percent of the shares. Multiplying before dividing keeps the precision,
          // and a drawn 99 gives 100 percent, which undelegates everything.
          const LegacyDec shares = del->Shares.MulInt64(int64_t(1 + rng() % 100)).QuoInt64(100);
          ok = f.keeper->Undelegate(branch, f.Acc(d), Addr(v), shares).has_value();
          break;
        }
        case 5:
        case 6:
          // Jailing a jailed validator is an error, so the flag is tested first. The keeper call
          // returns an error value, and the negation turns its absence into success.
          ok = !f.Get(v).Jailed && !f.keeper->jailValidator(branch, f.Get(v));
          break;
        case 7:
          ok = f.Get(v).Jailed && !f.keeper->unjailValidator(branch, f.Get(v));
          break;
        case 8:
          // Goes ahead in one of four draws, so the number of seats changes less often than the
          // stakes.
          if (rng() % 4 == 0) {
            Params p = *f.keeper->GetParams(branch);
            // Gives 0 to 5 seats, and 0 empties the set altogether.
            p.set_max_validators(uint32_t(rng() % 6));
            ok = !f.keeper->SetParams(branch, p);
          }
          break;
      }
      if (ok) write();
    }
    height += 1;
    // At least one second is added, so block time always moves forward.
    now = core::Time::Unix(now.UnixSeconds() + 1 + int64_t(rng() % 40), 0);
    auto ups = f.keeper->EndBlocker(f.At(height, now));
    ASSERT_TRUE(ups) << ups.error().Message();
    changes += int(ups->size());
    CheckRun(f, *ups);
    // A failed assertion in CheckRun returns from that helper alone, so the loop looks for
    // failures here and stops at the first bad run, before later ones bury it.
    if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure()) break;
  }
  // The runs moved the set about, not just kept it.
  EXPECT_GT(changes, 50);
}

}  // namespace
}  // namespace framework::x::staking::keeper
