// The message service: Grant, Revoke and Exec checks in their orders, and
// execution under grants through the real bank message service.
#include "framework/x/authz/keeper/msg_server.h"

#include <gtest/gtest.h>

#include <cctype>

#include "framework/x/authz/errors.h"
#include "framework/x/authz/keeper/testutil_test.h"

namespace framework::x::authz::keeper {
namespace {

using namespace testutil;  // NOLINT

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, and a plain char may be negative;
  // hence the cast.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A null `a` leaves the authorisation unset, and no `exp` leaves the expiration unset, so a test
// can send either gap to the server.
apb::MsgGrant GrantMsg(const std::string& granter, const std::string& grantee, const Authorization* a,
                       std::optional<Time> exp = std::nullopt) {
  apb::MsgGrant m;
  m.set_granter(granter);
  m.set_grantee(grantee);
  if (a != nullptr) *m.mutable_grant()->mutable_authorization() = *PackAuthorization(a);
  if (exp) SetExpiration(m.mutable_grant()->mutable_expiration(), *exp);
  return m;
}

// Success gives "", so one string comparison covers both outcomes.
template <class R>
std::string Err(const R& r) {
  return r.has_value() ? "" : r.error().Message();
}

// The cases follow the order of Grant's checks, with one fault each, and share one fixture. The
// successful one comes last because it is the one that stores a grant.
TEST(AuthzMsgServer, GrantChecksInOrder) {
  Fixture f;
  MsgServer s(f.k);
  const std::string a = Addr(1).String(), b = Addr(2).String();
  const auto send = SendAuth(5);
  const auto unroutable = NewGenericAuthorization("/no.such.Msg");
  const auto empty = NewGenericAuthorization("");
  struct Case {
    std::string name;
    apb::MsgGrant msg;
    std::string err;
  } cases[] = {
      {"self, in capitals", GrantMsg(a, Upper(a), &send), "grantee and granter should be different"},
      {"bad grantee", GrantMsg(a, "halvoro1nope", &send), "invalid grantee address: "},
      {"bad granter", GrantMsg("halvoro1nope", b, &send), "invalid granter address: "},
      {"no authorization", GrantMsg(a, b, nullptr), "authorization is nil: invalid type"},
      {"empty generic", GrantMsg(a, b, &empty), "msg type cannot be empty"},
      {"unroutable", GrantMsg(a, b, &unroutable), "/no.such.Msg doesn't exist.: invalid type"},
      {"at the block time", GrantMsg(a, b, &send, f.now), "expiration must be after the current block time"},
      {"granted", GrantMsg(a, b, &send), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.Grant(f.Call(), &c.msg);
    // Every text starts with "", so the prefix test alone would let an error through in the
    // "granted" case; the second half demands success exactly when no error is expected.
    EXPECT_TRUE(Err(r).starts_with(c.err) && (c.err.empty() == r.has_value())) << Err(r);
  }
  // The grantee got an account on the way (the unroutable case made it
  // too; its transaction's branch would be dropped).
  EXPECT_NE(f.auth->GetAccount(f.ctx, Addr(2)), nullptr);
  EXPECT_TRUE(f.k.GetAuthorization(f.ctx, Addr(2), Addr(1), kSendURL).has_value());
  // The stored grant has no expiration and the one due at the block time was refused, so neither
  // left a queue entry.
  EXPECT_EQ(f.Count(GrantQueuePrefix), 0u);

  // A blocked address without an account is refused; with one it is not.
  auto blocked = GrantMsg(a, f.FeeCollector().String(), &send);
  EXPECT_EQ(Err(s.Grant(f.Call(), &blocked)),
            f.FeeCollector().String() + " is not allowed to receive funds: unauthorized");
  // Once the account exists, HasAccount is true and Grant no longer asks whether the address is
  // blocked.
  f.auth->SetAccount(f.ctx, f.auth->NewAccountWithAddress(f.ctx, f.FeeCollector()));
  EXPECT_EQ(Err(s.Grant(f.Call(), &blocked)), "");
}

TEST(AuthzMsgServer, Revoke) {
  Fixture f;
  MsgServer s(f.k);
  const std::string a = Addr(1).String(), b = Addr(2).String();
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, Addr(2), Addr(1), SendAuth(5), AddNanos(f.now, 1)));
  auto revoke = [&](std::string granter, std::string grantee, std::string url) {
    apb::MsgRevoke m;
    m.set_granter(std::move(granter));
    m.set_grantee(std::move(grantee));
    m.set_msg_type_url(std::move(url));
    return Err(s.Revoke(f.Call(), &m));
  };
  EXPECT_EQ(revoke(a, Upper(a), kSendURL), "grantee and granter should be different");
  EXPECT_TRUE(revoke(a, "halvoro1x", kSendURL).starts_with("invalid grantee address"));
  EXPECT_EQ(revoke(a, b, ""), "missing msg method name: invalid request");
  // Text that is no type URL still reaches DeleteGrant, whose error shows the looked-up key in
  // hex, beginning with the 01 of grant keys.
  EXPECT_TRUE(revoke(a, b, "anything").starts_with("failed to delete grant with key 01"));
  // Expired but not pruned: still revocable, and its queue entry goes.
  f.ctx = f.ctx.WithBlockTime(AddNanos(f.now, 5));
  EXPECT_EQ(revoke(a, b, kSendURL), "");
  // An empty list, not an absent entry: revoking takes the type URL out but leaves the key in the
  // store until pruning.
  EXPECT_EQ(f.Queue(AddNanos(f.now, 1), Addr(1), Addr(2)), std::vector<std::string>{});
}

TEST(AuthzExec, ChecksInOrder) {
  Fixture f;
  MsgServer s(f.k);
  const AccAddress g = Addr(1), e = Addr(2), to = Addr(3);
  f.Fund(g, 100);
  f.Fund(e, 100);
  auto exec = [&](const std::string& grantee, std::vector<MsgPtr> msgs) {
    apb::MsgExec m = NewMsgExec(e, msgs);
    // Overwrites the grantee set by NewMsgExec, so that empty or undecodable text can be sent too.
    m.set_grantee(grantee);
    return Err(s.Exec(f.Call(), &m));
  };
  auto badSend = Send(g, to, 0);
  badSend->clear_amount();
  EXPECT_EQ(exec("", {Send(g, to, 1)}), "empty address string is not allowed");
  EXPECT_TRUE(exec("halvoro1x", {Send(g, to, 1)}).starts_with("invalid grantee address"));
  EXPECT_EQ(exec(e.String(), {}), "messages cannot be empty: invalid request");
  // No grant, with the trailing blank.
  EXPECT_EQ(exec(e.String(), {Send(g, to, 1)}),
            "failed to get grant with given granter: " + g.String() + ", grantee: " + e.String() +
                " & msgType: /halvoro.bank.v1beta1.MsgSend : authorization not found");
  // The grantee's own message needs no grant.
  EXPECT_EQ(exec(e.String(), {Send(e, to, 7)}), "");
  // Only this send has gone through so far; the refused ones moved nothing, so the balance is
  // exactly 7.
  EXPECT_EQ(f.Balance(to), 7);

  // Expiring at the block time: usable; a nanosecond earlier: expired.
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, NewGenericAuthorization(kSendURL), AddNanos(f.now, 1)));
  f.ctx = f.ctx.WithBlockTime(AddNanos(f.now, 1));
  EXPECT_EQ(exec(e.String(), {Send(g, to, 1)}), "");
  f.ctx = f.ctx.WithBlockTime(AddNanos(f.now, 2));
  EXPECT_EQ(exec(e.String(), {Send(g, to, 1)}), "authorization expired");
  // Exec refuses an expired grant but does not delete it; that is left to pruning or a revoke.
  EXPECT_TRUE(f.Has(GrantStoreKey(e.Bytes(), g.Bytes(), kSendURL)));

  // A message with two signers.
  auto multi = std::make_shared<bpb::MsgMultiSend>();
  // Each input address is a signer, which makes two. No grant for this message type exists either,
  // so the error shows that signers are counted before a grant is looked up.
  for (const auto& a : {g, e}) {
    auto* in = multi->add_inputs();
    in->set_address(a.String());
  }
  EXPECT_EQ(exec(e.String(), {multi}), "authorization can be given to msg with only one signer");
}

