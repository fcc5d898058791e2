// Unbonding ids: the counter, the id's record pointer and type, the lookups
// by id, and holds on the operations they name with their release.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::PanicText;

// IndexKey and TypeKey are local to unbonding_id.cc, so the same keys are built again here to look
// into the store behind the keeper's back.
Bytes IdIndexKey(uint64_t id) { return Bytes(st::UnbondingIndexKey) + st::BE64(id); }
Bytes IdTypeKey(uint64_t id) { return Bytes(st::UnbondingTypeKey) + st::BE64(id); }

// Tests compare codes because wrapping changes an error's text but leaves its code.
uint32_t CodeOf(const errors::Error& err) { return errors::ACIInfo(err, false).code; }

// Every entry of the staking store.
std::vector<std::pair<Bytes, Bytes>> StakingEntries(const Fixture& f) {
  // Serves as a snapshot: comparing one taken before a call with one taken after shows whether the
  // call wrote anything at all, not just under the keys a test thinks of.
  std::vector<std::pair<Bytes, Bytes>> out;
  auto s = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // Without bounds the iterator covers the whole store in key order, so two snapshots of the same
  // contents compare equal.
  for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
    out.emplace_back(it->Key(), it->Value().value_or(""));
  }
  return out;
}

TEST(UnbondingIds, CounterStartsAtOneAndIsStoredBigEndian) {
  Fixture f;
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  EXPECT_FALSE(store->Get(st::UnbondingIDKey).has_value());
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 1u);
  // The length is given because the literal contains zero bytes: without it the string would end
  // at the first of them and be empty.
  EXPECT_EQ(*store->Get(st::UnbondingIDKey), Bytes("\0\0\0\0\0\0\0\x01", 8));
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 2u);
  EXPECT_EQ(*store->Get(st::UnbondingIDKey), Bytes("\0\0\0\0\0\0\0\x02", 8));
  // The stored bytes read as 256 and the next id is 257. A little-endian reading would give 2^48 +
  // 1 instead, so this value tells the two byte orders apart.
  store->Set(st::UnbondingIDKey, core::OptView(Bytes("\0\0\0\0\0\0\x01\x00", 8)));
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 257u);
  // Only the first 8 bytes count; the sum is written back as 8.
  store->Set(st::UnbondingIDKey, core::OptView(Bytes("\0\0\0\0\0\0\0\x05\xff", 9)));
  EXPECT_EQ(f.keeper->IncrementUnbondingID(f.ctx).value(), 6u);
  EXPECT_EQ(store->Get(st::UnbondingIDKey)->size(), 8u);
  // A shorter counter is a broken store.
  store->Set(st::UnbondingIDKey, core::OptView("\x01"));
  // The (void) drops the result, as the call is expected to panic before it has one.
  EXPECT_EQ(PanicText([&] { (void)f.keeper->IncrementUnbondingID(f.ctx); }),
            "stored unbonding id counter is 1 bytes, expected 8");
}

