// The bank store's byte layout, its metered reads and writes, and the read
// side (balances, iterations, locked and spendable amounts).
#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/x/bank/keeper/testutil_test.h"

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT
using Entries = std::vector<std::pair<core::Bytes, core::Bytes>>;

core::Bytes B(std::initializer_list<int> bytes) {
  core::Bytes out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Every collection's key and value bytes, written down by hand from the
// layout rules.
TEST(BankStore, LayoutOfEveryCollection) {
  Fixture f;
  AccAddress a(B({0x01, 0x02}));
  ASSERT_FALSE(f.keeper.UncheckedSetBalance(f.ctx, a, NewInt64Coin("stake", 700)));
  f.keeper.setSupply(f.ctx, NewInt64Coin("stake", 700));
  Metadata m;
  m.set_base("stake");
  m.set_name("S");
  f.keeper.SetDenomMetaData(f.ctx, m);
  f.keeper.SetSendEnabled(f.ctx, "atom", false);
  f.keeper.SetSendEnabled(f.ctx, "stake", true);
  ASSERT_FALSE(f.keeper.SetParams(f.ctx, bt::DefaultParams()));

  Entries want = {
      {core::Bytes("\x00stake", 6), "700"},
      // Metadata: field 3 "stake", field 5 "S".
      {core::Bytes("\x01stake", 6), core::Bytes("\x1a\x05stake\x2a\x01S", 10)},
      {B({0x02, 0x02, 0x01, 0x02, 0x73, 0x74, 0x61, 0x6B, 0x65}), "700"},
      {B({0x03, 0x73, 0x74, 0x61, 0x6B, 0x65, 0x00, 0x02, 0x01, 0x02}), ""},
      {core::Bytes("\x04" "atom", 5), ""},
      {core::Bytes("\x04stake", 6), core::Bytes("\x08\x01", 2)},
      {core::Bytes("\x05", 1), core::Bytes("\x10\x01", 2)},
  };
  EXPECT_EQ(f.Dump(), want);

  // Spending the whole balance deletes both entries.
  ASSERT_FALSE(f.keeper.UncheckedSetBalance(f.ctx, a, NewInt64Coin("stake", 0)));
  for (const auto& [k, v] : f.Dump()) EXPECT_NE(k[0], '\x02') << "balance or index left";
  for (const auto& [k, v] : f.Dump()) EXPECT_NE(k[0], '\x03') << "balance or index left";
}

// Gas per the KV cost table (read 1000 + 3/byte, write 2000 + 30/byte, has
// 1000) over the byte lengths above: a 20-byte address's "stake" key is 27
// bytes, its index key 28, the params key 1 with a 2-byte value.
TEST(BankStore, MeteredAccessesCostWhatTheTableSays) {
  Fixture f;
  AccAddress a = Addr('\x07');
  struct Step {
    std::string name;
    std::function<void()> op;
    uint64_t gas;
  };
  std::vector<Step> steps = {
      {"GetBalance, absent", [&] { (void)f.keeper.GetBalance(f.ctx, a, "stake"); }, 1081},
      {"UncheckedSetBalance 700", [&] { ASSERT_FALSE(f.keeper.UncheckedSetBalance(f.ctx, a, NewInt64Coin("stake", 700))); },
       2840 + 2900},
      {"GetBalance, 700", [&] { (void)f.keeper.GetBalance(f.ctx, a, "stake"); }, 1090},
      {"GetBalance again: nothing cached", [&] { (void)f.keeper.GetBalance(f.ctx, a, "stake"); }, 1090},
      {"SetParams default", [&] { ASSERT_FALSE(f.keeper.SetParams(f.ctx, bt::DefaultParams())); }, 2000 + 30 * 3},
      {"IsSendEnabledDenom without entry", [&] { EXPECT_TRUE(f.keeper.IsSendEnabledDenom(f.ctx, "stake")); }, 2009},
      {"SetSendEnabled false", [&] { f.keeper.SetSendEnabled(f.ctx, "stake", false); }, 2000 + 30 * 6},
      {"IsSendEnabledDenom with stored false", [&] { EXPECT_FALSE(f.keeper.IsSendEnabledDenom(f.ctx, "stake")); },
       3027},
      {"IsSendEnabledCoins of nothing", [&] { EXPECT_FALSE(f.keeper.IsSendEnabledCoins(f.ctx, Coins{})); }, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto before = f.Gas();
    s.op();
    EXPECT_EQ(f.Gas() - before, s.gas);
  }
  // The two writes of one UncheckedSetBalance, index first.
  auto before = f.Gas();
  ASSERT_FALSE(f.keeper.Balances.Indexes().Denom.RefKeys().Set(f.ctx, collections::Pair<std::string, AccAddress>("stake", a)));
  EXPECT_EQ(f.Gas() - before, 2840u);
}

TEST(BankStore, CoinRecordReadsAsAmountAndIsRewrittenAsText) {
  Fixture f;
  AccAddress a(B({0x01, 0x02}));
  const core::Bytes key = B({0x02, 0x02, 0x01, 0x02, 0x73, 0x74, 0x61, 0x6B, 0x65});
  // A Coin record naming another denomination: only its amount counts.
  f.root->GetKVStore(f.key)->Set(key, core::OptView(std::string_view("\x0a\x04" "atom\x12\x03" "700", 11)));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, a, "stake"), NewInt64Coin("stake", 700));
  EXPECT_EQ(f.keeper.GetAllBalances(f.ctx, a), Coins{NewInt64Coin("stake", 700)});
  f.Fund(a, Coins{NewInt64Coin("stake", 50)});
  EXPECT_EQ(f.root->GetKVStore(f.key)->Get(key), core::OptBytes("750"));

  // Undecodable either way: reads as zero.
  f.root->GetKVStore(f.key)->Set(key, core::OptView(std::string_view("x!")));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, a, "stake"), NewInt64Coin("stake", 0));
  EXPECT_TRUE(f.keeper.HasBalance(f.ctx, a, NewInt64Coin("stake", 0)));
  EXPECT_FALSE(f.keeper.HasBalance(f.ctx, a, NewInt64Coin("stake", 1)));
  // A walk over it is a fatal fault.
  EXPECT_THROW((void)f.keeper.GetAllBalances(f.ctx, a), errors::Panic);
}

