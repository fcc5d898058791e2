/*
 * Tests the provider against a fake light client, a fake parameters source and factories written
 * as lambdas, so no network is involved. Each block's fields are derived from its height, which
 * lets an assertion tell which block a value came from. Both fakes record what they were asked, so
 * order and arguments are checked along with results. SetUp fills in the blocks and the primary,
 * and provider() builds a new provider over the same fakes on each call.
 */
#include "engine/statesync/light_provider.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace engine::statesync {
namespace {

namespace errors = framework::errors;
using framework::errors::Result;

// A light client over fixed light blocks, recording the heights it verifies.
class TestLightClient final : public LightClient {
 public:
  // Tests erase an entry to make a block missing, or set it to null to make it incomplete.
  std::map<int64_t, types::LightBlockPtr> blocks;
  LightBlockProviderPtr primary;
  // Filled before the height is checked, so refused and missing heights are recorded too.
  std::vector<int64_t> asked;
  Result<types::LightBlockPtr> VerifyLightBlockAtHeight(const framework::core::RequestContextRef&, int64_t h,
                                                        std::chrono::system_clock::time_point) override {
    asked.push_back(h);
    if (h < 1) return errors::Fail(errors::New("negative or zero height"));
    auto it = blocks.find(h);
    if (it == blocks.end()) return errors::Fail(errors::Newf("no block at {}", h));
    // A null entry is returned as a success, which leaves it to the provider's verified() to
    // report the block as incomplete.
    return it->second;
  }
  LightBlockProviderPtr Primary() const override { return primary; }
  std::string ChainID() const override { return "test-chain"; }
};

class TestParams final : public ConsensusParamsSource {
 public:
  // Empty means success; once set, every call fails with it until it is cleared.
  Error fail;
  std::vector<std::pair<std::string, int64_t>> asked;
  Result<types::ConsensusParams> ConsensusParams(const framework::core::RequestContextRef&, const std::string& address,
                                                 const LightClientPtr&, int64_t height) override {
    asked.emplace_back(address, height);
    if (fail) return errors::Fail(fail);
    types::ConsensusParams p;
    // The block headers carry App values from 101 to 112, so a 42 in the state can only have come
    // from this source.
    p.Version.App = 42;
    return p;
  }
};

// A complete block whose values all tell its height: for 6 the app hash is "app-6", the results
// hash "res-6", the App version 106 and the time 1006 seconds after the epoch.
types::LightBlockPtr lightBlock(int64_t h) {
  auto lb = std::make_shared<types::LightBlock>();
  lb->SignedHeader = std::make_shared<types::SignedHeader>();
  auto hd = std::make_shared<types::Header>();
  hd->Height = h;
  hd->Version = {11, static_cast<uint64_t>(100 + h)};
  hd->Time = framework::core::Time::Unix(1000 + h, 0);
  hd->AppHash = libs::bytes::HexBytes("app-" + std::to_string(h));
  hd->LastResultsHash = libs::bytes::HexBytes("res-" + std::to_string(h));
  lb->SignedHeader->Header = hd;
  auto c = std::make_shared<types::Commit>();
  c->Height = h;
  c->BlockID.Hash = libs::bytes::HexBytes("id-" + std::to_string(h));
  lb->SignedHeader->Commit = c;
  // Each block gets its own set object, because the State test compares the pointers to tell the
  // heights apart.
  lb->ValidatorSet = std::make_shared<types::ValidatorSet>();
  return lb;
}

struct LightClientStateProvider : ::testing::Test {
  std::shared_ptr<TestLightClient> lc = std::make_shared<TestLightClient>();
  std::shared_ptr<TestParams> params = std::make_shared<TestParams>();
  LightBlockProviderPtr first = std::make_shared<LightBlockProvider>();
  LightBlockProviderPtr second = std::make_shared<LightBlockProvider>();
  void SetUp() override {
    // With blocks up to 12, height 10 is the last one for which H+1 and H+2 both exist.
    for (int64_t h = 1; h <= 12; ++h) lc->blocks[h] = lightBlock(h);
    lc->primary = first;
  }
  // The first address has no scheme and the second has one. The map goes straight to the
  // constructor, past the normalising in NewLightClientStateProvider, so State must add the prefix
  // itself.
  std::shared_ptr<lightClientStateProvider> provider(int64_t initialHeight = 0) {
    return std::make_shared<lightClientStateProvider>(
        lc, params, state::Version{{11, 0}, "given"}, initialHeight,
        std::map<LightBlockProviderPtr, std::string>{{first, "10.0.0.1:26657"}, {second, "http://10.0.0.2:26657"}});
  }
};

TEST_F(LightClientStateProvider, AppHashNeedsTheTwoNextBlocks) {
  auto p = provider();
  auto h = p->AppHash(framework::core::Background(), 5);
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_EQ(*h, "app-6");
  EXPECT_EQ(lc->asked, (std::vector<int64_t>{6, 7}));
  // For height 10 the hash sits in block 11, which is still there; the call must fail all the same
  // because block 12 is gone.
  lc->blocks.erase(12);
  auto missing = p->AppHash(framework::core::Background(), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no block at 12");
}

TEST_F(LightClientStateProvider, CommitOfTheHeight) {
  auto c = provider()->Commit(framework::core::Background(), 5);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->Height, 5);
}

TEST_F(LightClientStateProvider, StateFromThreeBlocksAndTheNextParams) {
  auto st = provider()->State(framework::core::Background(), 5);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(lc->asked, (std::vector<int64_t>{5, 6, 7}));
  EXPECT_EQ(st->ChainID, "test-chain");
  EXPECT_EQ(st->InitialHeight, 1);
  // 100 + 6: the version is that of H+1, as are the two hashes ending in 6, while the values
  // ending in 5 belong to H.
  EXPECT_EQ(st->Version.Consensus.App, 106u);
  EXPECT_EQ(st->Version.Software, "0.39.0");
  EXPECT_EQ(st->LastBlockHeight, 5);
  EXPECT_EQ(st->LastBlockTime, framework::core::Time::Unix(1005, 0));
  EXPECT_EQ(st->LastBlockID.Hash.Bytes(), "id-5");
  EXPECT_EQ(st->AppHash, "app-6");
  EXPECT_EQ(st->LastResultsHash, "res-6");
  EXPECT_EQ(st->LastValidators, lc->blocks[5]->ValidatorSet);
  EXPECT_EQ(st->Validators, lc->blocks[6]->ValidatorSet);
  EXPECT_EQ(st->NextValidators, lc->blocks[7]->ValidatorSet);
  EXPECT_EQ(st->LastHeightValidatorsChanged, 7);
  EXPECT_EQ(st->ConsensusParams.Version.App, 42u);
  EXPECT_EQ(st->LastHeightConsensusParamsChanged, 6);
  ASSERT_EQ(params->asked.size(), 1u);
  // The primary's address was stored without a scheme and arrives with one; the height is H+1, not
  // H.
  EXPECT_EQ(params->asked[0], (std::pair<std::string, int64_t>{"http://10.0.0.1:26657", 6}));

  EXPECT_EQ(provider(9)->State(framework::core::Background(), 5)->InitialHeight, 9);
}

// Each case breaks one input of State at height 5 and compares the whole message, so an added or
// lost prefix fails the test.
TEST_F(LightClientStateProvider, StateFailures) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string err;
  } cases[] = {
      {"unknown primary", [&] { lc->primary = std::make_shared<LightBlockProvider>(); },
       "could not find address for primary light client provider"},
      {"params", [&] { params->fail = errors::New("params hash 01 does not match trusted hash 02"); },
       "unable to fetch consensus parameters for height 6: params hash 01 does not match trusted hash 02"},
      {"next block", [&] { lc->blocks.erase(7); }, "no block at 7"},
      {"incomplete block", [&] { lc->blocks[6] = nullptr; }, "light block at height 6 is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest runs SetUp once for the whole test, so the loop repeats it to restore the blocks
    // and primary the previous case spoiled. The parameters source is not touched by SetUp and has
    // its failure cleared separately.
    SetUp();
    params->fail = {};
    c.spoil();
    auto st = provider()->State(framework::core::Background(), 5);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.err);
  }
}

