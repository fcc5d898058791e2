// App hashes from tests/oracles/testapp_vectors.py (hashlib).
#include "engine/aci/testapp/testapp.h"

#include <gtest/gtest.h>

#include <leveldb/options.h>

#include "engine/db/fault_env.h"
#include "engine/db/goleveldb.h"
#include "engine/db/memdb.h"
#include "engine/db/testutil_test.h"
#include "framework/core/bytes.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::testapp {
namespace {

namespace pb = ::olvenar::aci;
using framework::core::HexLower;

// No test here cancels a call or passes keyed values, so one background context serves them all.
const CallContext kCtx = framework::core::Background();

// Takes the transactions by value so that each string can be moved into the request. Their order
// is kept, and it matters: a later pair for the same key wins.
pb::RequestFinalizeBlock Block(int64_t height, std::vector<std::string> txs) {
  pb::RequestFinalizeBlock req;
  req.set_height(height);
  for (auto& tx : txs) req.add_txs(std::move(tx));
  return req;
}

// Runs each text through three paths that must agree: ParseTx, CheckTx and ProcessProposal.
// "a=b=c" shows that only the first '=' splits, and "k=" that an empty value is allowed while an
// empty key is not.
TEST(ACITestApp, Transactions) {
  struct Case {
    std::string tx;
    bool ok;
    std::string key, value;
  } cases[] = {
      {"a=1", true, "a", "1"}, {"k=", true, "k", ""},      {"a=b=c", true, "a", "b=c"},
      {"=v", false, "", ""},   {"novalue", false, "", ""}, {"", false, "", ""},
  };
  Application app(engine::db::NewMemDB());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tx);
    auto kv = ParseTx(c.tx);
    ASSERT_EQ(kv.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(kv->first, c.key);
      EXPECT_EQ(kv->second, c.value);
    }
    pb::RequestCheckTx check;
    check.set_tx(c.tx);
    EXPECT_EQ(app.CheckTx(kCtx, check)->code(), c.ok ? 0u : 1u);
    pb::RequestProcessProposal pp;
    // A valid transaction goes first, so a REJECT can only come from the case's own text, and one
    // bad transaction is enough to refuse the whole proposal.
    pp.add_txs("x=1");
    pp.add_txs(c.tx);
    EXPECT_EQ(app.ProcessProposal(kCtx, pp)->status(),
              c.ok ? pb::ResponseProcessProposal::ACCEPT : pb::ResponseProcessProposal::REJECT);
  }
  // Refused transactions count as checks too, while the ProcessProposal calls above add nothing to
  // the counter.
  EXPECT_EQ(app.Checks(), std::size(cases));
}