TEST(BankStore, IterationOrderAndGrouping) {
  Fixture f;
  AccAddress long32 = Addr('\x00', 32), short20 = Addr('\xff', 20), prefix = Addr('\xff', 19);
  f.Fund(long32, Coins{NewInt64Coin("stake", 1)});
  f.Fund(short20, Coins{NewInt64Coin("atom", 2), NewInt64Coin("stake", 3)});
  f.Fund(prefix, Coins{NewInt64Coin("stake", 4)});
  std::vector<std::pair<size_t, std::string>> seen;
  f.keeper.IterateAllBalances(f.ctx, [&](const AccAddress& a, const Coin& c) {
    seen.emplace_back(a.Bytes().size(), c.String());
    return false;
  });
  // Length byte first: 19, then 20, then 32 bytes, whatever their bytes.
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, std::string>>{
                      {19, "4stake"}, {20, "2atom"}, {20, "3stake"}, {32, "1stake"}}));
  // An address that is a byte prefix of another sees only its own entries.
  EXPECT_EQ(f.keeper.GetAllBalances(f.ctx, prefix), Coins{NewInt64Coin("stake", 4)});
  EXPECT_EQ(f.keeper.GetAllBalances(f.ctx, Addr('\x05')), Coins{});
  int visits = 0;
  f.keeper.IterateAccountBalances(f.ctx, short20, [&](const Coin&) { return ++visits == 1; });
  EXPECT_EQ(visits, 1);

  auto grouped = f.keeper.GetAccountsBalances(f.ctx);
  ASSERT_EQ(grouped.size(), 3u);
  EXPECT_EQ(grouped[1], bt::Balance(short20.String(), Coins{NewInt64Coin("atom", 2), NewInt64Coin("stake", 3)}));
  EXPECT_EQ(grouped[2].Address, long32.String());
}

