/*
 * Takes, prunes and restores snapshots, one such operation at a time: `operation_`, guarded by
 * `mtx_`, names the running one and turns others away. Create lets a producer thread write the
 * multistore's and the extensions' items into a chunk channel that the store saves. A restore from
 * a peer starts in Restore, which launches a chunk loader and a restore task; each RestoreChunk
 * call then checks and stores a chunk and passes its index to the loader. The last chunk ends the
 * stream, and the imported state is installed only after the task has succeeded.
 * RestoreLocalSnapshot feeds stored chunks through the same restore code.
 */
#include "framework/store/snapshots/manager.h"

#include <algorithm>
#include <limits>
#include <string>
#include <thread>

#include "framework/store/snapshots/stream.h"
#include "framework/store/snapshots/types/errors.h"
#include "framework/store/types/records.h"

namespace framework::store::snapshots {

using store::types::ErrConflict;
using store::types::ErrLogic;

namespace {

constexpr mode_t kRestoreDirMode = 0750;
constexpr const char* kOpSnapshot = "snapshot";
constexpr const char* kOpPrune = "prune";
constexpr const char* kOpRestore = "restore";

// Runs `f` when the scope ends, by return or by exception. Several in one scope run in reverse
// order of declaration, which Create and readRestoreStream rely on.
template <typename F>
struct Defer {
  F f;
  ~Defer() { f(); }
};
template <typename F>
Defer(F) -> Defer<F>;

Error NoStore() { return errors::Wrap(ErrLogic, "no snapshot store configured"); }

std::string Str(uint64_t v) { return std::to_string(v); }

// Hands a stored chunk on only when its bytes match its hash: the reader's
// end of file becomes ErrChunkHashMismatch for a chunk that changed on disk
// after it was checked.
class VerifyingReader final : public ReadCloser {
 public:
  VerifyingReader(std::unique_ptr<ReadCloser> r, Bytes expected, uint32_t index)
      : r_(std::move(r)), expected_(std::move(expected)), index_(index) {}
  // Bytes are passed on before the hash is known, so a caller must not rely on them until it has
  // seen ErrEOF. Errors other than ErrEOF pass through unchanged.
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = r_->Read(buf, n);
    if (got) {
      h_.Update(BytesView(buf, *got));
      return got;
    }
    if (errors::Is(got.error(), types::ErrEOF)) {
      if (auto sum = h_.Sum(); sum != expected_) {
        return errors::Fail(errors::Wrapf(types::ErrChunkHashMismatch, "chunk {}: expected {}, got {}", index_,
                                          core::HexLower(expected_), core::HexLower(sum)));
      }
    }
    return got;
  }
  Error Close() override { return r_->Close(); }

 private:
  std::unique_ptr<ReadCloser> r_;
  Bytes expected_;
  uint32_t index_;
  Sha256 h_;
};

// Requires one hash per chunk: 3 chunks with 2 hashes are refused. RestoreLocalSnapshot indexes
// the hashes by chunk number and depends on this check.
Error CheckChunkMetadata(const types::Snapshot& s) {
  if (s.Chunks == 0) return errors::Wrap(types::ErrInvalidMetadata, "no chunks");
  if (s.Metadata.ChunkHashes.size() != s.Chunks) {
    return errors::Wrapf(types::ErrInvalidMetadata, "snapshot has {} chunk hashes, but {} chunks",
                         s.Metadata.ChunkHashes.size(), s.Chunks);
  }
  return Error();
}

Error SnapshotHashMismatch(const Bytes& expected, const Bytes& got) {
  return errors::Wrapf(types::ErrInvalidMetadata, "snapshot hash mismatch: expected {}, got {}",
                       core::HexLower(expected), core::HexLower(got));
}

}  // namespace

