// Queries and broadcasts through the client Context, over fakes of the
// engine RPC client and of gRPC connections.
#include <gtest/gtest.h>

#include <vector>

#include "engine/rpc/client/client_test_util.h"
#include "framework/client/broadcast.h"
#include "framework/client/context.h"
#include "framework/types/errors.h"
#include "halvoro/base/query/v1beta1/pagination.pb.h"
#include "halvoro/tx/v1beta1/service.pb.h"

namespace framework::client {
namespace {

using halvoro::base::query::v1beta1::PageRequest;
using halvoro::base::query::v1beta1::PageResponse;
namespace txpb = ::halvoro::tx::v1beta1;

// Answers every ACI query with `answer`, keeping what it was asked.
class FakeACI final : public ACIQueryClient {
 public:
  errors::Result<ACIQueryAnswer> ACIQuery(const core::RequestContextRef&, const std::string& path,
                                          const core::Bytes& data, int64_t height) const override {
    asked.push_back({path, data, height});
    return answer;
  }
  struct Asked {
    std::string path;
    core::Bytes data;
    int64_t height;
  };
  mutable std::vector<Asked> asked;
  ACIQueryAnswer answer;
};

// A gRPC connection that counts its calls and keeps their outgoing
// metadata.
class FakeConn final : public GRPCClientConn {
 public:
  errors::Error Invoke(const core::RequestContextRef&, std::string_view, const google::protobuf::Message*,
                       google::protobuf::Message*, const CallOptions& options) const override {
    ++calls;
    sent = options.Outgoing ? *options.Outgoing : Metadata{};
    return {};
  }
  mutable int calls = 0;
  mutable Metadata sent;
};

TEST(ContextQueries, ACIPathEncodesAsksAtTheHeightAndReportsTheAnswersHeight) {
  auto aci = std::make_shared<FakeACI>();
  PageResponse value;
  value.set_next_key("nk");
  value.set_total(3);
  aci->answer.Value = value.SerializeAsString();
  aci->answer.Height = 41;
  Context c;
  c.ACIClient = aci;
  c.Height = 9;
  PageRequest req;
  req.set_limit(5);
  struct Case {
    const char* what;
    const char* header;  // null: no outgoing metadata
    int64_t asked_height;
  } cases[] = {
      {"no header: the record's height", nullptr, 9},
      {"header 0 leaves the record's height", "0", 9},
      {"a header above 0 replaces it", "7", 7},
  };
  for (const Case& k : cases) {
    aci->asked.clear();
    Metadata out, header;
    if (k.header != nullptr) out.emplace("x-halvoro-block-height", k.header);
    CallOptions opts;
    opts.Outgoing = k.header ? &out : nullptr;
    opts.Header = &header;
    PageResponse reply;
    ASSERT_FALSE(c.Invoke(core::Background(), "/halvoro.bank.v1beta1.Query/Balance", &req, &reply, opts)) << k.what;
    ASSERT_EQ(aci->asked.size(), 1u) << k.what;
    EXPECT_EQ(aci->asked[0].path, "/halvoro.bank.v1beta1.Query/Balance") << k.what;
    EXPECT_EQ(aci->asked[0].data, req.SerializeAsString()) << k.what;
    EXPECT_EQ(aci->asked[0].height, k.asked_height) << k.what;
    EXPECT_EQ(reply.next_key(), "nk") << k.what;
    EXPECT_EQ(reply.total(), 3u) << k.what;
    ASSERT_EQ(header.count("x-halvoro-block-height"), 1u) << k.what;
    EXPECT_EQ(header.find("x-halvoro-block-height")->second, "41") << k.what;
  }
  // A bad header fails before anything is asked.
  aci->asked.clear();
  Metadata bad{{"x-halvoro-block-height", "-1"}};
  CallOptions opts;
  opts.Outgoing = &bad;
  PageResponse reply;
  const errors::Error err = c.Invoke(core::Background(), "/q", &req, &reply, opts);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, types::ErrInvalidRequest)) << err.Message();
  EXPECT_TRUE(aci->asked.empty());
}

