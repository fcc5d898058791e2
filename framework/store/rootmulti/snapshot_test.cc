#include <openssl/sha.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "framework/store/rootmulti/testutil_test.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/store.h"
#include "framework/store/snapshots/types/errors.h"
#include "framework/store/types/records.h"

namespace framework::store::rootmulti {
namespace {

using namespace testing;
using snaptypes::SnapshotItem;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kTotalKeys = 10'000;
#else
constexpr int kTotalKeys = 100'000;
#endif
constexpr int kVersions = 100;
const std::vector<std::string> kTrees = {"acc", "bank", "staking"};

Bytes sha256(BytesView b) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), out);
  return Bytes(reinterpret_cast<char*>(out), sizeof out);
}

// A home on goleveldb with the three tree stores and two ephemeral ones.
struct Home {
  TempDir dir;
  std::shared_ptr<db::DB> database = openLevelDB(dir);
  std::shared_ptr<Store> root;
  std::map<std::string, types::StoreKeyRef> keys;

  Home() { open(); }
  // A fresh Store over the same database, loaded at the latest version.
  void open(const std::vector<std::string>& extraTrees = {}) {
    root = NewStore(database, nullptr);
    keys.clear();
    for (const auto& n : kTrees) keys[n] = types::NewKVStoreKey(n);
    for (const auto& n : extraTrees) keys[n] = types::NewKVStoreKey(n);
    for (const auto& [n, k] : keys) root->MountStoreWithDB(k, types::StoreType::StoreTypeVARNEL, nullptr);
    root->MountStoreWithDB(types::NewTransientStoreKey("tr"), types::StoreType::StoreTypeTransient, nullptr);
    root->MountStoreWithDB(types::NewMemoryStoreKey("mem"), types::StoreType::StoreTypeMemory, nullptr);
    if (Error e = root->LoadLatestVersion()) throw std::runtime_error(e.Message());
  }
  // Every store's pairs at the loaded version, by store name.
  std::map<std::string, std::vector<std::pair<Bytes, Bytes>>> data() {
    std::map<std::string, std::vector<std::pair<Bytes, Bytes>>> out;
    for (const auto& [n, k] : keys) {
      auto& v = out[n];
      auto it = root->GetKVStore(k)->Iterator(std::nullopt, std::nullopt);
      for (; it->Valid(); it->Next()) v.emplace_back(Bytes(it->Key()), Bytes(it->Value().value_or(BytesView())));
      EXPECT_FALSE(it->Close());
    }
    return out;
  }
};

// The source: 10^5 keys over three trees, committed up to version 100,
// with overwrites so that nodes of many versions are exported.
Home& source() {
  static Home* home = [] {
    auto* h = new Home();
    int next = 0;
    for (int v = 1; v <= kVersions; ++v) {
      h->root->SetCommitHeader({v, {}});
      for (int i = 0; i < kTotalKeys / kVersions; ++i, ++next) {
        h->root->GetKVStore(h->keys[kTrees[next % 3]])->Set(fmt::format("key-{:08}", next), fmt::format("v{}", v));
      }
      h->root->GetKVStore(h->keys["acc"])->Set("key-00000000", fmt::format("updated at {}", v));
      h->root->GetKVStore(h->root->StoreKeysByName().at("tr"))->Set("t", "x");
      h->root->Commit();
    }
    // The home lives until exit (tests share it); its directory goes then.
    static const std::string dir = h->dir.path.string();
    std::atexit([] { std::filesystem::remove_all(dir); });
    return h;
  }();
  return *home;
}

struct VecWriter final : snaptypes::ItemWriter {
  std::vector<SnapshotItem> items;
  Error WriteMsg(const SnapshotItem& item) override {
    items.push_back(item);
    return Error();
  }
};

