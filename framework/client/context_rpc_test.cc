// Queries and broadcasts through the client Context, over fakes of the
// engine RPC client and of gRPC connections.
#include <gtest/gtest.h>

#include <vector>

#include "framework/client/broadcast.h"
#include "framework/client/context.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "framework/types/errors.h"
#include "framework/codec/proto_codec.h"
#include "halvoro/auth/v1beta1/query.pb.h"
#include "halvoro/base/query/v1beta1/pagination.pb.h"
#include "halvoro/tx/v1beta1/service.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client {
namespace {

using halvoro::base::query::v1beta1::PageRequest;
using halvoro::base::query::v1beta1::PageResponse;
namespace txpb = ::halvoro::tx::v1beta1;
namespace authpb = ::halvoro::auth::v1beta1;

// Answers every ACI query with `answer` (or fails with `fail`), keeping
// what it was asked.
class FakeACI final : public testutil::UnimplementedZarvRPC {
 public:
  // The question is recorded before the fake decides to fail, so a test can tell a call that
  // failed here from one that never arrived.
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                             const HexBytes& data, ACIQueryOptions opts) override {
    asked.push_back({path, data.Bytes(), opts.Height, opts.Prove, ctx});
    // A set `fail` wins over `answer`, whatever code the answer holds.
    if (fail) return errors::Fail(fail);
    ResultACIQuery r;
    r.Response.Msg = answer;
    return r;
  }
  // One call as it arrived; ctx is kept so that a test can compare it by identity with the context
  // it passed in.
  struct Asked {
    std::string path;
    core::Bytes data;
    int64_t height;
    bool prove;
    RequestContextRef ctx;
  };
  std::vector<Asked> asked;
  olvenar::aci::ResponseQuery answer;
  errors::Error fail;
};

// A gRPC connection that counts its calls and keeps their outgoing
// metadata.
class FakeConn final : public GRPCClientConn {
 public:
  // Invoke is const in the interface, which is why the two fields it records into are mutable. The
  // reply is left untouched and the call always succeeds.
  errors::Error Invoke(const core::RequestContextRef&, std::string_view, const google::protobuf::Message*,
                       google::protobuf::Message*, const CallOptions& options) const override {
    ++calls;
    // Absent metadata is kept as an empty map, so an empty `sent` means that no height went along.
    // Each call overwrites what the last one left.
    sent = options.Outgoing ? *options.Outgoing : Metadata{};
    return {};
  }
  mutable int calls = 0;
  mutable Metadata sent;
};

// Follows one Invoke through the ACI path: the request is encoded, asked at the chosen height, and
// the answer decoded into the reply. The answer's height, 41, differs from both 9 and 7, so a
// header that merely echoed the height asked for would fail.
TEST(ContextQueries, ACIPathEncodesAsksAtTheHeightAndReportsTheAnswersHeight) {
  auto aci = std::make_shared<FakeACI>();
  PageResponse value;
  value.set_next_key("nk");
  value.set_total(3);
  aci->answer.set_value(value.SerializeAsString());
  aci->answer.set_height(41);
  Context c;
  c.Client = aci;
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
  // All cases share one fake, so its record is cleared each time and the count below stays at one
  // call per case.
  for (const Case& k : cases) {
    aci->asked.clear();
    Metadata out, header;
    if (k.header != nullptr) out.emplace("x-halvoro-block-height", k.header);
    CallOptions opts;
    // The first case passes a null pointer, not an empty map: Outgoing may be absent altogether.
    opts.Outgoing = k.header ? &out : nullptr;
    opts.Header = &header;
    PageResponse reply;
    // An Error is true when it holds a failure, so ASSERT_FALSE here means that the call
    // succeeded.
    ASSERT_FALSE(c.Invoke(core::Background(), "/halvoro.bank.v1beta1.Query/Balance", &req, &reply, opts)) << k.what;
    ASSERT_EQ(aci->asked.size(), 1u) << k.what;
    EXPECT_EQ(aci->asked[0].path, "/halvoro.bank.v1beta1.Query/Balance") << k.what;
    // The query's data is the plain protobuf encoding of the request, with nothing wrapped around
    // it.
    EXPECT_EQ(aci->asked[0].data, req.SerializeAsString()) << k.what;
    EXPECT_EQ(aci->asked[0].height, k.asked_height) << k.what;
    EXPECT_EQ(reply.next_key(), "nk") << k.what;
    EXPECT_EQ(reply.total(), 3u) << k.what;
    ASSERT_EQ(header.count("x-halvoro-block-height"), 1u) << k.what;
    EXPECT_EQ(header.find("x-halvoro-block-height")->second, "41") << k.what;
  }
  // A bad header fails before anything is asked.
  aci->asked.clear();
  // A negative height is refused, not taken as "latest" or replaced by the record's 9.
  Metadata bad{{"x-halvoro-block-height", "-1"}};
  CallOptions opts;
  opts.Outgoing = &bad;
  PageResponse reply;
  const errors::Error err = c.Invoke(core::Background(), "/q", &req, &reply, opts);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, types::ErrInvalidRequest)) << err.Message();
  EXPECT_TRUE(aci->asked.empty());
}

