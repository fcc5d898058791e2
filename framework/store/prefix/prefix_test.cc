/*
 * Runs the prefix store over a memory database and checks the key translation both ways: what the
 * parent holds after a write, and what reads and iteration give back. The parent is a recording
 * store that keeps the bounds last passed down, so a wrong bound shows even when the database
 * holds no keys. Each test builds its own parent, so no state passes between them. Panics are
 * turned into strings and compared by text.
 */
#include "framework/store/prefix/prefix.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/cachekv.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/types/validate.h"

namespace framework::store::prefix {
namespace {

using namespace std::string_literals;

// A byte store over a memory database that remembers the bounds of the last
// iterator asked of it.
class BoundsSpy final : public types::KVStore {
 public:
  std::shared_ptr<types::CacheWrapStore> CacheWrap() override { return inner->CacheWrap(); }
  void Delete(BytesView k) override { inner->Delete(k); }
  OptBytes Get(BytesView k) override { return inner->Get(k); }
  // Answers with its own constant instead of asking inner, which gives the forwarding check a
  // known value to expect.
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeVARNEL; }
  bool Has(BytesView k) override { return inner->Has(k); }
  std::unique_ptr<types::Iterator> Iterator(OptView s, OptView e) override {
    Record(s, e);
    return inner->Iterator(s, e);
  }
  std::unique_ptr<types::Iterator> ReverseIterator(OptView s, OptView e) override {
    Record(s, e);
    return inner->ReverseIterator(s, e);
  }
  void Set(BytesView k, OptView v) override { inner->Set(k, v); }

  std::shared_ptr<dbadapter::Store> inner = dbadapter::NewStore(db::NewMemDB());
  OptBytes start, end;

 private:
  // The bounds arrive as views, so they are copied into owned bytes to outlast the call. An absent
  // bound stays distinct from an empty one.
  void Record(OptView s, OptView e) {
    start = s ? OptBytes(Bytes(*s)) : std::nullopt;
    end = e ? OptBytes(Bytes(*e)) : std::nullopt;
  }
};

// Gives every key the value "v" plus the key, so "a" holds "va" and a value read back tells which
// parent key it came from.
std::shared_ptr<BoundsSpy> ParentWith(const std::vector<Bytes>& keys) {
  auto p = std::make_shared<BoundsSpy>();
  for (const auto& k : keys) p->Set(k, BytesView("v" + k));
  return p;
}

std::vector<Bytes> Keys(std::unique_ptr<types::Iterator> it) {
  std::vector<Bytes> out;
  for (; it->Valid(); it->Next()) out.emplace_back(it->Key());
  it->Close();
  return out;
}

// The fallback string makes a missing panic show up as a failed comparison. Exceptions of other
// types pass through.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

TEST(PrefixStoreTest, KeysArePrefixedAndStripped) {
  auto parent = ParentWith({"a", "c"});
  auto store = NewStore(parent, "a");
  store->Set("b", BytesView("1"));
  EXPECT_EQ(parent->Get("ab"), OptBytes("1"));
  EXPECT_EQ(store->Get("b"), OptBytes("1"));
  EXPECT_TRUE(store->Has("b"));
  // Under the prefix this asks for "ac"; the parent's own "c" must not be found.
  EXPECT_FALSE(store->Has("c"));
  // An empty key reaches the parent as the prefix itself.
  EXPECT_EQ(store->Get(""), OptBytes("va"));
  EXPECT_TRUE(store->Has(""));
  EXPECT_EQ(Keys(store->Iterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"", "b"}));
  store->Delete("b");
  EXPECT_FALSE(parent->Has("ab"));
  store->Delete("");
  EXPECT_FALSE(parent->Has("a"));
  EXPECT_EQ(store->GetStoreType(), types::StoreType::StoreTypeVARNEL);
}

TEST(PrefixStoreTest, SetValidatesKeyAndValue) {
  auto parent = ParentWith({});
  auto store = NewStore(parent, "a");
  // The check sees the caller's key before prefixing; the prefixed key would be "a", which is not
  // empty.
  EXPECT_EQ(PanicText([&] { store->Set("", BytesView("v")); }), "key is nil or empty");
  EXPECT_EQ(PanicText([&] { store->Set(Bytes(types::MaxKeyLength + 1, 'k'), BytesView("v")); }), "key is too large");
  EXPECT_EQ(PanicText([&] { store->Set("k", std::nullopt); }), "value is nil");
  EXPECT_FALSE(parent->Has("a"));
}

TEST(PrefixStoreTest, ParentBoundsOfIteration) {
  struct Case {
    Bytes prefix;
    OptBytes start, end;
    OptBytes parentStart, parentEnd;
  };
  // An open end becomes the first key after all those with the prefix: trailing FF bytes are
  // dropped and the last remaining byte is raised by one, so 01 FF gives 02 and "a" gives "b". A
  // prefix of FF bytes alone has no such key, and the parent's end stays absent. Bounds that are
  // given just get the prefix in front.
  const std::vector<Case> cases = {
      {"\x01\xFF", std::nullopt, std::nullopt, "\x01\xFF", "\x02"},
      {"\xFF\xFF", std::nullopt, std::nullopt, "\xFF\xFF", std::nullopt},
      {"\xFF", std::nullopt, std::nullopt, "\xFF", std::nullopt},
      {"a", "\x01", "\x05", "a\x01", "a\x05"},
      {"a", std::nullopt, "\x05", "a", "a\x05"},
      {"a", "\x01", std::nullopt, "a\x01", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::HexLower(c.prefix));
    for (bool reverse : {false, true}) {
      // A fresh parent for each direction, so the recorded bounds can only come from this
      // iterator.
      auto parent = ParentWith({});
      auto store = NewStore(parent, c.prefix);
      auto it = reverse ? store->ReverseIterator(core::View(c.start), core::View(c.end))
                        : store->Iterator(core::View(c.start), core::View(c.end));
      EXPECT_EQ(parent->start, c.parentStart);
      EXPECT_EQ(parent->end, c.parentEnd);
      // Domain gives the caller's bounds, absent ones staying absent.
      EXPECT_EQ(it->Domain(), (std::pair<OptView, OptView>{core::View(c.start), core::View(c.end)}));
    }
  }
}

