/*
 * Tests the node service by looking up a method in its description and running the handler
 * directly, with no router or server between. One helper builds the query context with a fixed
 * header, the other runs the named method and returns the typed answer. The Config test varies
 * prices and settings, while the Status test commits to and prunes a real multi-store in memory.
 */
#include "framework/client/grpc/node/node.h"

#include <gtest/gtest.h>

#include "framework/store/db/memdb.h"
#include "framework/store/rootmulti/store.h"
#include "framework/types/context.h"
#include "framework/types/dec_coin.h"
#include "halvoro/base/node/v1beta1/query.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::client::grpc::node {
namespace {

namespace pb = ::halvoro::base::node::v1beta1;

// `Resp` has to be the response type of the named method, because the result is cast to it and
// dereferenced. An unknown name records a failure and returns an empty response.
template <typename Resp>
Resp call(const codec::ServiceDesc& d, const std::string& method, const types::Context& sdk,
          const google::protobuf::Message& req) {
  for (const auto& m : d.Methods) {
    if (m.MethodName != method) continue;
    // The handlers take the request context as a shared pointer, so the SDK context is copied into
    // one.
    const core::RequestContextRef ctx = std::make_shared<const types::Context>(sdk);
    auto out = m.Exec(ctx, req);
    EXPECT_TRUE(out) << out.error().Message();
    return *std::dynamic_pointer_cast<Resp>(*out);
  }
  ADD_FAILURE() << "no method " << method;
  return Resp();
}

// The two hashes differ, so an answer that mixed them up would show.
types::Context queryContext(const std::string& minGas, int64_t height) {
  olvenar::types::Header h;
  h.set_height(height);
  h.set_app_hash("apphash");
  h.set_next_validators_hash("nexthash");
  h.mutable_time()->set_seconds(1700000000);
  h.mutable_time()->set_nanos(5);
  // The context gets no store: both handlers read only its header and its gas prices.
  auto sdk = types::NewContext(nullptr, h, false, nullptr);
  // An empty text leaves the new context's prices alone, which the case expecting "" uses. Other
  // texts must parse, since the result is dereferenced.
  if (!minGas.empty()) sdk = sdk.WithMinGasPrices(*types::ParseDecCoins(minGas));
  return sdk;
}

TEST(NodeService, ConfigReportsPricesAndPruningTextsAsHeld) {
  struct Case {
    std::string minGas, wantGas, keepRecent, interval;
    uint64_t halt;
  };
  // "abc" and "-3" are no valid numbers of blocks to keep, and they show that the service returns
  // the setting's text without parsing it.
  const std::vector<Case> cases = {
      {"0.025stake", "0.025000000000000000stake", "0", "0", 0},
      {"", "", "362880", "10", 7},
      {"1atom,0.5stake", "1.000000000000000000atom,0.500000000000000000stake", "abc", "-3", 100},
  };
  for (const auto& c : cases) {
    server::config::Config cfg = server::config::DefaultConfig();
    cfg.Base.PruningKeepRecent = c.keepRecent;
    cfg.Base.PruningInterval = c.interval;
    cfg.Base.HaltHeight = c.halt;
    // Config never calls the height callback, so any constant will do.
    const auto d = ServiceDesc(client::Context(), cfg, [] { return int64_t{1}; });
    EXPECT_EQ(d.ServiceName, "halvoro.base.node.v1beta1.Service");
    auto r = call<pb::ConfigResponse>(d, "Config", queryContext(c.minGas, 3), pb::ConfigRequest());
    EXPECT_EQ(r.minimum_gas_price(), c.wantGas);
    EXPECT_EQ(r.pruning_keep_recent(), c.keepRecent);
    EXPECT_EQ(r.pruning_interval(), c.interval);
    EXPECT_EQ(r.halt_height(), c.halt);
  }
}

TEST(NodeService, StatusFollowsTheStoresEarliestVersion) {
  auto cms = store::rootmulti::NewStore(std::shared_ptr<store::db::DB>(store::db::NewMemDB()), nullptr);
  auto key = store::types::NewKVStoreKey("bank");
  cms->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
  ASSERT_FALSE(cms->LoadLatestVersion());
  // Twelve commits make versions 1 to 12, and the value differs in each.
  for (int v = 1; v <= 12; ++v) {
    cms->GetKVStore(key)->Set("k", std::to_string(v));
    cms->Commit();
  }
  // Captures the store itself and not a height, so each Status call sees its present state.
  const auto d = ServiceDesc(client::Context(), server::config::DefaultConfig(),
                             [cms]() -> int64_t { return cms->EarliestVersion(); });
  auto before = call<pb::StatusResponse>(d, "Status", queryContext("", 12), pb::StatusRequest());
  EXPECT_EQ(before.earliest_store_height(), 1u);
  EXPECT_EQ(before.height(), 12u);
  EXPECT_EQ(before.timestamp().seconds(), 1700000000);
  EXPECT_EQ(before.timestamp().nanos(), 5);
  EXPECT_EQ(before.app_hash(), "apphash");
  EXPECT_EQ(before.validator_hash(), "nexthash");
  // What the prune command asks of the store.
  ASSERT_FALSE(cms->PruneStores(10));
  auto after = call<pb::StatusResponse>(d, "Status", queryContext("", 12), pb::StatusRequest());
  // Pruning up to 10 drops versions 1 to 10 and leaves 11 as the earliest. The description is the
  // same one as before, which proves that the height isn't fixed when the service is built.
  EXPECT_EQ(after.earliest_store_height(), 11u);
}

}  // namespace
}  // namespace framework::client::grpc::node
