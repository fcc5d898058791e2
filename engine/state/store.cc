#include "engine/state/store.h"

#include <algorithm>
#include <set>
#include <vector>
#include <string_view>

#include <fmt/format.h>

#include "engine/crypto/merkle/parallel.h"
#include "engine/internal/protowire/wire_cursor.h"
#include "engine/libs/os/os.h"
#include "engine/types/results.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/state/types.pb.h"

namespace engine::state {

namespace fe = framework::errors;

// The decoding error every undecodable record reports.
constexpr std::string_view kParseError = "proto: cannot parse invalid wire-format data";

int64_t lastStoredHeightFor(int64_t height, int64_t lastHeightChanged) {
  const int64_t checkpoint = height - height % valSetCheckpointInterval;
  return std::max(checkpoint, lastHeightChanged);
}

Bytes calcValidatorsKey(int64_t height) { return fmt::format("validatorsKey:{}", height); }
Bytes calcConsensusParamsKey(int64_t height) { return fmt::format("consensusParamsKey:{}", height); }
Bytes calcACIResponsesKey(int64_t height) { return fmt::format("aciResponsesKey:{}", height); }

Bytes int64ToBytes(int64_t v) {
  uint64_t ux = static_cast<uint64_t>(v) << 1;
  if (v < 0) ux = ~ux;
  Bytes out;
  while (ux >= 0x80) {
    out.push_back(static_cast<char>((ux & 0x7F) | 0x80));
    ux >>= 7;
  }
  out.push_back(static_cast<char>(ux));
  return out;
}

int64_t int64FromBytes(BytesView b) {
  uint64_t ux = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 10) return 0;  // longer than any 64-bit varint
    const auto c = static_cast<uint8_t>(b[i]);
    if (c < 0x80) {
      if (i == 9 && c > 1) return 0;  // past 64 bits
      ux |= static_cast<uint64_t>(c) << shift;
      int64_t x = static_cast<int64_t>(ux >> 1);
      if (ux & 1) x = ~x;
      return x;
    }
    ux |= static_cast<uint64_t>(c & 0x7F) << shift;
    shift += 7;
  }
  return 0;  // no final byte
}

Error ErrNoValSetForHeight::New(int64_t h) { return Error(std::make_shared<ErrNoValSetForHeight>(h)); }
std::string ErrNoValSetForHeight::Message() const {
  return fmt::format("could not find validator set for height #{}", Height);
}
Error ErrNoACIResponsesForHeight::New(int64_t h) { return Error(std::make_shared<ErrNoACIResponsesForHeight>(h)); }
std::string ErrNoACIResponsesForHeight::Message() const {
  return fmt::format("could not find results for height #{}", Height);
}
Error ErrACIResponseCorruptedOrSpecChangeForHeight::New(Error err, int64_t h) {
  return Error(std::make_shared<ErrACIResponseCorruptedOrSpecChangeForHeight>(std::move(err), h));
}
std::string ErrACIResponseCorruptedOrSpecChangeForHeight::Message() const {
  return fmt::format("failed to unmarshall FinalizeBlockResponse (also tried as legacy ACI response) for height {}",
                     Height);
}
const Error ErrFinalizeBlockResponsesNotPersisted = fe::New("node is not persisting finalize block responses");

