// The engine state: the consensus engine's picture of the chain after the
// last committed block (which block, when, the validator sets of the last,
// the next and the following height, the consensus parameters in force, and
// the two hashes the next header must carry). Every block is validated
// against a State and executing one produces the next.
//
// A State is a value: operations take one and return a new one. Copies
// made with the copy constructor share the validator sets; whoever needs
// sets to change takes Copy. A state shared between threads is read only.
#ifndef ENGINE_STATE_STATE_H_
#define ENGINE_STATE_STATE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/types/block.h"
#include "engine/types/block_id.h"
#include "engine/types/commit.h"
#include "engine/types/evidence.h"
#include "engine/types/genesis.h"
#include "engine/types/header.h"
#include "engine/types/params.h"
#include "engine/types/tx.h"
#include "engine/types/validator_set.h"
#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace olvenar::state {
class State;
}

namespace engine::state {

using framework::core::Bytes;
using framework::core::Time;
using framework::errors::Error;
using framework::errors::Result;

// The software version every new state carries.
inline constexpr std::string_view kSoftwareVersion = "0.39.0";

struct Version {
  types::Consensus Consensus;  // Block, App
  std::string Software;
  bool operator==(const Version&) const = default;
};

// {block 11, app 0}, "0.39.0": the version of a new chain and of a
// rolled-back state.
Version InitStateVersion();

struct State {
  state::Version Version;
  std::string ChainID;
  int64_t InitialHeight = 0;
  int64_t LastBlockHeight = 0;             // 0 before the first block
  types::BlockID LastBlockID;              // zero before the first block
  Time LastBlockTime;                      // the genesis time before the first block
  types::ValidatorSetPtr NextValidators;   // of LastBlockHeight + 2
  types::ValidatorSetPtr Validators;       // of LastBlockHeight + 1: signs the next block
  types::ValidatorSetPtr LastValidators;   // of LastBlockHeight; empty before the first block
  int64_t LastHeightValidatorsChanged = 0;
  types::ConsensusParams ConsensusParams;  // in force for the next block
  int64_t LastHeightConsensusParamsChanged = 0;
  framework::core::Bytes LastResultsHash;  // empty before the first block
  framework::core::Bytes AppHash;

  // The same state with private copies of the three validator sets; every
  // other field is copied as it is.
  State Copy() const;
  // Whether both encode to the same bytes (so LastValidators does not count
  // at height 0, where it is not written).
  bool Equals(const State& other) const;
  // The olvenar.state.State encoding; a state that cannot be encoded is a
  // broken invariant and throws framework::errors::Panic.
  framework::core::Bytes Bytes() const;
  // True when Validators is absent: what an empty store loads.
  bool IsEmpty() const { return Validators == nullptr; }

  // A block at `height` on this state. Its time is LastBlockTime at the
  // initial height and otherwise MedianTime(last_commit, LastValidators);
  // a median failure gives "error making block while calculating median
  // time: <cause>" and no block. The header is filled from the state.
  Result<types::BlockPtr> MakeBlock(int64_t height, types::Txs txs, std::shared_ptr<types::Commit> last_commit,
                                    types::EvidenceList evidence, types::HexBytes proposer_address) const;

  // Validators, NextValidators, then LastValidators (only above height 0);
  // a set's conversion error is returned unchanged. All six parameter
  // groups are written. An absent set leaves its field out.
  Result<olvenar::state::State> ToProto() const;
};

// "state is nil" for an absent state.
Result<olvenar::state::State> StateToProto(const State* s);

// "nil State" for an absent record. The last block ID, Validators and
// NextValidators are converted with their errors as they come; below
// height 1 LastValidators is an empty set and field 8 is ignored. A time
// outside years 1 to 9999 is refused, so a decoded state always encodes.
Result<State> StateFromProto(const olvenar::state::State* pb);

// The median of the times of the commit's commit-flagged signatures,
// weighted by the signers' power in `validators`; the zero time when none
// counts. "commit validator not found in validator set: <ADDRESS>" for a
// signer outside the set.
Result<Time> MedianTime(const types::Commit& commit, const types::ValidatorSet& validators);

// The first state of a chain: the completed document's chain ID, initial
// height, genesis time, consensus parameters and application hash; the
// genesis validators (priority 0) as Validators and, one round further on,
// as NextValidators; an empty LastValidators. "error in genesis doc:
// <cause>" when the document does not complete.
Result<State> MakeGenesisState(types::GenesisDoc doc);

// "couldn't read GenesisDoc file: <cause>"; "error reading GenesisDoc:
// <cause>" for a document that does not parse or complete.
Result<types::GenesisDoc> MakeGenesisDocFromFile(const std::string& path);
Result<State> MakeGenesisStateFromFile(const std::string& path);

}  // namespace engine::state

#endif  // ENGINE_STATE_STATE_H_
