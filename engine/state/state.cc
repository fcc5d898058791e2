/*
 * Creates, copies, encodes and decodes the engine state, and makes new blocks from it. A state
 * starts from a genesis document or from its protobuf form; ToProto and StateFromProto must stay
 * in step, field by field. Failures come back in the Result, except in Bytes, which has no error
 * to return and throws. The validator sets are held by shared pointers, so a plain copy of a State
 * shares them with its source.
 */
#include "engine/state/state.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/types/time/time.h"
#include "framework/errors/panic.h"
#include "olvenar/state/types.pb.h"

namespace engine::state {

namespace fe = framework::errors;
namespace ttime = engine::types::time;

// The app version starts at 0 and is filled in by whoever knows it, as Rollback does from a block
// header.
Version InitStateVersion() { return Version{types::Consensus{types::BlockProtocol, 0}, std::string(kSoftwareVersion)}; }

namespace {

// A null set stays null.
types::ValidatorSetPtr CopySet(const types::ValidatorSetPtr& s) { return s ? s->Copy() : nullptr; }

// Converts a present set into `out`; an absent one leaves the field out.
Error SetToProto(const types::ValidatorSetPtr& s, olvenar::types::ValidatorSet* (olvenar::state::State::*field)(),
                 olvenar::state::State& pb) {
  if (!s) return {};
  // The conversion runs before the field is touched, because calling the mutable accessor already
  // marks the field as present. A failed conversion thus leaves pb without it.
  auto v = s->ToProto();
  if (!v) return v.error();
  *(pb.*field)() = std::move(*v);
  return {};
}

}  // namespace

// The assignment copies the set pointers, so both states would point to the same sets. Cloning the
// three sets keeps a later change to one state's validators out of the other.
State State::Copy() const {
  State c = *this;
  c.NextValidators = CopySet(NextValidators);
  c.Validators = CopySet(Validators);
  c.LastValidators = CopySet(LastValidators);
  return c;
}

Result<olvenar::state::State> State::ToProto() const {
  olvenar::state::State pb;
  auto* v = pb.mutable_version();
  v->mutable_consensus()->set_block(Version.Consensus.Block);
  v->mutable_consensus()->set_app(Version.Consensus.App);
  v->set_software(Version.Software);
  pb.set_chain_id(ChainID);
  pb.set_initial_height(InitialHeight);
  pb.set_last_block_height(LastBlockHeight);
  *pb.mutable_last_block_id() = LastBlockID.ToProto();
  // A time that ToTimestamp rejects fails the whole encoding.
  auto ts = ttime::ToTimestamp(LastBlockTime);
  if (!ts) return fe::Fail(ts.error());
  pb.mutable_last_block_time()->set_seconds(ts->seconds);
  pb.mutable_last_block_time()->set_nanos(ts->nanos);
  if (auto err = SetToProto(Validators, &olvenar::state::State::mutable_validators, pb)) return fe::Fail(err);
  if (auto err = SetToProto(NextValidators, &olvenar::state::State::mutable_next_validators, pb)) return fe::Fail(err);
  // At height 0 no block has been committed, so the last validators are left out even when the
  // pointer is set. StateFromProto puts an empty set in their place.
  if (LastBlockHeight > 0) {
    if (auto err = SetToProto(LastValidators, &olvenar::state::State::mutable_last_validators, pb)) {
      return fe::Fail(err);
    }
  }
  pb.set_last_height_validators_changed(LastHeightValidatorsChanged);
  *pb.mutable_consensus_params() = ConsensusParams.ToProto();
  pb.set_last_height_consensus_params_changed(LastHeightConsensusParamsChanged);
  pb.set_last_results_hash(LastResultsHash);
  pb.set_app_hash(AppHash);
  return pb;
}

Result<olvenar::state::State> StateToProto(const State* s) {
  if (s == nullptr) return fe::Fail(fe::New("state is nil"));
  return s->ToProto();
}

// Throws Panic when a set or the time cannot be converted, so callers must hold a state that
// ToProto accepts.
framework::core::Bytes State::Bytes() const {
  auto pb = ToProto();
  if (!pb) throw fe::Panic(pb.error());
  framework::core::Bytes out;
  if (!pb->SerializeToString(&out)) throw fe::Panic(std::string("state cannot be encoded"));
  return out;
}

// Compares the encodings and not the fields, so what ToProto leaves out does not count: two states
// at height 0 that differ just in LastValidators are equal. It throws where Bytes does.
bool State::Equals(const State& other) const { return Bytes() == other.Bytes(); }

Result<State> StateFromProto(const olvenar::state::State* pb) {
  if (pb == nullptr) return fe::Fail(fe::New("nil State"));
  State s;
  s.Version.Consensus.Block = pb->version().consensus().block();
  s.Version.Consensus.App = pb->version().consensus().app();
  s.Version.Software = pb->version().software();
  s.ChainID = pb->chain_id();
  s.InitialHeight = pb->initial_height();
  s.LastBlockHeight = pb->last_block_height();
  auto [bid, bid_err] = types::BlockIDFromProto(&pb->last_block_id());
  if (!bid) return fe::Fail(bid_err);
  if (bid_err) return fe::Fail(bid_err);
  s.LastBlockID = std::move(*bid);
  auto t = ttime::FromTimestamp(ttime::Timestamp{pb->last_block_time().seconds(), pb->last_block_time().nanos()});
  if (!t) return fe::Fail(t.error());
  s.LastBlockTime = *t;
  // The has_ check matters: protobuf returns a default message for an absent field, and passing
  // nullptr instead keeps a missing set distinct from an empty one.
  auto [vals, vals_err] = types::ValidatorSetFromProto(pb->has_validators() ? &pb->validators() : nullptr);
  if (vals_err || !vals) return fe::Fail(vals_err);
  s.Validators = std::move(vals);
  auto [next, next_err] = types::ValidatorSetFromProto(pb->has_next_validators() ? &pb->next_validators() : nullptr);
  if (next_err || !next) return fe::Fail(next_err);
  s.NextValidators = std::move(next);
  // Mirrors ToProto, which writes no last validators below height 1; reading the field here would
  // make a genesis state depend on a set that was not stored.
  if (s.LastBlockHeight < 1) {
    s.LastValidators = std::make_shared<types::ValidatorSet>();
  } else {
    auto [last, last_err] =
        types::ValidatorSetFromProto(pb->has_last_validators() ? &pb->last_validators() : nullptr);
    if (last_err || !last) return fe::Fail(last_err);
    s.LastValidators = std::move(last);
  }
  s.LastHeightValidatorsChanged = pb->last_height_validators_changed();
  s.ConsensusParams = types::ConsensusParamsFromProto(pb->consensus_params());
  s.LastHeightConsensusParamsChanged = pb->last_height_consensus_params_changed();
  s.LastResultsHash = pb->last_results_hash();
  s.AppHash = pb->app_hash();
  return s;
}

// Weighs each signer's timestamp by its voting power. With powers 1, 1 and 8 the total is 10 and
// the third signer's time decides; if that signer is absent, the total is 2, since just the
// counted votes are summed.
Result<Time> MedianTime(const types::Commit& commit, const types::ValidatorSet& validators) {
  std::vector<ttime::WeightedTime> weighted;
  weighted.reserve(commit.Signatures.size());
  int64_t total = 0;
  for (const auto& sig : commit.Signatures) {
    if (sig.BlockIDFlag != types::BlockIDFlagCommit) continue;  // absent and nil votes do not count
    auto [idx, val] = validators.GetByAddressMut(sig.ValidatorAddress.Bytes());
    if (!val) {
      // A signer outside the set fails the whole calculation and is not skipped, so the commit and
      // the validators must belong to the same height.
      return fe::Fail(fe::Newf("commit validator not found in validator set: {}",
                               framework::core::HexUpper(sig.ValidatorAddress.Bytes())));
    }
    weighted.push_back(ttime::NewWeightedTime(sig.Timestamp, val->VotingPower));
    // A set's total stays below 2^60; only a commit naming one signer many
    // times could pass the int64 range, and then the sum stops at its top.
    if (__builtin_add_overflow(total, val->VotingPower, &total)) total = INT64_MAX;
  }
  // These point into weighted, so they are taken once it has stopped growing; a reallocation would
  // leave them dangling.
  std::vector<ttime::WeightedTime*> ptrs;
  ptrs.reserve(weighted.size());
  for (auto& w : weighted) ptrs.push_back(&w);
  return ttime::WeightedMedian(ptrs, total);
}

// Makes the block that follows this state. The first block takes its time from the state; later
// ones take the median time of last_commit, weighed with LastValidators, the set that signed it.
Result<types::BlockPtr> State::MakeBlock(int64_t height, types::Txs txs, std::shared_ptr<types::Commit> last_commit,
                                         types::EvidenceList evidence, types::HexBytes proposer_address) const {
  Time timestamp;
  if (height == InitialHeight) {
    timestamp = LastBlockTime;  // the genesis time
  } else {
    // MedianTime takes references, so empty objects replace a null commit or set. An empty commit
    // gives no votes and a total of 0, while a commit vote checked against the empty set fails as
    // not found.
    static const types::ValidatorSet kNoValidators;
    static const types::Commit kNoCommit;
    auto median = MedianTime(last_commit ? *last_commit : kNoCommit, LastValidators ? *LastValidators : kNoValidators);
    if (!median) {
      return fe::Fail(fe::WithCause("error making block while calculating median time: " + median.error().Message(),
                                    median.error()));
    }
    timestamp = *median;
  }
  // last_commit is moved away here, so the median has to be computed before this call.
  auto block = types::MakeBlock(height, std::move(txs), std::move(last_commit), std::move(evidence));
  // The header describes the state before this block runs: block 10 carries the application and
  // results hashes left by block 9. Rollback relies on this when it takes both from the header of
  // the block it undoes.
  block->Header.Populate(Version.Consensus, ChainID, timestamp, LastBlockID,
                         Validators ? types::HexBytes(Validators->Hash()) : types::HexBytes(),
                         NextValidators ? types::HexBytes(NextValidators->Hash()) : types::HexBytes(),
                         ConsensusParams.Hash(), types::HexBytes(AppHash), types::HexBytes(LastResultsHash),
                         std::move(proposer_address));
  return block;
}

Result<State> MakeGenesisState(types::GenesisDoc doc) {
  // Runs before doc is read, because ConsensusParams is dereferenced below without a check. The
  // document is taken by value, so completing it does not alter the caller's copy.
  if (auto err = doc.ValidateAndComplete()) {
    return fe::Fail(fe::WithCause("error in genesis doc: " + err.Message(), err));
  }
  types::ValidatorSetPtr validators, next;
  // Without validators in the document both sets are empty but not null, so the state can still be
  // copied, encoded and hashed.
  if (doc.Validators.empty()) {
    validators = std::make_shared<types::ValidatorSet>();
    next = std::make_shared<types::ValidatorSet>();
  } else {
    std::vector<types::ValidatorPtr> list;
    list.reserve(doc.Validators.size());
    for (const auto& gv : doc.Validators) list.push_back(types::NewValidator(gv.PubKey, gv.Power));
    auto set = types::NewValidatorSet(list);
    if (!set) return fe::Fail(set.error());
    validators = std::move(*set);
    // The next set is a copy moved on by one round of proposer priority; the set for the first
    // height keeps its own priorities.
    next = validators->CopyIncrementProposerPriority(1);
  }
  State s;
  s.Version = InitStateVersion();
  s.ChainID = doc.ChainID;
  s.InitialHeight = doc.InitialHeight;
  // Stays 0 even when InitialHeight is, say, 100. MakeBlock therefore recognises the first block
  // by InitialHeight and not by this field.
  s.LastBlockHeight = 0;
  // Holds the genesis time until a block exists; MakeBlock gives it to the first block.
  s.LastBlockTime = doc.GenesisTime;
  s.NextValidators = std::move(next);
  s.Validators = std::move(validators);
  s.LastValidators = std::make_shared<types::ValidatorSet>();
  s.LastHeightValidatorsChanged = doc.InitialHeight;
  s.ConsensusParams = *doc.ConsensusParams;
  s.LastHeightConsensusParamsChanged = doc.InitialHeight;
  s.AppHash = doc.AppHash.Bytes();
  return s;
}

Result<types::GenesisDoc> MakeGenesisDocFromFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f.is_open()) {
    return fe::Fail(fe::Wrap(fe::Newf("open {}: {}", path, std::strerror(errno)), "couldn't read GenesisDoc file"));
  }
  std::ostringstream text;
  // An empty file gives an empty string, which is passed on to the JSON reader.
  text << f.rdbuf();
  if (f.bad()) return fe::Fail(fe::Wrap(fe::Newf("read {}", path), "couldn't read GenesisDoc file"));
  auto doc = types::GenesisDocFromJSON(text.str());
  if (!doc) return fe::Fail(fe::Wrap(doc.error(), "error reading GenesisDoc"));
  return doc;
}

// Read and parse errors pass through unchanged; validation happens in MakeGenesisState, which
// takes over the document.
Result<State> MakeGenesisStateFromFile(const std::string& path) {
  auto doc = MakeGenesisDocFromFile(path);
  if (!doc) return fe::Fail(doc.error());
  return MakeGenesisState(std::move(*doc));
}

}  // namespace engine::state
