// The state store: what the consensus engine needs to resume after a
// restart and to answer for past heights, kept in the engine database named
// "state": the current State, the validator set and the consensus
// parameters in force at each height, the application's FinalizeBlock
// response of each height and of the last one, and the height of a
// completed offline state sync.
//
// Validator sets are large and rarely change: a height's record holds the
// full set only at the height where the set came into force and at every
// multiple of valSetCheckpointInterval; other heights point to the last
// change. Consensus parameters are kept the same way, without checkpoints.
//
// Keys (ASCII, heights in decimal without padding): "stateKey",
// "validatorsKey:<h>", "consensusParamsKey:<h>", "aciResponsesKey:<h>",
// "lastACIResponseKey", "offlineStateSyncHeightKey".
//
// Durability: Save and Bootstrap (with or without the offline height)
// write everything in one synced batch, so a crash leaves the records of
// the old or of the new state, never a mix; an error before that write
// leaves nothing written. The last response, the offline-state-sync height
// and the final batch of PruneStates are synced;
// per-height responses and the intermediate pruning batches are not. A
// failed last-response write may leave the per-height record behind.
//
// Undecodable records: a state, validator, parameter or last-response
// record that does not decode ends the process (engine::libs::os::Exit:
// the message on standard output, status 1): the node cannot go on from
// data it cannot read, and must not guess.
//
// Thread safety: the store takes no lock of its own; it relies on the
// database's. States, responses and pruning are written by one task (the
// one executing blocks); readers on other tasks see each batch whole.
#ifndef ENGINE_STATE_STORE_H_
#define ENGINE_STATE_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/db.h"
#include "engine/state/state.h"
#include "engine/types/genesis.h"
#include "engine/types/params.h"
#include "engine/types/validator_set.h"

namespace olvenar::aci {
class ExecTxResult;
class ResponseFinalizeBlock;
}  // namespace olvenar::aci

namespace engine::state {

using framework::core::BytesView;

inline constexpr int64_t valSetCheckpointInterval = 100000;

// max(height - height mod 100000, lastHeightChanged): the height whose
// validator record holds the full set in force at `height`.
int64_t lastStoredHeightFor(int64_t height, int64_t lastHeightChanged);

Bytes calcValidatorsKey(int64_t height);       // "validatorsKey:<h>"
Bytes calcConsensusParamsKey(int64_t height);  // "consensusParamsKey:<h>"
Bytes calcACIResponsesKey(int64_t height);     // "aciResponsesKey:<h>"
inline constexpr std::string_view stateKey = "stateKey";
inline constexpr std::string_view lastACIResponseKey = "lastACIResponseKey";
inline constexpr std::string_view offlineStateSyncHeight = "offlineStateSyncHeightKey";

// The zig-zag signed varint of the offline-state-sync height (1 to 10
// bytes); bytes that do not decode read as 0.
Bytes int64ToBytes(int64_t v);
int64_t int64FromBytes(BytesView b);

// "could not find validator set for height #<h>".
class ErrNoValSetForHeight final : public framework::errors::ErrorValue {
 public:
  explicit ErrNoValSetForHeight(int64_t h) : Height(h) {}
  static Error New(int64_t h);
  std::string Message() const override;
  int64_t Height;
};

// "could not find results for height #<h>".
class ErrNoACIResponsesForHeight final : public framework::errors::ErrorValue {
 public:
  explicit ErrNoACIResponsesForHeight(int64_t h) : Height(h) {}
  static Error New(int64_t h);
  std::string Message() const override;
  int64_t Height;
};

// "failed to unmarshall FinalizeBlockResponse (also tried as legacy ACI
// response) for height <h>", with the decoding error as its cause.
class ErrACIResponseCorruptedOrSpecChangeForHeight final : public framework::errors::ErrorValue {
 public:
  ErrACIResponseCorruptedOrSpecChangeForHeight(Error err, int64_t h) : Err(std::move(err)), Height(h) {}
  static Error New(Error err, int64_t h);
  std::string Message() const override;
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  Error Err;
  int64_t Height;
};

// "node is not persisting finalize block responses".
extern const Error ErrFinalizeBlockResponsesNotPersisted;

using ResponsePtr = std::shared_ptr<olvenar::aci::ResponseFinalizeBlock>;

struct StoreOptions {
  // When set, per-height FinalizeBlock responses are not kept (the last
  // one always is).
  bool DiscardACIResponses = false;
};

class Store {
 public:
  virtual ~Store() = default;