// Codes 18, 4 and 22 have a gRPC code of their own, and the rest become 2 (Unknown). The pairs
// {18, "sdk"} and {18, "bank"} both expect 3, which shows that the codespace plays no part.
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
    aci->answer.set_code(k.code);
    aci->answer.set_codespace(k.codespace);
    aci->answer.set_log("the log");
    Context c;
    c.Client = aci;
    PageRequest req;
    PageResponse reply;
    const errors::Error err = c.Invoke(core::Background(), "/q", &req, &reply, {});
    ASSERT_TRUE(err) << k.code;
    // The status is read back out of the error; its message is the answer's log alone, without
    // code or codespace added.
    const errors::GrpcStatus st = errors::GRPCStatusOf(err);
    EXPECT_EQ(st.code, k.status) << k.code << " " << k.codespace;
    EXPECT_EQ(st.message, "the log") << k.code;
  }
}

// Walks through Invoke's choices in order: absent arguments first, then the broadcast, then the
// gRPC connection. The context has no Client, so whatever needs the engine fails with the offline
// error instead of reaching a fake.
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
  // The reply's type is checked before the client is needed: there is no Client here, yet the
  // error is about the type.
  EXPECT_EQ(c.Invoke(core::Background(), "/halvoro.tx.v1beta1.Service/BroadcastTx", &bcast, &reply, {}).Message(),
            "expected halvoro.tx.v1beta1.BroadcastTxResponse, got halvoro.base.query.v1beta1.PageResponse: "
            "invalid request");
  txpb::BroadcastTxResponse bres;
  // With the right reply type the request gets as far as the engine broadcast and stops at the
  // absent Client, although a working gRPC connection is set.
  EXPECT_EQ(c.Invoke(core::Background(), "/halvoro.tx.v1beta1.Service/BroadcastTx", &bcast, &bres, {}).Message(),
            "no RPC client is defined in offline mode");
  EXPECT_EQ(conn->calls, 0);

  // Height picks the connection but is not sent.
  auto old = std::make_shared<FakeConn>();
  auto provider = std::make_shared<GRPCConnProvider>();
  provider->DefaultConn = conn;
  // Heights 1 to 10 belong to `old`; everything else goes to DefaultConn.
  provider->HistoricalConns[{1, 10}] = old;
  c.GRPCConnProvider = provider;
  c.Height = 5;
  // Height 5 lies in {1, 10}, so the call goes to `old`. The record's height only selects the
  // connection and is not added to the metadata.
  ASSERT_FALSE(c.Invoke(core::Background(), "/q", &req, &reply, {}));
  EXPECT_EQ(old->calls, 1);
  EXPECT_TRUE(old->sent.empty());
  // With Height below 1 the outgoing metadata decides: 12 lies outside {1, 10}, so the default
  // connection is used.
  c.Height = 0;
  Metadata at12{{"x-halvoro-block-height", "12"}};
  CallOptions opts;
  opts.Outgoing = &at12;
  ASSERT_FALSE(c.Invoke(core::Background(), "/q", &req, &reply, opts));
  EXPECT_EQ(conn->calls, 1);
  // Metadata the caller supplied is passed on unchanged, even though it was also read to pick the
  // connection.
  EXPECT_EQ(conn->sent, at12);
}

