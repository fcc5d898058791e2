// The staking module in the assembled application: the first validator
// set from gentxs delivered at genesis, and the validators of an export.
#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "app/testutil_test.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/server/types/app_options.h"
#include "framework/server/types/export.h"
#include "framework/store/db/db.h"
#include "framework/x/staking/types/msg.h"
#include "framework/x/staking/types/validator.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace app {
namespace {
// Apart from app_test.cc's helpers, with which this file shares a unity
// batch.
namespace staking_wiring {

namespace at = ::app::testing;
// Opens complete applications on in-memory databases, starts them from genesis texts built by the
// test helpers, and checks which validator set comes out or why the start fails. Failure cases
// splice a bad section into a good genesis and compare the chain start with the validation the
// genesis tools use. Export cases run a chain through Chain::Block, export it, and in places feed
// the result to a second application. InitChain has to come before the first block, and an export
// is restarted at the height it reports.
constexpr char kChain[] = "quorvane-test";

// Each call makes a new database, so two applications in one test share no state.
std::unique_ptr<App> Open() {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  if (!db.has_value()) throw framework::errors::Panic(db.error());
  return App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), true,
                  std::make_shared<framework::server::types::MapAppOptions>(),
                  {framework::baseapp::SetChainID(kChain)});
}

// An ed25519 consensus key of 32 bytes `c`, in base64.
std::string ConsKey(char c) { return framework::core::Base64Encode(std::string(32, c)); }

// The chain id is the one Open gives the application and the gentxs are signed for. A restart from
// an export passes the exported height; a new chain starts at 1.
olvenar::aci::RequestInitChain Init(const std::string& state, int64_t height = 1) {
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(height);
  init.mutable_time()->set_seconds(1700000000);
  init.set_app_state_bytes(state);
  return init;
}

// InitChain's failure text, whether returned or thrown; empty on success.
std::string InitFailure(App& a, const olvenar::aci::RequestInitChain& init) {
  // A failing start can come back as an error or as a Panic, so both are turned into text for the
  // tests to compare.
  try {
    auto r = a.Base().InitChain(init);
    if (!r.has_value()) return r.error().Message();
  } catch (const framework::errors::Panic& p) {
    return p.text();
  }
  return "";
}

// The state with section `name` replaced.
std::string WithSection(const std::string& state, const std::string& name, const std::string& section) {
  // The object is rebuilt member by member, with the other sections copied as their raw text. A
  // name the state does not have is not added: replacing b by 3 in {a:1, b:2} gives {a:1, b:3},
  // while replacing c changes nothing.
  auto doc = framework::core::ParseJSON(state);
  if (!doc || !doc->IsObject()) throw framework::errors::Panic("bad state");
  std::string out = "{";
  for (const auto& [k, v] : doc->members) {
    // `out` starts as the opening brace, so a size above 1 means a member has been written and a
    // comma is due.
    out += (out.size() > 1 ? "," : "") + framework::core::QuoteJSONString(k) + ":" + (k == name ? section : v.raw);
  }
  return out + "}";
}

// Splits a state into the raw text of its sections, the form the genesis validation takes. A text
// that is not a JSON object panics.
framework::types::module::GenesisState Sections(const std::string& state) {
  auto doc = framework::core::ParseJSON(state);
  if (!doc || !doc->IsObject()) throw framework::errors::Panic("bad state");
  framework::types::module::GenesisState out;
  for (const auto& [k, v] : doc->members) out[k] = v.raw;
  return out;
}

