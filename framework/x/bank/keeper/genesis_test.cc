// The bank's genesis section: the default record, validation, the
// send-enabled migration, import with its supply check, export, and the
// balance walk of the genesis tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "framework/types/coin_proto.h"
#include "framework/x/bank/keeper/testutil_test.h"
#include "framework/x/bank/types/genesis.h"
#include "framework/x/bank/types/metadata.h"

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT
namespace ft = ::framework::types;
using types::GenesisState;

std::string Upper(std::string s) {
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Appends without sorting or checking the coins, so the cases below can build invalid entries such
// as a zero amount or unsorted denominations.
void AddBalance(GenesisState& gs, const std::string& addr, const Coins& coins) {
  auto* b = gs.add_balances();
  b->set_address(addr);
  ft::CoinsToProto(coins, b->mutable_coins());
}

// Builds metadata with two units, the base one at its default exponent and the display one at 6.
// Meta("ustake", "stake") gets the symbol "USTAKE".
halvoro::bank::v1beta1::Metadata Meta(const std::string& base, const std::string& display) {
  halvoro::bank::v1beta1::Metadata m;
  m.set_base(base);
  m.set_display(display);
  m.set_name(base);
  m.set_symbol(Upper(base));
  auto* u = m.add_denom_units();
  u->set_denom(base);
  auto* d = m.add_denom_units();
  d->set_denom(display);
  d->set_exponent(6);
  return m;
}

// Compared as exact text, so the order of the fields and the printing of empty lists are part of
// what is tested.
constexpr char kDefaultJSON[] =
    R"({"params":{"send_enabled":[],"default_send_enabled":true},"balances":[],"supply":[],)"
    R"("denom_metadata":[],"send_enabled":[]})";

// Takes the default record through the whole circle: marshal, validate, read back, import and
// export, ending at the same text it began with.
TEST(BankGenesis, DefaultValidatesImportsAndExportsUnchanged) {
  Fixture f;
  codec::ProtoCodec cdc;
  GenesisState gs = types::DefaultGenesisState();
  EXPECT_EQ(cdc.MarshalJSON(&gs).value(), kDefaultJSON);
  EXPECT_FALSE(types::ValidateGenesis(gs));

  GenesisState read;
  // Parsing returns an error object that is true on failure, hence ASSERT_FALSE on a call that
  // should succeed.
  ASSERT_FALSE(cdc.UnmarshalJSON(kDefaultJSON, &read));
  f.keeper.InitGenesis(f.ctx, read);
  // Only the parameters are written: no balance, no supply.
  auto dump = f.Dump();
  ASSERT_EQ(dump.size(), 1u);
  // The whole key is one byte: the parameters are a single item, without a suffix per entry as
  // balances have.
  EXPECT_EQ(dump[0].first, std::string(1, '\x05'));
  GenesisState out = f.keeper.ExportGenesis(f.ctx);
  EXPECT_EQ(cdc.MarshalJSON(&out).value(), kDefaultJSON);
}

// Each case edits a fresh record that is valid as it stands: a holds 2stake, b holds 4stake and no
// supply is declared. The supply cases therefore count against 6stake.
TEST(BankGenesis, ValidateReportsTheFirstFailure) {
  const std::string a = Addr('\x01').String(), b = Addr('\x02').String();
  auto base = [&] {
    GenesisState gs = types::DefaultGenesisState();
    AddBalance(gs, a, Coins{NewInt64Coin("stake", 2)});
    AddBalance(gs, b, Coins{NewInt64Coin("stake", 4)});
    return gs;
  };
  // The edits are std::function because some lambdas capture the address text a, which a plain
  // function pointer could not carry.
  struct Case {
    std::string name;
    std::function<void(GenesisState&)> edit;
    std::string text;  // empty: valid
  } cases[] = {
      {"valid", [](GenesisState&) {}, ""},
      {"both lists",
       [](GenesisState& gs) {
         *gs.mutable_params()->add_send_enabled() = types::NewSendEnabled("xxx", true);
         *gs.add_send_enabled() = types::NewSendEnabled("yyy", true);
       },
       "send_enabled defined in both the send_enabled field and in params (deprecated)"},
      {"params list",
       [](GenesisState& gs) { *gs.mutable_params()->add_send_enabled() = types::NewSendEnabled("xxx", true); },
       "use of send_enabled in params is no longer supported"},
      {"duplicate send enabled",
       [](GenesisState& gs) {
         *gs.add_send_enabled() = types::NewSendEnabled("xxx", true);
         *gs.add_send_enabled() = types::NewSendEnabled("xxx", false);
       },
       "duplicate send enabled found: 'xxx'"},
      {"invalid send enabled", [](GenesisState& gs) { *gs.add_send_enabled() = types::NewSendEnabled("1x", true); },
       "invalid denom: 1x"},
      // The second entry's coins are invalid too: the duplicate is reported
      // before they are looked at.
      {"same address text",
       [&](GenesisState& gs) { AddBalance(gs, a, Coins{ft::Coin{"stake", math::ZeroInt()}}); },
       "duplicate balance for address " + a},
      // One account under two texts: bech32 accepts the upper-case one.
      {"same account upper case", [&](GenesisState& gs) { AddBalance(gs, Upper(a), Coins{NewInt64Coin("atom", 1)}); },
       "duplicate balance for address " + Upper(a)},
      {"invalid balance coins", [&](GenesisState& gs) {
         // A third address keeps the duplicate check out of the way, so the order of the coins is
         // what fails: zzz stands before aaa.
         AddBalance(gs, Addr('\x03').String(), Coins{NewInt64Coin("zzz", 1), NewInt64Coin("aaa", 1)});
       },
       "denomination aaa is not sorted"},
      {"duplicate metadata",
       [](GenesisState& gs) {
         *gs.add_denom_metadata() = Meta("ustake", "stake");
         *gs.add_denom_metadata() = Meta("ustake", "stake");
       },
       "duplicate client metadata for denom ustake"},
      {"zero supply", [](GenesisState& gs) { ft::CoinsToProto(Coins{ft::Coin{"stake", math::ZeroInt()}}, gs.mutable_supply()); },
       "coin 0stake amount is not positive"},
      {"wrong supply", [](GenesisState& gs) { ft::CoinsToProto(Coins{NewInt64Coin("stake", 5)}, gs.mutable_supply()); },
       "genesis supply is incorrect, expected 5stake, got 6stake"},
      {"right supply", [](GenesisState& gs) { ft::CoinsToProto(Coins{NewInt64Coin("stake", 6)}, gs.mutable_supply()); },
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenesisState gs = base();
    c.edit(gs);
    // The text is compared whole, not as a prefix, so a change of wording in the validation shows
    // up here.
    EXPECT_EQ(types::ValidateGenesis(gs).Message(), c.text);
  }
}

// Denomination b stands in both lists with opposite values. The top-level true survives, the false
// from the params is dropped, and a is appended behind b, so the result is not sorted by name.
TEST(BankGenesis, MigrateSendEnabledKeepsTopLevelFirst) {
  GenesisState gs;
  *gs.mutable_params()->add_send_enabled() = types::NewSendEnabled("a", true);
  *gs.mutable_params()->add_send_enabled() = types::NewSendEnabled("b", false);
  *gs.add_send_enabled() = types::NewSendEnabled("b", true);
  types::MigrateSendEnabled(gs);
  EXPECT_EQ(gs.params().send_enabled_size(), 0);
  ASSERT_EQ(gs.send_enabled_size(), 2);
  EXPECT_EQ(gs.send_enabled(0).denom(), "b");
  EXPECT_TRUE(gs.send_enabled(0).enabled());
  EXPECT_EQ(gs.send_enabled(1).denom(), "a");
  EXPECT_TRUE(gs.send_enabled(1).enabled());
}

// Balances go in as c, b, a, and metadata and flags in descending order, so ascending output can
// only come from the sort in InitGenesis and from the store's key order.
TEST(BankGenesis, InitGenesisSortsComputesSupplyAndExportsInStoreOrder) {
  Fixture f;
  GenesisState gs = types::DefaultGenesisState();
  const AccAddress a = Addr('\x01'), b = Addr('\x02'), c = Addr('\x03', 32);
  AddBalance(gs, c.String(), Coins{NewInt64Coin("stake", 1)});
  AddBalance(gs, b.String(), Coins{NewInt64Coin("atom", 5), NewInt64Coin("stake", 2)});
  AddBalance(gs, a.String(), Coins{NewInt64Coin("stake", 3)});
  *gs.add_denom_metadata() = Meta("uzz", "zzz");
  *gs.add_denom_metadata() = Meta("uaa", "aaa");
  *gs.add_send_enabled() = types::NewSendEnabled("zzz", false);
  *gs.add_send_enabled() = types::NewSendEnabled("aaa", true);
  // InitGenesis does not call ValidateGenesis itself, so the test first confirms that the unsorted
  // record is a valid one.
  ASSERT_FALSE(types::ValidateGenesis(gs));

  f.keeper.InitGenesis(f.ctx, gs);
  // The caller's record now holds the balances by decoded address bytes.
  ASSERT_EQ(gs.balances_size(), 3);
  EXPECT_EQ(gs.balances(0).address(), a.String());
  EXPECT_EQ(gs.balances(1).address(), b.String());
  EXPECT_EQ(gs.balances(2).address(), c.String());
  // The record declares no supply, so these are the computed sums: 1 + 2 + 3 = 6 stake over three
  // accounts, and 5 atom from b alone.
  EXPECT_EQ(f.keeper.GetSupply(f.ctx, "stake"), NewInt64Coin("stake", 6));
  EXPECT_EQ(f.keeper.GetSupply(f.ctx, "atom"), NewInt64Coin("atom", 5));

  GenesisState out = f.keeper.ExportGenesis(f.ctx);
  codec::ProtoCodec cdc;
  // Copied after the import, so the balances are already in sorted order. Metadata and flags were
  // left as given in gs and have to be listed again in key order.
  GenesisState want = gs;
  want.clear_denom_metadata();
  *want.add_denom_metadata() = Meta("uaa", "aaa");
  *want.add_denom_metadata() = Meta("uzz", "zzz");
  want.clear_send_enabled();
  *want.add_send_enabled() = types::NewSendEnabled("aaa", true);
  *want.add_send_enabled() = types::NewSendEnabled("zzz", false);
  // The import record had no supply, but the export carries the stored one, with atom before
  // stake.
  ft::CoinsToProto(Coins{NewInt64Coin("atom", 5), NewInt64Coin("stake", 6)}, want.mutable_supply());
  EXPECT_EQ(cdc.MarshalJSON(&out).value(), cdc.MarshalJSON(&want).value());
}

// These records go straight to InitGenesis without validation, which shows that the import makes
// its own checks on the supply and the addresses.
TEST(BankGenesis, InitGenesisRefusesWhatWouldCorruptTheSupply) {
  const AccAddress a = Addr('\x01');
  struct Case {
    std::string name;
    std::function<void(GenesisState&)> edit;
    std::string panic;
  } cases[] = {
      {"declared supply differs",
       [&](GenesisState& gs) {
         AddBalance(gs, a.String(), Coins{NewInt64Coin("stake", 6)});
         ft::CoinsToProto(Coins{NewInt64Coin("stake", 5)}, gs.mutable_supply());
       },
       "genesis supply is incorrect, expected 5stake, got 6stake"},
      // Both entries would land on one balance key while the supply counted
      // both amounts.
      {"one account twice",
       [&](GenesisState& gs) {
         // The upper-case text decodes to the same bytes, so after sorting the two entries are
         // neighbours and the second one panics. The expected text ends before the address, which
         // leaves open which spelling comes second.
         AddBalance(gs, a.String(), Coins{NewInt64Coin("stake", 6)});
         AddBalance(gs, Upper(a.String()), Coins{NewInt64Coin("stake", 6)});
       },
       "duplicate balance for address "},
      {"address the codec refuses",
       [&](GenesisState& gs) { AddBalance(gs, "cosmos1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du", Coins{}); }, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case: InitGenesis has written parameters, and perhaps balances, by the
    // time it panics, and a shared store would carry them into the next case.
    Fixture f;
    GenesisState gs = types::DefaultGenesisState();
    c.edit(gs);
    const std::string got = PanicText([&] { f.keeper.InitGenesis(f.ctx, gs); });
    // PanicText gives this marker when the call returns normally, so the check fails if the import
    // accepts the record.
    EXPECT_NE(got, "<no panic>");
    // Only the beginning is compared: got is cut to the length of the expected text.
    EXPECT_EQ(got.substr(0, c.panic.size()), c.panic);
  }
}

TEST(BankGenesis, IterateGenesisBalances) {
  codec::ProtoCodec cdc;
  GenesisState gs = types::DefaultGenesisState();
  AddBalance(gs, Addr('\x02').String(), Coins{NewInt64Coin("stake", 1)});
  AddBalance(gs, Addr('\x01').String(), Coins{NewInt64Coin("stake", 2)});
  // The genesis tools hold the state as raw JSON per module name, so the bank's record is
  // marshalled under "bank" before the walk.
  std::map<std::string, std::string, std::less<>> state{{"bank", cdc.MarshalJSON(&gs).value()}};
  types::GenesisBalancesIterator it;

  std::vector<std::string> seen;
  // The callback's result says whether to stop; false lets the walk go on to the next balance.
  auto all = [&](const types::GenesisBalance& b) {
    seen.push_back(b.GetAddress());
    return false;
  };
  ASSERT_FALSE(it.IterateGenesisBalances(cdc, state, all));
  EXPECT_EQ(seen, (std::vector<std::string>{Addr('\x02').String(), Addr('\x01').String()}));  // file order

  int calls = 0;
  // ++calls > 0 is true on the first call, so the walk ends after one of the two balances, and
  // stopping early is not an error.
  ASSERT_FALSE(it.IterateGenesisBalances(cdc, state, [&](const types::GenesisBalance&) { return ++calls > 0; }));
  EXPECT_EQ(calls, 1);

  calls = 0;
  // A state without a "bank" section is walked as one without balances: no error and no callback.
  ASSERT_FALSE(it.IterateGenesisBalances(cdc, {{"auth", "{}"}}, [&](const types::GenesisBalance&) { return ++calls > 0; }));
  EXPECT_EQ(calls, 0);
  // A malformed section is the caller's error, not the end of the program.
  EXPECT_TRUE(it.IterateGenesisBalances(cdc, {{"bank", R"({"balances":[{"address":5}]})"}}, all));
  // Here the JSON itself is cut short, where the case before it is well formed but has a number as
  // the address.
  EXPECT_TRUE(it.IterateGenesisBalances(cdc, {{"bank", "{"}}, all));
}

}  // namespace
}  // namespace framework::x::bank::keeper
