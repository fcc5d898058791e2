/*
 * Checks the prefixed view against the database beneath it, mostly a memory database, by comparing
 * what the view returns with the full keys stored below. The helpers carry the common steps:
 * MemWith fills a database, Drain walks an iterator to its end and closes it, and PanicText turns
 * a panic into text that can be compared. The cases concentrate on the edges of the prefix range,
 * the entry equal to the prefix, reused key buffers and the effect of Close. An error converts to
 * true when it is set, so EXPECT_FALSE on a call means that it succeeded.
 */
#include "framework/store/dbadapter/prefixdb.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"

namespace framework::store::dbadapter {
namespace {

using namespace std::string_literals;
using KVs = std::vector<std::pair<Bytes, Bytes>>;

// Catches errors::Panic only; an exception of another type escapes and fails the test. The
// fallback text makes a missing panic show up as a plain mismatch.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

// Each value is "v:" plus the full underlying key, so a value read through a view shows which
// entry it came from.
std::shared_ptr<db::DB> MemWith(const std::vector<Bytes>& keys) {
  std::shared_ptr<db::DB> d = db::NewMemDB();
  for (const auto& k : keys) EXPECT_FALSE(d->Set(k, BytesView("v:" + k)));
  return d;
}

// Takes the result by value and so owns the iterator. It must be closed here: iterators of the
// memory database hold its read lock, and callers write to the same database afterwards.
KVs Drain(errors::Result<std::unique_ptr<db::Iterator>> r) {
  EXPECT_TRUE(r.has_value());
  KVs out;
  if (!r) return out;
  auto& it = *r;
  for (; it->Valid(); it->Next()) out.emplace_back(it->Key(), it->Value());
  // Valid turns false both at the end of the range and on a failure, so the error is what tells a
  // complete walk from a broken one.
  EXPECT_FALSE(it->Error());
  EXPECT_FALSE(it->Close());
  return out;
}

std::vector<Bytes> Keys(const KVs& kvs) {
  std::vector<Bytes> out;
  for (const auto& kv : kvs) out.push_back(kv.first);
  return out;
}

TEST(PrefixDBTest, ViewSeesOnlyItsPrefixWithoutIt) {
  // With the prefix "s/k:acc/" an open range below runs from "s/k:acc/" to "s/k:acc0", since '/'
  // is 0x2F and counts up to '0'. The key "s/k:acc" is shorter than the prefix and sorts before
  // it, and "s/k:bank/x" sorts after the end.
  auto under = MemWith({"s/k:acc/a", "s/k:acc/b", "s/k:bank/x", "s/k:acc"});
  PrefixDB view(under, "s/k:acc/");
  EXPECT_EQ(Drain(view.Iterator(std::nullopt, std::nullopt)), (KVs{{"a", "v:s/k:acc/a"}, {"b", "v:s/k:acc/b"}}));
  auto rev = view.ReverseIterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(rev);
  // The domain is the bounds as the caller gave them, not the prefixed bounds used on the
  // database.
  EXPECT_EQ((*rev)->Domain(), (std::pair<OptView, OptView>{std::nullopt, std::nullopt}));
  EXPECT_EQ(Keys(Drain(std::move(rev))), (std::vector<Bytes>{"b", "a"}));

  auto bounded = view.Iterator(BytesView("b"), BytesView("c"));
  ASSERT_TRUE(bounded);
  EXPECT_EQ((*bounded)->Domain(), (std::pair<OptView, OptView>{BytesView("b"), BytesView("c")}));
  EXPECT_EQ(Keys(Drain(std::move(bounded))), (std::vector<Bytes>{"b"}));

  // Reads and writes go to the prefixed key.
  EXPECT_EQ(view.Get("a").value(), OptBytes("v:s/k:acc/a"));
  EXPECT_EQ(view.Get("x").value(), std::nullopt);
  EXPECT_FALSE(view.Set("c", BytesView("3")));
  EXPECT_EQ(under->Get("s/k:acc/c").value(), OptBytes("3"));
  EXPECT_TRUE(view.Has("c").value());
  EXPECT_FALSE(view.Delete("c"));
  EXPECT_FALSE(under->Has("s/k:acc/c").value());
  // An empty value is stored and read back as present; only nullopt counts as a missing value.
  EXPECT_FALSE(view.SetSync("d", BytesView("")));
  EXPECT_EQ(under->Get("s/k:acc/d").value(), OptBytes(""));
  EXPECT_FALSE(view.DeleteSync("d"));
  EXPECT_FALSE(under->Has("s/k:acc/d").value());
}

TEST(PrefixDBTest, ValidationErrorsAreTheDatabaseOnes) {
  auto under = MemWith({});
  PrefixDB view(under, "p");
  EXPECT_EQ(view.Get("").error(), db::errKeyEmpty);
  EXPECT_EQ(view.Has("").error(), db::errKeyEmpty);
  EXPECT_EQ(view.Set("", BytesView("v")), db::errKeyEmpty);
  EXPECT_EQ(view.Set("k", std::nullopt), db::errValueNil);
  // Both arguments are bad here: the key is checked before the value, so the key's error wins.
  EXPECT_EQ(view.SetSync("", std::nullopt), db::errKeyEmpty);
  EXPECT_EQ(view.Delete(""), db::errKeyEmpty);
  EXPECT_EQ(view.DeleteSync(""), db::errKeyEmpty);
  // An empty bound is an error, unlike nullopt, which leaves that side of the range open.
  EXPECT_EQ(view.Iterator(BytesView(""), std::nullopt).error(), db::errKeyEmpty);
  EXPECT_EQ(view.ReverseIterator(std::nullopt, BytesView("")).error(), db::errKeyEmpty);
  // Nothing reached the database; "p" alone (the empty view key) is untouched.
  EXPECT_FALSE(under->Has("p").value());
}

// Open-ended ranges of prefixes that end in 0xFF bytes. The underlying range
// ends at cpIncr(prefix), which admits keys just above the prefixed ones;
// neither direction returns them, and descending they do not hide the view's
// keys.
TEST(PrefixDBTest, OpenEndOfPrefixesEndingInFF) {
  struct Case {
    Bytes prefix;
    std::vector<Bytes> underlying;
    std::vector<Bytes> ascending;  // view keys
  };
  // For 0x01 0xFF the range ends before 0x02 0x00, so the lone 0x02 falls inside it and must be
  // filtered out, while 0x02 0x00 is already excluded. For 0x01 0xFF 0xFF both 0x02 and 0x02 0x00
  // fall inside. Prefixes made only of 0xFF have no upper bound at all. Literals holding a zero
  // byte need an explicit length or the s suffix, or they would be cut at that byte.
  const std::vector<Case> cases = {
      {"\x01\xFF", {"\x01\xFE\xFF", "\x01\xFF\x00"s, "\x01\xFF\xFF\xFF", Bytes("\x02", 1), Bytes("\x02\x00", 2)},
       {Bytes("\x00", 1), "\xFF\xFF"}},
      {"\x01\xFF\xFF", {"\x01\xFF\xFF\x05", Bytes("\x02", 1), Bytes("\x02\x00", 2), Bytes("\x02\x00\x00", 3)},
       {"\x05"}},
      {"\xFF", {"\xFE\xFF", "\xFF\x01", "\xFF\xFF\xFF\xFF"}, {"\x01", "\xFF\xFF\xFF"}},
      {"\xFF\xFF", {"\xFF\xFE", "\xFF\xFF\x01", "\xFF\xFF\xFF\xFF\xFF"}, {"\x01", "\xFF\xFF\xFF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::HexLower(c.prefix));
    PrefixDB view(MemWith(c.underlying), c.prefix);
    EXPECT_EQ(Keys(Drain(view.Iterator(std::nullopt, std::nullopt))), c.ascending);
    std::vector<Bytes> desc(c.ascending.rbegin(), c.ascending.rend());
    EXPECT_EQ(Keys(Drain(view.ReverseIterator(std::nullopt, std::nullopt))), desc);
  }
}

TEST(PrefixDBTest, EntryEqualToPrefixIsNeverReturned) {
  {
    // The two directions skip "p" in different places: ascending it comes first and the iterator's
    // constructor steps over it, descending it comes last and Next does.
    PrefixDB view(MemWith({"p", "pa", "pb", "q"}), "p");
    EXPECT_EQ(Keys(Drain(view.Iterator(std::nullopt, std::nullopt))), (std::vector<Bytes>{"a", "b"}));
    EXPECT_EQ(Keys(Drain(view.ReverseIterator(std::nullopt, std::nullopt))), (std::vector<Bytes>{"b", "a"}));
  }
  {
    // The entry "p" is the only one in range, as the range ends before "q". The view is then empty
    // from the start, which is an ordinary end and not an error.
    PrefixDB view(MemWith({"o", "p", "q"}), "p");
    for (bool reverse : {false, true}) {
      auto it = reverse ? view.ReverseIterator(std::nullopt, std::nullopt) : view.Iterator(std::nullopt, std::nullopt);
      ASSERT_TRUE(it);
      EXPECT_FALSE((*it)->Valid());
      EXPECT_FALSE((*it)->Error());
      EXPECT_EQ(PanicText([&] { (*it)->Key(); }), "iterator is invalid");
      EXPECT_EQ(PanicText([&] { (*it)->Value(); }), "iterator is invalid");
      EXPECT_EQ(PanicText([&] { (*it)->Next(); }), "iterator is invalid");
    }
  }
}

TEST(PrefixDBTest, CpIncr) {
  const std::vector<std::pair<Bytes, OptBytes>> cases = {
      {"\x01\x02", "\x01\x03"},
      {"\x01\xFF", Bytes("\x02\x00", 2)},
      {"\x12\xFF\xFF", Bytes("\x13\x00\x00", 3)},
      {Bytes("\x00", 1), "\x01"},
      {"\xFF", std::nullopt},
      {"\xFF\xFF", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    const Bytes copy = in;
    EXPECT_EQ(cpIncr(in), want) << core::HexLower(in);
    // cpIncr works on its own copy; writing through the view would change the caller's key.
    EXPECT_EQ(in, copy);
  }
  EXPECT_EQ(PanicText([] { cpIncr(""); }), "cpIncr expects non-zero bz length");
  // The constructor accepts an empty prefix; the panic comes only when an open end makes the view
  // compute cpIncr of it.
  PrefixDB empty(MemWith({"a"}), "");
  EXPECT_EQ(PanicText([&] { (void)empty.Iterator(std::nullopt, std::nullopt); }), "cpIncr expects non-zero bz length");
}

TEST(PrefixDBTest, Stats) {
  auto under = MemWith({"abc"});
  PrefixDB view(under, "ab");
  auto stats = view.Stats();
  EXPECT_EQ(stats.at("prefixdb.prefix.string"), "ab");
  EXPECT_EQ(stats.at("prefixdb.prefix.hex"), "6162");
  const auto source = under->Stats();
  // The view adds two entries of its own, and the "prefixdb.source." prefix keeps the database's
  // names from colliding with them.
  EXPECT_EQ(stats.size(), source.size() + 2);
  for (const auto& [k, v] : source) EXPECT_EQ(stats.at("prefixdb.source." + k), v);
}

TEST(PrefixDBTest, PrintWritesViewKeysInUpperHex) {
  PrefixDB view(MemWith({"p\xab", "q"}), "p");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(view.Print());
  // 70 is the prefix "p", AB the key without it, and 763A70AB the value "v:p" followed by 0xAB,
  // which still contains the full key.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "prefix: 70\n[AB]:\t[763A70AB]\n");
}

TEST(PrefixDBTest, BatchWritesPrefixedKeys) {
  auto under = MemWith({"pold"});
  PrefixDB view(under, "p");
  auto b = view.NewBatch();
  EXPECT_EQ(b->Set("", BytesView("v")), db::errKeyEmpty);
  EXPECT_EQ(b->Set("k", std::nullopt), db::errValueNil);
  EXPECT_EQ(b->Delete(""), db::errKeyEmpty);
  // The rejected calls above leave the batch usable.
  EXPECT_FALSE(b->Set("new", BytesView("1")));
  EXPECT_FALSE(b->Delete("old"));
  auto size = b->GetByteSize();
  ASSERT_TRUE(size);
  EXPECT_GT(*size, 0);
  // Operations stay in the batch until Write.
  EXPECT_FALSE(under->Has("pnew").value());
  EXPECT_FALSE(b->Write());
  EXPECT_EQ(under->Get("pnew").value(), OptBytes("1"));
  EXPECT_FALSE(under->Has("pold").value());
  // Writing uses the batch up: a valid key now gets the closed error, yet Close still succeeds.
  EXPECT_EQ(b->Set("x", BytesView("1")), db::errBatchClosed);
  EXPECT_FALSE(b->Close());

  auto sized = view.NewBatchWithSize(64);
  EXPECT_FALSE(sized->Set("s", BytesView("2")));
  EXPECT_FALSE(sized->WriteSync());
  EXPECT_EQ(under->Get("ps").value(), OptBytes("2"));
}

// The prefixed key is built in a buffer kept across calls (batches) or on
// the stack (reads, heap past a short length): keys of every length, in an
// order where each is shorter or longer than the one before.
TEST(PrefixDBTest, KeysOfMixedLengthsThroughBatchAndReads) {
  auto under = MemWith({});
  PrefixDB view(under, "pre/");
  // The prefix takes 4 bytes and the stack buffer holds 96, so a key of 92 just fits and one of 93
  // is the first to go to the heap. In the batch, "s" after 200 bytes would expose leftovers of
  // the longer key.
  const std::vector<std::string> keys = {std::string(200, 'L'), "s", std::string(92, 'm'), std::string(93, 'n'),
                                         "ab", std::string(300, 'z'), "c"};
  auto b = view.NewBatch();
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_FALSE(b->Set(keys[i], BytesView(std::to_string(i))));
  // No such key exists, so this changes no entry; it only puts a long key into the batch's buffer
  // just before the short "ab" is deleted.
  ASSERT_FALSE(b->Delete(std::string(150, 'd')));
  ASSERT_FALSE(b->Delete("ab"));
  ASSERT_FALSE(b->Write());
  std::vector<std::string> stored;
  auto it = under->Iterator(std::nullopt, std::nullopt).value();
  for (; it->Valid(); it->Next()) stored.push_back(it->Key());
  std::vector<std::string> want;
  for (const auto& k : keys) {
    if (k != "ab") want.push_back("pre/" + k);
  }
  // The database iterates in byte order, while keys are listed in the order they were set.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(stored, want);
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool live = keys[i] != "ab";
    // Each value is the index of its key, so a read that reached the wrong entry would give
    // another number.
    EXPECT_EQ(view.Get(keys[i]).value(), live ? OptBytes(std::to_string(i)) : std::nullopt) << keys[i].size();
    EXPECT_EQ(view.Has(keys[i]).value(), live) << keys[i].size();
  }
}

TEST(PrefixDBTest, ClosingOneViewClosesTheDatabase) {
  // The process id keeps concurrent runs apart, and a directory left by an earlier run is removed
  // before opening.
  const auto dir = std::filesystem::temp_directory_path() / ("qv_prefixdb_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto opened = db::NewDB("app", std::string(db::GoLevelDBBackend), dir.string());
  ASSERT_TRUE(opened) << opened.error().Message();
  std::shared_ptr<db::DB> under = std::move(*opened);
  PrefixDB a(under, "a/"), b(under, "b/");
  EXPECT_FALSE(b.Set("k", BytesView("v")));
  EXPECT_FALSE(a.Close());
  // Closing a closed the shared database, so writes through b and through the database itself must
  // now fail.
  EXPECT_TRUE(b.Set("k2", BytesView("v")));
  EXPECT_TRUE(under->Set("x", BytesView("v")));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace framework::store::dbadapter
