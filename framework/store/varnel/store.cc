/*
 * Adapts a versioned tree to the committing store interface: calls pass to a Tree that is either
 * the mutable adapter or a read-only wrapper of one saved version, and failed results become
 * panics where the interface has no error to return. Methods that change the tree hold the lock
 * exclusively, while the plain reads and iterators take none. Query therefore does its own shared
 * locking around them. Loading builds and loads the mutable tree first, then wraps it; read-only
 * stores are derived from a loaded one by version.
 */
#include "framework/store/varnel/store.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/cachekv.h"
#include "framework/store/commitinfo/commit_info_proto.h"
#include "framework/store/commitinfo/proof_op.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/types/validate.h"
#include "halvoro/store/internal/kv/v1beta1/kv.pb.h"
#include "olvenar/crypto/proof.pb.h"

namespace framework::store::varnel {

namespace {

// Unwraps a tree result by moving the value out. The panic carries the error value itself, not
// just its text, so whoever catches it can still match the error.
template <typename T>
T OrPanic(Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

// Being noreturn lets the overrides below, which promise a result, end in this call without a
// return statement.
[[noreturn]] void immutablePanic(const char* op) {
  throw errors::Panic(fmt::format("cannot call '{}' on an immutable VARNEL tree", op));
}

// The one-operation proof of a "/key" answer; a failure carries the text
// the query panics with.
Result<std::shared_ptr<olvenar::crypto::ProofOps>> getProofFromTree(const ::varnel::ImmutableTree& tree,
                                                                    BytesView key, bool exists) {
  // The caller has already read the key from the same view, and that outcome picks the proof:
  // membership for a present key, non-membership for an absent one. Asking for the wrong kind
  // would make the tree report an error.
  ics23::CommitmentProof proof;
  if (exists) {
    auto p = tree.GetMembershipProof(key);
    if (!p) return errors::Fail(errors::Newf("unexpected value for empty proof: {}", p.error().Message()));
    proof = std::move(*p);
  } else {
    auto p = tree.GetNonMembershipProof(key);
    if (!p) return errors::Fail(errors::Newf("unexpected error for nonexistence proof: {}", p.error().Message()));
    proof = std::move(*p);
  }
  // The operation gets its own copy of the key, since the parameter is only a view.
  auto op = commitinfo::NewVarnelCommitmentOp(Bytes(key), std::move(proof)).ProofOp();
  auto ops = std::make_shared<olvenar::crypto::ProofOps>();
  *ops->add_ops() = commitinfo::ToProto(op);
  return ops;
}

}  // namespace

// ---- immutableTree ---------------------------------------------------------------

Error immutableTree::versionMismatch(int64_t version) const {
  return errors::Newf("version mismatch on immutable VARNEL tree; got: {}, expected: {}", version, tree_.Version());
}

// Every mutating call panics, even those whose signature could carry an error: a write to a
// read-only tree is a caller's mistake, not a condition to handle.
Error immutableTree::DeleteVersionsTo(int64_t) { immutablePanic("DeleteVersionsTo"); }
Error immutableTree::LoadVersionForOverwriting(int64_t) { immutablePanic("LoadVersionForOverwriting"); }
Result<std::pair<OptBytes, bool>> immutableTree::Remove(BytesView) { immutablePanic("Remove"); }
Result<std::pair<Bytes, int64_t>> immutableTree::SaveVersion() { immutablePanic("SaveVersion"); }
Result<bool> immutableTree::Set(BytesView, BytesView) { immutablePanic("Set"); }
void immutableTree::SetInitialVersion(uint64_t) { immutablePanic("SetInitialVersion"); }
Bytes immutableTree::WorkingHash() { immutablePanic("WorkingHash"); }

// Only the wrapped version can be asked for: a wrapper of version 5 answers 5 with a clone and
// gives a mismatch error for 4 or 6.
Result<::varnel::ImmutableTree> immutableTree::GetImmutable(int64_t version) {
  if (version != tree_.Version()) return errors::Fail(versionMismatch(version));
  return tree_.clone();
}

// A wrong version is an error, while a missing key at the right version is a successful, absent
// result.
Result<OptBytes> immutableTree::GetVersioned(BytesView key, int64_t version) {
  if (version != tree_.Version()) return errors::Fail(versionMismatch(version));
  return tree_.Get(key);
}

// ---- Store -------------------------------------------------------------------------

std::shared_ptr<types::CacheWrapStore> Store::CacheWrap() { return cachekv::NewStore(shared_from_this()); }

// The key is not validated here, and what Remove returns about the old value is dropped; only its
// error matters.
void Store::Delete(BytesView key) {
  std::unique_lock lk(mu_);
  OrPanic(tree_->Remove(key));
}

OptBytes Store::Get(BytesView key) { return OrPanic(tree_->Get(key)); }

bool Store::Has(BytesView key) { return OrPanic(tree_->Has(key)); }

// Both checks run before the lock is taken and before the tree is touched. The dereference of
// value below relies on the second one, which panics when the value is absent.
void Store::Set(BytesView key, OptView value) {
  types::AssertValidKey(key);
  types::AssertValidValue(value);
  // A refused write must not pass for a done one: the tree's error panics.
  std::unique_lock lk(mu_);
  OrPanic(tree_->Set(key, *value));
}

// Takes no lock: the "/subspace" query calls this while already holding the lock shared, and
// locking again on the same thread could deadlock behind a waiting writer.
std::unique_ptr<types::Iterator> Store::Iterator(OptView start, OptView end) {
  return dbadapter::NewStoreIterator(OrPanic(tree_->Iterator(start, end, true)));
}

std::unique_ptr<types::Iterator> Store::ReverseIterator(OptView start, OptView end) {
  return dbadapter::NewStoreIterator(OrPanic(tree_->Iterator(start, end, false)));
}

// SaveVersion yields the hash first and the version second, the reverse of CommitID, hence the
// swapped members. If the save fails, the panic leaves before any commit ID exists, and the lock
// is released on the way out.
types::CommitID Store::Commit() {
  std::unique_lock lk(mu_);
  auto saved = OrPanic(tree_->SaveVersion());
  return types::CommitID{saved.second, std::move(saved.first)};
}

types::CommitID Store::LastCommitID() const { return types::CommitID{tree_->Version(), tree_->Hash()}; }

pruning::PruningOptions Store::GetPruning() const {
  throw errors::Panic("cannot get pruning options on an initialized VARNEL store");
}

void Store::SetPruning(const pruning::PruningOptions&) {
  throw errors::Panic("cannot set pruning options on an initialized VARNEL store");
}

void Store::SetInitialVersion(int64_t version) {
  std::unique_lock lk(mu_);
  tree_->SetInitialVersion(static_cast<uint64_t>(version));
}

Bytes Store::WorkingHash() {
  std::unique_lock lk(mu_);
  return tree_->WorkingHash();
}

Error Store::DeleteVersionsTo(int64_t version) {
  std::unique_lock lk(mu_);
  return tree_->DeleteVersionsTo(version);
}

Error Store::LoadVersionForOverwriting(int64_t targetVersion) {
  std::unique_lock lk(mu_);
  return tree_->LoadVersionForOverwriting(targetVersion);
}

// A check only, it changes nothing. For target 7 it requires that version 7 is saved and that no
// reader holds version 8 or later, since those are the versions an overwrite deletes.
Error Store::CheckOverwritable(int64_t targetVersion) {
  auto* m = dynamic_cast<MutableTreeAdapter*>(tree_.get());
  if (!m) return errors::New("cannot roll back a read-only VARNEL store");
  if (!tree_->VersionExists(targetVersion)) return ::varnel::ErrVersionDoesNotExist;
  return m->tree().ndb().checkNoReadersFrom(targetVersion + 1);
}

// Existence is checked first so that a pruned or future version gets a descriptive message; a
// version that exists but cannot be opened returns the tree's own error.
Result<std::shared_ptr<Store>> Store::GetImmutable(int64_t version) {
  if (!tree_->VersionExists(version)) {
    return errors::Fail(errors::New(
        "version mismatch on immutable VARNEL tree; version does not exist. Version has either been pruned, or is "
        "for a future block height"));
  }
  auto t = tree_->GetImmutable(version);
  if (!t) return errors::Fail(t.error());
  // The new store owns its tree wrapper and has a lock of its own, so it does not contend with
  // this store's writers.
  return std::make_shared<Store>(std::make_unique<immutableTree>(std::move(*t)), nullptr);
}

Result<int64_t> Store::LatestSavedVersion() {
  // The mutable tree is asked for its latest saved version, which need not be the version it
  // currently has loaded.
  if (auto* m = dynamic_cast<MutableTreeAdapter*>(tree_.get())) return m->tree().GetLatestVersion();
  return tree_->Version();
}

Result<std::unique_ptr<::varnel::Exporter>> Store::Export(int64_t version) {
  auto view = GetImmutable(version);
  if (!view) return errors::Fail(errors::Wrapf(view.error(), "varnel export failed for version {}", version));
  // GetImmutable wraps its result in an immutableTree, so the cast recovers the concrete type. A
  // tree without a node database has nothing to export from and is refused here.
  auto* t = dynamic_cast<immutableTree*>(&(*view)->tree());
  if (!t || !t->tree().ndb()) {
    return errors::Fail(errors::Newf("varnel export failed: unable to fetch tree for version {}", version));
  }
  // The exporter copies the tree, so it outlives this view.
  return t->tree().Export();
}

Result<std::unique_ptr<::varnel::Importer>> Store::Import(int64_t version) {
  auto* m = dynamic_cast<MutableTreeAdapter*>(tree_.get());
  if (!m) return errors::Fail(errors::New("varnel import failed: unable to find mutable tree"));
  return m->tree().Import(version);
}

// An explicit height is returned as it is, without checking that it exists. For height 0 the
// version before the latest is preferred: at latest 10 the answer is 9 if version 9 is saved,
// otherwise 10. Callers hold the lock, so both reads see the same tree state.
int64_t Store::getHeight(const types::RequestQuery& req) {
  if (req.Height != 0) return req.Height;
  int64_t latest = tree_->Version();
  if (tree_->VersionExists(latest - 1)) return latest - 1;
  return latest;
}

Result<types::ResponseQuery> Store::Query(const types::RequestQuery& req) {
  // Checked before the path, so empty data gives this error even for an unknown path.
  if (req.Data.empty()) return errors::Fail(errors::Wrap(types::ErrTxDecode, "query cannot be zero length"));
  types::ResponseQuery res;
  if (req.Path == "/key") {
    res.Key = req.Data;
    // Pruning runs beside queries and may take the version while it is
    // read: a read that fails once the version is gone answers that it is
    // gone. Any other failure is the tree's and panics, with the error
    // itself or (proofs) with a text.
    auto gone = [&] {
      std::shared_lock lk(mu_);
      return !tree_->VersionExists(res.Height);
    };
    auto versionGone = [&] {
      return errors::Fail(errors::Wrapf(types::ErrInvalidRequest,
                                        "version {} does not exist: pruned while the query read it", res.Height));
    };
    // The height and a view of that saved version, taken together; value
    // and proof then come from the view, which later saves leave alone.
    std::optional<::varnel::ImmutableTree> view;
    {
      std::shared_lock lk(mu_);
      res.Height = getHeight(req);
      // A missing version is an ordinary answer, not an error: the response carries the key, the
      // chosen height and this log text.
      if (!tree_->VersionExists(res.Height)) {
        res.Log = "version does not exist";
        return res;
      }
      auto t = tree_->GetImmutable(res.Height);
      if (!t) {
        // Existence is tested again because the version may have gone since the check above; only
        // a failure on a version that is still there panics.
        if (!tree_->VersionExists(res.Height)) return versionGone();
        if (!req.Prove) throw errors::Panic(t.error());
        throw errors::Panic(fmt::format(
            "version exists in store but could not retrieve corresponding versioned tree in store, {}",
            t.error().Message()));
      }
      // The view has to outlive this block, which is why it is declared outside: the lock ends
      // here, and the slower reads that follow do not hold up writers.
      view.emplace(std::move(*t));
    }
    // Two layers: the outer result reports a failed read, the inner optional an absent key. An
    // absent key is no failure; it leaves Value empty and, with Prove set, selects the
    // non-membership proof.
    auto value = view->Get(req.Data);
    if (!value) {
      if (gone()) return versionGone();
      throw errors::Panic(value.error());
    }
    if (req.Prove) {
      auto proof = getProofFromTree(*view, req.Data, value->has_value());
      if (!proof) {
        if (gone()) return versionGone();
        throw errors::Panic(proof.error().Message());
      }
      res.ProofOps = std::move(*proof);
    }
    if (*value) res.Value = std::move(**value);
    return res;
  }
  // The current working state, under the lock every writer of the tree
  // takes: a write or save cannot change or free what the walk reads.
  std::shared_lock lk(mu_);
  // Also runs for paths that are rejected at the end, where the response is discarded.
  res.Height = getHeight(req);
  if (req.Path == "/subspace") {
    res.Key = req.Data;
    halvoro::store::internal::kv::v1beta1::Pairs pairs;
    // The query data is the prefix: "ab" walks from "ab" up to, but not including, "ac". The
    // iterator reads the live tree, so it must be finished before the lock is released.
    auto it = types::KVStorePrefixIterator(*this, OptView(req.Data));
    for (; it->Valid(); it->Next()) {
      auto* p = pairs.add_pairs();
      p->set_key(Bytes(it->Key()));
      p->set_value(Bytes(it->Value().value_or(BytesView())));
    }
    // An error at close discards the whole answer, so a list that may be incomplete is not
    // returned as a result.
    if (Error e = it->Close()) {
      throw errors::Panic(errors::WithCause("failed to close iterator: " + e.Message(), e));
    }
    if (!pairs.SerializeToString(&res.Value)) {
      throw errors::Panic(errors::New("failed to marshal KV pairs: protobuf encoding failed"));
    }
    return res;
  }
  return errors::Fail(errors::Wrapf(types::ErrUnknownRequest, "unexpected query path: {}", req.Path));
}

// ---- loading -----------------------------------------------------------------------

Result<std::shared_ptr<Store>> LoadStoreWithOpts(std::shared_ptr<db::DB> database,
                                                 std::shared_ptr<core::Logger> logger,
                                                 const types::StoreKeyRef& key, const types::CommitID& id,
                                                 uint64_t initialVersion, int cacheSize, bool disableFastNode,
                                                 std::vector<::varnel::Option> opts) {
  // From here on the version is at least 1, in the option as well as in the log line.
  if (initialVersion == 0) initialVersion = 1;
  opts.push_back(::varnel::InitialVersionOption(initialVersion));
  // The tree logs through a logger of its own; an absent one logs nothing.
  auto treeLogger = logger ? logger : core::NewNopLogger();
  auto tree = ::varnel::MutableTree::NewMutableTree(std::move(database), cacheSize, disableFastNode, treeLogger,
                                                    std::move(opts));
  if (!tree) return errors::Fail(tree.error());
  // Asked before LoadVersion so that the notice about a long wait appears ahead of the load. The
  // original logger is tested, not treeLogger, which is never null.
  auto upgradeable = (*tree)->IsUpgradeable();
  if (!upgradeable) return errors::Fail(upgradeable.error());
  if (*upgradeable && logger) {
    logger->Info("Upgrading VARNEL storage for faster queries + execution on live state. This may take a while",
                 {core::LogField{"store_key", key ? key->String() : std::string()},
                  core::LogField{"version", std::to_string(initialVersion)},
                  core::LogField{"commit", core::HexUpper(id.String())}});
  }
  // Nothing of the result but its error is used; the loaded state lives in the tree. On failure no
  // store is created.
  auto loaded = (*tree)->LoadVersion(id.Version);
  if (!loaded) return errors::Fail(loaded.error());
  if (logger) logger->Debug("Finished loading VARNEL tree");
  // Ownership of the tree passes to the adapter. That adapter type is what CheckOverwritable,
  // Import and LatestSavedVersion look for to recognise a writable store.
  return std::make_shared<Store>(std::make_unique<MutableTreeAdapter>(std::move(*tree)), std::move(logger));
}

// The false leaves the fast-node index enabled.
Result<std::shared_ptr<Store>> LoadStore(std::shared_ptr<db::DB> database, std::shared_ptr<core::Logger> logger,
                                         const types::StoreKeyRef& key, const types::CommitID& id,
                                         uint64_t initialVersion) {
  return LoadStoreWithOpts(std::move(database), std::move(logger), key, id, initialVersion, DefaultVarnelCacheSize,
                           false, {});
}

}  // namespace framework::store::varnel
