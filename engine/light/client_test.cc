/*
 * Exercises the client against mock providers and an in-memory store, without a network.
 * ClientSetup ties one chain, its mocks and one store together; a test seeds the store, builds a
 * client, makes calls, then checks results, stored heights and how often a provider was asked for
 * a height. The store belongs to the setup and not to the client, so a test can fill it behind the
 * client's back or give it to a second client. Times come from NowAfter with the chain's last
 * height, so verification depends on the chain's own times.
 */
#include "engine/light/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/light/chain_test_util.h"
#include "framework/core/blocked_test.h"

namespace engine::light {
namespace {

namespace fe = framework::errors;
using framework::core::Background;
using namespace chaintest;  // chains, mocks, stores and trust of the tests

// A chain of 10 heights with a primary and one witness over all of it.
struct ClientSetup {
  // Must stay the first member: members are initialised in declaration order and both mocks are
  // built from it.
  TestChain chain{10};
  std::shared_ptr<provider::mock::Mock> primary = MockOf(chain, "primary");
  std::shared_ptr<provider::mock::Mock> witness = MockOf(chain, "witness");
  StorePtr store = MemStore();
  std::vector<std::string> questions;

  Result<ClientPtr> Make(TrustOptions opts, std::vector<Option> extra = {}) {
    return NewClient(Background(), kChainID, opts, primary, {witness}, store, std::move(extra));
  }
  // Answers `answers` in turn (then yes) and records the questions.
  Option Answering(std::vector<bool> answers) {
    // Held through a shared pointer because std::function copies its target: copies of the
    // callback then use up one common list of answers instead of each starting over.
    auto left = std::make_shared<std::vector<bool>>(std::move(answers));
    // Captures this to record into questions, so the setup must outlive each client that holds the
    // option.
    return ConfirmationFunction([this, left](const std::string& q) {
      questions.push_back(q);
      if (left->empty()) return true;
      bool a = left->front();
      left->erase(left->begin());
      return a;
    });
  }
  void Store(std::initializer_list<int64_t> heights) {
    // ASSERT returns only from this helper, so after a failed save the calling test is marked
    // failed but keeps running.
    for (int64_t h : heights) ASSERT_FALSE(store->SaveLightBlock(chain.At(h)));
  }
  std::vector<int64_t> Stored() {
    std::vector<int64_t> hs;
    // Probes heights 1 up to the chain's end, so the result is ascending and tells which heights
    // are present, not which chain their blocks come from.
    for (int64_t h = 1; h <= chain.Height(); ++h)
      if (store->LightBlock(h)) hs.push_back(h);
    return hs;
  }
};

TEST(LightClient, ConstructionChecksInOrder) {
  TestChain other(2);
  // Has no headers or validator sets; its chain ID alone must get it refused.
  auto foreign = std::make_shared<provider::mock::Mock>("foreign", "other-chain",
                                                        std::map<int64_t, engine::types::SignedHeaderPtr>{},
                                                        std::map<int64_t, engine::types::ValidatorSetPtr>{});
  struct Case {
    const char* name;
    std::function<Result<ClientPtr>(ClientSetup&)> make;
    std::string want;
  };
  // Each case is wrong in the way its name says, and the first is wrong twice: with a zero period
  // and no witnesses, the period's message must win, which pins the order of the checks.
  const Case cases[] = {
      {"zero period before empty witnesses",
       [](ClientSetup& s) {
         auto o = TrustAt(s.chain, 1);
         o.Period = Duration(0);
         return NewClient(Background(), kChainID, o, s.primary, {}, s.store);
       },
       "invalid TrustOptions: negative or zero period"},
      {"no witnesses",
       [&](ClientSetup& s) { return NewClient(Background(), kChainID, TrustAt(s.chain, 1), s.primary, {}, s.store); },
       "no witnesses connected. please reset light client"},
      {"witness on another chain",
       [&](ClientSetup& s) {
         // Witness indexes count from 0, so the foreign provider in second place is reported as
         // witness #1.
         return NewClient(Background(), kChainID, TrustAt(s.chain, 1), s.primary, {s.witness, foreign}, s.store);
       },
       "witness #1: " + foreign->String() + " is on another chain other-chain, expected test-chain"},
      {"trust level below a third",
       [](ClientSetup& s) { return s.Make(TrustAt(s.chain, 1), {SkippingVerification({1, 4})}); },
       "trustLevel must be within [1/3, 1], given 1/4"},
      {"hash of another header",
       [](ClientSetup& s) {
         auto o = TrustAt(s.chain, 1);
         o.Hash = s.chain.At(2)->Hash();
         return s.Make(o);
       },
       ""},
  };
  for (const auto& c : cases) {
    // A new setup per case keeps one case's store from affecting the next.
    ClientSetup s;
    auto r = c.make(s);
    ASSERT_FALSE(r.has_value()) << c.name;
    // An empty want marks the hash case, whose text holds hashes of this setup's own chain and so
    // can't be written in the table.
    const std::string want = !c.want.empty() ? c.want
                                             : fmt::format("expected header's hash {}, but got {}",
                                                           s.chain.At(2)->Hash(), s.chain.At(1)->Hash());
    EXPECT_EQ(r.error().Message(), want) << c.name;
    // A refused construction must leave nothing behind in the store.
    EXPECT_TRUE(s.Stored().empty()) << c.name;
  }
  ClientSetup s;
  auto r = NewClient(Background(), kChainID, TrustAt(s.chain, 1), s.primary, {}, s.store);
  // Compares with the error value itself, which callers can test for, where the table above checks
  // only its text.
  EXPECT_EQ(fe::ErrorOf(r), ErrNoWitnesses);
}

TEST(LightClient, DownloadsTheOptionsBlockIntoAnEmptyStore) {
  ClientSetup s;
  auto c = s.Make(TrustAt(s.chain, 3));
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  // Only the options' height is stored; heights 1 and 2 below it are not fetched along the way.
  EXPECT_EQ(s.Stored(), std::vector<int64_t>{3});
  EXPECT_EQ(s.witness->Calls(3), 1);  // cross-checked
  auto lb = (*c)->TrustedLightBlock(0);
  ASSERT_TRUE(lb.has_value());
  EXPECT_EQ((*lb)->Hash(), s.chain.At(3)->Hash());
}

// The stored blocks against the options, with the answers given to the
// confirmation questions.
TEST(LightClient, StoredBlocksAgainstTrustOptions) {
  struct Case {
    const char* name;
    // An initializer_list does not own its elements. They live as long as the table because it is
    // brace-initialised as an aggregate; a Case copied out of it must not outlive it.
    std::initializer_list<int64_t> stored;
    int64_t optionsHeight;
    bool wrongStoredHash;  // the newest stored block is of another chain
    // Used in order; once they run out the answer is yes, so an empty list confirms everything.
    std::vector<bool> answers;
    int questions;
    std::string err;
    std::vector<int64_t> after;
  };
  // Declining has two outcomes. Refusing the rollback still yields a client, with 2, 4 and 6 kept
  // and 3 not added; refusing the removal on a hash mismatch fails construction, since the stored
  // block contradicts the options. An older store needs no question: 1 and 2 stay and 5 is added.
  const Case cases[] = {
      // The rollback keeps the newest block, whose hash then differs from
      // the options': the removal of everything follows.
      {"newer stored, default answers", {2, 4, 6}, 3, false, {}, 2, "", {3}},
      {"newer stored, rollback declined", {2, 4, 6}, 3, false, {false}, 1, "", {2, 4, 6}},
      {"same height, other hash, removal declined", {2, 3}, 3, true, {false}, 1,
       "refused to remove the stored light blocks despite hashes mismatch", {2, 3}},
      {"same height, other hash, removal confirmed", {2, 3}, 3, true, {true}, 1, "", {3}},
      {"older stored", {1, 2}, 5, false, {}, 0, "", {1, 2, 5}},
  };
  for (const auto& c : cases) {
    ClientSetup s;
    s.Store(c.stored);
    if (c.wrongStoredHash) {
      TestChain fork = s.chain.Fork(3);
      // Replaces the block Store has just saved at height 3 with the fork's, so the height matches
      // the options' but the hash does not.
      ASSERT_FALSE(s.store->SaveLightBlock(fork.At(3)));
    }
    auto r = s.Make(TrustAt(s.chain, c.optionsHeight), {s.Answering(c.answers)});
    EXPECT_EQ(fe::ErrorOf(r).Message(), c.err) << c.name;
    EXPECT_EQ(static_cast<int>(s.questions.size()), c.questions) << c.name;
    EXPECT_EQ(s.Stored(), c.after) << c.name;
  }
}

TEST(LightClient, QuestionTexts) {
  ClientSetup s;
  s.Store({2, 6});
  // With 2 and 6 stored and options at 3, both questions are asked: the rollback names 6 as the
  // newest block, and the second still compares the hash of 6 with that of 3.
  ASSERT_TRUE(s.Make(TrustAt(s.chain, 3), {s.Answering({})}).has_value());
  ASSERT_EQ(s.questions.size(), 2u);
  EXPECT_EQ(s.questions[0], fmt::format("Rollback to 3 ({})? Note this will remove newer light blocks up to 6 ({})",
                                        s.chain.At(3)->Hash(), s.chain.At(6)->Hash()));
  EXPECT_EQ(s.questions[1], fmt::format("Prev. trusted header's hash {} doesn't match hash {} from primary provider. "
                                        "Remove all the stored light blocks?",
                                        s.chain.At(6)->Hash(), s.chain.At(3)->Hash()));
}

TEST(LightClient, OlderStoredBlockIsComparedWithThePrimary) {
  ClientSetup s;
  s.Store({2});
  ASSERT_TRUE(s.Make(TrustAt(s.chain, 5)).has_value());
  // One request for the stored height 2, to compare it with the primary's block, and one for the
  // options' height 5, to download it.
  EXPECT_EQ(s.primary->Calls(2), 1);
  EXPECT_EQ(s.primary->Calls(5), 1);
}

TEST(LightClient, TrustedLightBlockReadsOnlyTheStore) {
  ClientSetup s;
  auto c = NewClientFromTrustedStore(kChainID, chaintest::kTestPeriod, s.primary, {s.witness}, s.store);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(fe::ErrorOf((*c)->TrustedLightBlock(0)).Message(), "no headers exist");
  // Filled after the client was built: the calls below find these blocks only because they read
  // the store itself and not a block remembered at construction.
  s.Store({2, 5});
  struct Case {
    int64_t height;
    std::string err;
    int64_t got;
  };
  // Heights 3 and 6 are both absent but fail differently: 6 is above the newest stored block and
  // is refused as unverified, while 3 lies in the gap between 2 and 5 and gets the store's own
  // not-found error.
  const Case cases[] = {{0, "", 5}, {2, "", 2}, {5, "", 5}, {6, "unverified header/valset requested (latest: 5)", 0},
                        {-1, "negative height", 0}, {3, "light block not found", 0}};
  for (const auto& k : cases) {
    auto r = (*c)->TrustedLightBlock(k.height);
    EXPECT_EQ(fe::ErrorOf(r).Message(), k.err) << k.height;
    if (r) {
      EXPECT_EQ((*r)->Height(), k.got);
    }
  }
  EXPECT_EQ(s.primary->Calls(0) + s.primary->Calls(2) + s.primary->Calls(5), 0);
}

TEST(LightClient, EmptyStoreAsksNobody) {
  ClientSetup s;
  auto c = NewClientFromTrustedStore(kChainID, chaintest::kTestPeriod, s.primary, {s.witness}, s.store);
  ASSERT_TRUE(c.has_value());
  auto u = (*c)->Update(Background(), NowAfter(10));
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(*u, nullptr);
  EXPECT_EQ(s.primary->Calls(0), 0);
  EXPECT_EQ(s.witness->Calls(0), 0);

  // Nothing to verify from: the primary's block comes back with the error.
  auto [lb, err] = (*c)->VerifyLightBlockAtHeight(Background(), 4, NowAfter(10));
  EXPECT_EQ(err.Message(), "no trusted light block to verify from");
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->Height(), 4);
  // The block handed back with the error is unverified, so it must not have been saved.
  EXPECT_TRUE(s.Stored().empty());
}

TEST(LightClient, HeightArguments) {
  ClientSetup s;
  auto c = s.Make(TrustAt(s.chain, 1));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)->VerifyLightBlockAtHeight(Background(), 0, NowAfter(10)).second.Message(),
            "negative or zero height");
  EXPECT_EQ((*c)->VerifyHeader(Background(), nullptr, NowAfter(10)).Message(), "nil header");
  // A copy, so that setting the height to 0 leaves the chain's shared header as it was.
  engine::types::Header h0 = *s.chain.At(1)->SignedHeader->Header;
  h0.Height = 0;
  EXPECT_EQ((*c)->VerifyHeader(Background(), &h0, NowAfter(10)).Message(), "negative or zero height");
}