TEST(BankStore, LockedAndSpendable) {
  Fixture f;
  const auto later = framework::types::Time::Unix(2000, 0);
  AccAddress base = Addr('\x01'), vest = Addr('\x02'), missing = Addr('\x03');
  f.Fund(base, Coins{NewInt64Coin("stake", 10)});
  // Locks 100stake and 5atom but holds 40stake and 8atom: stake over-locked.
  f.ak->Put(std::make_shared<LockedUntil>(vest, 1, Coins{NewInt64Coin("atom", 5), NewInt64Coin("stake", 100)}, later));
  f.Fund(vest, Coins{NewInt64Coin("atom", 8), NewInt64Coin("stake", 40), NewInt64Coin("zeta", 3)});

  EXPECT_EQ(f.keeper.LockedCoins(f.ctx, missing), Coins{});
  EXPECT_EQ(f.keeper.LockedCoins(f.ctx, base), Coins{});
  EXPECT_EQ(f.keeper.SpendableCoins(f.ctx, base), Coins{NewInt64Coin("stake", 10)});
  EXPECT_EQ(f.keeper.LockedCoins(f.ctx, vest), (Coins{NewInt64Coin("atom", 5), NewInt64Coin("stake", 100)}));
  // One denomination locked beyond its balance empties everything.
  EXPECT_EQ(f.keeper.SpendableCoins(f.ctx, vest), Coins{});
  auto [spendable, total] = f.keeper.spendableCoins(f.ctx, vest);
  EXPECT_EQ(spendable, Coins{});
  EXPECT_EQ(total.String(), "8atom,40stake,3zeta");
  EXPECT_EQ(f.keeper.SpendableCoin(f.ctx, vest, "atom"), NewInt64Coin("atom", 3));
  EXPECT_EQ(f.keeper.SpendableCoin(f.ctx, vest, "zeta"), NewInt64Coin("zeta", 3));
  EXPECT_EQ(PanicText([&] { (void)f.keeper.SpendableCoin(f.ctx, vest, "stake"); }), "negative coin amount");

  // After the end nothing is locked.
  auto afterEnd = f.ctx.WithBlockTime(later);
  EXPECT_EQ(f.keeper.SpendableCoins(afterEnd, vest).String(), "8atom,40stake,3zeta");
}

TEST(BankStore, ValidateBalance) {
  Fixture f;
  const auto later = framework::types::Time::Unix(2000, 0);
  AccAddress plain = Addr('\x01'), vest = Addr('\x02'), otherDenom = Addr('\x03'), nobody = Addr('\x04');
  f.Fund(plain, Coins{NewInt64Coin("stake", 10)});
  f.ak->Put(std::make_shared<LockedUntil>(vest, 1, Coins{NewInt64Coin("stake", 100)}, later));
  f.Fund(vest, Coins{NewInt64Coin("stake", 40)});
  f.ak->Put(std::make_shared<LockedUntil>(otherDenom, 2, Coins{NewInt64Coin("atom", 100)}, later));
  f.Fund(otherDenom, Coins{NewInt64Coin("stake", 40)});
  struct Case {
    AccAddress addr;
    std::string want;
  };
  std::vector<Case> cases = {
      {plain, ""},
      {nobody, "account " + nobody.String() + " does not exist: unknown address"},
      {vest, "vesting amount 100stake cannot be greater than total amount 40stake"},
      // The original vesting names a denomination the account holds none of.
      {otherDenom, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr.String());
    EXPECT_EQ(f.keeper.ValidateBalance(f.ctx, c.addr).Message(), c.want);
  }
  EXPECT_TRUE(errors::Is(f.keeper.ValidateBalance(f.ctx, nobody), framework::types::ErrUnknownAddress));
}

}  // namespace
}  // namespace framework::x::bank::keeper
