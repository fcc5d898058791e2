/*
 * Exercises an RPC client that answers from a light client's trusted blocks, or asks a primary
 * node and checks its answer against a trusted header. The fixture gives that client two scripted
 * partners: a light client whose trusted heights the test controls, and a primary whose answers
 * the test sets. A typical test edits a trusted header so that it commits to some data, sets the
 * primary's answer, calls the client, then spoils the answer and compares the error text. One test
 * swaps in a real light client over a mock provider, and the last two drive websocket
 * subscriptions.
 */
#include "engine/light/rpc/client.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/crypto/merkle/proof_value.h"
#include "engine/light/chain_test_util.h"
#include "engine/rpc/client/client_test_util.h"
#include "engine/types/block.h"
#include "engine/types/results.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace engine::light::rpc {
namespace {

// The error of a call that must fail; a success fails the test and reads
// as no error, so that the checks after it fail rather than crash.
template <typename R>
framework::errors::Error FailureOf(const R& r) {
  // A Result converts to true on success, while an Error converts to true when it holds a failure,
  // so the two read in opposite senses throughout these tests.
  if (r) {
    ADD_FAILURE() << "the call succeeded";
    return framework::errors::Error();
  }
  return r.error();
}

namespace fe = framework::errors;
namespace jt = engine::rpc::jsonrpc::types;
namespace merkle = engine::crypto::merkle;
using framework::core::Background;
using chaintest::TestChain;

// Height of the newest block in the test chain. Heights 1 to 12 exist, so 13 is the first height
// that the light client cannot reach.
constexpr int64_t kLen = 12;

std::string HexOf(const std::string& b) { return engine::libs::bytes::HexBytes(b).String(); }

// A light client whose trusted blocks are what the test says: `held` are
// trusted now, `reachable` can be verified on request; nothing is signed
// again, so a test may change any header field of a trusted block.
class ScriptedLight final : public LightClient {
 public:
  std::string ChainID() const override { return engine::types::testutil::kChainID; }
  Result<LightBlockPtr> TrustedLightBlock(int64_t height) const override {
    std::lock_guard l(mu_);
    if (held_.empty()) return fe::Fail(fe::New("light block not found"));
    // Height 0 stands for the latest block. The map is ordered by height, so its last entry is the
    // highest one held, whatever the order of insertion.
    if (height == 0) return held_.rbegin()->second;
    auto it = held_.find(height);
    if (it == held_.end()) return fe::Fail(fe::New("light block not found"));
    return it->second;
  }
  // Holds the highest reachable block and returns it, or returns a null pointer inside a
  // successful Result when nothing newer exists, so the caller must test both. Heights in between
  // stay unheld: starting from 1 to 3 held and 4 to 12 reachable, one call leaves 1, 2, 3 and 12
  // held.
  Result<LightBlockPtr> Update(const RequestContextRef&, Time) override {
    std::lock_guard l(mu_);
    ++updates;
    if (reachable_.empty()) return LightBlockPtr();
    auto top = *reachable_.rbegin();
    if (!held_.empty() && held_.rbegin()->first >= top.first) return LightBlockPtr();
    held_[top.first] = top.second;
    return top.second;
  }
  // Serves a held block first and otherwise moves a reachable one into the held set, so later
  // TrustedLightBlock calls for that height succeed. The height is recorded before the lookup,
  // which means that `asked` also lists requests that were already held or that failed.
  Result<LightBlockPtr> VerifyLightBlockAtHeight(const RequestContextRef&, int64_t height, Time) override {
    std::lock_guard l(mu_);
    asked.push_back(height);
    if (auto it = held_.find(height); it != held_.end()) return it->second;
    auto it = reachable_.find(height);
    if (it == reachable_.end()) return fe::Fail(fe::New("height requested is too high"));
    held_[height] = it->second;
    return it->second;
  }
  void Hold(const LightBlockPtr& lb) {
    std::lock_guard l(mu_);
    held_[lb->Height()] = lb;
  }
  void Reach(const LightBlockPtr& lb) {
    std::lock_guard l(mu_);
    reachable_[lb->Height()] = lb;
  }
  // Counts Update calls, including those that found nothing newer. Tests read this field and
  // `asked` directly, without the mutex, after the client's call has returned.
  int updates = 0;
  std::vector<int64_t> asked;

