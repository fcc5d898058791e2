// Genesis import and export: expired entries, the entry due at the block
// time, missing authorisations, and export before pruning.
#include <gtest/gtest.h>

#include "framework/x/authz/errors.h"
#include "framework/x/authz/keeper/keeper.h"
#include "framework/x/authz/keeper/testutil_test.h"

namespace framework::x::authz::keeper {
namespace {

using namespace testutil;  // NOLINT

// A null `a` leaves the authorization field unset, the state that InitGenesis answers with
// "expected authorization". An empty `exp` likewise leaves the expiration unset, which stands for
// a grant without end.
GrantAuthorization Entry(char granter, char grantee, const Authorization* a, std::optional<Time> exp) {
  GrantAuthorization g;
  g.set_granter(Addr(granter).String());
  g.set_grantee(Addr(grantee).String());
  if (a != nullptr) *g.mutable_authorization() = *PackAuthorization(a);
  if (exp) SetExpiration(g.mutable_expiration(), *exp);
  return g;
}

TEST(AuthzGenesis, ImportAndExport) {
  Fixture f;
  const auto send = SendAuth(5);
  GenesisState gs;
  *gs.add_authorization() = Entry(1, 2, &send, AddNanos(f.now, -1));  // expired: skipped
  *gs.add_authorization() = Entry(1, 3, &send, AddNanos(f.now, 10));
  *gs.add_authorization() = Entry(1, 4, &send, std::nullopt);
  ASSERT_FALSE(f.k.InitGenesis(f.ctx, gs));
  // The entries for grantees 3 and 4 remain. Of these, the one with an expiration also has a queue
  // item, so the next count is 1, and each SaveGrant emitted one event.
  EXPECT_EQ(f.Count(GrantKey), 2u);
  EXPECT_EQ(f.Count(GrantQueuePrefix), 1u);
  EXPECT_EQ(f.Events().size(), 2u);

  // Exported after the expiry, before pruning: both grants.
  f.ctx = f.ctx.WithBlockTime(AddNanos(f.now, 20));
  GenesisState out = f.k.ExportGenesis(f.ctx);
  ASSERT_EQ(out.authorization_size(), 2);
  // Export walks the store in key order, and under the same granter grantee 3 sorts before grantee
  // 4.
  EXPECT_EQ(out.authorization(0).grantee(), Addr(3).String());
  EXPECT_EQ(out.authorization(0).authorization().type_url(), "/halvoro.bank.v1beta1.SendAuthorization");
  // Imported at that later time: the expired one is dropped.
  Fixture g;
  g.ctx = g.ctx.WithBlockTime(AddNanos(g.now, 20));
  ASSERT_FALSE(g.k.InitGenesis(g.ctx, out));
  // The entry due at now + 10 lies before the new block time of now + 20. The one without
  // expiration stays.
  EXPECT_EQ(g.Count(GrantKey), 1u);
}

// InitGenesis skips an entry only when its expiration is before the block time. One due exactly
// then goes on to SaveGrant, where NewGrant refuses it, so the import fails instead of dropping
// the entry.
TEST(AuthzGenesis, Refusals) {
  const auto send = SendAuth(5);
  struct Case {
    std::string name;
    std::function<GrantAuthorization(const Time&)> entry;
    std::string err;
  } cases[] = {
      {"due at the block time", [&](const Time& t) { return Entry(1, 2, &send, t); },
       "expiration must be after the current block time"},
      {"no authorization", [](const Time&) { return Entry(1, 2, nullptr, std::nullopt); }, "expected authorization"},
      {"bad grantee", [&](const Time&) {
         auto e = Entry(1, 2, &send, std::nullopt);
         e.set_grantee("halvoro1bad");
         return e;
       }, "decoding bech32 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    GenesisState gs;
    *gs.add_authorization() = c.entry(f.now);
    const std::string err = Text(f.k.InitGenesis(f.ctx, gs));
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace framework::x::authz::keeper
