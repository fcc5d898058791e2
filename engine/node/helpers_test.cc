/*
 * Checks the assembly helpers one by one: the two small tests of state and lists, the connections,
 * bus and indexer service they start, the failures they report, and the start-up log lines. Tables
 * of cases cover the pure functions. The starting helpers run against in-memory databases and an
 * in-process application, and the tests stop what they started. Log output is captured by a
 * recording logger and compared as text.
 */
#include "engine/node/helpers.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/db/memdb.h"
#include "engine/node/node_parts_test_util.h"
#include "engine/state/execution_test_util.h"
#include "engine/types/vote_test_util.h"

namespace engine::node {
namespace {

namespace fe = framework::errors;
using testing::RecordingLogger;

// Fills in only addresses and powers, without public keys, which is enough for code that counts
// validators or looks them up by address.
types::ValidatorSetPtr setOf(const std::vector<std::string>& addrs) {
  auto set = std::make_shared<types::ValidatorSet>();
  for (const auto& a : addrs) {
    auto v = std::make_shared<types::Validator>();
    v->Address = crypto::Address(a);
    v->VotingPower = 10;
    set->Validators.push_back(v);
  }
  return set;
}

TEST(NodeHelpers, OnlyValidatorIsUs) {
  // Equal in length, so that only the content tells the two addresses apart.
  const std::string us(20, 'u'), them(20, 't');
  struct Case {
    std::vector<std::string> set;
    std::string local;
    bool want;
  };
  // Our address in a set of two gives false in either position, so the result cannot come from
  // looking at the first entry alone.
  const Case cases[] = {
      {{us}, us, true},
      {{them}, us, false},
      {{us, them}, us, false},
      {{them, us}, us, false},
      {{}, "", true},
      {{}, us, false},
  };
  state::State none;  // no set at all reads as an empty one
  EXPECT_TRUE(onlyValidatorIsUs(none, crypto::Address()));
  EXPECT_FALSE(onlyValidatorIsUs(none, crypto::Address(us)));
  for (const auto& c : cases) {
    // Names the failing case by the size of its set and by whether the local address is ours.
    SCOPED_TRACE(::testing::Message() << c.set.size() << " " << (c.local == us));
    state::State st;
    st.Validators = setOf(c.set);
    EXPECT_EQ(onlyValidatorIsUs(st, crypto::Address(c.local)), c.want);
  }
}

TEST(NodeHelpers, SplitAndTrimEmpty) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // The fourth case is cut into seven pieces: two empty ones, " a", an empty one, two blanks, "b"
  // and a last empty one. After trimming, only a and b are left.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" a , b ,c", {"a", "b", "c"}},
      {",, a,,  ,b,", {"a", "b"}},
      {"   ", {}},
      {"id@h:1,\tid2@h:2", {"id@h:1", "\tid2@h:2"}},  // only blanks are cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitAndTrimEmpty(c.in, ",", " "), c.want);
  }
}

// Stands for an application that no client can be made for.
class failingCreator final : public proxy::ClientCreator {
 public:
  explicit failingCreator(fe::Error err) : err_(std::move(err)) {}
  // Called when the connections start and not when they are built, so the error comes out of Start
  // and passes through the flattening.
  Result<std::shared_ptr<proxy::Client>> NewACIClient() override { return fe::Fail(err_); }

 private:
  fe::Error err_;
};

TEST(NodeHelpers, ProxyAppConnsStartFailureIsFlattened) {
  const fe::Error boom = fe::New("no application");
  auto conns = createAndStartProxyAppConns(std::make_shared<failingCreator>(boom), libs::log::NewNopLogger(),
                                           proxy::NopMetrics());
  ASSERT_FALSE(conns.has_value());
  // A prefix test: from position 0, rfind can match only at the beginning.
  EXPECT_EQ(conns.error().Message().rfind("error starting proxy app connections: ", 0), 0u)
      << conns.error().Message();
  EXPECT_NE(conns.error().Message().find("no application"), std::string::npos);
  EXPECT_FALSE(fe::Is(conns.error(), boom));  // formatted in, not wrapped

  // The same helper with a working in-process application has to give running connections, so the
  // failure above is due to the creator.
  auto app = std::make_shared<testing::FilterApp>();
  auto ok = createAndStartProxyAppConns(proxy::NewLocalClientCreator(app), libs::log::NewNopLogger(),
                                        proxy::NopMetrics());
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE((*ok)->IsRunning());
  EXPECT_EQ((*ok)->String(), "multiAppConn");
  (void)(*ok)->Stop();
}