TEST(UnbondingIds, IndexFindsTheRecordAndItsType) {
  Fixture f;
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // The last number given to the entry, 4, is the id it is indexed under below, and the
  // redelegation does the same with 5. The lookup returns the record whatever ids its entries
  // carry, but holds need the two to agree.
  const auto ubd = st::NewUnbondingDelegation(Addr('d'), Addr('v'), 1, core::Time::Unix(5, 0), math::NewInt(1), 4,
                                              *f.valCodec, *f.accCodec);
  const auto red = st::NewRedelegation(Addr('d'), Addr('s'), Addr('t'), 1, core::Time::Unix(5, 0), math::NewInt(1),
                                       math::LegacyOneDec(), 5, *f.valCodec, *f.accCodec);
  // No SetValidator call follows, so the lookup of id 6 further down relies on NewVal having
  // stored the record as well.
  const auto val = f.NewVal('v', 0);
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means here that the call
  // succeeded.
  ASSERT_FALSE(f.keeper->SetUnbondingDelegation(f.ctx, ubd));
  ASSERT_FALSE(f.keeper->SetRedelegation(f.ctx, red));
  ASSERT_FALSE(f.keeper->SetUnbondingDelegationByUnbondingID(f.ctx, ubd, 4));
  ASSERT_FALSE(f.keeper->SetRedelegationByUnbondingID(f.ctx, red, 5));
  ASSERT_FALSE(f.keeper->SetValidatorByUnbondingID(f.ctx, val, 6));
  struct Case {
    uint64_t id;
    Bytes record;
    st::UnbondingType type;
  };
  for (const auto& c : std::vector<Case>{{4, st::GetUBDKey(Addr('d'), Addr('v')), st::UnbondingType::UnbondingDelegation},
                                         {5, st::GetREDKey(Addr('d'), Addr('s'), Addr('t')), st::UnbondingType::Redelegation},
                                         {6, st::GetValidatorKey(Addr('v')), st::UnbondingType::ValidatorUnbonding}}) {
    // The raw bytes are checked before the typed getters, as a matching mistake in writing and
    // reading would cancel out if only the getters were used.
    EXPECT_EQ(*store->Get(IdIndexKey(c.id)), c.record) << c.id;
    EXPECT_EQ(*store->Get(IdTypeKey(c.id)), st::BE64(static_cast<uint64_t>(c.type))) << c.id;
    EXPECT_EQ(f.keeper->GetUnbondingType(f.ctx, c.id).value(), c.type) << c.id;
  }
  EXPECT_EQ(f.keeper->GetUnbondingDelegationByUnbondingID(f.ctx, 4).value(), ubd);
  EXPECT_EQ(f.keeper->GetRedelegationByUnbondingID(f.ctx, 5).value(), red);
  EXPECT_TRUE(f.keeper->GetValidatorByUnbondingID(f.ctx, 6)->Equal(val));

  // Completed: the index entry goes, the type stays.
  ASSERT_FALSE(f.keeper->DeleteUnbondingIndex(f.ctx, 4));
  ASSERT_FALSE(f.keeper->DeleteUnbondingIndex(f.ctx, 4));  // absent: no error
  EXPECT_FALSE(store->Get(IdIndexKey(4)).has_value());
  // 26 is the code of ErrNoUnbondingDelegation. The record itself is still stored: only the
  // pointer to it is gone.
  EXPECT_EQ(CodeOf(f.keeper->GetUnbondingDelegationByUnbondingID(f.ctx, 4).error()), 26u);
  EXPECT_EQ(f.keeper->GetUnbondingType(f.ctx, 4).value(), st::UnbondingType::UnbondingDelegation);

  // Texts that do not decode write nothing.
  auto bad = ubd;
  bad.ValidatorAddress = "nonsense";
  // Taken after the earlier writes, so the comparison at the end covers the three failing calls
  // only.
  const auto before = StakingEntries(f);
  EXPECT_TRUE(f.keeper->SetUnbondingDelegationByUnbondingID(f.ctx, bad, 9));
  auto bad_red = red;
  bad_red.DelegatorAddress = "nonsense";
  EXPECT_TRUE(f.keeper->SetRedelegationByUnbondingID(f.ctx, bad_red, 9));
  auto bad_val = val;
  bad_val.OperatorAddress = std::string("nonsense");
  EXPECT_TRUE(f.keeper->SetValidatorByUnbondingID(f.ctx, bad_val, 9));
  // Id 9 must have neither an index nor a type entry, which holds only if the addresses are
  // decoded before the first write.
  EXPECT_EQ(StakingEntries(f), before);
}

