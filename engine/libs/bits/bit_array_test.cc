#include "engine/libs/bits/bit_array.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "framework/core/wait_test.h"
#include "olvenar/libs/bits/types.pb.h"

namespace engine::libs::bits {
namespace {

BitArrayPtr WithBits(int64_t n, std::initializer_list<int64_t> set) {
  auto a = NewBitArray(n);
  for (int64_t i : set) EXPECT_TRUE(a->SetIndex(i, true)) << i;
  return a;
}

BitArrayPtr FromWords(int64_t bits, std::vector<uint64_t> words) {
  return std::make_shared<BitArray>(bits, std::move(words));
}

TEST(BitArrayTest, AbsentArrayAnswersNeutrally) {
  for (int64_t n : {0, -1}) {
    BitArrayPtr a = NewBitArray(n);
    ASSERT_EQ(a, nullptr);
    EXPECT_EQ(Size(a.get()), 0);
    EXPECT_EQ(String(a.get()), "nil-BitArray");
    EXPECT_EQ(MarshalJSON(a.get()), "null");
    EXPECT_TRUE(IsEmpty(a.get()));
    EXPECT_TRUE(IsFull(a.get()));
    EXPECT_EQ(PickRandom(a.get()), std::make_pair(int64_t{0}, false));
    EXPECT_FALSE(GetIndex(a.get(), 0));
    EXPECT_FALSE(SetIndex(a.get(), 0, true));
    EXPECT_FALSE(ToProto(a.get()).has_value());
    EXPECT_FALSE(ValidateBasic(a.get()));
  }
}

TEST(BitArrayTest, WordsAndValidation) {
  EXPECT_EQ(NewBitArray(64)->Words().size(), 1u);
  EXPECT_EQ(NewBitArray(65)->Words().size(), 2u);
  EXPECT_EQ(FromWords(65, {0})->ValidateBasic().Message(),
            "mismatch between specified number of bits 65, and number of elements 1, expected 2 elements");
  // A hostile size cannot overflow the expected word count.
  EXPECT_TRUE(FromWords(INT64_MAX, {0})->ValidateBasic());
  EXPECT_FALSE(FromWords(0, {})->ValidateBasic());
}

TEST(BitArrayTest, IsFull) {
  auto full65 = NewBitArrayFromFn(65, [](int64_t) { return true; });
  EXPECT_TRUE(full65->IsFull());
  full65->SetIndex(64, false);
  EXPECT_FALSE(full65->IsFull());
  EXPECT_TRUE(NewBitArrayFromFn(64, [](int64_t) { return true; })->IsFull());
  EXPECT_FALSE(NewBitArray(3)->IsFull());
}

TEST(BitArrayTest, TwoArrayOperations) {
  auto a10 = WithBits(10, {3});
  auto a70 = WithBits(70, {68});
  auto o = Or(a10.get(), a70.get());
  EXPECT_EQ(o->Size(), 70);
  EXPECT_TRUE(o->GetIndex(3));
  EXPECT_TRUE(o->GetIndex(68));
  auto n = And(a10.get(), a70.get());
  EXPECT_EQ(n->Size(), 10);
  EXPECT_TRUE(n->IsEmpty());
  auto s = Sub(a70.get(), a10.get());
  EXPECT_EQ(s->Size(), 70);
  EXPECT_TRUE(s->GetIndex(68));
  auto s2 = Sub(WithBits(10, {3, 4}).get(), a10.get());
  EXPECT_FALSE(s2->GetIndex(3));
  EXPECT_TRUE(s2->GetIndex(4));
  // One side absent.
  EXPECT_EQ(Or(nullptr, a10.get())->String(), a10->String());
  EXPECT_EQ(Or(nullptr, nullptr), nullptr);
  EXPECT_EQ(And(a10.get(), nullptr), nullptr);
  EXPECT_EQ(Sub(nullptr, a10.get()), nullptr);
  // Results share nothing with their inputs.
  o->SetIndex(5, true);
  EXPECT_FALSE(a10->GetIndex(5));
}

TEST(BitArrayTest, UpdateCopiesLeadingWords) {
  auto a = WithBits(70, {1, 69});
  auto b = WithBits(10, {2});
  a->Update(*b);
  EXPECT_FALSE(a->GetIndex(1));
  EXPECT_TRUE(a->GetIndex(2));
  EXPECT_TRUE(a->GetIndex(69));
  EXPECT_EQ(a->Size(), 70);
  // A longer argument brings no bit at or above the receiver's size.
  auto small = NewBitArray(10);
  small->Update(*NewBitArrayFromFn(64, [](int64_t) { return true; }));
  EXPECT_TRUE(small->IsFull());
  EXPECT_EQ(small->Words(), std::vector<uint64_t>{0x3FF});
}

// Not used to invert whole words, leaving bits 10..63 set in a 10-bit array.
TEST(BitArrayTest, NotKeepsPaddingClear) {
  auto full = NewBitArrayFromFn(10, [](int64_t) { return true; });
  auto n = full->Not();
  EXPECT_TRUE(n->IsEmpty());
  EXPECT_FALSE(n->IsFull());
  EXPECT_EQ(n->Words(), std::vector<uint64_t>{0});
  EXPECT_EQ(n->Bytes(), std::string(2, '\0'));
  EXPECT_EQ(n->PickRandom(), std::make_pair(int64_t{0}, false));
  auto p = ToProto(n.get());
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->elems(0), 0u);
  EXPECT_EQ(Or(n.get(), NewBitArray(10).get())->Words(), std::vector<uint64_t>{0});
  // Not of an empty array is full, and only below the size.
  auto e = NewBitArray(70)->Not();
  EXPECT_TRUE(e->IsFull());
  EXPECT_EQ(e->Words()[1], 0x3Fu);
}

TEST(BitArrayTest, PickRandom) {
  auto one = WithBits(200, {137});
  for (int i = 0; i < 50; ++i) EXPECT_EQ(one->PickRandom(), std::make_pair(int64_t{137}, true));
  auto many = WithBits(200, {0, 63, 64, 199});
  std::set<int64_t> seen;
  for (int i = 0; i < 400; ++i) {
    auto [idx, ok] = many->PickRandom();
    ASSERT_TRUE(ok);
    seen.insert(idx);
  }
  EXPECT_EQ(seen, (std::set<int64_t>{0, 63, 64, 199}));
  // Padding bits of a decoded array are never picked.
  EXPECT_EQ(FromWords(3, {~uint64_t{0} << 3})->PickRandom(), std::make_pair(int64_t{0}, false));
}

TEST(BitArrayTest, TextForms) {
  auto a = WithBits(12, {0, 11});
  EXPECT_EQ(a->String(), "BA{12:x__________x}");
  EXPECT_EQ(a->StringIndented("  "), "BA{12:x_________  _x}");
  auto big = WithBits(101, {100});
  const std::string tens(10, '_');
  std::string first;
  for (int k = 0; k < 10; ++k) first += tens + (k == 4 ? "||" : k == 9 ? "" : "|");
  // After the hundredth bit a new line begins with the indent twice.
  EXPECT_EQ(big->StringIndented("|"), "BA{101:" + first + "|" + "||x}");
  EXPECT_EQ(WithBits(10, {0, 9})->Bytes(), std::string("\x01\x02", 2));
}

TEST(BitArrayTest, JSON) {
  auto a = NewBitArray(1);
  ASSERT_FALSE(a->UnmarshalJSON(R"("x_x")"));
  EXPECT_EQ(a->Size(), 3);
  EXPECT_EQ(a->Words(), std::vector<uint64_t>{5});
  EXPECT_EQ(a->MarshalJSON(), R"("x_x")");
  for (std::string_view empty : {R"("")", "null"}) {
    auto b = WithBits(5, {1});
    ASSERT_FALSE(b->UnmarshalJSON(empty));
    EXPECT_EQ(b->Size(), 0);
    EXPECT_TRUE(b->Words().empty());
  }
  for (std::string_view bad : {R"("xy")", R"("x x")", R"( "x")", R"("x)", "x", R"("")" "\n"}) {
    auto c = WithBits(5, {1});
    Error err = c->UnmarshalJSON(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Message(), std::string(R"(bitArray in JSON should be a string of format "\\A\"([_x]*)\"\\z" but got )") +
                                 std::string(bad));
    EXPECT_EQ(c->String(), "BA{5:_x___}");  // unchanged
  }
  auto round = NewBitArrayFromFn(130, [](int64_t i) { return i % 3 == 0; });
  auto back = NewBitArray(1);
  ASSERT_FALSE(back->UnmarshalJSON(round->MarshalJSON()));
  EXPECT_EQ(back->Words(), round->Words());
}

TEST(BitArrayTest, SetIndexBounds) {
  auto a = NewBitArray(10);
  EXPECT_FALSE(a->SetIndex(10, true));
  EXPECT_TRUE(a->IsEmpty());
  EXPECT_FALSE(a->GetIndex(10));
  // A decoded array whose words are fewer than its size says.
  auto short_words = FromWords(100, {0});
  EXPECT_FALSE(short_words->SetIndex(70, true));
}

TEST(BitArrayTest, Protobuf) {
  auto a = WithBits(70, {0, 69});
  auto pb = ToProto(a.get());
  ASSERT_TRUE(pb.has_value());
  EXPECT_EQ(pb->bits(), 70);
  // Packed form: 08 46 12 <len> varints.
  EXPECT_EQ(pb->SerializeAsString(), std::string("\x08\x46\x12\x02\x01\x20", 6));
  // Decoders accept the unpacked form too.
  olvenar::libs::bits::BitArray unpacked;
  ASSERT_TRUE(unpacked.ParseFromString(std::string("\x08\x46\x10\x01\x10\x20", 6)));
  auto b = NewBitArray(1);
  b->FromProto(&unpacked);
  EXPECT_FALSE(b->ValidateBasic());
  EXPECT_EQ(b->Words(), a->Words());
  // An empty word list keeps the receiver's words.
  olvenar::libs::bits::BitArray no_words;
  no_words.set_bits(64);
  auto c = WithBits(64, {5});
  c->FromProto(&no_words);
  EXPECT_TRUE(c->GetIndex(5));
  EXPECT_FALSE(ToProto(FromWords(0, {}).get()).has_value());
}

// Two threads running operations on one pair of arrays in opposite orders
// (a.Or(b) against b.Sub(a), a.Update(b) against b.And(a)): a fixed
// receiver-then-argument lock order deadlocks here within a few thousand
// rounds. A deadlock cannot be joined, so a watchdog turns it into a
// failure instead of a hang until ctest's timeout: it fails when no round
// finishes for a while, not when a slow machine takes long for them all.
TEST(BitArrayConcurrencyTest, OppositePairOperationsDoNotDeadlock) {
  auto a = NewBitArrayFromFn(64, [](int64_t i) { return i % 3 == 0; });
  auto b = NewBitArrayFromFn(64, [](int64_t i) { return i % 2 == 0; });
  constexpr int kRounds = 200000;
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  std::atomic<int64_t> rounds{0};
  auto run = [&](BitArray& x, BitArray& y) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kRounds; ++i) {
      (void)x.Or(y);
      (void)x.Sub(y);
      if (i % 64 == 0) x.Update(y);
      (void)x.And(y);
      rounds.fetch_add(1, std::memory_order_relaxed);
    }
    finished.fetch_add(1);
  };
  std::thread t1(run, std::ref(*a), std::ref(*b));
  std::thread t2(run, std::ref(*b), std::ref(*a));
  bool stalled = false;
  while (finished.load() != 2 && !stalled) {
    const int64_t seen = rounds.load();
    stalled = !framework::core::testing::WaitFor([&] { return finished.load() == 2 || rounds.load() != seen; },
                                                 std::chrono::seconds(20));
  }
  if (stalled) {
    // The threads hold each other's locks: they can be neither joined nor
    // destroyed, so the test process ends here with the failure.
    ADD_FAILURE() << "pair operations in opposite orders made no progress for 20 s: deadlock";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  t1.join();
  t2.join();
  EXPECT_FALSE(a->ValidateBasic());
  EXPECT_FALSE(b->ValidateBasic());
}

TEST(BitArrayConcurrencyTest, ReadersAndWritersShareOneArray) {
  auto a = NewBitArray(256);
  auto b = NewBitArrayFromFn(256, [](int64_t i) { return i % 2 == 0; });
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        a->SetIndex((i * 7 + t) % 256, i % 2 == 0);
        (void)a->Or(*b);
        (void)b->Sub(*a);
        (void)a->PickRandom();
        a->Update(*b);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_FALSE(a->ValidateBasic());
}

}  // namespace
}  // namespace engine::libs::bits
