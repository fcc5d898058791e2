/*
 * Keeps blocks and commits as protobuf records in a key-value database and reads them back by
 * exact key. A save gathers its records in a batch, and the step that writes the batch first adds
 * the base/height record, so both reach the disk together; pruning and deleting end in the same
 * step. Loads go from a height to its meta, from the meta to the number of parts, and from the
 * joined parts to the block, while a load by hash first turns the hash into a height. One mutex
 * covers the two numbers held in memory and the writes that change them; the commit caches have
 * their own locks.
 */
#include "engine/store/store.h"

#include <charconv>

#include <fmt/format.h>

#include "engine/evidence/verify.h"
#include "engine/types/errors/errors.h"
#include "framework/errors/panic.h"
#include "olvenar/store/types.pb.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::store {

namespace fe = framework::errors;
using framework::errors::Panic;

namespace {

// Protobuf's parse and serialize calls report failure only as a bool, so this fixed text stands in
// for a reason in the messages below. The tests compare whole messages, so changing it changes
// what they expect.
constexpr std::string_view kParseError = "proto: cannot parse invalid wire-format data";
// Blocks of more parts write them outside the batch, keeping batches small.
constexpr uint32_t kMaxPartsInBatch = 10;
// Pruning writes one batch per this many blocks.
constexpr uint64_t kPruneFlushEvery = 1000;

// Closes a batch on every way out.
struct BatchCloser {
  // A reference to the caller's pointer, not to the batch: when PruneBlocks swaps in a new batch
  // after a flush, the closer closes whichever one is current at the end. The pointer must be
  // declared before the closer so that it outlives it.
  std::unique_ptr<db::Batch>& b;
  ~BatchCloser() {
    if (b) (void)b->Close();
  }
};

// Panics instead of returning an error, so callers can pass the result straight on as a value.
template <typename M>
Bytes Encode(const M& m) {
  Bytes out;
  if (!m.SerializeToString(&out)) throw Panic(fe::New("unable to marshal: " + std::string(kParseError)));
  return out;
}

// A record's encoding, or the panic of an encoding failure.
template <typename R>
Bytes MustEncode(R&& pb) {
  // The conversion to protobuf can fail before any encoding starts; that error is kept as the
  // cause, while a failure of the encoding itself panics inside Encode.
  if (!pb) throw Panic(fe::WithCause("unable to marshal: " + pb.error().Message(), pb.error()));
  return Encode(*pb);
}

// The text form stored under a "BH:" key, which parseHashIndex turns back into a number.
std::string HeightText(int64_t h) { return fmt::format("{}", h); }

}  // namespace

// Heights are not padded with zeros, so "H:10" sorts before "H:9". That does no harm to the code
// here, which looks up exact keys and never walks a range; a scan in height order would need
// another key form.
Bytes calcBlockMetaKey(int64_t height) { return fmt::format("H:{}", height); }
Bytes calcBlockPartKey(int64_t height, uint32_t index) { return fmt::format("P:{}:{}", height, index); }
Bytes calcBlockCommitKey(int64_t height) { return fmt::format("C:{}", height); }
Bytes calcSeenCommitKey(int64_t height) { return fmt::format("SC:{}", height); }
Bytes calcExtCommitKey(int64_t height) { return fmt::format("EC:{}", height); }
// The hash is always written in lower case, so saving, loading and deleting arrive at the same key
// for the same bytes.
Bytes calcBlockHashKey(BytesView hash) { return "BH:" + framework::core::HexLower(hash); }

// Separates three outcomes: a database error panics, an absent record means a new store, and a
// record that is present has to decode.
BlockStoreState LoadBlockStoreState(db::DB& db) {
  auto v = db.Get(blockStoreKey);
  if (!v) throw Panic(v.error());
  if (!*v) return {};
  olvenar::store::BlockStoreState pb;
  if (!pb.ParseFromString(**v)) throw Panic(fmt::format("Could not unmarshal bytes: {}", framework::core::HexUpper(**v)));
  BlockStoreState s{pb.base(), pb.height()};
  // Records from before base was kept.
  if (s.Height > 0 && s.Base == 0) s.Base = 1;
  return s;
}

