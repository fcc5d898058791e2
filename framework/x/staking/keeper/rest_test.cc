// The staking routes served over HTTP on loopback: each answers what the
// query router answers for the same request, paging travels in the query
// string, and failures come as {"code","message","details"} under the
// mapped HTTP status.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/util/type_resolver.h>

#include <memory>
#include <string>
#include <thread>

#include "framework/baseapp/grpcrouter.h"
#include "framework/codec/proto_json.h"
#include "framework/core/base64.h"
#include "framework/core/wait_test.h"
#include "framework/server/api/gateway.h"
#include "framework/server/api/server.h"
#include "framework/server/api/testutil_test.h"
#include "framework/x/staking/keeper/grpc_query.h"
#include "framework/x/staking/keeper/grpc_query_testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

namespace api = ::framework::server::api;
namespace pb = ::google::protobuf;
using testutil::Addr;
using testutil::QueryFixture;

// Runs an API server on a loopback port in a second thread and compares what it sends over HTTP
// with what the query router returns when called directly. The fixture fills the stores first,
// then wires router, gateway and server together; both ways read the same Context, so a difference
// can only come from the HTTP layer. Successful answers are turned from JSON back into messages
// before the comparison, while error bodies are compared as exact text. The server thread has to
// be cancelled and joined before the fixture's members go away.
struct Http {
  int status = 0;
  std::string body;
};

// Parses the status line and the body of an answer read to its close.
Http ParseHttp(const std::string& raw) {
  Http h;
  // "HTTP/1.1 " is nine characters long, so the three status digits start at offset 9. Without
  // such a line the status stays 0, which matches no expected status.
  if (raw.rfind("HTTP/1.1 ", 0) == 0) h.status = std::stoi(raw.substr(9, 3));
  // The first blank line ends the headers. What follows is taken as it stands, with no transfer
  // encoding undone.
  const auto at = raw.find("\r\n\r\n");
  if (at != std::string::npos) h.body = raw.substr(at + 4);
  return h;
}

