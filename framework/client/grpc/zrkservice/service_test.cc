/*
 * Tests the descriptor that ServiceDesc builds, with no node or socket behind it. A fake RPC
 * client gives canned answers and records the arguments it was called with, and a lambda stands in
 * for the ACI query handler and logs each request. The fixture wires both into a descriptor, finds
 * a method by name, runs its Exec and casts the generic reply to the expected response type. The
 * tests then compare the reply or the gRPC status with fixed values, and the recorded calls show
 * what reached the client or the handler. Both fakes are shared with the descriptor, so a test can
 * change the client's behaviour after the descriptor is built.
 */
#include "framework/client/grpc/zrkservice/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/block.h"
#include "engine/types/validator.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "framework/core/bytes.h"
#include "framework/errors/status.h"
#include "halvoro/base/olvenar/v1beta1/query.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client::grpc::zrkservice {
namespace {

// Vectors of testdata/make_vectors.py.
constexpr char kProposerHex[] = "0102030405060708090a0b0c0d0e0f1011121314";
// The 20 bytes of kProposerHex as bech32 text. Block replies carry both forms, so a change to one
// constant needs the matching change to the other.
constexpr char kProposerBech32[] = "halvorovalcons1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5jw07r0";
constexpr char kValKeyHex[] = "1111111111111111111111111111111111111111111111111111111111111111";
constexpr char kValAddrHex[] = "02d449a31fbb267c8f352e9968a79e3e5fc95c1b";
constexpr char kValAddrBech32[] = "halvorovalcons1qt2yngclhvn8ere496vk3fu78e0ujhqm8u4cdj";
// The key of kValKeyHex as a serialized protobuf message: 0a is the tag of field 1 with a
// length-delimited value, 20 is the length in hex (32 bytes), and the 32 key bytes follow.
constexpr char kValKeyAnyHex[] = "0a201111111111111111111111111111111111111111111111111111111111111111";

// Takes well-formed hex only, because the decoded result is dereferenced without a check.
std::string unhex(std::string_view h) { return *core::HexDecode(h); }

// Stands in for the node. The plain fields are switches set by a test before a call; the counters,
// vector and optionals record what the service passed in. A missing height means the latest block,
// so such calls answer with `latest`.
class FakeRPC final : public testutil::UnimplementedZarvRPC {
 public:
  int64_t latest = 10;
  bool statusFails = false;
  // Makes Block succeed with a null block pointer, which is a different case from a failed call.
  bool noBlock = false;
  int blockCalls = 0;
  std::vector<std::optional<int64_t>> blockHeights;
  // Empty until Validators is called, and then exactly what the service sent, so a page left out
  // can be told from page 1.
  std::optional<int> lastPage, lastPerPage;
  std::optional<int64_t> lastValHeight;

