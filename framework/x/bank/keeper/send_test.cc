// Sends, multi-sends, parameters, send enabling, blocked addresses and send
// restrictions.
#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/x/bank/keeper/send_twin_test.h"
#include "framework/x/bank/keeper/testutil_test.h"
#include "framework/x/bank/types/errors.h"

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT
using framework::types::Event;
using framework::types::Events;

// Attributes keep the order of the list, so an expected event has to name them in the order the
// keeper emits them.
Event Ev(std::string type, std::vector<std::pair<std::string, std::string>> attrs) {
  Event e{std::move(type), {}};
  for (auto& [k, v] : attrs) e.Attributes.push_back({k, v, false});
  return e;
}

TEST(BankSend, SendCoinsMovesCoinsAndEmitsInOrder) {
  Fixture f;
  AccAddress from = Addr('\x01'), to = Addr('\x02');
  // The atom balance equals the amount sent and the stake balance exceeds it, so one send covers
  // both a balance that falls to zero (3 - 3) and one that is reduced (10 - 4 = 6).
  f.Fund(from, Coins{NewInt64Coin("atom", 3), NewInt64Coin("stake", 10)});
  Coins amt{NewInt64Coin("atom", 3), NewInt64Coin("stake", 4)};
  // An error converts to true when it holds a failure, so ASSERT_FALSE here and below means the
  // call succeeded.
  ASSERT_FALSE(f.keeper.SendCoins(f.ctx, from, to, amt));
  // Comparing the full list, rather than asking for single denominations, also shows that no 0atom
  // coin is left behind.
  EXPECT_EQ(f.keeper.GetAllBalances(f.ctx, from), Coins{NewInt64Coin("stake", 6)});
  EXPECT_EQ(f.keeper.GetAllBalances(f.ctx, to), amt);
  EXPECT_TRUE(f.ak->HasAccount(f.ctx, to));
  Events want = {
      Ev("coin_spent", {{"spender", from.String()}, {"amount", "3atom,4stake"}}),
      Ev("coin_received", {{"receiver", to.String()}, {"amount", "3atom,4stake"}}),
      Ev("transfer", {{"recipient", to.String()}, {"sender", from.String()}, {"amount", "3atom,4stake"}}),
      Ev("message", {{"sender", from.String()}}),
  };
  EXPECT_EQ(f.Events(), want);
  // The sender's whole atom balance is gone: no balance entry, no index entry.
  auto s = f.root->GetKVStore(f.key);
  // A balance key is 0x02, the address length (0x14, i.e. 20), the address, then the denomination.
  EXPECT_FALSE(s->Has(std::string("\x02\x14", 2) + from.Bytes() + "atom"));
  // An index key is 0x03, the denomination, a zero byte, the address length and the address. The
  // literal is split after \x03 because the "a" of "atom" would otherwise be read as another hex
  // digit. The explicit length 7 (1 + 4 + 1 + 1) is needed because a plain C string would end at
  // the zero byte.
  EXPECT_FALSE(s->Has(std::string("\x03" "atom\x00\x14", 7) + from.Bytes()));
  // The recipient's entry is found under the same prefix, which proves the index layout spelt out
  // here: with a mistyped prefix the sender's check above would pass for the wrong reason.
  EXPECT_TRUE(s->Has(std::string("\x03" "atom\x00\x14", 7) + to.Bytes()));
}

TEST(BankSend, EmptyAmountCreatesTheRecipientAndEmitsEmptyAmounts) {
  Fixture f;
  AccAddress from = Addr('\x01'), to = Addr('\x02');
  f.Fund(from, Coins{NewInt64Coin("stake", 1)});
  auto before = f.Dump();
  ASSERT_FALSE(f.keeper.SendCoins(f.ctx, from, to, Coins{}));
  // The dump is unchanged although an account was created, because the test account keeper holds
  // its accounts in memory and an empty amount writes no balance.
  EXPECT_EQ(f.Dump(), before);
  EXPECT_TRUE(f.ak->HasAccount(f.ctx, to));
  ASSERT_EQ(f.Events().size(), 4u);
  EXPECT_EQ(f.Events()[0], Ev("coin_spent", {{"spender", from.String()}, {"amount", ""}}));
  // Event 2 is "transfer", whose attributes are recipient, sender and amount, so index 2 is the
  // amount.
  EXPECT_EQ(f.Events()[2].Attributes[2].Value, "");
}

