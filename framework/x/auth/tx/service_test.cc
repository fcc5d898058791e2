// The transaction service served by grpc++ on 127.0.0.1 through the query
// router and the gRPC codec, over a counting fake node.
#include "framework/x/auth/tx/service.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "framework/client/zarv_rpc_test_util.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/crypto/codec/codec.h"
#include "framework/x/auth/migrations/legacytx/stdtx.h"
#include "framework/errors/status.h"
#include "framework/server/grpc/server.h"
#include "framework/types/context.h"
#include "framework/types/errors.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/auth/tx/query.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/types.pb.h"

// The deprecated request fields are exercised on purpose.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace framework::x::auth::tx {
namespace {

namespace rpc = ::engine::rpc::client;
namespace txpb = ::halvoro::tx::v1beta1;
using core::Bytes;

// 2026-01-02T03:04:05.5Z
constexpr int64_t kBlockSeconds = 1767323045;

// Takes well-formed hex only, since the decode result is dereferenced without a check. Either
// letter case is used by the tests.
Bytes Hex(std::string_view h) { return *core::HexDecode(h); }

// A node that answers from tables and counts what it is asked.
class FakeNode final : public framework::client::testutil::UnimplementedZarvRPC {
 public:
  // Keyed by the raw hash bytes that a lookup asks for. The Hash inside the stored result may
  // differ from the key, so a test that compares the returned hash sets both.
  std::map<Bytes, rpc::ResultTx> txs;
  errors::Error tx_err;  // answers every Tx call when set
  rpc::ResultTxSearch search;
  errors::Error search_err;
  std::map<int64_t, std::vector<Bytes>> blocks;  // height -> transactions
  std::map<int64_t, errors::Error> block_errs;

  int tx_calls = 0, search_calls = 0;
  std::map<int64_t, int> block_calls;
  // prove starts as true so that a test expecting false shows that a search really arrived and
  // asked for no proof, rather than reading an untouched default.
  struct SearchArgs {
    std::string query, order;
    int64_t page = 0, per_page = 0;
    bool prove = true;
  } last_search;
  std::vector<std::pair<std::string, Bytes>> broadcasts;

  // A set tx_err wins over the table, so a hash that is present can still be made to fail. A
  // missing hash gets the typed not-found error, which the service has to tell apart from errors
  // that merely read like it.
  rpc::Result<rpc::ResultTx> Tx(const rpc::RequestContextRef&, const Bytes& hash, bool) override {
    std::lock_guard l(mu_);
    ++tx_calls;
    if (tx_err) return errors::Fail(tx_err);
    auto it = txs.find(hash);
    if (it == txs.end()) return errors::Fail(rpc::NewTxNotFoundError(hash));
    return it->second;
  }
  rpc::Result<rpc::ResultTxSearch> TxSearch(const rpc::RequestContextRef&, const std::string& query, bool prove,
                                            std::optional<int> page, std::optional<int> per_page,
                                            const std::string& order) override {
    std::lock_guard l(mu_);
    ++search_calls;
    // An absent page or page size is stored as -1, which keeps it distinct from a service that
    // passes an explicit 0.
    last_search = {query, order, page.value_or(-1), per_page.value_or(-1), prove};
    if (search_err) return errors::Fail(search_err);
    return search;
  }
  rpc::Result<rpc::ResultBlock> Block(const rpc::RequestContextRef&, std::optional<int64_t> height) override {
    std::lock_guard l(mu_);
    const int64_t h = height.value_or(0);
    // Counted before the error table is looked at, so a failing fetch counts as well.
    ++block_calls[h];
    if (auto e = block_errs.find(h); e != block_errs.end()) return errors::Fail(e->second);
    engine::types::Txs txs;
    // The index operator creates a missing entry, so a height that no test filled is answered as
    // an empty block and not as an error. The pagination test uses this with height 2.
    for (const Bytes& t : blocks[h]) txs.emplace_back(t);
    engine::types::BlockPtr block = engine::types::MakeBlock(h, std::move(txs), nullptr, {});
    // Each height gets its own time, always half a second past the full second. Height 7 gives
    // 03:04:05.5 plus 7 seconds, 03:04:12.5, which lets a test see both that the right block was
    // used and that the fraction is dropped.
    block->Header.Time = core::Time::Unix(kBlockSeconds + h, 500000000);
    engine::types::BlockID id;
    // The block hash is the height's low byte repeated 32 times, so height 4 yields 32 bytes of
    // 0x04.
    id.Hash = engine::libs::bytes::HexBytes(std::string(32, static_cast<char>(h)));
    return rpc::ResultBlock{id, block};
  }
  // Both broadcast calls record their own name with the bytes, which is how a test sees which of
  // the two the requested mode was turned into. The hash is fixed and does not depend on the
  // transaction.
  rpc::Result<rpc::ResultBroadcastTx> BroadcastTxSync(const rpc::RequestContextRef&, const Bytes& tx) override {
    broadcasts.emplace_back("sync", tx);
    return rpc::ResultBroadcastTx{0, {}, "[]", "", rpc::HexBytes(Hex("abcd"))};
  }
  rpc::Result<rpc::ResultBroadcastTx> BroadcastTxAsync(const rpc::RequestContextRef&, const Bytes& tx) override {
    broadcasts.emplace_back("async", tx);
    return rpc::ResultBroadcastTx{0, {}, "", "", rpc::HexBytes(Hex("abcd"))};
  }