bool IsFormatSupported(const types::ExtensionSnapshotter& extension, uint32_t format) {
  const auto formats = extension.SupportedFormats();
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// The multistore comes as a raw pointer that background tasks and the destructor still use, so it
// must outlive the manager. The cast gives null when it is no SnapshotAnnouncer, and Create then
// skips the announcement.
Manager::Manager(std::shared_ptr<Store> store, types::SnapshotOptions opts, types::Snapshotter* multistore,
                 ExtensionMap extensions, std::shared_ptr<core::Logger> logger)
    : extensions_(std::move(extensions)),
      store_(std::move(store)),
      opts_(opts),
      multistore_(multistore),
      snapAnnouncer_(dynamic_cast<types::SnapshotAnnouncer*>(multistore)),
      logger_(logger ? std::move(logger) : core::NewNopLogger()) {}

std::unique_ptr<Manager> NewManager(std::shared_ptr<Store> store, types::SnapshotOptions opts,
                                    types::Snapshotter* multistore, ExtensionMap extensions,
                                    std::shared_ptr<core::Logger> logger) {
  return std::make_unique<Manager>(std::move(store), opts, multistore, std::move(extensions), std::move(logger));
}

Manager::~Manager() {
  {
    std::lock_guard lk(mtx_);
    if (chRestore_) {
      // A peer stopped sending: end its restore; the task sees its stream
      // end and fails, installing nothing.
      chRestore_->Close();
      if (chRestoreDone_) {
        // A task that failed has already undone its import; only a completed one, whose state was
        // never installed, is left to undo. Waiting under `mtx_` cannot deadlock, as neither the
        // loader nor the restore task takes that lock.
        if (auto d = chRestoreDone_->Receive(); d && d->complete) abandonRestore();
      }
      endLocked();
    }
  }
  // This wait is outside the lock because a running snapshot task needs `mtx_` to begin and end
  // its operations.
  tasks_.Wait();
}

void Manager::abandonRestore() {
  try {
    multistore_->AbandonRestore();
  } catch (const std::exception& e) {
    logger_->Error("failed to abandon a restore", {{"err", e.what()}});
  }
}

// Installs the imported state. A thrown exception becomes an error, so that RestoreChunk still
// gets to delete the snapshot it has just recorded.
Error Manager::completeRestore(uint64_t height) {
  try {
    if (auto err = multistore_->CompleteRestore(height)) return errors::Wrap(err, "multistore restore");
    return Error();
  } catch (const std::exception& e) {
    return errors::Newf("multistore restore: {}", e.what());
  }
}

// Stops at the first bad entry, with the ones before it left registered. Snapshot and restore
// tasks read `extensions_` without `mtx_`, so registration must be over before any of them starts.
Error Manager::RegisterExtensions(const std::vector<std::shared_ptr<types::ExtensionSnapshotter>>& extensions) {
  for (const auto& ext : extensions) {
    const std::string name = ext->SnapshotName();
    if (extensions_.contains(name)) return errors::Newf("duplicated snapshotter name: {}", name);
    if (!IsFormatSupported(*ext, ext->SnapshotFormat())) {
      return errors::Newf("snapshotter doesn't support its own snapshot format: {} {}", name, ext->SnapshotFormat());
    }
    extensions_[name] = ext;
  }
  return Error();
}

// The span is Interval times KeepRecent: 1000 and 2 give 2000, and a zero in either gives 0. A
// product beyond the int64_t range is capped at INT64_MAX instead of wrapping to a small or
// negative span.
int64_t Manager::GetSnapshotBlockRetentionHeights() const {
  uint64_t span = 0;
  if (__builtin_mul_overflow(opts_.Interval, static_cast<uint64_t>(opts_.KeepRecent), &span) ||
      span > static_cast<uint64_t>(INT64_MAX)) {
    return INT64_MAX;
  }
  return static_cast<int64_t>(span);
}

Error Manager::begin(const std::string& op) {
  std::lock_guard lk(mtx_);
  return beginLocked(op);
}

// The caller holds `mtx_`. An empty `operation_` means idle, so an empty name is refused: it would
// claim nothing. A second operation fails at once with ErrConflict rather than waiting.
Error Manager::beginLocked(const std::string& op) {
  if (op.empty()) return errors::Wrap(ErrLogic, "can't begin a none operation");
  if (!operation_.empty()) return errors::Wrapf(ErrConflict, "a {} operation is in progress", operation_);
  operation_ = op;
  return Error();
}

void Manager::end() {
  std::lock_guard lk(mtx_);
  endLocked();
}

// The caller holds `mtx_`. Closing the index channel lets the loader's loop end. The tasks keep
// their own references to the channels, so dropping these here is fine while a task is still
// finishing.
void Manager::endLocked() {
  operation_.clear();
  if (chRestore_) {
    chRestore_->Close();
    chRestore_.reset();
  }
  chRestoreDone_.reset();
  restoreSnapshot_.reset();
  restoreChunkIndex_ = 0;
  restoreHasher_.Reset();
}

// Name order fixes the order of the extension sections in the stream, so it does not depend on the
// order of registration.
std::vector<std::string> Manager::sortedExtensionNames() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : extensions_) names.push_back(name);  // the map is ordered
  return names;
}