TEST(ACITestApp, BlocksCommitAndReopen) {
  std::shared_ptr<engine::db::DB> db = engine::db::NewMemDB();
  {
    Application app(db);
    EXPECT_EQ(HexLower(app.InitChain(kCtx, {})->app_hash()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // "bad" gets code 1 but does not fail the block. The state to be hashed is a=3, b=2, since the
    // second write of "a" replaces the first.
    auto r = app.FinalizeBlock(kCtx, Block(1, {"a=1", "b=2", "bad", "a=3"}));
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->tx_results_size(), 4);
    std::vector<uint32_t> codes;
    for (const auto& t : r->tx_results()) codes.push_back(t.code());
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, 0, 1, 0}));
    EXPECT_EQ(r->tx_results(0).events(0).type(), "app");
    // The event carries the value of its own transaction, "1", even though "a=3" later in the
    // block overrides it.
    EXPECT_EQ(r->tx_results(0).events(0).attributes(1).value(), "1");
    EXPECT_EQ(HexLower(r->app_hash()), "482933f3f5b215db2a29ef2cbd45810d8e626f9ecf8a9af80a72bcd3f2dd88a3");
    // Nothing is visible before the commit.
    pb::RequestQuery q;
    // FinalizeBlock has already answered the new app hash, but its writes are only pending, so
    // Query and Info must still answer from the state before the block.
    q.set_data("a");
    EXPECT_EQ(app.Query(kCtx, q)->log(), "does not exist");
    EXPECT_EQ(app.Info(kCtx, {})->last_block_height(), 0);
    ASSERT_TRUE(app.Commit(kCtx, {}));
    EXPECT_EQ(app.Query(kCtx, q)->value(), "3");

    // The refused height must leave no pending block behind; the next line depends on that, as
    // Commit then finds nothing to write.
    EXPECT_EQ(app.FinalizeBlock(kCtx, Block(3, {})).error().Message(), "invalid height: 3; expected: 2");
    EXPECT_EQ(app.Commit(kCtx, {}).error().Message(), "nothing to commit");
    ASSERT_TRUE(app.FinalizeBlock(kCtx, Block(2, {"c=x=y"})));
    ASSERT_TRUE(app.Commit(kCtx, {}));
  }
  // The first application is gone by now and only the database is shared, so all that is checked
  // below was read back from it. The three keys are a, b and c.
  Application reopened(db);
  auto info = reopened.Info(kCtx, {});
  EXPECT_EQ(info->last_block_height(), 2);
  EXPECT_EQ(HexLower(info->last_block_app_hash()), "3200413cc818a34dd2fc3a1bee13130680fcf635866b0b4a89f2b0ce68cf2511");
  EXPECT_EQ(info->data(), "{\"size\":3}");
  EXPECT_EQ(reopened.State().at("c"), "x=y");
  // A block over a committed state: one key written anew, one past the end.
  auto third = reopened.FinalizeBlock(kCtx, Block(3, {"b=9", "d=4"}));
  ASSERT_TRUE(third) << third.error().Message();
  // Hashed over a=3, b=9, c=x=y, d=4: the pending writes merged with the committed pairs in key
  // order. This block is never committed.
  EXPECT_EQ(HexLower(third->app_hash()), "1b254dcbefdd19ce8fe5e8723235611361e158e2c8f8d92f59ec950c3e9ff3f9");

  // A length of 200 no longer fits in one uvarint byte (the limit is 127) and is written as c8 01.
  // The empty value still adds its own zero length byte, so the encoding is 2 + 200 + 1 = 203
  // bytes.
  std::map<std::string, std::string> long_key{{std::string(200, 'k'), ""}};
  EXPECT_EQ(HexLower(AppHash(long_key)), "528c6411db5648ff4f27be2512bafc3a2a0c312965876aa9bb3ee210d36d4e43");
}

// With an initial height of 5 the first block must be 5, not 1. After its commit the usual rule of
// last height plus one applies, hence 6.
TEST(ACITestApp, FirstBlockComesAtTheInitialHeight) {
  Application app(engine::db::NewMemDB());
  pb::RequestInitChain init;
  init.set_initial_height(5);
  ASSERT_TRUE(app.InitChain(kCtx, init));
  EXPECT_EQ(app.FinalizeBlock(kCtx, Block(1, {})).error().Message(), "invalid height: 1; expected: 5");
  ASSERT_TRUE(app.FinalizeBlock(kCtx, Block(5, {"a=1"})));
  ASSERT_TRUE(app.Commit(kCtx, {}));
  EXPECT_EQ(app.Info(kCtx, {})->last_block_height(), 5);
  EXPECT_EQ(app.FinalizeBlock(kCtx, Block(7, {})).error().Message(), "invalid height: 7; expected: 6");
}

// Checks that a commit is durable by itself. The fault environment is declared before the
// databases that use it, so it outlives them.
TEST(ACITestApp, CommitSurvivesAPowerLoss) {
  engine::db::testing::TempDir dir;
  engine::db::FaultEnv env;
  auto open = [&] {
    leveldb::Options o;
    o.env = &env;
    auto r = engine::db::NewGoLevelDBWithOpts("testapp", dir.path(), &o);
    EXPECT_TRUE(r) << r.error().Message();
    return std::shared_ptr<engine::db::DB>(std::move(*r));
  };
  {
    // Both `db` and the application hold the database. The inner scope releases both, because
    // LevelDB locks its directory and a second open would fail while the first is alive.
    auto db = open();
    Application app(db);
    ASSERT_TRUE(app.FinalizeBlock(kCtx, Block(1, {"a=1", "b=2", "a=3"})));
    ASSERT_TRUE(app.Commit(kCtx, {}));
    // The power goes before Close, so the block's survival cannot be owed to an orderly shutdown.
    // Unsynced data is dropped only after the scope ends and before the reopen.
    env.PowerOff();
    db->Close();
  }
  ASSERT_TRUE(env.DropUnsyncedData().ok());
  Application app(open());
  auto info = app.Info(kCtx, {});
  EXPECT_EQ(info->last_block_height(), 1);
  // The same hash as in BlocksCommitAndReopen, because the state is the same: a=3, b=2.
  EXPECT_EQ(HexLower(info->last_block_app_hash()), "482933f3f5b215db2a29ef2cbd45810d8e626f9ecf8a9af80a72bcd3f2dd88a3");
}

