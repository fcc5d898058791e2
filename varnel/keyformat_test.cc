/*
 * Checks key layouts against exact hex strings, the eviction order of the LRU cache, and the point
 * at which BatchWithFlusher writes out its batch. The batch test runs on two fakes that share
 * state: FakeDB holds the write count, the failure switch and the reported size, and each
 * FakeBatch gets pointers to them. A test can therefore steer the current batch by setting fields
 * on the database.
 */
#include "varnel/keyformat.h"

#include <gtest/gtest.h>

#include "framework/core/bytes.h"
#include "framework/errors/panic.h"
#include "varnel/batch.h"
#include "varnel/cache.h"

namespace varnel {
namespace {

using framework::core::HexLower;

TEST(KeyFormatTest, FormatsAndScans) {
  Bytes root = legacyRootKeyFormat().Key({int64_t{5}});
  EXPECT_EQ(HexLower(root), "720000000000000005");
  EXPECT_EQ(legacyRootKeyFormat().ScanUint64(root, 0), 5u);
  EXPECT_EQ(HexLower(legacyOrphanKeyFormat().Key()), "6f");
  // One segment of three: the key stops after the first width, 1 + 8 bytes, with the four given
  // bytes at its right end.
  BytesView seg[] = {"\x01\x02\x03\x04"};
  EXPECT_EQ(HexLower(legacyOrphanKeyFormat().KeyBytes(seg)), "6f0000000001020304");
  // Eight bytes hold the prefix and only seven of the first segment's eight, so no segment is
  // complete.
  EXPECT_TRUE(legacyOrphanKeyFormat().ScanBytes(Bytes(8, 'o')).empty());
  EXPECT_EQ(fastKeyFormat().Key({BytesView("abc")}), "fabc");
  EXPECT_EQ(HexLower(nodeKeyPrefixFormat().KeyInt64(2)), "730000000000000002");
  // The byte sits at the left here, followed by eleven zeros, where KeyFormat would put it at the
  // right.
  EXPECT_EQ(HexLower(nodeKeyFormat().Key("\x01")), "73010000000000000000000000");

  const Bytes nine(9, 'x');
  BytesView tooLong[] = {nine};
  EXPECT_THROW(legacyRootKeyFormat().KeyBytes(tooLong), framework::errors::Panic);
  EXPECT_THROW(legacyRootKeyFormat().Key({int64_t{1}, int64_t{2}}), framework::errors::Panic);
  EXPECT_THROW(KeyFormat('x', {0, 8}), framework::errors::Panic);

  EXPECT_EQ(HexLower(*CpIncr("\x01\xff")), "0200");
  EXPECT_FALSE(CpIncr("\xff\xff"));
}

struct Item {
  std::string k;
  int v;
};
using ItemPtr = std::shared_ptr<Item>;

TEST(LRUCacheTest, EvictionAndReplacement) {
  LRUCache<ItemPtr> zero(0);
  auto a = std::make_shared<Item>(Item{"a", 1});
  // With no room at all, the added item itself comes back as the evicted one.
  EXPECT_EQ(zero.Add("a", a), a);
  EXPECT_EQ(zero.Len(), 0);

  LRUCache<ItemPtr> c(2);
  EXPECT_FALSE(c.Add("a", a));
  EXPECT_FALSE(c.Add("b", std::make_shared<Item>(Item{"b", 2})));
  ASSERT_TRUE(c.Get("a"));  // a is now the most recent
  auto a2 = std::make_shared<Item>(Item{"a", 3});
  EXPECT_EQ(c.Add("a", a2), a);  // replaced, nothing evicted
  EXPECT_EQ(c.Len(), 2);
  // The Get and the replacement both touched a, so b is the one to go when a third key exceeds the
  // capacity of 2.
  auto evicted = c.Add("c", std::make_shared<Item>(Item{"c", 4}));
  ASSERT_TRUE(evicted);
  EXPECT_EQ(evicted->k, "b");
  EXPECT_FALSE(c.Has("b"));
  EXPECT_EQ(c.Remove("a"), a2);
  EXPECT_FALSE(c.Remove("a"));
  EXPECT_EQ(c.Len(), 1);
}

// A batch whose size is set by the test and whose writes can be made to fail.
class FakeBatch final : public db::Batch {
 public:
  // The pointers refer to fields of the FakeDB that made the batch, so the batch must not be used
  // after that database is gone.
  explicit FakeBatch(int* writes, bool* failWrite, int64_t* size) : writes_(writes), failWrite_(failWrite), size_(size) {}
  Error Close() override { return Error(); }
  Error Delete(BytesView) override {
    ++ops;
    return Error();
  }
  Result<int64_t> GetByteSize() override { return *size_; }
  Error Set(BytesView, OptView) override {
    ++ops;
    return Error();
  }
  Error Write() override {
    // Returns before the count and the size change, so a failed write leaves the reported size as
    // high as it was.
    if (*failWrite_) return framework::errors::New("disk full");
    ++*writes_;
    *size_ = 0;
    return Error();
  }
  Error WriteSync() override { return Write(); }
  int ops = 0;