// ---- snapshots --------------------------------------------------------------

Result<types::Snapshot> Manager::Create(uint64_t height) {
  if (!store_) return errors::Fail(NoStore());
  const auto h = static_cast<int64_t>(height);
  // The announcement comes before the operation is claimed, and `handled` below then reports the
  // height on every return, including the one for a conflict.
  if (snapAnnouncer_) snapAnnouncer_->AnnounceSnapshotHeight(h);
  // Declared before `end` below, so that it runs after it.
  Defer handled{[&] { multistore_->PruneSnapshotHeight(h); }};
  if (auto err = begin(kOpSnapshot)) return errors::Fail(err);
  Defer ended{[&] { end(); }};

  auto latest = store_->GetLatest();
  if (!latest) return errors::Fail(errors::Wrap(latest.error(), "failed to examine latest snapshot"));
  // With a latest snapshot at height 100, heights 99 and 100 are refused and 101 goes on. An empty
  // store refuses nothing.
  if (*latest && (*latest)->Height >= height) {
    return errors::Fail(
        errors::Wrapf(ErrConflict, "a more recent snapshot already exists at height {}", (*latest)->Height));
  }

  auto ch = std::make_shared<ChunkChan>(0);
  // Save drains the channel on every way out, so the producer always ends.
  std::thread producer([this, height, ch] { createSnapshot(height, ch); });
  // Declared last, so it runs first: the producer has ended before `ended` frees the operation,
  // and only then is the height handed to PruneSnapshotHeight. Destroying a thread that was not
  // joined would end the process.
  Defer joined{[&] { producer.join(); }};  // also when Save throws
  return store_->Save(height, types::CurrentFormat, ch);
}

// Body of Create's producer thread. It has no result of its own: a failure closes the stream with
// an error, which the consumer in Save meets while reading.
void Manager::createSnapshot(uint64_t height, const ChunkChanPtr& ch) {
  auto w = NewStreamWriter(ch, chunkSize_);
  if (!w) return;  // the consumer got the error through the channel
  // An exception fails this snapshot, never the process.
  try {
    writeSnapshot(height, *w);
  } catch (const std::exception& e) {
    w->CloseWithError(errors::Newf("snapshot failed: {}", e.what()));
  }
}

// Writes the multistore's items first, then for each extension a meta item followed by its payload
// items. readRestoreStream expects this order. An extension without payloads still leaves its meta
// item.
void Manager::writeSnapshot(uint64_t height, StreamWriter& stream) {
  StreamWriter* w = &stream;
  if (auto err = multistore_->Snapshot(height, *w)) {
    w->CloseWithError(err);
    return;
  }
  for (const auto& name : sortedExtensionNames()) {
    const auto& ext = extensions_.at(name);
    types::SnapshotItem meta{types::SnapshotExtensionMeta{name, ext->SnapshotFormat()}};
    if (auto err = w->WriteMsg(meta)) {
      w->CloseWithError(err);
      return;
    }
    auto write = [&w](BytesView payload) -> Error {
      return w->WriteMsg(types::SnapshotItem{types::SnapshotExtensionPayload{Bytes(payload)}});
    };
    if (auto err = ext->SnapshotExtension(height, write)) {
      w->CloseWithError(err);
      return;
    }
  }
  w->Close();  // a failure has reached the consumer already
}