// An engine whose broadcasts fail with `fail`, or answer.
class FakeEngine final : public testutil::UnimplementedZarvRPC {
 public:
  using Res = engine::rpc::client::Result<engine::rpc::client::ResultBroadcastTx>;
  // The mode is recorded before answer() may fail, so a rejected broadcast still counts as sent.
  // Tests tell by this a refusal by the engine from one made before it was asked.
  Res BroadcastTxSync(const engine::rpc::client::RequestContextRef&, const core::Bytes& tx) override {
    sent.emplace_back("sync", tx);
    return answer();
  }
  Res BroadcastTxAsync(const engine::rpc::client::RequestContextRef&, const core::Bytes& tx) override {
    sent.emplace_back("async", tx);
    return answer();
  }
  // Shared by both broadcasts. The two hash bytes come out as the upper-case hex text "ABCD" in
  // TxHash.
  Res answer() const {
    if (fail) return errors::Fail(fail);
    engine::rpc::client::ResultBroadcastTx r;
    r.Code = 0;
    r.Hash = engine::libs::bytes::HexBytes(std::string("\xab\xcd", 2));
    return r;
  }
  // Queries do not look at `fail`: that field affects broadcasts only, and a failing query is set
  // up through the code in query_answer.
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

// The three short query forms end in the same engine call, at the record's Height and without a
// proof. The answer's height, 12, must be reported instead of the 4 that was asked for.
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
  // The store name goes into the path, giving "/store/bank/key", and the key travels as data.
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
  // From here the fake answers with an application error. The short forms must turn it into the
  // same status as QueryACI does, so 22 becomes 5.
  engine->query_answer.set_code(22);
  engine->query_answer.set_log("no such key");
  auto missing = c.QueryWithData("/custom", "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GRPCStatusOf(missing.error()).code, 5u);
  EXPECT_EQ(errors::GRPCStatusOf(missing.error()).message, "no such key");

  // A default Context has no Client, and the query reports that as an error instead of using the
  // null pointer.
  EXPECT_EQ(Context{}.Query("/x").error().Message(), "no RPC client is defined in offline mode");
  EXPECT_EQ(Context{}.NewStream().Message(), "streaming rpc not supported");

  auto conn = std::make_shared<FakeConn>();
  auto old = std::make_shared<FakeConn>();
  Context g;
  g.GRPCClient = conn;
  // Without a provider the height does not matter and GRPCClient is returned.
  EXPECT_EQ(g.GetGRPCConn(3), conn);
  auto provider = std::make_shared<GRPCConnProvider>();
  provider->DefaultConn = conn;
  provider->HistoricalConns[{1, 10}] = old;
  g.GRPCConnProvider = provider;
  EXPECT_EQ(g.GetGRPCConn(3), old);
  // 11 is one past the end of {1, 10}, and 0 names no block, so both fall back to DefaultConn.
  EXPECT_EQ(g.GetGRPCConn(11), conn);
  EXPECT_EQ(g.GetGRPCConn(0), conn);
}

// Covers QueryACI's three concerns: which height is sent, which command context the call runs
// under, and how answers and errors come back.
TEST(ContextQueries, QueryACIAsksAtTheRightHeightAndReturnsTheAnswerUnverified) {
  auto aci = std::make_shared<FakeACI>();
  aci->answer.set_value("v");
  aci->answer.set_height(12);
  aci->answer.set_info("i");
  // Not a proof of anything: returned as it came, never checked.
  auto* op = aci->answer.mutable_proof_ops()->add_ops();
  op->set_type("ics23:varnel");
  op->set_key("k");
  op->set_data("\x01garbage");
  // Only a request height of exactly 0 is replaced by the record's. With a record at 9, a request
  // at 0 is sent at 9 and one at 5 stays at 5, but -3 is sent as -3, not turned into 9. With both
  // at 0 the engine gets 0.
  struct Case {
    int64_t asked;   // the request's height
    int64_t record;  // the record's Height
    bool prove;
    int64_t sent;
  } cases[] = {{0, 9, false, 9}, {5, 9, true, 5}, {0, 0, true, 0}, {-3, 9, false, -3}};
  for (const Case& k : cases) {
    aci->asked.clear();
    Context c;
    c.Client = aci;
    c.Height = k.record;
    olvenar::aci::RequestQuery req;
    req.set_path("/store/bank/key");
    req.set_data("key");
    req.set_height(k.asked);
    req.set_prove(k.prove);
    auto got = c.QueryACI(req);
    ASSERT_TRUE(got) << got.error().Message();
    // Comparing the encoded answers covers every field at once, the info and the meaningless proof
    // included, so a dropped or altered field would show.
    EXPECT_EQ(got->SerializeAsString(), aci->answer.SerializeAsString()) << k.asked;
    ASSERT_EQ(aci->asked.size(), 1u);
    EXPECT_EQ(aci->asked[0].path, "/store/bank/key");
    EXPECT_EQ(aci->asked[0].data, "key");
    EXPECT_EQ(aci->asked[0].height, k.sent) << k.asked << " " << k.record;
    EXPECT_EQ(aci->asked[0].prove, k.prove) << k.asked;
  }

  // The call runs under the record's command context, or a background one.
  auto [cmd_ctx, cancel] = core::WithCancel(core::Background());
  // Leaves just the next two calls in the record, so index 0 is the call with a command context
  // and index 1 the one without.
  aci->asked.clear();
  Context c;
  c.Client = aci;
  olvenar::aci::RequestQuery req;
  ASSERT_TRUE(c.WithCmdContext(cmd_ctx).QueryACI(req));
  ASSERT_TRUE(c.QueryACI(req));
  ASSERT_EQ(aci->asked.size(), 2u);
  // Compares the references: the very context set on the copy must reach the client, not one
  // derived from it. WithCmdContext changed only the copy, so the second call gets the fallback.
  EXPECT_EQ(aci->asked[0].ctx, cmd_ctx);
  ASSERT_NE(aci->asked[1].ctx, nullptr);
  EXPECT_NE(aci->asked[1].ctx, cmd_ctx);
  cancel();

  // Application errors by code; transport errors unchanged; offline.
  aci->answer.set_code(22);
  // The code set just above turns the same answer into an application error, and the log becomes
  // its message.
  aci->answer.set_log("account x not found");
  auto missing = c.QueryACI(req);
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GRPCStatusOf(missing.error()).code, 5u);
  EXPECT_EQ(errors::GRPCStatusOf(missing.error()).message, "account x not found");
  // The answer still carries code 22, but the fake tests `fail` first, so the next query ends in a
  // transport error.
  aci->fail = errors::New("post failed: connection refused");
  auto down = c.QueryACI(req);
  ASSERT_FALSE(down);
  // The transport error must still be recognisable with errors::Is, so it may not be rebuilt as a
  // gRPC status.
  EXPECT_TRUE(errors::Is(down.error(), aci->fail));
  EXPECT_EQ(down.error().Message(), "post failed: connection refused");
  EXPECT_EQ(Context{}.QueryACI(req).error().Message(), "no RPC client is defined in offline mode");
}

