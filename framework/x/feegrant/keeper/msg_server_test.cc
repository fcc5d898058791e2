// The message service: the self-grant and revoke checks in their orders,
// grant through revoke, and pruning by anyone.
#include "framework/x/feegrant/keeper/msg_server.h"

#include <gtest/gtest.h>

#include <cctype>

#include "framework/x/feegrant/keeper/testutil_test.h"

namespace framework::x::feegrant::keeper {
namespace {

using namespace testutil;  // NOLINT

// Wraps a copy of the fixture's context. The copy shares the store and the event manager, so a
// test can look for a handler's effects through f.
core::RequestContextRef Call(const Fixture& f) { return std::make_shared<framework::types::Context>(f.ctx); }

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Takes the addresses as text so that a case can pass malformed ones. The packing result is
// dereferenced unchecked, so the allowance must be one that packs.
fpb::MsgGrantAllowance GrantMsg(const std::string& granter, const std::string& grantee, const FeeAllowanceI& a) {
  fpb::MsgGrantAllowance m;
  m.set_granter(granter);
  m.set_grantee(grantee);
  *m.mutable_allowance() = *PackAllowance(a);
  return m;
}

// The cases share one fixture and run in order: the refused ones must leave no grant behind, or
// "granted" would fail, and "again" relies on the grant made just before it.
TEST(FeegrantMsgServer, GrantChecksInOrder) {
  Fixture f;
  MsgServer s(f.k);
  const std::string a = Addr(1).String(), b = Addr(2).String();
  BasicAllowance ok(C(5), std::nullopt);
  // Built as a good message and then stripped, so the missing allowance is its sole defect.
  fpb::MsgGrantAllowance noAllowance = GrantMsg(a, b, ok);
  noAllowance.clear_allowance();
  struct Case {
    std::string name;
    fpb::MsgGrantAllowance msg;
    std::string err;
  } cases[] = {
      // Upper case is no valid bech32 mix, so the check comes before decoding.
      {"self, in capitals", GrantMsg(a, Upper(a), ok), "cannot self-grant fee authorization: invalid address"},
      {"bad grantee text", GrantMsg(a, "halvoro1nope", ok), "x"},
      {"no allowance", noAllowance, "failed to get allowance: no allowance"},
      {"invalid allowance", GrantMsg(a, b, BasicAllowance(Coins{framework::types::Coin{"stake", math::ZeroInt()}},
                                                          std::nullopt)),
       "send amount is invalid: 0stake: invalid coins"},
      {"granted", GrantMsg(a, b, ok), ""},
      {"again", GrantMsg(a, b, ok), "fee allowance already exists: invalid request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.GrantAllowance(Call(f), &c.msg);
    // "x" stands for any error: the case requires a failure without pinning its wording.
    if (c.err == "x") {
      EXPECT_FALSE(r.has_value());
    } else {
      EXPECT_EQ(r.has_value() ? "" : r.error().Message(), c.err);
    }
  }
  // Only the "granted" case can have stored this pair, and the refused repeat after it must not
  // have removed it.
  EXPECT_TRUE(f.Stored(Addr(1), Addr(2)));
}

TEST(FeegrantMsgServer, RevokeAndPrune) {
  Fixture f;
  MsgServer s(f.k);
  const std::string a = Addr(1).String(), b = Addr(2).String();
  // An expiration equal to the block time is still accepted and gives the grant a queue entry, so
  // the revoke has both records to delete.
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(2), BasicAllowance(C(5), f.now)));
  struct Case {
    std::string name;
    std::string granter, grantee;
    std::string err;
  } cases[] = {
      {"same texts", a, a, "addresses must be different: invalid address"},
      {"missing grant", b, a, "x"},
      {"revoked", a, b, ""},
  };
  // "missing grant" swaps the two addresses of the stored grant, which shows that the direction of
  // a pair matters. It has to run before "revoked" to prove that the real grant survives it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fpb::MsgRevokeAllowance m;
    m.set_granter(c.granter);
    m.set_grantee(c.grantee);
    auto r = s.RevokeAllowance(Call(f), &m);
    if (c.err == "x") {
      EXPECT_FALSE(r.has_value());
    } else {
      EXPECT_EQ(r.has_value() ? "" : r.error().Message(), c.err);
    }
  }
  EXPECT_FALSE(f.Stored(Addr(1), Addr(2)));
  // The queue is empty because the revoke deleted the entry; no pruning has run yet.
  EXPECT_EQ(f.QueueSize(), 0u);

  // Pruning with nothing due still emits its event; any pruner text goes.
  f.Events();
  fpb::MsgPruneAllowances p;
  p.set_pruner("anyone at all");
  ASSERT_TRUE(s.PruneAllowances(Call(f), &p).has_value());
  // Exactly one event is expected, since the keeper's pruning emits none of its own.
  const auto& ev = f.ctx.EventManager()->events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Type, "prune_feegrant");
  EXPECT_EQ(ev[0].GetAttribute("pruner")->Value, "anyone at all");

  // At most 75 per message.
  Fixture g;
  MsgServer gs(g.k);
  // The grants below expire 1 ns before g.now and would be refused at that block time. Granted as
  // of 100 ns earlier they pass, and they are due once the prune runs at g.now.
  auto past = g.ctx.WithBlockTime(AddNanos(g.now, -100));
  for (int i = 0; i < 80; ++i) {
    // The fill byte runs from 2 to 81, so the 80 grantees differ and no grant is refused as a
    // duplicate.
    ASSERT_FALSE(g.k.GrantAllowance(past, Addr(1), AccAddress(core::Bytes(20, static_cast<char>(i + 2))),
                                    BasicAllowance(C(1), AddNanos(g.now, -1))));
  }
  ASSERT_TRUE(gs.PruneAllowances(Call(g), &p).has_value());
  // 80 due entries less the 75 of one message leave 5.
  EXPECT_EQ(g.QueueSize(), 5u);
}

}  // namespace
}  // namespace framework::x::feegrant::keeper