TEST(UnbondingIds, MissingIndexRecordOrTypeGiveTheTypesNotFound) {
  Fixture f;
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // Index entries pointing at keys that hold nothing.
  store->Set(IdIndexKey(2), st::GetUBDKey(Addr('d'), Addr('v')));
  store->Set(IdIndexKey(3), st::GetREDKey(Addr('d'), Addr('s'), Addr('t')));
  store->Set(IdIndexKey(4), st::GetValidatorKey(Addr('v')));
  store->Set(IdIndexKey(5), Bytes());  // a damaged entry: the store takes no empty key
  struct Case {
    const char* name;
    std::function<errors::Error()> lookup;
    uint32_t code;
    const char* text;
  };
  // The lookups return results of different types, and this reduces them to a plain Error so that
  // they fit one table. An unexpected success becomes an empty Error, which the ASSERT_TRUE in the
  // loop reports.
  auto err_of = [](auto r) { return r ? errors::Error() : r.error(); };
  const std::vector<Case> cases = {
      {"ubd, no index", [&] { return err_of(f.keeper->GetUnbondingDelegationByUnbondingID(f.ctx, 1)); }, 26,
       "no unbonding delegation found"},
      {"ubd, no record", [&] { return err_of(f.keeper->GetUnbondingDelegationByUnbondingID(f.ctx, 2)); }, 26,
       "no unbonding delegation found"},
      {"red, no index", [&] { return err_of(f.keeper->GetRedelegationByUnbondingID(f.ctx, 1)); }, 28,
       "no redelegation found"},
      {"red, no record", [&] { return err_of(f.keeper->GetRedelegationByUnbondingID(f.ctx, 3)); }, 28,
       "no redelegation found"},
      {"val, no index", [&] { return err_of(f.keeper->GetValidatorByUnbondingID(f.ctx, 1)); }, 3,
       "validator does not exist"},
      {"val, no record", [&] { return err_of(f.keeper->GetValidatorByUnbondingID(f.ctx, 4)); }, 3,
       "validator does not exist"},
      {"ubd, empty record key", [&] { return err_of(f.keeper->GetUnbondingDelegationByUnbondingID(f.ctx, 5)); }, 26,
       "no unbonding delegation found"},
      {"red, empty record key", [&] { return err_of(f.keeper->GetRedelegationByUnbondingID(f.ctx, 5)); }, 28,
       "no redelegation found"},
      {"val, empty record key", [&] { return err_of(f.keeper->GetValidatorByUnbondingID(f.ctx, 5)); }, 3,
       "validator does not exist"},
      {"no type", [&] { return err_of(f.keeper->GetUnbondingType(f.ctx, 1)); }, 45, "unbonding type not found"},
  };
  for (const auto& c : cases) {
    const auto err = c.lookup();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(CodeOf(err), c.code) << c.name;
    EXPECT_EQ(err.Message(), c.text) << c.name;
  }
  // A record that does not decode is returned as that error.
  store->Set(st::GetValidatorKey(Addr('v')), core::OptView("\xff"));
  EXPECT_NE(CodeOf(f.keeper->GetValidatorByUnbondingID(f.ctx, 4).error()), 3u);

  // A type number is stored and returned without a check, so 7 comes back as 7 although no hold or
  // release would accept it.
  ASSERT_FALSE(f.keeper->SetUnbondingType(f.ctx, 9, static_cast<st::UnbondingType>(7)));
  EXPECT_EQ(*store->Get(IdTypeKey(9)), st::BE64(7));
  EXPECT_EQ(static_cast<int64_t>(f.keeper->GetUnbondingType(f.ctx, 9).value()), 7);
  // The counter and the type are read by the same function, so a short type panics too, with its
  // own name in the text.
  store->Set(IdTypeKey(9), Bytes("\0\0\x01", 3));
  EXPECT_EQ(PanicText([&] { (void)f.keeper->GetUnbondingType(f.ctx, 9); }), "stored unbonding type is 3 bytes, expected 8");
}

TEST(UnbondingIds, AnIdOfAMergedRequestIsNeverIndexed) {
  Fixture f;
  const core::Time done = core::Time::Unix(5000, 0);
  // The first request creates the entry and takes id 1 from the fresh counter.
  ASSERT_TRUE(f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 10, done, math::NewInt(5)));
  // Same delegator, validator, height and completion time as before, so the amount joins the
  // existing entry and no second one is made. The entry keeps id 1.
  auto merged = f.keeper->SetUnbondingDelegationEntry(f.ctx, Addr('d'), Addr('v'), 10, done, math::NewInt(6));
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->Entries.size(), 1u);
  EXPECT_EQ(merged->Entries[0].UnbondingId, 1u);
  EXPECT_EQ(f.keeper->GetUnbondingType(f.ctx, 1).value(), st::UnbondingType::UnbondingDelegation);
  // 45 is the code for a missing type. Id 2 is not recorded anywhere, so a hold on it fails at the
  // type lookup and does not reach the merged entry.
  EXPECT_EQ(CodeOf(f.keeper->GetUnbondingType(f.ctx, 2).error()), 45u);
  EXPECT_EQ(CodeOf(f.keeper->PutUnbondingOnHold(f.ctx, 2)), 45u);
}

