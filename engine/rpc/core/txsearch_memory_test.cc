// tx_search over a long chain: one page must not load every match.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "engine/rpc/core/core_test_util.h"

namespace engine::rpc::core {
namespace {

// The sanitizers' allocators keep freed memory and pad every block, so
// resident memory says nothing about what a call holds there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasurable = false;
#else
constexpr bool kMeasurable = true;
#endif

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(RPCTxMethods, ATxSearchPageHoldsKeysNotRecords) {
  auto idx = testing::IndexOfTxs(200000, 1024);  // 1 KiB each
  Environment env;
  env.TxIndexer = idx;
  Context ctx;
  const int64_t before = ResidentBytes();
  auto page = env.TxSearch(ctx, "tx.height > 0", false, 2, 30, "asc");
  const int64_t grown = ResidentBytes() - before;
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_EQ(page->TotalCount, 200000);
  if (kMeasurable) {
    EXPECT_LT(grown, int64_t{64} << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
  }

  // The same page as a search that loads every record.
  auto all = idx->Search(nullptr, *engine::libs::pubsub::query::New("tx.height > 0"));
  ASSERT_TRUE(all.has_value());
  std::vector<std::pair<int64_t, uint32_t>> want;
  for (const auto& r : *all) want.emplace_back(r.height(), r.index());
  std::sort(want.begin(), want.end());
  ASSERT_EQ(page->Txs.size(), 30u);
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(std::make_pair(page->Txs[i].Height, page->Txs[i].Index), want[30 + i]) << i;
    EXPECT_EQ(page->Txs[i].Tx.size(), 1024u);
  }
}

}  // namespace
}  // namespace engine::rpc::core
