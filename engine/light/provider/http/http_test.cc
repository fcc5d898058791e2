/*
 * Tests the HTTP light block provider in two ways. A scripted in-process client covers error
 * sorting, retries, paging and bad answers, and a real RPC server over a small chain covers the
 * wire path. The first fixture hands the provider a sleeper that only records waits, so back-off
 * is checked by exact sums without time passing. Scripts read the fixture's keys and the fake node
 * counts attempts over its lifetime, so a test sets up keys, node and scripts before it asks for a
 * block, and takes a fresh node when counts must start again.
 */
#include "engine/light/provider/http/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/light/verifier.h"
#include "engine/light/verifier_test_util.h"
#include "engine/rpc/client/client_test_util.h"
#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/server_test_util.h"
#include "engine/types/evidence.h"

namespace engine::light::provider::http {
namespace {

namespace fe = framework::errors;
namespace ctypes = engine::rpc::core::types;
using engine::types::LightBlockPtr;
using engine::types::ValidatorSetPtr;

const RequestContextRef ctx = framework::core::Background();
// These reach the provider as plain errors built from text, so the wording is all it has to tell
// the cases apart. A change here can move a case to another branch.
const char kTooHigh[] = "height 11 must be less than or equal to the current blockchain height 10";
const char kMissing[] = "height 2 is not available, lowest height is 5";
const char kTimeout[] = "post failed: context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
const char kRefused[] = "post failed: dial tcp 127.0.0.1:1: connect: connection refused";

// A node whose commit and validators answers the test scripts; every call
// is recorded.
class FakeNode final : public engine::rpc::client::testing::UnimplementedClient {
 public:
  using CommitFn = std::function<Result<ctypes::ResultCommit>(std::optional<int64_t>, int attempt)>;
  using ValidatorsFn = std::function<Result<ctypes::ResultValidators>(int64_t height, int page, int attempt)>;
  // Both scripts get the attempt number, counted from 1 with the current call included, so a
  // script can fail the first calls and change its answer later.
  CommitFn commit;
  ValidatorsFn validators;
  Error evidenceErr;

  Result<ctypes::ResultCommit> Commit(const RequestContextRef&, std::optional<int64_t> h) override {
    // The lock is held while the script runs, and std::mutex is not recursive: a script that
    // called Commit or Validators on the same node would deadlock.
    std::lock_guard l(mu_);
    commitHeights.push_back(h);
    // The attempt is the number of Commit calls this node has seen at any height, not the calls of
    // one LightBlock.
    return commit(h, static_cast<int>(commitHeights.size()));
  }
  Result<ctypes::ResultValidators> Validators(const RequestContextRef&, std::optional<int64_t> h,
                                              std::optional<int> page, std::optional<int> perPage) override {
    std::lock_guard l(mu_);
    // An argument left out is recorded as -1, which keeps it apart from a real height, page or
    // page size.
    valCalls.push_back({h.value_or(-1), page.value_or(-1), perPage.value_or(-1)});
    int attempt = 0;
    // Attempts are counted for each page on its own, and the call just recorded counts too. After
    // calls for pages 1, 1, 2 the last one is attempt 1 of page 2.
    for (const auto& c : valCalls) attempt += c.page == page.value_or(-1) ? 1 : 0;
    return validators(h.value_or(-1), page.value_or(-1), attempt);
  }
  Result<ctypes::ResultBroadcastEvidence> BroadcastEvidence(const RequestContextRef&,
                                                            const engine::types::EvidencePtr&) override {
    if (evidenceErr) return fe::Fail(evidenceErr);
    return ctypes::ResultBroadcastEvidence{"h"};
  }

  struct ValCall {
    int64_t height;
    int page;
    int perPage;
  };
  // Read by the tests without the lock, which works because they look only after LightBlock has
  // returned.
  std::vector<std::optional<int64_t>> commitHeights;
  std::vector<ValCall> valCalls;

