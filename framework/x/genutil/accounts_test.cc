/*
 * Checks the building of genesis accounts in two stages. The first tests work in memory:
 * PlanGenesisAccount picks the kind of account, the bulk JSON is parsed and written back, and
 * NewGenesisAccount turns a plan into an account object. The later ones run the two adding
 * functions on a temporary copy of a start genesis, through the GenesisFile fixture, and read the
 * file back from disk. A refused addition is checked twice, by its error text and by the file's
 * bytes being unchanged.
 */
#include "framework/x/genutil/accounts.h"

#include <gtest/gtest.h>

#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "framework/x/bank/types/genesis.h"
#include "framework/x/genutil/testutil_test.h"

namespace genutil_test {
namespace {

namespace gu = framework::x::genutil;
using framework::types::Coins;
using Kind = gu::GenesisAccountKind;

// Takes value() without a look at the error, so it is for well-formed text only; malformed amounts
// go to the code under test as raw strings.
Coins C(std::string_view text) { return framework::types::ParseCoinsNormalized(text).value(); }

// The rows sit on the edges of the choice. Vesting 10 of 10 is accepted and 11 of 10 refused, so
// the limit includes the balance itself. The "0stake" row sets start 5 and end 0, a pair that
// fails for real vesting, which shows that the times are not looked at when nothing vests. A row
// with an error leaves its kind at kBase, and that value is not compared.
TEST(GenesisAccounts, TheAccountARecordMakes) {
  struct Case {
    const char* name;
    const char* balance;
    const char* vesting;
    int64_t start, end;
    const char* module;
    Kind kind;
    const char* err;  // empty: made
  } cases[] = {
      {"plain", "10stake", "", 0, 0, "", Kind::kBase, ""},
      {"module", "10stake", "", 0, 0, "fee_pool", Kind::kModule, ""},
      {"zero vesting is no vesting", "10stake", "0stake", 5, 0, "fee_pool", Kind::kModule, ""},
      {"delayed", "10stake", "4stake", 0, 100, "", Kind::kDelayedVesting, ""},
      {"continuous", "10stake", "10stake", 5, 100, "", Kind::kContinuousVesting, ""},
      {"vesting wins over a module name", "10stake", "4stake", 0, 100, "fee_pool", Kind::kDelayedVesting, ""},
      {"start without end", "10stake", "4stake", 5, 0, "", Kind::kBase,
       "invalid vesting parameters; must supply start and end time or end time"},
      {"no times", "10stake", "4stake", 0, 0, "", Kind::kBase,
       "invalid vesting parameters; must supply start and end time or end time"},
      {"more than the balance", "10stake", "11stake", 0, 100, "", Kind::kBase,
       "vesting amount cannot be greater than total amount"},
      {"a denomination not held", "10stake", "1uvarn", 0, 100, "", Kind::kBase,
       "vesting amount cannot be greater than total amount"},
      {"an empty balance", "", "1stake", 0, 100, "", Kind::kBase, "vesting amount cannot be greater than total amount"},
  };
  // A failed plan has no value to inspect, so error rows stop after the message and the field
  // checks below run for successful rows alone.
  for (const auto& c : cases) {
    auto plan = gu::PlanGenesisAccount(C(c.balance), C(c.vesting), c.start, c.end, c.module);
    if (*c.err != '\0') {
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(plan.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->Kind, c.kind) << c.name;
    // Inputs that the chosen kind does not use must be dropped, not carried along: the delayed row
    // given "fee_pool" ends with an empty name, and the module row given start 5 ends with start
    // 0.
    EXPECT_EQ(plan->ModuleName, c.kind == Kind::kModule ? c.module : "") << c.name;
    EXPECT_EQ(plan->Start, c.kind == Kind::kContinuousVesting ? c.start : 0) << c.name;
    EXPECT_EQ(plan->End, c.kind == Kind::kDelayedVesting || c.kind == Kind::kContinuousVesting ? c.end : 0) << c.name;
  }
  // Balances and vesting amounts come out sorted by denomination.
  Coins unsorted;
  // Pushed one by one, so the input is sure to be out of order. The same list serves as balance
  // and vesting, which the limit allows, and start 0 with end 9 takes the delayed path.
  unsorted.push_back(framework::types::NewCoin("zeta", framework::math::NewInt(1)));
  unsorted.push_back(framework::types::NewCoin("alpha", framework::math::NewInt(2)));
  auto plan = gu::PlanGenesisAccount(unsorted, unsorted, 0, 9, "").value();
  EXPECT_EQ(plan.Balance.String(), "2alpha,1zeta");
  EXPECT_EQ(plan.Vesting.String(), "2alpha,1zeta");
}

TEST(GenesisAccounts, BulkRecords) {
  // The marshalled records are compared with this text byte for byte, so the order of members and
  // the lack of spaces matter. The third record keeps its empty "coins" array, while vesting
  // members and module name vanish when unset.
  const std::string json =
      R"([{"address":"halvoro1a","coins":[{"denom":"stake","amount":"10"}]},)"
      R"({"address":"halvoro1b","coins":[{"denom":"stake","amount":"10"}],"vesting_amt":[{"denom":"stake","amount":"4"}],"vesting_start":5,"vesting_end":100},)"
      R"({"address":"halvoro1c","coins":[],"module_name":"fee_pool"}])";
  auto records = gu::ParseGenesisAccounts(json);
  ASSERT_TRUE(records) << records.error().Message();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[1].VestingAmt.String(), "4stake");
  EXPECT_EQ((*records)[1].VestingStart, 5);
  EXPECT_EQ((*records)[1].VestingEnd, 100);
  EXPECT_EQ((*records)[2].ModuleName, "fee_pool");
  // Written back in the same form, empty members left out.
  EXPECT_EQ(gu::MarshalGenesisAccounts(*records), json);

  // One malformed member per row, with the full message pinned. The vesting_end rows show that
  // numbers are not coerced: a quoted 100, the fraction 1.5 and a 20-digit value beyond the int64
  // maximum of 9223372036854775807 are refused alike.
  struct Bad {
    const char* json;
    const char* err;
  } bad[] = {
      {R"({})", "json: cannot unmarshal into []GenesisAccount: not an array"},
      {R"([7])", "json: cannot unmarshal into GenesisAccount: not an object"},
      {R"([{"address":1}])", "json: cannot unmarshal into field address of type string"},
      {R"([{"coins":{}}])", "json: cannot unmarshal into field coins of type types.Coins"},
      {R"([{"coins":[{"denom":"a","amount":"x"}]}])", "failed to parse coin amount of coins: x"},
      {R"([{"vesting_end":"100"}])", "json: cannot unmarshal into field vesting_end of type int64"},
      {R"([{"vesting_end":1.5}])", "json: cannot unmarshal into field vesting_end of type int64"},
      {R"([{"vesting_end":99999999999999999999}])", "json: cannot unmarshal into field vesting_end of type int64"},
      {R"([{"adress":"x"}])", "json: unknown field \"adress\""},
  };
  for (const auto& b : bad) {
    auto r = gu::ParseGenesisAccounts(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_EQ(r.error().Message(), b.err) << b.json;
  }
  // Text cut off in the middle must fail too, but its wording is left open.
  EXPECT_FALSE(gu::ParseGenesisAccounts("[{"));
}

}  // namespace
}  // namespace genutil_test

namespace genutil_test {
namespace {

// Each cast below yields null when the account has another dynamic type, so the ASSERT_NE after it
// both proves the kind and guards the calls that follow.
TEST(GenesisAccounts, TheAccountsMade) {
  const framework::types::AccAddress addr(std::string(20, '\x01'));
  auto C = [](std::string_view t) { return framework::types::ParseCoinsNormalized(t).value(); };
  namespace vt = framework::x::auth::vesting::types;
  namespace at = framework::x::auth::types;

  auto plain = gu::NewGenesisAccount(addr, C("10stake"), C(""), 0, 0, "").value();
  auto base = std::dynamic_pointer_cast<at::BaseAccount>(plain.Account);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->GetAddress(), addr);
  EXPECT_EQ(base->GetAccountNumber(), 0u);
  EXPECT_EQ(base->GetSequence(), 0u);