TEST(AuthzExec, SpendLimitUsedUpAndEvents) {
  Fixture f;
  MsgServer s(f.k);
  const AccAddress g = Addr(1), e = Addr(2), to = Addr(3);
  f.Fund(g, 100);
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, SendAuth(10), std::nullopt));
  // Drains the EventGrant of SaveGrant, so that the list read below holds only what Exec emitted.
  f.Events();
  // Two messages under one limit: the second sees the first's update.
  apb::MsgExec m = NewMsgExec(e, {Send(g, to, 4), Send(g, to, 7)});
  // This branch is never written back, so the limit in f.ctx is still 10 for the next exec.
  auto [dropped, unused] = f.ctx.CacheContext();
  EXPECT_EQ(Err(s.Exec(std::make_shared<framework::types::Context>(dropped), &m)),
            "requested amount is more than spend limit: insufficient funds");
  (void)unused;
  // 10 - 4 = 6, then 6 - 6 = 0: the limit is used up exactly, and the grant is deleted with it.
  m = NewMsgExec(e, {Send(g, to, 4), Send(g, to, 6)});
  auto r = s.Exec(f.Call(), &m);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->results_size(), 2);
  EXPECT_EQ(f.Balance(to), 10);
  EXPECT_FALSE(f.Has(GrantStoreKey(e.Bytes(), g.Bytes(), kSendURL)));
  // The revoke comes before the second send's events, every event of the
  // sends carries its message's index.
  auto ev = f.Events();
  // ev.size() means "no revoke found" and is ruled out after the loop. Until a revoke is met,
  // every index is below it, so the events are expected to belong to message 0.
  size_t revokeAt = ev.size();
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].Type == "halvoro.authz.v1beta1.EventRevoke") {
      revokeAt = i;
      // The revoke comes from the keeper and not from a message handler, so no message index is
      // expected on it.
      continue;
    }
    ASSERT_FALSE(ev[i].Attributes.empty());
    // The index is appended after the handler's own attributes, so it is looked for in the last
    // place.
    const auto& last = ev[i].Attributes.back();
    EXPECT_EQ(last.Key, "authz_msg_index");
    EXPECT_EQ(last.Value, i < revokeAt ? "0" : "1") << ev[i].Type;
  }
  ASSERT_LT(revokeAt, ev.size());
  // Position 0 would mean that the first send had emitted nothing before the revoke, and the "0"
  // comparison above had never run.
  EXPECT_GT(revokeAt, 0u);
}

