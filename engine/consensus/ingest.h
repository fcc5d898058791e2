// Blocks that block sync obtained with the commit that finalised them,
// handed to the running consensus State: checked outside it (ValidateBasic,
// then Verify against the engine state of the block before), then stored,
// executed and committed by the State's loop as if it had decided them.
#ifndef ENGINE_CONSENSUS_INGEST_H_
#define ENGINE_CONSENSUS_INGEST_H_

#include <functional>
#include <memory>

#include "engine/consensus/msgs.h"
#include "engine/state/state.h"
#include "engine/types/block.h"
#include "engine/types/commit.h"
#include "engine/types/part_set.h"
#include "engine/types/vote_set.h"
#include "framework/core/queue.h"

namespace engine::consensus {

extern const Error ErrValidation;       // "validation error"
extern const Error ErrAlreadyIncluded;  // "block already included"
extern const Error ErrHeightGap;        // "height gap invariant violated"

using BlockValidator = std::function<Error(const engine::state::State&, const ::engine::types::BlockPtr&)>;

class IngestCandidate {
 public:
  ::engine::types::BlockPtr block;
  std::shared_ptr<::engine::types::PartSet> blockParts;
  std::shared_ptr<::engine::types::Commit> commit;
  std::shared_ptr<::engine::types::ExtendedCommit> extCommit;  // present exactly when extensions are enabled
  BlockValidator blockValidator;
  bool verified = false;
  int32_t commitRound = 0;
  ::engine::types::VoteSetPtr commitVoteSet;

  int64_t Height() const;
  // From the block's hash and the part set's header, computed once.
  ::engine::types::BlockID BlockID();
  Error ValidateBasic();
  Error Verify(const engine::state::State& st);

 private:
  ::engine::types::BlockID cachedBlockID;
};
using IngestCandidatePtr = std::shared_ptr<IngestCandidate>;

// The candidate with the first five fields and the error of ValidateBasic.
std::pair<IngestCandidatePtr, Error> NewIngestCandidate(::engine::types::BlockPtr block,
                                                        std::shared_ptr<::engine::types::PartSet> parts,
                                                        std::shared_ptr<::engine::types::Commit> commit,
                                                        std::shared_ptr<::engine::types::ExtendedCommit> ext_commit,
                                                        BlockValidator validator);

// The State's internal message for a candidate; never written to the log.
struct ingestVerifiedBlockRequest final : Message {
  IngestCandidatePtr candidate;
  std::shared_ptr<framework::core::Queue<Error>> reply = std::make_shared<framework::core::Queue<Error>>(1);
  Error ValidateBasic() const override { return {}; }
  std::string String() const override { return "ingestVerifiedBlockRequest"; }
};

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_INGEST_H_