  // Start 0, end 100: a delayed vesting account over the vesting coins.
  auto delayed = gu::NewGenesisAccount(addr, C("10stake"), C("4stake"), 0, 100, "").value();
  auto d = std::dynamic_pointer_cast<vt::DelayedVestingAccount>(delayed.Account);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetEndTime(), 100);
  EXPECT_EQ(d->GetOriginalVesting().String(), "4stake");

  auto continuous = gu::NewGenesisAccount(addr, C("10stake"), C("4stake"), 5, 100, "").value();
  auto c = std::dynamic_pointer_cast<vt::ContinuousVestingAccount>(continuous.Account);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetStartTime(), 5);

  // A module account takes its address from its name, not from the input.
  auto module = gu::NewGenesisAccount(addr, C("10stake"), C(""), 0, 0, "fee_pool").value();
  // Cast to the module account interface, since name and permissions are what matter here and not
  // the concrete class.
  auto m = std::dynamic_pointer_cast<at::ModuleAccountI>(module.Account);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetName(), "fee_pool");
  EXPECT_EQ(m->GetPermissions(), (std::vector<std::string>{"burner", "minter"}));
  EXPECT_NE(module.Account->GetAddress(), addr);

  auto bad = gu::NewGenesisAccount(addr, C("10stake"), C("4stake"), 5, 0, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid vesting parameters; must supply start and end time or end time");
  // A start after the end is the account's own refusal.
  auto late = gu::NewGenesisAccount(addr, C("10stake"), C("4stake"), 200, 100, "");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Message().starts_with("failed to validate new genesis account: ")) << late.error().Message();
}