std::string UrlEscape(const std::string& s) {
  std::string out;
  // The bytes are read as unsigned because std::isalnum is undefined for negative values, which a
  // plain char may hold.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // One escape per byte: '=' becomes %3D and '+' becomes %2B. An unescaped '+' could be read
      // as a space in a query string.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

struct RestFixture : QueryFixture {
  std::shared_ptr<baseapp::GRPCQueryRouter> router = std::make_shared<baseapp::GRPCQueryRouter>(cdc);
  std::shared_ptr<api::Gateway> gw;
  std::unique_ptr<api::Server> server;
  core::RequestContextRef serve_ctx;
  core::CancelFunc cancel;
  // Written by the serving thread, so it may be read only after that thread has been joined.
  errors::Error served;
  std::thread serving;
  int port = 0;

  RestFixture() {
    // The stores are filled before the thread starts, so no request can run while they are being
    // written.
    NewVal('a', 10, st::Bonded);
    NewVal('b', 20, st::Unbonding);
    NewVal('c', 30, st::Bonded);
    SetDel('x', 'a', "4");
    SetDel('x', 'c', "2");
    SetDel('y', 'a', "1");
    st::UnbondingDelegation u;
    u.DelegatorAddress = AccText(Addr('x'));
    u.ValidatorAddress = ValText(Addr('b'));
    u.AddEntry(3, core::Time::Unix(5000, 0), math::NewInt(5), 9);
    if (auto err = keeper->SetUnbondingDelegation(ctx, u)) throw errors::Panic(err);
    st::Redelegation red;
    red.DelegatorAddress = AccText(Addr('x'));
    red.ValidatorSrcAddress = ValText(Addr('a'));
    red.ValidatorDstAddress = ValText(Addr('c'));
    red.AddEntry(4, core::Time::Unix(9000, 0), math::NewInt(7), math::LegacyNewDec(2), 11);
    if (auto err = keeper->SetRedelegation(ctx, red)) throw errors::Panic(err);
    st::HistoricalInfo hi;
    // The height matches the /historical_info/5 route and the set_height(5) request below.
    hi.Header.set_height(5);
    hi.Valset.push_back(NewVal('a', 10, st::Bonded, false));
    if (auto err = keeper->SetHistoricalInfo(ctx, 5, hi)) throw errors::Panic(err);
    // The pools match the validators: 10 + 30 bonded for 'a' and 'c', and 20 not bonded for 'b'.
    Fund(BondedPoolName, 40);
    Fund(NotBondedPoolName, 20);

    router->RegisterService(QueryServiceDesc(NewQuerier(*keeper)));
    // Whatever height is asked for, the gateway gets a copy of the fixture's Context, the one Grpc
    // uses as well. The lambda holds this, so the fixture must outlive the serving thread.
    gw = std::make_shared<api::Gateway>(router, [this](std::optional<int64_t>) -> errors::Result<core::RequestContextRef> {
      return core::RequestContextRef(std::make_shared<Context>(ctx));
    });
    server = std::make_unique<api::Server>(gw, core::NewNopLogger());
    // The pair is copied into members because both the thread and the destructor need it after the
    // constructor has returned.
    auto [c, stop] = core::WithCancel(core::Background());
    serve_ctx = c;
    cancel = stop;
    server::config::Config cfg = server::config::DefaultConfig();
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // chosen one is read from the server below.
    cfg.API.Address = "tcp://127.0.0.1:0";
    // cfg is captured by value since the thread goes on after this local is gone.
    serving = std::thread([this, cfg] { served = server->Start(serve_ctx, cfg); });
    // The address stays empty until the server is up, so this wait must come before the port is
    // read.
    if (!core::testing::WaitFor([&] { return !server->Addr().empty(); })) throw errors::Panic("the server did not start");
    const std::string addr = server->Addr();
    // Splitting at the last colon keeps an earlier colon in the address from being taken for the
    // port's.
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  ~RestFixture() {
    // Cancelling comes first, as it is what makes Start return; joining before it would wait
    // without end. Destroying a thread that is still joinable would terminate the process.
    cancel();
    serving.join();
    (void)server->Close();
  }

  // The query goes out as given, so callers escape their own values. The question mark is added
  // only if there is a query.
  Http Get(const std::string& path, const std::string& query = "") const {
    return ParseHttp(api::testing::Get(port, "/halvoro/staking/v1beta1" + path + (query.empty() ? "" : "?" + query)));
  }

  // The method's answer through the query router, as bytes.
  errors::Result<std::string> Grpc(const std::string& method, const pb::Message& req) const {
    // An unknown method yields a null handler, which becomes an error naming the method, so a
    // mistyped table row fails with a clear text.
    const auto* h = router->Route("/halvoro.staking.v1beta1.Query/" + method);
    if (h == nullptr) return errors::Fail(errors::New("no route " + method));
    olvenar::aci::RequestQuery q;
    q.set_path("/halvoro.staking.v1beta1.Query/" + method);
    q.set_data(req.SerializeAsString());
    auto r = (*h)(ctx, q);
    if (!r) return errors::Fail(r.error());
    return r->value();
  }
};

// A fresh response message of the method.
std::unique_ptr<pb::Message> ResponseOf(const std::string& method) {
  const auto* m = pb::DescriptorPool::generated_pool()->FindMethodByName("halvoro.staking.v1beta1.Query." + method);
  // The prototype belongs to the generated factory; New makes a separate instance that the caller
  // owns.
  return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(m->output_type())->New());
}

// Goes from JSON to wire bytes and from there into the message. By default protobuf's conversion
// rejects unknown fields, so a misnamed field in the answer fails here. Failures are reported
// without stopping, and the message is returned either way.
std::unique_ptr<pb::Message> FromJSON(const std::string& method, const std::string& json) {
  auto msg = ResponseOf(method);
  // The resolver pointer may refer to what this holds, so it has to live until the conversion is
  // done.
  std::unique_ptr<pb::util::TypeResolver> owned;
  auto* resolver = codec::JSONTypeResolver(msg->GetDescriptor()->file()->pool(), &owned);
  std::string bin;
  auto st = pb::util::JsonToBinaryString(resolver, "/" + msg->GetDescriptor()->full_name(), json, &bin);
  EXPECT_TRUE(st.ok()) << st.message() << "\n" << json;
  EXPECT_TRUE(msg->ParseFromString(bin));
  return msg;
}

TEST(StakingRest, EveryRouteAnswersAsTheRouter) {
  RestFixture f;
  const std::string a = f.ValText(Addr('a')), b = f.ValText(Addr('b')), c = f.ValText(Addr('c'));
  const std::string x = f.AccText(Addr('x'));
  sq::QueryValidatorsRequest vals;
  vals.set_status("BOND_STATUS_BONDED");
  sq::QueryValidatorRequest val;
  val.set_validator_addr(a);
  sq::QueryValidatorDelegationsRequest vdel;
  vdel.set_validator_addr(a);
  sq::QueryValidatorUnbondingDelegationsRequest vubd;
  vubd.set_validator_addr(b);
  sq::QueryDelegationRequest del;
  del.set_delegator_addr(x);
  del.set_validator_addr(c);
  sq::QueryUnbondingDelegationRequest ubd;
  ubd.set_delegator_addr(x);
  ubd.set_validator_addr(b);
  sq::QueryDelegatorDelegationsRequest ddel;
  ddel.set_delegator_addr(x);
  sq::QueryDelegatorUnbondingDelegationsRequest dubd;
  dubd.set_delegator_addr(x);
  sq::QueryRedelegationsRequest reds;
  reds.set_delegator_addr(x);
  reds.set_src_validator_addr(a);
  sq::QueryDelegatorValidatorsRequest dvals;
  dvals.set_delegator_addr(x);
  sq::QueryDelegatorValidatorRequest dval;
  dval.set_delegator_addr(x);
  dval.set_validator_addr(a);
  sq::QueryHistoricalInfoRequest hist;
  hist.set_height(5);
  sq::QueryPoolRequest pool;
  sq::QueryParamsRequest params;
  struct Row {
    std::string method;
    // Points at a request declared above, which outlives the table. The request and the path with
    // its query must ask for the same thing.
    const pb::Message* req;
    std::string path, query;
  };
  for (const auto& row : std::vector<Row>{
           {"Validators", &vals, "/validators", "status=BOND_STATUS_BONDED"},
           {"Validator", &val, "/validators/" + a, ""},
           {"ValidatorDelegations", &vdel, "/validators/" + a + "/delegations", ""},
           {"ValidatorUnbondingDelegations", &vubd, "/validators/" + b + "/unbonding_delegations", ""},
           {"Delegation", &del, "/validators/" + c + "/delegations/" + x, ""},
           {"UnbondingDelegation", &ubd, "/validators/" + b + "/delegations/" + x + "/unbonding_delegation", ""},
           {"DelegatorDelegations", &ddel, "/delegations/" + x, ""},
           {"DelegatorUnbondingDelegations", &dubd, "/delegators/" + x + "/unbonding_delegations", ""},
           {"Redelegations", &reds, "/delegators/" + x + "/redelegations", "src_validator_addr=" + a},
           {"DelegatorValidators", &dvals, "/delegators/" + x + "/validators", ""},
           {"DelegatorValidator", &dval, "/delegators/" + x + "/validators/" + a, ""},
           {"HistoricalInfo", &hist, "/historical_info/5", ""},
           {"Pool", &pool, "/pool", ""},
           {"Params", &params, "/params", ""},
       }) {
    SCOPED_TRACE(row.method);
    auto bytes = f.Grpc(row.method, *row.req);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
    auto want = ResponseOf(row.method);
    ASSERT_TRUE(want->ParseFromString(*bytes));
    // Two empty messages would compare equal, so the expected answer must hold something for the
    // comparison to mean anything.
    EXPECT_GT(want->ByteSizeLong(), 0u);
    Http h = f.Get(row.path, row.query);
    ASSERT_EQ(h.status, 200) << h.body;
    auto got = FromJSON(row.method, h.body);
    // Comparing messages leaves JSON field order and spacing out of it.
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*got, *want))
        << got->ShortDebugString() << "\n" << want->ShortDebugString();
  }
}

