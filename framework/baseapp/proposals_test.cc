// PrepareProposal and ProcessProposal: the selector, selection from the
// candidates and from the mempool, heights, handler failures and the
// handlers NewBaseApp installs.
#include <gtest/gtest.h>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/proposal_handlers.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/errors/panic.h"
#include "framework/types/mempool/sender_nonce.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::baseapp {
namespace {

using testing::RecordingLogger;
using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;
using testutil::TxOptions;
namespace mp = types::mempool;

using testutil::kFrom;
using testutil::kTo;

// Genesis and block 1 committed: proposals at height 2 read committed state.
void Commit1(Fixture& f, int64_t max_gas = -1) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  auto init = f.InitChainRequest(1, {{kFrom, 1000}});
  // The default of -1 means no gas limit. Tests of the limit pass their own value, which later
  // proposals read back from the state.
  init.mutable_consensus_params()->mutable_block()->set_max_gas(max_gas);
  ASSERT_TRUE(f.App().InitChain(init));
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());
}

// The default byte limit of 1 MiB is far above the small transactions used here, so bytes matter
// only where a test passes its own limit.
olvenar::aci::RequestPrepareProposal Prepare(int64_t height, const std::vector<std::string>& txs,
                                             int64_t max_tx_bytes = 1 << 20) {
  olvenar::aci::RequestPrepareProposal req;
  req.set_height(height);
  req.set_max_tx_bytes(max_tx_bytes);
  req.mutable_time()->set_seconds(1700000000 + height);
  for (const auto& t : txs) req.add_txs(t);
  return req;
}

olvenar::aci::RequestProcessProposal Process(int64_t height, const std::vector<std::string>& txs) {
  olvenar::aci::RequestProcessProposal req;
  req.set_height(height);
  // A fixed hash of 32 bytes; HandlerFailures looks for its upper-case hex in the log lines.
  req.set_hash(std::string(32, 'h'));
  req.mutable_time()->set_seconds(1700000000 + height);
  for (const auto& t : txs) req.add_txs(t);
  return req;
}

std::vector<std::string> Txs(const olvenar::aci::ResponsePrepareProposal& res) {
  return {res.txs().begin(), res.txs().end()};
}

// Drives the selector directly, without a handler. One selector serves all cases, so a Clear that
// left a total or a transaction behind would show in the next case.
TEST(Proposals, SelectorFillsGreedily) {
  Fixture f;
  const uint64_t kMax = UINT64_MAX;
  // Each transaction: a byte length (what it adds is 2 more under 128
  // bytes) and the gas the pool gave (0: its own limit of 70).
  struct Offer {
    size_t len;
    uint64_t gas;
  };
  // Three traces: with 25 bytes, two offers of 8 use 20 and the third needs 10 where 5 are left,
  // so nothing stops the loop. With 15 bytes, 8 uses 10, 28 is skipped, and 3 uses the last 5,
  // which stops at index 2. With gas 100, 60 is taken, 50 exceeds the 40 left, and 40 fits
  // exactly.
  struct Case {
    const char* name;
    uint64_t max_bytes;
    uint64_t max_gas;
    std::vector<Offer> offers;
    // Indexes into offers. The offer that brings the stop is listed too when it was taken.
    std::vector<size_t> taken;
    size_t stopped_at;  // the offer answered "stop"; offers.size() for none
  } cases[] = {
      {"all fit", 100, 0, {{8, 1}, {8, 1}}, {0, 1}, 2},
      {"over the byte limit: skipped, the rest tried", 25, 0, {{8, 0}, {8, 0}, {8, 0}}, {0, 1}, 3},
      {"stops at the exact byte limit", 20, 0, {{8, 0}, {8, 0}, {8, 0}}, {0, 1}, 1},
      {"a large one skipped, a small one fills", 15, 0, {{8, 0}, {28, 0}, {3, 0}}, {0, 2}, 2},
      {"gas limit: skipped, then exact", 1000, 100, {{8, 60}, {8, 50}, {8, 40}}, {0, 2}, 2},
      {"gas 0 counts the transaction's own limit", 1000, 100, {{8, 0}, {8, 0}}, {0}, 2},
      {"block gas 0: no gas accounting", 1000, 0, {{8, kMax}, {8, kMax}}, {0, 1}, 2},
      {"block gas -1: no limit short of the largest", 1000, kMax, {{8, kMax / 2}, {8, kMax / 2 + 1}}, {0, 1}, 1},
      {"a huge gas cannot wrap the total under the limit", 1000, 1000, {{8, 500}, {8, kMax - 99}, {8, 400}}, {0, 2}, 3},
  };
  // Passed along with each offer only for its gas limit of 70. The bytes that count come from bz,
  // not from this transaction.
  auto tx = f.NewTx({Fixture::Send(kFrom, kTo, 1)}, TxOptions().WithGas(70));
  std::unique_ptr<TxSelector> sel = NewDefaultTxSelector();
  for (const Case& c : cases) {
    sel->Clear();
    EXPECT_TRUE(sel->SelectedTxs({}).empty()) << c.name;
    // Stays at the number of offers when no offer is answered with a stop.
    size_t stopped = c.offers.size();
    std::vector<std::string> want;
    for (size_t i = 0; i < c.offers.size(); ++i) {
      // Each offer repeats its own letter, so the comparison below shows which offers were taken
      // and in what order, not just how many.
      const std::string bz(c.offers[i].len, static_cast<char>('a' + i));
      if (std::find(c.taken.begin(), c.taken.end(), i) != c.taken.end()) want.push_back(bz);
      if (sel->SelectTxForProposal({}, c.max_bytes, c.max_gas, tx.get(), bz, c.offers[i].gas)) {
        stopped = i;
        break;
      }
    }
    EXPECT_EQ(stopped, c.stopped_at) << c.name;
    EXPECT_EQ(sel->SelectedTxs({}), want) << c.name;
    // The default selector counts without copying, so its count is checked against the list.
    EXPECT_EQ(sel->SelectedCount(), want.size()) << c.name;
  }
}

