#include "engine/rpc/client/http/http.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/rpc/client/http/http_test_util_test.h"
#include "engine/rpc/jsonrpc/client/canned_server_test.h"
#include "framework/core/notification.h"
#include "engine/rpc/jsonrpc/client/ws_test_server_test.h"
#include "engine/types/evidence.h"
#include "engine/types/vote_test_util.h"
#include "framework/core/base64.h"

namespace engine::rpc::client::http {
namespace {

using engine::rpc::jsonrpc::types::Context;
using framework::core::Background;
using testing::TypedEnv;
namespace json = engine::libs::json;

template <typename T>
Result<std::string> Encoded(const Result<T>& r) {
  if (!r) return framework::errors::Fail(r.error());
  return json::Marshal(*r);
}

engine::rpc::core::Bytes VB(const std::string& s) { return engine::rpc::core::Bytes(s.begin(), s.end()); }

// The environment's record as it reads after the wire (the codec reads an
// empty list as an absent one).
template <typename T>
Result<std::string> Direct(const Result<T>& r) {
  auto enc = Encoded(r);
  if (!enc) return enc;
  std::remove_cvref_t<decltype(*r)> back;
  if (Error err = json::Unmarshal(*enc, &back)) return framework::errors::Fail(err);
  return json::Marshal(back);
}

struct TypedCase {
  const char* method;
  std::string params;  // what the server must receive
  std::function<Result<std::string>(HTTP&)> client;
  // The environment's own answer; absent for calls that change the node.
  std::function<Result<std::string>(engine::rpc::core::Environment&, Context&)> direct;
};

TEST(HTTPTypedClient, EveryMethodSendsItsParametersAndDecodesTheNodesRecord) {
  TypedEnv e;
  e.Grow(3, 2);
  auto ctx = Background();
  const auto meta = e.chain.block_store->LoadBlockMeta(2);
  ASSERT_NE(meta, nullptr);
  const std::string blockHash = meta->BlockID.Hash.Bytes();
  const std::string txHash = engine::types::Tx(engine::rpc::core::testing::KV(2, 1)).Hash();
  ASSERT_EQ(txHash.size(), 32U);
  const std::string b64Block = framework::core::Base64Encode(blockHash);
  const std::string hexBlock = meta->BlockID.Hash.String();
  ASSERT_EQ(hexBlock.size(), 64U);
  const HexBytes data(std::string("\x01\xAB", 2));

  const TypedCase cases[] = {
      {"status", "{}", [&](HTTP& c) { return Encoded(c.Status(ctx)); }, nullptr},
      {"aci_info", "{}", [&](HTTP& c) { return Encoded(c.ACIInfo(ctx)); },
       [](auto& env, auto& cx) { return Direct(env.ACIInfo(cx)); }},
      {"aci_query", R"({"data":"01AB","height":"0","path":"/store","prove":false})",
       [&](HTTP& c) { return Encoded(c.ACIQuery(ctx, "/store", data)); },
       [&](auto& env, auto& cx) { return Direct(env.ACIQuery(cx, "/store", data, 0, false)); }},
      {"aci_query", R"({"data":"01AB","height":"2","path":"/store","prove":true})",
       [&](HTTP& c) { return Encoded(c.ACIQueryWithOptions(ctx, "/store", data, {2, true})); },
       [&](auto& env, auto& cx) { return Direct(env.ACIQuery(cx, "/store", data, 2, true)); }},
      {"check_tx", R"({"tx":"YT1i"})", [&](HTTP& c) { return Encoded(c.CheckTx(ctx, "a=b")); },
       [](auto& env, auto& cx) { return Direct(env.CheckTx(cx, VB("a=b"))); }},
      {"unconfirmed_txs", R"({"limit":"5"})", [&](HTTP& c) { return Encoded(c.UnconfirmedTxs(ctx, 5)); },
       [](auto& env, auto& cx) { return Direct(env.UnconfirmedTxs(cx, 5)); }},
      {"unconfirmed_txs", "{}", [&](HTTP& c) { return Encoded(c.UnconfirmedTxs(ctx, std::nullopt)); },
       [](auto& env, auto& cx) { return Direct(env.UnconfirmedTxs(cx, std::nullopt)); }},
      {"num_unconfirmed_txs", "{}", [&](HTTP& c) { return Encoded(c.NumUnconfirmedTxs(ctx)); },
       [](auto& env, auto& cx) { return Direct(env.NumUnconfirmedTxs(cx)); }},
      {"net_info", "{}", [&](HTTP& c) { return Encoded(c.NetInfo(ctx)); },
       [](auto& env, auto& cx) { return Direct(env.NetInfo(cx)); }},
      {"dump_consensus_state", "{}", [&](HTTP& c) { return Encoded(c.DumpConsensusState(ctx)); },
       [](auto& env, auto& cx) { return Direct(env.DumpConsensusState(cx)); }},
      {"consensus_state", "{}", [&](HTTP& c) { return Encoded(c.ConsensusState(ctx)); },
       [](auto& env, auto& cx) { return Direct(env.GetConsensusState(cx)); }},
      {"consensus_params", R"({"height":"2"})", [&](HTTP& c) { return Encoded(c.ConsensusParams(ctx, 2)); },
       [](auto& env, auto& cx) { return Direct(env.ConsensusParams(cx, 2)); }},
      {"health", "{}", [&](HTTP& c) { return Encoded(c.Health(ctx)); },
       [](auto& env, auto& cx) { return Direct(env.Health(cx)); }},
      {"blockchain", R"({"maxHeight":"3","minHeight":"1"})",
       [&](HTTP& c) { return Encoded(c.BlockchainInfo(ctx, 1, 3)); },
       [](auto& env, auto& cx) { return Direct(env.BlockchainInfo(cx, 1, 3)); }},
      {"genesis", "{}", [&](HTTP& c) { return Encoded(c.Genesis(ctx)); },
       [](auto& env, auto& cx) { return Direct(env.Genesis(cx)); }},
      {"genesis_chunked", R"({"chunk":"0"})", [&](HTTP& c) { return Encoded(c.GenesisChunked(ctx, 0)); },
       [](auto& env, auto& cx) { return Direct(env.GenesisChunked(cx, 0)); }},
      {"block", "{}", [&](HTTP& c) { return Encoded(c.Block(ctx, std::nullopt)); },
       [](auto& env, auto& cx) { return Direct(env.Block(cx, std::nullopt)); }},
      {"block", R"({"height":"2"})", [&](HTTP& c) { return Encoded(c.Block(ctx, 2)); },
       [](auto& env, auto& cx) { return Direct(env.Block(cx, 2)); }},
      {"block_by_hash", R"({"hash":")" + b64Block + "\"}", [&](HTTP& c) { return Encoded(c.BlockByHash(ctx, blockHash)); },
       [&](auto& env, auto& cx) { return Direct(env.BlockByHash(cx, VB(blockHash))); }},
      {"block_results", R"({"height":"2"})", [&](HTTP& c) { return Encoded(c.BlockResults(ctx, 2)); },
       [](auto& env, auto& cx) { return Direct(env.BlockResults(cx, 2)); }},
      {"header", R"({"height":"1"})", [&](HTTP& c) { return Encoded(c.Header(ctx, 1)); },
       [](auto& env, auto& cx) { return Direct(env.Header(cx, 1)); }},
      {"header_by_hash", R"({"hash":")" + hexBlock + "\"}",
       [&](HTTP& c) { return Encoded(c.HeaderByHash(ctx, HexBytes(blockHash))); },
       [&](auto& env, auto& cx) { return Direct(env.HeaderByHash(cx, HexBytes(blockHash))); }},
      {"commit", R"({"height":"2"})", [&](HTTP& c) { return Encoded(c.Commit(ctx, 2)); },
       [](auto& env, auto& cx) { return Direct(env.Commit(cx, 2)); }},
      {"tx", R"({"hash":")" + framework::core::Base64Encode(txHash) + R"(","prove":true})",
       [&](HTTP& c) { return Encoded(c.Tx(ctx, txHash, true)); },
       [&](auto& env, auto& cx) { return Direct(env.Tx(cx, VB(txHash), true)); }},
      {"tx_search", R"({"order_by":"asc","page":"1","prove":false,"query":"tx.height=2"})",
       [&](HTTP& c) { return Encoded(c.TxSearch(ctx, "tx.height=2", false, 1, std::nullopt, "asc")); },
       [](auto& env, auto& cx) { return Direct(env.TxSearch(cx, "tx.height=2", false, 1, std::nullopt, "asc")); }},
      // The envelope escapes <, > and & as the standard encoder does.
      {"block_search", R"({"order_by":"desc","per_page":"5","query":"block.height \u003e 1"})",
       [&](HTTP& c) { return Encoded(c.BlockSearch(ctx, "block.height > 1", std::nullopt, 5, "desc")); },
       [](auto& env, auto& cx) { return Direct(env.BlockSearch(cx, "block.height > 1", std::nullopt, 5, "desc")); }},
      {"validators", R"({"per_page":"10"})",
       [&](HTTP& c) { return Encoded(c.Validators(ctx, std::nullopt, std::nullopt, 10)); },
       [](auto& env, auto& cx) { return Direct(env.Validators(cx, std::nullopt, std::nullopt, 10)); }},
      {"validators", R"({"height":"2","page":"1","per_page":"1"})",
       [&](HTTP& c) { return Encoded(c.Validators(ctx, 2, 1, 1)); },
       [](auto& env, auto& cx) { return Direct(env.Validators(cx, 2, 1, 1)); }},
  };
  for (const TypedCase& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.params);
    const size_t before = e.Recorded().size();
    auto got = tc.client(*e.client);
    const auto seen = e.Recorded();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, tc.method);
    EXPECT_EQ(seen.back().params, tc.params);
    if (!tc.direct) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
      continue;
    }
    Context cx;
    auto want = tc.direct(*e.env, cx);
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : got.error().Message());
    if (want) {
      EXPECT_EQ(*got, *want);
    } else {
      EXPECT_NE(got.error().Message().find(want.error().Message()), std::string::npos) << got.error().Message();
    }
  }
}