// Hands out the items; a stream cut at `cut` fails there as a truncated one.
struct VecReader final : snaptypes::ItemReader {
  const std::vector<SnapshotItem>& items;
  size_t cut;
  size_t pos = 0;
  explicit VecReader(const std::vector<SnapshotItem>& i, size_t c = std::numeric_limits<size_t>::max())
      : items(i), cut(c) {}
  Error ReadMsg(SnapshotItem& item) override {
    if (pos >= cut) return snaptypes::ErrUnexpectedEOF;
    if (pos >= items.size()) return snaptypes::ErrEOF;
    item = items[pos++];
    return Error();
  }
};

// Every record the tree stores keep in the root database.
std::vector<std::pair<Bytes, Bytes>> treeRecords(db::DB& database) {
  std::vector<std::pair<Bytes, Bytes>> out;
  auto it = database.Iterator(BytesView("s/k:"), BytesView("s/k;"));
  EXPECT_TRUE(it.has_value());
  for (; (*it)->Valid(); (*it)->Next()) out.emplace_back(Bytes((*it)->Key()), Bytes((*it)->Value()));
  EXPECT_FALSE((*it)->Close());
  return out;
}

const std::vector<SnapshotItem>& itemsAt100() {
  static const auto items = [] {
    VecWriter w;
    if (Error e = source().root->Snapshot(kVersions, w)) throw std::runtime_error(e.Message());
    return w.items;
  }();
  return items;
}

TEST(RootMultiSnapshot, RefusedHeightsStoresAndFormats) {
  Home& src = source();
  VecWriter w;
  EXPECT_EQ(src.root->Snapshot(0, w).Message(), "cannot snapshot height 0: internal logic error");
  EXPECT_EQ(src.root->Snapshot(101, w).Message(), "cannot snapshot future height 101: internal logic error");
  EXPECT_TRUE(w.items.empty());

  auto withDB = NewStore(memDB(), nullptr);
  withDB->MountStoreWithDB(types::NewKVStoreKey("acc"), types::StoreType::StoreTypeVARNEL, nullptr);
  withDB->MountStoreWithDB(types::NewKVStoreKey("raw"), types::StoreType::StoreTypeDB, nullptr);
  ASSERT_FALSE(withDB->LoadLatestVersion());
  withDB->Commit();
  EXPECT_EQ(withDB->Snapshot(1, w).Message(),
            "don't know how to snapshot store \"raw\" of type commitDBStoreAdapter: internal logic error");

  Home dst;
  VecReader r(itemsAt100());
  auto res = dst.root->Restore(kVersions, 2, r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(), "snapshot format 2: unknown snapshot format");
  EXPECT_TRUE(errors::Is(res.error(), snaptypes::ErrUnknownFormat));
  EXPECT_EQ(r.pos, 0u);
}

TEST(RootMultiSnapshot, DirectRoundTripAtAnOldHeight) {
  Home& src = source();
  VecWriter w;
  ASSERT_FALSE(src.root->Snapshot(50, w));
  // Store items in name order, nothing for the ephemeral stores.
  std::vector<std::string> names;
  for (const auto& it : w.items) {
    if (it.Store()) names.push_back(it.Store()->Name);
  }
  EXPECT_EQ(names, kTrees);
  ASSERT_TRUE(w.items.front().Store());
  // What follows the store items is handed back untouched.
  w.items.push_back({snaptypes::SnapshotExtensionMeta{"ext", 1}});
  w.items.push_back({snaptypes::SnapshotExtensionPayload{"p"}});

  Home dst;
  VecReader r(w.items);
  auto next = dst.root->Restore(50, 3, r);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  ASSERT_TRUE(next->Extension());
  EXPECT_EQ(next->Extension()->Name, "ext");
  EXPECT_EQ(r.pos, w.items.size() - 1);
  // Nothing is recorded until the caller has checked the rest of the stream.
  EXPECT_EQ(GetLatestVersion(*dst.database), 0);
  EXPECT_EQ(dst.root->LastCommitID().Version, 0);
  EXPECT_EQ(dst.root->CompleteRestore(49).Message(), "no restore pending at height 49: internal logic error");
  ASSERT_FALSE(dst.root->CompleteRestore(50));

  auto want = src.root->GetCommitInfo(50);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(dst.root->LastCommitID(), (types::CommitID{50, want->Hash()}));
  EXPECT_EQ(GetLatestVersion(*dst.database), 50);
  auto old = src.root->CacheMultiStoreWithVersion(50);
  ASSERT_TRUE(old.has_value());
  auto it = (*old)->GetKVStore(src.keys["acc"])->Iterator(std::nullopt, std::nullopt);
  auto got = dst.data();
  size_t n = 0;
  for (; it->Valid(); it->Next(), ++n) {
    ASSERT_LT(n, got["acc"].size());
    EXPECT_EQ(got["acc"][n], std::make_pair(Bytes(it->Key()), Bytes(it->Value().value_or(BytesView()))));
  }
  EXPECT_EQ(n, got["acc"].size());
  EXPECT_FALSE(it->Close());

  // The restored home reopens at the same version and can commit on.
  dst.open();
  EXPECT_EQ(dst.root->LastCommitID().Hash, want->Hash());
  dst.root->GetKVStore(dst.keys["bank"])->Set("after", "restore");
  EXPECT_EQ(dst.root->Commit().Version, 51);
}