// Takes no lock, because no other thread can hold the object before its constructor returns. From
// here on the two numbers are served from memory, and the record is rewritten with each batch that
// changes them.
BlockStore::BlockStore(std::shared_ptr<db::DB> db) : db_(std::move(db)) {
  const auto s = LoadBlockStoreState(*db_);
  base_ = s.Base;
  height_ = s.Height;
}

std::unique_ptr<BlockStore> NewBlockStore(std::shared_ptr<db::DB> db) {
  return std::make_unique<BlockStore>(std::move(db));
}

bool BlockStore::IsEmpty() {
  std::shared_lock l(mtx_);
  return base_ == 0 && height_ == 0;
}

int64_t BlockStore::Base() {
  std::shared_lock l(mtx_);
  return base_;
}

int64_t BlockStore::Height() {
  std::shared_lock l(mtx_);
  return height_;
}

int64_t BlockStore::Size() {
  std::shared_lock l(mtx_);
  // Both ends count: base 7 and height 11 give 5. The zero case is needed because an empty store
  // has base 0 and height 0, which the formula would turn into 1.
  return height_ == 0 ? 0 : height_ - base_ + 1;
}

Error BlockStore::Close() { return db_->Close(); }

// Turns a database error into a panic, which leaves the callers one case to handle: an empty
// optional, meaning that the key is absent.
OptBytes BlockStore::get(BytesView key) {
  auto v = db_->Get(key);
  if (!v) throw Panic(v.error());
  return std::move(*v);
}

// ---- loading ----

std::shared_ptr<types::BlockMeta> BlockStore::LoadBaseMeta() {
  std::shared_lock l(mtx_);
  if (base_ == 0) return nullptr;
  // The shared lock is still held during this read, so a flush, which needs the lock exclusively,
  // cannot remove the base block between the choice of height and the load. LoadBlockMeta takes no
  // lock on mtx_ itself, so the nested call cannot block on it.
  return LoadBlockMeta(base_);
}

std::shared_ptr<types::BlockMeta> BlockStore::LoadBlockMeta(int64_t height) {
  auto v = get(calcBlockMetaKey(height));
  if (!v) return nullptr;
  olvenar::types::BlockMeta pb;
  if (!pb.ParseFromString(*v)) throw Panic(fmt::format("unmarshal to zrkproto.BlockMeta: {}", kParseError));
  auto meta = types::BlockMetaFromTrustedProto(&pb);
  if (!meta) throw Panic(types::errors::ErrMsgFromProto::New("BlockMetadata", meta.error()));
  return std::make_shared<types::BlockMeta>(std::move(*meta));
}

// Reports absence through `found` and not through the returned number, so that 0 is not mistaken
// for a height. A value that is present but is not a plain number panics.
int64_t BlockStore::parseHashIndex(BytesView hash, bool* found) {
  auto v = get(calcBlockHashKey(hash));
  *found = v.has_value();
  if (!v) return 0;
  int64_t h = 0;
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), h);
  // The whole value must be one number. For "12a" from_chars succeeds but stops at the "a", so the
  // pointer test rejects it; "x1" fails at once; twenty nines exceed int64_t and take the
  // out-of-range wording.
  if (ec != std::errc() || ptr != v->data() + v->size() || v->empty() || (*v)[0] == '+') {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    throw Panic(fmt::format("failed to extract height from {}: parsing \"{}\": {}", *v, *v, why));
  }
  return h;
}

// Two lookups that are not one atomic step: if the height is pruned between them, the second finds
// nothing and the result is null, as for an unknown hash.
std::shared_ptr<types::BlockMeta> BlockStore::LoadBlockMetaByHash(BytesView hash) {
  bool found = false;
  const int64_t h = parseHashIndex(hash, &found);
  if (!found) return nullptr;
  return LoadBlockMeta(h);
}