namespace {

// A stored record that does not decode: the node stops rather than go on
// from data it cannot read.
[[noreturn]] void Corrupted(std::string_view head) {
  engine::libs::os::Exit(fmt::format("{}{}\\n", head, kParseError));
}

// Closes a batch on every way out.
struct BatchCloser {
  std::unique_ptr<db::Batch>& b;
  ~BatchCloser() {
    if (b) (void)b->Close();
  }
};

// Whether the encoded message carries the top-level field `number`, even
// with an empty value.
bool HasField(BytesView wire, int32_t number) {
  engine::internal::protowire::WireCursor c(wire);
  while (!c.done()) {
    auto tag = c.ReadTag();
    if (!tag) return false;
    if (tag->field == number) return true;
    if (c.SkipField(tag->wire_type)) return false;
  }
  return false;
}

bool IsEmptyParams(const olvenar::types::ConsensusParams& p) {
  return !p.has_block() && !p.has_evidence() && !p.has_validator() && !p.has_version() && !p.has_aci() &&
         !p.has_authority();
}

// The FinalizeBlock response an earlier-form record stands for.
ResponsePtr FromLegacy(const olvenar::state::LegacyACIResponses& legacy) {
  auto r = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  *r->mutable_tx_results() = legacy.deliver_txs();
  auto add = [&](const google::protobuf::RepeatedPtrField<olvenar::aci::Event>& events, const char* mode) {
    for (const auto& e : events) {
      auto* out = r->add_events();
      *out = e;
      auto* a = out->add_attributes();
      a->set_key("mode");
      a->set_value(mode);
      a->set_index(false);
    }
  };
  add(legacy.begin_block().events(), "BeginBlock");
  add(legacy.end_block().events(), "EndBlock");
  if (legacy.has_end_block()) {
    *r->mutable_validator_updates() = legacy.end_block().validator_updates();
    if (legacy.end_block().has_consensus_param_updates()) {
      *r->mutable_consensus_param_updates() = legacy.end_block().consensus_param_updates();
    }
  }
  return r;
}

}  // namespace

dbStore::dbStore(std::shared_ptr<db::DB> db, StoreOptions options) : db_(std::move(db)), options_(options) {}

std::unique_ptr<dbStore> NewStore(std::shared_ptr<db::DB> db, StoreOptions options) {
  return std::make_unique<dbStore>(std::move(db), options);
}

Error dbStore::Close() { return db_->Close(); }

// ---- records ----

namespace {

// The validator record of a height: the database's error, "value retrieved
// from db is empty", or the process ends for an undecodable record.
Result<olvenar::state::ValidatorsInfo> loadValidatorsInfo(db::DB& db, int64_t height) {
  auto v = db.Get(calcValidatorsKey(height));
  if (!v) return fe::Fail(v.error());
  if (!*v || (*v)->empty()) return fe::Fail(fe::New("value retrieved from db is empty"));
  olvenar::state::ValidatorsInfo info;
  if (!info.ParseFromString(**v)) Corrupted("LoadValidators: Data has been corrupted or its spec has changed:\n        ");
  return info;
}

Result<olvenar::state::ConsensusParamsInfo> loadConsensusParamsInfo(db::DB& db, int64_t height) {
  auto v = db.Get(calcConsensusParamsKey(height));
  if (!v) return fe::Fail(v.error());
  if (!*v || (*v)->empty()) return fe::Fail(fe::New("value retrieved from db is empty"));
  olvenar::state::ConsensusParamsInfo info;
  if (!info.ParseFromString(**v)) {
    Corrupted("LoadConsensusParams: Data has been corrupted or its spec has changed:\n                ");
  }
  return info;
}

Error saveValidatorsInfo(int64_t height, int64_t lastHeightChanged, const types::ValidatorSetPtr& set,
                         db::Batch& batch) {
  if (lastHeightChanged > height) return fe::New("lastHeightChanged cannot be greater than ValidatorsInfo height");
  olvenar::state::ValidatorsInfo info;
  info.set_last_height_changed(lastHeightChanged);
  if (height == lastHeightChanged || height % valSetCheckpointInterval == 0) {
    if (!set) return fe::New("nil validator set");
    auto pb = set->ToProto();
    if (!pb) return pb.error();
    *info.mutable_validator_set() = std::move(*pb);
  }
  return batch.Set(calcValidatorsKey(height), info.SerializeAsString());
}

Error saveConsensusParamsInfo(int64_t height, int64_t changeHeight, const types::ConsensusParams& params,
                              db::Batch& batch) {
  olvenar::state::ConsensusParamsInfo info;
  info.set_last_height_changed(changeHeight);
  // Always written: an empty message (0A 00) where the parameters live at
  // their change height.
  auto* p = info.mutable_consensus_params();
  if (height == changeHeight) *p = params.ToProto();
  return batch.Set(calcConsensusParamsKey(height), info.SerializeAsString());
}

// Writes a batch that must reach disk; the caller cannot go on without it.
void MustWriteSync(db::Batch& batch) {
  if (auto err = batch.WriteSync()) throw fe::Panic(err);
}

}  // namespace