// The fixture is given no mempool, so the default handler works on the request's candidates.
TEST(Proposals, FromTheCandidatesWithTheNoOpPool) {
  auto logger = std::make_shared<RecordingLogger>();
  Fixture f(FixtureOptions().WithFakeAnte().WithLogger(logger));
  Commit1(f);
  const std::string a = f.SendTx(kFrom, kTo, 1);
  // The long memo takes the encoding past 128 bytes, which makes its length prefix two bytes long.
  const std::string big = f.SendTx(kFrom, kTo, 2, TxOptions().WithMemo(std::string(200, 'm')));
  const std::string c = f.SendTx(kFrom, kTo, 3);
  // The list size worked out apart from the selector: a tag byte and one length byte, plus a
  // second length byte from 128 bytes up. So 8 bytes count as 10 and 200 as 203. This holds below
  // 16384 bytes, where a third length byte begins.
  const auto size = [](const std::string& t) { return static_cast<int64_t>(t.size() + 2 + (t.size() >= 128)); };
  // In the second case one byte is left after a and c, so big is skipped without ending the loop.
  // In the third the limit is used up by a, and c is not offered. In the last, the decoding error
  // makes the call return the request's list, garbage included.
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    int64_t max_tx_bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"all fit", {a, big, c}, 1 << 20, {a, big, c}},
      {"one that does not fit is skipped", {a, big, c}, size(a) + size(c) + 1, {a, c}},
      {"an exact limit stops", {a, c, big}, size(a), {a}},
      {"an undecodable candidate: the request's list", {a, "garbage", c}, 1 << 20, {a, "garbage", c}},
  };
  for (const Case& k : cases) {
    auto res = f.App().PrepareProposal(Prepare(2, k.candidates, k.max_tx_bytes));
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(Txs(*res), k.want) << k.name;
  }
  const auto errors_logged = logger->At(core::LogLevel::kError);
  // Four calls but one error line: leaving out a transaction that does not fit is not logged as an
  // error, the undecodable candidate is.
  ASSERT_EQ(errors_logged.size(), 1u);
  EXPECT_TRUE(errors_logged[0].starts_with("failed to prepare proposal module=baseapp height=2 time=")) << errors_logged[0];
  EXPECT_NE(errors_logged[0].find(" err="), std::string::npos);
}

// The sender-nonce pool, recording every removal's caller.
class RecordingPool final : public mp::ExtMempool {
 public:
  mp::SenderNonceMempool inner{{mp::SenderNonceMaxTxOpt(0), mp::SenderNonceSeedOpt(1)}};
  std::vector<std::string> removals;
  int CountTx() override { return inner.CountTx(); }
  errors::Error Insert(const core::RequestContext& ctx, std::shared_ptr<types::Tx> tx, mp::InsertOption o) override {
    return inner.Insert(ctx, std::move(tx), o);
  }
  errors::Error Remove(const types::Tx& tx) override { return inner.Remove(tx); }
  std::unique_ptr<mp::Iterator> Select(const core::RequestContext& ctx, const std::vector<core::Bytes>& txs) override {
    return inner.Select(ctx, txs);
  }
  errors::Error RemoveWithReason(const core::RequestContext& ctx, const types::Tx& tx,
                                 const mp::RemoveReason& reason) override {
    // Recorded before the inner pool is asked, so a removal that fails there counts too. A reason
    // without an error leaves the text after the colon empty.
    removals.push_back(reason.Caller + ": " + (reason.Error ? reason.Error.Message() : ""));
    return inner.RemoveWithReason(ctx, tx, reason);
  }
  void SelectBy(const core::RequestContext& ctx, const std::vector<core::Bytes>& txs,
                const mp::SelectCallback& cb) override {
    // The callback goes to the inner pool unchanged, so the handler sees that pool's own order.
    inner.SelectBy(ctx, txs, cb);
  }
};