TEST(ACITestApp, Switches) {
  Application app(engine::db::NewMemDB());
  // Validator updates go out with the next block only.
  pb::ValidatorUpdate u;
  u.mutable_pub_key()->set_ed25519(std::string(32, '\x01'));
  u.set_power(10);
  app.SetValidatorUpdates({u});
  auto b1 = app.FinalizeBlock(kCtx, Block(1, {}));
  ASSERT_EQ(b1->validator_updates_size(), 1);
  EXPECT_EQ(b1->validator_updates(0).power(), 10);
  ASSERT_TRUE(app.Commit(kCtx, {}));
  // Block 2 stays pending through the vote extension checks; the first Commit of the retain height
  // part below commits it.
  EXPECT_EQ(app.FinalizeBlock(kCtx, Block(2, {}))->validator_updates_size(), 0);

  // Vote extensions.
  pb::RequestExtendVote ev;
  ev.set_height(2);
  EXPECT_EQ(app.ExtendVote(kCtx, ev)->vote_extension(), "");
  app.SetVoteExtensions(true);
  EXPECT_EQ(app.ExtendVote(kCtx, ev)->vote_extension(), "ext:2");
  pb::RequestVerifyVoteExtension vv;
  vv.set_height(2);
  vv.set_vote_extension("ext:2");
  EXPECT_EQ(app.VerifyVoteExtension(kCtx, vv)->status(), pb::ResponseVerifyVoteExtension::ACCEPT);
  // Well formed, but it names height 1 while the request is for height 2, so the height must match
  // as well as the prefix.
  vv.set_vote_extension("ext:1");
  EXPECT_EQ(app.VerifyVoteExtension(kCtx, vv)->status(), pb::ResponseVerifyVoteExtension::REJECT);

  // Retain heights: keep the last 2 blocks.
  app.SetRetainBlocks(2);
  // Commit reads the switch when it runs, so setting it after FinalizeBlock is early enough: 2 - 2
  // + 1 = 1. The next block gives 3 - 2 + 1 = 2.
  EXPECT_EQ(app.Commit(kCtx, {})->retain_height(), 1);  // height 2
  ASSERT_TRUE(app.FinalizeBlock(kCtx, Block(3, {})));
  EXPECT_EQ(app.Commit(kCtx, {})->retain_height(), 2);
  app.SetRetainBlocks(5);
  ASSERT_TRUE(app.FinalizeBlock(kCtx, Block(4, {})));
  // 4 - 5 + 1 = 0, which is not above 0, so no retain height is asked for.
  EXPECT_EQ(app.Commit(kCtx, {})->retain_height(), 0);  // nothing below height 1
}

// The three reaps share one pool and depend on their order: each removes what it returns, so the
// next sees only the rest.
TEST(ACITestApp, ApplicationMempool) {
  Application app(engine::db::NewMemDB());
  for (const char* tx : {"a=1", "bad", "bb=22", "c=3"}) {
    pb::RequestInsertTx in;
    in.set_tx(tx);
    EXPECT_EQ(app.InsertTx(kCtx, in)->code(), std::string_view(tx) == "bad" ? 1u : 0u);
  }
  pb::RequestReapTxs reap;
  // 3 + 5 = 8 bytes uses the limit exactly; "c=3" would make it 11.
  reap.set_max_bytes(8);  // "a=1" and "bb=22" fit, "c=3" does not
  auto r = app.ReapTxs(kCtx, reap);
  EXPECT_EQ(std::vector<std::string>(r->txs().begin(), r->txs().end()), (std::vector<std::string>{"a=1", "bb=22"}));
  // Zero means no byte limit rather than room for nothing, as "c=3" is still handed out.
  reap.set_max_bytes(0);
  reap.set_max_gas(5);
  r = app.ReapTxs(kCtx, reap);
  EXPECT_EQ(std::vector<std::string>(r->txs().begin(), r->txs().end()), std::vector<std::string>{"c=3"});
  EXPECT_EQ(app.ReapTxs(kCtx, reap)->txs_size(), 0);
}

}  // namespace
}  // namespace engine::aci::testapp
