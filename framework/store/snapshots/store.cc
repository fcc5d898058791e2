/*
 * Keeps snapshots as chunk files plus one database record each. Save takes chunk readers from a
 * channel, streams them into files and hashers, makes the files durable and then writes the
 * record. Load goes the other way: it reads the record and starts a task that sends file readers
 * into a channel. saving_, guarded by mtx_, keeps Save and Delete of one height apart, and loads_,
 * guarded by loadsMtx_, lets the destructor reach the channels of running loads.
 */
#include "framework/store/snapshots/store.h"

#include <limits>
#include <set>

#include "framework/store/snapshots/sha256.h"
#include "framework/store/types/records.h"

namespace framework::store::snapshots {

using store::types::ErrConflict;
using store::types::ErrLogic;

namespace {

// encodeKey puts this byte in front of each metadata key, and decodeKey refuses a key that starts
// with another.
constexpr uint8_t kKeyPrefix = 0x01;
// The most one Read is asked for; a longer chunk goes through the file and the hashers in several
// parts.
constexpr size_t kCopyBufferSize = 256 * 1024;

// Runs `f` when the scope ends, on early returns too. Build it in place as below: a copy would run
// `f` a second time.
template <typename F>
struct Defer {
  F f;
  ~Defer() { f(); }
};
template <typename F>
Defer(F) -> Defer<F>;

// Writes one produced chunk into its file and both hashers.
Error saveChunk(Store& s, ReadCloser& chunk, uint32_t index, types::Snapshot& snapshot, Sha256& chunkHasher,
                Sha256& snapshotHasher) {
  // Closes the reader on the error returns. `done` is set just before the explicit Close further
  // down, so the reader is not closed twice even when that Close fails.
  struct CloseChunk {
    ReadCloser& r;
    bool done = false;
    ~CloseChunk() {
      if (!done) r.Close();
    }
  } closeChunk{chunk};

  const std::string path = s.PathChunk(snapshot.Height, snapshot.Format, index);
  auto file = FileWriter::Create(path, kChunkFileMode);
  if (!file) return errors::Wrapf(file.error(), "failed to create snapshot chunk file {:?}", path);

  // Only the chunk hasher starts anew; the snapshot hasher runs on, so the snapshot hash covers
  // the bytes of all chunks joined in order.
  chunkHasher.Reset();
  std::string buf(kCopyBufferSize, '\0');
  for (;;) {
    auto n = chunk.Read(buf.data(), buf.size());
    if (!n) {
      // ErrEOF is the one regular end of a chunk; another read error fails the save.
      if (errors::Is(n.error(), types::ErrEOF)) break;
      return errors::Wrapf(n.error(), "failed to generate snapshot chunk {}", index);
    }
    const BytesView part(buf.data(), *n);
    if (auto err = (*file)->Write(part)) return errors::Wrapf(err, "failed to generate snapshot chunk {}", index);
    chunkHasher.Update(part);
    snapshotHasher.Update(part);
  }
  // The metadata record, written last, must never name a chunk that a
  // power loss could take back.
  if (auto err = (*file)->Sync()) return errors::Wrapf(err, "failed to sync snapshot chunk file {}", index);
  if (auto err = (*file)->Close()) return errors::Wrapf(err, "failed to close snapshot chunk file {}", index);
  closeChunk.done = true;
  if (auto err = chunk.Close()) return errors::Wrapf(err, "failed to close snapshot chunk body {}", index);
  // Appended once the chunk is complete, so ChunkHashes[i] belongs to chunk file i.
  snapshot.Metadata.ChunkHashes.push_back(chunkHasher.Sum());
  return Error();
}

}  // namespace

// Big-endian numbers make byte order match numeric order, which the descending scans rely on.
// Height 258, format 2 gives 01, then 00 00 00 00 00 00 01 02, then 00 00 00 02.
Bytes encodeKey(uint64_t height, uint32_t format) {
  Bytes k(13, '\0');
  k[0] = static_cast<char>(kKeyPrefix);
  for (int i = 0; i < 8; ++i) k[1 + i] = static_cast<char>(height >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) k[9 + i] = static_cast<char>(format >> (24 - 8 * i));
  return k;
}

Result<std::pair<uint64_t, uint32_t>> decodeKey(BytesView key) {
  if (key.size() != 13) return errors::Fail(errors::Wrapf(ErrLogic, "invalid snapshot key with length {}", key.size()));
  if (static_cast<uint8_t>(key[0]) != kKeyPrefix) {
    return errors::Fail(
        errors::Wrapf(ErrLogic, "invalid snapshot key prefix {:x}", static_cast<uint8_t>(key[0])));
  }
  uint64_t height = 0;
  uint32_t format = 0;
  // The cast to uint8_t matters where char is signed: a byte such as 0x80 would be sign-extended
  // and overwrite the higher bits already collected.
  for (int i = 1; i <= 8; ++i) height = (height << 8) | static_cast<uint8_t>(key[i]);
  for (int i = 9; i <= 12; ++i) format = (format << 8) | static_cast<uint8_t>(key[i]);
  return std::pair{height, format};
}

Result<std::unique_ptr<Store>> NewStore(std::shared_ptr<db::DB> db, std::string dir) {
  // With an empty name the paths built below would start at the file system root, for instance
  // "/5/1/0".
  if (dir.empty()) return errors::Fail(errors::Wrap(ErrLogic, "snapshot directory not given"));
  if (auto err = MkdirAll(dir, kSnapshotDirMode)) {
    return errors::Fail(errors::Wrapf(err, "failed to create snapshot directory {:?}", dir));
  }
  // The constructor is private and open to this friend function, which std::make_unique is not.
  return std::unique_ptr<Store>(new Store(std::move(db), std::move(dir)));
}

Store::~Store() {
  {
    std::lock_guard lk(loadsMtx_);
    for (auto& w : loads_) {
      if (auto ch = w.lock()) ch->Abandon();
    }
  }
  // Has to come after the channels are abandoned, or a task waiting in Send could keep this from
  // returning. The tasks use `this`, so they must end before the members go.
  loaders_.Wait();
}

// Numbers are written in decimal without padding, so directory names do not sort by height; order
// comes from the database keys.
std::string Store::pathHeight(uint64_t height) const { return dir_ + "/" + std::to_string(height); }

std::string Store::pathSnapshot(uint64_t height, uint32_t format) const {
  return pathHeight(height) + "/" + std::to_string(format);
}

std::string Store::PathChunk(uint64_t height, uint32_t format, uint32_t chunk) const {
  return pathSnapshot(height, format) + "/" + std::to_string(chunk);
}

Result<types::Snapshot> Store::Save(uint64_t height, uint32_t format, const ChunkChanPtr& chunks) {
  // Declared first so that it covers every return, including the refusal of height 0, and runs
  // last, after the height has been unmarked.
  Defer drain{[&] { DrainChunks(*chunks); }};
  if (height == 0) return errors::Fail(errors::Wrap(ErrLogic, "snapshot height cannot be 0"));
  {
    std::lock_guard lk(mtx_);
    if (saving_[height]) {
      return errors::Fail(errors::Wrapf(ErrConflict, "a snapshot for height {} is already being saved", height));
    }
    // The mark stands in for the lock during the long chunk writing: mtx_ is free for other
    // heights, while a second Save or a Delete of this one gets ErrConflict.
    saving_[height] = true;
  }
  Defer unmark{[&] {
    std::lock_guard lk(mtx_);
    saving_.erase(height);
  }};

  // Checked after marking the height, so no other Save on this store can add the record between
  // this check and the write at the end.
  auto exists = db_->Has(encodeKey(height, format));
  if (!exists) return errors::Fail(exists.error());
  if (*exists) {
    return errors::Fail(
        errors::Wrapf(ErrConflict, "snapshot already exists for height {} format {}", height, format));
  }

  types::Snapshot snapshot;
  snapshot.Height = height;
  snapshot.Format = format;
  Sha256 snapshotHasher, chunkHasher;
  uint32_t index = 0;
  while (auto chunk = chunks->Receive()) {
    // The directory is made with the first chunk. A channel closed without chunks creates none and
    // still stores a record, with Chunks 0 and the hash of no data.
    if (index == 0) {
      const std::string dir = pathSnapshot(height, format);
      if (auto err = MkdirAll(dir, kSnapshotDirMode)) {
        (*chunk)->Close();
        return errors::Fail(errors::Wrapf(err, "failed to create snapshot directory {:?}", dir));
      }
    }
    if (auto err = saveChunk(*this, **chunk, index, snapshot, chunkHasher, snapshotHasher)) return errors::Fail(err);
    ++index;
  }
  snapshot.Chunks = index;
  snapshot.Hash = snapshotHasher.Sum();
  if (index > 0) {
    // The chunk files' entries, and the directories made for them, are
    // durable before the record that makes the snapshot visible.
    for (const std::string& d : {pathSnapshot(height, format), pathHeight(height), dir_}) {
      if (auto err = SyncDir(d)) return errors::Fail(errors::Wrapf(err, "failed to sync snapshot directory {:?}", d));
    }
  }
  if (auto err = saveSnapshot(snapshot)) return errors::Fail(err);
  return snapshot;
}

Result<std::optional<types::Snapshot>> Store::Get(uint64_t height, uint32_t format) {
  auto v = db_->Get(encodeKey(height, format));
  if (!v) {
    return errors::Fail(
        errors::Wrapf(v.error(), "failed to fetch snapshot metadata for height {} format {}", height, format));
  }
  // The outer result reports a database failure, the inner optional a missing record; Load turns
  // the latter into an empty Loaded.
  if (!*v) return std::optional<types::Snapshot>();
  auto s = types::UnmarshalSnapshot(**v);
  if (!s) {
    return errors::Fail(
        errors::Wrapf(s.error(), "failed to decode snapshot metadata for height {} format {}", height, format));
  }
  return std::optional<types::Snapshot>(std::move(*s));
}

namespace {

// The descending iterator over every metadata key.
Result<std::unique_ptr<db::Iterator>> AllKeysDescending(db::DB& db) {
  // Both bounds carry the metadata prefix, so records under other prefixes in the same database
  // stay out of the scan.
  const Bytes start = encodeKey(0, 0);
  const Bytes end = encodeKey(std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint32_t>::max());
  return db.ReverseIterator(BytesView(start), BytesView(end));
}

}  // namespace

Result<std::optional<types::Snapshot>> Store::GetLatest() {
  auto it = AllKeysDescending(*db_);
  if (!it) return errors::Fail(errors::Wrap(it.error(), "failed to find latest snapshot"));
  Defer close{[&] { (*it)->Close(); }};
  std::optional<types::Snapshot> latest;
  // The first entry of the descending scan has the greatest height and, within it, the greatest
  // format. An invalid iterator means either no snapshots or a failure, which the Error check
  // below tells apart.
  if ((*it)->Valid()) {
    auto s = types::UnmarshalSnapshot((*it)->ValueView());
    if (!s) return errors::Fail(errors::Wrap(s.error(), "failed to decode latest snapshot"));
    latest = std::move(*s);
  }
  if (auto err = (*it)->Error()) return errors::Fail(errors::Wrap(err, "failed to find latest snapshot"));
  return latest;
}

Result<std::vector<types::Snapshot>> Store::List() {
  auto it = AllKeysDescending(*db_);
  if (!it) return errors::Fail(errors::Wrap(it.error(), "failed to list snapshots"));
  Defer close{[&] { (*it)->Close(); }};
  std::vector<types::Snapshot> out;
  for (; (*it)->Valid(); (*it)->Next()) {
    auto s = types::UnmarshalSnapshot((*it)->ValueView());
    if (!s) return errors::Fail(errors::Wrap(s.error(), "failed to decode snapshot info"));
    out.push_back(std::move(*s));
  }
  if (auto err = (*it)->Error()) return errors::Fail(errors::Wrap(err, "failed to list snapshots"));
  return out;
}

Result<Store::Loaded> Store::Load(uint64_t height, uint32_t format) {
  auto got = Get(height, format);
  if (!got) return errors::Fail(got.error());
  if (!*got) return Loaded{};
  auto ch = std::make_shared<ChunkChan>(0);
  {
    std::lock_guard lk(loadsMtx_);
    // The list holds weak pointers, so it does not keep finished channels alive; their leftover
    // entries are swept out here on each Load.
    std::erase_if(loads_, [](const std::weak_ptr<ChunkChan>& w) { return w.expired(); });
    // Registered before the task starts, so the destructor can abandon the channel of any task it
    // has to wait for.
    loads_.push_back(ch);
  }
  // Copied out because `got` is moved into the result while the task may still be running.
  const uint32_t count = (*got)->Chunks;
  loaders_.Go([this, ch, height, format, count] {
    for (uint32_t i = 0; i < count; ++i) {
      auto file = loadChunkFile(height, format, i);
      if (!file) {
        ch->Send(std::make_unique<ErrorReader>(file.error()));
        break;
      }
      // Send returns false when the chunk is no longer wanted, and the remaining files are then
      // not opened.
      if (!ch->Send(std::move(*file))) break;
    }
    // Reached on all three ways out of the loop, so the receiver sees the end of the channel after
    // an error reader too.
    ch->Close();
  });
  return Loaded{std::move(*got), ch};
}

Result<std::unique_ptr<ReadCloser>> Store::LoadChunk(uint64_t height, uint32_t format, uint32_t chunk) {
  bool missing = false;
  auto f = FileReader::Open(PathChunk(height, format, chunk), &missing);
  if (!f) {
    if (missing) return std::unique_ptr<ReadCloser>();
    return errors::Fail(f.error());
  }
  return std::unique_ptr<ReadCloser>(std::move(*f));
}

// Open is called without the `missing` flag here, so an absent file stays an error; Load passes
// that error on to its receiver.
Result<std::unique_ptr<ReadCloser>> Store::loadChunkFile(uint64_t height, uint32_t format, uint32_t chunk) {
  auto f = FileReader::Open(PathChunk(height, format, chunk));
  if (!f) return errors::Fail(f.error());
  return std::unique_ptr<ReadCloser>(std::move(*f));
}

Error Store::Delete(uint64_t height, uint32_t format) {
  // Held throughout, so that a save of this height cannot start half way.
  std::lock_guard lk(mtx_);
  // The mark is per height: while format 1 of a height is being saved, format 2 of it cannot be
  // deleted either.
  if (auto it = saving_.find(height); it != saving_.end() && it->second) {
    return errors::Wrapf(ErrConflict, "snapshot for height {} format {} is currently being saved", height, format);
  }
  // The record goes first. If removing the files then fails, leftover chunk files stay unlisted,
  // whereas the reverse order could leave a record naming chunks that are gone.
  if (auto err = db_->DeleteSync(encodeKey(height, format))) {
    return errors::Wrapf(err, "failed to delete snapshot for height {} format {}", height, format);
  }
  if (auto err = RemoveAll(pathSnapshot(height, format))) {
    return errors::Wrapf(err, "failed to delete snapshot chunks for height {} format {}", height, format);
  }
  return Error();
}

Result<uint64_t> Store::Prune(uint32_t retain) {
  // The keys are gathered first: deleting under an open iterator would wait
  // on the in-memory backend's lock.
  std::vector<Bytes> keys;
  {
    auto it = AllKeysDescending(*db_);
    if (!it) return errors::Fail(errors::Wrap(it.error(), "failed to prune snapshots"));
    Defer close{[&] { (*it)->Close(); }};
    for (; (*it)->Valid(); (*it)->Next()) keys.push_back((*it)->Key());
    if (auto err = (*it)->Error()) return errors::Fail(errors::Wrap(err, "failed to prune snapshots"));
  }
  std::set<uint64_t> retained, pruned;
  uint64_t count = 0;
  for (const auto& key : keys) {
    auto hf = decodeKey(key);
    if (!hf) return errors::Fail(errors::Wrap(hf.error(), "failed to prune snapshots"));
    const auto [height, format] = *hf;
    // Keys come newest first, so the first `retain` distinct heights fill the set. With retain 2
    // and height/format keys 5/2, 5/1, 4/1, 3/1, heights 5 and 4 are kept, 3/1 is deleted and the
    // result is 1. A retain of 0 deletes every listed snapshot.
    if (retained.contains(height) || retained.size() < retain) {
      retained.insert(height);
      continue;
    }
    // Delete takes mtx_ itself, and std::mutex is not recursive, so Prune must not hold it here.
    if (auto err = Delete(height, format)) return errors::Fail(errors::Wrap(err, "failed to prune snapshots"));
    pruned.insert(height);
    ++count;
  }
  // Height directories wait until all deletions are done, as a height may have several formats.
  // Retention is decided per height, so none of these heights has a kept snapshot.
  for (uint64_t height : pruned) {
    if (auto err = RemoveDir(pathHeight(height))) {
      return errors::Fail(errors::Wrapf(err, "failed to remove snapshot directory for height {}", height));
    }
  }
  return count;
}

Error Store::saveChunkContent(BytesView chunk, uint32_t index, const types::Snapshot& snapshot) {
  return WriteFile(PathChunk(snapshot.Height, snapshot.Format, index), chunk, kRestoredChunkFileMode);
}

// Does not look for an existing record under the same key; Save makes that check before it takes
// any chunk.
Error Store::saveSnapshot(const types::Snapshot& snapshot) {
  const Bytes value = types::MarshalSnapshot(snapshot);
  if (auto err = db_->SetSync(encodeKey(snapshot.Height, snapshot.Format), BytesView(value))) {
    return errors::Wrap(err, "failed to store snapshot");
  }
  return Error();
}

}  // namespace framework::store::snapshots