TEST(GentxThroughStaking, ThreeGentxsGiveThreeUpdatesOfPower100) {
  auto a = Open();
  const auto state =
      at::FundedAppStateWithValidators(*a, {at::NewKey(1).Text}, {ConsKey('\x11'), ConsKey('\x22'), ConsKey('\x33')},
                                       "", /*power=*/100);
  auto r = a->Base().InitChain(Init(state));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_EQ(r->validators_size(), 3);
  std::set<std::string> keys;
  // Keys are gathered in a set because the test does not fix the order of the updates.
  for (const auto& v : r->validators()) {
    EXPECT_EQ(v.power(), 100);
    keys.insert(v.pub_key().ed25519());
  }
  EXPECT_EQ(keys, (std::set<std::string>{std::string(32, '\x11'), std::string(32, '\x22'), std::string(32, '\x33')}));

  // The staking state holds them bonded, with the self-delegations in the
  // bonded pool.
  olvenar::aci::RequestFinalizeBlock block;
  block.set_height(1);
  block.mutable_time()->set_seconds(1700000005);
  // The staking state is read back after block 1 is finalised and committed, not straight after
  // InitChain.
  ASSERT_TRUE(a->Base().FinalizeBlock(block).has_value());
  ASSERT_TRUE(a->Base().Commit().has_value());
  auto ctx = a->Base().NewUncachedContext(false, olvenar::types::Header());
  auto last = a->StakingKeeper->GetLastValidators(ctx);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->size(), 3u);
  auto bonded = a->StakingKeeper->TotalValidatorPower(ctx);
  ASSERT_TRUE(bonded.has_value());
  // The total is in stake, not in units of power: 3 validators * 100 * 1000000.
  EXPECT_EQ(bonded->String(), "300000000");
}

TEST(GentxThroughStaking, AFailingGentxStopsTheStart) {
  auto a = Open();
  // The vector type is spelled out because bare braces would fit both overloads of FundedAppState.
  // With nobody funded, the operator is account 0, the number Gentx signs for.
  std::string state = at::FundedAppState(*a, std::vector<std::string>{});
  // Power 20 from an operator that holds 10.
  const std::string gentx = at::Gentx(*a->TxConfig(), kChain, at::GenesisOperator(), ConsKey('\x01'), 20);
  // Replaces the genesis's own gentx, so the one bonding 20000000 from an account of 10000000 is
  // the only one delivered.
  state = WithSection(state, "genutil", R"({"gen_txs":[)" + gentx + "]}");
  const std::string why = InitFailure(*a, Init(state));
  // The failure quotes the whole gentx, so an operator can tell which one stopped the start.
  EXPECT_TRUE(why.starts_with("failed to execute DeliverTx for '" + gentx + "': ")) << why;
  EXPECT_NE(why.find("insufficient funds"), std::string::npos) << why;
}