  Result<ResultStatus> Status(const RequestContextRef&) override {
    if (statusFails) return errors::Fail(errors::New("status down"));
    ResultStatus s;
    s.SyncInfo.LatestBlockHeight = latest;
    s.SyncInfo.EarliestBlockHeight = 1;
    // Set to true because false is also the default of a protobuf bool; a reply that never copied
    // the field would otherwise pass.
    s.SyncInfo.CatchingUp = true;
    s.NodeInfo.Info.Moniker = "node0";
    return s;
  }
  Result<ResultBlock> Block(const RequestContextRef&, std::optional<int64_t> height) override {
    // Counted and recorded ahead of the height check, so a call that is refused below still shows
    // up in both.
    ++blockCalls;
    blockHeights.push_back(height);
    // Plays the node's own refusal. Its text lets a test tell an error raised here from one raised
    // by the service's check against the chain length.
    if (height && *height < 1) return errors::Fail(errors::New("height must be greater than 0, but got 0"));
    ResultBlock r;
    if (noBlock) return r;
    r.Block = std::make_shared<engine::types::Block>();
    r.Block->Header.ChainID = "c";
    r.Block->Header.Height = height.value_or(latest);
    r.Block->Header.ProposerAddress = engine::libs::bytes::HexBytes(unhex(kProposerHex));
    return r;
  }
  Result<ResultBlockResults> BlockResults(const RequestContextRef&, std::optional<int64_t> height) override {
    ResultBlockResults r;
    r.Height = height.value_or(latest);
    r.TxsResults.resize(2);
    // Only the second result gets a code, so reading code 5 at index 1 also shows that the order
    // of the transactions is kept.
    r.TxsResults[1].Msg.set_code(5);
    r.FinalizeBlockEvents.resize(1);
    r.FinalizeBlockEvents[0].Msg.set_type("ev");
    r.AppHash = "\x01\x02";
    return r;
  }
  Result<ResultValidators> Validators(const RequestContextRef&, std::optional<int64_t> height, std::optional<int> page,
                                      std::optional<int> perPage) override {
    lastValHeight = height;
    lastPage = page;
    lastPerPage = perPage;
    ResultValidators r;
    r.BlockHeight = height.value_or(latest);
    // Differs on purpose from the single validator returned, so that a total of 7 in the reply can
    // only come from this field and not from the length of the list.
    r.Total = 7;
    auto v = std::make_shared<engine::types::Validator>();
    v->PubKey = *engine::crypto::ed25519::PubKeyFromBytes(unhex(kValKeyHex));
    v->Address = engine::libs::bytes::HexBytes(unhex(kValAddrHex));
    v->VotingPower = 100;
    // A negative value checks that the sign survives the conversion.
    v->ProposerPriority = -3;
    r.Validators.push_back(v);
    return r;
  }
};

// GoogleTest builds a new fixture for each test, so switches, counters and logged queries start
// fresh there; inside one test they carry over between cases unless reset.
class EngineInfoService : public ::testing::Test {
 protected:
  std::shared_ptr<FakeRPC> rpc = std::make_shared<FakeRPC>();
  std::vector<olvenar::aci::RequestQuery> queries;

  // Builds a descriptor with either dependency left out. With online false the context has no
  // client; with withQuery false the handler is an empty function. The lambda captures the
  // fixture, so a descriptor must not outlive the test that made it.
  codec::ServiceDesc desc(bool online = true, bool withQuery = true) {
    client::Context c;
    // The pointer is shared, so flags set on `rpc` later also affect descriptors that already
    // exist.
    if (online) c.Client = rpc;
    ACIQueryFn fn;
    if (withQuery) {
      fn = [this](const core::RequestContextRef&,
                  const olvenar::aci::RequestQuery& req) -> errors::Result<olvenar::aci::ResponseQuery> {
        queries.push_back(req);
        olvenar::aci::ResponseQuery r;
        r.set_code(0);
        r.set_value("v");
        // Echoes the requested height, so the height in the reply proves that the request's value
        // went all the way through and back.
        r.set_height(req.height());
        auto* op = r.mutable_proof_ops()->add_ops();
        op->set_type("ics23:iavl");
        op->set_key("k");
        op->set_data("d");
        return r;
      };
    }
    return ServiceDesc(nullptr, fn, c);
  }

  // Runs one method by name. Resp must be the response type that the method really produces: with
  // another type the cast gives null, which is then dereferenced. An unknown name comes back as an
  // error, so the calling test fails with the name in the message.
  template <typename Resp>
  static errors::Result<Resp> call(const codec::ServiceDesc& d, const std::string& method,
                                   const google::protobuf::Message& req) {
    for (const auto& m : d.Methods) {
      if (m.MethodName != method) continue;
      auto out = m.Exec(core::Background(), req);
      if (!out) return errors::Fail(out.error());
      return *std::dynamic_pointer_cast<Resp>(*out);
    }
    return errors::Fail(errors::New("no method " + method));
  }

