/*
 * Checks the exact gas charges of the metering store, their order, and what has reached the parent
 * when a charge fails. Most cases put the store between a recording meter and a map-backed parent,
 * run one operation and compare the recorded list of amounts and descriptors. The out-of-gas cases
 * use a real limited meter instead, and look at the parent's read and close counters to see how
 * far the access got.
 */
#include "framework/store/gaskv/gaskv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/errors/panic.h"

namespace framework::store::gaskv {
namespace {

using types::Bytes;
using types::Gas;
using types::Object;
using types::OptBytes;
using Traits = types::ValueTraits<Bytes>;

// A meter that records every charge, in order, and never runs out.
class RecordingMeter final : public types::GasMeter {
 public:
  void ConsumeGas(Gas amount, std::string_view d) override {
    // The descriptor arrives as a view, so it is copied into a string that can outlive the call.
    charges.emplace_back(amount, std::string(d));
    consumed += amount;
  }
  Gas GasConsumed() const override { return consumed; }
  Gas GasConsumedToLimit() const override { return consumed; }
  Gas GasRemaining() const override { return types::MaxGas; }
  bool IsOutOfGas() const override { return false; }
  bool IsPastLimit() const override { return false; }
  Gas Limit() const override { return types::MaxGas; }
  // Refunds are dropped, so neither the charge list nor the total ever goes down.
  void RefundGas(Gas, std::string_view) override {}
  std::string String() const override { return "RecordingMeter"; }

  // The charges since the last call.
  std::vector<std::pair<Gas, std::string>> Take() { return std::exchange(charges, {}); }

  // Emptied by Take, so each check sees just the charges made since the previous one.
  std::vector<std::pair<Gas, std::string>> charges;
  // Running total that Take leaves alone, which lets a test check the cost of a whole walk after
  // taking the charges step by step.
  Gas consumed = 0;
};

using Charges = std::vector<std::pair<Gas, std::string>>;

// A std::map store of either value kind that counts parent reads and
// iterator closes.
template <typename V>
class MapStore final : public types::GKVStore<V> {
 public:
  using Stored = typename types::ValueTraits<V>::Stored;
  using View = typename types::ValueTraits<V>::View;

  // Walks a copied list of entries, so later changes to the map do not affect an open iterator. It
  // keeps a plain pointer to the store for counting closes, so the store must outlive it.
  class Iter final : public types::GIterator<V> {
   public:
    Iter(std::vector<std::pair<Bytes, Stored>> items, MapStore* owner) : items_(std::move(items)), owner_(owner) {}
    errors::Error Close() override { return (++owner_->closes, errors::Error()); }
    std::pair<types::OptView, types::OptView> Domain() const override { return {std::nullopt, std::nullopt}; }
    errors::Error Error() override { return {}; }
    // at() throws std::out_of_range past the end, so a wrapper that reads the key without checking
    // Valid fails the test instead of reading stray memory.
    types::BytesView Key() override { return items_.at(i_).first; }
    void Next() override { ++i_; }
    bool Valid() override { return i_ < items_.size(); }
    View Value() override { return types::ValueTraits<V>::ToView(items_.at(i_).second); }

   private:
    std::vector<std::pair<Bytes, Stored>> items_;
    size_t i_ = 0;
    MapStore* owner_;
  };

  std::shared_ptr<types::CacheWrapStore> CacheWrap() override { return nullptr; }
  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeTransient; }
  void Delete(types::BytesView k) override { data.erase(Bytes(k)); }
  Stored Get(types::BytesView k) override {
    // Counted before the lookup, so a read of a missing key counts too.
    ++gets;
    auto it = data.find(Bytes(k));
    // A missing key gives a default Stored, which for byte values is nullopt.
    return it == data.end() ? Stored() : it->second;
  }
  bool Has(types::BytesView k) override { return data.count(Bytes(k)) > 0; }
  std::unique_ptr<types::GIterator<V>> Iterator(types::OptView s, types::OptView e) override {
    return std::make_unique<Iter>(Range(s, e, false), this);
  }
  std::unique_ptr<types::GIterator<V>> ReverseIterator(types::OptView s, types::OptView e) override {
    return std::make_unique<Iter>(Range(s, e, true), this);
  }
  void Set(types::BytesView k, View v) override { data[Bytes(k)] = types::ValueTraits<V>::ToStored(v); }

