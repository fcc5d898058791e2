/*
 * Checks the tree-backed key-value store from outside: commits and reloads, read-only views of old
 * versions, queries with and without proofs, pruning that cuts into a query, and export into a
 * second store. Writes made with Set become a numbered version at Commit, and the tests then read
 * those versions back by number. Panics are compared as text, while recoverable failures come back
 * as results. An Error tests true when it holds a failure, so EXPECT_FALSE around such a call
 * means that the call succeeded. The pruning test puts its own database wrapper under the store to
 * change records in the middle of a read.
 */
#include "framework/store/varnel/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/commitinfo/commit_info_proto.h"
#include "framework/store/db/db.h"
#include "framework/store/db/memdb.h"
#include "framework/store/db/testutil_test.h"
#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"
#include "framework/store/types/records.h"
#include "halvoro/store/internal/kv/v1beta1/kv.pb.h"
#include "olvenar/crypto/proof.pb.h"
#include "varnel/node.h"

namespace framework::store::varnel {
namespace {

using types::CommitID;

// Version 0 loads the latest saved version and a positive one loads exactly that version: after
// two commits, 1 gives the first state and 0 the second. Calls that share a database open the same
// data, since the store key is the same.
std::shared_ptr<Store> newStore(std::shared_ptr<db::DB> database = nullptr, int64_t version = 0) {
  if (!database) database = db::NewMemDB();
  auto s = LoadStore(database, nullptr, types::NewKVStoreKey("bank"), CommitID{version, {}}, 0);
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return *s;
}

// Catches errors::Panic only, so another exception leaves the helper and fails the test. When
// nothing panics it returns a marker text, which EXPECT_EQ can use to demand no panic and
// EXPECT_NE to demand one of whatever wording.
template <typename F>
std::string panicText(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

TEST(VarnelStore, CommitsVersionsFromOneAndReloads) {
  auto database = std::shared_ptr<db::DB>(db::NewMemDB());
  auto s = newStore(database);
  EXPECT_EQ(s->GetStoreType(), types::StoreType::StoreTypeVARNEL);
  EXPECT_EQ(s->LastCommitID().Version, 0);
  s->Set("a", "1");
  EXPECT_EQ(s->WorkingHash().size(), 32u);
  CommitID c1 = s->Commit();
  EXPECT_EQ(c1.Version, 1);
  EXPECT_EQ(c1, s->LastCommitID());
  s->Set("b", "2");
  s->Delete("a");
  CommitID c2 = s->Commit();
  EXPECT_EQ(c2.Version, 2);
  EXPECT_NE(c1.Hash, c2.Hash);

  // Version 2 is already saved when version 1 is loaded, so this checks that neither the delete of
  // "a" nor the new "b" shows up in the older state.
  auto reloaded = newStore(database, 1);
  EXPECT_EQ(reloaded->LastCommitID(), c1);
  EXPECT_EQ(reloaded->Get("a"), "1");
  EXPECT_FALSE(reloaded->Has("b"));
  auto latest = newStore(database, 0);
  EXPECT_EQ(latest->LastCommitID(), c2);
}

TEST(VarnelStore, InitialVersionAndPruningOptions) {
  auto s = newStore();
  s->SetInitialVersion(10);
  s->Set("k", "v");
  EXPECT_EQ(s->Commit().Version, 10);
  // Nothing was written since the last commit, yet committing still makes a new version.
  EXPECT_EQ(s->Commit().Version, 11);
  EXPECT_EQ(panicText([&] { s->GetPruning(); }), "cannot get pruning options on an initialized VARNEL store");
  EXPECT_EQ(panicText([&] { s->SetPruning({}); }), "cannot set pruning options on an initialized VARNEL store");
}

TEST(VarnelStore, SetChecksAndFailedTreeWritesPanic) {
  auto s = newStore();
  EXPECT_EQ(panicText([&] { s->Set("", "v"); }), "key is nil or empty");
  EXPECT_EQ(panicText([&] { s->Set("k", std::nullopt); }), "value is nil");

  // A tree whose nodes cannot be read any more: the write must not pass.
  auto dir = std::filesystem::temp_directory_path() / (fmt::format("qv-varnel-store-{}", ::getpid()));
  // An ASSERT that fails leaves the test before the removal at its end, and process ids are
  // reused, so a leftover directory is cleared first.
  std::filesystem::remove_all(dir);
  {
    auto opened = db::NewDB("tree", std::string(db::GoLevelDBBackend), dir.string());
    ASSERT_TRUE(opened.has_value());
    std::shared_ptr<db::DB> database = std::move(*opened);
    auto w = newStore(database);
    for (int i = 0; i < 200; ++i) w->Set(fmt::format("key{}", i), "value");
    w->Commit();
    auto r = LoadStoreWithOpts(database, nullptr, types::NewKVStoreKey("bank"), CommitID{1, {}}, 0, 1, true, {});
    ASSERT_TRUE(r.has_value());
    // Closed while r is still in use, so the nodes that its next write needs cannot be read. Set
    // must panic then, because a normal return would hide a lost write.
    ASSERT_FALSE(database->Close());
    EXPECT_NE(panicText([&] { (*r)->Set("key77x", "v"); }), "<no panic>");
  }
  // The block has ended, so the stores and the database handle it owned are released before the
  // files are deleted.
  std::filesystem::remove_all(dir);
}

TEST(VarnelStore, ReadOnlyViews) {
  auto s = newStore();
  s->Set("a", "1");
  s->Commit();
  s->Set("a", "2");
  s->Commit();

  auto future = s->GetImmutable(3);
  ASSERT_FALSE(future.has_value());
  EXPECT_EQ(future.error().Message(),
            "version mismatch on immutable VARNEL tree; version does not exist. Version has either been pruned, or is "
            "for a future block height");

  auto v1 = s->GetImmutable(1);
  ASSERT_TRUE(v1.has_value());
  auto view = *v1;
  EXPECT_EQ(view->Get("a"), "1");
  EXPECT_TRUE(view->VersionExists(1));
  // Version 2 exists in the store, but a view knows only its own version.
  EXPECT_FALSE(view->VersionExists(2));
  EXPECT_TRUE(view->GetAllVersions().empty());
  EXPECT_EQ(view->LastCommitID().Version, 1);
  auto again = view->tree().GetImmutable(2);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "version mismatch on immutable VARNEL tree; got: 2, expected: 1");

  // op is the name of the tree operation that the panic text carries, which can differ from the
  // store method called: Delete ends in Remove and Commit in SaveVersion.
  struct Case {
    const char* op;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Set", [&] { view->Set("a", "3"); }},
      {"Remove", [&] { view->Delete("a"); }},
      {"SaveVersion", [&] { view->Commit(); }},
      {"WorkingHash", [&] { view->WorkingHash(); }},
      {"DeleteVersionsTo", [&] { (void)view->DeleteVersionsTo(1); }},
      {"SetInitialVersion", [&] { view->SetInitialVersion(5); }},
      {"LoadVersionForOverwriting", [&] { (void)view->LoadVersionForOverwriting(1); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panicText(c.call), fmt::format("cannot call '{}' on an immutable VARNEL tree", c.op)) << c.op;
  }
  // The branch of a read-only view reads the version and cannot write it back.
  auto branch = std::dynamic_pointer_cast<types::KVStore>(view->CacheWrap());
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->Get("a"), "1");
}

TEST(VarnelStore, QueryHeightsAndPaths) {
  auto s = newStore();
  for (int v = 1; v <= 5; ++v) {
    s->Set("k", fmt::format("v{}", v));
    s->Commit();
  }
  types::RequestQuery req{"k", "/key", 0, false};
  auto res = s->Query(req);
  ASSERT_TRUE(res.has_value());
  // With height 0 the store picks the version before the last one when there is one: 5 - 1 = 4,
  // not 5.
  EXPECT_EQ(res->Height, 4);
  EXPECT_EQ(res->Value, "v4");
  EXPECT_EQ(res->Key, "k");
  EXPECT_FALSE(res->ProofOps);

  // A version that was never committed does not make the query fail as a result. The answer
  // repeats the height and gives the reason in Log, so a caller must look there to tell it from an
  // absent key, whose value is empty too.
  req.Height = 9;
  res = s->Query(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->Height, 9);
  EXPECT_EQ(res->Log, "version does not exist");
  EXPECT_TRUE(res->Value.empty());

  auto empty = s->Query(types::RequestQuery{"", "/key", 0, false});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "query cannot be zero length: tx parse error");
  EXPECT_TRUE(errors::Is(empty.error(), types::ErrTxDecode));