std::shared_ptr<types::Part> BlockStore::LoadBlockPart(int64_t height, uint32_t index) {
  auto v = get(calcBlockPartKey(height, index));
  if (!v) return nullptr;
  olvenar::types::Part pb;
  if (!pb.ParseFromString(*v)) throw Panic(fmt::format("unmarshal to zrkproto.Part failed: {}", kParseError));
  auto [part, err] = types::PartFromProto(&pb);
  // Parsing shows only that the bytes are valid protobuf; the conversion can still refuse the
  // content, and that also counts as broken data.
  if (err || !part) throw Panic(fe::WithCause("Error reading block part: " + err.Message(), err));
  return std::make_shared<types::Part>(std::move(*part));
}

std::shared_ptr<olvenar::types::Block> BlockStore::LoadBlockProto(int64_t height) {
  auto meta = LoadBlockMeta(height);
  if (!meta) return nullptr;
  std::string bytes;
  // The block's encoding was cut into parts by position, so they have to be joined in index order.
  // The count comes from the meta, which is why a height without a meta yields no block even if
  // parts of it are stored.
  for (uint32_t i = 0; i < meta->BlockID.PartSetHeader.Total; ++i) {
    auto part = LoadBlockPart(height, i);
    if (!part) return nullptr;  // a missing part: no block
    bytes.append(part->Bytes.view());
  }
  auto pb = std::make_shared<olvenar::types::Block>();
  if (!pb->ParseFromString(bytes)) throw Panic(fmt::format("Error reading block: {}", kParseError));
  return pb;
}

// Null is passed on for a missing block, while a block whose bytes parse but do not convert
// panics.
types::BlockPtr BlockStore::LoadBlock(int64_t height) {
  auto pb = LoadBlockProto(height);
  if (!pb) return nullptr;
  auto [block, err] = types::BlockFromProto(std::move(*pb));
  if (err || !block) throw Panic(types::errors::ErrMsgFromProto::New("Block", err));
  return block;
}

types::BlockPtr BlockStore::LoadBlockByHash(BytesView hash) {
  bool found = false;
  const int64_t h = parseHashIndex(hash, &found);
  if (!found) return nullptr;
  return LoadBlock(h);
}

std::shared_ptr<types::Commit> BlockStore::LoadBlockCommit(int64_t height) {
  // The cached commit is shared by all callers, so each gets a clone; a caller that edits its copy
  // cannot change what the next one reads.
  if (auto c = blockCommitCache_.Get(height)) return (*c)->Clone();
  auto v = get(calcBlockCommitKey(height));
  // Returns before anything is cached, so a miss is not remembered and a commit stored later is
  // found.
  if (!v) return nullptr;
  olvenar::types::Commit pb;
  if (!pb.ParseFromString(*v)) throw Panic(fmt::format("error reading block commit: {}", kParseError));
  auto [commit, err] = types::CommitFromProto(&pb);
  if (err || !commit) throw Panic(types::errors::ErrMsgToProto::New("Commit", err));
  // The cache keeps the object itself and the caller gets the clone below. Handing out this
  // pointer would let the first caller alter the cached entry.
  blockCommitCache_.Add(height, commit);
  return commit->Clone();
}

std::shared_ptr<types::Commit> BlockStore::LoadSeenCommit(int64_t height) {
  if (auto c = seenCommitCache_.Get(height)) return (*c)->Clone();
  auto v = get(calcSeenCommitKey(height));
  if (!v) return nullptr;
  olvenar::types::Commit pb;
  if (!pb.ParseFromString(*v)) throw Panic(fmt::format("error reading block seen commit: {}", kParseError));
  auto [commit, err] = types::CommitFromProto(&pb);
  if (err || !commit) throw Panic(fe::WithCause("converting seen commit: " + err.Message(), err));
  seenCommitCache_.Add(height, commit);
  return commit->Clone();
}

