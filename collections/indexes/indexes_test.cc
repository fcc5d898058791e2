// Indexed maps with reverse-pair and unique indexes.
#include <gtest/gtest.h>

#include "collections/indexes/testing_bank.h"

namespace collections {
namespace {

using testing::Addr;
using testing::Balance;
using testing::Int;
using framework::math::NewInt;

TEST(IndexedMaps, ReversePairListsHoldersInAddressOrder) {
  testing::Bank b;
  for (int i : {3, 1, 2}) ASSERT_FALSE(b.balances.Set(b.f.ctx, NewPair(Addr(i), std::string("stake")), NewInt(i)));
  ASSERT_FALSE(b.balances.Set(b.f.ctx, NewPair(Addr(4), std::string("atom")), NewInt(4)));
  // The index key set stores (denom, address) with an empty value.
  Bytes stored = "\x03" "stake" + std::string(1, '\0') + Bytes(20, '\x01');
  EXPECT_EQ(*b.f.Store()->Get(stored), "");

  auto it = b.balances.Indexes().Denom.MatchExact(b.f.ctx, "stake");
  ASSERT_TRUE(it);
  auto pks = it->PrimaryKeys();
  ASSERT_TRUE(pks);
  EXPECT_EQ(*pks, (std::vector<Balance>{NewPair(Addr(1), std::string("stake")), NewPair(Addr(2), std::string("stake")),
                                        NewPair(Addr(3), std::string("stake"))}));

  ASSERT_FALSE(b.balances.Remove(b.f.ctx, NewPair(Addr(2), std::string("stake"))));
  EXPECT_EQ(b.balances.Indexes().Denom.MatchExact(b.f.ctx, "stake")->PrimaryKeys()->size(), 2u);
  // Without a unique index, removing an absent key succeeds.
  EXPECT_FALSE(b.balances.Remove(b.f.ctx, NewPair(Addr(9), std::string("stake"))));

  // Unchecked values: a non-empty stored index value is still read.
  b.f.Store()->Set(stored, std::string("junk"));
  EXPECT_EQ(b.balances.Indexes().Denom.MatchExact(b.f.ctx, "stake")->PrimaryKeys()->size(), 2u);

  auto schema = b.schema;
  EXPECT_TRUE((*schema.GetCollection("address_by_denom_index"))->IsSecondaryIndex());
  EXPECT_FALSE((*schema.GetCollection("account_by_number"))->IsSecondaryIndex());
  EXPECT_FALSE((*schema.GetCollection("balances"))->IsSecondaryIndex());
}

TEST(IndexedMaps, UniqueReferences) {
  testing::Bank b;
  auto& number = b.accounts.Indexes().Number;
  ASSERT_FALSE(b.accounts.Set(b.f.ctx, Addr(1), 1));
  ASSERT_FALSE(b.accounts.Set(b.f.ctx, Addr(2), 7));
  EXPECT_EQ(*number.MatchExact(b.f.ctx, 7), Addr(2));
  ASSERT_FALSE(b.accounts.Set(b.f.ctx, Addr(1), 1));  // unchanged reference: no conflict

  // A taken number: refused, and nothing changes, not even the entry's own
  // old reference.
  auto before = b.Dump();
  auto err = b.accounts.Set(b.f.ctx, Addr(1), 7);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrConflict));
  EXPECT_EQ(err.Message(), "collections: conflict: index uniqueness constraint violation: 7");
  EXPECT_EQ(b.Dump(), before);
  EXPECT_EQ(*number.MatchExact(b.f.ctx, 1), Addr(1));

  // A new key with a taken number: refused as well.
  EXPECT_TRUE(errors::Is(b.accounts.Set(b.f.ctx, Addr(3), 7), ErrConflict));
  EXPECT_EQ(b.Dump(), before);

  // Changing the reference moves it.
  ASSERT_FALSE(b.accounts.Set(b.f.ctx, Addr(1), 8));
  EXPECT_TRUE(errors::Is(number.MatchExact(b.f.ctx, 1).error(), ErrNotFound));
  EXPECT_EQ(*number.MatchExact(b.f.ctx, 8), Addr(1));
  auto full = number.Iterate(b.f.ctx)->FullKeys();
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (std::vector<Pair<uint64_t, testing::AccAddress>>{NewPair(uint64_t{7}, Addr(2)),
                                                                       NewPair(uint64_t{8}, Addr(1))}));

  // Removing an absent key fails in the unique index; a present one clears it.
  EXPECT_TRUE(errors::Is(b.accounts.Remove(b.f.ctx, Addr(5)), ErrNotFound));
  ASSERT_FALSE(b.accounts.Remove(b.f.ctx, Addr(2)));
  EXPECT_TRUE(errors::Is(number.MatchExact(b.f.ctx, 7).error(), ErrNotFound));
  EXPECT_FALSE(*b.accounts.Has(b.f.ctx, Addr(2)));
}

