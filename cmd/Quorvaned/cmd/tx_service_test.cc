// The node's services as `start` assembles them, in process over the
// chain's application, with a bank send committed: the transaction service
// answers every call over gRPC and REST, a service built without its
// codecs refuses instead of crashing, and every method the gRPC server
// registers survives empty and malformed requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/testutil_test.h"
#include "cmd/Quorvaned/cmd/server_app.h"
#include "engine/crypto/crypto.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/privval/file.h"
#include "framework/client/grpc/unary.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"
#include "framework/errors/status.h"
#include "framework/server/api/testutil_test.h"
#include "framework/server/start/start.h"
#include "framework/server/start_grpc.h"
#include "framework/store/db/db.h"
#include "framework/types/context.h"
#include "framework/x/auth/tx/service.h"
#include "framework/x/genutil/types/genesis.h"
#include "halvoro/tx/v1beta1/service.pb.h"
#include "olvenar/aci/types.pb.h"

namespace cmd::quorvaned::cmd {
namespace {

namespace fs = std::filesystem;
namespace txpb = ::halvoro::tx::v1beta1;
using framework::errors::Error;
constexpr char kChain[] = "tx-service-node";
constexpr char kTxService[] = "/halvoro.tx.v1beta1.Service/";

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Answer {
  int code = -1;  // the gRPC status code
  std::string message;
  std::string bytes;
};

struct HTTPAnswer {
  int status = 0;  // 0: no HTTP answer at all
  std::string body;
};

// One node made by start in process, its home fresh, its client context
// as the start command builds it: no codec, registry, transaction
// configuration or legacy codec (the application supplies them).
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::crypto::ed25519::RegisterJSONTypes();
    dir_ = fs::temp_directory_path() / ("qv-tx-service-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "data");
    svr_.Viper = std::make_shared<framework::cli::Settings>();
    svr_.Logger = framework::core::NewNopLogger();
    svr_.Config = engine::config::DefaultConfig();
    svr_.Config.SetRoot(dir_.string());
    svr_.Config.RPC.ListenAddress = "tcp://127.0.0.1:0";
    svr_.Config.RPC.PprofListenAddress = "";
    svr_.Config.P2P.ListenAddress = "tcp://127.0.0.1:0";
    svr_.Config.Consensus.TimeoutCommit = std::chrono::milliseconds(0);
    svr_.Config.Base.DBBackend = "memdb";
    auto pv = engine::privval::LoadOrGenFilePV(svr_.Config.Base.PrivValidatorKeyFile(),
                                               svr_.Config.Base.PrivValidatorStateFile());
    ASSERT_TRUE(pv.has_value());
    auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
    ASSERT_TRUE(db.has_value());
    auto opts = std::make_shared<framework::server::types::MapAppOptions>();
    opts->Set("pruning", std::string("nothing"));
    opts->Set("chain-id", std::string(kChain));
    opts->Set("home", dir_.string());
    app_ = std::static_pointer_cast<ServerApp>(
        NewServerApp(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), opts));
    framework::x::genutil::types::AppGenesis g;
    g.ChainID = kChain;
    g.AppState = app::testing::FundedAppState(app_->App(), {alice_.Text},
                                              framework::core::Base64Encode(pv->Key.PubKey->Bytes()));
    g.Consensus.emplace();
    ASSERT_FALSE(g.ValidateAndComplete());
    ASSERT_FALSE(g.SaveAs(svr_.Config.Base.GenesisFile()));

    grpcPort_ = freePort();
    apiPort_ = freePort();
    cfg_ = framework::server::config::DefaultConfig();
    cfg_.GRPC.Address = "127.0.0.1:" + std::to_string(grpcPort_);
    cfg_.API.Enable = true;
    cfg_.API.Address = "tcp://127.0.0.1:" + std::to_string(apiPort_);
    framework::client::Context base;
    base.ChainID = kChain;
    framework::server::start::StartCmdOptions startOpts;
    startOpts.PostSetup = [this](framework::server::Context&, framework::client::Context& c,
                                 const framework::core::RequestContextRef&,
                                 framework::server::start::TaskGroup&) -> Error {
      std::lock_guard lock(mu_);
      served_ = c;
      return {};
    };
    run_ = std::thread(
        [this, base, startOpts] { err_ = framework::server::start::startInProcess(svr_, cfg_, base, app_, nullptr, startOpts); });
    channel_ = grpc::CreateChannel(cfg_.GRPC.Address, grpc::InsecureChannelCredentials());
    ASSERT_TRUE(framework::core::testing::WaitFor([&] {
      {
        std::lock_guard lock(mu_);
        if (!served_.has_value()) return false;
      }
      return height() >= 2 && Call("/halvoro.bank.v1beta1.Query/Params", "").code == 0 &&
             Get("/halvoro/bank/v1beta1/params").status == 200;
    })) << "the node never served";

