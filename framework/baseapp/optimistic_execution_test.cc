// Optimistic execution through the engine's calls: ProcessProposal starts
// the background run, FinalizeBlock takes it over or discards it.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/oe/optimistic_execution.h"
#include "framework/baseapp/telemetry.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/telemetry/instruments.h"
#include "framework/telemetry/meter.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {
namespace {

using testing::RecordingLogger;
using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;

using testutil::kFrom;
using testutil::kTo;

// Builds the proposal for a block the test will later finalize. The hash must be carried over, as
// FinalizeBlock takes over the background run only when the hashes are equal.
olvenar::aci::RequestProcessProposal Proposal(const olvenar::aci::RequestFinalizeBlock& block) {
  olvenar::aci::RequestProcessProposal req;
  *req.mutable_txs() = block.txs();
  req.set_hash(block.hash());
  req.set_height(block.height());
  *req.mutable_time() = block.time();
  return req;
}

// Takes the block by value, so the caller's own copy keeps its hash.
olvenar::aci::RequestFinalizeBlock WithHash(olvenar::aci::RequestFinalizeBlock block, std::string hash) {
  block.set_hash(std::move(hash));
  return block;
}

// An engine at height 1 committed, counting its begin-blocker runs.
struct OENode {
  // Atomic because the begin blocker may run on the executor's worker as well as on the test's
  // thread. The blocker captures the shared_ptr itself, so the counter lives as long as the
  // application holds it.
  std::shared_ptr<std::atomic<int>> begins = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<Fixture> f;