TEST(BankSend, SendFailures) {
  const auto later = framework::types::Time::Unix(2000, 0);
  struct Case {
    std::string name;
    Coins amt;
    std::string want;
  };
  // The expected numbers come from the account set up in the loop: it holds 3atom and 10zeta with
  // 1atom and 50zeta locked. Spendable atom is 3 - 1 = 2, so asking for 3 fails; for zeta the lock
  // of 50 exceeds the 10 held, which is reported as such before any spendable amount is worked
  // out.
  std::vector<Case> cases = {
      {"denomination not held", Coins{NewInt64Coin("stake", 5)},
       "spendable balance 0stake is smaller than 5stake: insufficient funds"},
      {"more than spendable", Coins{NewInt64Coin("atom", 3)},
       "spendable balance 2atom is smaller than 3atom: insufficient funds"},
      {"locked beyond the balance comes first", Coins{NewInt64Coin("zeta", 1)},
       "locked amount exceeds account balance funds: 50zeta > 10zeta: insufficient funds"},
      {"invalid amount", Coins{NewInt64Coin("stake", 0)}, "0stake: invalid coins"},
      {"unsorted amount", Coins{NewInt64Coin("zeta", 1), NewInt64Coin("atom", 1)}, "1zeta,1atom: invalid coins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    AccAddress from = Addr('\x01');
    f.ak->Put(std::make_shared<LockedUntil>(from, 1, Coins{NewInt64Coin("atom", 1), NewInt64Coin("zeta", 50)}, later));
    f.Fund(from, Coins{NewInt64Coin("atom", 3), NewInt64Coin("zeta", 10)});
    auto err = f.keeper.SendCoins(f.ctx, from, Addr('\x02'), c.amt);
    EXPECT_EQ(err.Message(), c.want);
    // A single send debits before it creates the recipient, so a failed debit leaves no account.
    // The multi-send below has the opposite order.
    EXPECT_FALSE(f.ak->HasAccount(f.ctx, Addr('\x02')));
  }
}

TEST(BankSend, MultiSend) {
  Fixture f;
  AccAddress in = Addr('\x01'), fresh = Addr('\x09'), known = Addr('\x02');
  f.Fund(in, Coins{NewInt64Coin("stake", 10)});
  // Funding with no coins gives this address an account but no balance, so that the multi-send has
  // just one account to create.
  f.Fund(known, Coins{});
  // The outputs add up to the input, 3 + 2 + 5 = 10, as validation demands. The new address
  // appears twice, first and last, to exercise repeated recipients.
  std::vector<bt::Output> outs = {bt::NewOutput(fresh, Coins{NewInt64Coin("stake", 3)}),
                                  bt::NewOutput(known, Coins{NewInt64Coin("stake", 2)}),
                                  bt::NewOutput(fresh, Coins{NewInt64Coin("stake", 5)})};
  const int setsBefore = f.ak->sets;
  ASSERT_FALSE(f.keeper.InputOutputCoins(f.ctx, bt::NewInput(in, Coins{NewInt64Coin("stake", 10)}), outs));
  EXPECT_EQ(f.ak->sets - setsBefore, 1) << "the new address is created once";
  // Both credits to the repeated address accumulate, 3 + 5 = 8; the second must read the balance
  // the first one wrote.
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, fresh, "stake"), NewInt64Coin("stake", 8));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, in, "stake"), NewInt64Coin("stake", 0));
  std::vector<std::string> types;
  for (const auto& e : f.Events()) types.push_back(e.Type);
  // One "message" and one "coin_spent" for the single debit, then a pair per output: 2 + 3 * 2 = 8
  // events. Index 7 below is therefore the third output's "transfer".
  EXPECT_EQ(types, (std::vector<std::string>{"message", "coin_spent", "coin_received", "transfer", "coin_received",
                                             "transfer", "coin_received", "transfer"}));
  EXPECT_EQ(f.Events()[0], Ev("message", {{"sender", in.String()}}));
  EXPECT_EQ(f.Events()[7],
            Ev("transfer", {{"recipient", fresh.String()}, {"sender", in.String()}, {"amount", "5stake"}}));

  // An input short of funds fails after the new recipients were created in
  // the branch, and before anything is debited or credited.
  Fixture g;
  g.Fund(in, Coins{NewInt64Coin("stake", 1)});
  auto err = g.keeper.InputOutputCoins(g.ctx, bt::NewInput(in, Coins{NewInt64Coin("stake", 3)}),
                                       std::vector<bt::Output>{bt::NewOutput(fresh, Coins{NewInt64Coin("stake", 3)})});
  EXPECT_EQ(err.Message(), "spendable balance 1stake is smaller than 3stake: insufficient funds");
  EXPECT_TRUE(g.ak->HasAccount(g.ctx, fresh));
  EXPECT_EQ(g.keeper.GetBalance(g.ctx, fresh, "stake"), NewInt64Coin("stake", 0));

  // Validation comes first: nothing is emitted or created.
  Fixture h;
  // The input address has no funds in this fixture, so getting the mismatch error (3 in, 2 out)
  // also shows that the totals are compared before balances are looked at.
  err = h.keeper.InputOutputCoins(h.ctx, bt::NewInput(in, Coins{NewInt64Coin("stake", 3)}),
                                  std::vector<bt::Output>{bt::NewOutput(fresh, Coins{NewInt64Coin("stake", 2)})});
  EXPECT_TRUE(errors::Is(err, bt::ErrInputOutputMismatch));
  EXPECT_TRUE(h.Events().empty());
}

