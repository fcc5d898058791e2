// The module shell: name and version, genesis through JSON, the begin-block
// pruning limit, the bank keeper on both keepers, the store decoder, the
// command options and the command groups.
#include "framework/x/authz/module/module.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/x/authz/keeper/msg_server.h"
#include "framework/x/authz/keeper/testutil_test.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::x::authz::module {
namespace {

using namespace keeper::testutil;  // NOLINT

// The module is put together over the base fixture's own store service, so a grant written through
// the module can be read back through the fixture's keeper k, and the reverse. The tests use both.
struct ModuleFixture : Fixture {
  ModuleOutputs out = ProvideModule({cdc, module::NewAccountKeeperView(auth), module::NewBankKeeperView(bank), router,
                                     storeService});
};

TEST(AuthzModule, NameVersionAndGenesis) {
  ModuleFixture f;
  AppModule& m = *f.out.Module;
  EXPECT_EQ(m.Name(), "authz");
  EXPECT_EQ(m.ConsensusVersion(), 2u);
  const auto def = m.DefaultGenesis(f.cdc);
  EXPECT_EQ(def, R"({"authorization":[]})");
  EXPECT_FALSE(m.ValidateGenesis(f.cdc, nullptr, def));
  // Only the start of the text is compared, because the cause after it comes from the JSON parser.
  auto bad = m.ValidateGenesis(f.cdc, nullptr, "not json");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad.Message().starts_with("failed to unmarshal authz genesis state: ")) << bad.Message();

  // Both keepers carry the bank keeper: a blocked grantee is refused.
  apb::MsgGrant msg;
  msg.set_granter(Addr(1).String());
  msg.set_grantee(f.FeeCollector().String());
  const auto send = SendAuth(1);
  *msg.mutable_grant()->mutable_authorization() = *PackAuthorization(&send);
  // The casts give both entries the type const Keeper*. Without them the list would mix Keeper*
  // and const Keeper* and its element type could not be deduced.
  for (const keeper::Keeper* k : {static_cast<const keeper::Keeper*>(&f.out.AuthzKeeper), &m.Keeper()}) {
    keeper::MsgServer s(*k);
    auto r = s.Grant(f.Call(), &msg);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().ends_with("is not allowed to receive funds: unauthorized"));
  }

  // Export, then import into a fresh store.
  ASSERT_FALSE(f.out.AuthzKeeper.SaveGrant(f.ctx, Addr(2), Addr(1), send, AddNanos(f.now, 5)));
  // The grant expires 5 ns after the block time, so it is still live when the second fixture
  // imports it at its own unchanged block time.
  const auto json = m.ExportGenesis(f.ctx, f.cdc);
  EXPECT_FALSE(m.ValidateGenesis(f.cdc, nullptr, json));
  ModuleFixture g;
  g.out.Module->InitGenesis(g.ctx, g.cdc, json);
  EXPECT_TRUE(g.k.GetAuthorization(g.ctx, Addr(2), Addr(1), kSendURL).has_value());
  EXPECT_THROW(g.out.Module->InitGenesis(g.ctx, g.cdc, "{"), errors::Panic);
  // Due at the block time of the import: the chain start stops.
  ModuleFixture h;
  // An expiration equal to the block time is already too late: the entry ends at now + 5 ns and
  // the block time is set to just that.
  EXPECT_THROW(h.out.Module->InitGenesis(h.ctx.WithBlockTime(AddNanos(h.now, 5)), h.cdc, json), errors::Panic);
}

