// Ranges, iteration, walks and clears.
#include <gtest/gtest.h>

#include "collections/map.h"
#include "collections/pair.h"
#include "collections/testing_fixture.h"

namespace collections {
namespace {

using framework::core::HexDecode;

// Counts the iterators opened through it, for the passes of Clear.
class CountingStore final : public core::store::KVStore {
 public:
  // The counter is borrowed, not owned, so the int behind opened must outlive each store built on
  // it. In Numbers it is a member of the fixture itself.
  CountingStore(std::shared_ptr<core::store::KVStore> s, int* opened) : s_(std::move(s)), opened_(opened) {}
  errors::Result<OptBytes> Get(BytesView k) override { return s_->Get(k); }
  errors::Result<bool> Has(BytesView k) override { return s_->Has(k); }
  errors::Error Set(BytesView k, BytesView v) override { return s_->Set(k, v); }
  errors::Error Delete(BytesView k) override { return s_->Delete(k); }
  errors::Result<std::unique_ptr<core::store::Iterator>> Iterator(OptView a, OptView b) override {
    // Counted before the call is forwarded, so an open that fails counts too.
    ++*opened_;
    return s_->Iterator(a, b);
  }
  errors::Result<std::unique_ptr<core::store::Iterator>> ReverseIterator(OptView a, OptView b) override {
    ++*opened_;
    return s_->ReverseIterator(a, b);
  }

 private:
  std::shared_ptr<core::store::KVStore> s_;
  int* opened_;
};

// The accessor lambda captures this and reads f and opened whenever a store is asked for, so a
// Numbers must stay where it was built. Keep f and opened declared before sb and the maps, because
// members are initialised in declaration order.
struct Numbers {
  testing::Fixture f;
  int opened = 0;
  SchemaBuilder sb = NewSchemaBuilderFromAccessor([this](const Context& ctx) -> std::shared_ptr<core::store::KVStore> {
    return std::make_shared<CountingStore>(f.service->OpenKVStore(ctx), &opened);
  });
  Map<uint64_t, uint64_t> m = NewMap(sb, 1, "m", Uint64Key, Uint64Value);
  Map<uint64_t, uint64_t> neighbour = NewMap(sb, 2, "n", Uint64Key, Uint64Value);

  // Stores i * 10 under each key i from 1 to n; the walk test checks that relation. The
  // neighbour's prefix 2 is exactly where the range of prefix 1 ends, so its single entry shows
  // whether a read or clear runs over the end.
  Numbers(uint64_t n = 5) {
    for (uint64_t i = 1; i <= n; ++i) EXPECT_FALSE(m.Set(f.ctx, i, i * 10));
    EXPECT_FALSE(neighbour.Set(f.ctx, 1, 1));
  }
  std::vector<uint64_t> Keys(const Ranger<uint64_t>* r) {
    auto it = m.Iterate(f.ctx, r);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a good result.
    EXPECT_TRUE(it) << it.error().Message();
    if (!it) return {};
    return *it->Keys();
  }
};

// Hands back its values unchanged, which lets a test pass an order that the setters of Range
// cannot produce.
class FixedRanger final : public Ranger<uint64_t> {
 public:
  explicit FixedRanger(RangeValues<uint64_t> v) : v_(std::move(v)) {}
  errors::Result<RangeValues<uint64_t>> GetRangeValues() const override { return v_; }