    // The send, through the service's own broadcast.
    sendBytes_ = app::testing::SignedSend(*app_->App().TxConfig(), kChain, alice_, 0, 0, bob_.Text, "5");
    txpb::BroadcastTxRequest b;
    b.set_tx_bytes(sendBytes_);
    b.set_mode(txpb::BROADCAST_MODE_SYNC);
    auto sent = CallAs<txpb::BroadcastTxResponse>("BroadcastTx", b);
    ASSERT_EQ(sent.first.code, 0) << sent.first.message;
    ASSERT_EQ(sent.second.tx_response().code(), 0u) << sent.second.tx_response().raw_log();
    hash_ = sent.second.tx_response().txhash();
    ASSERT_EQ(hash_, framework::core::HexUpper(engine::crypto::Sha256(sendBytes_)));
    // Committed once the engine's index holds it (indexing follows the commit).
    txpb::GetTxRequest q;
    q.set_hash(hash_);
    ASSERT_TRUE(framework::core::testing::WaitFor([&] {
      auto got = CallAs<txpb::GetTxResponse>("GetTx", q);
      if (got.first.code != 0) return false;
      sendHeight_ = got.second.tx_response().height();
      return true;
    })) << "the send was never committed";
  }

  void TearDown() override {
    if (run_.joinable()) {
      ::kill(::getpid(), SIGTERM);
      run_.join();
      EXPECT_FALSE(err_) << err_.Message();
    }
    fs::remove_all(dir_);
  }

  int64_t height() {
    auto info = app_->Info(olvenar::aci::RequestInfo());
    return info ? info->last_block_height() : 0;
  }

  // One unary call on the node's gRPC port.
  Answer Call(const std::string& method, const std::string& request) {
    grpc::Slice slice(request);
    grpc::ByteBuffer in(&slice, 1), out;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    grpc::Status st = framework::client::grpc::BlockingUnaryCall(channel_, &ctx, method, in, &out);
    Answer a{static_cast<int>(st.error_code()), st.error_message(), {}};
    if (st.ok()) {
      std::vector<grpc::Slice> slices;
      if (out.Dump(&slices).ok()) {
        for (const auto& s : slices) a.bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
      }
    }
    return a;
  }

  template <typename Resp, typename Req>
  std::pair<Answer, Resp> CallAs(const std::string& method, const Req& req) {
    Answer a = Call(kTxService + method, req.SerializeAsString());
    Resp resp;
    if (a.code == 0) {
      EXPECT_TRUE(resp.ParseFromString(a.bytes)) << method;
    }
    return {a, resp};
  }