  auto bad = s->Query(types::RequestQuery{"k", "/store", 0, false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "unexpected query path: /store: unknown request");

  // Only one version: height 0 answers from it.
  auto one = newStore();
  one->Set("k", "x");
  one->Commit();
  res = one->Query(types::RequestQuery{"k", "/key", 0, false});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->Height, 1);
  EXPECT_EQ(res->Value, "x");
}

// A database that runs a hook once, before the first read of a watched key,
// and that can fail batch writes: once limited, only `allowed` more writes
// of batches holding records succeed.
class HookDB final : public db::testing::ForwardingDB {
 public:
  using ForwardingDB::ForwardingDB;
  void Watch(Bytes key, std::function<void()> hook) {
    key_ = std::move(key);
    hook_ = std::move(hook);
  }
  // The allowance is shared by all batches of this database, not given to each one. It stays in
  // force until Unlimit or another call changes it.
  void LimitWrites(int allowed) { allowed_ = allowed; }
  void Unlimit() { allowed_ = -1; }

  Result<OptBytes> Get(BytesView key) override {
    // The exchange clears hook_ before the hook is called, so a read of the same key inside the
    // hook does not start it again. The inner read comes afterwards, so the caller sees the state
    // that the hook left.
    if (hook_ && key == key_) std::exchange(hook_, nullptr)();
    return inner_->Get(key);
  }
  // A batch keeps a reference to this database to reach the shared allowance, so the database must
  // outlive its batches.
  std::unique_ptr<db::Batch> NewBatch() override { return std::make_unique<LimitedBatch>(*this, inner_->NewBatch()); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int) override { return NewBatch(); }

