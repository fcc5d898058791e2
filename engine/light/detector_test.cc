/*
 * Runs the detector against mock providers that serve five-block chains, with hooks replacing a
 * provider's answer at one height. Some tests hand a trace straight to the detector through a test
 * peer; others go through NewClient or VerifyLightBlockAtHeight to see what a caller gets.
 * Creating a client already compares height 1 with the witnesses, so a witness meant to misbehave
 * later must agree there. Outcomes are read from the returned error, the witness list, the log
 * lines, the recorded pauses and the evidence each mock received.
 */
#include <gtest/gtest.h>

#include "engine/light/chain_test_util.h"
#include "engine/light/client.h"

namespace engine::light {
namespace {

namespace fe = framework::errors;
using framework::core::Background;
using namespace chaintest;  // chains, mocks, stores and trust of the tests

// Holds a client with its mocks and what they record. Start must succeed before Detect, which uses
// the client it creates. The sleeper keeps a pointer to this object, so the object must stay in
// place while the client is in use.
struct DetectorSetup {
  explicit DetectorSetup(std::vector<std::shared_ptr<provider::mock::Mock>> ws, TestChain c = TestChain(5))
      : chain(std::move(c)), primary(MockOf(chain, "primary")), witnesses(std::move(ws)) {}
  // Builds the client trusting height 1; the sleeper records every pause.
  void Start() {
    std::vector<ProviderPtr> ps(witnesses.begin(), witnesses.end());
    auto c = NewClient(Background(), kChainID, TrustAt(chain, 1), primary, ps, store,
                       {Logger(logger), Sleeper([this](const RequestContextRef&, Duration d) {
                          // Each comparison has its own thread, so several may pause at once.
                          // onPause runs with the lock held and must not take `mu` itself.
                          std::lock_guard l(mu);
                          pauses.push_back(d);
                          // Looked up at the time of the pause, so a test can set it after Start.
                          if (onPause) onPause();
                        })});
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    client = *c;
  }
  // Passes a trace of heights 1 and 5 directly, without having the primary's block verified first.
  Error Detect() {
    ClientTestPeer peer(*client);
    return peer.DetectDivergence({chain.At(1), chain.At(5)}, NowAfter(5));
  }

