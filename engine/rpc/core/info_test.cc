// Status, network, dial, consensus, application and evidence methods.
#include <gtest/gtest.h>

#include "engine/rpc/core/core_test_util.h"

namespace engine::rpc::core {
namespace {

using testing::ChainEnv;
using testing::ErrText;

using testing::FixedConsensus;
using testing::FixedTransport;
using testing::NoPeers;
using testing::RecordingSwitch;

// Keeps the last query request and answers from a fixed record.
class RecordingQuery final : public engine::proxy::AppConnQuery {
 public:
  // An empty response is enough here, since these tests never look at the echo.
  Result<olvenar::aci::ResponseEcho> Echo(const engine::proxy::CallContext&, std::string_view) override { return {}; }
  framework::errors::Error Error() const override { return {}; }
  // Keeps the request so a test can check which versions the environment filled in. The answer
  // sets `data` alone, which lets the JSON check below expect a single field.
  Result<olvenar::aci::ResponseInfo> Info(const engine::proxy::CallContext&, const olvenar::aci::RequestInfo& r) override {
    info = r;
    olvenar::aci::ResponseInfo out;
    out.set_data("kv");
    return out;
  }
  Result<olvenar::aci::ResponseQuery> Query(const engine::proxy::CallContext&,
                                            const olvenar::aci::RequestQuery& r) override {
    query = r;
    olvenar::aci::ResponseQuery out;
    out.set_log("answered");
    return out;
  }
  olvenar::aci::RequestInfo info;
  olvenar::aci::RequestQuery query;
};

// Evidence whose basic check fails as told.
class TestEvidence final : public engine::types::Evidence {
 public:
  // An empty `basicError` means the evidence passes its basic check. Any other text becomes the
  // error of `ValidateBasic`.
  explicit TestEvidence(std::string basicError = "") : basic_(std::move(basicError)) {}
  std::vector<olvenar::aci::Misbehavior> ACI() const override { return {}; }
  framework::core::Bytes Bytes() const override { return "evidence"; }
  // A fixed 32-byte value that the broadcast result must hand back unchanged.
  framework::core::Bytes Hash() const override { return std::string(32, '\x07'); }
  int64_t Height() const override { return 1; }
  std::string String() const override { return "TestEvidence"; }
  framework::core::Time Time() const override { return {}; }
  framework::errors::Error ValidateBasic() const override {
    return basic_.empty() ? framework::errors::Error() : framework::errors::New(basic_);
  }

 private:
  std::string basic_;
};

struct InfoEnv : ChainEnv {
  // Held by its concrete type because tests read `calls` from it, while `env` shares the same
  // object. Member initializers run before the constructor body, so `sw` is already set when it is
  // assigned there.
  std::shared_ptr<RecordingSwitch> sw = std::make_shared<RecordingSwitch>();
  InfoEnv() {
    env->P2PPeers = sw;
    env->P2PTransport = std::make_shared<FixedTransport>();
    env->ConsensusState = std::make_shared<FixedConsensus>();
  }
};

TEST(RPCInfoMethods, StatusOfANodeWithoutBlocks) {
  InfoEnv e;
  // Shows up in the answer as `"catching_up":true`.
  e.consensusSync->syncing = true;
  Context ctx;
  auto s = e.env->Status(ctx);
  ASSERT_TRUE(s.has_value());
  const std::string j = engine::libs::json::Marshal(*s).value_or("");
  // With no block stored, hashes are empty strings, heights are `"0"` and both times are the Unix
  // epoch, not missing fields. Each part is searched for by itself, so the order of fields does
  // not matter here.
  for (const char* part : {R"("latest_block_hash":"")", R"("latest_app_hash":"")", R"("latest_block_height":"0")",
                           R"("latest_block_time":"1970-01-01T00:00:00Z")", R"("earliest_block_height":"0")",
                           R"("earliest_block_time":"1970-01-01T00:00:00Z")", R"("catching_up":true)",
                           R"("moniker":"node0")"}) {
    EXPECT_NE(j.find(part), std::string::npos) << part << " in " << j;
  }
}

TEST(RPCInfoMethods, StatusVotingPowerAndEarliestBlock) {
  InfoEnv e;
  // Produces heights 1 to 52, which leaves room to prune and still have a few blocks.
  e.Grow(52);
  Context ctx;
  auto s = e.env->Status(ctx);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->ValidatorInfo.VotingPower, 10);
  EXPECT_EQ(s->SyncInfo.LatestBlockHeight, 52);
  EXPECT_EQ(s->SyncInfo.LatestBlockHash, e.chain.block_store->LoadBlockMeta(52)->BlockID.Hash);
  EXPECT_EQ(s->SyncInfo.EarliestBlockHeight, 1);

