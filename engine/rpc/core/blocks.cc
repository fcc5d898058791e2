// Block and chain queries: read-only answers from the block store, the
// state store and the block indexer.
#include <algorithm>

#include "engine/libs/pubsub/query/query.h"
#include "engine/rpc/core/env.h"
#include "engine/state/indexer/block/null/null.h"

namespace engine::rpc::core {

namespace fe = framework::errors;

namespace {

const char kOrderByError[] = "expected order_by to be either `asc` or `desc` or empty";

// The meta's header copied out, or null.
std::shared_ptr<engine::types::Header> HeaderOf(const std::shared_ptr<engine::types::BlockMeta>& meta) {
  // A missing meta becomes a null header in a successful answer, so callers of Header and
  // HeaderByHash have to check for it.
  if (!meta) return nullptr;
  return std::make_shared<engine::types::Header>(meta->Header);
}

}  // namespace

Result<types::ResultBlockchainInfo> Environment::BlockchainInfo(Context&, int64_t minHeight, int64_t maxHeight) {
  constexpr int64_t kLimit = 20;
  // The range is settled from the store's base and height, the requested bounds and the limit of
  // 20 before anything is loaded.
  auto mm = filterMinMax(BlockStore->Base(), BlockStore->Height(), minHeight, maxHeight, kLimit);
  if (!mm) return fe::Fail(mm.error());
  const auto [min, max] = *mm;
  Logger->Debug("BlockchainInfoHandler", {"maxHeight", max, "minHeight", min});
  types::ResultBlockchainInfo out;
  // Metas are listed from the newest down: a range of 5 to 7 gives 7, 6, 5.
  for (int64_t h = max; h >= min; --h) out.BlockMetas.push_back(BlockStore->LoadBlockMeta(h));
  // The height is read afresh, so it can be above the one used for the range if a block was stored
  // meanwhile.
  out.LastHeight = BlockStore->Height();
  return out;
}

Result<types::ResultGenesis> Environment::Genesis(Context&) {
  // Only two or more chunks are refused. With one chunk, or with none built, the whole document is
  // returned.
  if (genChunks.size() > 1) {
    return fe::Fail(fe::New("genesis response is large, please use the genesis_chunked API instead"));
  }
  return types::ResultGenesis{GenDoc};
}

Result<types::ResultGenesisChunk> Environment::GenesisChunked(Context&, uint64_t chunk) {
  if (!genChunksInitialized) return fe::Fail(fe::New("service configuration error, genesis chunks are not initialized"));
  if (genChunks.empty()) return fe::Fail(fe::New("service configuration error, there are no chunks"));
  // Chunks count from zero: with two chunks, 0 and 1 are served and 2 is refused. The index is
  // unsigned, so there is no negative case to check.
  if (chunk >= genChunks.size()) {
    return fe::Fail(fe::Newf("there are {} chunks, {} is invalid", genChunks.size(), chunk));
  }
  return types::ResultGenesisChunk{static_cast<int64_t>(chunk), static_cast<int64_t>(genChunks.size()),
                                   genChunks[chunk]};
}

Result<types::ResultBlock> Environment::Block(Context&, OptInt height) {
  auto h = getHeight(BlockStore->Height(), height);
  if (!h) return fe::Fail(h.error());
  types::ResultBlock out;
  out.Block = BlockStore->LoadBlock(*h);
  // The ID is kept in the meta and not in the block, hence the second load. Without a meta the ID
  // keeps its default value and the call still succeeds.
  if (auto meta = BlockStore->LoadBlockMeta(*h)) out.BlockID = meta->BlockID;
  return out;
}

Result<types::ResultBlock> Environment::BlockByHash(Context&, Bytes hash) {
  types::ResultBlock out;
  auto block = BlockStore->LoadBlockByHash(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  // An unknown hash is no error: the caller gets an empty result and must check Block for null.
  if (!block) return out;
  if (auto meta = BlockStore->LoadBlockMeta(block->Header.Height)) out.BlockID = meta->BlockID;
  // The move comes last because the meta lookup above still needs the block's height.
  out.Block = std::move(block);
  return out;
}

Result<types::ResultHeader> Environment::Header(Context&, OptInt height) {
  auto h = getHeight(BlockStore->Height(), height);
  if (!h) return fe::Fail(h.error());
  // The header comes from the meta, so the full block is not loaded.
  return types::ResultHeader{HeaderOf(BlockStore->LoadBlockMeta(*h))};
}

Result<types::ResultHeader> Environment::HeaderByHash(Context&, HexBytes hash) {
  return types::ResultHeader{HeaderOf(BlockStore->LoadBlockMetaByHash(hash.Bytes()))};
}

Result<std::shared_ptr<types::ResultCommit>> Environment::Commit(Context&, OptInt height) {
  auto h = getHeight(BlockStore->Height(), height);
  if (!h) return fe::Fail(h.error());
  auto meta = BlockStore->LoadBlockMeta(*h);
  // No meta gives a successful result that holds a null pointer, so callers must test the pointer
  // as well as the result.
  if (!meta) return std::shared_ptr<types::ResultCommit>();
  auto out = std::make_shared<types::ResultCommit>();
  out->SignedHeader.Header = HeaderOf(meta);
  // The latest block has no next block yet: only this node's own precommits.
  if (*h == BlockStore->Height()) {
    out->SignedHeader.Commit = BlockStore->LoadSeenCommit(*h);
    out->CanonicalCommit = false;
  } else {
    out->SignedHeader.Commit = BlockStore->LoadBlockCommit(*h);
    out->CanonicalCommit = true;
  }
  return out;
}

Result<types::ResultBlockResults> Environment::BlockResults(Context&, OptInt height) {
  auto h = getHeight(BlockStore->Height(), height);
  if (!h) return fe::Fail(h.error());
  auto resp = StateStore->LoadFinalizeBlockResponse(*h);
  if (!resp) {
    Logger->Error("failed to LoadFinalizeBlockResponse", {"err", resp.error()});
    return fe::Fail(resp.error());
  }
  // The first star opens the result, the second follows the pointer inside; the reference avoids
  // copying the response.
  const auto& r = **resp;
  types::ResultBlockResults out;
  out.Height = *h;
  for (const auto& tx : r.tx_results()) out.TxsResults.push_back({tx});
  for (const auto& e : r.events()) out.FinalizeBlockEvents.push_back({e});
  for (const auto& v : r.validator_updates()) out.ValidatorUpdates.push_back({v});
  // Set only when the block changed the parameters, so callers can tell no change from an update
  // with default values.
  if (r.has_consensus_param_updates()) out.ConsensusParamUpdates = {{r.consensus_param_updates()}};
  out.AppHash = r.app_hash();
  return out;
}

Result<types::ResultBlockSearch> Environment::BlockSearch(Context& ctx, std::string query, OptInt page, OptInt perPage,
                                                          std::string orderBy) {
  // Both a missing indexer and the null one count as disabled, so the caller gets a clear error
  // instead of a misleading empty list.
  if (!BlockIndexer || dynamic_cast<engine::state::indexer::block::null::BlockerIndexer*>(BlockIndexer.get())) {
    return fe::Fail(fe::New("block indexing is disabled"));
  }
  // The same bound as tx_search and subscribe: a long query is never parsed
  // nor run over the index.
  if (query.size() > kMaxQueryLength) return fe::Fail(fe::New("maximum query length exceeded"));
  auto q = engine::libs::pubsub::query::New(query);
  if (!q) return fe::Fail(q.error());
  auto found = BlockIndexer->Search(ctx.Ctx(), *q);
  if (!found) return fe::Fail(found.error());
  std::vector<int64_t> heights = std::move(*found);
  // Sorting covers all matches before a page is cut, so pages follow one another in the requested
  // order. An empty order means newest first.
  if (orderBy.empty() || orderBy == "desc") {
    std::sort(heights.begin(), heights.end(), std::greater<>());
  } else if (orderBy == "asc") {
    std::sort(heights.begin(), heights.end());
  } else {
    return fe::Fail(fe::New(kOrderByError));
  }
  const int64_t total = static_cast<int64_t>(heights.size());
  auto range = paginate(page, perPage, total);
  if (!range) return fe::Fail(range.error());

  types::ResultBlockSearch out;
  out.TotalCount = total;
  // A range with first 20 and count 20 covers the sorted positions 20 to 39.
  for (int64_t i = range->first; i < range->first + range->count; ++i) {
    auto block = BlockStore->LoadBlock(heights[static_cast<size_t>(i)]);
    // A height found in the index may have no block or meta in the store. It is skipped, so a page
    // can be shorter than its range while TotalCount still includes it.
    if (!block) continue;
    auto meta = BlockStore->LoadBlockMeta(block->Header.Height);
    if (!meta) continue;
    out.Blocks.push_back(types::ResultBlock{meta->BlockID, std::move(block)});
  }
  return out;
}

Result<types::ResultValidators> Environment::Validators(Context&, OptInt height, OptInt page, OptInt perPage) {
  // The upper bound is latestUncommittedHeight and not the block store's height that Block and
  // Commit use; ConsensusParams does the same.
  auto h = getHeight(latestUncommittedHeight(), height);
  if (!h) return fe::Fail(h.error());
  auto vals = StateStore->LoadValidators(*h);
  if (!vals) return fe::Fail(vals.error());
  const auto& all = (*vals)->Validators;
  const int64_t total = static_cast<int64_t>(all.size());
  auto range = paginate(page, perPage, total);
  if (!range) return fe::Fail(range.error());
  types::ResultValidators out;
  out.BlockHeight = *h;
  for (int64_t i = range->first; i < range->first + range->count; ++i) out.Validators.push_back(all[static_cast<size_t>(i)]);
  // Count is the size of this page and Total that of the whole set: a page of 30 out of 150
  // validators gives 30 and 150.
  out.Count = static_cast<int64_t>(out.Validators.size());
  out.Total = total;
  return out;
}

Result<types::ResultConsensusParams> Environment::ConsensusParams(Context&, OptInt height) {
  auto h = getHeight(latestUncommittedHeight(), height);
  if (!h) return fe::Fail(h.error());
  auto params = StateStore->LoadConsensusParams(*h);
  if (!params) return fe::Fail(params.error());
  // The settled height goes back with the parameters, so a caller who named none learns which
  // height they belong to.
  return types::ResultConsensusParams{*h, std::move(*params)};
}

}  // namespace engine::rpc::core