// ---- state ----

Result<State> dbStore::loadState(BytesView key) {
  auto v = db_->Get(key);
  if (!v) return fe::Fail(v.error());
  if (!*v || (*v)->empty()) return State();
  olvenar::state::State pb;
  if (!pb.ParseFromString(**v)) Corrupted("LoadState: Data has been corrupted or its spec has changed:\n\t\t");
  return StateFromProto(&pb);
}

Result<State> dbStore::Load() { return loadState(stateKey); }

Result<State> dbStore::LoadFromDBOrGenesisDoc(const types::GenesisDoc& doc) {
  auto s = loadState(stateKey);
  if (!s) return s;
  if (s->IsEmpty()) return MakeGenesisState(doc);
  return s;
}

Result<State> dbStore::LoadFromDBOrGenesisFile(const std::string& path) {
  auto s = loadState(stateKey);
  if (!s) return s;
  if (s->IsEmpty()) return MakeGenesisStateFromFile(path);
  return s;
}

Error dbStore::Save(const State& state) {
  auto batch = db_->NewBatch();
  BatchCloser closer{batch};
  int64_t next = state.LastBlockHeight + 1;
  if (next == 1) {
    // No block yet: the first height's set is saved in full.
    next = state.InitialHeight;
    if (auto err = saveValidatorsInfo(next, next, state.Validators, *batch)) return err;
  }
  if (auto err = saveValidatorsInfo(next + 1, state.LastHeightValidatorsChanged, state.NextValidators, *batch)) {
    return err;
  }
  if (auto err = saveConsensusParamsInfo(next, state.LastHeightConsensusParamsChanged, state.ConsensusParams, *batch)) {
    return err;
  }
  if (auto err = batch->Set(stateKey, state.Bytes())) return err;
  MustWriteSync(*batch);
  return {};
}

Error Store::BootstrapWithOfflineHeight(const State&, int64_t) {
  return fe::New("this state store cannot bootstrap with an offline state sync height");
}

Error dbStore::Bootstrap(const State& state) { return bootstrap(state, std::nullopt); }

Error dbStore::BootstrapWithOfflineHeight(const State& state, int64_t offlineHeight) {
  return bootstrap(state, offlineHeight);
}

Error dbStore::bootstrap(const State& state, std::optional<int64_t> offlineHeight) {
  auto batch = db_->NewBatch();
  BatchCloser closer{batch};
  int64_t height = state.LastBlockHeight + 1;
  if (height == 1) height = state.InitialHeight;
  if (height > 1 && state.LastValidators && state.LastValidators->Size() > 0) {
    if (auto err = saveValidatorsInfo(height - 1, height - 1, state.LastValidators, *batch)) return err;
  }
  if (auto err = saveValidatorsInfo(height, height, state.Validators, *batch)) return err;
  if (auto err = saveValidatorsInfo(height + 1, height + 1, state.NextValidators, *batch)) return err;
  if (auto err =
          saveConsensusParamsInfo(height, state.LastHeightConsensusParamsChanged, state.ConsensusParams, *batch)) {
    return err;
  }
  if (auto err = batch->Set(stateKey, state.Bytes())) return err;
  if (offlineHeight) {
    if (auto err = batch->Set(offlineStateSyncHeight, int64ToBytes(*offlineHeight))) return err;
  }
  MustWriteSync(*batch);
  return batch->Close();
}

// ---- validators and parameters ----

