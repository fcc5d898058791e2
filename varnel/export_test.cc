// Export of a version and its import into an empty database: stream order,
// rebuilt node keys, equal root hashes and values, failures of the walk and
// of batch writes, and the importer's refusals.
#include <gtest/gtest.h>

#include <atomic>

#include "varnel/import.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using namespace varnel::testing;
namespace errors = framework::errors;

// A database over another whose reads, and batch writes, fail on demand.
class FailingDB final : public db::DB {
 public:
  explicit FailingDB(std::shared_ptr<db::DB> inner) : inner_(std::move(inner)) {}

  // Atomic, because the exporter's worker thread reads through this database while the test thread
  // sets the counter.
  std::atomic<int64_t> getsLeft{-1};  // reads before failing; -1: never
  std::atomic<bool> failBatchWrites{false};

  Result<OptBytes> Get(BytesView k) override {
    // fetch_sub returns the old value: with getsLeft at 2, two reads pass and the third finds 0
    // and fails. That failing read leaves the counter at -1, so reads made one after another pass
    // again afterwards.
    if (getsLeft.load() >= 0 && getsLeft.fetch_sub(1) <= 0) return errors::Fail(errors::New("disk read failed"));
    return inner_->Get(k);
  }
  Error Close() override { return inner_->Close(); }
  Error Delete(BytesView k) override { return inner_->Delete(k); }
  Error DeleteSync(BytesView k) override { return inner_->DeleteSync(k); }
  Result<bool> Has(BytesView k) override { return inner_->Has(k); }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView s, OptView e) override { return inner_->Iterator(s, e); }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView s, OptView e) override {
    return inner_->ReverseIterator(s, e);
  }
  // The batch keeps a plain pointer to this object, so the FailingDB must outlive the batches it
  // hands out.
  std::unique_ptr<db::Batch> NewBatch() override { return std::make_unique<Batch>(inner_->NewBatch(), this); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int n) override {
    return std::make_unique<Batch>(inner_->NewBatchWithSize(n), this);
  }
  Error Print() override { return Error(); }
  Error Set(BytesView k, OptView v) override { return inner_->Set(k, v); }
  Error SetSync(BytesView k, OptView v) override { return inner_->SetSync(k, v); }
  std::map<std::string, std::string> Stats() override { return {}; }

 private:
  // Collects its operations in the inner batch and looks at the owner's flag when written, so a
  // batch created before failBatchWrites is set fails as well.
  class Batch final : public db::Batch {
   public:
    Batch(std::unique_ptr<db::Batch> b, FailingDB* d) : b_(std::move(b)), d_(d) {}
    Error Close() override { return b_->Close(); }
    Error Delete(BytesView k) override { return b_->Delete(k); }
    Result<int64_t> GetByteSize() override { return b_->GetByteSize(); }
    Error Set(BytesView k, OptView v) override { return b_->Set(k, v); }
    // On failure the inner batch is not written, so none of its operations reach the inner
    // database.
    Error Write() override { return d_->failBatchWrites ? errors::New("disk full") : b_->Write(); }
    Error WriteSync() override { return d_->failBatchWrites ? errors::New("disk full") : b_->WriteSync(); }

   private:
    std::unique_ptr<db::Batch> b_;
    FailingDB* d_;
  };
  std::shared_ptr<db::DB> inner_;
};

// Every node of the stream, or the error that ended it.
Result<std::vector<ExportNode>> drain(Exporter& e) {
  std::vector<ExportNode> out;
  for (;;) {
    auto n = e.Next();
    if (!n) {
      // Tells the normal end from a failure. On any other error the nodes collected so far are
      // dropped, so a caller cannot take a partial stream for a whole one.
      if (n.error() == ErrorExportDone) return out;
      return errors::Fail(n.error());
    }
    out.push_back(std::move(*n));
  }
}

Result<std::vector<ExportNode>> exportVersion(MutableTree& t, int64_t version) {
  auto imm = t.GetImmutable(version);
  if (!imm) return errors::Fail(imm.error());
  auto e = imm->Export();
  if (!e) return errors::Fail(e.error());
  // The exporter is a local, so its destructor closes it and releases the version once drain has
  // returned, on failure too.
  return drain(**e);
}

// Returns the first error of Import, Add or Commit. Nodes must come in stream order, children
// before their parent, and Commit is reached after every Add has succeeded.
Error importAll(MutableTree& t, int64_t version, const std::vector<ExportNode>& nodes) {
  auto imp = t.Import(version);
  if (!imp) return imp.error();
  for (const ExportNode& n : nodes) {
    if (Error e = (*imp)->Add(n)) return e;
  }
  return (*imp)->Commit();
}