void Manager::SnapshotIfApplicable(int64_t height) {
  if (!store_) return;
  // With an interval of 1000, height 3000 is taken and 3001 skipped. The zero test must come
  // first, as the remainder by 0 is undefined. Height 0 passes here and is turned away in
  // snapshot().
  if (opts_.Interval == 0 || static_cast<uint64_t>(height) % opts_.Interval != 0) {
    logger_->Debug("snapshot is skipped", {{"height", std::to_string(height)}});
    return;
  }
  // Runs in the background, so the caller does not wait for the snapshot; failures are only
  // logged.
  tasks_.Go([this, height] {
    try {
      snapshot(height);
    } catch (const std::exception& e) {
      logger_->Error("failed to create state snapshot", {{"height", std::to_string(height)}, {"err", e.what()}});
    }
  });
}

void Manager::Wait() { tasks_.Wait(); }

void Manager::snapshot(int64_t height) {
  logger_->Info("creating state snapshot", {{"height", std::to_string(height)}});
  if (height <= 0) {
    logger_->Error("snapshot height must be positive", {{"height", std::to_string(height)}});
    return;
  }
  auto s = Create(static_cast<uint64_t>(height));
  if (!s) {
    logger_->Error("failed to create state snapshot",
                   {{"height", std::to_string(height)}, {"err", s.error().Message()}});
    return;
  }
  logger_->Info("completed state snapshot", {{"height", std::to_string(height)}, {"format", Str(s->Format)}});
  if (opts_.KeepRecent > 0) {
    logger_->Debug("pruning state snapshots");
    // Create has released its operation by now; inside it, Prune would fail with ErrConflict. The
    // same error can still come from an operation that started in between, and is then just
    // logged.
    auto pruned = Prune(opts_.KeepRecent);
    if (!pruned) {
      logger_->Error("Failed to prune state snapshots", {{"err", pruned.error().Message()}});
    } else {
      logger_->Debug("pruned state snapshots", {{"pruned", Str(*pruned)}});
    }
  }
}

Result<std::vector<types::Snapshot>> Manager::List() {
  if (!store_) return errors::Fail(NoStore());
  return store_->List();
}

Result<core::OptBytes> Manager::LoadChunk(uint64_t height, uint32_t format, uint32_t chunk) {
  if (!store_) return errors::Fail(NoStore());
  auto r = store_->LoadChunk(height, format, chunk);
  if (!r) return errors::Fail(r.error());
  // An empty result, not an error, stands for a chunk the store does not have.
  if (!*r) return core::OptBytes();
  auto bytes = ReadAll(**r);
  // Closed before either result is looked at, so a failed read closes the reader too. The read
  // error takes precedence.
  auto closeErr = (*r)->Close();
  if (!bytes) return errors::Fail(bytes.error());
  if (closeErr) return errors::Fail(closeErr);
  return core::OptBytes(std::move(*bytes));
}

Result<uint64_t> Manager::Prune(uint32_t retain) {
  if (!store_) return errors::Fail(NoStore());
  if (auto err = begin(kOpPrune)) return errors::Fail(err);
  Defer ended{[&] { end(); }};
  return store_->Prune(retain);
}

Error Manager::Close() {
  if (!store_) return Error();
  return store_->CloseDB();
}

// ---- restores ---------------------------------------------------------------