  TestChain chain;
  std::shared_ptr<provider::mock::Mock> primary;
  std::vector<std::shared_ptr<provider::mock::Mock>> witnesses;
  StorePtr store = MemStore();
  std::shared_ptr<chaintest::LinesLogger> logger = chaintest::LinesLogger::Make();
  ClientPtr client;
  std::mutex mu;
  std::vector<Duration> pauses;
  std::function<void()> onPause;
};

// A hook that fails with the given error each time it is called.
provider::mock::Mock::Hook answer(Error err) {
  return [err](const RequestContextRef&) -> Result<LightBlockPtr> { return fe::Fail(err); };
}

const char kCrossReferencing[] =
    "all witnesses have either not responded, don't have the  blocks or sent invalid blocks. You should look to "
    "change your witnesses  or review the light client's logs for more information";

// Each row gives one answer per witness at height 5. One agreement is enough to accept the block,
// a missing block costs the witness nothing, and a bad block gets it removed. In the third row
// removal would leave no witness, so the call fails with that error and the list still holds one.
TEST(LightDetector, WitnessAnswersDecideTheOutcome) {
  const Error notFound = provider::ErrLightBlockNotFound;
  const Error bad = provider::NewErrBadLightBlock(fe::New("garbled"));
  const Error silent = provider::ErrNoResponse;
  struct Case {
    const char* name;
    std::vector<Error> answers;  // absent: the witness agrees
    std::string want;
    size_t witnessesAfter;
  };
  const Case cases[] = {
      {"one agrees, one lacks the block", {Error(), notFound}, "", 2},
      {"one agrees, one sends a bad block", {Error(), bad}, "", 1},
      {"the only witness sends a bad block", {bad}, "no witnesses connected. please reset light client", 1},
      {"nobody answers", {silent, silent}, kCrossReferencing, 2},
  };
  for (const auto& c : cases) {
    TestChain chain(5);
    std::vector<std::shared_ptr<provider::mock::Mock>> ws;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      ws.push_back(MockOf(chain, "w" + std::to_string(i)));
      // The hook covers height 5 alone, so the comparison at height 1 during Start still succeeds.
      if (c.answers[i]) ws.back()->SetHook(5, answer(c.answers[i]));
    }
    DetectorSetup s(ws, chain);
    s.Start();
    EXPECT_EQ(s.Detect().Message(), c.want) << c.name;
    EXPECT_EQ(s.client->Witnesses().size(), c.witnessesAfter) << c.name;
  }
}

TEST(LightDetector, ShortTraceAndNoWitnesses) {
  DetectorSetup s({MockOf(TestChain(5), "w")});
  s.Start();
  ClientTestPeer peer(*s.client);
  // The length is checked before any witness is asked, so a trace of one block fails even with a
  // good witness.
  EXPECT_EQ(peer.DetectDivergence({s.chain.At(5)}, NowAfter(5)).Message(), "nil or single block primary trace");
}

TEST(LightDetector, BadWitnessAtInitialisationIsOnlyLogged) {
  TestChain chain(5);
  auto w = MockOf(chain, "w");
  // Height 1 is the trusted height, so the bad answer comes while the client is being created.
  w->SetHook(1, answer(provider::NewErrBadLightBlock(fe::New("garbled"))));
  DetectorSetup s({w}, chain);
  s.Start();
  EXPECT_EQ(s.logger->Count("info|Witness sent an invalid light block, removing..."), 1);
  // The bad witness is the only one, so removing it fails. That is logged, the witness stays, and
  // the client still starts and trusts height 1.
  EXPECT_EQ(s.logger->Count("error|Failed to remove witnesses"), 1);
  EXPECT_EQ(s.client->Witnesses().size(), 1u);
  EXPECT_TRUE(s.client->TrustedLightBlock(1).has_value());
}

TEST(LightDetector, ConflictAtInitialisationStopsTheClient) {
  TestChain chain(5);
  // The fork starts at the trusted height itself, so the witness contradicts the very first block.
  auto w = MockOf(chain.Fork(1), "w");
  auto c = NewClient(Background(), kChainID, TrustAt(chain, 1), MockOf(chain, "primary"), {w}, MemStore());
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(dynamic_cast<const ErrConflictingHeaders*>(c.error().get()), nullptr) << c.error().Message();
}

// A witness one block behind whose latest block is older than the
// primary's gets 2 x drift + lag to catch up.
TEST(LightDetector, LaggingWitnessIsWaitedFor) {
  for (bool catchesUp : {false, true}) {
    TestChain chain(5);
    // The witness ends at height 4, so its first answer for 5 is that the height is too high, and
    // its latest block is older than the primary's.
    auto w = MockOf(chain, "w", 4);
    DetectorSetup s({w}, chain);
    s.Start();
    // Adds block 5 during the pause, so the second request finds it and the hashes match. Without
    // it the witness still ends at 4 and counts as not responding, and no one has agreed.
    if (catchesUp) s.onPause = [&] { w->AddLightBlock(chain.At(5)); };
    EXPECT_EQ(s.Detect().Message(), catchesUp ? "" : kCrossReferencing) << catchesUp;
    // One entry shows that the detector waits once and does not keep retrying.
    ASSERT_EQ(s.pauses.size(), 1u);
    EXPECT_EQ(s.pauses[0], std::chrono::seconds(30));
    EXPECT_EQ(s.logger->Count("info|error in light block request to witness"), catchesUp ? 0 : 1);
  }
}

// A lower block cannot be as late as the primary's: a conflict at once.
TEST(LightDetector, LowerButLaterBlockConflictsWithoutWaiting) {
  TestChain chain(5);
  // Height 4 re-signed with a time after height 5's.
  auto late = std::make_shared<engine::types::LightBlock>(*chain.At(4));
  // Copying the light block copies the pointer to its signed header, so a new header is made here;
  // changing the old one would alter the chain that the primary serves too.
  auto header = std::make_shared<engine::types::Header>(*late->SignedHeader->Header);
  header->Time = chaintest::ChainTime(6);
  auto sh = std::make_shared<engine::types::SignedHeader>();
  sh->Header = header;
  // The new time changes the header's hash, so the commit must be made again for the new block ID,
  // with the keys of height 4, for the block to verify.
  sh->Commit = engine::types::testutil::MakeCommit(chain.SetAt(4), engine::types::testutil::BlockIDFor(*header), 4,
                                                   "CCCC");
  late->SignedHeader = sh;
  // The chain stops at 3 so that the altered block becomes the witness's block at 4 and its
  // latest.
  auto w = MockOf(chain, "w", 3);
  w->AddLightBlock(late);
  DetectorSetup s({w}, chain);
  s.Start();
  // The trace is 1 and 5 and the conflicting block is at 4. Block 5 is not later than it, and it
  // verifies from block 1, so the attack is proven.
  EXPECT_EQ(s.Detect(), ErrLightClientAttack);
  EXPECT_TRUE(s.pauses.empty());
}

TEST(LightDetector, ProposerPrioritiesDiverge) {
  TestChain chain(5);
  auto w = MockOf(chain, "w");
  auto shifted = std::make_shared<engine::types::LightBlock>(*chain.At(5));
  // One increment changes the proposer priorities but leaves the header alone, so the block hashes
  // still match and the priority check is what fails.
  shifted->ValidatorSet = chain.At(5)->ValidatorSet->CopyIncrementProposerPriority(1);
  w->SetHook(5, [shifted](const RequestContextRef&) -> Result<LightBlockPtr> { return shifted; });
  DetectorSetup s({w}, chain);
  s.Start();
  auto [lb, err] = s.client->VerifyLightBlockAtHeight(Background(), 5, NowAfter(5));
  const auto* d = dynamic_cast<const ErrProposerPrioritiesDiverge*>(err.get());
  ASSERT_NE(d, nullptr) << err.Message();
  EXPECT_EQ(d->WitnessIndex, 0);
  auto hex = [](const engine::types::ValidatorSetPtr& v) {
    auto h = *v->ProposerPriorityHash();
    return HexBytes(std::string(h.begin(), h.end()));
  };
  EXPECT_EQ(err.Message(),
            fmt::format("validator set's proposer priority hashes do not match: witness[0]={}, primary={}",
                        hex(shifted->ValidatorSet), hex(chain.At(5)->ValidatorSet)));
  // The refused block must not have entered the trusted store.
  EXPECT_FALSE(s.client->TrustedLightBlock(5).has_value());
}

// A fork from height 3, re-signed by the same keys, served by a witness:
// evidence against each side goes to the other and the block is refused.
TEST(LightDetector, ForkedWitnessProvesAnAttack) {
  // Run in both modes, as the trace given to the detector depends on how the primary's block was
  // verified.
  for (auto mode : {SkippingVerification(DefaultTrustLevel), SequentialVerification()}) {
    TestChain chain(5);
    TestChain fork = chain.Fork(3);
    auto w = MockOf(fork, "w");
    auto primary = MockOf(chain, "primary");
    auto c = NewClient(Background(), kChainID, TrustAt(chain, 1), primary, {w}, MemStore(), {mode});
    ASSERT_TRUE(c.has_value());
    auto [lb, err] = (*c)->VerifyLightBlockAtHeight(Background(), 5, NowAfter(5));
    EXPECT_EQ(err, ErrLightClientAttack) << err.Message();
    EXPECT_EQ(err.Message(),
              "attempted attack detected.\n\tLight client received valid conflicting header from witness.\n\tUnable "
              "to verify header. Evidence has been sent to both providers.\n\tCheck logs for full evidence and trace");
    auto againstPrimary = w->Evidence();
    auto againstWitness = primary->Evidence();
    ASSERT_EQ(againstPrimary.size(), 1u);
    ASSERT_EQ(againstWitness.size(), 1u);
    auto* evP = dynamic_cast<engine::types::LightClientAttackEvidence*>(againstPrimary[0].get());
    auto* evW = dynamic_cast<engine::types::LightClientAttackEvidence*>(againstWitness[0].get());
    ASSERT_NE(evP, nullptr);
    ASSERT_NE(evW, nullptr);
    // The forked headers carry another app hash: blamed from the common block.
    const int64_t common = evP->CommonHeight;
    // Heights 1 and 2 are the same on both chains, so the common block must be below 3. The exact
    // height is not fixed here, but both pieces of evidence must name the same one.
    EXPECT_LT(common, 3);
    EXPECT_EQ(evW->CommonHeight, common);
    EXPECT_EQ(evP->ConflictingBlock->Height(), evW->ConflictingBlock->Height());
    // Each piece of evidence carries the accused side's own block: the primary's chain in what the
    // witness received, the fork in what the primary received.
    EXPECT_EQ(evP->ConflictingBlock->Hash(), chain.At(evP->ConflictingBlock->Height())->Hash());
    EXPECT_EQ(evW->ConflictingBlock->Hash(), fork.At(evW->ConflictingBlock->Height())->Hash());
    // The same four keys signed both chains, so all four are named, and they hold the whole voting
    // power of 4.
    EXPECT_EQ(evP->ByzantineValidators.size(), 4u);
    EXPECT_EQ(evP->TotalVotingPower, 4);
    EXPECT_EQ(evP->Timestamp, chain.At(common)->SignedHeader->Header->Time);
    EXPECT_FALSE((*c)->TrustedLightBlock(5).has_value());
    EXPECT_EQ((*c)->Primary(), primary);
  }
}

// A conflicting header signed by strangers cannot be verified from the
// trusted block: that witness goes, the others decide.
TEST(LightDetector, UnverifiableConflictRemovesTheWitness) {
  TestChain chain(5);
  auto good = MockOf(chain, "good");
  auto liar = MockOf(chain, "liar");
  auto strangers = chaintest::SeedValidators({7, 8, 9, 10});
  // Height 5 signed by keys outside the chain's validator set, so verification from block 1 fails
  // and the conflict proves nothing.
  auto forged = chain.Resigned(5, strangers);
  liar->SetHook(5, [forged](const RequestContextRef&) -> Result<LightBlockPtr> { return forged; });
  // The liar comes first, so its removal moves the good witness to index 0.
  DetectorSetup s({liar, good}, chain);
  s.Start();
  // No error: the good witness agreed, which is enough once the liar's claim has failed.
  EXPECT_FALSE(s.Detect());
  EXPECT_EQ(s.logger->Count("info|error validating witness's divergent header"), 1);
  auto ws = s.client->Witnesses();
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0], good);
  EXPECT_TRUE(liar->Evidence().empty());
  EXPECT_TRUE(s.primary->Evidence().empty());
}

}  // namespace
}  // namespace engine::light
