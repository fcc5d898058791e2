/*
 * Tests Rollback on the two stores of a test Chain. Most cases step the chain, sometimes save an
 * edited state over its own, run Rollback, and then compare the returned pair and the reloaded
 * state with the block metas. The cases cover equal heights, a block store one ahead, repeated
 * runs and two refusals.
 */
#include "engine/state/rollback.h"

#include <gtest/gtest.h>

#include "engine/state/execution_test_util.h"

namespace engine::state {
namespace {

using testing::Chain;

// A chain of ten heights with one validator.
std::unique_ptr<Chain> tenHeights() {
  auto c = std::make_unique<Chain>(1);
  for (int i = 0; i < 10; ++i) c->Step();
  return c;
}

TEST(StateRollback, RebuildsTheStateOfTheHeightBelow) {
  struct Row {
    int64_t vals_changed, want_vals_changed;
    int64_t params_changed, want_params_changed;
  };
  // Rolling back from 10 to 9 makes 10 the next height. A validator change height is capped at 11,
  // so 12 becomes 11 while 5 and 1 stay. A parameter change height above 9 becomes 10, so 11 and
  // 10 both give 10 while 9 stays.
  const Row rows[] = {{12, 11, 10, 10}, {5, 5, 11, 10}, {1, 1, 9, 9}};
  for (const Row& r : rows) {
    // The trace number names the row: 12 and 10 give 1210.
    SCOPED_TRACE(r.vals_changed * 100 + r.params_changed);
    auto c = tenHeights();
    State invalid = c->state;
    invalid.LastHeightValidatorsChanged = r.vals_changed;
    invalid.LastHeightConsensusParamsChanged = r.params_changed;
    // Values that differ from InitStateVersion, to show that Rollback builds the version anew and
    // does not copy the saved one.
    invalid.Version.Software = "9.9.9";
    invalid.Version.Consensus.Block = 99;
    // An Error is true when it is set, so ASSERT_FALSE means that the save succeeded.
    ASSERT_FALSE(c->state_store->Save(invalid));

    auto res = Rollback(*c->block_store, *c->state_store, false);
    ASSERT_TRUE(res) << res.error().Message();
    auto meta9 = c->block_store->LoadBlockMeta(9);
    auto meta10 = c->block_store->LoadBlockMeta(10);
    EXPECT_EQ(res->first, 9);
    // Block 10's header carries the application hash left by block 9, which is why the hash comes
    // from the meta one height above.
    EXPECT_EQ(res->second, meta10->Header.AppHash.Bytes());

    State got = *c->state_store->Load();
    EXPECT_EQ(got.LastBlockHeight, 9);
    EXPECT_EQ(got.LastBlockID, meta9->BlockID);
    EXPECT_EQ(got.LastBlockTime, meta9->Header.Time);
    EXPECT_EQ(got.AppHash, meta10->Header.AppHash.Bytes());
    EXPECT_EQ(got.LastResultsHash, meta10->Header.LastResultsHash.Bytes());
    EXPECT_EQ(got.LastHeightValidatorsChanged, r.want_vals_changed);
    EXPECT_EQ(got.LastHeightConsensusParamsChanged, r.want_params_changed);
    // These literals must follow kSoftwareVersion and types::BlockProtocol when those change.
    EXPECT_EQ(got.Version.Software, "0.39.0");
    EXPECT_EQ(got.Version.Consensus.Block, 11u);
    // The sets move back by one place: the last validators become the current ones, and the
    // current ones become the next.
    EXPECT_EQ(got.Validators->Hash(), invalid.LastValidators->Hash());
    EXPECT_EQ(got.NextValidators->Hash(), invalid.Validators->Hash());
    EXPECT_EQ(c->block_store->Height(), 10);
  }
}

TEST(StateRollback, KeepsTheAppVersionOfTheRolledBackBlock) {
  // The application's version (set by the handshake) differs from the
  // consensus parameters' one, as on a chain whose app reports version 3.
  Chain c(1);
  // Set before the first step, so that the headers of the blocks made below carry version 3.
  c.state.Version.Consensus.App = 3;
  for (int i = 0; i < 4; ++i) c.Step();
  // The two sources must differ here, or the test could not tell which one Rollback reads.
  ASSERT_EQ(c.state.ConsensusParams.Version.App, 0u);
  ASSERT_EQ(c.block_store->LoadBlockMeta(4)->Header.Version.App, 3u);

  ASSERT_TRUE(Rollback(*c.block_store, *c.state_store, false));
  State got = *c.state_store->Load();
  EXPECT_EQ(got.Version.Consensus.App, 3u);
  // Block 4 runs again over the rolled-back state, as after a restart.
  auto block = c.block_store->LoadBlock(4);
  Error err = c.exec->ValidateBlock(got, block);
  EXPECT_FALSE(err) << err.Message();
}

TEST(StateRollback, StoreOneBlockAheadAndTwoRunsInARow) {
  {
    SCOPED_TRACE("block store one ahead: nothing written");
    auto c = tenHeights();
    c->Propose();  // block 11 saved, never applied
    // The whole encoded state is compared, so a change in any encoded field would show.
    const auto before = c->state_store->Load()->Bytes();
    auto res = Rollback(*c->block_store, *c->state_store, false);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->first, 10);
    EXPECT_EQ(res->second, c->state.AppHash);
    EXPECT_EQ(c->state_store->Load()->Bytes(), before);
    EXPECT_EQ(c->block_store->Height(), 11);
    // With remove block the extra block goes.
    res = Rollback(*c->block_store, *c->state_store, true);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->first, 10);
    EXPECT_EQ(c->block_store->Height(), 10);
    EXPECT_EQ(c->state_store->Load()->Bytes(), before);
  }
  {
    SCOPED_TRACE("twice without remove block: the second run changes nothing");
    auto c = tenHeights();
    auto first = Rollback(*c->block_store, *c->state_store, false);
    ASSERT_TRUE(first);
    const auto after_first = c->state_store->Load()->Bytes();
    // The first run left the state at 9 and the block store at 10. The second run therefore takes
    // the one-ahead branch, which returns the saved height and hash without saving.
    auto second = Rollback(*c->block_store, *c->state_store, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, 9);
    EXPECT_EQ(second->second, first->second);
    EXPECT_EQ(c->state_store->Load()->Bytes(), after_first);
  }
  {
    SCOPED_TRACE("with remove block: state and block store both at 9");
    auto c = tenHeights();
    auto res = Rollback(*c->block_store, *c->state_store, true);
    ASSERT_TRUE(res);
    // The heights are equal again, so another run would aim for 8 and not repeat 9.
    EXPECT_EQ(c->block_store->Height(), 9);
    EXPECT_EQ(c->state_store->Load()->LastBlockHeight, 9);
  }
}

TEST(StateRollback, Refusals) {
  {
    Chain c(1);
    // No step was taken, and the empty state is refused before any heights are compared.
    auto res = Rollback(*c.block_store, *c.state_store, false);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "no state found");
  }
  {
    auto c = tenHeights();
    State st = c->state;
    // With the block store at 10, state heights 9 and 10 are accepted; 8 is the nearest one below
    // that is refused.
    st.LastBlockHeight = 8;
    ASSERT_FALSE(c->state_store->Save(st));
    auto res = Rollback(*c->block_store, *c->state_store, false);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "statestore height (8) is not one below or equal to blockstore height (10)");
  }
}

}  // namespace
}  // namespace engine::state