// A copy of the start genesis (an empty auth and bank section) to add to.
struct GenesisFile {
  // Members are initialised in the order of their declaration, so dir has to stay above path,
  // whose initial value reads dir.path. The temporary directory lives as long as the fixture.
  GenesisFile() : path(dir.path + "/genesis.json") {
    WriteFile(path, ReadFile(std::string(QV_GENUTIL_ACCOUNTS_TESTDATA) + "/accounts_start.json"));
  }
  Env env;
  TempDir dir;
  std::string path;
  const framework::x::auth::tx::Bech32AddressCodec acc_codec{"halvoro"};

  // An address of 20 equal bytes, so Addr(1), Addr(2) and Addr(3) are distinct and also ascend in
  // byte order.
  static framework::types::AccAddress Addr(char b) { return framework::types::AccAddress(std::string(20, b)); }
  // Parses the file again on every call, so the helpers below see what was really written and not
  // a cached state.
  gu::AppState State() const { return gu::GenesisStateFromGenFile(path).value().State; }
  // Walks the balances with the iterator the gentx code offers; returning false from the callback
  // goes on to the next entry. An Error is true when it holds a failure, hence EXPECT_FALSE around
  // the call.
  std::vector<framework::x::bank::types::Balance> Balances() const {
    std::vector<framework::x::bank::types::Balance> out;
    gu::BankGenesisBalancesIterator it;
    EXPECT_FALSE(it.IterateGenesisBalances(env.cdc, State(), [&](const auto& b) {
      out.emplace_back(b.GetAddress(), b.GetCoins());
      return false;
    }));
    return out;
  }
  std::string Supply() const {
    framework::x::bank::types::GenesisState gs;
    EXPECT_FALSE(env.cdc.UnmarshalJSON(State().at("bank"), &gs));
    return framework::types::CoinsFromProto(gs.supply()).value().String();
  }
  size_t AccountCount() const {
    return framework::x::auth::types::UnmarshalGenesisJSON(env.cdc, State().at("auth")).value().Accounts.size();
  }
};

// A record with no vesting, times or module name, which therefore makes a base account.
gu::GenesisAccount Record(char b, const char* coins) {
  return {GenesisFile::Addr(b).String(), C(coins), {}, 0, 0, ""};
}

TEST(GenesisAccounts, BulkAddWritesTheGoldenGenesis) {
  GenesisFile f;
  // Out of address order, and with two denominations unsorted in the input.
  auto first = Record(3, "");
  first.Coins.push_back(framework::types::NewCoin("uvarn", framework::math::NewInt(5)));
  first.Coins.push_back(framework::types::NewCoin("stake", framework::math::NewInt(10)));
  // The addresses arrive as 3, 1, 2, and the records add up to 18stake and 5uvarn. Comparing whole
  // files pins ordering and layout as well as the amounts.
  Error err = gu::AddGenesisAccounts(f.env.cdc, f.acc_codec, {first, Record(1, "7stake"), Record(2, "1stake")},
                                     false, f.path);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadFile(f.path), ReadFile(std::string(QV_GENUTIL_ACCOUNTS_TESTDATA) + "/accounts_bulk.golden.json"));
}

// Runs a refused repeat first and then both append paths on the same file, so each step builds on
// the balance left by the one before.
TEST(GenesisAccounts, AppendAddsToBalanceAndSupply) {
  GenesisFile f;
  const auto a = GenesisFile::Addr(1);
  ASSERT_FALSE(gu::AddGenesisAccount(f.env.cdc, a, false, f.path, "7stake", "", 0, 0, ""));
  // Without the flag an existing address is refused.
  const std::string before = ReadFile(f.path);
  Error err = gu::AddGenesisAccount(f.env.cdc, a, false, f.path, "1stake", "", 0, 0, "");
  EXPECT_EQ(err.Message(), " Account " + a.String() +
                               " already exists\nUse `append` flag to append account at existing address");
  EXPECT_EQ(ReadFile(f.path), before);

  // Address 1 goes from 7stake to 10stake,2uvarn here, and to 11stake,2uvarn with the bulk record
  // below. Address 2 is new, so append creates it with 4stake. That leaves two accounts and a
  // supply of 11 + 4 = 15stake and 2uvarn.
  ASSERT_FALSE(gu::AddGenesisAccount(f.env.cdc, a, true, f.path, "3stake,2uvarn", "", 0, 0, ""));
  ASSERT_FALSE(gu::AddGenesisAccounts(f.env.cdc, f.acc_codec, {Record(1, "1stake"), Record(2, "4stake")}, true,
                                      f.path));
  EXPECT_EQ(f.AccountCount(), 2u);
  auto balances = f.Balances();
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[0].Address, a.String());
  EXPECT_EQ(balances[0].Coins.String(), "11stake,2uvarn");
  EXPECT_EQ(f.Supply(), "15stake,2uvarn");
}

