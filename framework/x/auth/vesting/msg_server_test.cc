// The vesting handlers on a fixture state: the accounts keeper and the stub
// bank over one in-memory multistore.
// First: the transaction headers under it read `types::` as they find it
// before the accounts module's own `types` namespace is declared.
#include "framework/x/auth/testutil/stub_bank.h"
#include "framework/x/auth/vesting/msg_server.h"

#include <gtest/gtest.h>

#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/dec_coin.h"
#include "olvenar/types/types.pb.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "framework/x/auth/vesting/types/msgs.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "halvoro/vesting/v1beta1/tx.pb.h"

namespace framework::x::auth::vesting {
namespace {

namespace sdk = ::framework::types;
using sdk::Coins;

// Block time, in Unix seconds, of each context made without an explicit time. End times and later
// looks at the balance are written as offsets from it.
constexpr int64_t kNow = 1700000000;

Coins C(std::string_view text) { return sdk::ParseCoinsNormalized(text).value(); }
// Twenty equal bytes. Addr(2) is the recipient whose bech32 text appears in the expected errors
// below, so changing it means changing those strings.
sdk::AccAddress Addr(char c) { return sdk::AccAddress(core::Bytes(20, c)); }

// One private chain state for each test case. The members are initialized in the order of
// declaration and later ones read earlier ones: the keeper takes the registry and its store key,
// the bank takes the keeper, and the server takes both. Reordering them would hand over members
// that are not built yet.
struct Env {
  // Both the plain and the vesting account types are registered, as the keeper's codec has to read
  // back whichever kind a handler stored.
  std::shared_ptr<codec::types::InterfaceRegistry> registry = [] {
    auto r = sdk::tx::testing::NewRegistry();
    auth::types::RegisterInterfaces(*r);
    types::RegisterInterfaces(*r);
    return r;
  }();
  sdk::StoreKeyRef acc = store::types::NewKVStoreKey("acc");
  sdk::StoreKeyRef bankKey = store::types::NewKVStoreKey("bank");
  std::shared_ptr<store::types::MultiStore> root = store::cachemulti::NewStore(
      store::cachemulti::StoreMap{{acc, store::dbadapter::NewStore(store::db::NewMemDB())},
                                  {bankKey, store::dbadapter::NewStore(store::db::NewMemDB())}});
  std::shared_ptr<keeper::AccountKeeper> ak = std::make_shared<keeper::AccountKeeper>(
      codec::ProtoCodec(registry), runtime::services::NewKVStoreService(acc), auth::types::ProtoBaseAccount,
      keeper::PermissionMap{{"fee_collector", {}}}, std::make_shared<tx::Bech32AddressCodec>("halvoro"), "halvoro",
      "authority");
  std::shared_ptr<testutil::StubBank> bank = std::make_shared<testutil::StubBank>(ak, bankKey);
  MsgServer server{ak, bank};
  sdk::AccAddress from = Addr(1), to = Addr(2);

