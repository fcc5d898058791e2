// Headers, signed headers and light blocks for the block and evidence tests.
#ifndef ENGINE_TYPES_BLOCK_TEST_UTIL_H_
#define ENGINE_TYPES_BLOCK_TEST_UTIL_H_

#include <memory>
#include <string>

#include "engine/types/light_block.h"
#include "engine/types/vote_test_util.h"

namespace engine::types::testutil {

// A header that passes its own check, naming `vals` as both validator sets.
inline Header MakeHeader(int64_t height, const ValidatorSet& vals, std::string chain_id = kChainID) {
  Header h;
  h.Version = Consensus{BlockProtocol, 0};
  h.ChainID = std::move(chain_id);
  h.Height = height;
  h.Time = TestTime(height);
  h.LastBlockID = MakeBlockID('l');
  h.LastCommitHash = HexBytes(std::string(32, 'c'));
  h.DataHash = HexBytes(std::string(32, 'd'));
  h.ValidatorsHash = HexBytes(vals.Hash());
  h.NextValidatorsHash = HexBytes(vals.Hash());
  h.ConsensusHash = HexBytes(std::string(32, 'k'));
  h.AppHash = HexBytes(std::string(32, 'a'));
  h.LastResultsHash = HexBytes(std::string(32, 'r'));
  h.EvidenceHash = HexBytes(std::string(32, 'e'));
  h.ProposerAddress = vals.Validators[0]->Address;
  return h;
}

inline BlockID BlockIDFor(const Header& h) {
  BlockID id;
  id.Hash = h.Hash();
  id.PartSetHeader.Total = 1;
  id.PartSetHeader.Hash = HexBytes(std::string(32, 'p'));
  return id;
}

// A header signed by every validator of `f` (flags as MakeCommit takes them).
inline SignedHeaderPtr MakeSignedHeader(const Fixture& f, int64_t height, const std::string& flags = "",
                                        std::string chain_id = kChainID) {
  auto sh = std::make_shared<SignedHeader>();
  sh->Header = std::make_shared<Header>(MakeHeader(height, *f.vals, std::move(chain_id)));
  sh->Commit = MakeCommit(f, BlockIDFor(*sh->Header), height,
                          flags.empty() ? std::string(static_cast<size_t>(f.vals->Size()), 'C') : flags);
  return sh;
}

inline LightBlockPtr MakeLightBlock(const Fixture& f, int64_t height, const std::string& flags = "") {
  auto lb = std::make_shared<LightBlock>();
  lb->SignedHeader = MakeSignedHeader(f, height, flags);
  lb->ValidatorSet = f.vals;
  return lb;
}

}  // namespace engine::types::testutil

#endif  // ENGINE_TYPES_BLOCK_TEST_UTIL_H_
