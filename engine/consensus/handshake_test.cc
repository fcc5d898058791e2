/*
 * Drives the handshake against a test chain whose application, state store and block store can be
 * put at different heights. The heights helper grows all three together, Propose stores a block
 * without applying it, Shadow supplies a second application that lags behind, and on_info makes an
 * application report a height or hash it does not have. The handshake helper then plays the node's
 * start, and the tests check the error or panic text, the blocks executed and what was saved. The
 * last test makes the gaps for real by crashing a forked child on disk databases and restarting
 * from what it left.
 */
#include "engine/consensus/handshake.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "engine/db/db.h"
#include "engine/state/execution_test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace engine::consensus {
namespace {

namespace pb = olvenar::aci;
using engine::libs::bytes::HexBytes;
using engine::state::testing::Chain;
using engine::state::testing::ChainApp;


// A second application over its own database, brought to `height` by
// replaying the chain's stored blocks.
struct Shadow {
  // Kept as ChainApp so that tests can set its hooks and read its counters after the connections
  // are made.
  std::shared_ptr<ChainApp> app;
  std::shared_ptr<proxy::AppConns> conns;
  // The blocks are read from the chain's store, so a Shadow must be built while blocks 1 to
  // `height` are still there. A height of 0 runs no block and leaves a fresh application.
  Shadow(Chain& c, int64_t height) : app(std::make_shared<ChainApp>(std::shared_ptr<db::DB>(db::NewMemDB()))) {
    conns = proxy::NewAppConns(proxy::NewLocalClientCreator(app), proxy::NopMetrics());
    EXPECT_FALSE(conns->Start());
    for (int64_t h = 1; h <= height; ++h) {
      auto block = c.block_store->LoadBlock(h);
      EXPECT_TRUE(state::ExecCommitBlock(*conns->Consensus(), *block, engine::libs::log::NewNopLogger(),
                                         *c.state_store, 1));
    }
    // Forget the blocks run for the set-up, so that the counts afterwards show just what the
    // handshake replayed.
    app->executed.clear();
  }
  ~Shadow() { conns->Stop(); }
};

// The block count is filled in on an error too, but not when the handshake panics. A set Error
// converts to true, so ASSERT_FALSE on the result means success.
Error handshake(Chain& c, proxy::AppConns& conns, int* n_blocks = nullptr) {
  // What the node loads: the saved state, else the genesis state.
  auto st = c.state_store->LoadFromDBOrGenesisDoc(c.genesis);
  Handshaker hs(c.state_store, *st, c.block_store, c.genesis);
  Error err = hs.Handshake(conns);
  if (n_blocks) *n_blocks = hs.NBlocks();
  return err;
}

// The chain's own application, its state and its store all end at height n.
std::unique_ptr<Chain> heights(int n, int validators = 1) {
  auto c = std::make_unique<Chain>(validators);
  for (int i = 0; i < n; ++i) c->Step();
  return c;
}

TEST(Handshake, NewChainCallsInitChainOnceAndTakesItsAnswer) {
  Chain c(2);
  // The one validator the application names in its answer, in place of the two from genesis.
  const auto extra = c.signers[6];
  c.app->on_init = [&](const pb::RequestInitChain& req) {
    EXPECT_EQ(req.chain_id(), "test-chain");
    EXPECT_EQ(req.initial_height(), 1);
    EXPECT_EQ(req.validators_size(), 2);
    EXPECT_TRUE(req.has_consensus_params());
    pb::ResponseInitChain r;
    r.set_app_hash("init-hash");
    *r.add_validators() = state::testing::UpdateFor(*extra, 30);
    r.mutable_consensus_params()->mutable_block()->set_max_bytes(123456);
    r.mutable_consensus_params()->mutable_block()->set_max_gas(-1);
    // Must show up as Version.Consensus.App in the saved state, over the version Info gave.
    r.mutable_consensus_params()->mutable_version()->set_app(4);
    return framework::errors::Result<pb::ResponseInitChain>(r);
  };
  // The application's own hash stays what InitChain said.
  c.app->on_info = [](pb::ResponseInfo& r) { r.set_last_block_app_hash(""); };
  ASSERT_FALSE(handshake(c, *c.conns));
  EXPECT_EQ(c.app->inits, 1);
  EXPECT_EQ(c.app->last_info.version(), "0.39.0");
  EXPECT_EQ(c.app->last_info.block_version(), 11u);
  EXPECT_EQ(c.app->last_info.p2p_version(), 8u);
  EXPECT_EQ(c.app->last_info.aci_version(), "2.0.0");

  // Read back from the store, because the handshake returns no state.
  auto saved = *c.state_store->Load();
  EXPECT_EQ(saved.AppHash, "init-hash");
  // One and not three: the answer replaces the two genesis validators rather than adding to them.
  ASSERT_EQ(saved.Validators->Size(), 1);
  EXPECT_EQ(saved.Validators->Validators[0]->Address, extra->Pub()->Address());
  EXPECT_EQ(saved.NextValidators->Size(), 1);
  EXPECT_EQ(saved.ConsensusParams.Block.MaxBytes, 123456);
  EXPECT_EQ(saved.Version.Consensus.App, 4u);
  EXPECT_EQ(HexBytes(saved.LastResultsHash).String(),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");  // SHA-256 of nothing
}

TEST(Handshake, Refusals) {
  {
    SCOPED_TRACE("no validators anywhere");
    // Genesis names no validator and the empty answer adds none, so the refusal can only come
    // after InitChain.
    Chain c(0);
    c.app->on_init = [](const pb::RequestInitChain&) {
      return framework::errors::Result<pb::ResponseInitChain>(pb::ResponseInitChain());
    };
    Handshaker hs(c.state_store, c.state, c.block_store, c.genesis);
    EXPECT_EQ(hs.Handshake(*c.conns).Message(),
              "error on replay: validator set is nil in genesis and still empty after InitChain");
  }
  {
    SCOPED_TRACE("negative application height");
    Chain c(1);
    // Fails right after Info, so the message has no "error on replay" prefix.
    c.app->on_info = [](pb::ResponseInfo& r) { r.set_last_block_height(-1); };
    EXPECT_EQ(handshake(c, *c.conns).Message(), "got a negative last block height (-1) from the app");
  }
  {
    SCOPED_TRACE("application ahead of the store");
    auto c = heights(3);
    // Only the reported height changes; the application itself still stands at 3.
    c->app->on_info = [](pb::ResponseInfo& r) { r.set_last_block_height(4); };
    Error err = handshake(*c, *c->conns);
    EXPECT_EQ(err.Message(), "error on replay: app block height (4) is higher than core (3)");
    // The kind is looked up through the "error on replay" wrapper, which shows that the cause is
    // kept.
    auto* kind = framework::errors::As<state::ErrAppBlockHeightTooHigh>(err);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->CoreHeight, 3);
    EXPECT_EQ(kind->AppHeight, 4);
  }
}

TEST(Handshake, StoreBaseBoundsTheApplicationHeight) {
  // Ten heights, the store pruned below 6, an application kept at 5.
  auto c = std::make_unique<Chain>(1);
  for (int i = 0; i < 5; ++i) c->Step();
  // Built now, while blocks 1 to 5 are still stored; after the pruning below it could not be.
  Shadow at5(*c, 5);
  for (int i = 0; i < 4; ++i) c->Step();
  // Keeping 5 blocks at height 10 leaves 6 to 10, hence the base of 6.
  c->app->inner->SetRetainBlocks(5);
  c->Step();
  ASSERT_EQ(c->block_store->Base(), 6);

  struct Row {
    int64_t app_height;
    std::string want;
  };
  // Height 0 is refused because the initial height lies below the base, 3 and 4 because they are
  // below base - 1 = 5.
  const Row rows[] = {{0, "error on replay: app block height (0) is too far below block store base (6)"},
                      {3, "error on replay: app block height (3) is too far below block store base (6)"},
                      {4, "error on replay: app block height (4) is too far below block store base (6)"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.app_height);
    // The row for 0 also goes through InitChain before it is refused; the state is at height 10
    // and so ignores the answer.
    c->app->on_info = [h = r.app_height](pb::ResponseInfo& i) { i.set_last_block_height(h); };
    Error err = handshake(*c, *c->conns);
    EXPECT_EQ(err.Message(), r.want);
    EXPECT_NE(framework::errors::As<state::ErrAppBlockHeightTooLow>(err), nullptr);
  }
  // base - 1 is accepted: blocks 6 to 10 are replayed.
  int n = 0;
  ASSERT_FALSE(handshake(*c, *at5.conns, &n));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(at5.app->inner->Height(), 10);
  EXPECT_EQ(at5.app->inner->LastAppHash(), c->state.AppHash);
}

// The rows of the decision table that a crash cannot reach are set up
// directly here; the crash test below reaches the others.
TEST(Handshake, DecisionTable) {
  {
    // In these names S is the store's height, T the state's and A the application's.
    SCOPED_TRACE("S = T, A < S: blocks replayed into the application only");
    auto c = heights(10);
    Shadow app(*c, 7);
    // Serialised whole, so that a change to any saved field would show and not just one to the
    // height.
    const auto before = c->state_store->Load()->Bytes();
    int n = 0;
    ASSERT_FALSE(handshake(*c, *app.conns, &n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(app.app->inner->Height(), 10);
    // Each missing block ran exactly once, and none that the application already had.
    EXPECT_EQ((std::map<int64_t, int>{{8, 1}, {9, 1}, {10, 1}}), app.app->executed);
    EXPECT_EQ(c->state_store->Load()->Bytes(), before);
  }
  {
    SCOPED_TRACE("S = T + 1, A < T: replay, then the last block applied to the state");
    auto c = heights(10);
    // Stores block 11 without applying it, which leaves S=11 and T=10.
    c->Propose();
    Shadow app(*c, 8);
    int n = 0;
    ASSERT_FALSE(handshake(*c, *app.conns, &n));
    // Blocks 9 and 10 from the loop plus block 11 from the executor.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(c->state_store->Load()->LastBlockHeight, 11);
    EXPECT_EQ(c->state_store->Load()->AppHash, app.app->inner->LastAppHash());
  }
  {
    SCOPED_TRACE("S = T + 1, A = T: the real application applies the last block");
    auto c = heights(10);
    c->Propose();
    // Uses the chain's own application, which stands at 10 like the state.
    ASSERT_FALSE(handshake(*c, *c->conns));
    EXPECT_EQ(c->state_store->Load()->LastBlockHeight, 11);
    EXPECT_EQ(c->app->executed[11], 1);
  }
  {
    SCOPED_TRACE("A = 0 on an existing state: InitChain's answer does not touch the state");
    auto c = heights(4);
    // Height 0 makes the handshake call InitChain although the state is at 4. The validator
    // answered below would be visible in the state if it were taken.
    Shadow fresh(*c, 0);
    fresh.app->on_init = [&](const pb::RequestInitChain&) {
      pb::ResponseInitChain r;
      *r.add_validators() = state::testing::UpdateFor(*c->signers[7], 99);
      return framework::errors::Result<pb::ResponseInitChain>(r);
    };
    const auto before = c->state_store->Load()->Bytes();
    ASSERT_FALSE(handshake(*c, *fresh.conns));
    EXPECT_EQ(fresh.app->inits, 1);
    EXPECT_EQ(fresh.app->inner->Height(), 4);
    EXPECT_EQ(c->state_store->Load()->Bytes(), before);
  }
  {
    SCOPED_TRACE("S < T");
    auto c = heights(4);
    ASSERT_FALSE(c->block_store->DeleteLatestBlock());
    // Without this the application would report 4 against a store at 3 and be refused as too high
    // before the panic is reached.
    c->app->on_info = [](pb::ResponseInfo& r) { r.set_last_block_height(3); };
    EXPECT_EQ(state::testing::PanicText([&] { (void)handshake(*c, *c->conns); }), "StateBlockHeight (4) > StoreBlockHeight (3)");
  }
  {
    SCOPED_TRACE("S > T + 1");
    auto c = heights(4);
    auto st = c->state;
    // Only the saved state is set back, so the store at 4 is two blocks ahead of it.
    st.LastBlockHeight = 2;
    ASSERT_FALSE(c->state_store->Save(st));
    c->app->on_info = [](pb::ResponseInfo& r) { r.set_last_block_height(2); };
    EXPECT_EQ(state::testing::PanicText([&] { (void)handshake(*c, *c->conns); }), "StoreBlockHeight (4) > StateBlockHeight + 1 (3)");
  }
}

TEST(Handshake, AppHashMismatchesPanic) {
  {
    SCOPED_TRACE("from the state");
    auto c = heights(3);
    // All three heights are 3, so nothing is replayed and the hash comparison alone decides.
    c->app->on_info = [](pb::ResponseInfo& r) { r.set_last_block_app_hash("\x0b\x0c"); };
    const std::string text = state::testing::PanicText([&] { (void)handshake(*c, *c->conns); });
    // rfind with position 0 matches at the start only, so this checks the prefix; the state dump
    // that follows is not compared.
    EXPECT_EQ(text.rfind(fmt::format("state.AppHash does not match AppHash after replay. Got\n0B0C, expected {}.\n\n"
                                     "State: ",
                                     HexBytes(c->state.AppHash)),
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n\nDid you reset Zarvik without resetting your application's data?"), std::string::npos);
  }
  {
    SCOPED_TRACE("from a block");
    auto c = heights(5);
    Shadow app(*c, 2);
    // The replayed application answers another hash for block 3.
    app.app->on_finalize = [](pb::ResponseFinalizeBlock& r) { r.set_app_hash("\x0d"); };
    const std::string text = state::testing::PanicText([&] { (void)handshake(*c, *app.conns); });
    auto block4 = c->block_store->LoadBlock(4);
    EXPECT_EQ(text.rfind(fmt::format("block.AppHash does not match AppHash after replay. Got 0D, expected {}.\n\nBlock: ",
                                     block4->Header.AppHash),
                         0),
              0u)
        << text;
  }
}

// Four signers, the handshake, then twenty heights without consensus.
TEST(Handshake, InProcessChainOfTwentyHeights) {
  Chain c(4);
  Error err = handshake(c, *c.conns);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(c.app->inits, 1);
  // The handshake worked on its own copy, so the chain has to pick up the saved state before its
  // first step.
  c.ReloadState();
  const auto added = c.signers[4];
  c.app->param_update_height = 8;
  c.app->param_update.mutable_block()->set_max_bytes(3000000);
  c.app->param_update.mutable_block()->set_max_gas(5000000);

  types::HexBytes params_hash_before;
  for (int64_t h = 1; h <= 20; ++h) {
    SCOPED_TRACE(h);
    // Given before the step, so that the update goes out with the answer to block 5.
    if (h == 5) c.app->inner->SetValidatorUpdates({state::testing::UpdateFor(*added, 10)});
    // Keeping 11 blocks at height 20 leaves 10 to 20.
    if (h == 20) c.app->inner->SetRetainBlocks(11);  // retain height 10
    // The keys differ by height and index, so each step has three distinct transactions to put in
    // its block.
    for (int t = 0; t < 3; ++t) (void)c.mempool->CheckTx(types::Tx(fmt::format("k{}-{}=v", h, t)), nullptr, {});
    // Taken before block 8 changes the parameters, to tell the two sides of the change apart
    // below.
    if (h == 8) params_hash_before = c.state.ConsensusParams.Hash();
    c.Step();

    ASSERT_EQ(c.block_store->Height(), h);
    // Application, state and store are compared after every height, so a drift is reported at the
    // block where it began.
    auto saved = *c.state_store->Load();
    ASSERT_EQ(saved.LastBlockHeight, h);
    auto info = c.conns->Query()->Info(framework::core::Background(), proxy::RequestInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->last_block_height(), h);
    EXPECT_EQ(info->last_block_app_hash(), saved.AppHash);
    EXPECT_EQ(c.block_store->LoadBlockMeta(h)->NumTxs, 3);
  }
  // The validator added by block 5 signs from block 7: its vote is in the
  // commit of 7 (carried by block 8), not in that of 6.
  auto signed_by = [&](int64_t h) {
    auto commit = c.block_store->LoadBlockCommit(h);
    for (const auto& s : commit->Signatures) {
      // The flag matters as well as the address: it has to be a vote for the block.
      if (s.ValidatorAddress == added->Pub()->Address() && s.BlockIDFlag == types::BlockIDFlagCommit) return true;
    }
    return false;
  };
  EXPECT_FALSE(signed_by(6));
  EXPECT_TRUE(signed_by(7));
  // The parameters changed by block 8 govern block 9.
  EXPECT_EQ(c.block_store->LoadBlockMeta(8)->Header.ConsensusHash, params_hash_before);
  EXPECT_NE(c.block_store->LoadBlockMeta(9)->Header.ConsensusHash, params_hash_before);
  EXPECT_EQ(c.state.LastHeightConsensusParamsChanged, 9);
  // Retain height 10: everything below it is gone.
  EXPECT_EQ(c.block_store->Base(), 10);
  EXPECT_EQ(c.block_store->LoadBlock(9), nullptr);
  EXPECT_NE(c.block_store->LoadBlock(10), nullptr);
}

// ---- crash reconciliation ---------------------------------------------------------------

struct DiskDBs {
  std::string dir;
  std::shared_ptr<db::DB> state, blocks, app;
  // On disk, because the child's data must outlive its process and be opened again by the parent.
  explicit DiskDBs(const std::string& d) : dir(d) {
    state = std::move(*db::NewDB("state", std::string(db::GoLevelDBBackend), dir));
    blocks = std::move(*db::NewDB("blockstore", std::string(db::GoLevelDBBackend), dir));
    app = std::move(*db::NewDB("app", std::string(db::GoLevelDBBackend), dir));
  }
  ~DiskDBs() {
    (void)state->Close();
    (void)blocks->Close();
    (void)app->Close();
  }
};

// The child: a node that handshakes, runs two heights, then crashes at the
// given fail point of the third block's apply.
[[noreturn]] void crashingChild(const std::string& dir, int fail_index) {
  // Nothing may escape into the forked copy of the test runner, so each way out ends in _exit,
  // which skips exit handlers and static destructors. The codes tell the causes apart: 3 for a
  // failed handshake, 4 for an exception, 0 for a run to the end; the parent expects 1.
  try {
    DiskDBs dbs(dir);
    Chain c(4, dbs.state, dbs.blocks, dbs.app);
    if (handshake(c, *c.conns)) _exit(3);
    c.ReloadState();
    // These two heights run before FAIL_TEST_INDEX is set here, so that the crash falls in the
    // third.
    c.Step();
    c.Step();
    ::setenv("FAIL_TEST_INDEX", std::to_string(fail_index).c_str(), 1);
    (void)c.mempool->CheckTx(types::Tx("crash=here"), nullptr, {});
    c.Step();
  } catch (...) {
    _exit(4);
  }
  _exit(0);  // no fail point reached
}

TEST(Handshake, CrashAtEveryFailPointOfApplyIsReconciled) {
  struct Row {
    int fail_index;
    // The store is at 3 in each row because the block is saved before it is applied; the crash
    // point decides how far the other two got.
    int64_t store, state, app;  // heights left by the crash
    const char* row;
  };
  // On restart the first two rows execute block 3 with the real application, the third applies it
  // through the mock with the saved answer, and the last has nothing to replay.
  const Row rows[] = {
      {0, 3, 2, 2, "S = T + 1, A = T (nothing saved)"},
      {1, 3, 2, 2, "S = T + 1, A = T (answer saved)"},
      {2, 3, 2, 3, "S = T + 1, A = S"},
      {3, 3, 3, 3, "S = T = A"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    // Process id and row make the path distinct, so test runs side by side do not share databases.
    const std::string dir =
        (std::filesystem::temp_directory_path() / fmt::format("qv-handshake-crash-{}-{}", ::getpid(), r.fail_index))
            .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Does not return, so the lines below run in the parent alone.
    if (pid == 0) crashingChild(dir, r.fail_index);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if a signal killed the child, which would be another kind of crash than the one
    // wanted.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 1) << "the child must end at its fail point";

    // Opened only after the child has ended, since a LevelDB directory admits one process at a
    // time.
    DiskDBs dbs(dir);
    Chain c(4, dbs.state, dbs.blocks, dbs.app);
    // First make sure the crash left the heights the row names, or the restart would be testing
    // another case.
    EXPECT_EQ(c.block_store->Height(), r.store);
    EXPECT_EQ(c.state_store->Load()->LastBlockHeight, r.state);
    EXPECT_EQ(c.app->inner->Height(), r.app);

    ASSERT_FALSE(handshake(c, *c.conns));
    c.ReloadState();
    EXPECT_EQ(c.block_store->Height(), 3);
    EXPECT_EQ(c.state.LastBlockHeight, 3);
    EXPECT_EQ(c.app->inner->Height(), 3);
    // In the third row this also shows that the saved answer gave the state the same hash the
    // application had committed.
    EXPECT_EQ(c.state.AppHash, c.app->inner->LastAppHash());
    // The restart executed block 3 only where the application had not.
    EXPECT_EQ(c.app->executed[3], r.app == 3 ? 0 : 1);
    // The application reopened from disk at height 2 or 3, so it must not be initialised again.
    EXPECT_EQ(c.app->inits, 0);
    // And the chain goes on.
    c.Step();
    EXPECT_EQ(c.app->inner->Height(), 4);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace engine::consensus
