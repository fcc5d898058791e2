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

}  // namespace
}  // namespace collections