  // 50 is the first height kept: blocks 1 to 49 go, and the earliest height moves from 1 to 50.
  // `Status` must follow the store and not assume that a chain starts at 1.
  ASSERT_TRUE(e.chain.block_store->PruneBlocks(50, e.chain.state).has_value());
  auto pruned = e.env->Status(ctx);
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->SyncInfo.EarliestBlockHeight, 50);

  // Not in the set: no power, but its own key.
  e.env->PubKey = e.chain.signers[1]->Pub();
  // The key was swapped on the same environment, so this also shows that `Status` reads it on each
  // call.
  auto other = e.env->Status(ctx);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->ValidatorInfo.VotingPower, 0);
  EXPECT_EQ(other->ValidatorInfo.Address, e.chain.signers[1]->Pub()->Address());
}

TEST(RPCInfoMethods, NetInfoWithoutPeers) {
  InfoEnv e;
  Context ctx;
  // An empty peer list must be written as `[]` and not as `null`, and the count is a JSON string.
  auto n = e.env->NetInfo(ctx);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(engine::libs::json::Marshal(*n).value_or(""),
            R"J({"listening":true,"listeners":["Listener(@127.0.0.1:26656)"],"n_peers":"0","peers":[]})J");
}

TEST(RPCInfoMethods, DialMethods) {
  // The part before `@` is the peer's ID, here 40 characters. An address without that part is
  // refused.
  const std::string id(40, 'a');
  const std::string addr = id + "@127.0.0.1:26656";
  // One row per call. An empty `err` means success, and `calls` is what the switch must have been
  // told, in that order.
  struct Case {
    std::vector<std::string> peers;
    bool persistent, unconditional, private_;
    std::string err;
    std::vector<std::string> calls;
  };
  // In the second row the first address is good and the second is not, yet `calls` is empty: the
  // whole list is checked before the switch hears of any peer. The last two rows show that a flag
  // set to false makes no call, and that dialing comes after the marks are set, so a peer is
  // already known as private or persistent when it is dialed.
  for (const Case& c : {
           Case{{}, true, true, true, "no peers provided", {}},
           Case{{addr, "127.0.0.1:1"}, true, true, true, "address (127.0.0.1:1) does not contain ID", {}},
           Case{{addr}, false, true, true, "", {"private:1", "unconditional:1", "dial:1"}},
           Case{{addr}, true, false, false, "", {"persistent:1", "dial:1"}},
       }) {
    // A new environment for each row keeps the calls recorded by one row out of the next.
    InfoEnv e;
    Context ctx;
    auto r = e.env->UnsafeDialPeers(ctx, c.peers, c.persistent, c.unconditional, c.private_);
    EXPECT_EQ(ErrText(r), c.err);
    if (r) {
      EXPECT_EQ(r->Log, "Dialing peers in progress. See /net_info for details");
    }
    EXPECT_EQ(e.sw->calls, c.calls);
  }
  InfoEnv e;
  Context ctx;
  // Seeds have their own message for an empty list, different from the one for peers.
  EXPECT_EQ(ErrText(e.env->UnsafeDialSeeds(ctx, {})), "no seeds provided");
  auto seeds = e.env->UnsafeDialSeeds(ctx, {addr});
  ASSERT_TRUE(seeds.has_value());
  EXPECT_EQ(seeds->Log, "Dialing seeds in progress. See /net_info for details");
}

