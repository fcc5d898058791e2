#include "engine/blocksync/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace engine::blocksync {
namespace {

namespace metrics = libs::metrics;

bool Has(const std::string& text, const std::string& want) { return text.find(want) != std::string::npos; }

TEST(BlockSyncMetrics, NamesHelpTextsAndLabels) {
  metrics::Registry reg;
  MetricsPtr m = PrometheusMetrics("quorvane", {"chain_id", "test-chain"}, reg);
  m->Syncing->Set(1);
  m->AlreadyIncludedBlocks->Add(2);
  m->IngestedBlocks->Add(3);
  m->IngestedBlockDuration->Observe(0.5);
  types::BlockPtr block = types::MakeBlock(7, {types::Tx("a=1"), types::Tx("b=2")}, nullptr, {});
  m->recordBlockMetrics(*block);
  m->recordBlockMetrics(*block);
  const std::string out = reg.Gather();
  struct Want {
    const char* name;
    const char* help;
  } wants[] = {
      {"syncing", "Whether or not a node is block syncing. 1 if yes, 0 if no."},
      {"num_txs", "Number of transactions in the latest block."},
      {"total_txs", "Total number of transactions."},
      {"block_size_bytes", "Size of the latest block."},
      {"latest_block_height", "The height of the latest block."},
      {"already_included_blocks", "AlreadyIncludedBlocks blocks that were already included in the chain"},
      {"ingested_blocks", "IngestedBlocks blocks that were ingested by the consensus"},
      {"ingested_block_duration", "IngestedBlockDuration duration of ingesting a block"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    EXPECT_TRUE(Has(out, std::string("# HELP quorvane_blocksync_") + w.name + " " + w.help)) << out;
  }
  EXPECT_TRUE(Has(out, "quorvane_blocksync_syncing{chain_id=\"test-chain\"} 1")) << out;
  EXPECT_TRUE(Has(out, "quorvane_blocksync_num_txs{chain_id=\"test-chain\"} 2")) << out;
  EXPECT_TRUE(Has(out, "quorvane_blocksync_total_txs{chain_id=\"test-chain\"} 4")) << out;
  EXPECT_TRUE(Has(out, "quorvane_blocksync_latest_block_height{chain_id=\"test-chain\"} 7")) << out;
  EXPECT_TRUE(Has(out, "quorvane_blocksync_block_size_bytes{chain_id=\"test-chain\"} " + std::to_string(block->Size())))
      << out;
  EXPECT_TRUE(Has(out, "quorvane_blocksync_ingested_blocks{chain_id=\"test-chain\"} 3")) << out;
}

TEST(BlockSyncMetrics, ALoneLabelNameGetsUnknown) {
  metrics::Registry reg;
  MetricsPtr m = PrometheusMetrics("quorvane", {"chain_id"}, reg);
  m->IngestedBlocks->Add(1);
  EXPECT_TRUE(Has(reg.Gather(), "quorvane_blocksync_ingested_blocks{chain_id=\"unknown\"} 1"));
}

TEST(BlockSyncMetrics, EightBucketsFromATenthToAHundredSeconds) {
  const std::vector<double>& b = IngestedBlockDurationBuckets();
  ASSERT_EQ(b.size(), 8u);
  EXPECT_DOUBLE_EQ(b.front(), 0.1);
  EXPECT_DOUBLE_EQ(b.back(), 100.0);
  const double factor = std::pow(1000.0, 1.0 / 7.0);
  for (size_t i = 1; i < b.size(); ++i) EXPECT_NEAR(b[i] / b[i - 1], factor, 1e-9);
}

TEST(BlockSyncMetrics, NopMetricsDiscard) {
  MetricsPtr m = NopMetrics();
  types::BlockPtr block = types::MakeBlock(1, {}, nullptr, {});
  m->recordBlockMetrics(*block);
  m->Syncing->Set(1);
  m->AlreadyIncludedBlocks->Add(1);
  m->IngestedBlockDuration->Observe(1);
}

}  // namespace
}  // namespace engine::blocksync