// Takes the ACI path to its edges: no height at all, header texts that do not parse, no client,
// and an answer that cannot be decoded.
TEST(ContextQueries, ACIPathLatestHeightBadHeadersAndBadAnswers) {
  auto aci = std::make_shared<FakeACI>();
  PageResponse value;
  value.set_total(1);
  aci->answer.set_value(value.SerializeAsString());
  aci->answer.set_height(77);
  Context c;
  c.Client = aci;
  PageRequest req;

  // Height 0 and no header: the node's latest state, and the height it
  // answered for in the header.
  {
    Metadata header;
    CallOptions opts;
    opts.Header = &header;
    PageResponse reply;
    ASSERT_FALSE(c.Invoke(core::Background(), "/q", &req, &reply, opts));
    ASSERT_EQ(aci->asked.size(), 1u);
    // Height 0 is passed on as it is, and the caller learns which block was read only from the
    // returned header, 77 here.
    EXPECT_EQ(aci->asked[0].height, 0);
    EXPECT_FALSE(aci->asked[0].prove);
    EXPECT_EQ(header, (Metadata{{"x-halvoro-block-height", "77"}}));
  }

  // A bad header fails before anything is asked, offline or not.
  const std::string name = R"("x-halvoro-block-height")";
  // An empty text counts as malformed, not as absent, and a leading space is not trimmed.
  // 9223372036854775808 is 2^63, one more than an int64_t can hold, so it gets the range error
  // instead of the syntax error.
  struct Bad {
    const char* header;
    std::string error;
  } bad[] = {
      {"-1", "height (-1) from " + name + " must be >= 0: invalid request"},
      {"12a", "invalid height header " + name + R"(: strconv.ParseInt: parsing "12a": invalid syntax: invalid request)"},
      {"", "invalid height header " + name + R"(: strconv.ParseInt: parsing "": invalid syntax: invalid request)"},
      {" 5", "invalid height header " + name + R"(: strconv.ParseInt: parsing " 5": invalid syntax: invalid request)"},
      {"9223372036854775808", "invalid height header " + name +
                                  R"(: strconv.ParseInt: parsing "9223372036854775808": value out of range: )"
                                  "invalid request"},
  };
  for (const Bad& k : bad) {
    aci->asked.clear();
    Metadata out{{"x-halvoro-block-height", k.header}};
    CallOptions opts;
    opts.Outgoing = &out;
    PageResponse reply;
    // The default Context has no client, yet it must give the same header error, which shows that
    // the header is read before the client is looked up.
    for (const Context& ctx : {c, Context{}}) {
      const errors::Error err = ctx.Invoke(core::Background(), "/q", &req, &reply, opts);
      ASSERT_TRUE(err) << k.header;
      EXPECT_EQ(err.Message(), k.error) << k.header;
      EXPECT_TRUE(errors::Is(err, types::ErrInvalidRequest)) << k.header;
    }
    EXPECT_TRUE(aci->asked.empty()) << k.header;
  }
  PageResponse reply;
  // With no header in the way, the same default Context gets as far as the absent client.
  EXPECT_EQ(Context{}.Invoke(core::Background(), "/q", &req, &reply, {}).Message(),
            "no RPC client is defined in offline mode");

  // An answer that does not decode into the reply is an error, with no
  // header handed back.
  aci->answer.set_value("\x0a\x05" "ab");  // a field longer than the bytes left
  // The returned header is filled only once the reply has been decoded, so a caller never sees a
  // height for an answer it did not get.
  Metadata header;
  CallOptions opts;
  opts.Header = &header;
  EXPECT_TRUE(c.Invoke(core::Background(), "/q", &req, &reply, opts));
  EXPECT_TRUE(header.empty());
}