  HTTPAnswer Exchange(const std::string& request) {
    const std::string raw = framework::server::api::testing::Exchange(apiPort_, request);
    HTTPAnswer a;
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return a;
    a.status = std::atoi(raw.substr(9, 3).c_str());
    const size_t body = raw.find("\r\n\r\n");
    if (body != std::string::npos) a.body = raw.substr(body + 4);
    return a;
  }
  HTTPAnswer Get(const std::string& path) {
    return Exchange("GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  }
  HTTPAnswer Post(const std::string& path, const std::string& body) {
    return Exchange("POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  // The node still answers: blocks go on and the send is still found.
  void ExpectStillServing() {
    const int64_t h = height();
    EXPECT_TRUE(framework::core::testing::WaitFor([&] { return height() > h; })) << "no block after " << h;
    txpb::GetTxRequest q;
    q.set_hash(hash_);
    EXPECT_EQ(CallAs<txpb::GetTxResponse>("GetTx", q).first.code, 0);
    EXPECT_EQ(Get("/halvoro/tx/v1beta1/txs/" + hash_).status, 200);
  }

  const app::testing::Key alice_ = app::testing::NewKey(1);
  const app::testing::Key bob_ = app::testing::NewKey(2);
  fs::path dir_;
  framework::server::Context svr_;
  framework::server::config::Config cfg_;
  std::shared_ptr<ServerApp> app_;
  int grpcPort_ = 0, apiPort_ = 0;
  std::mutex mu_;
  std::optional<framework::client::Context> served_;
  std::thread run_;
  Error err_;
  std::shared_ptr<grpc::Channel> channel_;
  framework::core::Bytes sendBytes_;
  std::string hash_;
  int64_t sendHeight_ = 0;
};

class TxServiceNode : public NodeTest {};
class GRPCMethodsHostile : public NodeTest {};

TEST_F(TxServiceNode, AnswersEveryCallOnACommittedSendOverGRPCAndREST) {
  const std::string h = std::to_string(sendHeight_);
  txpb::GetTxRequest byHash;
  byHash.set_hash(hash_);
  auto tx = CallAs<txpb::GetTxResponse>("GetTx", byHash);
  ASSERT_EQ(tx.first.code, 0) << tx.first.message;
  EXPECT_EQ(tx.second.tx_response().txhash(), hash_);
  EXPECT_EQ(tx.second.tx_response().code(), 0u);
  ASSERT_EQ(tx.second.tx().body().messages_size(), 1);
  EXPECT_EQ(tx.second.tx().body().messages(0).type_url(), "/halvoro.bank.v1beta1.MsgSend");

  txpb::GetTxsEventRequest byEvent;
  byEvent.set_query("transfer.recipient='" + bob_.Text + "'");
  auto found = CallAs<txpb::GetTxsEventResponse>("GetTxsEvent", byEvent);
  ASSERT_EQ(found.first.code, 0) << found.first.message;
  EXPECT_EQ(found.second.total(), 1u);
  ASSERT_EQ(found.second.tx_responses_size(), 1);
  EXPECT_EQ(found.second.tx_responses(0).txhash(), hash_);
  EXPECT_EQ(found.second.tx_responses(0).height(), sendHeight_);

  // The call that crashed the node: a block that holds a transaction.
  txpb::GetBlockWithTxsRequest block;
  block.set_height(sendHeight_);
  auto withTxs = CallAs<txpb::GetBlockWithTxsResponse>("GetBlockWithTxs", block);
  ASSERT_EQ(withTxs.first.code, 0) << withTxs.first.message;
  ASSERT_EQ(withTxs.second.block().data().txs_size(), 1);
  EXPECT_EQ(withTxs.second.block().data().txs(0), sendBytes_);
  EXPECT_EQ(withTxs.second.pagination().total(), 1u);
  ASSERT_EQ(withTxs.second.txs_size(), 1);
  EXPECT_EQ(withTxs.second.txs(0).SerializeAsString(), tx.second.tx().SerializeAsString());

  txpb::TxDecodeRequest decode;
  decode.set_tx_bytes(sendBytes_);
  auto decoded = CallAs<txpb::TxDecodeResponse>("TxDecode", decode);
  ASSERT_EQ(decoded.first.code, 0) << decoded.first.message;
  EXPECT_EQ(decoded.second.tx().SerializeAsString(), tx.second.tx().SerializeAsString());
  txpb::TxEncodeRequest encode;
  *encode.mutable_tx() = decoded.second.tx();
  auto encoded = CallAs<txpb::TxEncodeResponse>("TxEncode", encode);
  ASSERT_EQ(encoded.first.code, 0) << encoded.first.message;
  EXPECT_EQ(encoded.second.tx_bytes(), sendBytes_);

  // The legacy form of a transaction with a memo and a fee of 5 gas: the
  // name prefix of "halvoro-sdk/StdTx" (SHA-256, hashlib), then fee {2: 5}
  // and memo "hi".
  txpb::TxEncodeLodexRequest lodexIn;
  lodexIn.set_lodex_json(R"({"type":"halvoro-sdk/StdTx","value":{"msg":[],"fee":{"amount":[],"gas":"5"},)"
                         R"("signatures":[],"memo":"hi","timeout_height":"0"}})");
  auto lodex = CallAs<txpb::TxEncodeLodexResponse>("TxEncodeLodex", lodexIn);
  ASSERT_EQ(lodex.first.code, 0) << lodex.first.message;
  EXPECT_EQ(framework::core::HexUpper(lodex.second.lodex_binary()), "74803E951202100522026869");
  txpb::TxDecodeLodexRequest lodexBack;
  lodexBack.set_lodex_binary(lodex.second.lodex_binary());
  auto json = CallAs<txpb::TxDecodeLodexResponse>("TxDecodeLodex", lodexBack);
  ASSERT_EQ(json.first.code, 0) << json.first.message;
  EXPECT_NE(json.second.lodex_json().find(R"("memo":"hi")"), std::string::npos) << json.second.lodex_json();

  // The next send of alice, simulated: gas reported, nothing broadcast.
  txpb::SimulateRequest sim;
  sim.set_tx_bytes(app::testing::SignedSend(*app_->App().TxConfig(), kChain, alice_, 0, 1, bob_.Text, "7"));
  auto simulated = CallAs<txpb::SimulateResponse>("Simulate", sim);
  ASSERT_EQ(simulated.first.code, 0) << simulated.first.message;
  EXPECT_GT(simulated.second.gas_info().gas_used(), 0u);

  // The same over the REST gateway.
  const std::string base = "/halvoro/tx/v1beta1";
  HTTPAnswer r = Get(base + "/txs/" + hash_);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"txhash\":\"" + hash_ + "\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"height\":\"" + h + "\""), std::string::npos) << r.body;
  r = Get(base + "/txs?query=tx.height%3D" + h);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"txhash\":\"" + hash_ + "\""), std::string::npos) << r.body;
  r = Get(base + "/txs/block/" + h);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("/halvoro.bank.v1beta1.MsgSend"), std::string::npos) << r.body;
  r = Post(base + "/decode", R"({"tx_bytes":")" + framework::core::Base64Encode(sendBytes_) + "\"}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find(bob_.Text), std::string::npos) << r.body;
  // The decoded transaction, packed public key and all, encodes back to the
  // same bytes.
  r = Post(base + "/encode", r.body);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"tx_bytes":")" + framework::core::Base64Encode(sendBytes_) + R"("})");
  r = Post(base + "/decode/lodex", R"({"lodex_binary":")" + framework::core::Base64Encode(lodex.second.lodex_binary()) +
                                       "\"}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("memo"), std::string::npos) << r.body;
}