 private:
  std::mutex mu_;
};

// Turns a signed block into the node's "commit" answer. The validator set is left out, since the
// provider has to fetch it by a second request.
ctypes::ResultCommit commitOf(const LightBlockPtr& lb) {
  ctypes::ResultCommit r;
  r.SignedHeader.Header = lb->SignedHeader->Header;
  r.SignedHeader.Commit = lb->SignedHeader->Commit;
  return r;
}

// Cuts one page out of the set; pages count from 1. With 250 validators and 100 a page, page 3
// starts at index 200 and holds 50, so Count is 50 while Total stays 250. A page past the end
// comes back empty with the same Total.
ctypes::ResultValidators pageOf(const engine::types::ValidatorSet& vals, int page, int perPage) {
  ctypes::ResultValidators r;
  size_t from = static_cast<size_t>((page - 1) * perPage);
  for (size_t i = from; i < vals.Validators.size() && i < from + static_cast<size_t>(perPage); ++i)
    r.Validators.push_back(vals.Validators[i]->Copy());
  r.Count = static_cast<int64_t>(r.Validators.size());
  r.Total = static_cast<int64_t>(vals.Validators.size());
  return r;
}

class LightProviders : public ::testing::Test {
 protected:
  // The order of these members matters: vals is drawn from keys, and the constructor's serve()
  // needs both vals and node to exist already.
  testutil::KeyPool keys{8};
  ValidatorSetPtr vals = keys.First(4);
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  std::vector<std::chrono::milliseconds> sleeps;
  std::mutex sleepMu;

  LightProviders() { serve(vals); }

  // The node answers with the block of each height asked (10 for latest).
  void serve(ValidatorSetPtr set) {
    // The block is signed anew at each call with the keys the fixture holds at that moment, so a
    // test that replaces keys must give the pool every member of the set it serves.
    node->commit = [this, set](std::optional<int64_t> h, int) -> Result<ctypes::ResultCommit> {
      return commitOf(block(h.value_or(10), set));
    };
    // The height is ignored: one set stands for all heights, matching the headers that block()
    // signs with the same set as current and next.
    node->validators = [set](int64_t, int page, int) -> Result<ctypes::ResultValidators> {
      return pageOf(*set, page, 100);
    };
  }
  LightBlockPtr block(int64_t h, const ValidatorSetPtr& set) {
    return testutil::SignLightBlock(keys, h, testutil::ChainTime(h), set, set, nullptr);
  }
  // Binds to the node held at the time of the call. A test that replaces node must call this
  // again, while new scripts put on the same node take effect at once. The provider must not
  // outlive the fixture, because the sleeper writes to its members.
  std::shared_ptr<HTTPProvider> provider() {
    Options o;
    o.Sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard l(sleepMu);
      sleeps.push_back(d);
    };
    // With no random part the waits are exactly 500 × attempt² ms, so their sum can be compared
    // for equality.
    o.Jitter = [] { return 0u; };
    return std::make_shared<HTTPProvider>(testutil::kLightChainID, node, "tcp://fake:1", o);
  }
  int64_t slept() {
    int64_t ms = 0;
    for (auto d : sleeps) ms += d.count();
    return ms;
  }
};

// Null both for a served block and for an error of another kind, so a test that needs to tell the
// two apart checks the result as well.
const ErrBadLightBlock* bad(const Result<LightBlockPtr>& r) {
  return r ? nullptr : fe::As<ErrBadLightBlock>(r.error());
}

TEST_F(LightProviders, ServesCheckedBlocks) {
  auto p = provider();
  auto lb = p->LightBlock(ctx, 7);
  ASSERT_TRUE(lb) << lb.error().Message();
  EXPECT_EQ((*lb)->Height(), 7);
  EXPECT_EQ((*lb)->ValidatorSet->Hash(), vals->Hash());
  EXPECT_EQ(p->ChainID(), testutil::kLightChainID);
  EXPECT_EQ(p->String(), "http{tcp://fake:1}");
}

// Height 0 goes out as a commit request without a height. The validators must then be asked for at
// the height the header came back with, here 10; a second "latest" could name a newer block if the
// chain moved on between the requests.
TEST_F(LightProviders, LatestAsksValidatorsAtTheHeaderHeight) {
  auto lb = provider()->LightBlock(ctx, 0);
  ASSERT_TRUE(lb) << lb.error().Message();
  ASSERT_EQ(node->commitHeights.size(), 1u);
  EXPECT_FALSE(node->commitHeights[0].has_value());
  ASSERT_EQ(node->valCalls.size(), 1u);
  EXPECT_EQ(node->valCalls[0].height, 10);
  EXPECT_EQ(node->valCalls[0].page, 1);
  EXPECT_EQ(node->valCalls[0].perPage, 100);
}

// The height is refused before a request is made, which the empty call list proves.
TEST_F(LightProviders, NegativeHeightAsksNothing) {
  auto r = provider()->LightBlock(ctx, -1);
  ASSERT_NE(bad(r), nullptr);
  EXPECT_EQ(r.error().Message(), "client provided bad signed header: expected height >= 0, got height -1");
  EXPECT_TRUE(node->commitHeights.empty());
}

// Answers that come back at the first attempt, in either loop.
TEST_F(LightProviders, NodeErrorsWithoutRetry) {
  struct Case {
    std::string name;
    std::string text;
    Error want;  // absent: the error as it came
  };
  std::vector<Case> cases = {
      {"too high", kTooHigh, ErrHeightTooHigh},
      {"not available", kMissing, ErrLightBlockNotFound},
      {"refused", kRefused, Error()},
  };
  for (bool inCommit : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (inCommit ? " (commit)" : " (validators)"));
      // A fresh node for each case keeps the call counts at 0 or 1. The recorded sleeps are not
      // cleared, so the check below also covers the cases before it.
      node = std::make_shared<FakeNode>();
      serve(vals);
      Error sent = fe::New(c.text);
      if (inCommit) {
        node->commit = [sent](std::optional<int64_t>, int) -> Result<ctypes::ResultCommit> { return fe::Fail(sent); };
      } else {
        node->validators = [sent](int64_t, int, int) -> Result<ctypes::ResultValidators> { return fe::Fail(sent); };
      }
      auto r = provider()->LightBlock(ctx, 5);
      ASSERT_FALSE(r);
      EXPECT_TRUE(c.want ? fe::Is(r.error(), c.want) : r.error() == sent) << r.error().Message();
      EXPECT_EQ(node->commitHeights.size(), 1u);
      // A failed commit ends the call, so the validators are not asked for; a failure in the
      // second step has one commit request behind it.
      EXPECT_EQ(node->valCalls.size(), inCommit ? 0u : 1u);
      EXPECT_TRUE(sleeps.empty());
    }
  }
}

