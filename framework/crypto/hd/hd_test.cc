// Seeds and derived keys against the published BIP-39 and BIP-32 vectors;
// the path texts the parser accepts and refuses.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/bytes.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/crypto/hd/hd.h"

namespace framework::crypto::hd {
namespace {

std::string Hex(std::string_view b) { return core::HexLower(b); }
// Dereferences the decoded result unchecked, so the literals must be valid hex.
std::string Unhex(std::string_view h) { return *core::HexDecode(h); }

// The words for 16 zero bytes. Eleven words take 121 zero bits; the last takes the remaining 7
// zero bits and the checksum 0011, giving index 3, "about".
const std::string kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

TEST(Keyring, Bip39Vectors) {
  // Published BIP-39 vectors (passphrase "TREZOR").
  struct Case {
    const char* entropy;
    std::string words;
  } cases[] = {
      {"00000000000000000000000000000000", kAbandon},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
      {"80808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
      {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art"},
  };
  // Each vector runs both ways: entropy to words, then the published words through the validator,
  // where a false error means they were accepted.
  for (const auto& c : cases) {
    auto words = NewMnemonic(Unhex(c.entropy));
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, c.words);
    EXPECT_FALSE(ValidateMnemonic(c.words)) << c.words;
  }
  EXPECT_EQ(Hex(SeedFromMnemonic(kAbandon, "TREZOR")),
            "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04");
  // The bytes are random, so only their number can be checked.
  EXPECT_EQ(NewEntropy256()->size(), 32u);
}

// The cases fail at successive stages of ValidateMnemonic: word count, list lookup, the
// single-space split and the checksum. The messages are compared exactly, so rewording an error or
// reordering the checks breaks this test.
TEST(Keyring, Bip39Refusals) {
  struct Case {
    std::string words, err;
  } cases[] = {
      {"abandon abandon abandon", "Invalid mnemonic"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon notaword",
       "Invalid mnemonic"},
      {"abandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       "Word `` not found in reverse map"},
      // "abandon" x12: the checksum of zero entropy is 0011, not 0000.
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       "Invalid byte at position 16"},
  };
  for (const auto& c : cases) {
    errors::Error err = ValidateMnemonic(c.words);
    ASSERT_TRUE(err) << c.words;
    EXPECT_EQ(err.Message(), c.err);
  }
}

TEST(Keyring, Bip32Vectors) {
  // BIP-32 test vector 1.
  std::string seed = Unhex("000102030405060708090a0b0c0d0e0f");
  auto [secret, chain] = ComputeMastersFromSeed(seed);
  EXPECT_EQ(Hex(secret), "e8fbcd77ff32d8be5dffe7cd951518340cae3a9a6acdbe9eeb7ee4f283f8348e");
  EXPECT_EQ(Hex(chain), "873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508");
  // Hardened and plain steps alternate, so both branches of DeriveChild run and each result feeds
  // the next step. An error anywhere changes the final key.
  auto k = DerivePrivateKeyForPath(secret, chain, "m/0'/1/2'/2/1000000000");
  ASSERT_TRUE(k.has_value()) << k.error().Message();
  EXPECT_EQ(Hex(*k), "471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8");

  // The default account path from seed words; key computed with an
  // independent Python BIP-32 implementation.
  const std::string want = "c4a48e2fce1481cd3294b4490f6678090ea98d3d0e5cd984558ab0968741b104";
  EXPECT_EQ(Hex(*Derive(kAbandon, "", "m/44'/118'/0'/0/0")), want);
  // The same path without "m", and below with two trailing backslashes, must reach the same key.
  EXPECT_EQ(Hex(*Derive(kAbandon, "", "44'/118'/0'/0/0")), want);
  EXPECT_EQ(Hex(*Derive(kAbandon, "", "m/44'/118'/0'/0/0\\\\")), want);
  // An empty path stops at the master secret, with no child step.
  EXPECT_EQ(Hex(*Derive(kAbandon, "", "")), "1837c1be8e2995ec11cda2b066151be2cfb48adf9e47b151d46adab3a21cdf67");
  EXPECT_NE(*Derive(kAbandon, "x", "m/44'/118'/0'/0/0"), *Derive(kAbandon, "", "m/44'/118'/0'/0/0"));
  // The same number with and without the apostrophe hashes different data and must give different
  // keys.
  EXPECT_NE(*Derive(kAbandon, "", "m/0"), *Derive(kAbandon, "", "m/0'"));
  // 2147483647 is the largest number an element may hold; PathRefusals covers the next one up.
  EXPECT_TRUE(Derive(kAbandon, "", "m/2147483647'").has_value());
  // The words are checked before the path is looked at, so even an empty path reports the bad
  // mnemonic.
  EXPECT_EQ(Derive("abandon", "", "").error().Message(), "Invalid mnemonic");
}

TEST(Keyring, PathRefusals) {
  // Fixed bytes serve as parent, since the refusals depend on the path text alone. The secret must
  // still be usable as a key: the first case derives five children before it meets the empty
  // element.
  std::string s(32, '\1'), c(32, '\2');
  struct Case {
    const char* path;
    const char* err;
  } cases[] = {
      {"m/44'/118'/0'/0/0/", "path \"m/44'/118'/0'/0/0/\" with split element #5 is an empty string"},
      {"m", "path 'm' doesn't contain '/' separators"},
      {"m\\", "path 'm' doesn't contain '/' separators"},
      {"m/", "path \"m/\" with split element #0 is an empty string"},
      {"m/2147483648", "invalid BIP 32 path m/2147483648: strconv.ParseUint: parsing \"2147483648\": value out of range"},
      {"m/44''", "invalid BIP 32 path m/44'': strconv.ParseUint: parsing \"44'\": invalid syntax"},
      {"m/-1", "invalid BIP 32 path m/-1: strconv.ParseUint: parsing \"-1\": invalid syntax"},
  };
  // "m\" is reported as 'm' because trailing backslashes are dropped before the messages are
  // built.
  for (const auto& k : cases) {
    auto r = DerivePrivateKeyForPath(s, c, k.path);
    ASSERT_FALSE(r.has_value()) << k.path;
    EXPECT_EQ(r.error().Message(), k.err);
  }
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((BIP44Params{44, 118, 0, true, 3}.String()), "m/44'/118'/0'/1/3");
  EXPECT_EQ(NewFundraiserParams(0, 118, 0).String(), "m/44'/118'/0'/0/0");
}

}  // namespace
}  // namespace framework::crypto::hd