  // Compares the gRPC status derived from the error, not the error's own text. The message must
  // match exactly.
  static void expectStatus(const errors::Error& err, uint32_t code, const std::string& message) {
    const auto st = errors::GRPCStatusOf(err);
    EXPECT_EQ(st.code, code) << err.Message();
    EXPECT_EQ(st.message, message);
  }
};

TEST_F(EngineInfoService, NineMethodsInOrderWithTheirRoutes) {
  const auto d = desc();
  EXPECT_EQ(d.ServiceName, "halvoro.base.olvenar.v1beta1.Service");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"GetNodeInfo", "/halvoro/base/olvenar/v1beta1/node_info"},
      {"GetSyncing", "/halvoro/base/olvenar/v1beta1/syncing"},
      {"GetLatestBlock", "/halvoro/base/olvenar/v1beta1/blocks/latest"},
      {"GetBlockByHeight", "/halvoro/base/olvenar/v1beta1/blocks/{height}"},
      {"GetLatestValidatorSet", "/halvoro/base/olvenar/v1beta1/validatorsets/latest"},
      {"GetValidatorSetByHeight", "/halvoro/base/olvenar/v1beta1/validatorsets/{height}"},
      {"ACIQuery", "/halvoro/base/olvenar/v1beta1/aci_query"},
      {"GetLatestBlockResults", "/halvoro/base/olvenar/v1beta1/block_results/latest"},
      {"GetBlockResults", "/halvoro/base/olvenar/v1beta1/block_results/{height}"}};
  // Must stop the test on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(d.Methods.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(d.Methods[i].MethodName, want[i].first);
    EXPECT_EQ(d.Methods[i].HTTP.Verb, "GET");
    EXPECT_EQ(d.Methods[i].HTTP.Path, want[i].second);
  }
}

TEST_F(EngineInfoService, OfflineEveryMethodButACIQueryFails) {
  const auto d = desc(/*online=*/false);
  // The requests with a height are locals because the table below holds only pointers; they have
  // to live until the loop has finished.
  pbz::GetBlockByHeightRequest byHeight;
  byHeight.set_height(1);
  pbz::GetValidatorSetByHeightRequest valByHeight;
  valByHeight.set_height(1);
  pbz::GetBlockResultsRequest resByHeight;
  resByHeight.set_height(1);
  const std::vector<std::pair<std::string, const google::protobuf::Message*>> cases = {
      {"GetNodeInfo", &pbz::GetNodeInfoRequest::default_instance()},
      {"GetSyncing", &pbz::GetSyncingRequest::default_instance()},
      {"GetLatestBlock", &pbz::GetLatestBlockRequest::default_instance()},
      {"GetBlockByHeight", &byHeight},
      {"GetLatestValidatorSet", &pbz::GetLatestValidatorSetRequest::default_instance()},
      {"GetValidatorSetByHeight", &valByHeight},
      {"GetLatestBlockResults", &pbz::GetLatestBlockResultsRequest::default_instance()},
      {"GetBlockResults", &resByHeight}};
  for (const auto& [method, req] : cases) {
    for (const auto& m : d.Methods) {
      if (m.MethodName != method) continue;
      // Calls Exec directly instead of through call(), because the table mixes response types and
      // only the error matters here.
      auto out = m.Exec(core::Background(), *req);
      ASSERT_FALSE(out) << method;
      // This method replaces the failure to learn the chain height with its own Internal status,
      // so the offline text does not show through.
      if (method == "GetValidatorSetByHeight") {
        expectStatus(out.error(), errors::kGrpcInternal, "failed to parse chain height");
      } else {
        EXPECT_EQ(out.error().Message(), "no RPC client is defined in offline mode") << method;
      }
    }
  }
  pbz::ACIQueryRequest q;
  q.set_path("/store/bank/key");
  // Succeeds without a client because the query goes to the handler, which desc() still supplies.
  EXPECT_TRUE(call<pbz::ACIQueryResponse>(d, "ACIQuery", q));
}

