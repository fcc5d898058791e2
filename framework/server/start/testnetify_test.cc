#include "framework/server/start/testnetify.h"

#include <fstream>
#include <sstream>

#include "cmd/zarvik/cmds_test_util.h"
#include "cmd/zarvik/reset.h"
#include "engine/privval/file.h"
#include "engine/state/store.h"
#include "engine/types/canonical.h"
#include "framework/server/start/start_testutil_test.h"
#include "framework/server/types/application.h"
#include "olvenar/state/types.pb.h"

namespace framework::server::start {
namespace {

namespace pb = ::olvenar::aci;
namespace fs = std::filesystem;
using Bytes = framework::core::Bytes;

// The start tests' application, answering Info with a given height and
// app hash.
class InfoApp final : public testing::KVApp {
 public:
  InfoApp(int64_t height, Bytes hash) : height_(height), hash_(std::move(hash)) {}

  errors::Result<pb::ResponseInfo> Info(const pb::RequestInfo&) override {
    pb::ResponseInfo r;
    r.set_last_block_height(height_);
    r.set_last_block_app_hash(hash_);
    return r;
  }

 private:
  int64_t height_;
  Bytes hash_;
};

constexpr const char* kGenesis =
    "{\"app_name\":\"q\",\"app_version\":\"1\",\"genesis_time\":\"2024-01-02T03:04:05Z\",\"chain_id\":\"old-chain\","
    "\"initial_height\":1,\"app_hash\":null,\"app_state\":{},\"consensus\":{}}";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Testnetify : public ::cmd::zarvik::testing::CmdTest {
 protected:
  // A home of `heights` blocks with the genesis file and an address book;
  // with `stateBelow` the state is rolled back by one (the block stays).
  engine::config::Config Home(int heights, bool stateBelow) {
    engine::config::Config conf = ChainHome("home", heights);
    std::ofstream(conf.Base.GenesisFile(), std::ios::binary) << kGenesis;
    std::ofstream(conf.P2P.AddrBookFile()) << "{\"addrs\":[1]}";
    if (stateBelow) {
      EXPECT_TRUE(::cmd::zarvik::RollbackState(conf, false));
    }
    return conf;
  }

  errors::Result<std::shared_ptr<types::Application>> Run(const engine::config::Config& conf, int64_t appHeight) {
    Context svr = *NewDefaultContext();
    svr.Config = conf;
    svr.Viper->Set("new-chain-ID", "new-chain");
    svr_viper_ = svr.Viper;
    app_ = std::make_shared<InfoApp>(appHeight, Bytes("\xAB\x01", 2));
    auto app = app_;
    types::AppCreator creator = [app](auto, auto, auto) -> std::shared_ptr<types::Application> { return app; };
    return testnetify(svr, creator, nullptr);
  }

  struct Stores {
    int64_t blockHeight = 0;
    engine::state::State state;
    std::shared_ptr<engine::types::Commit> seen;
    std::map<int64_t, std::optional<std::string>> validatorsInfo;
    bool seenSix = false;
  };
  Stores Read(const engine::config::Config& conf, std::vector<int64_t> infoHeights) {
    Stores out;
    auto stores = ::cmd::zarvik::loadStateAndBlockStore(conf);
    EXPECT_TRUE(stores) << stores.error().Message();
    out.blockHeight = stores->BlockStore->Height();
    out.state = *stores->StateStore->Load();
    out.seen = stores->BlockStore->LoadSeenCommit(out.state.LastBlockHeight);
    out.seenSix = stores->BlockStore->LoadSeenCommit(6) != nullptr;
    (void)stores->BlockStore->Close();
    (void)stores->StateStore->Close();
    auto sdb = engine::config::DefaultDBProvider({.ID = "state", .Config = &conf});
    for (int64_t h : infoHeights) {
      auto v = (*sdb)->Get(fmt::format("validatorsKey:{}", h));
      out.validatorsInfo[h] = v ? *v : std::nullopt;
    }
    (void)(*sdb)->Close();
    return out;
  }

  std::shared_ptr<cli::Settings> svr_viper_;
  std::shared_ptr<InfoApp> app_;
};

// Each reconciliation on prepared stores: what the heights become, which
// heights get the new validator information.
TEST_F(Testnetify, ReconcilesTheHeights) {
  struct Case {
    const char* name;
    bool stateBelow;
    int64_t appHeight;
    int64_t blockHeight, stateHeight;  // afterwards
    bool appHash;                      // the state took the application's hash
    bool seenSixKept;                  // only all at 5 deletes the next height's seen commit
    std::vector<int64_t> infoAt;
  };
  const std::vector<Case> cases = {
      {"all at 5", false, 5, 5, 5, false, false, {4, 5, 6}},
      {"state at 4, app and blocks at 5", true, 5, 5, 5, true, true, {4, 5, 6}},
      {"blocks at 5, state and app at 4", true, 4, 4, 4, false, true, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SetUp();
    engine::config::Config conf = Home(5, c.stateBelow);
    {
      // A seen commit of the next height, as a node stopped mid-height
      // leaves: the old validators' votes, which must go.
      auto bdb = engine::config::DefaultDBProvider({.ID = "blockstore", .Config = &conf});
      ASSERT_TRUE(bdb);
      auto five = (*bdb)->Get("SC:5");
      ASSERT_TRUE(five && *five);
      ASSERT_FALSE((*bdb)->SetSync("SC:6", **five));
      (void)(*bdb)->Close();
    }
    auto app = Run(conf, c.appHeight);
    ASSERT_TRUE(app) << c.name << ": " << app.error().Message();
    EXPECT_EQ(app->get(), app_.get());
    EXPECT_EQ(app_->closes.load(), 0) << c.name;
    Stores got = Read(conf, {c.infoAt.front() - 1, c.infoAt[0], c.infoAt[1], c.infoAt[2]});
    EXPECT_EQ(got.blockHeight, c.blockHeight) << c.name;
    EXPECT_EQ(got.state.LastBlockHeight, c.stateHeight) << c.name;
    EXPECT_EQ(got.state.ChainID, "new-chain") << c.name;
    EXPECT_EQ(got.state.AppHash == Bytes("\xAB\x01", 2), c.appHash) << c.name;
    EXPECT_EQ(got.seenSix, c.seenSixKept) << c.name;
    ASSERT_EQ(got.state.Validators->Validators.size(), 1u) << c.name;
    EXPECT_EQ(got.state.Validators->Validators[0]->VotingPower, 900000000000000) << c.name;
    EXPECT_EQ(got.state.LastHeightValidatorsChanged, c.blockHeight) << c.name;
    for (int64_t h : c.infoAt) {
      ASSERT_TRUE(got.validatorsInfo[h]) << c.name << " " << h;
      olvenar::state::ValidatorsInfo vi;
      ASSERT_TRUE(vi.ParseFromString(*got.validatorsInfo[h]));
      EXPECT_EQ(vi.validator_set().validators_size(), 1) << c.name;
      EXPECT_EQ(vi.last_height_changed(), c.stateHeight) << c.name;
    }
    // The key was made (there was none) and its address given to the hook.
    auto pv = engine::privval::LoadFilePV(conf.Base.PrivValidatorKeyFile(), conf.Base.PrivValidatorStateFile());
    ASSERT_TRUE(pv);
    EXPECT_EQ(svr_viper_->GetString("new-validator-addr"), core::HexUpper(pv->GetAddress().Bytes()));
    // The seen commit: one signature, by this key, over the new chain id.
    ASSERT_TRUE(got.seen) << c.name;
    ASSERT_EQ(got.seen->Signatures.size(), 1u) << c.name;
    const auto& sig = got.seen->Signatures[0];
    EXPECT_EQ(sig.ValidatorAddress.Bytes(), pv->GetAddress().Bytes());
    engine::types::Vote vote;
    vote.Type = olvenar::types::SIGNED_MSG_TYPE_PRECOMMIT;
    vote.Height = got.state.LastBlockHeight;
    vote.Round = 0;
    vote.BlockID = got.state.LastBlockID;
    vote.Timestamp = sig.Timestamp;
    vote.ValidatorAddress = sig.ValidatorAddress;
    auto key = pv->GetPubKey();
    EXPECT_TRUE((*key)->VerifySignature(engine::types::VoteSignBytes("new-chain", vote.ToProto()), sig.Signature))
        << c.name;
    EXPECT_FALSE((*key)->VerifySignature(engine::types::VoteSignBytes("old-chain", vote.ToProto()), sig.Signature));
    EXPECT_EQ(readFile(conf.P2P.AddrBookFile()), "{}");
    EXPECT_NE(readFile(conf.Base.GenesisFile()).find("\"chain_id\": \"new-chain\""), std::string::npos);
    TearDown();
  }
}

// The old chain's first slot may be absent (its validator missed the
// height): the new slot is a commit, which the node loads and verifies.
TEST_F(Testnetify, AnAbsentFirstSlotBecomesACommit) {
  engine::config::Config conf = Home(5, false);
  {
    auto stores = ::cmd::zarvik::loadStateAndBlockStore(conf);
    ASSERT_TRUE(stores) << stores.error().Message();
    auto seen = stores->BlockStore->LoadSeenCommit(5);
    ASSERT_TRUE(seen);
    engine::types::CommitSig absent;
    absent.BlockIDFlag = engine::types::BlockIDFlagAbsent;
    seen->Signatures.insert(seen->Signatures.begin(), absent);
    ASSERT_FALSE(stores->BlockStore->SaveSeenCommit(5, *seen));
    (void)stores->BlockStore->Close();
    (void)stores->StateStore->Close();
  }
  auto app = Run(conf, 5);
  ASSERT_TRUE(app) << app.error().Message();
  Stores got = Read(conf, {});
  ASSERT_TRUE(got.seen);
  ASSERT_EQ(got.seen->Signatures.size(), 1u);
  EXPECT_EQ(got.seen->Signatures[0].BlockIDFlag, engine::types::BlockIDFlagCommit);
  EXPECT_FALSE(got.seen->ValidateBasic());
}

TEST_F(Testnetify, RefusedHomesKeepTheirFiles) {
  struct Case {
    const char* name;
    int heights;
    bool noSeen;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"no blocks", 0, false, "in-place-testnet needs a home with at least one block"},
           {"no seen commit", 3, true, "no seen commit with a signature at height 3"},
       }) {
    SetUp();
    engine::config::Config conf = Home(c.heights, false);
    if (c.noSeen) {
      auto bdb = engine::config::DefaultDBProvider({.ID = "blockstore", .Config = &conf});
      ASSERT_TRUE(bdb);
      ASSERT_FALSE((*bdb)->DeleteSync("SC:3"));
      (void)(*bdb)->Close();
    }
    auto app = Run(conf, c.heights);
    ASSERT_FALSE(app) << c.name;
    EXPECT_EQ(app.error().Message(), c.error) << c.name;
    EXPECT_EQ(readFile(conf.Base.GenesisFile()), kGenesis) << c.name;
    EXPECT_EQ(readFile(conf.P2P.AddrBookFile()), "{\"addrs\":[1]}") << c.name;
    TearDown();
  }
}

}  // namespace
}  // namespace framework::server::start