 private:
  class LimitedBatch final : public db::Batch {
   public:
    LimitedBatch(HookDB& db, std::unique_ptr<db::Batch> inner) : db_(db), inner_(std::move(inner)) {}
    Error Close() override { return inner_->Close(); }
    Error Delete(BytesView key) override {
      ++records_;
      return inner_->Delete(key);
    }
    Result<int64_t> GetByteSize() override { return inner_->GetByteSize(); }
    Error Set(BytesView key, OptView value) override {
      ++records_;
      return inner_->Set(key, value);
    }
    Error Write() override { return Allowed() ? inner_->Write() : errors::New("write refused"); }
    Error WriteSync() override { return Allowed() ? inner_->WriteSync() : errors::New("write refused"); }

   private:
    // A yes under a limit uses up one allowed write, so this must be called once per write. With
    // allowed_ at 1 and one record in the batch, the first call returns true and leaves 0, and the
    // next returns false. A batch without records passes and costs nothing, so empty flushes do
    // not shift which write fails.
    bool Allowed() {
      if (db_.allowed_ < 0 || records_ == 0) return true;
      if (db_.allowed_ == 0) return false;
      --db_.allowed_;
      return true;
    }
    HookDB& db_;
    std::unique_ptr<db::Batch> inner_;
    int records_ = 0;
  };