  Env() {
    bank->SetAccountsKey(acc);
    // The sender's whole funds. The cases that are short of funds ask for 100000uatom against
    // these 500.
    bank->SetBalances(Ctx(), from, C("1000stake,500uatom"));
    ak->SetAccount(Ctx(), ak->NewAccountWithAddress(Ctx(), from));
  }
  // Each call makes a new context over the same root store, so writes made through one are seen
  // through the next. Nothing discards the writes of a refused handler here, as a transaction
  // would. Passing a later time lets a test look at the same state as if time had gone by.
  sdk::Context Ctx(int64_t t = kNow) const {
    olvenar::types::Header h;
    h.set_height(5);
    h.mutable_time()->set_seconds(t);
    return sdk::NewContext(root, h, false, core::NewNopLogger());
  }
  // Picks the handler from the message type at compile time; a type that is neither of the first
  // two goes to the periodic handler. Success comes back as an empty error, which tests false, so
  // ASSERT_FALSE on a run means that it succeeded.
  template <class M>
  errors::Error Run(const M& m, int64_t t = kNow) {
    const core::RequestContextRef ctx = std::make_shared<sdk::Context>(Ctx(t));
    if constexpr (std::is_same_v<M, vestingpb::MsgCreateVestingAccount>) {
      auto r = server.CreateVestingAccount(ctx, &m);
      return r ? errors::Error() : r.error();
    } else if constexpr (std::is_same_v<M, vestingpb::MsgCreatePermanentLockedAccount>) {
      auto r = server.CreatePermanentLockedAccount(ctx, &m);
      return r ? errors::Error() : r.error();
    } else {
      auto r = server.CreatePeriodicVestingAccount(ctx, &m);
      return r ? errors::Error() : r.error();
    }
  }
  // Gives null both when the address has no account and when the account is of another kind, so a
  // non-null result also proves the kind.
  template <class T>
  std::shared_ptr<const T> Account(const sdk::AccAddress& a) const {
    return std::dynamic_pointer_cast<const T>(ak->GetAccount(Ctx(), a));
  }
};

// With delayed set this builds the message for a delayed account, despite the name. The coins are
// added one at a time in parsed order, so "10stake,100uatom" puts stake at index 0 and uatom at
// index 1.
vestingpb::MsgCreateVestingAccount Continuous(const Env& e, std::string_view amount, int64_t end, bool delayed = false) {
  auto m = types::NewMsgCreateVestingAccount(e.from, e.to, {}, end, delayed);
  for (const auto& c : C(amount)) {
    auto* p = m.add_amount();
    p->set_denom(c.Denom);
    p->set_amount(c.Amount.String());
  }
  return m;
}

// Each row spoils one thing in a valid message or in the state. The rows follow the order of the
// handler's checks, from the addresses down to the transfer.
TEST(VestingMsgs, CreateVestingAccountRefusals) {
  struct Case {
    const char* name;
    std::function<void(Env&, vestingpb::MsgCreateVestingAccount&)> change;
    std::string error;
    uint32_t code;
  } cases[] = {
      {"from", [](Env&, auto& m) { m.set_from_address("nope"); },
       "invalid 'from' address: decoding bech32 failed: invalid bech32 string length 4: invalid address", 7},
      {"to", [](Env&, auto& m) { m.set_to_address(""); }, "invalid 'to' address: empty address string is not allowed: invalid address", 7},
      {"empty amount", [](Env&, auto& m) { m.clear_amount(); }, ": invalid coins", 10},
      {"zero coin", [](Env&, auto& m) { m.mutable_amount(0)->set_amount("0"); }, "0stake,100uatom: invalid coins", 10},
      {"unsorted", [](Env&, auto& m) { std::swap(*m.mutable_amount(0), *m.mutable_amount(1)); },
       "100uatom,10stake: invalid coins", 10},
      {"duplicate", [](Env&, auto& m) { m.mutable_amount(1)->set_denom("stake"); }, "10stake,100stake: invalid coins", 10},
      {"end zero", [](Env&, auto& m) { m.set_end_time(0); }, "invalid end time: invalid request", 18},
      {"end negative", [](Env&, auto& m) { m.set_end_time(-5); }, "invalid end time: invalid request", 18},
      {"send disabled", [](Env& e, auto&) { e.bank->DisableSend("uatom"); },
       "uatom transfers are currently disabled: send transactions are disabled", 5},
      {"blocked", [](Env& e, auto&) { e.bank->Block(e.to); },
       "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9 is not allowed to receive funds: unauthorized", 4},
      {"exists, empty", [](Env& e, auto&) { e.ak->SetAccount(e.Ctx(), e.ak->NewAccountWithAddress(e.Ctx(), e.to)); },
       "account halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9 already exists: invalid request", 18},
      // Stored, such an account would fail its own validation at every export.
      {"continuous ends at the block time", [](Env&, auto& m) { m.set_end_time(kNow); },
       "vesting start-time cannot be before end-time: invalid request", 18},
      {"continuous ends before it", [](Env&, auto& m) { m.set_end_time(kNow - 100); },
       "vesting start-time cannot be before end-time: invalid request", 18},
      {"short of funds", [](Env&, auto& m) { m.mutable_amount(1)->set_amount("100000"); },
       "spendable balance 500uatom is smaller than 100000uatom: insufficient funds", 5},
  };
  for (const Case& c : cases) {
    // A new state for each row, so a blocked address or a disabled coin does not reach the next
    // one.
    Env e;
    // The changes rely on this shape: they address stake as amount 0 and uatom as amount 1.
    auto m = Continuous(e, "10stake,100uatom", kNow + 1000);
    c.change(e, m);
    errors::Error err = e.Run(m);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.error) << c.name;
    // The code is checked beside the text because the two are not tied one to one: a disabled coin
    // and a lack of funds both give 5.
    EXPECT_EQ(errors::ACIInfo(err, false).code, c.code) << c.name;
  }
}

// Checks, for each kind of account, what was stored and how much of it can be spent at a given
// time.
TEST(VestingMsgs, CreateVestingAccountKinds) {
  {  // Continuous from the block time.
    Env e;
    ASSERT_FALSE(e.Run(Continuous(e, "10stake,100uatom", kNow + 1000)));
    auto acc = e.Account<types::ContinuousVestingAccount>(e.to);
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->GetStartTime(), kNow);
    EXPECT_EQ(acc->GetEndTime(), kNow + 1000);
    EXPECT_EQ(acc->GetOriginalVesting(), C("10stake,100uatom"));
    EXPECT_FALSE(acc->Validate());
    EXPECT_EQ(e.bank->Balances(e.Ctx(), e.to), C("10stake,100uatom"));
    EXPECT_EQ(e.bank->Balances(e.Ctx(), e.from), C("990stake,400uatom"));
    // At the start nothing has vested, so the recipient holds the coins but can spend none of
    // them.
    EXPECT_TRUE(e.bank->SpendableCoins(e.Ctx(), e.to).empty());
    // Halfway through, 500 of 1000 seconds, half of each coin is free: 5 of 10stake and 50 of
    // 100uatom.
    EXPECT_EQ(e.bank->SpendableCoins(e.Ctx(kNow + 500), e.to), C("5stake,50uatom"));
    // What is still locked cannot be sent.
    EXPECT_EQ(e.bank->SendCoins(e.Ctx(kNow + 500), e.to, e.from, C("6stake")).Message(),
              "spendable balance 5stake is smaller than 6stake: insufficient funds");
    // Exactly the spendable amount still goes through, which fixes the limit between 5 and 6.
    EXPECT_FALSE(e.bank->SendCoins(e.Ctx(kNow + 500), e.to, e.from, C("5stake")));
  }
  {  // Delayed, ending before the block time: vested at once.
    Env e;
    // The same end time is refused for a continuous account; a delayed one has no start to compare
    // it with.
    ASSERT_FALSE(e.Run(Continuous(e, "10stake", kNow - 100, /*delayed=*/true)));
    auto acc = e.Account<types::DelayedVestingAccount>(e.to);
    ASSERT_TRUE(acc);
    EXPECT_TRUE(acc->LockedCoins(sdk::Time::Unix(kNow, 0)).empty());
    EXPECT_EQ(e.bank->SpendableCoins(e.Ctx(), e.to), C("10stake"));
  }
  {  // Permanently locked.
    Env e;
    auto m = types::NewMsgCreatePermanentLockedAccount(e.from, e.to, C("7stake"));
    ASSERT_FALSE(e.Run(m));
    auto acc = e.Account<types::PermanentLockedAccount>(e.to);
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->GetOriginalVesting(), C("7stake"));
    // Over eleven days later still nothing is free, though the coins are held.
    EXPECT_TRUE(e.bank->SpendableCoins(e.Ctx(kNow + 1000000), e.to).empty());
    m.clear_amount();
    // The message fits the new state as well, because every Env uses the same two addresses.
    Env e2;
    EXPECT_EQ(e2.Run(m).Message(), ": invalid coins");
  }
}

