// Commit, the commit metadata in the root database, the working hash and
// pruning of the tree stores.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/varnel/store.h"
#include "varnel/nodedb.h"

namespace framework::store::rootmulti {

namespace {

using core::LogField;

// Stores of these kinds are still committed with the others, but they get no entry in the commit
// info and so do not affect the app hash.
bool isEphemeral(types::StoreType t) {
  return t == types::StoreType::StoreTypeTransient || t == types::StoreType::StoreTypeMemory ||
         t == types::StoreType::StoreTypeObject;
}

// The hash of a commit info without stores, used by LastCommitID when there is no other hash to
// report.
Bytes emptyHash() { return commitinfo::CommitInfo{}.Hash(); }

}  // namespace

// ---- the Int64Value records -------------------------------------------------------------

Bytes EncodeInt64Value(int64_t v) {
  // Writes field 1 as a protobuf varint, low seven bits first. For 300 the low bits are 0x2C,
  // stored as 0xAC with the continuation bit, and 300 >> 7 leaves 2, so the record is 08 AC 02.
  Bytes out;
  if (v == 0) return out;  // a zero field is left out
  out.push_back('\x08');
  // Unsigned, so the shift brings in zeros and the loop ends for negative values too: -1 takes ten
  // varint bytes, eleven with the tag.
  auto u = static_cast<uint64_t>(v);
  while (u >= 0x80) {
    out.push_back(static_cast<char>((u & 0x7F) | 0x80));
    u >>= 7;
  }
  out.push_back(static_cast<char>(u));
  return out;
}

namespace {

// Reads at most ten bytes, for shifts 0 to 63. It fails when the input ends early or the tenth
// byte still has the continuation bit; pos may have moved by then, so callers must give up on
// failure.
bool readVarint(BytesView b, size_t& pos, uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= b.size()) return false;
    auto c = static_cast<uint8_t>(b[pos++]);
    out |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

}  // namespace

Result<int64_t> DecodeInt64Value(BytesView b) {
  // Stays 0 if field 1 is missing, which matches the encoder leaving out a zero. If field 1 is
  // repeated, the last one wins.
  int64_t value = 0;
  size_t pos = 0;
  while (pos < b.size()) {
    uint64_t tag = 0;
    if (!readVarint(b, pos, tag) || (tag >> 3) == 0) return errors::Fail(errors::New("invalid Int64Value: bad tag"));
    uint64_t n = 0;
    // Fields other than 1 are skipped by their wire type, so a record with additional fields still
    // decodes.
    switch (tag & 7) {
      case 0:
        if (!readVarint(b, pos, n)) return errors::Fail(errors::New("invalid Int64Value: truncated varint"));
        if ((tag >> 3) == 1) value = static_cast<int64_t>(n);
        break;
      case 1:
        if (b.size() - pos < 8) return errors::Fail(errors::New("invalid Int64Value: truncated field"));
        pos += 8;
        break;
      case 2:
        // n is compared with what is left, because pos + n could wrap around for a huge length.
        // pos never passes b.size(), so the subtraction cannot wrap.
        if (!readVarint(b, pos, n) || n > b.size() - pos) {
          return errors::Fail(errors::New("invalid Int64Value: truncated field"));
        }
        pos += n;
        break;
      case 5:
        if (b.size() - pos < 4) return errors::Fail(errors::New("invalid Int64Value: truncated field"));
        pos += 4;
        break;
      default:
        return errors::Fail(errors::New("invalid Int64Value: bad wire type"));
    }
    // Refuses field 1 in another wire type even if its bytes were complete: 0A 00 is skipped
    // without trouble above and fails here.
    if ((tag >> 3) == 1 && (tag & 7) != 0) return errors::Fail(errors::New("invalid Int64Value: bad wire type"));
  }
  return value;
}

namespace {

// The absent value is used only if there is no record; a record that is present but empty decodes
// to 0. Database errors and unreadable bytes panic.
int64_t readVersionRecord(db::DB& database, std::string_view key, int64_t absent) {
  auto raw = database.Get(key);
  if (!raw) throw errors::Panic(raw.error());
  if (!*raw) return absent;
  auto v = DecodeInt64Value(**raw);
  if (!v) throw errors::Panic(v.error());
  return *v;
}

}  // namespace

int64_t GetLatestVersion(db::DB& database) { return readVersionRecord(database, latestVersionKey, 0); }

// Reads the same record as GetLatestVersion, but hands failures back to the caller instead of
// panicking, and also refuses a negative version.
Result<int64_t> ReadLatestVersion(db::DB& database) {
  auto raw = database.Get(latestVersionKey);
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), "failed to read the latest version"));
  if (!*raw) return int64_t{0};
  auto v = DecodeInt64Value(**raw);
  if (!v) return errors::Fail(errors::Wrap(v.error(), "failed to read the latest version"));
  if (*v < 0) return errors::Fail(errors::Newf("failed to read the latest version: negative version {}", *v));
  return *v;
}
// Without a record the answer is 1, as PruneStores writes one only after pruning at a height above
// 0.
int64_t GetEarliestVersion(db::DB& database) { return readVersionRecord(database, earliestVersionKey, 1); }