// What the genesis tools validate with (the configuration's "genutil"
// basic with the message check, and staking's own checks) refuses each
// genesis the chain start refuses.
TEST(GentxThroughStaking, ValidateRefusesWhatStartRefuses) {
  auto a = Open();
  const std::string base = at::FundedAppState(*a, std::vector<std::string>{});
  struct Case {
    std::string name, section, value;
  };
  // The first case replaces the gentxs. The two staking cases keep the valid gentx of the base
  // state, so the staking section is what is at fault there.
  const std::vector<Case> cases = {
      {"a gentx that is no transaction", "genutil", R"({"gen_txs":[{"body":{"messages":[{"@type":"/nope"}]}}]})"},
      {"a staking section that does not decode", "staking", R"({"params":[]})"},
      {"a staking validator that does not decode", "staking", R"({"validators":[{"tokens":"x"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string state = WithSection(base, c.section, c.value);
    const auto sections = Sections(state);
    // Each case starts its own application, so a failed InitChain cannot influence the next case.
    auto fresh = Open();
    EXPECT_NE(InitFailure(*fresh, Init(state)), "");
    // An Error converts to true when it holds a failure, so this expects a refusal.
    EXPECT_TRUE(fresh->Runtime().BasicManager().ValidateGenesis(fresh->AppCodec(), fresh->TxConfig().get(), sections));
  }
}

// ---- export ----

struct Chain {
  std::unique_ptr<App> a = Open();
  // Height of the last block. Block raises it before use, so the first block is 1, which fits a
  // chain started with Init's default height.
  int64_t height = 0;
  void Block(std::vector<framework::core::Bytes> txs = {}) {
    olvenar::aci::RequestFinalizeBlock block;
    block.set_height(++height);
    // Block times are five seconds apart: block 3 is at 1700000015.
    block.mutable_time()->set_seconds(1700000000 + 5 * height);
    for (auto& t : txs) block.add_txs(std::move(t));
    auto r = a->Base().FinalizeBlock(block);
    // A fatal assertion leaves Block but not the calling test, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    for (const auto& tx : r->tx_results()) EXPECT_EQ(tx.code(), 0u) << tx.log();
    ASSERT_TRUE(a->Base().Commit().has_value());
  }
};

// Staking-section validators and gentxs both give the first set: the
// module manager takes it from one module only, so the start fails.
TEST(GentxThroughStaking, StakingValidatorsWithGentxsFailTheStart) {
  Chain c;
  const at::Key alice = at::NewKey(1);
  ASSERT_TRUE(c.a->Base().InitChain(Init(at::FundedAppState(*c.a, alice.Text))).has_value());
  ASSERT_NO_FATAL_FAILURE(c.Block());
  // The export's staking section lists the validator made by the first chain's gentx; that is the
  // first source of validators, and the gentx added below is the second.
  auto exported = c.a->ExportAppStateAndValidators(false, {}, {});
  ASSERT_TRUE(exported.has_value()) << exported.error().Message();
  // Alice (account 0, unbonded) bonds her 1000000 by a gentx.
  const std::string gentx = at::Gentx(*c.a->TxConfig(), kChain, alice, ConsKey('\x05'), 1);
  const std::string state = WithSection(exported->AppState, "genutil", R"({"gen_txs":[)" + gentx + "]}");
  auto next = Open();
  const std::string why = InitFailure(*next, Init(state, exported->Height));
  EXPECT_NE(why.find("validator InitGenesis updates already set by a previous module"), std::string::npos) << why;

  // The genesis tools refuse it too; either part alone passes.
  const auto sections = Sections(state);
  // As above, a true Error means refusal.
  auto err = ValidateFirstValidatorSet(sections);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("the first validator set must come from one of them"), std::string::npos);
  // The validation per module accepts the same state, because each section is valid by itself; the
  // conflict shows only when both are seen together.
  EXPECT_FALSE(next->Runtime().BasicManager().ValidateGenesis(next->AppCodec(), next->TxConfig().get(), sections));
  // Empties one of the two sections in turn and leaves the other as it was, so each single source
  // of validators must pass.
  for (const auto& [section, empty] : std::vector<std::pair<std::string, std::string>>{
           {"genutil", R"({"gen_txs":[]})"}, {"staking", R"({"params":{}})"}}) {
    auto one = sections;
    one[section] = empty;
    EXPECT_FALSE(ValidateFirstValidatorSet(one)) << section;
  }
}