 private:
  mutable std::mutex mu_;
  std::map<int64_t, LightBlockPtr> held_;
  std::map<int64_t, LightBlockPtr> reachable_;
};

// A copy of a block whose header the test may change.
LightBlockPtr Editable(const LightBlockPtr& lb) {
  auto out = std::make_shared<engine::types::LightBlock>();
  out->SignedHeader = std::make_shared<engine::types::SignedHeader>(*lb->SignedHeader);
  // The header needs its own copy: copying the SignedHeader copies just the pointer to it, so an
  // edit would otherwise reach the shared chain and every block taken from it. The validator set
  // stays shared, and a test that wants another one replaces the pointer.
  out->SignedHeader->Header = std::make_shared<engine::types::Header>(*lb->SignedHeader->Header);
  out->ValidatorSet = lb->ValidatorSet;
  return out;
}

// The primary: each answer is set by the test.
class ScriptedPrimary final : public engine::rpc::client::testing::UnimplementedClient {
 public:
  // The requested height is ignored, as in most answers here, so a test decides by itself whether
  // the answer fits the request.
  Result<rc::ResultBlock> Block(const RequestContextRef&, std::optional<int64_t>) override { return block; }
  Result<rc::ResultBlockResults> BlockResults(const RequestContextRef&, std::optional<int64_t> h) override {
    // Kept so that a test can see which height the client chose when its own caller gave none.
    resultsAsked = h;
    return results;
  }
  Result<rc::ResultStatus> Status(const RequestContextRef&) override { return status; }
  Result<rc::ResultACIQuery> ACIQueryWithOptions(const RequestContextRef&, const std::string&, const rc::HexBytes&,
                                                 rc::ACIQueryOptions o) override {
    // Kept so that a test can see the options the client really sent, which may differ from those
    // it was given.
    queryOpts = o;
    return query;
  }
  Result<rc::ResultConsensusParams> ConsensusParams(const RequestContextRef&, std::optional<int64_t>) override {
    return params;
  }
  Result<rc::ResultBlockchainInfo> BlockchainInfo(const RequestContextRef&, int64_t, int64_t) override {
    return chainInfo;
  }
  Result<rc::ResultHeader> HeaderByHash(const RequestContextRef&, const rc::HexBytes&) override { return header; }
  Result<rc::ResultTx> Tx(const RequestContextRef&, const rc::Bytes&, bool) override { return tx; }
  // Opens a new queue per call and files it under the query text. A second call with the same
  // query would replace the first queue, so tests also compare the `subscribes` count to show that
  // the client shares one upstream.
  Result<rc::EventChannel> Subscribe(const RequestContextRef&, const std::string&, const std::string& q,
                                     std::optional<int>) override {
    std::lock_guard l(mu);
    ++subscribes;
    auto ch = std::make_shared<rc::EventQueue>(16);
    channels[q] = ch;
    return ch;
  }
  Error Unsubscribe(const RequestContextRef&, const std::string&, const std::string& q) override {
    std::lock_guard l(mu);
    ++unsubscribes;
    channels.erase(q);
    return {};
  }
  rc::EventChannel Channel(const std::string& q) {
    std::lock_guard l(mu);
    // The lookup comes first because indexing the map with an unknown query would insert an empty
    // entry. The result is null before Subscribe and after Unsubscribe.
    return channels.count(q) ? channels[q] : nullptr;
  }

  // Answers start out as failures saying "not implemented by this fake", so a client call that
  // reaches for something the test did not prepare shows up as an error instead of an empty
  // success.
  Result<rc::ResultBlock> block = No<rc::ResultBlock>();
  Result<rc::ResultBlockResults> results = No<rc::ResultBlockResults>();
  std::optional<int64_t> resultsAsked;
  Result<rc::ResultStatus> status = No<rc::ResultStatus>();
  Result<rc::ResultACIQuery> query = No<rc::ResultACIQuery>();
  rc::ACIQueryOptions queryOpts;
  Result<rc::ResultConsensusParams> params = No<rc::ResultConsensusParams>();
  Result<rc::ResultBlockchainInfo> chainInfo = No<rc::ResultBlockchainInfo>();
  Result<rc::ResultHeader> header = No<rc::ResultHeader>();
  Result<rc::ResultTx> tx = No<rc::ResultTx>();
  std::mutex mu;
  std::map<std::string, rc::EventChannel> channels;
  int subscribes = 0;
  int unsubscribes = 0;
};

// A websocket connection that keeps what is written to it.
class RecordingConn final : public jt::WSRPCConnection {
 public:
  explicit RecordingConn(std::string addr) : addr_(std::move(addr)) {}
  RequestContextRef Context() override { return Background(); }
  std::string GetRemoteAddr() const override { return addr_; }
  bool TryWriteRPCResponse(const jt::RPCResponse& resp) override {
    std::lock_guard l(mu_);
    written_.push_back(resp);
    return true;
  }
  Error WriteRPCResponse(const RequestContextRef&, const jt::RPCResponse& resp) override {
    TryWriteRPCResponse(resp);
    return {};
  }
  // Returns a copy taken under the lock, so a test can poll it while events are still being
  // forwarded to the connection.
  std::vector<jt::RPCResponse> Written() const {
    std::lock_guard l(mu_);
    return written_;
  }

 private:
  std::string addr_;
  mutable std::mutex mu_;
  std::vector<jt::RPCResponse> written_;
};

// Starts every test with heights 1 to 3 held and 4 to 12 reachable but not yet held. The split
// lets a test tell apart answers that need a verification request from those that need none.
class LightRPCClient : public ::testing::Test {
 protected:
  LightRPCClient() : chain(kLen) {
    for (int64_t h = 1; h <= 3; ++h) light->Hold(chain.At(h));
    for (int64_t h = 4; h <= kLen; ++h) light->Reach(chain.At(h));
  }
  // Clients made in one test share the same light client and primary, so heights that one of them
  // brought in are already held for the next.
  std::shared_ptr<Client> Make(std::vector<Option> opts = {}) { return NewClient(primary, light, std::move(opts)); }
  // Replaces the trusted block at h by an editable copy and returns its header.
  engine::types::Header& Trusted(int64_t h) {
    // The copy is taken from the chain and not from the block now in use, so a second call for the
    // same height drops earlier edits. The light client's maps own the copy, which keeps the
    // returned reference valid until the height is replaced again.
    auto lb = Editable(chain.At(h));
    light->Reach(lb);
    // A height that was not held stays merely reachable, so the client must still ask for it. A
    // held height has to be replaced in both maps, because the held copy is the one served first.
    if (light->TrustedLightBlock(h)) light->Hold(lb);
    return *lb->SignedHeader->Header;
  }