Error flushCommitInfo(db::Batch& batch, int64_t version, const commitinfo::CommitInfo& info) {
  return batch.Set(fmt::format(commitInfoKeyFmt, version), commitinfo::Marshal(info));
}

Error flushLatestVersion(db::Batch& batch, int64_t version) {
  return batch.Set(latestVersionKey, EncodeInt64Value(version));
}

Error flushEarliestVersion(db::Batch& batch, int64_t version) {
  return batch.Set(earliestVersionKey, EncodeInt64Value(version));
}

// Puts the commit info and the latest version into one synced batch, so the version is not
// recorded apart from its info. A null info writes the version alone. Any failure panics.
void flushMetadata(db::DB& database, std::shared_ptr<core::Logger> logger, int64_t version,
                   const commitinfo::CommitInfo* info) {
  const std::string height = std::to_string(version);
  logger->Debug("flushing metadata", {LogField{"height", height}});
  auto batch = database.NewBatch();
  // Closes the batch on the throwing paths as well.
  struct Closer {
    db::Batch& b;
    ~Closer() { (void)b.Close(); }
  } closer{*batch};
  if (info) {
    if (Error e = flushCommitInfo(*batch, version, *info)) throw errors::Panic(e);
  } else {
    logger->Debug("commitInfo is nil, not flushed", {LogField{"height", height}});
  }
  if (Error e = flushLatestVersion(*batch, version)) throw errors::Panic(e);
  if (Error e = batch->WriteSync()) {
    throw errors::Panic(errors::WithCause("error on batch write " + e.Message(), e));
  }
  logger->Debug("flushing metadata finished", {LogField{"height", height}});
}

// ---- commit ------------------------------------------------------------------------------