TEST(StakingExport, APendingRotationExportsTheEffectiveKeyAndRestarts) {
  Chain c;
  // Each operator holds 15000000 stake, bonds 10000000 in its gentx and keeps 5000000. With no
  // funded addresses, the operators are accounts 0 and 1.
  const std::string state = at::FundedAppStateWithValidators(*c.a, {}, {ConsKey('\x01'), ConsKey('\x02')}, "",
                                                             /*power=*/10, /*spare=*/5000000);
  ASSERT_TRUE(c.a->Base().InitChain(Init(state)).has_value());
  ASSERT_NO_FATAL_FAILURE(c.Block());
  // Operator 0 (account 0, sequence 1 after its gentx) rotates in block 2;
  // the new key applies at height 4.
  const std::string fresh(32, '\x09');
  const at::Key op = at::GenesisOperator(0);
  auto valoper = c.a->TxConfig()->SigningContext().GetValidatorAddressCodec().BytesToString(op.Address.Bytes());
  auto rotate = framework::x::staking::types::NewMsgRotateConsPubKey(
      *valoper, framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, fresh));
  ASSERT_TRUE(rotate.has_value()) << rotate.error().Message();
  ASSERT_NO_FATAL_FAILURE(c.Block({at::SignedMsg(*c.a->TxConfig(), kChain, op, 0, 1, *rotate)}));
  ASSERT_NO_FATAL_FAILURE(c.Block());  // height 3: the export starts at 4

  auto exported = c.a->ExportAppStateAndValidators(false, {}, {});
  ASSERT_TRUE(exported.has_value()) << exported.error().Message();
  // Blocks 1 to 3 are committed, so the new chain begins at 4, the height at which the rotated key
  // takes effect.
  EXPECT_EQ(exported->Height, 4);
  ASSERT_EQ(exported->Validators.size(), 2u);
  std::set<std::string> keys;
  for (const auto& v : exported->Validators) {
    EXPECT_EQ(v.Power, 10);
    keys.insert(std::string(v.PubKey->Bytes()));
  }
  // The old key of 32 bytes of 0x01 must be gone: exporting it would start the new chain with a
  // key the validator has given up.
  EXPECT_EQ(keys, (std::set<std::string>{fresh, std::string(32, '\x02')}));

  // A new chain from the export, told the exported validators.
  auto next = Open();
  auto init = Init(exported->AppState, exported->Height);
  // The request carries the exported keys and powers, and the response must name the same keys as
  // the staking state in the export.
  for (const auto& v : exported->Validators) {
    auto* u = init.add_validators();
    u->mutable_pub_key()->set_ed25519(std::string(v.PubKey->Bytes()));
    u->set_power(v.Power);
  }
  auto r = next->Base().InitChain(init);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  std::set<std::string> restarted;
  for (const auto& v : r->validators()) restarted.insert(v.pub_key().ed25519());
  EXPECT_EQ(restarted, keys);
  olvenar::aci::RequestFinalizeBlock block;
  // The first block of the restarted chain has the exported height, 4, not 1. Its time lies after
  // the last block of the old chain, 1700000015.
  block.set_height(exported->Height);
  block.mutable_time()->set_seconds(1700001000);
  ASSERT_TRUE(next->Base().FinalizeBlock(block).has_value());
}

// A validator whose key has no engine form fails the validator list: the
// export fails as a whole instead of writing a genesis without it.
TEST(StakingExport, AFailingValidatorListExportsNothing) {
  Chain c;
  const std::string state = at::FundedAppStateWithValidators(*c.a, {}, {ConsKey('\x01'), ConsKey('\x02')});
  ASSERT_TRUE(c.a->Base().InitChain(Init(state)).has_value());
  ASSERT_NO_FATAL_FAILURE(c.Block());
  // The context is uncached, so the validator written through it below is there for the export
  // without another block.
  auto ctx = c.a->Base().NewUncachedContext(false, olvenar::types::Header());
  auto valoper = c.a->TxConfig()->SigningContext().GetValidatorAddressCodec().BytesToString(
      at::GenesisOperator(1).Address.Bytes());
  auto op = c.a->StakingKeeper->ValidatorAddressCodec().StringToBytes(*valoper);
  ASSERT_TRUE(op.has_value());
  auto v = c.a->StakingKeeper->GetValidator(ctx, *op);
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  // An ed25519 key has 32 bytes; this one has 31. NewValidator serves here just to pack the key
  // into the form a validator stores.
  auto bad = framework::x::staking::types::NewValidator(
      v->OperatorAddress, framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, std::string(31, 'x')),
      v->Description);
  ASSERT_TRUE(bad.has_value());
  // Only the key is swapped. The validator keeps its stored tokens and status, so it still belongs
  // to the set the export has to list.
  v->ConsensusPubkey = bad->ConsensusPubkey;
  // SetValidator returns an Error, so false means the write succeeded.
  ASSERT_FALSE(c.a->StakingKeeper->SetValidator(ctx, *v));

  auto exported = c.a->ExportAppStateAndValidators(false, {}, {});
  ASSERT_FALSE(exported.has_value());
  // The message must name the key's size, which shows that the export failed on this validator and
  // not for some other reason.
  EXPECT_NE(exported.error().Message().find("invalid size for PubKeyEd25519"), std::string::npos)
      << exported.error().Message();
}

}  // namespace staking_wiring
}  // namespace
}  // namespace app