// The commit loop also waits after its last failed attempt: 500 + 2000 + 4500 + 8000 + 12500 =
// 27500 ms over five requests.
TEST_F(LightProviders, CommitTimeoutsSleepFiveTimes) {
  node->commit = [](std::optional<int64_t>, int) -> Result<ctypes::ResultCommit> {
    return fe::Fail(fe::New(kTimeout));
  };
  auto r = provider()->LightBlock(ctx, 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fe::Is(r.error(), ErrNoResponse));
  EXPECT_EQ(node->commitHeights.size(), 5u);
  EXPECT_EQ(sleeps.size(), 5u);
  EXPECT_EQ(slept(), 27500);
}

// The validator loop gives up on the fifth failure without a wait, so only the first four count:
// 500 + 2000 + 4500 + 8000 = 15000 ms.
TEST_F(LightProviders, ValidatorTimeoutsSleepFourTimes) {
  node->validators = [](int64_t, int, int) -> Result<ctypes::ResultValidators> {
    return fe::Fail(fe::New(kTimeout));
  };
  auto r = provider()->LightBlock(ctx, 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fe::Is(r.error(), ErrNoResponse));
  EXPECT_EQ(node->valCalls.size(), 5u);
  EXPECT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(slept(), 15000);
}

// Four time-outs and then a refusal: the two loops end differently.
TEST_F(LightProviders, FifthFailureAfterTimeouts) {
  Error refused = fe::New(kRefused);
  // Attempts 1 to 4 time out and attempt 5 is refused, which puts the change of error on the last
  // permitted try.
  auto script = [refused](int attempt) { return attempt < 5 ? fe::New(kTimeout) : refused; };
  node->validators = [script](int64_t, int, int attempt) -> Result<ctypes::ResultValidators> {
    return fe::Fail(script(attempt));
  };
  auto r = provider()->LightBlock(ctx, 5);
  ASSERT_FALSE(r);
  // The validator loop answers ErrNoResponse for a failure on its last attempt, even though that
  // failure was a refusal and not a time-out.
  EXPECT_TRUE(fe::Is(r.error(), ErrNoResponse)) << r.error().Message();

  // The old node has already counted its commit call; a new one makes the script start again at
  // attempt 1.
  node = std::make_shared<FakeNode>();
  serve(vals);
  node->commit = [script](std::optional<int64_t>, int attempt) -> Result<ctypes::ResultCommit> {
    return fe::Fail(script(attempt));
  };
  r = provider()->LightBlock(ctx, 5);
  ASSERT_FALSE(r);
  // The commit loop looks at the error before the attempt count, so the refusal comes through
  // unchanged.
  EXPECT_TRUE(r.error() == refused) << r.error().Message();
  EXPECT_EQ(node->commitHeights.size(), 5u);
}