TEST(BankSend, Params) {
  Fixture f;
  EXPECT_FALSE(f.keeper.GetParams(f.ctx).default_send_enabled()) << "nothing stored reads as the zero record";
  auto p = bt::DefaultParams();
  *p.add_send_enabled() = bt::NewSendEnabled("atom", false);
  *p.add_send_enabled() = bt::NewSendEnabled("zeta", true);
  *p.add_send_enabled() = bt::NewSendEnabled("atom", true);
  // Three entries go in but two remain, since the collection is keyed by denomination: the second
  // "atom" overwrites false with true.
  ASSERT_FALSE(f.keeper.SetParams(f.ctx, p));
  auto got = f.keeper.GetParams(f.ctx);
  EXPECT_TRUE(got.default_send_enabled());
  EXPECT_EQ(got.send_enabled_size(), 0);
  auto entries = f.keeper.GetAllSendEnabledEntries(f.ctx);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].denom(), "atom");
  EXPECT_TRUE(entries[0].enabled()) << "the later entry wins";
  EXPECT_EQ(entries[1].denom(), "zeta");
  EXPECT_EQ(f.keeper.GetAuthority(), ModuleAddr("gov").String());
}

TEST(BankSend, AuthorityMustDecode) {
  Fixture f;
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // codec's own error text after the prefix is left open.
  EXPECT_EQ(PanicText([&] {
              (void)NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(f.key), f.ak, f.blocked,
                                  "cosmos1nope", core::NewNopLogger());
            }).rfind("invalid bank authority address: ", 0),
            0u);
}

