// The bank's message server: the order of its checks, and what it writes.
#include "framework/x/bank/keeper/msg_server.h"

#include <gtest/gtest.h>

#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/x/bank/keeper/testutil_test.h"
#include "framework/x/bank/types/errors.h"

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT
namespace ft = ::framework::types;

struct MsgFixture : Fixture {
  MsgServer server{keeper};
  MsgFixture() { (void)keeper.SetParams(ctx, types::DefaultParams()); }
  core::RequestContextRef Call() const { return std::make_shared<ft::Context>(ctx); }
  static banktx::MsgSend Send(const std::string& from, const std::string& to, const Coins& amt) {
    banktx::MsgSend m;
    m.set_from_address(from);
    m.set_to_address(to);
    ft::CoinsToProto(amt, m.mutable_amount());
    return m;
  }
  const std::string gov = ModuleAddr("gov").String();
};

void ExpectError(const errors::Error& err, const errors::Error& kind, const std::string& text) {
  ASSERT_TRUE(err) << "no error, want " << text;
  if (kind) {
    EXPECT_TRUE(errors::Is(err, kind)) << err.Message();
  }
  EXPECT_EQ(err.Message(), text);
}

TEST(BankMsgServer, SendChecksInOrder) {
  MsgFixture f;
  const AccAddress from = Addr('\x01'), to = Addr('\x02');
  f.Fund(from, Coins{NewInt64Coin("stake", 10), NewInt64Coin("off", 10)});
  f.keeper.SetSendEnabled(f.ctx, "off", false);
  const std::string blocked = ModuleAddr("fee_collector").String();
  const std::string other = ft::Bech32Codec("other").BytesToString(from.Bytes()).value();
  Coins zero{ft::Coin{"stake", math::ZeroInt()}};

  struct Case {
    std::string name;
    banktx::MsgSend msg;
    errors::Error kind;
    std::string text;
  } cases[] = {
      {"from under another prefix", f.Send(other, to.String(), Coins{NewInt64Coin("stake", 1)}),
       ft::ErrInvalidAddress, ""},
      {"bad to address", f.Send(from.String(), "halvoro1xyz", Coins{NewInt64Coin("stake", 1)}), ft::ErrInvalidAddress,
       ""},
      {"empty amount", f.Send(from.String(), to.String(), Coins{}), ft::ErrInvalidCoins, ": invalid coins"},
      {"zero coin", f.Send(from.String(), to.String(), zero), ft::ErrInvalidCoins, "0stake: invalid coins"},
      // A disabled denomination to a blocked address reports the denomination.
      {"disabled to blocked", f.Send(from.String(), blocked, Coins{NewInt64Coin("off", 1)}), types::ErrSendDisabled,
       "off transfers are currently disabled: send transactions are disabled"},
      {"blocked recipient", f.Send(from.String(), blocked, Coins{NewInt64Coin("stake", 1)}), ft::ErrUnauthorized,
       blocked + " is not allowed to receive funds: unauthorized"},
      {"insufficient", f.Send(from.String(), to.String(), Coins{NewInt64Coin("stake", 11)}), ft::ErrInsufficientFunds,
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = f.Dump();
    auto r = f.server.Send(f.Call(), &c.msg);
    ASSERT_FALSE(r);
    if (c.text.empty()) {
      EXPECT_TRUE(errors::Is(r.error(), c.kind)) << r.error().Message();
    } else {
      ExpectError(r.error(), c.kind, c.text);
    }
    EXPECT_EQ(f.Dump(), before);
  }
  // The codec's text is carried: prefix mismatch names both prefixes.
  auto r = f.server.Send(f.Call(), &cases[0].msg);
  EXPECT_EQ(r.error().Message().rfind("invalid from address: ", 0), 0u) << r.error().Message();
  EXPECT_NE(r.error().Message().find("other"), std::string::npos) << r.error().Message();

  auto ok = f.Send(from.String(), to.String(), Coins{NewInt64Coin("stake", 4)});
  ASSERT_TRUE(f.server.Send(f.Call(), &ok));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, to, "stake"), NewInt64Coin("stake", 4));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, from, "stake"), NewInt64Coin("stake", 6));
}