std::shared_ptr<types::ExtendedCommit> BlockStore::LoadBlockExtendedCommit(int64_t height) {
  if (auto c = blockExtendedCommitCache_.Get(height)) return (*c)->Clone();
  // Goes to the database directly and not through get, so that the panic can say which kind of
  // record was being fetched.
  auto v = db_->Get(calcExtCommitKey(height));
  if (!v) throw Panic(fe::WithCause("fetching extended commit: " + v.error().Message(), v.error()));
  if (!*v) return nullptr;
  olvenar::types::ExtendedCommit pb;
  if (!pb.ParseFromString(**v)) throw Panic(fmt::format("decoding extended commit: {}", kParseError));
  auto [commit, err] = types::ExtendedCommitFromProto(&pb);
  if (err || !commit) throw Panic(fe::WithCause("converting extended commit: " + err.Message(), err));
  blockExtendedCommitCache_.Add(height, commit);
  return commit->Clone();
}

// ---- saving ----

Error BlockStore::saveBlockToBatch(types::Block& block, types::PartSet& parts, const types::Commit& seen,
                                   db::Batch& batch) {
  const int64_t height = block.Header.Height;
  // Each call takes the shared lock and lets it go again, so the two numbers are only a snapshot.
  // The contiguity check below holds because saves come from one task at a time.
  const int64_t base = Base(), top = Height();
  // An empty store has base 0 and skips the check, so the first block may have any height. After
  // that the next height is the only one accepted: with height 1 stored, block 3 is refused with
  // "Wanted 2, got 3".
  if (base >= 1 && height != top + 1) {
    return fe::Newf("BlockStore can only save contiguous blocks. Wanted {}, got {}", top + 1, height);
  }
  // These checks come before the first write because parts of a large block go to the database at
  // once, where dropping the batch would not undo them.
  if (!parts.IsComplete()) return fe::New("BlockStore can only save complete block part sets");
  if (seen.Height != height) {
    return fe::Newf("BlockStore cannot save seen commit of a different height (block: {}, commit: {})", height,
                    seen.Height);
  }
  // Parts first (for large blocks straight to the database, before the
  // batch): whoever finds a meta finds all of its parts.
  const uint32_t total = parts.Total();
  for (uint32_t i = 0; i < total; ++i) {
    auto part = parts.GetPart(i);
    const Bytes key = calcBlockPartKey(height, i);
    const Bytes value = MustEncode(types::PartToProto(part.get()));
    // A block of 10 parts still goes into the batch whole; one of 11 writes all of its parts
    // directly and leaves only the small records to the batch.
    Error err = total <= kMaxPartsInBatch ? batch.Set(key, value) : db_->Set(key, value);
    if (err) throw Panic(err);
  }
  const auto meta = types::NewBlockMeta(block, &parts);
  if (auto err = batch.Set(calcBlockMetaKey(height), MustEncode(meta.ToProto()))) return err;
  if (auto err = batch.Set(calcBlockHashKey(block.Hash().Bytes()), HeightText(height))) return err;
  if (block.LastCommit) {
    // A block carries the commit of its predecessor, hence the height below: saving block 7 writes
    // "C:6". The commit for block 7 itself is stored under "C:7" when block 8 arrives.
    if (auto err = batch.Set(calcBlockCommitKey(height - 1), MustEncode(block.LastCommit->ToProto()))) return err;
  }
  return batch.Set(calcSeenCommitKey(height), MustEncode(seen.ToProto()));
}

// Callers hold mtx_ exclusively and update base_ and height_ only after this returns without
// error; the method leaves both alone. A failed write comes back as an error, so saving can panic
// while pruning and deleting hand it on. `message` names the operation in that error.
Error BlockStore::saveStateAndWriteDB(db::Batch& batch, const char* message, int64_t base, int64_t height) {
  olvenar::store::BlockStoreState pb;
  pb.set_base(base);
  pb.set_height(height);
  Bytes bytes;
  if (!pb.SerializeToString(&bytes)) throw Panic(fmt::format("could not marshal state bytes: {}", kParseError));
  if (auto err = batch.Set(blockStoreKey, bytes)) throw Panic(err);
  if (auto err = batch.WriteSync()) {
    return fe::WithCause(
        fmt::format("error writing batch to DB \"{}\": (base {}, height {}): {}", message, base, height, err.Message()),
        err);
  }
  return {};
}