// A service missing what it decodes with answers a status on the node,
// with the node's own RPC client behind it, where it once dereferenced
// the absent configuration.
TEST_F(TxServiceNode, AServiceBuiltWithoutItsCodecsAnswersAnErrorInsteadOfCrashing) {
  framework::client::Context bare;
  {
    std::lock_guard lock(mu_);
    bare = *served_;
  }
  ASSERT_TRUE(bare.Client);
  bare.TxConfig = nullptr;
  bare.LegacyLodex = nullptr;
  const framework::x::auth::tx::TxServer server(bare, nullptr);
  auto header = std::make_shared<olvenar::types::Header>();
  header->set_height(height());
  const framework::core::RequestContextRef ctx(std::make_shared<framework::types::Context>(
      framework::types::NewContext(nullptr, header, false, framework::core::NewNopLogger())));
  auto expectStatus = [](const auto& got, uint32_t code, const std::string& message, const char* what) {
    ASSERT_FALSE(got.has_value()) << what;
    const auto st = framework::errors::GRPCStatusOf(got.error());
    EXPECT_EQ(st.code, code) << what << ": " << st.message;
    EXPECT_EQ(st.message, message) << what;
  };
  const std::string noConfig = "client context has no transaction configuration";
  const std::string noLodex = "client context has no legacy Lodex codec";

  txpb::GetBlockWithTxsRequest block;
  block.set_height(sendHeight_);
  expectStatus(server.GetBlockWithTxs(ctx, &block), 13, noConfig, "GetBlockWithTxs");
  txpb::TxDecodeRequest decode;
  decode.set_tx_bytes(sendBytes_);
  expectStatus(server.TxDecode(ctx, &decode), 13, noConfig, "TxDecode");
  txpb::TxEncodeRequest encode;
  encode.mutable_tx()->mutable_body()->set_memo("m");
  expectStatus(server.TxEncode(ctx, &encode), 13, noConfig, "TxEncode");
  txpb::TxEncodeLodexRequest lodexIn;
  lodexIn.set_lodex_json("{}");
  expectStatus(server.TxEncodeLodex(ctx, &lodexIn), 13, noLodex, "TxEncodeLodex");
  txpb::TxDecodeLodexRequest lodexBack;
  lodexBack.set_lodex_binary("\x01");
  expectStatus(server.TxDecodeLodex(ctx, &lodexBack), 13, noLodex, "TxDecodeLodex");
  txpb::SimulateRequest sim;
  sim.set_tx_bytes(sendBytes_);
  expectStatus(server.Simulate(ctx, &sim), 13, "the transaction service has no simulation", "Simulate");
  txpb::GetTxRequest byHash;
  byHash.set_hash(hash_);
  auto tx = server.GetTx(ctx, &byHash);
  ASSERT_FALSE(tx.has_value());
  EXPECT_EQ(tx.error().Message(), noConfig);
  // An empty block needs no decoding and is still answered.
  block.set_height(1);
  auto empty = server.GetBlockWithTxs(ctx, &block);
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ(empty->txs_size(), 0);
}

