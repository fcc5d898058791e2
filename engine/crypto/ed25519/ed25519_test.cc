/*
 * Checks signing, verification, key construction and text forms against three references: verdicts
 * loaded from a case file, the RFC 8032 vectors below, and direct libsodium calls. Keys are mostly
 * built straight from bytes, because the constructors accept any length and so let a test reach
 * the length checks inside the operations. The cache of decoded keys is shared by the whole
 * process, so its size depends on which tests ran earlier and can only be compared before and
 * after a call, not with a fixed count.
 */
#include "engine/crypto/ed25519/ed25519.h"

#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "engine/crypto/ed25519/testdata_cases.h"
#include "framework/errors/panic.h"

namespace engine::crypto::ed25519 {
namespace {

using framework::core::Bytes;
using framework::core::HexDecode;
using framework::core::HexLower;

// Dereferences the decode result without a check, so pass only well-formed hex literals. An empty
// string is used for the empty message of the first RFC vector.
Bytes H(std::string_view hex) { return *HexDecode(hex); }

TEST(Ed25519Zip215, OracleVerdicts) {
  const auto cases = testdata::LoadCases();
  // LoadCases returns an empty list when the file cannot be opened. Stopping here gives that cause
  // by name, where the loop below would simply run zero times.
  ASSERT_GT(cases.size(), 100u) << "fixture missing";
  size_t valid = 0;
  for (const auto& c : cases) {
    PubKey key(c.pub);
    EXPECT_EQ(key.VerifySignature(c.msg, c.sig), c.valid) << c.name;
    // A bool adds 0 or 1, so this counts the cases whose expected verdict is true, whatever
    // VerifySignature answered.
    valid += c.valid;
  }
  // The fixture must exercise both verdicts, including small-order accepts.
  EXPECT_GT(valid, 30u);
}

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
struct Rfc8032 {
  const char* seed;
  const char* pub;
  const char* msg;
  const char* sig;
};
// Other tests pick entries by position: [0] for the address and text forms, [1] with message byte
// 72 for the size checks. Append new vectors at the end so that those indexes keep their meaning.
const Rfc8032 kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

// Signing is deterministic, so the signature can be compared byte for byte with the published one
// as well as verified.
TEST(Ed25519Zip215, Rfc8032Vectors) {
  for (const auto& v : kRfc8032) {
    // A private key is the 32-byte seed followed by the 32-byte public key, so joining the two
    // columns gives the 64 bytes Sign requires.
    PrivKey priv(H(v.seed) + H(v.pub));
    auto sig = priv.Sign(H(v.msg));
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(HexLower(*sig), v.sig);
    EXPECT_EQ(priv.PubKey()->Bytes(), H(v.pub));
    PubKey pub(H(v.pub));
    EXPECT_TRUE(pub.VerifySignature(H(v.msg), H(v.sig)));
    // Appending a byte changes even the empty message of the first vector, which flipping an
    // existing byte could not do.
    Bytes tampered = H(v.msg) + "x";
    EXPECT_FALSE(pub.VerifySignature(tampered, H(v.sig)));
  }
}

TEST(Ed25519Zip215, WrongSizesAreFalseWithoutTouchingTheCache) {
  // A key never seen before, so that a cache lookup would add it.
  const Bytes fresh = H("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const Bytes sig = H(kRfc8032[1].sig);
  PubKey key(fresh);
  const size_t before = KeyCacheLen();
  EXPECT_FALSE(key.VerifySignature(H("72"), sig.substr(0, 63)));
  EXPECT_FALSE(key.VerifySignature(H("72"), sig + "x"));
  EXPECT_EQ(KeyCacheLen(), before);
  // The 31-byte and 33-byte keys go with a signature of the right size, so the key length is what
  // decides the verdict here. The last line then shows that the same key bytes and signature pass
  // at their proper sizes.
  EXPECT_FALSE(PubKey(fresh.substr(0, 31)).VerifySignature(H("72"), sig));
  EXPECT_FALSE(PubKey(fresh + "x").VerifySignature(H("72"), sig));
  EXPECT_TRUE(key.VerifySignature(H("72"), sig));
}

TEST(Ed25519Zip215, ArbitraryBytesNeverThrow) {
  // The fixed seed makes each run produce the same byte sequence, so a failing iteration can be
  // reproduced.
  std::mt19937_64 rng(7);
  const auto cases = testdata::LoadCases();
  for (int i = 0; i < 2000; ++i) {
    Bytes pub(32, '\0'), sig(64, '\0');
    for (auto& c : pub) c = static_cast<char>(rng());
    for (auto& c : sig) c = static_cast<char>(rng());
    if (i % 2 == 1) {
      // Mutate a real case in one byte: decodable keys with broken signatures.
      const auto& c = cases[i % cases.size()];
      pub = c.pub;
      sig = c.sig;
      // The XOR mask lies between 1 and 255 and is never zero, so the chosen signature byte always
      // changes. An index below 32 damages R, and one from 32 to 63 damages S.
      sig[rng() % 64] ^= static_cast<char>(1 + rng() % 255);
    }
    // The verdict is deliberately not compared; the call only has to return.
    EXPECT_NO_THROW(PubKey(pub).VerifySignature("m", sig));
  }
}

TEST(Ed25519Zip215, AgreesWithLibsodiumOnOrdinarySignatures) {
  // libsodium is stricter, never laxer: every signature it accepts we accept.
  for (int i = 0; i < 50; ++i) {
    PrivKey k = GenPrivKey();
    // The message length follows the loop counter, from 0 to 49 bytes, so the first round signs an
    // empty message.
    const Bytes msg = CRandBytes(static_cast<size_t>(i));
    const Bytes sig = *k.Sign(msg);
    const Bytes pub = k.PubKey()->Bytes();
    // libsodium must accept the signature first. Without this the check below would not show that
    // the two verifiers agree.
    ASSERT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                          reinterpret_cast<const unsigned char*>(pub.data())),
              0);
    EXPECT_TRUE(PubKey(pub).VerifySignature(msg, sig));
  }
}

TEST(Ed25519Keys, FromSecretIsDeterministic) {
  PrivKey a = GenPrivKeyFromSecret("mysecret");
  PrivKey b = GenPrivKeyFromSecret("mysecret");
  EXPECT_EQ(a.Bytes(), b.Bytes());
  EXPECT_TRUE(a.Equals(b));
  ASSERT_EQ(a.Bytes().size(), 64u);
  // Seed = SHA-256(secret); the public key is the RFC 8032 key of that seed.
  EXPECT_EQ(a.Bytes().substr(0, 32), Sha256("mysecret"));
  unsigned char pk[32], sk[64];
  // Reads only the first 32 bytes of the private key, the seed, and derives the public key
  // independently of GenPrivKeyFromSecret.
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(a.Bytes().data()));
  EXPECT_EQ(a.Bytes().substr(32), Bytes(reinterpret_cast<char*>(pk), 32));
  EXPECT_EQ(a.PubKey()->Bytes(), a.Bytes().substr(32));
  EXPECT_FALSE(a.Equals(GenPrivKeyFromSecret("othersecret")));
  // A 63-byte prefix agrees in every byte it has, so this case is decided by length alone.
  EXPECT_FALSE(a.Equals(PrivKey(a.Bytes().substr(0, 63))));
}