  TestChain chain;
  std::shared_ptr<ScriptedLight> light = std::make_shared<ScriptedLight>();
  std::shared_ptr<ScriptedPrimary> primary = std::make_shared<ScriptedPrimary>();
};

TEST_F(LightRPCClient, HeaderCommitValidatorsAnswerFromTrustedBlocks) {
  auto c = Make();
  auto h = c->Header(Background(), 5);
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_EQ(h->Header->Hash(), chain.At(5)->Hash());
  auto cm = c->Commit(Background(), 4);
  ASSERT_TRUE(cm) << cm.error().Message();
  EXPECT_TRUE(cm->CanonicalCommit);
  // Comparing pointers shows that the commit is the trusted block's own object, not one rebuilt
  // from an answer.
  EXPECT_EQ(cm->SignedHeader.Commit.get(), chain.At(4)->SignedHeader->Commit.get());
  // No height: Update brings height 12 ...
  auto latest = c->Header(Background(), std::nullopt);
  ASSERT_TRUE(latest) << latest.error().Message();
  EXPECT_EQ(latest->Header->Height, kLen);
  // ... and once up to date the latest trusted block still answers.
  for (int i = 0; i < 2; ++i) {
    auto again = c->Commit(Background(), std::nullopt);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(again->SignedHeader.Header->Height, kLen);
    auto vals = c->Validators(Background(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(vals) << vals.error().Message();
    EXPECT_EQ(vals->BlockHeight, kLen);
  }
  // Calls with a height do not update. The five are one for the Header call without a height, then
  // two rounds of Commit and Validators without one: 1 + 2 * 2.
  EXPECT_EQ(light->updates, 5);
  // 13 is one past the end of the chain, so the light client's refusal comes back behind the
  // client's own prefix.
  auto far = c->Header(Background(), kLen + 1);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().Message(), "failed to update light client to 13: height requested is too high");
}

TEST_F(LightRPCClient, ValidatorsByPage) {
  std::vector<int> seeds;
  for (int i = 0; i < 250; ++i) seeds.push_back(i);
  // Heights 2 and 3 are already held by the fixture, and Hold replaces them, so the calls below
  // see the edited sets. With 250 validators a full page, a middle page and a short last page can
  // all be told apart.
  auto big = Editable(chain.At(2));
  big->ValidatorSet = chaintest::SeedValidators(seeds).vals;
  light->Hold(big);
  auto empty = Editable(chain.At(3));
  empty->ValidatorSet = std::make_shared<engine::types::ValidatorSet>();
  light->Hold(empty);
  auto c = Make();
  struct Case {
    int64_t height;
    std::optional<int> page, perPage;
    int64_t count;
    int64_t firstIndex;
    std::string err;
  };
  // A per_page of 0 falls back to 30 and 1000 is cut to 100. With 100 per page, 250 validators
  // make three pages: page 3 starts at index (3 - 1) * 100 = 200 and holds the remaining 50, and
  // pages 0 and 4 are refused instead of being moved into range.
  const std::vector<Case> cases = {
      {2, std::nullopt, std::nullopt, 30, 0, ""},  // no page: 1; no per_page: 30
      {2, 1, 0, 30, 0, ""},
      {2, 1, 1000, 100, 0, ""},
      {2, 2, 100, 100, 100, ""},
      {2, 3, 100, 50, 200, ""},
      {2, 4, 100, 0, 0, "page should be within [1, 3] range, given 4"},
      {2, 0, 100, 0, 0, "page should be within [1, 3] range, given 0"},
      {3, 1, 30, 0, 0, ""},  // an empty set has one, empty, page
      {3, 2, 30, 0, 0, "page should be within [1, 1] range, given 2"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << "height " << tc.height << " page " << tc.page.value_or(-1) << " per_page "
                                    << tc.perPage.value_or(-1));
    auto r = c->Validators(Background(), tc.height, tc.page, tc.perPage);
    if (!tc.err.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), tc.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    const LightBlockPtr held = light->TrustedLightBlock(tc.height).value();
    const auto& set = held->ValidatorSet->Validators;
    EXPECT_EQ(r->Count, tc.count);
    EXPECT_EQ(r->Total, static_cast<int64_t>(set.size()));
    EXPECT_EQ(r->BlockHeight, tc.height);
    ASSERT_EQ(static_cast<int64_t>(r->Validators.size()), tc.count);
    // An empty page has no first element to look at. Otherwise pointer equality with the set shows
    // that the page starts at the right index, which the count alone would not.
    if (tc.count > 0) {
      EXPECT_EQ(r->Validators[0].get(), set[static_cast<size_t>(tc.firstIndex)].get());
    }
  }
}

// A block of height h whose header is `header` with the derived hashes of
// its own contents; the trusted block at h is made to carry that header.
rc::ResultBlock BlockAnswer(const TestChain& chain, int64_t h) {
  // The last commit comes from block h - 1, so h must be at least 2.
  auto b = engine::types::MakeBlock(h, engine::types::Txs{engine::types::Tx("t1"), engine::types::Tx("t2")},
                                    chain.At(h - 1)->SignedHeader->Commit, {});
  // The header keeps the chain's fields except for three hashes, which are taken from the block's
  // own transactions, last commit and evidence. That makes header and contents agree, so a later
  // failure comes from what a test spoiled.
  engine::types::Header hd = *chain.At(h)->SignedHeader->Header;
  hd.DataHash = b->Header.DataHash;
  hd.LastCommitHash = b->Header.LastCommitHash;
  hd.EvidenceHash = b->Header.EvidenceHash;
  b->Header = hd;
  // Must follow the header assignment and precede BlockIDFor and other uses of the hash, so that
  // nothing computed for the header MakeBlock first produced is used again.
  b->ClearCaches();
  rc::ResultBlock r;
  r.Block = b;
  r.BlockID = engine::types::testutil::BlockIDFor(b->Header);
  return r;
}

TEST_F(LightRPCClient, BlockChecks) {
  auto good = BlockAnswer(chain, 6);
  const engine::types::Header trusted = good.Block->Header;
  // BlockAnswer does not touch the light client. The trusted header at 6 has to take over the
  // filled-in content hashes here, or even the unspoiled answer would be refused.
  Trusted(6) = trusted;
  auto c = Make();
  primary->block = good;
  auto ok = c->Block(Background(), 6);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Block.get(), good.Block.get());  // returned as sent

  // The hash of `good` also serves for the cases below, because BlockAnswer gives the same header
  // at each call for height 6.
  const std::string blockHash = HexOf(good.Block->Hash().Bytes());
  struct Case {
    std::string name;
    std::function<void(rc::ResultBlock&)> spoil;
    std::string err;
  };
  const std::string other(32, 'z');
  const std::vector<Case> cases = {
      {"nil block", [](rc::ResultBlock& r) { r.Block = nullptr; }, "nil block"},
      {"block id names another block",
       [&](rc::ResultBlock& r) { r.BlockID.Hash = engine::libs::bytes::HexBytes(other); },
       "blockID " + HexOf(other) + " does not match with block " + blockHash},
      {"consistent but not the trusted block",
       [&](rc::ResultBlock& r) {
         // The block id is recomputed after the app hash changes, so the answer agrees with itself
         // and passes the block id check. What is left to refuse it is the comparison with the
         // trusted header.
         r.Block->Header.AppHash = engine::libs::bytes::HexBytes(std::string(32, 'q'));
         r.Block->ClearCaches();
         r.BlockID.Hash = r.Block->Hash();
       },
       ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Built anew for each case: the spoilers write through the block pointer, so a shared answer
    // would carry the damage of one case into the next.
    auto ans = BlockAnswer(chain, 6);
    tc.spoil(ans);
    primary->block = ans;
    auto r = c->Block(Background(), 6);
    ASSERT_FALSE(r);
    std::string want = tc.err;
    // An empty `err` here does not mean success. The expected text contains the hash of the
    // spoiled block, which is known once `spoil` has run.
    if (want.empty()) {
      want = "block header " + HexOf(ans.Block->Hash().Bytes()) + " does not match with trusted header " +
             HexOf(light->TrustedLightBlock(6).value()->Hash().Bytes());
    }
    EXPECT_EQ(r.error().Message(), want);
  }
}

// The log is filled in so that a test can change a field outside the results hash and expect the
// answer to stay valid.
olvenar::aci::ExecTxResult TxResult(uint32_t code, const std::string& data) {
  olvenar::aci::ExecTxResult r;
  r.set_code(code);
  r.set_data(data);
  r.set_gas_used(7);
  r.set_log("not hashed");
  return r;
}

TEST_F(LightRPCClient, BlockResultsAgainstTheNextHeader) {
  std::vector<olvenar::aci::ExecTxResult> rs = {TxResult(0, "a"), TxResult(3, "b")};
  // The results of block 10 are committed to by the header of block 11, so that is the header to
  // edit.
  Trusted(11).LastResultsHash = engine::libs::bytes::HexBytes(engine::types::NewResults(rs).Hash());
  rc::ResultStatus st;
  st.SyncInfo.LatestBlockHeight = 11;
  primary->status = st;
  rc::ResultBlockResults res;
  res.Height = 10;
  for (const auto& r : rs) res.TxsResults.push_back({r});
  primary->results = res;
  auto c = Make();
  auto ok = c->BlockResults(Background(), std::nullopt);
  ASSERT_TRUE(ok) << ok.error().Message();
  // With 11 as the latest height, the results of 11 would need header 12, which the primary does
  // not have yet. The client therefore asks for 10 and verifies against 11.
  EXPECT_EQ(primary->resultsAsked, 10);
  EXPECT_EQ(light->asked.back(), 11);

  // Log is not hashed; data is.
  res.TxsResults[0].Msg.set_log("changed");
  primary->results = res;
  EXPECT_TRUE(c->BlockResults(Background(), 10));
  // The trusted hash still covers data "a", so the recomputed hash over "x" no longer matches. The
  // message names the recomputed hash first and the trusted one second.
  res.TxsResults[0].Msg.set_data("x");
  primary->results = res;
  auto bad = c->BlockResults(Background(), 10);
  ASSERT_FALSE(bad);
  std::vector<olvenar::aci::ExecTxResult> changed = {res.TxsResults[0].Msg, res.TxsResults[1].Msg};
  EXPECT_EQ(bad.error().Message(), "last results " + HexOf(engine::types::NewResults(changed).Hash()) +
                                       " does not match with trusted last results " +
                                       HexOf(engine::types::NewResults(rs).Hash()));
  res.Height = 0;
  primary->results = res;
  EXPECT_EQ(FailureOf(c->BlockResults(Background(), 0)), errNegOrZeroHeight);
  // Without a height the client first needs the primary's status, so a failing status ends the
  // call with that error behind its own prefix.
  primary->status = rc::testing::UnimplementedClient::No<rc::ResultStatus>();
  EXPECT_EQ(FailureOf(c->BlockResults(Background(), std::nullopt)).Message(),
            "can't get latest height: not implemented by this fake");
}

// A two-layer store proof: key `key` in store `store`, the store's root a
// value of the outer tree; the outer root is the app hash.
struct StoreProof {
  std::string root;
  merkle::ProofOps ops;
};

StoreProof ProveInStore(const std::string& store, const std::string& key, const std::string& value) {
  // The leaves use the same encoding that ValueOp rebuilds from key and value when it runs. A
  // plain concatenation would give a root that the proof could not reach.
  std::vector<std::string> inner = {merkle::valueOpLeafBytes(key, value), merkle::valueOpLeafBytes("other", "v")};
  auto [innerRoot, innerProofs] = merkle::ProofsFromByteSlices(std::span<const std::string>(inner));
  std::vector<std::string> outer = {merkle::valueOpLeafBytes("acc", "x"), merkle::valueOpLeafBytes(store, innerRoot)};
  auto [outerRoot, outerProofs] = merkle::ProofsFromByteSlices(std::span<const std::string>(outer));
  StoreProof p;
  p.root = outerRoot;
  // The order matters, since the output of one operator is the input of the next. For bank, k and
  // v, the first turns "v" into the inner root under key "k", and the second turns that root into
  // the outer one under "bank". The proof indexes match the leaf positions: "k" is leaf 0 of the
  // inner tree, the store is leaf 1 of the outer.
  p.ops.ops.push_back(merkle::ValueOp(key, innerProofs[0]).GetProofOp());
  p.ops.ops.push_back(merkle::ValueOp(store, outerProofs[1]).GetProofOp());
  return p;
}

rc::ResultACIQuery QueryAnswer(int64_t height, const std::string& key, const std::string& value,
                               const merkle::ProofOps& ops) {
  rc::ResultACIQuery q;
  q.Response.Msg.set_height(height);
  q.Response.Msg.set_key(key);
  q.Response.Msg.set_value(value);
  *q.Response.Msg.mutable_proof_ops() = merkle::ToProto(ops);
  return q;
}

// Proves a key absent: no arguments in, the root out, the key checked by
// the chain's key path.
class AbsentOp final : public merkle::ProofOperator {
 public:
  AbsentOp(std::string key, std::string root) : key_(std::move(key)), root_(std::move(root)) {}
  merkle::Bytes GetKey() const override { return key_; }
  // The root travels in the data field, so the decoder a test registers can rebuild the operator
  // from key and data alone.
  merkle::ProofOp GetProofOp() const override { return {"test:absent", key_, root_}; }
  Result<std::vector<merkle::Bytes>> Run(const std::vector<merkle::Bytes>& args) const override {
    if (!args.empty()) return fe::Fail(fe::New("absence takes no value"));
    return std::vector<merkle::Bytes>{root_};
  }

 private:
  std::string key_, root_;
};

TEST_F(LightRPCClient, QueryProofs) {
  const StoreProof p = ProveInStore("bank", "k", "v");
  // State after block 10 is committed to by the app hash of header 11, so an answer at height 10
  // is checked there.
  Trusted(11).AppHash = engine::libs::bytes::HexBytes(p.root);
  auto c = Make({KeyPathFn(DefaultMerkleKeyPathFn())});
  c->RegisterOpDecoder("test:absent", [](const merkle::ProofOp& op) -> Result<merkle::ProofOperatorPtr> {
    return std::make_shared<AbsentOp>(op.key, op.data);
  });
  // The client already has a decoder for this type after construction, and registering a type
  // twice panics instead of replacing the first.
  EXPECT_THROW(c->RegisterOpDecoder("simple:v", merkle::ValueOpDecoder), framework::errors::Panic);

  rc::ResultACIQuery notProved = QueryAnswer(10, "k", "v", {});
  rc::ResultACIQuery coded = QueryAnswer(10, "k", "v", p.ops);
  coded.Response.Msg.set_code(5);
  struct Case {
    std::string name;
    rc::ResultACIQuery answer;
    std::string err;
  };
  // An answer with a value goes through the value proof under the path that the key path function
  // builds, here /bank/k. An empty value selects the absence proof, where the response key itself
  // is read as the path, hence "/gone" for an operator with key "gone". The answer at height 12
  // fails because it needs header 13.
  const std::vector<Case> cases = {
      {"value proved at 10 against header 11", QueryAnswer(10, "k", "v", p.ops), ""},
      {"another value", QueryAnswer(10, "k", "w", p.ops), "verify value proof: "},
      {"error code", coded, "err response code: 5"},
      {"no key", QueryAnswer(10, "", "v", p.ops), "key is required"},
      {"no proof ops", notProved, "no proof ops"},
      {"height 0", QueryAnswer(0, "k", "v", p.ops), "negative or zero height"},
      {"header 12 is not reachable", QueryAnswer(12, "k", "v", p.ops),
       "failed to update light client to 13: height requested is too high"},
      {"absent, raw key as path", QueryAnswer(10, "/gone", "", {{{"test:absent", "gone", p.root}}}), ""},
      {"absent, wrong root", QueryAnswer(10, "/gone", "", {{{"test:absent", "gone", "r"}}}),
       "verify absence proof: calculated root hash is invalid"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    primary->query = tc.answer;
    // Asked without prove: the proof is requested anyway.
    auto r = c->ACIQuery(Background(), "/store/bank/key", {});
    EXPECT_TRUE(primary->queryOpts.Prove);
    if (tc.err.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r);
    // A prefix is compared because the rest of some messages comes from the merkle library.
    EXPECT_EQ(r.error().Message().substr(0, tc.err.size()), tc.err);
  }

  primary->query = QueryAnswer(10, "k", "v", p.ops);
  // This client has no key path function, so it cannot turn store path and key into a proof path
  // and refuses even the answer that was proved above.
  EXPECT_EQ(FailureOf(Make()->ACIQuery(Background(), "/store/bank/key", {})).Message(),
            "please configure Client with KeyPathFn option");
}

TEST_F(LightRPCClient, DefaultMerkleKeyPath) {
  struct Case {
    std::string path, key, want;
  };
  // Store name and key are each percent-encoded into one path element. In the second case the name
  // "a/b" becomes a%2Fb and the key "k 1" becomes k%201, so the path still has two elements,
  // matching the two proof layers.
  const std::vector<Case> cases = {
      {"/store/bank/key", "k", "/bank/k"},
      {"/store/a/b/key", "k 1", "/a%2Fb/k%201"},  // greedy: the name runs to the last "/key"
      {"/custom/x", "k", "can't find store name in /custom/x using \\/store\\/(.+)\\/key"},
  };
  auto fn = DefaultMerkleKeyPathFn();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto kp = fn(tc.path, tc.key);
    EXPECT_EQ(kp ? kp->String() : kp.error().Message(), tc.want);
  }
}

TEST_F(LightRPCClient, ConsensusParamsAgainstTheTrustedHash) {
  rc::ResultConsensusParams res;
  res.BlockHeight = 5;
  res.ConsensusParams = engine::types::DefaultConsensusParams();
  primary->params = res;
  auto c = Make();
  auto bad = c->ConsensusParams(Background(), 5);
  ASSERT_FALSE(bad);
  // The chain's headers carry 32 bytes of 'k' as the consensus hash, which real parameters do not
  // hash to. This first call also leaves height 5 held, so Trusted below has to replace the held
  // copy as well.
  EXPECT_EQ(bad.error().Message(), "params hash " + res.ConsensusParams.Hash().String() +
                                       " does not match trusted hash " + HexOf(std::string(32, 'k')));
  Trusted(5).ConsensusHash = res.ConsensusParams.Hash();
  EXPECT_TRUE(c->ConsensusParams(Background(), 5));
  res.BlockHeight = 0;
  primary->params = res;
  EXPECT_EQ(FailureOf(c->ConsensusParams(Background(), std::nullopt)), errNegOrZeroHeight);
}

TEST_F(LightRPCClient, BlockchainInfoMetas) {
  // Returns a new object at each call, so a spoiler that writes through the pointer cannot affect
  // a later answer or the chain.
  auto meta = [&](int64_t h) {
    auto m = std::make_shared<engine::types::BlockMeta>();
    m->Header = *chain.At(h)->SignedHeader->Header;
    m->BlockID = engine::types::testutil::BlockIDFor(m->Header);
    return m;
  };
  auto c = Make();
  rc::ResultBlockchainInfo empty;
  primary->chainInfo = empty;
  // With no metas there is nothing to verify, so the light client is not asked at all.
  EXPECT_TRUE(c->BlockchainInfo(Background(), 1, 3));
  EXPECT_TRUE(light->asked.empty());

  rc::ResultBlockchainInfo good;
  good.BlockMetas = {meta(7), meta(6), meta(5)};
  primary->chainInfo = good;
  // Only the lowest, listed last, is brought in; the others must be held.
  auto unheld = c->BlockchainInfo(Background(), 5, 7);
  ASSERT_FALSE(unheld);
  EXPECT_EQ(unheld.error().Message(), "trusted header 7: light block not found");
  EXPECT_EQ(light->asked, std::vector<int64_t>{5});
  // Bringing in 6 and 7 through Header makes them held, after which the same answer passes.
  ASSERT_TRUE(c->Header(Background(), 6) && c->Header(Background(), 7));
  ASSERT_TRUE(c->BlockchainInfo(Background(), 5, 7));

  struct Case {
    std::string name;
    std::function<void(rc::ResultBlockchainInfo&)> spoil;
    std::string err;
  };
  // Indexes in the messages count from 0 in answer order, so "meta 2" is the one at height 5. The
  // forked meta gets a matching block id and thus passes its own validation, which leaves the
  // trusted header to refuse it. The last case passes because a lone meta at 12 is also the
  // lowest, and so is brought in by request.
  const std::vector<Case> cases = {
      {"nil meta", [](rc::ResultBlockchainInfo& r) { r.BlockMetas[1] = nullptr; }, "nil block meta 1"},
      {"meta naming another header",
       [](rc::ResultBlockchainInfo& r) { r.BlockMetas[2]->BlockID.Hash = engine::libs::bytes::HexBytes(std::string(32, 'z')); },
       "invalid block meta 2: "},
      {"meta of a forked header",
       [](rc::ResultBlockchainInfo& r) {
         r.BlockMetas[0]->Header.AppHash = engine::libs::bytes::HexBytes(std::string(32, 'f'));
         r.BlockMetas[0]->BlockID = engine::types::testutil::BlockIDFor(r.BlockMetas[0]->Header);
       },
       "block meta header "},
      {"one meta above the held ones", [&](rc::ResultBlockchainInfo& r) { r.BlockMetas = {meta(kLen)}; }, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    rc::ResultBlockchainInfo ans;
    ans.BlockMetas = {meta(7), meta(6), meta(5)};
    tc.spoil(ans);
    primary->chainInfo = ans;
    auto r = c->BlockchainInfo(Background(), 5, 7);
    if (tc.err.empty()) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().substr(0, tc.err.size()), tc.err) << r.error().Message();
  }
}

TEST_F(LightRPCClient, HeaderByHashAndTx) {
  auto c = Make();
  // The forgery keeps height 8, so the client looks up trusted header 8 and must notice the
  // difference by hash. It is a copy, leaving the chain's header intact for the accepted answer
  // that follows.
  auto forged = std::make_shared<engine::types::Header>(*chain.At(8)->SignedHeader->Header);
  forged->AppHash = engine::libs::bytes::HexBytes(std::string(32, 'f'));
  primary->header = rc::ResultHeader{forged};
  auto bad = c->HeaderByHash(Background(), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "primary header hash does not match trusted header hash. (" +
                                       chain.At(8)->Hash().String() + " != " + forged->Hash().String() + ")");
  primary->header = rc::ResultHeader{chain.At(8)->SignedHeader->Header};
  EXPECT_TRUE(c->HeaderByHash(Background(), {}));
  primary->header = rc::ResultHeader{};
  auto nil = c->HeaderByHash(Background(), {});
  ASSERT_FALSE(nil) << "a nil header was accepted";
  EXPECT_EQ(nil.error().Message(), "nil header");

  engine::types::Txs txs{engine::types::Tx("a"), engine::types::Tx("b"), engine::types::Tx("c")};
  // The data hash is the root of the transaction tree, which ties a transaction proof to the
  // trusted header at height 9.
  Trusted(9).DataHash = engine::libs::bytes::HexBytes(txs.Hash());
  rc::ResultTx answer;
  answer.Height = 9;
  answer.Tx = txs[1];
  answer.Proof = txs.Proof(1);
  primary->tx = answer;
  EXPECT_TRUE(c->Tx(Background(), "h", true));
  // A sound proof of another transaction of the block.
  answer.Tx = txs[0];
  // The proof still leads to the trusted data hash, since it was made for transaction 1. Refusing
  // it requires comparing the answer's transaction with the one the proof is for.
  primary->tx = answer;
  auto another = c->Tx(Background(), "h", true);
  ASSERT_FALSE(another) << "the proof of another transaction was accepted";
  EXPECT_EQ(another.error().Message(),
            "tx " + HexOf(txs[0].Hash()) + " is not the proved tx " + HexOf(txs[1].Hash()));
  answer.Tx = txs[1];
  // A proof of another tree: without prove it passes, with prove it fails
  // and the answer comes beside the error.
  engine::types::Txs other{engine::types::Tx("x"), engine::types::Tx("y")};
  answer.Proof = other.Proof(1);
  primary->tx = answer;
  EXPECT_TRUE(c->Tx(Background(), "h", false));
  std::optional<rc::ResultTx> seen;
  // `seen` is filled although the call fails, so a caller can still show what the primary sent.
  // The returned Result alone would carry just the error.
  auto r = c->TxWithAnswer(Background(), "h", true, &seen);
  EXPECT_FALSE(r);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Height, 9);
  answer.Height = 0;
  primary->tx = answer;
  auto zero = c->Tx(Background(), "h", true);
  ASSERT_FALSE(zero) << "height 0 was accepted";
  EXPECT_EQ(zero.error(), errNegOrZeroHeight);
}

TEST_F(LightRPCClient, OverTheLightClientAnswersLatestWhenUpToDate) {
  // A real light client over a mock provider, trusting height 1, replaces the scripted one, to
  // show that its Update also succeeds with nothing to return when it is up to date. The scripted
  // primary has no answers set, so a call that needed it would fail.
  auto mock = chaintest::MockOf(chain, "primary");
  engine::light::TrustOptions t = chaintest::TrustAt(chain, 1);
  auto lc = engine::light::NewClient(Background(), engine::types::testutil::kChainID, t, mock, {mock->Copy("w")},
                                     chaintest::MemStore(), {});
  ASSERT_TRUE(lc) << lc.error().Message();
  // The clock is pinned just past the last block, so verification does not depend on the time at
  // which the test runs.
  auto c = NewClient(primary, LightClientOf(*lc), {NowFn([] { return chaintest::NowAfter(kLen); })});
  auto first = c->Header(Background(), std::nullopt);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Header->Height, kLen);
  auto again = c->Header(Background(), std::nullopt);  // Update finds nothing newer
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Header->Height, kLen);
  auto mid = c->Commit(Background(), 6);
  ASSERT_TRUE(mid) << mid.error().Message();
  EXPECT_EQ(mid->SignedHeader.Header->Hash(), chain.At(6)->Hash());
}