TEST(PrefixStoreTest, OpenEndedPrefixesOfFFBytes) {
  // FF FE sorts just below the prefix and must stay out, while the key equal to the prefix comes
  // back as "".
  auto parent = ParentWith({"\xFF\xFE", "\xFF\xFF", "\xFF\xFF\x01", "\xFF\xFF\xFF\xFF"});
  auto store = NewStore(parent, "\xFF\xFF");
  EXPECT_EQ(Keys(store->Iterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"", "\x01", "\xFF\xFF"}));
  EXPECT_EQ(Keys(store->ReverseIterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"\xFF\xFF", "\x01", ""}));

  // The s suffix keeps the zero byte in the key; a plain literal would end before it. The key 02
  // equals the exclusive end and is left out.
  auto p2 = ParentWith({"\x01\xFE", "\x01\xFF\x00"s, "\x01\xFF\xFF", "\x02"});
  auto s2 = NewStore(p2, "\x01\xFF");
  EXPECT_EQ(Keys(s2->Iterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"\x00"s, "\xFF"}));
  EXPECT_EQ(Keys(s2->ReverseIterator(std::nullopt, std::nullopt)), (std::vector<Bytes>{"\xFF", "\x00"s}));
}

TEST(PrefixStoreTest, ExhaustedIteratorPanicsAndReportsError) {
  // "b\x01" lies past the end bound "b", so the iterator runs out after one entry although the
  // parent holds more.
  auto store = NewStore(ParentWith({"a\x01", "b\x01"}), "a");
  auto it = store->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it->Valid());
  EXPECT_FALSE(it->Error());
  EXPECT_EQ(it->Key(), "\x01");
  EXPECT_EQ(it->Value(), OptView("va\x01"));
  it->Next();
  EXPECT_FALSE(it->Valid());
  // Running off the end also sets the error, so an error here does not by itself mean that a read
  // failed.
  ASSERT_TRUE(it->Error());
  EXPECT_EQ(it->Error().Message(), "invalid prefixIterator");
  EXPECT_EQ(PanicText([&] { it->Next(); }), "prefixIterator invalid, cannot call Next()");
  EXPECT_EQ(PanicText([&] { it->Key(); }), "prefixIterator invalid, cannot call Key()");
  EXPECT_EQ(PanicText([&] { it->Value(); }), "prefixIterator invalid, cannot call Value()");
  EXPECT_FALSE(it->Close());
}

TEST(PrefixStoreTest, ReverseWithEndStartsBelowIt) {
  // The backtick is the byte just before 'a', so its key borders the range from below as "b" does
  // from above.
  auto store = NewStore(ParentWith({"`\x09", "a\x01", "a\x04", "a\x05", "a\x06", "b"}), "a");
  EXPECT_EQ(Keys(store->ReverseIterator(std::nullopt, BytesView("\x05"))), (std::vector<Bytes>{"\x04", "\x01"}));
  EXPECT_EQ(Keys(store->Iterator(BytesView("\x04"), std::nullopt)), (std::vector<Bytes>{"\x04", "\x05", "\x06"}));
}

TEST(PrefixStoreTest, EmptyPrefixOpenStartIsRefusedBelow) {
  auto parent = ParentWith({"a"});
  auto overDB = NewStore(parent, "");
  // The panic comes while the iterator is being created, before any key is read.
  EXPECT_EQ(PanicText([&] { overDB->Iterator(std::nullopt, std::nullopt); }), "key cannot be empty");
  auto overCache = NewStore(cachekv::NewStore(parent), "");
  EXPECT_EQ(PanicText([&] { overCache->ReverseIterator(std::nullopt, std::nullopt); }), "key cannot be empty");
  // With a start given, the same store iterates normally.
  EXPECT_EQ(Keys(overCache->Iterator(BytesView("a"), std::nullopt)), (std::vector<Bytes>{"a"}));
}

TEST(PrefixStoreTest, BranchWritesBackUnderThePrefix) {
  auto parent = ParentWith({"pa"});
  auto store = NewStore(parent, "p");
  auto branch = store->CacheWrap();
  auto kv = std::dynamic_pointer_cast<types::KVStore>(branch);
  ASSERT_NE(kv, nullptr);
  kv->Set("b", BytesView("2"));
  kv->Delete("a");
  EXPECT_EQ(kv->Get("b"), OptBytes("2"));
  // The branch holds its changes back until Write, which then applies the set as "pb" and the
  // delete as "pa".
  EXPECT_FALSE(parent->Has("pb"));
  branch->Write();
  EXPECT_EQ(parent->Get("pb"), OptBytes("2"));
  EXPECT_FALSE(parent->Has("pa"));
}

}  // namespace
}  // namespace framework::store::prefix