// ---- holds ----

enum class Kind { kUBD, kRED, kVAL };

// A held operation of id 7 of the given kind: a record of `entries` entries
// (the held one first, then unheld ones of ids 8, 9 completing later), its
// ids indexed, its balances in the not-bonded pool.
struct Held {
  // Picks the record that SetUpHeld builds and the place where HoldsOf later reads the count.
  Kind kind;
  // Written straight into the record, so a test can start from counts that the keeper's own calls
  // would not produce, such as -3.
  int64_t holds;
  // Decides only when the held entry is due. The extra entries are not due in either case.
  bool mature;
  int64_t balance;
  // Counts the held entry too, so 2 means one more entry, with id 8. It has no effect on a
  // validator.
  int entries = 1;
};

constexpr uint64_t kHeldId = 7;

void SetUpHeld(Fixture& f, const Held& h) {
  // The two times are one nanosecond apart and enclose the boundary: an entry due exactly at the
  // block time counts as mature, one due a nanosecond later does not.
  const core::Time done = h.mature ? core::Time::Unix(1000, 0) : core::Time::Unix(1000, 1);  // block time 1000 s
  const core::Time later = core::Time::Unix(9000, 0);
  switch (h.kind) {
    case Kind::kUBD: {
      f.auth->SetAccount(f.ctx, f.auth->NewAccountWithAddress(f.ctx, AccAddress(Addr('d'))));
      auto ubd = st::NewUnbondingDelegation(Addr('d'), Addr('v'), 1, done, math::NewInt(h.balance), kHeldId,
                                            *f.valCodec, *f.accCodec);
      // Set on the record directly and not through PutUnbondingOnHold, so the release tests do not
      // depend on holding working.
      ubd.Entries[0].UnbondingOnHoldRefCount = h.holds;
      for (int i = 1; i < h.entries; ++i) ubd.AddEntry(1 + i, later, math::NewInt(100), kHeldId + i);
      ASSERT_FALSE(f.keeper->SetUnbondingDelegation(f.ctx, ubd));
      // The other ids are indexed as well, so a test can see that completing id 7 leaves the
      // pointer of id 8 in place.
      for (int i = 0; i < h.entries; ++i) {
        ASSERT_FALSE(f.keeper->SetUnbondingDelegationByUnbondingID(f.ctx, ubd, kHeldId + i));
      }
      // Covers the held balance, 100 for each further entry and 1 on top: a balance of 500 with
      // two entries gives 601. The extra 1 keeps the amount above zero when the balance is 0.
      f.Fund("not_bonded_tokens_pool", h.balance + 100 * (h.entries - 1) + 1);
      break;
    }
    case Kind::kRED: {
      auto red = st::NewRedelegation(Addr('d'), Addr('s'), Addr('t'), 1, done, math::NewInt(h.balance),
                                     math::LegacyNewDec(h.balance), kHeldId, *f.valCodec, *f.accCodec);
      red.Entries[0].UnbondingOnHoldRefCount = h.holds;
      for (int i = 1; i < h.entries; ++i) red.AddEntry(1 + i, later, math::NewInt(100), math::LegacyNewDec(100), kHeldId + i);
      ASSERT_FALSE(f.keeper->SetRedelegation(f.ctx, red));
      for (int i = 0; i < h.entries; ++i) ASSERT_FALSE(f.keeper->SetRedelegationByUnbondingID(f.ctx, red, kHeldId + i));
      // The pool gets just 1, as a redelegated balance is not kept there. A mistaken payout of 500
      // could not be covered from it.
      f.Fund("not_bonded_tokens_pool", 1);
      break;
    }
    case Kind::kVAL: {
      // Not stored yet, because the hold count and the unbonding fields are filled in first.
      // f.Store then writes the finished record.
      auto v = f.NewVal('v', h.balance, st::Unbonding, /*store=*/false);
      v.UnbondingOnHoldRefCount = h.holds;
      v.UnbondingIds = {kHeldId};
      v.UnbondingTime = done;
      v.UnbondingHeight = 1;
      f.Store(v);
      ASSERT_FALSE(f.keeper->SetValidatorByUnbondingID(f.ctx, v, kHeldId));
      f.Fund("not_bonded_tokens_pool", 1);
      break;
    }
  }
}