// Covers the refusals of the periodic handler, the order of its checks against that of the
// continuous one, and the schedule of an accepted account.
TEST(VestingMsgs, CreatePeriodicVestingAccount) {
  auto periodic = [](const Env& e, int64_t start, const types::Periods& periods) {
    return types::NewMsgCreatePeriodicVestingAccount(e.from, e.to, start, periods);
  };
  struct Case {
    const char* name;
    int64_t start;
    types::Periods periods;
    // Null in rows that need no change to the state.
    std::function<void(Env&)> setup;
    std::string error;
  } cases[] = {
      {"start zero", 0, {{10, C("1stake")}}, nullptr,
       "invalid start time of 0, length must be greater than 0: invalid request"},
      {"period length zero", kNow, {{10, C("1stake")}, {0, C("1stake")}}, nullptr,
       "invalid period length of 0 in period 1, length must be greater than 0: invalid request"},
      {"period coins", kNow, {{10, Coins()}}, nullptr, ": invalid coins"},
      // Blocked and existing recipients come before send enabling here.
      {"blocked before disabled", kNow, {{10, C("1uatom")}},
       [](Env& e) {
         e.bank->Block(e.to);
         e.bank->DisableSend("uatom");
       },
       "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9 is not allowed to receive funds: unauthorized"},
      {"existing before disabled", kNow, {{10, C("1uatom")}},
       [](Env& e) {
         e.ak->SetAccount(e.Ctx(), e.ak->NewAccountWithAddress(e.Ctx(), e.to));
         e.bank->DisableSend("uatom");
       },
       "account halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9 already exists: invalid request"},
      {"disabled", kNow, {{10, C("1uatom")}}, [](Env& e) { e.bank->DisableSend("uatom"); },
       "uatom transfers are currently disabled: send transactions are disabled"},
      {"no periods", kNow, {}, nullptr, "vesting start-time cannot be before end-time: invalid request"},
  };
  for (const Case& c : cases) {
    Env e;
    // Calling an empty std::function throws, so rows without a setup are skipped here.
    if (c.setup) c.setup(e);
    errors::Error err = e.Run(periodic(e, c.start, c.periods));
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.error) << c.name;
  }
  // The same blocked and disabled setup, continuous: send enabling first.
  Env first;
  // The same state as in the row "blocked before disabled", yet the other error is expected, since
  // this handler asks the bank about the coins before it looks at the recipient.
  first.bank->Block(first.to);
  first.bank->DisableSend("uatom");
  EXPECT_EQ(first.Run(Continuous(first, "1uatom", kNow + 10)).Message(),
            "uatom transfers are currently disabled: send transactions are disabled");

  Env e;
  // The lengths are durations, not times: 100 and then 50 seconds end at kNow + 150. The uatom of
  // both periods add up, 3 + 1 = 4, beside the 2stake of the second.
  ASSERT_FALSE(e.Run(periodic(e, kNow, {{100, C("3uatom")}, {50, C("2stake,1uatom")}})));
  auto acc = e.Account<types::PeriodicVestingAccount>(e.to);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->GetOriginalVesting(), C("2stake,4uatom"));
  EXPECT_EQ(acc->GetEndTime(), kNow + 150);
  EXPECT_FALSE(acc->Validate());
  // At 100 seconds only the first period is complete. The second releases nothing until its own
  // end at 150.
  EXPECT_EQ(e.bank->SpendableCoins(e.Ctx(kNow + 100), e.to), C("3uatom"));
}

