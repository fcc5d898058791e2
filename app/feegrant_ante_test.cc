// Fee allowances through the assembled application's ante chain: a
// transaction naming a fee granter pays from the granter within the
// allowance, and a refusal changes no balance, grant or event.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/feegrant_testutil_test.h"

namespace app::feegrant_ante {
namespace {

using feegrant_testing::Chain;
using feegrant_testing::GrantedSend;

std::vector<std::string> Types(const olvenar::aci::ExecTxResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events()) out.push_back(e.type());
  return out;
}
bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(FeegrantAnte, TheGranterPaysWithinTheAllowance) {
  Chain c;
  auto r = c.Run(GrantedSend(*c.app->TxConfig(), c.grantee, 1, 0, c.other.Text, 1, 5, c.granter));
  ASSERT_EQ(r.code(), 0u) << r.log();
  EXPECT_EQ(c.Balance(c.granter), "999995");
  EXPECT_EQ(c.Balance(c.grantee), "999999");
  EXPECT_EQ(c.Left(), "5stake");
  auto types = Types(r);
  EXPECT_TRUE(Has(types, "use_feegrant"));
  EXPECT_TRUE(Has(types, "update_feegrant"));

  // A fee above what is left: refused in the ante stage, nothing moves.
  r = c.Run(GrantedSend(*c.app->TxConfig(), c.grantee, 1, 1, c.other.Text, 1, 6, c.granter));
  EXPECT_NE(r.code(), 0u);
  EXPECT_NE(r.log().find("does not allow to pay fees for"), std::string::npos) << r.log();
  EXPECT_NE(r.log().find("fee limit exceeded"), std::string::npos) << r.log();
  EXPECT_EQ(r.events_size(), 0);
  EXPECT_EQ(c.Balance(c.granter), "999995");
  EXPECT_EQ(c.Balance(c.grantee), "999999");
  EXPECT_EQ(c.Left(), "5stake");

  // Exactly what is left: paid, and the grant goes.
  r = c.Run(GrantedSend(*c.app->TxConfig(), c.grantee, 1, 1, c.other.Text, 1, 5, c.granter));
  ASSERT_EQ(r.code(), 0u) << r.log();
  EXPECT_EQ(c.Balance(c.granter), "999990");
  EXPECT_EQ(c.Left(), "none");
  types = Types(r);
  auto revoke = std::find(types.begin(), types.end(), "revoke_feegrant");
  ASSERT_NE(revoke, types.end());
  EXPECT_EQ(*(revoke + 1), "use_feegrant");

  // Without a grant the granter does not pay.
  r = c.Run(GrantedSend(*c.app->TxConfig(), c.grantee, 1, 2, c.other.Text, 1, 1, c.granter));
  EXPECT_NE(r.code(), 0u);
  EXPECT_EQ(c.Balance(c.granter), "999990");
}

}  // namespace
}  // namespace app::feegrant_ante