  std::map<Bytes, Stored> data;
  // Lets a test tell whether a failed Get had already reached the parent.
  int gets = 0;
  int closes = 0;

 private:
  // Collects the entries with start <= key < end; an absent bound leaves that side open. The map
  // is sorted, so the forward list is in key order. Reversing after the filter keeps the meaning
  // of the bounds the same in both directions.
  std::vector<std::pair<Bytes, Stored>> Range(types::OptView s, types::OptView e, bool reverse) {
    std::vector<std::pair<Bytes, Stored>> out;
    for (auto& kv : data) {
      if ((!s || kv.first >= *s) && (!e || kv.first < *e)) out.emplace_back(kv);
    }
    if (reverse) std::reverse(out.begin(), out.end());
    return out;
  }
};

// Returns a marker text when nothing is thrown, so a missing panic shows up as a failed
// comparison. An exception that is not a Panic passes through to the caller.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

Gas Sum(const Charges& c) {
  Gas s = 0;
  for (auto& x : c) s += x.first;
  return s;
}

// With 3 gas per byte read these lengths cost 30 and 300, and with 30 per byte written 300 and
// 3000, so key and value charges are easy to tell apart.
const Bytes kKey(10, 'k');
const Bytes kValue(100, 'v');

TEST(GasKVStoreTest, CostTablesCharge) {
  const types::GasConfig kv = types::KVGasConfig();
  const types::GasConfig tr = types::TransientGasConfig();
  // An ASSERT, because the charges expected below are worked out from these numbers and mean
  // nothing if the tables differ.
  ASSERT_EQ((std::vector<Gas>{kv.HasCost, kv.DeleteCost, kv.ReadCostFlat, kv.ReadCostPerByte, kv.WriteCostFlat,
                              kv.WriteCostPerByte, kv.IterNextCostFlat}),
            (std::vector<Gas>{1000, 1000, 1000, 3, 2000, 30, 30}));
  ASSERT_EQ((std::vector<Gas>{tr.HasCost, tr.DeleteCost, tr.ReadCostFlat, tr.ReadCostPerByte, tr.WriteCostFlat,
                              tr.WriteCostPerByte, tr.IterNextCostFlat}),
            (std::vector<Gas>{100, 100, 100, 0, 200, 3, 3}));

  struct Case {
    const char* name;
    types::GasConfig config;
    std::function<void(types::KVStore&)> op;
    Charges want;
    Gas total;
  };
  // The missing-key read pays 1000 flat, 7 x 3 = 21 for the key and a recorded charge of 0 for the
  // absent value, 1021 in total. In the transient table reads cost 0 per byte, yet both per-byte
  // charges still appear in the list.
  const std::vector<Case> cases = {
      {"kv set", kv, [](types::KVStore& s) { s.Set(kKey, types::BytesView(kValue)); },
       {{2000, "WriteFlat"}, {300, "WritePerByte"}, {3000, "WritePerByte"}}, 5300},
      {"kv get", kv, [](types::KVStore& s) { EXPECT_EQ(s.Get(kKey), OptBytes(kValue)); },
       {{1000, "ReadFlat"}, {30, "ReadPerByte"}, {300, "ReadPerByte"}}, 1330},
      {"kv get missing", kv, [](types::KVStore& s) { EXPECT_EQ(s.Get("missing"), std::nullopt); },
       {{1000, "ReadFlat"}, {21, "ReadPerByte"}, {0, "ReadPerByte"}}, 1021},
      {"kv has", kv, [](types::KVStore& s) { EXPECT_TRUE(s.Has(kKey)); }, {{1000, "Has"}}, 1000},
      {"kv delete", kv, [](types::KVStore& s) { s.Delete("other"); }, {{1000, "Delete"}}, 1000},
      {"transient set", tr, [](types::KVStore& s) { s.Set(kKey, types::BytesView(kValue)); },
       {{200, "WriteFlat"}, {30, "WritePerByte"}, {300, "WritePerByte"}}, 530},
      {"transient get", tr, [](types::KVStore& s) { s.Get(kKey); },
       {{100, "ReadFlat"}, {0, "ReadPerByte"}, {0, "ReadPerByte"}}, 100},
      {"transient has", tr, [](types::KVStore& s) { s.Has(kKey); }, {{100, "Has"}}, 100},
  };
  // Each case gets a fresh parent and meter, so the set and delete cases cannot affect the ones
  // after them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = std::make_shared<MapStore<Bytes>>();
    parent->data[kKey] = kValue;
    auto meter = std::make_shared<RecordingMeter>();
    auto store = NewStore(parent, meter, c.config);
    c.op(*store);
    const Charges got = meter->Take();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(Sum(got), c.total);
  }
}