TEST(StakingRest, PagingThroughTheQueryString) {
  RestFixture f;
  Http first = f.Get("/validators", "pagination.limit=1&pagination.count_total=true");
  ASSERT_EQ(first.status, 200) << first.body;
  auto page = FromJSON("Validators", first.body);
  auto& r1 = static_cast<sq::QueryValidatorsResponse&>(*page);
  ASSERT_EQ(r1.validators_size(), 1);
  EXPECT_EQ(r1.validators(0).operator_address(), f.ValText(Addr('a')));
  // The total counts the three stored validators, not the one on this page.
  EXPECT_EQ(r1.pagination().total(), 3u);
  ASSERT_FALSE(r1.pagination().next_key().empty());

  // The next key is raw bytes, so it travels as base64 and is then escaped for the padding and
  // plus signs that base64 can contain.
  Http second = f.Get("/validators", "pagination.limit=1&pagination.key=" + UrlEscape(core::Base64Encode(r1.pagination().next_key())));
  ASSERT_EQ(second.status, 200) << second.body;
  auto p2 = FromJSON("Validators", second.body);
  auto& r2 = static_cast<sq::QueryValidatorsResponse&>(*p2);
  ASSERT_EQ(r2.validators_size(), 1);
  // The second page starts right after the first, with 'b' neither repeated nor skipped.
  EXPECT_EQ(r2.validators(0).operator_address(), f.ValText(Addr('b')));

  Http rev = f.Get("/validators", "pagination.limit=2&pagination.reverse=true");
  ASSERT_EQ(rev.status, 200) << rev.body;
  auto p3 = FromJSON("Validators", rev.body);
  auto& r3 = static_cast<sq::QueryValidatorsResponse&>(*p3);
  ASSERT_EQ(r3.validators_size(), 2);
  // In reverse the listing starts from the last key: 'c', then 'b', with 'a' cut off by the limit
  // of 2.
  EXPECT_EQ(r3.validators(0).operator_address(), f.ValText(Addr('c')));
  EXPECT_EQ(r3.validators(1).operator_address(), f.ValText(Addr('b')));
}