TEST(NodeHelpers, EventBusAndIndexerService) {
  auto bus = createAndStartEventBus(libs::log::NewNopLogger(), 0);
  ASSERT_TRUE(bus.has_value());
  EXPECT_TRUE((*bus)->IsRunning());
  // Makes a new in-memory database at each call, so the two indexer kinds share no data.
  config::DBProvider memdbs = [](const config::DBContext&) -> Result<std::unique_ptr<db::DB>> {
    return db::NewMemDB();
  };
  // Both kinds run over the one bus started above, which is stopped only after the loop.
  for (const char* indexer : {"null", "kv"}) {
    SCOPED_TRACE(indexer);
    config::Config cfg = config::DefaultConfig();
    cfg.TxIndex.Indexer = indexer;
    // The stores are left out and default to null, so the service has no committed blocks to catch
    // up with.
    auto idx = createAndStartIndexerService(cfg, "test-chain", memdbs, *bus, libs::log::NewNopLogger());
    ASSERT_TRUE(idx.has_value()) << idx.error().Message();
    ASSERT_NE(idx->TxIndexer, nullptr);
    ASSERT_NE(idx->BlockIndexer, nullptr);
    // Goes through std::string because == on two char pointers would compare addresses and not
    // text.
    if (std::string(indexer) == "null") {
      EXPECT_EQ(idx->Service, nullptr);
    } else {
      ASSERT_NE(idx->Service, nullptr);
      EXPECT_TRUE(idx->Service->IsRunning());
      EXPECT_EQ(idx->Service->String(), "IndexerService");
      (void)idx->Service->Stop();
    }
  }
  (void)(*bus)->Stop();
}

TEST(NodeHelpers, RemoteSignerListenAddressMustParse) {
  p2p::NodeKey key{std::make_shared<const crypto::ed25519::PrivKey>(crypto::ed25519::GenPrivKey())};
  // Fails while the listener is being made, ahead of the key request that waits for a signer, so
  // the test does not block.
  auto pv = createAndStartPrivValidatorSocketClient("udp://127.0.0.1:0", "test-chain", key, libs::log::NewNopLogger());
  ASSERT_FALSE(pv.has_value());
  EXPECT_EQ(pv.error().Message().rfind("failed to start private validator: ", 0), 0u) << pv.error().Message();
}

TEST(NodeHelpers, StartupInfoLines) {
  // Two different signers: the local key passed in is that of `ours` in both cases, and only the
  // validator set changes.
  types::testutil::TestSigner ours(0), other(1);
  struct Case {
    uint64_t block;
    std::string validator;  // whose key is in the set
    std::string wantValidatorLine;
  };
  // The first case has the software's own block protocol, 11, and expects no mismatch line; the
  // second has 10 and expects one.
  const Case cases[] = {
      {11, "ours", "This node is a validator"},
      {10, "other", "This node is not a validator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    state::State st;
    st.Version.Consensus.Block = c.block;
    st.Validators = setOf({(c.validator == "ours" ? ours : other).Pub()->Address().Bytes()});
    auto log = std::make_shared<RecordingLogger>();
    // Derived from `log`, so its lines are counted there too, marked with the added module.
    auto csLog = log->With({"module", "consensus"});
    logNodeStartupInfo(st, *ours.Pub(), log, csLog);
    EXPECT_EQ(log->Count({"info|Version info|olvenar_version=0.39.0|aci=2.0.0|block=11|p2p=8|commit_hash=" +
                          std::string(CommitHash())}),
              1)
        << ::testing::PrintToString(log->Lines());
    EXPECT_EQ(log->Count({"Software and state have different block protocols|software=11|state=10"}),
              c.block == 10 ? 1 : 0);
    // The module field shows that this line went through the consensus logger and not the general
    // one.
    EXPECT_EQ(log->Count({c.wantValidatorLine, "module=consensus", "addr=" + ours.Pub()->Address().String()}),
              1)
        << ::testing::PrintToString(log->Lines());
  }
  // The revision recorded at configure time: a full hash, or none outside
  // a checkout.
  EXPECT_TRUE(CommitHash().empty() || CommitHash().size() == 40u) << CommitHash();
}

}  // namespace
}  // namespace engine::node