 private:
  int* writes_;
  bool* failWrite_;
  int64_t* size_;
};

class FakeDB final : public db::DB {
 public:
  Error Close() override { return Error(); }
  Error Delete(BytesView) override { return Error(); }
  Error DeleteSync(BytesView) override { return Error(); }
  Result<OptBytes> Get(BytesView) override { return OptBytes(); }
  Result<bool> Has(BytesView) override { return false; }
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView, OptView) override { return framework::errors::Fail(framework::errors::New("no")); }
  std::unique_ptr<db::Batch> NewBatch() override { return NewBatchWithSize(0); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int) override {
    auto b = std::make_unique<FakeBatch>(&writes, &failWrite, &size);
    // A non-owning pointer to the newest batch, valid only while the caller keeps that batch.
    // NewBatch comes through here too, so a changed last shows that a new batch was requested.
    last = b.get();
    return b;
  }
  Error Print() override { return Error(); }
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView, OptView) override { return Iterator({}, {}); }
  Error Set(BytesView, OptView) override { return Error(); }
  Error SetSync(BytesView, OptView) override { return Error(); }
  std::map<std::string, std::string> Stats() override { return {}; }
  int writes = 0;
  bool failWrite = false;
  int64_t size = 0;
  FakeBatch* last = nullptr;
};

TEST(BatchWithFlusherTest, FlushesAtThreshold) {
  auto fdb = std::make_shared<FakeDB>();
  BatchWithFlusher b(fdb, 100000);
  fdb->size = 99850;
  ASSERT_FALSE(b.Set(Bytes(25, 'k'), Bytes(25, 'v')));  // estimate exactly 100000
  EXPECT_EQ(fdb->writes, 0);
  // One more key byte takes the estimate to 100001, which shows that the threshold itself does not
  // yet flush. The successful write sets size back to 0.
  ASSERT_FALSE(b.Set(Bytes(26, 'k'), Bytes(25, 'v')));
  EXPECT_EQ(fdb->writes, 1);

  // A failed flush keeps the old batch and does not apply the operation.
  fdb->size = 99990;
  fdb->failWrite = true;
  // Kept for comparison: an unchanged last means no replacement batch was made, and an unchanged
  // ops means the Delete never reached the old one.
  FakeBatch* before = fdb->last;
  int opsBefore = before->ops;
  EXPECT_EQ(b.Delete(Bytes(26, 'k')).Message(), "disk full");
  EXPECT_EQ(fdb->last, before);
  EXPECT_EQ(before->ops, opsBefore);

  // While flushing is suspended the batch only grows.
  fdb->failWrite = false;
  b.SuspendFlush();
  // The size is still 99990 after the failed write, so this Set would flush if flushing were not
  // suspended.
  ASSERT_FALSE(b.Set(Bytes(26, 'k'), Bytes(25, 'v')));
  EXPECT_EQ(fdb->writes, 1);
  b.ResumeFlush();
  ASSERT_FALSE(b.Set(Bytes(26, 'k'), Bytes(25, 'v')));
  EXPECT_EQ(fdb->writes, 2);
}

}  // namespace
}  // namespace varnel