TEST_F(LightProviders, ValidatorPages) {
  std::vector<int> members(250);
  for (int i = 0; i < 250; ++i) members[static_cast<size_t>(i)] = i;
  testutil::KeyPool many(250);
  // The pool is replaced before the set is made, because the commit script signs with the
  // fixture's keys and the default pool has only 8 of the 250 needed.
  keys = many;
  auto big = keys.Set(members);
  serve(big);
  auto r = provider()->LightBlock(ctx, 3);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->ValidatorSet->Size(), 250);
  std::vector<int> pages;
  for (const auto& c : node->valCalls) pages.push_back(c.page);
  // Pages of 100, 100 and 50 reach the total of 250, so no fourth page is asked for.
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
}

TEST_F(LightProviders, AtMostOneHundredPages) {
  // The node claims more than 10,000 validators: the set is cut after
  // page 100 and then cannot match the header.
  node->validators = [this](int64_t, int, int) -> Result<ctypes::ResultValidators> {
    // The same four validators come back for each page. A hundred pages give 400 entries, far
    // below the claimed 10050, so only the page limit can end the loop.
    auto r = pageOf(*vals, 1, 100);
    r.Total = 10050;
    return r;
  };
  auto r = provider()->LightBlock(ctx, 3);
  ASSERT_NE(bad(r), nullptr) << (r ? "" : r.error().Message());
  EXPECT_EQ(node->valCalls.size(), 100u);
  EXPECT_EQ(node->valCalls.back().page, 100);
}