  Bytes key_;
  std::function<void()> hook_;
  int allowed_ = -1;
};

// Pruning runs beside queries (the tree's background task): a version can
// go between the query's check that it exists and its read of the version's
// root, also partly, when a pruning fails after its first records left.
// Either is an error answer, never a panic out of Query.
TEST(VarnelStore, KeyQueryAtAVersionPrunedMeanwhileIsAnError) {
  struct Case {
    const char* name;
    bool prove;
    bool pruningFails;
  };
  const Case cases[] = {
      {"pruned", false, false},
      {"pruned, proven", true, false},
      {"pruning failed halfway", false, true},
      {"pruning failed halfway, proven", true, true},
  };
  for (const auto& c : cases) {
    auto database = std::make_shared<HookDB>(db::NewMemDB());
    // Every record of a pruning reaches the database on its own.
    auto loaded = LoadStoreWithOpts(database, nullptr, types::NewKVStoreKey("bank"), CommitID{}, 0, 1000, false,
                                    {::varnel::FlushThresholdOption(1)});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    auto s = *loaded;
    for (int v = 1; v <= 3; ++v) {
      // Each version rewrites all eight keys, so version 1 has nodes that later versions do not
      // use, and pruning it has more to delete than the root.
      for (int k = 0; k < 8; ++k) s->Set(fmt::format("k{}", k), fmt::format("v{}", v));
      s->Commit();
    }
    // The hook prunes directly in the node database below the adapter. The cast by reference
    // throws if the store holds another kind of tree.
    auto& ndb = dynamic_cast<MutableTreeAdapter&>(s->tree()).tree().ndb();
    // The root record of version 1, read when the query takes its view.
    database->Watch(::varnel::nodeDBKey(::varnel::GetRootKey(1)), [&] {
      if (c.pruningFails) {
        // The root's deletion is written, the next write fails.
        database->LimitWrites(1);
        EXPECT_TRUE(ndb.deleteVersionsTo(1));
        database->Unlimit();
      } else {
        EXPECT_FALSE(ndb.deleteVersionsTo(1));
        // Writes out what the pruning left in the pending batch, so that version 1 is gone before
        // the watched read goes on.
        EXPECT_FALSE(ndb.Commit());
      }
    });
    // Starts as an error of another kind, so a Query that panics leaves a result that the checks
    // on the error below reject as well.
    Result<types::ResponseQuery> res = errors::Fail(errors::New("not run"));
    EXPECT_EQ(panicText([&] { res = s->Query(types::RequestQuery{"k1", "/key", 1, c.prove}); }), "<no panic>")
        << c.name;
    // Had the hook not run, version 1 would still be readable and this would fail, so it also
    // shows that the pruning fell inside the query.
    ASSERT_FALSE(res.has_value()) << c.name << ": answered " << res->Value;
    EXPECT_TRUE(errors::Is(res.error(), types::ErrInvalidRequest)) << c.name << ": " << res.error().Message();
    EXPECT_EQ(res.error().Message(), "version 1 does not exist: pruned while the query read it: invalid request")
        << c.name;
    // This holds for the halfway cases too: with its root record gone, a version no longer counts
    // as existing, even when other records of it remain.
    EXPECT_FALSE(s->VersionExists(1)) << c.name;
    EXPECT_EQ(s->GetAllVersions(), (std::vector<int64_t>{2, 3})) << c.name;
    // Later versions still answer.
    auto later = s->Query(types::RequestQuery{"k1", "/key", 2, c.prove});
    ASSERT_TRUE(later.has_value()) << c.name << ": " << later.error().Message();
    EXPECT_EQ(later->Value, "v2") << c.name;
  }
}

TEST(VarnelStore, SubspaceListsCurrentPairs) {
  auto s = newStore();
  s->Set("p/1", "a");
  s->Set("p/2", "b");
  s->Set("q/1", "c");
  s->Commit();
  s->Set("p/3", "");  // an empty value is a value
  s->Commit();
  // The requested key is a prefix: p/1, p/2 and p/3 match and q/1 does not. The pairs come back in
  // key order as one serialized message.
  auto res = s->Query(types::RequestQuery{"p/", "/subspace", 1, false});
  ASSERT_TRUE(res.has_value());
  halvoro::store::internal::kv::v1beta1::Pairs pairs;
  ASSERT_TRUE(pairs.ParseFromString(res->Value));
  ASSERT_EQ(pairs.pairs_size(), 3);  // the current state, whatever the height
  EXPECT_EQ(pairs.pairs(0).key(), "p/1");
  EXPECT_EQ(pairs.pairs(1).value(), "b");
  EXPECT_EQ(pairs.pairs(2).key(), "p/3");
  EXPECT_EQ(res->Key, "p/");
}

TEST(VarnelStore, KeyProofsVerifyAgainstTheStoreHash) {
  auto s = newStore();
  for (int i = 0; i < 50; ++i) s->Set(fmt::format("key{}", i * 2), fmt::format("value{}", i));
  CommitID c = s->Commit();
  s->Set("key4", "changed");  // working changes play no part
  s->Commit();

  // Keys exist for even numbers from key0 to key98, and key10 was written at i = 5. The absent
  // keys lie between two stored keys, before the first and after the last, because at either end a
  // proof of absence has a neighbour on one side only.
  for (const std::string key : {"key10", "key11", "a", "zzz"}) {
    auto res = s->Query(types::RequestQuery{key, "/key", 1, true});
    ASSERT_TRUE(res.has_value());
    ASSERT_TRUE(res->ProofOps);
    ASSERT_EQ(res->ProofOps->ops_size(), 1);
    const auto& op = res->ProofOps->ops(0);
    EXPECT_EQ(op.type(), "ics23:varnel");
    EXPECT_EQ(op.key(), key);
    auto proof = ics23::DecodeCommitmentProof(op.data());
    ASSERT_TRUE(proof.has_value());
    const bool present = key == "key10";
    if (present) {
      EXPECT_EQ(res->Value, "value5");
      EXPECT_FALSE(ics23::VerifyMembership(ics23::VarnelSpec(), c.Hash, *proof, key, res->Value));
      // One changed bit in the root hash, or a value other than the stored one, must make the same
      // proof fail. Without these checks a verifier that accepts everything would pass.
      Bytes flipped = c.Hash;
      flipped[3] ^= 1;
      EXPECT_TRUE(ics23::VerifyMembership(ics23::VarnelSpec(), flipped, *proof, key, res->Value));
      EXPECT_TRUE(ics23::VerifyMembership(ics23::VarnelSpec(), c.Hash, *proof, key, "value6"));
    } else {
      EXPECT_TRUE(res->Value.empty());
      EXPECT_FALSE(ics23::VerifyNonMembership(ics23::VarnelSpec(), c.Hash, *proof, key));
    }
  }
}

TEST(VarnelStore, ExportImportRoundTrip) {
  auto s = newStore();
  for (int i = 0; i < 100; ++i) s->Set(fmt::format("k{}", i), fmt::format("v{}", i));
  CommitID c = s->Commit();
  s->Set("k1", "later");
  s->Commit();

  auto missing = s->Export(7);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message().rfind("varnel export failed for version 7: ", 0), 0u);