TEST(HTTPTypedClient, BroadcastsSendTheTransactionInBase64) {
  TypedEnv e;
  struct Case {
    const char* method;
    std::function<Result<HexBytes>(HTTP&)> call;
  };
  auto ctx = Background();
  const Case cases[] = {
      {"broadcast_tx_async",
       [&](HTTP& c) -> Result<HexBytes> {
         auto r = c.BroadcastTxAsync(ctx, "k1=v1");
         if (!r) return framework::errors::Fail(r.error());
         return r->Hash;
       }},
      {"broadcast_tx_sync",
       [&](HTTP& c) -> Result<HexBytes> {
         auto r = c.BroadcastTxSync(ctx, "k2=v2");
         if (!r) return framework::errors::Fail(r.error());
         return r->Hash;
       }},
      // The application refuses it at its check: the answer comes at once.
      {"broadcast_tx_commit",
       [&](HTTP& c) -> Result<HexBytes> {
         auto r = c.BroadcastTxCommit(ctx, "no-equals-sign");
         if (!r) return framework::errors::Fail(r.error());
         EXPECT_EQ(r->CheckTx.Msg.code(), 1U);
         EXPECT_EQ(r->Height, 0);
         return r->Hash;
       }},
  };
  const char* tx[] = {"k1=v1", "k2=v2", "no-equals-sign"};
  const char* b64[] = {"azE9djE=", "azI9djI=", "bm8tZXF1YWxzLXNpZ24="};  // python3 base64
  for (int i = 0; i < 3; ++i) {
    auto hash = cases[i].call(*e.client);
    ASSERT_TRUE(hash.has_value()) << hash.error().Message();
    EXPECT_EQ(hash->Bytes(), engine::types::Tx(tx[i]).Hash());
    const auto seen = e.Recorded();
    EXPECT_EQ(seen.back().method, cases[i].method);
    EXPECT_EQ(seen.back().params, std::string(R"({"tx":")") + b64[i] + "\"}");
  }
}

