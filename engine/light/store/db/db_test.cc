/*
 * Exercises the store over an in-memory database, checking both what its methods return and the
 * raw bytes they leave under its keys. The fixture supplies blocks signed by four validators, and
 * each test starts from its own fresh database. Several tests open a second store over the same
 * database, either to see what persisted or to show what two prefixes share. Where a write has to
 * fail, a spy database takes the place of the in-memory one.
 */
#include "engine/light/store/db/db.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/db/memdb.h"
#include "engine/db/spy_db_test.h"
#include "engine/light/verifier_test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/types/light_block.pb.h"

namespace engine::light::store::db {
namespace {

namespace fe = framework::errors;
using engine::types::LightBlockPtr;

class LightStore : public ::testing::Test {
 protected:
  testutil::KeyPool keys{4};
  // Built from `keys`, so it must stay declared after it: members are initialized in declaration
  // order.
  engine::types::ValidatorSetPtr vals = keys.First(4);
  std::shared_ptr<engine::db::DB> mem = engine::db::NewMemDB();

  LightBlockPtr block(int64_t h) {
    return testutil::SignLightBlock(keys, h, testutil::ChainTime(h), vals, vals, nullptr);
  }
  // Reads past the store straight from the database, so tests can check the stored form itself.
  std::string raw(const std::string& key) {
    auto v = mem->Get(key);
    return v && v->has_value() ? **v : std::string("<absent>");
  }
  // Probes heights 1 to 20 one by one, so a test using it must keep its blocks in that range; any
  // error from LightBlock counts as absent.
  std::vector<int64_t> heights(Store& s) {
    std::vector<int64_t> out;
    for (int64_t h = 1; h <= 20; ++h)
      if (s.LightBlock(h)) out.push_back(h);
    return out;
  }
};

TEST_F(LightStore, KeysAndValueForms) {
  auto s = New(mem, "chain-1");
  auto lb = block(5);
  ASSERT_FALSE(s->SaveLightBlock(lb));
  olvenar::types::LightBlock pb;
  ASSERT_TRUE(pb.ParseFromString(raw("lb/chain-1/00000000000000000005")));
  EXPECT_EQ(pb.signed_header().header().height(), 5);
  EXPECT_EQ(pb.validator_set().validators_size(), 4);
  // The length is given because the second byte is zero; without it the string would end after the
  // first byte.
  EXPECT_EQ(raw("size"), std::string("\x01\x00", 2));

  auto empty = New(mem, "");
  ASSERT_FALSE(empty->SaveLightBlock(lb));
  EXPECT_NE(raw("lb//00000000000000000005"), "<absent>");

  auto back = s->LightBlock(5);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ((*back)->Hash(), lb->Hash());
  EXPECT_EQ((*back)->ValidatorSet->Hash(), vals->Hash());
}

TEST_F(LightStore, EmptyStore) {
  auto s = New(mem, "c");
  EXPECT_EQ(*s->FirstLightBlockHeight(), -1);
  EXPECT_EQ(*s->LastLightBlockHeight(), -1);
  for (int64_t h : {1, 2, 1000}) EXPECT_TRUE(fe::Is(s->LightBlockBefore(h).error(), ErrLightBlockNotFound));
  EXPECT_TRUE(fe::Is(s->LightBlock(1).error(), ErrLightBlockNotFound));
  EXPECT_EQ(s->Size(), 0);
}

TEST_F(LightStore, HeightsAndBlocksBefore) {
  auto s = New(mem, "c");
  // Saved out of order, so first and last must come from key order and not from save order. Height
  // 12 beside 3 and 7 also depends on the zero padding.
  for (int64_t h : {12, 3, 7}) ASSERT_FALSE(s->SaveLightBlock(block(h)));
  EXPECT_EQ(*s->FirstLightBlockHeight(), 3);
  EXPECT_EQ(*s->LastLightBlockHeight(), 12);
  struct Case {
    int64_t before;
    int64_t want;  // -1: not found
  };
  // 12 and 7 show that the height asked for is itself excluded, 8 falls between two blocks, 100
  // lies above them all, and 3 and 1 have nothing below them.
  for (auto c : std::vector<Case>{{12, 7}, {8, 7}, {7, 3}, {3, -1}, {1, -1}, {100, 12}}) {
    SCOPED_TRACE(c.before);
    auto r = s->LightBlockBefore(c.before);
    if (c.want < 0) {
      EXPECT_TRUE(fe::Is(r.error(), ErrLightBlockNotFound));
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ((*r)->Height(), c.want);
    }
  }
}

TEST_F(LightStore, PruneKeepsTheNewest) {
  struct Case {
    uint16_t keep;
    std::vector<int64_t> left;
  };
  // Keeping 3 or 5 of three blocks removes nothing, and keeping 0 empties the store.
  std::vector<Case> cases = {{1, {12}}, {2, {7, 12}}, {3, {3, 7, 12}}, {5, {3, 7, 12}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    // A new database for each case, or blocks and count from the previous case would carry over.
    mem = engine::db::NewMemDB();
    auto s = New(mem, "c");
    for (int64_t h : {3, 7, 12}) ASSERT_FALSE(s->SaveLightBlock(block(h)));
    ASSERT_FALSE(s->Prune(c.keep));
    EXPECT_EQ(heights(*s), c.left);
    EXPECT_EQ(s->Size(), c.left.size());
    auto n = static_cast<char>(c.left.size());
    // Braces make a two-character string of n and a zero byte; parentheses would mean n copies of
    // the zero character.
    EXPECT_EQ(raw("size"), (std::string{n, '\0'}));
  }
}

// The count follows what is stored: a second save of one height and a
// delete of an absent one leave it alone, so Prune never takes more than
// it should.
TEST_F(LightStore, CountFollowsStoredHeights) {
  auto s = New(mem, "c");
  ASSERT_FALSE(s->SaveLightBlock(block(10)));
  ASSERT_FALSE(s->SaveLightBlock(block(10)));
  EXPECT_EQ(s->Size(), 1);
  ASSERT_FALSE(s->DeleteLightBlock(4));
  EXPECT_EQ(s->Size(), 1);
  EXPECT_EQ(raw("size"), std::string("\x01\x00", 2));

  // The count is now 2, so Prune(1) removes only height 10. Had the second save of 10 been
  // counted, it would be 3, and pruning two blocks would take 11 as well.
  ASSERT_FALSE(s->SaveLightBlock(block(11)));
  ASSERT_FALSE(s->Prune(1));
  EXPECT_EQ(heights(*s), std::vector<int64_t>{11});

  ASSERT_FALSE(s->DeleteLightBlock(11));
  EXPECT_EQ(s->Size(), 0);
  EXPECT_EQ(raw("size"), std::string("\x00\x00", 2));
  // The count is already 0 here; lowering it for an absent height would wrap it to 65535.
  ASSERT_FALSE(s->DeleteLightBlock(11));
  EXPECT_EQ(s->Size(), 0);
}

TEST_F(LightStore, PrefixesShareTheCount) {
  auto a = New(mem, "a");
  // Both stores are opened before either saves, so each starts from 0 and writes 1. Opened after
  // the first save, `b` would have restored 1 and gone on to write 2.
  auto b = New(mem, "b");
  ASSERT_FALSE(a->SaveLightBlock(block(1)));
  ASSERT_FALSE(b->SaveLightBlock(block(2)));
  EXPECT_EQ(*a->LastLightBlockHeight(), 1);
  EXPECT_EQ(*b->FirstLightBlockHeight(), 2);
  EXPECT_TRUE(fe::Is(a->LightBlock(2).error(), ErrLightBlockNotFound));
  // Each store wrote its own count to the one key; the last write stands.
  EXPECT_EQ(raw("size"), std::string("\x01\x00", 2));
  EXPECT_EQ(New(mem, "a")->Size(), 1);
}

TEST_F(LightStore, PrefixWithSlashIsOnlyReadableByHeight) {
  auto s = New(mem, "x/y");
  ASSERT_FALSE(s->SaveLightBlock(block(4)));
  EXPECT_TRUE(s->LightBlock(4));
  EXPECT_EQ(*s->FirstLightBlockHeight(), -1);
  EXPECT_EQ(*s->LastLightBlockHeight(), -1);
  EXPECT_TRUE(fe::Is(s->LightBlockBefore(5).error(), ErrLightBlockNotFound));
  // The count is 1, so Prune does not return early: it walks over the block's key, but parseLbKey
  // rejects it and nothing is queued for deletion.
  ASSERT_FALSE(s->Prune(0));
  EXPECT_TRUE(s->LightBlock(4));
}

TEST_F(LightStore, ReopenRestoresTheCount) {
  {
    auto s = New(mem, "c");
    for (int64_t h : {1, 2, 3}) ASSERT_FALSE(s->SaveLightBlock(block(h)));
  }
  EXPECT_EQ(New(mem, "c")->Size(), 3);
  struct Case {
    std::string stored;
    uint16_t want;
  };
  // Covers the low byte coming first, a third byte being ignored, and values shorter than two
  // bytes counting as 0.
  for (const auto& c : std::vector<Case>{{std::string("\x34\x12", 2), 0x1234},
                                         {std::string("\x05\x00\x09", 3), 5},
                                         {std::string("\x07", 1), 0},
                                         {"", 0}}) {
    ASSERT_FALSE(mem->Set("size", c.stored));
    // Needs a new store each time, since the constructor is the only place that reads the stored
    // count.
    EXPECT_EQ(New(mem, "c")->Size(), c.want);
  }
}

TEST_F(LightStore, HeightsBelowOneRaise) {
  auto s = New(mem, "c");
  auto zero = block(1);
  // SaveLightBlock takes no height argument, so a signed block is altered instead; the height
  // check comes before the block is encoded.
  zero->SignedHeader->Header->Height = 0;
  std::vector<std::function<void()>> calls = {
      [&] { (void)s->SaveLightBlock(zero); },     [&] { (void)s->DeleteLightBlock(0); },
      [&] { (void)s->LightBlock(-1); },           [&] { (void)s->LightBlockBefore(0); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      calls[i]();
      ADD_FAILURE() << "no panic";
    } catch (const fe::Panic& p) {
      EXPECT_EQ(p.text(), "negative or zero height");
    }
  }
}

TEST_F(LightStore, FailedWriteChangesNothing) {
  auto spy = std::make_shared<engine::db::testing::SpyDB>();
  auto s = New(spy, "c");
  ASSERT_FALSE(s->SaveLightBlock(block(1)));
  // Batch writes fail from here until the call with -1 lifts it.
  spy->FailBatchWritesAfter(0);
  EXPECT_TRUE(s->SaveLightBlock(block(2)));
  EXPECT_TRUE(s->DeleteLightBlock(1));
  EXPECT_EQ(s->Size(), 1);
  spy->FailBatchWritesAfter(-1);
  // The failed save left no block behind, and the failed delete left the old one readable.
  EXPECT_TRUE(fe::Is(s->LightBlock(2).error(), ErrLightBlockNotFound));
  EXPECT_TRUE(s->LightBlock(1));
}

TEST_F(LightStore, StoredBytesThatDoNotDecode) {
  auto s = New(mem, "c");
  ASSERT_FALSE(mem->Set("lb/c/00000000000000000002", std::string("\xff\xff\xff", 3)));
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(s->LightBlock(2).error().Message().rfind("unmarshal error: ", 0), 0u);
  olvenar::types::LightBlock pb;  // a validator without a key cannot be converted
  pb.mutable_validator_set()->add_validators()->set_voting_power(1);
  ASSERT_FALSE(mem->Set("lb/c/00000000000000000003", pb.SerializeAsString()));
  auto r = s->LightBlock(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("proto conversion error: ", 0), 0u) << r.error().Message();
}

// Savers racing on the same heights: each height is counted once.
TEST_F(LightStore, ConcurrentSavesCountEachHeightOnce) {
  auto s = New(mem, "c");
  std::vector<LightBlockPtr> blocks;
  // Built before any thread starts, so the savers share finished blocks.
  for (int64_t h = 1; h <= 30; ++h) blocks.push_back(block(h));
  std::vector<std::thread> ts;
  // Four threads make 120 saves of 30 heights. The count ends at 30 only because the existence
  // check and the write happen under one hold of the lock.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (const auto& lb : blocks) EXPECT_FALSE(s->SaveLightBlock(lb));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(s->Size(), 30);
  // A reopened store reads the persisted count, which must agree with the one in memory.
  EXPECT_EQ(New(mem, "c")->Size(), 30);
}

}  // namespace
}  // namespace engine::light::store::db