// No indexes: the indexed map is its primary map.
struct NoIndexes final : Indexes<uint64_t, uint64_t> {
  std::vector<const Index<uint64_t, uint64_t>*> IndexesList() const override { return {}; }
};

TEST(IndexedMaps, EmptyIndexList) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto m = NewIndexedMap(sb, 1, "plain", Uint64Key, Uint64Value, NoIndexes());
  ASSERT_TRUE(sb.Build());
  ASSERT_FALSE(m.Set(f.ctx, 1, 2));
  EXPECT_EQ(*m.Get(f.ctx, 1), 2u);
  EXPECT_FALSE(m.Remove(f.ctx, 5));
  EXPECT_EQ(*f.Store()->Get(Bytes("\x01") + Bytes(7, '\0') + "\x01"), Bytes(7, '\0') + "\x02");
}

// What an index sees of the old value: Find gives nullptr for an absent key
// and Get the primary map's not-found error; a present value or a decode
// failure reads the same through both, from one store read.
struct Seen {
  std::string find;
  std::string get;
};
struct RecordingIndex final : Index<uint64_t, uint64_t> {
  mutable std::vector<Seen> seen;
  static std::string Text(const errors::Result<uint64_t>& r) {
    return r ? std::to_string(*r) : r.error().Message() + (errors::Is(r.error(), ErrNotFound) ? " [not found]" : "");
  }
  static std::string Text(const errors::Result<const uint64_t*>& r) {
    if (!r) return r.error().Message() + (errors::Is(r.error(), ErrEncoding) ? " [encoding]" : "");
    return *r ? std::to_string(**r) : "absent";
  }
  errors::Error Reference(const Context&, const uint64_t&, const uint64_t&, LazyValue<uint64_t>& old) const override {
    auto f = Text(old.Find());
    seen.push_back({f, Text(old.Get())});
    return {};
  }
  errors::Error Unreference(const Context&, const uint64_t&, LazyValue<uint64_t>& old) const override {
    auto g = Text(old.Get());
    seen.push_back({Text(old.Find()), g});
    return {};
  }
};
struct Recording final : Indexes<uint64_t, uint64_t> {
  std::shared_ptr<RecordingIndex> idx = std::make_shared<RecordingIndex>();
  std::vector<const Index<uint64_t, uint64_t>*> IndexesList() const override { return {idx.get()}; }
};

TEST(IndexedMaps, OldValueSeenByAnIndex) {
  testing::Fixture f;
  auto sb = f.Builder();
  Recording rec;
  auto idx = rec.idx;
  auto m = NewIndexedMap(sb, 1, "plain", Uint64Key, Uint64Value, rec);
  ASSERT_TRUE(sb.Build());
  ASSERT_FALSE(m.Set(f.ctx, 5, 2));
  ASSERT_FALSE(m.Set(f.ctx, 5, 3));
  ASSERT_FALSE(m.Remove(f.ctx, 6));
  const Bytes stored = Bytes("\x01") + Bytes(7, '\0') + "\x05";
  f.Store()->Set(stored, std::string("bad"));  // not eight bytes
  const auto gasBefore = f.ctx.GasMeter()->GasConsumed();
  ASSERT_FALSE(m.Remove(f.ctx, 5));
  const auto removeGas = f.ctx.GasMeter()->GasConsumed() - gasBefore;
  ASSERT_EQ(idx->seen.size(), 4u);
  EXPECT_EQ(idx->seen[0].find, "absent");
  EXPECT_EQ(idx->seen[0].get, "collections: not found: key '5' of type uint64 [not found]");
  EXPECT_EQ(idx->seen[1].find, "2");
  EXPECT_EQ(idx->seen[1].get, "2");
  EXPECT_EQ(idx->seen[2].find, "absent");
  EXPECT_EQ(idx->seen[2].get, "collections: not found: key '6' of type uint64 [not found]");
  EXPECT_EQ(idx->seen[3].get, idx->seen[3].find.substr(0, idx->seen[3].find.size() - std::string(" [encoding]").size()));
  EXPECT_NE(idx->seen[3].find.find("[encoding]"), std::string::npos);
  // Get and Find above made one read of the old value; with the delete,
  // the same charge as a raw get and delete of that key.
  f.Store()->Set(stored, std::string("bad"));
  const auto g1 = f.ctx.GasMeter()->GasConsumed();
  (void)f.Store()->Get(stored);
  f.Store()->Delete(stored);
  EXPECT_EQ(removeGas, f.ctx.GasMeter()->GasConsumed() - g1);
}

}  // namespace
}  // namespace collections
