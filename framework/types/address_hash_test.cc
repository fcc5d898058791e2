/*
 * Checks the derivations and the length prefix against fixed digests and at the limits of 0, 255
 * and 256 bytes. A changed digest here means that derived addresses have changed, not just the
 * code.
 */
#include "framework/types/address_hash.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/errors.h"

namespace framework::types {
namespace {

std::string Hex(core::BytesView b) { return core::HexLower(b); }

// Expected digests computed independently with Python's hashlib.
TEST(AddressHashTest, FixedVectors) {
  EXPECT_EQ(Hex(Hash("foo", "bar")), "48e9f118c569284f6733dbf5ca1fb6b5d296395f822bf9fa3dc97171809ae4d2");

  const core::Bytes gov = Module("gov");
  EXPECT_EQ(Hex(gov), "7b5fe22b5446f7c62ea27b8bd71cef94e03f3df2");
  EXPECT_EQ(AccAddress(gov).String(), "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");

  const core::Bytes one = Module("gov", {"key1"});
  EXPECT_EQ(Hex(one), "486112bda8cc61fb4c631a718d950ae5d2d69ee539504adbf3cd28985f6bfd6c");
  const core::Bytes two = Module("gov", {"key1", "key2"});
  EXPECT_EQ(Hex(two), "53cf6eda41c3b24b1ac4c83480390ad510607796bc9edf0ad513bb4429766302");
  // Shows the fold: adding a key to the list equals one Derive step on the address of the shorter
  // list.
  EXPECT_EQ(two, Derive(one, "key2"));
  const std::vector<core::Bytes> keys = {"key1", "key2"};
  // A vector of owned bytes selects the span overload, which must agree with the initializer-list
  // one.
  EXPECT_EQ(Module("gov", keys), two);

  // The zero byte separates the name from the first key.
  EXPECT_EQ(Hex(Module("ab", {"c"})), "3321bffbb3bbcb5c682e198b1ea21561103ac3a6ca729aba4199cb279d60ed59");
  EXPECT_EQ(Hex(Module("a", {"bc"})), "653b5995bfc617b653febf5a1d7c230ca4f1968a551c8fa71738d93b653493ec");
}

TEST(AddressHashTest, LengthPrefix) {
  EXPECT_EQ(LengthPrefix("").value(), "");
  // The literal is split because a, b and c are hexadecimal digits and would otherwise be read as
  // part of the \x03 escape.
  EXPECT_EQ(LengthPrefix("abc").value(), "\x03" "abc");
  const core::Bytes max(255, 'x');
  auto prefixed = LengthPrefix(max);
  ASSERT_TRUE(prefixed.has_value());
  ASSERT_EQ(prefixed->size(), 256u);
  // Where char is signed the stored byte reads as -1, so it is cast before comparing with 255.
  EXPECT_EQ(static_cast<unsigned char>((*prefixed)[0]), 255);
  EXPECT_EQ(prefixed->substr(1), max);

  auto too_long = LengthPrefix(core::Bytes(256, 'x'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(errors::Is(too_long.error(), ErrUnknownAddress));
  EXPECT_EQ(too_long.error().Message(), "address length should be max 255 bytes, got 256: unknown address");
  try {
    MustLengthPrefix(core::Bytes(256, 'x'));
    // Reached only if the call above returns; without it a missing panic would pass unnoticed.
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_TRUE(errors::Is(p.error(), ErrUnknownAddress));
  }
}

}  // namespace
}  // namespace framework::types