TEST_F(LightProviders, BadAnswers) {
  auto otherSet = keys.Set({4, 5, 6, 7});
  struct Case {
    std::string name;
    FakeNode::CommitFn commit;
    FakeNode::ValidatorsFn validators;
    Error wantIs;        // a shared value, or
    std::string reason;  // the bad block's reason (empty: any)
  };
  // The block is complete and properly signed; only its height differs from the 10 asked for, so
  // the height comparison alone can refuse it.
  auto fixedHeight = [this](int64_t h) {
    return [this, h](std::optional<int64_t>, int) -> Result<ctypes::ResultCommit> { return commitOf(block(h, vals)); };
  };
  std::vector<Case> cases = {
      {"empty signed header", [](std::optional<int64_t>, int) -> Result<ctypes::ResultCommit> {
         // With neither header nor commit the answer counts as a height the node has not reached,
         // not as a bad block.
         return ctypes::ResultCommit{};
       }, nullptr, ErrHeightTooHigh, ""},
      {"commit without header", [this](std::optional<int64_t>, int) -> Result<ctypes::ResultCommit> {
         auto r = commitOf(block(10, vals));
         // Only the header is taken away. The commit is still there, so this is a bad block,
         // unlike the wholly empty answer above.
         r.SignedHeader.Header = nullptr;
         return r;
       }, nullptr, Error(), ""},
      {"another height", fixedHeight(9), nullptr, Error(), "height 9 responded doesn't match height 10 requested"},
      {"validators not the header's", nullptr, [otherSet](int64_t, int page, int) -> Result<ctypes::ResultValidators> {
         return pageOf(*otherSet, page, 100);
       }, Error(), ""},
      {"empty page", nullptr, [](int64_t, int, int) -> Result<ctypes::ResultValidators> {
         ctypes::ResultValidators r;
         // The total promises four validators, but the page holds none. Without a check for empty
         // pages the loop would ask on without getting nearer to the total.
         r.Total = 4;
         return r;
       }, Error(), "validator set is empty (height: 10, page: 1, per_page: 100)"},
      {"non-positive total", nullptr, [this](int64_t, int, int) -> Result<ctypes::ResultValidators> {
         auto r = pageOf(*vals, 1, 100);
         // The page itself is full, so the refusal rests on the total alone.
         r.Total = 0;
         return r;
       }, Error(), "total number of vals is <= 0: 0 (height: 10, page: 1, per_page: 100)"},
      {"answer past the limit", [](std::optional<int64_t>, int) -> Result<ctypes::ResultCommit> {
         // 67108864 is kMaxResponseBytes, 64 × 2^20. The message of an oversized answer becomes
         // the reason of a bad block, and the request is not repeated.
         return fe::Fail(fe::New("post failed: response body exceeds 67108864 bytes"));
       }, nullptr, Error(), "post failed: response body exceeds 67108864 bytes"},
      {"validators past the limit", nullptr, [](int64_t, int, int) -> Result<ctypes::ResultValidators> {
         return fe::Fail(fe::New("post failed: response body exceeds 67108864 bytes"));
       }, Error(), "post failed: response body exceeds 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node = std::make_shared<FakeNode>();
    serve(vals);
    // A case overrides only the step it tests; the other keeps the good answer from serve().
    if (c.commit) node->commit = c.commit;
    if (c.validators) node->validators = c.validators;
    auto r = provider()->LightBlock(ctx, 10);
    ASSERT_FALSE(r);
    if (c.wantIs) {
      EXPECT_TRUE(fe::Is(r.error(), c.wantIs)) << r.error().Message();
      continue;
    }
    const auto* b = bad(r);
    ASSERT_NE(b, nullptr) << r.error().Message();
    if (!c.reason.empty()) {
      EXPECT_EQ(b->Reason.Message(), c.reason);
    }
    EXPECT_EQ(r.error().Message(), "client provided bad signed header: " + b->Reason.Message());
    // One commit request in each of these cases: a bad answer is final and is not retried.
    EXPECT_EQ(node->commitHeights.size(), 1u);
  }
}

TEST_F(LightProviders, BackoffGrowsWithTheSquare) {
  struct Case {
    uint16_t attempt;
    uint32_t jitter;
    int64_t ms;
  };
  // For example attempt 3 with jitter 7 gives 500 × 9 + 7 = 4507. Attempt 12 gives 72000, which
  // wraps to 72000 - 65536 = 6464; the jitter is added after the wrap.
  for (auto c : std::vector<Case>{{1, 0, 500}, {2, 0, 2000}, {3, 7, 4507}, {4, 0, 8000}, {5, 999, 13499},
                                  // 500 × 144 taken as 16 bits.
                                  {12, 0, 72000 % 65536}}) {
    EXPECT_EQ(backoffTimeout(c.attempt, c.jitter).count(), c.ms) << c.attempt;
  }
}

// The hash in the node's answer is dropped. Success is an empty Error, and a failure is the
// client's own error, not wrapped.
TEST_F(LightProviders, ReportEvidenceKeepsOnlyTheError) {
  auto p = provider();
  auto ev = std::make_shared<engine::types::DuplicateVoteEvidence>();
  EXPECT_FALSE(p->ReportEvidence(ctx, ev));
  node->evidenceErr = fe::New("refused");
  EXPECT_TRUE(p->ReportEvidence(ctx, ev) == node->evidenceErr);
}

// Over real HTTP on 127.0.0.1 against the node's route table.
class LightProvidersOverHTTP : public ::testing::Test {
 protected:
  engine::rpc::core::testing::ChainEnv chain;
  std::unique_ptr<engine::rpc::core::testing::TestRPCServer> rpc;

  void SetUp() override {
    // The chain is grown before the server starts, so the heights the tests ask for are there from
    // the first request.
    for (int i = 0; i < 6; ++i) chain.Step();
    rpc = std::make_unique<engine::rpc::core::testing::TestRPCServer>(chain.env);
  }
  // The server works on chain.env, so it is stopped while the chain still exists. Resetting again
  // is harmless for a test that has already stopped it.
  void TearDown() override { rpc.reset(); }
};

TEST_F(LightProvidersOverHTTP, BlocksFromTheNodeVerify) {
  const std::string chainID = chain.chain.genesis.ChainID;
  // No scheme: HTTP is assumed.
  auto p = New(chainID, "127.0.0.1:" + std::to_string(rpc->port()));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ((*p)->String(), "http{http://127.0.0.1:" + std::to_string(rpc->port()) + "}");

  auto b2 = (*p)->LightBlock(ctx, 2);
  auto b3 = (*p)->LightBlock(ctx, 3);
  auto b5 = (*p)->LightBlock(ctx, 5);
  ASSERT_TRUE(b2 && b3 && b5);
  // The newest block's own time serves as the clock, so the 24-hour trusting period does not
  // depend on when the test runs.
  auto now = (*b5)->SignedHeader->Header->Time;
  // An empty Error means verified. Heights 2 and 3 are neighbours and take the adjacent check; 2
  // to 5 skips heights and goes through the trust level instead.
  EXPECT_FALSE(VerifyAdjacent((*b2)->SignedHeader.get(), (*b3)->SignedHeader.get(), (*b3)->ValidatorSet.get(),
                              std::chrono::hours(24), now, std::chrono::seconds(10)));
  EXPECT_FALSE(Verify((*b2)->SignedHeader.get(), (*b2)->ValidatorSet.get(), (*b5)->SignedHeader.get(),
                      (*b5)->ValidatorSet.get(), std::chrono::hours(24), now, std::chrono::seconds(10),
                      DefaultTrustLevel));

  auto latest = (*p)->LightBlock(ctx, 0);
  ASSERT_TRUE(latest) << latest.error().Message();
  EXPECT_GE((*latest)->Height(), 5);

  auto high = (*p)->LightBlock(ctx, 1000);
  ASSERT_FALSE(high);
  EXPECT_TRUE(fe::Is(high.error(), ErrHeightTooHigh)) << high.error().Message();

  // Another chain id: every block is a bad one.
  auto other = New("other-chain", "http://127.0.0.1:" + std::to_string(rpc->port()));
  // Making the provider succeeds with a wrong chain id; the mismatch shows only when a block is
  // checked.
  ASSERT_TRUE(other);
  EXPECT_NE(bad((*other)->LightBlock(ctx, 2)), nullptr);
}

// The node's real answer, over the limit: refused as a bad block by the
// HTTP client's own bound, not read whole.
TEST_F(LightProvidersOverHTTP, AnAnswerOverTheLimitIsABadBlock) {
  Options opts;
  // Far below the size of a real commit answer. Sleep and Jitter stay absent, so a retry in this
  // test would really wait.
  opts.MaxResponseBytes = 1024;
  auto p = New(chain.chain.genesis.ChainID, "127.0.0.1:" + std::to_string(rpc->port()), opts);
  ASSERT_TRUE(p) << p.error().Message();
  auto r = (*p)->LightBlock(ctx, 2);
  ASSERT_FALSE(r) << "the answer was read past the limit";
  const auto* b = bad(r);
  ASSERT_NE(b, nullptr) << r.error().Message();
  EXPECT_NE(b->Reason.Message().find("response body exceeds 1024 bytes"), std::string::npos) << b->Reason.Message();
}

TEST_F(LightProvidersOverHTTP, RefusedConnectionComesBackAsIs) {
  // A port nobody listens on: taken from a server that has stopped.
  uint16_t port = rpc->port();
  rpc.reset();
  auto p = New("c", "tcp://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(p);
  auto r = (*p)->LightBlock(ctx, 1);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fe::IsOf(r.error(), {ErrNoResponse, ErrHeightTooHigh, ErrLightBlockNotFound}));
  EXPECT_EQ(fe::As<ErrBadLightBlock>(r.error()), nullptr);
}

}  // namespace
}  // namespace engine::light::provider::http