TEST(StakingRest, ErrorsUnderTheMappedStatus) {
  RestFixture f;
  const std::string q = f.ValText(Addr('q')), x = f.AccText(Addr('x'));
  struct Row {
    std::string path, query;
    int status;
    std::string body;
  };
  // The rows pair code 5 with status 404, code 3 with 400 and code 13 with 500. A missing
  // delegation comes as 13, unlike the missing validator, and so does a request with both a key
  // and an offset.
  for (const auto& row : std::vector<Row>{
           {"/validators/" + q, "", 404, R"({"code":5,"message":"validator )" + q + R"( not found","details":[]})"},
           {"/validators", "status=bonded", 400, R"({"code":3,"message":"invalid validator status bonded","details":[]})"},
           {"/historical_info/-1", "", 400, R"({"code":3,"message":"height cannot be negative","details":[]})"},
           {"/delegators/" + x + "/validators/" + q, "", 500,
            R"({"code":13,"message":"no delegation for (address, validator) tuple","details":[]})"},
           {"/validators", "pagination.key=AA%3D%3D&pagination.offset=1", 500,
            R"({"code":13,"message":"invalid request, either offset or key is expected, got both","details":[]})"},
       }) {
    SCOPED_TRACE(row.path + "?" + row.query);
    Http h = f.Get(row.path, row.query);
    EXPECT_EQ(h.status, row.status) << h.body;
    // The body is compared as text, which also fixes the field order, the spacing and the empty
    // details list.
    EXPECT_EQ(h.body, row.body);
  }
}

}  // namespace
}  // namespace framework::x::staking::keeper