// All transactions of a case have the same signer, so only the sequence rule and the ante handler
// decide what gets in.
TEST(Proposals, FromThePoolInSequence) {
  struct Pooled {
    uint64_t sequence;
    std::string memo;  // "refuse": the ante handler refuses it
  };
  // In the first case 7 is passed over because 6 is due after 5. In the third, 5 fails
  // verification and leaves no sequence behind, so 6 counts as the signer's first. In the last, 9
  // is passed over because 8 is due after 7.
  struct Case {
    const char* name;
    std::vector<Pooled> pooled;
    std::vector<uint64_t> taken;  // by sequence, in order
    int removed;
  } cases[] = {
      {"5 and 7: only 5", {{5, ""}, {7, ""}}, {5}, 0},
      {"5 and 6: both", {{5, ""}, {6, ""}}, {5, 6}, 0},
      {"an invalid one left out and removed", {{5, "refuse"}, {6, ""}}, {6}, 1},
      {"5, 6, 7 then 9", {{5, ""}, {6, ""}, {7, ""}, {9, ""}}, {5, 6, 7}, 0},
  };
  for (const Case& c : cases) {
    auto pool = std::make_shared<RecordingPool>();
    Fixture f(FixtureOptions().WithFakeAnte().WithOption(SetMempool(pool)));
    Commit1(f);
    // The response holds only encoded bytes. Since each transaction of a case has another
    // sequence, its encoding leads back to that sequence.
    std::map<std::string, uint64_t> sequence_of;
    for (const Pooled& p : c.pooled) {
      auto tx = f.NewTx({Fixture::Send(kFrom, kTo, 1)}, TxOptions().WithMemo(p.memo).SignedBy(7, p.sequence));
      sequence_of[f.Encode(*tx)] = p.sequence;
      // An errors::Error is true when it holds an error, so ASSERT_FALSE asks for a successful
      // insert.
      ASSERT_FALSE(pool->Insert(*core::Background(), tx, {1000})) << c.name;
    }
    // The request offers no candidates, so what comes back was taken from the pool.
    auto res = f.App().PrepareProposal(Prepare(2, {}));
    ASSERT_TRUE(res) << c.name;
    std::vector<uint64_t> taken;
    for (const std::string& t : res->txs()) taken.push_back(sequence_of.at(t));
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(static_cast<int>(pool->removals.size()), c.removed) << c.name;
    for (const std::string& r : pool->removals) {
      EXPECT_TRUE(r.starts_with("prepare_proposal.remove_invalid: ")) << r;
    }
    // Taken and skipped transactions both stay in the pool; preparing a proposal removes only the
    // invalid ones.
    EXPECT_EQ(pool->CountTx(), static_cast<int>(c.pooled.size()) - c.removed) << c.name;
  }
}

// Both calls refuse height 0, but they differ in what they have done to the states by then.
TEST(Proposals, HeightZero) {
  Fixture f(FixtureOptions().WithFakeAnte());
  Commit1(f);
  {
    state::Manager& states = f.App().StateManager();
    // Checked first, so that the state found after the call below must come from that call.
    ASSERT_EQ(states.GetState(ExecMode::ExecModePrepareProposal), nullptr);
    auto prep = f.App().PrepareProposal(Prepare(0, {"x"}));
    ASSERT_FALSE(prep);
    EXPECT_EQ(prep.error().Message(), "PrepareProposal called with invalid height");
    EXPECT_NE(states.GetState(ExecMode::ExecModePrepareProposal), nullptr);  // reset before the check

    // Keeps the pointer itself: if the refused call had rebuilt the finalize state, the comparison
    // at the end would meet a different object.
    const auto finalize = states.GetState(ExecMode::ExecModeFinalize);
    auto proc = f.App().ProcessProposal(Process(0, {"x"}));
    ASSERT_FALSE(proc);
    EXPECT_EQ(proc.error().Message(), "ProcessProposal called with invalid height");
    // Still absent, because ProcessProposal checks the height before it sets any state.
    EXPECT_EQ(states.GetState(ExecMode::ExecModeProcessProposal), nullptr);
    EXPECT_EQ(states.GetState(ExecMode::ExecModeFinalize), finalize);
  }
}