// Checks two separate registries: Context::InterfaceRegistry, which serves unpacking, and the one
// inside Codec, which decides what gRPCCodec returns.
TEST(ContextQueries, PlainRepliesKeepTheirPackedValuesAndTheCodecFallsBack) {
  // A generated reply carries no unpacking hook: its packed values come back
  // as the node sent them, even of a type no registry knows, for the caller
  // to unpack as the interface it expects.
  auto aci = std::make_shared<FakeACI>();
  authpb::QueryAccountResponse answer;
  answer.mutable_account()->set_type_url("/nowhere.Registered");
  answer.mutable_account()->set_value("\x08\x01");
  aci->answer.set_value(answer.SerializeAsString());
  Context c;
  c.Client = aci;
  // A registry is set on purpose. Had Invoke tried to unpack the account through it, the
  // unregistered type would have made the call fail.
  c.InterfaceRegistry = codec::types::NewInterfaceRegistry();
  authpb::QueryAccountRequest req;
  req.set_address("addr");
  authpb::QueryAccountResponse reply;
  ASSERT_FALSE(c.Invoke(core::Background(), "/halvoro.auth.v1beta1.Query/Account", &req, &reply, {}));
  // The type name and the bytes inside come through exactly as the node sent them.
  EXPECT_EQ(reply.account().type_url(), "/nowhere.Registered");
  EXPECT_EQ(reply.account().value(), "\x08\x01");

  // Without a registry in Codec, the one fallback codec (with an empty
  // registry) serves every record; with one, Codec's own.
  const auto* fallback = Context{}.gRPCCodec().Codec().InterfaceRegistry();
  // The fallback is never null, so code that uses the codec can rely on a registry being there,
  // even if it is empty.
  ASSERT_NE(fallback, nullptr);
  // c has its InterfaceRegistry set, yet it still gets the fallback: only a registry inside Codec
  // counts here. The equal pointers show that the fallback is shared and not made anew for each
  // call.
  EXPECT_EQ(c.gRPCCodec().Codec().InterfaceRegistry(), fallback);
  auto registry = codec::types::NewInterfaceRegistry();
  c.Codec = codec::ProtoCodec(registry);
  EXPECT_EQ(c.gRPCCodec().Codec().InterfaceRegistry(), registry.get());
  EXPECT_EQ(c.gRPCCodec().Name(), "halvoro-sdk-grpc-codec");
}

