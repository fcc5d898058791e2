/*
 * Drives the vesting accounts through their schedules, their delegation bookkeeping, their
 * validation texts and a round trip through genesis JSON and Lodex. Accounts come from
 * constructors that hand back the account together with its validation result, so a test can go on
 * working with an account whose Err is set. Time is passed in explicitly at each query. Tracking
 * calls change the account in place, so later expectations in a test build on the steps before
 * them.
 */
#include "framework/x/auth/vesting/types/vesting.h"

#include <gtest/gtest.h>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/proto_codec.h"
#include "framework/crypto/codec/codec.h"
#include "framework/errors/panic.h"
#include "framework/math/int.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/auth/types/testing_test.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "halvoro/vesting/v1beta1/vesting.pb.h"

namespace framework::x::auth::vesting::types {
namespace {

using ::framework::types::AccAddress;
using ::framework::types::NewInt64Coin;

// Builds the list straight from one coin, so C(0) is a list holding a zero coin and not an empty
// list. The panic checks need that entry, because tracking goes through the amount coin by coin.
Coins C(int64_t n, const char* denom = "stake") { return Coins{NewInt64Coin(denom, n)}; }
Time At(int64_t sec) { return Time::Unix(sec, 0); }
std::shared_ptr<auth::BaseAccount> Base() { return auth::NewBaseAccountWithAddress(AccAddress(core::Bytes(20, 'v'))); }

// Answers an empty text when f returns normally, so comparing with a non-empty text also fails
// when no panic happens. Exceptions of another type pass through to the test framework.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

// Amounts from tests/oracles/vesting_vectors.py (Python's fractions).
TEST(VestingAccounts, ContinuousSchedule) {
  // A span of three seconds over 100 coins forces rounding: 100 x 1/3 = 33.33 gives 33 and 100 x
  // 2/3 = 66.67 gives 67.
  auto acc = NewContinuousVestingAccount(*Base(), C(100), 0, 3);
  ASSERT_FALSE(acc.Err);
  struct Row {
    int64_t t, vested, vesting;
  };
  // Vested and vesting add up to 100 in each row. The seconds -5 and 99 lie outside the span and
  // must give the same as its start and its end.
  for (const Row& r : {Row{0, 0, 100}, {1, 33, 67}, {2, 67, 33}, {3, 100, 0}, {-5, 0, 100}, {99, 100, 0}}) {
    EXPECT_EQ(acc.Account->GetVestedCoins(At(r.t)).AmountOf("stake").Int64(), r.vested) << r.t;
    EXPECT_EQ(acc.Account->GetVestingCoins(At(r.t)).AmountOf("stake").Int64(), r.vesting) << r.t;
    // Nothing is delegated, so the locked coins equal the vesting ones.
    EXPECT_EQ(acc.Account->LockedCoins(At(r.t)).AmountOf("stake").Int64(), r.vesting) << r.t;
  }
  // Only whole seconds count.
  EXPECT_EQ(acc.Account->GetVestedCoins(Time::Unix(1, 999999999)).AmountOf("stake").Int64(), 33);
  // Subtracting all 100 vested coins drops the denomination, so the list is empty and does not
  // hold a zero coin.
  EXPECT_TRUE(acc.Account->LockedCoins(At(3)).empty());

  // Ties go to the even unit; the vested list keeps a zero amount.
  for (auto [a, want] : {std::pair{1, 0}, {3, 2}, {5, 2}}) {
    // Second 1 of 2 halves the amount: 0.5 goes to 0, 1.5 to 2 and 2.5 to 2.
    auto half = NewContinuousVestingAccount(*Base(), C(a), 0, 2);
    Coins v = half.Account->GetVestedCoins(At(1));
    // For an amount of 1 the vested share rounds to zero, yet its entry must still be there; the
    // assertion also guards the index below.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].Amount.Int64(), want) << a;
  }
  // The vested list is now a single zero coin, and taking it from the original must leave 1 with
  // no zero entry beside it.
  auto one = NewContinuousVestingAccount(*Base(), C(1), 0, 2);
  EXPECT_EQ(one.Account->GetVestingCoins(At(1)), C(1));
  for (const Coin& c : one.Account->GetVestingCoins(At(1))) EXPECT_FALSE(c.Amount.IsZero());
}

TEST(VestingAccounts, ContinuousWideTimesComputeExactly) {
  // end - start does not fit a signed 64-bit number.
  const int64_t start = INT64_MIN + 1, end = INT64_MAX;
  // The start equals -INT64_MAX, so the span is symmetric and second 0 is its exact middle.
  auto acc = NewContinuousVestingAccount(*Base(), C(1000), start, end);
  ASSERT_FALSE(acc.Err) << acc.Err.Message();
  // Halfway (t = 0) and a quarter of the way.
  EXPECT_EQ(acc.Account->GetVestedCoins(At(0)).AmountOf("stake").Int64(), 500);
  // This second is half a second short of the true quarter, a difference far too small to survive
  // rounding, so the result is 250.
  EXPECT_EQ(acc.Account->GetVestedCoins(At(INT64_MIN / 2)).AmountOf("stake").Int64(), 250);
}

TEST(VestingAccounts, PeriodicDelayedPermanent) {
  Periods periods = {Period{10, C(10)}, Period{20, C(20)}};
  auto p = NewPeriodicVestingAccount(*Base(), C(30), 100, periods);
  ASSERT_FALSE(p.Err) << p.Err.Message();
  // Each length counts from the end of the period before: 100 + 10 = 110, then 110 + 20 = 130.
  EXPECT_EQ(p.Account->GetEndTime(), 130);
  // A period pays out whole or not at all: second 109 still has nothing, and second 129 has only
  // the first 10 although 19 of the next 20 seconds have passed.
  for (auto [t, want] : {std::pair{109, 0}, {110, 10}, {129, 10}, {130, 30}, {100, 0}}) {
    EXPECT_EQ(p.Account->GetVestedCoins(At(t)).AmountOf("stake").Int64(), want) << t;
  }
  EXPECT_EQ(periods.TotalLength(), 30);
  EXPECT_EQ(periods.TotalDuration(), std::chrono::seconds(30));
  EXPECT_EQ(periods.TotalAmount(), C(30));

  auto d = NewDelayedVestingAccount(*Base(), C(50), 200);
  ASSERT_FALSE(d.Err);
  EXPECT_TRUE(d.Account->GetVestedCoins(At(199)).empty());
  EXPECT_EQ(d.Account->GetVestedCoins(At(200)), C(50));
  EXPECT_EQ(d.Account->GetStartTime(), 0);

  auto perm = NewPermanentLockedAccount(*Base(), C(40));
  ASSERT_FALSE(perm.Err);
  // Even the largest second releases nothing, and the whole original amount stays locked.
  EXPECT_TRUE(perm.Account->GetVestedCoins(At(INT64_MAX)).empty());
  EXPECT_EQ(perm.Account->LockedCoins(At(INT64_MAX)), C(40));
  EXPECT_EQ(perm.Account->GetStartTime(), 0);
  EXPECT_EQ(perm.Account->GetEndTime(), 0);
}

TEST(VestingAccounts, LockedCoinsAndDelegationTracking) {
  auto acc = NewDelayedVestingAccount(*Base(), C(100), 1000).Account;
  // 30 delegated from the locked side: 70 of the 100 vesting are locked.
  acc->TrackDelegation(At(0), C(100), C(30));
  // At second 0 all 100 coins are still vesting, so the whole delegation is booked on the locked
  // side.
  EXPECT_EQ(acc->GetDelegatedVesting(), C(30));
  EXPECT_EQ(acc->LockedCoins(At(0)), C(70));
  // 20 less min(20, 30) is zero, so delegating more than is still vesting never makes the locked
  // coins negative.
  EXPECT_TRUE(acc->LockedCoinsFromVesting(C(20)).empty());

  // 60 of 100 still vesting, nothing delegated, balance 100: delegating 80.
  auto cont = NewContinuousVestingAccount(*Base(), C(100), 0, 10).Account;
  ASSERT_EQ(cont->GetVestingCoins(At(4)), C(60));
  // The vesting side takes min(60 - 0, 80) = 60 and the free side the remaining 20.
  cont->TrackDelegation(At(4), C(100), C(80));
  EXPECT_EQ(cont->GetDelegatedVesting(), C(60));
  EXPECT_EQ(cont->GetDelegatedFree(), C(20));
  // The free side gives back its 20 first and the vesting side the other 10, which leaves 60 - 10
  // = 50.
  cont->TrackUndelegation(C(30));
  EXPECT_TRUE(cont->GetDelegatedFree().empty());  // the denomination leaves the free list
  EXPECT_EQ(cont->GetDelegatedVesting(), C(50));
  // More than both sides together empties them and ignores the rest.
  cont->TrackUndelegation(C(500));
  EXPECT_TRUE(cont->GetDelegatedVesting().empty());
  // The record follows the lists.
  const auto& rec = static_cast<const halvoro::vesting::v1beta1::ContinuousVestingAccount&>(*cont->AsMessage());
  EXPECT_EQ(rec.base_vesting_account().delegated_vesting_size(), 0);

  EXPECT_EQ(PanicText([&] { cont->TrackDelegation(At(4), C(100), C(0)); }),
            "delegation attempt with zero coins or insufficient funds");
  // 11 is more than the balance of 10; an insufficient balance shares its text with the zero
  // amount above.
  EXPECT_EQ(PanicText([&] { cont->TrackDelegation(At(4), C(10), C(11)); }),
            "delegation attempt with zero coins or insufficient funds");
  EXPECT_EQ(PanicText([&] { cont->TrackUndelegation(C(0)); }), "undelegation attempt with zero coins");
}

TEST(VestingAccounts, ValidationRules) {
  const int64_t max = INT64_MAX;
  auto with_end = [](int64_t end) { return NewBaseVestingAccount(*Base(), C(10), end).Err.Message(); };
  EXPECT_EQ(with_end(-1), "end time cannot be negative");
  // Both the coins and the end time are bad here, which pins down that the end time is checked
  // first.
  EXPECT_EQ(NewBaseVestingAccount(*Base(), Coins(), -1).Err.Message(), "end time cannot be negative");
  // An empty coin list is refused, and as it prints as nothing, the text stops after the colon.
  EXPECT_EQ(NewBaseVestingAccount(*Base(), Coins(), 5).Err.Message(), "invalid coins: ");
  // Equal start and end are refused as well, so an accepted schedule has a span of at least one
  // second to divide by.
  EXPECT_EQ(NewContinuousVestingAccount(*Base(), C(10), 5, 5).Err.Message(), "vesting start-time cannot be before end-time");
  EXPECT_EQ(NewPermanentLockedAccount(*Base(), C(10)).Err.Message(), "");
  {
    // The constructor takes no end time, so the test writes one into the message behind AsMessage.
    // The account reads its end time from that record, so Validate sees the change at once.
    auto perm = NewPermanentLockedAccount(*Base(), C(10)).Account;
    const_cast<halvoro::vesting::v1beta1::PermanentLockedAccount&>(
        static_cast<const halvoro::vesting::v1beta1::PermanentLockedAccount&>(*perm->AsMessage()))
        .mutable_base_vesting_account()
        ->set_end_time(1);
    EXPECT_EQ(perm->Validate().Message(), "permanently vested accounts cannot have an end-time");
  }
  // Delegating all 10 coins brings the delegated vesting amount up to the original but not above
  // it, so the record remains valid.
  auto bad_delegation = NewDelayedVestingAccount(*Base(), C(10), 5).Account;
  bad_delegation->TrackDelegation(At(0), C(100), C(10));
  EXPECT_FALSE(bad_delegation->Validate());

  struct Case {
    const char* name;
    int64_t start;
    Periods periods;
    Coins original;
    std::string want;
  };
  // The end time is derived from the periods, so with none it equals the start. In the negative
  // case it is 100 + 20 - 1 = 119, still after the start, which lets validation reach the period
  // check; periods are numbered from 0. In the range case max - 10 + 12 would be max + 2.
  const Case cases[] = {
      {"no periods", 100, {}, C(10), "vesting start-time cannot be before end-time"},
      {"negative length", 100, {Period{20, C(5)}, Period{-1, C(5)}}, C(10), "period #1 has a negative length: -1"},
      {"invalid period coins", 100, {Period{20, Coins()}}, C(10), "period #0 has invalid coins: "},
      {"sums differ", 100, {Period{20, C(5)}, Period{5, C(4)}}, C(10),
       "original vesting coins (10stake) does not match the sum of all coins in vesting periods (9stake)"},
      // The exact end leaves the 64-bit range: the pinned end time cannot match.
      {"end past the 64-bit range", max - 10, {Period{6, C(5)}, Period{6, C(5)}}, C(10),
       "vesting end time does not match length of all vesting periods"},
      {"valid", 100, {Period{20, C(5)}, Period{5, C(5)}}, C(10), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewPeriodicVestingAccount(*Base(), c.original, c.start, c.periods).Err.Message(), c.want) << c.name;
  }
  // Lengths whose 64-bit sum wraps around to land on a consistent end time
  // (0 + 2 x max + 3 wraps to 1): only exact arithmetic refuses it, whether
  // the account is made here (the end saturates) or read from genesis with
  // the wrapped end time 1.
  const Periods wrap = {Period{max, C(5)}, Period{max, C(5)}, Period{3, C(5)}};
  auto wrapped = NewPeriodicVestingAccount(*Base(), C(15), 0, wrap);
  EXPECT_EQ(wrapped.Err.Message(), "vesting end time does not match length of all vesting periods");
  // The constructor returned the account despite its error, so its record can be rewritten here.
  const_cast<halvoro::vesting::v1beta1::PeriodicVestingAccount&>(
      static_cast<const halvoro::vesting::v1beta1::PeriodicVestingAccount&>(*wrapped.Account->AsMessage()))
      .mutable_base_vesting_account()
      ->set_end_time(1);
  // Makes sure the wrapped value is really in place; otherwise the next check could pass because
  // of the saturated end time.
  ASSERT_EQ(wrapped.Account->GetEndTime(), 1);
  EXPECT_EQ(wrapped.Account->Validate().Message(), "vesting end time does not match length of all vesting periods");
  const Period longest{max, C(1)}, most_negative{-max, C(1)};
  EXPECT_EQ(longest.Duration(), std::chrono::nanoseconds::max());
  EXPECT_EQ(most_negative.Duration(), std::chrono::nanoseconds(INT64_MIN));
  const Periods two_max = {Period{max, C(1)}, Period{max, C(1)}};
  // Plain 64-bit addition would wrap to -2.
  EXPECT_EQ(two_max.TotalLength(), max);
}

TEST(VestingAccounts, RegistryGenesisAndLodex) {
  // Genesis carries accounts as Any values, so the registry has to know the vesting types to
  // unpack them by type URL.
  codec::ProtoCodec cdc(::framework::x::auth::testing::NewAuthRegistry(&RegisterInterfaces));
  auto p = NewPeriodicVestingAccount(*Base(), C(30), 100, {Period{10, C(10)}, Period{20, C(20)}}).Account;
  // Nothing has vested at second 105, so all 25 go to the vesting side and the round trip has a
  // non-empty delegation list to keep.
  p->TrackDelegation(At(105), C(30), C(25));
  auto state = auth::NewGenesisState(auth::DefaultParams(), {p});
  auto json = auth::MarshalGenesisJSON(cdc, state);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_NE(json->find("/halvoro.vesting.v1beta1.PeriodicVestingAccount"), std::string::npos);
  auto back = auth::UnmarshalGenesisJSON(cdc, *json);
  ASSERT_TRUE(back) << back.error().Message();
  auto accs = auth::UnpackAccounts(back->Accounts);
  ASSERT_TRUE(accs);
  auto got = std::dynamic_pointer_cast<VestingAccount>((*accs)[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetDelegatedVesting(), C(25));
  // The first period completes at 110, so this shows that the periods survived and not only the
  // totals.
  EXPECT_EQ(got->GetVestedCoins(At(110)), C(10));
  EXPECT_FALSE(auth::ValidateGenesis(*back));

  codec::LegacyLodex lodex;
  // A vesting account embeds a base account, whose public key is a crypto type, so those
  // registrations are made along with the vesting ones.
  crypto::codec::RegisterCrypto(lodex);
  auth::RegisterLegacyLodexCodec(lodex);
  RegisterLegacyLodexCodec(lodex);
  auto bz = lodex.Marshal(*p);
  ASSERT_TRUE(bz) << bz.error().Message();
  PeriodicVestingAccount decoded;
  ASSERT_FALSE(lodex.Unmarshal(*bz, decoded));
  // Comparing the serialised messages checks the record behind the decoded account, while the next
  // line checks the lists it computes with.
  EXPECT_EQ(decoded.AsMessage()->SerializeAsString(), p->AsMessage()->SerializeAsString());
  EXPECT_EQ(decoded.GetVestedCoins(At(130)), C(30));
  EXPECT_NE(lodex.MarshalJSON(*p)->find("\"type\":\"halvoro-sdk/PeriodicVestingAccount\""), std::string::npos);
}

}  // namespace
}  // namespace framework::x::auth::vesting::types
