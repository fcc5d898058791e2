/*
 * Checks the hash helpers against the published SHA-256 vector for "abc", and the random helpers
 * for size, alphabet and non-repetition.
 */
#include "engine/crypto/crypto.h"

#include <sstream>

#include <gtest/gtest.h>

namespace engine::crypto {
namespace {

TEST(CryptoHelpers, Sha256AndAddressHash) {
  // SHA-256("abc"), FIPS 180-2 appendix B.1.
  EXPECT_EQ(framework::core::HexLower(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(AddressHash("abc").String(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A3");
}

TEST(CryptoHelpers, CRandHexCounts) {
  // The argument counts hex digits, two per byte, so an odd 5 rounds down to 4.
  EXPECT_EQ(CRandHex(5).size(), 4u);
  EXPECT_EQ(CRandHex(0), "");
  const std::string h = CRandHex(64);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(CRandBytes(300).size(), 300u);
  EXPECT_NE(CRandBytes(32), CRandBytes(32));
}

}  // namespace
}  // namespace engine::crypto