Result<types::ValidatorSetPtr> dbStore::loadValidators(int64_t height, bool advance) {
  auto info = loadValidatorsInfo(*db_, height);
  if (!info) return fe::Fail(ErrNoValSetForHeight::New(height));
  int64_t stored = height;
  if (!info->has_validator_set()) {
    stored = lastStoredHeightFor(height, info->last_height_changed());
    auto full = loadValidatorsInfo(*db_, stored);
    // A record pointing above its own height is damaged; it is not read as
    // a set to advance backwards.
    if (!full || !full->has_validator_set() || stored > height) {
      const std::string text =
          fmt::format("couldn't find validators at height {} (height {} was originally requested)", stored, height);
      if (!full) return fe::Fail(fe::WithCause(text + ": " + full.error().Message(), full.error()));
      return fe::Fail(fe::New(text));
    }
    info = std::move(full);
  }
  auto [set, err] = types::ValidatorSetFromProto(&info->validator_set());
  if (err || !set) return fe::Fail(err);
  // Below the checkpoint interval apart, so the count fits 32 bits.
  if (advance && stored != height) set->IncrementProposerPriority(static_cast<int32_t>(height - stored));
  return set;
}

Result<types::ValidatorSetPtr> dbStore::LoadValidators(int64_t height) { return loadValidators(height, true); }
Result<types::ValidatorSetPtr> dbStore::LoadValidatorsFast(int64_t height) { return loadValidators(height, false); }

Result<types::ConsensusParams> dbStore::LoadConsensusParams(int64_t height) {
  auto info = loadConsensusParamsInfo(*db_, height);
  if (!info) {
    return fe::Fail(fe::WithCause(
        fmt::format("could not find consensus params for height #{}: {}", height, info.error().Message()), info.error()));
  }
  int64_t stored = height;
  if (IsEmptyParams(info->consensus_params())) {
    stored = info->last_height_changed();
    auto full = loadConsensusParamsInfo(*db_, stored);
    if (!full) {
      return fe::Fail(fe::WithCause(fmt::format("couldn't find consensus params at height {} as last changed from "
                                                "height {}: {}",
                                                stored, height, full.error().Message()),
                                    full.error()));
    }
    info = std::move(full);
  }
  // The four groups every stored set of parameters carries; a record
  // without one of them is not read as zero limits.
  const auto& p = info->consensus_params();
  if (!p.has_block() || !p.has_evidence() || !p.has_validator() || !p.has_version()) {
    return fe::Fail(fe::Newf("consensus params at height {} are incomplete", stored));
  }
  return types::ConsensusParamsFromProto(p);
}

// ---- FinalizeBlock responses ----

namespace {

void putVarint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

size_t varintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// The answer's encoding. A large block's results are encoded in runs on the
// shared worker threads, each run into a piece of its own, sized first
// while its results are in the cache; the pieces follow one another as the
// encoder would have written them. The caller takes part and takes the runs
// no thread has started, so it never waits for a thread to wake.
std::vector<Bytes> encodeAnswer(const olvenar::aci::ResponseFinalizeBlock& resp) {
  constexpr int kSplitAt = 512;
  constexpr int kRun = 128;
  const int n = resp.tx_results_size();
  if (n < kSplitAt || !resp.GetReflection()->GetUnknownFields(resp).empty()) return {resp.SerializeAsString()};
  auto encodeResults = [&resp](int from, int to, Bytes& piece) {
    size_t size = 0;
    for (int i = from; i < to; ++i) {
      const size_t len = resp.tx_results(i).ByteSizeLong();
      size += 1 + varintSize(len) + len;
    }
    piece.reserve(size);
    for (int i = from; i < to; ++i) {
      const auto& r = resp.tx_results(i);
      const size_t len = r.GetCachedSize();
      piece.push_back('\x12');
      putVarint(piece, len);
      const size_t at = piece.size();
      piece.resize(at + len);
      r.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(piece.data() + at));
    }
  };
  const int runs = (n + kRun - 1) / kRun;
  std::vector<Bytes> pieces(1 + static_cast<size_t>(runs));
  for (const auto& e : resp.events()) {
    pieces[0].push_back('\x0a');
    putVarint(pieces[0], e.ByteSizeLong());
    e.AppendToString(&pieces[0]);
  }
  engine::crypto::merkle::ParallelFor(static_cast<size_t>(runs), [&](size_t j) {
    const int from = static_cast<int>(j) * kRun;
    encodeResults(from, std::min(n, from + kRun), pieces[1 + j]);
  });
  olvenar::aci::ResponseFinalizeBlock rest;
  *rest.mutable_validator_updates() = resp.validator_updates();
  if (resp.has_consensus_param_updates()) *rest.mutable_consensus_param_updates() = resp.consensus_param_updates();
  rest.set_app_hash(resp.app_hash());
  pieces.push_back(rest.SerializeAsString());
  return pieces;
}

}  // namespace

