/*
 * Runs the store and the tree wrapper over memory databases and checks results, panics and what
 * reaches the database. CountingDB counts the calls that get through, which shows whether a bad
 * argument was stopped by the store or by the database. CatchPanic keeps both the text and the
 * error of a panic, since callers may depend on either. The last test uses one wrapper through
 * both of its base classes.
 */
#include "framework/store/dbadapter/store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/dbwrapper.h"
#include "framework/store/types/validate.h"

namespace framework::store::dbadapter {
namespace {

using core::Bytes;
using core::BytesView;
using core::OptBytes;

// Forwards to a memory database and counts the calls that reach it.
class CountingDB final : public db::DB {
 public:
  // The comma operator counts the call before forwarding it, so calls that fail are counted too.
  errors::Error Close() override { return (++calls, inner->Close()); }
  errors::Error Delete(BytesView k) override { return (++calls, inner->Delete(k)); }
  errors::Error DeleteSync(BytesView k) override { return (++calls, inner->DeleteSync(k)); }
  errors::Result<OptBytes> Get(BytesView k) override { return (++calls, inner->Get(k)); }
  errors::Result<bool> Has(BytesView k) override { return (++calls, inner->Has(k)); }
  errors::Result<std::unique_ptr<db::Iterator>> Iterator(core::OptView s, core::OptView e) override {
    return (++calls, inner->Iterator(s, e));
  }
  std::unique_ptr<db::Batch> NewBatch() override { return (++calls, inner->NewBatch()); }
  std::unique_ptr<db::Batch> NewBatchWithSize(int n) override { return (++calls, inner->NewBatchWithSize(n)); }
  errors::Error Print() override { return (++calls, inner->Print()); }
  errors::Result<std::unique_ptr<db::Iterator>> ReverseIterator(core::OptView s, core::OptView e) override {
    return (++calls, inner->ReverseIterator(s, e));
  }
  errors::Error Set(BytesView k, core::OptView v) override { return (++calls, inner->Set(k, v)); }
  errors::Error SetSync(BytesView k, core::OptView v) override { return (++calls, inner->SetSync(k, v)); }
  std::map<std::string, std::string> Stats() override { return (++calls, inner->Stats()); }