TEST(Proposals, HandlerFailures) {
  using PrepareFn = types::PrepareProposalHandler;
  using ProcessFn = types::ProcessProposalHandler;
  // A case with a call_error expects the call itself to fail with that text. The others expect a
  // successful call with the fallback answer and one error line that starts with log.
  struct Case {
    const char* name;
    bool prepare_side;
    PrepareFn prepare;
    ProcessFn process;
    std::string log;  // the error line's start
    std::string call_error;
  } cases[] = {
      {"prepare fails", true, [](types::Context, const olvenar::aci::RequestPrepareProposal&)
                            -> errors::Result<olvenar::aci::ResponsePrepareProposal> {
         return errors::Fail(errors::New("no luck"));
       },
       nullptr, "failed to prepare proposal module=baseapp height=2 time=", ""},
      {"prepare aborts", true, [](types::Context, const olvenar::aci::RequestPrepareProposal&)
                             -> errors::Result<olvenar::aci::ResponsePrepareProposal> {
         throw errors::Panic(std::string("prepare exploded"));
       },
       nullptr, "panic recovered in PrepareProposal module=baseapp height=2 time=", ""},
      {"process fails", false, nullptr, [](types::Context, const olvenar::aci::RequestProcessProposal&)
                                    -> errors::Result<olvenar::aci::ResponseProcessProposal> {
         return errors::Fail(errors::New("no luck"));
       },
       "failed to process proposal module=baseapp height=2 time=", ""},
      {"process aborts", false, nullptr, [](types::Context, const olvenar::aci::RequestProcessProposal&)
                                     -> errors::Result<olvenar::aci::ResponseProcessProposal> {
         throw errors::Panic(std::string("process exploded"));
       },
       "panic recovered in ProcessProposal module=baseapp height=2 time=", ""},
      {"no prepare handler", true, PrepareFn(), nullptr, "", "PrepareProposal handler not set"},
      {"no process handler", false, nullptr, ProcessFn(), "", "ProcessProposal handler not set"},
  };
  for (const Case& c : cases) {
    auto logger = std::make_shared<RecordingLogger>();
    const bool prepare_side = c.prepare_side;
    // The handler is replaced on the finished application. An empty function takes away the
    // installed one, which the two cases without a handler depend on.
    Fixture f(FixtureOptions().WithFakeAnte().WithLogger(logger).WithConfigure([&c, prepare_side](BaseApp& app) {
      if (prepare_side) {
        app.SetPrepareProposal(c.prepare);
      } else {
        app.SetProcessProposal(c.process);
      }
    }));
    Commit1(f);
    if (prepare_side) {
      auto res = f.App().PrepareProposal(Prepare(2, {"a", "b"}));
      if (!c.call_error.empty()) {
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().Message(), c.call_error);
        // Without a handler the call returns before anything is logged, so the check of the log
        // lines is passed over.
        continue;
      }
      ASSERT_TRUE(res) << c.name;
      // The candidates come back as they were, although neither is a real transaction: the
      // fallback does not decode them.
      EXPECT_EQ(Txs(*res), (std::vector<std::string>{"a", "b"})) << c.name;
    } else {
      auto res = f.App().ProcessProposal(Process(2, {"a"}));
      if (!c.call_error.empty()) {
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().Message(), c.call_error);
        continue;
      }
      ASSERT_TRUE(res) << c.name;
      // A handler's failure reaches the caller as a vote against the block, not as an error of the
      // call.
      EXPECT_EQ(res->status(), olvenar::aci::ResponseProcessProposal::REJECT) << c.name;
    }
    const auto lines = logger->At(core::LogLevel::kError);
    // Exactly one line, so the set-up calls logged no error either and lines[0] belongs to the
    // handler.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_TRUE(lines[0].starts_with(c.log)) << lines[0];
    // Only ProcessProposal logs a hash.
    if (!prepare_side) {
      EXPECT_NE(lines[0].find(" hash=" + core::HexUpper(std::string(32, 'h'))), std::string::npos) << lines[0];
    }
  }
}

