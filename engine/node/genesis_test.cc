/*
 * Checks how a node gets its genesis document and first state, how it opens its two databases, and
 * what the application handshake reports on success and refusal. Most tests call
 * LoadStateFromDBOrGenesisDocProvider with a counting provider, so the count shows whether the
 * stored document or the provider was used. The databases live in memory: a spying one records the
 * kind of each write, and another can be told to fail its reads. Paths that end the process run as
 * death tests, in a child process, so the test program itself goes on.
 */
#include "engine/node/genesis.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/db/memdb.h"
#include "engine/db/spy_db_test.h"
#include "engine/node/crash_db_test.h"
#include "engine/state/execution.h"
#include "engine/state/execution_test_util.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"

namespace engine::node {
namespace {

namespace fe = framework::errors;
using engine::state::testing::Chain;

// A provider that counts its calls and hands out `doc` (or `err`).
struct CountingProvider {
  // Raised before the failure check in Fn(), so a call that ends in an error is counted as well.
  int calls = 0;
  types::GenesisDoc doc = Chain::MakeGenesis(1);
  Error err;
  // The function returned holds `this` and not a copy: a later change of doc or err shows at the
  // next call, and the provider has to outlive the function.
  GenesisDocProvider Fn() {
    return [this]() -> Result<types::GenesisDoc> {
      ++calls;
      if (err) return fe::Fail(err);
      return doc;
    };
  }
};

// The named members of a JSON text as python3's json module reads them,
// one "name=value" a line (strings as they are, other values as JSON).
std::string PythonFields(const std::string& json, const std::string& expr) {
  // mkstemp fills in the six X's in place, so this must be a writable array; afterwards it holds
  // the real file name.
  char path[] = "/tmp/genesis_jsonXXXXXX";
  const int fd = ::mkstemp(path);
  // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
  // function that returns a string.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, json.data(), json.size()), static_cast<ssize_t>(json.size()));
  ::close(fd);
  // `expr` lands inside a single-quoted shell argument, so it may hold double quotes but no single
  // quote. Expressions separated by commas are printed on one line with a blank between them and a
  // newline at the end.
  const std::string cmd = std::string("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(") + expr +
                          ")' " + path;
  std::string out;
  // If the command cannot be run, the result stays empty and the caller's comparison fails.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

class NodeGenesisState : public ::testing::Test {};

TEST_F(NodeGenesisState, FirstStartStoresOnceAndLaterStartsIgnoreTheProvider) {
  // The same database serves both calls below, so the second one stands for a restart over what
  // the first one stored.
  auto spy = std::make_shared<db::testing::SpyDB>();
  CountingProvider provider;
  auto first = LoadStateFromDBOrGenesisDocProvider(spy, provider.Fn());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(provider.calls, 1);
  EXPECT_EQ(first->state.LastBlockHeight, 0);
  EXPECT_EQ(first->state.ChainID, provider.doc.ChainID);
  ASSERT_TRUE(first->state.Validators);
  EXPECT_EQ(first->state.Validators->Size(), 1);

  // One synchronous write of the document.
  int genesisWrites = 0;
  // One recorded write can hold several operations, so each key is looked at; writes under other
  // keys are passed over.
  for (const auto& w : spy->Writes()) {
    for (const auto& [k, v] : w.ops) {
      if (k == genesisDocKey) {
        ++genesisWrites;
        EXPECT_EQ(w.kind, "setsync");
      }
    }
  }
  EXPECT_EQ(genesisWrites, 1);
  // Two layers: the outer one is false on a read error, the inner one when the key is missing.
  auto stored = spy->source().Get(genesisDocKey);
  ASSERT_TRUE(stored && *stored);
  // Python prints a string without its quotes, so this check passes for a height encoded as "1" as
  // well as for a bare 1.
  EXPECT_EQ(PythonFields(**stored, "d[\"chain_id\"], d[\"initial_height\"], d[\"genesis_time\"], "
                                   "d[\"validators\"][0][\"power\"]"),
            std::string(types::testutil::kChainID) + " 1 2023-11-14T22:13:20Z 10\n");

  // The genesis file edited since: the stored document stands.
  provider.doc.ChainID = "edited-chain";
  auto second = LoadStateFromDBOrGenesisDocProvider(spy, provider.Fn());
  ASSERT_TRUE(second) << second.error().Message();
  // Still the one call of the first start.
  EXPECT_EQ(provider.calls, 1);
  EXPECT_EQ(second->genesis.ChainID, types::testutil::kChainID);
  EXPECT_EQ(second->state.ChainID, types::testutil::kChainID);
}

TEST_F(NodeGenesisState, ProviderFailuresStoreNothing) {
  // Compared as an error and not by its text, since a provider's failure has to come back without
  // added context.
  const Error down = fe::New("genesis file unreadable");
  struct Case {
    const char* name;
    std::function<void(CountingProvider&)> spoil;
    std::function<void(const Error&)> check;
  } cases[] = {
      {"provider fails",
       [&](CountingProvider& p) { p.err = down; },
       [&](const Error& err) { EXPECT_EQ(err, down); }},
      {"invalid document",
       [](CountingProvider& p) { p.doc.ChainID.clear(); },
       [](const Error& err) {
         EXPECT_EQ(err.Message(), "error in genesis doc: genesis doc must include non-empty chain_id");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so that the key check below sees only what this case wrote.
    std::shared_ptr<db::DB> stateDB = db::NewMemDB();
    CountingProvider provider;
    c.spoil(provider);
    auto r = LoadStateFromDBOrGenesisDocProvider(stateDB, provider.Fn());
    ASSERT_FALSE(r);
    c.check(r.error());
    // A document left behind by a failed start would be taken at the next start without asking the
    // provider, so the key must stay unset.
    EXPECT_FALSE(*stateDB->Has(genesisDocKey));
    // The next start asks again and stores a good document.
    CountingProvider good;
    ASSERT_TRUE(LoadStateFromDBOrGenesisDocProvider(stateDB, good.Fn()));
    EXPECT_EQ(good.calls, 1);
    EXPECT_TRUE(*stateDB->Has(genesisDocKey));
  }
}

TEST_F(NodeGenesisState, StoredStateOrGenesisState) {
  // The document stored but no state: the genesis state of that document.
  std::shared_ptr<db::DB> stateDB = db::NewMemDB();
  // Two validators here against one in the provider's document, so a set of size 2 proves that the
  // stored document was used.
  auto doc = Chain::MakeGenesis(2);
  ASSERT_FALSE(saveGenesisDoc(*stateDB, doc));
  CountingProvider provider;
  auto r = LoadStateFromDBOrGenesisDocProvider(stateDB, provider.Fn());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(provider.calls, 0);
  EXPECT_EQ(r->state.LastBlockHeight, 0);
  EXPECT_EQ(r->state.Validators->Size(), 2);
  EXPECT_EQ(r->genesis, doc);

  // A stored state wins over the genesis state.
  Chain chain(1, stateDB);
  // Two steps leave a state of height 2 in the shared stateDB, which cannot be confused with a
  // genesis state at height 0.
  chain.Step();
  chain.Step();
  auto later = LoadStateFromDBOrGenesisDocProvider(stateDB, provider.Fn());
  ASSERT_TRUE(later) << later.error().Message();
  EXPECT_EQ(later->state.LastBlockHeight, 2);
  EXPECT_EQ(provider.calls, 0);
}

TEST_F(NodeGenesisState, LoadGenesisDoc) {
  std::shared_ptr<db::DB> stateDB = db::NewMemDB();
  auto missing = loadGenesisDoc(*stateDB);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "genesis doc not found");
  // An empty value counts as no document, the same as a missing key; it is not treated as one that
  // fails to decode, which would end the process.
  ASSERT_FALSE(stateDB->Set(genesisDocKey, ""));
  EXPECT_EQ(loadGenesisDoc(*stateDB).error().Message(), "genesis doc not found");

  // An undecodable document ends the process; the message goes to standard
  // output, pointed at the standard error the death test reads.
  ASSERT_FALSE(stateDB->Set(genesisDocKey, "{\"chain_id\":1"));
  // The hex in the pattern is the thirteen stored bytes in upper case, from 7B for the opening
  // brace to 31 for the digit 1.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        (void)loadGenesisDoc(*stateDB);
      },
      ::testing::ExitedWithCode(1),
      R"(Failed to load genesis doc due to unmarshaling error: .* \(bytes: 7B22636861696E5F6964223A31\))");
}

TEST_F(NodeGenesisState, AnUnreadableGenesisKeyEndsTheProcess) {
  testing::CrashDB stateDB(db::NewMemDB(), std::make_shared<testing::WriteBudget>());
  // Here the read itself fails, so there is no value to decode; this must end the process too and
  // not pass for a missing document.
  stateDB.failReads = fe::New("disk read error");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        (void)loadGenesisDoc(stateDB);
      },
      ::testing::ExitedWithCode(1), "disk read error");
}