TEST(ContextQueries, ApplicationCodesMapToGRPCCodesWhateverTheCodespace) {
  struct Case {
    uint32_t code;
    const char* codespace;
    uint32_t status;
  } cases[] = {
      {18, "sdk", 3}, {4, "sdk", 16}, {22, "sdk", 5}, {18, "bank", 3}, {22, "staking", 5},
      {2, "sdk", 2},  {5, "sdk", 2},  {19, "sdk", 2}, {1, "undefined", 2}, {7, "bank", 2},
  };
  for (const Case& k : cases) {
    auto aci = std::make_shared<FakeACI>();
    aci->answer.Code = k.code;
    aci->answer.Codespace = k.codespace;
    aci->answer.Log = "the log";
    Context c;
    c.ACIClient = aci;
    PageRequest req;
    PageResponse reply;
    const errors::Error err = c.Invoke(core::Background(), "/q", &req, &reply, {});
    ASSERT_TRUE(err) << k.code;
    const errors::GrpcStatus st = errors::GRPCStatusOf(err);
    EXPECT_EQ(st.code, k.status) << k.code << " " << k.codespace;
    EXPECT_EQ(st.message, "the log") << k.code;
  }
}

TEST(ContextQueries, NilRequestsBroadcastsAndTheGRPCPath) {
  auto conn = std::make_shared<FakeConn>();
  Context c;
  c.GRPCClient = conn;
  PageRequest req;
  PageResponse reply;
  // Nothing is called for an absent request or reply.
  EXPECT_EQ(c.Invoke(core::Background(), "/q", nullptr, &reply, {}).Message(),
            "request cannot be nil: invalid request");
  EXPECT_EQ(c.Invoke(core::Background(), "/q", &req, nullptr, {}).Message(),
            "request cannot be nil: invalid request");
  EXPECT_EQ(conn->calls, 0);

  // A broadcast never goes over gRPC, even with a connection set.
  txpb::BroadcastTxRequest bcast;
  bcast.set_tx_bytes("x");
  bcast.set_mode(txpb::BROADCAST_MODE_SYNC);
  EXPECT_EQ(c.Invoke(core::Background(), "/halvoro.tx.v1beta1.Service/BroadcastTx", &bcast, &reply, {}).Message(),
            "expected halvoro.tx.v1beta1.BroadcastTxResponse, got halvoro.base.query.v1beta1.PageResponse: "
            "invalid request");
  txpb::BroadcastTxResponse bres;
  EXPECT_EQ(c.Invoke(core::Background(), "/halvoro.tx.v1beta1.Service/BroadcastTx", &bcast, &bres, {}).Message(),
            "no RPC client is defined in offline mode");
  EXPECT_EQ(conn->calls, 0);

  // Height picks the connection but is not sent.
  auto old = std::make_shared<FakeConn>();
  auto provider = std::make_shared<GRPCConnProvider>();
  provider->DefaultConn = conn;
  provider->HistoricalConns[{1, 10}] = old;
  c.GRPCConnProvider = provider;
  c.Height = 5;
  ASSERT_FALSE(c.Invoke(core::Background(), "/q", &req, &reply, {}));
  EXPECT_EQ(old->calls, 1);
  EXPECT_TRUE(old->sent.empty());
  c.Height = 0;
  Metadata at12{{"x-halvoro-block-height", "12"}};
  CallOptions opts;
  opts.Outgoing = &at12;
  ASSERT_FALSE(c.Invoke(core::Background(), "/q", &req, &reply, opts));
  EXPECT_EQ(conn->calls, 1);
  EXPECT_EQ(conn->sent, at12);
}