// Tests the provider directly at the borders of its ranges, then a record that has only
// GRPCClient.
TEST(ContextQueries, GRPCRangesIncludeBothEndsAndHeightIsNeverSent) {
  auto def = std::make_shared<FakeConn>();
  auto low = std::make_shared<FakeConn>();
  auto high = std::make_shared<FakeConn>();
  GRPCConnProvider provider;
  provider.DefaultConn = def;
  // The two ranges touch without overlapping, so 100 must go to `low` and 101 to `high`; an end
  // treated as exclusive would send 100 or 200 to the default connection.
  provider.HistoricalConns[{1, 100}] = low;
  provider.HistoricalConns[{101, 200}] = high;
  struct Case {
    int64_t height;
    const FakeConn* conn;
  } cases[] = {{1, low.get()},  {100, low.get()}, {101, high.get()}, {150, high.get()},
               {200, high.get()}, {201, def.get()}, {0, def.get()},  {-1, def.get()}};
  // The pointers are compared, since the fakes are otherwise alike. 201 lies above every range,
  // and 0 and -1 name no block, so all three get the default.
  for (const Case& k : cases) EXPECT_EQ(provider.GetGRPCConn(k.height).get(), k.conn) << k.height;

  // Without a provider the record's height is neither sent nor used.
  Context c;
  c.GRPCClient = def;
  // Without a provider this height has no effect on a gRPC call: a caller who wants old state must
  // name the height in the metadata itself, as the second call does.
  c.Height = 5;
  PageRequest req;
  PageResponse reply;
  ASSERT_FALSE(c.Invoke(core::Background(), "/q", &req, &reply, {}));
  EXPECT_EQ(def->calls, 1);
  EXPECT_TRUE(def->sent.empty());
  Metadata at9{{"x-halvoro-block-height", "9"}};
  CallOptions opts;
  opts.Outgoing = &at9;
  ASSERT_FALSE(c.Invoke(core::Background(), "/q", &req, &reply, opts));
  // `sent` holds the last call's metadata only, so this compares just the call that carried the
  // header.
  EXPECT_EQ(def->sent, at9);
}