TEST_F(NodeGenesisState, InitDBsHandsBackTheBlockStoreWhenStateFails) {
  const Error refused = fe::New("resource temporarily unavailable");
  struct Case {
    const char* name;
    std::string failing;
    bool blockStore;
  } cases[] = {{"state fails", "state", true}, {"blockstore fails", "blockstore", false}, {"both open", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    config::Config cfg = config::DefaultConfig();
    config::DBProvider provider = [&](const config::DBContext& ctx) -> Result<std::unique_ptr<db::DB>> {
      asked.push_back(ctx.ID);
      // Compared by address: initDBs has to pass on the caller's configuration and not a copy of
      // it.
      EXPECT_EQ(ctx.Config, &cfg);
      if (ctx.ID == c.failing) return fe::Fail(refused);
      return std::unique_ptr<db::DB>(db::NewMemDB());
    };
    auto dbs = initDBs(cfg, provider);
    EXPECT_EQ(dbs.blockStore != nullptr, c.blockStore);
    // The state database is opened last, so it is set only when neither open was refused.
    EXPECT_EQ(dbs.stateDB != nullptr, c.failing.empty());
    if (c.failing.empty()) {
      EXPECT_FALSE(dbs.err);
      EXPECT_EQ(asked, (std::vector<std::string>{"blockstore", "state"}));
    } else {
      EXPECT_EQ(dbs.err, refused);
    }
  }
}

TEST_F(NodeGenesisState, Handshake) {
  // A fresh application gets InitChain and the state is stored.
  Chain fresh(1);
  // The test application's hash before any block (SHA-256 of nothing).
  fresh.genesis.AppHash = libs::bytes::HexBytes(
      *framework::core::HexDecode("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  // Comes after the change of AppHash, so that a state made from the document takes in the new
  // hash.
  auto genesisState = fresh.state_store->LoadFromDBOrGenesisDoc(fresh.genesis);
  ASSERT_TRUE(genesisState);
  auto bus = types::NewEventBus();
  Error ok = doHandshake(framework::core::Background(), fresh.state_store, *genesisState, fresh.block_store,
                         fresh.genesis, bus, *fresh.conns, libs::log::NewNopLogger());
  // An Error tests true when it holds a failure, so false is the good outcome.
  ASSERT_FALSE(ok) << ok.Message();
  EXPECT_EQ(fresh.app->inits, 1);
  // Read back from the store, which shows that the handshake saved the state and did not only
  // change it in memory.
  auto saved = fresh.state_store->Load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Validators->Size(), 1);

  // An application that refuses InitChain: its cause is in the text.
  Chain refusing(1);
  const Error refused = fe::New("init refused");
  refusing.app->on_init = [&](const auto&) -> Result<olvenar::aci::ResponseInitChain> { return fe::Fail(refused); };
  Error err = doHandshake(framework::core::Background(), refusing.state_store, refusing.state, refusing.block_store,
                          refusing.genesis, bus, *refusing.conns, libs::log::NewNopLogger());
  // With a start position of 0, rfind can match only at the beginning of the text, which makes
  // this a prefix test.
  EXPECT_EQ(err.Message().rfind("error during handshake: ", 0), 0u) << err.Message();
  EXPECT_NE(err.Message().find("init refused"), std::string::npos) << err.Message();
  EXPECT_FALSE(fe::Is(err, refused));  // formatted in, not wrapped
}

}  // namespace
}  // namespace engine::node