void BlockStore::saveBlock(types::Block& block, db::Batch& batch, const char* message) {
  const int64_t height = block.Header.Height;
  // Held across the synced write, so Base and Height wait for the disk and cannot report a block
  // that is not stored yet. The encoding was done before, outside the lock.
  std::unique_lock l(mtx_);
  // The first block sets the base and later ones leave it: saving 7 into an empty store records
  // {7, 7}, then saving 8 records {7, 8}.
  const int64_t base = base_ == 0 ? height : base_;
  if (auto err = saveStateAndWriteDB(batch, message, base, height)) throw Panic(err);
  // Only a block on disk moves the numbers readers see.
  base_ = base;
  height_ = height;
}

void BlockStore::SaveBlock(types::Block& block, types::PartSet& parts, const types::Commit& seen_commit) {
  auto batch = db_->NewBatch();
  BatchCloser closer{batch};
  if (auto err = saveBlockToBatch(block, parts, seen_commit, *batch)) throw Panic(err);
  saveBlock(block, *batch, "failed to save block");
}

void BlockStore::SaveBlockWithExtendedCommit(types::Block& block, types::PartSet& parts,
                                             const types::ExtendedCommit& seen_commit) {
  // Checked before a batch exists, so a commit that lacks an extension is refused with nothing
  // written, not even the parts of a large block.
  if (auto err = seen_commit.EnsureExtensions(true)) {
    throw Panic(fe::WithCause("problems saving block with extensions: " + err.Message(), err));
  }
  auto batch = db_->NewBatch();
  BatchCloser closer{batch};
  auto seen = seen_commit.ToCommit();
  if (auto err = saveBlockToBatch(block, parts, *seen, *batch)) throw Panic(err);
  // Goes into the same batch as the block, so no reader can find the block stored and its extended
  // commit still to come.
  if (auto err = batch->Set(calcExtCommitKey(block.Header.Height), MustEncode(seen_commit.ToProto()))) {
    throw Panic(err);
  }
  saveBlock(block, *batch, "failed to save block with extended commit");
}

Error BlockStore::SaveSeenCommit(int64_t height, const types::Commit& commit) {
  auto pb = commit.ToProto();
  // A failed conversion is returned to the caller, while a failure in Encode panics.
  if (!pb) return fe::WithCause("unable to marshal commit: " + pb.error().Message(), pb.error());
  // Synced: state sync and the bootstrap write the state after it, and a
  // state that outlived its seen commit could not start consensus.
  return db_->SetSync(calcSeenCommitKey(height), Encode(*pb));
}

// ---- pruning and deleting ----

Error BlockStore::flush(db::Batch& batch, int64_t base) {
  // Height_ is read under the same lock that covers the write. If a block was saved while the
  // batch was being filled, the record pairs the new base with that newer height and does not set
  // it back.
  std::unique_lock l(mtx_);
  if (auto err = saveStateAndWriteDB(batch, "failed to prune", base, height_)) return err;
  base_ = base;
  return {};
}