TEST(AuthzModule, BeginBlockPrunesTwoHundredEntriesPerBlock) {
  ModuleFixture f;
  // Bytes 2 to 251 make 250 different addresses, each paired with Addr(1), and the expirations run
  // from now + 1 to now + 250 ns, so every grant has a queue entry of its own.
  for (int i = 0; i < 250; ++i) {
    ASSERT_FALSE(f.k.SaveGrant(f.ctx, AccAddress(core::Bytes(20, static_cast<char>(i + 2))), Addr(1), SendAuth(1),
                               AddNanos(f.now, 1 + i)));
  }
  // At now + 1000 ns all 250 entries are due, so whatever the first call leaves behind is left by
  // the limit and not by the time.
  f.ctx = f.ctx.WithBlockTime(AddNanos(f.now, 1000));
  ASSERT_FALSE(f.out.Module->BeginBlock(*f.Call()));
  EXPECT_EQ(f.Count(GrantQueuePrefix), 50u);
  // The earliest went first: the grant due last is still there.
  EXPECT_TRUE(f.Has(GrantStoreKey(core::Bytes(20, static_cast<char>(251)), Addr(1).Bytes(), kSendURL)));
  // The block time has not moved. The second call takes the 250 - 200 = 50 entries still waiting,
  // and the grants themselves must be gone along with their queue entries.
  ASSERT_FALSE(f.out.Module->BeginBlock(*f.Call()));
  EXPECT_EQ(f.Count(GrantQueuePrefix), 0u);
  EXPECT_EQ(f.Count(GrantKey), 0u);
}

TEST(AuthzModule, StoreDecoderAndCommandOptions) {
  ModuleFixture f;
  auto decode = NewStoreDecoder(f.cdc);
  const auto g = NewGenericAuthorization(kSendURL);
  Grant a = *NewGrant(f.now, &g, std::nullopt);
  Grant b = *NewGrant(f.now, &g, AddNanos(f.now, 1));
  // The first key byte alone selects the grant branch, so a key of one byte is enough here.
  auto text = decode({std::string(1, '\x01'), a.SerializeAsString()}, {std::string(1, '\x01'), b.SerializeAsString()});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, a.ShortDebugString() + "\n" + b.ShortDebugString());
  GrantQueueItem qi;
  qi.add_msg_type_urls(kSendURL);
  // An empty value is a valid encoding of a message with no fields set, so the second entry
  // decodes as an empty queue item instead of failing.
  EXPECT_TRUE(decode({std::string(1, '\x02'), qi.SerializeAsString()}, {std::string(1, '\x02'), ""}).has_value());
  // The panic prints the whole key in upper-case hex, not just the unknown first byte: the bytes
  // 03 and AB give 03AB.
  try {
    (void)decode({std::string("\x03\xab", 2), ""}, {std::string("\x03\xab", 2), ""});
    // Without this line a decode that returned normally would let the test pass.
    ADD_FAILURE() << "a key of another prefix decoded";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "invalid authz key 03AB");
  }

  auto opts = AutoCLIOptions();
  const auto& q = opts->query();
  EXPECT_EQ(q.service(), "halvoro.authz.v1beta1.Query");
  ASSERT_EQ(q.rpc_command_options_size(), 3);
  EXPECT_EQ(q.rpc_command_options(0).use(), "grants [granter-addr] [grantee-addr] <msg-type-url>");
  ASSERT_EQ(q.rpc_command_options(0).positional_args_size(), 3);
  EXPECT_TRUE(q.rpc_command_options(0).positional_args(2).optional());
  // Only the end is compared, which leaves the program name in front of the command open.
  EXPECT_TRUE(q.rpc_command_options(0).example().ends_with(" query authz grants halvoro1skj.. halvoro1skjwj.. "
                                                           "/halvoro.bank.v1beta1.MsgSend"));
  EXPECT_EQ(q.rpc_command_options(1).use(), "grants-by-granter [granter-addr]");
  EXPECT_EQ(q.rpc_command_options(2).use(), "grants-by-grantee [grantee-addr]");
  EXPECT_FALSE(opts->tx().enhance_custom_command());
  ASSERT_EQ(opts->tx().rpc_command_options_size(), 2);
  EXPECT_TRUE(opts->tx().rpc_command_options(0).positional_args(0).varargs());

  // The user's "tx authz": exactly the module's own three commands.
  auto tx = f.out.Module->GetTxCmd();
  ASSERT_EQ(tx->Commands().size(), 3u);
  // The space after the word ties the match to the full command name, so a command called "grants"
  // would not pass as "grant".
  EXPECT_TRUE(tx->Commands()[0]->Use.starts_with("grant "));
  EXPECT_TRUE(tx->Commands()[1]->Use.starts_with("revoke "));
  EXPECT_TRUE(tx->Commands()[2]->Use.starts_with("exec "));
}

}  // namespace
}  // namespace framework::x::authz::module