TEST(AuthzExec, SecondFailureLeavesNothingOfTheFirst) {
  Fixture f;
  MsgServer s(f.k);
  const AccAddress g = Addr(1), e = Addr(2), to = Addr(3);
  f.Fund(g, 100);
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, e, g, SendAuth(50), AddNanos(f.now, 1000)));
  // Raw bytes are kept so that any rewrite of the grant or its queue entry would show, not just a
  // changed limit.
  const core::Bytes grantBefore = f.Raw(GrantStoreKey(e.Bytes(), g.Bytes(), kSendURL));
  const core::Bytes queueBefore = f.Raw(GrantQueueKey(AddNanos(f.now, 1000), g.Bytes(), e.Bytes()));
  f.Events();
  // As the transaction runner does: the message runs on a branch that is
  // written back only on success.
  auto [branch, write] = f.ctx.CacheContext();
  // The first send succeeds on the branch and leaves a limit of 40; the second asks for 1000 and
  // fails. The coins and limit already changed exist only on the branch.
  apb::MsgExec m = NewMsgExec(e, {Send(g, to, 10), Send(g, to, 1000)});
  auto r = s.Exec(std::make_shared<framework::types::Context>(branch), &m);
  ASSERT_FALSE(r.has_value());
  // Read through f.ctx, the parent, which sees nothing of a branch that was not written.
  EXPECT_EQ(f.Balance(g), 100);
  EXPECT_EQ(f.Balance(to), 0);
  EXPECT_EQ(f.Raw(GrantStoreKey(e.Bytes(), g.Bytes(), kSendURL)), grantBefore);
  EXPECT_EQ(f.Raw(GrantQueueKey(AddNanos(f.now, 1000), g.Bytes(), e.Bytes())), queueBefore);
  EXPECT_TRUE(f.ctx.EventManager()->events().empty());
  // The same exec written back moves the coins.
  auto [ok, commit] = f.ctx.CacheContext();
  // A new branch starts from the parent, where the limit is still 50, so 10 + 5 fits.
  m = NewMsgExec(e, {Send(g, to, 10), Send(g, to, 5)});
  ASSERT_TRUE(s.Exec(std::make_shared<framework::types::Context>(ok), &m).has_value());
  commit();
  // The sends reach f.ctx only through commit(); before it the balance here would still be 0.
  EXPECT_EQ(f.Balance(to), 15);
  (void)write;
}

}  // namespace
}  // namespace framework::x::authz::keeper