 private:
  std::mutex mu_;
};

// Error lines written by the service.
class RecordingLogger final : public core::Logger {
 public:
  // Builds one line as the message followed by " key=value" for each field, and keeps it only at
  // error level. Tests compare the whole line, so the field order matters.
  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField> fields) override {
    std::lock_guard l(mu);
    std::string line = std::string(msg);
    for (const auto& f : fields) line += " " + f.key + "=" + f.value;
    if (level == core::LogLevel::kError) lines.push_back(line);
  }
  std::shared_ptr<Logger> With(std::vector<core::LogField>) override { return nullptr; }
  std::mutex mu;
  std::vector<std::string> lines;
};

// The two parts of a gRPC status that the tests compare. Code 0 means success.
struct Status {
  uint32_t code = 0;
  std::string message;
};

// The service on a loopback port, called through a generic gRPC stub.
class Served {
 public:
  // The height is what the application context reports as current, and so the upper limit for
  // block queries. With offline set, the client context gets no node at all.
  explicit Served(bool offline = false, int64_t height = 10) {
    cctx.Codec = cdc;
    cctx.TxConfig = cfg;
    auto lodex = std::make_shared<codec::LegacyLodex>();
    // Both registrations are needed before the Lodex conversions can work: the legacy transaction
    // type is found by its registered name, and keys are registered separately from it.
    crypto::codec::RegisterCrypto(*lodex);
    migrations::legacytx::RegisterLegacyLodexCodec(*lodex);
    cctx.LegacyLodex = lodex;
    if (!offline) cctx.Client = node;
    router = std::make_shared<baseapp::GRPCQueryRouter>(cdc);
    // The client context is passed by value, so later changes to cctx do not reach the registered
    // service, while changes to the shared fake node do. The lambda holds this, so a Served object
    // must stay where it was built.
    RegisterTxService(*router, cctx, [this](core::BytesView bz) { return Simulate(bz); }, cdc.InterfaceRegistry());
    // Port 0 lets the system pick a free port, which is read back below for the channel; tests can
    // then run side by side. The callback supplies the application context that carries the height
    // and the recording logger.
    server = server::grpc::Server::Start(router, "127.0.0.1:0", [this, height]() -> errors::Result<core::RequestContextRef> {
               auto header = std::make_shared<olvenar::types::Header>();
               header->set_height(height);
               return core::RequestContextRef(
                   std::make_shared<types::Context>(types::NewContext(nullptr, header, false, logger)));
             }).value();
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(server->Port()), grpc::InsecureChannelCredentials());
    stub = std::make_unique<grpc::GenericStub>(channel);
  }

  // Sends one unary call by method name and waits for it. The request is encoded with the same
  // kind of codec as the server side, and the reply travels as plain bytes, so no generated stub
  // is involved. On a failed status the returned response is a default one.
  template <typename Resp, typename Req>
  std::pair<Status, Resp> Call(const std::string& method, const Req& req) {
    auto g = cdc.NewGRPCCodec();
    const Bytes bz = g.Marshal(&req).value();
    grpc::Slice slice(bz);
    grpc::ByteBuffer in(&slice, 1), out;
    grpc::ClientContext ctx;
    // Turns the callback interface into a blocking call. The callback and the call use locals of
    // this function by reference, which is fine because get() does not return before the callback
    // has run.
    std::promise<grpc::Status> done;
    stub->UnaryCall(&ctx, "/halvoro.tx.v1beta1.Service/" + method, grpc::StubOptions(), &in, &out,
                    [&](grpc::Status st) { done.set_value(st); });
    grpc::Status st = done.get_future().get();
    Resp resp;
    if (st.ok()) {
      std::vector<grpc::Slice> slices;
      EXPECT_TRUE(out.Dump(&slices).ok());
      Bytes got;
      // The reply may arrive in several slices, so they are joined before decoding.
      for (const auto& s : slices) got.append(reinterpret_cast<const char*>(s.begin()), s.size());
      // Unmarshal returns an error that tests as false when empty, hence EXPECT_FALSE for success.
      EXPECT_FALSE(g.Unmarshal(got, &resp));
    }
    return {Status{static_cast<uint32_t>(st.error_code()), st.error_message()}, resp};
  }

  // A transaction told apart by its memo.
  Bytes Tx(const std::string& memo) {
    auto b = cfg->NewTxBuilder();
    b->SetMemo(memo);
    return DefaultTxEncoder(*b).value();
  }
  // A successful search or lookup result for the given bytes.
  rpc::ResultTx Committed(const Bytes& tx, int64_t height) {
    rpc::ResultTx r;
    // Not a real transaction hash, just the first two bytes of the transaction, or 00 for an empty
    // one. The bytes 0A 85 00, for example, get the hash 0A85. Tests that check the hash overwrite
    // it.
    r.Hash = rpc::HexBytes(tx.empty() ? Hex("00") : Hex(core::HexUpper(tx.substr(0, 2))));
    r.Height = height;
    r.Tx = engine::types::Tx(tx);
    r.TxResult.Msg.set_code(0);
    r.TxResult.Msg.set_log("[]");
    r.TxResult.Msg.set_gas_used(21);
    return r;
  }

  // Stands in for the application. It records the bytes exactly as the service hands them over,
  // which is what the simulation test compares.
  SimulateOutcome Simulate(core::BytesView bz) {
    simulated.emplace_back(bz);
    SimulateOutcome o;
    // Set before the outcome is chosen, so a failing simulation reports gas too and its message
    // can quote the 77.
    o.GasInfo = {100, 77};
    if (simulate_err) {
      o.Err = simulate_err;
    } else {
      o.Result = types::Result{};
      o.Result->Log = "ok";
    }
    return o;
  }

  // The order of these members matters. cfg is initialized from cdc, so cdc comes first.
  // Destruction runs backwards: the stub and channel go before the server, and the server goes
  // before the router, logger and recorded state that its handlers use.
  codec::ProtoCodec cdc{types::tx::testing::NewRegistry()};
  std::shared_ptr<TxConfig> cfg = NewTxConfigWithOptions(cdc, {}).value();
  std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  client::Context cctx;
  std::vector<Bytes> simulated;
  errors::Error simulate_err;
  std::shared_ptr<baseapp::GRPCQueryRouter> router;
  std::unique_ptr<server::grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
};