// An engine whose broadcasts fail with `fail`, or answer.
class FakeEngine final : public engine::rpc::client::testing::UnimplementedClient {
 public:
  using Res = engine::rpc::client::Result<engine::rpc::client::ResultBroadcastTx>;
  Res BroadcastTxSync(const engine::rpc::client::RequestContextRef&, const core::Bytes& tx) override {
    sent.emplace_back("sync", tx);
    return answer();
  }
  Res BroadcastTxAsync(const engine::rpc::client::RequestContextRef&, const core::Bytes& tx) override {
    sent.emplace_back("async", tx);
    return answer();
  }
  Res answer() const {
    if (fail) return errors::Fail(fail);
    engine::rpc::client::ResultBroadcastTx r;
    r.Code = 0;
    r.Hash = engine::libs::bytes::HexBytes(std::string("\xab\xcd", 2));
    return r;
  }
  engine::rpc::client::Result<engine::rpc::client::ResultACIQuery> ACIQueryWithOptions(
      const engine::rpc::client::RequestContextRef&, const std::string& path,
      const engine::libs::bytes::HexBytes& data, engine::rpc::client::ACIQueryOptions opts) override {
    queried.push_back({path, data.Bytes(), opts.Height, opts.Prove});
    engine::rpc::client::ResultACIQuery r;
    r.Response.Msg = query_answer;
    return r;
  }
  struct Queried {
    std::string path;
    core::Bytes data;
    int64_t height;
    bool prove;
  };
  errors::Error fail;
  std::vector<std::pair<std::string, core::Bytes>> sent;
  std::vector<Queried> queried;
  olvenar::aci::ResponseQuery query_answer;
};

TEST(ContextQueries, RawQueriesAskTheEngineAtTheRecordsHeight) {
  auto engine = std::make_shared<FakeEngine>();
  engine->query_answer.set_value("v");
  engine->query_answer.set_height(12);
  Context c;
  c.Client = engine;
  c.Height = 4;
  auto plain = c.Query("/app/version");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->Value, "v");
  EXPECT_EQ(plain->Height, 12);
  auto store = c.QueryStore("k1", "bank");
  ASSERT_TRUE(store);
  ASSERT_EQ(engine->queried.size(), 2u);
  EXPECT_EQ(engine->queried[0].path, "/app/version");
  EXPECT_EQ(engine->queried[0].data, "");
  EXPECT_EQ(engine->queried[1].path, "/store/bank/key");
  EXPECT_EQ(engine->queried[1].data, "k1");
  for (const auto& q : engine->queried) {
    EXPECT_EQ(q.height, 4);
    EXPECT_FALSE(q.prove);
  }
  engine->query_answer.set_code(22);
  engine->query_answer.set_log("no such key");
  auto missing = c.QueryWithData("/custom", "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GRPCStatusOf(missing.error()).code, 5u);
  EXPECT_EQ(errors::GRPCStatusOf(missing.error()).message, "no such key");

  EXPECT_EQ(Context{}.Query("/x").error().Message(), "no RPC client is defined in offline mode");
  EXPECT_EQ(Context{}.NewStream().Message(), "streaming rpc not supported");

  auto conn = std::make_shared<FakeConn>();
  auto old = std::make_shared<FakeConn>();
  Context g;
  g.GRPCClient = conn;
  EXPECT_EQ(g.GetGRPCConn(3), conn);
  auto provider = std::make_shared<GRPCConnProvider>();
  provider->DefaultConn = conn;
  provider->HistoricalConns[{1, 10}] = old;
  g.GRPCConnProvider = provider;
  EXPECT_EQ(g.GetGRPCConn(3), old);
  EXPECT_EQ(g.GetGRPCConn(11), conn);
  EXPECT_EQ(g.GetGRPCConn(0), conn);
}