// Requests no client of good faith sends: wire forms that do not decode,
// and well-formed ones with values out of every range.
const std::vector<std::pair<const char*, std::string>>& MalformedMessages() {
  static const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"field 0", std::string("\x00", 1)},
      {"a lone tag", "\x0a"},
      {"length past the end", "\x0a\xff\xff\xff\xff\x0f"},
      {"truncated varint", "\x08\xff"},
      {"start of a group", "\x0b"},
      {"end of a group", "\x0c"},
      {"wire type 7", "\x0f"},
      {"varint of ten bytes", "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {"field 2 and 3 of 2^64-1", "\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {"text that is no hash, address or denom", "\x0a\x03zz!\x12\x03\xff\xfe\xfd"},
      {"a page request past everything",
       std::string("\x12\x0c\x0a\x02\xff\xff\x10\xff\xff\xff\xff\x0f\x18\x7f", 14)},
      {"nested 200 deep", [] {
         std::string m;
         for (int i = 0; i < 200; ++i) m = "\x0a" + std::string(1, static_cast<char>(m.size() < 128 ? m.size() : 0)) + m;
         return m;
       }()},
      {"64 KiB of tags", std::string(65536, '\x0a')},
  };
  return cases;
}

TEST_F(GRPCMethodsHostile, EveryRegisteredMethodAnswersEmptyAndMalformedRequests) {
  // The methods as reflection lists them, from a server built the way the
  // node builds its own.
  framework::client::Context ctx;
  {
    std::lock_guard lock(mu_);
    ctx = *served_;
  }
  auto built = framework::server::NewGRPCServerAndContext(ctx, app_->Base(), cfg_.GRPC, framework::core::NewNopLogger());
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  std::vector<std::string> methods;
  for (const auto& s : built->Server->Services()) {
    for (const auto& m : s.UnaryMethods) methods.push_back("/" + s.Name + "/" + m);
  }
  ASSERT_GT(methods.size(), 30u);
  for (const char* want : {"/halvoro.tx.v1beta1.Service/GetBlockWithTxs", "/halvoro.bank.v1beta1.Query/Balance",
                           "/halvoro.base.node.v1beta1.Service/Config"}) {
    EXPECT_NE(std::find(methods.begin(), methods.end(), want), methods.end()) << want;
  }
  for (const std::string& method : methods) {
    for (const auto& [what, request] : MalformedMessages()) {
      const Answer a = Call(method, request);
      // A status of its own, never a dropped connection (14) or a crash.
      EXPECT_NE(a.code, 14) << method << " " << what << ": " << a.message;
      EXPECT_NE(a.code, 4) << method << " " << what << ": " << a.message;
    }
  }

  // Every REST binding with each path variable and body out of shape.
  const std::vector<std::string> values = {"x", "-1", "0", "18446744073709551616", "%ff%00", "..%2F..",
                                           std::string(4096, 'a'), "%", hash_};
  const std::vector<std::string> bodies = {"", "{", "[]", "null", "{\"tx_bytes\":\"!!\"}", "{\"tx\":{\"body\":7}}",
                                           "\xff\xfe", "{\"pagination\":{\"limit\":\"-1\",\"key\":\"%\"}}"};
  const std::vector<std::string> queries = {"", "?pagination.limit=-1&pagination.key=%25zz",
                                            "?query=%27&order_by=7&page=18446744073709551616",
                                            "?height=-5&denom=%00"};
  size_t calls = 0;
  for (const auto& b : app_->Base()->GetGRPCQueryRouter()->Bindings()) {
    if (b.HTTP.Path.empty()) continue;
    for (const std::string& v : values) {
      std::string path = b.HTTP.Path;
      for (size_t open; (open = path.find('{')) != std::string::npos;) {
        const size_t close = path.find('}', open);
        if (close == std::string::npos) break;
        path.replace(open, close - open + 1, v);
      }
      if (b.HTTP.Verb == "GET") {
        for (const std::string& q : queries) {
          const HTTPAnswer r = Get(path + q);
          ++calls;
          EXPECT_GE(r.status, 200) << "GET " << path << q;
        }
      } else {
        for (const std::string& body : bodies) {
          const HTTPAnswer r = Post(path, body);
          ++calls;
          EXPECT_GE(r.status, 200) << b.HTTP.Verb << " " << path << " " << body;
        }
      }
    }
  }
  EXPECT_GT(calls, 500u);
  ExpectStillServing();
}

}  // namespace
}  // namespace cmd::quorvaned::cmd
