/*
 * Exercises the storage layer on an in-memory database, writing records both through its batch and
 * straight into the database. Batch writes need a Commit before the checks that read them back,
 * while direct writes bypass the batch and can plant records in shapes the save calls are not used
 * for here. Failures are compared by exact message, so a reworded error breaks these tests.
 */
#include "varnel/nodedb.h"

#include <gtest/gtest.h>

#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using namespace varnel::testing;

TEST(NodeDBTest, RootEntriesAndVersions) {
  auto d = MemDB();
  auto ndb = NodeDB::newNodeDB(d, 100, Options{}, nullptr).value();
  EXPECT_EQ(ndb->getStorageVersion(), "1.0.0");
  EXPECT_EQ(ndb->getLatestVersion().value(), 0);
  EXPECT_EQ(ndb->getLegacyLatestVersion().value(), -1);
  EXPECT_EQ(ndb->getFirstVersion().value(), 0);
  EXPECT_EQ(ndb->GetRoot(1).error(), ErrVersionDoesNotExist);

  // A node keyed {1, 1} sits at version 1's root key, so version 1 needs no SaveRoot. Version 3
  // repeats that key and therefore resolves to the same root.
  auto leaf = Node::NewLeaf("a", "1");
  leaf->nodeKey = NodeKey{1, 1};
  ASSERT_FALSE(ndb->SaveNode(leaf));
  ASSERT_FALSE(ndb->SaveEmptyRoot(2));
  ASSERT_FALSE(ndb->SaveRoot(3, NodeKey{1, 1}));
  ASSERT_FALSE(ndb->Commit());
  // This reference holds only the prefix byte and an 8-byte version, 1 + 8 = 9 bytes, and still
  // resolves to version 1's root key. The explicit length keeps the embedded zero bytes.
  ASSERT_FALSE(d->Set(nodeDBKey(GetRootKey(4)), BytesView("s\0\0\0\0\0\0\0\x01", 9)));
  ASSERT_FALSE(d->Set(nodeDBKey(GetRootKey(5)), BytesView("s\x01\x02", 3)));

  EXPECT_EQ(*ndb->GetRoot(1).value(), GetRootKey(1));
  EXPECT_FALSE(ndb->GetRoot(2).value());
  EXPECT_EQ(*ndb->GetRoot(3).value(), GetRootKey(1));
  EXPECT_EQ(*ndb->GetRoot(4).value(), GetRootKey(1));
  EXPECT_EQ(ndb->GetRoot(5).error().Message(), "invalid reference root: 730102");
  // Version 5 counts as latest although its root entry cannot be resolved.
  EXPECT_EQ(ndb->getLatestVersion().value(), 5);

  EXPECT_EQ(ndb->GetNode(NodeKey{9, 4}.GetKey()).error().Message(),
            "Value missing for key [0 0 0 0 0 0 0 9 0 0 0 4] corresponding to nodeKey 73000000000000000900000004");
  EXPECT_EQ(ndb->GetNode("").error(), ErrNodeMissingNodeKey);
  // 0x80 sets a varint's continuation bit with no byte following, so decoding stops at the first
  // field, the height.
  ASSERT_FALSE(d->Set(nodeDBKey(NodeKey{9, 4}.GetKey()), BytesView("\x80", 1)));
  EXPECT_EQ(ndb->GetNode(NodeKey{9, 4}.GetKey()).error().Message(),
            "error reading Node. bytes: 80, error: decoding node.height, buffer too small");
}

TEST(NodeDBTest, StorageVersionAndFastNodes) {
  auto d = MemDB();
  auto ndb = NodeDB::newNodeDB(d, 100, Options{}, nullptr).value();
  EXPECT_EQ(ndb->GetFastNode("k").error().Message(), "storage version is not fast");
  ASSERT_FALSE(ndb->SetFastStorageVersionToBatch(7));
  EXPECT_EQ(ndb->getStorageVersion(), "1.1.0-7");
  EXPECT_EQ(ndb->GetFastNode("").error().Message(), "nodeDB.GetFastNode() requires key, len(key) equals 0");
  // An existing suffix is replaced rather than extended: 1.1.0-5 becomes 1.1.0-7.
  ndb->setStorageVersion("1.1.0-5");
  ASSERT_FALSE(ndb->SetFastStorageVersionToBatch(7));
  EXPECT_EQ(ndb->getStorageVersion(), "1.1.0-7");

  ASSERT_FALSE(ndb->SaveFastNode(NewFastNode("k", "v", 3)));
  EXPECT_FALSE(ndb->GetFastNode("k").value());  // not in the database before the commit
  ASSERT_FALSE(ndb->Commit());
  EXPECT_EQ(ndb->GetFastNode("k").value()->GetValue(), "v");

  auto leaf = Node::NewLeaf("a", "1");
  leaf->nodeKey = NodeKey{6, 1};
  ASSERT_FALSE(ndb->SaveNode(leaf));
  // Version 5 is saved after 6, yet 6 remains the latest, so suffix 5 forces an upgrade and suffix
  // 6 does not.
  ASSERT_FALSE(ndb->SaveNode([] {
    auto l = Node::NewLeaf("a", "1");
    l->nodeKey = NodeKey{5, 1};
    return l;
  }()));
  ASSERT_FALSE(ndb->Commit());
  ndb->setStorageVersion("1.1.0-5");
  EXPECT_TRUE(ndb->shouldForceFastStorageUpgrade().value());
  ndb->setStorageVersion("1.1.0-6");
  EXPECT_FALSE(ndb->shouldForceFastStorageUpgrade().value());
  // A second dash yields three parts instead of two, which is refused.
  ndb->setStorageVersion("1.1.0-5-6");
  EXPECT_EQ(ndb->SetFastStorageVersionToBatch(7).Message(),
            "fast storage version must be in the format <storage version>-<latest fast cache version>");

  // Uncommitted writes vanish with Close.
  ASSERT_FALSE(ndb->SaveEmptyRoot(9));
  ASSERT_FALSE(ndb->Close());
  EXPECT_FALSE(d->Has(nodeDBKey(GetRootKey(9))).value());
}

}  // namespace
}  // namespace varnel