TEST(RPCInfoMethods, ConsensusStates) {
  InfoEnv e;
  Context ctx;
  // Both methods read the same fixed consensus state. The dump gives the full round state with a
  // peer list, the second method the short form with height, round and step joined in one string.
  auto d = e.env->DumpConsensusState(ctx);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(engine::libs::json::Marshal(*d).value_or(""), R"({"round_state":{"height":"3"},"peers":[]})");
  auto s = e.env->GetConsensusState(ctx);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(engine::libs::json::Marshal(*s).value_or(""), R"({"round_state":{"height/round/step":"3/0/1"}})");
}

TEST(RPCInfoMethods, ApplicationInfoAndQueriesPassThrough) {
  InfoEnv e;
  // Kept by its concrete type so that the recorded request can be read after the call has gone
  // through the environment.
  auto q = std::make_shared<RecordingQuery>();
  e.env->ProxyAppQuery = q;
  auto routes = GetRoutes(e.env);
  Context ctx;
  // Through the route: an omitted height reaches the application as 0.
  auto args = engine::rpc::jsonrpc::server::jsonParamsToArgs(*routes.at("aci_query"), R"({"path":"/store/x","data":"AB"})");
  // Stops here if parsing failed, since the next line dereferences the arguments.
  ASSERT_TRUE(args.has_value()) << args.error().Message();
  auto out = routes.at("aci_query")->f(ctx, *args);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(q->query.path(), "/store/x");
  // The parameter `"AB"` is read as hex, so the application gets the single byte 0xAB and not two
  // letters.
  EXPECT_EQ(q->query.data(), "\xAB");
  EXPECT_EQ(q->query.height(), 0);
  EXPECT_FALSE(q->query.prove());
  EXPECT_NE(out.result.value_or("").find("\"log\":\"answered\""), std::string::npos);

  auto info = e.env->ACIInfo(ctx);
  ASSERT_TRUE(info.has_value());
  // The caller passes none of these four values; the environment fills them in. A change to any of
  // those versions has to be matched here.
  EXPECT_EQ(q->info.version(), "0.39.0");
  EXPECT_EQ(q->info.block_version(), 11u);
  EXPECT_EQ(q->info.p2p_version(), 8u);
  EXPECT_EQ(q->info.aci_version(), "2.0.0");
  EXPECT_EQ(engine::libs::json::Marshal(*info).value_or(""), R"({"response":{"data":"kv"}})");
}

TEST(RPCInfoMethods, BroadcastEvidenceOutcomes) {
  InfoEnv e;
  Context ctx;
  // A null pointer must be answered with an error before anything is called on it.
  EXPECT_EQ(ErrText(e.env->BroadcastEvidence(ctx, nullptr)), "no evidence was provided");
  EXPECT_EQ(ErrText(e.env->BroadcastEvidence(ctx, std::make_shared<TestEvidence>("empty vote"))),
            "evidence.ValidateBasic failed: empty vote");
  // Neither refused call reached the evidence pool, so the basic check runs before the pool is
  // asked.
  EXPECT_EQ(e.evidence->added, 0);
  auto ok = e.env->BroadcastEvidence(ctx, std::make_shared<TestEvidence>());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Hash, std::string(32, '\x07'));
  // This evidence passes its basic check and the pool itself refuses it, which gives a different
  // prefix from the one above.
  e.evidence->refuse = framework::errors::New("invalid evidence: too old");
  EXPECT_EQ(ErrText(e.env->BroadcastEvidence(ctx, std::make_shared<TestEvidence>())),
            "failed to add evidence: invalid evidence: too old");
}

}  // namespace
}  // namespace engine::rpc::core
