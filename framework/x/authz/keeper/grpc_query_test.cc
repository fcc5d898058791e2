// The read service: refusals, one grant by type URL, the pair's, the
// granter's and the grantee's grants with paging.
#include "framework/x/authz/keeper/grpc_query.h"

#include <gtest/gtest.h>

#include "framework/errors/status.h"
#include "framework/x/authz/keeper/testutil_test.h"

namespace framework::x::authz::keeper {
namespace {

using namespace testutil;  // NOLINT

constexpr char kMulti[] = "/halvoro.bank.v1beta1.MsgMultiSend";

// The pair holds two grants that differ in message type, one with an expiration and one without,
// so both the single lookup and the paged path have something to tell apart.
TEST(AuthzQuery, GrantsOfAPair) {
  Fixture f;
  QueryServer q(f.k);
  // SaveGrant takes the grantee before the granter: Addr(2) receives, Addr(1) grants. The
  // expiration has to lie after the block time when saving, so the clock is moved on afterwards.
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, Addr(2), Addr(1), SendAuth(5), AddNanos(f.now, 1)));
  ASSERT_FALSE(f.k.SaveGrant(f.ctx, Addr(2), Addr(1), NewGenericAuthorization(kMulti), std::nullopt));
  // Queries see the grant after it expired, until pruning.
  f.ctx = f.ctx.WithBlockTime(AddNanos(f.now, 50));
  auto call = f.Call();

  EXPECT_EQ(errors::GRPCStatusOf(q.Grants(call, nullptr).error()).code, errors::kGrpcInvalidArgument);
  EXPECT_EQ(errors::GRPCStatusOf(q.GranterGrants(call, nullptr).error()).message, "empty request");
  EXPECT_EQ(errors::GRPCStatusOf(q.GranteeGrants(call, nullptr).error()).message, "empty request");

  apb::QueryGrantsRequest req;
  req.set_granter(Addr(1).String());
  req.set_grantee(Addr(2).String());
  req.set_msg_type_url(kSendURL);
  auto one = q.Grants(call, &req);
  ASSERT_TRUE(one.has_value()) << one.error().Message();
  ASSERT_EQ(one->grants_size(), 1);
  // The lookup by type URL returns before any paging takes place, so the response carries no page
  // part.
  EXPECT_FALSE(one->has_pagination());
  EXPECT_EQ(one->grants(0).authorization().type_url(), "/halvoro.bank.v1beta1.SendAuthorization");
  EXPECT_TRUE(one->grants(0).has_expiration());

  req.set_msg_type_url("/none");
  // The wrapping text comes first and the text of the wrapped error follows after the colon.
  EXPECT_EQ(q.Grants(call, &req).error().Message(), "authorization not found for /none type: authorization not found");

  req.clear_msg_type_url();
  auto all = q.Grants(call, &req);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->grants_size(), 2);
  // The generic grant was saved second but comes first, because its type URL, kMulti, sorts before
  // kSendURL in the key.
  EXPECT_EQ(all->grants(0).authorization().type_url(), "/halvoro.authz.v1beta1.GenericAuthorization");
  EXPECT_EQ(all->pagination().total(), 2u);

  req.clear_granter();
  // The granter is decoded before the store is touched, so an empty address is refused by the
  // address codec.
  EXPECT_EQ(q.Grants(call, &req).error().Message(), "empty address string is not allowed");
  req.set_granter(Addr(1).String());
  req.mutable_pagination()->set_key("k");
  req.mutable_pagination()->set_offset(1);
  EXPECT_EQ(q.Grants(call, &req).error().Message(), "invalid request, either offset or key is expected, got both");
}

TEST(AuthzQuery, ByGranterAndByGrantee) {
  Fixture f;
  QueryServer q(f.k);
  // Granter 1 to grantees 7, 8 and 9; granters 3 and 2 to grantee 9.
  for (char e : {9, 7, 8}) ASSERT_FALSE(f.k.SaveGrant(f.ctx, Addr(e), Addr(1), SendAuth(1), std::nullopt));
  // Saved as 3, then 2, so the ascending order expected below can come only from the keys and not
  // from the order of saving.
  for (char g : {3, 2}) ASSERT_FALSE(f.k.SaveGrant(f.ctx, Addr(9), Addr(g), SendAuth(1), std::nullopt));
  auto call = f.Call();

  apb::QueryGranterGrantsRequest byGranter;
  byGranter.set_granter(Addr(1).String());
  auto g = q.GranterGrants(call, &byGranter);
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->grants_size(), 3);
  // Grantees come back as 7, 8, 9 although they were saved as 9, 7, 8.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g->grants(i).granter(), Addr(1).String());
    EXPECT_EQ(g->grants(i).grantee(), Addr(static_cast<char>(7 + i)).String());
  }

  apb::QueryGranteeGrantsRequest byGrantee;
  byGrantee.set_grantee(Addr(9).String());
  auto e = q.GranteeGrants(call, &byGrantee);
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->grants_size(), 3);
  // The walk passes five grants, and the total counts the three that belong to grantee 9.
  EXPECT_EQ(e->pagination().total(), 3u);
  EXPECT_EQ(e->grants(0).granter(), Addr(1).String());
  EXPECT_EQ(e->grants(2).granter(), Addr(3).String());
  // Limit 1, offset 1: the grantee's second grant in key order.
  byGrantee.mutable_pagination()->set_limit(1);
  byGrantee.mutable_pagination()->set_offset(1);
  auto second = q.GranteeGrants(call, &byGrantee);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->grants_size(), 1);
  EXPECT_EQ(second->grants(0).granter(), Addr(2).String());
  EXPECT_EQ(second->grants(0).grantee(), Addr(9).String());

  // One undecodable authorisation anywhere fails the grantee walk for all.
  Grant broken;
  broken.mutable_authorization()->set_type_url("/no.such.Authorization");
  // Written straight to the store, since SaveGrant packs a real authorization and could not
  // produce this value. Its parties are granter 4 and grantee 5, so it has nothing to do with the
  // grantee asked for.
  ASSERT_FALSE(f.Store()->Set(GrantStoreKey(Addr(5).Bytes(), Addr(4).Bytes(), "/x"), broken.SerializeAsString()));
  // Granter 4 sorts after granters 1 to 3. Without paging limits the walk goes on past them and
  // meets the broken entry.
  byGrantee.clear_pagination();
  EXPECT_FALSE(q.GranteeGrants(call, &byGrantee).has_value());
}

}  // namespace
}  // namespace framework::x::authz::keeper