TEST(LightClient, UpdateAdvancesToThePrimarysLatest) {
  ClientSetup s;
  auto c = s.Make(TrustAt(s.chain, 1));
  ASSERT_TRUE(c.has_value());
  auto u = (*c)->Update(Background(), NowAfter(10));
  ASSERT_TRUE(u.has_value()) << u.error().Message();
  ASSERT_NE(*u, nullptr);
  EXPECT_EQ((*u)->Height(), 10);
  EXPECT_EQ(*(*c)->LastTrustedHeight(), 10);
  // The primary's latest is still 10, no newer than the trusted block, so the result is null
  // without an error.
  auto again = (*c)->Update(Background(), NowAfter(10));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, nullptr);
}

TEST(LightClient, VerifyHeaderAgainstStoreAndPrimary) {
  ClientSetup s;
  auto c = s.Make(TrustAt(s.chain, 1));
  ASSERT_TRUE(c.has_value());
  // Forked from height 1, so its headers differ from the primary's at both heights used here: 1,
  // which is already stored, and 7, which has to come from the primary. The two mismatch messages
  // tell these paths apart.
  TestChain fork = s.chain.Fork(1);
  const auto now = NowAfter(10);
  EXPECT_FALSE((*c)->VerifyHeader(Background(), s.chain.At(1)->SignedHeader->Header.get(), now));
  EXPECT_EQ((*c)->VerifyHeader(Background(), fork.At(1)->SignedHeader->Header.get(), now).Message(),
            fmt::format("existing trusted header {} does not match newHeader {}", s.chain.At(1)->Hash(),
                        fork.At(1)->Hash()));
  EXPECT_EQ((*c)->VerifyHeader(Background(), fork.At(7)->SignedHeader->Header.get(), now).Message(),
            fmt::format("light block header {} does not match newHeader {}", s.chain.At(7)->Hash(),
                        fork.At(7)->Hash()));
  EXPECT_FALSE((*c)->VerifyHeader(Background(), s.chain.At(7)->SignedHeader->Header.get(), now));
  // Checking a header is not read-only: the primary's block at 7 was verified and saved on the
  // way.
  EXPECT_TRUE((*c)->TrustedLightBlock(7).has_value());
}

