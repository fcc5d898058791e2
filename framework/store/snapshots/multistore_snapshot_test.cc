/*
 * Checks the export and restore of tree stores against each other, with an in-memory item list in
 * place of an encoded stream. One test exports two stores, appends a foreign item and restores
 * into new stores, comparing hashes and values. The other feeds streams that break the item rules
 * and compares the exact error text.
 */
#include "framework/store/snapshots/multistore_snapshot.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/store/db/memdb.h"
#include "framework/store/snapshots/types/errors.h"
#include "framework/store/types/records.h"
#include "framework/store/varnel/store.h"

namespace framework::store::snapshots {
namespace {

using store::types::CommitID;

// Each call creates its own in-memory database, so a source and a target store of the same name
// share no data and the target starts at version 0.
std::shared_ptr<varnel::Store> NewTreeStore(const std::string& name) {
  std::shared_ptr<db::DB> database(db::NewMemDB());
  auto s = varnel::LoadStore(database, nullptr, store::types::NewKVStoreKey(name), CommitID{0, {}}, 0);
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return *s;
}

// Writer and reader over one vector: what the export appends, the restore reads from the front.
// `next` is the read position and is never rewound, so one object serves a single restore.
struct VectorIO final : types::ItemWriter, types::ItemReader {
  Error WriteMsg(const types::SnapshotItem& item) override {
    items.push_back(item);
    return {};
  }
  Error ReadMsg(types::SnapshotItem& item) override {
    if (next == items.size()) return types::ErrEOF;
    item = items[next++];
    return {};
  }
  std::vector<types::SnapshotItem> items;
  size_t next = 0;
};

TEST(MultistoreSnapshotTest, TreeStoresRoundTripThroughItems) {
  auto acc = NewTreeStore("acc"), bank = NewTreeStore("bank");
  // Enough keys for a tree with many inner nodes, while bank below has one key and so a tree of a
  // single leaf.
  for (int i = 0; i < 500; ++i) acc->Set("a" + std::to_string(i), core::OptView("v" + std::to_string(i)));
  bank->Set("only", core::OptView(""));  // an empty leaf value survives
  acc->Commit();
  bank->Commit();
  acc->Set("later", core::OptView("x"));  // version 2 is not in the snapshot of 1
  acc->Commit();

  auto logger = core::NewNopLogger();
  VectorIO io;
  ASSERT_FALSE(SnapshotTreeStores(1, {{"acc", acc}, {"bank", bank}}, io, *logger));
  ASSERT_EQ(io.items.front(), (types::SnapshotItem{types::SnapshotStoreItem{"acc"}}));
  // bank's tree is one node, so the last two items are its store item and that leaf: key "only",
  // empty value, version 1, height 0.
  ASSERT_EQ(io.items[io.items.size() - 2], (types::SnapshotItem{types::SnapshotStoreItem{"bank"}}));
  EXPECT_EQ(io.items.back(), (types::SnapshotItem{types::SnapshotVARNELItem{"only", "", 1, 0}}));
  // Neither a store nor a node item, so the restore has to stop at it and return it.
  io.items.push_back({types::SnapshotExtensionMeta{"ext", 1}});

  auto acc2 = NewTreeStore("acc"), bank2 = NewTreeStore("bank");
  std::map<std::string, std::shared_ptr<varnel::Store>> targets{{"acc", acc2}, {"bank", bank2}};
  auto lookup = [&](std::string_view name) -> std::shared_ptr<varnel::Store> {
    auto it = targets.find(std::string(name));
    return it == targets.end() ? nullptr : it->second;
  };
  auto next = RestoreTreeStores(1, io, lookup, *logger);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(*next, (types::SnapshotItem{types::SnapshotExtensionMeta{"ext", 1}}));  // left for the caller
  EXPECT_EQ(acc2->LastCommitID().Version, 1);
  // acc has moved on to version 2, so the hash is compared with its tree at version 1; bank is
  // still at version 1 and can be compared directly.
  EXPECT_EQ(acc2->LastCommitID().Hash, acc->GetImmutable(1).value()->LastCommitID().Hash);
  EXPECT_EQ(bank2->LastCommitID(), bank->LastCommitID());
  EXPECT_EQ(acc2->Get("a42"), core::OptBytes("v42"));
  // Present but empty, which differs from the absent value a lost key would give.
  EXPECT_EQ(bank2->Get("only"), core::OptBytes(""));
  EXPECT_FALSE(acc2->Has("later"));
}

TEST(MultistoreSnapshotTest, RestoreRefusesMalformedStreams) {
  auto logger = core::NewNopLogger();
  auto target = NewTreeStore("acc");
  // Only "acc" resolves; the name "mem" in the last case below gets null and is refused.
  auto lookup = [&](std::string_view name) { return name == "acc" ? target : nullptr; };
  struct Case {
    std::vector<types::SnapshotItem> items;
    std::string err;
  };
  // In order: a node with no store before it, the first height past the limit of 127, and a store
  // name the lookup does not know.
  const Case cases[] = {
      {{{types::SnapshotVARNELItem{"k", "v", 1, 0}}},
       "received VARNEL node item before store item: internal logic error"},
      {{{types::SnapshotStoreItem{"acc"}}, {types::SnapshotVARNELItem{"k", "", 1, 128}}},
       "node height 128 cannot exceed 127: internal logic error"},
      {{{types::SnapshotStoreItem{"mem"}}}, "cannot import into non-VARNEL store \"mem\": internal logic error"},
  };
  for (const auto& c : cases) {
    VectorIO io;
    io.items = c.items;
    auto r = RestoreTreeStores(1, io, lookup, *logger);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // A stream cut off in the middle must surface as an error and not pass for the regular end,
  // which is ErrEOF alone.
  struct Broken final : types::ItemReader {
    Error ReadMsg(types::SnapshotItem&) override { return types::ErrUnexpectedEOF; }
  } broken;
  EXPECT_EQ(RestoreTreeStores(1, broken, lookup, *logger).error().Message(), "invalid protobuf message: unexpected EOF");
}

}  // namespace
}  // namespace framework::store::snapshots