// The context holds plain pointers, so the connection and the request must outlive it and whatever
// the client still keeps of them.
jt::Context WSCall(RecordingConn& conn, const jt::RPCRequest& req) {
  jt::Context ctx;
  ctx.WSConn = &conn;
  ctx.JSONReq = &req;
  return ctx;
}

TEST_F(LightRPCClient, OneUpstreamPerQueryFansOut) {
  using framework::core::testing::WaitFor;
  auto c = Make();
  ASSERT_FALSE(c->Start());
  RecordingConn a("10.0.0.1:1"), b("10.0.0.2:2");
  // One integer and one string id, because both kinds have to come out in the id of the forwarded
  // events: 5 gives "5#event" and "b" gives "b#event".
  const auto reqA = jt::NewRPCRequest(jt::JSONRPCID::Int(5), "subscribe", "");
  const auto reqB = jt::NewRPCRequest(jt::JSONRPCID::Str("b"), "subscribe", "");
  auto ca = WSCall(a, reqA);
  auto cb = WSCall(b, reqB);
  const std::string q = "ov.event='NewBlock'";
  ASSERT_TRUE(c->SubscribeWS(ca, q));
  ASSERT_TRUE(c->SubscribeWS(cb, q));
  // The same connection and query are refused, while a second connection joins the existing
  // upstream, so the primary has seen one subscribe and one task does the forwarding.
  EXPECT_EQ(FailureOf(c->SubscribeWS(ca, q)), engine::libs::pubsub::ErrAlreadySubscribed);
  EXPECT_EQ(primary->subscribes, 1);
  EXPECT_EQ(c->NumForwardingTasks(), 1u);

  rc::ResultEvent ev;
  ev.Query = q;
  primary->Channel(q)->Send(ev);
  // Forwarding runs apart from Send, so the test waits for both copies instead of reading at once.
  ASSERT_TRUE(WaitFor([&] { return a.Written().size() == 1 && b.Written().size() == 1; }));
  EXPECT_EQ(a.Written()[0].ID, jt::JSONRPCID::Str("5#event"));
  EXPECT_EQ(b.Written()[0].ID, jt::JSONRPCID::Str("b#event"));

  // One leaves: the other still receives, the upstream stays.
  ASSERT_TRUE(c->UnsubscribeWS(ca, q));
  EXPECT_EQ(FailureOf(c->UnsubscribeWS(ca, q)), engine::libs::pubsub::ErrSubscriptionNotFound);
  EXPECT_EQ(primary->unsubscribes, 0);
  primary->Channel(q)->Send(ev);
  ASSERT_TRUE(WaitFor([&] { return b.Written().size() == 2; }));
  // Checked after the second event has reached the other connection; the one that left still has
  // just its first.
  EXPECT_EQ(a.Written().size(), 1u);

  // The last one's disconnect ends the upstream and its task.
  EXPECT_FALSE(c->DropSubscriber(b.GetRemoteAddr()));
  EXPECT_EQ(primary->unsubscribes, 1);
  // Read without waiting, so dropping the last subscriber must have ended the forwarding task by
  // the time it returns.
  EXPECT_EQ(c->NumForwardingTasks(), 0u);
  EXPECT_EQ(c->DropSubscriber(b.GetRemoteAddr()), engine::libs::pubsub::ErrSubscriptionNotFound);
  ASSERT_FALSE(c->Stop());
}

TEST_F(LightRPCClient, SubscribeDisconnectCyclesLeaveNoTasks) {
  auto c = Make();
  ASSERT_FALSE(c->Start());
  const auto req = jt::NewRPCRequest(jt::JSONRPCID::Int(1), "subscribe", "");
  for (int i = 0; i < 1000; ++i) {
    // The connection is destroyed at the end of each round, so the client may not write to it once
    // DropSubscriber has returned. The address differs per round, so no round can find a
    // subscription left by another.
    RecordingConn conn("10.0.0.9:" + std::to_string(i));
    auto ctx = WSCall(conn, req);
    ASSERT_TRUE(c->SubscribeWS(ctx, "ov.event='Tx'"));
    ASSERT_FALSE(c->DropSubscriber(conn.GetRemoteAddr()));
    // One leftover task is tolerated within the loop, but a leak of one per round would give 2 at
    // cycle 1 and stop the test there. The count after the loop must be exactly 0.
    ASSERT_LE(c->NumForwardingTasks(), 1u) << "cycle " << i;
  }
  EXPECT_EQ(c->NumForwardingTasks(), 0u);
  ASSERT_FALSE(c->Stop());
}

}  // namespace
}  // namespace engine::light::rpc