// Flattens the tree to key=value strings, so two trees can be compared by their entries, apart
// from node keys and hashes.
std::vector<std::string> contents(const ImmutableTree& t) {
  std::vector<std::string> out;
  auto r = t.IterateRange(std::nullopt, std::nullopt, true, [&](BytesView k, BytesView v) {
    out.push_back(std::string(k) + "=" + std::string(v));
    return false;
  });
  EXPECT_TRUE(r);
  return out;
}

TEST(ExportTest, ThreeKeyStreamAndRebuiltNodeKeys) {
  auto src = NewTree(MemDB());
  MustSet(*src, "a", "1");
  MustSet(*src, "b", "2");
  MustSet(*src, "c", "3");
  auto [hash, v] = MustSave(*src);
  auto nodes = exportVersion(*src, v);
  ASSERT_TRUE(nodes) << nodes.error().Message();
  // The tree is a beside an inner node over b and c. Post-order gives the leaves a and b and c,
  // then the inner node (key c, height 1), then the root (key b, height 2). Each inner key is the
  // smallest key on its right side.
  const std::vector<ExportNode> want = {
      {"a", "1", 1, 0}, {"b", "2", 1, 0}, {"c", "3", 1, 0}, {"c", std::nullopt, 1, 1}, {"b", std::nullopt, 1, 2}};
  EXPECT_EQ(*nodes, want);

  // At the same version: leaves get nonces 2, 3, 4, the inner node 5, the root 1.
  auto dst = NewTree(MemDB());
  ASSERT_FALSE(importAll(*dst, 1, *nodes));
  EXPECT_EQ(dst->Hash(), hash);
  EXPECT_EQ(dst->Version(), 1);
  const std::vector<std::pair<uint32_t, std::string>> nonces = {{2, "a"}, {3, "b"}, {4, "c"}, {5, "c"}, {1, "b"}};
  for (auto [nonce, key] : nonces) {
    auto n = dst->ndb().GetNode(NodeKey{1, nonce}.GetKey());
    ASSERT_TRUE(n) << nonce;
    EXPECT_EQ((*n)->key, key);
  }

  // At a later version: the root keeps its own version, stored as pruning
  // leaves the root of a deleted version (nonce 0), and the imported version
  // refers to it. Version 1 itself does not exist in this database.
  auto laterDB = MemDB();
  auto later = NewTree(laterDB);
  // The nodes carry version 1 while the import runs at version 3, so the root's own version and
  // the imported version differ here.
  ASSERT_FALSE(importAll(*later, 3, *nodes));
  EXPECT_EQ(later->Version(), 3);
  EXPECT_EQ(later->Hash(), hash);
  auto root = later->ndb().GetRoot(3);
  ASSERT_TRUE(root && *root);
  EXPECT_EQ(**root, (NodeKey{1, 0}.GetKey()));
  auto c = later->Get("c");
  ASSERT_TRUE(c && *c);
  EXPECT_EQ(**c, "3");
  EXPECT_FALSE(later->VersionExists(1));
  EXPECT_EQ(later->AvailableVersions(), (std::vector<int64_t>{3}));
  // Reopened, the same; and once the tree moves on and version 3 is pruned,
  // the old root goes with it.
  auto reopened = NewTree(laterDB);
  ASSERT_TRUE(reopened->Load());
  EXPECT_FALSE(reopened->VersionExists(1));
  EXPECT_EQ(reopened->AvailableVersions(), (std::vector<int64_t>{3}));
  // The root lies on the path to every leaf, so changing b makes a new root in version 4. The old
  // root is then needed by version 3 alone and can go when that version is deleted.
  MustSet(*reopened, "b", "changed");
  MustSave(*reopened);
  ASSERT_FALSE(reopened->DeleteVersionsTo(3));
  EXPECT_EQ(reopened->AvailableVersions(), (std::vector<int64_t>{4}));
  auto gone = reopened->ndb().Has(NodeKey{1, 0}.GetKey());
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// A saved version may have no root at all. The walk then pushes nothing and the stream ends at
// once; committing zero nodes must still create the version, with the hash of an empty tree.
TEST(ExportTest, EmptyTree) {
  auto src = NewTree(MemDB());
  MustSave(*src);
  auto nodes = exportVersion(*src, 1);
  ASSERT_TRUE(nodes);
  EXPECT_TRUE(nodes->empty());
  auto dst = NewTree(MemDB());
  ASSERT_FALSE(importAll(*dst, 1, {}));
  EXPECT_EQ(dst->Version(), 1);
  EXPECT_TRUE(dst->IsEmpty());
  EXPECT_EQ(dst->Hash(), EmptyHash());
}

TEST(ExportTest, RoundTripOfManyVersions) {
  // More than 20000 nodes, so that batches are written in the background.
  auto src = NewTree(MemDB());
  for (int v = 1; v <= 4; ++v) {
    // Some of these keys are not there: version 1 writes k00001, k00004, k00007 and so on, so
    // k00008 is missing. Remove must succeed for a missing key too.
    for (int i = 0; i < 4000; ++i) MustSet(*src, fmt::format("k{:05}", i * 3 + v), fmt::format("v{}-{}", v, i));
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(src->Remove(fmt::format("k{:05}", i * 7 + 1)));
    MustSave(*src);
  }
  // Version 2 is an older version with later ones above it, version 4 the latest.
  for (int64_t version : {2, 4}) {
    SCOPED_TRACE(version);
    auto imm = src->GetImmutable(version);
    ASSERT_TRUE(imm);
    auto nodes = exportVersion(*src, version);
    ASSERT_TRUE(nodes) << nodes.error().Message();
    // A binary tree with n leaves has n - 1 inner nodes. Version 4 holds the keys 1 to 12001 less
    // the 500 removed: 11501 leaves, hence 23001 nodes.
    EXPECT_EQ(nodes->size(), static_cast<size_t>(imm->Size() * 2 - 1));
    auto dst = NewTree(MemDB());
    Error err = importAll(*dst, version, *nodes);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(dst->Hash(), imm->Hash());
    auto got = dst->GetImmutable(version);
    ASSERT_TRUE(got);
    EXPECT_EQ(contents(*got), contents(*imm));
    // The imported tree goes on like any other.
    MustSet(*dst, "new", "x");
    auto [h, next] = MustSave(*dst);
    // Numbering goes on from the imported version, not from 1: after an import at 2 the next save
    // is 3.
    EXPECT_EQ(next, version + 1);
  }
}

TEST(ExportTest, WalkFailureIsReportedNotTakenForTheEnd) {
  auto base = MemDB();
  {
    auto src = NewTree(base, true);
    // 3000 leaves make 5999 nodes, far more than the 200 reads allowed below, so the walk cannot
    // finish before the failure.
    for (int i = 0; i < 3000; ++i) MustSet(*src, fmt::format("k{:05}", i), "v");
    MustSave(*src);
  }
  auto failing = std::make_shared<FailingDB>(base);
  auto t = NewTree(failing, true);  // a fresh node cache: the walk reads the database
  auto imm = t->GetImmutable(1);
  ASSERT_TRUE(imm);
  // Set after GetImmutable, so that loading the version does not use up the reads meant for the
  // walk.
  failing->getsLeft = 200;
  auto e = imm->Export();
  ASSERT_TRUE(e);
  auto nodes = drain(**e);
  // Nodes streamed before the failure do not count as success: drain must end with the read error.
  ASSERT_FALSE(nodes);
  EXPECT_NE(nodes.error().Message().find("disk read failed"), std::string::npos) << nodes.error().Message();
  auto again = (*e)->Next();  // stays failed
  // The worker has ended by now, so this answer comes from the error the exporter has kept, not
  // from a second read.
  ASSERT_FALSE(again);
  EXPECT_NE(again.error(), ErrorExportDone);
  (*e)->Close();
}

TEST(ExportTest, CloseStopsTheWalkAndReleasesTheVersion) {
  auto t = NewTree(MemDB());
  for (int i = 0; i < 500; ++i) MustSet(*t, fmt::format("k{:04}", i), "a");
  MustSave(*t);
  // Rewriting every other key replaces nodes of version 1, so deleting that version has nodes to
  // remove instead of finding everything shared with version 2.
  for (int i = 0; i < 500; i += 2) MustSet(*t, fmt::format("k{:04}", i), "b");
  MustSave(*t);
  auto imm = t->GetImmutable(1);
  ASSERT_TRUE(imm);
  auto e = imm->Export();
  ASSERT_TRUE(e);
  ASSERT_TRUE((*e)->Next());  // the walk is now blocked on a full queue
  // An Error is true when it holds a failure, so this expects a refusal. The same call must
  // succeed after Close.
  EXPECT_TRUE(t->DeleteVersionsTo(1));  // still being read
  (*e)->Close();
  // No waiting is needed: Close joins the worker and gives up the reader registration before it
  // returns.
  EXPECT_FALSE(t->DeleteVersionsTo(1));
  EXPECT_FALSE(t->VersionExists(1));
}

TEST(ExportTest, ExporterAndImporterRefusals) {
  auto nilTree = newExporter(nullptr);
  EXPECT_EQ(nilTree.error().Message(), "tree is nil: varnel/export newExporter failed to create");
  EXPECT_TRUE(errors::Is(nilTree.error(), ErrNotInitalizedTree));
  // A default-constructed tree has no node database, which leads to the second refusal.
  ImmutableTree noDB;
  auto noNdb = noDB.Export();
  EXPECT_EQ(noNdb.error().Message(), "tree.ndb is nil: varnel/export newExporter failed to create");
  EXPECT_TRUE(errors::Is(noNdb.error(), ErrNotInitalizedTree));

  auto saved = NewTree(MemDB());
  MustSet(*saved, "a", "1");
  // One unsaved key is enough to make the tree count as non-empty, while its version is still 0.
  EXPECT_EQ(saved->Import(1).error().Message(), "tree must be empty");
  MustSave(*saved);
  // The tree is still non-empty after the save, yet the version refusal answers now: the version
  // is checked before emptiness.
  EXPECT_EQ(saved->Import(1).error().Message(), "found database at version 1, must be 0");
  auto fresh = NewTree(MemDB());
  EXPECT_EQ(fresh->Import(-1).error().Message(), "imported version cannot be negative");

  // Both leaves are valid at import version 2, so a case built on them fails for the flaw it adds
  // and not for the leaves.
  const ExportNode leafA{"a", "1", 2, 0}, leafB{"b", "2", 2, 0};
  struct Case {
    std::string name;
    std::vector<ExportNode> nodes;
    std::string want;  // the first error of Add or Commit
  };
  // Some flaws surface in Add, others at Commit. An inner node that does not find two children
  // stays on the stack unlinked: leafA followed by a node of height 1 leaves two entries, and
  // Commit accepts a single root. A lone inner node passes that count but fails the size check,
  // having no leaves below it.
  const std::vector<Case> cases = {
      {"node above the import version", {{"a", "1", 3, 0}}, "node version 3 can't be greater than import version 2"},
      {"negative node version", {{"a", "1", -1, 0}}, "node version -1 cannot be negative"},
      {"node of version 0", {{"a", "1", 0, 0}}, "version must be greater than 0"},
      {"inner node without children", {leafA, {"b", std::nullopt, 2, 1}}, "invalid node structure, found stack size 2 when committing"},
      {"lone inner node", {{"b", std::nullopt, 2, 1}}, "size must be at least 1"},
      {"unlinked inner node as a child", {leafA, {"b", std::nullopt, 2, 1}, leafB, {"b", std::nullopt, 2, 2}}, "size must be at least 1"},
      {"inner node over a higher node", {leafA, {"b", std::nullopt, 2, 1}, {"c", std::nullopt, 2, 1}}, "invalid node structure, found stack size 3 when committing"},
      {"leaf without value", {{"a", std::nullopt, 2, 0}}, "value cannot be nil for leaf node"},
      {"inner node with value", {leafA, leafB, {"b", "x", 2, 1}}, "value must be nil for non-leaf node"},
      {"two roots", {leafA, leafB}, "invalid node structure, found stack size 2 when committing"},
      {"negative height", {{"a", std::nullopt, 2, -1}}, "node height -1 cannot be negative"},
      // No valid tree keeps more than height + 1 (at most 128) nodes waiting.
      {"flood of leaves", std::vector<ExportNode>(129, leafA), "invalid node structure, more than 128 nodes wait for a parent"},
  };
  // Import demands an empty tree at version 0, so each case gets its own database and cannot be
  // affected by nodes of the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewTree(MemDB());
    Error err = importAll(*t, 2, c.nodes);
    EXPECT_EQ(err.Message(), c.want);
  }

  auto t = NewTree(MemDB());
  auto imp = t->Import(2);
  ASSERT_TRUE(imp);
  EXPECT_EQ((*imp)->Add(nullptr).Message(), "node cannot be nil");
  (*imp)->Close();
  // After Close the importer stays usable as an object but refuses work: Add and Commit both
  // answer that no import is running.
  EXPECT_EQ((*imp)->Add(leafA), ErrNoImport);
  EXPECT_EQ((*imp)->Commit().Message(), "no import in progress");
}

TEST(ExportTest, BatchWriteFailuresAreReturned) {
  auto src = NewTree(MemDB());
  for (int i = 0; i < 6000; ++i) MustSet(*src, fmt::format("k{:05}", i), "v");
  MustSave(*src);
  auto nodes = exportVersion(*src, 1);
  ASSERT_TRUE(nodes);
  // The two stream sizes reach the two places where a write error can appear, and both must hand
  // the database's own error to the caller.
  for (bool large : {true, false}) {
    SCOPED_TRACE(large);
    auto failing = std::make_shared<FailingDB>(MemDB());
    auto dst = NewTree(failing);
    // Set once the tree exists, so the failure hits the importer's batches and not the opening of
    // the tree.
    failing->failBatchWrites = true;
    // 11999 nodes: the background write of the first 10000 fails at Commit;
    // a small stream fails at the final synced write.
    std::vector<ExportNode> stream = *nodes;
    // A single leaf is a complete tree and its own root, so the stream is valid and nothing but
    // the write can fail.
    if (!large) stream = {{"a", "1", 1, 0}};
    EXPECT_EQ(importAll(*dst, 1, stream).Message(), "disk full");
  }
}

}  // namespace
}  // namespace varnel