TEST(LightClient, CleanupForgetsEverything) {
  ClientSetup s;
  auto c = s.Make(TrustAt(s.chain, 1));
  ASSERT_TRUE(c.has_value());
  ASSERT_FALSE((*c)->VerifyLightBlockAtHeight(Background(), 5, NowAfter(10)).second);
  ASSERT_FALSE((*c)->Cleanup());
  EXPECT_TRUE(s.Stored().empty());
  // Height 6 would verify from 5 if the client still remembered it, so this error shows that the
  // latest trusted block was dropped along with the stored ones.
  EXPECT_EQ((*c)->VerifyLightBlockAtHeight(Background(), 6, NowAfter(10)).second.Message(),
            "no trusted light block to verify from");
}

TEST(LightClient, ResumesFromTheStore) {
  ClientSetup s;
  {
    // The inner scope destroys the first client, so the second has only the store to resume from;
    // it is given no trust options.
    auto c = s.Make(TrustAt(s.chain, 1));
    ASSERT_TRUE(c.has_value());
    ASSERT_FALSE((*c)->VerifyLightBlockAtHeight(Background(), 6, NowAfter(10)).second);
  }
  auto c = NewClientFromTrustedStore(kChainID, chaintest::kTestPeriod, s.primary, {s.witness}, s.store);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*(*c)->TrustedLightBlock(0))->Height(), 6);
  // Verified from 6, the restored latest block.
  auto u = (*c)->Update(Background(), NowAfter(10));
  ASSERT_TRUE(u.has_value() && *u != nullptr);
  EXPECT_EQ((*u)->Height(), 10);
}