Error Manager::Restore(const types::Snapshot& snapshot) {
  if (!store_) return NoStore();
  if (auto err = CheckChunkMetadata(snapshot)) return err;
  // Held to the end, so that RestoreChunk sees the restore's fields either all set or not at all.
  std::lock_guard lk(mtx_);
  if (snapshot.Format != types::CurrentFormat) {
    return errors::Wrapf(types::ErrUnknownFormat, "snapshot format {}", snapshot.Format);
  }
  if (snapshot.Height == 0) return errors::Wrap(ErrLogic, "cannot restore snapshot at height 0");
  // Heights are int64_t elsewhere in the manager, so a larger one could not be represented there.
  constexpr uint64_t kMaxHeight = std::numeric_limits<int64_t>::max();
  if (snapshot.Height > kMaxHeight) {
    return errors::Wrapf(types::ErrInvalidMetadata, "snapshot height {} cannot exceed {}", snapshot.Height,
                         kMaxHeight);
  }
  if (auto err = beginLocked(kOpRestore)) return err;

  auto indexes = std::make_shared<Chan<uint32_t>>(1024);
  // Room for one result lets the restore task leave it and finish even when nobody is receiving,
  // for example while RestoreChunk waits for its next call.
  auto done = std::make_shared<Chan<restoreDone>>(1);
  const std::string dir = store_->pathSnapshot(snapshot.Height, snapshot.Format);
  if (auto err = MkdirAll(dir, kRestoreDirMode)) {
    endLocked();
    return errors::Wrapf(err, "failed to create snapshot directory {:?}", dir);
  }
  auto chunks = loadChunkStream(snapshot.Height, snapshot.Format, indexes);
  // Captures copies of the snapshot and the channel pointers, since the task outlives this call.
  tasks_.Go([this, snapshot, chunks, done] {
    auto err = doRestoreSnapshot(snapshot, chunks);
    done->Send(restoreDone{!err, err});
    done->Close();
  });
  chRestore_ = std::move(indexes);
  chRestoreDone_ = std::move(done);
  restoreSnapshot_ = snapshot;
  restoreChunkIndex_ = 0;
  restoreHasher_.Reset();
  return Error();
}

// Turns chunk indexes into open chunk files, in the order received. RestoreChunk sends an index
// only after that chunk is checked and saved, so the loader never opens a file too early.
ChunkChanPtr Manager::loadChunkStream(uint64_t height, uint32_t format, std::shared_ptr<Chan<uint32_t>> indexes) {
  auto ch = std::make_shared<ChunkChan>(4);
  tasks_.Go([this, height, format, indexes, ch] {
    try {
      while (auto index = indexes->Receive()) {
        auto file = store_->loadChunkFile(height, format, *index);
        if (!file) {
          logger_->Error("load chunk file failed", {{"height", Str(height)},
                                                    {"format", Str(format)},
                                                    {"chunk", Str(*index)},
                                                    {"err", file.error().Message()}});
          // Ends the stream early; the restore task then sees it cut short.
          break;
        }
        if (!ch->Send(std::move(*file))) break;
      }
    } catch (const std::exception& e) {
      logger_->Error("load chunk file failed", {{"height", Str(height)}, {"err", e.what()}});
    }
    // RestoreChunk must not wait on a loader that is gone.
    indexes->Abandon();
    ch->Close();
  });
  return ch;
}