TEST(ContextBroadcast, KnownMempoolRejectionsAreCodedAnswers) {
  const std::string hash = "21613F118720567AF4128B2FBA338DCF5BA1ECDAD9451EB490F8B0F0FCAFA4AD";  // sha256("signed-tx")
  struct Case {
    const char* what;
    std::string error;
    uint32_t code;  // 0: the error stays a failure
  } cases[] = {
      {"cache", "tx already exists in cache", 19},
      {"cache, any case, inside a longer text", "rpc error: TX Already Exists In Cache (retry later)", 19},
      {"full", "mempool is full: number of txs 5000 (max: 5000)", 20},
      {"too large", "Tx Too Large: max size is 1048576, but got 2000000", 21},
      {"the first test that holds wins", "mempool is full; tx too large", 20},
      {"other", "connection refused", 0},
  };
  for (const Case& k : cases) {
    auto got = CheckZarvError(errors::New(k.error), "signed-tx");
    if (k.code == 0) {
      EXPECT_FALSE(got) << k.what;
      continue;
    }
    ASSERT_TRUE(got) << k.what;
    EXPECT_EQ(got->Code, k.code) << k.what;
    EXPECT_EQ(got->Codespace, "sdk") << k.what;
    EXPECT_EQ(got->TxHash, hash) << k.what;
    EXPECT_EQ(got->RawLog, "") << k.what;
    EXPECT_EQ(got->Data, "") << k.what;
    EXPECT_FALSE(got->Logs) << k.what;
    EXPECT_EQ(got->Height, 0) << k.what;
  }
  EXPECT_FALSE(CheckZarvError(errors::Error(), "signed-tx"));

  // Through the record: a rejection is success with the coded response.
  auto engine = std::make_shared<FakeEngine>();
  engine->fail = errors::New("tx already exists in cache");
  Context c;
  c.Client = engine;
  auto res = c.BroadcastTx("signed-tx");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Code, 19u);
  EXPECT_EQ(res->TxHash, hash);
  auto direct = c.WithBroadcastMode("block").BroadcastTxAsync("signed-tx");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->Code, 19u);
  EXPECT_EQ(engine->sent.back().first, "async");
  engine->fail = errors::New("connection refused");
  auto failed = c.WithBroadcastMode("async").BroadcastTx("signed-tx");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "connection refused");
}

TEST(ContextBroadcast, ModesAndTheTransactionService) {
  auto engine = std::make_shared<FakeEngine>();
  Context c;
  c.Client = engine;
  struct Case {
    std::string mode;
    std::string error;  // empty: success
  } cases[] = {
      {"sync", ""},
      {"async", ""},
      {"block", "unsupported return type block; supported types: sync, async"},
      {"", "unsupported return type ; supported types: sync, async"},
      {"SYNC", "unsupported return type SYNC; supported types: sync, async"},
  };
  for (const Case& k : cases) {
    engine->sent.clear();
    auto res = c.WithBroadcastMode(k.mode).BroadcastTx("b");
    if (!k.error.empty()) {
      ASSERT_FALSE(res) << k.mode;
      EXPECT_EQ(res.error().Message(), k.error);
      EXPECT_TRUE(engine->sent.empty()) << k.mode;
      continue;
    }
    ASSERT_TRUE(res) << k.mode << ": " << res.error().Message();
    EXPECT_EQ(res->TxHash, "ABCD");
    ASSERT_EQ(engine->sent.size(), 1u);
    EXPECT_EQ(engine->sent[0].first, k.mode);
  }

  struct ServiceCase {
    int mode;
    bool bytes;
    std::string error;
    const char* sent;
  } service[] = {
      {txpb::BROADCAST_MODE_SYNC, true, "", "sync"},
      {txpb::BROADCAST_MODE_ASYNC, true, "", "async"},
      {1 /* BLOCK */, true, "unsupported return type unspecified; supported types: sync, async", ""},
      {txpb::BROADCAST_MODE_UNSPECIFIED, true, "unsupported return type unspecified; supported types: sync, async",
       ""},
      {77, true, "unsupported return type unspecified; supported types: sync, async", ""},
      {1 /* BLOCK */, false, "rpc error: code = InvalidArgument desc = invalid empty tx", ""},
  };
  for (const ServiceCase& k : service) {
    engine->sent.clear();
    txpb::BroadcastTxRequest req;
    req.set_mode(static_cast<txpb::BroadcastMode>(k.mode));
    if (k.bytes) req.set_tx_bytes("b");
    txpb::BroadcastTxResponse reply;
    const errors::Error err = c.Invoke(core::Background(), "/halvoro.tx.v1beta1.Service/BroadcastTx", &req, &reply, {});
    if (!k.error.empty()) {
      ASSERT_TRUE(err) << k.mode;
      EXPECT_EQ(err.Message(), k.error) << k.mode;
      EXPECT_TRUE(engine->sent.empty()) << k.mode;
      continue;
    }
    ASSERT_FALSE(err) << k.mode << ": " << err.Message();
    ASSERT_EQ(engine->sent.size(), 1u);
    EXPECT_EQ(engine->sent[0].first, k.sent);
    EXPECT_EQ(reply.tx_response().txhash(), "ABCD");
  }
}

}  // namespace
}  // namespace framework::client
