// The message service: unjail and parameter updates with their coded
// errors, each failure leaving the store as it was.
#include "framework/x/slashing/keeper/msg_server.h"

#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/slashing/types/errors.h"

namespace framework::x::slashing::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;

// Each call gets its own copy of f.ctx, so a block time set on f.ctx later affects only the calls
// made after it. Writes still land in the store that f.ctx reads, which the checks on Val('v')
// depend on.
core::RequestContextRef Call(const Fixture& f) { return std::make_shared<framework::types::Context>(f.ctx); }

// A jailed validator with a self-delegation and a record jailing it until
// block time + 10 s.
Bytes JailedVal(Fixture& f) {
  // The validator holds 10 * M tokens and as many shares, so the delegation of 10 shares below is
  // worth 10 tokens.
  const Bytes cons = f.BondedVal('v', 10);
  EXPECT_FALSE(f.staking->SetDelegation(
      f.ctx, testutil::st::NewDelegation(f.accCodec->BytesToString(Addr('v')).value(),
                                         f.valCodec->BytesToString(Addr('v')).value(), math::LegacyNewDec(10))));
  EXPECT_FALSE(f.staking->Jail(f.ctx, cons));
  // JailUntil changes an existing record and fails without one, so the record has to be written
  // first.
  f.Bonded(cons, 1);
  EXPECT_FALSE(f.keeper.JailUntil(f.ctx, cons, core::Time::Unix(1010, 0)));
  return cons;
}

TEST(SlashingMsgServer, UnjailErrorsLeaveTheStoreAlone) {
  Fixture f;
  JailedVal(f);
  MsgServer server(f.keeper);
  struct Case {
    std::string name;
    std::string addr;
    errors::Error want;
  };
  // The first three cases fail while the address is decoded. The third holds the right bytes under
  // the account prefix, which the validator codec refuses. The last one decodes and reaches the
  // keeper, where block time 1000 s is still before 1010 s.
  const std::vector<Case> cases = {
      {"unparsable", "halvorovaloper1nothing", framework::types::ErrInvalidAddress},
      {"empty", "", framework::types::ErrInvalidAddress},
      {"account prefix", f.accCodec->BytesToString(Addr('v')).value(), framework::types::ErrInvalidAddress},
      {"early", f.valCodec->BytesToString(Addr('v')).value(), slt::ErrValidatorJailed},
  };
  // The full slashing store is captured after the setup, so the comparison below covers keys as
  // well as values.
  const auto before = f.Entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = slt::NewMsgUnjail(c.addr);
    auto res = server.Unjail(Call(f), &msg);
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(errors::Is(res.error(), c.want)) << res.error().Message();
    // rfind with position 0 tests for a leading match. The keeper's own refusal of the early case
    // is not expected to carry this text.
    if (c.want == framework::types::ErrInvalidAddress) {
      EXPECT_EQ(res.error().Message().rfind("validator input address: ", 0), 0u) << res.error().Message();
    }
  }
  EXPECT_EQ(f.Entries(), before);
  EXPECT_TRUE(f.Val('v').Jailed);
  // At the jail end it goes through.
  f.ctx = f.ctx.WithBlockTime(core::Time::Unix(1010, 0));
  // Unjail refuses only while the block time is less than the jail end, so equality at 1010 s is
  // enough.
  auto msg = slt::NewMsgUnjail(f.valCodec->BytesToString(Addr('v')).value());
  ASSERT_TRUE(server.Unjail(Call(f), &msg).has_value());
  EXPECT_FALSE(f.Val('v').Jailed);
}

TEST(SlashingMsgServer, UpdateParamsChecksAuthorityThenTheParameterCheck) {
  Fixture f;
  MsgServer server(f.keeper);
  // Every message starts from the default parameters and differs by one change, so a refusal can
  // be traced to that change or to the authority.
  auto With = [&](const std::string& authority, void (*change)(Params&)) {
    slt::MsgUpdateParams m;
    m.set_authority(authority);
    *m.mutable_params() = slt::DefaultParams();
    change(*m.mutable_params());
    return m;
  };
  const std::string authority = testutil::sk::testutil::kAuthority;
  const std::string other = f.accCodec->BytesToString(Addr('o')).value();
  const auto before = f.Entries();
  // The parameters stay at their defaults here, which leaves the authority as the only reason to
  // refuse.
  auto wrong = With(other, [](Params&) {});
  auto res = server.UpdateParams(Call(f), &wrong);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(errors::Is(res.error(), framework::types::ErrUnauthorized)) << res.error().Message();
  auto zero = With(authority, [](Params& p) { p.set_signed_blocks_window(0); });
  res = server.UpdateParams(Call(f), &zero);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "signed blocks window must be positive: 0");
  // One snapshot serves both refusals: neither may have written the parameter record.
  EXPECT_EQ(f.Entries(), before);
  // Window 5 fails only the genesis check: the update takes it.
  auto five = With(authority, [](Params& p) { p.set_signed_blocks_window(5); });
  ASSERT_TRUE(server.UpdateParams(Call(f), &five).has_value());
  EXPECT_EQ(*f.keeper.SignedBlocksWindow(f.ctx), 5);
}

TEST(SlashingMsgServer, ServiceAndLodexNames) {
  auto desc = MsgServiceDesc(NewMsgServerImpl(Fixture().keeper));
  EXPECT_EQ(desc.ServiceName, "halvoro.slashing.v1beta1.Msg");
  const auto* unjail = slt::MsgUnjail::descriptor();
  EXPECT_EQ(unjail->full_name(), "halvoro.slashing.v1beta1.MsgUnjail");
  // The names sit in the message options, so the test searches the printed options for them.
  EXPECT_NE(unjail->options().DebugString().find("halvor-sdk/MsgUnjail"), std::string::npos);
  EXPECT_NE(slt::MsgUpdateParams::descriptor()->options().DebugString().find("halvor-sdk/x/slashing/MsgUpdateParams"),
            std::string::npos);
}

}  // namespace
}  // namespace framework::x::slashing::keeper