// Two prevotes of one validator for different blocks at one height: the
// least evidence the node's checks accept.
engine::types::DuplicateVoteEvidencePtr DuplicatePrevotes() {
  namespace tu = engine::types::testutil;
  const auto f = tu::MakeValidators(1);
  auto a = tu::SignedVote(f, 0, engine::types::PrevoteType, tu::MakeBlockID('a'));
  auto b = tu::SignedVote(f, 0, engine::types::PrevoteType, tu::MakeBlockID('c'));
  auto ev = engine::types::NewDuplicateVoteEvidence(a, b, tu::TestTime(), f.vals.get());
  EXPECT_TRUE(ev.has_value());
  return ev.value_or(nullptr);
}

TEST(HTTPTypedClient, BroadcastEvidenceSendsTheTypedFormAndTheNodeJudgesIt) {
  TypedEnv e;
  auto ev = DuplicatePrevotes();
  ASSERT_NE(ev, nullptr);
  auto ok = e.client->BroadcastEvidence(Background(), ev);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  // The node hashed what it decoded: the same evidence as sent.
  EXPECT_EQ(ok->Hash, ev->Hash());
  EXPECT_EQ(e.evidence->added, 1);
  const auto seen = e.Recorded();
  EXPECT_EQ(seen.back().method, "broadcast_evidence");
  EXPECT_TRUE(seen.back().params.starts_with(
      R"({"evidence":{"type":"olvenar/DuplicateVoteEvidence","value":{"vote_a":{"type":1,"height":"1",)"))
      << seen.back().params;

  // The votes swapped: only the order check refuses it.
  auto swapped = std::make_shared<engine::types::DuplicateVoteEvidence>(*ev);
  std::swap(swapped->VoteA, swapped->VoteB);
  struct Case {
    engine::types::EvidencePtr ev;
    Error refuse;
    const char* text;
  };
  const Case cases[] = {
      {swapped, {}, "evidence.ValidateBasic failed: duplicate votes in invalid order"},
      {ev, framework::errors::New("invalid evidence: too old"), "failed to add evidence: invalid evidence: too old"},
  };
  for (const Case& c : cases) {
    e.evidence->refuse = c.refuse;
    const int added = e.evidence->added;
    auto r = e.client->BroadcastEvidence(Background(), c.ev);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Message(),
              std::string("error in json rpc client, with http response metadata: (Status: 200 OK, Protocol "
                          "HTTP/1.1). RPC error -32603 - Internal error: ") +
                  c.text);
    EXPECT_EQ(e.evidence->added, added + (c.refuse ? 1 : 0));
  }
}