TEST(Ed25519Keys, AddressTextAndEquality) {
  PubKey key(H(kRfc8032[0].pub));
  // The expected address is computed here from its definition, the first 20 bytes of SHA-256 over
  // the key, and compared as upper-case hex.
  EXPECT_EQ(key.Address().String(), framework::core::HexUpper(Sha256(key.Bytes()).substr(0, 20)));
  EXPECT_EQ(key.Address().size(), 20u);
  EXPECT_EQ(key.String(), "PubKeyEd25519{D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A}");
  EXPECT_EQ(fmt::format("{}", key), key.String());
  EXPECT_EQ(key.Type(), "ed25519");
  EXPECT_TRUE(key.Equals(PubKey(H(kRfc8032[0].pub))));
  EXPECT_FALSE(key.Equals(PubKey(H(kRfc8032[1].pub))));
  try {
    // Construction accepts 31 bytes; the size is checked when the address is asked for. FAIL is
    // reached only if no exception is thrown.
    PubKey(Bytes(31, 'a')).Address();
    FAIL();
  } catch (const framework::errors::Panic& p) {
    EXPECT_STREQ(p.what(), "pubkey is incorrect size");
  }
}

TEST(Ed25519Keys, IncompletePrivateKeyAndRedaction) {
  // The length is right at 64 bytes, but the public half is all zero, the state PubKey() refuses
  // because it copies that half and does not derive it from the seed.
  PrivKey incomplete(Bytes(32, 'k') + Bytes(32, '\0'));
  try {
    incomplete.PubKey();
    FAIL();
  } catch (const framework::errors::Panic& p) {
    EXPECT_STREQ(p.what(), "Expected ed25519 PrivKey to include concatenated pubkey bytes");
  }
  PrivKey k = GenPrivKeyFromSecret("s");
  const std::string hex = HexLower(k.Bytes());
  // The hex format is tried as well as the plain one, since a format specifier must not become a
  // way to print the secret bytes.
  const std::string formatted = fmt::format("{} {:x}", k, k);
  EXPECT_EQ(formatted, "PrivKey{redacted} PrivKey{redacted}");
  std::ostringstream os;
  // Streams the key once as the concrete type and once through the base class, so both static
  // types must give the redacted text.
  os << k << static_cast<const crypto::PrivKey&>(k);
  EXPECT_EQ(os.str(), "PrivKey{redacted}PrivKey{redacted}");
}

TEST(Ed25519Keys, FromBytesRefusesWrongLengths) {
  auto p = PubKeyFromBytes(Bytes(31, 'a'));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Message(), "invalid size for PubKeyEd25519. Got 31, expected 32");
  // 32 bytes is the length of a bare seed. It is refused because the stored form must also carry
  // the public key.
  auto s = PrivKeyFromBytes(Bytes(32, 'a'));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "invalid size for PrivKeyEd25519. Got 32, expected 64");
  ASSERT_TRUE(PubKeyFromBytes(Bytes(32, 'a')).has_value());
  ASSERT_TRUE(PrivKeyFromBytes(Bytes(64, 'a')).has_value());
}

}  // namespace
}  // namespace engine::crypto::ed25519