 private:
  RangeValues<uint64_t> v_;
};

// Trailing 0xFF bytes are dropped and the last byte left is raised by one: 0102ff loses ff, then
// 02 becomes 03, giving 0103. With only 0xFF bytes nothing is left to raise, so there is no end.
TEST(CollectionRanges, PrefixEnd) {
  EXPECT_EQ(*PrefixEnd(*HexDecode("01")), *HexDecode("02"));
  EXPECT_EQ(*PrefixEnd(*HexDecode("01ff")), *HexDecode("02"));
  EXPECT_EQ(*PrefixEnd(*HexDecode("01ffff")), *HexDecode("02"));
  EXPECT_EQ(*PrefixEnd(*HexDecode("0102ff")), *HexDecode("0103"));
  EXPECT_FALSE(PrefixEnd(*HexDecode("ffff")));
  EXPECT_FALSE(PrefixEnd(""));
}

TEST(CollectionRanges, BoundsAndOrder) {
  Numbers n;
  using V = std::vector<uint64_t>;
  EXPECT_EQ(n.Keys(nullptr), (V{1, 2, 3, 4, 5}));
  Range<uint64_t> all;
  EXPECT_EQ(n.Keys(&all), (V{1, 2, 3, 4, 5}));
  // The setters return a reference to the temporary, so its address can be taken; it lives until
  // the full expression ends, after Keys has returned. The end is the stored key 3 plus a zero
  // byte, so key 3 itself is still inside.
  EXPECT_EQ(n.Keys(&Range<uint64_t>().StartInclusive(3).EndInclusive(3)), (V{3}));
  EXPECT_EQ(n.Keys(&Range<uint64_t>().StartInclusive(3).EndExclusive(3)), V{});
  // Both bounds become the stored key 3 plus a zero byte. Equal bounds give an empty range, not an
  // error.
  EXPECT_EQ(n.Keys(&Range<uint64_t>().StartExclusive(3).EndInclusive(3)), V{});
  EXPECT_EQ(n.Keys(&Range<uint64_t>().StartExclusive(1).EndExclusive(4)), (V{2, 3}));
  // Descending changes the order of the visit only; the bounds keep their meaning, so the end
  // bound 3 is visited first.
  EXPECT_EQ(n.Keys(&Range<uint64_t>().EndInclusive(3).Descending()), (V{3, 2, 1}));
  EXPECT_EQ(n.Keys(&Range<uint64_t>().StartInclusive(4).Descending()), (V{5, 4}));

  auto inverted = n.m.Iterate(n.f.ctx, Range<uint64_t>().StartInclusive(4).EndExclusive(2));
  ASSERT_FALSE(inverted);
  EXPECT_EQ(inverted.error(), ErrInvalidIterator);

  RangeValues<uint64_t> v;
  // The enum has a fixed uint8_t base, so 2 is a valid value to hold. The bounds are fine here, so
  // the order alone makes the open fail.
  v.order = static_cast<Order>(2);
  FixedRanger two(v);
  auto bad = n.m.Iterate(n.f.ctx, two);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errors::Is(bad.error(), errOrder));
  EXPECT_EQ(bad.error().Message(), "collections: invalid order");
}

TEST(CollectionRanges, WalkBulkAndRaw) {
  Numbers n;
  int calls = 0;
  auto err = n.m.Walk(n.f.ctx, nullptr, [&](uint64_t k, uint64_t v) -> errors::Result<bool> {
    EXPECT_EQ(v, k * 10);
    // A true result stops the walk: the second call returns true, so the remaining three entries
    // are not visited and no error is reported.
    return ++calls == 2;
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(calls, 2);
  auto boom = errors::New("boom");
  EXPECT_EQ(n.m.Walk(n.f.ctx, nullptr, [&](uint64_t, uint64_t) -> errors::Result<bool> { return errors::Fail(boom); }),
            boom);

  auto it = n.m.Iterate(n.f.ctx);
  ASSERT_TRUE(it);
  ASSERT_EQ(it->KeyValues()->size(), 5u);
  EXPECT_TRUE(it->Keys()->empty());  // exhausted and closed

  auto raw = n.m.IterateRaw(n.f.ctx, std::string(7, '\0') + "\x02", std::string(), Order::OrderAscending);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), ErrInvalidIterator);
  auto nothing = n.m.IterateRaw(n.f.ctx, std::nullopt, std::string(), Order::OrderAscending);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Valid());
  // Raw bounds are given without the collection's prefix: seven zero bytes and 04 are the
  // big-endian key 4. With no end the range runs to the end of the collection.
  auto tail = n.m.IterateRaw(n.f.ctx, std::string(7, '\0') + "\x04", std::nullopt, Order::OrderDescending);
  EXPECT_EQ(*tail->Keys(), (std::vector<uint64_t>{5, 4}));

  // A stored key the codec does not fully consume.
  n.f.Store()->Set(*HexDecode("01000000000000000900"), std::string(8, '\0'));
  // The entry just written to the store is key 9 with one extra byte, and is the first one after
  // 5. Opening succeeds; the failure appears when Key() decodes 8 of the 9 bytes.
  auto last = n.m.Iterate(n.f.ctx, Range<uint64_t>().StartExclusive(5));
  ASSERT_TRUE(last);
  auto k = last->Key();
  ASSERT_FALSE(k);
  EXPECT_TRUE(errors::Is(k.error(), ErrEncoding));
  EXPECT_EQ(k.error().Message(),
            "collections: encoding error: key decoder didn't fully consume the key: "
            "collections::codec::IntegerKeyCodec<unsigned long> 000000000000000900 8");
}