TEST(SendRestriction, SendEnabling) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setup;
    bool stake, atom;
  };
  // A stored entry decides when there is one, otherwise default_send_enabled does. With no
  // parameters stored that default is false, as the zero record has it.
  std::vector<Case> cases = {
      {"no parameters: all disabled", [](Fixture&) {}, false, false},
      {"default true", [](Fixture& f) { ASSERT_FALSE(f.keeper.SetParams(f.ctx, bt::DefaultParams())); }, true, true},
      {"stored false beats the default",
       [](Fixture& f) {
         ASSERT_FALSE(f.keeper.SetParams(f.ctx, bt::DefaultParams()));
         f.keeper.SetSendEnabled(f.ctx, "stake", false);
       },
       false, true},
      {"deleting restores the default",
       [](Fixture& f) {
         ASSERT_FALSE(f.keeper.SetParams(f.ctx, bt::DefaultParams()));
         f.keeper.SetSendEnabled(f.ctx, "stake", false);
         // The second name has no entry: deleting an absent denomination must not disturb the
         // deletion of the others.
         std::vector<std::string> d = {"stake", "never-set"};
         f.keeper.DeleteSendEnabled(f.ctx, d);
       },
       true, true},
      {"stored true beats a false default", [](Fixture& f) { f.keeper.SetSendEnabled(f.ctx, "atom", true); }, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setup(f);
    EXPECT_EQ(f.keeper.IsSendEnabledDenom(f.ctx, "stake"), c.stake);
    EXPECT_EQ(f.keeper.IsSendEnabledCoin(f.ctx, NewInt64Coin("atom", 1)), c.atom);
    Coins both{NewInt64Coin("atom", 1), NewInt64Coin("stake", 1)};
    auto err = f.keeper.IsSendEnabledCoins(f.ctx, both);
    if (c.stake && c.atom) {
      EXPECT_FALSE(err);
    } else {
      EXPECT_TRUE(errors::Is(err, bt::ErrSendDisabled));
      // The coins are checked in their sorted order, so when both are disabled the error names
      // atom; stake is named only if atom passes.
      EXPECT_EQ(err.Message(), std::string(c.atom ? "stake" : "atom") +
                                   " transfers are currently disabled: send transactions are disabled");
    }
    auto [entry, found] = f.keeper.GetSendEnabledEntry(f.ctx, "stake");
    // "Found" tells whether an entry is stored, not whether sending is allowed: under the true
    // default it is false while the denomination is enabled.
    EXPECT_EQ(found, f.keeper.getSendEnabled(f.ctx, "stake").second);
    if (found) {
      EXPECT_EQ(entry.denom(), "stake");
    }
  }
  // All entries in denomination order; the walk stops when asked.
  Fixture f;
  std::vector<bt::SendEnabled> list = {bt::NewSendEnabled("zeta", true), bt::NewSendEnabled("atom", false)};
  // These point into the vector above, which must not grow or go away while they are in use.
  std::vector<const bt::SendEnabled*> refs = {&list[0], &list[1]};
  f.keeper.SetAllSendEnabled(f.ctx, refs);
  std::vector<std::string> walked;
  f.keeper.IterateSendEnabledEntries(f.ctx, [&](const std::string& d, bool) {
    walked.push_back(d);
    // Returning true ends the walk. "zeta" was listed first, yet "atom" is visited first, because
    // the walk follows key order.
    return true;
  });
  EXPECT_EQ(walked, std::vector<std::string>{"atom"});
}

TEST(SendRestriction, BlockedAddresses) {
  Fixture f;
  EXPECT_TRUE(f.keeper.BlockedAddr(ModuleAddr("fee_collector")));
  EXPECT_FALSE(f.keeper.BlockedAddr(ModuleAddr("mint")));
  // Compares pointers, not contents: an equal copy of the set would fail.
  EXPECT_EQ(f.keeper.GetBlockedAddresses().get(), f.blocked.get()) << "the shared set itself";
  auto empty = NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(f.key), f.ak,
                             std::make_shared<BlockedAddrs>(), ModuleAddr("gov").String(), core::NewNopLogger());
  EXPECT_FALSE(empty.BlockedAddr(ModuleAddr("fee_collector")));
}

TEST(SendRestriction, RestrictionsAreSharedAndRedirect) {
  Fixture f;
  AccAddress from = Addr('\x01'), to = Addr('\x02'), redirect = Addr('\x0e');
  f.Fund(from, Coins{NewInt64Coin("stake", 20)});
  std::vector<std::string> calls;
  auto copy = f.keeper;  // restrictions registered on a copy apply to all
  // The closures hold references to this test's locals and stay in the shared holder until it is
  // cleared, so no send may run through the keeper after those locals are gone.
  copy.AppendSendRestriction([&](const core::RequestContext&, const AccAddress&, const AccAddress& t, const Coins&) {
    calls.push_back("A");
    return bt::SendRestrictionResult{t == to ? redirect : t, {}};
  });
  copy.AppendSendRestriction([&](const core::RequestContext&, const AccAddress&, const AccAddress& t, const Coins&) {
    calls.push_back("B:" + std::string(t == redirect ? "redirected" : "original"));
    return bt::SendRestrictionResult{t, {}};
  });
  copy.PrependSendRestriction([&](const core::RequestContext&, const AccAddress&, const AccAddress& t, const Coins&) {
    calls.push_back("C");
    return bt::SendRestrictionResult{t, {}};
  });
  ASSERT_FALSE(f.keeper.SendCoins(f.ctx, from, to, Coins{NewInt64Coin("stake", 5)}));
  // Prepending puts C ahead of A although it was registered last. Each restriction receives the
  // address returned by the one before it, which is why B sees the redirected one.
  EXPECT_EQ(calls, (std::vector<std::string>{"C", "A", "B:redirected"}));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, redirect, "stake"), NewInt64Coin("stake", 5));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, to, "stake"), NewInt64Coin("stake", 0));
  EXPECT_EQ(f.Events()[2].Attributes[0].Value, redirect.String());

  // A multi-send: the credit and "recipient" go to the redirected address.
  calls.clear();
  ASSERT_FALSE(f.keeper.InputOutputCoins(f.ctx, bt::NewInput(from, Coins{NewInt64Coin("stake", 2)}),
                                         std::vector<bt::Output>{bt::NewOutput(to, Coins{NewInt64Coin("stake", 2)})}));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, redirect, "stake"), NewInt64Coin("stake", 7));
  EXPECT_EQ(f.Events().back().Attributes[0].Value, redirect.String());

  // A refusal is returned unchanged and nothing moves.
  f.keeper.AppendSendRestriction([](const core::RequestContext&, const AccAddress&, const AccAddress& t, const Coins&) {
    return bt::SendRestrictionResult{t, errors::New("frozen")};
  });
  EXPECT_EQ(f.keeper.SendCoins(f.ctx, from, to, Coins{NewInt64Coin("stake", 1)}).Message(), "frozen");
  // 20 - 5 - 2 = 13: the two earlier sends were paid and the refused one cost nothing.
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, from, "stake"), NewInt64Coin("stake", 13));
  // Clearing through the copy empties the shared holder, so the redirect and the refusal, which
  // was added through f.keeper, both stop applying and the next send reaches its original
  // recipient.
  copy.ClearSendRestriction();
  calls.clear();
  ASSERT_FALSE(f.keeper.SendCoins(f.ctx, from, to, Coins{NewInt64Coin("stake", 1)}));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, to, "stake"), NewInt64Coin("stake", 1));
}

}  // namespace
}  // namespace framework::x::bank::keeper