TEST(LightClient, KeepsTheNewestThousandBlocks) {
  ClientSetup s;
  s.chain = TestChain(1002);
  // The mocks made with the setup serve the old chain of 10 heights, so both are rebuilt after the
  // chain is replaced and before the client takes them.
  s.primary = MockOf(s.chain, "primary");
  s.witness = MockOf(s.chain, "witness");
  auto c = s.Make(TrustAt(s.chain, 1));
  ASSERT_TRUE(c.has_value());
  // Together with the options' block at 1 this stores heights 1 to 1000, exactly the pruning size,
  // so nothing is removed yet. Saving 1001 then pushes out height 1 and leaves 2 to 1001.
  for (int64_t h = 2; h <= 1000; ++h)
    ASSERT_FALSE((*c)->VerifyLightBlockAtHeight(Background(), h, NowAfter(1002)).second) << h;
  EXPECT_EQ(s.store->Size(), 1000);
  EXPECT_EQ(*(*c)->FirstTrustedHeight(), 1);
  ASSERT_FALSE((*c)->VerifyLightBlockAtHeight(Background(), 1001, NowAfter(1002)).second);
  EXPECT_EQ(s.store->Size(), 1000);
  EXPECT_EQ(*(*c)->FirstTrustedHeight(), 2);
  EXPECT_EQ(*(*c)->LastTrustedHeight(), 1001);
}

