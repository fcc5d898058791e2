// A block store that hands every call to another, for tests that change
// a few of its answers (never part of the node).
#ifndef ENGINE_STATE_FORWARDING_BLOCK_STORE_TEST_UTIL_H_
#define ENGINE_STATE_FORWARDING_BLOCK_STORE_TEST_UTIL_H_

#include <memory>
#include <utility>

#include "engine/state/services.h"

namespace engine::state::testing {

// Passes each BlockStore call to the store it holds and returns that store's answer unchanged. A
// test derives from it and overrides the calls it wants to answer differently, while the rest
// still reach the wrapped store. An override changes only what callers of the wrapper see: when
// the wrapped store calls one of its own methods, that call does not come back through here.
class ForwardingBlockStore : public engine::state::BlockStore {
 public:
  using BytesView = framework::core::BytesView;
  // The store must not be null, since each method dereferences it without a check. Ownership is
  // shared, so the caller may keep its own pointer and look at the wrapped store directly.
  explicit ForwardingBlockStore(std::shared_ptr<engine::state::BlockStore> inner) : inner_(std::move(inner)) {}
  int64_t Base() override { return inner_->Base(); }
  Error Close() override { return inner_->Close(); }
  Error DeleteLatestBlock() override { return inner_->DeleteLatestBlock(); }
  int64_t Height() override { return inner_->Height(); }
  std::shared_ptr<engine::types::BlockMeta> LoadBaseMeta() override { return inner_->LoadBaseMeta(); }
  engine::types::BlockPtr LoadBlock(int64_t h) override { return inner_->LoadBlock(h); }
  engine::types::BlockPtr LoadBlockByHash(BytesView hash) override { return inner_->LoadBlockByHash(hash); }
  std::shared_ptr<engine::types::Commit> LoadBlockCommit(int64_t h) override { return inner_->LoadBlockCommit(h); }
  std::shared_ptr<engine::types::ExtendedCommit> LoadBlockExtendedCommit(int64_t h) override {
    return inner_->LoadBlockExtendedCommit(h);
  }
  std::shared_ptr<engine::types::BlockMeta> LoadBlockMeta(int64_t h) override { return inner_->LoadBlockMeta(h); }
  std::shared_ptr<engine::types::BlockMeta> LoadBlockMetaByHash(BytesView hash) override {
    return inner_->LoadBlockMetaByHash(hash);
  }
  std::shared_ptr<engine::types::Part> LoadBlockPart(int64_t h, uint32_t i) override {
    return inner_->LoadBlockPart(h, i);
  }
  std::shared_ptr<engine::types::Commit> LoadSeenCommit(int64_t h) override { return inner_->LoadSeenCommit(h); }
  framework::errors::Result<std::pair<uint64_t, int64_t>> PruneBlocks(int64_t r,
                                                                      const engine::state::State& s) override {
    return inner_->PruneBlocks(r, s);
  }
  // The block and the part set go through by mutable reference, so a change the wrapped store
  // makes to them reaches the caller's objects.
  void SaveBlock(engine::types::Block& b, engine::types::PartSet& p, const engine::types::Commit& c) override {
    inner_->SaveBlock(b, p, c);
  }
  void SaveBlockWithExtendedCommit(engine::types::Block& b, engine::types::PartSet& p,
                                   const engine::types::ExtendedCommit& c) override {
    inner_->SaveBlockWithExtendedCommit(b, p, c);
  }
  int64_t Size() override { return inner_->Size(); }

 protected:
  // Protected so that a derived class can still ask the wrapped store from inside an override.
  std::shared_ptr<engine::state::BlockStore> inner_;
};

}  // namespace engine::state::testing

#endif  // ENGINE_STATE_FORWARDING_BLOCK_STORE_TEST_UTIL_H_