// Which process handler gets installed depends on the mempool, so the same undecodable block is
// accepted without a pool and rejected with one.
TEST(Proposals, InstalledHandlers) {
  const auto garbage_block = Process(2, {"garbage"});
  // No pool: every block is accepted unverified.
  {
    Fixture f(FixtureOptions().WithFakeAnte());
    Commit1(f);
    EXPECT_EQ(f.App().ProcessProposal(garbage_block)->status(), olvenar::aci::ResponseProcessProposal::ACCEPT);
  }
  // A real pool: every transaction verified, the block gas limit checked.
  struct Case {
    const char* name;
    std::vector<uint64_t> gas;  // each transaction's declared gas; empty: one undecodable
    int64_t max_gas;
    olvenar::aci::ResponseProcessProposal::ProposalStatus status;
  } cases[] = {
      {"undecodable", {}, -1, olvenar::aci::ResponseProcessProposal::REJECT},
      {"within the gas limit", {60000, 40000}, 100000, olvenar::aci::ResponseProcessProposal::ACCEPT},
      {"over the gas limit", {60000, 40001}, 100000, olvenar::aci::ResponseProcessProposal::REJECT},
      {"no gas limit", {60000, 40001}, -1, olvenar::aci::ResponseProcessProposal::ACCEPT},
      {"a huge gas cannot wrap the total under the limit", {50000, UINT64_MAX - 100}, 100000,
       olvenar::aci::ResponseProcessProposal::REJECT},
  };
  for (const Case& c : cases) {
    // A pool that keeps transactions makes the application install the verifying handler. The
    // transactions are not inserted into it; they arrive in the request.
    Fixture f(FixtureOptions().WithFakeAnte().WithOption(
        SetMempool(std::make_shared<mp::SenderNonceMempool>(std::vector<mp::SenderNonceOption>{}))));
    // The limit under test goes in through genesis and is read back from committed state at height
    // 2.
    Commit1(f, c.max_gas);
    std::vector<std::string> txs;
    for (uint64_t g : c.gas) txs.push_back(f.SendTx(kFrom, kTo, 1, TxOptions().WithGas(g)));
    if (c.gas.empty()) txs.push_back("garbage");
    auto res = f.App().ProcessProposal(Process(2, txs));
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status(), c.status) << c.name;
  }
  // A handler an option installed is kept.
  Fixture f(FixtureOptions().WithFakeAnte().WithOption([](BaseApp& app) {
    app.SetPrepareProposal([](types::Context, const olvenar::aci::RequestPrepareProposal&) {
      olvenar::aci::ResponsePrepareProposal res;
      res.add_txs("mine");
      return errors::Result<olvenar::aci::ResponsePrepareProposal>(res);
    });
  }));
  Commit1(f);
  // The answer is the option's own transaction and not the candidate, so the default handler did
  // not take its place.
  EXPECT_EQ(Txs(*f.App().PrepareProposal(Prepare(2, {"a"}))), std::vector<std::string>{"mine"});
}

// InitChain is not followed by a commit here, so the balance exists only in the finalize state. A
// handler that reads 1000 must have been given a branch of that state.
TEST(Proposals, InitialHeightReadsGenesis) {
  uint64_t seen_prepare = 0, seen_process = 0;
  // The handlers are set while the fixture is being built and so cannot use f yet. They go through
  // this pointer, which is filled in before the first proposal call.
  Fixture* fp = nullptr;
  Fixture f(FixtureOptions().WithFakeAnte().WithConfigure([&](BaseApp& app) {
    app.SetPrepareProposal([&](types::Context ctx, const olvenar::aci::RequestPrepareProposal&) {
      seen_prepare = fp->Balance(ctx, kFrom);
      return errors::Result<olvenar::aci::ResponsePrepareProposal>(olvenar::aci::ResponsePrepareProposal());
    });
    app.SetProcessProposal([&](types::Context ctx, const olvenar::aci::RequestProcessProposal&) {
      seen_process = fp->Balance(ctx, kFrom);
      olvenar::aci::ResponseProcessProposal res;
      res.set_status(olvenar::aci::ResponseProcessProposal::ACCEPT);
      return errors::Result<olvenar::aci::ResponseProcessProposal>(res);
    });
  }));
  fp = &f;
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{kFrom, 1000}})));
  const auto genesis = f.App().StateManager().GetState(ExecMode::ExecModeFinalize);
  ASSERT_TRUE(f.App().PrepareProposal(Prepare(1, {})));
  ASSERT_TRUE(f.App().ProcessProposal(Process(1, {})));
  EXPECT_EQ(seen_prepare, 1000u);
  EXPECT_EQ(seen_process, 1000u);
  // The same object as after InitChain: at the initial height neither call replaced the finalize
  // state, so the genesis writes are still there for the first block.
  EXPECT_EQ(f.App().StateManager().GetState(ExecMode::ExecModeFinalize), genesis);
}

}  // namespace
}  // namespace framework::baseapp