banktx::MsgMultiSend Multi(int inputs, int outputs, const AccAddress& in, const std::vector<AccAddress>& outs,
                           int64_t each) {
  banktx::MsgMultiSend m;
  for (int i = 0; i < inputs; ++i) {
    auto* p = m.add_inputs();
    p->set_address(in.String());
    ft::CoinsToProto(Coins{NewInt64Coin("stake", each * outputs)}, p->mutable_coins());
  }
  for (int i = 0; i < outputs; ++i) {
    auto* p = m.add_outputs();
    p->set_address(outs[i % outs.size()].String());
    ft::CoinsToProto(Coins{NewInt64Coin("stake", each)}, p->mutable_coins());
  }
  return m;
}

TEST(BankMsgServer, MultiSendChecksInOrder) {
  MsgFixture f;
  const AccAddress from = Addr('\x01'), a = Addr('\x02'), b = Addr('\x03');
  f.Fund(from, Coins{NewInt64Coin("stake", 10)});
  auto mismatch = Multi(1, 2, from, {a, b}, 2);
  (*mismatch.mutable_outputs(1)->mutable_coins(0)).set_amount("3");
  auto badOut = Multi(1, 2, from, {a, ModuleAddr("fee_collector")}, 2);
  badOut.mutable_outputs(0)->set_address("halvoro1bad");
  auto blocked = Multi(1, 2, from, {a, ModuleAddr("fee_collector")}, 2);

  struct Case {
    std::string name;
    banktx::MsgMultiSend msg;
    errors::Error kind;
    uint32_t code;
  } cases[] = {
      {"no inputs", Multi(0, 1, from, {a}, 1), types::ErrNoInputs, 2},
      // Two inputs and no outputs: the sender count comes first.
      {"two inputs, no outputs", Multi(2, 0, from, {a}, 1), types::ErrMultipleSenders, 9},
      {"no outputs", Multi(1, 0, from, {a}, 1), types::ErrNoOutputs, 3},
      {"sums differ", mismatch, types::ErrInputOutputMismatch, 4},
      // The address check of the outputs comes before any blocked check.
      {"invalid output address", badOut, ft::ErrInvalidAddress, 7},
      {"blocked output", blocked, ft::ErrUnauthorized, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.server.MultiSend(f.Call(), &c.msg);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), c.kind)) << r.error().Message();
    EXPECT_EQ(errors::ACIInfo(r.error(), false).code, c.code) << r.error().Message();
  }
  EXPECT_EQ(f.server.MultiSend(f.Call(), &mismatch).error().Message(), "sum inputs != sum outputs");
  EXPECT_EQ(f.server.MultiSend(f.Call(), &badOut).error().Message().rfind("invalid output address: ", 0), 0u);

  auto ok = Multi(1, 2, from, {a, b}, 3);
  ASSERT_TRUE(f.server.MultiSend(f.Call(), &ok));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, a, "stake"), NewInt64Coin("stake", 3));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, b, "stake"), NewInt64Coin("stake", 3));
  EXPECT_EQ(f.keeper.GetBalance(f.ctx, from, "stake"), NewInt64Coin("stake", 4));
}

TEST(BankMsgServer, UpdateParamsAuthorityBeforeSendEnabled) {
  MsgFixture f;
  banktx::MsgUpdateParams m;
  m.set_authority(Addr('\x09').String());
  m.mutable_params()->set_default_send_enabled(false);
  *m.mutable_params()->add_send_enabled() = types::NewSendEnabled("stake", true);
  auto r = f.server.UpdateParams(f.Call(), &m);
  ExpectError(r.error(), ft::ErrUnauthorized,
              "invalid authority: expected " + f.gov + ", got " + Addr('\x09').String() + ": unauthorized");

  m.set_authority(f.gov);
  r = f.server.UpdateParams(f.Call(), &m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "use of send_enabled in params is no longer supported");
  EXPECT_FALSE(errors::ACIInfo(r.error(), false).code == 4);
  EXPECT_TRUE(f.keeper.GetParams(f.ctx).default_send_enabled());  // nothing written: the stored defaults stay

  m.mutable_params()->clear_send_enabled();
  ASSERT_TRUE(f.server.UpdateParams(f.Call(), &m));
  EXPECT_FALSE(f.keeper.GetParams(f.ctx).default_send_enabled());
  EXPECT_FALSE(f.keeper.IsSendEnabledDenom(f.ctx, "stake"));
}

