/*
 * Exercises snapshot creation, listing, pruning and both kinds of restore against real chunk files
 * and a metadata database in a temporary directory, with an in-memory MapSnapshotter as the
 * multistore. A typical test builds a source Node, calls Create, reads the chunks back as strings
 * and feeds them to a second Node, whose maps must end up equal to the source's. Failure tests
 * compare the error text, and several then check that nothing was installed or listed. An Error
 * converts to true when it holds a failure, so ASSERT_FALSE around a call means that the call must
 * succeed.
 */
#include "framework/store/snapshots/manager.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "framework/core/bytes.h"
#include "framework/store/snapshots/map_snapshotter_testutil.h"
#include "framework/store/snapshots/stream.h"
#include "framework/store/snapshots/types/errors.h"

namespace framework::store::snapshots {
namespace {

using testutil::MakeStores;
using testutil::MapSnapshotter;

// Returns the raw 32-byte digest, not hex, since that is the form snapshots carry. It uses
// OpenSSL's one-shot function rather than the Sha256 class the manager holds, so the expected
// values are computed apart from it.
core::Bytes Sha(core::BytesView b) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), out);
  return core::Bytes(reinterpret_cast<char*>(out), sizeof out);
}

// A database whose reverse iterators can be held at their creation, to keep
// a prune running while the test acts.
class GateDB final : public db::DB {
 public:
  explicit GateDB(std::unique_ptr<db::DB> inner) : inner_(std::move(inner)) {}
  // Call before starting the operation to be held. Clearing entered_ keeps WaitEntered from
  // returning because of an earlier hold.
  void Arm() {
    std::lock_guard lk(mu_);
    armed_ = true;
    entered_ = false;
  }
  // Returns once a ReverseIterator call has arrived since the last Arm; with no such call it
  // blocks forever.
  void WaitEntered() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    armed_ = false;
    cv_.notify_all();
  }

  Error Close() override { return inner_->Close(); }
  Error Delete(BytesView k) override { return inner_->Delete(k); }
  Error DeleteSync(BytesView k) override { return inner_->DeleteSync(k); }
  Result<core::OptBytes> Get(BytesView k) override { return inner_->Get(k); }
  Result<bool> Has(BytesView k) override { return inner_->Has(k); }
  Result<std::unique_ptr<db::Iterator>> Iterator(core::OptView s, core::OptView e) override {
    return inner_->Iterator(s, e);
  }
  std::unique_ptr<db::Batch> NewBatch() override { return inner_->NewBatch(); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int n) override { return inner_->NewBatchWithSize(n); }
  Error Print() override { return inner_->Print(); }
  // While armed, the call reports its arrival and sleeps until Release; otherwise it goes straight
  // to the inner database. Forward iterators and plain reads are not held.
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(core::OptView s, core::OptView e) override {
    std::unique_lock lk(mu_);
    if (armed_) {
      entered_ = true;
      cv_.notify_all();
      // Waiting gives up mu_, which is what lets WaitEntered and Release take it meanwhile.
      cv_.wait(lk, [&] { return !armed_; });
    }
    // The lock guards only the gate flags, so it is dropped before the real database call.
    lk.unlock();
    return inner_->ReverseIterator(s, e);
  }
  Error Set(BytesView k, core::OptView v) override { return inner_->Set(k, v); }
  Error SetSync(BytesView k, core::OptView v) override { return inner_->SetSync(k, v); }
  std::map<std::string, std::string> Stats() override { return inner_->Stats(); }

 private:
  std::unique_ptr<db::DB> inner_;
  std::mutex mu_;
  // Held iterators and WaitEntered sleep on this one variable with different conditions, hence
  // notify_all: notify_one could wake a thread whose condition is still false and leave the right
  // one asleep.
  std::condition_variable cv_;
  bool armed_ = false, entered_ = false;
};