TEST(VestingMsgs, TelemetryAfterTheAccountIsStored) {
  telemetry::Config cfg;
  cfg.Enabled = true;
  // The recording functions are free functions without a handle, so this sink sees what the
  // handlers report while telemetry is enabled.
  auto sink = telemetry::New(cfg).value()->InMemory();
  {
    Env e;
    // The end time of 0 is refused before the handler creates its telemetry object.
    auto m = Continuous(e, "10stake", 0);
    ASSERT_TRUE(e.Run(m));  // refused before storing: nothing recorded
    EXPECT_TRUE(sink->Counters("new.account").empty());
    // The amount is valid in itself but exceeds the sender's 500uatom, so the run gets past
    // storing and fails in the transfer.
    m = Continuous(e, "10stake,100000uatom", kNow + 10);
    ASSERT_TRUE(e.Run(m));  // the send fails after storing: recorded
    m = Continuous(e, "10stake,100uatom", kNow + 10);
    // A new recipient is needed, because the failed run above left its account stored at e.to.
    m.set_to_address(Addr(3).String());
    ASSERT_FALSE(e.Run(m));
  }
  ASSERT_EQ(sink->Counters("new.account").size(), 1u);
  // The sum of 2 stands for the run that failed in the transfer and the one that succeeded; the
  // first run adds nothing.
  EXPECT_EQ(sink->Counters("new.account")[0].Sum, 2);
  auto gauges = sink->Gauges("tx.msg.create_vesting_account");
  // One gauge for each denom, not for each run, as both recorded runs used the same two.
  ASSERT_EQ(gauges.size(), 2u);
  for (const auto& g : gauges) {
    ASSERT_EQ(g.Labels.size(), 1u);
    EXPECT_EQ(g.Labels[0].Name, "denom");
    // A gauge keeps the last value set, so uatom shows the 100 of the successful run and not the
    // 100000 of the one before.
    EXPECT_EQ(g.Sum, g.Labels[0].Value == "stake" ? 10 : 100);
  }
  // Telemetry is shared by the whole process, so it is turned off again for tests that run later.
  cfg.Enabled = false;
  (void)telemetry::New(cfg);
}

}  // namespace
}  // namespace framework::x::auth::vesting