// The received message is printed with a code mismatch, since it usually tells which other failure
// was hit.
void ExpectStatus(const Status& got, uint32_t code, const std::string& msg, const std::string& what) {
  EXPECT_EQ(got.code, code) << what << ": " << got.message;
  EXPECT_EQ(got.message, msg) << what;
}

// Each row is one request that must fail, with the exact code and text seen by a remote caller.
// All rows share one server, so the errors set up here must not disturb one another: the search
// error touches only searches and the simulation error only simulations.
TEST(TxService, FailureTable) {
  Served s;
  s.node->search_err = errors::New("page should be within [1, 1] range, given 5");
  s.simulate_err = errors::New("out of gas");
  // The length is given because the literal contains a zero byte. 0A opens field 1 as
  // length-delimited, and 85 00 spells the length 5 in two bytes where one would do, so the
  // decoder refuses it with "read 2, only need 1".
  const Bytes garbage("\x0A\x85\x00", 3);
  // The lookup itself succeeds here, so the failure comes from decoding the stored bytes and keeps
  // its own error instead of becoming "tx not found".
  s.node->txs[Hex("ee")] = s.Committed(garbage, 3);

  txpb::GetTxRequest empty_hash, bad_hex, undecodable;
  bad_hex.set_hash("zz");
  undecodable.set_hash("ee");
  txpb::GetTxsEventRequest no_query;
  no_query.add_events("tx.height=5");  // the deprecated field does not stand in
  txpb::GetTxsEventRequest failing_search;
  failing_search.set_query("tx.height=5");
  txpb::SimulateRequest nothing, with_bytes;
  with_bytes.set_tx_bytes("\x0A\x00");
  // h0 keeps the default height 0, just below the allowed range, and h11 lies just above the
  // current height 10.
  txpb::GetBlockWithTxsRequest h0, h11;
  h11.set_height(11);
  txpb::BroadcastTxRequest no_bytes, block_mode;
  // The bytes are present so that this request gets past the empty check and fails on its mode.
  block_mode.set_tx_bytes("x");
  block_mode.set_mode(txpb::BROADCAST_MODE_BLOCK);

  const std::string height_msg = "but height must not be less than 1 or greater than the current height 10";
  struct Row {
    std::string what;
    // Wrapped in a function so that building the table makes no calls; they run one by one in the
    // loop.
    std::function<Status()> call;
    // These are standard gRPC codes: 2 is unknown, 3 invalid argument and 13 internal. Errors that
    // carry no status of their own arrive as 2.
    uint32_t code;
    std::string msg;
  } rows[] = {
      {"GetTx empty hash", [&] { return s.Call<txpb::GetTxResponse>("GetTx", empty_hash).first; }, 3,
       "tx hash cannot be empty"},
      {"GetTx bad hex", [&] { return s.Call<txpb::GetTxResponse>("GetTx", bad_hex).first; }, 2,
       "encoding/hex: invalid byte: U+007A 'z'"},
      {"GetTx undecodable", [&] { return s.Call<txpb::GetTxResponse>("GetTx", undecodable).first; }, 2,
       "codespace sdk code 2: tx parse error: length prefix varint for tagNum 1 is not as short as possible, read 2, "
       "only need 1"},
      {"GetTxsEvent empty query", [&] { return s.Call<txpb::GetTxsEventResponse>("GetTxsEvent", no_query).first; },
       13, "query cannot be empty"},
      {"GetTxsEvent search fails",
       [&] { return s.Call<txpb::GetTxsEventResponse>("GetTxsEvent", failing_search).first; }, 13,
       "failed to search for txs: page should be within [1, 1] range, given 5"},
      {"Simulate nothing", [&] { return s.Call<txpb::SimulateResponse>("Simulate", nothing).first; }, 3,
       "empty txBytes is not allowed"},
      {"Simulate fails", [&] { return s.Call<txpb::SimulateResponse>("Simulate", with_bytes).first; }, 2,
       "out of gas with gas used: '77'"},
      {"GetBlockWithTxs height 0", [&] { return s.Call<txpb::GetBlockWithTxsResponse>("GetBlockWithTxs", h0).first; },
       2, "codespace sdk code 26: invalid height: requested height 0 " + height_msg},
      {"GetBlockWithTxs height 11",
       [&] { return s.Call<txpb::GetBlockWithTxsResponse>("GetBlockWithTxs", h11).first; }, 2,
       "codespace sdk code 26: invalid height: requested height 11 " + height_msg},
      {"TxEncode no tx", [&] { return s.Call<txpb::TxEncodeResponse>("TxEncode", txpb::TxEncodeRequest()).first; }, 3,
       "invalid empty tx"},
      {"TxDecode no bytes", [&] { return s.Call<txpb::TxDecodeResponse>("TxDecode", txpb::TxDecodeRequest()).first; },
       3, "invalid empty tx bytes"},
      {"TxDecodeLodex no bytes",
       [&] { return s.Call<txpb::TxDecodeLodexResponse>("TxDecodeLodex", txpb::TxDecodeLodexRequest()).first; }, 3,
       "invalid empty tx bytes"},
      {"TxEncodeLodex no json",
       [&] { return s.Call<txpb::TxEncodeLodexResponse>("TxEncodeLodex", txpb::TxEncodeLodexRequest()).first; }, 3,
       "invalid empty tx json"},
      {"BroadcastTx no bytes", [&] { return s.Call<txpb::BroadcastTxResponse>("BroadcastTx", no_bytes).first; }, 3,
       "invalid empty tx"},
      {"BroadcastTx block mode", [&] { return s.Call<txpb::BroadcastTxResponse>("BroadcastTx", block_mode).first; },
       2, "unsupported return type unspecified; supported types: sync, async"},
  };
  for (const Row& r : rows) ExpectStatus(r.call(), r.code, r.msg, r.what);
  // Neither the request without bytes nor the one in block mode got as far as the node.
  EXPECT_TRUE(s.node->broadcasts.empty());
}

