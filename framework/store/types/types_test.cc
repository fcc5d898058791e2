/*
 * Pins the contracts of the store types with small literal cases: range ends, key and value
 * limits, store keys, upgrade lookups, the write listener, pair order and error codes. Checks that
 * expect a panic mostly run through one helper that turns the panic into its text, so a failing
 * case shows which message came instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/store/types/records.h"
#include "framework/store/types/validate.h"

namespace framework::store::types {
namespace {

// Only errors::Panic is caught; another exception type leaves the helper and fails the test. The
// fallback text matches no expected message, so a call that returns normally fails the comparison.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

TEST(StoreTypes, PrefixEndBytes) {
  // An absent want means an open end: the input is empty or holds nothing but 0xFF bytes.
  struct Case {
    Bytes in;
    OptBytes want;
  };
  // In the last case both 0xFF bytes are dropped and 0x12 becomes 0x13, so the end is shorter than
  // the prefix.
  const Case cases[] = {
      {"", std::nullopt},
      {"\xff", std::nullopt},
      {"\xff\xff", std::nullopt},
      {Bytes("\x00", 1), "\x01"},
      {"\x01\x02", "\x01\x03"},
      {"\x01\xff", "\x02"},
      {"\x12\xff\xff", "\x13"},
  };
  for (const auto& c : cases) {
    const Bytes copy = c.in;
    EXPECT_EQ(PrefixEndBytes(c.in), c.want) << core::HexLower(c.in);
    EXPECT_EQ(c.in, copy);
  }
  EXPECT_EQ(InclusiveEndBytes("\x05"), Bytes("\x05\x00", 2));
}

TEST(StoreTypes, KeyAndValueLimits) {
  // The limit itself passes: 131071 bytes are accepted and 131072 panic.
  EXPECT_NO_THROW(AssertValidKey(Bytes(MaxKeyLength, 'k')));
  EXPECT_EQ(PanicText([] { AssertValidKey(Bytes(MaxKeyLength + 1, 'k')); }), "key is too large");
  EXPECT_EQ(PanicText([] { AssertValidKey(""); }), "key is nil or empty");
  EXPECT_NO_THROW(AssertValidValue(BytesView("")));
  EXPECT_EQ(PanicText([] { AssertValidValue(std::nullopt); }), "value is nil");
  // The length failure carries an error value, the others a plain text.
  try {
    // The check takes a bare length, so the limit is tested without allocating a value of 2 GiB.
    AssertValidValueLength(MaxValueLength + 1);
    FAIL();
  } catch (const errors::Panic& p) {
    EXPECT_TRUE(p.error() == ErrValueTooLarge());
    EXPECT_EQ(p.text(), "value is too large");
  }
  EXPECT_NO_THROW(AssertValidValueLength(MaxValueLength));
  // Objects count 16 bytes whatever they hold.
  EXPECT_EQ(ValueTraits<Object>::Len(std::make_shared<int>(1)), 16u);
  // A null object counts as the absent value and panics before its length is looked at.
  EXPECT_EQ(PanicText([] { AssertValidValueGeneric<Object>(Object()); }), "value is nil");
}

TEST(StoreTypes, KindsAndKeys) {
  EXPECT_EQ(String(StoreType::StoreTypeVARNEL), "StoreTypeVARNEL");
  EXPECT_EQ(String(static_cast<StoreType>(8)), "unknown store type");
  EXPECT_EQ(PanicText([] { NewKVStoreKey(""); }), "empty key name not allowed");
  // Unlike a KV store key, a transient key accepts an empty name.
  EXPECT_NO_THROW(NewTransientStoreKey(""));
  auto key = NewKVStoreKey("bank");
  // The hexadecimal part varies, so only its form is matched.
  EXPECT_THAT(key->String(), ::testing::MatchesRegex("KVStoreKey\\{0x[0-9a-f]+, bank\\}"));
}

TEST(StoreTypes, UpgradesAndListener) {
  EXPECT_FALSE(IsAdded(nullptr, "a"));
  EXPECT_FALSE(IsDeleted(nullptr, "a"));
  EXPECT_EQ(RenamedFrom(nullptr, "a"), "");
  // Two renames share the target "x"; the lookup below must return the first one listed, "old1".
  StoreUpgrades u{{"new"}, {{"old1", "x"}, {"old2", "x"}}, {"gone"}};
  EXPECT_TRUE(IsAdded(&u, "new"));
  EXPECT_TRUE(IsDeleted(&u, "gone"));
  EXPECT_EQ(RenamedFrom(&u, "x"), "old1");

  auto l = NewMemoryListener();
  // Popping empties the cache: the listener starts with nothing, hands over both writes in call
  // order, then is empty again.
  EXPECT_TRUE(l->PopStateCache().empty());
  auto key = NewKVStoreKey("acc");
  l->OnWrite(*key, "k", Bytes("v"), false);
  l->OnWrite(*key, "d", std::nullopt, true);
  auto got = l->PopStateCache();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].StoreKey, "acc");
  EXPECT_EQ(got[1].Delete, true);
  EXPECT_FALSE(got[1].Value.has_value());
  EXPECT_TRUE(l->PopStateCache().empty());
}

TEST(StoreTypes, PairsSortByKeyThenValue) {
  std::vector<Pair> p{{"b", "1"}, {"a", "2"}, {"a", "1"}, {"\xff", ""}};
  SortPairs(p);
  EXPECT_EQ(p[0].Key + p[0].Value, "a1");
  EXPECT_EQ(p[1].Key + p[1].Value, "a2");
  EXPECT_EQ(p[2].Key, "b");
  EXPECT_EQ(p[3].Key, "\xff");  // bytes compare unsigned
}

TEST(StoreTypes, StoreErrorCodes) {
  const auto info = errors::ACIInfo(ErrInvalidRequest, false);
  EXPECT_EQ(info.codespace, "store");
  EXPECT_EQ(info.code, 7u);
  EXPECT_EQ(ErrInvalidProof.Message(), "invalid proof");
}

}  // namespace
}  // namespace framework::store::types