TEST_F(LightClientStateProvider, ConstructionNeedsTwoServersAndAddsTheScheme) {
  // Still empty after the one-server call, which proves that the factory was not reached.
  std::vector<std::string> seen;
  LightClientFactory factory = [&](const RequestContextRef&, const std::string& chainID, const TrustOptions& trust,
                                   const std::vector<std::string>& addrs, libs::log::LoggerRef) -> Result<LightClientParts> {
    seen = addrs;
    EXPECT_EQ(chainID, "test-chain");
    EXPECT_EQ(trust.Height, 3);
    // Same order as the addresses, so `second` is paired with the https server.
    return LightClientParts{lc, {first, second}, params};
  };
  auto one = NewLightClientStateProvider(framework::core::Background(), "test-chain", {}, 0, {"a:1"}, {}, nullptr, factory);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Message(), "at least 2 RPC servers are required, got 1");
  EXPECT_TRUE(seen.empty());

  TrustOptions trust;
  trust.Height = 3;
  auto p = NewLightClientStateProvider(framework::core::Background(), "test-chain", {}, 0,
                                       {"10.0.0.1:26657", "https://b:443"}, trust, nullptr, factory);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"http://10.0.0.1:26657", "https://b:443"}));
  // The primary is switched after construction to show that State looks it up on each call: the
  // parameters request must now go to the second server.
  lc->primary = second;
  ASSERT_TRUE((*p)->State(framework::core::Background(), 5));
  EXPECT_EQ(params->asked.back().first, "https://b:443");

  const Error down = errors::New("invalid TrustOptions: negative trusting period");
  auto failed = NewLightClientStateProvider(framework::core::Background(), "test-chain", {}, 0, {"a:1", "b:2"}, trust,
                                            nullptr, [&](auto&&...) -> Result<LightClientParts> { return errors::Fail(down); });
  ASSERT_FALSE(failed);
  // Equality with the factory's own error shows that it is passed on without a prefix.
  EXPECT_EQ(failed.error(), down);
}

}  // namespace
}  // namespace engine::statesync