// The hold count of id 7 where it is recorded; -1 when its entry is gone.
int64_t HoldsOf(Fixture& f, Kind kind) {
  switch (kind) {
    case Kind::kUBD: {
      // Reads the record by its addresses and not by id, so it keeps working after completion has
      // deleted the index entry.
      auto ubd = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('v'));
      if (!ubd) return -1;
      for (const auto& e : ubd->Entries) {
        if (e.UnbondingId == kHeldId) return e.UnbondingOnHoldRefCount;
      }
      // The record is there but its held entry is not, which is the state after one of two entries
      // was completed.
      return -1;
    }
    case Kind::kRED: {
      auto red = f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('s'), Addr('t'));
      if (!red) return -1;
      for (const auto& e : red->Entries) {
        if (e.UnbondingId == kHeldId) return e.UnbondingOnHoldRefCount;
      }
      return -1;
    }
    case Kind::kVAL:
      // A validator has no entry that could go away, so its count is read directly. The -1 that
      // stands for a finished entry is not used for this kind.
      return f.keeper->GetValidator(f.ctx, Addr('v')).value().UnbondingOnHoldRefCount;
  }
  return -1;
}

// Tells apart the two outcomes for which HoldsOf gives -1: a record that lost one entry, and a
// record that was removed with its last one.
bool RecordExists(Fixture& f, Kind kind) {
  switch (kind) {
    case Kind::kUBD:
      return f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('v')).has_value();
    case Kind::kRED:
      return f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr('s'), Addr('t')).has_value();
    case Kind::kVAL:
      return f.keeper->GetValidator(f.ctx, Addr('v')).has_value();
  }
  return false;
}

// Starts at zero in these tests, since SetUpHeld funds the pool only. What is found here
// afterwards was paid by a release.
Int DelegatorBalance(Fixture& f) {
  return f.bank->Base().GetBalance(f.ctx, AccAddress(Addr('d')), "stake").Amount;
}