TEST(GasKVStoreTest, IterationChargesFirstEntryTwice) {
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    auto parent = std::make_shared<MapStore<Bytes>>();
    parent->data[Bytes(10, 'a')] = kValue;
    parent->data[Bytes(10, 'b')] = kValue;
    auto meter = std::make_shared<RecordingMeter>();
    auto store = NewStore(parent, meter, types::KVGasConfig());
    // Both entries have the same sizes, so one expected list fits every seek charge: 3 x 10, 3 x
    // 100 and 30 flat.
    const Charges entry = {{30, "ValuePerByte"}, {300, "ValuePerByte"}, {30, "IterNextFlat"}};

    auto it = reverse ? store->ReverseIterator(std::nullopt, std::nullopt) : store->Iterator(std::nullopt, std::nullopt);
    // Creating the iterator has already paid for the first entry.
    EXPECT_EQ(meter->Take(), entry);
    // Reads of the iterator charge nothing.
    EXPECT_EQ(it->Key(), Bytes(10, reverse ? 'b' : 'a'));
    EXPECT_EQ(it->Value(), types::OptView(kValue));
    EXPECT_TRUE(it->Valid());
    it->Domain();
    EXPECT_FALSE(it->Error());
    EXPECT_TRUE(meter->Take().empty());
    it->Next();
    EXPECT_EQ(meter->Take(), entry);  // the first entry again
    it->Next();
    // This charge is for the second entry, made while leaving it. Landing past the end adds
    // nothing.
    EXPECT_EQ(meter->Take(), entry);
    EXPECT_FALSE(it->Valid());
    EXPECT_FALSE(it->Close());
    EXPECT_TRUE(meter->Take().empty());
    // Three seek charges of 360: one on creation and one for each of the two Next calls.
    EXPECT_EQ(meter->consumed, 1080u);
  }
}

TEST(GasKVStoreTest, EmptyRangeChargesOneFlatIteratorCost) {
  auto parent = std::make_shared<MapStore<Bytes>>();
  // The key lies outside the range from a to b, so the parent is not empty but the iterator starts
  // invalid.
  parent->data["z"] = "1";
  auto meter = std::make_shared<RecordingMeter>();
  auto store = NewStore(parent, meter, types::KVGasConfig());
  auto it = store->Iterator(types::BytesView("a"), types::BytesView("b"));
  EXPECT_FALSE(it->Valid());
  EXPECT_EQ(meter->Take(), (Charges{{30, "IterNextFlat"}}));
}

TEST(GasKVStoreTest, InvalidWritesChargeNothing) {
  auto parent = std::make_shared<MapStore<Bytes>>();
  auto meter = std::make_shared<RecordingMeter>();
  auto store = NewStore(parent, meter, types::KVGasConfig());
  // Each call has just one bad argument, so the text shows which check refused it.
  EXPECT_EQ(PanicText([&] { store->Set("k", std::nullopt); }), "value is nil");
  EXPECT_EQ(PanicText([&] { store->Set("", types::BytesView("v")); }), "key is nil or empty");
  EXPECT_TRUE(meter->Take().empty());
  EXPECT_TRUE(parent->data.empty());
}

