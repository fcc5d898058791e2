// The shared helpers, the route table and the genesis chunks.
#include "engine/rpc/core/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/routes.h"
#include "framework/core/base64.h"

namespace engine::rpc::core {
namespace {

using testing::ChainEnv;
using testing::ErrText;

// An absent, zero or negative size falls back to 30, while one above 100 is cut to 100 instead of
// being reset or refused: -5 gives 30, but 101 gives 100.
TEST(RPCEnvironment, ValidatePerPage) {
  struct Case {
    OptInt in;
    int64_t want;
  };
  for (const Case& c : {Case{std::nullopt, 30}, Case{0, 30}, Case{-5, 30}, Case{1, 1}, Case{100, 100},
                        Case{101, 100}}) {
    // An empty optional must not be dereferenced, so the failure message prints a word in its
    // place.
    EXPECT_EQ(validatePerPage(c.in), c.want) << (c.in ? std::to_string(*c.in) : "absent");
  }
}

// The page count is the total divided by the page size, rounded up and at least 1, so an empty
// list still has a page 1. At 30 a page, 31 entries need two pages and 60 also fit in two, so page
// 3 of 60 fails. Unlike a page size, a page outside the range is an error and is not clamped.
TEST(RPCEnvironment, ValidatePage) {
  struct Case {
    OptInt page;
    int64_t perPage, total;
    int64_t want;  // 0: fails
    std::string err;
  };
  for (const Case& c : {
           Case{std::nullopt, 30, 0, 1, ""},
           Case{1, 30, 0, 1, ""},
           Case{2, 30, 0, 0, "page should be within [1, 1] range, given 2"},
           Case{2, 30, 31, 2, ""},
           Case{2, 30, 60, 2, ""},
           Case{3, 30, 60, 0, "page should be within [1, 2] range, given 3"},
           Case{0, 30, 60, 0, "page should be within [1, 2] range, given 0"},
           Case{0, 30, 0, 0, "page should be within [1, 1] range, given 0"},
       }) {
    auto r = validatePage(c.page, c.perPage, c.total);
    // Valid pages start at 1, which leaves 0 free to mark the failing rows.
    if (c.want == 0) {
      EXPECT_EQ(ErrText(r), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(*r, c.want);
    }
  }
  // Page 2 of 31 entries holds exactly one.
  const int64_t skip = validateSkipCount(2, 30);
  // The skip is the number of entries on the earlier pages: (2 - 1) * 30 = 30.
  EXPECT_EQ(skip, 30);
  EXPECT_EQ(std::min<int64_t>(30, 31 - skip), 1);
  // Page 0 would compute to -30; the result is held at 0 so that it stays usable as an offset.
  EXPECT_EQ(validateSkipCount(0, 30), 0);
}

// A maximum of 0 stands for the latest height, and a larger one is cut to it. The minimum is then
// raised until the range holds at most the limit, which keeps the newest heights. With latest 100
// and limit 20, the pair 0, 0 becomes 100 - 20 + 1 = 81 to 100, and a minimum of 50 is raised to
// 81 too. The range 90 to 95 spans six heights and stays as it is.
TEST(RPCEnvironment, FilterMinMax) {
  struct Case {
    int64_t min, max;
    std::pair<int64_t, int64_t> want;
    std::string err;
  };
  for (const Case& c : {
           Case{0, 0, {81, 100}, ""},
           Case{90, 95, {90, 95}, ""},
           Case{50, 0, {81, 100}, ""},
           Case{0, 200, {81, 100}, ""},
           Case{101, 0, {}, "min height 101 can't be greater than max height 100"},
           Case{5, 3, {}, "min height 5 can't be greater than max height 3"},
           Case{-1, 0, {}, "heights must be non-negative"},
           Case{0, -1, {}, "heights must be non-negative"},
       }) {
    auto r = filterMinMax(1, 100, c.min, c.max, 20);
    // Failing rows leave the wanted pair at its default, so just the message is compared. The row
    // with minimum 101 names 100 as the maximum because its 0 was replaced before the two were
    // compared.
    if (!c.err.empty()) {
      EXPECT_EQ(ErrText(r), c.err) << c.min << " " << c.max;
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.min << " " << c.max;
    }
  }
}

// The ID is the text before the '@', and there must be exactly one '@': none or two make the
// address fail. The short "bb" passes, so the form of the ID is not checked at this point.
TEST(RPCEnvironment, GetIDs) {
  const std::string id(40, 'a');
  auto ok = getIDs({id + "@127.0.0.1:26656", "bb@host:1"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<std::string>{id, "bb"}));
  EXPECT_EQ(ErrText(getIDs({"127.0.0.1:26656"})), "address (127.0.0.1:26656) does not contain ID");
  EXPECT_EQ(ErrText(getIDs({"a@b@c:1"})), "address (a@b@c:1) does not contain ID");
}

// The first argument is the latest height, which is returned when the caller names none. An
// explicit 0 is refused and not read as "latest".
TEST(RPCEnvironment, GetHeight) {
  ChainEnv e;
  e.Grow(3);
  auto& env = *e.env;
  EXPECT_EQ(*env.getHeight(3, std::nullopt), 3);
  EXPECT_EQ(*env.getHeight(3, 2), 2);
  EXPECT_EQ(ErrText(env.getHeight(3, 0)), "height must be greater than 0, but got 0");
  EXPECT_EQ(ErrText(env.getHeight(3, 4)), "height 4 must be less than or equal to the current blockchain height 3");
}

TEST(RPCEnvironment, GetHeightBelowBase) {
  ChainEnv e;
  e.Grow(12);
  // Pruning to 10 drops heights 1 to 9 and keeps 10 as the new base, so height 3 lies below the
  // latest height 12 and is still unavailable.
  auto pruned = e.chain.block_store->PruneBlocks(10, e.chain.state);
  ASSERT_TRUE(pruned.has_value()) << pruned.error().Message();
  ASSERT_EQ(e.chain.block_store->Base(), 10);
  EXPECT_EQ(ErrText(e.env->getHeight(12, 3)), "height 3 is not available, lowest height is 10");
}

// While consensus runs, the height in progress is one past the store: 2 + 1 = 3. During sync the
// store's own height is returned.
TEST(RPCEnvironment, LatestUncommittedHeightFollowsSync) {
  ChainEnv e;
  e.Grow(2);
  EXPECT_EQ(e.env->latestUncommittedHeight(), 3);
  e.consensusSync->syncing = true;
  EXPECT_EQ(e.env->latestUncommittedHeight(), 2);
}

struct Row {
  std::string name;
  std::vector<std::string> args;
  bool cacheable;
  // Compared with the route's noCacheDefArgs. In the table below it is non-empty just for
  // cacheable routes that take a height argument.
  std::set<std::string> noCache;
  bool ws;
};

TEST(RPCEnvironment, RouteTable) {
  ChainEnv e;
  auto routes = GetRoutes(e.env);
  const std::vector<Row> rows = {
      {"subscribe", {"query"}, false, {}, true},
      {"unsubscribe", {"query"}, false, {}, true},
      {"unsubscribe_all", {}, false, {}, true},
      {"health", {}, false, {}, false},
      {"status", {}, false, {}, false},
      {"net_info", {}, false, {}, false},
      {"blockchain", {"minHeight", "maxHeight"}, true, {}, false},
      {"genesis", {}, true, {}, false},
      {"genesis_chunked", {"chunk"}, true, {}, false},
      {"block", {"height"}, true, {"height"}, false},
      {"block_by_hash", {"hash"}, true, {}, false},
      {"block_results", {"height"}, true, {"height"}, false},
      {"commit", {"height"}, true, {"height"}, false},
      {"header", {"height"}, true, {"height"}, false},
      {"header_by_hash", {"hash"}, true, {}, false},
      {"check_tx", {"tx"}, false, {}, false},
      {"tx", {"hash", "prove"}, true, {}, false},
      {"tx_search", {"query", "prove", "page", "per_page", "order_by"}, false, {}, false},
      {"block_search", {"query", "page", "per_page", "order_by"}, false, {}, false},
      {"validators", {"height", "page", "per_page"}, true, {"height"}, false},
      {"dump_consensus_state", {}, false, {}, false},
      {"consensus_state", {}, false, {}, false},
      {"consensus_params", {"height"}, true, {"height"}, false},
      {"unconfirmed_txs", {"limit"}, false, {}, false},
      {"num_unconfirmed_txs", {}, false, {}, false},
      {"broadcast_tx_commit", {"tx"}, false, {}, false},
      {"broadcast_tx_sync", {"tx"}, false, {}, false},
      {"broadcast_tx_async", {"tx"}, false, {}, false},
      {"aci_query", {"path", "data", "height", "prove"}, false, {}, false},
      {"aci_info", {}, true, {}, false},
      {"broadcast_evidence", {"evidence"}, false, {}, false},
  };
  // Without the counts, a route that is registered but has no row would go unnoticed, since the
  // loop looks up just the listed names.
  ASSERT_EQ(routes.size(), 31u);
  ASSERT_EQ(rows.size(), 31u);
  auto check = [&](const Row& row) {
    // A failed ASSERT inside a lambda returns from the lambda alone, so the lookup below is
    // skipped for a missing route while the remaining rows are still checked.
    ASSERT_TRUE(routes.contains(row.name)) << row.name;
    const auto& rf = *routes.at(row.name);
    EXPECT_EQ(rf.argNames, row.args) << row.name;
    EXPECT_EQ(rf.args.size(), row.args.size()) << row.name;
    EXPECT_EQ(rf.cacheable, row.cacheable) << row.name;
    EXPECT_EQ(rf.noCacheDefArgs, row.noCache) << row.name;
    EXPECT_EQ(rf.ws, row.ws) << row.name;
  };
  for (const Row& row : rows) check(row);

  // The operator methods go into the same map, 31 + 3 = 34, and are absent from it until this
  // call.
  AddUnsafeRoutes(e.env, routes);
  EXPECT_EQ(routes.size(), 34u);
  for (const Row& row : std::vector<Row>{{"dial_seeds", {"seeds"}, false, {}, false},
                                         {"dial_peers", {"peers", "persistent", "unconditional", "private"}, false,
                                          {}, false},
                                         {"unsafe_flush_mempool", {}, false, {}, false}}) {
    check(row);
  }
}

TEST(RPCEnvironment, HealthIsEmptyAlsoWhileCatchingUp) {
  ChainEnv e;
  // Both sync flags are raised to show that the answer does not depend on them.
  e.consensusSync->syncing = true;
  e.mempoolSync->syncing = true;
  auto routes = GetRoutes(e.env);
  Context ctx;
  std::vector<std::any> args;
  auto out = routes.at("health")->f(ctx, args);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(out.result.value_or(""), "{}");
}

// A genesis document whose engine JSON is exactly `size` bytes.
std::shared_ptr<engine::types::GenesisDoc> GenesisOfSize(const engine::types::GenesisDoc& base, size_t size) {
  auto doc = std::make_shared<engine::types::GenesisDoc>(base);
  // The document is measured with an empty JSON string first, so the two quotes are already
  // counted.
  doc->AppState.text = "\"\"";
  const size_t without = engine::libs::json::Marshal(*doc)->size();
  // Each 'a' needs no escaping and adds exactly one byte: if the empty form took 1000 bytes and
  // 5000 were asked for, 4000 letters would be added. The requested size must not be below the
  // empty form's, or the unsigned difference wraps.
  doc->AppState.text = "\"" + std::string(size - without, 'a') + "\"";
  return doc;
}

TEST(RPCEnvironment, GenesisChunksAtTheSixteenMiBBoundary) {
  ChainEnv e;
  // The first size fills one chunk exactly, the second spills a single byte into another.
  for (size_t extra : {0, 1}) {
    Environment env;
    env.BlockStore = e.chain.block_store;
    env.GenDoc = GenesisOfSize(e.chain.genesis, kGenesisChunkSize + extra);
    ASSERT_EQ(engine::libs::json::Marshal(*env.GenDoc)->size(), kGenesisChunkSize + extra);
    ASSERT_FALSE(env.InitGenesisChunks());
    Context ctx;
    auto first = env.GenesisChunked(ctx, 0);
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    EXPECT_EQ(first->TotalChunks, extra == 0 ? 1 : 2);
    if (extra == 0) {
      EXPECT_TRUE(env.Genesis(ctx).has_value());
      // Chunk numbers start at 0, so with one chunk number 1 is already out of range.
      EXPECT_EQ(ErrText(env.GenesisChunked(ctx, 1)), "there are 1 chunks, 1 is invalid");
    } else {
      auto second = env.GenesisChunked(ctx, 1);
      ASSERT_TRUE(second.has_value());
      // The last byte of the document, its closing brace.
      EXPECT_EQ(second->Data, framework::core::Base64Encode("}"));
      EXPECT_EQ(ErrText(env.Genesis(ctx)), "genesis response is large, please use the genesis_chunked API instead");
    }
  }
}

// Preparing chunks with no document succeeds but leaves none. The chunked call then reports a
// configuration error, whereas the plain call succeeds with a null document.
TEST(RPCEnvironment, GenesisWithoutDocument) {
  Environment env;
  ASSERT_FALSE(env.InitGenesisChunks());
  Context ctx;
  EXPECT_EQ(ErrText(env.GenesisChunked(ctx, 0)), "service configuration error, genesis chunks are not initialized");
  auto g = env.Genesis(ctx);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(engine::libs::json::Marshal(*g).value_or(""), "{\"genesis\":null}");
}

}  // namespace
}  // namespace engine::rpc::core