TEST(RootMultiSnapshot, FailedRestoreLeavesTheHomeAsItWas) {
  const auto& items = itemsAt100();
  size_t secondStore = 0;
  for (size_t i = 1; i < items.size() && !secondStore; ++i) {
    if (items[i].Store()) secondStore = i;
  }
  ASSERT_GT(secondStore, 0u);

  auto pristineWith = [](const std::vector<std::string>& extra) {
    Home h;
    h.open(extra);
    return treeRecords(*h.database);
  };
  const auto pristine = pristineWith({}), pristineExtra = pristineWith({"extra"});
  Home dst;
  {
    // Cut inside the second store: the first is imported and committed.
    VecReader r(items, secondStore + 1000);
    auto res = dst.root->Restore(kVersions, 3, r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message(), "invalid protobuf message: unexpected EOF");
  }
  auto assertEmptyAtZero = [&](const std::vector<std::pair<Bytes, Bytes>>& records) {
    EXPECT_EQ(GetLatestVersion(*dst.database), 0);
    EXPECT_EQ(dst.root->LastCommitID().Version, 0);
    for (const auto& [n, pairs] : dst.data()) EXPECT_TRUE(pairs.empty()) << n;
    // No node of the abandoned import is left behind either: the trees'
    // records are those of a home never written to.
    EXPECT_EQ(treeRecords(*dst.database), records);
  };
  assertEmptyAtZero(pristine);
  dst.open();
  assertEmptyAtZero(pristine);

  // A tree store the snapshot does not hold: every store imports, but the
  // height is not recorded.
  dst.open({"extra"});
  {
    VecReader r(items);
    auto res = dst.root->Restore(kVersions, 3, r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message(), "store \"extra\" is not in the snapshot: internal logic error");
  }
  assertEmptyAtZero(pristineExtra);

  // An import that the caller abandons (the rest of its stream failed)
  // leaves the home as it was too.
  dst.open();
  {
    VecReader r(items);
    auto next = dst.root->Restore(kVersions, 3, r);
    ASSERT_TRUE(next.has_value()) << next.error().Message();
    dst.root->AbandonRestore();
  }
  // (The records of "extra" stay from its mounting above.)
  assertEmptyAtZero(pristineExtra);
  dst.open();
  assertEmptyAtZero(pristineExtra);

  // A later complete restore succeeds.
  VecReader r(items);
  auto next = dst.root->Restore(kVersions, 3, r);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_TRUE(next->Empty());
  ASSERT_FALSE(dst.root->CompleteRestore(kVersions));
  EXPECT_EQ(dst.root->LastCommitID(), source().root->LastCommitID());
  dst.open();
  EXPECT_EQ(dst.root->LastCommitID(), source().root->LastCommitID());
  EXPECT_EQ(dst.data(), source().data());

  // A home holding state refuses the import and keeps its state.
  VecReader again(items);
  auto refused = dst.root->Restore(kVersions, 3, again);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "import failed: found database at version 100, must be 0");
  EXPECT_EQ(dst.root->LastCommitID(), source().root->LastCommitID());
  dst.open();
  EXPECT_EQ(dst.data(), source().data());
}