// The fake chain ends at 10, so 10 is the last accepted height and 11 the first refused. The
// validator-set message is worded "bigger then" and the other two "bigger than"; the comparison is
// exact, so clients see these texts unchanged.
TEST_F(EngineInfoService, HeightChecksAgainstTheChainLength) {
  const auto d = desc();
  struct Case {
    std::string method;
    int64_t height;
    std::string err;  // empty: passes the check
  };
  const std::vector<Case> cases = {
      {"GetBlockByHeight", 10, ""},
      {"GetBlockByHeight", 11, "requested block height is bigger than the chain length"},
      {"GetValidatorSetByHeight", 11, "requested block height is bigger then the chain length"},
      {"GetBlockResults", 11, "requested block height is bigger than the chain length"},
      {"GetValidatorSetByHeight", 10, ""},
      {"GetBlockResults", 10, ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a zero after a refusal means the service turned the height
    // down before asking for a block.
    rpc->blockCalls = 0;
    // Stays empty, and so tests as false, unless the call fails.
    errors::Error err;
    if (c.method == "GetBlockByHeight") {
      pbz::GetBlockByHeightRequest r;
      r.set_height(c.height);
      auto out = call<pbz::GetBlockByHeightResponse>(d, c.method, r);
      if (!out) err = out.error();
      else EXPECT_EQ(out->block().header().height(), c.height);
    } else if (c.method == "GetValidatorSetByHeight") {
      pbz::GetValidatorSetByHeightRequest r;
      r.set_height(c.height);
      auto out = call<pbz::GetValidatorSetByHeightResponse>(d, c.method, r);
      if (!out) err = out.error();
      else EXPECT_EQ(out->block_height(), c.height);
    } else {
      pbz::GetBlockResultsRequest r;
      r.set_height(c.height);
      auto out = call<pbz::GetBlockResultsResponse>(d, c.method, r);
      if (!out) err = out.error();
      else EXPECT_EQ(out->height(), c.height);
    }
    if (c.err.empty()) {
      EXPECT_FALSE(err) << c.method << " " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.method;
      expectStatus(err, errors::kGrpcInvalidArgument, c.err);
      EXPECT_EQ(rpc->blockCalls, 0);
    }
  }
  // Height 0 passes the check; the node refuses it.
  pbz::GetBlockByHeightRequest zero;
  auto out = call<pbz::GetBlockByHeightResponse>(d, "GetBlockByHeight", zero);
  ASSERT_FALSE(out);
  // The node's text arrives unaltered.
  EXPECT_EQ(out.error().Message(), "height must be greater than 0, but got 0");
  // A failed status for the validator-set check is replaced.
  rpc->statusFails = true;
  pbz::GetValidatorSetByHeightRequest v;
  v.set_height(1);
  auto vs = call<pbz::GetValidatorSetByHeightResponse>(d, "GetValidatorSetByHeight", v);
  ASSERT_FALSE(vs);
  expectStatus(vs.error(), errors::kGrpcInternal, "failed to parse chain height");
  // Unlike the validator set, block results pass the status error on with its own message.
  pbz::GetBlockResultsRequest br;
  br.set_height(1);
  auto brs = call<pbz::GetBlockResultsResponse>(d, "GetBlockResults", br);
  ASSERT_FALSE(brs);
  EXPECT_EQ(brs.error().Message(), "status down");
}

// The client takes page numbers while the request has an offset and a limit. The expected pages
// follow offset / limit + 1 in whole numbers: 150 / 100 + 1 = 2 and 20 / 10 + 1 = 3. A limit of 0,
// or no pagination at all, gives page 1 with 100 per page.
TEST_F(EngineInfoService, ValidatorPagesAndPackedKeys) {
  const auto d = desc();
  struct Case {
    bool hasPage;
    uint64_t offset, limit;
    int page, perPage;
  };
  for (const Case& c : std::vector<Case>{{true, 150, 100, 2, 100}, {true, 0, 0, 1, 100}, {false, 0, 0, 1, 100},
                                         {true, 20, 10, 3, 10}}) {
    pbz::GetLatestValidatorSetRequest r;
    if (c.hasPage) {
      r.mutable_pagination()->set_offset(c.offset);
      r.mutable_pagination()->set_limit(c.limit);
    }
    auto out = call<pbz::GetLatestValidatorSetResponse>(d, "GetLatestValidatorSet", r);
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(rpc->lastPage, c.page);
    EXPECT_EQ(rpc->lastPerPage, c.perPage);
    // The latest set is requested without a height, and the 10 in the reply is the one the client
    // reported.
    EXPECT_EQ(rpc->lastValHeight, std::nullopt);
    EXPECT_EQ(out->block_height(), 10);
    EXPECT_EQ(out->pagination().total(), 7u);
    EXPECT_TRUE(out->pagination().next_key().empty());
    ASSERT_EQ(out->validators_size(), 1);
    const auto& v = out->validators(0);
    EXPECT_EQ(v.address(), kValAddrBech32);
    EXPECT_EQ(v.pub_key().type_url(), "/halvoro.crypto.ed25519.PubKey");
    EXPECT_EQ(v.pub_key().value(), unhex(kValKeyAnyHex));
    EXPECT_EQ(v.voting_power(), 100);
    EXPECT_EQ(v.proposer_priority(), -3);
  }
  // A negative offset or limit (the unsigned fields read as signed).
  pbz::GetLatestValidatorSetRequest neg;
  // Becomes 2^64 - 1 in the unsigned field, which reads as -1 again when taken as signed.
  neg.mutable_pagination()->set_offset(static_cast<uint64_t>(-1));
  auto out = call<pbz::GetLatestValidatorSetResponse>(d, "GetLatestValidatorSet", neg);
  ASSERT_FALSE(out);
  expectStatus(out.error(), errors::kGrpcInvalidArgument, "offset must greater than 0");
  // Back to an accepted offset, so that the limit alone causes the next refusal.
  neg.mutable_pagination()->set_offset(0);
  neg.mutable_pagination()->set_limit(static_cast<uint64_t>(-5));
  out = call<pbz::GetLatestValidatorSetResponse>(d, "GetLatestValidatorSet", neg);
  ASSERT_FALSE(out);
  expectStatus(out.error(), errors::kGrpcInvalidArgument, "limit must greater than 0");
}

// A missing handler is reported before the path is looked at, as the case with neither handler nor
// path shows; next comes the empty path, then the first path segment. One leading slash is
// optional ("app/simulate" runs), but "//store" is refused, so a second slash is not skipped.
TEST_F(EngineInfoService, ACIQueryChecksInOrder) {
  struct Case {
    bool withQuery;
    std::string path;
    uint32_t code;  // 0: runs
    std::string message;
  };
  const std::vector<Case> cases = {
      {false, "/store/bank/key", errors::kGrpcInternal, "ACI Query handler undefined"},
      {false, "", errors::kGrpcInternal, "ACI Query handler undefined"},
      {true, "", errors::kGrpcInvalidArgument, "empty query path"},
      {true, "/store/bank/key", 0, ""},
      {true, "app/simulate", 0, ""},
      {true, "/p2p/filter/id/x", 0, ""},
      {true, "custom/x", 0, ""},
      {true, "bank/balances", errors::kGrpcInvalidArgument, "unsupported ACI query path: bank/balances"},
      {true, "/", errors::kGrpcInvalidArgument, "unsupported ACI query path: /"},
      {true, "//store", errors::kGrpcInvalidArgument, "unsupported ACI query path: //store"},
  };
  for (const auto& c : cases) {
    // The log belongs to the fixture, so entries of the previous case would spoil the size checks
    // below.
    queries.clear();
    const auto d = desc(true, c.withQuery);
    pbz::ACIQueryRequest req;
    req.set_path(c.path);
    req.set_data("dd");
    req.set_height(4);
    req.set_prove(true);
    auto out = call<pbz::ACIQueryResponse>(d, "ACIQuery", req);
    if (c.code == 0) {
      ASSERT_TRUE(out) << c.path << ": " << out.error().Message();
      ASSERT_EQ(queries.size(), 1u);
      // The path reaches the handler as it was sent, with no slash added or removed.
      EXPECT_EQ(queries[0].path(), c.path);
      EXPECT_EQ(queries[0].data(), "dd");
      EXPECT_EQ(queries[0].height(), 4);
      EXPECT_TRUE(queries[0].prove());
      EXPECT_EQ(out->value(), "v");
      EXPECT_EQ(out->height(), 4);
      ASSERT_EQ(out->proof_ops().ops_size(), 1);
      EXPECT_EQ(out->proof_ops().ops(0).type(), "ics23:iavl");
      EXPECT_EQ(out->proof_ops().ops(0).key(), "k");
      EXPECT_EQ(out->proof_ops().ops(0).data(), "d");
    } else {
      ASSERT_FALSE(out) << c.path;
      expectStatus(out.error(), c.code, c.message);
      // A refused request must never reach the handler.
      EXPECT_TRUE(queries.empty());
    }
  }
}

TEST_F(EngineInfoService, BlocksCarryTheBech32ProposerAndNilBlockFails) {
  const auto d = desc();
  auto out = call<pbz::GetLatestBlockResponse>(d, "GetLatestBlock", pbz::GetLatestBlockRequest());
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(rpc->blockHeights.back(), std::nullopt);
  // The same proposer appears twice in the reply: as raw bytes in block and as bech32 text in
  // sdk_block.
  EXPECT_EQ(out->block().header().proposer_address(), unhex(kProposerHex));
  EXPECT_EQ(out->sdk_block().header().proposer_address(), kProposerBech32);
  EXPECT_EQ(out->sdk_block().header().chain_id(), "c");
  EXPECT_EQ(out->sdk_block().header().height(), 10);
  // The client call now succeeds but carries no block, and the service has to turn that into an
  // error.
  rpc->noBlock = true;
  out = call<pbz::GetLatestBlockResponse>(d, "GetLatestBlock", pbz::GetLatestBlockRequest());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "nil Block");
}