TEST(GasKVStoreTest, OutOfGasStopsTheAccessAtTheFailingCharge) {
  auto parent = std::make_shared<MapStore<Bytes>>();
  parent->data[kKey] = kValue;
  // Exactly enough for the flat read: the key bytes run out after the read.
  auto meter = types::NewGasMeter(1000);
  // The flat charge brings the meter to its limit of 1000 without passing it. The next 30 for the
  // key go past it, when the value has already been fetched.
  auto store = NewStore(parent, meter, types::KVGasConfig());
  try {
    store->Get(kKey);
    FAIL() << "no panic";
  } catch (const errors::ErrorOutOfGas& e) {
    EXPECT_EQ(e.descriptor(), "ReadPerByte");
  }
  // One read shows that the parent was asked before the per-byte charge failed.
  EXPECT_EQ(parent->gets, 1);

  // A write that runs out never reaches the parent.
  auto small = NewStore(parent, types::NewGasMeter(2100), types::KVGasConfig());
  // The flat 2000 and 3 x 30 = 90 for the key come to 2090, which fits in 2100. The 30 for the
  // one-byte value makes 2120 and throws, so the failing charge is the second WritePerByte.
  try {
    small->Set("new", types::BytesView("v"));
    FAIL() << "no panic";
  } catch (const errors::ErrorOutOfGas& e) {
    EXPECT_EQ(e.descriptor(), "WritePerByte");
  }
  EXPECT_EQ(parent->data.count("new"), 0u);

  // An iterator whose seek charge fails is closed, not leaked.
  auto none = NewStore(parent, types::NewGasMeter(10), types::KVGasConfig());
  // The first charge is 3 x 10 = 30 for the key, already over the limit of 10.
  try {
    none->Iterator(std::nullopt, std::nullopt);
    FAIL() << "no panic";
  } catch (const errors::ErrorOutOfGas& e) {
    EXPECT_EQ(e.descriptor(), "ValuePerByte");
  }
  // The caller never received the iterator, so this one close comes from the wrapper's own
  // cleanup.
  EXPECT_EQ(parent->closes, 1);
}

TEST(GasKVStoreTest, ObjectValuesCountSixteenBytes) {
  auto parent = std::make_shared<MapStore<Object>>();
  auto meter = std::make_shared<RecordingMeter>();
  auto store = NewObjStore(parent, meter, types::KVGasConfig());
  // The vector holds 1000 ints, but its size has no effect on gas: a write is charged 16 x 30 =
  // 480 and a read 16 x 3 = 48.
  auto big = std::make_shared<std::vector<int>>(1000, 7);
  store->Set("k", big);
  EXPECT_EQ(meter->Take(), (Charges{{2000, "WriteFlat"}, {30, "WritePerByte"}, {480, "WritePerByte"}}));
  EXPECT_EQ(store->Get("k"), Object(big));
  EXPECT_EQ(meter->Take(), (Charges{{1000, "ReadFlat"}, {3, "ReadPerByte"}, {48, "ReadPerByte"}}));
  EXPECT_EQ(PanicText([&] { store->Set("n", Object()); }), "value is nil");
  auto it = store->Iterator(std::nullopt, std::nullopt);
  // The list starts with the iterator's own charges, which also shows that the refused null write
  // above recorded none.
  EXPECT_EQ(meter->Take(), (Charges{{3, "ValuePerByte"}, {48, "ValuePerByte"}, {30, "IterNextFlat"}}));
}

TEST(GasKVStoreTest, CannotBeBranchedAndReportsParentType) {
  auto store = NewStore(std::make_shared<MapStore<Bytes>>(), std::make_shared<RecordingMeter>(), types::KVGasConfig());
  EXPECT_EQ(PanicText([&] { store->CacheWrap(); }), "cannot CacheWrap a GasKVStore");
  // The type comes from MapStore, which reports transient; the wrapper has no type of its own.
  EXPECT_EQ(store->GetStoreType(), types::StoreType::StoreTypeTransient);
}

}  // namespace
}  // namespace framework::store::gaskv