  // Saves a state obtained without executing blocks (state sync): full
  // validator records for the heights around it, the parameter record, and
  // the state, in one synced batch.
  virtual Error Bootstrap(const State& state) = 0;
  // Bootstrap with the offline-state-sync height in the same synced batch,
  // so that a crash leaves either no state or a state whose height block
  // sync can start from over an empty block store. Stores that cannot
  // write both at once refuse it.
  virtual Error BootstrapWithOfflineHeight(const State& state, int64_t offlineHeight);
  virtual Error Close() = 0;
  // "value empty" when none is stored; "invalid value for height: height
  // cannot be negative".
  virtual Result<int64_t> GetOfflineStateSyncHeight() = 0;
  // The stored state, or an empty State (IsEmpty) when none is stored.
  virtual Result<State> Load() = 0;
  virtual Result<types::ConsensusParams> LoadConsensusParams(int64_t height) = 0;
  virtual Result<ResponsePtr> LoadFinalizeBlockResponse(int64_t height) = 0;
  // The stored state, or the genesis state (not saved) when none is stored.
  virtual Result<State> LoadFromDBOrGenesisDoc(const types::GenesisDoc& doc) = 0;
  virtual Result<State> LoadFromDBOrGenesisFile(const std::string& path) = 0;
  // The last saved response, which must be of `height`.
  virtual Result<ResponsePtr> LoadLastFinalizeBlockResponse(int64_t height) = 0;
  // The set in force at `height`, its proposer priorities advanced from
  // the record that holds it in full.
  virtual Result<types::ValidatorSetPtr> LoadValidators(int64_t height) = 0;
  // Removes what heights from..to-1 no longer need; see store.cc.
  virtual Error PruneStates(int64_t from, int64_t to, int64_t evidenceThresholdHeight) = 0;
  // The validator record of the height after next, the parameter record of
  // the next height and the state, in one synced batch. A failure of that
  // write throws framework::errors::Panic: the caller cannot go on.
  virtual Error Save(const State& state) = 0;
  virtual Error SaveFinalizeBlockResponse(int64_t height, const olvenar::aci::ResponseFinalizeBlock& resp) = 0;
  virtual Error SetOfflineStateSyncHeight(int64_t height) = 0;
};

class dbStore final : public Store {
 public:
  dbStore(std::shared_ptr<db::DB> db, StoreOptions options);

  Error Bootstrap(const State& state) override;
  Error BootstrapWithOfflineHeight(const State& state, int64_t offlineHeight) override;
  Error Close() override;
  Result<int64_t> GetOfflineStateSyncHeight() override;
  Result<State> Load() override;
  Result<types::ConsensusParams> LoadConsensusParams(int64_t height) override;
  Result<ResponsePtr> LoadFinalizeBlockResponse(int64_t height) override;
  Result<State> LoadFromDBOrGenesisDoc(const types::GenesisDoc& doc) override;
  Result<State> LoadFromDBOrGenesisFile(const std::string& path) override;
  Result<ResponsePtr> LoadLastFinalizeBlockResponse(int64_t height) override;
  Result<types::ValidatorSetPtr> LoadValidators(int64_t height) override;
  Error PruneStates(int64_t from, int64_t to, int64_t evidenceThresholdHeight) override;
  Error Save(const State& state) override;
  Error SaveFinalizeBlockResponse(int64_t height, const olvenar::aci::ResponseFinalizeBlock& resp) override;
  Error SetOfflineStateSyncHeight(int64_t height) override;

  // As LoadValidators, without advancing the proposer priorities.
  Result<types::ValidatorSetPtr> LoadValidatorsFast(int64_t height);

  const StoreOptions& Options() const { return options_; }

 private:
  Result<types::ValidatorSetPtr> loadValidators(int64_t height, bool advance);
  Result<State> loadState(BytesView key);
  Error bootstrap(const State& state, std::optional<int64_t> offlineHeight);

  std::shared_ptr<db::DB> db_;
  const StoreOptions options_;
};

std::unique_ptr<dbStore> NewStore(std::shared_ptr<db::DB> db, StoreOptions options);

// The merkle root over the deterministic parts (code, data, gas wanted and
// used) of each transaction result: the next header's last-results hash.
Bytes TxResultsHash(const std::vector<olvenar::aci::ExecTxResult>& results);

}  // namespace engine::state

#endif  // ENGINE_STATE_STORE_H_
