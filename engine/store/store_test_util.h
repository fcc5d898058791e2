// Chains of real blocks for the block store tests: each block carries the
// commit of the one below, a complete part set and a signed seen commit.
#ifndef ENGINE_STORE_STORE_TEST_UTIL_H_
#define ENGINE_STORE_STORE_TEST_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include "engine/types/block.h"
#include "engine/types/vote_test_util.h"

namespace engine::store::testing {

namespace tu = engine::types::testutil;

struct StoredBlock {
  types::BlockPtr block;
  std::shared_ptr<types::PartSet> parts;
  std::shared_ptr<types::Commit> seen;
  types::BlockID id;
};

class ChainMaker {
 public:
  explicit ChainMaker(int64_t first_height = 1) : f_(tu::MakeValidators(1)), next_(first_height) {}

  // The next block; `tx_bytes` of transaction data (0: one small tx). Its
  // time is `time_offset` seconds after the test epoch when given, else
  // its height.
  StoredBlock Next(size_t tx_bytes = 0, std::optional<int64_t> time_offset = std::nullopt) {
    const int64_t h = next_++;
    types::Txs txs;
    txs.push_back(types::Tx(tx_bytes == 0 ? "tx" + std::to_string(h) : std::string(tx_bytes, 'x')));
    auto last = last_ ? last_ : std::make_shared<types::Commit>();
    auto block = types::MakeBlock(h, std::move(txs), last, {});
    block->Header.Populate(types::Consensus{types::BlockProtocol, 0}, tu::kChainID,
                           tu::TestTime(time_offset ? *time_offset : h), last_id_,
                           types::HexBytes(f_.vals->Hash()), types::HexBytes(f_.vals->Hash()),
                           types::HexBytes(std::string(32, 'k')), types::HexBytes(std::string(32, 'a')),
                           types::HexBytes(std::string(32, 'r')), f_.vals->Validators[0]->Address);
    StoredBlock out;
    out.block = block;
    out.parts = *block->MakePartSet(types::BlockPartSizeBytes);
    out.id.Hash = block->Hash();
    out.id.PartSetHeader = out.parts->Header();
    out.seen = tu::MakeCommit(f_, out.id, h, "C");
    last_ = out.seen;
    last_id_ = out.id;
    return out;
  }
  // An extended commit for a stored block, with extensions.
  std::shared_ptr<types::ExtendedCommit> Extended(const StoredBlock& b) const {
    auto ec = std::make_shared<types::ExtendedCommit>();
    ec->Height = b.seen->Height;
    ec->Round = b.seen->Round;
    ec->BlockID = b.seen->BlockID;
    for (const auto& s : b.seen->Signatures) {
      types::ExtendedCommitSig es;
      es.Sig = s;
      es.Extension = "ext";
      es.ExtensionSignature = std::string(64, 'e');
      ec->ExtendedSignatures.push_back(es);
    }
    return ec;
  }

 private:
  tu::Fixture f_;
  int64_t next_;
  std::shared_ptr<types::Commit> last_;
  types::BlockID last_id_;
};

}  // namespace engine::store::testing

#endif  // ENGINE_STORE_STORE_TEST_UTIL_H_