// CheckZarvError looks for known phrases in the engine's error text. A match becomes an ordinary
// response with a code, so callers must look at Code and not only at whether the call failed.
TEST(ContextBroadcast, KnownMempoolRejectionsAreCodedAnswers) {
  const std::string hash = "21613F118720567AF4128B2FBA338DCF5BA1ECDAD9451EB490F8B0F0FCAFA4AD";  // sha256("signed-tx")
  // The phrase may stand anywhere in the text and in any letter case. Where two phrases occur, the
  // full mempool is tested before the size, so "mempool is full; tx too large" gives 20 and not
  // 21.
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
    // The transaction bytes are passed along because the engine's error carries no hash; the
    // response's TxHash is computed from them.
    auto got = CheckZarvError(errors::New(k.error), "signed-tx");
    if (k.code == 0) {
      // An unknown error gives no response at all, which tells the caller to report the original
      // error.
      EXPECT_FALSE(got) << k.what;
      continue;
    }
    ASSERT_TRUE(got) << k.what;
    EXPECT_EQ(got->Code, k.code) << k.what;
    EXPECT_EQ(got->Codespace, "sdk") << k.what;
    EXPECT_EQ(got->TxHash, hash) << k.what;
    // The engine's text is not copied into the response; the code and codespace are all that is
    // left of it.
    EXPECT_EQ(got->RawLog, "") << k.what;
    EXPECT_EQ(got->Data, "") << k.what;
    EXPECT_FALSE(got->Logs) << k.what;
    EXPECT_EQ(got->Height, 0) << k.what;
  }
  // An empty error is not a rejection either, so no response is made up for a broadcast that did
  // not fail.
  EXPECT_FALSE(CheckZarvError(errors::Error(), "signed-tx"));

  // Through the record: a rejection is success with the coded response.
  auto engine = std::make_shared<FakeEngine>();
  engine->fail = errors::New("tx already exists in cache");
  Context c;
  c.Client = engine;
  // No mode is set on the record, so this goes through the default, "sync".
  auto res = c.BroadcastTx("signed-tx");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Code, 19u);
  EXPECT_EQ(res->TxHash, hash);
  // Calling BroadcastTxAsync directly does not read BroadcastMode: "block" would make BroadcastTx
  // fail, but here the transaction is sent as "async".
  auto direct = c.WithBroadcastMode("block").BroadcastTxAsync("signed-tx");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->Code, 19u);
  EXPECT_EQ(engine->sent.back().first, "async");
  engine->fail = errors::New("connection refused");
  // A text without a known phrase stays a failure, with the engine's message unchanged.
  auto failed = c.WithBroadcastMode("async").BroadcastTx("signed-tx");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "connection refused");
}

// Checks the mode in its two forms: the text in BroadcastMode, and the enum value of a transaction
// service request that arrives through Invoke.
TEST(ContextBroadcast, ModesAndTheTransactionService) {
  auto engine = std::make_shared<FakeEngine>();
  Context c;
  c.Client = engine;
  // The mode must match exactly: "SYNC" is refused, and an empty text does not fall back to the
  // default.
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
      // An unsupported mode is refused before the engine is called, so a failure of this kind
      // means the transaction was not sent.
      EXPECT_TRUE(engine->sent.empty()) << k.mode;
      continue;
    }
    ASSERT_TRUE(res) << k.mode << ": " << res.error().Message();
    EXPECT_EQ(res->TxHash, "ABCD");
    ASSERT_EQ(engine->sent.size(), 1u);
    EXPECT_EQ(engine->sent[0].first, k.mode);
  }

  // The last case is wrong twice, with a refused mode and no bytes. It expects "invalid empty tx",
  // so the bytes are checked before the mode.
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
    // The field is an int so that the cast can carry 77, a value the enum does not define. It must
    // be refused like the unspecified mode, not sent in some default way.
    req.set_mode(static_cast<txpb::BroadcastMode>(k.mode));
    // Bytes left unset read as empty, which is the case the service refuses.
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
    // c keeps its default "sync" throughout, so the "async" case shows that the request's mode
    // replaces the record's.
    EXPECT_EQ(engine->sent[0].first, k.sent);
    // The response has been converted to its protobuf form in the caller's reply, with the hash
    // still as hex text.
    EXPECT_EQ(reply.tx_response().txhash(), "ABCD");
  }
}

}  // namespace
}  // namespace framework::client