TEST(UnbondingHolds, ReleasesByKindHoldsAndMaturity) {
  struct Case {
    const char* name;
    Held held;
    // The number of UnbondingCanComplete calls. Comparing it with the starting count tells what to
    // expect: two holds and one release leave 1, two releases complete the entry.
    int releases;
    // For a validator without a hold this is left empty too, and the loop fills in the text
    // because it contains the address.
    std::string error;  // empty: every release succeeds
    int64_t holds_after;  // -1: the entry is gone
    bool record_after;
    int64_t paid;
    bool completed_first = false;  // the ordinary completion runs before the release
  };
  // The text of the wrapped error, which follows the message that names the id and the count.
  const std::string not_held = ": cannot un-hold unbonding operation that is not on hold";
  const std::vector<Case> cases = {
      {"last hold of the last matured entry: paid, the record goes", {Kind::kUBD, 1, true, 500}, 1, "", -1, false, 500},
      {"a held matured entry survives the ordinary completion, then its release pays",
       {Kind::kUBD, 1, true, 500}, 1, "", -1, false, 500, true},
      {"last hold of one of two entries: paid, the other stays", {Kind::kUBD, 1, true, 500, 2}, 1, "", -1, true, 500},
      {"one of two holds on a matured entry", {Kind::kUBD, 2, true, 500}, 1, "", 1, true, 0},
      {"both holds on a matured entry", {Kind::kUBD, 2, true, 500}, 2, "", -1, false, 500},
      {"last hold of an entry not yet mature", {Kind::kUBD, 1, false, 500}, 1, "", 0, true, 0},
      {"matured entry slashed to nothing: no transfer", {Kind::kUBD, 1, true, 0}, 1, "", -1, false, 0},
      {"no hold on a delegation entry", {Kind::kUBD, 0, true, 500}, 1,
       "undelegation unbondingID(7), expecting UnbondingOnHoldRefCount > 0, got 0" + not_held, 0, true, 0},
      {"a negative count", {Kind::kUBD, -3, true, 500}, 1,
       "undelegation unbondingID(7), expecting UnbondingOnHoldRefCount > 0, got -3" + not_held, -3, true, 0},
      {"last hold of a matured redelegation entry: nothing moves", {Kind::kRED, 1, true, 500, 2}, 1, "", -1, true, 0},
      {"last hold of the last redelegation entry", {Kind::kRED, 1, true, 500}, 1, "", -1, false, 0},
      {"no hold on a redelegation entry", {Kind::kRED, 0, true, 500}, 1,
       "redelegation unbondingID(7), expecting UnbondingOnHoldRefCount > 0, got 0" + not_held, 0, true, 0},
      {"last hold of a matured validator unbonding: not completed here", {Kind::kVAL, 1, true, 0}, 1, "", 0, true, 0},
      {"no hold on a validator", {Kind::kVAL, 0, true, 0}, 1, "", 0, true, 0},
  };
  for (const auto& c : cases) {
    // A new fixture per case, so that the balances, the bank call count and the store contents of
    // one case do not leak into the next.
    Fixture f;
    SetUpHeld(f, c.held);
    if (c.completed_first) {
      // The entry is due but held, so the ordinary completion succeeds and yet returns no coins,
      // keeps the entry with its count and pays nothing. The release afterwards has to do the
      // paying.
      auto paid = f.keeper->CompleteUnbonding(f.ctx, AccAddress(Addr('d')), Addr('v'));
      ASSERT_TRUE(paid) << c.name << ": " << paid.error().Message();
      EXPECT_TRUE(paid->empty()) << c.name;
      EXPECT_EQ(HoldsOf(f, c.held.kind), c.held.holds) << c.name;
      EXPECT_EQ(DelegatorBalance(f).Int64(), 0) << c.name;
    }
    // The snapshots are taken after the optional completion, so the differences below come from
    // the releases alone.
    const Int pool_before = f.PoolBalance("not_bonded_tokens_pool");
    const int bank_calls = f.bank->calls;
    const auto before = StakingEntries(f);
    errors::Error err;
    // Stops at the first failure, so a later call cannot replace the error.
    for (int i = 0; i < c.releases && !err; ++i) err = f.keeper->UnbondingCanComplete(f.ctx, kHeldId);
    std::string want_error = c.error;
    // The message for a validator names its operator address, which is available only once the
    // fixture exists.
    if (c.held.kind == Kind::kVAL && c.held.holds < 1) {
      want_error = "val(" + f.ValText(Addr('v')) + "), expecting UnbondingOnHoldRefCount > 0, got 0" + not_held;
    }
    if (want_error.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(CodeOf(err), 42u) << c.name;
      EXPECT_EQ(err.Message(), want_error) << c.name;
      // A refused release must leave the store byte for byte as it was, including a negative
      // count.
      EXPECT_EQ(StakingEntries(f), before) << c.name;  // nothing written
    }
    EXPECT_EQ(HoldsOf(f, c.held.kind), c.holds_after) << c.name;
    EXPECT_EQ(RecordExists(f, c.held.kind), c.record_after) << c.name;
    // The index entry goes exactly when the entry is completed.
    const bool completed = c.holds_after == -1;
    auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
    EXPECT_EQ(store->Get(IdIndexKey(kHeldId)).has_value(), !completed) << c.name;
    // The type entry outlives completion, unlike the index entry checked just before.
    EXPECT_TRUE(store->Get(IdTypeKey(kHeldId)).has_value()) << c.name;
    if (c.held.entries > 1) {
      EXPECT_TRUE(store->Get(IdIndexKey(kHeldId + 1)).has_value()) << c.name;
    }
    // Payment is checked from three sides: what the delegator received, what left the pool, and
    // how often the bank was called. For a balance of 0 the call count is the only one that would
    // reveal a needless transfer.
    EXPECT_EQ(DelegatorBalance(f).Int64(), c.paid) << c.name;
    EXPECT_EQ(pool_before.Sub(f.PoolBalance("not_bonded_tokens_pool")).Int64(), c.paid) << c.name;
    EXPECT_EQ(f.bank->calls - bank_calls, c.paid > 0 ? 1 : 0) << c.name;  // one transfer, or none
    if (c.held.kind == Kind::kVAL) {
      // The unbonding time has passed and the last hold is gone, yet the status has not moved:
      // that step is left to UnbondAllMatureValidators.
      EXPECT_EQ(f.keeper->GetValidator(f.ctx, Addr('v'))->Status, st::Unbonding) << c.name;
    }
  }
}