  explicit OENode(std::vector<oe::Option> oe_options, bool with_oe = true,
                std::function<void(BaseApp&)> configure = nullptr) {
    FixtureOptions o;
    o.WithLogger(logger).WithFakeAnte().WithConfigure([this, configure](BaseApp& app) {
      app.SetBeginBlocker([begins = begins](types::Context) {
        ++*begins;
        return errors::Result<types::BeginBlock>(types::BeginBlock{});
      });
      // Runs after the counting begin blocker is set, so a test can put its own in place of it, as
      // BeginBlockerAbortInTheBackgroundRun does.
      if (configure) configure(app);
    });
    if (with_oe) o.WithOption(SetOptimisticExecution(std::move(oe_options)));
    f = std::make_unique<Fixture>(o);
    // Failures are thrown because gtest's ASSERT macros cannot be used in a constructor.
    if (!f->App().InitChain(f->InitChainRequest(1, {{kFrom, 1000}}))) throw std::runtime_error("init");
    // Height 1 is finished here because no background run starts at the initial height. The
    // counter is then cleared, so tests count begin-blocker runs from height 2 on.
    if (!f->App().FinalizeBlock(Fixture::Block(1, {})) || !f->App().Commit()) throw std::runtime_error("block 1");
    *begins = 0;
  }
  BaseApp& App() { return f->App(); }
  // The state FinalizeBlock has worked on. The tests read it before Commit.
  types::Context Finalize() { return App().StateManager().GetState(ExecMode::ExecModeFinalize)->Context(); }
};

TEST(OptimisticExecution, FinalizeBlockTakesOverOrRedoes) {
  std::ostringstream out;
  // Has to come before the cases, since the "oe.aborted" counter is read through the active
  // instruments.
  ASSERT_FALSE(telemetry::StartInstruments({{"baseapp", {}}}, out));
  const Instruments* metrics = ActiveInstruments();
  ASSERT_NE(metrics, nullptr);

  // A run that is taken over leaves one begin-blocker call, a discarded one leaves two: its own
  // and that of the repeated block. Two rounds also give two calls but add 0 to "oe.aborted",
  // which counts what FinalizeBlock discards, not a run replaced by a newer proposal.
  struct Case {
    const char* name;
    std::vector<oe::Option> options;
    std::vector<uint64_t> proposals;  // amounts sent by each round's block, in order
    uint64_t decided;                 // the amount of the decided block
    std::string decided_hash;         // empty: the last proposal's
    int begins;                       // begin-blocker runs in all
    int aborted;                      // added to "oe.aborted"
    bool mismatch_logged;
  } cases[] = {
      {"the processed block", {}, {30}, 30, "", 1, 0, false},
      {"two rounds, the second decided", {}, {30, 40}, 40, "", 2, 0, false},
      {"another block decided", {}, {30}, 40, std::string(32, 'z'), 2, 1, true},
      {"a hash of another length", {}, {30}, 30, std::string(31, '\x02'), 2, 1, true},
      {"abort rate 100", {oe::WithAbortRate(100)}, {30}, 30, "", 2, 1, false},
  };
  for (const Case& c : cases) {
    OENode node(c.options);
    // The same chain without an executor, whose answer serves as the reference.
    OENode plain({}, false);
    std::string last_hash;
    for (size_t i = 0; i < c.proposals.size(); ++i) {
      // Round 0 gets a hash of 32 times 'a' and round 1 of 32 times 'b', so the rounds differ from
      // each other and from the 'z' hash of the third case.
      auto block = WithHash(Fixture::Block(2, {node.f->SendTx(kFrom, kTo, c.proposals[i])}),
                            std::string(32, static_cast<char>('a' + i)));
      auto pp = node.App().ProcessProposal(Proposal(block));
      ASSERT_TRUE(pp) << c.name;
      EXPECT_EQ(pp->status(), olvenar::aci::ResponseProcessProposal::ACCEPT) << c.name;
      last_hash = block.hash();
    }
    const auto decided = WithHash(Fixture::Block(2, {node.f->SendTx(kFrom, kTo, c.decided)}),
                                  c.decided_hash.empty() ? last_hash : c.decided_hash);
    // The counter runs on across the cases, so only its growth is compared.
    const int64_t aborted_before = metrics->OEAborted->Value();
    auto res = node.App().FinalizeBlock(decided);
    ASSERT_TRUE(res) << c.name << ": " << res.error().Message();
    EXPECT_EQ(metrics->OEAborted->Value() - aborted_before, c.aborted) << c.name;
    EXPECT_EQ(node.begins->load(), c.begins) << c.name;
    // Each transaction ran once on the state that is committed.
    EXPECT_EQ(node.f->AnteCount(node.Finalize(), kFrom), 1u) << c.name;
    // Writes of a discarded run must not remain. In "another block decided" the balance has to be
    // 40; with the discarded 30 still in place it would be 70.
    EXPECT_EQ(node.f->Balance(node.Finalize(), kTo), c.decided) << c.name;

    auto want = plain.App().FinalizeBlock(decided);
    ASSERT_TRUE(want) << c.name;
    // Byte equality shows that the response does not depend on whether the block ran in the
    // background, was repeated, or ran without an executor.
    EXPECT_EQ(res->SerializeAsString(), want->SerializeAsString()) << c.name;

    std::vector<std::string> mismatches;
    for (const std::string& line : node.logger->At(core::LogLevel::kError)) {
      // The abort-rate case also logs an error, so only the mismatch lines are picked out.
      if (line.starts_with("OE aborted due to hash mismatch")) mismatches.push_back(line);
    }
    if (c.mismatch_logged) {
      // "module" appears twice because the executor adds its own to the logger it gets from the
      // application.
      EXPECT_EQ(mismatches, std::vector<std::string>{"OE aborted due to hash mismatch module=baseapp module=oe oe_hash=" +
                                                     core::HexLower(last_hash) + " req_hash=" +
                                                     core::HexLower(decided.hash()) + " oe_height=2 req_height=2"})
          << c.name;
    } else {
      EXPECT_TRUE(mismatches.empty()) << c.name;
    }
    ASSERT_TRUE(node.App().Commit()) << c.name;
  }
  // The instruments are global, so they are cleared for the tests that follow.
  ResetActiveInstruments();
}

TEST(OptimisticExecution, NotAtTheInitialHeightNorForARejectedBlock) {
  // At the initial height the block reads and keeps InitChain's writes.
  Fixture f(FixtureOptions().WithFakeAnte().WithOption(SetOptimisticExecution()));
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{kFrom, 1000}})));
  auto first = Fixture::Block(1, {f.SendTx(kFrom, kTo, 10)});
  // Kept to check that ProcessProposal leaves this very state object in place; a fresh one would
  // lack the 1000 that InitChain gave kFrom.
  auto genesis_state = f.App().StateManager().GetState(ExecMode::ExecModeFinalize);
  ASSERT_TRUE(f.App().ProcessProposal(Proposal(first)));
  EXPECT_FALSE(f.App().OptimisticExecutor()->Initialized());
  EXPECT_EQ(f.App().StateManager().GetState(ExecMode::ExecModeFinalize), genesis_state);
  ASSERT_TRUE(f.App().FinalizeBlock(first));
  // Read through the state taken before the proposal: 1000 less the 10 sent is 990, so the block
  // ran on top of InitChain's writes.
  EXPECT_EQ(f.Balance(genesis_state->Context(), kFrom), 990u);
  ASSERT_TRUE(f.App().Commit());

  OENode node({}, true, [](BaseApp& app) {
    app.SetProcessProposal([](types::Context, const olvenar::aci::RequestProcessProposal&) {
      olvenar::aci::ResponseProcessProposal res;
      res.set_status(olvenar::aci::ResponseProcessProposal::REJECT);
      return errors::Result<olvenar::aci::ResponseProcessProposal>(res);
    });
  });
  // A rejection is a status inside a successful answer, so the call itself still succeeds.
  ASSERT_TRUE(node.App().ProcessProposal(Proposal(Fixture::Block(2, {}))));
  EXPECT_FALSE(node.App().OptimisticExecutor()->Initialized());
  EXPECT_EQ(node.begins->load(), 0);
}

TEST(OptimisticExecution, BeginBlockerAbortInTheBackgroundRun) {
  OENode node({}, true, [](BaseApp& app) {
    app.SetBeginBlocker([](types::Context ctx) -> errors::Result<types::BeginBlock> {
      // Only height 2 throws, because OENode already runs block 1 in its constructor and would
      // fail there.
      if (ctx.BlockHeight() == 2) throw errors::Panic(std::string("begin blocker exploded"));
      return types::BeginBlock{};
    });
  });
  const auto block = Fixture::Block(2, {node.f->SendTx(kFrom, kTo, 5)});
  // The proposal is accepted although its background run fails; the failure comes out only in
  // FinalizeBlock.
  ASSERT_TRUE(node.App().ProcessProposal(Proposal(block)));
  auto res = node.App().FinalizeBlock(block);
  ASSERT_FALSE(res);
  EXPECT_TRUE(errors::Is(res.error(), errors::ErrPanic));
  // The text has the form the executor gives a caught exception, the thrown text followed by ":
  // panic".
  EXPECT_EQ(res.error().Message(), "begin blocker exploded: panic");
}

}  // namespace
}  // namespace framework::baseapp
