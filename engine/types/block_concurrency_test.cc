// A block shared by tasks that hash, validate and cut it at once (the
// consensus state machine, the block executor and a logger): its lock keeps
// the header fill and the hash caches from racing. Run under ThreadSanitizer.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/types/block.h"
#include "engine/types/vote_test_util.h"

namespace engine::types {
namespace {

using namespace testutil;

TEST(BlockValidateConcurrency, HashValidateAndPartsFromManyTasks) {
  Fixture f = MakeValidators(3);
  Txs txs;
  for (int i = 0; i < 64; ++i) txs.emplace_back(std::string(100, static_cast<char>(i)));
  for (int round = 0; round < 20; ++round) {
    // A fresh block each round: every cache starts empty.
    auto b = MakeBlock(5, txs, MakeCommit(f, MakeBlockID('l'), 4, "CCC"), {});
    b->Header.Populate(Consensus{BlockProtocol, 0}, kChainID, TestTime(5), MakeBlockID('l'), HexBytes(f.vals->Hash()),
                       HexBytes(f.vals->Hash()), {}, {}, {}, f.vals->Validators[0]->Address);
    b->Header.LastCommitHash = HexBytes();  // filled by the first Hash, under the lock
    std::vector<HexBytes> hashes(4);
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
      tasks.emplace_back([&, t] {
        hashes[static_cast<size_t>(t)] = b->Hash();
        (void)b->ValidateBasic();
        auto ps = b->MakePartSet(1024);
        EXPECT_TRUE(ps.has_value());
        (void)b->StringShort();
      });
    }
    for (auto& t : tasks) t.join();
    for (const auto& h : hashes) EXPECT_EQ(h, hashes[0]);
    EXPECT_FALSE(b->ValidateBasic());
  }
}

// Blocks large enough to be hashed on the shared hashing threads, by several
// tasks at once: every task gets the hashes one task alone computes.
TEST(BlockValidateConcurrency, LargeBlocksHashedFromManyTasks) {
  Fixture f = MakeValidators(3);
  Txs txs;
  for (int i = 0; i < 1500; ++i) txs.emplace_back(std::string(1024, static_cast<char>(i)));
  auto make = [&] {
    auto b = MakeBlock(5, txs, MakeCommit(f, MakeBlockID('l'), 4, "CCC"), {});
    b->Header.Populate(Consensus{BlockProtocol, 0}, kChainID, TestTime(5), MakeBlockID('l'), HexBytes(f.vals->Hash()),
                       HexBytes(f.vals->Hash()), {}, {}, {}, f.vals->Validators[0]->Address);
    return b;
  };
  auto alone = make();
  const HexBytes want_hash = alone->Hash();
  const std::string want_parts = (*alone->MakePartSet(BlockPartSizeBytes))->Hash();

  auto shared = make();
  std::vector<HexBytes> hashes(4);
  std::vector<std::string> parts(4);
  std::vector<std::thread> tasks;
  for (size_t t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      // Half the tasks share one block, half make their own.
      auto b = t % 2 == 0 ? shared : make();
      hashes[t] = b->Hash();
      EXPECT_FALSE(b->ValidateBasic());
      parts[t] = (*b->MakePartSet(BlockPartSizeBytes))->Hash();
    });
  }
  for (auto& t : tasks) t.join();
  for (size_t t = 0; t < 4; ++t) {
    EXPECT_EQ(hashes[t], want_hash) << t;
    EXPECT_EQ(parts[t], want_parts) << t;
  }
}

}  // namespace
}  // namespace engine::types