TEST(HTTPTypedClient, BatchOfStatusAndBlock) {
  TypedEnv e;
  e.Grow(2);
  auto batch = e.client->NewBatch();
  auto status = batch->Status(Background());
  auto block = batch->Block(Background(), 2);
  ASSERT_TRUE(status.has_value() && block.has_value());
  EXPECT_EQ(batch->Count(), 2U);
  EXPECT_EQ(e.Recorded().size(), 0U);
  auto out = batch->Send(Background());
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  ASSERT_EQ(out->size(), 2U);
  EXPECT_EQ(batch->Count(), 0U);
  EXPECT_EQ((*status)->SyncInfo.LatestBlockHeight, 2);
  ASSERT_NE((*block)->Block, nullptr);
  EXPECT_EQ((*block)->Block->Header.Height, 2);
  Context cx;
  auto want = e.env->Block(cx, 2);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(json::Marshal(**block), json::Marshal(*want));
  const auto seen = e.Recorded();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].method, "status");
  EXPECT_EQ(seen[1].method, "block");
}

TEST(HTTPTypedClient, NodeErrorsPassThroughUnchanged) {
  TypedEnv e;
  auto r = e.client->Block(Background(), 7);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "error in json rpc client, with http response metadata: (Status: 200 OK, Protocol "
            "HTTP/1.1). RPC error -32603 - Internal error: height 7 must be less than or equal to the current "
            "blockchain height 0");
}

// NewWithTimeout's bound covers the whole call: a node that takes the
// request and does not answer (within 20 s) ends it with the client's
// timeout.
TEST(HTTPTypedClient, NewWithTimeoutEndsACallTheNodeNeverAnswers) {
  auto release = std::make_shared<framework::core::Notification>();
  engine::rpc::jsonrpc::client::testing::CannedServer node([release](const auto&) {
    (void)release->WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    return std::pair{200, std::string(R"({"jsonrpc":"2.0","id":0,"result":{}})")};
  });
  auto c = HTTP::NewWithTimeout(node.remote(), "/websocket", 1);
  ASSERT_TRUE(c.has_value());
  auto r = (*c)->Status(Background());
  release->Notify();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("Client.Timeout exceeded"), std::string::npos) << r.error().Message();
}

TEST(HTTPTypedClient, PasswordNeverShows) {
  TypedEnv e("alice:s3cret@");
  auto [w, logger] = engine::rpc::jsonrpc::client::testing::CaptureLogger();
  e.client->SetLogger(logger);
  EXPECT_EQ(e.client->Remote(), e.remote("alice:s3cret@"));
  EXPECT_TRUE(e.client->Health(Background()).has_value());
  std::vector<std::string> texts{e.client->String(), e.client->events().ws().String()};
  auto bad = HTTP::New("http://alice:s3cret@127.0.0.1:99999x", "/websocket");
  ASSERT_FALSE(bad.has_value());
  texts.push_back(bad.error().Message());
  EXPECT_EQ(texts.back(), "invalid remote http://alice:xxxxx@127.0.0.1:99999x: invalid port \":99999x\" after host");
  auto down = HTTP::New("http://alice:s3cret@127.0.0.1:1", "/websocket");
  ASSERT_TRUE(down.has_value());
  (*down)->SetLogger(logger);
  auto r = (*down)->Status(Background());
  ASSERT_FALSE(r.has_value());
  texts.push_back(r.error().Message());
  Error startErr = (*down)->Start();
  ASSERT_TRUE(startErr);
  texts.push_back(startErr.Message());
  texts.push_back(w->text());
  for (const auto& t : texts) EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
}

}  // namespace
}  // namespace engine::rpc::client::http
