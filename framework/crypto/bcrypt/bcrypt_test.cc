// bcrypt against python3-bcrypt's texts (tests/oracles/bcrypt_vectors.py) and
// the published "U*U" vector; the salt, cost and length rules.
#include "framework/crypto/bcrypt/bcrypt.h"

#include <gtest/gtest.h>

#include <string>

namespace framework::crypto::bcrypt {
namespace {

// Turns a string of hex digit pairs into bytes. A lone "-" stands for the empty password, because
// an empty field would be hard to see in the table. A digit without a partner at the end is
// dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string Unhex(std::string_view h) {
  if (h == "-") return {};
  std::string out;
  // Takes two digits a step: "552a55" gives 0x55, 0x2a, 0x55, which is "U*U". Writing the test as
  // i + 1 < size keeps it right for an empty string, where size - 1 would wrap around.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// One known answer: the cost, the salt and the password as inputs, and the complete 60-byte text
// they must give.
struct Vector {
  uint32_t cost;
  const char* salt_hex;
  // Hex rather than text, since some rows hold bytes that are not printable, such as ff ff a3; "-"
  // means no bytes.
  const char* password_hex;
  const char* hash;
};
// Lines of tests/oracles/bcrypt_vectors.txt.
constexpr Vector kVectors[] = {
    {4, "000102030405060708090a0b0c0d0e0f", "552a55", "$2a$04$..CA.uOD/eaGAOmJB.yMBumWVIFoNYLyhVrWbOj6/no98PvVH9swm"},
    {4, "71d79f8218a39259a7a29aabb2dbafc3", "-", "$2a$04$abcdefghijklmnopqrstuubyCG3zY1GIXMyxfivm.ClDiInHzxjiq"},
    {4, "71d79f8218a39259a7a29aabb2dbafc3", "636f727265637420686f727365206261747465727920737461706c65",
     "$2a$04$abcdefghijklmnopqrstuu7EJV7kdjBBQxyb0HjTh9KS7.Lah/6CG"},
    // High-bit bytes: the library's own "2a" countermeasure would change this one.
    {4, "ffffffffffffffffffffffffffffffff", "ffffa3", "$2a$04$999999999999999999999uCss/iFlutZKA.ClFJwmEUDSxNKI9A42"},
    {4, "00000000000000000000000000000000", "7878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878",
     "$2a$04$......................MUTKUDIj4cZc60IEsGqjRod/wxELAN."},
    {4, "00000000000000000000000000000000", "787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878",
     "$2a$04$......................SZFhVdUK5wGKY4lx/QrgUMHG0XsWjbi"},
    {10, "0123456789abcdeffedcba9876543210", "6b657972696e672070617373706872617365",
     "$2a$10$.QLDX2kpxc981JoWbjOwC.Ygjty9pG9t0vGALGSkd2FLUSQ2ypPky"},
    {10, "0123456789abcdeffedcba9876543210", "70c3a4737377c3b67264", "$2a$10$.QLDX2kpxc981JoWbjOwC.RgfdLg.vEIIFoAe2o2oSrlw3sLGi35q"},
    {12, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "61726d6f722070617373706872617365",
     "$2a$12$mIEgm4QjnocmoYoppI0spuddD5QKbw.81d91hchP9ETdStIS.tAkm"},
};

// Runs each row through hashing and then through the check, so both directions must agree with the
// same outside text.
TEST(BcryptSalted, MatchesIndependentVectors) {
  for (const auto& v : kVectors) {
    auto h = GenerateFromPassword(Unhex(v.salt_hex), Unhex(v.password_hex), v.cost);
    ASSERT_TRUE(h) << h.error().Message();
    EXPECT_EQ(*h, v.hash) << v.password_hex;
    EXPECT_EQ(h->size(), 60u);
    // A second run with the same inputs must repeat the text, as key derivation from a fixed salt
    // depends on it.
    auto again = GenerateFromPassword(Unhex(v.salt_hex), Unhex(v.password_hex), v.cost);
    EXPECT_EQ(*again, *h);
    // The check takes the salt back out of the text instead of getting it from the row. 16 bytes
    // are five groups of three (20 characters) and one byte left over (2 characters), hence the 22
    // characters it reads after "$2a$04$".
    auto ok = CompareHashAndPassword(v.hash, Unhex(v.password_hex));
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_TRUE(*ok);
  }
}

// Only the first 72 bytes count: a longer passphrase equals its 72-byte prefix.
TEST(BcryptSalted, LongPasswordsUseTheirFirst72Bytes) {
  std::string salt(16, '\0');
  // Crypt cuts the 100 bytes to 72 before hashing, and no error is raised on this path;
  // HashPassword, in contrast, refuses such a length.
  auto h = GenerateFromPassword(salt, std::string(100, 'x'), 4);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "$2a$04$......................SZFhVdUK5wGKY4lx/QrgUMHG0XsWjbi");
}

TEST(BcryptSalted, CostsAndSaltLengths) {
  std::string salt = Unhex("71d79f8218a39259a7a29aabb2dbafc3");
  // Costs under 4 are replaced by 10 and not reported, so the text must show "10" and equal the
  // one made with an explicit 10.
  for (uint32_t low : {0u, 1u, 3u}) {
    auto h = GenerateFromPassword(salt, "pw", low);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->substr(0, 7), "$2a$10$");
    EXPECT_EQ(*h, *GenerateFromPassword(salt, "pw", 10));
  }
  // 32 is the first cost past the upper limit. Unlike a low cost it is an error, not replaced by a
  // default.
  auto high = GenerateFromPassword(salt, "pw", 32);
  ASSERT_FALSE(high);
  EXPECT_EQ(high.error().Message(), "crypto/bcrypt: cost 32 is outside allowed range (4,31)");
  // No salt at all, then one byte less and one byte more than the required 16.
  for (size_t n : {0u, 15u, 17u}) {
    auto bad = GenerateFromPassword(std::string(n, 'a'), "pw", 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "salt len must be 16");
  }
  // The explicit length 3 keeps the zero byte and the "b" in the string; built from the bare
  // literal, it would end after "a" and the refusal would not be reached.
  EXPECT_EQ(GenerateFromPassword(salt, std::string("a\0b", 3), 4).error().Message(),
            "bcrypt: password contains a zero byte");
}