// The tree stores are saved side by side on the workers (each its own
// synced write; loading discards a version that the metadata below does not
// record, so their order never mattered); the other kinds on this thread.
// A failure is rethrown once every save has ended, the first in name order.
commitinfo::CommitInfo Store::commitStores(int64_t version) {
  const std::vector<const loadedStore*> stores = sortedStores();
  // There is one slot per store, and a save writes only the slot of its own index, so the workers
  // need no lock for the results.
  std::vector<types::CommitID> ids(stores.size());
  std::vector<std::exception_ptr> failures(stores.size());
  std::vector<size_t> trees;
  for (size_t i = 0; i < stores.size(); ++i) {
    const loadedStore* s = stores[i];
    types::CommitID last = s->store->LastCommitID();
    if (last.Version >= version) {
      // Saved before an interrupted commit of this version: not again.
      ids[i] = types::CommitID{version, std::move(last.Hash)};
    } else if (s->typ == types::StoreType::StoreTypeVARNEL) {
      trees.push_back(i);
    } else {
      // Runs at once, before the trees collected here are saved, so an exception from this call
      // leaves those trees untouched.
      ids[i] = s->store->Commit();
    }
  }
  auto save = [&](size_t t) {
    size_t i = trees[t];
    try {
      ids[i] = stores[i]->store->Commit();
    } catch (...) {
      // Kept instead of thrown, so that the other saves can finish and the error surfaces on the
      // calling thread.
      failures[i] = std::current_exception();
    }
  };
  if (trees.size() > 1) {
    // Three trees ask for two workers, with kMaxCommitWorkers as the ceiling. The pool is kept
    // between commits and is rebuilt only when it is too small.
    const size_t want = std::min<size_t>(trees.size() - 1, kMaxCommitWorkers);
    if (!commitWorkers_ || commitWorkers_->Size() < want) {
      commitWorkers_.reset();
      commitWorkers_ = std::make_unique<Workers>(want);
    }
    commitWorkers_->Run(trees.size(), save);
  } else if (trees.size() == 1) {
    save(0);
  }
  for (const auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
  commitinfo::CommitInfo ci;
  ci.Version = version;
  for (size_t i = 0; i < stores.size(); ++i) {
    const loadedStore* s = stores[i];
    // Relies on removalMap_ still being filled: Commit clears it only after this returns. A store
    // marked for removal is thus committed once more but not recorded.
    if (isEphemeral(s->typ) || removalMap_.count(s->key.get())) continue;
    ci.StoreInfos.push_back(commitinfo::StoreInfo{s->key->Name(), std::move(ids[i])});
  }
  return ci;
}

// Saves the stores first and hands over the metadata last, so a recorded version has its trees on
// disk. Removal and pruning come between the two.
types::CommitID Store::Commit() {
  auto prev = commitInfo();
  const int64_t prevVersion = prev ? prev->Version : 0;
  // With no previous version and an initial version of 10 the first commit is 10; with 0 or 1 it
  // is 1. After that it is the previous version plus one.
  const int64_t version = (prevVersion == 0 && initialVersion_ > 1) ? initialVersion_ : prevVersion + 1;
  if (commitHeader_.Height != version) {
    logger_->Debug("commit header and version mismatch", {LogField{"header_height", std::to_string(commitHeader_.Height)},
                                                          LogField{"version", std::to_string(version)}});
  }
  auto ci = std::make_shared<commitinfo::CommitInfo>(commitStores(version));
  // Must be set before the next line shares the object with readers of lastCommitInfo_.
  ci->Timestamp = commitHeader_.Time;
  lastCommitInfo_.store(ci);

  Bytes appHash;
  try {
    {
      std::unique_lock lk(storesMu_);
      for (const types::StoreKey* k : removalMap_) {
        auto it = stores_.find(k);
        if (it == stores_.end()) continue;
        const std::string name = it->second.key->Name();
        // The name is released only if it still belongs to this key; another key may have taken it
        // over.
        if (auto n = keysByName_.find(name); n != keysByName_.end() && n->second.get() == k) keysByName_.erase(n);
        storesParams_.erase(k);
        stores_.erase(it);
      }
    }
    removalMap_.clear();
    // A returned pruning error is only logged, since the stores are already saved and the commit
    // must go on.
    if (Error e = handlePruning(version)) {
      logger_->Error("failed to prune store, please check your pruning configuration",
                     {LogField{"err", e.Message()}});
    }
    appHash = ci->Hash();
  } catch (...) {
    // The stores are saved by now, so the metadata is still written before the exception travels
    // on.
    flushMetadataAndForget(version, ci.get());
    throw;
  }
  flushMetadataAndForget(version, ci.get());
  return types::CommitID{version, std::move(appHash)};
}

types::CommitID Store::LastCommitID() const {
  auto ci = commitInfo();
  if (!ci) return types::CommitID{GetLatestVersion(*db_), emptyHash()};
  Bytes h = ci->Hash();
  if (h.empty()) h = emptyHash();
  return types::CommitID{ci->Version, std::move(h)};
}

int64_t Store::LatestVersion() {
  auto ci = commitInfo();
  return ci ? ci->Version : GetLatestVersion(*db_);
}

// Hashes the trees as they stand before a commit. Database stores are left out although Commit
// records them, so the two hashes agree only when no such store is mounted.
Bytes Store::WorkingHash() {
  commitinfo::CommitInfo ci;
  for (const loadedStore* s : sortedStores()) {
    if (s->typ != types::StoreType::StoreTypeVARNEL || removalMap_.count(s->key.get())) continue;
    ci.StoreInfos.push_back(commitinfo::StoreInfo{s->key->Name(), types::CommitID{0, s->store->WorkingHash()}});
  }
  return ci.Hash();
}

// ---- pruning -----------------------------------------------------------------------------

Error Store::handlePruning(int64_t version) {
  // The pruning manager picks the height; 0 or less makes PruneStores do nothing.
  const int64_t height = pruningManager_->GetPruningHeight(version);
  logger_->Debug("prune start", {LogField{"height", std::to_string(version)}});
  Error e = PruneStores(height);
  logger_->Debug("prune end", {LogField{"height", std::to_string(version)}});
  return e;
}

// Deletes versions up to and including pruningHeight from the trees. A missing version ends the
// run at once and is returned, with the earliest version not updated; other errors are logged and
// the next store is tried.
Error Store::PruneStores(int64_t pruningHeight) {
  if (pruningHeight <= 0) {
    logger_->Debug("pruning skipped, height is less than or equal to 0");
    return Error();
  }
  logger_->Debug("pruning store", {LogField{"heights", std::to_string(pruningHeight)}});
  for (const loadedStore* s : sortedStores()) {
    logger_->Debug("pruning store", {LogField{"key", s->key->String()}});
    if (s->typ != types::StoreType::StoreTypeVARNEL) continue;
    auto* tree = dynamic_cast<::framework::store::varnel::Store*>(s->base.get());
    if (!tree) throw errors::Panic(fmt::format("store with key {} is not CommitKVStore", s->key->String()));
    if (Error e = tree->DeleteVersionsTo(pruningHeight)) {
      if (errors::Is(e, ::varnel::ErrVersionDoesNotExist)) return e;
      logger_->Error("failed to prune store", {LogField{"key", s->key->String()}, LogField{"err", e.Message()}});
    }
  }
  // The record only moves up: pruning to 3 makes it 4, and a later call with 2 leaves it at 4.
  if (GetEarliestVersion(*db_) < pruningHeight + 1) {
    auto batch = db_->NewBatch();
    Error e = flushEarliestVersion(*batch, pruningHeight + 1);
    if (!e) e = batch->WriteSync();
    if (e) logger_->Error("failed to persist earliest version", {LogField{"err", e.Message()}});
    (void)batch->Close();
  }
  return Error();
}

}  // namespace framework::store::rootmulti