namespace framework::x::bank::keeper {
namespace {

// The benchmark's twin does what SendCoins does to the store: run on two
// branches of one store, both leave the same contents at the same gas.
TEST(BankSend, RawTwinMatchesSendCoins) {
  for (size_t n : {1u, 3u}) {
    SCOPED_TRACE(n);
    Fixture f;
    AccAddress from = Addr('\x01'), to = Addr('\x02');
    std::vector<std::string> denoms = {"atom", "stake", "zeta"};
    denoms.resize(n);
    Coins amt, fromCoins, toCoins;
    std::vector<int64_t> amounts, fromBefore, toBefore;
    for (size_t i = 0; i < n; ++i) {
      // For n = 3 the amounts are 7, 8, 9 against balances of 1000, 1001, 1002. No balance may
      // reach zero, because the twin writes each one with Set and has no delete operation.
      amounts.push_back(7 + i);
      fromBefore.push_back(1000 + i);
      toBefore.push_back(50 + i);
      amt.push_back(NewInt64Coin(denoms[i], amounts[i]));
      fromCoins.push_back(NewInt64Coin(denoms[i], fromBefore[i]));
      toCoins.push_back(NewInt64Coin(denoms[i], toBefore[i]));
    }
    // Both sides are funded before branching, so the branches start equal, and the twin finds the
    // accounts and balances whose absence makes it throw.
    f.Fund(from, fromCoins);
    f.Fund(to, toCoins);

    auto branchA = f.root->CacheMultiStore();
    auto branchB = f.root->CacheMultiStore();
    auto ctxA = framework::types::NewContext(branchA, olvenar::types::Header(), false, core::NewNopLogger());
    auto ctxB = framework::types::NewContext(branchB, olvenar::types::Header(), false, core::NewNopLogger());
    ASSERT_FALSE(f.keeper.SendCoins(ctxA, from, to, amt));
    RunRawSend(ctxB, f.key, *f.ak, MakeRawSend(from.Bytes(), to.Bytes(), denoms, amounts, fromBefore, toBefore));
    // Equal gas ties the twin to the keeper's store access: a read or write added to SendCoins has
    // to be mirrored in MakeRawSend.
    EXPECT_EQ(ctxA.GasMeter()->GasConsumed(), ctxB.GasMeter()->GasConsumed());
    auto dump = [&](auto& ms) {
      std::vector<std::pair<core::Bytes, core::Bytes>> out;
      auto s = ms->GetKVStore(f.key);
      for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
        // Key and value are copied into owned bytes before the iterator moves on. A missing value
        // is recorded as empty, so the two compare equal.
        out.emplace_back(core::Bytes(it->Key()), core::Bytes(it->Value().value_or("")));
      }
      return out;
    };
    EXPECT_EQ(dump(branchA), dump(branchB));
  }
}

}  // namespace
}  // namespace framework::x::bank::keeper
