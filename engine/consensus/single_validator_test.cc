// One validator end to end in one process: goleveldb stores, the test
// application through a local client, the handshake, the write-ahead log in
// a temporary home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "engine/consensus/node_test_util.h"
#include "engine/types/validation.h"

namespace engine::consensus {
namespace {

namespace et = ::engine::types;
using testutil::TestNode;

// What every stopped node must show: stores and application at one
// height, each last commit valid for the height before, each header
// carrying the application's hash after the height before.
void CheckChain(TestNode& n, int64_t from = 1) {
  const int64_t top = n.block_store->Height();
  auto st = n.state_store->Load();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->LastBlockHeight, top);
  auto info = n.app->Info(framework::core::Background(), olvenar::aci::RequestInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->last_block_height(), top);
  EXPECT_EQ(info->last_block_app_hash(), st->AppHash);
  for (int64_t h = std::max<int64_t>(from, 2); h <= top; ++h) {
    SCOPED_TRACE(h);
    auto block = n.block_store->LoadBlock(h);
    ASSERT_TRUE(block);
    auto prev = n.block_store->LoadBlockMeta(h - 1);
    auto vals = n.state_store->LoadValidators(h - 1);
    ASSERT_TRUE(prev && vals);
    EXPECT_FALSE(et::VerifyCommit(n.genesis.ChainID, vals->get(), prev->BlockID, h - 1, block->LastCommit.get()));
    auto resp = n.state_store->LoadFinalizeBlockResponse(h - 1);
    ASSERT_TRUE(resp);
    EXPECT_EQ(block->Header.AppHash.Bytes(), (*resp)->app_hash());
  }
}

TEST(ConsensusSingleValidator, TwentyHeightsWithTransactionsThenARestart) {
  const auto home = (std::filesystem::temp_directory_path() / fmt::format("cs-single-{}", ::getpid())).string();
  std::filesystem::remove_all(home);
  int64_t top = 0;
  {
    TestNode n(home);
    ASSERT_FALSE(n.Open());
    EXPECT_EQ(n.app->inits, 1);
    testutil::TxFeeder feeder(n.mempool);
    ASSERT_FALSE(n.Start());
    const bool reached = n.WaitHeight(20);
    feeder.Stop();
    ASSERT_TRUE(reached);
    // A few heights without new transactions: the proposal in flight at the
    // stop is then one the restarted node builds again byte for byte (a
    // different one would be refused by the signer as conflicting, harmlessly,
    // during the replay).
    ASSERT_TRUE(n.WaitHeight(n.block_store->Height() + 3));
    (void)n.cs->Stop();
    n.cs->Wait();
    n.exec->WaitMempoolUpdate();
    top = n.block_store->Height();
    CheckChain(n);
    int with_txs = 0;
    for (int64_t h = 1; h <= top; ++h) {
      auto block = n.block_store->LoadBlock(h);
      const auto& txs = block->Data.Txs;
      with_txs += txs.empty() ? 0 : 1;
      for (const auto& tx : txs) EXPECT_NE(tx.Bytes().find('='), std::string::npos);
    }
    EXPECT_GT(with_txs, 0);
    EXPECT_EQ(n.signer->Refusals(), 0);
    EXPECT_EQ(n.log->Count("CONSENSUS FAILURE!!!"), 0);
  }
  {
    // The restart: no second InitChain, the chain goes on.
    TestNode n(home);
    ASSERT_FALSE(n.Open());
    EXPECT_EQ(n.app->inits, 0);
    EXPECT_EQ(n.block_store->Height(), top);
    ASSERT_FALSE(n.Start());
    ASSERT_TRUE(n.WaitHeight(top + 2));
    (void)n.cs->Stop();
    n.cs->Wait();
    n.exec->WaitMempoolUpdate();
    CheckChain(n, top);
    // The replay asks again for steps before the last signed one, which are
    // refused; the log holds what was signed for them.
    EXPECT_EQ(n.signer->Conflicts(), 0);
    EXPECT_EQ(n.log->Count("CONSENSUS FAILURE!!!"), 0);
    EXPECT_EQ(n.log->Count("error on catchup replay"), 0);
  }
  std::filesystem::remove_all(home);
}

// Refuses the node's votes of some types at round 0 of one height, as the
// file signer does when it signed that step before a restart that the log
// did not see.
class RefusingSigner final : public et::PrivValidator {
 public:
  RefusingSigner(std::shared_ptr<et::PrivValidator> inner, int64_t height, std::vector<int32_t> types)
      : inner_(std::move(inner)), height_(height), types_(std::move(types)) {}
  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return inner_->GetPubKey(); }
  Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& p) override {
    return inner_->SignProposal(chain_id, p);
  }
  Error SignVote(std::string_view chain_id, olvenar::types::Vote& v) override {
    const auto type = static_cast<int32_t>(v.type());
    if (v.height() == height_ && v.round() == 0 && std::find(types_.begin(), types_.end(), type) != types_.end()) {
      ++refused;
      return framework::errors::New("refusing to sign: conflicting data");
    }
    return inner_->SignVote(chain_id, v);
  }
  std::atomic<int> refused{0};

 private:
  std::shared_ptr<et::PrivValidator> inner_;
  int64_t height_;
  std::vector<int32_t> types_;
};

// A lone validator sees +2/3 of a round only with its own vote, so a
// refused vote would leave it waiting for ever: it loses the round and
// commits the height in a later one.
TEST(ConsensusSingleValidator, ARefusedOwnVoteCostsARoundNotTheHeight) {
  const struct {
    const char* name;
    std::vector<int32_t> refused;
  } cases[] = {
      {"prevote", {et::PrevoteType}},
      {"precommit", {et::PrecommitType}},
      {"both", {et::PrevoteType, et::PrecommitType}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home =
        (std::filesystem::temp_directory_path() / fmt::format("cs-refused-{}-{}", c.name, ::getpid())).string();
    std::filesystem::remove_all(home);
    [&] {
      TestNode n(home);
      n.ShortRounds();
      ASSERT_FALSE(n.Open());
      auto refusing = std::make_shared<RefusingSigner>(n.signer, 2, c.refused);
      n.cs->SetPrivValidator(refusing);
      ASSERT_FALSE(n.Start());
      // A lost round costs a second or so; a stall fails here, not at the
      // suite's time-out.
      const bool reached = n.WaitHeight(3, std::chrono::seconds(90));
      (void)n.cs->Stop();
      n.cs->Wait();
      n.exec->WaitMempoolUpdate();
      ASSERT_TRUE(reached) << "stalled at " << n.cs->GetRoundState().Height << "/" << n.cs->GetRoundState().Round;
      EXPECT_GT(refusing->refused.load(), 0);
      auto commit = n.block_store->LoadBlockCommit(2);
      ASSERT_TRUE(commit);
      EXPECT_GE(commit->Round, 1);
      CheckChain(n);
      EXPECT_EQ(n.log->Count("CONSENSUS FAILURE!!!"), 0);
    }();
    std::filesystem::remove_all(home);
    if (HasFailure()) break;  // the next cases would stall the same way
  }
}

}  // namespace
}  // namespace engine::consensus