// A null request cannot be sent over the wire, so those cases call a TxServer directly. The
// offline case goes through gRPC like the other tests.
TEST(TxService, AbsentRequestsAndOffline) {
  Served s(/*offline=*/true);
  TxServer server(s.cctx, [](core::BytesView) { return SimulateOutcome{}; });
  const core::RequestContextRef ctx = core::Background();
  // Reads the code and message that an error would have as a gRPC reply, without sending one.
  auto status = [](const errors::Error& e) { return errors::GRPCStatusOf(e); };
  struct Row {
    std::string what;
    errors::Error err;
    uint32_t code;
    std::string msg;
  } rows[] = {
      {"GetTx", server.GetTx(ctx, nullptr).error(), 3, "request cannot be nil"},
      {"GetTxsEvent", server.GetTxsEvent(ctx, nullptr).error(), 3, "request cannot be nil"},
      {"GetBlockWithTxs", server.GetBlockWithTxs(ctx, nullptr).error(), 3, "request cannot be nil"},
      {"Simulate", server.Simulate(ctx, nullptr).error(), 3, "invalid empty tx"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(status(r.err).code, r.code) << r.what;
    EXPECT_EQ(status(r.err).message, r.msg) << r.what;
  }
  // Offline, the helpers cannot reach a node.
  txpb::GetTxRequest req;
  // The hash is valid, so the call gets past the input checks and stops at the missing client.
  req.set_hash("ABCD");
  ExpectStatus(s.Call<txpb::GetTxResponse>("GetTx", req).first, 2, "no RPC client is defined in offline mode",
               "offline GetTx");
}

TEST(TxService, GetTxFoundAndNotFound) {
  Served s;
  const Bytes tx = s.Tx("hello");
  s.node->txs[Hex("ABCD")] = s.Committed(tx, 7);
  // Committed took a hash from the transaction's first bytes. It is replaced by the key, since the
  // response is checked for ABCD.
  s.node->txs[Hex("ABCD")].Hash = rpc::HexBytes(Hex("ABCD"));

  txpb::GetTxRequest req;
  req.set_hash("abcd");  // either case
  auto [st, resp] = s.Call<txpb::GetTxResponse>("GetTx", req);
  ASSERT_EQ(st.code, 0u) << st.message;
  // The memo identifies the transaction, so this shows that the stored bytes were decoded into the
  // typed tx, alongside the packed copy inside tx_response.
  EXPECT_EQ(resp.tx().body().memo(), "hello");
  EXPECT_EQ(resp.tx_response().height(), 7);
  EXPECT_EQ(resp.tx_response().txhash(), "ABCD");
  EXPECT_EQ(resp.tx_response().gas_used(), 21);
  EXPECT_EQ(resp.tx_response().timestamp(), "2026-01-02T03:04:12Z");  // whole seconds of height 7's block
  EXPECT_EQ(resp.tx_response().tx().type_url(), "/halvoro.tx.v1beta1.Tx");
  // The timestamp is not part of the node's transaction result, so the block of that height is
  // fetched, and once is enough.
  EXPECT_EQ(s.node->block_calls[7], 1);

  req.set_hash("ABCE");
  ExpectStatus(s.Call<txpb::GetTxResponse>("GetTx", req).first, 5, "tx not found: ABCE", "unknown hash");
  req.set_hash("ABCD");
  // The same hash was found a moment ago. Getting not found now shows that the answer comes from
  // the node on each call and is not remembered.
  s.node->txs.clear();
  ExpectStatus(s.Call<txpb::GetTxResponse>("GetTx", req).first, 5, "tx not found: ABCD", "unknown hash");
}

// Only the node's not-found answer for the requested hash is status 5;
// other failures that merely say "not found" keep their own error.
TEST(TxService, GetTxNotFoundOnlyForTheNodesAnswer) {
  // Every case asks for ABCD and expects code 2 with the original text. Between them they rule out
  // recognizing a missing transaction by its message, or by the error type without comparing the
  // hash.
  struct Case {
    std::string what;
    std::function<void(Served&)> setup;
    std::string msg;
  } cases[] = {
      {"block fetch fails after the tx was found",
       [](Served& s) {
         // The transaction is found, and then the fetch of its block fails. That second failure
         // must not be reported as a missing transaction.
         s.node->txs[Hex("ABCD")] = s.Committed(s.Tx("m"), 4);
         s.node->block_errs[4] = errors::New("block 4 not found");
       },
       "block 4 not found"},
      {"a plain error mentioning not found",
       [](Served& s) { s.node->tx_err = errors::New("tx (ABCD) not found"); }, "tx (ABCD) not found"},
      {"the not-found answer for another hash",
       [](Served& s) { s.node->tx_err = rpc::NewTxNotFoundError(Hex("1234")); }, "tx (1234) not found"},
  };
  for (const Case& c : cases) {
    // A new server and node for each case, so that one case's errors do not leak into the next.
    Served s;
    c.setup(s);
    txpb::GetTxRequest req;
    req.set_hash("ABCD");
    ExpectStatus(s.Call<txpb::GetTxResponse>("GetTx", req).first, 2, c.msg, c.what);
  }
}

TEST(TxService, GetTxsEventOneBlockFetchPerHeight) {
  Served s;
  // Height 5 comes back after height 6. Remembering only the last block would fetch height 5
  // twice, so the expected single fetch needs a lookup over all heights of the result.
  for (auto [memo, height] : {std::pair{"a", 5}, {"b", 5}, {"c", 6}, {"d", 5}}) {
    s.node->search.Txs.push_back(s.Committed(s.Tx(memo), height));
  }
  // Larger than the four transactions returned, so the check on total below tells the node's count
  // from the size of this page.
  s.node->search.TotalCount = 7;
  txpb::GetTxsEventRequest req;
  req.set_query("message.sender='x'");
  req.set_order_by(txpb::ORDER_BY_DESC);
  auto [st, resp] = s.Call<txpb::GetTxsEventResponse>("GetTxsEvent", req);
  ASSERT_EQ(st.code, 0u) << st.message;
  EXPECT_EQ(s.node->search_calls, 1);
  // Comparing the whole map also shows that no other height was asked for.
  EXPECT_EQ(s.node->block_calls, (std::map<int64_t, int>{{5, 1}, {6, 1}}));
  EXPECT_EQ(s.node->last_search.query, "message.sender='x'");
  EXPECT_EQ(s.node->last_search.order, "desc");
  EXPECT_EQ(s.node->last_search.page, 1);  // page 0 and limit 0 ask page 1 of 100
  EXPECT_EQ(s.node->last_search.per_page, 100);
  EXPECT_FALSE(s.node->last_search.prove);
  ASSERT_EQ(resp.txs_size(), 4);
  EXPECT_EQ(resp.txs(2).body().memo(), "c");
  EXPECT_EQ(resp.tx_responses(2).height(), 6);
  EXPECT_EQ(resp.total(), 7u);
  EXPECT_FALSE(resp.has_pagination());
}

TEST(TxService, QueryTxsByEventsPageTotal) {
  Served s;
  s.node->search.TotalCount = 7;
  // Page 2 with 3 per page over 7 matches: two full pages and one with a single entry, so the page
  // total is rounded up to 3.
  auto r = QueryTxsByEvents(s.cctx, 2, 3, "tx.height>0", "asc").value();
  EXPECT_EQ(r.PageTotal, 3u);
  EXPECT_EQ(r.PageNumber, 2u);
  EXPECT_EQ(r.Limit, 3u);
  EXPECT_EQ(s.node->last_search.order, "asc");
  s.node->search.TotalCount = 0;
  // No matches give zero pages, not one empty page.
  EXPECT_EQ(QueryTxsByEvents(s.cctx, 1, 3, "tx.height>0", "").value().PageTotal, 0u);
}

TEST(TxService, GetBlockWithTxsPagination) {
  Served s;
  // Each memo is the transaction's index in the block, so a list of memos reads as a list of
  // positions.
  for (int i = 0; i < 5; ++i) s.node->blocks[4].push_back(s.Tx(std::to_string(i)));
  struct Case {
    std::string what;
    // Absent means that the request carries no pagination field at all, which is different from a
    // field with zero values: the first returns the whole block and the second returns nothing.
    std::optional<halvoro::base::query::v1beta1::PageRequest> page;
    std::vector<std::string> memos;
  };
  auto page = [](uint64_t offset, uint64_t limit, bool reverse) {
    halvoro::base::query::v1beta1::PageRequest p;
    p.set_offset(offset);
    p.set_limit(limit);
    p.set_reverse(reverse);
    return p;
  };
  // The offset is a position in the block in both directions. Reverse starts there and walks down:
  // offset 3 with limit 2 gives 3 and 2, and offset 0 gives just 0 because nothing lies below it.
  const Case cases[] = {
      {"no pagination", std::nullopt, {"0", "1", "2", "3", "4"}},
      {"offset 3", page(3, 100, false), {"3", "4"}},
      {"offset 3 reverse limit 2", page(3, 2, true), {"3", "2"}},
      {"offset 0 reverse", page(0, 100, true), {"0"}},
      {"limit 0", page(0, 0, false), {}},
  };
  for (const Case& c : cases) {
    txpb::GetBlockWithTxsRequest req;
    req.set_height(4);
    if (c.page) *req.mutable_pagination() = *c.page;
    auto [st, resp] = s.Call<txpb::GetBlockWithTxsResponse>("GetBlockWithTxs", req);
    ASSERT_EQ(st.code, 0u) << c.what << ": " << st.message;
    std::vector<std::string> memos;
    for (const auto& t : resp.txs()) memos.push_back(t.body().memo());
    EXPECT_EQ(memos, c.memos) << c.what;
    // The total is the size of the block, whatever part of it the page shows.
    EXPECT_EQ(resp.pagination().total(), 5u) << c.what;
    EXPECT_EQ(resp.block().header().height(), 4) << c.what;
    EXPECT_EQ(resp.block_id().hash(), std::string(32, '\x04')) << c.what;
  }

  txpb::GetBlockWithTxsRequest past;
  // Offset 5 is the first position past five transactions. The expected text names limit 5
  // although 100 is requested.
  past.set_height(4);
  *past.mutable_pagination() = page(5, 100, false);
  ExpectStatus(s.Call<txpb::GetBlockWithTxsResponse>("GetBlockWithTxs", past).first, 2,
               "codespace sdk code 18: invalid request: out of range: cannot paginate 5 txs with offset 5 and limit 5",
               "offset 5");
  // Called directly to look at the error before gRPC turns it into a status: the wrapped cause
  // then stands at the end of the text and can still be matched with errors::Is. This server is
  // asked only for blocks, so it gets no simulate function.
  TxServer direct(s.cctx, nullptr);
  // A direct call has no server to supply the application context, so the test builds one. Its
  // height of 10 keeps block 4 within range.
  auto ctx = std::make_shared<types::Context>(
      types::NewContext(nullptr, olvenar::types::Header(), false, core::NewNopLogger()).WithBlockHeight(10));
  EXPECT_EQ(direct.GetBlockWithTxs(ctx, &past).error().Message(),
            "out of range: cannot paginate 5 txs with offset 5 and limit 5: invalid request");
  EXPECT_TRUE(errors::Is(direct.GetBlockWithTxs(ctx, &past).error(), types::ErrInvalidRequest));

  // An empty block answers nothing for any offset.
  txpb::GetBlockWithTxsRequest empty;
  // The fake node has no entry for height 2 and answers with an empty block. Offset 7 would be out
  // of range in a block with transactions.
  empty.set_height(2);
  *empty.mutable_pagination() = page(7, 10, false);
  auto [st, resp] = s.Call<txpb::GetBlockWithTxsResponse>("GetBlockWithTxs", empty);
  ASSERT_EQ(st.code, 0u) << st.message;
  EXPECT_EQ(resp.txs_size(), 0);
  EXPECT_EQ(resp.pagination().total(), 0u);
}

TEST(TxService, GetBlockWithTxsSkipsUndecodableTxButCountsIt) {
  Served s;
  for (int i = 0; i < 5; ++i) s.node->blocks[4].push_back(s.Tx(std::to_string(i)));
  // 08 is field 1 with wire type 0, a varint, where a transaction has a length-delimited field of
  // wire type 2. This is the mismatch quoted in the logged error.
  s.node->blocks[4][1] = "\x08\x01";  // wrong wire type
  txpb::GetBlockWithTxsRequest req;
  req.set_height(4);
  halvoro::base::query::v1beta1::PageRequest p;
  // Covers the indexes 0, 1 and 2. If the undecodable one did not count toward the limit, index 3
  // would appear as a third result.
  p.set_limit(3);
  *req.mutable_pagination() = p;
  auto [st, resp] = s.Call<txpb::GetBlockWithTxsResponse>("GetBlockWithTxs", req);
  ASSERT_EQ(st.code, 0u) << st.message;
  ASSERT_EQ(resp.txs_size(), 2);  // index 1 used up a step
  EXPECT_EQ(resp.txs(0).body().memo(), "0");
  EXPECT_EQ(resp.txs(1).body().memo(), "2");
  EXPECT_EQ(resp.pagination().total(), 5u);
  // The skipped transaction leaves no trace in the response, so the log line is the only sign of
  // it.
  ASSERT_EQ(s.logger->lines.size(), 1u);
  EXPECT_EQ(s.logger->lines[0], "failed to decode tx error=expected 2 wire type, got 0: tx parse error");
}

TEST(TxService, SimulatePrefersBytes) {
  Served s;
  txpb::SimulateRequest req;
  // Only the typed transaction is set, so the service has to encode it before simulating.
  req.mutable_tx()->mutable_body()->set_memo("a");
  auto [st, resp] = s.Call<txpb::SimulateResponse>("Simulate", req);
  ASSERT_EQ(st.code, 0u) << st.message;
  EXPECT_EQ(resp.gas_info().gas_wanted(), 100u);
  EXPECT_EQ(resp.gas_info().gas_used(), 77u);
  EXPECT_EQ(resp.result().log(), "ok");
  // The request now has both forms, and the bytes must win. They are not a valid transaction,
  // which shows that they are handed on without being decoded.
  req.set_tx_bytes("raw");
  ASSERT_EQ(s.Call<txpb::SimulateResponse>("Simulate", req).first.code, 0u);
  txpb::SimulateRequest empty_tx;
  // Touching the field marks it present although it is empty. That is accepted and simulated as
  // zero bytes, while the request with neither field is refused in the failure table.
  empty_tx.mutable_tx();
  ASSERT_EQ(s.Call<txpb::SimulateResponse>("Simulate", empty_tx).first.code, 0u);
  // Tx {1: body {2: "a"}}, then the bytes as given, then an empty Tx as no bytes.
  EXPECT_EQ(s.simulated, (std::vector<Bytes>{Hex("0A03120161"), "raw", ""}));
}

TEST(TxService, EncodeThenDecode) {
  Served s;
  txpb::TxEncodeRequest enc;
  // Only a body and a signature are set, so the check below also covers a transaction without auth
  // info.
  enc.mutable_tx()->mutable_body()->set_memo("a");
  enc.mutable_tx()->add_signatures("sig");
  auto [st, bz] = s.Call<txpb::TxEncodeResponse>("TxEncode", enc);
  ASSERT_EQ(st.code, 0u) << st.message;
  // TxRaw {1: body {2: "a"}, 3: "sig"}; the empty auth info writes nothing.
  EXPECT_EQ(bz.tx_bytes(), Hex("0A031201611A03736967"));
  // The encoder's own output is the input here, so the two methods are tested as inverses for
  // these fields.
  txpb::TxDecodeRequest dec;
  dec.set_tx_bytes(bz.tx_bytes());
  auto [st2, back] = s.Call<txpb::TxDecodeResponse>("TxDecode", dec);
  ASSERT_EQ(st2.code, 0u) << st2.message;
  EXPECT_EQ(back.tx().body().memo(), "a");
  EXPECT_EQ(back.tx().signatures(0), "sig");
}

TEST(TxService, LodexEncodeThenDecode) {
  Served s;
  txpb::TxEncodeLodexRequest enc;
  enc.set_lodex_json(R"({"type":"halvoro-sdk/StdTx","value":{"msg":[],"fee":{"amount":[],"gas":"5"},)"
                     R"("signatures":[],"memo":"hi","timeout_height":"0"}})");
  // In the expected bytes, 12 02 opens the two-byte fee, 10 05 is its gas of 5, and 22 02 opens
  // the two-byte memo.
  auto [st, bin] = s.Call<txpb::TxEncodeLodexResponse>("TxEncodeLodex", enc);
  ASSERT_EQ(st.code, 0u) << st.message;
  // The name prefix of "halvoro-sdk/StdTx" (SHA-256, hashlib), then fee
  // {2: gas 5} and memo "hi"; empty lists and zeros are left out.
  EXPECT_EQ(bin.lodex_binary(), Hex("74803E95120210052202" "6869"));

  txpb::TxDecodeLodexRequest dec;
  dec.set_lodex_binary(bin.lodex_binary());
  auto [st2, json] = s.Call<txpb::TxDecodeLodexResponse>("TxDecodeLodex", dec);
  ASSERT_EQ(st2.code, 0u) << st2.message;
  // Equivalent: it encodes to the same bytes.
  enc.set_lodex_json(json.lodex_json());
  EXPECT_EQ(s.Call<txpb::TxEncodeLodexResponse>("TxEncodeLodex", enc).second.lodex_binary(), bin.lodex_binary());

  // Empty lists come back as null: the binary form cannot tell them apart.
  EXPECT_EQ(json.lodex_json(), R"({"type":"halvoro-sdk/StdTx","value":{"msg":null,"fee":{"amount":null,"gas":"5"},)"
                               R"("signatures":null,"memo":"hi","timeout_height":"0"}})");
  // Codec errors come back unchanged.
  enc.set_lodex_json("{");
  // The position in the message is that of the missing key, just after the brace. The codec's
  // error has no gRPC status, so it arrives with code 2.
  ExpectStatus(s.Call<txpb::TxEncodeLodexResponse>("TxEncodeLodex", enc).first, 2, "expected object key at offset 1",
               "bad json");
  // Four bytes that match no registered name prefix.
  dec.set_lodex_binary("\x01\x02\x03\x04");
  ExpectStatus(s.Call<txpb::TxDecodeLodexResponse>("TxDecodeLodex", dec).first, 2,
               "lodex: unrecognized prefix bytes 01020304", "bad binary");
}

TEST(TxService, BroadcastModes) {
  Served s;
  txpb::BroadcastTxRequest req;
  req.set_tx_bytes("tx");
  // Each mode must reach the node call of the same name. The remaining mode used in these tests,
  // block, is refused in the failure table.
  for (auto [mode, name] : {std::pair{txpb::BROADCAST_MODE_SYNC, "sync"}, {txpb::BROADCAST_MODE_ASYNC, "async"}}) {
    req.set_mode(mode);
    auto [st, resp] = s.Call<txpb::BroadcastTxResponse>("BroadcastTx", req);
    ASSERT_EQ(st.code, 0u) << st.message;
    EXPECT_EQ(resp.tx_response().txhash(), "ABCD");
    // Looking at the last record is enough, since each round of the loop adds one.
    EXPECT_EQ(s.node->broadcasts.back(), (std::pair<std::string, Bytes>{name, "tx"}));
  }
}

TEST(TxService, RestBindings) {
  Served s;
  std::vector<std::string> got;
  // Each entry joins the verb, the REST path and the gRPC path. Comparing the full list in order
  // also catches a missing, extra or reordered binding.
  for (const auto& b : s.router->Bindings()) got.push_back(b.HTTP.Verb + " " + b.HTTP.Path + " " + b.Path);
  const std::string p = " /halvoro.tx.v1beta1.Service/";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "POST /halvoro/tx/v1beta1/simulate" + p + "Simulate",
                     "GET /halvoro/tx/v1beta1/txs/{hash}" + p + "GetTx",
                     "POST /halvoro/tx/v1beta1/txs" + p + "BroadcastTx",
                     "GET /halvoro/tx/v1beta1/txs" + p + "GetTxsEvent",
                     "GET /halvoro/tx/v1beta1/txs/block/{height}" + p + "GetBlockWithTxs",
                     "POST /halvoro/tx/v1beta1/decode" + p + "TxDecode",
                     "POST /halvoro/tx/v1beta1/encode" + p + "TxEncode",
                     "POST /halvoro/tx/v1beta1/encode/lodex" + p + "TxEncodeLodex",
                     "POST /halvoro/tx/v1beta1/decode/lodex" + p + "TxDecodeLodex",
                 }));
}

}  // namespace
}  // namespace framework::x::auth::tx