TEST(GenesisAccounts, RefusedAdditionsLeaveTheFileUnchanged) {
  GenesisFile f;
  ASSERT_FALSE(gu::AddGenesisAccount(f.env.cdc, GenesisFile::Addr(1), false, f.path, "7stake", "", 0, 0, ""));
  // An account the bank has no entry for: its balance dropped by hand.
  std::string text = ReadFile(f.path);
  const std::string addr1 = GenesisFile::Addr(1).String();
  // Spells out the indentation of the written file. The assertion below stops the test if that
  // layout changes, before the cut by position can garble the text.
  const std::string entry = "\"balances\": [\n        {\n          \"address\": \"" + addr1 + "\",";
  ASSERT_NE(text.find(entry), std::string::npos) << text;
  // The cut runs from the balances up to the denomination metadata and takes the supply between
  // them along. Both are put back empty, so no supply is left without a holder, while the auth
  // section still lists the account.
  size_t from = text.find("\"balances\": [");
  size_t to = text.find("\"denom_metadata\"");
  text.replace(from, to - from, "\"balances\": [],\n      \"supply\": [],\n      ");
  WriteFile(f.path, text);
  const std::string no_balance = "account " + addr1 + " has no balance in the genesis state";

  // The additions are stored as closures and run in the loop below. The expected text is a prefix,
  // because some messages end in a cause that is not pinned here.
  struct Case {
    const char* name;
    std::function<Error()> add;
    std::string err;
  } cases[] = {
      {"append to an account without balance",
       [&] { return gu::AddGenesisAccount(f.env.cdc, GenesisFile::Addr(1), true, f.path, "1stake", "", 0, 0, ""); },
       no_balance},
      {"bulk append to an account without balance",
       [&] { return gu::AddGenesisAccounts(f.env.cdc, f.acc_codec, {Record(1, "1stake")}, true, f.path); },
       no_balance},
      {"bulk input repeating a new address",
       [&] {
         // Address 2 is not in the file, so the refusal can only come from comparing the input
         // with itself.
         return gu::AddGenesisAccounts(f.env.cdc, f.acc_codec, {Record(2, "1stake"), Record(2, "2stake")}, false,
                                       f.path);
       },
       "duplicate account " + GenesisFile::Addr(2).String() + " in the input"},
      {"bulk address that does not decode",
       [&] {
         return gu::AddGenesisAccounts(f.env.cdc, f.acc_codec, {{"cosmos1xyz", C("1stake"), {}, 0, 0, ""}}, false,
                                       f.path);
       },
       "failed to parse account address cosmos1xyz: "},
      {"bad amount", [&] { return gu::AddGenesisAccount(f.env.cdc, GenesisFile::Addr(3), false, f.path, "1stake,x",
                                                         "", 0, 0, ""); },
       "failed to parse coins: "},
  };
  // The cases share one file and each must leave it equal to text, so every case starts from the
  // same state.
  for (const auto& c : cases) {
    Error err = c.add();
    EXPECT_TRUE(err) << c.name;
    EXPECT_TRUE(err.Message().starts_with(c.err)) << c.name << ": " << err.Message();
    EXPECT_EQ(ReadFile(f.path), text) << c.name;
  }

  // An undecodable bank section is an error naming it, not an abort.
  std::string broken = ReadFile(std::string(QV_GENUTIL_ACCOUNTS_TESTDATA) + "/accounts_start.json");
  // The 28 characters replaced are exactly the member with its value true. The result is still
  // valid JSON, but a number stands where the bank section needs a boolean, so the failure arises
  // in decoding that section and not in reading the file.
  broken.replace(broken.find("\"default_send_enabled\": true"), 28, "\"default_send_enabled\": 12");
  WriteFile(f.path, broken);
  Error err = gu::AddGenesisAccount(f.env.cdc, GenesisFile::Addr(3), false, f.path, "1stake", "", 0, 0, "");
  EXPECT_TRUE(err.Message().starts_with("failed to unmarshal bank genesis state: ")) << err.Message();
  EXPECT_EQ(ReadFile(f.path), broken);
}

}  // namespace
}  // namespace genutil_test