// Returns false while more chunks are expected and true once the last one has completed the
// restore. `mtx_` is held throughout, also while waiting for the restore task, which does not need
// it.
Result<bool> Manager::RestoreChunk(BytesView chunk) {
  std::lock_guard lk(mtx_);
  if (operation_ != kOpRestore || !chRestoreDone_ || !restoreSnapshot_) {
    return errors::Fail(errors::Wrap(ErrLogic, "no restore operation in progress"));
  }
  const auto& hashes = restoreSnapshot_->Metadata.ChunkHashes;
  if (restoreChunkIndex_ >= hashes.size()) {
    return errors::Fail(errors::Wrap(ErrLogic, "received unexpected chunk"));
  }
  // The restore task may have stopped before the last chunk, for example because the multistore
  // refused an item. Its error is reported now, instead of saving another chunk that nobody will
  // read.
  if (auto d = chRestoreDone_->TryReceive()) {
    if (d->complete) abandonRestore();
    endLocked();
    if (d->err) return errors::Fail(d->err);
    return errors::Fail(errors::Wrap(ErrLogic, "restore ended unexpectedly"));
  }

  const Bytes sum = Sha256Sum(chunk);
  const Bytes& expected = hashes[restoreChunkIndex_];
  // A mismatch leaves the index, the running hash and the operation as they were, so the caller
  // can supply the same chunk again.
  if (sum != expected) {
    return errors::Fail(errors::Wrapf(types::ErrChunkHashMismatch, "expected {}, got {}", core::HexLower(expected),
                                      core::HexLower(sum)));
  }
  // Saving precedes the send below because the loader opens the file as soon as it gets the index.
  if (auto err = store_->saveChunkContent(chunk, restoreChunkIndex_, *restoreSnapshot_)) {
    return errors::Fail(errors::Wrapf(err, "save chunk content {}", restoreChunkIndex_));
  }
  // Updated only after a successful save, so a chunk that is supplied again is not counted twice
  // in the hash of the whole.
  restoreHasher_.Update(chunk);
  // With 3 hashes, the chunk at index 2 is the last one.
  const bool last = restoreChunkIndex_ + 1 == hashes.size();

  // Ends the restore after the restore task has stopped, so that a later
  // restore never runs beside it on the same target.
  auto abort = [&](Error err) -> Result<bool> {
    // Closing the indexes ends the loader, which closes the chunk channel, which ends the restore
    // task; the receive below waits for that.
    chRestore_->Close();
    auto d = chRestoreDone_->Receive();
    if (d && d->complete) abandonRestore();
    endLocked();
    // A given error wins over the task's own, and the task's own wins over the general message.
    if (!err && d && d->err) err = d->err;
    if (!err) err = errors::Wrap(ErrLogic, "restore ended unexpectedly");
    return errors::Fail(err);
  };

  // The stream as a whole must match the snapshot's hash before its end
  // reaches the restore task: a restore completes only on verified bytes.
  if (last) {
    if (auto total = restoreHasher_.Sum(); total != restoreSnapshot_->Hash) {
      return abort(SnapshotHashMismatch(restoreSnapshot_->Hash, total));
    }
  }
  if (!chRestore_->Send(restoreChunkIndex_)) return abort(Error());  // the loader stopped
  ++restoreChunkIndex_;
  if (!last) return false;

  // Tells the loader that no index follows, so that it closes the chunk channel and the restore
  // task can reach the end of the stream.
  chRestore_->Close();
  chRestore_.reset();
  auto d = chRestoreDone_->Receive();
  // Copied because endLocked clears `restoreSnapshot_`. The operation is marked as over here, yet
  // `mtx_` stays held until the return, so no other one can begin before the state is installed.
  const types::Snapshot restored = *restoreSnapshot_;
  endLocked();
  if (!d) return errors::Fail(errors::Wrap(ErrLogic, "restore ended prematurely"));
  if (d->err) return errors::Fail(d->err);
  if (!d->complete) return errors::Fail(errors::Wrap(ErrLogic, "restore ended prematurely"));
  // The whole stream is read and checked: now the snapshot is recorded (so
  // that it can be served on), then the restored state. A failure of either
  // leaves neither.
  if (auto err = store_->saveSnapshot(restored)) {
    abandonRestore();
    return errors::Fail(errors::Wrap(err, "save restoring snapshot"));
  }
  if (auto err = completeRestore(restored.Height)) {
    // The state was not installed, so the snapshot recorded just above is taken out again. If that
    // fails too, it is logged and the first error is returned.
    if (auto derr = store_->Delete(restored.Height, restored.Format)) {
      logger_->Error("failed to delete the snapshot of a failed restore", {{"err", derr.Message()}});
    }
    return errors::Fail(err);
  }
  return true;
}