// A node's snapshot directory, metadata database and manager.
struct Node {
  // `stores` and `latest` fill the snapshotter; the defaults give an empty target for a restore.
  explicit Node(types::SnapshotOptions opts, testutil::Stores stores = {}, uint64_t latest = 0)
      : ms(std::move(stores), latest) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv-snapmgr-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto inner = db::NewDB("metadata", std::string(db::GoLevelDBBackend), dir);
    EXPECT_TRUE(inner.has_value());
    db = std::make_shared<GateDB>(std::move(*inner));
    store = std::shared_ptr<Store>(NewStore(db, dir + "/snapshots").value());
    mgr = NewManager(store, opts, &ms, {}, nullptr);
    // Small chunks make a few thousand pairs span several of them, which the tests on chunk order
    // and on a damaged later chunk depend on.
    mgr->SetChunkSize(64 * 1024);
  }
  // The manager goes first: its destructor joins background tasks that may still use the store and
  // `ms`, which it holds by raw pointer. The directory is removed only after that.
  ~Node() {
    mgr.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  // Reads the chunks in index order. The first value() unwraps the Result and the second the
  // optional, so a missing chunk file fails here instead of yielding an empty string.
  std::vector<std::string> Chunks(const types::Snapshot& s) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < s.Chunks; ++i) out.push_back(mgr->LoadChunk(s.Height, s.Format, i).value().value());
    return out;
  }

  std::string dir;
  MapSnapshotter ms;
  std::shared_ptr<GateDB> db;
  std::shared_ptr<Store> store;
  std::unique_ptr<Manager> mgr;
};

// Feeds every chunk; the result of the last call.
Result<bool> FeedAll(Manager& m, const std::vector<std::string>& chunks) {
  // Stays false when `chunks` is empty: no error, but no completed restore either.
  Result<bool> done = false;
  for (const auto& c : chunks) {
    done = m.RestoreChunk(c);
    // Tests for an error, not for the bool inside. An accepted chunk that is not the last yields
    // false and the loop must go on.
    if (!done) return done;
  }
  return done;
}

TEST(ManagerTest, SnapshotIsListedAndRestoresIntoAnEmptyTarget) {
  Node src(types::NewSnapshotOptions(0, 0), MakeStores(30000), 100);
  auto s = src.mgr->Create(100);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Height, 100u);
  EXPECT_EQ(s->Format, types::CurrentFormat);
  ASSERT_GT(s->Chunks, 2u);
  // The height is announced once before pruning could reach it and handed back once through
  // PruneSnapshotHeight afterwards.
  EXPECT_EQ(src.ms.announced(), std::vector<int64_t>{100});
  EXPECT_EQ(src.ms.pruned(), std::vector<int64_t>{100});

  auto list = src.mgr->List();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front(), *s);

  auto chunks = src.Chunks(*s);
  std::string all;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // The last chunk holds whatever remains, so only those before it have to be exactly 65536
    // bytes.
    if (i + 1 < chunks.size()) {
      EXPECT_EQ(chunks[i].size(), 64u * 1024) << i;
    }
    EXPECT_EQ(s->Metadata.ChunkHashes[i], Sha(chunks[i]));
    all += chunks[i];
  }
  // The snapshot hash covers the chunks joined in order, not the list of their hashes.
  EXPECT_EQ(s->Hash, Sha(all));
  // One past the last index is no error: the Result succeeds and holds nullopt.
  EXPECT_FALSE(src.mgr->LoadChunk(100, 3, s->Chunks).value().has_value());

  Node dst(types::NewSnapshotOptions(0, 0));
  ASSERT_FALSE(dst.mgr->Restore(*s));
  // The operation stays taken between calls, from Restore to the last chunk. The refused second
  // offer must not disturb the first, which goes on to complete below.
  EXPECT_EQ(dst.mgr->Restore(*s).Message(), "a restore operation is in progress: conflict");
  auto done = FeedAll(*dst.mgr, chunks);
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_TRUE(*done);
  EXPECT_EQ(dst.ms.stores(), src.ms.stores());
  EXPECT_EQ(dst.ms.latest(), 100u);
  // The restored snapshot is served on; the manager is idle again.
  EXPECT_EQ(dst.mgr->List().value(), std::vector<types::Snapshot>{*s});
  EXPECT_EQ(dst.mgr->LoadChunk(100, 3, 1).value(), chunks[1]);
  EXPECT_EQ(dst.mgr->RestoreChunk(chunks[0]).error().Message(),
            "no restore operation in progress: internal logic error");
  // Prune is exclusive too, so its success shows that the finished restore released the operation.
  EXPECT_TRUE(dst.mgr->Prune(1).has_value());
}