// A snapshot directory with its metadata database and a manager over a home.
struct Snapshots {
  TempDir dir;
  std::shared_ptr<snapshots::Store> store;
  std::unique_ptr<snapshots::Manager> mgr;
  explicit Snapshots(Store& root) {
    auto meta = db::NewDB("metadata", std::string(db::GoLevelDBBackend), dir.path.string());
    if (!meta) throw std::runtime_error(meta.error().Message());
    store = std::shared_ptr<snapshots::Store>(
        snapshots::NewStore(std::shared_ptr<db::DB>(std::move(*meta)), (dir.path / "snapshots").string()).value());
    mgr = snapshots::NewManager(store, snaptypes::NewSnapshotOptions(0, 0), &root, {}, nullptr);
    mgr->SetChunkSize(kTotalKeys * 2);  // several chunks from a small home
  }
  ~Snapshots() { mgr.reset(); }
};

TEST(RootMultiSnapshot, PeerRestoreThroughTheManager) {
  Home& src = source();
  Snapshots srcSnaps(*src.root);
  auto s = srcSnaps.mgr->Create(kVersions);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  auto list = srcSnaps.mgr->List();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  const snaptypes::Snapshot& listed = list->front();
  EXPECT_EQ(listed.Height, static_cast<uint64_t>(kVersions));
  EXPECT_EQ(listed.Format, 3u);
  ASSERT_GT(listed.Chunks, 2u);
  std::vector<Bytes> chunks;
  Bytes all;
  for (uint32_t i = 0; i < listed.Chunks; ++i) {
    auto c = srcSnaps.mgr->LoadChunk(listed.Height, listed.Format, i);
    ASSERT_TRUE(c.has_value() && c->has_value());
    chunks.push_back(**c);
    all += **c;
    EXPECT_EQ(listed.Metadata.ChunkHashes.at(i), sha256(**c));
  }
  EXPECT_EQ(listed.Hash, sha256(all));

  Home dst;
  Snapshots dstSnaps(*dst.root);
  ASSERT_FALSE(dstSnaps.mgr->Restore(listed));
  ASSERT_EQ(dstSnaps.mgr->RestoreChunk(chunks[0]).value(), false);
  Bytes bad = chunks[1];
  bad[bad.size() / 2] ^= 0x01;
  auto refused = dstSnaps.mgr->RestoreChunk(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(errors::Is(refused.error(), snaptypes::ErrChunkHashMismatch));
  EXPECT_EQ(refused.error().Message(), fmt::format("expected {}, got {}: chunk hash verification failed",
                                                   core::HexLower(sha256(chunks[1])), core::HexLower(sha256(bad))));
  EXPECT_EQ(GetLatestVersion(*dst.database), 0);
  EXPECT_EQ(dst.root->LastCommitID().Version, 0);

  Result<bool> done = false;
  for (size_t i = 1; i < chunks.size(); ++i) {
    done = dstSnaps.mgr->RestoreChunk(chunks[i]);
    ASSERT_TRUE(done.has_value()) << done.error().Message();
    EXPECT_EQ(*done, i + 1 == chunks.size());
  }
  EXPECT_EQ(dst.root->LastCommitID(), src.root->LastCommitID());
  EXPECT_EQ(GetLatestVersion(*dst.database), kVersions);
  EXPECT_EQ(dst.data(), src.data());
  // The restored snapshot can be served on.
  auto dstList = dstSnaps.mgr->List();
  ASSERT_TRUE(dstList.has_value());
  ASSERT_EQ(dstList->size(), 1u);
  EXPECT_EQ(dstList->front(), listed);
}

// One chunk holding the framed items in one zlib stream, and `trailing`
// bytes after it.
Bytes compressItems(const std::vector<SnapshotItem>& items, BytesView trailing = {}) {
  Bytes framed, one;
  for (const auto& it : items) {
    one.clear();
    snaptypes::AppendSnapshotItem(it, one);
    for (uint64_t n = one.size(); ; n >>= 7) {
      if (n < 0x80) {
        framed.push_back(static_cast<char>(n));
        break;
      }
      framed.push_back(static_cast<char>((n & 0x7f) | 0x80));
    }
    framed += one;
  }
  uLongf size = compressBound(framed.size());
  Bytes out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(framed.data()),
                      framed.size(), 7),
            Z_OK);
  out.resize(size);
  out += trailing;
  return out;
}