// Success means imported but not yet installed: the caller must follow with completeRestore or
// abandonRestore. After a failure there is nothing left for the caller to undo.
Error Manager::doRestoreSnapshot(const types::Snapshot& snapshot, const ChunkChanPtr& chunks) {
  // An exception (a failed allocation, a panic of the multistore) fails this
  // restore, never the process; on any failure the import is undone.
  Error err;
  try {
    err = readRestoreStream(snapshot, chunks);
  } catch (const std::exception& e) {
    err = errors::Newf("snapshot restore failed: {}", e.what());
  } catch (...) {
    err = errors::New("snapshot restore failed: unknown exception");
  }
  if (err) abandonRestore();
  return err;
}

Error Manager::readRestoreStream(const types::Snapshot& snapshot, const ChunkChanPtr& chunks) {
  std::unique_ptr<StreamReader> reader;
  // Set just before the successful return, so that every other way out, an exception included,
  // counts as a failure in `cleanup`.
  bool ok = false;
  Defer cleanup{[&] {
    // On failure the chunks still coming are refused rather than waited for.
    if (!ok) chunks->Abandon();
    if (reader) reader->Close();
  }};

  const std::string dir = store_->pathSnapshot(snapshot.Height, snapshot.Format);
  if (auto err = MkdirAll(dir, kRestoreDirMode)) return errors::Wrapf(err, "failed to create snapshot directory {:?}", dir);
  auto opened = NewStreamReader(chunks);
  if (!opened) return opened.error();
  reader = std::move(*opened);

  // The multistore reads its own items and returns the first one it does not know, or an empty
  // item at the end of the stream.
  auto restored = multistore_->Restore(snapshot.Height, snapshot.Format, *reader);
  if (!restored) return errors::Wrap(restored.error(), "multistore restore");
  types::SnapshotItem next = std::move(*restored);

  // At the top of each round `next` must be an extension's meta item; anything else is an error.
  while (!next.Empty()) {
    const auto* meta = next.Extension();
    if (!meta) return errors::Wrapf(ErrLogic, "unknown snapshot item {}", next.MemberTypeName());
    // Name and format are copied because `meta` points into `next`, which `read` overwrites.
    const std::string name = meta->Name;
    const uint32_t format = meta->Format;
    auto it = extensions_.find(name);
    if (it == extensions_.end()) return errors::Wrapf(ErrLogic, "unknown extension snapshotter {}", name);
    if (!IsFormatSupported(*it->second, format)) {
      return errors::Wrapf(types::ErrUnknownFormat, "format {} for extension {}", format, name);
    }
    bool advanced = false;  // whether the extension read anything
    bool ended = false;     // its payloads have ended; later reads give EOF again
    // Gives the extension its payloads one by one and stops at the first other item, which stays
    // in `next` for the loop. For the items meta A, P1, P2, meta B, extension A gets P1, P2 and
    // ErrEOF, and the next round starts with meta B.
    auto read = [&]() -> Result<Bytes> {
      if (ended) return errors::Fail(types::ErrEOF);
      advanced = true;
      next = types::SnapshotItem{};
      if (auto err = reader->ReadMsg(next)) {
        ended = true;
        // At the true end `next` is left empty, which ends the loop.
        if (errors::Is(err, types::ErrEOF)) next = types::SnapshotItem{};
        return errors::Fail(err);
      }
      if (const auto* p = next.ExtensionPayload()) return p->Payload;
      ended = true;
      return errors::Fail(types::ErrEOF);
    };
    if (auto err = it->second->RestoreExtension(snapshot.Height, format, read)) {
      return errors::Wrapf(err, "extension {} restore", name);
    }
    // An extension that read nothing leaves its own item in place: handing
    // it the same item again would never end.
    if (!advanced || next.ExtensionPayload()) return errors::Newf("extension {} don't exhausted payload stream", name);
  }

  // An empty item ends the restore only at the true end of the stream, after
  // the compressed stream's checksum, with nothing after it.
  types::SnapshotItem extra;
  auto err = reader->ReadMsg(extra);
  // No error here means that a further item was read, which is refused as well.
  if (!errors::Is(err, types::ErrEOF)) {
    if (err) return err;
    return errors::Wrapf(ErrLogic, "unknown snapshot item {}", extra.MemberTypeName());
  }
  ok = true;
  return Error();
}