Result<std::pair<uint64_t, int64_t>> BlockStore::PruneBlocks(int64_t retain_height, const state::State& state) {
  if (retain_height <= 0) return fe::Fail(fe::New("height must be greater than 0"));
  int64_t base = 0;
  {
    // The lock lives only in this block. Flush takes the same mutex exclusively, so holding it
    // through the loop would deadlock. An empty store ends here too, as any positive height lies
    // beyond 0.
    std::shared_lock l(mtx_);
    if (retain_height > height_) return fe::Fail(fe::Newf("cannot prune beyond the latest height {}", height_));
    base = base_;
  }
  if (retain_height < base) {
    return fe::Fail(fe::Newf("cannot prune to height {}, it is lower than base height {}", retain_height, base));
  }
  auto batch = db_->NewBatch();
  BatchCloser closer{batch};
  // Starting at retain_height means that no height with live evidence has been seen yet. The loop
  // stays below that value, so equality in the test further down is a sure sign that the point is
  // still unset. If it stays unset, the caller gets retain_height back.
  int64_t evidence_point = retain_height;
  uint64_t pruned = 0;
  const auto& params = state.ConsensusParams.Evidence;
  for (int64_t h = base; h < retain_height; ++h) {
    auto meta = LoadBlockMeta(h);
    if (!meta) continue;  // already gone
    // Heights from the first one whose evidence is still in time keep what
    // proves misbehaviour: header, commit and extended commit.
    if (evidence_point == retain_height &&
        !evidence::IsEvidenceExpired(state.LastBlockHeight, state.LastBlockTime, h, meta->Header.Time, params)) {
      evidence_point = h;
    }
    // Once evidence_point is set it stays, so all later heights keep their proof, even if a later
    // block's time alone would count as expired.
    const bool drop_proof = h < evidence_point;
    if (drop_proof) {
      if (auto err = batch->Delete(calcBlockMetaKey(h))) return fe::Fail(err);
    }
    // The hash entry goes even where the meta stays. Such a height can still be reached through
    // LoadBlockMeta, but no longer by its hash.
    if (auto err = batch->Delete(calcBlockHashKey(meta->BlockID.Hash.Bytes()))) return fe::Fail(err);
    if (drop_proof) {
      if (auto err = batch->Delete(calcBlockCommitKey(h))) return fe::Fail(err);
    }
    if (auto err = batch->Delete(calcSeenCommitKey(h))) return fe::Fail(err);
    if (drop_proof) {
      if (auto err = batch->Delete(calcExtCommitKey(h))) return fe::Fail(err);
      // The loader asks the cache before the database, so a cached copy has to go along with the
      // record.
      blockExtendedCommitCache_.Remove(h);
    }
    for (uint32_t p = 0; p < meta->BlockID.PartSetHeader.Total; ++p) {
      if (auto err = batch->Delete(calcBlockPartKey(h, p))) return fe::Fail(err);
    }
    // Only heights whose meta was found count. Pruning 2500 of them flushes after 1000 and after
    // 2000, and the last 500 go with the final flush.
    if (++pruned % kPruneFlushEvery == 0) {
      // Everything up to h is gone: h + 1 is the lowest height left.
      if (auto err = flush(*batch, h + 1)) return fe::Fail(err);
      (void)batch->Close();
      batch = db_->NewBatch();
    }
  }
  // Runs even when nothing is left in the batch, because it moves the base to retain_height; the
  // heights since the last flush may all have been skipped.
  if (auto err = flush(*batch, retain_height)) return fe::Fail(err);
  return std::pair<uint64_t, int64_t>{pruned, evidence_point};
}

Error BlockStore::DeleteLatestBlock() {
  const int64_t target = Height();
  if (target == 0) return fe::New("cannot delete the latest block of an empty block store");
  auto batch = db_->NewBatch();
  BatchCloser closer{batch};
  // A missing meta is tolerated: without it the hash and the part count are unknown, but the
  // commits can still be deleted and the height lowered.
  if (auto meta = LoadBlockMeta(target)) {
    if (auto err = batch->Delete(calcBlockHashKey(meta->BlockID.Hash.Bytes()))) return err;
    for (uint32_t p = 0; p < meta->BlockID.PartSetHeader.Total; ++p) {
      if (auto err = batch->Delete(calcBlockPartKey(target, p))) return err;
    }
  }
  if (auto err = batch->Delete(calcBlockCommitKey(target))) return err;
  if (auto err = batch->Delete(calcSeenCommitKey(target))) return err;
  // The meta last, so that no key derived from it is left behind.
  if (auto err = batch->Delete(calcBlockMetaKey(target))) return err;
  // Taken only now, since filling the batch changes nothing that readers see. The record is
  // written first and the number in memory lowered after it, so a failed write leaves the block
  // and the height in place.
  std::unique_lock l(mtx_);
  if (auto err = saveStateAndWriteDB(*batch, "failed to delete the latest block", base_, target - 1)) return err;
  height_ = target - 1;
  return {};
}

}  // namespace engine::store