Error dbStore::SaveFinalizeBlockResponse(int64_t height, const olvenar::aci::ResponseFinalizeBlock& resp) {
  // The answer is encoded once, into the ACIResponsesInfo record around it,
  // which is written by hand (height = field 2, the answer = field 3, in
  // field order); the per-height record is the answer's part of it. This
  // spares copying a block's results into a second message.
  const std::vector<Bytes> pieces = encodeAnswer(resp);
  size_t answer_size = 0;
  for (const auto& p : pieces) answer_size += p.size();
  Bytes info;
  info.reserve(answer_size + 24);
  if (height != 0) {
    info.push_back('\x10');
    putVarint(info, static_cast<uint64_t>(height));
  }
  info.push_back('\x1a');
  putVarint(info, answer_size);
  const size_t answer_at = info.size();
  for (const auto& p : pieces) info.append(p);
  if (!options_.DiscardACIResponses) {
    const BytesView record = BytesView(info).substr(answer_at);
    Error err;
    if (resp.app_hash().empty()) {
      // The application hash (field 5, the last) tells a record of this
      // form from an earlier-form one when it is read back, so it is
      // written even when empty, where the encoder would leave it out.
      Bytes with_hash(record);
      with_hash.append("\x2a\x00", 2);
      err = db_->Set(calcACIResponsesKey(height), with_hash);
    } else {
      err = db_->Set(calcACIResponsesKey(height), record);
    }
    if (err) return err;
  }
  return db_->SetSync(lastACIResponseKey, info);
}

Result<ResponsePtr> dbStore::LoadFinalizeBlockResponse(int64_t height) {
  if (options_.DiscardACIResponses) return fe::Fail(ErrFinalizeBlockResponsesNotPersisted);
  auto v = db_->Get(calcACIResponsesKey(height));
  if (!v) return fe::Fail(v.error());
  if (!*v || (*v)->empty()) return fe::Fail(ErrNoACIResponsesForHeight::New(height));
  auto resp = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  // A record of the current form always carries the application hash
  // (field 5), even an empty one; an earlier-form record never does.
  if (resp->ParseFromString(**v) && HasField(**v, 5)) return resp;
  olvenar::state::LegacyACIResponses legacy;
  if (legacy.ParseFromString(**v)) return FromLegacy(legacy);
  return fe::Fail(ErrACIResponseCorruptedOrSpecChangeForHeight::New(fe::New(std::string(kParseError)), height));
}

Result<ResponsePtr> dbStore::LoadLastFinalizeBlockResponse(int64_t height) {
  auto v = db_->Get(lastACIResponseKey);
  if (!v) return fe::Fail(v.error());
  if (!*v || (*v)->empty()) return fe::Fail(fe::New("no last ACI response has been persisted"));
  olvenar::state::ACIResponsesInfo info;
  if (!info.ParseFromString(**v)) {
    Corrupted("LoadLastFinalizeBlockResponse: Data has been corrupted or its spec has\n\t\t\tchanged: ");
  }
  if (info.height() != height) {
    return fe::Fail(
        fe::Newf("expected height {} but last stored aci responses was at height {}", height, info.height()));
  }
  if (info.has_response_finalize_block()) {
    return std::make_shared<olvenar::aci::ResponseFinalizeBlock>(info.response_finalize_block());
  }
  if (info.has_legacy_aci_responses()) return FromLegacy(info.legacy_aci_responses());
  throw fe::Panic(std::string("state store contains last aci response but it is empty"));
}