// Verifications run one at a time: a second call for the height being
// verified waits and then finds it stored, while reads of the store do not
// wait at all.
TEST(LightClient, VerificationsRunOneAtATime) {
  ClientSetup s;
  auto c = s.Make(TrustAt(s.chain, 1));
  ASSERT_TRUE(c.has_value());
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  auto block = s.chain.At(6);
  // Holds the first verification inside its fetch, and so under the client lock, until release is
  // set. The flags are atomic because the hook runs on another thread.
  s.primary->SetHook(6, [&](const RequestContextRef&) -> Result<LightBlockPtr> {
    entered = true;
    framework::core::testing::WaitFor([&] { return release.load(); });
    return block;
  });
  std::pair<LightBlockPtr, Error> first, second;
  std::thread a([&] { first = (*c)->VerifyLightBlockAtHeight(Background(), 6, NowAfter(10)); });
  // The second thread must start only after the first is inside the hook; otherwise it could take
  // the lock first and the roles would swap.
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return entered.load(); }));
  framework::core::testing::PublishedID tid{0};
  std::atomic<bool> bDone{false};
  std::thread b([&] {
    // Published before the call, so the main thread can watch this thread fall asleep on the lock;
    // bDone ends that watch if the call returns instead of waiting.
    tid = framework::core::testing::ThreadID();
    second = (*c)->VerifyLightBlockAtHeight(Background(), 6, NowAfter(10));
    bDone = true;
  });
  ASSERT_TRUE(framework::core::testing::WaitUntilAsleepOr(tid, [&] { return bDone.load(); }));
  // The store answers meanwhile.
  auto lb = (*c)->TrustedLightBlock(0);
  ASSERT_TRUE(lb.has_value());
  // Still 1: the block at 6 is not stored while its verification is held, and this read returns
  // although the lock is taken.
  EXPECT_EQ((*lb)->Height(), 1);
  release = true;
  // The results are plain pairs written by the threads, so they may be read only after both joins.
  a.join();
  b.join();
  EXPECT_FALSE(first.second);
  EXPECT_FALSE(second.second);
  // A single fetch for two calls shows that the second found the first one's block in the store.
  EXPECT_EQ(s.primary->Calls(6), 1);
  ASSERT_NE(second.first, nullptr);
  EXPECT_EQ(second.first->Hash(), block->Hash());
}

}  // namespace
}  // namespace engine::light
