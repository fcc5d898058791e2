// The bank's REST routes through the gateway: what each path asks of the
// query service, and the JSON and statuses it answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/baseapp/grpcrouter.h"
#include "framework/server/api/gateway.h"
#include "framework/x/bank/keeper/grpc_query.h"
#include "framework/x/bank/keeper/testutil_test.h"

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT
namespace ft = ::framework::types;
namespace api = ::framework::server::api;

struct RestFixture : Fixture {
  std::shared_ptr<baseapp::GRPCQueryRouter> router = std::make_shared<baseapp::GRPCQueryRouter>(codec::ProtoCodec());
  std::unique_ptr<api::Gateway> gw;
  RestFixture() {
    router->RegisterService(QueryServiceDesc(NewQueryServer(keeper)));
    gw = std::make_unique<api::Gateway>(router, [this](std::optional<int64_t>) -> errors::Result<core::RequestContextRef> {
      return core::RequestContextRef(std::make_shared<ft::Context>(ctx));
    });
  }
  api::Response Get(const std::string& path, const std::string& query = "") const {
    api::Request r;
    r.Path = "/halvoro/bank/v1beta1" + path;
    r.Query = query;
    return gw->Handle(r);
  }
};

TEST(BankREST, RoutesAnswerTheQueries) {
  RestFixture f;
  const AccAddress a = Addr('\x01');
  f.Fund(a, Coins{NewInt64Coin("stake", 5), NewInt64Coin("zeta", 7)});
  f.keeper.SetSendEnabled(f.ctx, "aaa", false);
  f.keeper.SetSendEnabled(f.ctx, "bbb", true);
  f.keeper.SetSendEnabled(f.ctx, "ccc", true);
  const std::string addr = a.String();
  struct Case {
    std::string name, path, query;
    int status;
    std::string body;
  } cases[] = {
      {"two-segment denomination", "/denoms_metadata/ibc/ABC", "", 404,
       R"({"code":5,"message":"client metadata for denom ibc/ABC","details":[]})"},
      {"denomination checked", "/balances/" + addr + "/by_denom", "denom=1x", 400,
       R"({"code":3,"message":"invalid denom: 1x","details":[]})"},
      {"balance", "/balances/" + addr + "/by_denom", "denom=zeta", 200,
       R"({"balance":{"denom":"zeta","amount":"7"}})"},
      {"address checked", "/spendable_balances/halvoro1xyz/by_denom", "denom=stake", 400, ""},
      {"both listed denominations bound", "/send_enabled", "denoms=aaa&denoms=ccc", 200,
       R"({"send_enabled":[{"denom":"aaa","enabled":false},{"denom":"ccc","enabled":true}]})"},
      {"paged balances", "/balances/" + addr, "pagination.limit=1", 200,
       R"({"balances":[{"denom":"stake","amount":"5"}],"pagination":{"next_key":"emV0YQ==","total":"0"}})"},
      {"next page by key", "/balances/" + addr, "pagination.key=emV0YQ%3D%3D", 200,
       R"({"balances":[{"denom":"zeta","amount":"7"}],"pagination":{"next_key":"","total":"0"}})"},
      {"offset and key", "/balances/" + addr, "pagination.key=emV0YQ&pagination.offset=1", 400,
       R"({"code":3,"message":"paginate: invalid request, either offset or key is expected, got both","details":[]})"},
      // Fund writes balances only, not the supply.
      {"supply by query-string denomination", "/supply/by_denom", "denom=stake", 200,
       R"({"amount":{"denom":"stake","amount":"0"}})"},
      {"params ignore the query string", "/params", "default_send_enabled=false", 200,
       R"({"params":{"send_enabled":[],"default_send_enabled":false}})"},
      {"metadata by query string", "/denoms_metadata_by_query_string", "denom=stake", 404,
       R"({"code":5,"message":"client metadata for denom stake","details":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api::Response r = f.Get(c.path, c.query);
    EXPECT_EQ(r.Status, c.status) << r.Body;
    if (!c.body.empty()) {
      EXPECT_EQ(r.Body, c.body);
    }
  }
}

TEST(BankREST, EveryRouteBindsItsPath) {
  RestFixture f;
  const std::string addr = Addr('\x01').String();
  struct Case {
    std::string path, query, want;
  } cases[] = {
      {"/balances/" + addr + "/by_denom", "denom=stake", "address: \"" + addr + "\" denom: \"stake\""},
      {"/balances/" + addr, "resolve_denom=true&pagination.reverse=true",
       "address: \"" + addr + "\" pagination { reverse: true } resolve_denom: true"},
      {"/spendable_balances/" + addr, "pagination.limit=3", "address: \"" + addr + "\" pagination { limit: 3 }"},
      {"/spendable_balances/" + addr + "/by_denom", "denom=x", "address: \"" + addr + "\" denom: \"x\""},
      {"/supply", "pagination.count_total=true", "pagination { count_total: true }"},
      {"/supply/by_denom", "denom=x", "denom: \"x\""},
      {"/params", "", ""},
      {"/denoms_metadata", "pagination.offset=4", "pagination { offset: 4 }"},
      {"/denoms_metadata/factory/" + addr + "/sub", "denom=ignored", "denom: \"factory/" + addr + "/sub\""},
      {"/denoms_metadata_by_query_string", "denom=ibc/X", "denom: \"ibc/X\""},
      {"/denom_owners/ibc/X", "pagination.limit=2", "denom: \"ibc/X\" pagination { limit: 2 }"},
      {"/denom_owners_by_query", "denom=x&pagination.limit=2", "denom: \"x\" pagination { limit: 2 }"},
      {"/send_enabled", "denoms=a&pagination.limit=1", "denoms: \"a\" pagination { limit: 1 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    api::Request r;
    r.Path = "/halvoro/bank/v1beta1" + c.path;
    r.Query = c.query;
    auto msg = f.gw->Bind(r);
    ASSERT_TRUE(msg) << msg.error().Message();
    EXPECT_EQ((*msg)->ShortDebugString(), c.want);
  }
}

}  // namespace
}  // namespace framework::x::bank::keeper