// ---- offline state sync ----

Error dbStore::SetOfflineStateSyncHeight(int64_t height) {
  return db_->SetSync(offlineStateSyncHeight, int64ToBytes(height));
}

Result<int64_t> dbStore::GetOfflineStateSyncHeight() {
  auto v = db_->Get(offlineStateSyncHeight);
  if (!v) return fe::Fail(v.error());
  if (!*v || (*v)->empty()) return fe::Fail(fe::New("value empty"));
  const int64_t h = int64FromBytes(**v);
  if (h < 0) return fe::Fail(fe::New("invalid value for height: height cannot be negative"));
  return h;
}

// ---- pruning ----

// Removes the records of heights from..to-1 that are no longer needed.
// Kept: everything at or above `to`; validator records at or above the
// evidence threshold; and what LoadValidators of a height from the
// threshold (or `to`, when lower) up still reads below it: the record at
// the set's last change L and its checkpoint lastStoredHeightFor(X, L);
// and the parameter record that `to` points to. A kept record that points
// elsewhere is rewritten in full.
Error dbStore::PruneStates(int64_t from, int64_t to, int64_t evidenceThresholdHeight) {
  if (from <= 0 || to <= 0) return fe::Newf("from height {} and to height {} must be greater than 0", from, to);
  if (from >= to) return fe::Newf("from height {} must be lower than to height {}", from, to);
  const int64_t x = std::min(to, evidenceThresholdHeight);
  auto valInfo = loadValidatorsInfo(*db_, x);
  if (!valInfo) {
    return fe::WithCause(fmt::format("validators at height {} not found: {}", to, valInfo.error().Message()),
                         valInfo.error());
  }
  auto paramsInfo = loadConsensusParamsInfo(*db_, to);
  if (!paramsInfo) {
    return fe::WithCause(fmt::format("consensus params at height {} not found: {}", to, paramsInfo.error().Message()),
                         paramsInfo.error());
  }
  std::set<int64_t> keepVals;
  if (!valInfo->has_validator_set()) {
    const int64_t l = valInfo->last_height_changed();
    keepVals = {l, lastStoredHeightFor(x, l)};
  }
  std::optional<int64_t> keepParams;
  if (IsEmptyParams(paramsInfo->consensus_params())) keepParams = paramsInfo->last_height_changed();

  auto batch = db_->NewBatch();
  BatchCloser closer{batch};
  int64_t walked = 0;
  for (int64_t h = to - 1; h >= from; --h) {
    if (keepVals.contains(h)) {
      auto info = loadValidatorsInfo(*db_, h);
      if (!info) return info.error();
      if (!info->has_validator_set()) {
        auto set = LoadValidators(h);
        if (!set) return set.error();
        if (auto err = saveValidatorsInfo(h, h, *set, *batch)) return err;
      }
    } else if (h < evidenceThresholdHeight) {
      if (auto err = batch->Delete(calcValidatorsKey(h))) return err;
    }
    if (keepParams && *keepParams == h) {
      auto info = loadConsensusParamsInfo(*db_, h);
      if (!info) return info.error();
      if (IsEmptyParams(info->consensus_params())) {
        auto p = LoadConsensusParams(h);
        if (!p) return p.error();
        if (auto err = saveConsensusParamsInfo(h, h, *p, *batch)) return err;
      }
    } else if (auto err = batch->Delete(calcConsensusParamsKey(h))) {
      return err;
    }
    if (auto err = batch->Delete(calcACIResponsesKey(h))) return err;
    if (++walked % 1000 == 0) {
      if (auto err = batch->Write()) return err;
      (void)batch->Close();
      batch = db_->NewBatch();
    }
  }
  return batch->WriteSync();
}

Bytes TxResultsHash(const std::vector<olvenar::aci::ExecTxResult>& results) {
  return types::NewResults(results).Hash();
}

}  // namespace engine::state