banktx::MsgSetSendEnabled SetMsg(const std::string& authority, std::vector<std::pair<std::string, bool>> set,
                                 std::vector<std::string> useDefault) {
  banktx::MsgSetSendEnabled m;
  m.set_authority(authority);
  for (auto& [d, e] : set) *m.add_send_enabled() = types::NewSendEnabled(d, e);
  for (auto& d : useDefault) m.add_use_default_for(d);
  return m;
}

TEST(BankMsgServer, SetSendEnabledChecksEverythingBeforeWriting) {
  MsgFixture f;
  struct Case {
    std::string name;
    banktx::MsgSetSendEnabled msg;
    std::string text;
  } cases[] = {
      {"wrong authority", SetMsg(Addr('\x09').String(), {{"a", true}}, {}),
       "invalid authority: expected " + f.gov + ", got " + Addr('\x09').String() + ": unauthorized"},
      {"duplicate", SetMsg(f.gov, {{"aaa", true}, {"bbb", true}, {"aaa", false}}, {}),
       "duplicate denom entries found for \"aaa\": invalid request"},
      {"invalid set denom", SetMsg(f.gov, {{"1x", true}}, {}),
       "invalid SendEnabled denom \"1x\": invalid denom: 1x: invalid request"},
      // The entries are valid; a bad use_default_for denomination must stop
      // the call before any of them is written.
      {"invalid default denom", SetMsg(f.gov, {{"aaa", false}}, {"bbb", "b\n"}),
       "invalid UseDefaultFor denom \"b\\n\": invalid denom: b\n: invalid request"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = f.Dump();
    auto r = f.server.SetSendEnabled(f.Call(), &c.msg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.text);
    EXPECT_EQ(f.Dump(), before);
  }

  // Set then deleted in one message: no entry is left for it; repeats in
  // use_default_for are allowed.
  f.keeper.SetSendEnabled(f.ctx, "ccc", false);
  auto m = SetMsg(f.gov, {{"aaa", false}, {"bbb", true}}, {"aaa", "ccc", "aaa"});
  ASSERT_TRUE(f.server.SetSendEnabled(f.Call(), &m));
  EXPECT_FALSE(f.keeper.GetSendEnabledEntry(f.ctx, "aaa").second);
  EXPECT_FALSE(f.keeper.GetSendEnabledEntry(f.ctx, "ccc").second);
  auto bb = f.keeper.GetSendEnabledEntry(f.ctx, "bbb");
  EXPECT_TRUE(bb.second && bb.first.enabled());
}

TEST(BankMsgServer, ServiceDescriptionRoutesEveryMethod) {
  MsgFixture f;
  auto desc = MsgServiceDesc(NewMsgServerImpl(f.keeper));
  EXPECT_EQ(desc.ServiceName, "halvoro.bank.v1beta1.Msg");
  std::vector<std::string> names;
  for (const auto& m : desc.Methods) names.push_back(m.MethodName + " " + m.RequestName);
  EXPECT_EQ(names, (std::vector<std::string>{"Send halvoro.bank.v1beta1.MsgSend",
                                              "MultiSend halvoro.bank.v1beta1.MsgMultiSend",
                                              "UpdateParams halvoro.bank.v1beta1.MsgUpdateParams",
                                              "SetSendEnabled halvoro.bank.v1beta1.MsgSetSendEnabled"}));
}

}  // namespace
}  // namespace framework::x::bank::keeper