snaptypes::Snapshot oneChunkSnapshot(uint64_t height, const Bytes& chunk) {
  snaptypes::Snapshot s;
  s.Height = height;
  s.Format = 3;
  s.Chunks = 1;
  s.Hash = sha256(chunk);
  s.Metadata.ChunkHashes = {sha256(chunk)};
  return s;
}

// Streams a peer may send: each fails with an error, leaves the home as it
// was (no version recorded, no tree record left), and a good restore then
// succeeds on the same home.
TEST(RootMultiSnapshot, HostileStreamsFailAndLeaveTheHomeAsItWas) {
  const auto& items = itemsAt100();
  std::vector<SnapshotItem> flood = {{snaptypes::SnapshotStoreItem{"acc"}}};
  for (int i = 0; i < 200; ++i) flood.push_back({snaptypes::SnapshotVARNELItem{"a", "v", kVersions, 0}});
  std::vector<SnapshotItem> withExtension = items;
  withExtension.push_back({snaptypes::SnapshotExtensionMeta{"unknown", 1}});
  struct Case {
    std::string name;
    Bytes chunk;
    std::string want;  // part of the error text
  };
  const std::vector<Case> cases = {
      {"flood of leaves", compressItems(flood), "more than 128 nodes wait for a parent"},
      {"unknown extension after the stores", compressItems(withExtension), "unknown extension snapshotter unknown"},
      {"bytes after the compressed stream", compressItems(items, "junk"),
       "data after the end of the compressed snapshot stream"},
  };
  Home dst;
  const auto pristine = treeRecords(*dst.database);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Snapshots snaps(*dst.root);
      ASSERT_FALSE(snaps.mgr->Restore(oneChunkSnapshot(kVersions, c.chunk)));
      auto res = snaps.mgr->RestoreChunk(c.chunk);
      ASSERT_FALSE(res.has_value());
      EXPECT_NE(res.error().Message().find(c.want), std::string::npos) << res.error().Message();
      auto listed = snaps.mgr->List();
      ASSERT_TRUE(listed.has_value());
      EXPECT_TRUE(listed->empty());
    }
    EXPECT_EQ(GetLatestVersion(*dst.database), 0);
    EXPECT_EQ(dst.root->LastCommitID().Version, 0);
    EXPECT_EQ(treeRecords(*dst.database), pristine);
    dst.open();
    EXPECT_EQ(dst.root->LastCommitID().Version, 0);
  }

  Snapshots snaps(*dst.root);
  const Bytes good = compressItems(items);
  ASSERT_FALSE(snaps.mgr->Restore(oneChunkSnapshot(kVersions, good)));
  auto done = snaps.mgr->RestoreChunk(good);
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_TRUE(*done);
  EXPECT_EQ(dst.root->LastCommitID(), source().root->LastCommitID());
  dst.open();
  EXPECT_EQ(dst.data(), source().data());
}

}  // namespace
}  // namespace framework::store::rootmulti