// The published vector of the Openwall test suite.
TEST(BcryptSalted, CompareAcceptsPublishedVectorAndRefusesOthers) {
  const std::string published = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  EXPECT_TRUE(*CompareHashAndPassword(published, "U*U"));
  // A wrong password is an ordinary false result, not an error; errors are kept for texts that
  // cannot be parsed.
  EXPECT_FALSE(*CompareHashAndPassword(published, "U*V"));
  // The first two fail on length. The others stay at 60 bytes so that they reach the later checks:
  // the "$2" prefix, a cost of 99 above 31, a cost of 03 below 4, and a last character outside the
  // alphabet.
  for (std::string bad : {std::string(""), published.substr(0, 59), "$1a" + published.substr(3),
                          "$2a$99" + published.substr(6), "$2a$03" + published.substr(6),
                          published.substr(0, 59) + "!"}) {
    auto r = CompareHashAndPassword(bad, "U*U");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "bcrypt: malformed hash");
  }
}

TEST(BcryptSalted, RandomSaltHashes) {
  // Cost 2 becomes 10, so both texts carry the same cost and password, and any difference between
  // them comes from the random salts.
  auto a = HashPassword("keyring passphrase", 2), b = HashPassword("keyring passphrase", 10);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->substr(0, 7), "$2a$10$");
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(*CompareHashAndPassword(*a, "keyring passphrase"));
  EXPECT_FALSE(*CompareHashAndPassword(*a, "keyring passphrasf"));
  // 72 bytes is the longest password accepted here and 73 the first refused, which pins the limit
  // from both sides.
  EXPECT_TRUE(HashPassword(std::string(72, 'p'), 4));
  EXPECT_EQ(HashPassword(std::string(73, 'p'), 4).error().Message(), "bcrypt: password length exceeds 72 bytes");
}

}  // namespace
}  // namespace framework::crypto::bcrypt