TEST(CollectionRanges, FFPrefixRunsToTheEndOfTheStore) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto low = NewMap(sb, 1, "low", Uint64Key, Uint64Value);
  auto ff = NewMap(sb, 0xFF, "ff", Uint64Key, Uint64Value);
  ASSERT_TRUE(sb.Build());
  ASSERT_FALSE(low.Set(f.ctx, 1, 1));
  // ~i gives the three largest uint64_t keys, so the last stored key is nine 0xFF bytes, which any
  // finite end bound made from the prefix would risk leaving out.
  for (uint64_t i = 0; i < 3; ++i) ASSERT_FALSE(ff.Set(f.ctx, ~i, i));
  auto it = ff.Iterate(f.ctx);
  ASSERT_TRUE(it);
  EXPECT_EQ(*it->Keys(), (std::vector<uint64_t>{~2ull, ~1ull, ~0ull}));
  ASSERT_FALSE(ff.Clear(f.ctx));
  EXPECT_TRUE(ff.Iterate(f.ctx)->Keys()->empty());
  EXPECT_EQ(*low.Get(f.ctx, 1), 1u);
}

TEST(CollectionRanges, ClearInPasses) {
  struct Case {
    uint64_t keys;
    int passes;
  };
  // The expected counts fit passes of at most 10000 keys, where a full pass is followed by
  // another: 25000 is 10000, 10000 and 5000, while 10000 needs a second pass that finds nothing.
  for (const Case c : {Case{25000, 3}, Case{10000, 2}, Case{3, 1}}) {
    Numbers n(c.keys);
    n.opened = 0;
    ASSERT_FALSE(n.m.Clear(n.f.ctx));
    // Check the count before the Iterate below, which opens another iterator through the same
    // counting store.
    EXPECT_EQ(n.opened, c.passes) << c.keys;
    EXPECT_TRUE(n.m.Iterate(n.f.ctx)->Keys()->empty());
    EXPECT_EQ(*n.neighbour.Get(n.f.ctx, 1), 1u);  // other collections stay
  }
  Numbers n;
  ASSERT_FALSE(n.m.Clear(n.f.ctx, &Range<uint64_t>().StartInclusive(2).EndInclusive(4).Descending()));
  EXPECT_EQ(n.Keys(nullptr), (std::vector<uint64_t>{1, 5}));
}

TEST(CollectionRanges, PairPrefixRanges) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto m = NewMap(sb, 1, "m", NewPairKeyCodec(StringKey, Uint64Key), Uint64Value);
  ASSERT_TRUE(sb.Build());
  // "ab" begins with "a", so a range built from the bare bytes of "a" would take in the "ab"
  // entries as well. The expectations below require the first part to match as a whole.
  for (std::string p : {"a", "ab", "b"}) {
    for (uint64_t x = 1; x <= 5; ++x) ASSERT_FALSE(m.Set(f.ctx, NewPair(p, x), x));
  }
  auto seconds = [&](const Ranger<Pair<std::string, uint64_t>>& r) {
    std::vector<std::string> out;
    auto it = m.Iterate(f.ctx, r);
    EXPECT_TRUE(it);
    auto keys = it->Keys();
    for (auto& k : *keys) out.push_back(k.K1() + std::to_string(k.K2()));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(seconds(NewPrefixedPairRange<std::string, uint64_t>("a")), (V{"a1", "a2", "a3", "a4", "a5"}));
  // The bounds apply to the second part, under the fixed first part: above 2 and up to 4.
  EXPECT_EQ(seconds(NewPrefixedPairRange<std::string, uint64_t>("a").StartExclusive(2).EndInclusive(4)),
            (V{"a3", "a4"}));
  EXPECT_EQ(seconds(NewPrefixedPairRange<std::string, uint64_t>("a").StartExclusive(2).EndInclusive(4).Descending()),
            (V{"a4", "a3"}));
  EXPECT_EQ(seconds(NewPrefixedPairRange<std::string, uint64_t>("ab").StartInclusive(5)), (V{"ab5"}));
  EXPECT_EQ(seconds(NewPrefixUntilPairRange<std::string, uint64_t>("a")).size(), 5u);
  // The bound includes the named first part: five entries for "a" and five for "ab", with "b" left
  // out.
  EXPECT_EQ(seconds(NewPrefixUntilPairRange<std::string, uint64_t>("ab")).size(), 10u);
}

}  // namespace
}  // namespace collections