TEST_F(EngineInfoService, SyncingNodeInfoAndBlockResults) {
  const auto d = desc();
  auto sync = call<pbz::GetSyncingResponse>(d, "GetSyncing", pbz::GetSyncingRequest());
  ASSERT_TRUE(sync);
  EXPECT_TRUE(sync->syncing());
  EXPECT_EQ(sync->earliest_block_height(), 1);
  EXPECT_EQ(sync->latest_block_height(), 10);
  auto info = call<pbz::GetNodeInfoResponse>(d, "GetNodeInfo", pbz::GetNodeInfoRequest());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->default_node_info().moniker(), "node0");
  // Guards the access to element 0 below; further dependencies may follow it.
  ASSERT_GE(info->application_version().build_deps_size(), 1);
  EXPECT_EQ(info->application_version().build_deps(0).path(), "halvoro-sdk");
  auto res = call<pbz::GetLatestBlockResultsResponse>(d, "GetLatestBlockResults", pbz::GetLatestBlockResultsRequest());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->height(), 10);
  ASSERT_EQ(res->txs_results_size(), 2);
  EXPECT_EQ(res->txs_results(1).code(), 5u);
  ASSERT_EQ(res->finalize_block_events_size(), 1);
  EXPECT_EQ(res->finalize_block_events(0).type(), "ev");
  EXPECT_EQ(res->app_hash(), "\x01\x02");
}

}  // namespace
}  // namespace framework::client::grpc::zrkservice