TEST(UnbondingHolds, HoldsAreCountedWithoutLimit) {
  for (Kind kind : {Kind::kUBD, Kind::kRED, Kind::kVAL}) {
    Fixture f;
    // Starts at 2^40 = 1099511627776, far beyond 32 bits, so a narrower counter anywhere on the
    // way to the store and back would lose the value. Two more holds give 1099511627778.
    SetUpHeld(f, {kind, int64_t{1} << 40, false, 500});
    ASSERT_FALSE(f.keeper->PutUnbondingOnHold(f.ctx, kHeldId));
    ASSERT_FALSE(f.keeper->PutUnbondingOnHold(f.ctx, kHeldId));
    EXPECT_EQ(HoldsOf(f, kind), (int64_t{1} << 40) + 2);
  }
  // A validator is held whatever its status.
  Fixture f;
  SetUpHeld(f, {Kind::kVAL, 0, true, 0});
  auto v = *f.keeper->GetValidator(f.ctx, Addr('v'));
  // The index entry of id 7 still points at the validator after the status change, so the hold
  // goes through and raises the count from 0 to 1.
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, v.UpdateStatus(st::Bonded)));
  ASSERT_FALSE(f.keeper->PutUnbondingOnHold(f.ctx, kHeldId));
  EXPECT_EQ(HoldsOf(f, Kind::kVAL), 1);
}

TEST(UnbondingHolds, WhatCannotBeHeld) {
  Fixture f;
  SetUpHeld(f, {Kind::kUBD, 0, true, 500});
  // An id whose index names the record, but no entry of the record.
  const auto ubd = *f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('v'));
  // Id 20 leads to a record whose only entry has id 7, so the record is found but the search for
  // the entry is not successful.
  ASSERT_FALSE(f.keeper->SetUnbondingDelegationByUnbondingID(f.ctx, ubd, 20));
  const auto red = st::NewRedelegation(Addr('d'), Addr('s'), Addr('t'), 1, core::Time::Unix(5, 0), math::NewInt(1),
                                       math::LegacyOneDec(), 5, *f.valCodec, *f.accCodec);
  ASSERT_FALSE(f.keeper->SetRedelegation(f.ctx, red));
  ASSERT_FALSE(f.keeper->SetRedelegationByUnbondingID(f.ctx, red, 21));
  // Gets a type and no index entry. The type alone is enough to turn it away, as no kind of
  // operation matches 4.
  ASSERT_FALSE(f.keeper->SetUnbondingType(f.ctx, 22, static_cast<st::UnbondingType>(4)));
  struct Case {
    uint64_t id;
    uint32_t code;
  };
  // Each id fails at a different point: 20 and 21 have no matching entry in a delegation and a
  // redelegation, 22 has an unknown type, and 23 has no type at all.
  for (const auto& c : std::vector<Case>{{20, 26}, {21, 28}, {22, 41}, {23, 45}}) {
    EXPECT_EQ(CodeOf(f.keeper->PutUnbondingOnHold(f.ctx, c.id)), c.code) << c.id;
    EXPECT_EQ(CodeOf(f.keeper->UnbondingCanComplete(f.ctx, c.id)), c.code) << c.id;
  }
  EXPECT_EQ(f.keeper->PutUnbondingOnHold(f.ctx, 22).Message(), "unbonding operation not found");
}

}  // namespace
}  // namespace framework::x::staking::keeper