TEST(ManagerTest, CorruptedChunkIsRefusedAndNothingIsInstalled) {
  Node src(types::NewSnapshotOptions(0, 0), MakeStores(20000), 100);
  auto s = src.mgr->Create(100).value();
  auto chunks = src.Chunks(s);
  // With three or more chunks, index 1 is a middle one, so the refusal comes from the chunk's own
  // hash and not from the checks at the end of the stream.
  ASSERT_GE(chunks.size(), 3u);

  Node dst(types::NewSnapshotOptions(0, 0));
  ASSERT_FALSE(dst.mgr->Restore(s));
  ASSERT_TRUE(dst.mgr->RestoreChunk(chunks[0]).has_value());
  std::string bad = chunks[1];
  // Flipping a single bit keeps the length, leaving the hash as the only thing that can tell the
  // chunks apart.
  bad[100] ^= 1;
  auto refused = dst.mgr->RestoreChunk(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(errors::Is(refused.error(), types::ErrChunkHashMismatch));
  EXPECT_EQ(refused.error().Message(), "expected " + core::HexLower(s.Metadata.ChunkHashes[1]) + ", got " +
                                           core::HexLower(Sha(bad)) + ": chunk hash verification failed");
  EXPECT_EQ(dst.ms.restores(), 0);
  EXPECT_TRUE(dst.ms.stores().empty());

  // The same index is still expected: the good chunk continues the restore.
  auto done = FeedAll(*dst.mgr, std::vector<std::string>(chunks.begin() + 1, chunks.end()));
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_TRUE(*done);
  EXPECT_EQ(dst.ms.stores(), src.ms.stores());
}

TEST(ManagerTest, VerifiedButBadSnapshotsInstallNothingAndAreNotServed) {
  Node src(types::NewSnapshotOptions(0, 0), MakeStores(5000), 100);
  auto good = src.mgr->Create(100).value();
  // Garbage hashes are made to fit its bytes, so both the per-chunk and the whole-stream hash
  // checks pass and only decoding can fail. In wrongTotal the content is a real stream and only
  // the total differs.
  auto chunks = src.Chunks(good);

  // Chunks whose hashes match but whose content is no snapshot stream.
  types::Snapshot garbage{100, 3, 2, Sha("junk1junk2"), {{Sha("junk1"), Sha("junk2")}}};
  // Chunks that match their hashes but not the snapshot hash.
  types::Snapshot wrongTotal = good;
  wrongTotal.Hash = Sha("other");
  struct Case {
    const char* name;
    types::Snapshot snapshot;
    std::vector<std::string> chunks;
    std::string err;
  };
  const Case cases[] = {
      {"not a stream", garbage, {"junk1", "junk2"}, "zlib failure: zlib: invalid header"},
      {"snapshot hash", wrongTotal, chunks, "snapshot hash mismatch: expected "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node dst(types::NewSnapshotOptions(0, 0));
    ASSERT_FALSE(dst.mgr->Restore(c.snapshot));
    auto done = FeedAll(*dst.mgr, c.chunks);
    ASSERT_FALSE(done.has_value());
    // A substring match, because the snapshot hash message goes on with the digests.
    EXPECT_NE(done.error().Message().find(c.err), std::string::npos) << done.error().Message();
    EXPECT_EQ(dst.ms.restores(), 0);
    EXPECT_TRUE(dst.mgr->List().value().empty());
    // The failed restore has ended; a new one can start and complete.
    ASSERT_FALSE(dst.mgr->Restore(good));
    // value_or(false) makes both an error and an unfinished restore fail the assertion.
    ASSERT_TRUE(FeedAll(*dst.mgr, chunks).value_or(false));
    EXPECT_EQ(dst.ms.stores(), src.ms.stores());
  }
}

TEST(ManagerTest, RestoreOfferChecks) {
  // One node serves all the cases, so a refused offer that left the restore operation taken would
  // make the next case fail with a conflict.
  Node n(types::NewSnapshotOptions(0, 0));
  // Short strings do as hashes here: the offer checks count them, and no chunk is ever compared
  // with them.
  const types::Metadata two{{"a", "b"}};
  struct Case {
    types::Snapshot s;
    std::string err;
    errors::Error kind;
  };
  const Case cases[] = {
      {{5, 3, 0, "", {}}, "no chunks: invalid snapshot metadata", types::ErrInvalidMetadata},
      {{5, 3, 3, "", two}, "snapshot has 2 chunk hashes, but 3 chunks: invalid snapshot metadata",
       types::ErrInvalidMetadata},
      {{5, 2, 2, "", two}, "snapshot format 2: unknown snapshot format", types::ErrUnknownFormat},
      {{0, 3, 2, "", two}, "cannot restore snapshot at height 0: internal logic error", store::types::ErrLogic},
      {{uint64_t{1} << 63, 3, 2, "", two},
       "snapshot height 9223372036854775808 cannot exceed 9223372036854775807: invalid snapshot metadata",
       types::ErrInvalidMetadata},
  };
  for (const auto& c : cases) {
    auto err = n.mgr->Restore(c.s);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_TRUE(errors::Is(err, c.kind)) << c.err;
  }
  // None of the refused offers may have opened a restore.
  EXPECT_EQ(n.mgr->RestoreChunk("x").error().Message(), "no restore operation in progress: internal logic error");
  EXPECT_EQ(n.mgr->RestoreLocalSnapshot(7, 3).Message(), "snapshot doesn't exist, height: 7, format: 3");
}

// Writes `payloads` and, on restore, reads `reads` payloads (all when -1).
class TestExtension final : public types::ExtensionSnapshotter {
 public:
  TestExtension(std::string name, std::vector<std::string> payloads, int reads = -1)
      : name_(std::move(name)), payloads_(std::move(payloads)), reads_(reads) {}
  // A negative reads_ reads until ErrEOF, which is the normal end of the payloads and not a
  // failure. Otherwise it stops after reads_ payloads and still returns success, so noticing the
  // leftovers is up to the manager: with payloads p1 and p2 and reads_ 1, p2 remains unread.
  Error RestoreExtension(uint64_t, uint32_t, const types::ExtensionPayloadReader& read) override {
    for (int i = 0; reads_ < 0 || i < reads_; ++i) {
      auto p = read();
      if (!p) return errors::Is(p.error(), types::ErrEOF) ? Error() : p.error();
      restored.push_back(*p);
    }
    return Error();
  }
  Error SnapshotExtension(uint64_t, const types::ExtensionPayloadWriter& write) override {
    for (const auto& p : payloads_) {
      if (auto err = write(p)) return err;
    }
    return Error();
  }
  uint32_t SnapshotFormat() const override { return 1; }
  std::string SnapshotName() const override { return name_; }
  std::vector<uint32_t> SupportedFormats() const override { return supported; }

  // Public and changeable so that a test can leave out format 1, the one SnapshotFormat reports.
  std::vector<uint32_t> supported{1};
  std::vector<std::string> restored;

 private:
  std::string name_;
  std::vector<std::string> payloads_;
  int reads_;
};

TEST(ManagerTest, Extensions) {
  Node src(types::NewSnapshotOptions(0, 0), MakeStores(100), 100);
  auto bad = std::make_shared<TestExtension>("bad", std::vector<std::string>{});
  bad->supported = {2};
  auto a = std::make_shared<TestExtension>("a", std::vector<std::string>{"p1", "p2"});
  auto b = std::make_shared<TestExtension>("b", std::vector<std::string>{});
  // The extension writes format 1 but supports only 2, so it could not read its own snapshots
  // back.
  EXPECT_EQ(src.mgr->RegisterExtensions({bad}).Message(), "snapshotter doesn't support its own snapshot format: bad 1");
  // Registered out of name order. Extension b has no payloads, yet the last case below shows that
  // the snapshot still names it and that a restore needs it.
  ASSERT_FALSE(src.mgr->RegisterExtensions({b, a}));
  EXPECT_EQ(src.mgr->RegisterExtensions({a}).Message(), "duplicated snapshotter name: a");
  auto s = src.mgr->Create(100).value();
  auto chunks = src.Chunks(s);

  struct Case {
    const char* name;
    int readsOfA;  // -1: all
    bool registerB;
    std::string err;  // empty: restores
  };
  const Case cases[] = {
      {"reads all", -1, true, ""},
      {"reads nothing", 0, true, "extension a don't exhausted payload stream"},
      {"stops early", 1, true, "extension a don't exhausted payload stream"},
      {"unknown extension", -1, false, "unknown extension snapshotter b: internal logic error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node dst(types::NewSnapshotOptions(0, 0));
    // The target's copy of a gets no payloads of its own, so what ends up in `restored` can only
    // come from the snapshot.
    auto da = std::make_shared<TestExtension>("a", std::vector<std::string>{}, c.readsOfA);
    ASSERT_FALSE(dst.mgr->RegisterExtensions({da}));
    if (c.registerB) {
      ASSERT_FALSE(dst.mgr->RegisterExtensions({std::make_shared<TestExtension>("b", std::vector<std::string>{})}));
    }
    ASSERT_FALSE(dst.mgr->Restore(s));
    auto done = FeedAll(*dst.mgr, chunks);
    if (c.err.empty()) {
      ASSERT_TRUE(done.value_or(false)) << done.error().Message();
      EXPECT_EQ(da->restored, (std::vector<std::string>{"p1", "p2"}));
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().Message(), c.err);
      EXPECT_TRUE(dst.mgr->List().value().empty());
    }
  }
}

TEST(ManagerTest, LocalRestoreChecksEveryChunkFirst) {
  Node n(types::NewSnapshotOptions(0, 0), MakeStores(20000), 100);
  auto s = n.mgr->Create(100).value();
  const auto original = n.ms.stores();
  // Reset only after Create, because the snapshotter refuses heights above its latest. The check
  // for 100 at the end then proves that the restore set it.
  n.ms.setLatest(0);

  // Damage the last chunk on disk: the restore fails before reading anything.
  const std::string path = n.store->PathChunk(100, 3, s.Chunks - 1);
  std::string last = n.Chunks(s).back();
  std::string damaged = last;
  damaged[0] ^= 1;
  ASSERT_FALSE(WriteFile(path, damaged, 0600));
  auto err = n.mgr->RestoreLocalSnapshot(100, 3);
  EXPECT_TRUE(errors::Is(err, types::ErrChunkHashMismatch)) << err.Message();
  EXPECT_TRUE(err.Message().starts_with("chunk " + std::to_string(s.Chunks - 1) + ": expected ")) << err.Message();
  // The counter rises in CompleteRestore, so 0 means that nothing was installed.
  EXPECT_EQ(n.ms.restores(), 0);

  ASSERT_FALSE(WriteFile(path, last, 0600));
  ASSERT_FALSE(n.mgr->RestoreLocalSnapshot(100, 3));
  EXPECT_EQ(n.ms.restores(), 1);
  EXPECT_EQ(n.ms.stores(), original);
  EXPECT_EQ(n.ms.latest(), 100u);
}

TEST(ManagerTest, PeriodicSnapshotsArePrunedToKeepRecent) {
  Node n(types::NewSnapshotOptions(100, 2), MakeStores(300), 300);
  // Interval 100 times 2 kept snapshots.
  EXPECT_EQ(n.mgr->GetSnapshotBlockRetentionHeights(), 200);
  for (int64_t h : {100, 150, 200, 300}) {
    n.mgr->SnapshotIfApplicable(h);
    // Snapshots exclude each other, so without this wait the next height could meet one still
    // running and be refused.
    n.mgr->Wait();
  }
  std::vector<uint64_t> heights;
  const auto list = n.mgr->List().value();
  for (const auto& s : list) heights.push_back(s.Height);
  // Newest first. Height 150 is no multiple of 100 and was skipped, and 100 was pruned once 200
  // and 300 filled the two places.
  EXPECT_EQ(heights, (std::vector<uint64_t>{300, 200}));
  EXPECT_EQ(n.ms.announced(), (std::vector<int64_t>{100, 200, 300}));

  // At or below the newest snapshot: a conflict, and the height still handed back.
  auto again = n.mgr->Create(250);
  EXPECT_EQ(again.error().Message(), "a more recent snapshot already exists at height 300: conflict");
  EXPECT_EQ(n.ms.pruned().back(), 250);

  Node off(types::NewSnapshotOptions(0, 0), MakeStores(10), 100);
  off.mgr->SnapshotIfApplicable(100);
  off.mgr->Wait();
  EXPECT_TRUE(off.mgr->List().value().empty());
  EXPECT_EQ(NewManager(nullptr, {}, &off.ms, {}, nullptr)->Create(1).error().Message(),
            "no snapshot store configured: internal logic error");
}

TEST(ManagerTest, CreateDuringPruneAndFailedSnapshots) {
  Node n(types::NewSnapshotOptions(0, 0), MakeStores(100), 100);
  n.db->Arm();
  Result<uint64_t> pruned = 0;
  // `pruned` is written by this thread without a lock and may be read only after the join.
  std::thread pruner([&] { pruned = n.mgr->Prune(1); });
  // From here on the prune surely holds the operation, so the conflict below does not depend on
  // timing.
  n.db->WaitEntered();
  // These are EXPECT and not ASSERT, since returning early would skip Release and join, and
  // destroying a joinable std::thread terminates the process.
  EXPECT_EQ(n.mgr->Create(100).error().Message(), "a prune operation is in progress: conflict");
  // Even a refused Create hands its height back; otherwise that height would stay kept from
  // pruning.
  EXPECT_EQ(n.ms.pruned(), std::vector<int64_t>{100});
  n.db->Release();
  pruner.join();
  ASSERT_TRUE(pruned.has_value());

  // A snapshotter failure reaches Save through the stream; nothing is listed.
  n.ms.failSnapshotWith(errors::New("exporter broke"));
  EXPECT_EQ(n.mgr->Create(100).error().Message(), "failed to generate snapshot chunk 0: exporter broke");
  // MapSnapshotter words its own refusal as "cannot snapshot height 0", so this message shows that
  // the height is stopped before the snapshotter is asked.
  EXPECT_EQ(n.mgr->Create(0).error().Message(), "snapshot height cannot be 0: internal logic error");
  EXPECT_TRUE(n.mgr->List().value().empty());
}

TEST(ManagerTest, DestroyingDuringAPeerRestoreEndsItCleanly) {
  Node src(types::NewSnapshotOptions(0, 0), MakeStores(20000), 100);
  auto s = src.mgr->Create(100).value();
  auto chunks = src.Chunks(s);
  Node dst(types::NewSnapshotOptions(0, 0));
  ASSERT_FALSE(dst.mgr->Restore(s));
  ASSERT_TRUE(dst.mgr->RestoreChunk(chunks[0]).has_value());
  // Only one chunk was fed, so the restore is still waiting for more. The destructor has to end it
  // before joining, or this line would hang.
  dst.mgr.reset();  // joins the restore's tasks
  EXPECT_EQ(dst.ms.restores(), 0);
}

}  // namespace
}  // namespace framework::store::snapshots