Error Manager::RestoreLocalSnapshot(uint64_t height, uint32_t format) {
  if (!store_) return NoStore();
  auto got = store_->Get(height, format);
  if (!got) return got.error();
  if (!*got) return errors::Newf("snapshot doesn't exist, height: {}, format: {}", height, format);
  const types::Snapshot snapshot = std::move(**got);

  // Held for the whole restore, which runs on the calling thread; other operations wait for the
  // lock.
  std::lock_guard lk(mtx_);
  if (auto err = beginLocked(kOpRestore)) return err;
  Defer ended{[&] { endLocked(); }};

  if (snapshot.Format != types::CurrentFormat) {
    return errors::Wrapf(types::ErrUnknownFormat, "snapshot format {}", snapshot.Format);
  }
  if (auto err = CheckChunkMetadata(snapshot)) return err;
  // Every chunk is checked before the snapshotter sees any of it, as the
  // chunks of a peer are.
  Sha256 total, one;
  std::string buf(256 * 1024, '\0');
  for (uint32_t i = 0; i < snapshot.Chunks; ++i) {
    auto file = store_->loadChunkFile(height, format, i);
    if (!file) return file.error();
    // `one` starts afresh for each chunk, while `total` runs on over all of them and is compared
    // with the snapshot's hash at the end.
    one.Reset();
    for (;;) {
      auto n = (*file)->Read(buf.data(), buf.size());
      if (!n) {
        if (errors::Is(n.error(), types::ErrEOF)) break;
        return n.error();
      }
      one.Update(BytesView(buf.data(), *n));
      total.Update(BytesView(buf.data(), *n));
    }
    if (auto sum = one.Sum(); sum != snapshot.Metadata.ChunkHashes[i]) {
      return errors::Wrapf(types::ErrChunkHashMismatch, "chunk {}: expected {}, got {}", i,
                           core::HexLower(snapshot.Metadata.ChunkHashes[i]), core::HexLower(sum));
    }
  }
  if (auto sum = total.Sum(); sum != snapshot.Hash) return SnapshotHashMismatch(snapshot.Hash, sum);

  // The files are opened a second time for the import, so each goes through a VerifyingReader that
  // checks it again while it is read.
  auto chunks = std::make_shared<ChunkChan>(0);
  tasks_.Go([this, snapshot, chunks] {
    try {
      for (uint32_t i = 0; i < snapshot.Chunks; ++i) {
        auto file = store_->loadChunkFile(snapshot.Height, snapshot.Format, i);
        std::unique_ptr<ReadCloser> r;
        if (!file) {
          // The open error is sent as a chunk of its own, so the restore fails with the real cause
          // rather than with a short stream. The loop stops after sending it.
          r = std::make_unique<ErrorReader>(file.error());
        } else {
          r = std::make_unique<VerifyingReader>(std::move(*file), snapshot.Metadata.ChunkHashes[i], i);
        }
        if (!chunks->Send(std::move(r)) || !file) break;
      }
    } catch (const std::exception& e) {
      // The restore then fails on a stream cut short.
      logger_->Error("load chunk file failed", {{"height", Str(snapshot.Height)}, {"err", e.what()}});
    }
    chunks->Close();
  });
  // On failure the chunk channel is abandoned, so the loader's next send fails and its task ends.
  if (auto err = doRestoreSnapshot(snapshot, chunks)) return err;
  // Unlike in RestoreChunk, no snapshot is recorded here, as it came from the store.
  return completeRestore(snapshot.Height);
}

}  // namespace framework::store::snapshots
