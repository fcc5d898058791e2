// The bank's message factories over an in-memory chain data source.
#include "framework/x/bank/simulation/msg_factory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/testutil/simsx/testing_test.h"
#include "framework/types/address_hash.h"
#include "framework/types/coin_proto.h"

namespace framework::x::bank::simulation {
namespace {

namespace bpb = ::halvoro::bank::v1beta1;
namespace ft = ::framework::types;
using simsx::testing::C;
using simsx::testing::DataFixture;

// Converts the repeated field to Coins, the form the comparisons need; it does no adding up of its
// own. The value() call expects the conversion to succeed.
ft::Coins Sum(const google::protobuf::RepeatedPtrField<halvoro::base::v1beta1::Coin>& c) {
  return ft::CoinsFromProto(c).value();
}

// Runs the send factory over several seeds with two denominations, then checks the case in which
// no coin may be sent.
TEST(BankSimulation, SendFactory) {
  for (int64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    // A new fixture for each seed keeps the reporter's skip state and the cached balances from
    // carrying over.
    DataFixture f;
    f.r = ft::simulation::Rand(seed);
    for (const auto& a : f.accounts) f.bank->balances[a.Address.Bytes()] = C({{"stake", 100}, {"zeta", 5}});
    auto data = f.Source();
    auto [signers, msg] = (*MsgSendFactory())(f.store.ctx, data, f.reporter);
    ASSERT_FALSE(f.reporter.IsSkipped()) << f.reporter.Comment();
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(msg->from_address(), signers[0].AddressBech32);
    EXPECT_NE(msg->to_address(), msg->from_address());
    const ft::Coins amount = Sum(msg->amount());
    EXPECT_FALSE(amount.empty());
    // Taken out of the sender's cached balance.
    EXPECT_EQ(ft::Coins(signers[0].LiquidBalance()), C({{"stake", 100}, {"zeta", 5}}).Sub(amount));
  }
  // Nothing but a disabled denomination: skipped.
  DataFixture f;
  for (const auto& a : f.accounts) f.bank->balances[a.Address.Bytes()] = C({{"stake", 100}});
  // Every account still holds 100 stake, so it is the send-enabled filter that is tested here and
  // not an empty balance.
  f.bank->disabled.insert("stake");
  auto data = f.Source();
  (*MsgSendFactory())(f.store.ctx, data, f.reporter);
  EXPECT_TRUE(f.reporter.IsSkipped());
}

// Checks over six seeds that a multi-send balances and holds no empty output, then that a missing
// sender gives an empty answer.
TEST(BankSimulation, MultiSendFactory) {
  for (int64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    DataFixture f(4);
    f.r = ft::simulation::Rand(seed);
    for (const auto& a : f.accounts) f.bank->balances[a.Address.Bytes()] = C({{"stake", 1000}});
    auto data = f.Source();
    auto [signers, msg] = (*MsgMultiSendFactory())(f.store.ctx, data, f.reporter);
    ASSERT_FALSE(f.reporter.IsSkipped()) << f.reporter.Comment();
    ASSERT_EQ(signers.size(), 1u);
    ASSERT_EQ(msg->inputs_size(), 1);
    EXPECT_EQ(msg->inputs(0).address(), signers[0].AddressBech32);
    // The factory draws one to three outputs and may drop some without coins, so the test accepts
    // the range rather than an exact count.
    ASSERT_GE(msg->outputs_size(), 1);
    EXPECT_LE(msg->outputs_size(), 3);
    ft::Coins out;
    for (const auto& o : msg->outputs()) {
      EXPECT_FALSE(o.address().empty());
      EXPECT_FALSE(Sum(o.coins()).empty());
      out = out.Add(Sum(o.coins()));
    }
    // Holds because the last output takes whatever the earlier ones left of the input.
    EXPECT_EQ(out, Sum(msg->inputs(0).coins()));
  }
  // No account with a balance: nothing.
  DataFixture f;
  // No balances were set on this fixture, so the sender pick fails and the factory returns before
  // it builds a message.
  auto data = f.Source();
  auto [signers, msg] = (*MsgMultiSendFactory())(f.store.ctx, data, f.reporter);
  EXPECT_TRUE(f.reporter.IsSkipped());
  EXPECT_TRUE(signers.empty());
  EXPECT_EQ(msg, nullptr);
}

// Covers the parameter update with and without a "gov" account, then the weights, message types
// and order of both registration functions.
TEST(BankSimulation, UpdateParamsFactoryAndRegistrations) {
  DataFixture f;
  // The factory looks the authority up by this name; the fixture without the entry further down
  // shows the failing case.
  f.modules->modules["gov"] = ft::AccAddress(ft::Module("gov"));
  auto data = f.Source();
  auto [signers, msg] = (*MsgUpdateParamsFactory())(f.store.ctx, data, f.reporter);
  EXPECT_FALSE(f.reporter.IsSkipped());
  EXPECT_TRUE(signers.empty());
  // Pins the text form of the address stored under "gov" above, so a change of prefix or of
  // address derivation shows up here.
  EXPECT_EQ(msg->authority(), "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");
  EXPECT_EQ(msg->params().send_enabled_size(), 0);

  DataFixture none;
  auto noGov = none.Source();
  (*MsgUpdateParamsFactory())(none.store.ctx, noGov, none.reporter);
  EXPECT_EQ(none.reporter.Comment(), "unknown module account: gov");

  // Returns the override when one is set and the caller's default otherwise, which lets the test
  // tell the two apart.
  struct Weights final : simsx::WeightSource {
    // The transparent comparator lets find take the string_view without making a string from it.
    std::map<std::string, uint32_t, std::less<>> set;
    uint32_t Get(std::string_view name, uint32_t def) override {
      auto it = set.find(name);
      return it == set.end() ? def : it->second;
    }
  } weights;
  // Only the multi-send is overridden: it must register with 3 instead of 10, while the send keeps
  // its default of 100.
  weights.set["msg_multisend"] = 3;
  struct Reg final : simsx::Registry {
    std::vector<std::pair<uint32_t, std::string>> added;
    void Add(uint32_t w, std::shared_ptr<simsx::SimMsgFactoryX> fac) override {
      // Records the plain full name of the message, without the leading slash that a type URL has.
      added.emplace_back(w, std::string(fac->MsgType()->GetDescriptor()->full_name()));
    }
  } ops, props;
  WeightedOperationsX(weights, ops);
  ProposalMsgsX(weights, props);
  // Vector equality also fixes the order of registration, send before multi-send.
  EXPECT_EQ(ops.added, (std::vector<std::pair<uint32_t, std::string>>{{100, "halvoro.bank.v1beta1.MsgSend"},
                                                                      {3, "halvoro.bank.v1beta1.MsgMultiSend"}}));
  EXPECT_EQ(props.added,
            (std::vector<std::pair<uint32_t, std::string>>{{100, "halvoro.bank.v1beta1.MsgUpdateParams"}}));
}

}  // namespace
}  // namespace framework::x::bank::simulation
