// The parameter-update proposal in both styles (draws against the oracle),
// the store decoder and the weighted operations.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/testutil/simsx/testing_test.h"
#include "framework/types/simulation/golden_test.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/auth/simulation/proposals.h"
#include "framework/x/auth/types/account.h"

namespace framework::x::auth::simulation {
namespace {

using MsgUpdateParams = halvoro::auth::v1beta1::MsgUpdateParams;

// The oracle file is read once, on the first call. A missing name makes at() throw
// std::out_of_range, which fails the test instead of comparing with an empty string.
std::string ProposalGolden(const std::string& name) {
  static const auto g = simtypes::testing::ReadGolden(std::string(QV_AUTH_SIM_TESTDATA) + "/auth_sim_oracle.txt");
  return g.at(name);
}

// Lists the fields in the order they are drawn, so a swapped draw shows up as a mismatch. The
// ML-DSA cost is left out because it is not drawn; the test checks it separately.
std::string Drawn(const MsgUpdateParams& m) {
  const auto& p = m.params();
  return simtypes::testing::Join(std::vector<uint64_t>{p.max_memo_characters(), p.tx_sig_limit(),
                                                       p.tx_size_cost_per_byte(), p.sig_verify_cost_ed25519(),
                                                       p.sig_verify_cost_secp256k1()});
}

TEST(AuthSimulation, UpdateParamsProposalBothStyles) {
  const std::string gov = types::NewModuleAddressOrBech32Address("gov").String();

  // Legacy style, through the weighted proposal record.
  auto props = ProposalMsgs({});
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0]->AppParamsKey(), "op_weight_msg_update_params");
  EXPECT_EQ(props[0]->DefaultWeight(), 100);
  simtypes::Rand r(303);
  // Empty context and accounts are enough, since the simulator ignores both. The cast gives null
  // if the message has another type, which the next line catches.
  auto legacy = std::dynamic_pointer_cast<const MsgUpdateParams>(props[0]->MsgSimulatorFn()(r, {}, {}));
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(Drawn(*legacy), ProposalGolden("update params seed=303"));
  EXPECT_EQ(legacy->params().sig_verify_cost_mldsa65(), types::DefaultSigVerifyCostMlDsa65);
  EXPECT_EQ(legacy->authority(), gov);

  // Factory style: the same draws through Uint64InRange(1, 1000).
  simsx::testing::DataFixture f;
  // The same seed as in the legacy half lets both styles be compared with one oracle line, which
  // holds only if Uint64InRange(1, 1000) consumes the generator just as 1 + Intn(999) does.
  f.r = simtypes::Rand(303);
  // The factory looks the authority up in this map, unlike the legacy style, which derives the
  // address itself.
  f.modules->modules["gov"] = types::NewModuleAddressOrBech32Address("gov");
  auto ds = f.Source();
  auto factory = MsgUpdateParamsFactory();
  auto [signers, msg] = factory->Create()(f.store.ctx, ds, f.reporter);
  EXPECT_TRUE(signers.empty());
  auto typed = factory->Cast(msg);
  EXPECT_EQ(Drawn(*typed), ProposalGolden("update params seed=303"));
  EXPECT_EQ(typed->params().sig_verify_cost_mldsa65(), types::DefaultSigVerifyCostMlDsa65);
  EXPECT_EQ(typed->authority(), gov);
  EXPECT_TRUE(f.reporter.skips.empty());

  // Without a "gov" module account the factory reports the skip.
  simsx::testing::DataFixture bare;
  // This fixture has no "gov" entry. The message still arrives, so the recorded skip is what tells
  // the caller not to use it.
  auto bds = bare.Source();
  auto [s2, m2] = factory->Create()(bare.store.ctx, bds, bare.reporter);
  EXPECT_EQ(factory->Cast(m2)->authority(), "");
  EXPECT_EQ(bare.reporter.skips, std::vector<std::string>{"unknown module account: gov"});
}

TEST(AuthSimulation, ProposalMsgsXUsesTheWeightSource) {
  // Records what it is asked and answers 42, which differs from the default of 100, so the check
  // on the registered weight proves that the source's answer is used and not the default.
  struct Weights final : simsx::WeightSource {
    std::vector<std::pair<std::string, uint32_t>> asked;
    uint32_t Get(std::string_view name, uint32_t def) override {
      asked.emplace_back(std::string(name), def);
      return 42;
    }
  } weights;
  // Keeps the weight and the factory, so the test can examine the registration without running a
  // simulation.
  struct Reg final : simsx::Registry {
    std::vector<std::pair<uint32_t, std::shared_ptr<simsx::SimMsgFactoryX>>> added;
    void Add(uint32_t w, std::shared_ptr<simsx::SimMsgFactoryX> f) override { added.emplace_back(w, std::move(f)); }
  } reg;
  ProposalMsgsX(weights, reg);
  EXPECT_EQ(weights.asked, (std::vector<std::pair<std::string, uint32_t>>{{"msg_update_params", 100}}));
  ASSERT_EQ(reg.added.size(), 1u);
  EXPECT_EQ(reg.added[0].first, 42u);
  EXPECT_EQ(reg.added[0].second->MsgType()->GetDescriptor()->full_name(), "halvoro.auth.v1beta1.MsgUpdateParams");
  EXPECT_TRUE(WeightedOperations({}).empty());
}

TEST(AuthSimulation, StoreDecoderRendersAccounts) {
  ante::testutil::Env env;
  env.AddAccount(ante::testutil::NewTestKey(1));
  env.AddAccount(ante::testutil::NewTestKey(2));
  simtypes::StoreDecoderRegistry registry;
  RegisterStoreDecoder(registry, env.Keeper->Schema());
  ASSERT_EQ(registry.count("acc"), 1u);

  // Two stored accounts, under the accounts collection's prefix.
  const std::string prefix = (*env.Keeper->Schema().GetCollection("accounts"))->GetPrefix();
  auto store = env.Ctx().KVStore(env.AccKey);
  std::vector<simtypes::KVPair> pairs;
  // The range has no upper end and could run on into other collections, so the loop stops at two
  // pairs and the prefix is checked afterwards.
  for (auto it = store->Iterator(prefix, std::nullopt); it->Valid() && pairs.size() < 2; it->Next()) {
    // Key and value are copied into strings because the pairs must outlast the iterator's next
    // step.
    pairs.push_back({std::string(it->Key()), std::string(*it->Value())});
  }
  ASSERT_EQ(pairs.size(), 2u);
  // Checking the second key is enough: keys come in ascending order from the prefix, so the first
  // lies between the prefix and this one and shares it.
  ASSERT_TRUE(pairs[1].Key.starts_with(prefix));
  auto text = registry.at("acc")(pairs[0], pairs[1]);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  // The decoder's text holds one rendering per pair, split at the first newline.
  const auto nl = text->find('\n');
  ASSERT_NE(nl, std::string::npos);
  // Each side names its account's address.
  const std::string a = text->substr(0, nl), b = text->substr(nl + 1);
  const std::string k1 = ante::testutil::NewTestKey(1).Text, k2 = ante::testutil::NewTestKey(2).Text;
  // Either pairing is accepted, because the store orders accounts by key bytes and not by the
  // order in which they were added.
  EXPECT_TRUE((a.find(k1) != std::string::npos && b.find(k2) != std::string::npos) ||
              (a.find(k2) != std::string::npos && b.find(k1) != std::string::npos))
      << *text;
}

}  // namespace
}  // namespace framework::x::auth::simulation