  auto exp = s->Export(1);
  ASSERT_TRUE(exp.has_value()) << exp.error().Message();
  auto target = newStore();
  auto imp = target->Import(1);
  ASSERT_TRUE(imp.has_value()) << imp.error().Message();
  for (;;) {
    // The end of the export arrives as the error ErrorExportDone, so the loop has to tell it from
    // a real failure before it stops.
    auto n = (*exp)->Next();
    if (!n) {
      ASSERT_TRUE(errors::Is(n.error(), ::varnel::ErrorExportDone)) << n.error().Message();
      break;
    }
    ASSERT_FALSE((*imp)->Add(&*n));
  }
  ASSERT_FALSE((*imp)->Commit());
  // Version and root hash both match the source, although the source had moved on to version 2
  // before the export began.
  EXPECT_EQ(target->LastCommitID(), c);
  EXPECT_EQ(target->Get("k1"), "v1");

  auto view = s->GetImmutable(1);
  ASSERT_TRUE(view.has_value());
  // Import on a view answers with an error, unlike the writes on a view, which panic.
  auto ro = (*view)->Import(1);
  ASSERT_FALSE(ro.has_value());
  EXPECT_EQ(ro.error().Message(), "varnel import failed: unable to find mutable tree");
}

}  // namespace
}  // namespace framework::store::varnel
