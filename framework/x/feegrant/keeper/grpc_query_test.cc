// The read service: missing requests and grants, paging by grantee and the
// filtered walk by granter.
#include "framework/x/feegrant/keeper/grpc_query.h"

#include <gtest/gtest.h>

#include "framework/errors/status.h"
#include "framework/x/feegrant/keeper/testutil_test.h"

namespace framework::x::feegrant::keeper {
namespace {

using namespace testutil;  // NOLINT

TEST(FeegrantQuery, AllowanceAndRefusals) {
  Fixture f;
  QueryServer q(f.k);
  auto call = std::make_shared<framework::types::Context>(f.ctx);
  // An Error is true when it holds a failure, so ASSERT_FALSE demands that the grant succeeded.
  ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(2), BasicAllowance(C(5), std::nullopt)));

  auto status = [](const errors::Error& e) { return errors::GRPCStatusOf(e); };
  EXPECT_EQ(status(q.Allowance(call, nullptr).error()).code, errors::kGrpcInvalidArgument);
  EXPECT_EQ(status(q.Allowances(call, nullptr).error()).message, "invalid request");
  EXPECT_EQ(status(q.AllowancesByGranter(call, nullptr).error()).message, "invalid request");

  fpb::QueryAllowanceRequest req;
  req.set_granter(Addr(1).String());
  req.set_grantee(Addr(2).String());
  auto r = q.Allowance(call, &req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->allowance().granter(), req.granter());
  EXPECT_EQ(r->allowance().allowance().type_url(), "/halvoro.feegrant.v1beta1.BasicAllowance");

  req.set_granter(Addr(3).String());
  auto missing = q.Allowance(call, &req);
  ASSERT_FALSE(missing.has_value());
  // A missing grant is reported as Internal and not as NotFound; only its text says what happened.
  EXPECT_EQ(status(missing.error()).code, errors::kGrpcInternal);
  EXPECT_NE(missing.error().Message().find("not found"), std::string::npos) << missing.error().Message();
  req.set_granter("halvoro1bad");
  EXPECT_FALSE(q.Allowance(call, &req).has_value());
}

TEST(FeegrantQuery, ByGranteeAndByGranter) {
  Fixture f;
  // The server gets its keeper before any grant is made; the context it reads through is copied
  // from f.ctx only after the grants.
  QueryServer q(f.k);
  // Granters 3, 1, 2 to grantee 9; granter 1 also to grantees 7 and 8.
  for (char g : {3, 1, 2}) ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(g), Addr(9), BasicAllowance(C(1), std::nullopt)));
  // Granted in descending order so that the ascending result further down shows key order and not
  // insertion order.
  for (char e : {8, 7}) ASSERT_FALSE(f.k.GrantAllowance(f.ctx, Addr(1), Addr(e), BasicAllowance(C(1), std::nullopt)));
  auto call = std::make_shared<framework::types::Context>(f.ctx);

  fpb::QueryAllowancesRequest byGrantee;
  byGrantee.set_grantee(Addr(9).String());
  auto r = q.Allowances(call, &byGrantee);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->allowances_size(), 3);
  // Granters were added as 3, 1, 2 but come back as 1, 2, 3, the order of their keys.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->allowances(i).granter(), Addr(static_cast<char>(i + 1)).String());
  // The total covers the grantee's three grants, not the five stored.
  EXPECT_EQ(r->pagination().total(), 3u);
  // A page of two, then the rest by the next key.
  byGrantee.mutable_pagination()->set_limit(2);
  auto p1 = q.Allowances(call, &byGrantee);
  ASSERT_TRUE(p1.has_value());
  ASSERT_EQ(p1->allowances_size(), 2);
  // The limit of 2 still stands, so the second page starts at the third granter and holds the one
  // grant left.
  byGrantee.mutable_pagination()->set_key(p1->pagination().next_key());
  auto p2 = q.Allowances(call, &byGrantee);
  ASSERT_TRUE(p2.has_value());
  ASSERT_EQ(p2->allowances_size(), 1);
  EXPECT_EQ(p2->allowances(0).granter(), Addr(3).String());

  fpb::QueryAllowancesByGranterRequest byGranter;
  byGranter.set_granter(Addr(1).String());
  auto g = q.AllowancesByGranter(call, &byGranter);
  ASSERT_TRUE(g.has_value());
  // Granter 1 made three of the five grants, one of them to grantee 9, so the filter must pass
  // over those of granters 2 and 3.
  ASSERT_EQ(g->allowances_size(), 3);
  EXPECT_EQ(g->allowances(0).grantee(), Addr(7).String());
  EXPECT_EQ(g->allowances(1).grantee(), Addr(8).String());
  EXPECT_EQ(g->allowances(2).grantee(), Addr(9).String());
}

}  // namespace
}  // namespace framework::x::feegrant::keeper
