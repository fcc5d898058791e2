// The delegation messages through the message router: Delegate,
// BeginRedelegate, Undelegate and CancelUnbondingDelegation, the
// strict-withdraw flag they hand to the hooks, and their telemetry.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/telemetry/inmem_sink.h"
#include "framework/telemetry/metrics.h"
#include "framework/x/staking/keeper/msg_server_expect_test.h"

namespace framework::x::staking::keeper {
namespace {

using namespace testutil;  // NOLINT
namespace ft = ::framework::types;
// Validators 'a' and 'b' bonded with 10 tokens each, 'c' unbonded with 1;
// delegator 'd' holds 10 tokens, 5 of them delegated to 'a'.
struct DelFixture : MsgFixture {
  // Bond runs between the creations: 'a' and 'b' exist by then and become bonded, while 'c' is
  // created afterwards and stays unbonded. Moving Create('c', M) above it would change the status
  // that the pool and completion-time tests rely on.
  DelFixture() {
    Create('a', 10 * M);
    Create('b', 10 * M);
    Bond();
    Create('c', M);
    FundAcc('d', 10 * M);
    // The opening delegation goes through the router like the messages under test. A failure is
    // thrown because the ASSERT macros return from the function and cannot be used in a
    // constructor. 'd' keeps 5 * M in the account, the limit that the "not enough funds" case
    // exceeds by one.
    if (auto o = Deliver(*DelegateMsg('d', 'a', Stake(5 * M))); !o.ok()) throw errors::Panic(o.err);
    // Drops what the setup recorded, so that a test sees only the events of its own messages.
    rec->events.clear();
  }
  std::string Del() const { return AccText(Addr('d')); }
  std::string Val(char c) const { return ValText(Addr(c)); }
  // A record whose tokens are gone while its shares remain.
  void EmptyTokens(char c) {
    // Get returns a copy, and only its Tokens change before it is written back. The shares stay
    // positive, so no share price can be worked out, which is the state behind the zero ex-rate
    // refusals.
    st::Validator v = Get(c);
    v.Tokens = math::ZeroInt();
    if (auto err = keeper->SetValidator(ctx, v)) throw errors::Panic(err);
  }
  // Calls the keeper directly, without a message, so a refusal case can jail a validator just
  // before its own message is delivered.
  void Jail(char c) {
    if (auto err = keeper->jailValidator(ctx, Get(c))) throw errors::Panic(err);
  }
};

// ---- Delegate ----

TEST(MsgDelegate, BondsIntoThePoolOfTheValidatorsStatus) {
  struct Case {
    char val;
    std::string_view pool;
  };
  // 'a' is bonded and 'c' is not, so each case expects the coins in a different pool. Each gets
  // its own fixture, so neither sees the other's delegation.
  for (const Case& c : {Case{'a', BondedPoolName}, Case{'c', NotBondedPoolName}}) {
    SCOPED_TRACE(c.val);
    DelFixture f;
    // Read before the delivery, because the pool already holds the fixture's stakes; the check
    // below is on the difference.
    const int64_t pool = f.Pool(c.pool);
    const Outcome o = f.Deliver(*f.DelegateMsg('d', c.val, MsgFixture::Stake(3 * M)));
    ASSERT_TRUE(o.ok()) << o.err.Message();
    // 10 * M funded, 5 * M delegated by the fixture and 3 * M now leave 2 * M.
    EXPECT_EQ(f.Bal('d'), 2 * M);
    EXPECT_EQ(f.Pool(c.pool), pool + 3 * M);
    // Shares add to an existing delegation: 'a' goes from 5 * M to 8 * M, while 'c' starts without
    // one and ends at 3 * M. Tokens and shares are still one to one here, so the event's
    // new_shares equals the amount, written with 18 decimals.
    EXPECT_EQ(f.SharesOf('d', c.val), math::LegacyNewDec(c.val == 'a' ? 8 * M : 3 * M));
    EXPECT_EQ(OwnAttrs(o, "delegate"), (AttrList{{"validator", f.Val(c.val)},
                                              {"delegator", f.Del()},
                                              {"amount", "3000000stake"},
                                              {"new_shares", "3000000.000000000000000000"}}));
  }
}

TEST(MsgDelegate, JailedValidatorAcceptsDelegations) {
  DelFixture f;
  f.Jail('a');
  ExpectDelivered(f, *f.DelegateMsg('d', 'a', MsgFixture::Stake(M)));
  // The fixture's 5 * M and the new 1 * M; jailing took nothing from the existing shares.
  EXPECT_EQ(f.SharesOf('d', 'a'), math::LegacyNewDec(6 * M));
}

TEST(MsgDelegate, RefusedInCheckOrder) {
  using Case = RefusedCase<DelFixture, st::MsgDelegate>;
  const std::string amount = std::string("invalid delegation amount") + kInvalidRequest;
  // Each entry spoils one thing, in the message or in the state, and leaves the rest valid, so the
  // expected codespace, code and text belong to one check. An entry that spoiled two things would
  // instead show which check comes first.
  const std::vector<Case> cases = {
      {"validator address", [](DelFixture&, st::MsgDelegate& m) { m.set_validator_address("x"); },
       {"sdk", 7, "invalid validator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"delegator address", [](DelFixture&, st::MsgDelegate& m) { m.set_delegator_address("x"); },
       {"sdk", 7, "invalid delegator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"zero amount", [](DelFixture&, st::MsgDelegate& m) { m.mutable_amount()->set_amount("0"); },
       {"sdk", 18, amount}},
      {"negative amount", [](DelFixture&, st::MsgDelegate& m) { m.mutable_amount()->set_amount("-5"); },
       {"sdk", 18, amount}},
      {"no amount", [](DelFixture&, st::MsgDelegate& m) { m.mutable_amount()->clear_amount(); }, {"sdk", 18, amount}},
      {"bad denomination", [](DelFixture&, st::MsgDelegate& m) { m.mutable_amount()->set_denom("1x"); },
       {"sdk", 18, amount}},
      {"no validator", [](DelFixture& f, st::MsgDelegate& m) { m.set_validator_address(f.Val('q')); },
       {"staking", 3, "validator does not exist"}},
      {"wrong denomination", [](DelFixture&, st::MsgDelegate& m) { m.mutable_amount()->set_denom("atom"); },
       {"sdk", 18, std::string("invalid coin denomination: got atom, expected stake") + kInvalidRequest}},
      {"zero tokens with shares", [](DelFixture& f, st::MsgDelegate&) { f.EmptyTokens('a'); },
       {"staking", 34, "cannot delegate to validators with invalid (zero) ex-rate"}},
      {"not enough funds", [](DelFixture&, st::MsgDelegate& m) { m.mutable_amount()->set_amount("5000001"); },
       {"sdk", 5, "failed to delegate; 5000000stake is smaller than 5000001stake: insufficient funds"}},
  };
  // The message the entries start from would succeed unaltered: 1 * M of the bond denomination to
  // an existing validator, with 5 * M in the account.
  RunRefused<DelFixture, st::MsgDelegate>(cases, [](DelFixture& f) { return *f.DelegateMsg('d', 'a', MsgFixture::Stake(M)); });
}

// ---- BeginRedelegate ----

TEST(MsgRedelegate, CompletionTimeByTheSourcesStatus) {
  struct Case {
    std::string name;
    char src;
    core::Time completion;
    std::string text;
  };
  // Used only to work out the expected time while the table is built. Every fixture starts at the
  // same block time, so the value also holds for the fixtures made in the loop. The text adds up
  // as 1,000 seconds after the epoch plus 21 days, 1,814,400 seconds, giving 22 January 1970,
  // 00:16:40.
  DelFixture probe;
  const std::vector<Case> cases = {
      {"bonded source", 'a', probe.Plus(OpsFixture::kUnbondingSeconds), "1970-01-22T00:16:40Z"},
      {"unbonded source: at once", 'c', core::Time(), "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DelFixture f;
    // The fixture delegates only to 'a', so the unbonded case first needs a delegation to 'c' to
    // move. The 2 * M it takes fits in the 5 * M left in the account.
    if (c.src == 'c') ExpectDelivered(f, *f.DelegateMsg('d', 'c', MsgFixture::Stake(2 * M)));
    const Outcome o = f.Deliver(*f.RedelegateMsg('d', c.src, 'b', MsgFixture::Stake(2 * M)));
    ASSERT_TRUE(o.ok()) << o.err.Message();
    // 'd' had nothing at 'b', so the shares there come from this message alone.
    EXPECT_EQ(f.SharesOf('d', 'b'), math::LegacyNewDec(2 * M));
    EXPECT_EQ(OwnAttrs(o, "redelegate"), (AttrList{{"source_validator", f.Val(c.src)},
                                                {"destination_validator", f.Val('b')},
                                                {"delegator", f.Del()},
                                                {"amount", "2000000stake"},
                                                {"completion_time", c.text}}));
    // The router hands back a generic message; a null result of the cast means that the response
    // has another type.
    auto* resp = dynamic_cast<stx::MsgBeginRedelegateResponse*>(o.response.get());
    ASSERT_NE(resp, nullptr);
    // For the unbonded source this is the zero time, which the event prints as year 1, and not the
    // current block time.
    EXPECT_EQ(st::TimeFromProto(resp->completion_time()), c.completion);
    // A redelegation record is kept only while there is something to wait for. From the unbonded
    // source the move is finished at once and leaves no record, though the shares have moved.
    EXPECT_EQ(f.keeper->GetRedelegation(f.ctx, Addr('d'), Addr(c.src), Addr('b')).has_value(), c.src == 'a');
  }
}

TEST(MsgRedelegate, RefusedInCheckOrder) {
  using Case = RefusedCase<DelFixture, st::MsgBeginRedelegate>;
  const std::string shares = std::string("invalid shares amount") + kInvalidRequest;
  const std::string bech = "decoding bech32 failed: invalid bech32 string length 1: invalid address";
  // The amount entries differ by reason but share a text: "0" is no valid amount, while "5000001"
  // is one token more than the 5 * M delegated. The wrong denomination keeps a valid amount, so it
  // gets past both.
  const std::vector<Case> cases = {
      {"source address", [](DelFixture&, st::MsgBeginRedelegate& m) { m.set_validator_src_address("x"); },
       {"sdk", 7, "invalid source validator address: " + bech}},
      {"destination address", [](DelFixture&, st::MsgBeginRedelegate& m) { m.set_validator_dst_address("x"); },
       {"sdk", 7, "invalid destination validator address: " + bech}},
      {"delegator address", [](DelFixture&, st::MsgBeginRedelegate& m) { m.set_delegator_address("x"); },
       {"sdk", 7, "invalid delegator address: " + bech}},
      {"zero amount", [](DelFixture&, st::MsgBeginRedelegate& m) { m.mutable_amount()->set_amount("0"); },
       {"sdk", 18, shares}},
      {"no source: before the destination check",
       [](DelFixture& f, st::MsgBeginRedelegate& m) {
         // Neither address has a validator. Code 3 instead of the destination's code 31 shows that
         // the source is looked up first.
         m.set_validator_src_address(f.Val('q'));
         m.set_validator_dst_address(f.Val('r'));
       },
       {"staking", 3, "validator does not exist"}},
      {"no delegation", [](DelFixture& f, st::MsgBeginRedelegate& m) { m.set_validator_src_address(f.Val('b')); },
       {"staking", 19, "no delegation for (address, validator) tuple"}},
      {"more than delegated", [](DelFixture&, st::MsgBeginRedelegate& m) { m.mutable_amount()->set_amount("5000001"); },
       {"sdk", 18, shares}},
      {"wrong denomination", [](DelFixture&, st::MsgBeginRedelegate& m) { m.mutable_amount()->set_denom("atom"); },
       {"sdk", 18, std::string("invalid coin denomination: got atom, expected stake") + kInvalidRequest}},
      {"same validator", [](DelFixture& f, st::MsgBeginRedelegate& m) { m.set_validator_dst_address(f.Val('a')); },
       {"staking", 29, "cannot redelegate to the same validator"}},
      {"no destination", [](DelFixture& f, st::MsgBeginRedelegate& m) { m.set_validator_dst_address(f.Val('q')); },
       {"staking", 31, "redelegation destination validator not found"}},
  };
  // Unaltered, this moves 1 * M of the 5 * M held at 'a' to 'b' and succeeds.
  RunRefused<DelFixture, st::MsgBeginRedelegate>(cases, [](DelFixture& f) { return *f.RedelegateMsg('d', 'a', 'b', MsgFixture::Stake(M)); });
}

// ---- Undelegate ----

TEST(MsgUndelegate, ReportsTheTokensActuallyUnbonded) {
  DelFixture f;
  // 'c' at 3000000 tokens a share: a token amount stands for a share count
  // that is rounded down, and turned back it truncates one token short.
  ExpectDelivered(f, *f.DelegateMsg('d', 'c', MsgFixture::Stake(4 * M)));
  st::Validator v = f.Get('c');
  // 'c' has 5 * M shares, 1 * M of its own and 4 * M from 'd', now worth 15 * 10^12 tokens. Asking
  // for 1,000,000 tokens gives 0.333333333333333333 shares after rounding down; at 3,000,000
  // tokens a share that is 999,999.999999999999, truncated to 999,999.
  v.Tokens = math::NewInt(5 * M).MulRaw(3 * M);
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, v));

  const Outcome o = f.Deliver(*f.UndelegateMsg('d', 'c', MsgFixture::Stake(M)));
  ASSERT_TRUE(o.ok()) << o.err.Message();
  // Taken from the validator's record before and after, not from the response, so the event, the
  // response and the stored entry are all compared with what really left the validator.
  const Int unbonded = v.Tokens.Sub(f.Get('c').Tokens);
  EXPECT_EQ(unbonded, math::NewInt(M - 1));
  const std::string coin = unbonded.String() + "stake";
  // 'c' is unbonded, yet the full period applies. This differs from a redelegation, which
  // completes at once from the same validator.
  EXPECT_EQ(OwnAttrs(o, "unbond"), (AttrList{{"validator", f.Val('c')},
                                          {"delegator", f.Del()},
                                          {"amount", coin},
                                          {"completion_time", "1970-01-22T00:16:40Z"}}));
  auto* resp = dynamic_cast<stx::MsgUndelegateResponse*>(o.response.get());
  ASSERT_NE(resp, nullptr);
  // The amount is a decimal string in the message, so joining it with the denomination gives the
  // same text as the event's coin.
  EXPECT_EQ(resp->amount().amount() + resp->amount().denom(), coin);
  EXPECT_EQ(st::TimeFromProto(resp->completion_time()), f.Plus(OpsFixture::kUnbondingSeconds));
  auto ubd = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('c')).value();
  ASSERT_EQ(ubd.Entries.size(), 1u);
  // The entry must hold the truncated amount as well; with the requested 1,000,000 it would
  // promise one token more than was unbonded.
  EXPECT_EQ(ubd.Entries[0].Balance, unbonded);
  EXPECT_EQ(ubd.Entries[0].CreationHeight, 10);
}

TEST(MsgUndelegate, RefusedInCheckOrder) {
  using Case = RefusedCase<DelFixture, st::MsgUndelegate>;
  const std::string shares = std::string("invalid shares amount") + kInvalidRequest;
  const std::vector<Case> cases = {
      {"validator address", [](DelFixture&, st::MsgUndelegate& m) { m.set_validator_address("x"); },
       {"sdk", 7, "invalid validator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"delegator address", [](DelFixture&, st::MsgUndelegate& m) { m.set_delegator_address("x"); },
       {"sdk", 7, "invalid delegator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"negative amount", [](DelFixture&, st::MsgUndelegate& m) { m.mutable_amount()->set_amount("-1"); },
       {"sdk", 18, shares}},
      {"no validator", [](DelFixture& f, st::MsgUndelegate& m) { m.set_validator_address(f.Val('q')); },
       {"staking", 3, "validator does not exist"}},
      {"no delegation", [](DelFixture& f, st::MsgUndelegate& m) { m.set_validator_address(f.Val('b')); },
       {"staking", 19, "no delegation for (address, validator) tuple"}},
      {"more than delegated", [](DelFixture&, st::MsgUndelegate& m) { m.mutable_amount()->set_amount("5000001"); },
       {"sdk", 18, shares}},
      {"wrong denomination", [](DelFixture&, st::MsgUndelegate& m) { m.mutable_amount()->set_denom("atom"); },
       {"sdk", 18, std::string("invalid coin denomination: got atom, expected stake") + kInvalidRequest}},
      {"too many entries",
       [](DelFixture& f, st::MsgUndelegate&) {
         // The limit is lowered to one and then used up, so the message under test would need a
         // second entry. It comes at height 11, five seconds later. The first unbonding leaves 4 *
         // M delegated, so the share check still passes and the entry limit is what refuses.
         auto p = f.keeper->GetParams(f.ctx).value();
         p.set_max_entries(1);
         ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
         ExpectDelivered(f, *f.UndelegateMsg('d', 'a', MsgFixture::Stake(M)));
         f.ctx = f.At(11, f.Plus(5));
       },
       {"staking", 27, "too many unbonding delegation entries for (delegator, validator) tuple"}},
  };
  RunRefused<DelFixture, st::MsgUndelegate>(cases, [](DelFixture& f) { return *f.UndelegateMsg('d', 'a', MsgFixture::Stake(M)); });
}

// ---- CancelUnbondingDelegation ----

// 'd' unbonds 2 tokens from 'a' at height 10, completing 21 days later.
struct CancelFixture : DelFixture {
  // The base constructor has already delegated 5 * M to 'a'; unbonding 2 * M leaves 3 * M
  // delegated and one entry of 2 * M.
  CancelFixture() {
    if (auto o = Deliver(*UndelegateMsg('d', 'a', Stake(2 * M))); !o.ok()) throw errors::Panic(o.err);
    // Taken while the context is still at the block of the unbonding. Tests that move the block
    // time later compare with this stored value instead of working it out again.
    completion = Plus(kUnbondingSeconds);
    rec->events.clear();
  }
  // For tests in which the record must exist; a test that expects it to be gone asks the keeper
  // itself and looks at the error.
  st::UnbondingDelegation Ubd() const { return keeper->GetUnbondingDelegation(ctx, Addr('d'), Addr('a')).value(); }
  core::Time completion;
};

TEST(MsgCancelUnbonding, TurnsTheEntryBackIntoADelegation) {
  struct Case {
    std::string name;
    int64_t amount;
    bool at_completion;  // delivered exactly at the entry's completion time
  };
  const std::vector<Case> cases = {
      {"the whole balance", 2 * M, false},
      {"part of the balance", M / 2, false},
      {"at the completion time", M, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CancelFixture f;
    // A block time equal to the completion time is still accepted. The "already processed" refusal
    // below uses one second more, and together they fix the boundary.
    if (c.at_completion) f.ctx = f.At(20, f.completion);
    // 'a' is bonded, so cancelling moves the coins from the not-bonded pool to the bonded one. The
    // account's balance is read too, because it must stay as it was: the tokens never pass through
    // it.
    const int64_t bonded = f.Pool(BondedPoolName), not_bonded = f.Pool(NotBondedPoolName), bal = f.Bal('d');
    const Outcome o = f.Deliver(*f.CancelMsg('d', 'a', 10, MsgFixture::Stake(c.amount)));
    ASSERT_TRUE(o.ok()) << o.err.Message();
    EXPECT_EQ(f.Pool(BondedPoolName), bonded + c.amount);
    EXPECT_EQ(f.Pool(NotBondedPoolName), not_bonded - c.amount);
    EXPECT_EQ(f.Bal('d'), bal);
    // The 3 * M still delegated plus what is taken back; cancelling half a token gives 3,500,000
    // shares.
    EXPECT_EQ(f.SharesOf('d', 'a'), math::LegacyNewDec(3 * M + c.amount));
    auto ubd = f.keeper->GetUnbondingDelegation(f.ctx, Addr('d'), Addr('a'));
    // Cancelling the whole balance removes the only entry, and the record goes with it: the lookup
    // fails instead of returning an empty list.
    if (c.amount == 2 * M) {
      EXPECT_TRUE(errors::Is(ubd.error(), st::ErrNoUnbondingDelegation));
    } else {
      ASSERT_EQ(ubd->Entries.size(), 1u);
      EXPECT_EQ(ubd->Entries[0].Balance, math::NewInt(2 * M - c.amount));
      // The initial balance falls together with the balance, so half a token taken back leaves
      // 1,500,000 in both.
      EXPECT_EQ(ubd->Entries[0].InitialBalance, math::NewInt(2 * M - c.amount));
      // The remainder keeps its original completion time; a partial cancellation does not start
      // the wait again.
      EXPECT_EQ(ubd->Entries[0].CompletionTime, f.completion);
    }
    EXPECT_EQ(OwnAttrs(o, "cancel_unbonding_delegation"),
              (AttrList{{"amount", MsgFixture::Stake(c.amount).String()},
                     {"validator", f.Val('a')},
                     {"delegator", f.Del()},
                     {"creation_height", "10"}}));
  }
}

TEST(MsgCancelUnbonding, FirstEntryOfTheHeight) {
  CancelFixture f;
  // A second entry at the same height, completing later.
  f.ctx = f.ctx.WithBlockTime(f.Plus(60));
  ExpectDelivered(f, *f.UndelegateMsg('d', 'a', MsgFixture::Stake(M)));
  ASSERT_EQ(f.Ubd().Entries.size(), 2u);
  // Height 10 matches both entries. 2 * M is exactly the first one's balance and more than the
  // second's 1 * M, so picking the second would be refused as greater than the balance.
  ExpectDelivered(f, *f.CancelMsg('d', 'a', 10, MsgFixture::Stake(2 * M)));
  const auto entries = f.Ubd().Entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Balance, math::NewInt(M));
  // Plus counts from the context's block time, which was moved on by 60 seconds, so this is the
  // later entry's completion and not the cancelled one's.
  EXPECT_EQ(entries[0].CompletionTime, f.Plus(OpsFixture::kUnbondingSeconds));
}

TEST(MsgCancelUnbonding, RefusedInCheckOrder) {
  using Case = RefusedCase<CancelFixture, st::MsgCancelUnbondingDelegation>;
  const std::string amount = std::string("invalid amount") + kInvalidRequest;
  // Unlike Delegate, cancelling is refused for a jailed validator. The entry exists at height 10
  // with 2 * M, so height 11 misses it and "2000001" exceeds it by one. The addresses in the
  // expected text come from temporary fixtures, since they depend only on the letter.
  const std::vector<Case> cases = {
      {"validator address", [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.set_validator_address("x"); },
       {"sdk", 7, "invalid validator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"delegator address", [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.set_delegator_address("x"); },
       {"sdk", 7, "invalid delegator address: decoding bech32 failed: invalid bech32 string length 1: invalid address"}},
      {"zero amount", [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.mutable_amount()->set_amount("0"); },
       {"sdk", 18, amount}},
      {"height 0", [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.set_creation_height(0); },
       {"sdk", 18, std::string("invalid height") + kInvalidRequest}},
      {"negative height", [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.set_creation_height(-3); },
       {"sdk", 18, std::string("invalid height") + kInvalidRequest}},
      {"wrong denomination",
       [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.mutable_amount()->set_denom("atom"); },
       {"sdk", 18, std::string("invalid coin denomination: got atom, expected stake") + kInvalidRequest}},
      {"no validator",
       [](DelFixture& f, st::MsgCancelUnbondingDelegation& m) { m.set_validator_address(f.Val('q')); },
       {"staking", 3, "validator does not exist"}},
      {"zero tokens with shares", [](DelFixture& f, st::MsgCancelUnbondingDelegation&) { f.EmptyTokens('a'); },
       {"staking", 34, "cannot delegate to validators with invalid (zero) ex-rate"}},
      {"jailed", [](DelFixture& f, st::MsgCancelUnbondingDelegation&) { f.Jail('a'); },
       {"staking", 7, "validator for this address is currently jailed"}},
      {"no unbonding delegation",
       [](DelFixture& f, st::MsgCancelUnbondingDelegation& m) { m.set_validator_address(f.Val('b')); },
       {"undefined", 1, "rpc error: code = NotFound desc = unbonding delegation with delegator " +
                            DelFixture().Del() + " not found for validator " + DelFixture().Val('b')}},
      {"no entry at the height", [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.set_creation_height(11); },
       {"sdk", 38, "unbonding delegation entry is not found at block height 11: not found"}},
      {"more than the balance",
       [](DelFixture&, st::MsgCancelUnbondingDelegation& m) { m.mutable_amount()->set_amount("2000001"); },
       {"sdk", 18, std::string("amount is greater than the unbonding delegation entry balance") + kInvalidRequest}},
      {"already processed",
       [](DelFixture& f, st::MsgCancelUnbondingDelegation&) {
         // One second past the completion time. Only the context moves and no end block runs, so
         // the entry is still stored and the check on its time is reached.
         f.ctx = f.At(20, f.Plus(OpsFixture::kUnbondingSeconds + 1));
       },
       {"sdk", 18, std::string("unbonding delegation is already processed") + kInvalidRequest}},
  };
  // Unaltered, this takes back half of the entry's 2 * M and succeeds.
  RunRefused<CancelFixture, st::MsgCancelUnbondingDelegation>(cases, [](CancelFixture& f) { return *f.CancelMsg('d', 'a', 10, MsgFixture::Stake(M)); });
}

// ---- the strict-withdraw flag ----

TEST(StrictWithdraw, SetForTheFourDelegationHandlersOnly) {
  struct Case {
    std::string name;
    std::function<std::shared_ptr<google::protobuf::Message>(CancelFixture&)> msg;
    bool strict;
  };
  const std::vector<Case> cases = {
      {"delegate", [](CancelFixture& f) { return f.DelegateMsg('d', 'a', MsgFixture::Stake(M)); }, true},
      {"redelegate", [](CancelFixture& f) { return f.RedelegateMsg('d', 'a', 'b', MsgFixture::Stake(M)); }, true},
      {"undelegate", [](CancelFixture& f) { return f.UndelegateMsg('d', 'a', MsgFixture::Stake(M)); }, true},
      {"cancel", [](CancelFixture& f) { return f.CancelMsg('d', 'a', 10, MsgFixture::Stake(M)); }, true},
      {"self-delegation of a new validator",
       [](CancelFixture& f) {
         // Only the account is funded here; the validator is created when the message is
         // delivered. Its self-delegation reaches the hooks too, but without the flag.
         f.FundAcc('e', M);
         return f.CreateMsg('e', M);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CancelFixture f;
    auto m = c.msg(f);
    std::vector<bool> seen;
    // Installed after the message is built, so it samples the context of the hooks that the
    // delivery itself runs.
    f.rec->on_event = [&seen](const Context& ctx) { seen.push_back(st::IsStrictWithdraw(ctx)); };
    ExpectDelivered(f, *m);
    // Without this the loop below would pass for a message that ran no hook at all.
    ASSERT_FALSE(seen.empty());
    for (bool s : seen) EXPECT_EQ(s, c.strict);
    // The flag stays with the handler's call.
    EXPECT_FALSE(st::IsStrictWithdraw(f.ctx));
  }
}

TEST(StrictWithdraw, OnlyATrueBooleanCounts) {
  MsgFixture f;
  // A context that was never given the flag reads as false, so callers other than the delegation
  // handlers need not clear it.
  EXPECT_FALSE(st::IsStrictWithdraw(f.ctx));
  EXPECT_TRUE(st::IsStrictWithdraw(st::WithStrictWithdraw(f.ctx)));
  // A child of a flagged context keeps the flag; an entry under a key of
  // another type does not count.
  EXPECT_TRUE(st::IsStrictWithdraw(st::WithStrictWithdraw(f.ctx).WithValue(std::string("x"), 1)));
  EXPECT_FALSE(st::IsStrictWithdraw(f.ctx.WithValue(std::string("StrictWithdrawKey"), true)));
}

// ---- telemetry ----

class TelemetryOn {
 public:
  // Telemetry is switched on for the lifetime of this object, and the in-memory sink is kept so
  // that its series can be read back.
  TelemetryOn() {
    telemetry::Config cfg;
    cfg.Enabled = true;
    sink_ = telemetry::New(cfg).value()->InMemory();
  }
  // Sets telemetry up again from a default configuration, so that the enabled one does not last
  // into the next case.
  ~TelemetryOn() { (void)telemetry::New(telemetry::Config{}); }
  // Adds up the series of that name whatever their labels. A counter that was never touched gives
  // 0, so the same call also serves the failing cases.
  double Counter(std::string_view name) const {
    double sum = 0;
    for (const auto& s : sink_->Counters(name)) sum += s.Sum;
    return sum;
  }
  std::vector<telemetry::InmemSink::Series> Gauges(std::string_view name) const { return sink_->Gauges(name); }

 private:
  std::shared_ptr<telemetry::InmemSink> sink_;
};

TEST(StakingMsgTelemetry, CountersAndGaugesAfterSuccess) {
  struct Case {
    std::string name;
    std::function<std::shared_ptr<google::protobuf::Message>(DelFixture&)> msg;
    std::string word;
    std::string url;
    bool ok;
  };
  // The two failures stop at different depths: 'q' has no validator, while 30 * M to 'a' passes
  // the message checks and fails for lack of funds, as the account holds 5 * M. Neither may leave
  // a metric behind.
  const std::vector<Case> cases = {
      {"delegate", [](DelFixture& f) { return f.DelegateMsg('d', 'a', MsgFixture::Stake(3 * M)); }, "delegate",
       "/halvoro.staking.v1beta1.MsgDelegate", true},
      {"redelegate", [](DelFixture& f) { return f.RedelegateMsg('d', 'a', 'b', MsgFixture::Stake(3 * M)); },
       "redelegate", "/halvoro.staking.v1beta1.MsgBeginRedelegate", true},
      {"undelegate", [](DelFixture& f) { return f.UndelegateMsg('d', 'a', MsgFixture::Stake(3 * M)); }, "undelegate",
       "/halvoro.staking.v1beta1.MsgUndelegate", true},
      {"failed delegation", [](DelFixture& f) { return f.DelegateMsg('d', 'q', MsgFixture::Stake(3 * M)); },
       "delegate", "/halvoro.staking.v1beta1.MsgDelegate", false},
      {"failed keeper call", [](DelFixture& f) { return f.DelegateMsg('d', 'a', MsgFixture::Stake(30 * M)); },
       "delegate", "/halvoro.staking.v1beta1.MsgDelegate", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DelFixture f;
    auto m = c.msg(f);
    // Created after the fixture and the message. The fixture makes a delegation of its own, which
    // would otherwise be counted and turn the expected 1 for "delegate" into 2.
    const TelemetryOn t;
    EXPECT_EQ(f.Deliver(*m).ok(), c.ok);
    EXPECT_EQ(t.Counter("staking." + c.word), c.ok ? 1 : 0);
    const auto gauges = t.Gauges("tx.msg." + c.url);
    // After a failure the gauge must be absent, not zero, and there is no series left to inspect.
    if (!c.ok) {
      EXPECT_TRUE(gauges.empty());
      continue;
    }
    ASSERT_EQ(gauges.size(), 1u);
    // The gauge holds the amount in base units, 3 * M as a double, with the denomination as its
    // only label.
    EXPECT_EQ(gauges[0].Sum, 3e6);
    EXPECT_EQ(gauges[0].Labels, (std::vector<telemetry::Label>{{"denom", "stake"}}));
  }
}

TEST(StakingMsgTelemetry, AmountBeyondInt64IsNotRecorded) {
  DelFixture f;
  // 9223372036854775808, the smallest amount that does not fit in int64.
  const Int big = math::NewInt(std::numeric_limits<int64_t>::max()).AddRaw(1);
  // Coins are minted to a module account and then sent on to 'd', whose 5 * M would not cover the
  // delegation. Both steps come before telemetry is switched on.
  ASSERT_FALSE(f.bank->Base().MintCoins(f.ctx, "mint", Coins{Coin{"stake", big}}));
  ASSERT_FALSE(f.bank->Base().SendCoinsFromModuleToAccount(f.ctx, "mint", f.Acc('d'), Coins{Coin{"stake", big}}));
  const TelemetryOn t;
  ExpectDelivered(f, *f.DelegateMsg('d', 'a', Coin{"stake", big}));
  // The counter is skipped along with the gauge, although it would only have grown by one: a zero
  // here does not mean that the delegation failed.
  EXPECT_EQ(t.Counter("staking.delegate"), 0);
  EXPECT_TRUE(t.Gauges("tx.msg./halvoro.staking.v1beta1.MsgDelegate").empty());
  // The delegation itself is carried out in full: 10 * M of the validator's own, the fixture's 5 *
  // M and the large amount.
  EXPECT_EQ(f.Get('a').Tokens, big.Add(math::NewInt(15 * M)));
}

}  // namespace
}  // namespace framework::x::staking::keeper