  // Public so that a test can look at the stored data without raising the count.
  std::unique_ptr<db::DB> inner = db::NewMemDB();
  int calls = 0;
};

// The text and the carried error of a panic.
struct Caught {
  std::string text;
  errors::Error err;
};
Caught CatchPanic(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return {p.text(), p.error()};
  }
  // Without a panic the error stays unset, and the text matches no expected message.
  return {"<no panic>", {}};
}

TEST(DBAdapterStoreTest, ReadsWritesAndIterates) {
  auto d = std::make_shared<CountingDB>();
  auto s = NewStore(d);
  EXPECT_EQ(s->GetStoreType(), types::StoreType::StoreTypeDB);
  // Pins the number itself, so reordering the enumeration fails here.
  EXPECT_EQ(static_cast<int>(s->GetStoreType()), 1);
  s->Set("b", BytesView("2"));
  // An empty value is legal and must read back as present, unlike the nullopt for "z" below.
  s->Set("a", BytesView(""));
  s->Set("c", BytesView("3"));
  EXPECT_EQ(d->inner->Get("b").value(), OptBytes("2"));
  EXPECT_EQ(s->Get("a"), OptBytes(""));
  EXPECT_EQ(s->Get("z"), std::nullopt);
  EXPECT_TRUE(s->Has("a"));
  EXPECT_FALSE(s->Has("z"));

  std::vector<std::pair<Bytes, Bytes>> got;
  auto it = s->Iterator(BytesView("a"), BytesView("c"));
  EXPECT_EQ(it->Domain(), (std::pair<core::OptView, core::OptView>{BytesView("a"), BytesView("c")}));
  // Key and Value are views into the iterator, so they are copied into Bytes before Next moves on.
  // The end bound "c" is exclusive.
  for (; it->Valid(); it->Next()) got.emplace_back(it->Key(), *it->Value());
  EXPECT_FALSE(it->Error());
  EXPECT_FALSE(it->Close());
  EXPECT_EQ(got, (std::vector<std::pair<Bytes, Bytes>>{{"a", ""}, {"b", "2"}}));

  std::vector<Bytes> rev;
  auto rit = s->ReverseIterator(std::nullopt, std::nullopt);
  for (; rit->Valid(); rit->Next()) rev.emplace_back(rit->Key());
  EXPECT_EQ(rev, (std::vector<Bytes>{"c", "b", "a"}));
  EXPECT_FALSE(rit->Close());  // the memory database's iterators hold its read lock

  s->Delete("b");
  // Deleting an absent key is not an error and must not panic.
  s->Delete("missing");
  EXPECT_FALSE(s->Has("b"));
  // The database stays usable as a database.
  EXPECT_EQ(s->DB->Get("c").value(), OptBytes("3"));
}

TEST(DBAdapterStoreTest, SetValidatesBeforeTouchingTheDatabase) {
  auto d = std::make_shared<CountingDB>();
  auto s = NewStore(d);
  const struct {
    Bytes key;
    core::OptView value;
    std::string text;
  } cases[] = {
      {"", BytesView("v"), "key is nil or empty"},
      {Bytes(types::MaxKeyLength + 1, 'k'), BytesView("v"), "key is too large"},
      {"k", std::nullopt, "value is nil"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CatchPanic([&] { s->Set(c.key, c.value); }).text, c.text);
  }
  // The count is still zero, so the checks run before the database is called.
  EXPECT_EQ(d->calls, 0);
}

TEST(DBAdapterStoreTest, DatabaseErrorsPanicWithTheErrorValue) {
  auto d = std::make_shared<CountingDB>();
  auto s = NewStore(d);
  // Unlike Set, these do not check their arguments; the empty key or bound is refused by the
  // database, and the store turns that error into a panic.
  const std::function<void()> calls[] = {
      [&] { s->Delete(""); },
      [&] { s->Get(""); },
      [&] { s->Has(""); },
      [&] { s->Iterator(BytesView(""), std::nullopt); },
      [&] { s->ReverseIterator(std::nullopt, BytesView("")); },
  };
  for (const auto& call : calls) {
    Caught c = CatchPanic(call);
    EXPECT_EQ(c.text, "key cannot be empty");
    // The panic carries the database's error value and not just its message, so a handler can
    // compare it.
    EXPECT_EQ(c.err, db::errKeyEmpty);
  }
  EXPECT_EQ(d->calls, 5);  // each reached the database
}

TEST(DBAdapterStoreTest, BranchWritesBackToTheDatabase) {
  auto s = NewStore(db::NewMemDB());
  s->Set("a", BytesView("1"));
  auto branch = s->CacheWrap();
  // CacheWrap returns the branching interface; reading and writing the branch needs the KVStore
  // side of the same object.
  auto kv = std::dynamic_pointer_cast<types::KVStore>(branch);
  ASSERT_NE(kv, nullptr);
  kv->Set("b", BytesView("2"));
  kv->Delete("a");
  // The branch holds its changes back: until Write, the parent still has "a" and knows nothing of
  // "b".
  EXPECT_TRUE(s->Has("a"));
  EXPECT_FALSE(s->Has("b"));
  branch->Write();
  EXPECT_FALSE(s->Has("a"));
  EXPECT_EQ(s->Get("b"), OptBytes("2"));
}

TEST(DBWrapperTest, IsTheDatabaseSeenAsTheTreeDatabase) {
  std::shared_ptr<db::DB> under = db::NewMemDB();
  auto w = NewDBWrapper(under);
  // Calls through this reference and through asdb below reach the same overrides, as one method in
  // the wrapper serves both bases.
  TreeDB& tree = *w;
  auto batch = tree.NewBatch();
  ASSERT_NE(batch, nullptr);
  EXPECT_FALSE(batch->Set("k", BytesView("v")));
  EXPECT_FALSE(batch->Write());
  EXPECT_EQ(under->Get("k").value(), OptBytes("v"));
  EXPECT_TRUE(tree.Has("k").value());
  auto it = tree.ReverseIterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it);
  ASSERT_TRUE((*it)->Valid());
  EXPECT_EQ((*it)->Key(), "k");
  // Must come before the Delete below, since an open iterator of the memory database holds its
  // read lock.
  EXPECT_FALSE((*it)->Close());
  // The wrapper passes the database's own error on unchanged.
  EXPECT_EQ(tree.Iterator(BytesView(""), std::nullopt).error(), db::errKeyEmpty);
  db::DB& asdb = *w;
  EXPECT_FALSE(asdb.Delete("k"));
  EXPECT_EQ(under->Get("k").value(), std::nullopt);
  EXPECT_FALSE(tree.Close());
}

}  // namespace
}  // namespace framework::store::dbadapter
