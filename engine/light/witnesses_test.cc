#include <gtest/gtest.h>

#include <atomic>

#include "engine/light/chain_test_util.h"
#include "engine/light/client.h"
#include "framework/core/wait_test.h"

namespace engine::light {
namespace {

namespace fe = framework::errors;
using framework::core::Background;
using namespace chaintest;  // chains, mocks, stores and trust of the tests

// A client trusting height 1 of a five-height chain over the given
// providers; the providers' hooks are set afterwards.
ClientPtr clientOver(const TestChain& chain, ProviderPtr primary, std::vector<ProviderPtr> witnesses,
                     std::shared_ptr<chaintest::LinesLogger> logger = nullptr) {
  std::vector<Option> opts;
  if (logger) opts.push_back(Logger(logger));
  auto c = NewClient(Background(), kChainID, TrustAt(chain, 1), std::move(primary), std::move(witnesses),
                     MemStore(), std::move(opts));
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return c ? *c : nullptr;
}

provider::mock::Mock::Hook failWith(Error err) {
  return [err](const RequestContextRef&) -> Result<LightBlockPtr> { return fe::Fail(err); };
}

// What becomes of a primary that cannot give the block, with one witness.
TEST(LightWitnesses, PrimaryFailureWithOneWitness) {
  struct Case {
    const char* name;
    Error primaryErr;
    Error want;              // absent: the witness's block comes back
    size_t witnessesAfter;   // the old primary stays as a witness when benign
  };
  const Case cases[] = {
      {"not found: old primary becomes the witness", provider::ErrLightBlockNotFound, Error(), 1},
      {"no response", provider::ErrNoResponse, Error(), 1},
      // Misbehaving: dropped, but the promoted witness cannot leave the list.
      {"bad block", provider::NewErrBadLightBlock(fe::New("garbled")), ErrNoWitnesses, 1},
  };
  for (const auto& c : cases) {
    TestChain chain(5);
    auto primary = MockOf(chain, "primary");
    auto witness = MockOf(chain, "witness");
    auto cl = clientOver(chain, primary, {witness});
    primary->SetHook(3, failWith(c.primaryErr));
    ClientTestPeer peer(*cl);
    auto got = peer.LightBlockFromPrimary(Background(), 3);
    EXPECT_EQ(fe::ErrorOf(got), c.want) << c.name;
    if (got) {
      EXPECT_EQ((*got)->Hash(), chain.At(3)->Hash()) << c.name;
    }
    EXPECT_EQ(cl->Primary(), witness) << c.name;  // switched either way
    ASSERT_EQ(cl->Witnesses().size(), c.witnessesAfter) << c.name;
    EXPECT_EQ(cl->Witnesses()[0], c.want ? ProviderPtr(witness) : ProviderPtr(primary)) << c.name;
  }
}

TEST(LightWitnesses, FirstGoodAnswerWinsAndBadOnesGo) {
  TestChain chain(5);
  auto primary = MockOf(chain, "primary");
  auto bad = MockOf(chain, "bad");
  auto good = MockOf(chain, "good");
  auto slow = MockOf(chain, "slow");
  auto logger = chaintest::LinesLogger::Make();
  auto cl = clientOver(chain, primary, {bad, good, slow}, logger);
  bad->SetHook(3, [&](const RequestContextRef&) -> Result<LightBlockPtr> {
    return fe::Fail(provider::NewErrBadLightBlock(fe::New("garbled")));
  });
  auto block = chain.At(3);
  // Only once the client has taken the bad answer in: the first good answer
  // ends the search, and answers not yet read are never looked at.
  good->SetHook(3, [&, block](const RequestContextRef&) -> Result<LightBlockPtr> {
    framework::core::testing::WaitFor(
        [&] { return logger->Count("error|error on light block request from witness, removing...") == 1; });
    return block;
  });
  // Answers only once the promotion cancels the remaining requests.
  slow->SetHook(3, [](const RequestContextRef& ctx) -> Result<LightBlockPtr> {
    ctx->Done()->Wait();
    return fe::Fail(ctx->Err());
  });
  ClientTestPeer peer(*cl);
  auto got = peer.FindNewPrimary(Background(), 3, false);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ((*got)->Hash(), block->Hash());
  EXPECT_EQ(cl->Primary(), good);
  // bad and good gone; slow stays; the old primary joined at the end.
  auto ws = cl->Witnesses();
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(std::count(ws.begin(), ws.end(), ProviderPtr(slow)), 1);
  EXPECT_EQ(std::count(ws.begin(), ws.end(), ProviderPtr(primary)), 1);
}

TEST(LightWitnesses, AllWitnessesSilent) {
  TestChain chain(5);
  auto primary = MockOf(chain, "primary");
  auto w1 = MockOf(chain, "w1");
  auto w2 = MockOf(chain, "w2");
  auto cl = clientOver(chain, primary, {w1, w2});
  for (auto& m : {primary, w1, w2}) m->SetHook(3, failWith(provider::ErrNoResponse));
  ClientTestPeer peer(*cl);
  auto got = peer.LightBlockFromPrimary(Background(), 3);
  EXPECT_EQ(fe::ErrorOf(got), provider::ErrNoResponse);
  EXPECT_EQ(cl->Primary(), primary);
  EXPECT_EQ(cl->Witnesses().size(), 2u);
}

TEST(LightWitnesses, CancelledContext) {
  TestChain chain(5);
  auto primary = MockOf(chain, "primary");
  auto w1 = MockOf(chain, "w1");
  auto w2 = MockOf(chain, "w2");
  auto logger = chaintest::LinesLogger::Make();
  auto cl = clientOver(chain, primary, {w1, w2}, logger);
  auto honouring = [](const RequestContextRef& ctx) -> Result<LightBlockPtr> {
    if (Error err = ctx->Err()) return fe::Fail(err);
    return fe::Fail(provider::ErrNoResponse);
  };
  for (auto& m : {primary, w1, w2}) m->SetHook(3, honouring);
  auto [ctx, cancel] = framework::core::WithCancel(Background());
  cancel();
  ClientTestPeer peer(*cl);
  // At the primary: returned as is, nobody promoted.
  EXPECT_EQ(fe::ErrorOf(peer.LightBlockFromPrimary(ctx, 3)), framework::core::ErrCanceled);
  EXPECT_EQ(cl->Primary(), primary);
  EXPECT_EQ(w1->Calls(3) + w2->Calls(3), 0);
  // In a promotion: every witness is marked, the removal would leave none
  // and is only logged.
  EXPECT_EQ(fe::ErrorOf(peer.FindNewPrimary(ctx, 3, true)), framework::core::ErrCanceled);
  EXPECT_EQ(cl->Witnesses().size(), 2u);
  EXPECT_EQ(logger->Count("error|failed to remove witnesses"), 1);
}

TEST(LightWitnesses, NoWitnessesToPromote) {
  TestChain chain(5);
  auto primary = MockOf(chain, "primary");
  auto witness = MockOf(chain, "witness");
  auto cl = clientOver(chain, primary, {witness});
  primary->SetHook(3, failWith(provider::NewErrBadLightBlock(fe::New("garbled"))));
  witness->SetHook(3, failWith(provider::NewErrBadLightBlock(fe::New("garbled"))));
  ClientTestPeer peer(*cl);
  // The bad witness would be the last: it stays, and its error comes back.
  auto got = peer.LightBlockFromPrimary(Background(), 3);
  EXPECT_NE(dynamic_cast<const provider::ErrBadLightBlock*>(fe::ErrorOf(got).get()), nullptr);
  EXPECT_EQ(cl->Witnesses().size(), 1u);
}

}  // namespace
}  // namespace engine::light
